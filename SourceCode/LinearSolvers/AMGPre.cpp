#include "LinearSolvers/AMGPre.h"

#include <algorithm>
#include <iostream>

#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "Platform/AMG/AMG1R5.h"

namespace {

// Fixed controls of the AMG1R5 call: a general matrix, quiet, one V-cycle
// (from the zero first approximation that solve puts in place).
struct AMG1R5Controls {
    int matrixKind = 22;
    int outputControl = 10;
    int printControl = 16666;
    int levelLimit = 0;
    int firstApproximation = 11;
    int cycleControl = 1011;
    double tolerance = 0.1;
    int coarseningControl = 0;
    int downSmoothing = 0;
    int coarseSolverControl = 1;
    int upSmoothing = 0;
    double realControl26 = 0.0;
    double realControl27 = 0.25;
    double realControl28 = 0.35;
    int interpolationControl = 2;
    int truncationControl = 0;
};

const AMG1R5Controls kControls;

// Row 0 of the matrix and entry 0 of every right-hand side are scaled by
// this factor.
constexpr double kRowZeroScale = 2.0;

}  // namespace

AMGPre::AMGPre(int nRowsCapacity, int nnzCapacity, const AMGReuseRule& reuseRule)
    : AMGHierarchyReuse(reuseRule), nnz(nnzCapacity)
{
    registerSolverTimer(setupTicks, "  AMG prec. setup");
    registerSolverTimer(firstSolveTicks, "  AMG first solve");
    registerSolverTimer(otherSolveTicks, "  AMG other solve");
    ensureCapacity(std::max(nRowsCapacity, 0), std::max(nnzCapacity, 0));
}

AMGPre::~AMGPre()
{
    releaseAMG1R5Setup(values.data());
}

void AMGPre::ensureCapacity(int rows, int entries)
{
    if (static_cast<int>(values.size()) < entries) {
        // The kept hierarchy is keyed by the old array's address.
        releaseAMG1R5Setup(values.data());
        hierarchyKept = false;
        values.assign(static_cast<std::size_t>(entries), 0.0);
        columns.assign(static_cast<std::size_t>(entries), 0);
        reserve(entries);
    }
    if (static_cast<int>(rhs.size()) < rows) {
        rhs.assign(static_cast<std::size_t>(rows), 0.0);
        solutionWork.assign(static_cast<std::size_t>(rows), 0.0);
        negatedRows.assign(static_cast<std::size_t>(rows), 0);
        workIntegers.assign(static_cast<std::size_t>(rows), 0);
    }
    if (static_cast<int>(rowStarts.size()) < rows + 1) rowStarts.assign(static_cast<std::size_t>(rows) + 1, 1);
}

int AMGPre::setupFromA(CompRowMatrix& P)
{
    setupTicks.start();
    bool samePattern = P.nnz == nnz && P.rows == nRows;
    nnz = P.nnz;
    nRows = P.rows;
    ensureCapacity(nRows, nnz);
    const int* rp = P.rowPointers.data;
    const int* pc = P.columnIndices.data;
    const double* pv = P.values.data;
    // The copies, the pattern comparison and the sign flips of the rows with
    // a negative diagonal in one pass over the rows, split over the threads
    // for a large matrix (every entry is written by one thread, so the
    // result is the same on any number of threads); the negated rows are
    // listed after it in row order.
    int* starts = rowStarts.data();
    int* cols = columns.data();
    double* vals = values.data();
    const auto copyRow = [=](int i) {
        bool same = starts[i] == rp[i] + 1;
        starts[i] = rp[i] + 1;
        const bool negate = rp[i] < rp[i + 1] && !(pv[rp[i]] > 0.0);
        for (int k = rp[i]; k < rp[i + 1]; ++k) {
            same = same && cols[k] == pc[k] + 1;
            cols[k] = pc[k] + 1;
            vals[k] = negate ? -pv[k] : pv[k];
        }
        return same;
    };
    bool sameRows = true;
    if (runParallelOverEntries(nnz)) {
#pragma omp parallel for schedule(static) reduction(&& : sameRows)
        for (int i = 0; i < nRows; ++i) sameRows = copyRow(i) && sameRows;
    } else {
        for (int i = 0; i < nRows; ++i) sameRows = copyRow(i) && sameRows;
    }
    samePattern = samePattern && sameRows && starts[nRows] == rp[nRows] + 1;
    starts[nRows] = rp[nRows] + 1;
    // Entries outside the rows (none in a matrix of its rows alone) are
    // copied as they are.
    const auto copyOutside = [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            samePattern = samePattern && cols[k] == pc[k] + 1;
            cols[k] = pc[k] + 1;
            vals[k] = pv[k];
        }
    };
    copyOutside(0, std::min(rp[0], nnz));
    copyOutside(std::max(rp[nRows], 0), nnz);
    negatedCount = 0;
    for (int i = 0; i < nRows; ++i)
        if (rp[i] < rp[i + 1] && !(pv[rp[i]] > 0.0)) negatedRows[negatedCount++] = i;
    if (nRows > 0)
        for (int k = rp[0]; k < rp[1]; ++k) values[k] *= kRowZeroScale;

    switch (choose(values.data(), nnz, samePattern, hierarchyKept)) {
    case AMGReuseChoice::Build: stageSwitch = kAMG1R5NewSetup; break;
    case AMGReuseChoice::Refresh: stageSwitch = kAMG1R5RefreshSetup; break;
    case AMGReuseChoice::Reuse: stageSwitch = kAMG1R5ReuseSetup; break;
    }
    setupTicks.stop();
    return 0;
}

void AMGPre::build()
{
    stageSwitch = kAMG1R5NewSetup;
    markBuild(values.data(), nnz);
}

bool AMGPre::appliesKeptSetUp() const
{
    return stageSwitch == kStageSwitchIdle ||
           (stageSwitch == kAMG1R5ReuseSetup && hasAMG1R5Setup(values.data(), nRows));
}

void AMGPre::solve(const MV_Vector_double& b, MV_Vector_double& x)
{
    if (!x.isReference) x.newsize(nRows);
    if (stageSwitch == kStageSwitchIdle) return;
    // The entry keeps a few hierarchies; one dropped for another caller's
    // is built again, from the values of the last set-up.
    if (stageSwitch != kAMG1R5NewSetup && !hasAMG1R5Setup(values.data(), nRows)) build();
    SolverTimer& timer = stageSwitch == kAMG1R5ReuseSetup ? otherSolveTicks : firstSolveTicks;
    countApplication();
    timer.start();
    // One pass each way around the call, split over the threads when long
    // enough: at many threads the multigrid's own work per application is
    // short, and serial copies would hold the others.
    const int n = std::min(nRows, b.size);
    double* f = rhs.data();
    double* u = solutionWork.data();
    const bool parallel = runParallelOverEntries(nRows);
    forEachIndex(nRows, parallel, [&](int i) {
        f[i] = i < n ? b.data[i] : 0.0;
        u[i] = 0.0;
    });
    for (int k = 0; k < negatedCount; ++k) rhs[negatedRows[k]] = -rhs[negatedRows[k]];
    if (nRows > 0) rhs[0] *= kRowZeroScale;

    const int valuesLength = static_cast<int>(values.size());
    const int rowStartsLength = static_cast<int>(rowStarts.size());
    const int columnsLength = static_cast<int>(columns.size());
    const int solutionLength = static_cast<int>(solutionWork.size());
    const int rhsLength = static_cast<int>(rhs.size());
    const int integerLength = static_cast<int>(workIntegers.size());
    int errorCode = kAMG1R5Ok;
    AMG1R5_1990(values.data(), rowStarts.data(), columns.data(), solutionWork.data(), rhs.data(),
                workIntegers.data(), &valuesLength, &rowStartsLength, &columnsLength, &solutionLength, &rhsLength,
                &integerLength, &nRows, &kControls.matrixKind, &stageSwitch, &kControls.outputControl,
                &kControls.printControl, &kControls.levelLimit, &kControls.firstApproximation,
                &kControls.cycleControl, &kControls.tolerance, &kControls.coarseningControl,
                &kControls.downSmoothing, &kControls.coarseSolverControl, &kControls.upSmoothing,
                &kControls.realControl26, &kControls.realControl27, &kControls.realControl28,
                &kControls.interpolationControl, &kControls.truncationControl, &errorCode);
    stageSwitch = kAMG1R5ReuseSetup;
    hierarchyKept = errorCode == kAMG1R5Ok;
    const int out = std::min(nRows, x.size);
    if (errorCode == kAMG1R5Ok) {
        // A kept hierarchy of P_built serves P ~ reuseScale P_built.
        const double scale = reuseScale;
        forEachIndex(nRows, parallel, [&](int i) {
            double v = u[i];
            if (scale != 1.0) v /= scale;
            v = std::clamp(v, -kSolutionLimit, kSolutionLimit);
            u[i] = v;
            if (i < out) x.data[i] = v;
        });
    } else {
        std::cout << "[ERROR in AMG, " << errorCode << "] " << std::flush;
        std::fill(solutionWork.begin(), solutionWork.begin() + nRows, 0.0);
        std::fill(x.data, x.data + out, 0.0);
        stageSwitch = kStageSwitchIdle;
    }
    timer.stop();
}
