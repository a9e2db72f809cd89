#include "Platform/AMG/RugeStuebenAMG.h"
#include "Platform/AMG/AMGMatrix.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

using namespace trux_test;

namespace {

AMGMatrixView view(const SparseMatrix& m)
{
    return AMGMatrixView{m.n, m.rowStarts.data(), m.columns.data(), m.values.data(), 0};
}

// A smooth, non-constant right-hand side.
std::vector<double> rhsFor(int n)
{
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) b[i] = 1.0 + 0.5 * std::sin(0.37 * i) + 0.25 * std::cos(0.011 * i);
    return b;
}

struct SolveOutcome {
    AMGSolveReport report;
    double relativeResidual = 0.0;  // recomputed independently of the solver
    std::vector<double> x;
};

SolveOutcome solveTo(const SparseMatrix& a, double tolerance, AMGSettings settings = AMGSettings())
{
    RugeStuebenAMG amg(settings);
    EXPECT_EQ(amg.setup(view(a)), AMGSetupStatus::Ok);
    const std::vector<double> b = rhsFor(a.n);
    SolveOutcome out;
    out.x.assign(a.n, 0.0);
    out.report = amg.solve(b.data(), out.x.data(), tolerance, 100);
    out.relativeResidual = a.residualNorm(b, out.x) / norm2(b);
    return out;
}

struct ProblemCase {
    std::string name;
    std::function<SparseMatrix()> build;
    int maxCycles;  // bound on V-cycles to 1e-8
};

class RugeStuebenAMGProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(RugeStuebenAMGProblems, SolvesToRelativeResidual1e8)
{
    const ProblemCase& c = GetParam();
    const SparseMatrix a = c.build();
    const SolveOutcome out = solveTo(a, 1e-8);
    EXPECT_EQ(out.report.status, AMGSolveStatus::Converged) << c.name;
    EXPECT_LE(out.relativeResidual, 1e-8) << c.name;
    EXPECT_LE(out.report.cycles, c.maxCycles) << c.name;
    EXPECT_NEAR(out.report.finalResidual / out.report.initialResidual, out.relativeResidual,
                1e-3 * out.relativeResidual + 1e-15)
        << c.name;
}

// Central differences of a convection term give positive off-diagonals on
// the downstream side; a reaction term keeps the rows diagonally dominant.
SparseMatrix centralConvection(int nx, int ny)
{
    const int n = nx * ny;
    SparseMatrix m;
    m.n = n;
    const double d = 1.0, half = 1.5;  // convection half-coefficient relative to diffusion
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int p = i + nx * j;
            m.columns.push_back(p);
            m.values.push_back(4.0 * d + 2.0 * d);
            auto add = [&](int ii, int jj, double v) {
                if (ii < 0 || ii >= nx || jj < 0 || jj >= ny) return;
                m.columns.push_back(ii + nx * jj);
                m.values.push_back(v);
            };
            add(i, j - 1, -d);
            add(i - 1, j, -d - half);
            add(i + 1, j, -d + half);
            add(i, j + 1, -d);
            m.rowStarts.push_back(static_cast<int>(m.columns.size()));
        }
    return m;
}

// Poisson with every third row negated: rows of either diagonal sign.
SparseMatrix mixedSignRows(int n)
{
    SparseMatrix m = poisson(n, n);
    for (int i = 0; i < m.n; i += 3)
        for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k) m.values[k] = -m.values[k];
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    ModelProblems, RugeStuebenAMGProblems,
    ::testing::Values(
        ProblemCase{"Poisson1D", [] { return poisson(5000); }, 12},
        ProblemCase{"Poisson2D", [] { return poisson(200, 200); }, 12},
        ProblemCase{"Poisson3D", [] { return poisson(32, 32, 32); }, 12},
        ProblemCase{"Anisotropic2D", [] { return poisson(150, 150, 1, 1.0, 1e-3); }, 12},
        ProblemCase{"Anisotropic3D", [] { return poisson(30, 30, 30, 1.0, 1.0, 1e-3); }, 12},
        ProblemCase{"LogNormal3D", [] { return heterogeneous(30, 30, 30, 1.0); }, 20},
        ProblemCase{"LogNormalWide3D", [] { return heterogeneous(24, 24, 24, 1.5); }, 25},
        ProblemCase{"ConvectionDiffusionUpwind", [] { return convectionDiffusion(150, 150, 1e-2, 1.0, 0.5); }, 20},
        ProblemCase{"ConvectionDominated", [] { return convectionDiffusion(150, 150, 1e-4, 1.0, 0.5); }, 25},
        ProblemCase{"PositiveOffDiagonals", [] { return centralConvection(120, 120); }, 20},
        ProblemCase{"MixedDiagonalSigns", [] { return mixedSignRows(100); }, 15},
        ProblemCase{"WellRows", [] { return withWells(20, 20, 20, 4, 150, 1.0); }, 25},
        ProblemCase{"NonSymmetricWellRows", [] { return withWells(20, 20, 20, 4, 150, 0.3); }, 25},
        ProblemCase{"DecoupledWellRows", [] { return withWells(20, 20, 20, 4, 150, 0.0); }, 20}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return info.param.name; });

// V-cycle counts do not grow with the grid: every grid stays within the
// bound, and the largest needs at most `maxGrowth` cycles more than the
// smallest.  Uncorrelated log-normal coefficients over six orders of
// magnitude are the hard case, with a slow growth like BoomerAMG's.
struct GrowthCase {
    std::string name;
    std::function<SparseMatrix(int)> build;
    std::vector<int> sides;
    int maxCycles;
    int maxGrowth;
};

class RugeStuebenAMGGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(RugeStuebenAMGGrowth, CycleCountsStayFlat)
{
    const GrowthCase& c = GetParam();
    std::vector<int> cycles;
    for (int side : c.sides) {
        const SolveOutcome out = solveTo(c.build(side), 1e-8);
        EXPECT_EQ(out.report.status, AMGSolveStatus::Converged);
        EXPECT_LE(out.report.cycles, c.maxCycles) << c.name << " side " << side;
        cycles.push_back(out.report.cycles);
    }
    EXPECT_LE(cycles.back(), cycles.front() + c.maxGrowth) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Refinement, RugeStuebenAMGGrowth,
    ::testing::Values(GrowthCase{"Poisson2D", [](int s) { return poisson(s, s); }, {32, 128, 400}, 12, 2},
                      GrowthCase{"Poisson3D", [](int s) { return poisson(s, s, s); }, {12, 24, 44}, 12, 2},
                      GrowthCase{"Anisotropic3D", [](int s) { return poisson(s, s, s, 1.0, 1.0, 1e-3); },
                                 {12, 24, 40}, 12, 2},
                      GrowthCase{"LogNormal3D", [](int s) { return heterogeneous(s, s, s, 1.0); }, {12, 24, 40}, 20,
                                 5}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) { return info.param.name; });

TEST(RugeStuebenAMGTest, ThreadCountsAgreeAndRepeatBitForBit)
{
    const SparseMatrix a = heterogeneous(28, 28, 28, 1.0);
    AMGSettings one, four;
    one.threadCount = 1;
    four.threadCount = 4;
    const SolveOutcome serial = solveTo(a, 1e-10, one);
    const SolveOutcome parallel = solveTo(a, 1e-10, four);
    const SolveOutcome again = solveTo(a, 1e-10, four);
    ASSERT_EQ(serial.report.status, AMGSolveStatus::Converged);
    ASSERT_EQ(parallel.report.status, AMGSolveStatus::Converged);
    double difference = 0.0;
    for (int i = 0; i < a.n; ++i) difference = std::max(difference, std::fabs(serial.x[i] - parallel.x[i]));
    double largest = 0.0;
    for (double v : serial.x) largest = std::max(largest, std::fabs(v));
    EXPECT_LE(difference, 1e-6 * largest);
    EXPECT_EQ(parallel.report.cycles, again.report.cycles);
    EXPECT_EQ(parallel.x, again.x);
    EXPECT_EQ(parallel.report.finalResidual, again.report.finalResidual);
}

// Thin layers numbered layer by layer: vertical couplings ten times the
// areal ones (cells far wider than thick), heterogeneous.
SparseMatrix thinLayers(int side, int layers)
{
    const int n = side * side * layers;
    return diffusion(side, side, layers, logNormalCoefficients(n, 0.5), 1.0, 1.0, 10.0, false);
}

// A V-cycle runs in one team whose threads share out each level's blocks;
// inside a parallel region it gets a team of one, which walks the same
// blocks in order.  Both must give the same bits, every time (a missing
// barrier would let a thread read a neighbour's rows mid-update).  The
// thin layers' blocks are areal slabs, each made of runs of rows in every
// layer, which the clearing and the restriction must walk as the sweeps do.
TEST(RugeStuebenAMGTest, OneTeamCycleMatchesTheSameBlocksWalkedInOrder)
{
    struct Case {
        std::string name;
        std::function<SparseMatrix()> build;
    };
    const Case cases[] = {
        {"Heterogeneous", [] { return heterogeneous(30, 30, 30, 1.0); }},
        {"ThinLayers", [] { return thinLayers(48, 8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SparseMatrix a = c.build();
        AMGSettings settings;
        settings.threadCount = 4;
        RugeStuebenAMG amg(settings);
        ASSERT_EQ(amg.setup(view(a)), AMGSetupStatus::Ok);
        ASSERT_GT(amg.levelBlocks(0), 1);
        ASSERT_GT(amg.levelBlocks(1), 1);
        const std::vector<double> b = rhsFor(a.n);
        std::vector<double> walked(a.n);
#pragma omp parallel num_threads(2)
        {
#pragma omp single
            amg.applyCycles(b.data(), walked.data(), 2);
        }
        for (int run = 0; run < 10; ++run) {
            std::vector<double> team(a.n);
            amg.applyCycles(b.data(), team.data(), 2);
            ASSERT_EQ(team, walked) << "run " << run;
        }
        std::vector<double> from(a.n, 0.0);
        amg.cyclesFrom(b.data(), from.data(), 2);
        EXPECT_EQ(from, walked);
        // Teams smaller than the blocks, as large, and larger (the residual,
        // the prolongation and the snapshot after it are then shared over more
        // threads than there are blocks, in ranges that cut through blocks).
        const int before = omp_get_max_threads();
        for (int threads : {2, 3, 4, 5, 7, 8, 13}) {
            omp_set_num_threads(threads);
            std::vector<double> team(a.n, 1.0);
            amg.applyCycles(b.data(), team.data(), 2);
            EXPECT_EQ(team, walked) << "team of " << threads;
            std::vector<double> again(a.n, 0.0);
            amg.cyclesFrom(b.data(), again.data(), 2);
            EXPECT_EQ(again, walked) << "team of " << threads;
        }
        omp_set_num_threads(before);
    }
}

// Sweeps in a row pass each other the halo's snapshot in a second buffer,
// kept only by levels that sweep in a row.  Whether the sweep counts come
// with the set-up, are changed after it, or the hierarchy was set up before
// on a smaller matrix (a buffer of the old size), the cycles give the bits
// of a hierarchy set up with those counts from the start; going back to one
// sweep gives those of one sweep.
TEST(RugeStuebenAMGTest, SweepsInARowGiveTheSameBitsHoweverTheCountsCame)
{
    const SparseMatrix a = thinLayers(40, 8);
    const SparseMatrix small = thinLayers(24, 6);
    const std::vector<double> b = rhsFor(a.n);
    AMGSettings settings;
    settings.threadCount = 4;
    const auto cycles = [&](RugeStuebenAMG& amg) {
        std::vector<double> x(a.n, 0.0);
        amg.applyCycles(b.data(), x.data(), 2);
        return x;
    };
    AMGSettings inARow = settings;
    inARow.preSweeps = 2;
    inARow.postSweeps = 3;
    RugeStuebenAMG reference(inARow);
    ASSERT_EQ(reference.setup(view(a)), AMGSetupStatus::Ok);
    ASSERT_GT(reference.levelBlocks(0), 1);
    const std::vector<double> expected = cycles(reference);

    RugeStuebenAMG changed(settings);
    ASSERT_EQ(changed.setup(view(a)), AMGSetupStatus::Ok);
    const std::vector<double> once = cycles(changed);
    changed.setCycleSweeps(2, 3);
    EXPECT_EQ(cycles(changed), expected);
    changed.setCycleSweeps(1, 1);
    EXPECT_EQ(cycles(changed), once);

    RugeStuebenAMG grown(inARow);
    ASSERT_EQ(grown.setup(view(small)), AMGSetupStatus::Ok);
    ASSERT_EQ(grown.setup(view(a)), AMGSetupStatus::Ok);
    EXPECT_EQ(cycles(grown), expected);
    ASSERT_EQ(grown.setup(view(a), AMGSetupMode::RefreshValues), AMGSetupStatus::Ok);
    EXPECT_EQ(cycles(grown), expected);
}

// A 100 x 100 five-point operator with storage term `storage` whose grid
// row 50 -- the first rows of the second half of the rows -- has its
// equations weighted by `weight`, as the decoupling weights of a pressure
// system may weight one layer's cells: across that row's edges a_ij and
// a_ji then differ by that factor.  `alongRows` scales the couplings
// along the grid rows: at 10 a smoother's blocks split across the grid
// rows (through the weighted one) rather than along them, which would cut
// stronger couplings.
SparseMatrix weightedLayer(double weight, double storage, double alongRows = 1.0)
{
    const int side = 100;
    RowAssembler r(side * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int p = x + side * y;
            const double w = y == side / 2 ? weight : 1.0;
            const int neighbours[4][2] = {{x, y - 1}, {x - 1, y}, {x + 1, y}, {x, y + 1}};
            for (const auto& q : neighbours)
                if (q[0] >= 0 && q[0] < side && q[1] >= 0 && q[1] < side)
                    r.couplings[p].push_back({q[0] + side * q[1], q[1] == y ? w * alongRows : w});
            r.extraDiagonal[p] = w * storage;
        }
    return r.build();
}

// Smoothing split into two blocks must converge about as the one-block
// smoother does when the couplings across the block boundary are strongly
// unsymmetric.  A layer weighted tenfold: the l1 term of a row must also
// bound the coupling seen from the other side (with the row's own |a_ij|
// alone the V-cycle diverged here, as on a medium flood's pressure matrix at
// 3, 5, 6 and 8 blocks); with strong couplings along the grid rows the
// smoother's blocks are split through the weighted layer (isotropic, they
// are split the other way and cross it only at one point).  Wells whose rows couple a hundred times more
// weakly to their cells than the cells to them: that bound must not freeze
// the well rows (taken whole it did: 100 cycles without converging).
TEST(RugeStuebenAMGTest, BlockSmootherConvergesAcrossUnsymmetricBlockBoundary)
{
    struct Case {
        std::string name;
        std::function<SparseMatrix()> build;
    };
    const Case cases[] = {
        {"WeightedLayerSmallStorage", [] { return weightedLayer(10.0, 0.01); }},
        {"WeightedLayer", [] { return weightedLayer(10.0, 0.1); }},
        {"WeightedLayerStrongRows", [] { return weightedLayer(10.0, 0.1, 10.0); }},
        {"WeightedLayerStrongRowsSmallStorage", [] { return weightedLayer(10.0, 0.01, 10.0); }},
        {"WeaklyCoupledWellRows", [] { return withWells(20, 20, 20, 4, 150, 0.01); }},
    };
    for (const Case& c : cases) {
        const SparseMatrix a = c.build();
        AMGSettings one, two;
        one.threadCount = 1;
        two.threadCount = 2;
        RugeStuebenAMG probe(two);
        ASSERT_EQ(probe.setup(view(a)), AMGSetupStatus::Ok);
        ASSERT_EQ(probe.levelBlocks(0), 2) << c.name << ": the fixture needs a block boundary on the finest level";
        const SolveOutcome serial = solveTo(a, 1e-8, one);
        const SolveOutcome split = solveTo(a, 1e-8, two);
        ASSERT_EQ(serial.report.status, AMGSolveStatus::Converged) << c.name;
        EXPECT_EQ(split.report.status, AMGSolveStatus::Converged) << c.name;
        EXPECT_LE(split.relativeResidual, 1e-8) << c.name;
        EXPECT_LE(split.report.cycles, serial.report.cycles + 10) << c.name;
    }
}

// The block smoother must not cut the strong couplings of a layered grid:
// blocks of consecutive rows would cut every vertical coupling between two
// layers at each block boundary, and the V-cycles needed grew with the
// block count (on a flood's pressure matrix by half from 1 to 8 blocks).
TEST(RugeStuebenAMGTest, BlockSmootherKeepsTheCyclesOfOneBlockOnThinLayers)
{
    const SparseMatrix a = thinLayers(48, 8);
    AMGSettings one;
    one.threadCount = 1;
    const SolveOutcome serial = solveTo(a, 1e-8, one);
    ASSERT_EQ(serial.report.status, AMGSolveStatus::Converged);
    for (int threads : {2, 4, 8}) {
        AMGSettings split;
        split.threadCount = threads;
        const SolveOutcome outcome = solveTo(a, 1e-8, split);
        EXPECT_EQ(outcome.report.status, AMGSolveStatus::Converged) << threads << " threads";
        EXPECT_LE(outcome.relativeResidual, 1e-8) << threads << " threads";
        EXPECT_LE(outcome.report.cycles, serial.report.cycles + 1) << threads << " threads";
    }
}

TEST(RugeStuebenAMGTest, HierarchyIsTheSameForEveryThreadCount)
{
    const SparseMatrix a = heterogeneous(24, 24, 24, 1.0);
    AMGSettings one, three;
    one.threadCount = 1;
    three.threadCount = 3;
    RugeStuebenAMG serial(one), parallel(three);
    serial.setup(view(a));
    parallel.setup(view(a));
    ASSERT_EQ(serial.levels(), parallel.levels());
    for (int l = 0; l < serial.levels(); ++l) {
        EXPECT_EQ(serial.levelRows(l), parallel.levelRows(l));
        EXPECT_EQ(serial.levelEntries(l), parallel.levelEntries(l));
    }
}

TEST(RugeStuebenAMGTest, ZeroRightHandSideGivesZeroAtOnce)
{
    const SparseMatrix a = poisson(20, 20);
    RugeStuebenAMG amg;
    amg.setup(view(a));
    std::vector<double> b(a.n, 0.0), x(a.n, 3.0);
    const AMGSolveReport r = amg.solve(b.data(), x.data(), 1e-8, 50, false);
    EXPECT_EQ(r.status, AMGSolveStatus::Converged);
    EXPECT_EQ(r.cycles, 0);
    EXPECT_EQ(x, std::vector<double>(a.n, 0.0));
}

TEST(RugeStuebenAMGTest, OneByOneAndTinyMatricesAreSolvedExactly)
{
    SparseMatrix one;
    one.n = 1;
    one.rowStarts = {0, 1};
    one.columns = {0};
    one.values = {4.0};
    RugeStuebenAMG amg;
    ASSERT_EQ(amg.setup(view(one)), AMGSetupStatus::Ok);
    EXPECT_EQ(amg.levels(), 1);
    double b = 2.0, x = 0.0;
    const AMGSolveReport r = amg.solve(&b, &x, 1e-12, 5);
    EXPECT_EQ(r.cycles, 1);
    EXPECT_DOUBLE_EQ(x, 0.5);

    for (int n : {2, 3, 7}) {
        const SparseMatrix a = poisson(n);
        RugeStuebenAMG tiny;
        tiny.setup(view(a));
        std::vector<double> bb = rhsFor(n), xx(n, 0.0);
        const AMGSolveReport rr = tiny.solve(bb.data(), xx.data(), 1e-12, 5);
        EXPECT_EQ(rr.status, AMGSolveStatus::Converged) << n;
        EXPECT_EQ(rr.cycles, 1) << n;
        EXPECT_LE(a.residualNorm(bb, xx), 1e-13 * norm2(bb)) << n;
    }
}

TEST(RugeStuebenAMGTest, EmptyAndSingularCoarsestMatrices)
{
    SparseMatrix empty;
    RugeStuebenAMG amg;
    EXPECT_EQ(amg.setup(view(empty)), AMGSetupStatus::Ok);
    EXPECT_EQ(amg.rows(), 0);

    // A pure-Neumann Laplacian is singular; with a consistent right-hand
    // side (zero sum) the cycles still reduce the residual to the tolerance.
    SparseMatrix neumann = poisson(6, 6);
    for (int i = 0; i < neumann.n; ++i) {
        double off = 0.0;
        for (int k = neumann.rowStarts[i] + 1; k < neumann.rowStarts[i + 1]; ++k) off += neumann.values[k];
        neumann.values[neumann.rowStarts[i]] = -off;
    }
    std::vector<double> b(neumann.n);
    for (int i = 0; i < neumann.n; ++i) b[i] = (i % 2 == 0) ? 1.0 : -1.0;
    std::vector<double> x(neumann.n, 0.0);
    RugeStuebenAMG singular;
    singular.setup(view(neumann));
    const AMGSolveReport r = singular.solve(b.data(), x.data(), 1e-8, 20);
    EXPECT_EQ(r.status, AMGSolveStatus::Converged);
    for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

TEST(RugeStuebenAMGTest, RefusesBrokenMatricesAndSolvesNothingThen)
{
    SparseMatrix a = poisson(4);
    RugeStuebenAMG amg;
    ASSERT_EQ(amg.setup(view(a)), AMGSetupStatus::Ok);

    SparseMatrix badStarts = a;
    badStarts.rowStarts[2] = badStarts.rowStarts[3] + 1;
    EXPECT_EQ(amg.setup(view(badStarts)), AMGSetupStatus::BadRowStarts);
    EXPECT_FALSE(amg.isSetUp());
    std::vector<double> b(4, 1.0), x(4, 7.0);
    EXPECT_EQ(amg.solve(b.data(), x.data(), 1e-8, 10).status, AMGSolveStatus::NotSetUp);
    EXPECT_EQ(x, std::vector<double>(4, 7.0));

    SparseMatrix badColumn = a;
    badColumn.columns[1] = 4;
    EXPECT_EQ(amg.setup(view(badColumn)), AMGSetupStatus::BadColumn);
    badColumn.columns[1] = -1;
    EXPECT_EQ(amg.setup(view(badColumn)), AMGSetupStatus::BadColumn);

    AMGMatrixView oneBased = view(a);
    std::vector<int> starts(a.rowStarts.begin(), a.rowStarts.end());
    oneBased.rowStarts = starts.data();  // starts at 0 while claiming base 1
    oneBased.indexBase = 1;
    EXPECT_EQ(amg.setup(oneBased), AMGSetupStatus::BadRowStarts);
}

TEST(RugeStuebenAMGTest, OneBasedInputGivesTheSameSolution)
{
    const SparseMatrix a = poisson(30, 30);
    std::vector<int> starts(a.rowStarts), columns(a.columns);
    for (int& s : starts) ++s;
    for (int& c : columns) ++c;
    RugeStuebenAMG zero, one;
    zero.setup(view(a));
    one.setup(AMGMatrixView{a.n, starts.data(), columns.data(), a.values.data(), 1});
    const std::vector<double> b = rhsFor(a.n);
    std::vector<double> x0(a.n), x1(a.n);
    zero.solve(b.data(), x0.data(), 1e-8, 50);
    one.solve(b.data(), x1.data(), 1e-8, 50);
    EXPECT_EQ(x0, x1);
}

TEST(RugeStuebenAMGTest, ReuseCoarseningKeepsLevelsAndSolvesNewValues)
{
    const SparseMatrix a = heterogeneous(20, 20, 20, 1.0);
    RugeStuebenAMG amg;
    amg.setup(view(a));
    std::vector<int> rows;
    for (int l = 0; l < amg.levels(); ++l) rows.push_back(amg.levelRows(l));

    SparseMatrix changed = a;
    for (int i = 0; i < changed.n; ++i)
        for (int k = changed.rowStarts[i]; k < changed.rowStarts[i + 1]; ++k)
            changed.values[k] *= (k == changed.rowStarts[i]) ? 1.3 + 0.001 * (i % 7) : 1.1;
    ASSERT_EQ(amg.setup(view(changed), AMGSetupMode::ReuseCoarsening), AMGSetupStatus::Ok);
    ASSERT_EQ(amg.levels(), static_cast<int>(rows.size()));
    for (int l = 0; l < amg.levels(); ++l) EXPECT_EQ(amg.levelRows(l), rows[l]);
    const std::vector<double> b = rhsFor(changed.n);
    std::vector<double> x(changed.n);
    const AMGSolveReport r = amg.solve(b.data(), x.data(), 1e-8, 50);
    EXPECT_EQ(r.status, AMGSolveStatus::Converged);
    EXPECT_LE(changed.residualNorm(b, x), 1e-8 * norm2(b));

    // A different size falls back to a full set-up.
    const SparseMatrix other = poisson(15, 15, 15);
    ASSERT_EQ(amg.setup(view(other), AMGSetupMode::ReuseCoarsening), AMGSetupStatus::Ok);
    EXPECT_EQ(amg.rows(), other.n);
}

TEST(RugeStuebenAMGTest, RefreshValuesRecomputesOnlyTheCoarseOperators)
{
    // Strength, splitting and interpolation do not change when the whole
    // matrix is doubled, and doubling is exact: the refreshed hierarchy of
    // 2 A is the one a full set-up of 2 A builds, bit for bit.
    const SparseMatrix a = heterogeneous(20, 20, 20, 1.0);
    SparseMatrix doubled = a;
    for (double& v : doubled.values) v *= 2.0;
    const std::vector<double> b = rhsFor(a.n);
    RugeStuebenAMG refreshed, fresh;
    ASSERT_EQ(refreshed.setup(view(a)), AMGSetupStatus::Ok);
    ASSERT_GT(refreshed.levels(), 2);
    ASSERT_EQ(refreshed.setup(view(doubled), AMGSetupMode::RefreshValues), AMGSetupStatus::Ok);
    ASSERT_EQ(fresh.setup(view(doubled)), AMGSetupStatus::Ok);
    ASSERT_EQ(refreshed.levels(), fresh.levels());
    for (int l = 0; l < fresh.levels(); ++l) EXPECT_EQ(refreshed.levelEntries(l), fresh.levelEntries(l));
    std::vector<double> x1(a.n), x2(a.n);
    refreshed.applyCycles(b.data(), x1.data(), 2);
    fresh.applyCycles(b.data(), x2.data(), 2);
    EXPECT_EQ(x1, x2);

    // Values that change row by row keep the levels of the refreshed
    // hierarchy and are solved (the coarse operators follow the values).
    SparseMatrix changed = a;
    for (int i = 0; i < changed.n; ++i)
        for (int k = changed.rowStarts[i]; k < changed.rowStarts[i + 1]; ++k)
            changed.values[k] *= (k == changed.rowStarts[i]) ? 1.3 + 0.001 * (i % 7) : 1.1;
    std::vector<int> rows;
    for (int l = 0; l < refreshed.levels(); ++l) rows.push_back(refreshed.levelRows(l));
    ASSERT_EQ(refreshed.setup(view(changed), AMGSetupMode::RefreshValues), AMGSetupStatus::Ok);
    ASSERT_EQ(refreshed.levels(), static_cast<int>(rows.size()));
    for (int l = 0; l < refreshed.levels(); ++l) EXPECT_EQ(refreshed.levelRows(l), rows[l]);
    std::vector<double> x(a.n, 0.0);
    const AMGSolveReport r = refreshed.solve(b.data(), x.data(), 1e-8, 50);
    EXPECT_EQ(r.status, AMGSolveStatus::Converged);
    EXPECT_LE(changed.residualNorm(b, x), 1e-8 * norm2(b));
}

TEST(RugeStuebenAMGTest, RefreshValuesOfAnotherPatternSetsUpAnew)
{
    // Same number of rows, other pattern: a full set-up.
    const SparseMatrix cube = poisson(20, 20, 20);
    const SparseMatrix plane = poisson(80, 100);
    ASSERT_EQ(cube.n, plane.n);
    RugeStuebenAMG refreshed, fresh;
    refreshed.setup(view(cube));
    ASSERT_EQ(refreshed.setup(view(plane), AMGSetupMode::RefreshValues), AMGSetupStatus::Ok);
    fresh.setup(view(plane));
    ASSERT_EQ(refreshed.levels(), fresh.levels());
    const std::vector<double> b = rhsFor(plane.n);
    std::vector<double> x1(plane.n), x2(plane.n);
    refreshed.applyCycles(b.data(), x1.data(), 1);
    fresh.applyCycles(b.data(), x2.data(), 1);
    EXPECT_EQ(x1, x2);
}

TEST(RugeStuebenAMGTest, FixedCyclesStartFromZeroAndMatchTheSolver)
{
    const SparseMatrix a = poisson(40, 40);
    RugeStuebenAMG amg;
    amg.setup(view(a));
    const std::vector<double> b = rhsFor(a.n);
    std::vector<double> cycled(a.n, 5.0), solved(a.n, 0.0);
    amg.applyCycles(b.data(), cycled.data(), 2);
    const AMGSolveReport r = amg.solve(b.data(), solved.data(), 0.0, 2);
    EXPECT_EQ(r.cycles, 2);
    EXPECT_EQ(cycled, solved);
    EXPECT_LE(a.residualNorm(b, cycled), 0.1 * norm2(b));
}

// Sweeps after the coarse correction only: a level entered from zero
// restricts its right-hand side itself, which must give the bits of
// cycling from a zero start that computes b - A 0.  The cycle with both
// sweeps after the correction on A^T, with A's interpolation and the
// coarse operators refreshed from A^T, is the transpose of the cycle of A
// with both sweeps before it: (y, T b) = (F y, b).  The fixture weights
// one layer's equations tenfold, so that A^T is far from A.
TEST(RugeStuebenAMGTest, SweepsAfterTheCorrectionAreTheTransposeOfSweepsBeforeIt)
{
    const SparseMatrix a = weightedLayer(10.0, 0.1);
    SparseMatrix at = a;
    for (int i = 0; i < a.n; ++i)
        for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
            const int j = a.columns[k];
            for (int q = a.rowStarts[j]; q < a.rowStarts[j + 1]; ++q)
                if (a.columns[q] == i) at.values[k] = a.values[q];
        }
    for (int threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        AMGSettings settings;
        settings.threadCount = threads;
        RugeStuebenAMG forward(settings), backward(settings);
        ASSERT_EQ(forward.setup(view(a)), AMGSetupStatus::Ok);
        forward.setCycleSweeps(2, 0);
        ASSERT_EQ(backward.setup(view(a)), AMGSetupStatus::Ok);
        backward.setCycleSweeps(0, 2);
        ASSERT_EQ(backward.setup(view(at), AMGSetupMode::RefreshValues), AMGSetupStatus::Ok);
        ASSERT_EQ(backward.settings().postSweeps, 2);

        const std::vector<double> b = rhsFor(a.n);
        std::vector<double> fromZero(a.n, 7.0), fromGiven(a.n, 0.0);
        backward.applyCycles(b.data(), fromZero.data(), 2);
        backward.cyclesFrom(b.data(), fromGiven.data(), 2);
        EXPECT_EQ(fromZero, fromGiven);

        // One block only: the transpose of the block smoother's l1 terms
        // is not exact.
        if (threads != 1) continue;
        std::vector<double> y(a.n), Fy(a.n), Tb(a.n);
        for (int i = 0; i < a.n; ++i) y[i] = std::cos(0.37 * i) + 0.1;
        forward.applyCycles(y.data(), Fy.data(), 1);
        backward.applyCycles(b.data(), Tb.data(), 1);
        double left = 0.0, right = 0.0;
        for (int i = 0; i < a.n; ++i) {
            left += y[i] * Tb[i];
            right += Fy[i] * b[i];
        }
        EXPECT_NEAR(left, right, 1e-11 * norm2(y) * norm2(Tb));
    }
}

TEST(RugeStuebenAMGTest, ComplexitiesDescribeTheHierarchy)
{
    const SparseMatrix a = poisson(30, 30, 30);
    RugeStuebenAMG amg;
    amg.setup(view(a));
    const AMGComplexities c = amg.complexities();
    double entries = 0.0, rows = 0.0;
    for (int l = 0; l < amg.levels(); ++l) {
        entries += amg.levelEntries(l);
        rows += amg.levelRows(l);
    }
    EXPECT_GT(amg.levels(), 2);
    EXPECT_DOUBLE_EQ(c.operatorComplexity, entries / a.nnz());
    EXPECT_DOUBLE_EQ(c.gridComplexity, rows / a.n);
    EXPECT_GE(c.averageInterpolationEntries, 1.0);
    EXPECT_LE(c.averageInterpolationEntries, amg.settings().maxInterpolationEntries);
    EXPECT_LT(c.operatorComplexity, 4.0);

    RugeStuebenAMG none;
    EXPECT_EQ(none.complexities().operatorComplexity, 0.0);
}

TEST(RugeStuebenAMGTest, LevelLimitOfOneSmoothsAlone)
{
    const SparseMatrix a = poisson(100, 100);
    AMGSettings s;
    s.maxLevels = 1;
    RugeStuebenAMG amg(s);
    amg.setup(view(a));
    EXPECT_EQ(amg.levels(), 1);
    EXPECT_DOUBLE_EQ(amg.complexities().gridComplexity, 1.0);
    const std::vector<double> b = rhsFor(a.n);
    std::vector<double> x(a.n);
    const AMGSolveReport r = amg.solve(b.data(), x.data(), 1e-8, 3);
    EXPECT_EQ(r.status, AMGSolveStatus::CycleLimit);
    EXPECT_LT(r.finalResidual, r.initialResidual);
}

}  // namespace

// The set-up kernels' per-block row buffers are appended to by all threads
// at once: no two of them may share a cache line (their vector headers side
// by side made every append of one thread evict the others' line, and 2
// threads ran the Galerkin products slower than 1).
TEST(RugeStuebenAMGTest, BlockRowBuffersDoNotShareCacheLines)
{
    constexpr std::size_t kCacheLine = 64;
    amg::Workspace ws;
    ws.prepare(4, 10, 10);
    for (int t = 0; t < 4; ++t) {
        for (const void* header : {static_cast<const void*>(&ws.blockColumns[t]),
                                   static_cast<const void*>(&ws.blockValues[t])})
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(header) % kCacheLine, 0u) << "block " << t;
    }
    EXPECT_GE(sizeof(ws.blockColumns[0]), kCacheLine);
    EXPECT_GE(sizeof(ws.blockValues[0]), kCacheLine);
}

namespace {

// A compressed-row matrix from its rows' (column, value) entries.
amg::CsrMatrix csrOf(int nCols, const std::vector<std::vector<std::pair<int, double>>>& rows)
{
    amg::CsrMatrix m;
    m.nRows = static_cast<int>(rows.size());
    m.nCols = nCols;
    m.rowStarts.assign(1, 0);
    for (const auto& row : rows) {
        for (const auto& [c, v] : row) {
            m.columns.push_back(c);
            m.values.push_back(v);
        }
        m.rowStarts.push_back(static_cast<int>(m.columns.size()));
    }
    return m;
}

std::vector<double> denseOf(const amg::CsrMatrix& m)
{
    std::vector<double> d(static_cast<std::size_t>(m.nRows) * m.nCols, 0.0);
    for (int i = 0; i < m.nRows; ++i)
        for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k) d[static_cast<std::size_t>(i) * m.nCols + m.columns[k]] += m.values[k];
    return d;
}

struct ProductCase {
    const char* name;
    // Rows of A (over the rows of B), and B.
    std::function<amg::CsrMatrix()> a, b;
};

}  // namespace

// The Galerkin products compute their rows block by block and join the
// blocks' buffers, each block laying out its own rows' starts.  Whatever the
// rows' lengths (a few long rows first or last, empty rows, more blocks than
// rows), every block count must give the bits of one block, and one block
// must agree with a dense product.
TEST(RugeStuebenAMGTest, ProductsGiveTheBitsOfOneBlockForEveryBlockCount)
{
    const int nb = 40;
    // B: row j holds 1 + j % 7 entries, so A's rows' products differ in length.
    const auto bMatrix = [nb] {
        std::vector<std::vector<std::pair<int, double>>> rows(nb);
        for (int j = 0; j < nb; ++j)
            for (int e = 0; e <= j % 7; ++e) rows[j].push_back({(j * 3 + e * 5) % 23, 0.1 + 0.01 * j - 0.03 * e});
        return csrOf(23, rows);
    };
    const auto rowsOf = [nb](int n, const std::function<int(int)>& length) {
        std::vector<std::vector<std::pair<int, double>>> rows(n);
        for (int i = 0; i < n; ++i)
            for (int e = 0; e < length(i); ++e) rows[i].push_back({(i * 7 + e * 11) % nb, 1.0 + 0.1 * i - 0.2 * e});
        return csrOf(nb, rows);
    };
    const std::vector<ProductCase> cases = {
        {"even rows", [&] { return rowsOf(60, [](int) { return 3; }); }, bMatrix},
        {"long rows first", [&] { return rowsOf(60, [](int i) { return i < 4 ? 30 : 1; }); }, bMatrix},
        {"long rows last", [&] { return rowsOf(60, [](int i) { return i >= 56 ? 30 : 1; }); }, bMatrix},
        {"empty rows between", [&] { return rowsOf(60, [](int i) { return i % 5 == 0 ? 8 : 0; }); }, bMatrix},
        {"fewer rows than blocks", [&] { return rowsOf(3, [](int i) { return 2 + i; }); }, bMatrix},
        {"no rows", [&] { return rowsOf(0, [](int) { return 0; }); }, bMatrix},
    };
    for (const ProductCase& c : cases) {
        const amg::CsrMatrix a = c.a(), b = c.b();
        amg::Workspace ws;
        amg::CsrMatrix one;
        amg::multiply(a, b, one, ws, 1);
        const std::vector<double> dense = denseOf(one);
        const std::vector<double> da = denseOf(a), db = denseOf(b);
        for (int i = 0; i < a.nRows; ++i)
            for (int col = 0; col < b.nCols; ++col) {
                double s = 0.0;
                for (int j = 0; j < b.nRows; ++j) s += da[static_cast<std::size_t>(i) * b.nRows + j] * db[static_cast<std::size_t>(j) * b.nCols + col];
                EXPECT_NEAR(dense[static_cast<std::size_t>(i) * b.nCols + col], s, 1e-12 * (1.0 + std::abs(s))) << c.name;
            }
        // One output for all block counts, as a set-up writes into the last one's storage.
        amg::CsrMatrix split;
        for (int blocks = 9; blocks >= 2; --blocks) {
            amg::multiply(a, b, split, ws, blocks);
            EXPECT_EQ(split.rowStarts, one.rowStarts) << c.name << ", " << blocks << " blocks";
            EXPECT_EQ(split.columns, one.columns) << c.name << ", " << blocks << " blocks";
            EXPECT_EQ(split.values, one.values) << c.name << ", " << blocks << " blocks";
        }
    }
}
