#!/usr/bin/env bash
# Makes tests/fixtures/ai/novel-project: a small novel written through the data
# layer's repositories by the program ai_make_novel_fixture, kept without the
# per-device folder (.tolvi). Run once and commit the result; the ids it draws
# are random, so running it again changes them (and the golden files).
#   scripts/gen/ai-novel-fixture.sh <build folder>
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: ai-novel-fixture.sh <build folder>}
ninja -C "$build" ai_make_novel_fixture
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bin/ai_make_novel_fixture" "$tmp/novel"
rm -rf "$tmp/novel/.tolvi"
out="$top/tests/fixtures/ai/novel-project"
rm -rf "$out"
cp -r "$tmp/novel" "$out"
