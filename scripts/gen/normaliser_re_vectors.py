#!/usr/bin/python3
"""Generates the pattern-layer test vectors from Python 3.11's own re module.

    /usr/bin/python3 scripts/gen/normaliser_re_vectors.py

Writes tests/fixtures/normaliser/re_vectors.json. Each case is a pattern with
its flags and subjects; for each subject Python gives the scan (the leftmost
match at or after an offset, continuing at its end and one code point further
after an empty match), match() at every code-point offset and fullmatch().
Offsets are converted to UTF-16 code units. The known differences of our layer
(case-blind back-references, a{,}, case expansion of ranges wider than 1024,
lone surrogates) are left out here and tested on their own.
"""
import json
import os
import re
import sys

if sys.version_info[:2] != (3, 11):
    sys.exit("needs Python 3.11 (Debian 12's /usr/bin/python3)")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# (name, pattern, flags, subjects); flags: "i" ignore case, "a" ascii.
CASES = [
    ("dollar before final line feed", r"a$", "", ["a\n", "a\nb", "ba", "a\n\n"]),
    ("backslash Z is the very end", r"a\Z", "", ["a\n", "ba"]),
    ("dot", r"a.b", "", ["a\rb", "a\u2028b", "a\u2029b", "a\nb", "a\U0001F600b"]),
    ("caret and A", r"^a|\Ab", "", ["aa", "ba", "ab"]),
    ("bracket first in class", r"[]a]+", "", ["]a]b", "b"]),
    ("negated bracket first", r"[^]a]+", "", ["]a]bc]"]),
    ("hyphen last in class", r"[a-]+", "", ["xa-a-y"]),
    ("word class then hyphen", r"[\w.-]+", "", ["ab-c.d e_f", "é-1"]),
    ("digit and space in class", r"[\d\s]+", "", ["a1 2\u3000٣b"]),
    ("hex in class", r"[\x41-\x43\u00e9\U0001F600]+", "", ["xABCé\U0001F600D"]),
    ("escaped class members", r"[\]\-\\.\n\t]+", "", ["a]-\\.\n\tb"]),
    ("brace quantifiers", r"a{2}|b{,2}c|d{2,}?", "", ["aaa bbbc ddd c"]),
    ("braces that are literals", r"a{|a{}|a{1,2,3}|a{x}|}", "", ["a{ a{} a{1,2,3} a{x} }"]),
    ("non-greedy brace", r"a{2,3}?", "", ["aaaa"]),
    ("named group and reference", r"(?P<word>\w+) (?P=word)", "", ["hello hello world", "a b"]),
    ("non-capturing repeat", r"(?:ab)+", "", ["xababx"]),
    ("lookahead", r"foo(?=bar)|(?!x)q", "", ["foobar foobaz qx q"]),
    ("lookbehind", r"(?<=\$)\d+|(?<![\w.])7", "", ["$12 7 a7 .7"]),
    ("groups that do not take part", r"(a)|(b)", "", ["ab"]),
    ("ignore case s", r"s", "i", ["S s \u017f x"]),
    ("ignore case s ascii", r"s", "ia", ["S s \u017f"]),
    ("ignore case kelvin", r"k", "i", ["K k \u212a"]),
    ("ignore case class", r"[a-c]+", "i", ["xABCabcd"]),
    ("ignore case negated class", r"[^a-z]+", "i", ["abcABC123"]),
    ("scoped case-sensitive group", r"(?-i:[a-z])b", "i", ["aB Ab ab"]),
    ("long s literal under ascii", "\u017f|\u212a", "ia", ["s S \u017f k \u212a"]),
    ("ignore case sigma", r"σ+", "i", ["Σσς"]),
    ("ignore case accented", r"é", "i", ["É é"]),
    ("ignore case dotted I", r"i", "i", ["I i \u0130 \u0131"]),
    ("unicode digits", r"\d+", "", ["abc١٢٣ 45"]),
    ("ascii digits", r"\d+", "a", ["abc١٢٣ 45"]),
    ("unicode word", r"\w+", "", ["naïve ελληνικά x_1"]),
    ("ascii word", r"\w+", "a", ["naïve"]),
    ("word boundaries", r"\b\w", "", ["naïve ελληνικά"]),
    ("not a boundary", r"\B.", "", ["ab c"]),
    ("whitespace", r"\s+", "", ["a\u3000\u0085b\u200bc\ufeffd\x1ce"]),
    ("ascii whitespace", r"\s+", "a", ["a\u3000b \tc"]),
    ("negated escapes", r"\S+|\W+|\D", "", ["ab, 12"]),
    ("hex escapes", r"\x41\u00e9\U0001F600", "", ["xAé\U0001F600"]),
    ("nul and controls", r"\0|\t\n\r\f\v", "", ["a\x00b\t\n\r\f\vc"]),
    ("identity escapes", r"\.\-\#\\\/\<", "", ["x.-#\\/<y"]),
    ("back-reference one digit", r"(a)\1", "", ["aaa"]),
    ("non-greedy", r"a+?|c*?d|e??f", "", ["aa ccd ef f"]),
    ("empty matches next to non-empty", r"x*", "", ["axb", "xx", ""]),
    ("empty pattern", r"", "", ["ab", ""]),
    ("empty match before a pair", r"x*", "", ["a\U0001F600b"]),
    ("boundary only", r"\b", "", ["ab cd"]),
    ("alternation with empty branch", r"a|", "", ["ba"]),
    ("literal specials", r"a/b|\(|a\|b|\{", "", ["a/b ( a|b {"]),
    ("pattern special characters as literals", "#&~ ", "", ["x#&~ y"]),
]


def units(s, cp):
    """UTF-16 offset of code-point offset cp in s."""
    return sum(2 if ord(c) > 0xFFFF else 1 for c in s[:cp])


def spans(s, m):
    out = []
    for g in range(m.re.groups + 1):
        a, b = m.span(g)
        out += [-1, -1] if a < 0 else [units(s, a), units(s, b)]
    return out


def scan(p, s):
    out = []
    pos = 0
    while pos <= len(s):
        m = p.search(s, pos)
        if not m:
            break
        out.append(spans(s, m))
        pos = m.end() + (1 if m.end() == m.start() else 0)
    return out


cases = []
for name, pattern, flags, subjects in CASES:
    f = (re.I if "i" in flags else 0) | (re.A if "a" in flags else 0)
    try:
        p = re.compile(pattern, f)
    except re.error as e:
        sys.exit("%s: %r: %s" % (name, pattern, e))
    results = []
    for s in subjects:
        m = p.fullmatch(s)
        results.append({
            "scan": scan(p, s),
            "match": [None if not (mm := p.match(s, k)) else spans(s, mm) for k in range(len(s) + 1)],
            "full": spans(s, m) if m else None,
        })
    cases.append({"name": name, "pattern": pattern, "flags": flags, "subjects": subjects, "results": results})

with open(os.path.join(TOP, "tests/fixtures/normaliser/re_vectors.json"), "w") as out:
    json.dump({"python": sys.version.split()[0], "cases": cases}, out, ensure_ascii=True, separators=(",", ":"))
    out.write("\n")
print("wrote re_vectors.json with %d cases" % len(cases))
