#pragma once
// The block of well unknowns of one re-assembled step, factorised for the
// elimination of the wells from the adjoint system (AdjointContext.cpp):
// where every unknown's residual row lies, which unknowns and rows are the
// wells', and the LU factors of J_ww^T.  Owned by the adjoint context,
// rebuilt at every elimination.  Main thread.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "LinearSolvers/UnknownRowMap.h"

// The factorised well block of one step.
struct WellElimination {
    UnknownRowMap map;
    // Residual row of every unknown (stride numbering).
    std::vector<int> rowOf;
    // Unknowns below this index are the cells'.
    std::int64_t cellUnknowns = 0;
    std::int64_t unknownCount = 0;
    // The well unknowns (ascending) and the residual rows they belong to.
    std::vector<std::int64_t> wellUnknowns;
    std::vector<int> wellRows;
    // LU factors of J_ww^T (row-major) with its row pivots.
    std::vector<double> lu;
    std::vector<int> pivots;
    // Scratch.
    std::vector<double> a;
    std::vector<double> y;

    std::size_t size() const { return wellUnknowns.size(); }

    // LU with partial pivoting of the n x n matrix in `lu`; a zero pivot
    // (a well equation without derivatives) becomes 1, so that its unknown
    // does not move.
    void factorize()
    {
        const std::size_t n = size();
        pivots.assign(n, 0);
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t p = k;
            for (std::size_t i = k + 1; i < n; ++i)
                if (std::fabs(lu[i * n + k]) > std::fabs(lu[p * n + k])) p = i;
            pivots[k] = static_cast<int>(p);
            if (p != k)
                for (std::size_t j = 0; j < n; ++j) std::swap(lu[k * n + j], lu[p * n + j]);
            if (lu[k * n + k] == 0.0) lu[k * n + k] = 1.0;
            for (std::size_t i = k + 1; i < n; ++i) {
                const double f = lu[i * n + k] / lu[k * n + k];
                lu[i * n + k] = f;
                if (f == 0.0) continue;
                for (std::size_t j = k + 1; j < n; ++j) lu[i * n + j] -= f * lu[k * n + j];
            }
        }
    }
    // y := (J_ww^T)^-1 a.
    void solveTransposed()
    {
        const std::size_t n = size();
        y = a;
        for (std::size_t k = 0; k < n; ++k) std::swap(y[k], y[static_cast<std::size_t>(pivots[k])]);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) y[i] -= lu[i * n + j] * y[j];
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = i + 1; j < n; ++j) y[i] -= lu[i * n + j] * y[j];
            y[i] /= lu[i * n + i];
        }
    }
};

