// The multiphase compositional fluid (methane, decane, water; three
// phases) answering from tie-simplex tables filled by hand with the analytic
// triangle of the tabulation tests: the tables' codes with 2 and 3
// exchanged, a cell marked by an unresolved side reporting 0 until
// allocateCellData, the split (slot 3) on the caller's row keeping the
// derivative lists of PRES, TEMP and ZC entry by entry, the initial state,
// construction (Peng-Robinson whatever the input, K rows, mask, copies), the
// decks it refuses, and the flash of a well stream on a copy against the
// independent textbook flash (three phases, two, one), with the phases
// labelled gas, oil, water whatever the order of the deck's components.  Each test works in its own directory (the tables
// are saved when the fluid goes).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../CSAT/AnalyticSideFlash.h"
#include "../Common/CommonTestSupport.h"
#include "CSAT/CSAT_MultiPhase.h"
#include "FlashReference.h"
#include "FluidTestSetup.h"
#include "FluidTables/ComponentData.h"
#include "Fluids/MultiPhaseCompositionalFluid.h"
#include "Fluids/NegativeFlashSolver.h"
#include "OutputCapture.h"

using namespace fluid_test;
using trux_test::AnalyticSideFlash;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

constexpr int kPairs[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
constexpr int kCells = 4;

// Three library components, three phases, kCells cells, CSAT in the
// multiphase form (temperatures 300 .. 400 K, pressures 100 .. 150 bar,
// search tolerance 1e-3, vertex tolerance 1e-6).
SimulatorData& multiPhaseInput(bool csat = true)
{
    SimulatorData& data = freshInput(3, 3, kCells);
    data.fluid.componentNames = {"C1", "NC10", "H2O"};
    data.fluid.isCSAT = csat;
    data.fluid.csatParameters = {11, 300, 400, 2, 100, 150, 1e-3, 1e-6, 0.01, 3, 0};
    data.fluid.fillCsatSettings();
    return data;
}

// The analytic triangle at both rows, 300 and 400 K, with side tie-lines of
// length a - 2 s at the distances s beyond every side.
void fillTables(CSAT_MultiPhase& tables, double a, const std::vector<double>& distances)
{
    AnalyticSideFlash flash;
    flash.a = a;
    flash.b = 2.0;
    flash.c = 0.0;
    TieSimplexTableSet& set = tables.tableSet();
    set.addTable();
    for (int row = 0; row < 2; ++row)
        for (double T : {300.0, 400.0}) {
            set.addNode(-1, T, kTieTriangleKind, -1.0, flash.triangle.data(), row);
            for (int side = 0; side < kSideCount; ++side)
                for (double s : distances) {
                    const std::vector<double> node =
                        flash.sideNode(kPairs[side][0], kPairs[side][1], kPairs[side][2], s, T);
                    set.addNode(-1, T, side, -s, node.data(), row);
                }
        }
    set.buildSegments(-1);
}

// w0 x0 + w1 x1 + w2 x2 of the analytic triangle.
std::vector<double> pointOf(double w0, double w1, double w2)
{
    AnalyticSideFlash flash;
    std::vector<double> z(3, 0.0);
    const double w[3] = {w0, w1, w2};
    for (int p = 0; p < 3; ++p)
        for (int c = 0; c < 3; ++c) z[sz(c)] += w[p] * flash.triangle[sz(p * 3 + c)];
    return z;
}

// A point on the tie-line at s = 0.1 of `side`, a quarter of its length off
// the centre.
std::vector<double> pointOnSide(int side)
{
    AnalyticSideFlash flash;
    const int* p = kPairs[side];
    double centre[3], u[3], out[3];
    flash.centreAt(p[0], p[1], p[2], 0.1, centre);
    flash.unitVectors(p[0], p[1], p[2], u, out);
    std::vector<double> z(3);
    for (int c = 0; c < 3; ++c) z[sz(c)] = centre[c] + 0.1 * u[c];
    return z;
}

std::vector<ADscalar> cellRow(double P, double T, const std::vector<double>& z)
{
    std::vector<ADscalar> row = zeroRow();
    row[sz(L::PRES)] = P;
    row[sz(L::TEMP)] = T;
    for (int i = 0; i < 3; ++i) row[sz(L::ZC + i)] = z[sz(i)];
    return row;
}

class MultiPhaseFluid : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        multiPhaseInput();
        fluid = std::make_unique<MultiPhaseCompositionalFluid>();
    }
    void TearDown() override
    {
        trux_test::captureStdout(kBriefLevel, [&] { fluid.reset(); });
        TempDirTest::TearDown();
    }

    int detect(const std::vector<double>& z, int cell, int state = -999)
    {
        std::vector<ADscalar> row = cellRow(120.0, 350.0, z);
        double iterations = -1.0;
        fluid->detectPhaseChange(row.data(), cell, state, iterations);
        EXPECT_EQ(iterations, 0.0);
        return state;
    }

    std::unique_ptr<MultiPhaseCompositionalFluid> fluid;
};

}  // namespace

TEST(MultiPhaseFluidStates, LookupCodesTwoAndThreeAreExchanged)
{
    const int codes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7};
    const int states[] = {-1, 0, 1, 3, 2, 4, 5, 6, 7};
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_EQ(MultiPhaseCompositionalFluid::stateOfLookupCode(codes[k]), states[k]) << codes[k];
}

// Interior: 6; on the GO tie-line: code 3, state 2 (phases 0 and 1); beyond
// vertex 2: code 2, state 3 (phase 2); on the GW and OW tie-lines: 4, 5.
TEST_F(MultiPhaseFluid, StatesAreTheBitMasksOfThePresentPhases)
{
    fillTables(*fluid->csatMultiPhase, 0.7, {0.05, 0.1, 0.15});
    EXPECT_EQ(detect(pointOf(0.2, 0.5, 0.3), 0), 6);
    EXPECT_EQ(detect(pointOnSide(kSideGO), 0), 2);
    EXPECT_EQ(detect(pointOf(-0.05, -0.05, 1.1), 0), 3);
    EXPECT_EQ(detect(pointOnSide(kSideGW), 0), 4);
    EXPECT_EQ(detect(pointOnSide(kSideOW), 0), 5);

    // The same state copies only the NU values; another copies every value;
    // derivatives stay.
    std::vector<ADscalar> row = cellRow(120.0, 350.0, pointOnSide(kSideGO));
    row[sz(L::XCP)] = 0.123;
    row[sz(L::NU)].makeIndependent(3);
    int state = 2;
    double iterations = 0.0;
    fluid->detectPhaseChange(row.data(), 0, state, iterations);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(row[sz(L::XCP)].value, 0.123);
    EXPECT_GT(row[sz(L::NU)].value, 0.0);
    EXPECT_EQ(row[sz(L::NU)].derivative(3), 1.0);
    state = 6;
    fluid->detectPhaseChange(row.data(), 0, state, iterations);
    EXPECT_EQ(state, 2);
    EXPECT_NE(row[sz(L::XCP)].value, 0.123);
}

// A water-rich z (component 2 at 0.99) next to GW tie-lines shorter than
// 0.05: the side is unresolved (7), the cell is marked and reports 0 on
// every later call, also for an interior point, until allocateCellData.
// Other cells are not marked.
TEST_F(MultiPhaseFluid, MarkedCellReportsZeroUntilCellDataIsAllocated)
{
    fillTables(*fluid->csatMultiPhase, 0.04, {0.005, 0.01});
    const std::vector<double> waterRich = {0.005, 0.005, 0.99};
    const int noDeferral = 0;
    std::vector<ADscalar> row = cellRow(120.0, 350.0, waterRich);
    EXPECT_EQ(fluid->csatMultiPhase->lookup(row.data(), &noDeferral), 7);
    EXPECT_FALSE(fluid->isMarked(1));
    EXPECT_EQ(detect(waterRich, 1), 0);
    EXPECT_TRUE(fluid->isMarked(1));
    EXPECT_EQ(detect(pointOf(0.2, 0.5, 0.3), 1), 0);
    EXPECT_EQ(detect(pointOf(0.2, 0.5, 0.3), 2), 6);
    fluid->allocateCellData();
    EXPECT_FALSE(fluid->isMarked(1));
    EXPECT_EQ(detect(pointOf(0.2, 0.5, 0.3), 1), 6);
}

// The split on the caller's row: the PRES, TEMP and ZC entries keep their
// derivative lists entry by entry (several unknowns each).
TEST_F(MultiPhaseFluid, SplitKeepsTheDerivativesOfThePrimaryUnknowns)
{
    fillTables(*fluid->csatMultiPhase, 0.7, {0.05, 0.1, 0.15});
    for (const std::vector<double>& z : {pointOf(0.2, 0.5, 0.3), pointOnSide(kSideOW)}) {
        std::vector<ADscalar> row = cellRow(120.0, 350.0, z);
        const int columns[] = {L::PRES, L::TEMP, L::ZC, L::ZC + 1, L::ZC + 2};
        for (int k = 0; k < 5; ++k) {
            ADscalar& e = row[sz(columns[k])];
            ADscalar other = 0.0;
            other.makeIndependent(static_cast<std::uint64_t>(20 + k), 0.25 * (k + 1));
            e.makeIndependent(static_cast<std::uint64_t>(k), 1.5 + k);
            e += other;
        }
        const std::vector<ADscalar> before = row;
        double iterations = 0.0;
        ASSERT_TRUE(fluid->flash(row.data(), 0, iterations));
        for (int column : columns) {
            const ADscalar& a = row[sz(column)];
            const ADscalar& b = before[sz(column)];
            EXPECT_EQ(a.value, b.value) << column;
            ASSERT_EQ(a.derivatives.size(), b.derivatives.size()) << column;
            for (std::uint64_t u = 0; u < 32; ++u) EXPECT_EQ(a.derivative(u), b.derivative(u)) << column << " " << u;
        }
        EXPECT_GT(row[sz(L::NU + 2)].value, 0.0);
    }
}

// Every phase composition starts as the overall composition (a single-phase
// answer leaves the other phases there), the K row is Wilson's and the
// result is the split's (1 answered, 0 not).
TEST_F(MultiPhaseFluid, InitialStateStartsFromTheOverallComposition)
{
    fillTables(*fluid->csatMultiPhase, 0.7, {0.05, 0.1, 0.15});
    const std::vector<double> z = pointOf(-0.05, -0.05, 1.1);
    std::vector<ADscalar> row = cellRow(120.0, 350.0, z);
    int state = 0;
    EXPECT_EQ(fluid->initializePhaseState(row.data(), 3, state), 1);
    EXPECT_EQ(state, 3);
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(row[sz(L::XCP + p * 3 + i)].value, z[sz(i)]);
    std::vector<double> K(3), wilson(3);
    fluid->getKValues(K.data(), 3);
    wilsonKValues(*fluid->componentData, 3, 120.0, 350.0, wilson.data());
    EXPECT_EQ(K, wilson);

    std::vector<ADscalar> outside = cellRow(120.0, 450.0, z);
    trux_test::captureStdout(kBriefLevel, [&] { EXPECT_EQ(fluid->initializePhaseState(outside.data(), 3, state), 0); });
    EXPECT_EQ(state, -1);
}

// Peng-Robinson whatever the input asks; phase 0 vapour-like, the others
// liquid-like; zero K rows, every mask entry 1, no marks; a copy has no
// tables and no negative flash, zero K rows and no answers.
TEST_F(MultiPhaseFluid, ConstructionAndCopies)
{
    EXPECT_EQ(static_cast<int>(fluid->typeTag), 3);
    EXPECT_EQ(fluid->componentData->eosType, kPengRobinsonEos);
    ASSERT_EQ(fluid->phaseProperties.size(), 3u);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(static_cast<EOSPhase&>(*fluid->phaseProperties[sz(p)]).phaseIndex, p);
    EXPECT_EQ(fluid->kValueStore, std::vector<double>(3 * kCells, 0.0));
    EXPECT_EQ(fluid->componentMask(), std::vector<int>(9, 1));
    EXPECT_EQ(fluid->csatMarkedCells, std::vector<int>(kCells, 0));
    EXPECT_NE(fluid->negativeFlashSolver, nullptr);
    EXPECT_TRUE(fluid->csatEnabled);

    const std::vector<double> k = {1.5, 0.5, 0.25};
    fluid->setKValues(k.data(), 2);
    std::unique_ptr<Fluid> copy = fluid->createFluidCopy(7);
    auto* c = dynamic_cast<MultiPhaseCompositionalFluid*>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cellCount, 7);
    EXPECT_EQ(c->kValueStore, std::vector<double>(21, 0.0));
    EXPECT_EQ(c->csatMultiPhase, nullptr);
    EXPECT_EQ(c->negativeFlashSolver, nullptr);
    EXPECT_FALSE(c->csatEnabled);
    EXPECT_TRUE(c->componentMask().empty());
    std::vector<ADscalar> row = cellRow(120.0, 350.0, pointOf(0.2, 0.5, 0.3));
    int state = 6;
    double iterations = 0.0;
    c->detectPhaseChange(row.data(), 0, state, iterations);
    EXPECT_EQ(state, -1);
    EXPECT_FALSE(c->flash(row.data(), 0, iterations));

    // SRK asked for; the grid's block count is not the active cell count:
    // every per-cell array has one entry per active cell.
    SimulatorData& data = multiPhaseInput();
    data.fluid.components.eosType = 1;
    data.grid.nb = 10;
    MultiPhaseCompositionalFluid srk;
    EXPECT_EQ(srk.componentData->eosType, kPengRobinsonEos);
    EXPECT_EQ(srk.cellCount, kCells);
    EXPECT_EQ(srk.kValueStore.size(), sz(3 * kCells));
    EXPECT_EQ(srk.lastFlashPressure, std::vector<double>(kCells, -50.0));
    srk.allocateCellData();
    EXPECT_EQ(srk.csatMarkedCells.size(), sz(kCells));
}

using MultiPhaseFluidDeathTest = MultiPhaseFluid;

TEST_F(MultiPhaseFluidDeathTest, DecksWithoutTablesOrWithWaterAreRefused)
{
    const std::string prefix = "The COMPOSITIONAL fluid model with 3 phases \\(MultiPhaseCompositionalFluid\\) ";
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            multiPhaseInput(false);
            createFluid(1);
        },
        ::testing::ExitedWithCode(1),
        prefix + "takes its phase states only from the tie-simplex tables, but the deck gives no CSAT settings "
                 "\\(CSAT keyword missing\\)\\. Exit\\.\\.\\.");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            multiPhaseInput().fluid.water_flag = true;
            createFluid(1);
        },
        ::testing::ExitedWithCode(1), prefix + "does not take a water component");
}

// ---------------------------------------------------------------------------
// Well streams

namespace {

// A copy (as a well holds) of the fluid of C1, NC10 and H2O listed in
// `order` (entry k: the component at position k), without tables.
std::unique_ptr<Fluid> streamFluid(const std::vector<std::string>& names)
{
    SimulatorData& data = freshInput(3, 3, 1);
    data.fluid.componentNames = names;
    data.fluid.isCSAT = true;
    data.fluid.csatParameters = {11, 300, 400, 2, 100, 150, 1e-3, 1e-6, 0.01, 3, 0};
    data.fluid.fillCsatSettings();
    std::unique_ptr<Fluid> fluid;
    trux_test::captureStdout(kBriefLevel, [&] {
        MultiPhaseCompositionalFluid built;
        fluid = built.createFluidCopy(2);
    });
    return fluid;
}

std::vector<ADscalar> streamRow(double P, double T, const std::vector<double>& z)
{
    std::vector<ADscalar> row = zeroRow();
    row[sz(L::PRES)] = P;
    row[sz(L::TEMP)] = T;
    for (std::size_t i = 0; i < z.size(); ++i) row[sz(L::ZC) + i] = z[i];
    return row;
}

}  // namespace

// Every surface rate of a three-phase compositional run was 0: the copy's
// wellFlash did nothing.  The stream of a reference three-phase split,
// listed in two component orders, gets the reference's fractions and
// compositions with gas at phase 0, oil at 1 and water at 2, densities and
// saturations that sum to 1.
TEST_F(MultiPhaseFluid, WellStreamsSplitIntoGasOilAndWaterAsTheReferenceFlash)
{
    const std::vector<std::string> names = {"C1", "NC10", "H2O"};
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
    const std::vector<ReferenceSplit> cases = referenceSplits("three_phase.txt", 3, 3);
    ASSERT_EQ(cases.size(), 2u);
    for (const ReferenceSplit& c : cases) {
        for (const std::vector<int>& order : orders) {
            std::vector<std::string> listed;
            std::vector<double> z;
            for (int k : order) {
                listed.push_back(names[sz(k)]);
                z.push_back(c.mixture.z[sz(k)]);
            }
            SCOPED_TRACE(::testing::Message() << c.mixture.p << " bar, " << listed[0] << " " << listed[1] << " "
                                              << listed[2]);
            std::unique_ptr<Fluid> copy = streamFluid(listed);
            std::vector<ADscalar> row = streamRow(c.mixture.p, c.mixture.t, z);
            int state = -1;
            copy->wellFlash(row.data(), 1, state);
            ASSERT_EQ(state, 6);
            double saturation = 0.0;
            for (int p = 0; p < 3; ++p) {
                EXPECT_NEAR(row[sz(L::NU + p)].value, c.values[sz(p)], 1e-6) << p;
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(row[sz(L::XCP + p * 3 + k)].value, c.values[sz(3 + p * 3 + order[sz(k)])], 1e-6)
                        << "phase " << p << ", " << listed[sz(k)];
                EXPECT_GT(row[sz(L::DENSITY + p)].value, 1.0) << p;
                saturation += row[sz(L::SAT + p)].value;
            }
            EXPECT_NEAR(saturation, 1.0, 1e-12);
        }
    }
}

// Streams without one of the phases: methane and decane with no water
// split as the two-phase reference (gas and oil); pure water is the water
// phase, pure methane the gas, pure decane the oil, each with the overall
// composition.
TEST_F(MultiPhaseFluid, WellStreamsOfOneOrTwoPhases)
{
    std::unique_ptr<Fluid> copy = streamFluid({"C1", "NC10", "H2O"});
    const ReferenceSplit two = referenceSplits("two_phase.txt", 1, 2)[0];  // C1 / NC10, 100 bar, 350 K
    ASSERT_EQ(two.mixture.names, (std::vector<std::string>{"C1", "NC10"}));
    std::vector<ADscalar> row = streamRow(two.mixture.p, two.mixture.t, {two.mixture.z[0], two.mixture.z[1], 0.0});
    int state = -1;
    copy->wellFlash(row.data(), 1, state);
    ASSERT_EQ(state, 2);
    EXPECT_NEAR(row[sz(L::NU)].value, two.values[0], 1e-6);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(row[sz(L::XCP + k)].value, two.values[sz(1 + k)], 1e-6) << k;
        EXPECT_NEAR(row[sz(L::XCP + 3 + k)].value, two.values[sz(3 + k)], 1e-6) << k;
    }
    EXPECT_EQ(row[sz(L::NU + 2)].value, 0.0);
    EXPECT_EQ(row[sz(L::SAT + 2)].value, 0.0);
    EXPECT_EQ(row[sz(L::ZC + 2)].value, 0.0);  // the stream's own composition is kept

    const struct {
        std::vector<double> z;
        int state, phase;
    } single[] = {{{0.0, 0.0, 1.0}, 3, 2}, {{1.0, 0.0, 0.0}, 0, 0}, {{0.0, 1.0, 0.0}, 1, 1}};
    for (const auto& s : single) {
        row = streamRow(100.0, 350.0, s.z);
        state = -1;
        copy->wellFlash(row.data(), 1, state);
        EXPECT_EQ(state, s.state) << s.phase;
        EXPECT_EQ(row[sz(L::NU + s.phase)].value, 1.0);
        EXPECT_EQ(row[sz(L::SAT + s.phase)].value, 1.0);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(row[sz(L::XCP + s.phase * 3 + k)].value, s.z[sz(k)]);
        EXPECT_GT(row[sz(L::DENSITY + s.phase)].value, 0.0);
    }
}

// The tables of a deck that lists water first label the phases of their
// tie-triangle gas, oil, water all the same (the tabulation starts the
// phases in the lightest component, the heaviest and water): the three-phase
// state of the reference mixture has methane's phase at 0, decane's at 1 and
// water's at 2, with the reference's fractions.  Before, the phases started
// in components 0, 1, 2 of the deck, and a water-rich phase could take the
// oil index and meet the oil's relative permeability.
TEST_F(MultiPhaseFluid, TablesLabelGasOilAndWaterWhateverTheComponentOrder)
{
    const ReferenceSplit c = referenceSplits("three_phase.txt", 3, 3)[0];  // C1, NC10, H2O at 100 bar, 350 K
    SimulatorData& data = freshInput(3, 3, 1);
    data.fluid.componentNames = {"H2O", "NC10", "C1"};
    data.fluid.isCSAT = true;
    data.fluid.csatParameters = {3, 340.0, 360.0, 4, 60.0, 120.0, 0.01, 1e-4, 0.01, 3, 0};
    data.fluid.fillCsatSettings();
    trux_test::captureStdout(kBriefLevel, [&] {
        MultiPhaseCompositionalFluid fluid;
        std::vector<ADscalar> row = cellRow(c.mixture.p, c.mixture.t, {c.mixture.z[2], c.mixture.z[1], c.mixture.z[0]});
        int state = -999;
        double iterations = 0.0;
        fluid.detectPhaseChange(row.data(), 0, state, iterations);
        ASSERT_EQ(state, 6);
        const int richest[3] = {2, 1, 0};  // C1, NC10, H2O in the deck's order
        for (int p = 0; p < 3; ++p) {
            int best = 0;
            for (int k = 1; k < 3; ++k)
                if (row[sz(L::XCP + p * 3 + k)].value > row[sz(L::XCP + p * 3 + best)].value) best = k;
            EXPECT_EQ(best, richest[p]) << "phase " << p;
            EXPECT_NEAR(row[sz(L::NU + p)].value, c.values[sz(p)], 1e-3) << "phase " << p;
        }
    });
}
