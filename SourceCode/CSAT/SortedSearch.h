#pragma once
// The three searches of the tie-simplex tables on an ascending list v of n
// values and a value x.  Each first finds g, the first position with
// v[g] >= x, by halving an interval (lo, hi) that keeps v[lo] < x <= v[hi]
// (lo = 0, hi = n - 1 at the start, midpoint truncated, until hi - lo = 1):
//   lowerBound      insertion position: 0 when n = 0 or x <= v[0], n when
//                   x > v[n - 1], else g; a value equal to stored ones goes
//                   before them;
//   nearestPosition 0 when n = 0 or x <= v[0], n - 1 when x > v[n - 1], else
//                   g - 1 when v[g] - x > x - v[g - 1], else g (a tie goes up);
//   bracketPositions (0, 0) when n = 0 or x <= v[0], (n - 1, n - 1) when
//                   x > v[n - 1], else (g - 1, g).
// Plain functions of their arguments; any thread.

#include <span>

// g of the header for v[0] < x <= v[n - 1] (n >= 2).
inline int firstNotBelow(std::span<const double> v, double x)
{
    int lo = 0;
    int hi = static_cast<int>(v.size()) - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (v[mid] < x) lo = mid;
        else hi = mid;
    }
    return hi;
}

inline int lowerBound(std::span<const double> v, double x)
{
    const int n = static_cast<int>(v.size());
    if (n == 0 || x <= v[0]) return 0;
    if (x > v[n - 1]) return n;
    return firstNotBelow(v, x);
}

inline int nearestPosition(std::span<const double> v, double x)
{
    const int n = static_cast<int>(v.size());
    if (n == 0 || x <= v[0]) return 0;
    if (x > v[n - 1]) return n - 1;
    const int g = firstNotBelow(v, x);
    return (v[g] - x > x - v[g - 1]) ? g - 1 : g;
}

struct SweepBracket {
    int lower = 0;
    int upper = 0;
};

inline SweepBracket bracketPositions(std::span<const double> v, double x)
{
    const int n = static_cast<int>(v.size());
    if (n == 0 || x <= v[0]) return {0, 0};
    if (x > v[n - 1]) return {n - 1, n - 1};
    const int g = firstNotBelow(v, x);
    return {g - 1, g};
}

// Weight of x between v[b.lower] and v[b.upper]: 0 when they are one position.
inline double bracketWeight(std::span<const double> v, SweepBracket b, double x)
{
    if (b.lower == b.upper) return 0.0;
    return (x - v[b.lower]) / (v[b.upper] - v[b.lower]);
}
