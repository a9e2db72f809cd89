// The re-parameterisation record: defaults.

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

// Checks the values a newly built Regularization and ControlSpaceReduction hold before anything
// sets them. It first confirms that instance() returns the same object on repeated calls for both
// classes. The defaults are then read from two local objects, so whatever the shared instances
// hold at that moment has no influence on the result.
TEST_F(OptimizationInput, ReparameterisationRecordDefaults)
{
    EXPECT_EQ(&Regularization::instance(), &Regularization::instance());
    EXPECT_EQ(&ControlSpaceReduction::instance(), &ControlSpaceReduction::instance());
    const Regularization r;
    EXPECT_EQ(r.problem, nullptr);
    EXPECT_EQ(r.saturationNoiseModel, "SIMPLE");
    EXPECT_EQ(r.sampleCount, 1);
    EXPECT_EQ(r.firstSampleNumber, 1);
    EXPECT_TRUE(r.samplesInLogScale);
    EXPECT_TRUE(r.saveSamplesInLogScale);
    // Floating-point defaults are compared exactly, without a tolerance, so a default rewritten as
    // a computed value that differs in the last bit fails here.
    EXPECT_EQ(r.dampingBound, 1e20);
    EXPECT_EQ(r.dampingNumerator, 5);
    EXPECT_EQ(r.maxSimulations, 200);
    EXPECT_EQ(r.weightContinuation, -1.0);
    EXPECT_EQ(r.dataWeighingIterations, 25);
    EXPECT_EQ(r.dataWeighingAlpha, 0.01);
    const ControlSpaceReduction c;
    EXPECT_EQ(c.problem, nullptr);
    EXPECT_EQ(c.pcaDimension, -1);
    EXPECT_EQ(c.pcaLowerBound, -5.0);
    EXPECT_EQ(c.pcaUpperBound, 5.0);
    EXPECT_TRUE(c.pcaSamplesLogScaled);
    EXPECT_EQ(c.multiModalTolerance, 0.001);
    EXPECT_EQ(c.dataLogFloor, 1e-16);
    // One comparison covers the three block sizes: 1, 1, 1 gives 1, while a single size changed to
    // 2 gives 2 and fails.
    EXPECT_EQ(c.ordupBlockSize[0] * c.ordupBlockSize[1] * c.ordupBlockSize[2], 1);
    EXPECT_EQ(c.mpeCriterion, "GRAD");
    EXPECT_EQ(c.mpeScheme, "NONUNIF");
    EXPECT_EQ(c.mpeMaxSize, -1);
    EXPECT_EQ(c.mpeFrequency, 1);
    EXPECT_EQ(c.mpeParameter1, 0.0);
    EXPECT_EQ(c.pcaVarianceFraction, 1.0);
    EXPECT_EQ(c.pcaSampleCount, 1);
    EXPECT_EQ(c.pcaPenaltyWeight, 0.0);
    // The five switches share one check that fails as soon as one of them is on; the message does
    // not single out which.
    EXPECT_FALSE(c.pcaPenaltyActive || c.pcaFullSpace || c.pcaActive || c.mappingActive || c.logScale);
    EXPECT_EQ(c.multiModalInitialStep, 1.0);
    EXPECT_EQ(c.dataPcaDimension, -1);
    EXPECT_EQ(c.dataPcaSampleCount, 1);
    EXPECT_FALSE(c.dataPcaLogScale);
    EXPECT_EQ(c.multiscaleStopValue, 0.0);
    EXPECT_TRUE(c.mappingChain.empty() && c.variableGroups.empty() && c.pcaBasis.empty());
    EXPECT_EQ(r.dampingFactor, 1.0);
    EXPECT_EQ(r.modeCount, 0);
    EXPECT_EQ(r.measurementCount, 0);
    EXPECT_EQ(r.dataWeighingStep, 0.01);
    EXPECT_TRUE(r.entryTypes.empty() && r.regularizationMatrix.empty());
}

}  // namespace
