// The NLopt back-end's algorithm table against NLopt's own constants, the
// local optimisers, the bound encoding and the result texts.

#include "Optimization/Optimizers/NloptAlgorithms.h"

#include <gtest/gtest.h>
#include <nlopt.h>

#include <string>

namespace {

using namespace nlopt_backend;

// Checks the table in both directions: algorithmCode() takes the name with its "NLOPT_" prefix and
// gives the integer value of NLopt's constant, and algorithmName() takes that integer and gives
// the name without the prefix. A row shifted by one place would hand NLopt a different algorithm
// without any error.
TEST(NloptAlgorithms, EachNameSitsAtItsNloptConstant)
{
    const struct {
        const char* name;
        nlopt_algorithm constant;
    } named[] = {
        {"GN_DIRECT", NLOPT_GN_DIRECT}, {"GN_DIRECT_L", NLOPT_GN_DIRECT_L},
        {"GN_DIRECT_L_RAND", NLOPT_GN_DIRECT_L_RAND}, {"GN_DIRECT_NOSCAL", NLOPT_GN_DIRECT_NOSCAL},
        {"GN_DIRECT_L_NOSCAL", NLOPT_GN_DIRECT_L_NOSCAL}, {"GN_DIRECT_L_RAND_NOSCAL", NLOPT_GN_DIRECT_L_RAND_NOSCAL},
        {"GN_ORIG_DIRECT", NLOPT_GN_ORIG_DIRECT}, {"GN_ORIG_DIRECT_L", NLOPT_GN_ORIG_DIRECT_L},
        {"GD_STOGO", NLOPT_GD_STOGO}, {"GD_STOGO_RAND", NLOPT_GD_STOGO_RAND},
        {"LD_LBFGS_NOCEDAL", NLOPT_LD_LBFGS_NOCEDAL}, {"LD_LBFGS", NLOPT_LD_LBFGS}, {"LN_PRAXIS", NLOPT_LN_PRAXIS},
        {"LD_VAR1", NLOPT_LD_VAR1}, {"LD_VAR2", NLOPT_LD_VAR2}, {"LD_TNEWTON", NLOPT_LD_TNEWTON},
        {"LD_TNEWTON_RESTART", NLOPT_LD_TNEWTON_RESTART}, {"LD_TNEWTON_PRECOND", NLOPT_LD_TNEWTON_PRECOND},
        {"LD_TNEWTON_PRECOND_RESTART", NLOPT_LD_TNEWTON_PRECOND_RESTART}, {"GN_CRS2_LM", NLOPT_GN_CRS2_LM},
        {"GN_MLSL", NLOPT_GN_MLSL}, {"GD_MLSL", NLOPT_GD_MLSL}, {"GN_MLSL_LDS", NLOPT_GN_MLSL_LDS},
        {"GD_MLSL_LDS", NLOPT_GD_MLSL_LDS}, {"LD_MMA", NLOPT_LD_MMA}, {"LN_COBYLA", NLOPT_LN_COBYLA},
        {"LN_NEWUOA", NLOPT_LN_NEWUOA}, {"LN_NEWUOA_BOUND", NLOPT_LN_NEWUOA_BOUND},
        {"LN_NELDERMEAD", NLOPT_LN_NELDERMEAD}, {"LN_SBPLX", NLOPT_LN_SBPLX}, {"LN_AUGLAG", NLOPT_LN_AUGLAG},
        {"LD_AUGLAG", NLOPT_LD_AUGLAG}, {"LN_AUGLAG_EQ", NLOPT_LN_AUGLAG_EQ}, {"LD_AUGLAG_EQ", NLOPT_LD_AUGLAG_EQ},
        {"LN_BOBYQA", NLOPT_LN_BOBYQA}, {"GN_ISRES", NLOPT_GN_ISRES}, {"AUGLAG", NLOPT_AUGLAG},
        {"AUGLAG_EQ", NLOPT_AUGLAG_EQ}, {"G_MLSL", NLOPT_G_MLSL}, {"G_MLSL_LDS", NLOPT_G_MLSL_LDS},
        {"LD_SLSQP", NLOPT_LD_SLSQP}, {"LD_CCSAQ", NLOPT_LD_CCSAQ},
    };
    // The number of rows must equal kAlgorithmCount, so an algorithm added to the back-end fails
    // here until it gets a row too.
    ASSERT_EQ(sizeof named / sizeof named[0], static_cast<std::size_t>(kAlgorithmCount));
    for (const auto& a : named) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(algorithmCode(std::string("NLOPT_") + a.name), static_cast<int>(a.constant));
        EXPECT_STREQ(algorithmName(static_cast<int>(a.constant)), a.name);
    }
    // The look-up is exact: an unknown name, a name without the prefix and a name in lower case
    // all give kNoAlgorithm.
    EXPECT_EQ(algorithmCode("NLOPT_XYZ"), kNoAlgorithm);
    EXPECT_EQ(algorithmCode("LD_MMA"), kNoAlgorithm);
    EXPECT_EQ(algorithmCode("NLOPT_ld_mma"), kNoAlgorithm);
}

TEST(NloptAlgorithms, LocalOptimizers)
{
    // Algorithms that need no subsidiary optimiser give kNoAlgorithm. For the others the second
    // letter of the name decides: LN_ and GN_ (derivative-free) get 25, while GD_ and the forms
    // that state neither, such as AUGLAG and G_MLSL, get 24.
    const struct {
        const char* name;
        int local;
    } cases[] = {{"LD_MMA", kNoAlgorithm}, {"AUGLAG", 24}, {"LN_AUGLAG", 25}, {"GD_MLSL_LDS", 24},
                 {"GN_MLSL", 25}, {"LD_SLSQP", kNoAlgorithm}, {"G_MLSL", 24}, {"LN_AUGLAG_EQ", 25}};
    for (const auto& c : cases)
        EXPECT_EQ(localOptimizerCode(algorithmCode(std::string("NLOPT_") + c.name)), c.local) << c.name;
}

TEST(NloptAlgorithms, ConstraintBoundsAsOneSignedNumber)
{
    // The sign of the bound carries its direction: negative stands for a lower bound and gives c =
    // -bound - g, while zero or positive stands for an upper bound and gives c = g - bound. NLopt
    // holds a constraint as met when c <= 0, so g = 7 meets a lower bound of 5 (c = -2) but breaks
    // an upper bound of 3 (c = 4).
    const struct {
        double lower, upper, bound, g, c;
    } cases[] = {
        {5.0, 1e20, -5.0, 7.0, -2.0},     // c = 5 - g
        {-1e20, 3.0, 3.0, 7.0, 4.0},      // c = g - 3
        {-1e20, 0.0, 0.0, 7.0, 7.0},      // c = g
        {2.0, 9.0, -2.0, 1.0, 1.0},       // a positive lower bound keeps only the lower bound
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signedBound(c.lower, c.upper), c.bound) << c.lower << " " << c.upper;
        EXPECT_EQ(constraintValue(c.g, c.bound), c.c) << c.lower << " " << c.upper;
    }
}

TEST(NloptAlgorithms, ResultTextsCompleteTheObjectiveLine)
{
    // The text stops in the middle of the next line, because the caller appends "bjective value:
    // ". A success ends in "Optimal o", a failure in a capital "O", and both then read correctly.
    EXPECT_EQ(std::string(resultText(5)) + "bjective value: ",
              "    Finished successfully (maxeval was reached)\n    Optimal objective value: ");
    EXPECT_EQ(std::string(resultText(-4)).substr(0, 14), "    Roundoff e");
    EXPECT_STREQ(resultText(-1), resultText(-5));
    // A code outside NLopt's range still gets a complete text.
    EXPECT_STREQ(resultText(17), "    Generic failure\n    O");
}

} // namespace
