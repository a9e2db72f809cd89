/*
 * Wraps the SAMG multigrid library as a preconditioner. setupFromA copies a compressed-row matrix
 * into one-based arrays, flips the sign of rows whose first entry is negative and picks a stage in
 * stageSwitch; solve flips the same rows of the right-hand side and calls SAMG, which does the
 * setup work that stage asks for. So setupFromA has to run before solve, and the first solve after
 * it costs more than those that follow. Both split the rows into the same ranges, each range with
 * its own list of flipped rows.
 */
#include "LinearSolvers/SAMGPre.h"

#include "LinearSolvers/BlockWorkspace.h"

#include <algorithm>
#include <iostream>

#include "Common/Statistics.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "Platform/AMG/SAMG.h"

namespace {

// Fixed controls of the SAMG call: one unknown per point, a general matrix,
// one V-cycle (from the zero first approximation that solve puts in place).
struct SAMGControls {
    int systemKind = 1;
    int unknownMapLength = 1;
    int pointMapLength = 1;
    int matrixKind = 22;
    int solverKind = 2;
    int firstApproximation = 1;
    double tolerance = 0.1;
    int cycleControl = 1001;
    double operatorComplexityHint = 3.0;
    double gridComplexityHint = 1.7;
    double interpolationComplexityHint = 0.0;
    double weightsHint = 2.4;
    double checkTolerance = -1.0;
    int dumpControl = -1;
    int outputControl = -1;
};

// SAMG takes its arguments by address, so the controls need storage; one constant set serves every
// object.
const SAMGControls kControls;

}  // namespace

// The setters take addresses too, hence the named locals. The constructor calls this, so each new
// object applies the settings again.
void applySamgLibrarySettings()
{
    const int messageMode = -3;
    const double ecg = 21.25, ewt = 0.2, etr = 12.2;
    const int levelx = 25, nptmn = 100, nrd = 131, nru = 131, nrc = 7, ncg = 4, nwt = 2, ntr = 1, npOpt = 0,
              ncgradDefault = 0;
    SAMG_SET_MODE_MESS(&messageMode);
    SAMG_SET_ECG(&ecg);
    SAMG_SET_EWT(&ewt);
    SAMG_SET_ETR(&etr);
    SAMG_SET_LEVELX(&levelx);
    SAMG_SET_NPTMN(&nptmn);
    SAMG_SET_NRD(&nrd);
    SAMG_SET_NRU(&nru);
    SAMG_SET_NRC(&nrc);
    SAMG_SET_NCG(&ncg);
    SAMG_SET_NWT(&nwt);
    SAMG_SET_NTR(&ntr);
    SAMG_SET_NP_OPT(&npOpt);
    SAMG_SET_NCGRAD_DEFAULT(&ncgradDefault);
}

SAMGPre::SAMGPre(int nRowsCapacity, int nnzCapacity) : nnz(nnzCapacity), rangeCount_(std::max(threadCount, 1))
{
    negatedRows.resize(static_cast<std::size_t>(rangeCount_));
    ensureCapacity(std::max(nRowsCapacity, 0), std::max(nnzCapacity, 0));
    registerSolverTimer(setupTicks, "  SAMG prec. setup");
    registerSolverTimer(firstSolveTicks, "  SAMG first solve");
    registerSolverTimer(otherSolveTicks, "  SAMG other solve");
    applySamgLibrarySettings();
}

SAMGPre::~SAMGPre()
{
    // Has to come while values still exists, since its address is what the call is given.
    releaseSAMGSetup(values.data());
    if (complexityCount > 0) {
        const std::streamsize precision = std::cout.precision(4);
        std::cout << "Average a_cmplx = " << complexitySums[0] / complexityCount
                  << ", g_cmplx = " << complexitySums[1] / complexityCount
                  << ", w_avrge = " << complexitySums[2] / complexityCount << std::endl;
        std::cout.precision(precision);
    }
}

// First row of range t; range t ends where t + 1 begins, and t = rangeCount_ gives nRows. With 10
// rows and 4 ranges the bounds are 0, 2, 5, 7, 10. The product is formed in 64 bits because t *
// nRows can pass the int range.
int SAMGPre::rangeBegin(int t) const
{
    return static_cast<int>(static_cast<long long>(t) * nRows / rangeCount_);
}

// Arrays only grow, and growing discards their contents, which setupFromA then refills.
void SAMGPre::ensureCapacity(int rows, int entries)
{
    if (static_cast<int>(values.size()) < entries) {
        // Released first because assign can move the array whose address is passed here.
        releaseSAMGSetup(values.data());
        values.assign(static_cast<std::size_t>(entries), 0.0);
        columns.assign(static_cast<std::size_t>(entries), 0);
    }
    if (static_cast<int>(rhs.size()) < rows) rhs.assign(static_cast<std::size_t>(rows), 0.0);
    if (static_cast<int>(rowStarts.size()) < rows + 1) rowStarts.assign(static_cast<std::size_t>(rows) + 1, 1);
    // Every range list can hold its whole range.
    const std::size_t longest = static_cast<std::size_t>(rows / rangeCount_ + 1);
    // Reserved here so that push_back in the parallel loop does not allocate: 10 rows in 4 ranges
    // reserve 3 places, the longest range.
    for (std::vector<int>& list : negatedRows)
        if (list.capacity() < longest) list.reserve(longest);
}

int SAMGPre::setupFromA(CompRowMatrix& P)
{
    setupTicks.start();
    // Compares sizes only, and before the members are overwritten; a new pattern with equal counts
    // is not noticed.
    const bool changed = P.nnz != nnz || P.rows != nRows;
    if (changed) {
        nnz = P.nnz;
        nRows = P.rows;
    }
    ensureCapacity(nRows, nnz);
    const int* rp = P.rowPointers.data;
    const int* cols = P.columnIndices.data;
    const double* vals = P.values.data;
    const int T = rangeCount_;
#pragma omp parallel for schedule(static) num_threads(T) if (T > 1 && runParallel(nRows))
    // Each range writes only its own rows, their entries and its own list, so the threads share no
    // written element.
    for (int t = 0; t < T; ++t) {
        std::vector<int>& list = negatedRows[t];
        list.clear();
        for (int i = rangeBegin(t); i < rangeBegin(t + 1); ++i) {
            rowStarts[i] = rp[i] + 1;
            for (int k = rp[i]; k < rp[i + 1]; ++k) {
                columns[k] = cols[k] + 1;
                values[k] = vals[k];
            }
            // Negating a whole equation keeps its solution: entries -4, 1 with right-hand side 2
            // become 4, -1 with -2. An empty row has no first entry to test.
            if (rp[i] < rp[i + 1] && vals[rp[i]] < 0.0) {
                list.push_back(i);
                for (int k = rp[i]; k < rp[i + 1]; ++k) values[k] = -values[k];
            }
        }
    }
    rowStarts[nRows] = rp[nRows] + 1;
    stageSwitch = kFullSetup;
    // The coarsening is kept only past the first Newton iteration of a step and with unchanged
    // sizes.
    if (!changed && Statistics::instance().stepNewtonIterations > 1) stageSwitch = kReuseCoarsening;
    setupTicks.stop();
    return 0;
}

void SAMGPre::solve(const MV_Vector_double& b, MV_Vector_double& x)
{
    SolverTimer& timer = stageSwitch == kReuseSetup ? otherSolveTicks : firstSolveTicks;
    timer.start();
    // A reference does not own its storage, so it is left as is and its length is tested before
    // the SAMG call.
    if (!x.isReference) x.newsize(nRows);
    const int n = std::min(nRows, b.size);
    const int T = rangeCount_;
#pragma omp parallel for schedule(static) num_threads(T) if (T > 1 && runParallel(nRows))
    for (int t = 0; t < T; ++t) {
        // Rows beyond the end of a shorter b get zero.
        for (int i = rangeBegin(t); i < rangeBegin(t + 1); ++i) rhs[i] = i < n ? b.data[i] : 0.0;
        for (int i : negatedRows[t]) rhs[i] = -rhs[i];
    }
    if (x.size >= nRows) {
        int unknownMap = 0, pointMap = 0, scaling = 0, cyclesDone = 0, errorCode = 0;
        double residualBefore = 0.0, residualAfter = 0.0;
        std::fill(x.data, x.data + nRows, 0.0);
        SAMG(&nRows, &nnz, &kControls.systemKind, rowStarts.data(), columns.data(), values.data(), rhs.data(), x.data,
             &unknownMap, &kControls.unknownMapLength, &pointMap, &kControls.pointMapLength, &kControls.matrixKind,
             &scaling, &residualBefore, &residualAfter, &cyclesDone, &errorCode, &kControls.solverKind,
             &kControls.firstApproximation, &kControls.tolerance, &kControls.cycleControl, &stageSwitch,
             &kControls.operatorComplexityHint, &kControls.gridComplexityHint,
             &kControls.interpolationComplexityHint, &kControls.weightsHint, &kControls.checkTolerance,
             &kControls.dumpControl, &kControls.outputControl);
        // Only full setups enter the averages that the destructor prints.
        if (stageSwitch == kFullSetup) {
            double complexities[kSAMGComplexityEntries] = {};
            const int count = kSAMGComplexityEntries;
            SAMG_GET_COMPLEXITIES(&count, complexities);
            complexitySums[0] += complexities[kSAMGOperatorComplexity];
            complexitySums[1] += complexities[kSAMGGridComplexity];
            complexitySums[2] += complexities[kSAMGAverageWeights];
            ++complexityCount;
        }
    }
    stageSwitch = kReuseSetup;
    timer.stop();
}
