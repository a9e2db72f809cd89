#pragma once
// Fixed-size dense forward derivatives: a value and N first derivatives
// with respect to N unknowns known when the code is compiled (for instance
// the unknowns of the two cells of a connection).  Every operation is
// evaluated at once over the N derivatives; nothing is allocated, so the
// type lives in registers or on the stack of a kernel.
//
// Kernels written once for values and derivatives take the number type as a
// template argument: double for values only, ADdense<N> for values and
// derivatives.  valueOf gives the value of either.

#include <bit>
#include <cstdint>

// The loops over the N derivatives are unrolled and the operations always
// inlined, so a kernel's temporaries stay in registers.
#define OVRIX_DENSE_LOOP _Pragma("GCC unroll 16")
#define OVRIX_DENSE_INLINE [[gnu::always_inline]] inline

namespace ovrix {

template <int N>
struct ADdense
{
    double value;
    double d[N];

    // Uninitialised (every operation below writes all of it).
    ADdense() = default;
    // A constant (no derivatives).
    ADdense(double v) : value(v)
    {
        OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) d[k] = 0.0;
    }

    ADdense& operator+=(const ADdense& o)
    {
        value += o.value;
        OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) d[k] += o.d[k];
        return *this;
    }
    ADdense& operator-=(const ADdense& o)
    {
        value -= o.value;
        OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) d[k] -= o.d[k];
        return *this;
    }
};

template <int N>
inline double valueOf(const ADdense<N>& x)
{
    return x.value;
}

template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator+(const ADdense<N>& a, const ADdense<N>& b)
{
    ADdense<N> r;
    r.value = a.value + b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator-(const ADdense<N>& a, const ADdense<N>& b)
{
    ADdense<N> r;
    r.value = a.value - b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator*(const ADdense<N>& a, const ADdense<N>& b)
{
    ADdense<N> r;
    r.value = a.value * b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * b.value + a.value * b.d[k];
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator*(double s, const ADdense<N>& a)
{
    ADdense<N> r;
    r.value = s * a.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) r.d[k] = s * a.d[k];
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator*(const ADdense<N>& a, double s)
{
    ADdense<N> r;
    r.value = a.value * s;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * s;
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator+(const ADdense<N>& a, double s)
{
    ADdense<N> r = a;
    r.value = a.value + s;
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator-(double s, const ADdense<N>& a)
{
    ADdense<N> r;
    r.value = s - a.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) r.d[k] = -a.d[k];
    return r;
}

template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator+(double s, const ADdense<N>& a)
{
    ADdense<N> r = a;
    r.value = s + a.value;
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator-(const ADdense<N>& a, double s)
{
    ADdense<N> r = a;
    r.value = a.value - s;
    return r;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator-(const ADdense<N>& a)
{
    ADdense<N> r;
    r.value = -a.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) r.d[k] = -a.d[k];
    return r;
}

// Quotients take the value and the coefficients of ADscalar's: with
// r = 1/b, a/b is a*r (not a divided by b) and its derivative
// a' r - b' (a r) r, so that a kernel gives the same value bits with
// either number type.
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator/(const ADdense<N>& a, const ADdense<N>& b)
{
    const double r = 1.0 / b.value;
    const double q = a.value * r;
    const double g = -q * r;
    ADdense<N> out;
    out.value = q;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) out.d[k] = a.d[k] * r + b.d[k] * g;
    return out;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator/(const ADdense<N>& a, double s)
{
    const double r = 1.0 / s;
    ADdense<N> out;
    out.value = a.value * r;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) out.d[k] = a.d[k] * r;
    return out;
}
template <int N>
OVRIX_DENSE_INLINE ADdense<N> operator/(double s, const ADdense<N>& a)
{
    const double r = 1.0 / a.value;
    const double q = s * r;
    const double g = -r * q;
    ADdense<N> out;
    out.value = q;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) out.d[k] = a.d[k] * g;
    return out;
}

// Every derivative is exactly zero (0.0 or -0.0), tested without a branch
// per derivative: a derivative is zero where its bits but the sign are 0,
// so the bits of all are or-ed and the sign shifted out.
template <int N>
inline bool hasNoDerivatives(const ADdense<N>& x)
{
    std::uint64_t bits = 0;
    OVRIX_DENSE_LOOP for (int k = 0; k < N; ++k) bits |= std::bit_cast<std::uint64_t>(x.d[k]);
    return (bits << 1) == 0;
}

// ---- Two groups of unknowns --------------------------------------------------
//
// A quantity of one of two groups (for instance of one of a connection's two
// cells) depends on that group's V unknowns only: ADside<V, S> holds its value
// and those V derivatives, S (0 or 1) naming the group.  Operations between
// quantities of the same group stay in the group; a combination with the
// other group, or with an ADdense<2V> (group 0 first, then group 1), gives an
// ADdense<2V> and touches only the derivatives that are there.  Values are
// formed exactly as with doubles.

template <int V, int S>
struct ADside
{
    static_assert(S == 0 || S == 1, "a side is group 0 or group 1");
    double value;
    double d[V];

    ADside() = default;
    ADside(double v) : value(v)
    {
        OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) d[k] = 0.0;
    }
    // The same quantity over both groups (the other group's derivatives 0).
    operator ADdense<2 * V>() const
    {
        ADdense<2 * V> r;
        r.value = value;
        OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k)
        {
            r.d[S * V + k] = d[k];
            r.d[(1 - S) * V + k] = 0.0;
        }
        return r;
    }
};

template <int V, int S>
inline double valueOf(const ADside<V, S>& x)
{
    return x.value;
}

// Within one group.
template <int V, int S>
OVRIX_DENSE_INLINE ADside<V, S> operator+(const ADside<V, S>& a, const ADside<V, S>& b)
{
    ADside<V, S> r;
    r.value = a.value + b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[k] = a.d[k] + b.d[k];
    return r;
}
template <int V, int S>
OVRIX_DENSE_INLINE ADside<V, S> operator-(const ADside<V, S>& a, const ADside<V, S>& b)
{
    ADside<V, S> r;
    r.value = a.value - b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[k] = a.d[k] - b.d[k];
    return r;
}
template <int V, int S>
OVRIX_DENSE_INLINE ADside<V, S> operator*(const ADside<V, S>& a, const ADside<V, S>& b)
{
    ADside<V, S> r;
    r.value = a.value * b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[k] = a.d[k] * b.value + a.value * b.d[k];
    return r;
}
template <int V, int S>
OVRIX_DENSE_INLINE ADside<V, S> operator*(double s, const ADside<V, S>& a)
{
    ADside<V, S> r;
    r.value = s * a.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[k] = s * a.d[k];
    return r;
}
template <int V, int S>
OVRIX_DENSE_INLINE ADside<V, S> operator*(const ADside<V, S>& a, double s)
{
    ADside<V, S> r;
    r.value = a.value * s;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[k] = a.d[k] * s;
    return r;
}

// Group 0 with group 1.
template <int V>
OVRIX_DENSE_INLINE ADdense<2 * V> operator+(const ADside<V, 0>& a, const ADside<V, 1>& b)
{
    ADdense<2 * V> r;
    r.value = a.value + b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k)
    {
        r.d[k] = a.d[k];
        r.d[V + k] = b.d[k];
    }
    return r;
}

template <int V>
OVRIX_DENSE_INLINE ADdense<2 * V> operator-(const ADside<V, 0>& a, const ADside<V, 1>& b)
{
    ADdense<2 * V> r;
    r.value = a.value - b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k)
    {
        r.d[k] = a.d[k];
        r.d[V + k] = -b.d[k];
    }
    return r;
}

// Both groups with one.
template <int V, int S>
OVRIX_DENSE_INLINE ADdense<2 * V> operator+(const ADdense<2 * V>& a, const ADside<V, S>& b)
{
    ADdense<2 * V> r = a;
    r.value = a.value + b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[S * V + k] = a.d[S * V + k] + b.d[k];
    return r;
}
template <int V, int S>
OVRIX_DENSE_INLINE ADdense<2 * V> operator-(const ADdense<2 * V>& a, const ADside<V, S>& b)
{
    ADdense<2 * V> r = a;
    r.value = a.value - b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[S * V + k] = a.d[S * V + k] - b.d[k];
    return r;
}
template <int V, int S>
OVRIX_DENSE_INLINE ADdense<2 * V> operator*(const ADdense<2 * V>& a, const ADside<V, S>& b)
{
    ADdense<2 * V> r;
    r.value = a.value * b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < 2 * V; ++k) r.d[k] = a.d[k] * b.value;
    OVRIX_DENSE_LOOP for (int k = 0; k < V; ++k) r.d[S * V + k] += a.value * b.d[k];
    return r;
}
template <int V, int S>
OVRIX_DENSE_INLINE ADdense<2 * V> operator*(const ADside<V, S>& a, const ADdense<2 * V>& b)
{
    return b * a;
}

}  // namespace ovrix
