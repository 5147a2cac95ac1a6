#!/usr/bin/env bash
# The Windows editor under Wine and Xvfb: runs the smoke program, and while its first editor is
# shown, captures the window Wine draws the OpenGL area into and checks the page's background.
#   windows-editor-smoke.sh PREFIX PROGRAM CLAP_MODULE VST3_MODULE WORKDIR
set -u
if [ "${1:-}" != "--inside-x" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" --inside-x "$@"
fi
shift
prefix="$1"
program="$2"
clap="$3"
vst3="$4"
work="$5"
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

run_inside_x() {
    timeout 180 wine "$program" "--clap=Z:$clap" "--vst3=Z:$vst3" "--handshake=Z:$work" >"$work/program.log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 600); do
        [ -f "$work/shown" ] && break
        sleep 0.1
    done
    local found=1
    if [ -f "$work/shown" ]; then
        # Wine draws the OpenGL area into an unnamed window of the editor's size, off screen.
        local id
        xwininfo -root -tree >"$work/tree.txt"
        id=$(awk '/has no name/ && / 960x700\+/ {print $1}' "$work/tree.txt" | head -n 1)
        if [ -n "$id" ] && import -window "$id" "$work/editor.png" 2>/dev/null; then
            local pixel
            pixel=$(convert "$work/editor.png" -format '%[pixel:p{20,20}]' info:)
            echo "editor window $id, pixel (20,20): $pixel"
            case "$pixel" in
            "srgb(15,17,25)") found=0 ;;
            esac
        else
            echo "no editor window found"
            xwininfo -root -tree
        fi
    else
        echo "the editor was never shown"
    fi
    touch "$work/captured"
    wait "$pid"
    local status=$?
    cat "$work/program.log" | grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add' -e 'apt-get install wine32'
    timeout 30 wineserver -k >/dev/null 2>&1
    [ "$status" -eq 0 ] && [ "$found" -eq 0 ]
}
run_inside_x
