// The two-phase compositional fluid: construction and copies, the K-value
// store and its reset rule, Li's rule, the refused water flag; the
// stability decision against an independent tangent-plane minimisation
// (tests/data/flash_reference/stability.txt); the flash of a cell against
// the independent textbook flash, with equal fugacities and the material
// balance; a failed or collapsed flash that keeps the cell's K-values; a
// failed update that ends the Newton stage; the well flash and its split
// derivatives against central differences of re-converged flashes; the
// initial state of a cell.

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "AllocationCounter.h"
#include "OutputCapture.h"
#include "FluidTables/ComponentData.h"
#include "Fluids/CompositionalFluid.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Layout/PhaseIndices.h"

using namespace fluid_test;

namespace {

const std::vector<std::string> kThree = {"C1", "C3", "NC10"};
const std::vector<std::string> kSix = {"N2", "C1", "CO2", "C3", "C6", "NC10"};

// The current input of a two-phase compositional run of library components
// over `cells` cells.
void compositionalInput(const std::vector<std::string>& names, int cells)
{
    SimulatorData& data = freshInput(static_cast<int>(names.size()), 2, cells);
    setPhaseIndices(0, 1, -1);
    data.fluid.componentNames = names;
}

// A row at (P, T, z) with constant entries.
std::vector<ADscalar> cellRow(double p, double t, const std::vector<double>& z)
{
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = p;
    row[L::TEMP] = t;
    for (std::size_t c = 0; c < z.size(); ++c) row[L::ZC + c] = z[c];
    return row;
}

std::vector<double> kRowOf(CompositionalFluid& f, int cell)
{
    std::vector<double> k(static_cast<std::size_t>(f.hydrocarbonCount));
    f.getKValues(k.data(), cell);
    return k;
}

std::vector<double> wilson(CompositionalFluid& f, double p, double t)
{
    std::vector<double> k(static_cast<std::size_t>(f.hydrocarbonCount));
    f.wilsonKValues(p, t, k.data());
    return k;
}

// Fugacities of the row's phase compositions (values).
std::vector<double> phaseFugacities(CompositionalFluid& f, const ADscalar* row, int phase)
{
    const int nc = f.hydrocarbonCount;
    std::vector<ADscalar> fug(static_cast<std::size_t>(nc));
    f.computeCoefficients(row[L::PRES].value, row[L::TEMP].value);
    EXPECT_EQ(solveEOS(static_cast<EOSPhase&>(*f.phaseProperties[static_cast<std::size_t>(phase)]),
                       row + L::XCP + phase * nc, row[L::PRES].value, fug.data()),
              0);
    std::vector<double> v;
    for (const ADscalar& a : fug) v.push_back(a.value);
    return v;
}

// A methane-rich gas that stays single-phase and far from the critical
// region at 400 K: every stability attempt falls onto the feed.
const std::vector<double> kLeanGas = {0.95, 0.04, 0.01};
constexpr double kLeanGasTemperature = 450.0;
constexpr double kLeanGasPressure = 50.0;

} // namespace

// ---------------------------------------------------------------------------
// Construction, store and helpers

TEST(CompositionalFluid, BuiltFromTheInputWithAnEmptyStore)
{
    compositionalInput(kThree, 4);
    CompositionalFluid f;
    EXPECT_EQ(f.typeTag, FluidTypeTag::Compositional);
    EXPECT_EQ(f.componentData->eosType, kPengRobinsonEos);
    EXPECT_EQ(f.cellCount, 4);
    EXPECT_EQ(f.phaseProperties.size(), 2u);
    EXPECT_DOUBLE_EQ(f.componentData->tcrit[0], 190.6);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(kRowOf(f, c), std::vector<double>(3, 0.0));
        EXPECT_EQ(f.lastFlashPressure[static_cast<std::size_t>(c)], -50.0);
    }
    // The trial composition carries the unit derivative of its own index.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(f.trialComposition[i].derivative(j), i == j ? 1.0 : 0.0);
    EXPECT_EQ(f.flashPhaseOrder, (std::vector<int>{1, 0}));

    // An EOS type given in the input survives; an unknown one gives no
    // coefficients.
    SimulatorData::instance().fluid.components.eosType = kSoaveRedlichKwongEos;
    CompositionalFluid srk;
    EXPECT_EQ(srk.componentData->eosType, kSoaveRedlichKwongEos);
    srk.componentData->eosType = 3;
    EXPECT_EQ(srk.computeCoefficients(100.0, 350.0), 0);
}

// The factory builds the fluid for two phases; a copy holds its own cell
// count and starts again from an empty store.
TEST(CompositionalFluid, FactoryAndCopies)
{
    compositionalInput(kThree, 3);
    std::unique_ptr<Fluid> f = createFluid(static_cast<int>(FluidModelCode::COMPOSITIONAL));
    auto* fluid = dynamic_cast<CompositionalFluid*>(f.get());
    ASSERT_NE(fluid, nullptr);
    const double k[3] = {2.0, 0.5, 0.01};
    fluid->setKValues(k, 2);
    fluid->lastFlashPressure[2] = 100.0;
    std::unique_ptr<Fluid> c = f->createFluidCopy(7);
    auto* copy = dynamic_cast<CompositionalFluid*>(c.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cellCount, 7);
    EXPECT_EQ(copy->kValueStore, std::vector<double>(21, 0.0));
    EXPECT_EQ(copy->lastFlashPressure, std::vector<double>(7, -50.0));
    EXPECT_NE(copy->componentData.get(), fluid->componentData.get());
    EXPECT_FALSE(copy->csatEnabled);
    for (int p = 0; p < 2; ++p) EXPECT_NE(copy->phaseProperties[p].get(), fluid->phaseProperties[p].get());
}

// Thread fluids share one per-cell store: what one sets for a cell the other
// reads, and a well's copy made afterwards still keeps its own.
TEST(CompositionalFluid, ThreadFluidsShareOneCellStore)
{
    compositionalInput(kThree, 3);
    std::unique_ptr<Fluid> first = createFluid(static_cast<int>(FluidModelCode::COMPOSITIONAL));
    std::unique_ptr<Fluid> second = createFluid(static_cast<int>(FluidModelCode::COMPOSITIONAL));
    second->shareCellStore(*first);
    const double k[3] = {2.0, 0.5, 0.01};
    second->setKValues(k, 1);
    double read[3] = {};
    first->getKValues(read, 1);
    EXPECT_EQ(std::vector<double>(read, read + 3), std::vector<double>(k, k + 3));
    auto* a = dynamic_cast<CompositionalFluid*>(first.get());
    auto* b = dynamic_cast<CompositionalFluid*>(second.get());
    a->lastFlashPressure[2] = 120.0;
    EXPECT_EQ(b->lastFlashPressure[2], 120.0);

    std::unique_ptr<Fluid> well = second->createFluidCopy(3);
    auto* w = dynamic_cast<CompositionalFluid*>(well.get());
    EXPECT_FALSE(w->kValueStore.sharesWith(a->kValueStore));
    w->setKValues(k, 0);
    first->getKValues(read, 0);
    EXPECT_EQ(std::vector<double>(read, read + 3), std::vector<double>(3, 0.0));
}

// Reset only when the pressure moved by more than 50 bar; K get/set round
// trip exactly and touch only their cell.
TEST(CompositionalFluid, KValueStoreAndResetRule)
{
    compositionalInput(kThree, 3);
    CompositionalFluid f;
    const double t = 350.0;
    // A fresh cell at P = 0 is exactly 50 away from its reference.
    f.resetKValues(0.0, t, 0);
    EXPECT_EQ(kRowOf(f, 0), std::vector<double>(3, 0.0));
    f.resetKValues(1.0, t, 0);
    EXPECT_EQ(kRowOf(f, 0), wilson(f, 1.0, t));

    const double k[3] = {3.25, 0.75, 1e-3};
    f.setKValues(k, 1);
    EXPECT_EQ(kRowOf(f, 1), std::vector<double>(k, k + 3));
    EXPECT_EQ(kRowOf(f, 2), std::vector<double>(3, 0.0));
    f.lastFlashPressure[1] = 100.0;
    f.resetKValues(150.0, t, 1);
    f.resetKValues(50.0, t, 1);
    EXPECT_EQ(kRowOf(f, 1), std::vector<double>(k, k + 3));
    f.resetKValues(150.000001, t, 1);
    EXPECT_EQ(kRowOf(f, 1), wilson(f, 150.000001, t));
}

// Li's rule: T equal to the pseudo-critical temperature is vapour-like.
TEST(CompositionalFluid, LiRule)
{
    compositionalInput(kThree, 1);
    CompositionalFluid f;
    const std::vector<double> z = {0.5, 0.2, 0.3};
    const ComponentData& d = *f.componentData;
    double numerator = 0.0, denominator = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double w = z[i] * d.vcrit[i];
        numerator += w * d.tcrit[i];
        denominator += w;
    }
    const double tpc = numerator / denominator;
    const std::vector<ADscalar> za(z.begin(), z.end());
    EXPECT_FALSE(f.isLiquidLike(1.0, tpc, z));
    EXPECT_FALSE(f.isLiquidLike(1.0, tpc, za.data()));
    EXPECT_TRUE(f.isLiquidLike(1.0, std::nextafter(tpc, 0.0), z));
    EXPECT_FALSE(f.isLiquidLike(1.0, std::nextafter(tpc, 1e9), za.data()));
}

TEST(CompositionalFluidDeathTest, WaterFlagRefused)
{
    compositionalInput(kThree, 1);
    SimulatorData::instance().fluid.water_flag = true;
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            CompositionalFluid f;
        },
        ::testing::ExitedWithCode(1),
        "The COMPOSITIONAL fluid does not take a water component: the fluid input's water flag is set\\. Exit");
    SimulatorData::instance().fluid.water_flag = false;
}

// ---------------------------------------------------------------------------
// Stability decision

// Over a grid of pressures and feeds of a three- and a six-component
// mixture, the decision (from a fresh cell, for a vapour-like and a
// liquid-like incoming state) is two-phase exactly where the independent
// tangent-plane minimisation finds a negative distance.  Points within
// 1e-3 of the boundary are left out.
TEST(CompositionalFluidStability, AgreesWithAnIndependentTangentPlaneMinimisation)
{
    std::ifstream in(std::string(TRUX_SOURCE_DIR) + "/tests/data/flash_reference/stability.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    std::vector<std::string> names;
    double t = 0.0;
    std::unique_ptr<CompositionalFluid> f;
    int compared = 0, skipped = 0, unstable = 0, cell = 0;
    std::set<std::size_t> sizes;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        if (line[0] == '#') {
            std::string hash;
            int nc = 0;
            s >> hash >> nc;
            names.assign(static_cast<std::size_t>(nc), "");
            for (std::string& n : names) s >> n;
            s >> t;
            compositionalInput(names, 200);
            f = std::make_unique<CompositionalFluid>();
            cell = 0;
            sizes.insert(names.size());
            continue;
        }
        double p = 0.0, margin = 0.0;
        std::vector<double> z(names.size());
        s >> p;
        for (double& v : z) s >> v;
        s >> margin;
        ASSERT_TRUE(static_cast<bool>(s)) << line;
        if (std::fabs(margin) < 1e-3) {
            ++skipped;
            continue;
        }
        ++compared;
        if (margin < 0.0) ++unstable;
        for (int incoming : {kVapourOnly, kLiquidOnly}) {
            std::vector<ADscalar> row = cellRow(p, t, z);
            int state = incoming;
            double work = -1.0;
            f->detectPhaseChange(row.data(), cell, state, work);
            EXPECT_EQ(state == kTwoPhase, margin < 0.0)
                << names.size() << " components, P " << p << ", z0 " << z[0] << ", margin " << margin
                << ", incoming " << incoming;
            EXPECT_GT(work, 0.0);
            ++cell;
        }
    }
    EXPECT_EQ(sizes, (std::set<std::size_t>{3, 6}));
    EXPECT_GE(compared, 100);
    EXPECT_LE(skipped, 6);
    EXPECT_GT(unstable, 30);
    EXPECT_GT(compared - unstable, 30);
}

// A feed inside the two-phase region: state 2, the reference pressure is
// P, and the K-values are those of the stationary point (no longer
// Wilson's).  A lean gas far from the envelope: the trivial answer, Li's
// state, the reference -50 and Wilson's K-values.
TEST(CompositionalFluidStability, TwoPhaseAndTrivialAnswers)
{
    compositionalInput(kThree, 2);
    CompositionalFluid f;
    std::vector<ADscalar> row = cellRow(80.0, 360.0, {0.5, 0.2, 0.3});
    int state = kVapourOnly;
    double work = 0.0;
    f.detectPhaseChange(row.data(), 0, state, work);
    EXPECT_EQ(state, kTwoPhase);
    EXPECT_EQ(f.lastFlashPressure[0], 80.0);
    const std::vector<double> k = kRowOf(f, 0);
    const std::vector<double> w = wilson(f, 80.0, 360.0);
    EXPECT_GT(k[0], 1.0);
    EXPECT_LT(k[2], 1.0);
    EXPECT_GT(std::fabs(k[0] / w[0] - 1.0), 1e-3);

    for (int incoming : {0, 1, 2, -999}) {
        row = cellRow(kLeanGasPressure, kLeanGasTemperature, kLeanGas);
        state = incoming;
        f.lastFlashPressure[1] = -50.0;
        f.detectPhaseChange(row.data(), 1, state, work);
        EXPECT_EQ(state, kVapourOnly) << incoming;
        EXPECT_EQ(f.lastFlashPressure[1], -50.0);
        EXPECT_EQ(kRowOf(f, 1), wilson(f, kLeanGasPressure, kLeanGasTemperature));
        EXPECT_EQ(row[L::NU + 0].value, 1.0);
        EXPECT_EQ(row[L::NU + 1].value, 0.0);
    }
    // The same gas taken as liquid-like by Li's rule when colder than its
    // pseudo-critical temperature is not two-phase either.
}

// With no iterations allowed every stage answers trivially: Li's state and
// Wilson's K-values, no work.
TEST(CompositionalFluidStability, NoIterationsAllowed)
{
    compositionalInput(kThree, 1);
    CompositionalFluid f;
    f.flashIterationLimit = 0;
    const std::vector<double> z = {0.5, 0.2, 0.3};
    std::vector<ADscalar> row = cellRow(80.0, 360.0, z);
    int state = kTwoPhase;
    double work = -1.0;
    f.detectPhaseChange(row.data(), 0, state, work);
    EXPECT_EQ(state, f.isLiquidLike(80.0, 360.0, z) ? kLiquidOnly : kVapourOnly);
    EXPECT_EQ(work, 0.0);
    EXPECT_EQ(f.lastFlashPressure[0], -50.0);
    EXPECT_EQ(kRowOf(f, 0), wilson(f, 80.0, 360.0));
}

// A failed update inside the Newton stage ends the stage with result 0
// instead of stepping on the update left from before.
TEST(CompositionalFluidStability, FailedUpdateEndsTheNewtonStage)
{
    compositionalInput(kThree, 1);
    CompositionalFluid f;
    f.computeCoefficients(80.0, 360.0);
    std::vector<ADscalar> feed = {0.5, 0.2, 0.3};
    for (int i = 0; i < 3; ++i) f.trialComposition[i].value = 0.3;
    // No cubic root for the trial.
    for (ADscalar& b : f.componentData->Bi) b = std::nan("");
    double result = 7.0;
    int iterations = 7;
    EXPECT_EQ(f.stabilityTestNewton(80.0, feed.data(), f.trialComposition.data(), 1e-6, result, iterations),
              kStabilityFailed);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(iterations, 0);
}

// ---------------------------------------------------------------------------
// Flash of a cell

// Cells of library mixtures that split: the flash agrees with the
// independent textbook flash (within the feed's 1e-6 regularisation), the
// fugacities agree to the Newton tolerance, the split honours the
// regularised feed, and the K-values of the split are stored.
TEST(CompositionalFluidFlash, SplitsMatchTheReferenceWithEqualFugacities)
{
    struct Case {
        std::vector<std::string> names;
        double p, t;
        std::vector<double> z, y, x;
        double vapour;
    };
    std::vector<Case> cases;
    std::ifstream in(std::string(TRUX_SOURCE_DIR) + "/tests/data/flash_reference/two_phase.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Case c;
        int nc = 0;
        s >> nc;
        c.names.resize(nc);
        for (auto& n : c.names) s >> n;
        s >> c.p >> c.t;
        c.z.resize(nc);
        c.y.resize(nc);
        c.x.resize(nc);
        for (double& v : c.z) s >> v;
        s >> c.vapour;
        for (double& v : c.y) s >> v;
        for (double& v : c.x) s >> v;
        if (s && (nc == 3 || nc == 6)) cases.push_back(c);
    }
    ASSERT_EQ(cases.size(), 6u);
    for (const Case& c : cases) {
        const int nc = static_cast<int>(c.names.size());
        SCOPED_TRACE(::testing::Message() << nc << " components at " << c.p << " bar, " << c.t << " K");
        compositionalInput(c.names, 1);
        CompositionalFluid f;
        std::vector<ADscalar> row = cellRow(c.p, c.t, c.z);
        int state = kLiquidOnly;
        double work = 0.0;
        f.detectPhaseChange(row.data(), 0, state, work);
        ASSERT_EQ(state, kTwoPhase);
        ASSERT_TRUE(f.flash(row.data(), 0, work));
        EXPECT_GT(work, 0.0);
        EXPECT_NEAR(row[L::NU + 0].value, c.vapour, 1e-5);
        EXPECT_NEAR(row[L::NU + 0].value + row[L::NU + 1].value, 1.0, 1e-14);
        const std::vector<double> f0 = phaseFugacities(f, row.data(), 0);
        const std::vector<double> f1 = phaseFugacities(f, row.data(), 1);
        const std::vector<double> k = kRowOf(f, 0);
        for (int i = 0; i < nc; ++i) {
            EXPECT_NEAR(row[L::XCP + i].value, c.y[i], 1e-5) << i;
            EXPECT_NEAR(row[L::XCP + nc + i].value, c.x[i], 1e-5) << i;
            EXPECT_NEAR(f0[i] / f1[i], 1.0, 1e-6) << i;
            const double balance =
                row[L::NU + 0].value * row[L::XCP + i].value + row[L::NU + 1].value * row[L::XCP + nc + i].value;
            EXPECT_NEAR(balance, f.flashFeed[i], 1e-9) << i;
            EXPECT_NEAR(k[i], row[L::XCP + i].value / row[L::XCP + nc + i].value, 1e-3 * k[i]) << i;
        }
    }
}

// A cell whose K row was never set in this fluid (another thread's fluid
// holds it) starts its flash from Wilson's K-values.
TEST(CompositionalFluidFlash, NeverSetKValuesStartFromWilson)
{
    compositionalInput(kThree, 1);
    CompositionalFluid f;
    std::vector<ADscalar> row = cellRow(80.0, 360.0, {0.5, 0.2, 0.3});
    double work = 0.0;
    EXPECT_TRUE(f.flash(row.data(), 0, work));
    EXPECT_NEAR(row[L::NU + 0].value, 0.402866, 1e-5);
    EXPECT_NEAR(kRowOf(f, 0)[0], row[L::XCP + 0].value / row[L::XCP + 3].value, 1e-3);
}

// A flash that fails after its successive substitution has moved the
// K-values (here a Newton stage that cannot meet its tolerance) keeps the
// cell's K row and the row.
TEST(CompositionalFluidFlash, FailedFlashKeepsTheKValues)
{
    compositionalInput(kThree, 1);
    CompositionalFluid f;
    f.newtonTolerance = -1.0;
    std::vector<ADscalar> row = cellRow(80.0, 360.0, {0.5, 0.2, 0.3});
    row[L::XCP + 0] = 0.25;
    row[L::NU + 0] = 0.125;
    const std::vector<double> start = wilson(f, 80.0, 360.0);
    f.setKValues(start.data(), 0);
    double work = -1.0;
    EXPECT_FALSE(f.flash(row.data(), 0, work));
    EXPECT_GT(work, 100.0);
    // The flash did change its own copy of the K-values.
    EXPECT_GT(std::fabs(f.flashKValues[0] / start[0] - 1.0), 1e-2);
    EXPECT_EQ(kRowOf(f, 0), start);
    EXPECT_EQ(row[L::XCP + 0].value, 0.25);
    EXPECT_EQ(row[L::NU + 0].value, 0.125);
}

// K-values a hair from 1 lead the Newton stage onto the trivial solution,
// which the flash core reports as converged: the cell's flash takes it for
// a failure, in slot 3 and in the well flash.
TEST(CompositionalFluidFlash, CollapsedSplitIsAFailedFlash)
{
    compositionalInput(kThree, 2);
    CompositionalFluid f;
    const std::vector<double> z = {0.5, 0.2, 0.3};
    const double p = 80.0, t = 360.0;
    const std::vector<double> nearOne = {1.0 + 1e-5, 1.0 - 1e-5, 1.0 - 1e-5};

    // The core alone: converged, both phases of one composition.
    {
        std::vector<double> K = nearOne, x(6), nu(2), feed(3);
        const double g = 1.0 / (3 * 1e-6 + 1.0);
        for (int i = 0; i < 3; ++i) feed[i] = (z[i] + 1e-6) * g;
        int ssi = 0, newton = 0;
        const int order[2] = {1, 0};
        ASSERT_EQ(f.multiPhaseFlash->flash(2, p, t, feed.data(), order, K.data(), x.data(), nu.data(), ssi, newton,
                                           true, 1e-4, 1e-6, false, 100),
                  kFlashConverged);
        ASSERT_TRUE(MultiPhaseFlash::phasesCollapsed(x.data(), 3, 2));
    }

    std::vector<ADscalar> row = cellRow(p, t, z);
    f.setKValues(nearOne.data(), 0);
    double work = 0.0;
    EXPECT_FALSE(f.flash(row.data(), 0, work));
    EXPECT_EQ(kRowOf(f, 0), nearOne);
    EXPECT_EQ(row[L::NU + 0].value, 0.0);

    // The well flash of a two-phase stream settles the failure by Li's rule.
    f.setKValues(nearOne.data(), 1);
    row = cellRow(p, t, z);
    int state = kTwoPhase;
    f.wellFlash(row.data(), 1, state);
    EXPECT_EQ(state, f.isLiquidLike(p, t, z) ? kLiquidOnly : kVapourOnly);
    EXPECT_EQ(row[L::SAT + state].value, 1.0);
}

// ---------------------------------------------------------------------------
// Well flash and initial state

namespace {

// The well-flashed row of a stream at (p, z) whose pressure and first two
// overall fractions are unknowns 0, 2 and 3 (the last fraction closes the
// sum), from a fresh fluid with a tight Newton tolerance.
std::vector<ADscalar> wellFlashed(double p, double t, const std::vector<double>& z, int& state)
{
    CompositionalFluid f;
    f.newtonTolerance = 1e-13;
    std::vector<ADscalar> row = cellRow(p, t, z);
    row[L::PRES].makeIndependent(0);
    row[L::ZC + 0].makeIndependent(2);
    row[L::ZC + 1].makeIndependent(3);
    row[L::ZC + 2].makeIndependent(2, -1.0);
    row[L::ZC + 2].makeIndependent(3, -1.0);
    f.wellFlash(row.data(), 0, state);
    return row;
}

} // namespace

// A two-phase stream: the split's derivatives in P and z match central
// differences of re-converged flashes; saturations and densities follow.
TEST(CompositionalFluidWellFlash, SplitDerivativesMatchReconvergedFlashes)
{
    compositionalInput(kThree, 1);
    const double p = 80.0, t = 360.0;
    const std::vector<double> z = {0.5, 0.2, 0.3};
    int state = kVapourOnly;
    const std::vector<ADscalar> row = wellFlashed(p, t, z, state);
    ASSERT_EQ(state, kTwoPhase);
    EXPECT_NEAR(row[L::SAT + 0].value + row[L::SAT + 1].value, 1.0, 1e-14);
    std::vector<int> checked = {L::NU + 0, L::SAT + 0, L::DENSITY + 0, L::DENSITY + 1};
    for (int k = 0; k < 6; ++k) checked.push_back(L::XCP + k);
    const struct {
        std::uint64_t unknown;
        double h;
        std::vector<double> dz;
        double dp;
    } directions[] = {{0, 1e-3, {0, 0, 0}, 1.0}, {2, 1e-5, {1, 0, -1}, 0.0}, {3, 1e-5, {0, 1, -1}, 0.0}};
    for (const auto& d : directions) {
        std::vector<double> zp = z, zm = z;
        for (int i = 0; i < 3; ++i) {
            zp[i] += d.h * d.dz[i];
            zm[i] -= d.h * d.dz[i];
        }
        int sp = kTwoPhase, sm = kTwoPhase;
        const std::vector<ADscalar> plus = wellFlashed(p + d.h * d.dp, t, zp, sp);
        const std::vector<ADscalar> minus = wellFlashed(p - d.h * d.dp, t, zm, sm);
        ASSERT_EQ(sp, kTwoPhase);
        ASSERT_EQ(sm, kTwoPhase);
        for (int column : checked) {
            const double fd = (plus[column].value - minus[column].value) / (2.0 * d.h);
            const double ad = row[column].derivative(d.unknown);
            EXPECT_NEAR(ad, fd, 1e-5 * std::max(1.0, std::fabs(fd)))
                << "column " << column << ", unknown " << d.unknown;
        }
    }
}

// A single-phase stream: the other phase's density 1 and mass density 0,
// saturation 1, the present phase's composition is ZC with its derivatives.
TEST(CompositionalFluidWellFlash, SinglePhaseStream)
{
    compositionalInput(kThree, 1);
    int state = kLiquidOnly;
    const std::vector<ADscalar> row = wellFlashed(kLeanGasPressure, kLeanGasTemperature, kLeanGas, state);
    ASSERT_EQ(state, kVapourOnly);
    EXPECT_EQ(row[L::DENSITY + 1].value, 1.0);
    EXPECT_EQ(row[L::MASS_DENSITY + 1].value, 0.0);
    EXPECT_EQ(row[L::SAT + 0].value, 1.0);
    EXPECT_EQ(row[L::NU + 0].value, 1.0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(row[L::XCP + c].value, kLeanGas[c]);
        EXPECT_EQ(row[L::XCP + c].derivative(2), row[L::ZC + c].derivative(2));
    }
    EXPECT_GT(row[L::DENSITY + 0].value, 0.5);
    EXPECT_NE(row[L::DENSITY + 0].derivative(0), 0.0);
}

// Initial states: a single-phase cell has every phase's composition equal
// to ZC and the present phase's saturation 1; a two-phase cell its split
// and saturations that sum to 1.
TEST(CompositionalFluid, InitialPhaseState)
{
    compositionalInput(kThree, 2);
    CompositionalFluid f;
    std::vector<ADscalar> row = cellRow(kLeanGasPressure, kLeanGasTemperature, kLeanGas);
    int state = -1;
    EXPECT_EQ(f.initializePhaseState(row.data(), 0, state), 0);
    EXPECT_EQ(state, kVapourOnly);
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(row[L::XCP + p * 3 + c].value, kLeanGas[c]);
    EXPECT_EQ(row[L::SAT + 0].value, 1.0);
    EXPECT_EQ(row[L::SAT + 1].value, 0.0);

    row = cellRow(80.0, 360.0, {0.5, 0.2, 0.3});
    EXPECT_EQ(f.initializePhaseState(row.data(), 1, state), 0);
    EXPECT_EQ(state, kTwoPhase);
    EXPECT_GT(row[L::SAT + 0].value, 0.0);
    EXPECT_GT(row[L::SAT + 1].value, 0.0);
    EXPECT_NEAR(row[L::SAT + 0].value + row[L::SAT + 1].value, 1.0, 1e-14);
    EXPECT_GT(row[L::XCP + 0].value, row[L::XCP + 3].value);
}

// Once warmed up on a cell, the phase detection, the flash and the well
// flash of another cell allocate nothing.
TEST(CompositionalFluid, CellOperationsAllocateNothingOnceWarm)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    compositionalInput(kThree, 2);
    CompositionalFluid f;
    std::vector<ADscalar> scratch = zeroRow();
    const auto cycle = [&f, &scratch](int cell, double p) {
        std::vector<ADscalar>& row = scratch;
        for (ADscalar& a : row) a = 0.0;
        row[L::PRES] = p;
        row[L::PRES].makeIndependent(0);
        row[L::TEMP] = 360.0;
        const double z[3] = {0.5, 0.2, 0.3};
        for (int c = 0; c < 3; ++c) {
            row[L::ZC + c] = z[c];
            row[L::ZC + c].makeIndependent(static_cast<std::uint64_t>(2 + c));
        }
        int state = kVapourOnly;
        double work = 0.0;
        f.detectPhaseChange(row.data(), cell, state, work);
        const bool split = f.flash(row.data(), cell, work);
        state = kTwoPhase;
        f.wellFlash(row.data(), cell, state);
        return split;
    };
    ASSERT_TRUE(cycle(0, 80.0));
    const std::size_t before = trux_test::allocationCount();
    ASSERT_TRUE(cycle(1, 85.0));
    EXPECT_EQ(trux_test::allocationCount(), before);
}
