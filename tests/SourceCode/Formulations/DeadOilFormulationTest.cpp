// Dead-oil formulation (water 0, oil 1; SPE1 dead-oil tables): counts and
// variable table, the component balances of the accumulation, residual and
// Jacobian against central differences on random states, the fixed status,
// the closure floors, chopping and the validity check; the dense evaluation
// of the cell properties against the AD operations and differences.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "FormulationTestSupport.h"
#include "Fluids/DeadOilFluid.h"
#include "Formulations/DeadOilFormulation.h"

using namespace formulation_test;

namespace {

constexpr int kBoth = 2;

class DeadOilTest : public ::testing::Test {
protected:
    void SetUp() override { deadOilInput(1); }

    static CellEvaluation cell(const NonlinearFormulation& f, Fluid& fluid)
    {
        CellEvaluation c;
        c.formulation = &f;
        c.fluid = &fluid;
        c.status = kBoth;
        c.table = variableTable(f);
        c.base = zeroRow();
        c.base[L::TEMP] = 350.0;
        c.base[L::XCP + 0] = 1.0;  // water in water
        c.base[L::XCP + 3] = 1.0;  // oil in oil
        c.old.assign(static_cast<size_t>(GlobalCounts::propertyCount), 0.0);
        c.old[static_cast<size_t>(L::COMP_MOLES)] = 9000.0;
        c.old[static_cast<size_t>(L::COMP_MOLES + 1)] = 12000.0;
        return c;
    }
};

TEST_F(DeadOilTest, CountsNameAndVariableTable)
{
    DeadOilFormulation f;
    EXPECT_EQ(f.name, "DeadOilFormulation");
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 2);
    EXPECT_EQ(GlobalCounts::phaseStatusCount, 4);
    const std::vector<int> table = variableTable(f);
    EXPECT_EQ(unknownColumns(table, kBoth), (std::vector<int>{L::PRES, L::SAT}));
    for (int s : {0, 1, 3}) EXPECT_TRUE(unknownColumns(table, s).empty()) << s;
}

// Both balances hold the change of their component's mass over the step:
// old minus new, with the derivatives of the new mass, scaled by it.
TEST_F(DeadOilTest, AccumulationIsTheChangeOfEachComponentsMass)
{
    DeadOilFormulation f;
    DeadOilFluid fluid;
    CellEvaluation c = cell(f, fluid);
    std::vector<ADscalar> row = c.row({150.0, 0.3});
    std::vector<ADscalar> residual(2);
    std::vector<double> scale(2, 0.0);
    f.computeAccumulation(residual.data(), scale.data(), row.data(), c.old.data());
    for (int i = 0; i < 2; ++i) {
        const ADscalar& mass = row[static_cast<size_t>(L::COMP_MOLES + i)];
        // Mass of component i = its phase's density x saturation x PV.
        const double expected = row[static_cast<size_t>(L::DENSITY + i)].value *
                                row[static_cast<size_t>(L::SAT + i)].value * row[L::PV].value;
        EXPECT_NEAR(mass.value, expected, 1e-9 * expected) << i;
        EXPECT_EQ(residual[static_cast<size_t>(i)].value, c.old[static_cast<size_t>(L::COMP_MOLES + i)] - mass.value);
        EXPECT_EQ(scale[static_cast<size_t>(i)], mass.value);
        for (std::uint64_t k = 0; k < 2; ++k) EXPECT_EQ(residual[static_cast<size_t>(i)].derivative(k), -mass.derivative(k));
    }
    EXPECT_NE(residual[0].derivative(1), 0.0);
    EXPECT_NE(residual[1].derivative(0), 0.0);
}

TEST_F(DeadOilTest, ResidualAndJacobianMatchDifferences)
{
    DeadOilFormulation f;
    DeadOilFluid fluid;
    CellEvaluation c = cell(f, fluid);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int sample = 0; sample < 10; ++sample) {
        const double p = 50.0 + 250.0 * unit(random);
        const double sw = 0.05 + 0.9 * unit(random);
        EXPECT_EQ(expectJacobianMatchesDifferences(c, {p, sw}), 2) << sample;
    }
}

TEST_F(DeadOilTest, StatusNeverChangesAndThereAreNoLocalEquations)
{
    DeadOilFormulation f;
    DeadOilFluid fluid;
    std::vector<ADscalar> row = cell(f, fluid).row({100.0, 1e-13});
    int status = kBoth;
    EXPECT_EQ(f.updatePhaseStatus(row.data(), 0, &status, &fluid, true), 0.0);
    EXPECT_EQ(status, kBoth);
    std::vector<ADscalar> residual = {ADscalar(4.0), ADscalar(5.0)};
    std::vector<double> scale = {1.0, 2.0};
    f.computeLocalTerms(residual.data(), row.data(), kBoth, scale.data());
    EXPECT_EQ(residual[0].value, 4.0);
    EXPECT_EQ(residual[1].value, 5.0);
}

TEST_F(DeadOilTest, ClosureFloorsEitherSaturation)
{
    DeadOilFormulation f;
    struct Case {
        double first, expectedFirst, expectedSecond;
    };
    for (Case k : {Case{5e-11, 1e-10, 0.9999999999}, Case{1e-10, 1e-10, 1.0 - 1e-10},
                   Case{1.0 - 5e-11, 0.9999999999, 1e-10}}) {
        std::vector<ADscalar> row = zeroRow();
        row[L::SAT] = k.first;
        row[L::SAT].makeIndependent(1);
        f.computeDependentVariables(row.data(), kBoth);
        EXPECT_EQ(row[L::SAT].value, k.expectedFirst) << k.first;
        EXPECT_EQ(row[L::SAT + 1].value, k.expectedSecond) << k.first;
        EXPECT_EQ(row[L::SAT + 1].derivative(1), -1.0);
    }
}

// An update's row holds values alone: the closure by values gives the
// values of the AD closure bit for bit, floors included, and no derivatives.
TEST_F(DeadOilTest, ValueClosureGivesTheValuesOfTheADClosure)
{
    DeadOilFormulation f;
    for (double first : {0.3, 5e-11, 1e-10, 1.0 - 5e-11, 1.0 - 1e-10, 0.0, 1.0, 0.1 + 0.2}) {
        std::vector<ADscalar> byAD = zeroRow();
        byAD[L::SAT] = first;
        byAD[L::SAT + 1] = 0.25;
        std::vector<ADscalar> byValue = byAD;
        f.computeDependentVariables(byAD.data(), kBoth);
        f.computeDependentValues(byValue.data(), kBoth);
        for (int c : {L::SAT, L::SAT + 1}) {
            EXPECT_EQ(byValue[static_cast<size_t>(c)].value, byAD[static_cast<size_t>(c)].value) << first;
            EXPECT_TRUE(byValue[static_cast<size_t>(c)].isConstant()) << first;
        }
    }
}

TEST_F(DeadOilTest, ChopUpdate)
{
    DeadOilFormulation f;
    std::vector<ADscalar> oldRow = zeroRow(), newRow = zeroRow();
    oldRow[L::SAT] = 0.3;
    oldRow[L::SAT + 1] = 0.7;
    // One saturation steps from 0.3 to 0.8 while the other stays (the
    // closure follows after the damping): factor max(0.2, 0.28) / 0.5.
    newRow[L::SAT] = 0.8;
    newRow[L::SAT + 1] = 0.7;
    f.chopUpdate(newRow.data(), oldRow.data(), kBoth);
    EXPECT_NEAR(newRow[L::SAT].value, 0.58, 1e-15);
    EXPECT_NEAR(newRow[L::SAT + 1].value, 0.42, 1e-15);
    newRow[L::SAT] = 0.3 + 1e-4;
    newRow[L::SAT + 1] = 0.7 - 1e-4;
    f.chopUpdate(newRow.data(), oldRow.data(), kBoth);
    EXPECT_EQ(newRow[L::SAT].value, 0.3 + 1e-4);
}

TEST_F(DeadOilTest, CheckVariables)
{
    DeadOilFormulation f;
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = 100.0;
    row[L::SAT] = 1.0000000000001;
    row[L::SAT + 1] = -1e-13;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);
    EXPECT_EQ(row[L::SAT].value, 1.0000000000001 - 1e-13);
    EXPECT_EQ(row[L::SAT + 1].value, 0.0);

    // Both saturations clipped to zero: left at zero, no NaN.
    row[L::SAT] = 1e-13;
    row[L::SAT + 1] = -1e-13;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);
    EXPECT_EQ(row[L::SAT].value, 0.0);
    EXPECT_EQ(row[L::SAT + 1].value, 0.0);

    row[4] = std::numeric_limits<double>::quiet_NaN();
    row[L::PRES] = -5.0;
    CoutCapture capture;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Rejected);
    EXPECT_EQ(capture.text(), "vars[4] = nan\n");
}

} // namespace

// Every column of the dense evaluation against the AD operations, over
// pressures inside and beyond the tables, saturations at both floors and
// below the critical water saturation, and unknowns inside one derivative
// block and across two.
TEST_F(DeadOilTest, DenseEvaluationGivesTheValuesAndDerivativesOfTheADOperations)
{
    DeadOilFormulation f;
    DeadOilFluid fluid;
    const CellEvaluation c = cell(f, fluid);
    const std::vector<std::vector<double>> states = {{150.0, 0.3}, {1.0, 0.5},          {1e5, 0.7},
                                                     {220.0, 5e-11}, {80.0, 1.0 - 5e-11}, {130.0, 0.05}};
    for (std::uint64_t first : {0u, 6u, 3u})
        for (const std::vector<double>& u : states)
            expectDenseMatchesAD(c, u, first, "p " + std::to_string(u[0]) + " sw " + std::to_string(u[1]));
}

// The dense mobilities (no accumulation reads them) against central
// differences of their values.
TEST_F(DeadOilTest, DenseMobilitiesMatchDifferences)
{
    DeadOilFormulation f;
    DeadOilFluid fluid;
    const CellEvaluation c = cell(f, fluid);
    const RockCompressibility rock = comparisonRock();
    const DenseCellInput in = denseInputOf(c, rock, 0);
    const auto at = [&](double p, double sw) {
        std::vector<ADscalar> row = seededRow(c, {p, sw}, 0);
        EXPECT_TRUE(f.computeCellPropertiesDense(row.data(), in, &fluid));
        return row;
    };
    for (const double sw : {0.35, 0.6}) {
        const double p = 180.0;
        const std::vector<ADscalar> row = at(p, sw);
        const double h[2] = {1e-3, 1e-6};
        for (int k = 0; k < 2; ++k) {
            const std::vector<ADscalar> up = k == 0 ? at(p + h[0], sw) : at(p, sw + h[1]);
            const std::vector<ADscalar> down = k == 0 ? at(p - h[0], sw) : at(p, sw - h[1]);
            for (int phase = 0; phase < 2; ++phase) {
                const std::size_t m = static_cast<std::size_t>(L::MOBILITY + phase);
                const double fd = (up[m].value - down[m].value) / (2.0 * h[k]);
                EXPECT_NEAR(row[m].derivative(static_cast<std::uint64_t>(k)), fd, 1e-6 * (std::fabs(fd) + 1e-8))
                    << "sw " << sw << " phase " << phase << " unknown " << k;
            }
        }
    }
}

// Without the rock-fluid part the mobilities and capillary pressures stay
// as they were; a row that depends on another cell's unknown is refused and
// left alone.
TEST_F(DeadOilTest, DenseEvaluationKeepsWhatItDoesNotOwn)
{
    DeadOilFormulation f;
    DeadOilFluid fluid;
    const CellEvaluation c = cell(f, fluid);
    const RockCompressibility rock = comparisonRock();
    std::vector<ADscalar> row = seededRow(c, {150.0, 0.4}, 2);
    row[L::MOBILITY] = 7.0;
    row[L::PC] = -3.0;
    ASSERT_TRUE(f.computeCellPropertiesDense(row.data(), denseInputOf(c, rock, 2, false), &fluid));
    EXPECT_EQ(row[L::MOBILITY].value, 7.0);
    EXPECT_EQ(row[L::PC].value, -3.0);
    EXPECT_GT(row[L::COMP_MOLES].value, 0.0);

    std::vector<ADscalar> foreign = seededRow(c, {150.0, 0.4}, 2);
    foreign[L::SAT].makeIndependent(9);
    const std::vector<ADscalar> before = foreign;
    EXPECT_FALSE(f.computeCellPropertiesDense(foreign.data(), denseInputOf(c, rock, 2), &fluid));
    for (std::size_t col = 0; col < before.size(); ++col) EXPECT_EQ(foreign[col].value, before[col].value) << col;
}

