// Cost of the tie-line look-up against the stability test and flash it
// replaces, for the cells of a depletion path.
//
// Fluid: methane, propane and n-decane (Peng-Robinson), 360 K.  Cells: the
// feed (0.5, 0.2, 0.3) at 64 pressures from 240 down to 40 bar.  Tables:
// a warm set of N = 10, 100 and 1000 tables, N - 1 of other compositions
// (methane 0.25 to 0.65, propane 0.05 to 0.35: at 1000 tables about 80 of
// them lie within the composition index's reach of the feed) and the feed's
// own table last or first.  Before the composition index every look-up
// walked the list in creation order, so the feed's table last was the
// worst case (5.8 and 2.0 times cheaper than stability test and flash at
// 100 and 1000 tables); with it the tables tabulated near the composition
// are tried first, nearest first, and the order of creation no longer
// matters.  For each N the
// fluid with CSAT answers every cell by detectPhaseChange (no table is made
// while timing); the reference is the fluid without CSAT: detectPhaseChange
// (stability test) and, for two-phase cells, flash, on the same cells with
// warm per-cell K-values.
//
// Printed: microseconds per cell of both, their ratio (target: the look-up
// at least 10 times cheaper), and the growth of the look-up time with N.
// Times on a shared machine are noisy: report them with the load.
//
// Run: build/bench/csat-lookup/csat_lookup_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "CSAT/CSAT_Interpolation.h"
#include "Common/Logger.h"
#include "EOSTestFluid.h"
#include "Fluids/CompositionalFluid.h"
#include "Layout/PhaseIndices.h"

using namespace fluid_test;
using L = CellPropertyLayout;

namespace {

constexpr int kCells = 64;
constexpr double kTemperature = 360.0;
const std::vector<double> kFeed = {0.5, 0.2, 0.3};

void input(bool csat)
{
    SimulatorData& data = freshInput(3, 2, kCells);
    setPhaseIndices(0, 1, -1);
    data.fluid.componentNames = {"C1", "C3", "NC10"};
    // 29 pressure nodes over [20, 300], one temperature, line tolerance
    // 1e-3 (above the error of the linear blend between nodes 10 bar
    // apart), boundary tolerance 1e-3, shiftP 10, 6 refined nodes.
    data.fluid.csatParameters = {29, 20.0, 300.0, 1, kTemperature, kTemperature, 1e-3, 1e-3, 1.0, 10.0, 6, 0, 0};
    data.fluid.isCSAT = csat;
    data.fluid.fillCsatSettings();
}

std::vector<std::vector<ADscalar>> depletionCells()
{
    std::vector<std::vector<ADscalar>> cells;
    for (int c = 0; c < kCells; ++c) {
        std::vector<ADscalar> row(static_cast<std::size_t>(GlobalCounts::propertyCount));
        row[L::PRES] = 240.0 - 200.0 * c / (kCells - 1);
        row[L::TEMP] = kTemperature;
        for (int i = 0; i < 3; ++i) row[L::ZC + i] = kFeed[static_cast<std::size_t>(i)];
        cells.push_back(row);
    }
    return cells;
}

// Seconds per cell of `pass` (one pass over every cell), the best of
// several timed repetitions.
template <class Pass>
double secondsPerCell(Pass pass)
{
    pass();  // warm
    double best = 1e300;
    for (int repetition = 0; repetition < 7; ++repetition) {
        const auto start = std::chrono::steady_clock::now();
        int passes = 0;
        std::chrono::duration<double> elapsed{};
        do {
            pass();
            ++passes;
            elapsed = std::chrono::steady_clock::now() - start;
        } while (elapsed.count() < 0.05);
        best = std::min(best, elapsed.count() / passes / kCells);
    }
    return best;
}

} // namespace

int main()
{
    ovrix::ADworkspace::initializeThisThread();
    // The tabulation's messages (a feed it cannot tabulate) stay quiet.
    Logger::instance().setScreenLevel(0);
    std::vector<std::vector<ADscalar>> cells;

    // Reference: stability test, then the flash of two-phase cells.
    input(false);
    cells = depletionCells();
    CompositionalFluid conventional;
    int twoPhaseCells = 0;
    const double reference = secondsPerCell([&] {
        twoPhaseCells = 0;
        for (int c = 0; c < kCells; ++c) {
            int state = kVapourOnly;
            double work = 0.0;
            conventional.detectPhaseChange(cells[c].data(), c, state, work);
            if (state == kTwoPhase) {
                conventional.flash(cells[c].data(), c, work);
                ++twoPhaseCells;
            }
        }
    });
    std::printf("stability test + flash: %.3f us per cell (%d of %d cells two-phase)\n", reference * 1e6,
                twoPhaseCells, kCells);

    double first = 0.0;
    for (const bool feedLast : {true, false}) {
        std::printf("the feed's own table %s\n", feedLast ? "last" : "first");
        for (const int tables : {10, 100, 1000}) {
            input(true);
            CompositionalFluid tabulated;
            CSAT_Interpolation& c = *tabulated.csatInterpolation;
            if (!feedLast) c.addTieSimplex(kFeed, true, false);
            std::mt19937 random(7);
            std::uniform_real_distribution<double> u(0.0, 1.0);
            while (static_cast<int>(c.tableSets[0].tables.size()) < tables - (feedLast ? 1 : 0)) {
                // Other feeds: methane 0.25 .. 0.65, propane 0.05 .. 0.35.
                const double c1 = 0.25 + 0.4 * u(random);
                const double c3 = 0.05 + 0.3 * u(random);
                c.addTieSimplex(std::vector<double>{c1, c3, 1.0 - c1 - c3}, true, false);
            }
            if (feedLast) c.addTieSimplex(kFeed, true, false);
            const std::size_t warm = c.tableSets[0].tables.size();
            int answered = 0;
            const double lookup = secondsPerCell([&] {
                answered = 0;
                for (int k = 0; k < kCells; ++k) {
                    int state = kVapourOnly;
                    double work = 0.0;
                    tabulated.detectPhaseChange(cells[k].data(), k, state, work);
                    if (work == 0.0) ++answered;
                }
            });
            if (tables == 10) first = lookup;
            std::printf("  %4zu tables (%zu made while timing): %.3f us per cell, %d of %d cells answered by the "
                        "tables; %.1f times cheaper than stability test + flash; %.2f times the 10-table time\n",
                        warm, c.tableSets[0].tables.size() - warm, lookup * 1e6, answered, kCells,
                        reference / lookup, lookup / first);
        }
    }
    return 0;
}
