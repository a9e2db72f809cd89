#pragma once
// AD scalar: a value and its first partial derivatives with respect to the
// global unknowns of the current Newton system. Unknown i lives in block
// i / 4, slot i % 4 of the block-sparse derivative vector. A scalar whose
// derivative vector is empty is a constant.

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "ovrix/BlockSparseVector.h"

namespace ovrix {

using ADderivatives = kemlo::block_sparse_vector<4>;
using ADentry = ADderivatives::entry;

struct ADexpression;
struct ADtermExpression;

class ADscalar
{
public:
    double value = 0.0;         // plain value, may be read and written directly
    ADderivatives derivatives;  // owned by this scalar alone

    // Value 0.0, no derivatives, no storage.
    ADscalar() noexcept = default;
    // A constant; no storage.
    ADscalar(double v) noexcept : value(v) {}
    // A constant with storage for `capacity` derivative entries.
    ADscalar(double v, std::size_t capacity) : value(v), derivatives(capacity) {}
    // Copy: storage with the source's capacity, its entries copied.
    ADscalar(const ADscalar&) = default;
    ADscalar(ADscalar&&) noexcept = default;
    // Evaluation of an expression into a new scalar (storage exactly sized;
    // the thread's term arena is not released). Expressions are taken only
    // as temporaries: each is consumed by its one evaluation.
    ADscalar(ADexpression&& e);
    ADscalar(ADtermExpression&& e);

    ~ADscalar() = default;

    ADscalar& operator=(const ADscalar& o)
    {
        if (this != &o) {
            value = o.value;
            derivatives.copyFrom(o.derivatives.p_bob, o.derivatives.size());
        }
        return *this;
    }
    ADscalar& operator=(ADscalar&& o) noexcept
    {
        value = o.value;
        derivatives = static_cast<ADderivatives&&>(o.derivatives);
        return *this;
    }
    // Constant: value set, derivatives emptied, storage kept.
    ADscalar& operator=(double v) noexcept
    {
        value = v;
        derivatives.clear();
        return *this;
    }
    // Evaluation of an expression; releases the thread's term arena.
    ADscalar& operator=(ADexpression&& e);
    ADscalar& operator=(ADtermExpression&& e);

    ADscalar& operator+=(ADexpression&& e);
    ADscalar& operator-=(ADexpression&& e);
    ADscalar& operator+=(ADtermExpression&& e);
    ADscalar& operator-=(ADtermExpression&& e);
    ADscalar& operator+=(const ADscalar& o);
    ADscalar& operator-=(const ADscalar& o);
    // A constant changes the value only.
    ADscalar& operator+=(double k) noexcept
    {
        value += k;
        return *this;
    }
    ADscalar& operator-=(double k) noexcept
    {
        value -= k;
        return *this;
    }
    // Value and every derivative multiplied by f; all entries stay.
    ADscalar& operator*=(double f) noexcept
    {
        value *= f;
        derivatives.scale(f);
        return *this;
    }

    // The derivative becomes the single entry of unknown i with `seed` in
    // its slot; the value is not touched.
    void makeIndependent(std::uint64_t i, double seed = 1.0) { derivatives.setUnit(i, seed); }

    // Partial derivative with respect to unknown i (0.0 when absent).
    double derivative(std::uint64_t i) const noexcept { return derivatives.valueAt(i); }

    bool isConstant() const noexcept { return derivatives.empty(); }
    // Empties the derivatives, keeping the value and the storage.
    void clearDerivatives() noexcept { derivatives.clear(); }
};

inline bool adIsPositive(const ADscalar& x) noexcept { return x.value > 0.0; }
inline bool adIsNonPositive(const ADscalar& x) noexcept { return x.value <= 0.0; }

// Appends the entry (b, values) to a derivative vector whose capacity the
// caller has reserved; blocks must stay ascending.
inline void adPushDerivativeBlock(ADderivatives& d, std::uint64_t b, const double* values)
{
    ADentry e;
    e.block = b;
    e.v[0] = values[0];
    e.v[1] = values[1];
    e.v[2] = values[2];
    e.v[3] = values[3];
    d.push_back_reserved(e);
}

// "[ value ]   [ d0 d1 ... ]": every block from 0 to the highest present one,
// four values per block in scientific notation (precision 8, width 16); the
// stream is left in fixed notation.
std::ostream& operator<<(std::ostream& os, const ADscalar& x);

}  // namespace ovrix
