#!/usr/bin/env bash
# Makes tests/fixtures/narration/lantern-project: a small project written by
# the program narration_make_fixture through the project folder's writers,
# kept without the per-device folder (.tolvi). Its ids are fixed, so running
# it again gives the same files.
#   scripts/gen/narration-fixture.sh <build folder>
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: narration-fixture.sh <build folder>}
ninja -C "$build" narration_make_fixture
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bin/narration_make_fixture" "$tmp/lantern"
rm -rf "$tmp/lantern/.tolvi"
out="$top/tests/fixtures/narration/lantern-project"
rm -rf "$out"
mkdir -p "$(dirname "$out")"
cp -r "$tmp/lantern" "$out"
