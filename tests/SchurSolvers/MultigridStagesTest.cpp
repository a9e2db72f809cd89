// The multigrid pressure stages AMG and Samg: on a 2-D Poisson matrix with
// negated rows in mode 1, repeated solves from the returned x converge to
// SuperLU's solution of A^T x = b, with the indices restored after every
// call and the switch codes and timers of each call; a missing diagonal
// ends the run; Samg's arrays for a small matrix; the error texts.

#include "SchurSolvers/MultigridStages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LinearSolvers/CsrMatrix.h"
#include "LinearSolvers/SuperLU.h"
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

TEST(MultigridStages, TransposedPoissonWithNegatedRowsConvergesToSuperLU)
{
    const struct {
        const char* kind;
        const char* announcement;
        // Switch code after initialize (-1: not set there), after every
        // solve, and after a second factorize.
        int afterInitialize, laterSolves, afterSecondFactorize;
        int solves;
    } cases[] = {
        {"AMG", "AMG::factorize() transposing the matrix ...\n", 4, 3, 3, 16},
        {"Samg", "Samg::factorize() transposing the matrix ...\n", -1, 11, 41, 100},
    };
    schur::SolverStatistics::clock = tickingClock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        NegatedPoisson poisson(40, 30);
        poisson.matrix.matrixMode = schur::kApplyTransposed;
        const std::vector<int> rowsBefore(poisson.matrix.rowPointers, poisson.matrix.rowPointers + poisson.n + 1);
        std::unique_ptr<schur::MultigridStage> stage = makeStage(c.kind);
        stage->initialize(&poisson.matrix, 1);
        if (c.afterInitialize >= 0) {
            EXPECT_EQ(switchCode(*stage), c.afterInitialize);
        }
        EXPECT_EQ(trux_test::captureStdout([&] { stage->factorize(); }), c.announcement);
        EXPECT_EQ(poisson.matrix.matrixMode, schur::kApplyAsStored);
        EXPECT_EQ(timerTotal(stage->solveTimer), 1.0);
        // Rows of A^T with a negative diagonal: those of A.
        std::vector<int> negated;
        for (int r = 3; r < poisson.n; r += kNegatedEvery) negated.push_back(r);
        EXPECT_EQ(stage->flippedRows, negated);

        std::vector<double> rhs(poisson.n);
        for (int i = 0; i < poisson.n; ++i) rhs[i] = std::sin(0.1 * i) + 0.5;
        const std::vector<double> expected = poisson.transposedSolution(rhs);
        std::vector<double> x(poisson.n, 0.0);
        double previous = trux_test::relativeDifference(x, expected);
        for (int k = 0; k < c.solves; ++k) {
            const std::string output = trux_test::captureStdout([&] { stage->solve(x.data(), rhs.data()); });
            EXPECT_EQ(output, "");
            EXPECT_EQ(switchCode(*stage), c.laterSolves);
            // The private copy is counted from 0 again: row i starts where
            // row i of the (transposed) matrix does, its diagonal first.
            for (int i = 0; i < poisson.n; ++i) {
                ASSERT_EQ(stage->rowStart[i], poisson.matrix.rowPointers[i]);
                ASSERT_EQ(stage->columns[stage->rowStart[i]], i);
            }
            ASSERT_EQ(stage->rowStart[poisson.n], poisson.matrix.nonzeros);
            const double difference = trux_test::relativeDifference(x, expected);
            if (previous > 1e-12) {
                EXPECT_LT(difference, previous) << "solve " << k;
            }
            previous = difference;
        }
        EXPECT_LT(previous, 1e-10);
        // The first solve is timed under "solve" with the factorisation, the
        // later ones under "setup".
        EXPECT_EQ(timerTotal(stage->solveTimer), 2.0);
        EXPECT_EQ(timerTotal(stage->setupTimer), c.solves - 1.0);

        // A second factorisation of the now untransposed matrix copies it
        // without announcing anything.
        EXPECT_EQ(trux_test::captureStdout([&] { stage->factorize(); }), "");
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
