// createLinearSystem: names, kinds and codes; refused names and codes.
#include <gtest/gtest.h>

#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BlockGMRESSolver.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "Layout/LinearSolverNames.h"
#include "BlockSystemTestSupport.h"

using namespace trux_test;

namespace {

TEST(LinearSystemFactory, GmresNamesBuildTheBlockSystemWithTheirPreconditionerType)
{
    // The order of this array is part of the check: entry k must give preconditionerType k + 1, so
    // GMRES_BILU0 gives 1 and GMRES_CPRCNF gives 8. A name inserted in the middle shifts the
    // expected code of each name after it.
    const char* names[] = {"GMRES_BILU0", "GMRES_CPR0", "GMRES_CPRS0", "GMRES_BILU1",
                           "GMRES_CPR1",  "GMRES_CPRS1", "GMRES_CPRNF", "GMRES_CPRCNF"};
    for (int k = 0; k < 8; ++k) {
        CoutCapture out;
        LinearSystem* sys = createLinearSystem(names[k], 3, 2, 3, 1e-6, 20, 10, "", SimulatorData::instance());
        ASSERT_NE(sys, nullptr);
        EXPECT_EQ(sys->kind, kBlockLinearSystem);
        // The solver member is reached through the derived class, so the cast is asserted before
        // it is dereferenced.
        auto* block = dynamic_cast<BlockLinearSystem*>(sys);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->solver->preconditionerType, k + 1) << names[k];
        EXPECT_TRUE(sys->cellsChanged);
        EXPECT_TRUE(sys->wellsChanged);
        EXPECT_EQ(sys->nCells, 3);
        EXPECT_EQ(sys->nPrimary, 2);
        EXPECT_EQ(sys->nEquations, 3);
        EXPECT_NE(out.text().find("Block Linear System is selected!\n"), std::string::npos);
        delete sys;
    }
}

TEST(LinearSystemFactoryDeathTest, UnknownNameEndsWithTheNameList)
{
    // The death-test matcher reads only the child's stderr, so stdout is redirected first; without
    // that, a message printed to stdout would not be matched.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            createLinearSystem("GMRES_ILU9", 3, 2, 3, 1e-6, 20, 10, "", SimulatorData::instance());
        },
                ::testing::ExitedWithCode(1), "you should not enter GMRES_ILU9 but one of the following");
}

TEST(LinearSystemFactoryDeathTest, BlockSystemRefusesADirectSolverCode)
{
    // The constructor is called directly with solver code 2, bypassing the name lookup. This
    // refusal exits with 255, whereas the unknown name exits with 1.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockLinearSystem(2, 3, 2, 3, 1e-6, 20, 10, SimulatorData::instance());
        },
                ::testing::ExitedWithCode(255), "Incompatible solver for Block Linear System!");
}

TEST(LinearSystemFactory, SystemsOwnTheirScratch)
{
    // Two systems at once; destroying one leaves the other working.
    TestProblem p({kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary}, {{0, 1}, {1, 2}}, {2, 2, 2}, {});
    auto first = p.makeSystem(4);
    auto second = p.makeSystem(4);
    // Destroyed before second factorizes, so scratch shared between the two systems would already
    // be gone when second needs it.
    first.reset();
    ASSERT_EQ(second->factorize(1, p.residual, nullptr), 1);
    int iterations = 0;
    ASSERT_EQ(second->solve(iterations), 1);
    EXPECT_LT(p.maxError(second->solution, p.exactUpdate()), 1e-10);
}

}  // namespace
