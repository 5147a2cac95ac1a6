#!/usr/bin/env bash
# Runs a Windows test program under Wine: headless, in a private prefix, without Wine's debug
# output, every Wine call bounded in time.
#   run-under-wine.sh PREFIX --prepare        create the prefix (once)
#   run-under-wine.sh PREFIX --stop           end the prefix's wineserver
#   run-under-wine.sh PREFIX PROGRAM ARGS...  run a program
set -u
prefix="$1"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

case "${1:-}" in
--prepare)
  mkdir -p "$prefix"
  timeout 240 wineboot --init >/dev/null 2>&1
  status=$?
  timeout 60 wineserver --wait >/dev/null 2>&1
  [ -f "$prefix/system.reg" ] || { echo "wine prefix was not created (status $status)"; exit 1; }
  echo "wine prefix ready: $prefix"
  ;;
--stop)
  timeout 30 wineserver -k >/dev/null 2>&1
  exit 0
  ;;
*)
  program="$1"
  shift
  timeout 540 wine "$program" "$@" 2> >(grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'execute "dpkg' -e 'apt-get install wine32' >&2)
  ;;
esac
