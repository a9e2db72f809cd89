#include "AMG1R5.h"

#include "AMGEntryChecks.h"
#include "AMGEntryCycles.h"
#include "AMGSetupCache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Diagnostic: when the environment variable TRUX_AMG_DUMP_DIR names a
// directory, every new hierarchy's matrix (as the multigrid sees it) is
// written there as "amg_<rows>_<count>.bin" for bench/amg's
// pressure_matrix_bench: int32 rows, int32 entries, int32 zero-based row
// starts, int32 zero-based columns, float64 values, in native byte order.
void dumpMatrixIfAsked(int n, const int* rowStarts, const int* columns, const double* values)
{
    static const char* const directory = std::getenv("TRUX_AMG_DUMP_DIR");
    static int count = 0;
    if (directory == nullptr || *directory == '\0') return;
    const std::string name =
        std::string(directory) + "/amg_" + std::to_string(n) + "_" + std::to_string(count++) + ".bin";
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return;
    const int nnz = rowStarts[n] - 1;
    std::vector<int> zeroBased(static_cast<std::size_t>(std::max(n + 1, nnz)));
    std::fwrite(&n, 4, 1, f);
    std::fwrite(&nnz, 4, 1, f);
    for (int i = 0; i <= n; ++i) zeroBased[i] = rowStarts[i] - 1;
    std::fwrite(zeroBased.data(), 4, n + 1, f);
    for (int k = 0; k < nnz; ++k) zeroBased[k] = columns[k] - 1;
    std::fwrite(zeroBased.data(), 4, nnz, f);
    std::fwrite(values, 8, nnz, f);
    std::fclose(f);
}

// Checks the sizes; kAMG1R5Ok when the matrix fits.  Constant time: a call
// that cycles with a kept set-up reads nothing of the matrix beyond this.
int checkSizes(const int* rowStarts, int n, int valuesLength, int rowStartsLength, int columnsLength,
               int solutionLength, int rhsLength, int integerWorkLength)
{
    if (rowStartsLength < n + 1) return kAMG1R5RowStartsTooShort;
    if (rowStarts[0] != 1) return kAMG1R5BadRowStarts;
    const int nnz = rowStarts[n] - 1;
    if (nnz < 0) return kAMG1R5BadRowStarts;
    if (valuesLength < nnz) return kAMG1R5ValuesTooShort;
    if (columnsLength < nnz) return kAMG1R5ColumnsTooShort;
    if (solutionLength < n) return kAMG1R5SolutionTooShort;
    if (rhsLength < n) return kAMG1R5RhsTooShort;
    if (integerWorkLength < n) return kAMG1R5IntegerWorkTooShort;
    return kAMG1R5Ok;
}

// The matrix a set-up reads: ascending row starts, the diagonal first in
// every row and not negative.
int checkMatrix(const int* rowStarts, const int* columns, const double* values, int n)
{
    for (int i = 0; i < n; ++i)
        if (rowStarts[i + 1] < rowStarts[i]) return kAMG1R5BadRowStarts;
    return amg::checkDiagonalsFirst(n, rowStarts, columns, values);
}

}  // namespace

void AMG1R5_1990(const double* values, const int* rowStarts, const int* columns, double* solution,
                 const double* rhs, int* /*integerWork*/, const int* valuesLength, const int* rowStartsLength,
                 const int* columnsLength, const int* solutionLength, const int* rhsLength,
                 const int* integerWorkLength, const int* nRows, const int* /*matrixKind*/,
                 const int* stageSwitch, const int* /*outputControl*/, const int* /*printControl*/,
                 const int* levelLimit, const int* firstApproximation, const int* cycleControl,
                 const double* tolerance, const int* /*coarseningControl*/, const int* /*downSmoothing*/,
                 const int* /*coarseSolverControl*/, const int* /*upSmoothing*/, const double* /*realControl26*/,
                 const double* /*realControl27*/, const double* /*realControl28*/,
                 const int* /*interpolationControl*/, const int* /*truncationControl*/, int* errorCode)
{
    const int n = *nRows;
    *errorCode = kAMG1R5Ok;
    if (n <= 0) return;
    if (*stageSwitch != kAMG1R5NewSetup && *stageSwitch != kAMG1R5ReuseSetup && *stageSwitch != kAMG1R5RefreshSetup) {
        *errorCode = kAMG1R5BadStageSwitch;
        return;
    }
    if (*levelLimit < 0) {
        *errorCode = kAMG1R5BadLevelLimit;
        return;
    }
    const int code = checkSizes(rowStarts, n, *valuesLength, *rowStartsLength, *columnsLength, *solutionLength,
                                *rhsLength, *integerWorkLength);
    if (code != kAMG1R5Ok) {
        *errorCode = code;
        return;
    }

    amg::SetupCache& cache = amg::SetupCache::instance();
    std::lock_guard<std::mutex> lock(cache.mutex());
    RugeStuebenAMG* amg = cache.find(values);
    const bool kept = amg != nullptr && amg->rows() == n;
    const bool setUpNow = *stageSwitch == kAMG1R5NewSetup || *stageSwitch == kAMG1R5RefreshSetup || !kept;
    if (setUpNow) {
        // Only a set-up reads the matrix, so only a set-up scans it.
        const int matrixCode = checkMatrix(rowStarts, columns, values, n);
        if (matrixCode != kAMG1R5Ok) {
            *errorCode = matrixCode;
            return;
        }
        const AMGSetupMode mode =
            *stageSwitch == kAMG1R5RefreshSetup && kept ? AMGSetupMode::RefreshValues : AMGSetupMode::Full;
        amg = &cache.acquire(values);
        AMGSettings settings;
        if (*levelLimit > 0) settings.maxLevels = *levelLimit;
        // A refresh keeps the cycle's sweeps of the set-up it refreshes
        // (setAMG1R5CycleSweeps); a new set-up has the default ones.
        if (mode == AMGSetupMode::RefreshValues) {
            settings.preSweeps = amg->settings().preSweeps;
            settings.postSweeps = amg->settings().postSweeps;
        }
        amg->setSettings(settings);
        const AMGMatrixView view{n, rowStarts, columns, values, 1};
        if (mode == AMGSetupMode::Full) dumpMatrixIfAsked(n, rowStarts, columns, values);
        if (amg->setup(view, mode) != AMGSetupStatus::Ok) {
            *errorCode = kAMG1R5BadColumns;
            cache.release(values);
            return;
        }
        *cache.keptCycles(values) = amg::KeptCycles();
    }
    int cycles = *cycleControl % 10 > 0 ? *cycleControl % 10 : 1;
    double cycleTolerance = *tolerance;
    // A reusing call with the controls of the call that first cycled after
    // the set-up runs as many cycles as that call did: the applications of
    // one set-up are then one linear operator.
    amg::KeptCycles& record = *cache.keptCycles(values);
    const bool sameControls = record.count >= 0 && record.cycleControl == *cycleControl && record.tolerance == *tolerance;
    if (!setUpNow && sameControls) {
        cycles = record.count;
        cycleTolerance = 0.0;
    }
    const bool fromZero = *firstApproximation % 10 == kAMG1R5ZeroFirstApproximation;
    const amg::EntryCycles done =
        amg::cycleAsAsked(*amg, n, rowStarts, columns, values, rhs, solution, fromZero, cycles, cycleTolerance, false);
    if (record.count < 0 && done.cycles > 0) record = amg::KeptCycles{done.cycles, *cycleControl, *tolerance};
}

void releaseAMG1R5Setup(const double* values)
{
    amg::SetupCache& cache = amg::SetupCache::instance();
    std::lock_guard<std::mutex> lock(cache.mutex());
    cache.release(values);
}

void setAMG1R5CycleSweeps(const double* values, int preSweeps, int postSweeps)
{
    amg::SetupCache& cache = amg::SetupCache::instance();
    std::lock_guard<std::mutex> lock(cache.mutex());
    RugeStuebenAMG* amg = cache.find(values);
    if (amg == nullptr) return;
    amg->setCycleSweeps(preSweeps, postSweeps);
    // The count recorded for the old cycle does not hold for the new one.
    *cache.keptCycles(values) = amg::KeptCycles();
}

bool hasAMG1R5Setup(const double* values, int nRows)
{
    amg::SetupCache& cache = amg::SetupCache::instance();
    std::lock_guard<std::mutex> lock(cache.mutex());
    const RugeStuebenAMG* amg = cache.find(values);
    return amg != nullptr && amg->rows() == nRows;
}

int keptAMG1R5Cycles(const double* values)
{
    amg::SetupCache& cache = amg::SetupCache::instance();
    std::lock_guard<std::mutex> lock(cache.mutex());
    const amg::KeptCycles* record = cache.keptCycles(values);
    return record != nullptr && record->count > 0 ? record->count : 0;
}
