#!/usr/bin/env bash
# The Windows modules and tool must load on a bare Windows: every DLL they import is one that
# ships with the system (the compiler's runtime and the thread library are linked in).
#   windows-imports.sh OBJDUMP FILE...
set -u
objdump="$1"
shift
system='^(kernel32|user32|gdi32|opengl32|comdlg32|msvcrt|advapi32|shell32|ole32|oleaut32|ws2_32|winmm|dwmapi|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for file in "$@"; do
    if [ ! -f "$file" ]; then
        echo "missing: $file"
        status=1
        continue
    fi
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
    if [ -z "$imports" ]; then
        echo "$file: no import table read"
        status=1
    fi
    for dll in $imports; do
        if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system"; then
            echo "$file imports $dll, which Windows does not ship"
            status=1
        fi
    done
    echo "$file: $(echo $imports)"
done
exit $status
