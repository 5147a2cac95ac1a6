#!/usr/bin/env bash
# Rebuilds the extended diagnosis's corpus OUTSIDE the repository: 20 s excerpts of Debian's music
# packages and two synthetic voices, clean and with one fault each, made by sox at 44.1, 48 and
# 96 kHz, as 24-bit WAV files named SET/RATE/SOURCE/FAULT.wav.
#   make-diagnosis-corpus.sh OUT_DIR [SET]      (SET: tune or check; both when not given)
# Needs (as root): apt-get install wesnoth-1.16-music frozen-bubble-data espeak-ng sox
# Two sets of 9 sources each: "tune" sets the thresholds, "check" only checks them.
set -euo pipefail
out="${1:?usage: make-diagnosis-corpus.sh OUT_DIR [SET]}"
only="${2:-}"
music=/usr/share/games/wesnoth/1.16/data/core/music
bubble=/usr/share/games/frozen-bubble/snd
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Source: set name, short name, file (or "speech:VOICE:TEXT"), start second.
sources=(
  "tune battle $music/battle.ogg 60"
  "tune chains $music/breaking_the_chains.ogg 40"
  "tune elvish $music/elvish-theme.ogg 40"
  "tune heroes $music/heroes_rite.ogg 40"
  "tune shadows $music/into_the_shadows.ogg 40"
  "tune journey $music/journeys_end.ogg 40"
  "tune knolls $music/knolls.ogg 60"
  "tune bubble1 $bubble/frozen-mainzik-1p.ogg 30"
  "tune speech-es speech:es 0"
  "check legends $music/legends_of_the_north.ogg 40"
  "check loyalists $music/loyalists.ogg 40"
  "check northerners $music/northerners.ogg 40"
  "check revelation $music/revelation.ogg 20"
  "check silvan $music/silvan_sanctuary.ogg 40"
  "check cityfalls $music/the_city_falls.ogg 40"
  "check wanderer $music/wanderer.ogg 40"
  "check bubble2 $bubble/introzik.ogg 30"
  "check speech-en speech:en-gb 0"
)
text_es="El análisis de una mezcla necesita paciencia. Escucha las sibilantes, las eses y las zetas, \
y también los silbidos de los platillos. Seis sastres saben coser; sus sesenta sacos se secan al sol. \
Sí, señor, el sonido sale sucio si sobra brillo. Esta semana sacamos seis versiones distintas del mismo tema."
text_en="Mixing is a matter of listening. She sells sea shells by the sea shore, and the shells she sells \
are surely seashells. Sixty-six sizzling sausages sit in a sauce pan. Listen to the sibilants, the hiss, \
the shimmer of cymbals. Six slick slim saplings stand still. Sweet sounds seldom survive excessive sharpness."

# The clean 44.1 kHz excerpt of a source (20 s, stereo, 1 dB under full scale).
excerpt() { # source-spec start out.wav
  local spec=$1 start=$2 dest=$3
  if [[ $spec == speech:* ]]; then
    local voice=${spec#speech:} text=$text_es
    [[ $voice == en* ]] && text=$text_en
    espeak-ng -v "$voice" -s 150 -w "$work/voice.wav" "$text $text"
    sox "$work/voice.wav" -r 44100 -c 2 -b 24 "$dest" rate -v pad 0 20 trim 0 20 gain -n -3
  else
    sox "$spec" -b 24 "$dest" trim "$start" 20 gain -n -1
  fi
}

# The voice laid over a music excerpt, for sibilance: the voice about as loud as the music.
voice_over() { # music.wav voice.wav out.wav
  sox -m -v 0.7 "$1" -v 0.7 "$2" -b 24 "$3" gain -n -1
}

fault() { # name in.wav out.wav rate
  local name=$1 in=$2 dest=$3 rate=$4
  case $name in
    clean)        sox "$in" "$dest" ;;
    res125|res250|res500|res1000|res2500|res6000)
                  sox "$in" "$dest" gain -8 equalizer "${name#res}" 4q +6 gain -n -1 ;;
    sibilance)    sox "$in" "$dest" gain -10 equalizer 7000 1q +8 gain -n -1 ;;
    compression)  sox "$in" "$dest" compand 0.002,0.08 -80,-80,-30,-30,0,-28.5 0 -90 0.002 gain -n -1 ;;
    limiting)     sox "$in" "$dest" gain -n 0 compand 0,0.06 -90,-80,-10.3,-0.3,0,-0.3 0 -90 0.003 ;;
    loud)         sox "$in" "$dest" gain -n 0 compand 0,0.08 -90,-87,-4,-1,0,-1 0 -90 0.003 ;;
    bass+6)       sox "$in" "$dest" gain -8 bass +6 100 gain -n -1 ;;
    bass-6)       sox "$in" "$dest" bass -6 100 gain -n -1 ;;
    treble+6)     sox "$in" "$dest" gain -8 treble +6 4000 gain -n -1 ;;
    treble-6)     sox "$in" "$dest" treble -6 4000 gain -n -1 ;;
    antiphase)    sox "$in" "$dest" remix 1 2i ;;
    mono)         sox "$in" "$dest" remix 1v0.5,2v0.5 1v0.5,2v0.5 ;;
    wide)         sox "$in" "$dest" gain -10 remix 1v2,2v-1 1v-1,2v2 gain -n -1 ;;
    imbalance)    sox "$in" "$dest" remix 1v1 2v0.6 ;;
    clipping)     sox "$in" "$dest" gain -n 0 gain 6 2>/dev/null ;;
    overs)        sox "$in" "$dest" gain -n -0.01 ;;
    dc)           sox "$in" "$dest" dcshift 0.01 ;;
    silence)      sox "$in" "$dest" pad 2 2 ;;
    dropout)      sox "$in" "$dest" pad 0.05@7 0.05@13 ;;
    hum)          sox -n -r "$rate" -c 1 -b 24 "$work/h1-$rate.wav" synth 20 sine 50 gain -36
                  sox -n -r "$rate" -c 1 -b 24 "$work/h2-$rate.wav" synth 20 sine 100 gain -42
                  sox -n -r "$rate" -c 1 -b 24 "$work/h3-$rate.wav" synth 20 sine 150 gain -46
                  sox -m -v 1 "$work/h1-$rate.wav" -v 1 "$work/h2-$rate.wav" -v 1 "$work/h3-$rate.wav" -c 2 "$work/hum-$rate.wav"
                  sox -m -v 1 "$in" -v 1 "$work/hum-$rate.wav" -b 24 "$dest" ;;
    bits16)       sox "$in" -b 16 "$work/b16.wav" && sox "$work/b16.wav" -b 24 "$dest" ;;
    bandlimit)    sox "$in" "$dest" sinc -11000 ;;
    *)            echo "unknown fault $name" >&2; return 1 ;;
  esac
}

faults=(clean res125 res250 res500 res1000 res2500 res6000 compression limiting loud bass+6 bass-6 treble+6 treble-6
        antiphase mono wide imbalance clipping overs dc silence dropout hum bits16 bandlimit)

for line in "${sources[@]}"; do
  read -r set name file start <<<"$line"
  [[ -n $only && $set != "$only" ]] && continue
  excerpt "$file" "$start" "$work/$name-44100.wav"
  [[ $set == tune ]] && voice=speech:es || voice=speech:en-gb
  excerpt "$voice" 0 "$work/voice-$set.wav"
  if [[ $name == speech-* ]]; then cp "$work/$name-44100.wav" "$work/$name-voice-44100.wav"
  else voice_over "$work/$name-44100.wav" "$work/voice-$set.wav" "$work/$name-voice-44100.wav"; fi
  for rate in 44100 48000 96000; do
    dir="$out/$set/$rate/$name"
    mkdir -p "$dir"
    for base in "" "-voice"; do
      src="$work/$name$base-$rate.wav"
      [[ $rate != 44100 ]] && sox "$work/$name$base-44100.wav" -b 24 "$src" rate -v "$rate"
    done
    for f in "${faults[@]}"; do
      [[ -e "$dir/$f.wav" ]] || fault "$f" "$work/$name-$rate.wav" "$dir/$f.wav" "$rate"
    done
    [[ -e "$dir/voice-clean.wav" ]] || sox "$work/$name-voice-$rate.wav" "$dir/voice-clean.wav"
    [[ -e "$dir/voice-sibilance.wav" ]] || fault sibilance "$work/$name-voice-$rate.wav" "$dir/voice-sibilance.wav" "$rate"
  done
  echo "$set $name done"
done
