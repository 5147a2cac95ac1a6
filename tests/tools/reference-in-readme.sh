#!/usr/bin/env bash
# The README's reference of the tool's commands and options is what the tool's own table makes
# (kelvane_docs markdown), between its two marker lines; after a change to the table, paste the
# new text there:  build/linux/tools/kelvane/kelvane_docs markdown
#   reference-in-readme.sh README.md KELVANE_DOCS
set -u
readme="$1"
docs="$2"
begin='<!-- kelvane reference: begin -->'
end='<!-- kelvane reference: end -->'
grep -qxF "$begin" "$readme" && grep -qxF "$end" "$readme" || { echo "FAIL: the README has no reference markers"; exit 1; }
in_readme=$(sed -n "/^$begin\$/,/^$end\$/p" "$readme" | sed '1d;$d')
if [ "$in_readme" != "$("$docs" markdown)" ]; then
    diff <(echo "$in_readme") <("$docs" markdown) | head -40
    echo "FAIL: the README's reference differs from the tool's table"
    exit 1
fi
echo PASS
