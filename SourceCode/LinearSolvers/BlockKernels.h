#pragma once
// Inline forms of the small dense block products of the Krylov iteration
// (the block matrix product and the block ILU triangular solves), so that
// each block of a few unknowns costs a handful of instructions instead of
// a call.  The arithmetic is that of denseMatVecAdd and denseMatVecSubtract
// (Common/DenseBlock.h): both use denseMatVecUpdate, so the results are the
// same bits.

#include "Common/DenseMatVec.h"

namespace block_kernels {

inline void add(int m, int n, double* y, const double* A, int ld, const double* x)
{
    denseMatVecUpdate<false>(m, n, y, A, ld, x);
}

inline void subtract(int m, int n, double* y, const double* A, int ld, const double* x)
{
    denseMatVecUpdate<true>(m, n, y, A, ld, x);
}

}  // namespace block_kernels
