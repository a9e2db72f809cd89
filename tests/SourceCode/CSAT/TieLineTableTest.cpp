// The tie-line tables and their tabulation and look-up over an analytic
// binary whose two-phase region closes at a known critical pressure:
//     y = (1/2 + h, 1/2 - h), x = (1/2 - h, 1/2 + h),  h = 0.4 sqrt((Pc - P) / Pc)
// below Pc, a trivial split (x = y = z) at and above it.  Every binary
// composition lies on the line of its tie-line, so the lever rule decides
// the state.  Covered: the regular search's case table (the last node lies
// in the last interval), a fresh table, the settings the tabulation refuses,
// the minimum critical pressure and the refined band against the analytic
// Pc, the look-up's lever rule and single-phase answers, continuity of the
// tie-line interpolation at every band boundary with its derivative against
// central differences, a failed refined band, a failed re-flash that gives
// no answer, the table count from several threads, and the search timers
// that leave the registry when their tabulation dies.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "CSAT/CSAT_Interpolation.h"
#include "CSAT/TieLineFlash.h"
#include "Common/Statistics.h"
#include "FiniteDifference.h"
#include "Input/FluidData.h"
#include "OutputCapture.h"
#include "CSATTestSupport.h"

using ovrix::ADscalar;
using trux_test::literal;
using trux_test::quietly;

namespace {

constexpr double kPc = 100.0;
const std::vector<double> kFeed = {0.6, 0.4};

double halfSpread(double P) { return P < kPc ? 0.4 * std::sqrt((kPc - P) / kPc) : 0.0; }

// The analytic binary; every split fails with `failAll`, and inside
// (failAbove, failBelow).
class BinaryFlash : public TieLineFlash {
public:
    void wilsonKValues(double, double, double* K) override
    {
        K[0] = 2.0;
        K[1] = 0.5;
    }
    int split(double P, double, const double* z, double* K, double* x, double* nu, double) override
    {
        ++splits;
        if (failAll || (P > failAbove && P < failBelow)) return -1;
        const double h = halfSpread(P);
        if (h == 0.0) {
            x[0] = x[2] = z[0];
            x[1] = x[3] = z[1];
        } else {
            x[0] = 0.5 + h;
            x[1] = 0.5 - h;
            x[2] = 0.5 - h;
            x[3] = 0.5 + h;
        }
        nu[0] = (z[0] - x[2]) / (x[0] - x[2]);
        nu[1] = 1.0 - nu[0];
        K[0] = x[0] / x[2];
        K[1] = x[1] / x[3];
        return 0;
    }
    bool isLiquidLike(double, double, const std::vector<double>& z) override { return z[0] < 0.5; }

    int splits = 0;
    bool failAll = false;
    double failAbove = 0.0;
    double failBelow = 0.0;
};

// CSAT of the binary: 11 pressure nodes over [20, 120], one temperature,
// line tolerance 1e-3, boundary tolerance 1e-2, shiftP 10, 5 refined nodes.
CsatSettings binarySettings()
{
    CsatSettings s;
    s.phaseCount = 2;
    s.componentCount = 2;
    s.pressureNodes = 11;
    s.pressureMin = 20.0;
    s.pressureMax = 120.0;
    s.temperatureNodes = 1;
    s.temperatureMin = 350.0;
    s.temperatureMax = 350.0;
    s.csatItem7 = 1e-3;
    s.twoPhaseItem8 = 1e-2;
    s.twoPhaseItem9 = 1.0;
    s.twoPhaseItem10 = 10.0;
    s.twoPhaseItem11 = 5;
    return s;
}

std::vector<ADscalar> constants(const std::vector<double>& v) { return {v.begin(), v.end()}; }

} // namespace

// ---------------------------------------------------------------------------
// Records and the search

TEST(TieLineTable, RegularSearchCases)
{
    const double grid[] = {10.0, 20.0, 30.0, 40.0};
    struct Case {
        const char* name;
        int last;
        double x;
        int result;
        int index;
    } cases[] = {
        {"first node", 3, 10.0, 0, 0},
        {"inside", 3, 25.0, 0, 1},
        {"last node: the last interval", 3, 40.0, 0, 2},
        {"just below the first node", 3, 10.0 - 1e-9, -1, -7},
        {"just above the last node", 3, 40.0 + 1e-9, -1, -7},
        {"NaN", 3, std::nan(""), -1, -7},
        {"two nodes, outside", 1, 55.0, 0, 0},
        {"two nodes, last node", 1, 20.0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int index = -7;
        int result = 0;
        const std::string out =
            trux_test::captureStdout(3, [&] { result = regularGridSearch(grid, c.last, c.x, index); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(out, c.result == 0 ? "" : "Regular search failure\n");
    }
}

TEST(TieLineTable, FreshTableAndItsAccessors)
{
    TieLineTable table(2, 3, 4, 2, 3);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(table.mcp[t], -1.0);
        EXPECT_EQ(table.criticalRow[t], -1);
        EXPECT_EQ(table.bandRow[t], -1);
        EXPECT_FALSE(table.refinementFailed[t]);
        for (int r = 0; r < 4; ++r)
            for (double v : table.tieLine(r, t)) EXPECT_EQ(v, 0.0);
    }
    const std::vector<double> line = {0.6, 0.3, 0.1, 0.2, 0.3, 0.5};
    table.setTieLine(2, 1, line);
    std::vector<double> K(17, 9.0);
    table.kValues(2, 1, K);
    EXPECT_EQ(K, (std::vector<double>{0.6 / 0.2, 0.3 / 0.3, 0.1 / 0.5}));
    // Refined node 0 is the critical tie-line's own storage.
    table.criticalRow[1] = 2;
    EXPECT_EQ(table.refinedTieLine(0, 1).data(), table.tieLine(2, 1).data());
    table.refinedTieLine(0, 1)[0] = 0.7;
    EXPECT_EQ(table.tieLine(2, 1)[0], 0.7);
    // Refined nodes 1 and 2 have slots of their own.
    for (int k = 1; k < 3; ++k)
        for (double& v : table.refinedTieLine(k, 1)) v = 5.0;
    for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 2; ++t)
            for (double v : table.tieLine(r, t)) EXPECT_NE(v, 5.0);
    // A set skips null entries.
    TieLineTableSet set(2);
    set.tables.push_back(nullptr);
    set.tables.push_back(std::make_unique<TieLineTable>(2, 3, 4, 2, 3));
}

// ---------------------------------------------------------------------------
// Settings

TEST(CSAT_Interpolation, RefusesSettingsItCannotServe)
{
    struct Case {
        void (*edit)(CsatSettings&);
        const char* message;
    } cases[] = {
        {[](CsatSettings& s) { s.twoPhaseItem11 = 1; },
         "CSAT keyword: 1 refined pressure nodes (value 11); the refined band needs at least 2. Exit...\n"},
        {[](CsatSettings& s) { s.twoPhaseItem11 = 0; },
         "CSAT keyword: 0 refined pressure nodes (value 11); the refined band needs at least 2. Exit...\n"},
        {[](CsatSettings& s) { s.pressureNodes = 1; },
         "CSAT keyword: 1 pressure nodes (value 1); the tie-line look-up needs at least 2. Exit...\n"},
        {[](CsatSettings& s) { s.temperatureNodes = 0; },
         "CSAT keyword: 0 temperature nodes (value 4); the tie-line tabulation needs at least 1. Exit...\n"},
        {[](CsatSettings& s) { s.pressureMax = s.pressureMin; },
         "CSAT keyword: 11 pressure nodes over the empty range from 20 to 20 (values 2 and 3). Exit...\n"},
        {[](CsatSettings& s) {
             s.temperatureNodes = 3;
             s.temperatureMax = s.temperatureMin;
         },
         "CSAT keyword: 3 temperature nodes over the empty range from 350 to 350 (values 5 and 6). Exit...\n"},
        // No tie-line is sampled: a count would be lost without a word.
        {[](CsatSettings& s) { s.twoPhaseItem12 = 5; },
         "CSAT keyword: 5 samples per tie-line (value 12); the tie-line tabulation keeps no samples: give 0. "
         "Exit...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CsatSettings s = binarySettings();
        c.edit(s);
        EXPECT_EXIT(quietly([&] { checkTieLineSettings(s); }), testing::ExitedWithCode(1), literal(c.message));
    }
}

TEST(CSAT_Interpolation, GridAndRefinementFractions)
{
    BinaryFlash engine;
    CsatSettings s = binarySettings();
    s.twoPhaseItem11 = 2;
    CSAT_Interpolation two(s, &engine);
    EXPECT_EQ(two.refinementFractions, (std::vector<double>{0.0, 1.0}));
    EXPECT_FALSE(two.interpolateInTemperature);
    EXPECT_EQ(two.temperatures, (std::vector<double>{350.0}));
    EXPECT_DOUBLE_EQ(two.pressures[10], 120.0);
    EXPECT_DOUBLE_EQ(two.pressures[3], 50.0);
    s.twoPhaseItem11 = 4;
    CSAT_Interpolation four(s, &engine);
    // w[4 - i] = 1 - ln i / ln 4.
    EXPECT_DOUBLE_EQ(four.refinementFractions[0], 0.0);
    EXPECT_DOUBLE_EQ(four.refinementFractions[1], 1.0 - std::log(3.0) / std::log(4.0));
    EXPECT_DOUBLE_EQ(four.refinementFractions[2], 0.5);
    EXPECT_DOUBLE_EQ(four.refinementFractions[3], 1.0);
}

// ---------------------------------------------------------------------------
// Tabulation against the analytic critical pressure

TEST(CSAT_Interpolation, TabulatesTheCriticalPressureAndTheRefinedBand)
{
    BinaryFlash engine;
    CSAT_Interpolation c(binarySettings(), &engine);
    const std::vector<double> z = {0.6, 0.4};
    ASSERT_TRUE(c.addTieSimplex(z, true, false));
    ASSERT_EQ(c.tableSets[0].tables.size(), 1u);
    const TieLineTable& table = *c.tableSets[0].tables[0];
    // Accepted where the split's length lies between the trivial and the
    // two-phase thresholds: 9e-8 <= 8 h^2 <= 8.1e-7.
    const double M = table.mcp[0];
    EXPECT_LT(M, kPc);
    EXPECT_GT(M, kPc * (1.0 - 8.1e-7 / 8.0 / 0.16));
    EXPECT_EQ(table.criticalRow[0], 8);  // the first node above Pc: 100 -> row 8 (node 100 itself is trivial)
    EXPECT_EQ(table.bandRow[0], 6);      // M - 10 lies in [80, 90)
    EXPECT_FALSE(table.refinementFailed[0]);
    // Every stored regular and refined tie-line is the analytic one.
    for (int r = 0; r < table.criticalRow[0]; ++r) {
        const double h = halfSpread(c.pressures[r]);
        EXPECT_NEAR(table.tieLine(r, 0)[0], 0.5 + h, 1e-15) << r;
        EXPECT_NEAR(table.tieLine(r, 0)[3], 0.5 + h, 1e-15) << r;
    }
    for (int k = 1; k < c.nRefined; ++k) {
        const double P = M - c.shiftP * c.refinementFractions[k];
        EXPECT_NEAR(table.refinedTieLine(k, 0)[0], 0.5 + halfSpread(P), 1e-15) << k;
    }
    // Rows above the critical row stay empty.
    for (int r = table.criticalRow[0] + 1; r < c.nPres; ++r) EXPECT_EQ(table.tieLine(r, 0)[0], 0.0);
}

TEST(CSAT_Interpolation, CompositionsThatCannotBeTabulated)
{
    BinaryFlash engine;
    // Single-phase at the first node: no table.
    CsatSettings s = binarySettings();
    s.pressureMin = 100.0;
    s.pressureMax = 200.0;
    CSAT_Interpolation high(s, &engine);
    const std::string mcpAtFirst = trux_test::captureStdout(3, [&] { EXPECT_FALSE(high.addTieSimplex(kFeed, true, false)); });
    EXPECT_EQ(mcpAtFirst, "\nMCP AT P_0: single phase at the first pressure node, P_MIN = 100 bar; only a smaller "
                          "P_MIN (CSAT value 2) can tabulate it, when it splits at lower pressures\n");
    EXPECT_TRUE(high.tableSets[0].tables.empty());
    // The remedy the message names works: from 60 bar the split is found.
    // (More pressure nodes, which the message once named, do not move the
    // first node.)
    s.pressureMin = 60.0;
    CSAT_Interpolation lower(s, &engine);
    const std::string found = trux_test::captureStdout(3, [&] { EXPECT_TRUE(lower.addTieSimplex(kFeed, true, false)); });
    EXPECT_EQ(found.find("MCP AT P_0"), std::string::npos) << found;
    s.pressureMin = 100.0;
    s.pressureNodes *= 4;
    CSAT_Interpolation denser(s, &engine);
    trux_test::captureStdout(3, [&] { EXPECT_FALSE(denser.addTieSimplex(kFeed, true, false)); });
    // A band that would reach below the first node.
    s = binarySettings();
    s.twoPhaseItem10 = 85.0;
    CSAT_Interpolation wide(s, &engine);
    const std::string band = trux_test::captureStdout(3, [&] { EXPECT_FALSE(wide.addTieSimplex(kFeed, true, false)); });
    EXPECT_EQ(band.rfind("P_MIN : ", 0), 0u) << band;
    EXPECT_NE(band.find(", SHIFT_P : "), std::string::npos);
    EXPECT_TRUE(wide.tableSets[0].tables.empty());
}

// ---------------------------------------------------------------------------
// Look-up

TEST(CSAT_Interpolation, LookupByTheLeverRule)
{
    BinaryFlash engine;
    CSAT_Interpolation c(binarySettings(), &engine);
    int state = -5;
    // The first look-up tabulates; the interpolated tie-line at 45 bar is
    // the blend of the nodes 40 and 50.
    const double P = 45.0;
    const double y0 = 0.5 * (0.5 + halfSpread(40.0)) + 0.5 * (0.5 + halfSpread(50.0));
    const double x0 = 1.0 - y0;
    const double nu = 0.3;
    const double z0 = (nu * y0 + (1.0 - nu) * x0) * (1.0 + 2e-6) - 1e-6;  // before the regularisation
    const std::vector<ADscalar> z = constants({z0, 1.0 - z0});
    EXPECT_EQ(c.interpolate(P, 350.0, z.data(), state), 1);
    EXPECT_EQ(state, kLookupTwoPhase);
    EXPECT_NEAR(c.phaseFractionResult[0], nu, 1e-12);
    EXPECT_NEAR(c.tieLineResult[0], y0, 1e-15);
    std::vector<ADscalar> x(4), fractions(2);
    c.copyResult(P, 350.0, x.data(), fractions.data());
    EXPECT_EQ(x[2].value, c.tieLineResult[2]);
    EXPECT_EQ(fractions[1].value, 1.0 - c.phaseFractionResult[0]);
    // Later look-ups are answered without a flash.
    const int splits = engine.splits;
    struct Case {
        double P;
        double z0;
        int state;
    } cases[] = {
        {45.0, 0.5, kLookupTwoPhase},
        {30.0, 0.999, kLookupPhase0},   // beyond the vapour end point
        {30.0, 0.001, kLookupPhase1},   // beyond the liquid end point
        {105.0, 0.6, kLookupPhase0},    // above Pc, on the critical line: Li (mock) says vapour
        {105.0, 0.4, kLookupPhase1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.P);
        const std::vector<ADscalar> zk = constants({k.z0, 1.0 - k.z0});
        EXPECT_EQ(c.interpolate(k.P, 350.0, zk.data(), state), 1);
        EXPECT_EQ(state, k.state);
    }
    EXPECT_EQ(engine.splits, splits);
    EXPECT_EQ(c.tableSets[0].tables.size(), 1u);
    // Outside the grid: no answer.
    const std::string out = trux_test::captureStdout(3, [&] { EXPECT_EQ(c.interpolate(130.0, 350.0, z.data(), state), 0); });
    EXPECT_EQ(state, kLookupNoAnswer);
    EXPECT_EQ(out, "Regular search failure\nIncorrect Pressure/Temperature for CSATInterpolation, P= [ 130 ]   [ ]\n");
}

// Near the dominant end point the look-up re-flashes; a failed re-flash is
// no answer (the fluid then decides by its stability test), and it makes no
// new table.
TEST(CSAT_Interpolation, FailedReflashNearTheBoundaryGivesNoAnswer)
{
    BinaryFlash engine;
    CSAT_Interpolation c(binarySettings(), &engine);
    ASSERT_TRUE(c.addTieSimplex(kFeed, true, false));
    engine.failAll = true;
    const double y0 = 0.5 + halfSpread(40.0);
    const std::vector<ADscalar> z = constants({y0 - 1e-3, 1.0 - y0 + 1e-3});
    int state = 7;
    const std::string out = trux_test::captureStdout(3, [&] { EXPECT_EQ(c.interpolate(40.0, 350.0, z.data(), state), 0); });
    EXPECT_EQ(state, kLookupNoAnswer);
    EXPECT_EQ(out, "\n\nNEGATIVE FLASH PROBLEM, SUPPOSE GAS FOR p = 40\n");
    EXPECT_EQ(c.tableSets[0].tables.size(), 1u);
    // Away from the boundary no flash is made at all.
    const std::vector<ADscalar> middle = constants({0.5, 0.5});
    EXPECT_EQ(c.interpolate(40.0, 350.0, middle.data(), state), 1);
    EXPECT_EQ(state, kLookupTwoPhase);
    // A component below 1e-4 is never re-flashed.
    engine.failAll = false;
    CSAT_Interpolation tiny(binarySettings(), &engine);
    ASSERT_TRUE(tiny.addTieSimplex(kFeed, true, false));
    const int splits = engine.splits;
    const std::vector<ADscalar> pure = constants({0.0, 1.0});
    EXPECT_EQ(tiny.interpolate(20.0, 350.0, pure.data(), state), 1);
    EXPECT_EQ(state, kLookupPhase1);
    EXPECT_EQ(engine.splits, splits);
}

// ---------------------------------------------------------------------------
// Interpolation in pressure with derivatives

TEST(CSAT_Interpolation, TieLineIsContinuousAndItsDerivativeMatches)
{
    BinaryFlash engine;
    CSAT_Interpolation c(binarySettings(), &engine);
    ASSERT_TRUE(c.addTieSimplex(kFeed, true, false));
    const TieLineTable& table = *c.tableSets[0].tables[0];
    const double M = table.mcp[0];
    ovrix::ADvector_T out(4);
    // Value of entry 0 at P; the row and the caller's coordinate from the
    // regular search as the gamma-space interpolation forms them.
    const auto at = [&](double P, bool derivatives, double* slope = nullptr) {
        int row = 0;
        EXPECT_EQ(c.regularSearch(c.pressures.data(), c.lastPressureIndex, P, row), 0);
        ADscalar p(P);
        if (derivatives) p.makeIndependent(0);
        ADscalar s = p;
        s *= 1.0 / (c.pressures[row + 1] - c.pressures[row]);
        s.value = (P - c.pressures[row]) / (c.pressures[row + 1] - c.pressures[row]);
        EXPECT_TRUE(c.interpolateTieLine(p, 0, row, s, table, out));
        std::vector<double> values(4);
        c.tieLineAtNode(P, 0, row, s.value, table, values);
        EXPECT_EQ(values[0], out[0].value) << P;
        if (slope) *slope = out[0].derivative(0);
        if (!derivatives) {
            EXPECT_TRUE(out[0].isConstant());
        }
        return out[0].value;
    };
    const double band = M - c.shiftP;
    const double boundaries[] = {c.pressures[3], c.pressures[table.bandRow[0]], band,
                                 M - c.shiftP * c.refinementFractions[2], M - c.shiftP * c.refinementFractions[1], M};
    for (double b : boundaries) {
        SCOPED_TRACE(b);
        EXPECT_NEAR(at(b - 1e-9, false), at(b + 1e-9, false), 1e-6);
    }
    // At and above M: the critical tie-line without derivatives.
    double slope = 1.0;
    EXPECT_EQ(at(M, true, &slope), table.refinedTieLine(0, 0)[0]);
    EXPECT_EQ(slope, 0.0);
    EXPECT_TRUE(out[0].isConstant());
    // At the band's lower end: the last refined node.
    EXPECT_EQ(at(band, false), table.refinedTieLine(c.nRefined - 1, 0)[0]);
    // Inside each band: the derivative against central differences.
    const double inside[] = {33.0, (c.pressures[table.bandRow[0]] + band) / 2.0,
                             M - c.shiftP * 0.5 * (c.refinementFractions[3] + c.refinementFractions[4]),
                             M - c.shiftP * 0.5 * c.refinementFractions[1]};
    for (double P : inside) {
        SCOPED_TRACE(P);
        at(P, true, &slope);
        const double h = 1e-7;
        EXPECT_TRUE(trux_test::derivativeMatches(slope, [&](double q) { return at(q, false); }, P, h, 1e-6));
    }
}

TEST(CSAT_Interpolation, FailedRefinedBandIsSkippedOnlyInside)
{
    BinaryFlash engine;
    CSAT_Interpolation c(binarySettings(), &engine);
    ASSERT_TRUE(c.addTieSimplex(kFeed, true, false));
    TieLineTable& table = *c.tableSets[0].tables[0];
    table.refinementFailed[0] = true;
    ovrix::ADvector_T out(4);
    out[0] = -3.0;
    const double M = table.mcp[0];
    EXPECT_FALSE(c.interpolateTieLine(M - 1.0, 0, 7, 0.5, table, out));
    EXPECT_EQ(out[0].value, -3.0);
    std::vector<double> x(4);
    EXPECT_FALSE(c.tieLineAtNode(M - 1.0, 0, 7, 0.5, table, x));
    EXPECT_TRUE(c.interpolateTieLine(45.0, 0, 2, 0.5, table, out));
    EXPECT_TRUE(c.interpolateTieLine(M, 0, 7, 0.5, table, out));
}

TEST(CSAT_Interpolation, RefinedFlashFailureIsRecordedAndTheTableKept)
{
    BinaryFlash engine;
    CSAT_Interpolation c(binarySettings(), &engine);
    // Only the refined node next to the critical point (98.61 bar) lies in
    // this window: the sweep's nodes and the bisection's midpoints do not.
    engine.failAbove = 98.5;
    engine.failBelow = 98.7;
    const std::string out = trux_test::captureStdout(0, [&] { EXPECT_TRUE(c.addTieSimplex(kFeed, true, false)); });
    ASSERT_EQ(c.tableSets[0].tables.size(), 1u);
    EXPECT_TRUE(c.tableSets[0].tables[0]->refinementFailed[0]);
    EXPECT_NE(out.find("\nERROR: FAILURE IN REFINED TABLE CONSTRUCTION FOR T = 350\n"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Run statistics

TEST(CSAT_Interpolation, TablesOfEveryThreadAreCounted)
{
    Statistics& statistics = Statistics::instance();
    statistics.tieLineCount = 0;
    constexpr int kThreads = 4;
    constexpr int kTablesPerThread = 3;
    int team = 0;
#pragma omp parallel num_threads(kThreads)
    {
#pragma omp single
        team = omp_get_num_threads();
        BinaryFlash engine;
        CSAT_Interpolation c(binarySettings(), &engine);
        for (int k = 0; k < kTablesPerThread; ++k) c.addTieSimplex(kFeed, true, false);
    }
    EXPECT_GT(team, 1);
    EXPECT_EQ(statistics.tieLineCount, team * kTablesPerThread);
}

TEST(CSAT_Interpolation, DestroyedTimersLeaveTheRegistry)
{
    Statistics& statistics = Statistics::instance();
    statistics.resetAll();
    {
        BinaryFlash engine;
        CSAT_Interpolation c(binarySettings(), &engine);
        std::vector<ADscalar> z = constants({0.5, 0.5});
        int state = 0;
        c.interpolate(45.0, 350.0, z.data(), state);
        EXPECT_GT(c.subcriticalTimer.ticks + c.supercriticalTimer.ticks, 0);
    }
    int named = 0;
    for (const Statistics::NamedTimer& entry : statistics.timers()) {
        if (std::strcmp(entry.name, "CSAT SubCrit Search") != 0 && std::strcmp(entry.name, "CSAT SupCrit Search") != 0)
            continue;
        ++named;
        EXPECT_EQ(entry.timer, nullptr);
        EXPECT_GE(entry.retiredTicks, 0);
    }
    EXPECT_EQ(named, 2);
}

// ---------------------------------------------------------------------------
// The composition index of the look-up

// A feed is filed in its cell and the cells around it: a composition across
// a cell face finds it, one two cells away does not; lists are ascending.
TEST(TieLineTableIndex, FeedsAreFoundFromTheirCellAndItsNeighbours)
{
    TieLineTableIndex index(4);
    const double w = TieLineTableIndex::kCellWidth;
    const std::vector<double> feed = {0.5 * w + 10 * w, 0.3, 0.2, 0.5 - 10.5 * w};
    index.add(3, feed);
    index.add(1, feed);
    std::vector<double> z = feed;
    EXPECT_EQ(std::vector<int>(index.near(z).begin(), index.near(z).end()), (std::vector<int>{1, 3}));
    z[0] = feed[0] + 0.9 * w;  // across the face above
    EXPECT_EQ(index.near(z).size(), 2u);
    z[0] = feed[0] - 0.9 * w;  // across the face below
    EXPECT_EQ(index.near(z).size(), 2u);
    z[0] = feed[0] + 2.0 * w;
    EXPECT_TRUE(index.near(z).empty());
    // The fourth fraction is not an axis: the first three fix the cell.
    z = feed;
    z[3] = 0.9;
    EXPECT_EQ(index.near(z).size(), 2u);
    z = feed;
    z[1] += 0.001;
    EXPECT_NEAR(index.feedDistanceSquared(3, z), 1e-6, 1e-18);
}

// Two tables whose tie-lines both pass through a composition: the one
// tabulated nearer to it answers; a composition far from every feed is
// still answered (by the oldest table whose line passes through it).
TEST(CSAT_Interpolation, TheTableTabulatedNearestAnswersFirst)
{
    BinaryFlash engine;
    CSAT_Interpolation c(binarySettings(), &engine);
    ASSERT_TRUE(c.addTieSimplex(kFeed, true, false));
    ASSERT_TRUE(c.addTieSimplex(std::vector<double>{0.3, 0.7}, true, false));
    // The second table's tie-lines moved by 2e-4 along the binary: both
    // lines stay within the line tolerance of every binary composition, and
    // the answer shows which table gave it.
    TieLineTable& second = *c.tableSets[0].tables[1];
    for (int r = 0; r <= second.criticalRow[0]; ++r) {
        const std::span<double> x = second.tieLine(r, 0);
        x[0] += 2e-4;
        x[1] -= 2e-4;
    }
    const int splits = engine.splits;
    int state = -5;
    const double P = 40.0;
    const std::vector<ADscalar> nearSecond = constants({0.3, 0.7});
    ASSERT_EQ(c.interpolate(P, 350.0, nearSecond.data(), state), 1);
    EXPECT_DOUBLE_EQ(c.tieLineResult[0], 0.5 + halfSpread(P) + 2e-4);
    const std::vector<ADscalar> nearFirst = constants({0.62, 0.38});
    ASSERT_EQ(c.interpolate(P, 350.0, nearFirst.data(), state), 1);
    EXPECT_DOUBLE_EQ(c.tieLineResult[0], 0.5 + halfSpread(P));
    const std::vector<ADscalar> far = constants({0.05, 0.95});
    ASSERT_TRUE(c.tableIndex.near(std::vector<double>{0.05, 0.95}).empty());
    ASSERT_EQ(c.interpolate(P, 350.0, far.data(), state), 1);
    EXPECT_EQ(state, kLookupPhase1);
    EXPECT_DOUBLE_EQ(c.tieLineResult[0], 0.5 + halfSpread(P));
    EXPECT_EQ(engine.splits, splits);
    EXPECT_EQ(c.tableSets[0].tables.size(), 2u);
}
