#!/usr/bin/env bash
# Records what two outside readers make of the Markdown and Fountain that the
# format codecs write: Debian's cmark (HTML of tests/fixtures/format/*.md) and
# the npm package fountain-js (element types of tests/fixtures/format/*.fountain).
# The results are committed under tests/fixtures/format/outside/ and checked by
# the format tests; CI needs neither tool. fountain-js is installed into a
# temporary folder and never becomes part of the application.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fixtures="$top/tests/fixtures/format"
out="$fixtures/outside"
mkdir -p "$out"

command -v cmark >/dev/null || { echo "format-outside-readers: cmark is missing (scripts/setup installs it)" >&2; exit 1; }
command -v npm >/dev/null || { echo "format-outside-readers: npm is missing" >&2; exit 1; }

for name in example escapes; do
    # --unsafe keeps raw HTML (our id comments and <br>) in the output.
    cmark --unsafe "$fixtures/$name.md" > "$out/$name.cmark.html"
done
cmark --version | head -n 1 > "$out/cmark-version.txt"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm init -y >/dev/null && npm install --ignore-scripts --no-audit --no-fund --loglevel=error fountain-js@1.2.4 >/dev/null)
NODE_PATH="$tmp/node_modules" node "$top/scripts/gen/format-fountain-js.js" "$fixtures" "$out"
echo "format-outside-readers: wrote $out"
