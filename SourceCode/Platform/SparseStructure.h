#pragma once
// Checks of the pattern of a square sparse matrix in compressed rows
// (zero-based), made before the pattern is handed to SuperLU, which neither
// checks indices nor survives a structurally singular matrix.
//
// Pure functions of their arguments; `scratch` buffers are resized as needed
// and may be reused between calls to avoid allocations.  Thread-safe for
// distinct scratch buffers.

#include <vector>

// Whether rowStart (n + 1 entries) starts at 0 and does not decrease, and
// every column index lies in 0..n-1 and occurs at most once in its row.
bool isValidCsrPattern(int n, const int* rowStart, const int* column, std::vector<int>& scratch);

// The structural rank: the size of a maximum matching between rows and
// columns over the stored entries, whatever their values.  A matrix whose
// structural rank is below n is singular for all values.  The pattern must be
// valid.  Typically O(nnz); O(n * nnz) at worst.
int structuralRank(int n, const int* rowStart, const int* column, std::vector<int>& scratch);
