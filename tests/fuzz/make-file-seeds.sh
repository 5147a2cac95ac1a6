#!/usr/bin/env bash
# Seeds for the file-path fuzzer: small files carrying the metadata the tool's tests carry (a
# Broadcast WAV's bext and texts, cue points with labels, iXML, axml, chunks after the samples,
# RF64 with a comment, an extensible header, AIFF chunks, FLAC tags with an ISRC and a picture,
# Ogg Vorbis comments), at 8 kHz, the lowest rate the tool reads, so that they stay small.
#   make-file-seeds.sh OUTPUT_DIR
set -eu
out="$1"
rm -rf "$out"
mkdir -p "$out"
tone="sine=frequency=440:duration=0.05:sample_rate=8000"
ff() { ffmpeg -nostdin -v error -y -f lavfi -i "$tone" "$@"; }
ff -ac 2 -c:a pcm_s24le -write_bext 1 -metadata description="Toma 3" -metadata originator="Estudio Norte" \
    -metadata time_reference=172800000 -metadata coding_history="A=PCM,F=8000,W=24,M=stereo,T=original" \
    -metadata title="Cancion" -rf64 never "$out/bwf.wav"
ff -ac 2 -c:a pcm_s16le -metadata comment="una nota larga" -rf64 always "$out/rf64.wav"
ff -ac 2 -c:a pcm_s24le "$out/extensible.wav"
ff -ac 1 -c:a pcm_u8 "$out/u8.wav"
ff -ac 2 -c:a pcm_f32le "$out/f32.wav"
ff -ac 1 -c:a pcm_alaw -metadata title="Hola" "$out/alaw.wav"
ff -ac 2 -c:a flac -metadata title="Tema" -metadata ISRC=ESA012600001 -metadata ESTUDIO=Norte "$out/tags.flac"
ffmpeg -nostdin -v error -y -f lavfi -i "$tone" -f lavfi -i color=c=red:s=8x8:d=0.04 -map 0 -map 1 -frames:v 1 -ac 1 \
    -c:a flac -c:v png -disposition:v attached_pic "$out/picture.flac"
ff -ac 2 -c:a libvorbis -metadata title="Tema" -metadata ISRC=ESA012600001 "$out/comments.ogg"
sox -n -r 8000 -c 2 -b 16 --comment "grabado en directo" "$out/comment.aiff" synth 0.05 sine 440
# Hand-made: cue points with labels, iXML, axml, a chunk nobody knows, texts after the samples.
python3 - "$out/marked.wav" <<'PY'
import math, struct, sys
def chunk(i, d): return i + struct.pack("<I", len(d)) + d + (b"\0" if len(d) % 2 else b"")
frames = 400
data = b"".join(struct.pack("<hh", int(9000 * math.sin(n / 3)), int(7000 * math.cos(n / 5))) for n in range(frames))
cue = struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 100, b"data", 0, 0, 100)
adtl = b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"Estribillo\0")
info = b"INFO" + chunk(b"INAM", b"Portada\0")
body = (b"WAVE" + chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 8000, 32000, 4, 16)) + chunk(b"cue ", cue) + chunk(b"LIST", adtl)
        + chunk(b"iXML", b"<BWFXML><SCENE>12A</SCENE></BWFXML>!") + chunk(b"axml", b"<ebucore/>") + chunk(b"data", data)
        + chunk(b"LIST", info) + chunk(b"xyzw", bytes(range(7))))
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
