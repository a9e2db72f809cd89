/*
 * Both functions read the caller's one-based arrays in place, shifting indices by one as they go
 * instead of making a zero-based copy.
 */
#include "AMGEntryChecks.h"

#include "AMG1R5.h"

#include <cmath>

namespace amg {

int checkDiagonalsFirst(int nRows, const int* rowStarts, const int* columns, const double* values)
{
    for (int i = 0; i < nRows; ++i) {
        const int first = rowStarts[i] - 1;
        // Emptiness is tested first, so an empty row never has its columns[first] read, which
        // could lie past the end.
        if (rowStarts[i + 1] - 1 <= first || columns[first] != i + 1) return kAMG1R5DiagonalNotFirst;
        if (values[first] < 0.0) return kAMG1R5DiagonalNotPositive;
    }
    return kAMG1R5Ok;
}

double residualNorm(int nRows, const int* rowStarts, const int* columns, const double* values, const double* f,
                    const double* u)
{
    constexpr int kParallelRows = 20000;
    double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum) if (nRows >= kParallelRows)
    // Threads add up separate rows, so the sum's last bits can vary with the thread count.
    for (int i = 0; i < nRows; ++i) {
        double r = f[i];
        for (int k = rowStarts[i] - 1; k < rowStarts[i + 1] - 1; ++k) r -= values[k] * u[columns[k] - 1];
        sum += r * r;
    }
    return std::sqrt(sum);
}

}  // namespace amg
