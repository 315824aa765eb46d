#!/usr/bin/env bash
# Seeds of the pdf_truetype fuzzer: the Literata subsets our PDF writer embeds
# (taken from the PDFs the tests write, with qpdf) and truncated copies of one.
# Tools: qpdf (JSON version 2), python3; a build folder with pdf_tests built.
#   scripts/gen/pdf-fuzz-seeds.sh <build folder>
set -euo pipefail
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/tests/fuzz/corpus/pdf_truetype"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TOLVI_PDF_KEEP="$work" "$build/bin/pdf_tests" --gtest_filter='PdfWriter.MissingFacesFallBackToTheRegularFile:PdfWriter.ListsOnlyTheFacesTheTextUses' >/dev/null
rm -f "$out"/*
n=0
for pdf in "$work"/*.pdf; do
    for obj in $(qpdf --json "$pdf" | python3 -c '
import json, sys
objects = json.load(sys.stdin)["qpdf"][1]
for value in objects.values():
    d = value.get("value")
    if isinstance(d, dict) and "/FontFile2" in d:
        print(d["/FontFile2"].split()[0])
'); do
        n=$((n + 1))
        qpdf --show-object="$obj" --filtered-stream-data "$pdf" > "$out/subset-$n.ttf"
    done
done
first="$out/subset-1.ttf"
size=$(stat -c %s "$first")
for cut in 12 100 $((size / 3)) $((size / 2)) $((size - 1)); do
    head -c "$cut" "$first" > "$out/truncated-$cut.ttf"
done
ls -l "$out"
