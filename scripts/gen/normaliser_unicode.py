#!/usr/bin/python3
"""Generates the normaliser's Unicode 14.0.0 tables and their test vectors.

Run with Debian 12's /usr/bin/python3 (Python 3.11, Unicode 14.0.0):

    /usr/bin/python3 scripts/gen/normaliser_unicode.py

It writes src/normaliser/unicodedata14.cpp (the seven tables as constant
texts) and tests/fixtures/normaliser/unicode_digests.txt (digests of Python's
own normal forms and properties over every code point and over 100,000 random
strings, so that the tests need no Python).  Debian's ICU and unicode-data
packages are Unicode 15.0 and must not be used here.
"""
import hashlib
import os
import re._casefix
import struct
import sys
import unicodedata
import _sre

if unicodedata.unidata_version != "14.0.0":
    sys.exit("needs Unicode 14.0.0 data (Debian 12's /usr/bin/python3), found "
             + unicodedata.unidata_version)

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAX = 0x110000


def check(what, got, want):
    if got != want:
        sys.exit("%s: %r, expected %r" % (what, got, want))


# 1. Decompositions (one level, Hangul syllables are algorithmic and absent).
decomp_entries = []
canonical = {}
ncanon = ncompat = longest = 0
longest_cp = None
for c in range(MAX):
    d = unicodedata.decomposition(chr(c))
    if not d:
        continue
    parts = d.split()
    compat = parts[0].startswith("<")
    if compat:
        parts = parts[1:]
    cps = [int(p, 16) for p in parts]
    if not compat:
        canonical[c] = cps
        ncanon += 1
    else:
        ncompat += 1
    if len(cps) > longest:
        longest, longest_cp = len(cps), c
    decomp_entries.append(("!" if compat else "") + "%x:" % c
                          + " ".join("%04x" % p for p in cps))
check("decomposition entries", len(decomp_entries), 5795)
check("canonical entries", ncanon, 2061)
check("compatibility entries", ncompat, 3734)
check("longest decomposition", (longest, longest_cp), (18, 0xFDFA))
check("first decompositions", decomp_entries[:2], ["!a0:0020", "!a8:0020 0308"])

# 2. Combining classes as maximal runs.
runs = []
ncc = 0
c = 0
while c < MAX:
    k = unicodedata.combining(chr(c))
    if k == 0:
        c += 1
        continue
    lo = c
    while c + 1 < MAX and unicodedata.combining(chr(c + 1)) == k:
        c += 1
    runs.append("%x-%x:%d" % (lo, c, k))
    ncc += c - lo + 1
    c += 1
check("combining runs", len(runs), 382)
check("combining code points", ncc, 912)
check("combining class of U+0898", unicodedata.combining("\u0898"), 230)

# 3. Primary composites: two-code-point canonical decompositions that NFC keeps.
composites = [c for c, d in sorted(canonical.items())
              if len(d) == 2 and unicodedata.normalize("NFC", chr(c)) == chr(c)]
check("primary composites", len(composites), 941)


# 4, 5. Decimal digit ranges and the other digits (Numeric_Type Digit).
def ranges(cps):
    out = []
    for c in cps:
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


decimals = ranges([c for c in range(MAX) if unicodedata.decimal(chr(c), -1) >= 0])
check("decimal ranges", len(decimals), 62)
for lo, hi in decimals:
    if (hi - lo + 1) != 10 and (lo, hi) != (0x1D7CE, 0x1D7FF):
        sys.exit("decimal range %x-%x is not ten long" % (lo, hi))
    if unicodedata.decimal(chr(lo)) != 0:
        sys.exit("decimal range %x-%x does not start at zero" % (lo, hi))
check("Tangsa digits", [0x16AC0, 0x16AC9] in decimals, True)
others = ranges([c for c in range(MAX)
                 if unicodedata.digit(chr(c), -1) >= 0 and unicodedata.decimal(chr(c), -1) < 0])
check("other digit items", len(others), 20)
check("other digit code points", sum(hi - lo + 1 for lo, hi in others), 128)


def item(r):
    return "%x" % r[0] if r[0] == r[1] else "%x-%x" % (r[0], r[1])


decimal_text = " ".join("%x-%x" % (lo, hi) for lo, hi in decimals)
other_text = " ".join(item(r) for r in others)
check("first decimal ranges", decimal_text.split()[:3], ["30-39", "660-669", "6f0-6f9"])
check("first other digits", other_text.split()[:5], ["b2-b3", "b9", "1369-1371", "19da", "2070"])

# 6. The extra letters: modifier letters that stay uncased here.
extra = [0x10FC, 0xA7F2, 0xA7F3, 0xA7F4, 0xAB69]
for c in extra:
    if chr(c).islower() or chr(c).isupper() or unicodedata.category(chr(c)) != "Lm":
        sys.exit("extra letter %x is cased in this Python" % c)
extra_text = " ".join("%x" % c for c in extra)

# 7. Case classes: what re treats as equal under IGNORECASE: the simple lower-case
# mapping taken transitively, joined with re's own extra cases.
parent = list(range(MAX))


def find(x):
    while parent[x] != x:
        parent[x] = parent[parent[x]]
        x = parent[x]
    return x


def union(a, b):
    a, b = find(a), find(b)
    if a != b:
        parent[max(a, b)] = min(a, b)


for c in range(MAX):
    lo = _sre.unicode_tolower(c)
    if lo != c:
        union(c, lo)
for lo, ks in re._casefix._EXTRA_CASES.items():
    for k in ks:
        union(lo, k)
groups = {}
for c in range(MAX):
    groups.setdefault(find(c), []).append(c)
case_groups = sorted(g for g in groups.values() if len(g) > 1)
sizes = [len(g) for g in case_groups]
check("case groups", len(case_groups), 1427)
check("case group sizes", (sizes.count(2), sizes.count(3), sizes.count(4)), (1399, 24, 4))
check("case code points", sum(sizes), 2886)
plain = {}
for c in range(MAX):
    plain.setdefault(_sre.unicode_tolower(c), set()).add(c)
joined = [g for g in case_groups
          if any(_sre.unicode_tolower(m) != _sre.unicode_tolower(g[0]) for m in g)]
check("joined case groups", len(joined), 24)
case_text = ";".join(" ".join("%x" % m for m in g) for g in case_groups)
check("first case groups", case_text.split(";")[:3], ["41 61", "42 62", "43 63"])
case_of = {m: g for g in case_groups for m in g}


def cpp_text(name, text):
    # Adjacent literals of at most 100 characters keep the lines short and the
    # compiler fast; they join into one constant text.
    lines = ["    \"%s\"" % text[i:i + 100] for i in range(0, len(text), 100)] or ['    ""']
    return "extern const char %s[] =\n%s;\n" % (name, "\n".join(lines))


with open(os.path.join(TOP, "src/normaliser/unicodedata14.cpp"), "w") as f:
    f.write("// Generated by scripts/gen/normaliser_unicode.py from Python 3.11's Unicode\n"
            "// 14.0.0 data; do not edit.  Formats are described in unicodetables.cpp.\n"
            "// Derived from the Unicode Character Database, (c) Unicode, Inc., under the\n"
            "// Unicode License (https://www.unicode.org/license.txt).\n\n"
            "namespace tolvi::normaliser::data {\n\n")
    for name, text in (("decompositions", ";".join(decomp_entries)),
                       ("combiningClasses", ";".join(runs)),
                       ("composites", " ".join("%x" % c for c in composites)),
                       ("decimalDigits", decimal_text),
                       ("otherDigits", other_text),
                       ("extraLetters", extra_text),
                       ("caseClasses", case_text)):
        f.write(cpp_text(name, text) + "\n")
    f.write("} // namespace tolvi::normaliser::data\n")


# Digests.  The records must match tests/normaliser/unicodeconformance_test.cpp.
def utf16(s):
    b = s.encode("utf-16-le", "surrogatepass")
    return struct.pack("<I", len(b) // 2) + b


def digest(h):
    return h.hexdigest()[:16]


WHITE = set(range(9, 14)) | set(range(0x1C, 0x21)) | {0x85, 0xA0, 0x1680} \
    | set(range(0x2000, 0x200B)) | {0x2028, 0x2029, 0x202F, 0x205F, 0x3000}


def props(c):
    ch = chr(c)
    cat = unicodedata.category(ch)
    flags = 0
    for bit, on in enumerate((cat[0] == "L", cat == "Nd", ch.isdigit(), cat[0] in "LN",
                              c in WHITE, ch.isupper(), ch.islower(), cat == "Lt")):
        if on:
            flags |= 1 << bit
    members = case_of.get(c, [])
    return struct.pack("<BBbB", flags, unicodedata.combining(ch),
                       unicodedata.decimal(ch, -1), len(members)) \
        + b"".join(struct.pack("<I", m) for m in members)


lines = ["# Generated by scripts/gen/normaliser_unicode.py (Python %s, Unicode %s)."
         % (sys.version.split()[0], unicodedata.unidata_version),
         "# cp <block> <nfd> <nfkd> <nfkc> <props>: 4096 code points per block",
         "# random <chunk> <nfd> <nfkd> <nfkc>: 1000 random strings per chunk"]
for block in range(MAX // 4096):
    hs = [hashlib.sha256() for _ in range(4)]
    for c in range(block * 4096, block * 4096 + 4096):
        ch = chr(c)
        for h, form in zip(hs, ("NFD", "NFKD", "NFKC")):
            h.update(utf16(unicodedata.normalize(form, ch)))
        hs[3].update(props(c))
    lines.append("cp %d %s" % (block, " ".join(digest(h) for h in hs)))


class Random:
    """splitmix64, the same generator as the C++ test's."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)


def random_string(rnd):
    out = []
    for _ in range(1 + rnd.next() % 24):
        kind = rnd.next() % 16
        if kind <= 2:
            c = 0x20 + rnd.next() % 95
        elif kind <= 4:
            c = 0xA0 + rnd.next() % 0x1B0
        elif kind <= 6:
            c = 0x300 + rnd.next() % 0x70
        elif kind == 7:
            c = 0x1DC0 + rnd.next() % 0x40
        elif kind == 8:
            c = 0xAC00 + rnd.next() % 11172
        elif kind == 9:
            c = 0x1100 + rnd.next() % 0x100
        elif kind == 10:
            c = 0xF900 + rnd.next() % 0x6F0
        elif kind == 11:
            c = rnd.next() % 0x10000
        elif kind == 12:
            c = 0x10000 + rnd.next() % 0x100000
        elif kind == 13:
            c = 0x1D400 + rnd.next() % 0x400
        elif kind == 14:
            c = 0xD800 + rnd.next() % 0x800
        else:
            c = 0x1F00 + rnd.next() % 0x100
        out.append(c)
        # A lone high surrogate is always followed by a letter, so that no two
        # lone halves ever form a pair (Python would keep them apart).
        if 0xD800 <= c < 0xDC00:
            out.append(0x78)
    return "".join(map(chr, out))


rnd = Random(0x746F6C7669)
for chunk in range(100):
    hs = [hashlib.sha256() for _ in range(3)]
    for _ in range(1000):
        s = random_string(rnd)
        for h, form in zip(hs, ("NFD", "NFKD", "NFKC")):
            h.update(utf16(unicodedata.normalize(form, s)))
    lines.append("random %d %s" % (chunk, " ".join(digest(h) for h in hs)))

with open(os.path.join(TOP, "tests/fixtures/normaliser/unicode_digests.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
print("wrote unicodedata14.cpp and unicode_digests.txt")
