#pragma once
// Checks the library-style entries (AMG1R5.h, SAMG.h) make on the caller's
// one-based matrix before they use it.

namespace amg {

// For rows 0 .. nRows-1 of a one-based compressed-row matrix: the code
// kAMG1R5DiagonalNotFirst when a row is empty or its first entry is not in
// its own column, kAMG1R5DiagonalNotPositive when a first (diagonal) entry
// is negative, kAMG1R5Ok otherwise.  A zero diagonal passes: the hierarchy
// tolerates it (its smoother leaves such a row alone).
int checkDiagonalsFirst(int nRows, const int* rowStarts, const int* columns, const double* values);

// ||f - A u||_2 for the one-based matrix (OpenMP threads for large ones).
double residualNorm(int nRows, const int* rowStarts, const int* columns, const double* values, const double* f,
                    const double* u);

}  // namespace amg
