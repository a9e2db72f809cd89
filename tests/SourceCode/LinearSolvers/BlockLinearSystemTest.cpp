// Block linear system: the Newton update from the extracted, Schur-reduced
// and AIM-reduced block system equals a dense solve of the full AD
// Jacobian, with wells perforated out of cell order; failure codes; dumps.
#include <gtest/gtest.h>

#include <cstring>

#include "Input/SimulatorData.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/BlockMatrix.h"
#include "LinearSolvers/SysJwrapper.h"
#include "BlockSystemTestSupport.h"

using namespace trux_test;

namespace {

// Solver codes handed to makeSystem. The breakdown test below shows that code 4 runs bilu0_c().
constexpr int kGmresBilu0 = 4;
constexpr int kGmresBilu1 = 7;


// One parameter set for both NewtonUpdate tests. implicitCount gives the number of implicit
// unknowns per cell, and name becomes the test suffix, so googletest needs it unique and made of
// letters, digits or underscores.
struct UpdateCase {
    const char* name;
    std::vector<int> implicitCount;
    bool withWells;
};

class NewtonUpdate : public ::testing::TestWithParam<UpdateCase> {};

// Solves the reduced system directly, so a mismatch here points at extraction, reduction or
// back-substitution rather than at GMRES or its preconditioner. That also allows a tighter bound,
// 1e-11 against 1e-9 in the iterative test.
TEST_P(NewtonUpdate, ReducedDenseSolveEqualsFullJacobianSolve)
{
    const UpdateCase& c = GetParam();
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, c.implicitCount,
                  c.withWells ? mixedWells() : std::vector<TestWellSpec>{});
    const std::vector<double> exact = p.exactUpdate();
    auto sys = p.makeSystem(kGmresBilu0);
    const std::vector<double> update = reducedDenseUpdate(*sys, p.residual);
    EXPECT_LT(p.maxError(update, exact), 1e-11);
}

TEST_P(NewtonUpdate, GmresWithBlockIluEqualsFullJacobianSolve)
{
    const UpdateCase& c = GetParam();
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, c.implicitCount,
                  c.withWells ? mixedWells() : std::vector<TestWellSpec>{});
    const std::vector<double> exact = p.exactUpdate();
    for (int code : {kGmresBilu0, kGmresBilu1}) {
        // Built outside the pass loop on purpose: a fresh system per pass would never exercise the
        // reuse of structures.
        auto sys = p.makeSystem(code);
        // Two Newton iterations on the same system: the second reuses every
        // structure of the first.
        for (int pass = 0; pass < 2; ++pass) {
            // Has to run again in the second pass: factorize leaves the right-hand side in
            // sys->solution, and solve overwrites it with the update. A return of 1 means success.
            ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
            // Starts at -1 so that a solve that never writes the count fails the check for a
            // positive value.
            int iterations = -1;
            ASSERT_EQ(sys->solve(iterations), 1) << "code " << code;
            EXPECT_GT(iterations, 0);
            EXPECT_LT(p.maxError(sys->solution, exact), 1e-9) << "code " << code << ", pass " << pass;
            // A successful full solve leaves both flags clear; the facility solve and the
            // explicit-block failure tested below leave cellsChanged set.
            EXPECT_FALSE(sys->cellsChanged);
            EXPECT_FALSE(sys->wellsChanged);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, NewtonUpdate,
                         ::testing::Values(UpdateCase{"Fim", kFiveCellFim, true},
                                           UpdateCase{"Aim", kFiveCellAim, true},
                                           UpdateCase{"FimNoWells", kFiveCellFim, false},
                                           UpdateCase{"AimNoWells", kFiveCellAim, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockLinearSystem, OnlyMatricesThatFormAProductHoldItsBuffer)
{
    // A solve multiplies through ax; the coupling wrappers form products of
    // their own (the facility elimination).  No other matrix of the tree,
    // in particular no well's coupling block, keeps a vector of its row
    // count.  A product sizes the buffer then, and equals ax.
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    auto sys = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    int iterations = -1;
    ASSERT_EQ(sys->solve(iterations), 1);
    SysMatwrapper_System& A = *sys->systemMatrix;
    // Matrices expected to hold no buffer after a solve. The two coupling parts are left out
    // because they may have formed products, but their sub-matrices are added in the loop below.
    std::vector<const BlockMatrix*> without{&A, A.partRR, A.partFF};
    for (BlockMatrix* part : {A.partRF, A.partFR}) {
        // Both states are allowed: no product formed yet, or a buffer of exactly the row count.
        EXPECT_TRUE(part->result.size == 0 || part->result.size == part->nRows) << blockTypeNames[part->typeId];
        auto* wrapper = dynamic_cast<SysJwrapper*>(part);
        ASSERT_NE(wrapper, nullptr);
        // An empty wrapper would add nothing to the list, and the check on the wells' coupling
        // blocks would pass without testing any.
        ASSERT_FALSE(wrapper->subMatrices.empty());
        without.insert(without.end(), wrapper->subMatrices.begin(), wrapper->subMatrices.end());
    }
    // Must come before A * x below, since that product sizes the buffer of A, which is itself in
    // this list.
    for (const BlockMatrix* m : without) EXPECT_EQ(m->result.size, 0) << blockTypeNames[m->typeId];

    // The entries 1.0, 1.25, 1.5 and so on are distinct, nonzero and exact in binary, so a swapped
    // or skipped column shows up in the product.
    MV_Vector_double x(A.nCols), y(A.nRows);
    for (int i = 0; i < A.nCols; ++i) x.data[i] = 1.0 + 0.25 * i;
    A.ax(x, y);
    const MV_Vector_double& product = A * x;
    ASSERT_EQ(product.size, A.nRows);
    for (int i = 0; i < A.nRows; ++i) EXPECT_EQ(product.data[i], y.data[i]) << i;
}

TEST(BlockLinearSystem, WithoutWellsTheReducedSystemHasOnlyTheImplicitCellUnknowns)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellAim, {});
    auto sys = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    EXPECT_EQ(sys->systemMatrix->facilitySize, 0);
    // One term per cell: cells 0, 2 and 4 keep two implicit unknowns, cells 1 and 3 keep one,
    // which gives the 8 rows checked next.
    EXPECT_EQ(sys->systemMatrix->reservoirSize, 2 + 1 + 2 + 1 + 2);
    EXPECT_EQ(sys->systemMatrix->nRows, 8);
}

TEST(BlockLinearSystem, FacilitySolveHoldsTheReservoirFixed)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    // Dense solve of the well rows by the well unknowns alone.
    std::vector<int> wellUnknowns;
    // stride maps an unknown of the full Jacobian to its position in the solution. The first nb *
    // u positions belong to the cells, so anything at or beyond that is a well unknown.
    for (int g = 0; g < p.N; ++g)
        if (p.stride[g] >= p.nb * TestProblem::u) wellUnknowns.push_back(g);
    const int m = static_cast<int>(wellUnknowns.size());
    std::vector<double> A(static_cast<std::size_t>(m) * m), b(m);
    for (int r = 0; r < m; ++r) {
        b[r] = p.rhs[wellUnknowns[r]];
        // The same index list picks rows and columns, giving a square row-major block. Leaving out
        // the reservoir columns is what holds the reservoir fixed: its update counts as zero in
        // the well equations.
        for (int c = 0; c < m; ++c) A[r * m + c] = p.jacobian[static_cast<std::size_t>(wellUnknowns[r]) * p.N + wellUnknowns[c]];
    }
    const std::vector<double> x = denseSolve(A, b);
    auto sys = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(sys->solveForFacilitySolution(p.residual), 1);
    EXPECT_FALSE(sys->wellsChanged);
    EXPECT_TRUE(sys->cellsChanged);
    // x is ordered by the gathered well unknowns, so each entry goes back through stride to find
    // its place in the solution.
    for (int r = 0; r < m; ++r) EXPECT_NEAR(sys->solution[p.stride[wellUnknowns[r]]], x[r], 1e-7);
}

TEST(BlockLinearSystem, FacilitySolveWithoutFacilityRowsDoesNothing)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, {});
    auto sys = p.makeSystem(kGmresBilu0);
    const std::vector<double> before = sys->solution;
    // Having no facility rows counts as success, not as an error, and the solution must stay
    // unchanged to the bit.
    EXPECT_EQ(sys->solveForFacilitySolution(p.residual), 1);
    EXPECT_EQ(sys->solution, before);
}

TEST(BlockLinearSystem, SingularSecondaryBlockGivesSixteenAndNamesTheCell)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, mixedWells());
    // Cell 2's secondary equation loses its secondary derivative.
    const int row = static_cast<int>(p.levels.levels[0].offset[2]) + 2;
    // Local index 2 follows the cell's two primary equations, 0 and 1. Zeroing this diagonal entry
    // leaves nothing to divide by when the secondary unknown is eliminated.
    p.jacobian[static_cast<std::size_t>(row) * p.N + row] = 0.0;
    // The edit above touches just p.jacobian; this call has to follow it so that p.residual, which
    // factorize reads, carries the change.
    p.writeResidual();
    auto sys = p.makeSystem(kGmresBilu0);
    CoutCapture out;
    // The secondary elimination happens in factorize, so the failure is reported here, before any
    // solve.
    EXPECT_EQ(sys->factorize(1, p.residual, nullptr), 16);
    EXPECT_NE(out.text().find("Problem in shur for block 2\n"), std::string::npos) << out.text();
}

TEST(BlockLinearSystem, SingularExplicitBlockGives1024AndZeroIterations)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellAim, mixedWells());
    // Cell 1 (one implicit unknown): its explicit equation by its explicit
    // unknown becomes zero.
    const int row = static_cast<int>(p.levels.levels[0].offset[1]) + 1;
    // Cell 1 has its one implicit unknown at local index 0, so index 1 is the explicit one.
    p.jacobian[static_cast<std::size_t>(row) * p.N + row] = 0.0;
    p.writeResidual();
    auto sys = p.makeSystem(kGmresBilu0);
    // Still succeeds, because the explicit unknowns are eliminated later, inside solve.
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    CoutCapture out;
    int iterations = -1;
    EXPECT_EQ(sys->solve(iterations), 1024);
    // The count is set to 0 even though the solve fails before iterating; the -1 would otherwise
    // remain.
    EXPECT_EQ(iterations, 0);
    EXPECT_TRUE(sys->cellsChanged);
    EXPECT_NE(out.text().find("Breakdown in reduceImplicitLevel() cell : 1\n"), std::string::npos) << out.text();
}

TEST(BlockLinearSystem, PreconditionerBreakdownGives32AndClearsTheFlags)
{
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellFim, {});
    // Cell 0's primary equations by its own unknowns all zero: the first
    // pivot block of the ILU(0) is singular, the system is not.
    const int first = static_cast<int>(p.levels.levels[0].offset[0]);
    // Column 2, the secondary unknown, must be zeroed too. Eliminating it subtracts a multiple of
    // that column from the primary block, which would fill the zeros again and give the ILU(0) a
    // usable pivot.
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) p.jacobian[static_cast<std::size_t>(first + r) * p.N + first + k] = 0.0;
    p.writeResidual();
    auto sys = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    CoutCapture out;
    int iterations = -1;
    EXPECT_EQ(sys->solve(iterations), 32);
    EXPECT_EQ(iterations, 0);
    // Unlike the failure with code 1024, where cellsChanged stays set, this one clears both flags.
    EXPECT_FALSE(sys->cellsChanged);
    EXPECT_FALSE(sys->wellsChanged);
    EXPECT_NE(out.text().find("Breakdown in bilu0_c() cell : 0\n"), std::string::npos) << out.text();
}

TEST(BlockLinearSystem, DumpBetweenFactorizeAndSolveChangesNothing)
{
    // Created before the dumps, which are written and read back under bare file names.
    ScratchDirectory dir;
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellAim, mixedWells());
    auto plain = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(plain->factorize(1, p.residual, nullptr), 1);
    // Copied now because the solve below replaces the right-hand side in solution with the update.
    const std::vector<double> extractedRhs = plain->solution;
    int iterations = 0;
    ASSERT_EQ(plain->solve(iterations), 1);

    auto dumped = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(dumped->factorize(1, p.residual, nullptr), 1);
    {
        CoutCapture out;
        dumped->writeMatrix("newton");
        EXPECT_EQ(out.text(), "Write matrix: newton\n");
    }
    int dumpedIterations = 0;
    ASSERT_EQ(dumped->solve(dumpedIterations), 1);
    EXPECT_EQ(dumpedIterations, iterations);
    // Exact comparison: a dump that altered the system even by rounding would show here.
    EXPECT_EQ(dumped->solution, plain->solution);

    // ".rhs": the extracted right-hand side; ".short.rhs": the reduced one.
    const std::string rhs = readBinaryFile("newton.rhs");
    // Eight bytes per double. The size check also keeps memcmp from reading past the shorter
    // buffer.
    ASSERT_EQ(rhs.size(), extractedRhs.size() * 8);
    EXPECT_EQ(std::memcmp(rhs.data(), extractedRhs.data(), rhs.size()), 0);
    // A third system stops right after the reduction, so its reducedVector still holds the reduced
    // right-hand side and not a solver result.
    auto reference = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(reference->factorize(1, p.residual, nullptr), 1);
    ASSERT_EQ(reference->systemMatrix->reduceImplicitLevel(), 1);
    const std::string shortRhs = readBinaryFile("newton.short.rhs");
    ASSERT_EQ(shortRhs.size(), reference->reducedVector.size() * 8);
    std::vector<double> shortValues(reference->reducedVector.size());
    std::memcpy(shortValues.data(), shortRhs.data(), shortRhs.size());
    for (std::size_t k = 0; k < shortValues.size(); ++k)
        EXPECT_NEAR(shortValues[k], reference->reducedVector[k], 1e-13) << k;
}

TEST(BlockLinearSystem, BlockDumpNumbersEveryPartWithoutOverlap)
{
    ScratchDirectory dir;
    TestProblem p(kFiveCellStatuses, kFiveCellEdges, kFiveCellAim, mixedWells());
    auto sys = p.makeSystem(kGmresBilu0);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    {
        CoutCapture out;
        sys->writeMatrix("blocks");
    }
    const std::string blk = readBinaryFile("blocks.blk");
    // Records are 16 bytes: a 4-byte row, a 4-byte column and 8 more bytes that this test does not
    // read.
    ASSERT_EQ(blk.size() % 16, 0u);
    const int reservoirRows = p.nb * TestProblem::E;
    const int facilityRows = p.facilityEquations;
    const SysMatwrapper_System& A = *sys->systemMatrix;
    EXPECT_EQ(A.dumpRows(), reservoirRows + facilityRows);
    std::set<std::pair<int, int>> seen;
    int duplicates = 0;
    for (std::size_t k = 0; k < blk.size(); k += 16) {
        std::int32_t row, col;
        std::memcpy(&row, blk.data() + k, 4);
        std::memcpy(&col, blk.data() + k + 4, 4);
        ASSERT_GE(row, 0);
        ASSERT_LT(row, reservoirRows + facilityRows);
        ASSERT_GE(col, 0);
        ASSERT_LT(col, reservoirRows + facilityRows);
        // insert reports false for a pair already seen, so overlapping numbering of two parts
        // would raise this count.
        if (!seen.insert({row, col}).second) ++duplicates;
    }
    // Only the repeated perforation of well W0 in cell 1 stores its pair
    // twice (the second copy holds zeros): two blocks of 2 x 1.
    EXPECT_EQ(duplicates, 4);
    // Reservoir-facility entries sit right of every reservoir column.
    const std::size_t rrRecords = (p.nb + 2 * 5) * 4;
    // The reservoir part comes first: 5 diagonal blocks plus two for each of 5 connections, 15
    // blocks of 4 entries, or 60 records. The loop runs once, on the record at byte 960, the first
    // one after that part.
    for (std::size_t k = rrRecords * 16; k < rrRecords * 16 + 16; k += 16) {
        std::int32_t col;
        std::memcpy(&col, blk.data() + k + 4, 4);
        EXPECT_GE(col, reservoirRows);
    }
}

}  // namespace
