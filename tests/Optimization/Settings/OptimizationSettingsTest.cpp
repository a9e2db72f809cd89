// The optimisation settings record: defaults and the one instance.

#include "tests/Optimization/Keywords/OptimizationTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace opt_test;
using ::testing::ExitedWithCode;

// Pins the values a newly built settings object starts with, so a changed default fails here field
// by field. The defaults are read from a local object, not the shared one, so values left in
// instance() by other code cannot affect them. A second local object then checks that one reset
// call clears the five time counters.
TEST_F(OptimizationInput, SettingsDefaultsAndSingleRecord)
{
    // Addresses are compared because two separate copies could hold equal values and still pass.
    EXPECT_EQ(&OptimizationSettings::instance(), &OptimizationSettings::instance());
    const OptimizationSettings d;
    EXPECT_EQ(d.simulatorInputPath, "./TRUX.txt");
    EXPECT_EQ(d.printFileName, "UNINITIALIZED");
    EXPECT_EQ(d.parametersFileName, "UNINITIALIZED");
    EXPECT_EQ(d.optimizerOptionsFile, ".");
    EXPECT_EQ(d.optimizer, "IPOPT");
    EXPECT_EQ(d.gradientMethod, "DISCRETE");
    EXPECT_EQ(d.adjointSolver, "SUPERLU_TRANSPOSE");
    EXPECT_EQ(d.decisionMaker, "WEIGHTSUM");
    EXPECT_EQ(d.maxIterations, 0);
    EXPECT_EQ(d.maxSimulations, 0);
    // The four flags are joined, so a failure here does not tell which one is set.
    EXPECT_FALSE(d.makeHistory || d.makeSamples || d.makeNoise || d.simulateSamples);
    EXPECT_EQ(d.optimizationType, 0);
    EXPECT_EQ(d.propertyControlKind, 10);
    EXPECT_EQ(d.wellDataCount, 4);
    EXPECT_EQ(d.defaultUpperBound, 1e20);
    EXPECT_EQ(d.defaultConstraintBound, 1e20);
    EXPECT_EQ(d.defaultWellControlIndex, -1);
    EXPECT_EQ(d.defaultPropertyControlIndex, -1);
    EXPECT_EQ(d.memoryHistory, 999999);
    EXPECT_EQ(d.adjointSolverTolerance, 1e-13);
    EXPECT_EQ(d.adjointSolverMaxIterations, 50);
    EXPECT_EQ(d.gaussPoints, 10);
    EXPECT_TRUE(d.gradientByAD);
    EXPECT_EQ(d.checkScheme, 1);
    EXPECT_EQ(d.finiteDifferenceScheme, 1);
    // Output switches: only the mapped controls and the simulation log start on.
    EXPECT_TRUE(d.outputMappedControls);
    EXPECT_TRUE(d.simulationLog);
    // The loop's failure message does not name the switch, and a new switch is covered only once
    // it is added to this list.
    const bool others[] = {d.outputJacobian, d.outputAccumulated, d.outputSchedule, d.outputGradient,
                           d.outputObjectiveHistory, d.outputPhaseObjectiveHistory,
                           d.outputObjectiveDetails, d.outputField, d.outputPca, d.outputMpeGradient,
                           d.outputMpeHistory, d.outputRegularizationGradient,
                           d.outputRegularizationObjective};
    for (bool b : others) EXPECT_FALSE(b);

    OptimizationSettings t;
    // Every counter starts positive, so leftovers cannot cancel out in the sum: if only
    // solveAdjointTicks were missed, the sum would be 2 instead of 0.
    t.setupAdjointTicks = 1;
    t.solveAdjointTicks = 2;
    t.assembleJacobianTicks = 3;
    t.assembleGradientTicks = 4;
    t.initializeTicks = 5;
    t.resetGradientTimers();
    EXPECT_EQ(t.setupAdjointTicks + t.solveAdjointTicks + t.assembleJacobianTicks +
                  t.assembleGradientTicks + t.initializeTicks,
              0);
}

}  // namespace
