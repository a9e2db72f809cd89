// The optimiser words: which back-end a stored optimizer name stands for.

#include <gtest/gtest.h>

#include <string>

#include "Optimization/Settings/OptimizerNames.h"

namespace {

TEST(OptimizerNames, EveryWordNamesItsBackEndAndOnlyExactWordsMatch)
{
    const struct {
        const char* name;
        OptimizerKind kind;
    } cases[] = {
        {"IPOPT", OptimizerKind::kIpopt},
        {"SNOPT", OptimizerKind::kSnopt},
        {"STEEPEST_DESCENT", OptimizerKind::kSteepestDescent},
        // Any name containing NLOPT is an NLopt algorithm; its algorithm is
        // the NLopt back-end's to check.
        {"NLOPT_LD_MMA", OptimizerKind::kNlopt},
        {"NLOPT_XYZ", OptimizerKind::kNlopt},
        {"MY_NLOPT", OptimizerKind::kNlopt},
        // The reader stores upper case; anything else is no back-end.
        {"ipopt", OptimizerKind::kUnknown},
        {"IPOPT2", OptimizerKind::kUnknown},
        {"STEEPEST", OptimizerKind::kUnknown},
        {"", OptimizerKind::kUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(optimizerKind(c.name), c.kind) << c.name;
}

} // namespace
