#!/usr/bin/env bash
# The Windows installer under Wine, in a private prefix of its own: run with /S it puts the CLAP
# module, the VST3 bundle and the tool in place and registers its uninstaller; our Windows test
# host loads the installed modules from there and processes audio; the registered uninstaller run
# with /S removes every installed file and its registry entries.
#   windows-installer.sh PREFIX SETUP HOST_TESTS_EXE VERSION
set -u
prefix="$1"
setup="$2"
hosts="$3"
version="$4"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
status=0
fail() {
    echo "FAIL: $*"
    status=1
}
quiet() { grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'execute "dpkg' -e 'apt-get install wine32'; }
[ -f "$setup" ] || { echo "no installer at $setup (run ./build.sh test or ./build.sh package)"; exit 1; }
echo "installer: $(basename "$setup"), $(stat -c %s "$setup") bytes"

rm -rf "$prefix"
mkdir -p "$prefix"
timeout 240 wineboot --init >/dev/null 2>&1
timeout 60 wineserver --wait
drive="$prefix/drive_c"
clap="$drive/Program Files/Common Files/CLAP/Orlith-Kelvane.clap"
vst3="$drive/Program Files/Common Files/VST3/Orlith-Kelvane.vst3"
program="$drive/Program Files/VINTREL.sound/KELVANE"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KELVANE'

timeout 120 wine "$setup" /S 2>&1 | quiet
for path in "$clap" "$vst3/Contents/x86_64-win/Orlith-Kelvane.vst3" "$program/kelvane.exe" "$program/README.md" \
    "$program/uninstall.exe" "$program/THIRD-PARTY-NOTICES.txt"; do
    [ -f "$path" ] || fail "not installed: ${path#$drive/}"
done
entry="$(timeout 60 wine reg query "$key" 2>/dev/null | tr -d '\r')"
echo "$entry"
for value in "DisplayName +REG_SZ +KELVANE$" "DisplayVersion +REG_SZ +$version$" "Publisher +REG_SZ +VINTREL.sound$" \
    'UninstallString +REG_SZ +"C:\\Program Files\\VINTREL.sound\\KELVANE\\uninstall.exe"$'; do
    echo "$entry" | grep -Eq "^ +$value" || fail "uninstall entry lacks $value"
done

timeout 300 wine "$hosts" '--clap=C:\Program Files\Common Files\CLAP\Orlith-Kelvane.clap' \
    '--vst3=C:\Program Files\Common Files\VST3\Orlith-Kelvane.vst3\Contents\x86_64-win\Orlith-Kelvane.vst3' \
    '--gtest_filter=Formats/ProcessingTest.*:Formats/StateTest.FreshInstanceSavesTheDocumentedChunk*' --gtest_brief=1 2>&1 | quiet
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the installed modules do not load and process"

# The uninstaller as Windows would start it: the registered command line, with /S.
uninstall="$(echo "$entry" | sed -n 's/^ *UninstallString *REG_SZ *"\(.*\)"$/\1/p')"
timeout 120 wine "$uninstall" /S 2>&1 | quiet
for _ in $(seq 1 60); do # it finishes from a copy of itself, after the first one returned
    [ -e "$program" ] || [ -e "$clap" ] || [ -e "$vst3" ] || break
    sleep 0.5
done
for path in "$clap" "$vst3" "$program" "$drive/Program Files/VINTREL.sound"; do
    [ -e "$path" ] && fail "left behind: ${path#$drive/}"
done
timeout 60 wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still registered"
timeout 60 wine reg query 'HKLM\Software\VINTREL.sound' >/dev/null 2>&1 && fail "the installer's own key is still there"
timeout 30 wineserver -k >/dev/null 2>&1
[ $status -eq 0 ] && echo "PASS: installed, loaded, processed, uninstalled"
exit $status
