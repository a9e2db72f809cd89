/*
 * Solves a sparse system through a flat, pointer-only call, mapping its integer controls onto
 * `RugeStuebenAMG`. A call checks the one-based matrix, looks up a hierarchy by the `values`
 * pointer in a process-wide cache, builds or refreshes it if the stage asks for that, then runs
 * the cycles. The setters fill process-wide settings that are read at set-up, so they must be
 * called before the solve they are meant for. Failures come back through the error code, with the
 * counters and residuals left at zero.
 */
#include "SAMG.h"

#include "AMG1R5.h"
#include "AMGEntryChecks.h"
#include "AMGEntryCycles.h"
#include "AMGSetupCache.h"

#include <algorithm>

namespace {

// The process-wide library settings of the setters.
struct LibrarySettings {
    int messageMode = 0;
    double ecg = 0.0, ewt = 0.0, etr = 0.0;
    int levelLimit = 0;
    int minCoarsePoints = 0;
    int nrd = 0, nru = 0, nrc = 0, ncg = 0, nwt = 0, ntr = 0, npOpt = 0, ncgradDefault = 0;
};

LibrarySettings& librarySettings()
{
    static LibrarySettings settings;
    return settings;
}

// Process-wide figures of the last full set-up, whichever matrix it was for; zeros until there is
// one.
AMGComplexities& lastComplexities()
{
    static AMGComplexities c;
    return c;
}

// Row starts are one-based, so the last one is one past the entry count: starts 1, 3, 5 describe
// two rows and need `nnz` = 4.
int checkStructure(const int* rowStarts, int n, int nnz)
{
    if (rowStarts[0] != 1) return kAMG1R5BadRowStarts;
    for (int i = 0; i < n; ++i)
        if (rowStarts[i + 1] < rowStarts[i]) return kAMG1R5BadRowStarts;
    return rowStarts[n] - 1 == nnz ? kAMG1R5Ok : kAMG1R5BadRowStarts;
}

}  // namespace

void SAMG(const int* nRows, const int* nnz, const int* /*systemKind*/, const int* rowStarts, const int* columns,
          const double* values, const double* rhs, double* solution, const int* /*unknownMap*/,
          const int* /*unknownMapLength*/, const int* /*pointMap*/, const int* /*pointMapLength*/,
          const int* /*matrixKind*/, const int* /*scaling*/, double* residualBefore, double* residualAfter,
          int* cyclesDone, int* errorCode, const int* /*solverKind*/, const int* firstApproximation,
          const double* tolerance, const int* cycleControl, const int* stageSwitch,
          const double* /*operatorComplexityHint*/, const double* /*gridComplexityHint*/,
          const double* /*interpolationComplexityHint*/, const double* /*weightsHint*/,
          const double* /*checkTolerance*/, const int* /*dumpControl*/, const int* /*outputControl*/)
{
    const int n = *nRows;
    *errorCode = kAMG1R5Ok;
    *cyclesDone = 0;
    *residualBefore = 0.0;
    *residualAfter = 0.0;
    // An empty system succeeds here, before the stage is looked at.
    if (n <= 0) return;
    // The last decimal digit is dropped: 41 and 43 both give stage 4.
    int stage = *stageSwitch / 10;
    if (stage == 5) stage = kSAMGNewSetup;
    if (stage == 2) stage = kSAMGReuseCoarsening;
    if (stage != kSAMGNewSetup && stage != kSAMGReuseCoarsening && stage != kSAMGReuseSetup) {
        *errorCode = kAMG1R5BadStageSwitch;
        return;
    }
    // The row starts are checked first because the diagonal check is handed them to find its rows.
    int structure = checkStructure(rowStarts, n, *nnz);
    if (structure == kAMG1R5Ok) structure = amg::checkDiagonalsFirst(n, rowStarts, columns, values);
    if (structure != kAMG1R5Ok) {
        *errorCode = structure;
        return;
    }

    amg::SetupCache& cache = amg::SetupCache::instance();
    // Held until return, through the cycles too, since a hierarchy serves one caller at a time.
    std::lock_guard<std::mutex> lock(cache.mutex());
    RugeStuebenAMG* amg = cache.find(values);
    // A different row count under the same pointer means another matrix, so the old hierarchy
    // doesn't count as kept.
    const bool kept = amg != nullptr && amg->rows() == n;
    // With nothing kept, both reuse stages end in a full set-up.
    if (!kept || stage != kSAMGReuseSetup) {
        const bool reuse = kept && stage == kSAMGReuseCoarsening;
        amg = &cache.acquire(values);
        AMGSettings settings;
        // A limit of zero or less keeps the default of `AMGSettings`.
        if (librarySettings().levelLimit > 0) settings.maxLevels = librarySettings().levelLimit;
        amg->setSettings(settings);
        const AMGMatrixView view{n, rowStarts, columns, values, 1};
        if (amg->setup(view, reuse ? AMGSetupMode::ReuseCoarsening : AMGSetupMode::Full) != AMGSetupStatus::Ok) {
            *errorCode = kAMG1R5BadColumns;
            // A refused matrix leaves the object without a hierarchy, so it must not stay for a
            // later reuse call to find.
            cache.release(values);
            return;
        }
        if (!reuse) lastComplexities() = amg->complexities();
    }
    // Only the last three digits count: 2030 gives 30 cycles, while 2000 or a negative control
    // gives 1.
    const int cycles = std::max(1, *cycleControl % 1000);
    const amg::EntryCycles done = amg::cycleAsAsked(*amg, n, rowStarts, columns, values, rhs, solution,
                                                    *firstApproximation == kSAMGZeroFirstApproximation, cycles,
                                                    *tolerance, true);
    *residualBefore = done.before;
    *residualAfter = done.after;
    *cyclesDone = done.cycles;
}

void SAMG_GET_COMPLEXITIES(const int* count, double* complexities)
{
    const int used = std::min(*count, static_cast<int>(kSAMGComplexityEntries));
    const AMGComplexities& c = lastComplexities();
    // Entries without a figure are set to 0; a zero or negative count writes nothing.
    for (int k = 0; k < used; ++k) {
        double value = 0.0;
        if (k == kSAMGOperatorComplexity) value = c.operatorComplexity;
        if (k == kSAMGGridComplexity) value = c.gridComplexity;
        if (k == kSAMGAverageWeights) value = c.averageInterpolationEntries;
        complexities[k] = value;
    }
}

void SAMG_SET_MODE_MESS(const int* value) { librarySettings().messageMode = *value; }
void SAMG_SET_ECG(const double* value) { librarySettings().ecg = *value; }
void SAMG_SET_EWT(const double* value) { librarySettings().ewt = *value; }
void SAMG_SET_ETR(const double* value) { librarySettings().etr = *value; }
void SAMG_SET_LEVELX(const int* value) { librarySettings().levelLimit = *value; }
void SAMG_SET_NPTMN(const int* value) { librarySettings().minCoarsePoints = *value; }
void SAMG_SET_NRD(const int* value) { librarySettings().nrd = *value; }
void SAMG_SET_NRU(const int* value) { librarySettings().nru = *value; }
void SAMG_SET_NRC(const int* value) { librarySettings().nrc = *value; }
void SAMG_SET_NCG(const int* value) { librarySettings().ncg = *value; }
void SAMG_SET_NWT(const int* value) { librarySettings().nwt = *value; }
void SAMG_SET_NTR(const int* value) { librarySettings().ntr = *value; }
void SAMG_SET_NP_OPT(const int* value) { librarySettings().npOpt = *value; }
void SAMG_SET_NCGRAD_DEFAULT(const int* value) { librarySettings().ncgradDefault = *value; }

// Takes the same `values` pointer that was passed to `SAMG`, as that is the cache key.
void releaseSAMGSetup(const double* values)
{
    amg::SetupCache& cache = amg::SetupCache::instance();
    std::lock_guard<std::mutex> lock(cache.mutex());
    cache.release(values);
}
