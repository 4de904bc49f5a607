#!/usr/bin/env python3
"""Reference values for the error-rate bounds in test_line_check.cpp, computed independently of
the C++ code: the binomial tail is summed term by term at 60 digits (mpmath) and the bound found
by bisection on it. Prints one table row per case."""
import mpmath

mpmath.mp.dps = 60
ALPHA = mpmath.mpf("0.05")


def tail_at_most(k, n, p):
    # P(X <= k) for X ~ Binomial(n, p), term by term.
    term = (1 - p) ** n
    total = term
    for i in range(1, k + 1):
        term *= mpmath.mpf(n - i + 1) / i * p / (1 - p)
        total += term
    return total


def upper(k, n):
    lo, hi = mpmath.mpf(0), mpmath.mpf(1)
    for _ in range(300):
        mid = (lo + hi) / 2
        if tail_at_most(k, n, mid) > ALPHA:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def lower(k, n):
    if k == 0:
        return mpmath.mpf(0)
    lo, hi = mpmath.mpf(0), mpmath.mpf(1)
    for _ in range(300):
        mid = (lo + hi) / 2
        # P(X >= k) = 1 - P(X <= k - 1) rises with p.
        if 1 - tail_at_most(k - 1, n, mid) < ALPHA:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


CASES = [(0, 1), (0, 10), (0, 1000), (0, 3_000_000), (0, 10**9), (1, 10), (1, 1000),
         (1, 3_000_000), (5, 100), (10, 10_000), (50, 1_000_000), (100, 10**7), (3, 4),
         (400, 1000), (10, 11)]
for k, n in CASES:
    print(f"{{ {k}, {n}, {mpmath.nstr(upper(k, n), 17)}, {mpmath.nstr(lower(k, n), 17)} }},")
