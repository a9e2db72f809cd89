// The tie-line tabulation: settings, construction, the flash at a node, the
// sweep that fills a table, the minimum critical pressure with its refined
// band, and the publication of a table.

#include "CSAT/CSAT_Interpolation.h"

#include <atomic>
#include <cmath>
#include <iostream>

#include <omp.h>

#include "CSAT/TieLineFlash.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Input/FluidData.h"

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// A tie-line shorter than this (squared) is trivial: both phases are one.
constexpr double kTrivialLengthSquared = 8.999999999999999e-8;  // 3e-4 squared
// The bisection takes a midpoint longer than this (squared) as clearly
// two-phase.
constexpr double kTwoPhaseLengthSquared = 8.1e-7;  // 9e-4 squared
// Pressure bracket below which the bisection's end tests apply.
constexpr double kBracketWidth = 1e-5;
// A midpoint this close to a grid node lies at that node.
constexpr double kNodeTolerance = 1e-4;
constexpr int kBisectionLimit = 1000;

LogChannel& messages()
{
    Logger& logger = Logger::instance();
    return logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
}

// Squared distance between the two phases of a tie-line (0 for none).
double tieLineLengthSquared(std::span<const double> x, int nc)
{
    double d2 = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double d = x[sz(i)] - x[sz(nc + i)];
        d2 += d * d;
    }
    return d2;
}

bool isMasterThread() { return omp_get_thread_num() == 0; }

} // namespace

void checkTieLineSettings(const CsatSettings& s)
{
    if (s.pressureNodes < 2)
        fatalError(kExitInputError, "CSAT keyword: ", s.pressureNodes,
                   " pressure nodes (value 1); the tie-line look-up needs at least 2. Exit...\n");
    if (s.temperatureNodes < 1)
        fatalError(kExitInputError, "CSAT keyword: ", s.temperatureNodes,
                   " temperature nodes (value 4); the tie-line tabulation needs at least 1. Exit...\n");
    // Value 12 asks for samples along every tie-line: the tabulation keeps
    // the tie-lines themselves and nothing reads samples, so a count would
    // be lost without a word.
    if (s.twoPhaseItem12 != 0)
        fatalError(kExitInputError, "CSAT keyword: ", s.twoPhaseItem12,
                   " samples per tie-line (value 12); the tie-line tabulation keeps no samples: give 0. Exit...\n");
    if (s.twoPhaseItem11 < 2)
        fatalError(kExitInputError, "CSAT keyword: ", s.twoPhaseItem11,
                   " refined pressure nodes (value 11); the refined band needs at least 2. Exit...\n");
    // Several nodes over an empty range: the grid step and every weight in
    // it divide by zero.
    if (!(s.pressureMax > s.pressureMin))
        fatalError(kExitInputError, "CSAT keyword: ", s.pressureNodes, " pressure nodes over the empty range from ",
                   s.pressureMin, " to ", s.pressureMax, " (values 2 and 3). Exit...\n");
    if (s.temperatureNodes >= 2 && !(s.temperatureMax > s.temperatureMin))
        fatalError(kExitInputError, "CSAT keyword: ", s.temperatureNodes,
                   " temperature nodes over the empty range from ", s.temperatureMin, " to ", s.temperatureMax,
                   " (values 5 and 6). Exit...\n");
}

std::vector<double> CSAT_Interpolation::uniformNodes(int count, double minimum, double maximum)
{
    const double step = count >= 2 ? (maximum - minimum) / (count - 1) : 0.0;
    std::vector<double> nodes(sz(count));
    for (int r = 0; r < count; ++r) nodes[sz(r)] = minimum + r * step;
    return nodes;
}

// Field names of the record's two-phase form: value 7 line tolerance, 8
// boundary tolerance, 9 flash tolerance factor, 10 shiftP, 11 nRefined, 13
// octree precision.
CSAT_Interpolation::CSAT_Interpolation(const CsatSettings& settings, TieLineFlash* ownerEngine)
    : np(2),
      nc(settings.componentCount),
      nTemp(settings.temperatureNodes),
      nPres(settings.pressureNodes),
      nRefined(settings.twoPhaseItem11),
      octreePrecision(settings.twoPhaseItem13),
      owner(ownerEngine),
      shiftP(settings.twoPhaseItem10),
      flashToleranceFactor(settings.twoPhaseItem9),
      lineToleranceSquared(settings.csatItem7 * settings.csatItem7),
      boundaryToleranceSquared(settings.twoPhaseItem8 * settings.twoPhaseItem8),
      tableIndex(settings.componentCount)
{
    checkTieLineSettings(settings);
    refinementFractions.assign(sz(nRefined), 0.0);
    for (int i = 1; i <= nRefined; ++i)
        refinementFractions[sz(nRefined - i)] = 1.0 - std::log(static_cast<double>(i)) / std::log(nRefined);
    pressures = uniformNodes(nPres, settings.pressureMin, settings.pressureMax);
    temperatures = uniformNodes(nTemp, settings.temperatureMin, settings.temperatureMax);
    lastPressureIndex = nPres - 1;
    lastTemperatureIndex = nTemp - 1;
    interpolateInTemperature = nTemp >= 2;
    tableSets.emplace_back(np);

    const std::size_t line = sz(np * nc);
    kValues.assign(sz((np - 1) * nc), 0.0);
    savedKValues.assign(sz((np - 1) * nc), 0.0);
    tieLineResult.assign(line, 0.0);
    phaseFractionResult.assign(sz(np), 0.0);
    lowerTemperatureTieLine.assign(line, 0.0);
    upperTemperatureTieLine.assign(line, 0.0);
    composition.assign(sz(nc), 0.0);
    flashCompositions.assign(line, 0.0);
    flashPhaseFractions.assign(sz(np), 0.0);

    if (isMasterThread()) {
        Statistics& statistics = Statistics::instance();
        statistics.registerTimer(subcriticalTimer, "CSAT SubCrit Search");
        statistics.registerTimer(supercriticalTimer, "CSAT SupCrit Search");
    }
}

// The tables die with their set; the registered timers retire themselves,
// leaving their ticks to the run statistics.
CSAT_Interpolation::~CSAT_Interpolation() = default;

int CSAT_Interpolation::flashAtNode(double P, double T, std::span<const double> z, bool useOwnerFlash)
{
    TieLineFlash* engine = useOwnerFlash ? owner : gammaFluid;
    return engine->split(P, T, z.data(), kValues.data(), flashCompositions.data(), flashPhaseFractions.data(),
                         flashToleranceFactor);
}

int CSAT_Interpolation::gammaPhaseSplit(std::span<const double> z, double P, double T, std::vector<double>& K,
                                        std::vector<double>& x)
{
    x.assign(sz(np * nc), 0.0);
    double nu[2];
    return gammaFluid->split(P, T, z.data(), K.data(), x.data(), nu, flashToleranceFactor) < 0 ? -1 : 0;
}

bool CSAT_Interpolation::addTieSimplex(std::span<const double> z, bool useOwnerFlash, bool sample)
{
    if (sample) fatalError(kExitInternalError, "CSAT: per-tie-line sampling is not available\n");
    auto table = std::make_unique<TieLineTable>(np, nc, nPres, nTemp, nRefined);
    if (tabulateComposition(z, *table, useOwnerFlash, sample) == -1) return false;
    for (int t = 0; t < nTemp; ++t) {
        const double mcp = table->mcp[sz(t)];
        if (mcp <= 0.0) {
            table->bandRow[sz(t)] = -1;
            continue;
        }
        const double lower = mcp - shiftP;
        if (pressures[0] >= lower) {
            messages() << "P_MIN : " << lower << ", SHIFT_P : " << (mcp - pressures[0]) << std::endl;
            return false;
        }
        int row = -1;
        if (regularSearch(pressures.data(), lastPressureIndex, lower, row) != 0)
            fatalError(kExitInputError, "Incorrect Pressure for CSATInterpolation, P= ", lower, "\n");
        table->bandRow[sz(t)] = row;
        table->kValues(row, t, kValues);
        buildRefinedTable(t, temperatures[sz(t)], z, *table, useOwnerFlash, sample);
    }
    // Tables are made on every thread's fluid: each one counts.
    std::atomic_ref<int>(Statistics::instance().tieLineCount).fetch_add(1, std::memory_order_relaxed);
    tableSets[0].tables.push_back(std::move(table));
    // Tables of overall compositions are found again by their feed.
    if (useOwnerFlash && z.size() == sz(nc))
        tableIndex.add(static_cast<int>(tableSets[0].tables.size()) - 1, z);
    return true;
}

int CSAT_Interpolation::tabulateComposition(std::span<const double> z, TieLineTable& table, bool useOwnerFlash,
                                            bool sample)
{
    for (int t = 0; t < nTemp; ++t) {
        bool found = false;
        for (int r = 0; r < nPres; ++r) {
            if (r == 0) {
                // Wilson only at the very first node; each later column
                // starts from the first tie-line of the one before.
                if (t > 0) table.kValues(0, t - 1, kValues);
                else (useOwnerFlash ? owner : gammaFluid)->wilsonKValues(pressures[0], temperatures[0], kValues.data());
            }
            savedKValues = kValues;
            const int result = flashAtNode(pressures[sz(r)], temperatures[sz(t)], z, useOwnerFlash);
            if (result >= 0 && tieLineLengthSquared(flashCompositions, nc) >= kTrivialLengthSquared) {
                table.setTieLine(r, t, flashCompositions);
                continue;
            }
            kValues = savedKValues;
            found = true;
            const int critical = computeMinimumCriticalPressure(r, t, z, table, useOwnerFlash, sample);
            if (critical == kCriticalPressureFound) break;
            if (critical == kCriticalPressureFailed) return -1;
        }
        if (!found) {
            table.mcp[sz(t)] = -1.0;
            table.criticalRow[sz(t)] = -1;
        }
    }
    return 0;
}

int CSAT_Interpolation::computeMinimumCriticalPressure(int r, int t, std::span<const double> z, TieLineTable& table,
                                                       bool useOwnerFlash, bool)
{
    if (r == 0) {
        // More pressure nodes leave the first one where it is: only a lower
        // first node can find a split that lies below it.
        messages() << "\nMCP AT P_0: single phase at the first pressure node, P_MIN = " << pressures[0]
                   << " bar; only a smaller P_MIN (CSAT value 2) can tabulate it, when it splits at lower pressures\n";
        return kCriticalPressureFailed;
    }
    const double T = temperatures[sz(t)];
    savedKValues = kValues;
    double lower = pressures[sz(r - 1)];
    double upper = pressures[sz(r)];
    const double P1 = lower;
    const double P2 = upper;
    for (int step = 0; step < kBisectionLimit; ++step) {
        const double mid = (lower + upper) * 0.5;
        kValues = savedKValues;
        const int result = flashAtNode(mid, T, z, useOwnerFlash);
        const double d2 = result >= 0 ? tieLineLengthSquared(flashCompositions, nc) : 0.0;
        bool accept = false;
        if (d2 > kTwoPhaseLengthSquared) {
            lower = mid;
            savedKValues = kValues;
        } else if (d2 >= kTrivialLengthSquared) {
            accept = true;
        } else {
            upper = mid;
        }
        if (!accept && upper - lower < kBracketWidth) {
            if (d2 > kTwoPhaseLengthSquared) {
                if (P2 - mid < kNodeTolerance) {
                    table.setTieLine(r, t, flashCompositions);
                    return kCriticalPointAtNode;
                }
                if (mid - P1 < kNodeTolerance) {
                    messages() << "ERROR IN MCP CALCULATION: NON-TRIVIAL TIE-SIMPLEX AT P1\n";
                    return kCriticalPressureFailed;
                }
                accept = true;
            } else if (d2 != 0.0) {
                accept = true;
            }
        }
        if (accept) {
            table.mcp[sz(t)] = mid;
            table.criticalRow[sz(t)] = r;
            table.setTieLine(r, t, flashCompositions);
            return kCriticalPressureFound;
        }
    }
    messages() << "\nERROR: ITERATION # EXCEEDS 1000 IN MCP COMPUTATION\n";
    return kCriticalPressureFailed;
}

int CSAT_Interpolation::buildRefinedTable(int t, double T, std::span<const double> z, TieLineTable& table,
                                          bool useOwnerFlash, bool)
{
    for (int k = nRefined - 1; k >= 1; --k) {
        const double P = table.mcp[sz(t)] - shiftP * refinementFractions[sz(k)];
        if (flashAtNode(P, T, z, useOwnerFlash) < 0) {
            // Whatever the logging levels: the band of t is lost.
            std::cout << "\nERROR: FAILURE IN REFINED TABLE CONSTRUCTION FOR T = " << T << std::endl;
            table.refinementFailed[sz(t)] = true;
            return 0;
        }
        std::span<double> refined = table.refinedTieLine(k, t);
        std::copy(flashCompositions.begin(), flashCompositions.end(), refined.begin());
    }
    return 1;
}
