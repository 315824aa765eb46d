#!/usr/bin/env bash
# check-exports.sh <library.so> <version script>: the library's defined dynamic
# symbols must be exactly the global names of its version script.
set -euo pipefail
lib=$1
map=$2
want=$(sed -n '/global:/,/local:/p' "$map" | grep -o '[A-Za-z_][A-Za-z0-9_]*;' | tr -d ';' | sort)
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort)
if [ "$want" != "$got" ]; then
    echo "$(basename "$lib") exports differ from $(basename "$map"):"
    diff <(echo "$want") <(echo "$got") || true
    exit 1
fi
echo "$(basename "$lib"): $(echo "$got" | wc -l) exports, as listed"
