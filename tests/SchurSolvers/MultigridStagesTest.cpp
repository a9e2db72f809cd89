// The multigrid pressure stages AMG and Samg: in mode 1 on a 2-D Poisson
// matrix with negated rows, every solve (from zero, as their controls ask)
// reduces the residual of A^T x = b as its cycles and tolerance say, with
// the indices restored after every call and the switch codes and timers of
// each call; AMG's transposed hierarchy is the exact transpose of its
// forward one (with the sweeps on the other side of the coarse
// correction) and converges at least as that does on a row-scaled matrix,
// where a hierarchy of the transpose itself does not; from sources along a
// weighted line it reaches its tolerance in two cycles; AMG keeps its hierarchy
// across factorizations by the reuse rule; a missing diagonal ends the run;
// Samg's arrays for a small matrix; the error texts.

#include "SchurSolvers/MultigridStages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/SuperLU.h"
#include "Platform/AMG/AMG1R5.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/SolverStatistics.h"
#include "tests/SchurSolvers/KrylovTestSupport.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using schur::CSRMatrixFormat;

constexpr int kNegatedEvery = 97;

// 5-point Poisson on nx x ny cells (Dirichlet boundary), columns ascending
// in every row (the diagonal not first), every row r with r % kNegatedEvery == 3
// negated.
struct NegatedPoisson {
    NegatedPoisson(int nx, int ny) : n(nx * ny)
    {
        std::vector<int> starts{0}, columns;
        std::vector<double> values;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int row = i + nx * j;
                const double sign = row % kNegatedEvery == 3 ? -1.0 : 1.0;
                const int neighbours[5][2] = {{i, j - 1}, {i - 1, j}, {i, j}, {i + 1, j}, {i, j + 1}};
                for (const auto& c : neighbours) {
                    if (c[0] < 0 || c[0] >= nx || c[1] < 0 || c[1] >= ny) continue;
                    const int column = c[0] + nx * c[1];
                    columns.push_back(column);
                    values.push_back(sign * (column == row ? 4.0 : -1.0));
                }
                starts.push_back(static_cast<int>(columns.size()));
            }
        matrix.name = "pressure";
        matrix.allocate(n, n, static_cast<int>(columns.size()));
        std::copy(starts.begin(), starts.end(), matrix.rowPointers);
        std::copy(columns.begin(), columns.end(), matrix.columnIndices);
        std::copy(values.begin(), values.end(), matrix.values);
        reference.startBuild(n, n);
        for (int r = 0; r < n; ++r) {
            for (int k = starts[r]; k < starts[r + 1]; ++k) reference.append(columns[k], values[k]);
            reference.finishRow();
        }
    }
    // SuperLU's solution of A^T x = b.
    std::vector<double> transposedSolution(const std::vector<double>& b)
    {
        SuperLU superLU(nullptr);
        superLU.setTransposed(true);
        std::vector<double> x;
        EXPECT_EQ(trux_test::solveWith(superLU, reference, 1, b, x), LibrarySolverStatus::Success);
        return x;
    }
    int n;
    CSRMatrixFormat matrix;
    CsrMatrix reference;
};

std::unique_ptr<schur::MultigridStage> makeStage(const std::string& kind)
{
    if (kind == "AMG") return std::make_unique<schur::AMG>(nullptr);
    return std::make_unique<schur::Samg>(nullptr);
}

int switchCode(const schur::MultigridStage& stage)
{
    if (const auto* amg = dynamic_cast<const schur::AMG*>(&stage)) return amg->controlBlock.switchCode;
    return dynamic_cast<const schur::Samg&>(stage).controlBlock.switchCode;
}

double timerTotal(std::uint64_t id) { return schur::SolverStatistics::elapsed[schur::SolverStatistics::findID_(id)]; }

// A clock that advances 1 ms at every reading: a start/stop pair adds 1.
std::int64_t ticks = 0;
std::int64_t tickingClock() { return ++ticks; }

double residualNormOfTranspose(const CSRMatrixFormat& m, const std::vector<double>& b, const std::vector<double>& x)
{
    std::vector<double> r = b;
    for (int i = 0; i < m.rows; ++i)
        for (int k = m.rowPointers[i]; k < m.rowPointers[i + 1]; ++k) r[m.columnIndices[k]] -= m.values[k] * x[i];
    return trux_test::norm2(r);
}

TEST(MultigridStages, EverySolveInModeOneReducesTheTransposedResidualFromZero)
{
    const struct {
        const char* kind;
        const char* announcement;
        // The matrix is transposed in place by factorize.
        bool transposesInPlace;
        // Switch code after initialize (-1: not set there), after the
        // factorize, after every solve, and after a second factorize.
        int afterInitialize, afterFactorize, laterSolves, afterSecondFactorize;
        // Most residual of A^T x = b left by one solve, relative to ||b||:
        // AMG's tolerance (within its six cycles); Samg's one cycle on the
        // flipped transpose, whose flipped rows and columns couple with
        // positive entries (no M-matrix there), does little better than
        // hold it.
        double reduction;
    } cases[] = {
        {"AMG", "AMG::factorize() transposing the matrix ...\n", false, 4, 1, 3, 3, 0.1},
        {"Samg", "Samg::factorize() transposing the matrix ...\n", true, -1, 41, 11, 41, 1.2},
    };
    schur::SolverStatistics::clock = tickingClock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        NegatedPoisson poisson(40, 30);
        poisson.matrix.matrixMode = schur::kApplyTransposed;
        const std::vector<int> rowsBefore(poisson.matrix.rowPointers, poisson.matrix.rowPointers + poisson.n + 1);
        NegatedPoisson original(40, 30);
        std::unique_ptr<schur::MultigridStage> stage = makeStage(c.kind);
        stage->initialize(&poisson.matrix, 1);
        if (c.afterInitialize >= 0) {
            EXPECT_EQ(switchCode(*stage), c.afterInitialize);
        }
        const double solveTimeBefore = timerTotal(stage->solveTimer);
        EXPECT_EQ(trux_test::captureStdout([&] { stage->factorize(); }), c.announcement);
        EXPECT_EQ(switchCode(*stage), c.afterFactorize);
        EXPECT_EQ(poisson.matrix.matrixMode, c.transposesInPlace ? schur::kApplyAsStored : schur::kApplyTransposed);
        EXPECT_EQ(timerTotal(stage->solveTimer), solveTimeBefore + 1.0);
        // Rows with a negative diagonal: those of A and of A^T.
        std::vector<int> negated;
        for (int r = 3; r < poisson.n; r += kNegatedEvery) negated.push_back(r);
        EXPECT_EQ(stage->flippedRows, negated);

        std::vector<double> rhs(poisson.n);
        for (int i = 0; i < poisson.n; ++i) rhs[i] = std::sin(0.1 * i) + 0.5;
        std::vector<double> first;
        constexpr int kSolves = 4;
        for (int k = 0; k < kSolves; ++k) {
            std::vector<double> x(poisson.n, 3.0);  // ignored: the stages start from zero
            const std::string output = trux_test::captureStdout([&] { stage->solve(x.data(), rhs.data()); });
            EXPECT_EQ(output, "");
            EXPECT_EQ(switchCode(*stage), c.laterSolves);
            // The private copy is counted from 0 again: row i starts where
            // row i of the matrix does, its diagonal first.
            for (int i = 0; i < poisson.n; ++i) {
                ASSERT_EQ(stage->rowStart[i], poisson.matrix.rowPointers[i]);
                ASSERT_EQ(stage->columns[stage->rowStart[i]], i);
            }
            ASSERT_EQ(stage->rowStart[poisson.n], poisson.matrix.nonzeros);
            EXPECT_LE(residualNormOfTranspose(original.matrix, rhs, x), c.reduction * trux_test::norm2(rhs));
            if (k == 0) first = x;
            EXPECT_EQ(x, first) << "solve " << k;
        }
        // The first solve is timed under "solve" with the factorisation, the
        // later ones under "setup".
        EXPECT_EQ(timerTotal(stage->solveTimer), solveTimeBefore + 2.0);
        EXPECT_EQ(timerTotal(stage->setupTimer), kSolves - 1.0);

        // A second factorisation: Samg copies the now untransposed matrix
        // without announcing anything and sets up anew; AMG announces the
        // same matrix in mode 1 and keeps its hierarchy.
        EXPECT_EQ(trux_test::captureStdout([&] { stage->factorize(); }), c.transposesInPlace ? "" : c.announcement);
        EXPECT_EQ(switchCode(*stage), c.afterSecondFactorize);
        EXPECT_EQ(std::vector<int>(poisson.matrix.rowPointers, poisson.matrix.rowPointers + poisson.n + 1),
                  rowsBefore);  // the 5-point pattern is symmetric
        stage->initialize(&poisson.matrix, 1);
        if (c.afterInitialize >= 0) {
            EXPECT_EQ(switchCode(*stage), c.afterInitialize);
        }
    }
    schur::SolverStatistics::clock = schur::millisecondsSinceProcessStart;
}

// A nonsymmetric pressure matrix of the kind the true-IMPES reduction
// gives: rows of a 2-D diffusion operator with a little upwind convection,
// each row scaled by its own factor (between 0.6 and 1.65), a few rows
// stored negated, a small diagonal shift.  Its rows sum to about zero, its
// columns do not.
CSRMatrixFormat& rowScaledPressure(CSRMatrixFormat& m, int nx, int ny, int mode)
{
    std::vector<int> starts{0}, columns;
    std::vector<double> values;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int row = i + nx * j;
            const double scale = std::exp(0.5 * std::sin(1.7 * row + 0.3 * j));
            const double sign = row % 53 == 7 ? -1.0 : 1.0;
            const int neighbours[5][2] = {{i, j - 1}, {i - 1, j}, {i, j}, {i + 1, j}, {i, j + 1}};
            double diagonal = 1e-2;
            std::vector<std::pair<int, double>> entries;
            for (const auto& c : neighbours) {
                if (c[0] < 0 || c[0] >= nx || c[1] < 0 || c[1] >= ny || (c[0] == i && c[1] == j)) continue;
                const double coupling = -(1.0 + 0.1 * (c[0] < i));  // upwind from the left
                entries.push_back({c[0] + nx * c[1], coupling});
                diagonal -= coupling;
            }
            entries.push_back({row, diagonal});
            std::sort(entries.begin(), entries.end());
            for (const auto& [column, value] : entries) {
                columns.push_back(column);
                values.push_back(sign * scale * value);
            }
            starts.push_back(static_cast<int>(columns.size()));
        }
    m.name = "pressure";
    m.clear();  // a matrix filled again frees its earlier arrays
    m.allocate(nx * ny, nx * ny, static_cast<int>(columns.size()));
    std::copy(starts.begin(), starts.end(), m.rowPointers);
    std::copy(columns.begin(), columns.end(), m.columnIndices);
    std::copy(values.begin(), values.end(), m.values);
    m.matrixMode = mode;
    return m;
}

std::vector<double> applyStage(schur::MultigridStage& stage, const std::vector<double>& b)
{
    std::vector<double> x(b.size(), 0.0);
    trux_test::captureStdout([&] { stage.solve(x.data(), b.data()); });
    return x;
}

double dot(const std::vector<double>& x, const std::vector<double>& y)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) sum += x[k] * y[k];
    return sum;
}

// With a fixed number of cycles (tolerance 0), AMG applied in mode 1 is the
// transpose of AMG applied in mode 0 on the same matrix with the cycle's
// sweeps before the coarse correction (mode 1 runs them after it):
// (y, F1 b) = (F0 y, b) to rounding, row flips included.
TEST(MultigridStages, AmgInModeOneIsTheTransposeOfModeZero)
{
    for (int cycles : {1, 2}) {
        SCOPED_TRACE(testing::Message() << cycles << " cycles");
        CSRMatrixFormat plain, transposed;
        rowScaledPressure(plain, 30, 24, schur::kApplyAsStored);
        rowScaledPressure(transposed, 30, 24, schur::kApplyTransposed);
        schur::AMG forward(nullptr), backward(nullptr);
        for (schur::AMG* stage : {&forward, &backward}) {
            stage->controlBlock.control20 = 1010 + cycles;
            stage->controlBlock.control21 = 0.0;
        }
        forward.initialize(&plain, 1);
        backward.initialize(&transposed, 1);
        trux_test::captureStdout([&] {
            forward.factorize();
            backward.factorize();
        });
        ASSERT_TRUE(backward.transposedHierarchy);
        const int n = plain.rows;
        // The forward stage sets up at its first application; its cycle
        // then takes the sweeps whose transpose mode 1 runs.
        applyStage(forward, std::vector<double>(static_cast<std::size_t>(n), 0.0));
        setAMG1R5CycleSweeps(forward.values, schur::AMG::kTransposedPostSweeps, schur::AMG::kTransposedPreSweeps);
        for (int k = 0; k < 3; ++k) {
            std::vector<double> y(n), b(n);
            for (int i = 0; i < n; ++i) {
                y[i] = std::cos(0.37 * i + k);
                b[i] = std::sin(0.23 * i - 2.0 * k) + 0.2;
            }
            const std::vector<double> F1b = applyStage(backward, b);
            const std::vector<double> F0y = applyStage(forward, y);
            const double left = dot(y, F1b), right = dot(F0y, b);
            EXPECT_NEAR(left, right, 1e-12 * trux_test::norm2(y) * trux_test::norm2(F1b)) << k;
        }
    }
}

// y := A x (op false) or A^T x (op true) for the matrix as stored.
std::vector<double> multiplyBy(const CSRMatrixFormat& m, const std::vector<double>& x, bool transposeIt)
{
    std::vector<double> y(x.size(), 0.0);
    for (int i = 0; i < m.rows; ++i)
        for (int k = m.rowPointers[i]; k < m.rowPointers[i + 1]; ++k) {
            if (transposeIt) y[m.columnIndices[k]] += m.values[k] * x[i];
            else y[i] += m.values[k] * x[m.columnIndices[k]];
        }
    return y;
}

// The asymptotic convergence factor of x += F (b - op(A) x) with the stage
// F: the mean residual reduction per step over steps 3 to 10 (before
// rounding stops the reduction).
double convergenceFactor(schur::MultigridStage& stage, const CSRMatrixFormat& a, bool transposeIt)
{
    const int n = a.rows;
    std::vector<double> b(n), x(n, 0.0);
    for (int i = 0; i < n; ++i) b[i] = 1.0 + std::sin(0.05 * i);
    double at3 = 0.0, norm = 0.0;
    for (int step = 0; step <= 10; ++step) {
        const std::vector<double> ax = multiplyBy(a, x, transposeIt);
        std::vector<double> r(n);
        for (int i = 0; i < n; ++i) r[i] = b[i] - ax[i];
        norm = trux_test::norm2(r);
        if (step == 3) at3 = norm;
        const std::vector<double> correction = applyStage(stage, r);
        for (int i = 0; i < n; ++i) x[i] += correction[i];
    }
    return std::pow(norm / at3, 1.0 / 7.0);
}

// On the row-scaled matrix AMG's transposed hierarchy converges on A^T
// x = b at least as its forward hierarchy does on A x = b (its error
// operator is the transpose of that of the forward hierarchy's cycle with
// both sweeps before the correction); a hierarchy built from A^T itself, whose
// rows do not sum to about zero, converges more slowly.  One cycle per
// application, as a preconditioner.
TEST(MultigridStages, AmgTransposedHierarchyConvergesAsTheForwardOne)
{
    const auto factorOf = [](int mode, bool explicitTranspose) {
        CSRMatrixFormat m, reference;
        rowScaledPressure(m, 48, 48, explicitTranspose ? schur::kApplyAsStored : mode);
        rowScaledPressure(reference, 48, 48, schur::kApplyAsStored);
        if (explicitTranspose) m.transpose();
        schur::AMG stage(nullptr);
        stage.controlBlock.control20 = 1011;
        stage.initialize(&m, 1);
        trux_test::captureStdout([&] { stage.factorize(); });
        return convergenceFactor(stage, reference, mode == schur::kApplyTransposed || explicitTranspose);
    };
    const double forward = factorOf(schur::kApplyAsStored, false);
    const double backward = factorOf(schur::kApplyTransposed, false);
    const double ofTheTranspose = factorOf(schur::kApplyAsStored, true);
    // Measured: 0.17, 0.12 and 0.94 (0.20 for the transposed hierarchy
    // when its cycle had one sweep on each side of the correction).
    EXPECT_LT(forward, 0.3);
    EXPECT_LT(backward, 1.25 * forward);
    EXPECT_GT(ofTheTranspose, 3.0 * forward);
}

// A five-point pressure matrix on side x side cells with log-normal-like
// transmissibilities whose column `line` of cells has its equations
// weighted by `weight`, as the decoupling weights of a pressure system
// weight the cells along a well differently from their neighbours: a_ij and
// a_ji differ there by that factor.
CSRMatrixFormat& weightedLinePressure(CSRMatrixFormat& m, int side, int line, double weight, int mode)
{
    const auto mobility = [](int i, int j) { return std::exp(std::sin(0.9 * i + 1.3 * j) * std::cos(0.4 * i - 0.7 * j)); };
    std::vector<int> starts{0}, columns;
    std::vector<double> values;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int row = i + side * j;
            const double w = i == line ? weight : 1.0;
            std::vector<std::pair<int, double>> entries;
            double diagonal = 1e-3;
            const int neighbours[4][2] = {{i, j - 1}, {i - 1, j}, {i + 1, j}, {i, j + 1}};
            for (const auto& c : neighbours) {
                if (c[0] < 0 || c[0] >= side || c[1] < 0 || c[1] >= side) continue;
                const double t = 2.0 / (1.0 / mobility(i, j) + 1.0 / mobility(c[0], c[1]));
                entries.push_back({c[0] + side * c[1], -t});
                diagonal += t;
            }
            entries.push_back({row, diagonal});
            std::sort(entries.begin(), entries.end());
            for (const auto& [column, value] : entries) {
                columns.push_back(column);
                values.push_back(w * value);
            }
            starts.push_back(static_cast<int>(columns.size()));
        }
    m.name = "pressure";
    m.clear();
    m.allocate(side * side, side * side, static_cast<int>(columns.size()));
    std::copy(starts.begin(), starts.end(), m.rowPointers);
    std::copy(columns.begin(), columns.end(), m.columnIndices);
    std::copy(values.begin(), values.end(), m.values);
    m.matrixMode = mode;
    return m;
}

// In mode 1 with the callers' controls (at most six cycles from zero, to a
// tenth of the right-hand side's residual), sources along a weighted line
// of cells: the correction through the forward matrix's interpolation
// leaves a rough residual along the line.  With one sweep on each side of
// it the first cycle left 2.9 times the right-hand side's residual and the
// application needed three cycles; with the sweeps all after the
// correction the first cycle reduces the residual and two cycles reach the
// tolerance.
TEST(MultigridStages, AmgInModeOneReachesItsToleranceInTwoCyclesFromSourcesAlongAWeightedLine)
{
    const int side = 40, line = 13;
    CSRMatrixFormat m;
    weightedLinePressure(m, side, line, 1.5, schur::kApplyTransposed);
    CSRMatrixFormat reference;
    weightedLinePressure(reference, side, line, 1.5, schur::kApplyAsStored);
    schur::AMG stage(nullptr);
    stage.initialize(&m, 1);
    trux_test::captureStdout([&] { stage.factorize(); });
    ASSERT_TRUE(stage.transposedHierarchy);
    const int n = side * side;
    std::vector<double> b(static_cast<std::size_t>(n), 0.0);
    for (int j = 2; j < side; j += 5) b[static_cast<std::size_t>(line + side * j)] = 1.0;
    const std::vector<double> x = applyStage(stage, b);
    EXPECT_LE(residualNormOfTranspose(reference, b, x), 0.1 * trux_test::norm2(b));
    EXPECT_EQ(stage.applications, 1);
    EXPECT_EQ(stage.cyclesRun, 2);

    // One cycle alone already reduces the residual.
    schur::AMG oneCycle(nullptr);
    oneCycle.controlBlock.control20 = 1011;
    oneCycle.controlBlock.control21 = 0.0;
    oneCycle.initialize(&m, 1);
    trux_test::captureStdout([&] { oneCycle.factorize(); });
    EXPECT_LT(residualNormOfTranspose(reference, b, applyStage(oneCycle, b)), trux_test::norm2(b));
}

// AMG keeps its hierarchy across factorizations of a matrix that changes
// little (the reuse rule of LinearSolvers/AMGReuse.h), in both modes; a
// larger change builds anew.  A kept hierarchy of a scaled matrix gives the
// answer of a new one.
TEST(MultigridStages, AmgKeepsItsHierarchyAcrossFactorizations)
{
    for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        CSRMatrixFormat m;
        rowScaledPressure(m, 30, 20, mode);
        const std::vector<double> original(m.values, m.values + m.nonzeros);
        schur::AMG stage(nullptr);
        std::vector<double> b(m.rows, 1.0);
        const auto factorizeWith = [&](double scale, double diagonalRaise) {
            rowScaledPressure(m, 30, 20, mode);  // an initialize restores the matrix as CPR's does
            for (int i = 0; i < m.rows; ++i)
                for (int k = m.rowPointers[i]; k < m.rowPointers[i + 1]; ++k)
                    m.values[k] = scale * original[k] * (m.columnIndices[k] == i && i % 2 == 0 ? diagonalRaise : 1.0);
            stage.initialize(&m, 1);
            trux_test::captureStdout([&] { stage.factorize(); });
            return applyStage(stage, b);
        };
        factorizeWith(1.0, 1.0);
        EXPECT_EQ(stage.reuse.builds, 1);
        const std::vector<double> scaled = factorizeWith(3.0, 1.0);
        EXPECT_EQ(stage.reuse.builds, 1);
        EXPECT_EQ(stage.reuse.reuses, 1);
        schur::AMG fresh(nullptr);
        fresh.initialize(&m, 1);
        trux_test::captureStdout([&] { fresh.factorize(); });
        const std::vector<double> expected = applyStage(fresh, b);
        EXPECT_LT(trux_test::relativeDifference(scaled, expected), 1e-12);
        factorizeWith(1.0, 2.0);  // every other diagonal doubled: beyond the rule's limit
        EXPECT_EQ(stage.reuse.builds, 2);
    }
}

// Row 1 of a 3 x 3 matrix without its diagonal entry, factorised by a
// stage of `kind`.
void factorizeWithoutDiagonal(const char* kind)
{
    CSRMatrixFormat m;
    m.allocate(3, 3, 5);
    const int rows[] = {0, 2, 3, 5}, columns[] = {0, 1, 0, 1, 2};
    std::copy(rows, rows + 4, m.rowPointers);
    std::copy(columns, columns + 5, m.columnIndices);
    std::fill(m.values, m.values + 5, 1.0);
    m.matrixMode = schur::kApplyAsStored;
    std::unique_ptr<schur::MultigridStage> stage = makeStage(kind);
    stage->initialize(&m, 1);
    stage->factorize();
}

// A row without its diagonal entry ends the run in factorize before any
// swap, for both stages.
TEST(MultigridStagesDeathTest, MissingDiagonalEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* kind : {"AMG", "Samg"})
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                factorizeWithoutDiagonal(kind);
            },
            ::testing::ExitedWithCode(1), "^CSRMatrixFormat::findColumn, column j=1 not found for row =1\n")
            << kind;
}

// Samg's row starts hold n + 1 entries also for n <= 9, and the arguments
// without meaning are passed as 0; the one-cycle solve of a small system
// works from them.
TEST(MultigridStages, SamgSmallMatrix)
{
    NegatedPoisson poisson(2, 2);
    poisson.matrix.matrixMode = schur::kApplyAsStored;
    schur::Samg samg(nullptr);
    samg.initialize(&poisson.matrix, 1);
    const schur::AllocatorClass& record = schur::Allocator::instance().classWithID_(samg.classId);
    ASSERT_EQ(record.intCounts.size(), 2u);
    EXPECT_EQ(record.intCounts[0], 5);  // row starts
    EXPECT_EQ(record.doubleCounts, (std::vector<std::int64_t>{13, 5, 5}));
    EXPECT_EQ(samg.controlBlock.position9, 0);
    EXPECT_EQ(samg.controlBlock.position11, 0);
    EXPECT_EQ(samg.controlBlock.position14, 0);
    samg.factorize();
    const std::vector<double> b{1.0, 2.0, 3.0, 4.0};
    std::vector<double> x(4, 0.0);
    samg.solve(x.data(), b.data());
    EXPECT_EQ(samg.controlBlock.errorCode, 0);
    EXPECT_LT(trux_test::relativeDifference(x, poisson.transposedSolution(b)), 2.0);  // a finite first cycle
    for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

TEST(MultigridStages, ErrorTexts)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {-32, "NO YALE-SMP BECAUSE OF ERROR IN FACTORIZATION"},
        {-13, "DIAGONAL ELEMENT NOT STORED FIRST"},
        {-4, " NO SPACE FOR TRANSPOSE OF INTERPOLATION (NDA OR NDJA TOO SMALL"},
        {6, "DIMENSIONING TOO SMALL FOR MATRIX IG"},
        {14, "DIAGONAL ELEMENT NOT POSITIVE"},
        {31, "CG-CORRECTION NOT DEFINED"},
        {7, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(schur::multigridErrorText(c.code), c.text);
        EXPECT_EQ(trux_test::captureStdout([&] { schur::reportMultigridError(c.code); }), std::string(c.text) + "\n");
    }
    EXPECT_EQ(trux_test::captureStdout([] { schur::reportMultigridError(0); }), "");
}

}  // namespace
