// Gamma fluid, cell slots: phase detection against the independent
// textbook flash, the per-cell K store through its states (never set,
// Wilson, accepted split, a move of more than 50 bar, single phase), the
// cell flash, the initial phase state, the single-phase label and its cubic,
// the factory and the well copy, and no allocation once warm.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "OutputCapture.h"
#include "GammaTestSupport.h"
#include "Fluids/MultiPhaseFlash.h"

using namespace fluid_test;

namespace {

std::vector<double> rowValues(const std::vector<ADscalar>& row, int first, int count)
{
    std::vector<double> v(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) v[static_cast<std::size_t>(k)] = row[static_cast<std::size_t>(first + k)].value;
    return v;
}

// Single-phase mixtures: the flash collapses onto the feed.
const Mixture kLight{{"C1", "C3", "NC10"}, {0.98, 0.015, 0.005}, 400.0, 350.0};
const Mixture kHeavy{{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 400.0, 330.0};
// Mixtures whose split lies beyond the tie-line's ends (a negative phase
// fraction): the cell still counts as split.
const Mixture kBeyondLiquid{{"C1", "C3", "NC10"}, {0.05, 0.15, 0.8}, 100.0, 350.0};
const Mixture kBeyondVapour{{"C1", "C3", "NC10"}, {0.9, 0.07, 0.03}, 20.0, 450.0};

} // namespace

// Every two-phase case of the reference, on a fluid whose K row was never
// set: state 0, the compositions and fraction of the textbook flash (the
// feed is perturbed by 1e-6), fugacities equal within the flash tolerance,
// the balance z' = nu y + (1 - nu) x within 1e-8.
TEST(GammaFluid, TwoPhaseCellsSplitFromAnUnsetKRow)
{
    for (const ReferenceSplit& c : referenceSplits("two_phase.txt", 1, 2)) {
        const Mixture& m = c.mixture;
        const int nc = static_cast<int>(m.z.size());
        SCOPED_TRACE(::testing::Message() << nc << " components at " << m.p << " bar, " << m.t << " K");
        auto fluid = gammaFluid(m.names);
        std::vector<ADscalar> row = stateRow(m.p, m.t, m.z);
        int state = kGammaVapourLike;
        double iterations = -1.0;
        fluid->detectPhaseChange(row.data(), 0, state, iterations);
        ASSERT_EQ(state, kGammaSplit);
        EXPECT_GT(iterations, 0.0);
        const std::vector<double> y = rowValues(row, L::XCP, nc), x = rowValues(row, L::XCP + nc, nc);
        const double nu = row[L::NU].value;
        EXPECT_NEAR(nu, c.values[0], 1e-4);
        EXPECT_DOUBLE_EQ(row[L::NU + 1].value, 1.0 - nu);
        for (int i = 0; i < nc; ++i) {
            const auto k = static_cast<std::size_t>(i);
            EXPECT_NEAR(y[k], c.values[1 + k], 1e-4);
            EXPECT_NEAR(x[k], c.values[1 + nc + k], 1e-4);
            const double perturbed = (m.z[k] + 1e-6) / (1.0 + nc * 1e-6);
            // The balance is bilinear: the last Newton step leaves its square.
            EXPECT_NEAR(nu * y[k] + (1.0 - nu) * x[k], perturbed, 1e-8);
        }
        EXPECT_LE(fugacityMismatch(*fluid, m.p, m.t, y, x), fluid->settings.newtonTolerance);
        EXPECT_EQ(fluid->lastFlashPressure[0], m.p);
        // The flash's K-values stay out of the store: it holds Wilson's.
        const std::vector<double> wilson = wilsonByFormula(*fluid, m.p, m.t), stored = storedK(*fluid, 0);
        for (int i = 0; i < nc; ++i) EXPECT_NEAR(stored[i], wilson[i], 1e-12 * wilson[i]);
    }
}

// What an unset row would have handed the flash: zero K-values leave the
// phase-fraction equation without a bracket and the flash fails.
TEST(GammaFluid, ZeroKValuesFailTheFlashCore)
{
    auto fluid = gammaFluid({"C1", "NC10"});
    std::vector<double> z{0.6, 0.4}, K{0.0, 0.0}, x(4), nu(2);
    int ssi = 0, newton = 0;
    const int order[2] = {1, 0};
    EXPECT_EQ(fluid->multiPhaseFlash.flash(2, 100.0, 350.0, z.data(), order, K.data(), x.data(), nu.data(), ssi,
                                           newton, true, 1e-4, 1e-6, true, 100),
              kFlashFailed);
}

// One cell through the K store's states.
TEST(GammaFluid, KStoreFollowsPressureAndPhaseOutcomes)
{
    const Mixture m{{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 80.0, 360.0};
    auto fluid = gammaFluid(m.names, 3);
    const int cell = 1;
    EXPECT_EQ(storedK(*fluid, cell), std::vector<double>(3, 0.0));
    EXPECT_EQ(fluid->lastFlashPressure[cell], -50.0);

    std::vector<ADscalar> row = stateRow(m.p, m.t, m.z);
    int state = kGammaVapourLike;
    double it = 0.0;
    fluid->detectPhaseChange(row.data(), cell, state, it);
    ASSERT_EQ(state, kGammaSplit);
    EXPECT_EQ(storedK(*fluid, cell), wilsonByFormula(*fluid, m.p, m.t));
    EXPECT_EQ(fluid->lastFlashPressure[cell], m.p);
    // Other cells are untouched.
    EXPECT_EQ(storedK(*fluid, 0), std::vector<double>(3, 0.0));
    EXPECT_EQ(fluid->lastFlashPressure[2], -50.0);

    // The cell flash stores the K-values of its result.
    ASSERT_TRUE(fluid->flash(row.data(), cell, it));
    std::vector<double> accepted = storedK(*fluid, cell);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(accepted[i], row[L::XCP + i].value / row[L::XCP + 3 + i].value, 1e-12 * accepted[i]);

    // Within 50 bar the stored values stay.
    row[L::PRES] = m.p + 40.0;
    fluid->detectPhaseChange(row.data(), cell, state, it);
    ASSERT_EQ(state, kGammaSplit);
    EXPECT_EQ(storedK(*fluid, cell), accepted);
    EXPECT_EQ(fluid->lastFlashPressure[cell], m.p + 40.0);

    // A move of more than 50 bar: Wilson's values for the next call.
    row[L::PRES] = m.p - 20.0;
    fluid->detectPhaseChange(row.data(), cell, state, it);
    ASSERT_EQ(state, kGammaSplit);
    EXPECT_EQ(storedK(*fluid, cell), wilsonByFormula(*fluid, m.p - 20.0, m.t));

    // A single-phase outcome leaves XCP and NU and forgets the pressure.
    const std::vector<double> xcp = rowValues(row, L::XCP, 6), nu = rowValues(row, L::NU, 2);
    row[L::PRES] = 400.0;
    fluid->detectPhaseChange(row.data(), cell, state, it);
    EXPECT_EQ(state, kGammaLiquidLike);
    EXPECT_EQ(fluid->lastFlashPressure[cell], -50.0);
    EXPECT_EQ(rowValues(row, L::XCP, 6), xcp);
    EXPECT_EQ(rowValues(row, L::NU, 2), nu);
}

// Single-phase labels of slot 2: 3 on entry stays 3 even for a liquid-like
// mixture; any other entry state is labelled by the test.
TEST(GammaFluid, SinglePhaseLabelsOfDetection)
{
    auto fluid = gammaFluid(kHeavy.names);
    std::vector<ADscalar> heavy = stateRow(kHeavy.p, kHeavy.t, kHeavy.z), light = stateRow(kLight.p, kLight.t, kLight.z);
    const struct {
        std::vector<ADscalar>* row;
        int in, out;
    } cases[] = {{&heavy, kGammaVapourLike, kGammaVapourLike}, {&heavy, kGammaLiquidLike, kGammaLiquidLike},
                 {&heavy, kGammaSplit, kGammaLiquidLike},      {&light, kGammaLiquidLike, kGammaVapourLike},
                 {&light, kGammaSplit, kGammaVapourLike}};
    for (const auto& c : cases) {
        int state = c.in;
        double it = 0.0;
        fluid->detectPhaseChange(c.row->data(), 0, state, it);
        EXPECT_EQ(state, c.out) << "entry state " << c.in;
    }
}

// Slot 11: Wilson first, then slot 2; a split gives 0, 1 or 2 by which
// fraction is below 1e-12 (a negative fraction counts as absent), single
// phases the label of slot 2.
TEST(GammaFluid, InitialPhaseState)
{
    const Mixture two{{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 80.0, 360.0};
    const Mixture* cases[] = {&two, &kBeyondLiquid, &kBeyondVapour, &kHeavy, &kLight};
    const int expected[] = {kGammaBothPhases, kGammaOnlyPhase1, kGammaOnlyPhase0, kGammaLiquidLike, kGammaVapourLike};
    auto fluid = gammaFluid(two.names);
    for (int k = 0; k < 5; ++k) {
        std::vector<ADscalar> row = stateRow(cases[k]->p, cases[k]->t, cases[k]->z);
        int state = -7;
        EXPECT_EQ(fluid->initializePhaseState(row.data(), 0, state), 0);
        EXPECT_EQ(state, expected[k]) << k;
    }
}

// simpleStatus: a heavy mixture is liquid-like, a light one vapour-like;
// the stored Z is a root of the cubic of the stored A and B to 1e-12, and
// the largest when there are three.
TEST(GammaFluid, SimpleStatusLabelsByTheVapourRoot)
{
    auto fluid = gammaFluid(kHeavy.names);
    const ComponentData& d = fluid->componentData;
    const struct {
        const Mixture* m;
        double p, t;
        int label;
    } cases[] = {{&kHeavy, kHeavy.p, kHeavy.t, kGammaLiquidLike},
                 {&kBeyondLiquid, kBeyondLiquid.p, kBeyondLiquid.t, kGammaLiquidLike},
                 {&kLight, kLight.p, kLight.t, kGammaVapourLike},
                 {&kBeyondVapour, kBeyondVapour.p, kBeyondVapour.t, kGammaVapourLike},
                 {&kBeyondVapour, 5.0, 600.0, kGammaVapourLike}};
    for (const auto& c : cases) {
        std::vector<ADscalar> z(c.m->z.begin(), c.m->z.end());
        EXPECT_EQ(fluid->simpleStatus(c.p, c.t, z.data()), c.label) << c.p << " bar";
        EXPECT_EQ(fluid->componentData.eosType, kPengRobinsonEos);
        const EOSPhase& v = fluid->phase(0);
        const double A = v.A, B = v.B, Z = v.Z.value, u = d.delta1PlusDelta2, w = d.minusDelta1Delta2;
        const double c2 = (u - 1.0) * B - 1.0, c1 = A - (2.0 * u - 1.0) * B * B - u * B,
                     c0 = w * B * B * (1.0 + B) - A * B;
        EXPECT_NEAR(((Z + c2) * Z + c1) * Z + c0, 0.0, 1e-12);
        // No root above Z: the cubic has the same sign as Z^3 beyond it.
        const double beyond = Z + 1e-6;
        EXPECT_GT(((beyond + c2) * beyond + c1) * beyond + c0, 0.0);
        // The label test written out.
        const bool liquid = A / B > d.omegaA / d.omegaB && Z / B < 0.307 / d.omegaB;
        EXPECT_EQ(liquid, c.label == kGammaLiquidLike);
    }
}

// GAMMA builds this fluid (Peng-Robinson whatever the input says); a copy
// for a well has the caller's count and starts with no K-values.
TEST(GammaFluid, FactoryAndWellCopy)
{
    SimulatorData& data = freshInput(3, 2, 4);
    data.fluid.componentNames = {"C1", "C3", "NC10"};
    data.fluid.components.eosType = kSoaveRedlichKwongEos;
    data.fluid.eosMaxIterations = 40;
    std::unique_ptr<Fluid> made = createFluid(static_cast<int>(FluidModelCode::GAMMA));
    auto* fluid = dynamic_cast<GammaFluid*>(made.get());
    ASSERT_NE(fluid, nullptr);
    EXPECT_EQ(fluid->typeTag, FluidTypeTag::Gamma);
    EXPECT_EQ(fluid->componentData.eosType, kPengRobinsonEos);
    EXPECT_EQ(fluid->cellCount, 4);
    EXPECT_EQ(fluid->settings.flashIterationLimit, 40);
    std::vector<ADscalar> row = stateRow(80.0, 360.0, {0.5, 0.2, 0.3});
    int state = 0;
    fluid->initializePhaseState(row.data(), 2, state);
    ASSERT_EQ(state, kGammaBothPhases);

    std::unique_ptr<Fluid> copied = fluid->createFluidCopy(7);
    auto* copy = dynamic_cast<GammaFluid*>(copied.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cellCount, 7);
    EXPECT_EQ(copy->kValueStore, std::vector<double>(21, 0.0));
    EXPECT_EQ(copy->lastFlashPressure, std::vector<double>(7, -50.0));
    EXPECT_EQ(copy->settings.flashIterationLimit, 40);
    EXPECT_EQ(copy->componentData.tcrit, fluid->componentData.tcrit);
    EXPECT_EQ(copy->phase(0).componentData, &copy->componentData);
    EXPECT_EQ(copy->multiPhaseFlash.owner, copy);
}

// Three phases (or a water component) are refused when the fluid is built.
TEST(GammaFluidDeathTest, RunsOtherThanTwoHydrocarbonPhasesAreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SimulatorData& data = freshInput(3, 3, 1);
    data.fluid.componentNames = std::vector<std::string>{"C1", "C3", "NC10"};
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            GammaFluid fluid;
        },
        ::testing::ExitedWithCode(1),
        "GAMMA fluid model: two hydrocarbon phases without water are needed, 3 phases given. Exit...");
}

// Detection, cell flash, well flash and split allocate nothing once warm.
TEST(GammaFluid, NoHeapAllocationOnceWarm)
{
    const Mixture m{{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 80.0, 360.0};
    auto fluid = gammaFluid(m.names, 2);
    std::vector<ADscalar> row = stateRow(m.p, m.t, m.z), well = stateRow(m.p, m.t, m.z);
    // The midpoint's propane, the gamma component (methane and n-decane close it).
    std::vector<double> g{0.0, 0.2, 0.0}, K(3), x(3), y(3);
    const auto once = [&](double p) {
        row[L::PRES] = p;
        well[L::PRES] = p;
        int state = 0, wellState = kGammaOnlyPhase1, newton = 0;
        double it = 0.0;
        fluid->detectPhaseChange(row.data(), 0, state, it);
        EXPECT_TRUE(fluid->flash(row.data(), 0, it));
        fluid->wellFlash(well.data(), 1, wellState);
        EXPECT_EQ(wellState, kGammaBothPhases);
        wilsonKValues(fluid->componentData, 3, p, m.t, K.data());
        EXPECT_EQ(fluid->phaseSplit(p, m.t, g, K, x, y, newton), kGammaSplitDone);
    };
    once(m.p);
    once(m.p - 5.0);
    const std::size_t before = trux_test::allocationCount();
    once(m.p + 5.0);
    EXPECT_EQ(trux_test::allocationCount(), before);
}
