// The K-value fluid: its settings and their refusals; the tables built by a
// flash whose K-values are known in closed form (a binary with
// K_i = c_i(T) / P), their envelopes, the retry and the end of a failing
// flash, the march that cannot end, and compute -> save -> load; the
// kernels against hand-computed cases; the detection of a fluid over loaded
// tables against the closed-form Rachford-Rice root, Li's rule, the
// first-iteration gate, the permanent hand-over and the thread count.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "FluidTestSetup.h"
#include "OutputCapture.h"
#include "ScratchDir.h"
#include "Common/Statistics.h"
#include "Fluids/KValueFluid.h"
#include "Fluids/KValueKernels.h"
#include "Fluids/KValueSettings.h"
#include "Fluids/KValueTables.h"
#include "Input/FluidData.h"
#include "Layout/PhaseIndices.h"

using namespace fluid_test;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// KVALMETH numbers of the test grid: one node (method 3), pressure 20..100
// bar in 5 nodes, temperature 300..400 K in 3 nodes, key component 0.
void setKvalmeth(FluidData& f, int method, int nodes, int fallback = 0)
{
    const double values[10] = {static_cast<double>(method), static_cast<double>(nodes), 20, 100, 5, 300, 400, 3, 0,
                               static_cast<double>(fallback)};
    f.setKvalueSettings(std::span<const double, 10>(values, 10));
}

// A binary whose K-values are K_1 = c_1(T)/P and K_2 = 10/P, with
// c_1 = 80 + 0.5 (T - 300): two phases for 10 < P < c_1.  Above c_1 the
// split collapses onto pure component 1 (the limit of the tie line).
struct BinaryFlash : TieLineFlash {
    static double c1(double T) { return 80.0 + 0.5 * (T - 300.0); }
    static constexpr double c2 = 10.0;
    static void tieLine(double P, double T, double* out)
    {
        double x1 = 1.0;
        if (P < c1(T)) {
            const double K1 = c1(T) / P;
            const double K2 = c2 / P;
            x1 = (1.0 - K2) / (K1 - K2);
        }
        const double K1 = P < c1(T) ? c1(T) / P : 1.0;
        const double K2 = c2 / P;
        out[2] = x1;
        out[3] = 1.0 - x1;
        out[0] = K1 * x1;
        out[1] = 1.0 - out[0];
        (void)K2;
    }
    int flash(double P, double T, const double*, double* K, double* out) override
    {
        ++calls;
        if (failAt(P, T, K)) return -2;
        tieLine(P, T, out);
        K[0] = out[0] / out[2];
        K[1] = out[3] > 0 ? out[1] / out[3] : 1.0;
        return 0;
    }
    void initialKValues(double, double, double* K) override
    {
        K[0] = kInitial;
        K[1] = kInitial;
    }
    // Fails when `failing` says so.
    std::function<bool(double, double, const double*)> failing;
    bool failAt(double P, double T, const double* K) const { return failing && failing(P, T, K); }
    static constexpr double kInitial = 7.0;
    int calls = 0;
};

// Densities linear in the phase fractions: rho_p = P / T (1 + sum_i (i + 1)
// (p + 1) x_pi), gradient P / T (i + 1) (p + 1).
struct LinearDensities : TieLineDensities {
    void densities(double P, double T, const double* tieLine, double* rho, double* gradient) override
    {
        for (int p = 0; p < 2; ++p) {
            rho[p] = P / T;
            for (int i = 0; i < 2; ++i) {
                gradient[p * 2 + i] = P / T * (i + 1) * (p + 1);
                rho[p] += gradient[p * 2 + i] * tieLine[p * 2 + i];
            }
        }
    }
};

KValueSettings binarySettings(int method = kSingleNode, int fallback = 0)
{
    FluidData f;
    setKvalmeth(f, method, 1, fallback);
    f.kvalueData = {0.5, 0.5};
    return makeKValueSettings(f, 2);
}

KValueTables binaryTables(const KValueSettings& s, BinaryFlash& flash)
{
    KValueTables t;
    t.nc = 2;
    t.compositionNodes = {0.5, 0.5};
    buildTieLineTables(s, flash, t, false);
    traceEnvelope(s, flash, t);
    return t;
}

} // namespace

// ---------------------------------------------------------------------------
// Settings

TEST(KValueSettings, GridNodesAndTheForcedSingleNode)
{
    FluidData f;
    setKvalmeth(f, 1, 1);
    f.kvalueData = {0.4, 0.6};
    const KValueSettings s = makeKValueSettings(f, 2);
    EXPECT_EQ(s.method, kSingleNode);
    EXPECT_EQ(s.nodeCount, 1);
    EXPECT_EQ(s.pressureNodes, (std::vector<double>{20, 40, 60, 80, 100}));
    EXPECT_EQ(s.temperatureNodes, (std::vector<double>{300, 350, 400}));
    EXPECT_EQ(s.source, KValueTableSource::Compute);
    // Method 3 always has one node; the complete tables are loaded.
    setKvalmeth(f, 3, 4);
    f.kvalueData.assign(completeTableDataCount(s, 2), 0.0);
    const KValueSettings loaded = makeKValueSettings(f, 2);
    EXPECT_EQ(loaded.nodeCount, 1);
    EXPECT_EQ(loaded.source, KValueTableSource::Load);
    EXPECT_EQ(completeTableDataCount(s, 2), 2u + 5 * 3 * 4 + 3 * 4 + 3);
}

TEST(KValueSettingsDeathTest, RefusedForms)
{
    const struct {
        int method, nodes, pNodes, pMin, pMax, tNodes, tMin, tMax;
        std::size_t data;
        const char* message;
    } cases[] = {
        {1, 2, 5, 20, 100, 3, 300, 400, 3, "KVALMETH keyword: 3 table values given; method 1 with 2 composition nodes"},
        {1, 2, 5, 20, 100, 3, 300, 400, 0, "KVALMETH keyword: 0 table values given; method 1"},
        {2, 2, 1, 20, 100, 3, 300, 400, 0, "KVALMETH keyword: one pressure node cannot cover the range 20 to 100"},
        {2, 2, 5, 20, 100, 1, 300, 400, 0, "KVALMETH keyword: one temperature node cannot cover the range 300 to 400"},
        {2, 2, 0, 20, 20, 1, 300, 300, 0, "KVALMETH keyword: the pressure grid has 0 nodes"},
    };
    for (const auto& c : cases) {
        FluidData f;
        const double v[10] = {double(c.method), double(c.nodes), double(c.pMin), double(c.pMax), double(c.pNodes),
                              double(c.tMin),   double(c.tMax),  double(c.tNodes), 0, 0};
        f.setKvalueSettings(std::span<const double, 10>(v, 10));
        f.kvalueData.assign(c.data, 0.1);
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                makeKValueSettings(f, 2);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.message;
    }
}

// ---------------------------------------------------------------------------
// Kernels

TEST(KValueKernels, BracketOfCompositionNodesByHand)
{
    // Key fractions 0.1, 0.3, 0.6 (component 1 of three nodes of 2).
    const double up[6] = {0.9, 0.1, 0.7, 0.3, 0.4, 0.6};
    const double down[6] = {0.4, 0.6, 0.7, 0.3, 0.9, 0.1};
    const struct {
        const double* nodes;
        bool ascending;
        double u;
        int lo, hi;
    } cases[] = {
        {up, true, 0.05, 0, 1},  {up, true, 0.1, 0, 1},   {up, true, 0.2, 0, 1},  {up, true, 0.3, 1, 2},
        {up, true, 0.45, 1, 2},  {up, true, 0.6, 1, 2},   {up, true, 0.9, 1, 2},  {down, false, 0.7, 0, 1},
        {down, false, 0.6, 0, 1}, {down, false, 0.45, 0, 1}, {down, false, 0.3, 1, 2}, {down, false, 0.2, 1, 2},
        {down, false, 0.1, 1, 2}, {down, false, 0.0, 1, 2},
    };
    for (const auto& c : cases) {
        int lo = -1, hi = -1;
        bracketByKeyFraction(c.nodes, 3, 2, 1, c.ascending, c.u, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.u << (c.ascending ? " ascending" : " descending");
        EXPECT_EQ(hi, c.hi) << c.u;
    }
}

TEST(KValueKernels, ProjectionOntoALineByHand)
{
    const struct {
        double a[3], b[3], c[3];
        double t, q[3], d;
    } cases[] = {
        // On the segment, off it by 0.5 across.
        {{1, 0, 0}, {0, 0, 0}, {0.25, 0.5, 0}, 0.25, {0.25, 0, 0}, 0.5},
        // Beyond the end a, on the line.
        {{1, 1, 0}, {0, 0, 0}, {2, 2, 0}, 2.0, {2, 2, 0}, 0.0},
        // Before b; distance 3-4-5.
        {{0, 0, 1}, {0, 0, 0}, {3, 4, -1}, -1.0, {0, 0, -1}, 5.0},
        // A tie line of three components: y = (0.8, 0.15, 0.05), x = (0.2, 0.3, 0.5).
        {{0.8, 0.15, 0.05}, {0.2, 0.3, 0.5}, {0.5, 0.225, 0.275}, 0.5, {0.5, 0.225, 0.275}, 0.0},
    };
    for (const auto& c : cases) {
        double t = 0.0;
        double q[3];
        EXPECT_NEAR(projectOntoLine(c.a, c.b, c.c, 3, t, q), c.d, 1e-15);
        EXPECT_NEAR(t, c.t, 1e-15);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], c.q[i], 1e-15);
    }
}

TEST(KValueKernels, GridBracketByRepeatedAddition)
{
    const struct {
        double x;
        int lo, hi;
    } cases[] = {{10, 0, 1}, {20, 0, 1}, {30, 0, 1}, {40, 1, 2}, {99.999999, 3, 4}, {100, 3, 4}, {150, 3, 4}};
    for (const auto& c : cases) {
        int lo = -1, hi = -1;
        bracketOnGrid(c.x, 20, 100, 5, 20.0, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.x;
        EXPECT_EQ(hi, c.hi) << c.x;
    }
    // A step that sums to just under the last node keeps the bracket inside.
    int lo = -1, hi = -1;
    // (ten additions of 0.1 give the largest double below 1)
    bracketOnGrid(std::nextafter(1.0, 0.0), 0.0, 1.0, 11, 0.1, lo, hi);
    EXPECT_EQ(lo, 9);
    EXPECT_EQ(hi, 10);
    bracketOnGrid(5.0, 300, 300, 1, 1.0, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

TEST(KValueKernels, PhaseSplitOfABinaryAgainstTheClosedForm)
{
    // V = -(z1 a + z2 b) / (a b), a = K1 - 1, b = K2 - 1, z1 + z2 = 1.
    const struct {
        double K[2], z[2];
    } cases[] = {{{3.0, 0.2}, {0.5, 0.5}}, {{1.5, 0.5}, {0.3, 0.7}}, {{8.0, 0.05}, {0.9, 0.1}}};
    for (const auto& c : cases) {
        const double a = c.K[0] - 1.0;
        const double b = c.K[1] - 1.0;
        const double exact = -(c.z[0] * a + c.z[1] * b) / (a * b);
        double V = -1.0;
        ASSERT_EQ(splitByKValues(c.K, c.z, 2, V), kPhaseSplitFound);
        EXPECT_NEAR(V, exact, 1e-6);
    }
    // Every K above 1: no interval, V taken directly (above 1).
    double V = 0.0;
    const double above[2] = {2.0, 4.0};
    const double z[2] = {0.5, 0.5};
    EXPECT_EQ(splitByKValues(above, z, 2, V), kPhaseSplitFound);
    EXPECT_NEAR(V, 1.0 - 0.5 * (2.0 + 4.0 / 3.0), 1e-15);
    // A K-value of exactly 1 at an end: no root within the halving limit.
    const double one[2] = {1.0, 0.5};
    EXPECT_EQ(splitByKValues(one, z, 2, V), kPhaseSplitLimitReached);
    EXPECT_EQ(V, 0.0);
}

// ---------------------------------------------------------------------------
// Tables

TEST(KValueTables, TieLinesOfAnAnalyticFluidAndTheirEnvelope)
{
    const KValueSettings s = binarySettings();
    BinaryFlash flash;
    const KValueTables t = binaryTables(s, flash);
    ASSERT_EQ(t.tieLineTables.size(), 1u);
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 5; ++k) {
            const double* line = t.tieLineTables[0].data() + (k + j * 5) * 4;
            double exact[4];
            BinaryFlash::tieLine(s.pressureNodes[k], s.temperatureNodes[j], exact);
            EXPECT_NEAR(line[0] + line[1], 1.0, 1e-15);
            EXPECT_NEAR(line[2] + line[3], 1.0, 1e-15);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(line[c], exact[c]) << k << " " << j;
        }
    }
    // Envelopes at c_1 = 80 and 105 bar; at 400 K (130 bar) beyond 1.1 x 100.
    EXPECT_EQ(t.envelopeFound, (std::vector<int>{1, 1, 0}));
    EXPECT_NEAR(t.envelopePressure[0], 80.0, 0.5);
    EXPECT_NEAR(t.envelopePressure[1], 105.0, 0.5);
    EXPECT_EQ(t.envelopePressure[2], 130.0);
    // The envelope tie line is short and on the analytic curve.
    EXPECT_LT(std::fabs(t.envelopeTieLines[0] - t.envelopeTieLines[2]), 0.03 / std::sqrt(2.0));

    // Saved and loaded: the same tables, the missing envelope included.
    const KValueTables loaded = loadTables(s, 2, tableData(t));
    EXPECT_EQ(loaded, t);
}

TEST(KValueTables, AFailedFlashIsRetriedFromTheInitialKValues)
{
    const KValueSettings s = binarySettings();
    BinaryFlash flash;
    // Carried K-values fail; the correlation's succeed.
    flash.failing = [](double P, double, const double* K) { return P == 60.0 && K[0] != BinaryFlash::kInitial; };
    const KValueTables t = binaryTables(s, flash);
    double exact[4];
    BinaryFlash::tieLine(60.0, 300.0, exact);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.tieLineTables[0][2 * 4 + c], exact[c]);
}

TEST(KValueTablesDeathTest, AFlashThatAlwaysFailsEndsTheRunNamingTheNode)
{
    const KValueSettings s = binarySettings();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            BinaryFlash flash;
            flash.failing = [](double P, double T, const double*) { return P == 40.0 && T == 350.0; };
            binaryTables(s, flash);
        },
        ::testing::ExitedWithCode(1),
        "K-value tables: the flash of composition node 0 at pressure 40 and temperature 350 failed, also from "
        "Wilson's K-values");
}

TEST(KValueTables, AMarchWhoseFlashesFailEndsWithoutAnEnvelope)
{
    const KValueSettings s = binarySettings();
    KValueTables t;
    t.nc = 2;
    t.compositionNodes = {0.5, 0.5};
    BinaryFlash flash;
    // Everything fails; and from 50 bar on (the march backs off towards the
    // last good pressure without reaching it).
    for (double from : {0.0, 50.0}) {
        flash.failing = [from](double P, double, const double*) { return P >= from; };
        traceEnvelope(s, flash, t);
        EXPECT_EQ(t.envelopeFound, (std::vector<int>{0, 0, 0})) << from;
        EXPECT_EQ(t.envelopePressure[0], 130.0);
    }
    // Loaded data: anything from 1.1 x pressureMax up means no envelope.
    std::vector<double> data = tableData(binaryTables(s, flash = BinaryFlash()));
    const std::size_t last = data.size() - 3;
    data[last] = 110.0;
    data[last + 1] = 125.0;
    data[last + 2] = 109.0;
    EXPECT_EQ(loadTables(s, 2, data).envelopeFound, (std::vector<int>{0, 0, 1}));
}

TEST(KValueTables, TieLineFileOfANode)
{
    const trux_test::ScratchDir dir("kvalue_files");
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::create_directories(dir.path / "work");
    std::filesystem::create_directories(dir.path / "OUT/Tie_Lines");
    std::filesystem::current_path(dir.path / "work");
    const KValueSettings s = binarySettings();
    std::vector<double> table(5 * 3 * 4);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = 0.01 * static_cast<double>(i);
    writeTieLineTable(s, 2, table, 3);
    std::ifstream in("../OUT/Tie_Lines/X_TL_z03.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(0, 61), "p = 20  T = 300\n0.00000000\t0.01000000\t0.02000000\t0.03000000\t\n");
    EXPECT_NE(text.find("p = 40.00000000  T = 300.00000000\n0.04000000\t"), std::string::npos);
    // A folder that does not exist: named, the run goes on.
    std::filesystem::remove_all("../OUT");
    const std::string out = trux_test::captureStdout(0, [&] { writeTieLineTable(s, 2, table, 7); });
    std::filesystem::current_path(home);
    EXPECT_NE(out.find("Warning: K-value tables: cannot open \"../OUT/Tie_Lines/X_TL_z07.txt\""), std::string::npos);
}

// The density tables hold, per node and grid point, the two phase
// densities of the point's tie line and their gradients, and each node's two
// files hold them in the tie-line file's layout.
TEST(KValueTables, DensityTablesOfTheTieLinesAndTheirFiles)
{
    const trux_test::ScratchDir dir("kvalue_densities");
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::create_directories(dir.path / "work");
    std::filesystem::create_directories(dir.path / "OUT/Densities");
    std::filesystem::current_path(dir.path / "work");
    const KValueSettings s = binarySettings();
    BinaryFlash flash;
    KValueTables t = binaryTables(s, flash);
    LinearDensities densities;
    buildDensityTables(s, densities, t, true);
    ASSERT_EQ(t.densityTables.size(), 1u);
    ASSERT_EQ(t.densityTables[0].size(), 5u * 3u * 2u);
    ASSERT_EQ(t.densityGradientTables[0].size(), 5u * 3u * 4u);
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 5; ++k) {
            const std::size_t point = static_cast<std::size_t>(k + j * 5);
            double rho[2], gradient[4];
            densities.densities(s.pressureNodes[sz(k)], s.temperatureNodes[sz(j)],
                                t.tieLineTables[0].data() + point * 4, rho, gradient);
            for (int p = 0; p < 2; ++p) EXPECT_EQ(t.densityTables[0][point * 2 + sz(p)], rho[p]) << k << " " << j;
            for (int c = 0; c < 4; ++c) EXPECT_EQ(t.densityGradientTables[0][point * 4 + sz(c)], gradient[c]);
        }
    std::ifstream rho("../OUT/Densities/RHO_z00.txt");
    const std::string text((std::istreambuf_iterator<char>(rho)), std::istreambuf_iterator<char>());
    std::ostringstream first;
    first << "p = 20  T = 300\n" << std::fixed << std::setprecision(8) << t.densityTables[0][0] << "\t"
          << t.densityTables[0][1] << "\t\n";
    EXPECT_EQ(text.substr(0, first.str().size()), first.str());
    std::ifstream gradients("../OUT/Densities/Grad_RHO_z00.txt");
    std::string header, values;
    std::getline(gradients, header);
    std::getline(gradients, values);
    EXPECT_EQ(header, "p = 20  T = 300");
    EXPECT_EQ(std::count(values.begin(), values.end(), '\t'), 4);
    // A folder that does not exist: both files named, the run goes on.
    std::filesystem::remove_all("../OUT");
    const std::string out = trux_test::captureStdout(0, [&] { buildDensityTables(s, densities, t, true); });
    std::filesystem::current_path(home);
    EXPECT_NE(out.find("cannot open \"../OUT/Densities/RHO_z00.txt\""), std::string::npos) << out;
    EXPECT_NE(out.find("cannot open \"../OUT/Densities/Grad_RHO_z00.txt\""), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Detection by a fluid over loaded tables (methane and n-decane for the
// compositional base; the tables are the analytic binary's)

namespace {

constexpr int kCells = 40;

// The current input of a two-phase run of C1 and NC10.
FluidData& methaneDecaneInput()
{
    SimulatorData& data = freshInput(2, 2, kCells);
    setPhaseIndices(0, 1, -1);
    data.fluid.componentNames = {"C1", "NC10"};
    return data.fluid;
}

// The same, its KVALMETH loading the analytic binary's tables.
void kvalueInput(int fallback)
{
    FluidData& input = methaneDecaneInput();
    const KValueSettings s = binarySettings(kSingleNode, fallback);
    BinaryFlash flash;
    setKvalmeth(input, kSingleNode, 1, fallback);
    input.kvalueData = tableData(binaryTables(s, flash));
}

std::vector<ADscalar> cellRow(double p, double t, double z0)
{
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = p;
    row[L::TEMP] = t;
    row[L::ZC] = z0;
    row[L::ZC + 1] = 1.0 - z0;
    return row;
}

// One detection of a cell at (P, T, z0) from `state`.
struct Detected {
    int state;
    double work;
    std::vector<ADscalar> row;
};
Detected detect(KValueFluid& f, double P, double T, double z0, int cell, int iteration = 1, int state = kLiquidOnly)
{
    Detected d{state, 0.0, cellRow(P, T, z0)};
    f.detectPhaseChangeAt(d.row.data(), cell, d.state, d.work, iteration);
    return d;
}

} // namespace

TEST(KValueFluid, TwoPhaseCellsSplitOnTheirTableTieLine)
{
    kvalueInput(0);
    KValueFluid f;
    EXPECT_EQ(f.typeTag, FluidTypeTag::KValue);
    ASSERT_EQ(f.tables().envelopeFound, (std::vector<int>{1, 1, 0}));
    const struct {
        double P, T, z0;
    } cases[] = {{50, 320, 0.65}, {30, 300, 0.3}, {70, 380, 0.7}, {45, 350, 0.45}};
    int cell = 0;
    for (const auto& c : cases) {
        std::vector<ADscalar> row = cellRow(c.P, c.T, c.z0);
        int state = kLiquidOnly;
        double work = 0.0;
        f.detectPhaseChangeAt(row.data(), cell, state, work, 1);
        ASSERT_EQ(state, kTwoPhase) << c.P << " " << c.T;
        // The closed-form root on the cell's interpolated tie line.
        const double* line = f.records().cellTieLines.data() + cell * 4;
        const double K1 = line[0] / line[2];
        const double K2 = line[1] / line[3];
        const double a = K1 - 1.0;
        const double b = K2 - 1.0;
        const double V = -(c.z0 * a + (1.0 - c.z0) * b) / (a * b);
        EXPECT_NEAR(row[L::NU].value, V, 1e-6);
        EXPECT_EQ(row[L::NU + 1].value, 1.0 - row[L::NU].value);
        // z = V y + (1 - V) x, component by component.
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(V * row[L::XCP + i].value + (1.0 - V) * row[L::XCP + 2 + i].value, row[L::ZC + i].value,
                        1e-6);
        EXPECT_EQ(f.records().useTables[cell], 1);
        ++cell;
    }
}

TEST(KValueFluid, AboveTheEnvelopeLisRulePicksThePhase)
{
    kvalueInput(0);
    KValueFluid f;
    for (const double z0 : {0.95, 0.2}) {
        std::vector<ADscalar> row = cellRow(95.0, 300.0, z0);
        int state = kTwoPhase;
        double work = 0.0;
        f.detectPhaseChangeAt(row.data(), 3, state, work, 0);
        EXPECT_EQ(state, f.isLiquidLike(95.0, 300.0, row.data() + L::ZC) ? kLiquidOnly : kVapourOnly);
        EXPECT_EQ(f.records().singlePhaseByTest[3], 1);
        EXPECT_EQ(row[L::NU + state].value, 1.0);
        EXPECT_EQ(work, 0.0);
    }
}

TEST(KValueFluid, LaterIterationsKeepTheStateOfATableCell)
{
    kvalueInput(0);
    KValueFluid f;
    std::vector<ADscalar> row = cellRow(50, 320, 0.65);
    int state = kLiquidOnly;
    double work = 0.0;
    f.detectPhaseChangeAt(row.data(), 0, state, work, 2);
    EXPECT_EQ(state, kLiquidOnly);
    EXPECT_EQ(row[L::NU].value, 0.0);
    // Through the run statistics as well.
    int& iteration = Statistics::instance().stepNewtonIterations;
    const int saved = iteration;
    iteration = 3;
    f.detectPhaseChange(row.data(), 0, state, work);
    EXPECT_EQ(state, kLiquidOnly);
    iteration = 1;
    f.detectPhaseChange(row.data(), 0, state, work);
    EXPECT_EQ(state, kTwoPhase);
    iteration = saved;
}

TEST(KValueFluid, ACellNearATieLineEndGoesToTheBaseDetectionForGood)
{
    kvalueInput(1);
    KValueFluid f;
    // The liquid end at 50 bar, 320 K lies near x_1 = 0.511 (the tables
    // interpolate between 40 and 60 bar, 300 and 350 K): z_1 = 0.53 lies
    // within 0.05 of it.
    const Detected nearEnd = detect(f, 50, 320, 0.53, 5);
    EXPECT_EQ(f.records().useTables[5], 0);
    EXPECT_GT(nearEnd.work, 0.0);  // the stability test ran
    // Permanent: a composition in the middle of the tie line later still
    // goes to the base detection, which writes its work.
    EXPECT_GT(detect(f, 50, 320, 0.7, 5).work, 0.0);
    EXPECT_EQ(f.records().useTables[5], 0);
    // Another cell with that composition uses the tables.
    const Detected other = detect(f, 50, 320, 0.7, 6);
    EXPECT_EQ(f.records().useTables[6], 1);
    EXPECT_EQ(other.state, kTwoPhase);
    EXPECT_EQ(other.work, 0.0);
}

// The thread fluids of a run share one set of tables and records: the
// states do not depend on the thread that meets a cell.
TEST(KValueFluid, SameStatesOnOneThreadAndOnAll)
{
    kvalueInput(1);
    auto detectAll = [](int threads) {
        std::vector<std::unique_ptr<Fluid>> fluids(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads)
        {
            ovrix::ADworkspace::initializeThisThread();
            fluids[static_cast<std::size_t>(omp_get_thread_num())] = createFluid(2);
        }
        EXPECT_EQ(static_cast<KValueFluid&>(*fluids[0]).sharedTables,
                  static_cast<KValueFluid&>(*fluids.back()).sharedTables);
        std::vector<double> out(kCells * 3, 0.0);
        // Two passes, the second with the cells on other threads.
        for (int pass = 0; pass < 2; ++pass) {
#pragma omp parallel for schedule(static) num_threads(threads)
            for (int c = 0; c < kCells; ++c) {
                const int cell = pass == 0 ? c : kCells - 1 - c;
                Fluid& f = *fluids[static_cast<std::size_t>(omp_get_thread_num())];
                std::vector<ADscalar> row = cellRow(25.0 + 2.0 * cell, 300.0 + 2.5 * cell, 0.2 + 0.015 * cell);
                int state = kLiquidOnly;
                double work = 0.0;
                static_cast<KValueFluid&>(f).detectPhaseChangeAt(row.data(), cell, state, work, 1);
                out[static_cast<std::size_t>(3 * cell)] = state;
                out[static_cast<std::size_t>(3 * cell + 1)] = row[L::NU].value;
                out[static_cast<std::size_t>(3 * cell + 2)] =
                    static_cast<KValueFluid&>(f).records().useTables[static_cast<std::size_t>(cell)];
            }
        }
        return out;
    };
    const std::vector<double> one = detectAll(1);
    const std::vector<double> all = detectAll(std::max(2, omp_get_max_threads()));
    EXPECT_EQ(one, all);
    int handed = 0;
    for (int c = 0; c < kCells; ++c) handed += one[static_cast<std::size_t>(3 * c + 2)] == 0.0;
    EXPECT_GT(handed, 0);
    EXPECT_LT(handed, kCells);
}

TEST(KValueFluid, AWellCopyIsAKValueFluidOverTheSameTables)
{
    kvalueInput(0);
    KValueFluid f;
    const std::unique_ptr<Fluid> copy = f.createFluidCopy(3);
    auto* k = dynamic_cast<KValueFluid*>(copy.get());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->typeTag, FluidTypeTag::KValue);
    EXPECT_EQ(k->sharedTables, f.sharedTables);
    EXPECT_EQ(k->records().useTables.size(), 3u);
    EXPECT_NE(k->cellRecords, f.cellRecords);
}

TEST(KValueFluid, PlainHelpers)
{
    kvalueInput(0);
    KValueFluid f;
    // Split of the current tie line with the composition on its extension
    // beyond the liquid end: c below 0, written unclamped, state 1.
    f.tieLine = {0.9, 0.1, 0.3, 0.7};
    std::vector<ADscalar> row = cellRow(50, 320, 0.2);
    double K[2];
    EXPECT_EQ(f.splitByTieLine(row.data(), K), kLiquidOnly);
    EXPECT_DOUBLE_EQ(K[0], 3.0);
    EXPECT_LT(row[L::NU].value, 0.0);
    EXPECT_EQ(row[L::NU + 1].value, 1.0 - row[L::NU].value);
    // Phase compositions from K.
    std::vector<ADscalar> out(4);
    f.phaseCompositionsFromKValues(row.data() + L::ZC, K, out.data(), 0.25);
    const double x0 = 0.2 / (2.0 * 0.25 + 1.0);
    EXPECT_DOUBLE_EQ(out[2].value, x0);
    EXPECT_DOUBLE_EQ(out[0].value, 3.0 * x0);
    // Accessors.
    f.setCellBracket(1, 2, 0, 1, 0, 0, 7);
    int pLo, pHi, tLo, tHi;
    double zLo, zHi;
    EXPECT_EQ(f.getCellBracket(7, pLo, pHi, tLo, tHi, zLo, zHi), 1);
    EXPECT_EQ(pHi, 2);
    EXPECT_EQ(tHi, 1);
    EXPECT_EQ(f.tieLineTableOffset(2, 1, 5), 4 * 7);
    int nc = 0, np = 0;
    EXPECT_EQ(f.hydrocarbonCounts(nc, np), 2);
    EXPECT_EQ(nc, 2);
    // Row values scaled and divided, derivatives untouched.
    std::vector<ADscalar> a(2), b(2);
    a[0] = 2.0;
    a[0].makeIndependent(0);
    a[1] = 3.0;
    const double factors[2] = {2.0, 4.0};
    scaleADRowValues(b.data(), a.data(), factors, 1, 2);
    EXPECT_EQ(b[0].value, 1.0);
    EXPECT_EQ(b[1].value, 0.75);
    EXPECT_EQ(b[0].derivative(0), 0.0);
    double ratios[2];
    ADRowValueRatios(a.data(), b.data(), ratios, 0, 2);
    EXPECT_EQ(ratios[0], 2.0);
    EXPECT_EQ(a[0].derivative(0), 1.0);
    // Lerp rows.
    const double r0[2] = {0, 1}, r1[2] = {2, 3}, r2[2] = {4, 5}, r3[2] = {6, 7};
    double o[2];
    bilerpRows(r0, r1, r2, r3, 0.5, 0.5, 2, o);
    EXPECT_EQ(o[0], 3.0);
    lerpRows(r0, r1, 0.25, 2, o);
    EXPECT_EQ(o[1], 1.5);
}

// The thread fluids of a run wait while the first builds the tables, then
// share them: one build's flashes, not one per thread.
TEST(KValueTables, BuiltOnceForAllThreads)
{
    const KValueSettings s = binarySettings();
    BinaryFlash alone;
    binaryTables(s, alone);
    const int threads = std::max(2, omp_get_max_threads());
    std::vector<BinaryFlash> flashes(static_cast<std::size_t>(threads));
    std::vector<LinearDensities> densities(static_cast<std::size_t>(threads));
    std::vector<std::shared_ptr<const KValueTables>> shared(static_cast<std::size_t>(threads));
    // Method 3's node: midway between the injected and the initial (0.5, 0.5).
    KValueNodeSources sources{{0.4, 0.6}, {{0.6, 0.4}}};
    // (no tie-line folder here: the one build names its file once)
    const std::string out = trux_test::captureStdout(0, [&] {
#pragma omp parallel num_threads(threads)
        {
            const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
            shared[t] = sharedKValueTables(s, 2, flashes[t], densities[t], sources, {0.5, 0.5}, {1.0});
        }
    });
    EXPECT_EQ(out.find("X_TL_z00.txt"), out.rfind("X_TL_z00.txt"));
    EXPECT_NE(out.find("X_TL_z00.txt"), std::string::npos);
    int calls = 0;
    for (int t = 0; t < threads; ++t) {
        calls += flashes[static_cast<std::size_t>(t)].calls;
        EXPECT_EQ(shared[static_cast<std::size_t>(t)], shared[0]);
    }
    EXPECT_EQ(calls, alone.calls);
    EXPECT_EQ(shared[0]->compositionNodes, (std::vector<double>{0.5, 0.5}));
    // Another fluid (its data differ) gets tables of its own.
    BinaryFlash other;
    trux_test::captureStdout(0, [&] {
        EXPECT_NE(sharedKValueTables(s, 2, other, densities[0], sources, {0.5, 0.5}, {2.0}), shared[0]);
    });
}

// The table detection allocates nothing: every scratch is sized when the
// fluid is built.
TEST(KValueFluid, TableDetectionIsAllocationFree)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    kvalueInput(0);
    KValueFluid f;
    std::vector<std::vector<ADscalar>> rows;
    for (int c = 0; c < 8; ++c) rows.push_back(cellRow(25.0 + 10.0 * c, 300.0 + 12.0 * c, 0.3 + 0.05 * c));
    const std::size_t before = trux_test::allocationCount();
    for (int c = 0; c < 8; ++c) {
        int state = kLiquidOnly;
        double work = 0.0;
        f.detectPhaseChangeAt(rows[static_cast<std::size_t>(c)].data(), c, state, work, 1);
    }
    EXPECT_EQ(trux_test::allocationCount(), before);
}

// What the tables cannot answer goes to the base detection for good: a
// bracketing node whose envelope lies below the cell's pressure (method 2),
// and a tie line whose split has no root (equal phases: every K is 1).
TEST(KValueFluid, CellsTheTablesCannotAnswerGoToTheBaseDetection)
{
    {
        // Method 2 over nodes of key fraction 0.3 and 0.7; node 1's
        // envelope lowered to 30 bar.
        FluidData& input = methaneDecaneInput();
        setKvalmeth(input, kDilutionLine, 2);
        input.kvalueData = {0.3, 0.7, 0.7, 0.3};
        const KValueSettings s = makeKValueSettings(input, 2);
        KValueTables t;
        t.nc = 2;
        t.compositionNodes = input.kvalueData;
        BinaryFlash flash;
        buildTieLineTables(s, flash, t, false);
        traceEnvelope(s, flash, t);
        for (int j = 0; j < 3; ++j) t.envelopePressure[static_cast<std::size_t>(3 + j)] = 30.0;
        input.kvalueData = tableData(t);
        KValueFluid f;
        EXPECT_GT(detect(f, 50, 300, 0.35, 2).work, 0.0);
        EXPECT_EQ(f.records().useTables[2], 0);
    }
    {
        // Method 3 over tie lines of equal phases, the envelope beyond the
        // grid everywhere.
        FluidData& input = methaneDecaneInput();
        setKvalmeth(input, kSingleNode, 1);
        input.kvalueData = {0.5, 0.5};
        input.kvalueData.insert(input.kvalueData.end(), 5 * 3 * 4 + 3 * 4, 0.5);
        input.kvalueData.insert(input.kvalueData.end(), 3, 130.0);
        KValueFluid f;
        EXPECT_GT(detect(f, 50, 320, 0.4, 4).work, 0.0);
        EXPECT_EQ(f.records().useTables[4], 0);
    }
}

// Methods 2 and 3 derive their nodes from the injection wells: without one
// the run ends naming the method.
TEST(KValueTablesDeathTest, DerivedNodesNeedAnInjectionWell)
{
    for (const int method : {kDilutionLine, kSingleNode}) {
        FluidData f;
        setKvalmeth(f, method, 2);
        const KValueSettings s = makeKValueSettings(f, 2);
        const KValueNodeSources noInjector{{0.4, 0.6}, {}};
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                KValueTables t;
                computeCompositionNodes(s, 2, {}, noInjector, t);
            },
            ::testing::ExitedWithCode(1),
            "KVALMETH keyword: method " + std::to_string(method) +
                " derives its composition nodes from the injection wells, and the deck has none")
            << method;
    }
}

// A K-value fluid fills its density tables when it is built: at every grid
// point the equation-of-state densities of the node's tie line (here the
// analytic binary's), and gradients by the phase fractions that match
// central differences of those densities.
// Before, no run filled them and their look-ups refused every fluid.
TEST(KValueFluid, TheFluidFillsItsDensityTablesFromTheEquationOfState)
{
    kvalueInput(0);
    std::unique_ptr<KValueFluid> f;
    trux_test::captureStdout(0, [&] { f = std::make_unique<KValueFluid>(); });
    const KValueTables& t = f->tables();
    ASSERT_EQ(t.densityTables.size(), 1u);
    ASSERT_EQ(t.densityGradientTables[0].size(), 5u * 3u * 4u);
    const KValueSettings& s = f->settings;
    std::vector<ADscalar> row = zeroRow();
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(::testing::Message() << s.pressureNodes[sz(k)] << " bar, " << s.temperatureNodes[sz(j)]
                                              << " K");
            const std::size_t point = sz(k + j * 5);
            const double* line = t.tieLineTables[0].data() + point * 4;
            const double P = s.pressureNodes[sz(k)];
            const double T = s.temperatureNodes[sz(j)];
            const auto density = [&](const std::vector<double>& x, int p) {
                f->evaluatePhasesAt(row.data(), P, T, x.data());
                return row[sz(L::DENSITY + p)].value;
            };
            const std::vector<double> x(line, line + 4);
            for (int p = 0; p < 2; ++p) {
                EXPECT_NEAR(t.densityTables[0][point * 2 + sz(p)], density(x, p), 1e-12 * density(x, p));
                EXPECT_GT(t.densityTables[0][point * 2 + sz(p)], 0.0);
                for (int i = 0; i < 2; ++i) {
                    const double h = 1e-6;
                    std::vector<double> up = x, down = x;
                    up[sz(p * 2 + i)] += h;
                    down[sz(p * 2 + i)] -= h;
                    const double difference = (density(up, p) - density(down, p)) / (2.0 * h);
                    EXPECT_NEAR(t.densityGradientTables[0][point * 4 + sz(p * 2 + i)], difference,
                                1e-6 * std::max(1.0, std::fabs(difference)))
                        << "phase " << p << ", component " << i;
                }
            }
        }
}

