#!/usr/bin/env bash
# The committed lexicon, letters and alignment are exactly what the tool makes
# from Debian's dictionary today.
#   regenerate_test.sh <tolvi_voicedata> <source folder>
set -euo pipefail
tool=$1
assets=$2/assets/pronunciation
dict=/usr/share/festival/dicts/cmu/cmudict-0.4.out
[ -f "$dict" ] || { echo "$dict is missing; run scripts/setup (it installs festlex-cmu)"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$tool" "$dict" "$out" > "$out/figures.txt"
status=0
for f in align.json lexicon.tsv.gz letters.txt; do
    if ! cmp "$assets/$f" "$out/$f"; then
        echo "$f differs from what the tool makes (first differing byte above)"
        status=1
    fi
done
gzip -t "$assets/lexicon.tsv.gz"
lines=$(zcat "$assets/lexicon.tsv.gz" | wc -l)
reported=$(sed -n 's/^lexicon lines: //p' "$out/figures.txt")
if [ "$lines" != "$reported" ] || [ "$lines" != 105664 ]; then
    echo "lexicon has $lines lines; the tool reports $reported and the README 105664"
    status=1
fi
exit $status
