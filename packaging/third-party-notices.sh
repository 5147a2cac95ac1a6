#!/usr/bin/env bash
# The notices of the third-party code built into KELVANE's modules and tool, gathered from the
# installed framework sources and Debian's copyright files, for the packages to carry.
#   third-party-notices.sh linux|windows DPF_DIR
set -euo pipefail
target="$1"
dpf="$2"

section() {
    echo
    echo "==============================================================================="
    echo "$1"
    echo "==============================================================================="
    echo
}

cat <<'HEAD'
KELVANE by VINTREL.sound
Copyright (c) 2026 VINTREL.sound. All rights reserved.

KELVANE is built with the following third-party software, under the licences below.
HEAD

section "DPF - DISTRHO Plugin Framework (plug-in wrappers, editor toolkit)"
cat "$dpf/LICENSE"

section "pugl (editor windows)"
cat "$dpf/dgl/src/pugl-upstream/COPYING"

section "NanoVG and fontstash (editor drawing)"
sed -n '1,16p' "$dpf/dgl/src/nanovg/nanovg.h" | sed 's#^// \{0,1\}##'

section "stb_truetype (editor font reading), MIT licence (one of its two licences)"
sed -n '/ALTERNATIVE A - MIT License/,/ALTERNATIVE B/p' "$dpf/dgl/src/nanovg/stb_truetype.h" | sed '$d'

section "DejaVu Sans (editor font)"
sed -n '/^Files: dpf\/dgl\/src\/resources/,/^Files: dpf\/dgl\/src\/nanovg/p' /usr/share/doc/dpf-source/copyright | sed '1d;$d' | sed 's/^ \.$//; s/^ //'

if [ "$target" = linux ]; then
    section "libSOFD (file browser)"
    sed -n '1,/\*\//p' "$dpf/distrho/extra/sofd/libsofd.h" | sed 's#^/\* \{0,1\}##; s#^ \* \{0,1\}##; s#^ \*/##'
else
    section "mingw-w64 runtime (C runtime and threads, linked into the Windows modules and tool)"
    cat /usr/share/doc/mingw-w64-common/copyright
fi
