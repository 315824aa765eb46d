#!/usr/bin/env python3
"""Writes the code points for which Python's str.isspace() is true.

Run from the repository root:  python3 scripts/gen/python_space.py
The output is committed; tests and CI do not need Python.
"""
import json
import pathlib
import sys
import unicodedata

out = pathlib.Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "common" / "python_space.json"
spaces = [cp for cp in range(sys.maxunicode + 1) if chr(cp).isspace()]
out.write_text(json.dumps({
    "python": sys.version.split()[0],
    "unicode": unicodedata.unidata_version,
    "isspace": spaces,
}, indent=1) + "\n")
print(f"wrote {len(spaces)} code points to {out}")
