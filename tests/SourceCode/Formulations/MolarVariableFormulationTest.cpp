// Molar-variable formulation on a methane / n-decane equation-of-state
// fluid: variable tables, residual and Jacobian (with the flash derivatives
// of two-phase cells) against central differences of re-flashed states,
// isothermal and thermal, the status update of single- and two-phase cells,
// chopping, the validity check and the rejection of a cell whose flash
// derivatives cannot be formed; with the two-phase compositional fluid, the
// split of a cell's own composition (the flash splits a regularised feed)
// and the status of a two-phase cell whose K-values give no split.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "FormulationTestSupport.h"
#include "Fluids/CompositionalFluid.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Formulations/MolarVariableFormulation.h"

using namespace formulation_test;

namespace {

class MolarTest : public ::testing::Test {
protected:
    void SetUp() override { binaryInput(1, false, 1); }

    // A cell whose two-phase evaluations are flashed first, as the status
    // update of a Newton step flashes them.
    static CellEvaluation cell(const NonlinearFormulation& f, BinaryEOSFluid& fluid, int status, double t)
    {
        CellEvaluation c;
        c.formulation = &f;
        c.fluid = &fluid;
        c.status = status;
        c.table = variableTable(f);
        c.base = zeroRow();
        c.base[L::TEMP] = t;
        c.old.assign(static_cast<size_t>(GlobalCounts::propertyCount), 0.0);
        if (status == 2) {
            c.prepare = [&f, &fluid, status](ADscalar* row) {
                f.computeDependentVariables(row, status);
                double work = 0.0;
                fluid.flash(row, 0, work);
            };
        }
        return c;
    }
};

TEST_F(MolarTest, CountsNameAndVariableTable)
{
    MolarVariableFormulation f;
    EXPECT_EQ(f.name, "MolarVariableFormulation");
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 2);
    const std::vector<int> table = variableTable(f);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(unknownColumns(table, s), (std::vector<int>{L::PRES, L::ZC})) << s;
    EXPECT_TRUE(unknownColumns(table, 3).empty());  // the well-block row is the model's

    binaryInput(1, true, 1);
    MolarVariableFormulation thermal;
    EXPECT_EQ(GlobalCounts::unknownsPerCell, 3);
    EXPECT_EQ(unknownColumns(variableTable(thermal), 2), (std::vector<int>{L::PRES, L::TEMP, L::ZC}));
}

TEST_F(MolarTest, SingleAndTwoPhaseResidualsMatchDifferences)
{
    MolarVariableFormulation f;
    BinaryEOSFluid fluid;
    EXPECT_EQ(expectJacobianMatchesDifferences(cell(f, fluid, 0, 350.0), {60.0, 0.8}), 2);
    EXPECT_EQ(expectJacobianMatchesDifferences(cell(f, fluid, 1, 350.0), {100.0, 0.1}), 2);
    for (double z0 : {0.5, 0.6, 0.7}) {
        const BinaryEOSFluid::Split s = fluid.split(100.0, 350.0, z0);
        ASSERT_GT(s.vapour, 0.01) << z0;
        ASSERT_LT(s.vapour, 0.99) << z0;
        EXPECT_EQ(expectJacobianMatchesDifferences(cell(f, fluid, 2, 350.0), {100.0, z0}), 2) << z0;
    }
}

TEST_F(MolarTest, ThermalResidualsMatchDifferences)
{
    binaryInput(1, true, 1);
    MolarVariableFormulation f;
    BinaryEOSFluid fluid;
    EXPECT_EQ(expectJacobianMatchesDifferences(cell(f, fluid, 0, 350.0), {60.0, 355.0, 0.8}), 3);
    EXPECT_EQ(expectJacobianMatchesDifferences(cell(f, fluid, 2, 350.0), {100.0, 350.0, 0.6}), 3);
}

// A single-phase cell inside the envelope is split and flashed in the same
// call; a two-phase cell follows its phase fractions.
TEST_F(MolarTest, StatusFollowsTheFluidAndThePhaseFractions)
{
    MolarVariableFormulation f;
    BinaryEOSFluid fluid;
    CellEvaluation vapour = cell(f, fluid, 0, 350.0);
    std::vector<ADscalar> row = vapour.row({100.0, 0.6});
    int status = 0;
    EXPECT_GT(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
    EXPECT_EQ(status, 2);
    EXPECT_GT(row[L::NU].value, 0.0);
    EXPECT_LT(row[L::NU].value, 1.0);

    // Statuses frozen or forced: the molar formulation decides alike.
    f.statusFrozen = true;
    row = vapour.row({100.0, 0.6});
    status = 0;
    f.updatePhaseStatus(row.data(), 0, &status, &fluid, true);
    EXPECT_EQ(status, 2);
    f.statusFrozen = false;

    // A mixture whose flash finds one phase leaves the two-phase status.
    const BinaryEOSFluid::Split s = fluid.split(100.0, 350.0, 0.02);
    ASSERT_EQ(s.vapour, 0.0);
    row = vapour.row({100.0, 0.02});
    status = 2;
    f.updatePhaseStatus(row.data(), 0, &status, &fluid, false);
    EXPECT_EQ(status, 1);
}

TEST_F(MolarTest, ChopLimitsCompositionStepsToATenth)
{
    MolarVariableFormulation f;
    std::vector<ADscalar> oldRow = zeroRow(), newRow = zeroRow();
    oldRow[L::ZC] = 0.2;
    oldRow[L::ZC + 1] = 0.8;
    newRow[L::ZC] = 0.7;
    newRow[L::ZC + 1] = 0.3;
    newRow[L::PRES] = 500.0;
    f.chopUpdate(newRow.data(), oldRow.data(), 2);
    EXPECT_NEAR(newRow[L::ZC].value, 0.3, 1e-15);
    EXPECT_NEAR(newRow[L::ZC + 1].value, 0.7, 1e-15);
    EXPECT_EQ(newRow[L::PRES].value, 500.0);  // pressure is not damped here

    newRow[L::ZC] = 0.2 + 1e-4;
    newRow[L::ZC + 1] = 0.8 - 1e-4;
    f.chopUpdate(newRow.data(), oldRow.data(), 2);
    EXPECT_EQ(newRow[L::ZC].value, 0.2 + 1e-4);
}

TEST_F(MolarTest, CheckVariablesClampsCompositionsAndRejectsBadPressures)
{
    MolarVariableFormulation f;
    std::vector<ADscalar> row = zeroRow();
    row[L::TEMP] = 350.0;
    row[L::ZC] = 0.0;
    row[L::ZC + 1] = 1.0;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);  // pressure exactly 0 passes
    const double scale = 1.0 / (1e-12 + 0.999999999999);
    EXPECT_EQ(row[L::ZC].value, 1e-12 * scale);
    EXPECT_EQ(row[L::ZC + 1].value, 0.999999999999 * scale);
    row[L::PRES] = -0.0;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Accepted);
    row[L::PRES] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Rejected);
    row[L::PRES] = 100.0;
    row[L::TEMP] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Rejected);
    row[L::TEMP] = -1.0;
    EXPECT_EQ(f.checkVariables(row.data()), RowCheck::Rejected);
}

// Two phases of one composition on a one-root cubic: the flash equations
// cannot be differentiated, and the cell's moles become NaN so that the
// iteration's residual norm rejects the step.
TEST_F(MolarTest, UndifferentiableSplitMakesTheBalancesUnusable)
{
    MolarVariableFormulation f;
    BinaryEOSFluid fluid;
    CellEvaluation c = cell(f, fluid, 0, 350.0);
    std::vector<ADscalar> row = c.row({60.0, 0.8});
    for (int q = 0; q < 2; ++q)
        for (int i = 0; i < 2; ++i) row[static_cast<size_t>(L::XCP + q * 2 + i)] = row[static_cast<size_t>(L::ZC + i)].value;
    row[L::NU] = 0.5;
    row[L::NU + 1] = 0.5;
    std::vector<ADscalar> probe = row;
    ASSERT_EQ(fluid.compute_dz(probe.data(), {0, 1}), kFlashJacobianSingular);
    f.computeCellProperties(row.data(), 0, 2, &fluid);
    EXPECT_TRUE(std::isnan(row[L::COMP_MOLES].value));
    EXPECT_TRUE(std::isnan(row[L::COMP_MOLES + 1].value));
}

// ---------------------------------------------------------------------------
// With the two-phase compositional fluid (C1, C3, NC10; Peng-Robinson)

// The current input of a molar-variable run of C1, C3 and NC10.
void ternaryInput()
{
    SimulatorData& data = freshInput(3, 2, 1);
    setPhaseIndices(0, 1, -1);
    data.fluid.componentNames = {"C1", "C3", "NC10"};
    setControls(FluidModelCode::COMPOSITIONAL, 1, false);
}

std::vector<ADscalar> ternaryRow(const std::vector<double>& z)
{
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = 80.0;
    row[L::TEMP] = 360.0;
    for (int i = 0; i < 3; ++i) row[static_cast<size_t>(L::ZC + i)] = z[static_cast<size_t>(i)];
    return row;
}

// Largest |nu_0 y_i + nu_1 x_i - z_i| of a row.
double balanceError(const std::vector<ADscalar>& row)
{
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double moles = row[L::NU].value * row[static_cast<size_t>(L::XCP + i)].value +
                             row[L::NU + 1].value * row[static_cast<size_t>(L::XCP + 3 + i)].value;
        worst = std::max(worst, std::fabs(moles - row[static_cast<size_t>(L::ZC + i)].value));
    }
    return worst;
}

// The flash splits the feed raised by 1e-6 in every component, which leaves
// the phases holding other moles than the cell (the fault: a component
// balance off by 1e-5 of N2 over a run); the status update splits the
// cell's own composition, with the phases still in equilibrium.
TEST(MolarCompositional, TwoPhaseCellsSplitTheirOwnComposition)
{
    ternaryInput();
    MolarVariableFormulation f;
    CompositionalFluid fluid;
    const std::vector<double> z = {0.5, 0.2, 0.3};

    std::vector<ADscalar> flashed = ternaryRow(z);
    double work = 0.0;
    ASSERT_TRUE(fluid.flash(flashed.data(), 0, work));
    ASSERT_GT(balanceError(flashed), 1e-8);

    std::vector<ADscalar> row = ternaryRow(z);
    int status = 2;
    EXPECT_GT(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
    ASSERT_EQ(status, 2);
    EXPECT_LT(balanceError(row), 1e-15);
    double sy = 0.0, sx = 0.0;
    for (int i = 0; i < 3; ++i) {
        sy += row[static_cast<size_t>(L::XCP + i)].value;
        sx += row[static_cast<size_t>(L::XCP + 3 + i)].value;
    }
    EXPECT_NEAR(sy, 1.0, 1e-14);
    EXPECT_NEAR(sx, 1.0, 1e-14);
    // The independent textbook flash of this mixture gives V = 0.402866;
    // the fugacities of the two phases stay equal to the flash tolerance.
    EXPECT_NEAR(row[L::NU].value, 0.40286572898842543, 1e-6);
    fluid.computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    std::vector<ADscalar> fugacity(6);
    for (int p = 0; p < 2; ++p) fluid.phaseProperties[static_cast<size_t>(p)]->computeCellDensity(row.data(), &fugacity[static_cast<size_t>(3 * p)]);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(fugacity[static_cast<size_t>(i)].value / fugacity[static_cast<size_t>(3 + i)].value, 1.0, 1e-5) << i;
}

// A two-phase cell whose stored K-values lead the flash onto the trivial
// solution (as near a critical point) is decided again by the stability
// test: a mixture that splits gets its split, a liquid becomes one phase.
// Before, the cell stayed two-phase with the split of an earlier
// composition, and a CO2 injection stalled in 0.001-day steps.
TEST(MolarCompositional, ATwoPhaseCellWhoseKValuesGiveNoSplitIsDecidedAgain)
{
    ternaryInput();
    MolarVariableFormulation f;
    const std::vector<double> nearOne = {1.0 + 1e-5, 1.0 - 1e-5, 1.0 - 1e-5};
    const struct {
        std::vector<double> z;
        int status;
    } cases[] = {{{0.5, 0.2, 0.3}, 2}, {{0.05, 0.05, 0.9}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z[0]);
        CompositionalFluid fluid;
        std::vector<ADscalar> row = ternaryRow(c.z);
        fluid.setKValues(nearOne.data(), 0);
        double work = 0.0;
        std::vector<ADscalar> probe = row;
        ASSERT_FALSE(fluid.flash(probe.data(), 0, work));
        int status = 2;
        EXPECT_GT(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
        EXPECT_EQ(status, c.status);
        if (c.status == 2) {
            EXPECT_NEAR(row[L::NU].value, 0.40286572898842543, 1e-6);
            EXPECT_LT(balanceError(row), 1e-15);
            EXPECT_FALSE(MultiPhaseFlash::phasesCollapsed(&row[L::XCP].value, 3, 2));
        } else {
            EXPECT_EQ(row[L::NU].value, 0.0);
            EXPECT_EQ(row[L::NU + 1].value, 1.0);
        }
    }
}

// A fluid whose detection finds two phases but whose flash never splits.
class UnsplittableFluid : public BinaryEOSFluid {
public:
    void detectPhaseChange(ADscalar*, int, int& state, double&) override { state = 2; }
    bool flash(ADscalar*, int, double&) override { return false; }
};

// Without a split the update cannot be evaluated: a two-phase cell fails
// its update (status -1, which the reservoir rejects), a single-phase cell
// keeps its phase.
TEST_F(MolarTest, ACellThatNoFlashSplitsKeepsItsPhaseOrFailsItsUpdate)
{
    MolarVariableFormulation f;
    UnsplittableFluid fluid;
    std::vector<ADscalar> row = cell(f, fluid, 0, 350.0).row({100.0, 0.6});
    int status = 2;
    EXPECT_EQ(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), -1.0);
    EXPECT_EQ(status, -1);
    for (const int single : {0, 1}) {
        status = single;
        EXPECT_GE(f.updatePhaseStatus(row.data(), 0, &status, &fluid, false), 0.0);
        EXPECT_EQ(status, single);
    }
}

} // namespace
