#pragma once
// Derivatives against finite differences, for the tests of any law with a
// value form and a derivative form: the central difference
//     (f(x + h) - f(x - h)) / (2 h)
// of the value form, and the check
//     |derivative - difference| <= tolerance * (1 + |difference|)
// (relative for steep laws, absolute near a zero slope).

#include <gtest/gtest.h>

#include <cmath>

namespace trux_test {

template <class F>
double centralDifference(F&& f, double x, double h)
{
    return (f(x + h) - f(x - h)) / (2.0 * h);
}

inline ::testing::AssertionResult matchesDifference(double derivative, double difference, double tolerance)
{
    if (std::fabs(derivative - difference) <= tolerance * (1.0 + std::fabs(difference)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "derivative " << derivative << " differs from the finite difference "
                                         << difference << " by more than " << tolerance << " * (1 + |difference|)";
}

// The derivative of f at x against its central difference with step h.
template <class F>
::testing::AssertionResult derivativeMatches(double derivative, F&& f, double x, double h, double tolerance)
{
    return matchesDifference(derivative, centralDifference(f, x, h), tolerance);
}

}  // namespace trux_test
