// The relative-change rule of the step proposal.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Simulation/StepProposal.h"

namespace {

// Checks the bound that three changes put on a step factor. A factor that matches the rule's
// stepFactor is lowered to the smallest (1 + w) T / (w T + D) over the changes D and their targets
// T, and one that does not match comes back as given. The table keeps the default targets, while
// the second test sets its own.
struct ProposalCase {
    const char* what;
    double factor;
    double weight;
    double changes[3];
    double expected;
};

TEST(StepProposalTest, RelativeChangeRuleCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    // With a target of 10000, a change of 20000 gives 10000 / 20000 = 0.5, and 5000 gives 2, just
    // the step factor. With weight 1 a change of 10000 gives 20000 / 20000 = 1.
    const ProposalCase cases[] = {
        {"defaults, small changes", 2.0, 0.0, {100.0, 0.1, 0.01}, 2.0},
        {"a change of 5000 is the edge", 2.0, 0.0, {5000.0, 0.0, 0.0}, 2.0},
        {"a pressure change of 20000 halves", 2.0, 0.0, {20000.0, 0.0, 0.0}, 0.5},
        {"the strongest of the three", 2.0, 0.0, {20000.0, 40000.0, 12500.0}, 0.25},
        {"no change, no weight: no bound", 2.0, 0.0, {0.0, 0.0, 0.0}, 2.0},
        {"weight 1: (1 + w) T / (w T + D)", 2.0, 1.0, {10000.0, 0.0, 0.0}, 1.0},
        {"equal to G within 1e-12", 2.0 + 5e-13, 0.0, {20000.0, 0.0, 0.0}, 0.5},
        {"G plus 2e-12 is left alone", 2.0 + 2e-12, 0.0, {20000.0, 0.0, 0.0}, 2.0 + 2e-12},
        {"another factor is left alone", 3.7, 0.0, {1e9, 1e9, 1e9}, 3.7},
        {"an infinite change stops growth", 2.0, 0.0, {inf, 0.0, 0.0}, 0.0},
    };
    for (const ProposalCase& c : cases) {
        RelativeChangeRule rule;
        rule.weight = c.weight;
        EXPECT_DOUBLE_EQ(applyRelativeChangeRule(c.factor, rule, c.changes), c.expected) << c.what;
    }
}

TEST(StepProposalTest, TargetsAndStepFactorComeFromTheRule)
{
    RelativeChangeRule rule;
    rule.stepFactor = 1.5;
    rule.targets[0] = 50.0;
    rule.targets[1] = 0.2;
    rule.targets[2] = 0.05;
    const double changes[3] = {100.0, 0.1, 0.1};
    // The ratios are 50 / 100 = 0.5, 0.2 / 0.1 = 2 and 0.05 / 0.1 = 0.5; the smallest wins.
    EXPECT_DOUBLE_EQ(applyRelativeChangeRule(1.5, rule, changes), 0.5);
    EXPECT_DOUBLE_EQ(applyRelativeChangeRule(2.0, rule, changes), 2.0);
    // Zero targets with no change: 0 / 0 bounds nothing.
    rule.targets[0] = rule.targets[1] = rule.targets[2] = 0.0;
    const double none[3] = {0.0, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(applyRelativeChangeRule(1.5, rule, none), 1.5);
}

} // namespace
