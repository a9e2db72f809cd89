// The formulation of a MODEL code: the formulations with their names and
// counts (the gamma formulation's in GammaVariableFormulationTest.cpp),
// wrong codes refused with the run's message and exit code -1.

#include <memory>

#include <gtest/gtest.h>

#include "FormulationTestSupport.h"
#include "Formulations/DeadOilFormulation.h"
#include "Formulations/FormulationFactory.h"
#include "Formulations/MolarVariableFormulation.h"
#include "Formulations/NaturalVariableFormulation.h"

using namespace formulation_test;

namespace {

// Creates the natural, molar and dead-oil formulations under a matching input and identifies each
// by its dynamic type, name and unknowns per cell. That count is global and replaced by the next
// creation, as 5 becomes 3 under the same black-oil input, so it is read straight after each one.
// Wrong codes are tried in a child process, because refusing them ends the program.
TEST(FormulationFactory, BuildsTheFormulationOfEachCode)
{
    blackOilInput(1, false);
    std::unique_ptr<NonlinearFormulation> f = createFormulation(kNaturalVariableFormulation);
    ASSERT_NE(dynamic_cast<NaturalVariableFormulation*>(f.get()), nullptr);
    EXPECT_EQ(f->name, "NaturalVariableFormulation");
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 5);

    f = createFormulation(kMolarVariableFormulation);
    ASSERT_NE(dynamic_cast<MolarVariableFormulation*>(f.get()), nullptr);
    EXPECT_EQ(f->name, "MolarVariableFormulation");
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 3);

    deadOilInput(1);
    f = createFormulation(kDeadOilFormulation);
    ASSERT_NE(dynamic_cast<DeadOilFormulation*>(f.get()), nullptr);
    EXPECT_EQ(f->name, "DeadOilFormulation");
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 2);
    // deadOilInput leaves its thermal switch off by default, so no thermal part may exist.
    EXPECT_EQ(f->thermal, nullptr);
}

TEST(FormulationFactoryDeathTest, WrongCodesEndTheRun)
{
    blackOilInput(1, false);
    for (int code : {-1, 4, 17}) {
        // EXPECT_EXIT matches standard error alone, so the child first redirects standard output
        // there. The exit code -1 arrives as 255, its low eight bits.
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                createFormulation(code);
            },
            ::testing::ExitedWithCode(255), "^Wrong nonlinear formulation selected! TRUX exit...\n$")
            << code;
    }
}

} // namespace
