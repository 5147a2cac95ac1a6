#!/usr/bin/env bash
# The Debian package: exactly the listed files, dependencies worked out from the binaries, the
# modules unpacked into a temporary folder loaded and run by our CLAP and VST3 test hosts, the
# tool and its man page working from there, and lintian reporting no error or warning.
#   deb-package.sh PACKAGE HOST_TESTS VERSION
set -u
deb="$1"
hosts="$2"
version="$3"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}
[ -f "$deb" ] || { echo "no package at $deb (run ./build.sh test or ./build.sh package)"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

expected="usr/bin/kelvane
usr/lib/clap/Orlith-Kelvane.clap
usr/lib/vst3/Orlith-Kelvane.vst3/Contents/x86_64-linux/Orlith-Kelvane.so
usr/share/doc/kelvane/changelog.gz
usr/share/doc/kelvane/copyright
usr/share/man/man1/kelvane.1.gz"
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort)"
[ "$files" = "$expected" ] || fail "the package holds other files:"$'\n'"$files"

[ "$(dpkg-deb -f "$deb" Package)" = kelvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
for library in libc6 libstdc++6 libsndfile1 libcairo2 libx11-6 libgl1; do
    echo "$depends" | grep -q "\b$library\b" || fail "no dependency on $library"
done

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$hosts" "--clap=$root/usr/lib/clap/Orlith-Kelvane.clap" \
    "--vst3=$root/usr/lib/vst3/Orlith-Kelvane.vst3/Contents/x86_64-linux/Orlith-Kelvane.so" \
    --gtest_filter='Formats/ProcessingTest.*:Formats/StateTest.FreshInstanceSavesTheDocumentedChunk*' --gtest_brief=1 ||
    fail "the unpacked modules do not load and process"
[ "$("$root/usr/bin/kelvane" --version)" = "kelvane $version" ] || fail "the unpacked tool"
zcat "$root/usr/share/man/man1/kelvane.1.gz" | grep -q '^\.TH KELVANE 1' || fail "the man page"

lintian --fail-on error,warning "$deb" >"$root/lintian.txt" 2>&1
lintian_status=$?
report="$(grep -v 'running with root privileges' "$root/lintian.txt")"
echo "lintian: ${report:-no error, no warning}"
[ "$lintian_status" -eq 0 ] || fail "lintian"
[ $status -eq 0 ] && echo PASS
exit $status
