// CPR: exact on a chain (BILU0 is exact there) for every pressure stage in
// both modes, the adjoint identity (y, B1 b) = (B0 y, b) with the PARDISO
// stage, one fixed linear operator at every application, the weights and
// pressure entries of nEq = 2 against a hand computation from the dense
// matrix, the first-stage words, and the memory report.

#include "SchurSolvers/CPR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SchurSolvers/MultigridStages.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/Pardiso.h"
#include "tests/SchurSolvers/KrylovTestSupport.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using schur::CPR;
using trux_test::ConvectionDiffusionBlocks;

const char* const kFirstStages[] = {"CPR_AMG", "CPR_SAMG", "CPR_PARDISO"};

// A CPR on the system's Jacobian with the pressure stage `word`; the
// construction's reports are swallowed.
struct Preconditioner {
    Preconditioner(ConvectionDiffusionBlocks& system, const std::string& word)
    {
        parameters.librarysolver = "KRYLOV_GMRES@RIGHT+" + word;
        trux_test::captureStdout([&] { cpr = std::make_unique<CPR>(*system.jacobian, &parameters); });
    }
    void prepare(ConvectionDiffusionBlocks& system, int mode)
    {
        system.jacobian->setMatrixMode(mode);
        trux_test::captureStdout([&] {
            cpr->initialize(system.jacobian.get(), 1);
            cpr->factorize();
        });
    }
    std::vector<double> apply(const std::vector<double>& b)
    {
        std::vector<double> x(b.size(), 7.0);
        const std::vector<double> copy = b;
        trux_test::captureStdout([&] { cpr->solve(x.data(), b.data()); });
        EXPECT_EQ(b, copy);
        return x;
    }
    schur::ParametersForLibrarySolvers parameters;
    std::unique_ptr<CPR> cpr;
};

double dot(const std::vector<double>& x, const std::vector<double>& y)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) sum += x[k] * y[k];
    return sum;
}

// On a chain BILU0 is A^-1, so x = P F R W b + A^-1 (b - A P F R W b) is
// A^-1 b whatever the pressure stage F; likewise A^-T b in mode 1.
TEST(CPR, ChainGivesTheInverseWithEveryFirstStageInBothModes)
{
    for (const char* word : kFirstStages)
        for (int a : {2, 3})
            for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
                SCOPED_TRACE(testing::Message() << word << ", nEq " << a << ", mode " << mode);
                ConvectionDiffusionBlocks chain(16, 1, a, 10.0, 3 + a, 0.3);
                Preconditioner B(chain, word);
                for (int step = 0; step < 2; ++step) {  // initialize and factorize again
                    B.prepare(chain, mode);
                    const std::vector<double> b = chain.randomVector(11 + step);
                    const std::vector<double> x = B.apply(b);
                    EXPECT_LT(trux_test::relativeDifference(x, chain.denseSolve(b, mode == schur::kApplyTransposed)),
                              1e-11);
                }
            }
}

// With the PARDISO stage the operator of mode 1 is the exact transpose of
// that of mode 0, on 2-D grids.
TEST(CPR, TransposedApplicationIsTheAdjointWithThePardisoStage)
{
    for (int a : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "nEq " << a);
        ConvectionDiffusionBlocks grid(9, 8, a, 10.0, 20 + a, 0.3);
        Preconditioner B(grid, "CPR_PARDISO");
        const std::vector<double> y[] = {grid.randomVector(1), grid.randomVector(2)};
        const std::vector<double> b[] = {grid.randomVector(3), grid.randomVector(4)};
        B.prepare(grid, schur::kApplyAsStored);
        const std::vector<double> B0y[] = {B.apply(y[0]), B.apply(y[1])};
        B.prepare(grid, schur::kApplyTransposed);
        for (int i = 0; i < 2; ++i) {
            const std::vector<double> B1b = B.apply(b[i]);
            for (int j = 0; j < 2; ++j) {
                const double left = dot(y[j], B1b), right = dot(B0y[j], b[i]);
                EXPECT_LT(std::abs(left - right), 1e-10 * trux_test::norm2(y[j]) * trux_test::norm2(B1b));
            }
        }
    }
}

// The pressure stage starts from zero at every application: applying the
// preconditioner twice to b gives the same bits, and to 2b twice them.
TEST(CPR, EveryApplicationIsTheSameLinearOperator)
{
    for (const char* word : kFirstStages)
        for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
            SCOPED_TRACE(testing::Message() << word << ", mode " << mode);
            ConvectionDiffusionBlocks grid(20, 16, 2, 10.0, 5, 0.3);
            Preconditioner B(grid, word);
            B.prepare(grid, mode);
            const std::vector<double> b = grid.randomVector(9);
            std::vector<double> twice = b;
            for (double& v : twice) v *= 2.0;
            const std::vector<double> first = B.apply(b);
            EXPECT_EQ(B.apply(b), first);
            std::vector<double> expected = first;
            for (double& v : expected) v *= 2.0;
            EXPECT_EQ(B.apply(twice), expected);
            for (double v : first) ASSERT_TRUE(std::isfinite(v));
        }
}

// nEq = 2: with the column sums C_j(r, 1) = sum over the rows of equation r
// of block column j (the dense matrix's entries), w_i = C_i(0, 1) / C_i(1, 1)
// and P_ij = A(2i, 2j) - w_i A(2i + 1, 2j).
using CPRWeights = trux_test::TempDirTest;

TEST_F(CPRWeights, TwoEquationsMatchTheHandComputation)
{
    ConvectionDiffusionBlocks grid(4, 3, 2, 4.0, 31, 0.6);
    const int nCells = grid.nCells;
    auto columnSum = [&](int equation, int cell) {
        double sum = 0.0;
        for (int i = 0; i < nCells; ++i) sum += grid.dense[static_cast<std::size_t>(2 * i + equation) * grid.n + 2 * cell + 1];
        return sum;
    };
    Preconditioner B(grid, "CPR_PARDISO");
    B.prepare(grid, schur::kApplyAsStored);
    const schur::CSRMatrixFormat& P = *B.cpr->pressureMatrix;
    EXPECT_EQ(P.nonzeros, nCells + grid.jacobian->nConnectionsU + grid.jacobian->nConnectionsL);
    for (int i = 0; i < nCells; ++i) {
        const double w = columnSum(0, i) / columnSum(1, i);
        EXPECT_NEAR(B.cpr->blockWork[4 * i + 2], w, 1e-14 * std::abs(w));
        EXPECT_EQ(P.rowPointers[i + 1] - P.rowPointers[i], static_cast<int>(grid.jacobian->cellColumns[i].size()));
        for (int j : grid.jacobian->cellColumns[i]) {
            const double expected = grid.at(2 * i, 2 * j) - w * grid.at(2 * i + 1, 2 * j);
            EXPECT_NEAR(P.values[P.findColumn(i, j)], expected, 1e-13 * std::abs(grid.at(2 * i, 2 * j)))
                << "P(" << i << ", " << j << ")";
        }
    }

    // A cell whose secondary column sums are zero has a singular S_i: the
    // banner names it and the preconditioner is built all the same.
    const int cell = 5;
    for (int i = 0; i < nCells; ++i)
        for (int r = 0; r < 2; ++r) grid.at(2 * i + r, 2 * cell + 1) = 0.0;
    std::fill_n(grid.jacobian->diagonalBlock(cell) + 2, 2, 0.0);
    for (int k = 0; k < grid.jacobian->nConnectionsU; ++k)
        if (grid.jacobian->pConnectionsU[2 * k + 1] == cell) std::fill_n(grid.jacobian->upperBlock(k) + 2, 2, 0.0);
    for (int k = 0; k < grid.jacobian->nConnectionsL; ++k)
        if (grid.jacobian->pConnectionsL[2 * k + 1] == cell) std::fill_n(grid.jacobian->lowerBlock(k) + 2, 2, 0.0);
    const std::string bar(61, '!');
    const std::string output = trux_test::captureStdout([&] {
        B.cpr->initialize(grid.jacobian.get(), 1);
        B.cpr->factorize();
    });
    EXPECT_NE(output.find(bar + "\n!!!  Jss singular in CPR::factorizeFirstStage_(), at cell # 5 !!!\n" + bar + "\n"),
              std::string::npos)
        << output;
}

// The text after the first '+' of librarysolver (or the whole text) names
// the pressure stage, exactly and with case.
TEST(CPR, FirstStageWords)
{
    ConvectionDiffusionBlocks grid(3, 2, 2);
    const struct {
        const char* text;
        const char* stage;
    } accepted[] = {
        {"CPR_AMG", "AMG"},
        {"X+CPR_SAMG", "Samg"},
        {"KRYLOV_GMRES@RIGHT+CPR_PARDISO", "Pardiso"},
    };
    for (const auto& c : accepted) {
        schur::ParametersForLibrarySolvers parameters;
        parameters.librarysolver = c.text;
        std::unique_ptr<CPR> cpr;
        trux_test::captureStdout([&] { cpr = std::make_unique<CPR>(*grid.jacobian, &parameters); });
        schur::TransposedSolverBase* stage = cpr->firstStage.get();
        const std::string made = dynamic_cast<schur::Samg*>(stage)      ? "Samg"
                                 : dynamic_cast<schur::AMG*>(stage)     ? "AMG"
                                 : dynamic_cast<schur::Pardiso*>(stage) ? "Pardiso"
                                                                        : "?";
        EXPECT_EQ(made, c.stage) << c.text;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* text;
        const char* word;
    } refused[] = {{"PARDISO", "PARDISO"}, {"A+B+CPR_AMG", "B+CPR_AMG"}, {"cpr_amg", "cpr_amg"}, {"X+", ""}};
    for (const auto& c : refused)
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                schur::ParametersForLibrarySolvers parameters;
                parameters.librarysolver = c.text;
                CPR cpr(*grid.jacobian, &parameters);
            },
            ::testing::ExitedWithCode(1),
            trux_test::literal(std::string("CPR::allocate_(), preconditioner <") + c.word +
                               "> is not provided. Try CPR_AMG or CPR_PARDISO\n"))
            << c.text;
}

// The memory figure is the sum of the parts, and the report lists CPR, the
// pressure stage, the pressure matrix and BILU0 in this order.
TEST(CPR, MemoryReportAndRelease)
{
    ConvectionDiffusionBlocks grid(6, 5, 3);
    Preconditioner B(grid, "CPR_SAMG");
    B.prepare(grid, schur::kApplyTransposed);
    CPR& cpr = *B.cpr;
    const double own = schur::Allocator::instance().classWithID_(cpr.classId).memoryUsage();
    // Doubles: scratch and six vectors of n, blockWork of 9 per cell; ints:
    // the positions and 2 nEq pivots.
    const int n = grid.n, entries = grid.nCells + grid.jacobian->nConnectionsU + grid.jacobian->nConnectionsL;
    EXPECT_EQ(own, 8.0 * (7 * n + 9 * grid.nCells) + 4.0 * (entries + 6));
    EXPECT_EQ(cpr.memoryUsage(), own + cpr.firstStage->memoryUsage() + cpr.pressureMatrix->memoryUsage() +
                                     cpr.secondStage->memoryUsage());
    const std::string report = trux_test::captureStdout([&] { cpr.printMemory(); });
    const std::size_t first = report.find("                  CPR: ");
    const std::size_t stage = report.find("                 Samg: ");
    const std::size_t matrix = report.find(cpr.pressureMatrix->name + ": ");
    const std::size_t bilu = report.find("                BILU0: ");
    EXPECT_EQ(first, 0u) << report;
    EXPECT_LT(first, stage);
    EXPECT_LT(stage, matrix);
    EXPECT_LT(matrix, bilu);
    EXPECT_NE(bilu, std::string::npos) << report;
    cpr.deallocate();
    EXPECT_FALSE(cpr.allocated);
    EXPECT_EQ(cpr.firstStage, nullptr);
    cpr.deallocate();  // nothing more
}

}  // namespace
