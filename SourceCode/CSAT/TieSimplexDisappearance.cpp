// Two operations beside the tie-simplex sweep: the sweep value at which the
// tie-line of one side of the last tie-triangle becomes near-critical, and
// the precision flash with which the look-up checks a composition.

#include <cmath>
#include <cstddef>
#include <iomanip>
#include <utility>

#include "CSAT/TieSimplexTables.h"
#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

constexpr int kDisappearanceStepLimit = 1000;
constexpr double kSmallestSweepStep = 1e-5;
constexpr double kFirstStepShare = 0.99;
// Below 2 on purpose: one halving followed by one growth leaves 0.95 of the old step, so
// alternating failures and successes still narrow the search.
constexpr double kGrowth = 1.9;
constexpr double kSideWeight = 0.5;
constexpr double kSideTolerance = 0.001;
// The precision flash: its two tolerances, the critical test on the
// K-values and its failure result.
constexpr double kPrecisionSsiTolerance = 0.0005;
constexpr double kPrecisionNewtonTolerance = 1e-8;
constexpr double kCriticalKDistance = 1e-4;
constexpr int kPrecisionFlashFailed = 11;

const char* const kPairLabels[kSideCount] = {"GO ", "GW ", "OW "};
constexpr int kSidePhases[kSideCount][2] = {{0, 1}, {0, 2}, {1, 2}};
constexpr int kThreePhases[3] = {0, 1, 2};

// The record's PRES and TEMP values, put back when the holder goes.
class ConditionsGuard {
public:
    explicit ConditionsGuard(ADscalar* record)
        : record_(record), pressure_(record[L::PRES].value), temperature_(record[L::TEMP].value)
    {
    }
    ~ConditionsGuard()
    {
        record_[L::PRES] = pressure_;
        record_[L::TEMP] = temperature_;
    }
    ConditionsGuard(const ConditionsGuard&) = delete;
    ConditionsGuard& operator=(const ConditionsGuard&) = delete;

private:
    ADscalar* record_;
    double pressure_;
    double temperature_;
};

} // namespace

int TieSimplexTables::disappearancePressure(int table, int pairIndex, double x, const int* pair,
                                            const double* triangle, int n, double& value, int row, int nearFlag)
{
    return disappearanceSearch(table, pairIndex, x, pair, triangle, n, value, row, nearFlag, false);
}

int TieSimplexTables::disappearancePressureSimple(int table, int pairIndex, double x, const int* pair,
                                                  const double* triangle, int n, double& value, int row)
{
    return disappearanceSearch(table, pairIndex, x, pair, triangle, n, value, row, 0, true);
}

// Marches the sweep value upwards from x and solves the side's last tie-line again at each stop,
// until its length lies in [tieLineLengthLow, tieLineLengthHigh) or the step drops below
// kSmallestSweepStep. Returns 0 with value set, or -1 with value untouched.
int TieSimplexTables::disappearanceSearch(int table, int pairIndex, double x, const int* pair, const double* triangle,
                                          int n, double& value, int row, int nearFlag, bool simple)
{
    const int nc = geometry_->componentCount();
    const ConditionsGuard guard(record_);
    // PRES carries the swept quantity here, on the temperature grid used below; flashRecord
    // exchanges it with TEMP around each flash. Since sweep refers into the record, value has to
    // be read before guard puts PRES back on return.
    ADscalar& sweep = record_[L::PRES];
    const double top = grid_.temperatureMin + (grid_.temperatureNodes - 1) * grid_.temperatureStep;
    // With x = 300, top = 400 and n = 10 the first step is 9.9, so n equal steps end at 399, just
    // short of the last grid value.
    double M = kFirstStepShare * (top - x) / n;
    sweep = x + M;
    const double* node = nullptr;
    double nodeL = 0.0;
    if (tableSet_->getNode(table, x, pairIndex, 0, node, nodeL, row) != 0) return -1;
    double* pairK = work(kPairK);
    double* trial = work(kTrialPoint);
    double* savedK = work(kSavedPairK);
    double* savedTrial = work(kSavedTrialPoint);
    // A node holds nc values of the pair's first phase, nc of its second and nc of the feed. The
    // ratios go into the buffer from which flashPair starts, so the stored tie-line is the first
    // guess.
    for (int c = 0; c < nc; ++c) {
        pairK[c] = node[nc + c] / node[c];
        trial[c] = node[2 * nc + c];
    }
    LogChannel& detail = Logger::instance().channel(kDebugLevel);
    // Stays false when even the first step is below kSmallestSweepStep, as when x is at the top of
    // the grid. No flash has failed then, and the search returns 0 with value = x + M.
    bool flashed = false;
    bool anySucceeded = false;
    int cut = 0;
    for (int steps = 0;;) {
        if (M < kSmallestSweepStep) break;
        // The flash overwrites both buffers, so the state to return to after a failed stop is
        // saved first.
        for (int c = 0; c < nc; ++c) {
            savedK[c] = pairK[c];
            savedTrial[c] = trial[c];
        }
        int ssi = 0, newton = 0;
        int R = 0;
        if (simple) {
            R = projectSideFlash(triangle, pair, trial, kSideTolerance, ssi, newton, kSideWeight, 0);
            if (R == -2) R = bisectSideFlash(pair, savedTrial, trial, kSideTolerance, ssi, newton, kSideWeight);
        } else {
            R = sideFlash(triangle, pair, trial, kSideTolerance, ssi, newton, kSideWeight, nearFlag);
        }
        // Table -2 makes solveLastGamma skip the stored nodes and go on from the tie-line the
        // flash has just left in the record. It ends with 1 or -1, hence the tests on R >= 0.
        if (R == 0) R = solveLastGamma(-2, 0.0, 0, pair, triangle, kSideWeight, kSideTolerance, row);
        flashed = true;
        if (R >= 0) anySucceeded = true;
        // A failed solve counts as length 0 and so takes the same way back as a tie-line that has
        // become too short.
        const double u = R >= 0 ? recordTieLineLength(pair) : 0.0;
        const auto stepLine = [&]() {
            detail << std::right << std::setprecision(5) << std::setw(13) << sweep.value << std::setw(36) << R
                   << std::setprecision(3) << std::setw(11) << u << std::setw(5) << ssi << std::setw(5) << newton
                   << std::setw(3) << cut << "\n";
        };
        if (constants_.tieLineLengthLow <= u && u < constants_.tieLineLengthHigh) {
            stepLine();
            break;
        }
        if (u >= constants_.tieLineLengthHigh) {
            // The tie-line is still long: its feed starts the next stop. Steps grow only after a
            // first cut; until then they keep the uniform first size.
            for (int c = 0; c < nc; ++c) trial[c] = record_[L::ZC + c].value;
            if (cut == 1) M *= kGrowth;
        } else {
            // Goes back to the last good stop with half the step. From 300 with M = 9.9, a failure
            // at 309.9 returns to 300, sets M to 4.95 and tries 304.95 next.
            cut = 1;
            sweep.value -= M;
            M *= 0.5;
            for (int c = 0; c < nc; ++c) {
                pairK[c] = savedK[c];
                trial[c] = savedTrial[c];
            }
        }
        stepLine();
        sweep.value += M;
        if (++steps > kDisappearanceStepLimit) {
            Logger::instance().channel(kErrorLevel)
                << (simple ? "\nIterations exceed 1000.\n" : "\nIterations exceed 1000 in calc_disappearnce_pressure.\n");
            return -1;
        }
    }
    // A search whose side flashes all failed has found nothing.
    if (flashed && !anySucceeded) return -1;
    // After the exit on a small step, sweep has already been advanced by that step, so value lies
    // less than 1e-5 beyond the last good stop.
    value = sweep.value;
    if (simple) return 0;
    LogChannel& summary = Logger::instance().channel(kAllLevel);
    summary << kPairLabels[pairIndex] << "disappearance at " << std::setw(5) << std::setprecision(4) << value
            << ", gamma = {";
    for (int c = 0; c < nc; ++c) {
        if (c > 0) summary << ", ";
        summary << std::setw(10) << std::setprecision(4) << record_[L::ZC + c].value;
    }
    summary << "}, L = " << std::setw(10) << std::setprecision(4) << recordTieLineLength(pair) << "\n";
    return 0;
}

// K is both the starting guess and, after the flash, the converged ratios. On failure fractions,
// compositions and error are left as they were.
int TieSimplexTables::precisionFlash(ADscalar* record, int Np, int side, double sweepValue, const double* z, double* K,
                                     double* fractions, double* compositions, int& ssi, int& newton, double& error)
{
    const int nc = geometry_->componentCount();
    // Only three phases, or two on one of the three sides, have a phase list.
    if (!(Np == 3 || (Np == 2 && side >= 0 && side < kSideCount))) return kPrecisionFlashFailed;
    const int* phases = Np == 3 ? kThreePhases : kSidePhases[side];
    // Taken before the writes below, so on every return it also undoes the exchange of PRES and
    // TEMP. ZC is not covered and keeps z.
    const ConditionsGuard guard(record);
    record[L::PRES] = sweepValue;
    for (int c = 0; c < nc; ++c) record[L::ZC + c] = z[c];
    // The fluid sees the pressure in PRES and the temperature in TEMP.
    std::swap(record[L::PRES].value, record[L::TEMP].value);
    LogChannel& detail = Logger::instance().channel(kDebugLevel);
    ssi = 0;
    newton = 0;
    if (owner_->negativeFlash(Np, phases, record, K, &ssi, &newton, 1, kPrecisionSsiTolerance,
                              kPrecisionNewtonTolerance) < 0) {
        detail << "------------> precision flash did not converge; Np = " << Np << ", SSI = " << ssi
               << ", NEWTON = " << newton << "\n";
        return kPrecisionFlashFailed;
    }
    double distance = 0.0;
    // Ratios near 1 mean two nearly equal phases: 1.006 and 0.995 give 3.6e-5 + 2.5e-5 = 6.1e-5,
    // under 1e-4, and count as critical.
    for (int c = 0; c < nc; ++c) distance += (K[c] - 1.0) * (K[c] - 1.0);
    if (distance < kCriticalKDistance) {
        detail << "------------> critical tie-simplex in precision check; Np = " << Np << ", SSI = " << ssi
               << ", NEWTON = " << newton << "\n";
        return kPrecisionFlashFailed;
    }
    for (int k = 0; k < Np; ++k) owner_->computePhaseDensity(record, phases[k]);
    int order[3] = {phases[0], phases[1], Np == 3 ? phases[2] : 0};
    // Puts the lighter of phases 0 and 1 first. Only the packed outputs follow this order; the
    // record and K stay in the order of the flash.
    if ((Np == 3 || side == kSideGO) && record[L::DENSITY + 0].value > record[L::DENSITY + 1].value) {
        detail << "------------> swapping GO side; Np = " << Np << "\n";
        std::swap(order[0], order[1]);
    }
    for (int k = 0; k < Np; ++k) {
        fractions[k] = record[L::NU + order[k]].value;
        for (int c = 0; c < nc; ++c) compositions[k * nc + c] = record[L::XCP + order[k] * nc + c].value;
    }
    error = 0.0;
    return 0;
}
