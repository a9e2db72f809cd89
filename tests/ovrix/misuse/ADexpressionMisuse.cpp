// Uses of AD expressions that must not compile. An expression is consumed by
// the one operator or evaluation that receives it, so a named expression
// (an lvalue) is refused everywhere. Each case is compiled on its own by a
// CTest case (AD_MISUSE = its number) that passes only when the compiler
// reports an error in this file; with no case selected the file compiles,
// which shows that the refusals come from the misuse and not from the set-up.
#include "ovrix/AD.h"

#include <utility>

using namespace ovrix;

void correctUse(ADscalar& x, ADscalar& y, const ADscalar& a, const ADscalar& b)
{
    x = 2.0 * (a * b);
    y = 2.0 * (a * b);  // a sub-expression needed twice is built twice
    ADexpression e = a * b;
    for (int i = 0; i < 3; ++i) e = std::move(e) + a;  // accumulation hands the sum on
    x = std::move(e);
    x += sqrt(a - b) * 3.0;
    ADscalar z(exp(a / b));
    y -= z * a;
}

#if AD_MISUSE == 1
// The same expression scaled twice: the second use would see coefficients
// already rescaled by the first.
void reuseAuto(ADscalar& x, ADscalar& y, const ADscalar& a, const ADscalar& b)
{
    auto e = a * b;
    x = 2.0 * e;
    y = 2.0 * e;
}
#elif AD_MISUSE == 2
// An expression added to itself: its term list would be linked to itself.
void selfSum(ADscalar& z, const ADscalar& a, const ADscalar& b)
{
    auto e = a * b;
    z = e + e;
}
#elif AD_MISUSE == 3
// A named expression assigned to a scalar.
void assignNamed(ADscalar& x, const ADscalar& a, const ADscalar& b)
{
    ADexpression e = a + b;
    x = e;
}
#elif AD_MISUSE == 4
// A single-term expression kept and used in a sum.
void reuseTerm(ADscalar& x, const ADscalar& a, const ADscalar& b)
{
    auto t = a * 3.0;
    x = t + b;
}
#elif AD_MISUSE == 5
// A named expression passed to an elementary function.
void functionOfNamed(ADscalar& x, const ADscalar& a, const ADscalar& b)
{
    auto e = a - b;
    x = sqrt(e);
}
#elif AD_MISUSE == 6
// A copy of an expression.
void copyExpression(ADscalar& x, const ADscalar& a, const ADscalar& b)
{
    ADexpression e = a * b;
    ADexpression f = e;
    x = std::move(f);
}
#elif AD_MISUSE == 7
// A named expression added to a scalar in place.
void compoundNamed(ADscalar& x, const ADscalar& a, const ADscalar& b)
{
    auto e = a * b;
    x += e;
}
#endif
