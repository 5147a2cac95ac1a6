#!/usr/bin/env bash
# kelvane.exe under Wine against the Linux kelvane on the same 70 s float file (longer than any
# block the tool reads): the same analysis figures, the same rendered samples to within the two
# maths libraries' rounding (a float's last bits), and the same care for the user's files (no
# replacing without --force, never the input itself).
#   windows-tool.sh PREFIX WINDOWS_TOOL LINUX_TOOL WORKDIR
set -u
prefix="$1"
exe="$2"
tool="$3"
work="$4"
run="$(dirname "$0")/../support/run-under-wine.sh"
rm -rf "$work"
mkdir -p "$work"
status=0
fail() {
    echo "FAIL: $*"
    status=1
}
# Wine's messages reach the file through a filter that may finish a moment after the program.
saysSo() {
    for _ in $(seq 1 50); do
        grep -q "$1" "$2" && return 0
        sleep 0.1
    done
    return 1
}

sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/mix.wav" synth 70 pinknoise synth 70 sine mix 220 vol 0.4 || exit 1

"$tool" analyze "$work/mix.wav" --seconds 0 --json --quiet >"$work/linux.json" || fail "linux analyze"
"$run" "$prefix" "$exe" analyze "Z:$work/mix.wav" --seconds 0 --json --quiet >"$work/windows.json" || fail "windows analyze"
python3 - "$work/linux.json" "$work/windows.json" <<'PY' || fail "the snapshots differ"
import json, sys
linux, windows = (json.load(open(p)) for p in sys.argv[1:3])
for key in ("snapshot", "statistics", "findings", "proposed"):
    if linux[key] != windows[key]:
        print("differs:", key)
        sys.exit(1)
print("analysis: the same figures")
PY

"$tool" render "$work/mix.wav" "$work/linux-out.wav" --set glue=40 --set width=130 --quiet || fail "linux render"
"$run" "$prefix" "$exe" render "Z:$work/mix.wav" "Z:$work/windows-out.wav" --set glue=40 --set width=130 --quiet || fail "windows render"
sox -V1 "$work/linux-out.wav" -t f32 "$work/linux.raw" && sox -V1 "$work/windows-out.wav" -t f32 "$work/windows.raw" || fail "sox"
python3 - "$work/linux.raw" "$work/windows.raw" <<'PY' || fail "the rendered samples differ"
import struct, sys
a, b = (open(p, "rb").read() for p in sys.argv[1:3])
if len(a) != len(b) or len(a) == 0:
    print("lengths", len(a), len(b))
    sys.exit(1)
n = len(a) // 4
worst = max(abs(x - y) for x, y in zip(struct.unpack("<%df" % n, a), struct.unpack("<%df" % n, b)))
print("render: largest difference %.3g" % worst)
sys.exit(0 if worst <= 1e-6 else 1)
PY

before=$(md5sum <"$work/windows-out.wav")
"$run" "$prefix" "$exe" render "Z:$work/mix.wav" "Z:$work/windows-out.wav" --quiet 2>"$work/exists.txt" && fail "replaced without --force"
saysSo "exists (use --force" "$work/exists.txt" || fail "no message for an existing file: $(cat "$work/exists.txt")"
[ "$(md5sum <"$work/windows-out.wav")" = "$before" ] || fail "the existing file changed"
mixBefore=$(md5sum <"$work/mix.wav")
"$run" "$prefix" "$exe" render "Z:$work/mix.wav" "Z:$work/mix.wav" --force --quiet 2>"$work/itself.txt" && fail "rendered over its input"
saysSo "is the input itself" "$work/itself.txt" || fail "no message for the input itself: $(cat "$work/itself.txt")"
[ "$(md5sum <"$work/mix.wav")" = "$mixBefore" ] || fail "the input changed"
"$run" "$prefix" "$exe" render "Z:$work/mix.wav" "Z:$work/windows-out.wav" --force --quiet || fail "--force did not replace"
ls -a "$work" | grep -q '\.part$' && fail "a temporary file was left behind"
[ $status -eq 0 ] && echo PASS
exit $status
