#!/usr/bin/env python3
"""Writes tests/fixtures/ai/fnv1a32.json: FNV-1a 32-bit vectors over UTF-8.

Each case gives its text as UTF-16 code units (so a lone surrogate can be
written down) and the expected 8-digit lower-case hash. An unpaired surrogate
is encoded as U+FFFD, as the program's UTF-8 encoder does.

Run from the repository root: python3 scripts/gen/fnv1a_vectors.py
"""
import json
import pathlib


def fnv1a32(data: bytes) -> str:
    h = 0x811C9DC5
    for b in data:
        h ^= b
        h = (h * 16777619) & 0xFFFFFFFF
    return f"{h:08x}"


def utf8(units):
    out = bytearray()
    i = 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u < 0xDC00 and i + 1 < len(units) and 0xDC00 <= units[i + 1] < 0xE000:
            cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)
            i += 2
        else:
            cp = 0xFFFD if 0xD800 <= u < 0xE000 else u
            i += 1
        out += chr(cp).encode("utf-8")
    return bytes(out)


def units(text):
    data = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


CASES = [
    ("empty", units("")),
    ("ascii", units("a")),
    ("ascii sentence", units("The storm broke over the harbour.")),
    ("accented", units("Café crème, naïve Zoë")),
    ("astral", units("Dragon \U0001F409 and \U0001D11E")),
    ("lone high surrogate", units("a") + [0xD800] + units("b")),
    ("lone low surrogate at the end", units("end") + [0xDC00]),
    ("texts joined by U+0000", units("Synopsis\u0000Plot outline\u0000Style")),
]

cases = [{"name": n, "units": u, "hash": fnv1a32(utf8(u))} for n, u in CASES]
path = pathlib.Path(__file__).resolve().parents[2] / "tests/fixtures/ai/fnv1a32.json"
path.write_text(json.dumps(cases, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
