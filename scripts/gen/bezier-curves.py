#!/usr/bin/env python3
"""Values of the two shared motion curves from a reference cubic-Bezier solver.

Each curve runs through (0, 0) and (1, 1) with two control points. For a
progress x the solver finds the curve parameter t with x(t) = x by bisection
(x(t) is monotonic for these control points) in exact rational arithmetic and
prints y(t). Output: one line per value, "curve<TAB>x<TAB>y".

    scripts/gen/bezier-curves.py > tests/fixtures/shell/bezier-curves.tsv
"""
from fractions import Fraction as F

CURVES = {
    "easeOutCubic": ((F("0.215"), F("0.61")), (F("0.355"), F("1.0"))),
    "easeIn": ((F("0.42"), F("0.0")), (F("1.0"), F("1.0"))),
}


def coord(t, a, b):
    u = 1 - t
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t


def solve(x, c1, c2):
    lo, hi = F(0), F(1)
    for _ in range(64):
        mid = (lo + hi) / 2
        if coord(mid, c1[0], c2[0]) < x:
            lo = mid
        else:
            hi = mid
    t = (lo + hi) / 2
    return coord(t, c1[1], c2[1])


def main():
    print("# curve\tx\ty (made by scripts/gen/bezier-curves.py)")
    xs = [F(i, 40) for i in range(41)] + [F("0.5125"), F("0.999")]
    for name, (c1, c2) in CURVES.items():
        for x in xs:
            print(f"{name}\t{float(x):.6f}\t{float(solve(x, c1, c2)):.9f}")


if __name__ == "__main__":
    main()
