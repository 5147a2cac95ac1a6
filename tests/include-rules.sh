#!/usr/bin/env bash
# The boundaries of the source tree: the framework-free parts (parameters, dsp, analysis, wav,
# diagnosis, page) and the command-line tool include nothing of the plug-in core, the editor
# window, the format code or the framework.
#   include-rules.sh SOURCE_DIR
set -u
root="$1"
status=0
framework='#include *[<"](Distrho|DGL|NanoVG|src/Distrho|extra/|dgl/|distrho/|travesty/|clap/)'
ours='#include *"(core|ui|format)/'
for dir in plugin/parameters plugin/dsp plugin/analysis plugin/wav plugin/diagnosis plugin/page tools/kelvane; do
    if hits=$(grep -rnE "$framework|$ours" "$root/$dir"); then
        echo "$dir includes what it must not:"
        echo "$hits"
        status=1
    fi
done
# The page views must not reach for the worker's shared state (its mutex and threads).
if hits=$(grep -rn '#include *"analysis/AnalysisWorker' "$root/plugin/page" "$root/plugin/ui/EditorModel.hpp" "$root/tools/kelvane"); then
    echo "the page and the tool include the worker:"
    echo "$hits"
    status=1
fi
[ $status -eq 0 ] && echo "include rules hold"
exit $status
