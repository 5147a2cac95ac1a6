#!/usr/bin/env bash
# kelvane.exe under Wine against the Linux kelvane on the same 70 s float file (longer than any
# block the tool reads): the same analysis figures, the same rendered samples to within the two
# maths libraries' rounding (a float's last bits), and the same care for the user's files (no
# replacing without --force, never the input itself, nothing left behind when the first write
# fails); file and folder names in Spanish, Russian and Japanese; a Broadcast WAV's metadata
# carried through, read back by ffprobe; 16-bit dither as the Linux tool's; clipping reported; the
# spectrum written as SVG (the Linux tool's chart, read by Python's XML parser) and a PNG refused
# as a wrong command line, since the Windows tool has no cairo.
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

sox -R -n -r 48000 -c 2 -e floating-point -b 32 "$work/mix.wav" synth 70 pinknoise synth 70 sine mix 220 vol 0.4 || exit 1

"$tool" analyze "$work/mix.wav" --seconds 0 --json --quiet >"$work/linux.json" || fail "linux analyze"
"$run" "$prefix" "$exe" analyze "Z:$work/mix.wav" --seconds 0 --json --quiet >"$work/windows.json" || fail "windows analyze"
python3 - "$work/linux.json" "$work/windows.json" <<'PY' || fail "the snapshots differ"
import json, sys
linux, windows = (json.load(open(p)) for p in sys.argv[1:3])
# The figures that come out of a logarithm may differ in a float's last bit between the two
# maths libraries; everything else is the same.
def close(a, b):
    if isinstance(a, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return abs(a - b) <= 1e-6 * max(1.0, abs(a))
    return a == b
for key, value in linux["snapshot"].items():
    if not close(value, windows["snapshot"].get(key)):
        print("differs: snapshot", key, value, windows["snapshot"].get(key))
        sys.exit(1)
for key in ("statistics", "findings", "proposed"):
    if linux[key] != windows[key]:
        print("differs:", key)
        sys.exit(1)
print("analysis: the same figures")
PY

# check, render --target and analyze's whole document: the same figures as the Linux tool's within
# 0.01, the same texts (file names aside: Wine spells them Z:/...).
cat >"$work/same.py" <<'PY'
import json, sys
linux, windows = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:3])
prefix = sys.argv[3]
differ = []
def walk(a, b, where):
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted(set(a) | set(b)):
            walk(a.get(k), b.get(k), where + "." + k)
    elif isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            walk(x, y, "%s[%d]" % (where, i))
    elif isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        if abs(a - b) > 0.01:
            differ.append("%s: %r %r" % (where, a, b))
    elif isinstance(a, str) and isinstance(b, str):
        if a.replace(prefix, "") != b.replace("Z:" + prefix, "").replace(prefix, ""):
            differ.append("%s: %r %r" % (where, a, b))
    elif a != b:
        differ.append("%s: %r %r" % (where, a, b))
for d in differ:
    print("differs:", d)
sys.exit(1 if differ else 0)
PY
sox -R -n -r 44100 -c 2 -b 24 "$work/loud.wav" synth 20 pinknoise synth 20 sine mix 110 vol 0.8 || exit 1
"$tool" check "$work/loud.wav" "$work/mix.wav" --spec ebu-r128 --json >"$work/check-linux.json"
"$run" "$prefix" "$exe" check "Z:$work/loud.wav" "Z:$work/mix.wav" --spec ebu-r128 --json >"$work/check-windows.json"
python3 "$work/same.py" "$work/check-linux.json" "$work/check-windows.json" "$work/" || fail "check: the Windows figures differ"
"$tool" analyze "$work/loud.wav" --target -14 --json >"$work/analyze-linux.json"
"$run" "$prefix" "$exe" analyze "Z:$work/loud.wav" --target -14 --json >"$work/analyze-windows.json"
python3 "$work/same.py" "$work/analyze-linux.json" "$work/analyze-windows.json" "$work/" || fail "analyze: the Windows figures differ"
"$tool" render "$work/loud.wav" "$work/target-linux.wav" --set bypass=1 --target -16 --ceiling -2 --json >"$work/target-linux.json"
"$run" "$prefix" "$exe" render "Z:$work/loud.wav" "Z:$work/target-windows.wav" --set bypass=1 --target -16 --ceiling -2 --json \
    >"$work/target-windows.json"
python3 - "$work/target-linux.json" "$work/target-windows.json" <<'PY' || fail "render --target: the Windows figures differ"
import json, sys
a, b = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:3])
for key in ("integratedLufs", "truePeakDbtp", "samplePeakDbfs", "loudnessRangeLu", "maxShortTermLufs"):
    if abs(a[key] - b[key]) > 0.01:
        print("differs:", key, a[key], b[key]); sys.exit(1)
for key in ("gainDb", "largestReductionDb"):
    if abs(a["target"][key] - b["target"][key]) > 0.01:
        print("differs: target.", key, a["target"][key], b["target"][key]); sys.exit(1)
print("render --target: the same figures")
PY
"$run" "$prefix" "$exe" report "Z:$work/loud.wav" -o "Z:$work/report.html" --spec ebu-r128 --quiet
[ -s "$work/report.html" ] && grep -q '<svg ' "$work/report.html" || fail "kelvane.exe wrote no report with its charts"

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

# Names in any script, in folders named so too: the arguments arrive as UTF-16.
names="$work/mezclas-ñ/песни/曲"
mkdir -p "$names" "$work/salida-ü/выход"
for n in canción песня 曲; do
    sox -V1 -n -r 48000 -c 2 -b 24 "$names/$n.wav" synth 8 pinknoise vol 0.3 || fail "sox $n"
done
"$run" "$prefix" "$exe" analyze "Z:$names/canción.wav" "Z:$names/песня.wav" "Z:$names/曲.wav" --json --quiet >"$work/names.json" ||
    fail "analyze by such names"
python3 - "$work/names.json" "$names" <<'PY' || fail "the analysis of files named in three scripts"
import json, sys
reports = json.load(open(sys.argv[1], encoding="utf-8"))
wanted = ["Z:%s/%s.wav" % (sys.argv[2], n) for n in ("canción", "песня", "曲")]
got = [r.get("file") for r in reports]
ok = got == wanted and all("snapshot" in r for r in reports)
print("names:", got)
sys.exit(0 if ok else 1)
PY
"$run" "$prefix" "$exe" render "Z:$names/canción.wav" "Z:$names/песня.wav" "Z:$names/曲.wav" -o "Z:$work/salida-ü/выход" --quiet ||
    fail "render into a folder named in two scripts"
for n in canción песня 曲; do
    [ -s "$work/salida-ü/выход/$n.wav" ] || fail "no $n.wav in the output folder"
done

# A Broadcast WAV: every bext field and the LIST/INFO texts come through the tool's own writer,
# and the coding history gains the render's line.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=3:sample_rate=48000" -ac 2 -c:a pcm_s24le -write_bext 1 \
    -metadata description="Toma 3" -metadata originator="Estudio Norte" -metadata originator_reference=ESN0001 \
    -metadata origination_date=2026-12-01 -metadata origination_time=10:20:30 -metadata time_reference=172800000 \
    -metadata title="Cancion" -metadata artist="Banda" -rf64 never "$work/bwf.wav" || fail "ffmpeg"
"$run" "$prefix" "$exe" render "Z:$work/bwf.wav" "Z:$work/bwf-out.wav" --set glue=30 --quiet || fail "render the broadcast wave"
ffprobe -v error -show_entries format_tags -of json "$work/bwf.wav" >"$work/bwf-in.json"
ffprobe -v error -show_entries format_tags -of json "$work/bwf-out.wav" >"$work/bwf-out.json"
python3 - "$work/bwf-in.json" "$work/bwf-out.json" <<'PY' || fail "the broadcast wave's metadata"
import json, sys
a, b = (json.load(open(p))["format"]["tags"] for p in sys.argv[1:3])
history = b.pop("coding_history", "")
a.pop("coding_history", None)
ok = a == b and history.startswith("A=PCM,F=48000,W=24,M=stereo,T=kelvane ") and history.rstrip().endswith("render; glue=30")
print("tags kept:", a == b, "| history:", repr(history))
sys.exit(0 if ok else 1)
PY

# 16 bits with dither: the same integers as the Linux tool's (the dither is the same sequence;
# the two maths libraries may put a rare sample one step apart).
"$tool" render "$work/mix.wav" "$work/linux16.wav" --set glue=40 --format pcm16 --quiet || fail "linux 16-bit render"
"$run" "$prefix" "$exe" render "Z:$work/mix.wav" "Z:$work/windows16.wav" --set glue=40 --format pcm16 --quiet || fail "windows 16-bit render"
sox -V1 "$work/linux16.wav" -t s16 "$work/linux16.raw" && sox -V1 "$work/windows16.wav" -t s16 "$work/windows16.raw" || fail "sox 16"
python3 - "$work/linux16.raw" "$work/windows16.raw" <<'PY' || fail "the 16-bit renders differ"
import struct, sys
a, b = (open(p, "rb").read() for p in sys.argv[1:3])
n = len(a) // 2
if len(a) != len(b) or n == 0:
    sys.exit(1)
x, y = struct.unpack("<%dh" % n, a), struct.unpack("<%dh" % n, b)
apart = sum(1 for p, q in zip(x, y) if p != q)
worst = max(abs(p - q) for p, q in zip(x, y))
print("16-bit: %d of %d samples apart, at most %d step" % (apart, n, worst))
sys.exit(0 if worst <= 1 and apart <= n // 1000 else 1)
PY

# Clipping is said.
"$run" "$prefix" "$exe" render "Z:$work/mix.wav" "Z:$work/clipped.wav" --set input=18 --set match=0 --format pcm24 --quiet \
    2>"$work/clipped.txt" || fail "render the clipping file"
saysSo "samples clipped at full scale" "$work/clipped.txt" || fail "no word of clipping: $(cat "$work/clipped.txt")"

# The first write fails (no room for any byte): the file's error, and nothing is left behind. A
# large chunk makes the header itself go straight to the disk.
python3 - "$work/chunky.wav" <<'PY'
import struct, sys
body = b"WAVE" + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16)
ixml = b"<BWFXML>" + b"x" * 200000 + b"</BWFXML>"
body += b"iXML" + struct.pack("<I", len(ixml)) + ixml + (b"\0" if len(ixml) % 2 else b"")
data = b"\0" * 192000
body += b"data" + struct.pack("<I", len(data)) + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
mkdir -p "$work/full"
# Wine's server and its services must run before the limit: started under it they could write
# nothing. A call without the limit starts them just before (the server outlives its last client
# by a few seconds).
"$run" "$prefix" "$exe" --version >/dev/null || fail "kelvane.exe --version"
# The messages go through a pipe (the limit would stop them from reaching a file), read until the
# render has ended: Wine's own processes may hold the pipe open for longer.
mkfifo "$work/full.fifo"
cat "$work/full.fifo" >"$work/full.txt" &
reader=$!
( trap '' XFSZ; ulimit -f 0; timeout 120 "$run" "$prefix" "$exe" render "Z:$work/chunky.wav" "Z:$work/full/out.wav" ) 2>"$work/full.fifo"
limited=$?
sleep 1
kill "$reader" 2>/dev/null
wait "$reader" 2>/dev/null
[ "$limited" -eq 4 ] || fail "a render with no room for a byte ended with status $limited, not 4 (an output that could not be written)"
saysSo "out.wav" "$work/full.txt" || fail "no message for the failed write: $(cat "$work/full.txt")"
[ -z "$(ls -A "$work/full")" ] || fail "left behind: $(ls -A "$work/full")"

# Charts: SVG without cairo, the same chart as the Linux tool's; PNG is a wrong command line there.
"$tool" plot "$work/mix.wav" --reference "$work/mix.wav" -o "$work/linux.svg" || fail "linux plot"
"$run" "$prefix" "$exe" plot "Z:$work/mix.wav" --reference "Z:$work/mix.wav" -o "Z:$work/windows.svg" || fail "windows plot"
python3 - "$work/linux.svg" "$work/windows.svg" <<'PY' || fail "the SVG charts differ"
import sys, xml.etree.ElementTree as ET
def shapes(path):
    root = ET.parse(path).getroot()
    return [(e.tag, e.text, e.get("fill"), e.get("stroke")) for e in root.iter()]
linux, windows = (shapes(p) for p in sys.argv[1:3])
texts = [t for tag, t, _, _ in windows if tag.endswith("}text")]
print("svg: %d elements, %d texts" % (len(windows), len(texts)))
sys.exit(0 if linux == windows and "-10 dB" in texts else 1)
PY
"$run" "$prefix" "$exe" plot "Z:$work/mix.wav" -o "Z:$work/windows.png" 2>"$work/png.txt"
png=$?
[ "$png" -eq 2 ] || fail "plot -o x.png ended with status $png, not 2"
saysSo "PNG images need cairo" "$work/png.txt" || fail "no word of cairo: $(cat "$work/png.txt")"
grep -q "\.svg" "$work/png.txt" || fail "no pointer to .svg: $(cat "$work/png.txt")"
[ -e "$work/windows.png" ] && fail "a PNG was written"

"$run" "$prefix" "$exe" render --help >"$work/help.txt" || fail "render --help"
grep -q "listen_hz" "$work/help.txt" || fail "render --help lists no parameters"

[ $status -eq 0 ] && echo PASS
exit $status
