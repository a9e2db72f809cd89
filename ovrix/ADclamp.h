#pragma once
// Clamping of AD operands against a constant bound.
//
// A clamped quantity has the derivatives of its operand while the operand is
// strictly on the free side of the bound, and none while the bound holds: on
// a tie the constant wins and the result is a constant. The operand's terms
// are dropped when the bound holds; they stay taken in the thread's term
// arena until the next assignment of an expression with terms releases it
// (assigning an expression without terms leaves the arena as it is).

#include "ovrix/ADdense.h"
#include "ovrix/ADexpression.h"

namespace ovrix {

// The larger of an expression and the constant c.
inline ADexpression adMaxExprConstant(ADexpression e, double c) noexcept
{
    if (e.value > c) return e;
    return {c, nullptr, nullptr};
}
inline ADtermExpression adMaxExprConstant(ADtermExpression e, double c) noexcept
{
    if (e.value > c) return e;
    return {c, nullptr};
}

// The smaller of a scalar and the constant c, as a single-term expression.
inline ADtermExpression adMinVarConstant(const ADscalar& x, double c)
{
    if (x.value < c) {
        ADtermExpression t = detail::single(x, 1.0);
        t.value = x.value;
        return t;
    }
    return {c, nullptr};
}

// Value forms, so that code written for both number types reads the same.
inline double adMaxExprConstant(double x, double c) noexcept { return x > c ? x : c; }
inline double adMinVarConstant(double x, double c) noexcept { return x < c ? x : c; }

// Dense forms: the operand, or the constant c without derivatives.
template <int N>
ADdense<N> adMaxExprConstant(const ADdense<N>& x, double c) noexcept
{
    return x.value > c ? x : ADdense<N>(c);
}
template <int N>
ADdense<N> adMinVarConstant(const ADdense<N>& x, double c) noexcept
{
    return x.value < c ? x : ADdense<N>(c);
}

}  // namespace ovrix
