#include "linecheck/error_bound.h"

#include <algorithm>
#include <cmath>

namespace porvik {

namespace {

// The continued fraction of I_x(a, b) by the modified Lentz method; converges fast for
// x < (a + 1) / (a + b + 2), which regularizedBeta arranges.
double betaFraction(double x, double a, double b)
{
    constexpr double tiny = 1e-300;
    constexpr double epsilon = 1e-15;
    const auto nonZero = [](double value) {
        return std::fabs(value) < tiny ? tiny : value;
    };
    double c = 1.0;
    double d = 1.0 / nonZero(1.0 - (a + b) * x / (a + 1.0));
    double h = d;
    // One term of the fraction: its factor for h.
    const auto term = [&](double coefficient) {
        d = 1.0 / nonZero(1.0 + coefficient * d);
        c = nonZero(1.0 + coefficient / c);
        return d * c;
    };
    for (int m = 1; m <= 100000; ++m) {
        const double m2 = 2.0 * m;
        h *= term(m * (b - m) * x / ((a - 1.0 + m2) * (a + m2)));
        const double step = term(-(a + m) * (a + b + m) * x / ((a + m2) * (a + 1.0 + m2)));
        h *= step;
        if (std::fabs(step - 1.0) < epsilon)
            break;
    }
    return h;
}

// The p where I_p(a, b) = target, by bisection: I_p rises with p, and 200 halvings in the
// logarithm reach any rate a double can hold.
double solveBeta(double a, double b, double target)
{
    double low = 1e-300;
    double high = 1.0;
    for (int i = 0; i < 200; ++i) {
        const double middle = std::sqrt(low * high);
        if (middle <= low || middle >= high)
            break;
        if (regularizedBeta(middle, a, b) < target)
            low = middle;
        else
            high = middle;
    }
    return std::sqrt(low * high);
}

// ln(Gamma(a + b) / (Gamma(a) Gamma(b))). With a million bits, lgamma(a + b) - lgamma(b) loses
// nine digits to cancellation; when the smaller argument is a small whole number (the error
// count) the ratio is a short product instead.
double logBetaFront(double a, double b)
{
    const double small = std::min(a, b);
    const double large = std::max(a, b);
    if (small <= 10000.0 && small == std::floor(small)) {
        double sum = 0.0;
        for (double i = 0.0; i < small; i += 1.0)
            sum += std::log(large + i);
        return sum - std::lgamma(small);
    }
    return std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b);
}

} // namespace

double regularizedBeta(double x, double a, double b)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    const double logFront = logBetaFront(a, b) + a * std::log(x) + b * std::log1p(-x);
    const double front = std::exp(logFront);
    if (x < (a + 1.0) / (a + b + 2.0))
        return front * betaFraction(x, a, b) / a;
    return 1.0 - front * betaFraction(1.0 - x, b, a) / b;
}

double errorRateUpperBound(uint64_t errors, uint64_t bits, double confidence)
{
    if (bits == 0 || errors >= bits)
        return 1.0;
    const double n = static_cast<double>(bits);
    if (errors == 0)
        return -std::expm1(std::log1p(-confidence) / n);
    // P(X <= k) = 1 - I_p(k + 1, n - k) falls to 1 - confidence.
    const double k = static_cast<double>(errors);
    return solveBeta(k + 1.0, n - k, confidence);
}

double errorRateLowerBound(uint64_t errors, uint64_t bits, double confidence)
{
    if (bits == 0 || errors == 0)
        return 0.0;
    const double n = static_cast<double>(bits);
    if (errors >= bits)
        return std::exp(std::log1p(-confidence) / n);
    // P(X >= k) = I_p(k, n - k + 1) rises to 1 - confidence.
    const double k = static_cast<double>(errors);
    return solveBeta(k, n - k + 1.0, 1.0 - confidence);
}

} // namespace porvik
