#!/usr/bin/env bash
# Seeds for the WAV fuzzer: short files written by ffmpeg and sox in every accepted encoding and
# a few rejected ones, next to the committed corpus of interesting inputs.
#   make-seeds.sh OUTPUT_DIR
set -eu
out="$1"
rm -rf "$out"
mkdir -p "$out"
gen() { # name codec rate expressions
    ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=$4:s=$3:d=0.11" -c:a "$2" "$out/$1"
}
gen s16.wav pcm_s16le 16000 "0.5*sin(2*PI*440*t)|0.2*sin(2*PI*660*t)"
gen s24.wav pcm_s24le 16000 "0.5*sin(2*PI*440*t)"
gen s32.wav pcm_s32le 16000 "0.5*sin(2*PI*440*t)"
gen f32.wav pcm_f32le 16000 "0.5*sin(2*PI*440*t)|0.2*sin(2*PI*660*t)"
gen f64.wav pcm_f64le 16000 "0.5*sin(2*PI*440*t)"
gen u8.wav pcm_u8 16000 "0.5*sin(2*PI*440*t)"
gen three.wav pcm_s16le 16000 "0.1*t|0.2*t|0.3*t"
ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=0.5*sin(2*PI*440*t):s=16000:d=0.11" -c:a pcm_s16le \
    -metadata title=Referencia "$out/list.wav"
sox -D -n -r 16000 -c 2 -b 24 "$out/sox24.wav" synth 0.11 sine 440
sox -D -n -r 16000 -c 1 -t wavpcm -b 24 "$out/sox24plain.wav" synth 0.11 sine 440
sox -D -n -r 16000 -c 2 -b 32 -e floating-point "$out/soxf32.wav" synth 0.11 sine 440
