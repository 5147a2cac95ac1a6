#!/usr/bin/env bash
# The Windows installer and the Debian package, from the build trees ./build.sh made:
#   build/packages/KELVANE-<version>-win64-setup.exe   (NSIS)
#   build/packages/kelvane_<version>_amd64.deb
# The version is the project's (CMakeLists.txt), as the build wrote it to build/linux/version.txt.
#   make-packages.sh ROOT DPF_DIR
set -euo pipefail
root="$1"
dpf="$2"
linux="$root/build/linux"
win64="$root/build/win64"
out="$root/build/packages"
work="$out/work"
version="$(cat "$linux/version.txt")"
# Who answers for the package. The brand's own host (vintrel.sound) is no valid mail host.
maintainer="${KELVANE_MAINTAINER:-VINTREL.sound <support@vintrel.audio>}"
rm -rf "$work"
mkdir -p "$work"
rm -f "$out"/KELVANE-*-win64-setup.exe "$out"/kelvane_*_amd64.deb

# ---------------------------------------------------------------------------------------------
# Windows

"$root/packaging/third-party-notices.sh" windows "$dpf" >"$work/notices-windows.txt"
installer="$out/KELVANE-$version-win64-setup.exe"
makensis -V2 -DVERSION="$version" -DWIN64_DIR="$win64" -DREADME="$root/README.md" \
    -DNOTICES="$work/notices-windows.txt" -DOUTFILE="$installer" "$root/packaging/windows/kelvane.nsi"

# ---------------------------------------------------------------------------------------------
# Debian

stage="$work/deb"
doc="$stage/usr/share/doc/kelvane"
install -d -m 0755 "$stage/usr/lib/clap" "$stage/usr/lib/vst3" "$stage/usr/bin" "$stage/usr/share/man/man1" "$doc"
install -m 0644 "$linux/bin/Orlith-Kelvane.clap" "$stage/usr/lib/clap/"
cp -R "$linux/bin/Orlith-Kelvane.vst3" "$stage/usr/lib/vst3/"
install -m 0755 "$linux/bin/kelvane" "$stage/usr/bin/"
find "$stage/usr/lib/vst3" -type d -exec chmod 0755 {} +
find "$stage/usr/lib/vst3" -type f -exec chmod 0644 {} +
# As Debian's own packages ship them: without symbols and build notes.
binaries=("$stage/usr/lib/clap/Orlith-Kelvane.clap" "$stage/usr/lib/vst3/Orlith-Kelvane.vst3/Contents/x86_64-linux/Orlith-Kelvane.so" "$stage/usr/bin/kelvane")
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${binaries[@]}"
gzip -9n <"$linux/kelvane.1" >"$stage/usr/share/man/man1/kelvane.1.gz"
{
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: KELVANE"
    echo "Upstream-Contact: VINTREL.sound <https://vintrel.sound/plugins>"
    echo
    echo "Files: *"
    echo "Copyright: 2026 VINTREL.sound"
    echo "License: proprietary"
    echo " All rights reserved. The third-party code built into the modules and the tool"
    echo " is listed below with its licence."
    echo " ."
    "$root/packaging/third-party-notices.sh" linux "$dpf" | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"
chmod 0644 "$doc/copyright"
date="$(date -R -u -d "@$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)")"
printf 'kelvane (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$date" | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# Dependencies from the binaries' shared libraries, as dpkg-shlibdeps works them out.
mkdir -p "$work/shlibs/debian"
printf 'Source: kelvane\n\nPackage: kelvane\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size="$(du -k -s "$stage/usr" | cut -f1)"
install -d -m 0755 "$stage/DEBIAN"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: kelvane
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: sound
Priority: optional
Homepage: https://vintrel.sound/plugins
Description: stereo mix-correction and analysis plug-in (CLAP, VST3) and tool
 KELVANE corrects a mix in real time (low end, resonances, presence,
 sibilance, glue, depth, width, transients, colour, level match, A/B and a
 listen region), analyses the played mix (32-band spectrum, RMS, BS.1770
 loudness, peak, crest, correlation, balance), turns the analysis into
 diagnosis texts in Spanish with bounded proposals to apply, undo and redo,
 and compares the mix with a reference WAV file.
 .
 This package installs the CLAP module in /usr/lib/clap, the VST3 bundle in
 /usr/lib/vst3, and the kelvane command-line tool, which runs the same
 analysis and correction on audio files of any length.
CONTROL
(cd "$stage" && find usr -type f -printf '%P\n' | sort | sed 's#^#usr/#' | xargs md5sum >DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/kelvane_${version}_amd64.deb" >/dev/null

rm -rf "$work"
echo "Packages in $out:"
ls -l "$installer" "$out/kelvane_${version}_amd64.deb" | awk '{print "  " $NF " (" $5 " bytes)"}'
