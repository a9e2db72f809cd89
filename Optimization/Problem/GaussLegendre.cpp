#include "Optimization/Problem/GaussLegendre.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr std::array<int, 16> kSupportedCounts{1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 24, 32, 48, 64};

// P_n(x) and P_n'(x) by the three-term recurrence.
void legendre(int n, double x, double& p, double& dp)
{
    double p0 = 1.0;
    double p1 = x;
    for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
    }
    p = n == 0 ? 1.0 : p1;
    dp = n * (x * p1 - p0) / (x * x - 1.0);
}

} // namespace

int supportedGaussPointCount(int requested)
{
    int best = 0;
    for (int n : kSupportedCounts)
        if (n <= requested) best = n;
    return best;
}

GaussLegendreRule gaussLegendreRule(int n)
{
    GaussLegendreRule rule;
    if (n < 1) return rule;
    rule.nodes.resize(static_cast<std::size_t>(n));
    rule.weights.resize(static_cast<std::size_t>(n));
    if (n == 1) {
        rule.nodes[0] = 0.0;
        rule.weights[0] = 2.0;
        return rule;
    }
    // Roots come in symmetric pairs; root i (from the top) starts at the
    // cosine estimate and is polished by Newton's method.
    const int half = (n + 1) / 2;
    for (int i = 0; i < half; ++i) {
        double x = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
        double p = 0.0;
        double dp = 0.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            legendre(n, x, p, dp);
            const double dx = p / dp;
            x -= dx;
            if (std::fabs(dx) <= 1e-16) break;
        }
        legendre(n, x, p, dp);
        const double w = 2.0 / ((1.0 - x * x) * dp * dp);
        // Ascending order: the i-th largest root goes to position n-1-i.
        const auto hi = static_cast<std::size_t>(n - 1 - i);
        const auto lo = static_cast<std::size_t>(i);
        rule.nodes[hi] = x;
        rule.weights[hi] = w;
        rule.nodes[lo] = -x;
        rule.weights[lo] = w;
    }
    // The middle root of an odd rule is exactly 0.
    if (n % 2 == 1) rule.nodes[static_cast<std::size_t>(n / 2)] = 0.0;
    return rule;
}
