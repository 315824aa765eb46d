#!/usr/bin/python3
"""Generates the rule-pattern vectors from Python 3.11's own re module.

    /usr/bin/python3 scripts/gen/normaliser_rule_vectors.py

Reads every whole pattern of the normaliser's rule chains
(tests/fixtures/normaliser/rule_patterns.txt), adds the four unit patterns
built from assets/normaliser/units.txt, and runs each over the lines of
tests/fixtures/normaliser/corpus.txt and a few extra subjects. Writes
tests/fixtures/normaliser/rule_vectors.json: for each pattern its flags and,
for each subject, the scan (finditer) as spans of every group, in UTF-16 code
units, -1 for a group that did not take part.
"""
import json
import os
import re
import sys

if sys.version_info[:2] != (3, 11):
    sys.exit("needs Python 3.11 (Debian 12's /usr/bin/python3)")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIX = os.path.join(TOP, "tests", "fixtures", "normaliser")

IGNORE_CASE = {r"\bn/a\b", r"\bw/(?=\s|$)", r"\bw/o\b"}

EXTRA = [
    "", "a", "   ", "x{a b} Nguyen{N W IH1 N} {}", "sooo cooool mmmm zzz",
    "3 < 5 > 2 <= 1 >= 0 != 9 ≤ ≥ ≠", "<b>bold</b> List<String> <a href=x>",
    "10:30:15 5pm 5 p.m. 7.30am 24/7 3/4 13/05/2024 1/2/03",
    "$-5 -$5 €1.234,56 1 250 € USD 20 20 USD $5k $2bn ¥500",
    "+44 20 7946 0958 020 7946 0958 SW1A 1AA IN 12 34 56",
    "v2.10.3-4 v1.05 Android 10.12 upgraded from 3.10 to 3.11",
    "COVID-19 I-95 3-in-1 21st-century #12-34 A-100 B-07",
    ":-) ;) <3 </3 ^_^ -_- o_O >_< T_T \\o/ :'( =) x=)y love<3",
    "e.g. i.e. U.S.A. St. Paul Main St. Dr. Smith Mr. No. 5",
    "MP3 4K B2B A100 h264 1080p 2^8 3x 1990s '90s",
    "naïve café Ångström ﬁ ½ ¾ ⅞ m² km³ −5 – — … ...",
    "١٢٣ ٣:٤٥ ۱۲/۱۲",
    "1/2 oz. triple sec, 2 1/2 oz, 3/4 lb, 1/2 cup, 1 3/2 oz, 1/0 oz, x1/2 g, 2.5 oz",
    "a $.35 pack, £.50, $. and $.5m",
    "Ronald Florence <ron@18james.com> in <http://www.example.com/> <String> <<word>> a<b>c x < 3",
    "read 1000s of times, 10,000s, 100s, 1990s and '80s",
    "Jan 26 14:32:50 foo, Tue, 29 Jun 2007 14:32:50 +0000, took 1:02:03",
    "Jan 26 ", "Tue, 29 Jun 2007 ", "2007-06-29T",
    "OpenSSL-1.1.1i 3.11.0b1 1.2.3-4 1.2.3rc1x 0.9.8zh",
]


def to_units(s, index):
    """Code-point index -> UTF-16 code-unit index."""
    return len(s[:index].encode("utf-16-le")) // 2


def unit_names():
    plain, exact = [], []
    seen_plain, seen_exact = set(), set()
    with open(os.path.join(TOP, "assets", "normaliser", "units.txt"), encoding="utf-8") as f:
        text = f.read()
    for line in re.split("\r\n|[\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029]", text):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        cols = [c.strip() for c in re.split(r"\t+| {2,}", line)]
        if len(cols) > 3 and cols[3] == "exact":
            if cols[0] not in seen_exact:
                seen_exact.add(cols[0])
                exact.append(cols[0])
        else:
            key = cols[0].lower()
            if key not in seen_plain:
                seen_plain.add(key)
                plain.append(key)
    names = []
    for key in plain + exact:
        e = re.escape(key)
        if e not in names:
            names.append(e)
    names.sort(key=lambda n: (-len(n), n))
    return "|".join(names)


def main():
    with open(os.path.join(FIX, "rule_patterns.txt"), encoding="utf-8") as f:
        patterns = [line.rstrip("\n") for line in f if line.rstrip("\n")]
    n = unit_names()
    units = [
        (r"(?<![\w.])(\d[\d,]*(?:\.\d+)?)(?:[-–](\d[\d,]*(?:\.\d+)?))?\s?(" + n
         + r")(?![A-Za-z])(\.(?=\s+(?-i:[a-z])))?", "i"),
        (r"\s?(?:%|percent|million|billion|" + n + r")(?![A-Za-z])", "i"),
        (r"\s?(?:" + n + r")(?![A-Za-z])", "i"),
        (r"(?<![\w./,-])(?:(\d+) )?(\d+)/(\d+)\s?(" + n
         + r")(?![A-Za-z])(\.(?=\s+(?-i:[a-z])))?", "i"),
    ]
    with open(os.path.join(FIX, "corpus.txt"), encoding="utf-8") as f:
        subjects = [line.rstrip("\n") for line in f if line.strip()] + EXTRA
    cases = []
    todo = [(p, "i" if p in IGNORE_CASE or p.startswith(r"\b(version|") else "") for p in patterns] + units
    for pattern, flags in todo:
        rx = re.compile(pattern, re.IGNORECASE if "i" in flags else 0)
        results = []
        for s in subjects:
            scan = []
            for m in rx.finditer(s):
                spans = []
                for g in range(rx.groups + 1):
                    a, b = m.span(g)
                    spans += [-1, -1] if a < 0 else [to_units(s, a), to_units(s, b)]
                scan.append(spans)
            results.append(scan)
        cases.append({"pattern": pattern, "flags": flags, "scans": results})
    out = {"unitNames": n, "subjects": subjects, "cases": cases}
    with open(os.path.join(FIX, "rule_vectors.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")


main()
