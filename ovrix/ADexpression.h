#pragma once
// Lazy AD arithmetic. An operator computes the value of its result at once
// and records the derivative as a list of terms (coefficient, derivative
// vector of one scalar) taken from the calling thread's term arena. Only the
// evaluation into an ADscalar (assignment, construction, += or -=) forms the
// derivative vector.
//
// Rules: a scalar operand adds one term, and only when it has derivatives;
// an expression operand is consumed (its coefficients are rescaled in place
// and its terms linked into the result), so every expression is used once;
// the scalars an expression refers to must stay alive and unchanged until it
// is evaluated; an assignment releases every term of the thread.
//
// The single use is enforced by the types: both expression shapes are
// move-only, and every operator, function and evaluation takes an expression
// only as a temporary (an rvalue). `auto e = a * b; x = 2.0 * e;` does not
// compile; a sub-expression needed twice is built twice or assigned to an
// ADscalar first. Moving leaves the source as it was (the shapes stay plain
// data, passed in registers), so an explicit std::move of the same
// expression twice is still the caller's fault.

#include <cmath>
#include <concepts>
#include <type_traits>
#include <utility>

#include "ovrix/ADscalar.h"
#include "ovrix/ADworkspace.h"

namespace ovrix {

// Single-term shape: at most one term. Move-only: the term is consumed by
// the one operator or evaluation that receives the expression.
struct ADtermExpression
{
    double value = 0.0;
    ADterm* term = nullptr;

    ADtermExpression() noexcept = default;
    ADtermExpression(double v, ADterm* t) noexcept : value(v), term(t) {}
    ADtermExpression(const ADtermExpression&) = delete;
    ADtermExpression& operator=(const ADtermExpression&) = delete;
    ADtermExpression(ADtermExpression&&) noexcept = default;
    ADtermExpression& operator=(ADtermExpression&&) noexcept = default;
};

// General shape: a list of terms; first and last are null together.
// Move-only, like the single-term shape.
struct ADexpression
{
    double value = 0.0;
    ADterm* first = nullptr;
    ADterm* last = nullptr;

    ADexpression() noexcept = default;
    ADexpression(double v, ADterm* f, ADterm* l) noexcept : value(v), first(f), last(l) {}
    ADexpression(const ADexpression&) = delete;
    ADexpression& operator=(const ADexpression&) = delete;
    ADexpression(ADexpression&&) noexcept = default;
    ADexpression& operator=(ADexpression&&) noexcept = default;
};

// Moves stay plain copies of the fields, so expressions are still passed and
// returned in registers.
static_assert(std::is_trivially_move_constructible_v<ADtermExpression> &&
              std::is_trivially_destructible_v<ADtermExpression>);
static_assert(std::is_trivially_move_constructible_v<ADexpression> &&
              std::is_trivially_destructible_v<ADexpression>);

// An operand: a scalar (any value category, it is only referred to) or an
// expression given as a temporary. A named expression (an lvalue) matches
// no operator.
template <class X>
concept ADscalarOperand = std::same_as<std::remove_cvref_t<X>, ADscalar>;

template <class X>
concept ADexpressionTemporary =
    !std::is_reference_v<X> && (std::same_as<X, ADtermExpression> || std::same_as<X, ADexpression>);

template <class X>
concept ADoperand = ADscalarOperand<X> || ADexpressionTemporary<X>;

template <class X>
concept ADgeneral = std::same_as<std::remove_cvref_t<X>, ADexpression>;

template <class X>
concept ADsingle = std::same_as<std::remove_cvref_t<X>, ADscalar> ||
                   std::same_as<std::remove_cvref_t<X>, ADtermExpression>;

namespace detail {

inline double val(const ADscalar& s) noexcept { return s.value; }
inline double val(const ADtermExpression& t) noexcept { return t.value; }
inline double val(const ADexpression& e) noexcept { return e.value; }

// The operand as a term list whose coefficients are c times its own.
inline ADexpression list(const ADscalar& s, double c)
{
    if (s.derivatives.empty()) return {0.0, nullptr, nullptr};
    ADterm* t = adTakeTerm();
    t->coef = c;
    t->d = &s.derivatives;
    t->next = nullptr;
    return {0.0, t, t};
}
inline ADexpression list(ADtermExpression e, double c) noexcept
{
    if (e.term) e.term->coef *= c;
    return {0.0, e.term, e.term};
}
inline ADexpression list(ADexpression e, double c) noexcept
{
    if (c != 1.0)
        for (ADterm* t = e.first; t; t = t->next) t->coef *= c;
    return e;
}

// The single-term operand with its coefficient multiplied by c.
inline ADtermExpression single(const ADscalar& s, double c)
{
    if (s.derivatives.empty()) return {0.0, nullptr};
    ADterm* t = adTakeTerm();
    t->coef = c;
    t->d = &s.derivatives;
    t->next = nullptr;
    return {0.0, t};
}
inline ADtermExpression single(ADtermExpression e, double c) noexcept
{
    if (e.term) e.term->coef *= c;
    return {0.0, e.term};
}

// Left list followed by the right list.
inline ADexpression join(ADexpression a, ADexpression b, double value) noexcept
{
    if (!a.first) {
        b.value = value;
        return b;
    }
    if (b.first) {
        a.last->next = b.first;
        a.last = b.last;
    }
    a.value = value;
    return a;
}

// Chain rule on any shape: new value, every coefficient times factor.
// A scalar or single-term operand gives a single-term result.
template <ADoperand A>
inline auto chain(A&& x, double value, double factor)
{
    if constexpr (ADgeneral<A>) {
        ADexpression e = list(static_cast<A&&>(x), factor);
        e.value = value;
        return e;
    } else {
        ADtermExpression t = single(static_cast<A&&>(x), factor);
        t.value = value;
        return t;
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Sums, differences, products and quotients of two AD operands (scalar,
// single-term or general expression); the result is a general expression.

template <ADoperand A, ADoperand B>
inline ADexpression operator+(A&& a, B&& b)
{
    const double v = detail::val(a) + detail::val(b);
    ADexpression l = detail::list(static_cast<A&&>(a), 1.0);
    return detail::join(std::move(l), detail::list(static_cast<B&&>(b), 1.0), v);
}

template <ADoperand A, ADoperand B>
inline ADexpression operator-(A&& a, B&& b)
{
    const double v = detail::val(a) - detail::val(b);
    ADexpression l = detail::list(static_cast<A&&>(a), 1.0);
    return detail::join(std::move(l), detail::list(static_cast<B&&>(b), -1.0), v);
}

// Product rule: each operand's coefficients times the other's value.
template <ADoperand A, ADoperand B>
inline ADexpression operator*(A&& a, B&& b)
{
    const double va = detail::val(a);
    const double vb = detail::val(b);
    ADexpression l = detail::list(static_cast<A&&>(a), vb);
    return detail::join(std::move(l), detail::list(static_cast<B&&>(b), va), va * vb);
}

// Quotient rule: r = 1/b, q = a*r; numerator coefficients times r,
// denominator coefficients times -q*r.
template <ADoperand A, ADoperand B>
inline ADexpression operator/(A&& a, B&& b)
{
    const double r = 1.0 / detail::val(b);
    const double q = detail::val(a) * r;
    ADexpression l = detail::list(static_cast<A&&>(a), r);
    return detail::join(std::move(l), detail::list(static_cast<B&&>(b), -q * r), q);
}

// ---------------------------------------------------------------------------
// Operations with a constant k. A scalar or single-term operand gives a
// single-term result, a general expression a general one.

template <ADoperand A>
inline auto operator+(A&& x, double k)
{
    return detail::chain(static_cast<A&&>(x), detail::val(x) + k, 1.0);
}
template <ADoperand A>
inline auto operator+(double k, A&& x)
{
    return detail::chain(static_cast<A&&>(x), k + detail::val(x), 1.0);
}
template <ADoperand A>
inline auto operator-(A&& x, double k)
{
    return detail::chain(static_cast<A&&>(x), detail::val(x) - k, 1.0);
}
template <ADoperand A>
inline auto operator-(double k, A&& x)
{
    return detail::chain(static_cast<A&&>(x), k - detail::val(x), -1.0);
}
template <ADoperand A>
inline auto operator-(A&& x)
{
    return detail::chain(static_cast<A&&>(x), -detail::val(x), -1.0);
}
template <ADoperand A>
inline auto operator*(A&& x, double k)
{
    return detail::chain(static_cast<A&&>(x), detail::val(x) * k, k);
}
template <ADoperand A>
inline auto operator*(double k, A&& x)
{
    return detail::chain(static_cast<A&&>(x), detail::val(x) * k, k);
}
// Division by a constant multiplies by 1.0/k.
template <ADoperand A>
inline auto operator/(A&& x, double k)
{
    const double r = 1.0 / k;
    return detail::chain(static_cast<A&&>(x), detail::val(x) * r, r);
}
// k / x: r = 1/x, value k*r, coefficients times -r*(k*r).
template <ADoperand A>
inline auto operator/(double k, A&& x)
{
    const double r = 1.0 / detail::val(x);
    const double q = k * r;
    return detail::chain(static_cast<A&&>(x), q, -r * q);
}

// ---------------------------------------------------------------------------
// Named forms (S scalar, T single-term, E general expression).

inline ADexpression adAddVarVar(const ADscalar& a, const ADscalar& b) { return a + b; }
inline ADexpression adAddVarExpr(const ADscalar& a, ADexpression b) { return a + std::move(b); }
inline ADexpression adAddExprVar(ADexpression a, const ADscalar& b) { return std::move(a) + b; }
inline ADexpression adAddExprExpr(ADexpression a, ADexpression b) { return std::move(a) + std::move(b); }
inline ADexpression adAddTermTerm(ADtermExpression a, ADtermExpression b) { return std::move(a) + std::move(b); }
inline ADexpression adAddVarTerm(const ADscalar& a, ADtermExpression b) { return a + std::move(b); }
inline ADexpression adAddTermExpr(ADtermExpression a, ADexpression b) { return std::move(a) + std::move(b); }
inline ADexpression adAddExprTerm(ADexpression a, ADtermExpression b) { return std::move(a) + std::move(b); }
inline ADexpression adAddConstantExpr(double k, ADexpression b) { return k + std::move(b); }

inline ADexpression adSubVarVar(const ADscalar& a, const ADscalar& b) { return a - b; }
inline ADexpression adSubVarTerm(const ADscalar& a, ADtermExpression b) { return a - std::move(b); }
inline ADexpression adSubVarExpr(const ADscalar& a, ADexpression b) { return a - std::move(b); }
inline ADexpression adSubTermVar(ADtermExpression a, const ADscalar& b) { return std::move(a) - b; }
inline ADexpression adSubTermTerm(ADtermExpression a, ADtermExpression b) { return std::move(a) - std::move(b); }
inline ADexpression adSubTermExpr(ADtermExpression a, ADexpression b) { return std::move(a) - std::move(b); }
inline ADexpression adSubExprVar(ADexpression a, const ADscalar& b) { return std::move(a) - b; }
inline ADexpression adSubExprTerm(ADexpression a, ADtermExpression b) { return std::move(a) - std::move(b); }
inline ADexpression adSubExprExpr(ADexpression a, ADexpression b) { return std::move(a) - std::move(b); }
inline ADexpression adSubExprConstant(ADexpression a, double k) { return std::move(a) - k; }
inline ADtermExpression adSubVarConstant(const ADscalar& a, double k) { return a - k; }
inline ADtermExpression adSubConstantVar(double k, const ADscalar& a) { return k - a; }
inline ADtermExpression adSubConstantTerm(double k, ADtermExpression a) { return k - std::move(a); }

inline ADexpression adMulVarVar(const ADscalar& a, const ADscalar& b) { return a * b; }
inline ADexpression adMulVarTerm(const ADscalar& a, ADtermExpression b) { return a * std::move(b); }
inline ADexpression adMulTermVar(ADtermExpression a, const ADscalar& b) { return std::move(a) * b; }
inline ADexpression adMulVarExpr(const ADscalar& a, ADexpression b) { return a * std::move(b); }
inline ADexpression adMulExprVar(ADexpression a, const ADscalar& b) { return std::move(a) * b; }
inline ADexpression adMulTermTerm(ADtermExpression a, ADtermExpression b) { return std::move(a) * std::move(b); }
inline ADexpression adMulExprTerm(ADexpression a, ADtermExpression b) { return std::move(a) * std::move(b); }
inline ADexpression adMulExprExpr(ADexpression a, ADexpression b) { return std::move(a) * std::move(b); }
inline ADexpression adMulConstantExpr(double k, ADexpression b) { return k * std::move(b); }
inline ADexpression adMulExprConstant(ADexpression a, double k) { return std::move(a) * k; }
inline ADtermExpression adMulVarConstant(const ADscalar& a, double k) { return a * k; }
inline ADtermExpression adMulConstantVar(double k, const ADscalar& a) { return k * a; }
inline ADtermExpression adMulConstantTerm(double k, ADtermExpression a) { return k * std::move(a); }

inline ADexpression adDivVarVar(const ADscalar& a, const ADscalar& b) { return a / b; }
inline ADexpression adDivVarTerm(const ADscalar& a, ADtermExpression b) { return a / std::move(b); }
inline ADexpression adDivVarExpr(const ADscalar& a, ADexpression b) { return a / std::move(b); }
inline ADexpression adDivExprVar(ADexpression a, const ADscalar& b) { return std::move(a) / b; }
inline ADexpression adDivExprTerm(ADexpression a, ADtermExpression b) { return std::move(a) / std::move(b); }
inline ADexpression adDivExprExpr(ADexpression a, ADexpression b) { return std::move(a) / std::move(b); }
inline ADexpression adDivConstantExpr(double k, ADexpression b) { return k / std::move(b); }
inline ADtermExpression adDivTermConstant(ADtermExpression a, double k) { return std::move(a) / k; }
inline ADtermExpression adDivConstantTerm(double k, ADtermExpression a) { return k / std::move(a); }

// ---------------------------------------------------------------------------
// Elementary functions by the chain rule: the value is replaced and every
// coefficient multiplied by the derivative of the function at the old
// value. A scalar or single-term argument gives a single-term result.

// Real cube root: exact for 0 and infinities, otherwise a power of two
// refined by one Newton step.
inline double cubeRoot(double x) noexcept
{
    if (x == 0.0 || std::isinf(x)) return x;
    const double a = std::fabs(x);
    const double b = std::pow(2.0, std::log(a) * 1.4426950408889634 * 0.3333333333333333);
    const double r = std::fabs(b - (b - a / (b * b)) * 0.3333333333333333);
    return std::copysign(r, x);
}

// Derivative factor of x^k at x, with value v = x^k. At x = 0 the quotient
// k*v/x is 0/0; the factor is then k*x^(k-1) directly (0 for k > 1).
inline double adPowFactor(double x, double k, double v) noexcept
{
    if (x != 0.0) return k * v / x;
    if (k == 0.0) return 0.0;
    return k * std::pow(x, k - 1.0);
}

template <ADoperand A>
inline auto sqrt(A&& x)
{
    const double v = std::sqrt(detail::val(x));
    return detail::chain(static_cast<A&&>(x), v, 0.5 / v);
}
template <ADoperand A>
inline auto exp(A&& x)
{
    const double v = std::exp(detail::val(x));
    return detail::chain(static_cast<A&&>(x), v, v);
}
template <ADoperand A>
inline auto log(A&& x)
{
    const double a = detail::val(x);
    return detail::chain(static_cast<A&&>(x), std::log(a), 1.0 / a);
}
template <ADoperand A>
inline auto cubeRoot(A&& x)
{
    const double a = detail::val(x);
    const double c = cubeRoot(a);
    return detail::chain(static_cast<A&&>(x), c, (0.3333333333333333 * c) / a);
}
template <ADoperand A>
inline auto acos(A&& x)
{
    const double a = detail::val(x);
    return detail::chain(static_cast<A&&>(x), std::acos(a), -1.0 / std::sqrt(1.0 - a * a));
}
template <ADoperand A>
inline auto cos(A&& x)
{
    const double a = detail::val(x);
    return detail::chain(static_cast<A&&>(x), std::cos(a), -std::sin(a));
}
// Absolute value: sign +1 when the value is above 0, else -1.
template <ADoperand A>
inline auto abs(A&& x)
{
    const double a = detail::val(x);
    const double s = a > 0.0 ? 1.0 : -1.0;
    return detail::chain(static_cast<A&&>(x), std::fabs(a), s);
}
// Power with a constant real exponent.
template <ADoperand A>
inline auto pow(A&& x, double k)
{
    const double a = detail::val(x);
    const double v = std::pow(a, k);
    return detail::chain(static_cast<A&&>(x), v, adPowFactor(a, k, v));
}
// Power with an integer exponent.
template <ADoperand A>
inline auto pow(A&& x, int n)
{
    const double a = detail::val(x);
    const double v = std::pow(a, n);
    const double f = n == 0 ? 0.0 : static_cast<double>(n) * std::pow(a, n - 1);
    return detail::chain(static_cast<A&&>(x), v, f);
}

inline ADtermExpression adPowVarConstant(const ADscalar& x, double k) { return pow(x, k); }

}  // namespace ovrix
