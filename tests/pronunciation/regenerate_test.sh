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

# A line the tool cannot read stops it, naming the line.
bad=(
    '("cat" nil (((k ae t) 1'
    '("cat" nil (((k ae t) 2)))'
    '("cat" nil (((k qq t) 1)))'
    '(cat nil (((k ae t) 1)))'
    '("cat" nil (((k ae t) 1))) x'
)
for line in "${bad[@]}"; do
    printf 'MNCL\n("a" n (((ey) 1)))\n%s\n' "$line" > "$out/bad.out"
    if message=$("$tool" "$out/bad.out" "$out" 2>&1); then
        echo "the tool read the bad line: $line"
        status=1
    elif [[ $message != *"line 3:"* ]]; then
        echo "the tool's refusal does not name line 3: $message"
        status=1
    fi
done
exit $status
