#pragma once
// CSR linear systems over the hand-built Newton systems of
// BlockSystemTestSupport.h: a program directory with its parameter file,
// the system initialised with the problem's level records and wells, and
// dense reference solutions (plain, transposed, with rows and columns
// removed) in the stride numbering.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Layout/GlobalCounts.h"
#include "LinearSolvers/CsrLinearSystem.h"
#include "LinearSolvers/CsrMatrix.h"
#include "Layout/LinearSolverNames.h"
#include "Wells/FacilityManager.h"
#include "BlockSystemTestSupport.h"

namespace trux_test {

// "<root>/bin/" with "<root>/input/LibrarySolverParameters" holding `content`.
inline std::string makeProgramDirectory(const std::filesystem::path& root, const std::string& content)
{
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "input");
    writeFile((root / "input" / "LibrarySolverParameters").string(), content);
    return (root / "bin").string() + "/";
}

// The CSR system of `code` for problem p, initialised, with p's wells
// attached through a facility manager (the global counts as the model
// would set them while the manager numbers the wells).
inline std::unique_ptr<CsrLinearSystem> makeCsrSystem(TestProblem& p, int code, const std::string& programDirectory)
{
    auto sys = std::make_unique<CsrLinearSystem>(code, p.nb, TestProblem::E, TestProblem::u, programDirectory);
    sys->initialize(p.graph, p.implicitCount.data(), nullptr, p.facilityUnknowns, p.facilityEquations,
                    p.levels.levels);
    const int nb = GlobalCounts::nb;
    const int perCell = GlobalCounts::unknownsPerCell;
    GlobalCountsSetup::setActiveCellCount(p.nb);
    GlobalCountsSetup::setUnknownsPerCell(TestProblem::u);
    sys->attachFacilities(p.wells);
    GlobalCountsSetup::setActiveCellCount(nb);
    GlobalCountsSetup::setUnknownsPerCell(perCell);
    return sys;
}

// Dense solve of the problem's compact Jacobian (or its transpose) without
// the unknowns in `removed` (their rows and columns), for a right-hand side
// in the stride numbering; the result in the stride numbering, 0 at the
// removed unknowns and at the rows that belong to no unknown.
inline std::vector<double> denseUpdate(const TestProblem& p, const std::vector<double>& strideRhs, bool transposed,
                                       const std::vector<int>& removed = {})
{
    std::vector<int> kept;
    for (int g = 0; g < p.N; ++g)
        if (std::find(removed.begin(), removed.end(), g) == removed.end()) kept.push_back(g);
    const int m = static_cast<int>(kept.size());
    std::vector<double> A(static_cast<std::size_t>(m) * m), b(static_cast<std::size_t>(m));
    for (int r = 0; r < m; ++r) {
        b[r] = strideRhs[p.stride[kept[r]]];
        for (int c = 0; c < m; ++c) {
            const int i = transposed ? kept[c] : kept[r];
            const int j = transposed ? kept[r] : kept[c];
            A[static_cast<std::size_t>(r) * m + c] = p.jacobian[static_cast<std::size_t>(i) * p.N + j];
        }
    }
    const std::vector<double> x = denseSolve(A, b);
    std::vector<double> full(static_cast<std::size_t>(p.strideSize), 0.0);
    for (int r = 0; r < m; ++r) full[p.stride[kept[r]]] = x[r];
    return full;
}

// The residual values in the stride numbering.
inline std::vector<double> residualValues(const TestProblem& p)
{
    std::vector<double> r(static_cast<std::size_t>(p.strideSize));
    for (int e = 0; e < p.strideSize; ++e) r[e] = p.residual[e].value;
    return r;
}

// Largest difference over all positions.
inline double maxDifference(const double* a, const std::vector<double>& b)
{
    double d = 0.0;
    for (std::size_t k = 0; k < b.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
    return d;
}

}  // namespace trux_test
