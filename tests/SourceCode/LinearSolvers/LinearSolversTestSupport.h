#pragma once
// Helpers of the linear-solver tests: CsrMatrix from the sparse test
// matrices, the whole library-solver sequence in one call, and the shared
// working-directory fixture and output capture of the Common tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/LibrarySolver.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/SourceCode/Platform/SparseTestMatrices.h"

namespace trux_test {

inline void fillCsrMatrix(CsrMatrix& m, const TestCsr& a)
{
    m.startBuild(a.n, a.n);
    for (int i = 0; i < a.n; ++i) {
        for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) m.append(a.column[k], a.value[k]);
        m.finishRow();
    }
}

// setMatrix, factorize and solve; the first status that is not Success, or
// Success.
inline LibrarySolverStatus solveWith(LibrarySolver& solver, CsrMatrix& m, int nrhs,
                                     const std::vector<double>& b, std::vector<double>& x)
{
    x.assign(b.size(), 0.0);
    LibrarySolverStatus s = solver.setMatrix(&m, nrhs);
    if (s != LibrarySolverStatus::Success) return s;
    s = solver.factorize();
    if (s != LibrarySolverStatus::Success) return s;
    return solver.solve(x.data(), b.data());
}

// Runs `body` with standard output captured and returns what it wrote.
template <class Body>
std::string captureStdout(Body body)
{
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace trux_test
