// Confidence bounds of a bit error rate from `errors` seen in `bits` checked bits, each bit
// taken as an independent trial.
//
// The upper bound is the exact one-sided Clopper-Pearson bound: the rate p at which seeing
// `errors` or fewer has probability 1 - confidence. With no error that is
// 1 - (1 - confidence)^(1/bits), which for many bits is -ln(0.05)/bits = 2.996/bits at 95 %:
// the "3/n" rule. We report the exact value, which never exceeds 2.996/bits.
#pragma once

#include <cstdint>

namespace porvik {

inline constexpr double kBoundConfidence = 0.95;

// 1 when no bit was checked.
double errorRateUpperBound(uint64_t errors, uint64_t bits, double confidence = kBoundConfidence);
// The matching one-sided lower bound; 0 with no error.
double errorRateLowerBound(uint64_t errors, uint64_t bits, double confidence = kBoundConfidence);

// The regularized incomplete beta function I_x(a, b), for a, b > 0 and x in [0, 1].
double regularizedBeta(double x, double a, double b);

} // namespace porvik
