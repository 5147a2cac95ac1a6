#!/usr/bin/env bash
# Every text of the tool's for people has its Spanish: xgettext extracts the texts its sources mark
# (tr, say, N_), and msgcmp finds none without a translation in po/es.po (untranslated and fuzzy
# entries count as missing). Both catalogues must also pass msgfmt --check.
#   catalogue-check.sh TOOL_SOURCE_DIR WORK_DIR
set -euo pipefail
sources="$1"
work="$2"
mkdir -p "$work"
cd "$sources"
find . -name '*.cpp' -o -name '*.hpp' | LC_ALL=C sort > "$work/files.txt"
# The header stays: without it xgettext takes the texts as ASCII and drops every other character.
# The texts hold "%" in their own sense ("{1} % of the frames"): no C format is checked in them.
xgettext --language=C++ --from-code=UTF-8 --keyword --keyword=tr --keyword=say:1 --keyword=N_ \
    --flag=tr:1:no-c-format --flag=say:1:no-c-format --flag=N_:1:no-c-format \
    --no-location --files-from="$work/files.txt" -o "$work/extracted.pot" 2>"$work/xgettext.log"
count="$(($(grep -c '^msgid "' "$work/extracted.pot") - 1))"
echo "extracted: $count texts"
[ "$count" -gt 0 ]
msgcmp po/es.po "$work/extracted.pot"
msgfmt --check --statistics -o /dev/null po/es.po
msgfmt --check --statistics -o /dev/null po/en.po
echo "every text has its Spanish"
