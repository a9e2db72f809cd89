// The natural-variable treatment of partially implicit cells: frozen
// compositions and densities, trimmed mass densities, mobilities and
// capillary pressures at the step start (IMPES) or recomputed (IMPSAT), and
// the exact restoration of what was saved; on a dead-oil fluid.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "AimTestSupport.h"
#include "Layout/FluidModelCode.h"
#include "FluidTables/PhaseProperties.h"
#include "Simulation/NaturalAimController.h"

namespace {

using namespace aim_test;

constexpr int kTwoPhases = 2;
constexpr int kWaterOnly = 0;

bool sameScalar(const ADscalar& a, const ADscalar& b)
{
    if (a.value != b.value || a.derivatives.size() != b.derivatives.size()) return false;
    for (std::size_t e = 0; e < a.derivatives.size(); ++e) {
        if (a.derivatives[e].block != b.derivatives[e].block) return false;
        for (int s = 0; s < 4; ++s)
            if (a.derivatives[e].v[s] != b.derivatives[e].v[s]) return false;
    }
    return true;
}

class NaturalAimControllerTest : public simulation_test::SimulationTest {
protected:
    // Three dead-oil cells (water 0, oil 1) in `status`; cell 1's first
    // unknown is 2 (two unknowns per cell).
    void build(int scheme, int impVars, int status)
    {
        model = std::make_unique<AimModel>(2, 2, 3, static_cast<int>(FluidModelCode::DEAD_OIL), status);
        SimulatorData::instance().controls.implicit.implicitScheme = scheme;
        SimulatorData::instance().controls.implicit.IMPVARS = impVars;
        fluid = deadOilFluid();
        aim = std::make_unique<NaturalAimController>(model->levels, model->backup, model->formulation.get());
        aim->initialize(3);
        aim->setThreadFluids(std::vector<Fluid*>(static_cast<std::size_t>(omp_get_max_threads()), fluid.get()));
        for (int cell = 0; cell < 3; ++cell) fillCell(cell);
    }

    // A current state with derivatives on every property the treatment
    // touches and a different step-start state.
    void fillCell(int cell)
    {
        ADscalar* r = model->row(cell);
        double* old = model->oldRow(cell);
        const std::uint64_t p = static_cast<std::uint64_t>(model->unknownOf(cell, L::PRES));
        const std::uint64_t beyond = 9;  // an unknown of another block
        auto set = [&](int column, double value, double oldValue, std::uint64_t unknown, double slope) {
            r[column] = value;
            r[column].makeIndependent(unknown, slope);
            old[column] = oldValue;
        };
        set(L::PRES, 200.0 + cell, 190.0, p, 1.0);
        if (model->unknownOf(cell, L::SAT) >= 0) {
            const std::uint64_t s = static_cast<std::uint64_t>(model->unknownOf(cell, L::SAT));
            set(L::SAT + 0, 0.45, 0.4, s, 1.0);
            set(L::SAT + 1, 0.55, 0.6, s, -1.0);
        }
        for (int j = 0; j < 4; ++j) set(L::XCP + j, 0.25 * j, 0.2 * j, p, 0.01 * (j + 1));
        for (int k = 0; k < 2; ++k) set(L::ZC + k, 0.3 + 0.4 * k, 0.35 + 0.3 * k, p, 0.02);
        for (int ph = 0; ph < 2; ++ph) {
            set(L::DENSITY + ph, 1000.0 - 100.0 * ph, 990.0, p, 0.5);
            set(L::MOBILITY + ph, 0.3 + ph, 0.25 + ph, p, 0.1);
            set(L::PC + ph, 0.1 * ph, 0.05 * ph, p, 0.2);
            // Mass density: derivatives on unknowns 0, p, p + 1 and beyond.
            ADscalar& m = r[L::MASS_DENSITY + ph];
            m = 800.0 + ph;
            m.derivatives.clear();
            m.derivatives.reserveKeep(3);
            ovrix::ADentry first{0, {1.0, 2.0, 3.0, 4.0}};
            ovrix::ADentry second{1, {5.0, 6.0, 7.0, 8.0}};
            ovrix::ADentry third{beyond / 4, {9.0, 10.0, 11.0, 12.0}};
            m.derivatives.push_back(first);
            m.derivatives.push_back(second);
            m.derivatives.push_back(third);
            old[L::MASS_DENSITY + ph] = 790.0;
        }
    }

    std::vector<ADscalar> copyRow(int cell)
    {
        ADscalar* r = model->row(cell);
        return std::vector<ADscalar>(r, r + GlobalCounts::propertyCount);
    }

    std::unique_ptr<AimModel> model;
    std::unique_ptr<Fluid> fluid;
    std::unique_ptr<NaturalAimController> aim;
};

TEST_F(NaturalAimControllerTest, ImpesFreezesAndTrimsThenRestoresWhatItSaved)
{
    build(kSchemeImpes, 1, kTwoPhases);
    const int cell = 1;  // first unknown 2: u = 3
    const std::vector<ADscalar> before = copyRow(cell);
    const double* old = model->oldRow(cell);
    aim->performCellTreatment(1, cell, nullptr, *fluid);
    const ADscalar* r = model->row(cell);

    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(r[L::XCP + j].value, old[L::XCP + j]);
        EXPECT_TRUE(r[L::XCP + j].isConstant());
    }
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(r[L::ZC + k].isConstant());
    for (int ph = 0; ph < 2; ++ph) {
        EXPECT_EQ(r[L::DENSITY + ph].value, old[L::DENSITY + ph]);
        EXPECT_TRUE(r[L::DENSITY + ph].isConstant());
        EXPECT_EQ(r[L::MOBILITY + ph].value, old[L::MOBILITY + ph]);
        EXPECT_TRUE(r[L::MOBILITY + ph].isConstant());
        EXPECT_EQ(r[L::PC + ph].value, old[L::PC + ph]);
        EXPECT_TRUE(r[L::PC + ph].isConstant());
        // Only the unknowns before u = 3 remain: 0, 1 and the pressure 2.
        const ADscalar& m = r[L::MASS_DENSITY + ph];
        EXPECT_EQ(m.value, 800.0 + ph);
        ASSERT_EQ(m.derivatives.size(), 1u);
        EXPECT_EQ(m.derivative(0), 1.0);
        EXPECT_EQ(m.derivative(2), 3.0);
        EXPECT_EQ(m.derivative(3), 0.0);
        EXPECT_EQ(m.derivative(5), 0.0);
    }
    // PRES and SAT are the implicit unknowns: untouched.
    EXPECT_TRUE(sameScalar(r[L::PRES], before[static_cast<std::size_t>(L::PRES)]));
    EXPECT_TRUE(sameScalar(r[L::SAT], before[static_cast<std::size_t>(L::SAT)]));

    aim->restoreCellTreatment(1, cell, nullptr, *fluid);
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(sameScalar(r[L::XCP + j], before[static_cast<std::size_t>(L::XCP + j)]));
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(sameScalar(r[L::ZC + k], before[static_cast<std::size_t>(L::ZC + k)]));
    for (int ph = 0; ph < 2; ++ph) {
        EXPECT_TRUE(sameScalar(r[L::DENSITY + ph], before[static_cast<std::size_t>(L::DENSITY + ph)]));
        EXPECT_TRUE(sameScalar(r[L::MASS_DENSITY + ph], before[static_cast<std::size_t>(L::MASS_DENSITY + ph)]));
        // Mobility and capillary pressure keep the treatment's values.
        EXPECT_EQ(r[L::MOBILITY + ph].value, old[L::MOBILITY + ph]);
        EXPECT_TRUE(r[L::MOBILITY + ph].isConstant());
    }
}

TEST_F(NaturalAimControllerTest, ImpsatRecomputesMobilitiesWithSaturationDerivatives)
{
    build(kSchemeImpes, 1, kTwoPhases);
    const int cell = 1;  // u = 2 + 2 = 4, a multiple of 4
    aim->performCellTreatment(2, cell, nullptr, *fluid);
    const ADscalar* r = model->row(cell);
    const std::uint64_t s = static_cast<std::uint64_t>(model->unknownOf(cell, L::SAT));

    // Mass density: the entry of block u / 4 = 1 goes entirely.
    for (int ph = 0; ph < 2; ++ph) {
        const ADscalar& m = r[L::MASS_DENSITY + ph];
        ASSERT_EQ(m.derivatives.size(), 1u);
        EXPECT_EQ(m.derivatives[0].block, 0u);
        EXPECT_EQ(m.derivative(3), 4.0);
    }

    // kr(S) / mu with the viscosity a constant, against the fluid's own
    // relative permeabilities and a central difference in the saturation.
    const double sw = r[L::SAT + 0].value;
    auto relPerms = [&](double water) {
        std::vector<double> kr(2);
        fluid->relPermValues({water, 1.0 - water}, kr);
        return kr;
    };
    const std::vector<double> kr = relPerms(sw);
    const double h = 1e-6;
    const std::vector<double> up = relPerms(sw + h);
    const std::vector<double> down = relPerms(sw - h);
    for (int ph = 0; ph < 2; ++ph) {
        double mu = 0.0;
        fluid->phaseProperties[static_cast<std::size_t>(ph)]->computeViscosity(r, mu);
        EXPECT_NEAR(r[L::MOBILITY + ph].value, kr[static_cast<std::size_t>(ph)] / mu, 1e-12);
        const double slope = (up[static_cast<std::size_t>(ph)] - down[static_cast<std::size_t>(ph)]) / (2.0 * h) / mu;
        EXPECT_NEAR(r[L::MOBILITY + ph].derivative(s), slope, 1e-6 * (1.0 + std::fabs(slope)));
        // No derivative with respect to the pressure: the viscosity is a
        // constant here.
        EXPECT_EQ(r[L::MOBILITY + ph].derivative(s - 1), 0.0);
    }
}

TEST_F(NaturalAimControllerTest, ASinglePhaseCellIsTreatedLikeImpes)
{
    build(kSchemeImpes, 1, kWaterOnly);
    const int cell = 1;
    aim->performCellTreatment(2, cell, nullptr, *fluid);
    const ADscalar* r = model->row(cell);
    const double* old = model->oldRow(cell);
    for (int ph = 0; ph < 2; ++ph) {
        EXPECT_EQ(r[L::MOBILITY + ph].value, old[L::MOBILITY + ph]);
        EXPECT_TRUE(r[L::MOBILITY + ph].isConstant());
    }
}

TEST_F(NaturalAimControllerTest, TreatmentsRunOverThePartiallyImplicitCellsOnly)
{
    build(kSchemeImpes, 1, kTwoPhases);
    // Cell 2 made fully implicit: left alone.
    aim->implicitLevel[2] = GlobalCounts::equationsPerCell;
    const std::vector<ADscalar> fullBefore = copyRow(2);
    aim->performNonlinearTreatments();
    EXPECT_TRUE(model->row(0)[L::XCP].isConstant());
    EXPECT_TRUE(model->row(1)[L::XCP].isConstant());
    for (int j = 0; j < GlobalCounts::propertyCount; ++j)
        EXPECT_TRUE(sameScalar(model->row(2)[j], fullBefore[static_cast<std::size_t>(j)])) << j;
    aim->restoreNonlinearTreatments();
    EXPECT_FALSE(model->row(0)[L::XCP + 1].isConstant());

    // The well cells' treatment acts only under IMPES, once per listed
    // perforation.
    aim->wellCells = {0};
    aim->applyWellCellTreatments();
    EXPECT_TRUE(model->row(0)[L::XCP + 1].isConstant());
    aim->restoreWellCellTreatments();
    EXPECT_FALSE(model->row(0)[L::XCP + 1].isConstant());
}

} // namespace
