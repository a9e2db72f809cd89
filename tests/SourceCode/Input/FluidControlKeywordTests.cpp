// Deck keywords of the fluid and control sections: saturation functions,
// black-oil phase data, components and EOS, tabulation, model and solver
// choice, time stepping and input regions, output.  Short decks are written
// to a scratch directory and read through the simulator deck reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Common/Logger.h"
#include "Fluids/PhaseIndices.h"
#include "Input/ControlKeywords.h"
#include "Input/DeckKeywords.h"
#include "Input/FluidKeywords.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"
#include "LinearSolvers/LinearSolverNames.h"
#include "Output/OutputSettings.h"

#include "InputTestSupport.h"

namespace {

using namespace input_test;
using testing::ExitedWithCode;

// Expected text shared by the refusal tests of many keywords here, from COREY to STREAMLINES. It
// answers negative input; TUNING, for one, reads a first value of 0 without complaint.
const std::string kNegative = "Input data for the current keyword must be greater than zero. Exit...\n";

// Writes the three process-wide phase indices. They outlive a deck, so a value left by one MODEL
// would still be in force when the next deck is read. A value of -1 means that the phase has no
// index.
void setPhaseIndices(int gas, int oil, int water)
{
    gasPhaseIndex = gas;
    oilPhaseIndex = oil;
    waterPhaseIndex = water;
}

// Test-only keyword that adds a well with controls, completions and an
// injected stream to the working region.
bool addTestWell(SimulatorInputReader& reader, const std::string& keyword)
{
    // Returning false leaves the keyword to the other groups of the table. True claims it, so this
    // must come before the record is read from the stream.
    if (keyword != "TESTWELL") return false;
    std::vector<std::string> words;
    reader.stream >> words;
    // operator[] creates the well on first use and returns the existing one when the name comes
    // again. The name is the first word of the record, and at(0) throws if the record is empty.
    WellSpecRecord& w = reader.workingRegion->wellOptions.wellSpecs[words.at(0)];
    w.name = words.at(0);
    // The two flags and the injected stream are what a new region must clear, while the
    // completions, the control mode and the rate below are what it must keep.
    // ThreeRegionsInheritAndFlagTheirSections checks both halves, so each value here has to differ
    // from its cleared or default state.
    w.controlsChanged = true;
    w.completionsChanged = true;
    w.injectionComposition = {0.5, 0.5};
    w.completions.resize(2);
    w.controlMode = 1;
    w.gasRate = 100.0;
    reader.workingRegion->wellOptions.wellRateUseSTC = false;
    // resize(1) rather than an append, so several TESTWELL keywords in one deck still leave
    // exactly one pseudo well.
    reader.workingRegion->wellOptions.pseudoWells.resize(1);
    return true;
}

// Reads a whole deck (the region opened by the last TSTEP is discarded).
class Deck : public DeckRegions {
public:
    // Returns the region list held by the base class, not a copy. A second read on the same Deck
    // puts the new deck's regions in the list, since first() takes element 0 each time. The tests
    // therefore finish with one result before they read the next deck.
    std::vector<InputRegion*>& read(const std::string& text)
    {
        // Built by the lambda on the first call and then shared by every Deck in the process, so
        // the keywords are registered once. TESTWELL is added on top of the real deck keywords.
        static const SimulatorKeywordTable table = [] {
            SimulatorKeywordTable t;
            registerDeckKeywords(t);
            t.addGroup(addTestWell);
            return t;
        }();
        readFile("DECK.DAT", text, table, true);
        return regions;
    }
    // The first region of a deck that ends with one TSTEP.
    InputRegion& first(const std::string& text) { return *read(text + "\nTSTEP\n1 /\n").at(0); }
};

// Reads a deck that must end the process; its standard output goes to
// stderr, where the death test looks for the message.
void readDeckToDeath(const std::string& text)
{
    // Runs in the child process of a death test. If the deck is accepted, read returns, the
    // function ends normally and EXPECT_EXIT reports that the process did not die.
    Deck deck;
    // Must come before the read: the death test looks only at stderr, and the message is printed
    // to standard output while the deck is being read.
    prepareDyingRead();
    deck.read(text + "\nTSTEP\n1 /\n");
}

// The do-while makes the macro a single statement, so it can be the body of a loop without braces.
// The threadsafe style starts the test binary again for the child, which repeats the statements of
// the test that precede the death check. The message may be just a part of the printed text, as in
// the KVALMETH check for value 4. The deck is streamed so that a failure inside a loop shows which
// record caused it.
#define EXPECT_DECK_EXIT(deck, message)                                                                       \
    do {                                                                                                      \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                       \
        EXPECT_EXIT(readDeckToDeath(deck), ExitedWithCode(1), quoted(message)) << (deck);                    \
    } while (0)

// Resets the global phase indices before each test, so that MODEL starts from unset indices, and
// again afterwards, so that nothing leaks into other tests. GoogleTest builds a new fixture object
// for each test, which gives each one a fresh Deck. ControlKeywords is an alias, so the control
// tests get the same treatment under their own suite name.
class FluidKeywords : public testing::Test {
protected:
    void SetUp() override { setPhaseIndices(-1, -1, -1); }
    void TearDown() override { setPhaseIndices(-1, -1, -1); }
    Deck deck;
};

using ControlKeywords = FluidKeywords;

// ---- SWOF, SGOF ---------------------------------------------------------------

TEST_F(FluidKeywords, SwofRowsOfFourAndEndPoints)
{
    // The deck gives rows of saturation, phase kr, oil kr and capillary pressure, and the table
    // stores them by column. Twelve values make 12 / 4 = 3 rows, and the first row, 0.2 0 1 0.5,
    // ends up as element 0 of the four vectors.
    const InputRegion& r = deck.first("SWOF\n0.2 0 1 0.5\n0.5 0.3 0.2 0.1\n0.8 0.9 0 0 /");
    const RelPermTable& t = r.fluid.waterOilTable;
    ASSERT_EQ(t.rowCount, 3);
    EXPECT_EQ(t.saturation, (std::vector<double>{0.2, 0.5, 0.8}));
    EXPECT_EQ(t.krPhase, (std::vector<double>{0, 0.3, 0.9}));
    EXPECT_EQ(t.krOil, (std::vector<double>{1, 0.2, 0}));
    EXPECT_EQ(t.capillaryPressure, (std::vector<double>{0.5, 0.1, 0}));
    // The end points agree with the rows: the phase kr is 0 at saturation 0.2, where the oil kr is
    // 1, and the oil kr reaches 0 at 0.8, which leaves 1 - 0.8 = 0.2 of oil. That difference is
    // not exactly 0.2 in binary, hence the comparison with a tolerance of a few units in the last
    // place.
    EXPECT_DOUBLE_EQ(t.krOilAtCritical, 1.0);
    EXPECT_DOUBLE_EQ(t.criticalSaturation, 0.2);
    EXPECT_DOUBLE_EQ(t.residualOilSaturation, 0.2);
    EXPECT_EQ(r.fluid.gasOilTable.rowCount, 0);

    // Ten values give two rows; a second SGOF replaces the first.
    const InputRegion& r2 = deck.first("SWOF\n0 0 1 0 1 1 0 0 9 9 /\nSGOF\n0 0 1 0 /\nSGOF\n0.1 0 1 0 0.9 1 0 0 /");
    // Eight of the ten values fill two rows and the trailing 9 9 is dropped without an error. The
    // first SGOF has the saturation 0, which must not appear among the saturations of the second.
    EXPECT_EQ(r2.fluid.waterOilTable.rowCount, 2);
    EXPECT_EQ(r2.fluid.gasOilTable.saturation, (std::vector<double>{0.1, 0.9}));
}

// ---- COREY ------------------------------------------------------------------

// Checks a Corey table against its closed form.
void expectCorey(const RelPermTable& t, int rows, double a, double b, double sr1, double sr2)
{
    // Guards the indexing below, since a table with fewer rows would be read past its end. ASSERT
    // leaves only this helper; the calling test carries on with its next line.
    ASSERT_EQ(t.rowCount, rows);
    for (int i = 0; i < rows; ++i) {
        // Normalised saturation, running from 0 in the first row to 1 in the last. With one row
        // the division would be 0 / 0, so that row is taken at 0.
        const double se = rows == 1 ? 0.0 : static_cast<double>(i) / (rows - 1);
        // The mobile range 1 - sr1 - sr2 is stretched over the rows. With 11 rows and both
        // residuals 0.2, row 1 has se = 0.1 and a saturation of 0.2 + 0.1 * 0.6 = 0.26.
        EXPECT_NEAR(t.saturation[i], sr1 + se * (1 - sr1 - sr2), 1e-14) << i;
        EXPECT_NEAR(t.krPhase[i], std::pow(se, a), 1e-14) << i;
        // No end-point factor appears here: the oil curve starts at 1 whatever the fifth COREY
        // entry is. CoreyWithGasBuildsBothTables gives 0.9 there and finds it in krOilAtCritical
        // instead.
        EXPECT_NEAR(t.krOil[i], std::pow(1 - se, b), 1e-14) << i;
        EXPECT_EQ(t.capillaryPressure[i], 0.0);
    }
    EXPECT_EQ(t.exponentPhase, a);
    EXPECT_EQ(t.exponentOil, b);
    EXPECT_EQ(t.criticalSaturation, sr1);
    EXPECT_EQ(t.residualOilSaturation, sr2);
}

// Without MODEL the fixture's gas index of -1 stays in force, and the first six COREY entries then
// describe the water-oil table.
TEST_F(FluidKeywords, CoreyWithoutGasBuildsTheWaterOilTable)
{
    const InputRegion& r = deck.first("COREY\n2 2 0.2 0.2 1 /");
    expectCorey(r.fluid.waterOilTable, 11, 2, 2, 0.2, 0.2);
    EXPECT_NEAR(r.fluid.waterOilTable.saturation[1], 0.26, 1e-14);
    EXPECT_EQ(r.fluid.gasOilTable.rowCount, 0);
    // All twelve parameters are kept, the five given ones followed by defaults: 11 rows for the
    // first table, then four zeros, 1 and 11 rows for the second.
    EXPECT_EQ(r.fluid.coreyParameters, (std::vector<double>{2, 2, 0.2, 0.2, 1, 11, 0, 0, 0, 0, 1, 11}));
}

// With a gas phase the first six entries build the gas-oil table and the next six the water-oil
// table. MODEL has to stand before COREY in the deck, because the choice depends on the phases
// known when COREY is read.
TEST_F(FluidKeywords, CoreyWithGasBuildsBothTables)
{
    const InputRegion& r =
        deck.first("MODEL\nBLACK_OIL NATURAL /\nCOREY\n2 3 0.1 0.2 0.9 6 1.5 2.5 0.15 0.05 1 4 /");
    expectCorey(r.fluid.gasOilTable, 6, 2, 3, 0.1, 0.2);
    expectCorey(r.fluid.waterOilTable, 4, 1.5, 2.5, 0.15, 0.05);
    // The fifth entry is stored as the oil end point; the curve itself was checked above without
    // it.
    EXPECT_EQ(r.fluid.gasOilTable.krOilAtCritical, 0.9);

    // A seventh value 0 leaves the water-oil table alone.
    const InputRegion& r2 = deck.first("MODEL\nBLACK_OIL NATURAL /\nCOREY\n2 3 0.1 0.2 0.9 6 0 2 0 0 1 4 /");
    EXPECT_EQ(r2.fluid.gasOilTable.rowCount, 6);
    EXPECT_EQ(r2.fluid.waterOilTable.rowCount, 0);
}

// A COREY record overwrites the stored parameters from the front. The second record here has five
// entries, so the sixth, the row count 5 of the first record, stays in force and the table has 5
// rows and not the default 11.
TEST_F(FluidKeywords, SecondCoreyKeepsTheEntriesItDoesNotReach)
{
    const InputRegion& r = deck.first("COREY\n2 3 0.1 0.2 1 5 /\nCOREY\n4 4 0.1 0.1 1 /");
    expectCorey(r.fluid.waterOilTable, 5, 4, 4, 0.1, 0.1);
    // One row: the residual saturation with phase kr 0 and oil kr 1.
    const InputRegion& r1 = deck.first("COREY\n2 3 0.3 0.2 1 1 /");
    // A single row takes se = 0, so the saturation is 0.3, the phase kr 0^2 = 0 and the oil kr 1^3
    // = 1.
    expectCorey(r1.fluid.waterOilTable, 1, 2, 3, 0.3, 0.2);
}

// Five entries are the minimum, and parameterMessage takes the required count before the given
// one. The row count is echoed in the message as it was written, so 0.5 is printed as 0.5 although
// it counts as 0 rows.
TEST_F(FluidKeywords, CoreyRefusals)
{
    EXPECT_DECK_EXIT("COREY\n2 2 0.2 0.2 /", parameterMessage("COREY", 5, 4));
    EXPECT_DECK_EXIT("COREY\n-2 2 0.2 0.2 1 /", kNegative);
    // A table needs at least one row (0.5 truncates to 0).
    for (const char* rows : {"0", "0.5"}) {
        EXPECT_DECK_EXIT(std::string("COREY\n2 2 0.2 0.2 1 ") + rows + " /",
                         std::string("COREY keyword: the number of table rows must be at least 1, you have specified ") +
                             rows + ". Exit...\n");
    }
    // With gas present, the twelfth entry is the row count of the water-oil table. It is checked
    // here because the seventh entry is not 0, so that table is to be built.
    EXPECT_DECK_EXIT("MODEL\nBLACK_OIL NATURAL /\nCOREY\n2 2 0.2 0.2 1 5 1 1 0 0 1 0 /",
                     "COREY keyword: the number of table rows must be at least 1, you have specified 0. Exit...\n");
}

// ---- JFUNC ------------------------------------------------------------------

TEST_F(FluidKeywords, JfuncWaterFillsEveryCell)
{
    // JFUNC is a list of records closed by a lone slash: the phase word, one record of scaling
    // values for each phase, and an optional record with the two powers and the direction. A
    // single scaling value is spread over all 10 * 10 * 1 = 100 cells.
    const InputRegion& r = deck.first("DIMENS\n10 10 1 /\nJFUNC\nWATER /\n0.5 /\n/");
    EXPECT_TRUE(r.fluid.jfuncGiven);
    EXPECT_EQ(r.fluid.jfuncPhase, "WATER");
    EXPECT_EQ(r.fluid.jfuncWaterOil, std::vector<double>(100, 0.5));
    EXPECT_TRUE(r.fluid.jfuncGasOil.empty());
    // The optional last record is left out here, so these are the defaults: both powers 0.5 and
    // direction XY.
    EXPECT_EQ(r.fluid.jfuncPorosityPower, 0.5);
    EXPECT_EQ(r.fluid.jfuncPermeabilityPower, 0.5);
    EXPECT_EQ(r.fluid.jfuncDirection, "XY");
}

TEST_F(FluidKeywords, JfuncBothWithExponentsAndDirection)
{
    // With BOTH the water-oil values come first and the gas-oil values second. There is no DIMENS,
    // and each list then holds a single value.
    const InputRegion& r = deck.first("JFUNC\nBOTH /\n1 /\n2 /\n0.4 0.6 XZ /\n/");
    EXPECT_EQ(r.fluid.jfuncPhase, "BOTH");
    EXPECT_EQ(r.fluid.jfuncWaterOil, std::vector<double>{1});
    EXPECT_EQ(r.fluid.jfuncGasOil, std::vector<double>{2});
    EXPECT_EQ(r.fluid.jfuncPorosityPower, 0.4);
    EXPECT_EQ(r.fluid.jfuncPermeabilityPower, 0.6);
    EXPECT_EQ(r.fluid.jfuncDirection, "XZ");

    // Lower case is upper-cased; a default marker keeps the power in force.
    const InputRegion& g = deck.first("DIMENS\n2 1 1 /\nJFUNC\ngas /\n1 2 /\n* 0.7 xyz /\n/");
    // GAS takes one record of values. The two numbers match the two cells of the grid and are
    // stored as given, without spreading.
    EXPECT_EQ(g.fluid.jfuncPhase, "GAS");
    EXPECT_EQ(g.fluid.jfuncGasOil, (std::vector<double>{1, 2}));
    EXPECT_EQ(g.fluid.jfuncPorosityPower, 0.5);
    EXPECT_EQ(g.fluid.jfuncPermeabilityPower, 0.7);
    EXPECT_EQ(g.fluid.jfuncDirection, "XYZ");
}

TEST_F(FluidKeywords, JfuncDefaultPhaseWordMeansBoth)
{
    // Both spellings of the default marker stand for BOTH, so two records of scaling values must
    // follow. The marker in the last record likewise keeps the direction XY.
    for (const char* word : {"*", "1*"}) {
        const InputRegion& r = deck.first(std::string("JFUNC\n") + word + " /\n1 /\n2 /\n0.3 0.4 * /\n/");
        EXPECT_EQ(r.fluid.jfuncPhase, "BOTH") << word;
        EXPECT_EQ(r.fluid.jfuncWaterOil, std::vector<double>{1}) << word;
        EXPECT_EQ(r.fluid.jfuncGasOil, std::vector<double>{2}) << word;
        EXPECT_EQ(r.fluid.jfuncDirection, "XY") << word;
    }
}

TEST_F(FluidKeywords, SecondJfuncReplacesTheScalingValues)
{
    // The second JFUNC gives one value for three cells. It is spread over the grid as 7 7 7, and
    // nothing of the earlier 1 2 3 survives.
    const InputRegion& r =
        deck.first("DIMENS\n3 1 1 /\nJFUNC\nWATER /\n1 2 3 /\n/\nJFUNC\nWATER /\n7 /\n/");
    EXPECT_EQ(r.fluid.jfuncWaterOil, (std::vector<double>{7, 7, 7}));
}

TEST_F(FluidKeywords, JfuncRefusals)
{
    // Printed when the number of records does not fit the phase word. WATER takes one record of
    // values and at most one of powers, so no record or three are refused; BOTH needs two records
    // of values, so one is refused.
    const std::string keywordError = "Input JFUNC keyword error!\n";
    // Covers both an unknown word such as OIL and a first record with more than one word.
    const std::string firstInput =
        "The first input of JFUNC keyword should be either WATER, GAS, or BOTH, terminated by a slash(/) !\n";
    // Each deck breaks one rule of the keyword and is paired with the text it must print. A
    // default marker is refused among the scaling values, although it is accepted in the record of
    // powers. The last case has two values for three cells, where either one value or one for each
    // cell is required.
    const struct {
        const char* deck;
        std::string message;
    } cases[] = {
        {"JFUNC\nWATER /\n/", keywordError},
        {"JFUNC\nBOTH /\n1 /\n/", keywordError},
        {"JFUNC\nWATER /\n1 /\n1 1 /\n1 1 /\n/", keywordError},
        {"JFUNC\nOIL /\n1 /\n/", firstInput},
        {"JFUNC\nWATER GAS /\n1 /\n/", firstInput},
        {"JFUNC\nWATER /\n1 * /\n/", "Input water-oil J-function scaling parameters error!\n"},
        {"JFUNC\nGAS /\n-1 /\n/", "Input gas-oil J-function scaling parameters error!\n"},
        {"JFUNC\nWATER /\n1 /\nx 1 /\n/", "Input the power of porosity term error!\n"},
        {"JFUNC\nWATER /\n1 /\n1 -1 /\n/", "Input the power of permeability term error!\n"},
        // A last row of one word has no permeability power.
        {"JFUNC\nWATER /\n1 /\n0.5 /\n/", "Input the power of permeability term error!\n"},
        {"JFUNC\nWATER /\n1 /\n0.5 0.5 XY Z /\n/", "Input JFUNC keywork error!\n"},
        {"JFUNC\nWATER /\n1 /\n0.5 0.5 W /\n/", "Input the permeability direction error!\n"},
        {"DIMENS\n3 1 1 /\nJFUNC\nWATER /\n1 2 /\n/",
         "Number of elements for the current keyword must be either 1 or 3. Exit..."},
    };
    for (const auto& c : cases) EXPECT_DECK_EXIT(c.deck, c.message);
}

// ---- DENSITY, PVT tables, SCOND ---------------------------------------------

TEST_F(FluidKeywords, DensityOverwritesFromTheFront)
{
    // The values go to oil, water and gas in that order. A record with one value sets the oil
    // density and leaves the other two at their defaults.
    const InputRegion& r = deck.first("DENSITY\n800 /");
    EXPECT_EQ(r.fluid.oilPvt.surfaceDensity, 800.0);
    EXPECT_EQ(r.fluid.waterPvt.surfaceDensity, 1.0);
    EXPECT_EQ(r.fluid.gasPvt.surfaceDensity, 999.014);
    // The second record has two entries, so oil and water are overwritten while gas keeps the 1 of
    // the first record. The marker does not keep the earlier 800, and a negative density is stored
    // as given.
    const InputRegion& r2 = deck.first("DENSITY\n800 1000 1 /\nDENSITY\n1* -5 /");
    EXPECT_EQ(r2.fluid.oilPvt.surfaceDensity, 0.0);  // the record reader gives 0 for a marker
    EXPECT_EQ(r2.fluid.waterPvt.surfaceDensity, -5.0);
    EXPECT_EQ(r2.fluid.gasPvt.surfaceDensity, 1.0);
}

TEST_F(FluidKeywords, PvtTables)
{
    // PVDO rows have three values, so ten values make three rows and the trailing 9 is dropped.
    // PVTG rows have four values, and PVTW is a single row of five.
    const InputRegion& r = deck.first(
        "MODEL\nBLACK_OIL NATURAL /\n"
        "PVDO\n100 1.2 1.1 200 1.1 1.2 300 1.0 1.3 9 /\n"
        "PVTG\n100 0.001 0.01 0.02 /\n"
        "PVTW\n200 1.01 4e-5 0.5 0 /");
    const PVTPhase& oil = r.fluid.oilPvt;
    EXPECT_EQ(oil.phase, 1);
    ASSERT_EQ(oil.rowCount, 3);
    // The deck order differs from the stored order. The PVDO row 100 1.2 1.1 is stored as 100, 0,
    // 1.1, 1.2 in columns 0 to 3: the last two values change places, and column 1 is filled with
    // zeros because PVDO has no dissolved amount.
    EXPECT_EQ(oil.columns[0], (std::vector<double>{100, 200, 300}));
    EXPECT_EQ(oil.columns[1], (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(oil.columns[2], (std::vector<double>{1.1, 1.2, 1.3}));
    EXPECT_EQ(oil.columns[3], (std::vector<double>{1.2, 1.1, 1.0}));
    const PVTPhase& gas = r.fluid.gasPvt;
    EXPECT_EQ(gas.phase, 0);
    ASSERT_EQ(gas.rowCount, 1);
    EXPECT_EQ(gas.columns[1][0], 0.001);
    // Agrees with the place, counted from 0, of the column 1 value in a deck row: second in a PVTG
    // row, where the pressure comes first.
    EXPECT_EQ(gas.dissolvedIndex, 1);
    const PVTPhase& water = r.fluid.waterPvt;
    EXPECT_EQ(water.phase, 2);
    ASSERT_EQ(water.rowCount, 1);
    EXPECT_EQ(water.columns[0][0], 200.0);
    // Besides the table row, the PVTW values are kept as single numbers: the first is the
    // reference pressure, the third the compressibility and the fourth the reference viscosity.
    EXPECT_EQ(water.pressureReference, 200.0);
    EXPECT_EQ(water.compressibility, 4e-5);
    EXPECT_EQ(water.viscosityReference, 0.5);

    // PVTO after PVDO replaces the oil table.
    const InputRegion& r2 =
        deck.first("MODEL\nBLACK_OIL NATURAL /\nPVDO\n1 2 3 /\nPVTO\n50 100 1.2 1.1 80 150 1.3 1.0 /");
    // A PVTO row starts with the dissolved amount, followed by the pressure. The row 50 100 1.2
    // 1.1 is therefore stored as 100, 50, 1.1, 1.2, and the dissolved index is 0. The one row of
    // the earlier PVDO is gone.
    const PVTPhase& live = r2.fluid.oilPvt;
    ASSERT_EQ(live.rowCount, 2);
    EXPECT_EQ(live.columns[1], (std::vector<double>{50, 80}));
    EXPECT_EQ(live.columns[0], (std::vector<double>{100, 150}));
    EXPECT_EQ(live.columns[3], (std::vector<double>{1.2, 1.3}));
    EXPECT_EQ(live.columns[2], (std::vector<double>{1.1, 1.0}));
    EXPECT_EQ(live.dissolvedIndex, 0);
}

TEST_F(FluidKeywords, ShortPvtwIsRefused)
{
    // PVTW needs its complete row of five values; no defaults are filled in for the missing two.
    EXPECT_DECK_EXIT("PVTW\n200 1.01 4e-5 /", parameterMessage("PVTW", 5, 3));
}

TEST_F(FluidKeywords, Scond)
{
    // A short record sets only the pressure; the temperature and the gravity constant keep their
    // defaults.
    const InputRegion& r = deck.first("SCOND\n1.01325 /");
    EXPECT_EQ(r.fluid.pres_sc, 1.01325);
    EXPECT_EQ(r.fluid.temp_sc, 288.0);
    EXPECT_EQ(r.fluid.grav, 9.80665e-5);
    const InputRegion& r2 = deck.first("SCOND\n1 293 1e-4 /");
    EXPECT_EQ(r2.fluid.temp_sc, 293.0);
    EXPECT_EQ(r2.fluid.grav, 1e-4);
    EXPECT_DECK_EXIT("SCOND\n1 293 -9.8e-5 /", kNegative);
    // The sign check covers the whole record, so a negative fourth value is refused although the
    // three values before it are acceptable.
    EXPECT_DECK_EXIT("SCOND\n1 293 1 -1 /", kNegative);
}

// ---- COMPS, WOSYS, EOS, ZCRIT, BIC, DIFFUSE, KVALMETH -------------------------

TEST_F(FluidKeywords, CompsAndWosys)
{
    // Component names are upper-cased, and their number sets nc.
    const InputRegion& r = deck.first("COMPS\nco2 c1 c10 /");
    EXPECT_EQ(r.fluid.componentNames, (std::vector<std::string>{"CO2", "C1", "C10"}));
    EXPECT_EQ(r.fluid.nc, 3);
    // WOSYS has no record of its own. It sets two components and two phases and fills ZMF with 2
    // components * 10 cells = 20 values of 1.
    const InputRegion& w = deck.first("DIMENS\n10 1 1 /\nWOSYS");
    EXPECT_EQ(w.fluid.nc, 2);
    EXPECT_EQ(w.fluid.np, 2);
    EXPECT_EQ(w.grid.ZMF, std::vector<double>(20, 1.0));
}

TEST_F(FluidKeywords, Eos)
{
    // The record gives the type, the tolerance, the SSI tolerance and the iteration limit.
    // Left-out words and the marker both keep the defaults 1e-6, 1e-4 and 100, and words after the
    // fourth are ignored. The types are coded RK 0, SRK 1, PR 2, in any letter case.
    const struct {
        const char* record;
        int type;
        double tolerance, ssi;
        int iterations;
    } cases[] = {
        {"pr", 2, 1e-6, 1e-4, 100},
        {"RK", 0, 1e-6, 1e-4, 100},
        {"SRK 1e-8", 1, 1e-8, 1e-4, 100},
        {"PR * 1e-5", 2, 1e-6, 1e-5, 100},
        {"PR 1e-7 1e-3 40 extra", 2, 1e-7, 1e-3, 40},
    };
    for (const auto& c : cases) {
        const InputRegion& r = deck.first(std::string("EOS\n") + c.record + " /");
        EXPECT_EQ(r.fluid.components.eosType, c.type) << c.record;
        // EOS also hands the component count to the component data. Without MODEL or COMPS the
        // count is the default of 3.
        EXPECT_EQ(r.fluid.components.nc, 3) << c.record;
        EXPECT_EQ(r.fluid.eosTolerance, c.tolerance) << c.record;
        EXPECT_EQ(r.fluid.eosSsiTolerance, c.ssi) << c.record;
        EXPECT_EQ(r.fluid.eosMaxIterations, c.iterations) << c.record;
    }
}

TEST_F(FluidKeywords, EosRefusals)
{
    EXPECT_DECK_EXIT("EOS\n/", parameterMessage("EOS", 1, 0));
    EXPECT_DECK_EXIT("EOS\nVDW /", "EOS type is specified incorrectly. Please use RK, SRK or PR.\n");
    // A negative number produces two lines, one about the number itself and one naming the EOS
    // item. The cases after it check a word that is no number and an iteration limit that is not
    // whole.
    EXPECT_DECK_EXIT("EOS\nPR -1 /", "Parameter is negative\nEOS tolerance is specified incorrectly. Exit...\n");
    EXPECT_DECK_EXIT("EOS\nPR 1e-6 x /", "EOS SSI tolerance is specified incorrectly. Exit...\n");
    EXPECT_DECK_EXIT("EOS\nPR 1e-6 1e-4 2.5 /", "EOS maximum iterations number is specified incorrectly. Exit...\n");
}

TEST_F(FluidKeywords, ZcritComputesCriticalVolumes)
{
    // ZCRIT comes last because it uses the critical temperatures and pressures already read. Its
    // single value is spread over both components, and the volumes it computes replace the 9 9 of
    // VCRIT.
    const InputRegion& r = deck.first(
        "MODEL\nCOMPOSITIONAL NATURAL 2 /\nTCRIT\n300 400 /\nPCRIT\n50 40 /\nVCRIT\n9 9 /\nZCRIT\n0.3 /");
    const ComponentData& cd = r.fluid.components;
    EXPECT_EQ(cd.zcrit, (std::vector<double>{0.3, 0.3}));
    ASSERT_EQ(cd.vcrit.size(), 2u);
    // Vc = Zc * R * Tc / Pc, with R = 0.08314299886. For the first component this is 0.3 * R * 300
    // / 50, about 0.1497.
    EXPECT_DOUBLE_EQ(cd.vcrit[0], 0.3 * 0.08314299886 * 300 / 50);
    EXPECT_DOUBLE_EQ(cd.vcrit[1], 0.3 * 0.08314299886 * 400 / 40);
    EXPECT_EQ(cd.nc, 2);
}

TEST_F(FluidKeywords, ZcritRefusals)
{
    // ZCRIT checks its input before it divides by the critical pressure: that PCRIT and TCRIT were
    // read, that they still cover the current component count, and that no pressure is 0. The
    // second deck gets past the first check but raises the count from 2 to 4 after the critical
    // data was read.
    EXPECT_DECK_EXIT("ZCRIT\n0.3 /", "PCRIT and TCRIT keywords need to specified before ZCRIT. \n");
    // Critical data for fewer components than the model has.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 2 /\nTCRIT\n300 400 /\nPCRIT\n50 40 /\n"
                     "MODEL\nCOMPOSITIONAL NATURAL 4 /\nZCRIT\n0.3 /",
                     "ZCRIT keyword: PCRIT and TCRIT must give a value for each of the 4 components (PCRIT gives 2, "
                     "TCRIT gives 2). Exit...\n");
    // A critical pressure of 0 would give an infinite critical volume.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 2 /\nTCRIT\n300 400 /\nPCRIT\n50 0 /\nZCRIT\n0.3 /",
                     "ZCRIT keyword: the critical pressure of component 2 is 0; it must be greater than zero. "
                     "Exit...\n");
    // One value for TCRIT and PCRIT is spread over three components, so those two pass. The two
    // ZCRIT values are neither 1 nor 3 and are refused.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 3 /\nTCRIT\n300 /\nPCRIT\n50 /\nZCRIT\n0.3 0.2 /",
                     "Number of elements for the current keyword must be either 1 or 3. Exit...");
}

TEST_F(FluidKeywords, BicFillsTheSymmetricMatrix)
{
    // The entries are the part above the diagonal, row by row: 0.1 for the pair 1-2, 0.2 for 1-3
    // and 0.3 for 2-3. They are mirrored below a zero diagonal. Three components need 3 * 2 / 2 =
    // 3 entries.
    const InputRegion& r = deck.first("BIC\n0.1 0.2 0.3 /");
    EXPECT_EQ(r.fluid.components.bic, (std::vector<double>{0, 0.1, 0.2, 0.1, 0, 0.3, 0.2, 0.3, 0}));
    EXPECT_EQ(r.fluid.components.nc, 3);
    // One component has no pairs, so the empty record is correct here and gives a 1 x 1 matrix
    // holding 0.
    const InputRegion& one = deck.first("MODEL\nCOMPOSITIONAL NATURAL 1 /\nBIC\n/");
    EXPECT_EQ(one.fluid.components.bic, std::vector<double>{0});
    EXPECT_DECK_EXIT("BIC\n0.1 0.2 /", "BIC is specified incorrectly. You need to identify 3entries.\n");
}

TEST_F(FluidKeywords, Diffuse)
{
    // The list is sized for 3 components * 2 phases = 6 coefficients, and those not given are 0.
    // Reading the keyword also switches diffusion on.
    const InputRegion& r = deck.first("MODEL\nCOMPOSITIONAL NATURAL 3 /\nDIFFUSE\n1 2 3 /");
    EXPECT_TRUE(r.controls.diffusion);
    EXPECT_EQ(r.fluid.diffusionCoefficients, (std::vector<double>{1, 2, 3, 0, 0, 0}));
    EXPECT_DECK_EXIT("DIFFUSE\n1 -2 /", kNegative);
}

TEST_F(FluidKeywords, Kvalmeth)
{
    // Ten leading numbers may run over several lines, and whatever follows them up to the slash
    // becomes the table data. The method number is cut to a whole number, so 2.9 gives 2.
    const InputRegion& r = deck.first("KVALMETH\n2.9 0 50 400 36\n300 400 11 1 0 0.5 0.7 /");
    const FluidData& f = r.fluid;
    EXPECT_EQ(f.kvalueMethod, 2);
    EXPECT_EQ(f.kvalueItem2, 0);
    EXPECT_EQ(f.kvalueAxis1First, 50);
    EXPECT_EQ(f.kvalueAxis1Last, 400);
    EXPECT_EQ(f.kvalueAxis1Count, 36);
    EXPECT_EQ(f.kvalueAxis2First, 300);
    EXPECT_EQ(f.kvalueAxis2Last, 400);
    EXPECT_EQ(f.kvalueAxis2Count, 11);
    EXPECT_EQ(f.kvalueItem9, 1);
    EXPECT_EQ(f.kvalueItem10, 0);
    EXPECT_EQ(f.kvalueData, (std::vector<double>{0.5, 0.7}));

    // A '/' right after the ten numbers leaves the table values empty.
    const InputRegion& r2 = deck.first("KVALMETH\n1 0 50 400 36 300 400 11 1 1/");
    // The slash touches the last digit, yet the tenth number is still read as 1 and the slash
    // still ends the keyword.
    EXPECT_EQ(r2.fluid.kvalueItem10, 1);
    EXPECT_TRUE(r2.fluid.kvalueData.empty());

    EXPECT_DECK_EXIT("KVALMETH\n1 0 50 400 -36 300 400 11 1 0 /", kNegative);
    // Values are counted from 1 in the message. In the next deck the slash stands where the fourth
    // number should be, so value 4 is the one reported.
    EXPECT_DECK_EXIT("KVALMETH\n1 0 50 400 abc 300 400 11 1 0 /",
                     "KVALMETH keyword: value 5 is not a number; ten numbers are expected. Exit...\n");
    EXPECT_DECK_EXIT("KVALMETH\n1 0 50 /", "KVALMETH keyword: value 4 is not a number");
    // A real written with a D exponent.
    const InputRegion& d = deck.first("KVALMETH\n1 0 5D1 4.0d2 36 300 400 11 1 0 /");
    // 5D1 is 5 * 10^1 = 50 and 4.0d2 is 4 * 10^2 = 400; the exponent letter may have either case.
    EXPECT_EQ(d.fluid.kvalueAxis1First, 50);
    EXPECT_EQ(d.fluid.kvalueAxis1Last, 400);
}

// ---- CSAT, ACSP_SIMPLEXES -----------------------------------------------------

TEST_F(FluidKeywords, CsatTakesTheTemperatureAndDefaults)
{
    // The record stops after four of the thirteen values. Entries 5 and 6, the temperature limits,
    // both take the 350 of TEMP, and the remaining seven come from fixed defaults.
    const InputRegion& r = deck.first("TEMP\n350 /\nCSAT\n50 10 400 1 /");
    const FluidData& f = r.fluid;
    EXPECT_TRUE(f.isCSAT);
    EXPECT_EQ(f.csatParameters, (std::vector<double>{50, 10, 400, 1, 350, 350, 0.02, 0.02, 1, 20, 10, 0, 0.1}));
    const CsatSettings& s = f.csatSettings;
    // The settings are filled from the parameter list by position: the first three are the
    // pressure nodes and limits, the next three the temperature nodes and limits.
    EXPECT_EQ(s.pressureNodes, 50);
    EXPECT_EQ(s.pressureMin, 10);
    EXPECT_EQ(s.pressureMax, 400);
    EXPECT_EQ(s.temperatureNodes, 1);
    EXPECT_EQ(s.temperatureMin, 350);
    EXPECT_EQ(s.temperatureMax, 350);
    // Without MODEL there are three phases and three components, and entries 10 and 11 are then
    // stored in the multi-phase items.
    EXPECT_EQ(s.phaseCount, 3);
    EXPECT_EQ(s.componentCount, 3);
    EXPECT_EQ(s.multiPhaseItem10, 20);
    EXPECT_EQ(s.multiPhaseItem11, 10);

    // Two phases: pressure shift = e10 when e10 + 1 < e2, else e2 - 1.
    const InputRegion& two = deck.first("MODEL\nCOMPOSITIONAL NATURAL 4 /\nCSAT\n50 10 400 1 350 350 0.02 0.02 1 20 /");
    // Entry 10 is 20 and entry 2 is 10. Because 20 + 1 is not below 10, the result is 10 - 1 = 9.
    EXPECT_EQ(two.fluid.csatSettings.twoPhaseItem10, 9);
    const InputRegion& two2 = deck.first("MODEL\nCOMPOSITIONAL NATURAL 4 /\nCSAT\n50 100 400 1 350 350 0.02 0.02 1 20 /");
    // Here entry 2 is 100, and 20 + 1 < 100 holds, so entry 10 is used unchanged.
    EXPECT_EQ(two2.fluid.csatSettings.twoPhaseItem10, 20);
}

TEST_F(FluidKeywords, CsatRefusals)
{
    // The same four values as in the test above, but without TEMP there is no usable temperature
    // to fill in. The deck at the end of this test gives both limits in the record, and TEMP is
    // then not needed.
    EXPECT_DECK_EXIT("CSAT\n50 10 400 1 /", kNegative);
    EXPECT_DECK_EXIT("CSAT\n50 10 400 /", parameterMessage("CSAT", 4, 3));
    const InputRegion& r = deck.first("CSAT\n50 10 400 1 350 350 /");
    EXPECT_TRUE(r.fluid.isCSAT);
}

TEST_F(FluidKeywords, AcspSimplexes)
{
    // A simplex has NC - NP + 1 = 4 - 2 + 1 = 3 vertices. The first record has seven numbers,
    // which make two simplexes, and the left-over 7 is dropped. A second record appends to the
    // table and does not replace it.
    const InputRegion& r =
        deck.first("MODEL\nCOMPOSITIONAL NATURAL 4 2 /\nACSP_SIMPLEXES\n0 1 2 3 4 5 7 /\nACSP_SIMPLEXES\n6 7 8 /");
    EXPECT_EQ(r.fluid.simplexTable, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
    // More phases than components plus one leave no simplex size.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 1 3 /\nACSP_SIMPLEXES\n0 1 /",
                     "ACSP_SIMPLEXES keyword: a simplex has NC - NP + 1 = -1 vertices (NC = 1, NP = 3); it must have "
                     "at least 1. Exit...\n");
}

// ---- MODEL ------------------------------------------------------------------

TEST_F(ControlKeywords, ModelCodesCountsAndPhases)
{
    // The record gives the model, the formulation, nc, np and THERMAL. BLACK_OIL and DEAD_OIL fix
    // their own counts and component names, so the 5 5 after DEAD_OIL has no effect. The other
    // models default to two phases, and a marker for nc leaves it at 3. A phase the model does not
    // have gets the index -1.
    const struct {
        const char* record;
        int model, formulation, nc, np;
        bool thermal;
        int gas, oil, water;
        std::vector<std::string> names;
    } cases[] = {
        {"BLACK_OIL NATURAL", 0, 0, 3, 3, false, 0, 1, 2, {"GAS", "OIL", "WATER"}},
        {"DEAD_OIL DEAD_OIL 5 5", 4, 3, 2, 2, false, -1, 1, 0, {"WATER", "OIL"}},
        {"COMPOSITIONAL NATURAL 6", 1, 0, 6, 2, false, 0, 1, -1, {}},
        {"COMPOSITIONAL MOLAR 6 3", 1, 1, 6, 3, false, 0, 1, 2, {}},
        {"compositional natural 4 2 thermal", 1, 0, 4, 2, true, 0, 1, -1, {}},
        {"COMPOSITIONAL_KVALUE GAMMA * 2", 2, 2, 3, 2, false, 0, 1, -1, {}},
        {"GAMMA GAMMA 5", 3, 2, 5, 2, false, 0, 1, -1, {}},
    };
    for (const auto& c : cases) {
        // Each case must start from unset indices, as SetUp runs once for the whole loop and the
        // indices of the case before would otherwise still be in place.
        setPhaseIndices(-1, -1, -1);
        const InputRegion& r = deck.first(std::string("MODEL\n") + c.record + " /");
        EXPECT_EQ(r.controls.fluidModel, c.model) << c.record;
        EXPECT_EQ(r.controls.formulation, c.formulation) << c.record;
        EXPECT_EQ(r.fluid.nc, c.nc) << c.record;
        EXPECT_EQ(r.fluid.np, c.np) << c.record;
        EXPECT_EQ(r.controls.thermal, c.thermal) << c.record;
        EXPECT_EQ(gasPhaseIndex, c.gas) << c.record;
        EXPECT_EQ(oilPhaseIndex, c.oil) << c.record;
        EXPECT_EQ(waterPhaseIndex, c.water) << c.record;
        EXPECT_EQ(r.fluid.componentNames, c.names) << c.record;
    }
}

TEST_F(ControlKeywords, ModelRefusals)
{
    EXPECT_DECK_EXIT("MODEL\nBLACK_OIL /", parameterMessage("MODEL", 2, 1));
    EXPECT_DECK_EXIT("MODEL\nGAMMA_X NATURAL /",
                     "you should not enter 'GAMMA_X' but one of the following:\n\tCOMPOSITIONAL_KVALUE\n"
                     "\tCOMPOSITIONAL\n\tBLACK_OIL\n");
    EXPECT_DECK_EXIT("MODEL\nBLACK_OIL IMPLICIT /",
                     "you should not enter IMPLICIT but one of the following:\n\tNATURAL\n\tMOLAR\n\tGAMMA\n"
                     "\tDEAD_OIL\n");
    // A count of 0 prints only the line about NC, while a negative one first prints the line about
    // the sign.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 0 /", "NC must be greater than zero. Exit...\n");
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL -2 /", "Parameter is negative\nNC must be greater than zero. Exit...\n");
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 4 0 /", "NP must be greater than zero. Exit...\n");
    // A fifth word that is not THERMAL would switch the energy equation off
    // without a word.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 4 2 THERMALL /",
                     "you should not enter THERMALL but one of the following:\n\tTHERMAL\n");
}

TEST_F(ControlKeywords, LaterModelKeepsThePhaseIndices)
{
    // DEAD_OIL on its own would give the indices -1, 1, 0. The first MODEL has already set 0, 1,
    // 2, and these must survive because the indices are shared by the whole process and not kept
    // for each region.
    std::vector<InputRegion*>& regions =
        deck.read("MODEL\nBLACK_OIL NATURAL /\nTSTEP\n1 /\nMODEL\nDEAD_OIL DEAD_OIL /\nTSTEP\n1 /\n");
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(gasPhaseIndex, 0);
    EXPECT_EQ(oilPhaseIndex, 1);
    EXPECT_EQ(waterPhaseIndex, 2);
    // The later region still stores its own model.
    EXPECT_EQ(regions[1]->controls.fluidModel, 4);
    EXPECT_EQ(regions[1]->fluid.np, 2);
}

// ---- LINEAR and the solver names ----------------------------------------------

TEST(LinearSolverNames, CodesAndKinds)
{
    // The code tells the solvers apart one by one, while the kind only separates the direct
    // solvers, 0, from the GMRES family, 1.
    const struct {
        const char* name;
        int code, kind;
    } names[] = {
        {"PARDISO", 0, 0},     {"PARDISO_TRANSPOSE", 1, 0}, {"SUPERLU", 2, 0},     {"SUPERLU_TRANSPOSE", 3, 0},
        {"GMRES_BILU0", 4, 1}, {"GMRES_CPR0", 5, 1},        {"GMRES_CPRS0", 6, 1}, {"GMRES_BILU1", 7, 1},
        {"GMRES_CPR1", 8, 1},  {"GMRES_CPRS1", 9, 1},       {"GMRES_CPRNF", 10, 1}, {"GMRES_CPRCNF", 11, 1},
    };
    for (const auto& n : names) {
        // -7 is neither a code nor a kind, so a call that leaves its output untouched is noticed.
        int code = -7, kind = -7;
        parseLinearSolverName(n.name, code);
        EXPECT_EQ(code, n.code) << n.name;
        EXPECT_TRUE(tryParseLinearSolverName(n.name, kind));
        EXPECT_EQ(kind, n.kind) << n.name;
        EXPECT_EQ(linearSolverCode(n.name), n.code);
    }
    // A name that is not recognised must leave the output alone, which the 42 shows after both
    // calls. Matching here depends on letter case; the LINEAR test reads superlu because the deck
    // reader upper-cases the word first.
    int kind = 42;
    EXPECT_FALSE(tryParseLinearSolverName("gmres_cpr0", kind));
    EXPECT_FALSE(tryParseLinearSolverName("GMRES", kind));
    EXPECT_EQ(kind, 42);
    // linearSolverCode reports an unknown name by returning -1, whereas parseLinearSolverName ends
    // the process.
    EXPECT_EQ(linearSolverCode("GMRES_CPR2"), -1);
}

TEST(LinearSolverNamesDeathTest, UnknownNameEndsTheProcess)
{
    // This test calls the parser directly and not through a deck, so the child has to send its own
    // standard output to stderr with dup2 before the call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int code = 0;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            parseLinearSolverName("GMRES_CPR2", code);
        },
        ExitedWithCode(1),
        quoted("you should not enter GMRES_CPR2 but one of the following:\n\tPARDISO(_TRANSPOSE)\n"
               "\tSUPERLU(_TRANSPOSE)\n\tGMRES(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF)\n"));
}

TEST_F(ControlKeywords, Linear)
{
    // The restart count follows the iteration limit when it is left out or 0: a limit of 50 gives
    // a restart of 50, and the default limit of 100 gives 100. A marker keeps the default
    // tolerance of 1e-4.
    const struct {
        const char* record;
        std::string name;
        double tolerance;
        int maxIterations, restart;
    } cases[] = {
        {"GMRES_CPR1 1e-6 50", "GMRES_CPR1", 1e-6, 50, 50},
        {"GMRES_CPR1 * 50 0", "GMRES_CPR1", 1e-4, 50, 50},
        {"superlu", "SUPERLU", 1e-4, 100, 100},
        {"PARDISO 1e-3 200 30", "PARDISO", 1e-3, 200, 30},
    };
    for (const auto& c : cases) {
        const InputRegion& r = deck.first(std::string("LINEAR\n") + c.record + " /");
        EXPECT_EQ(r.controls.linearSolverNames, std::vector<std::string>{c.name}) << c.record;
        EXPECT_EQ(r.controls.toleranceForLinearSolver, c.tolerance) << c.record;
        EXPECT_EQ(r.controls.maxIterationsForLinearSolver, c.maxIterations) << c.record;
        EXPECT_EQ(r.controls.restartIterationsForLinearSolver, c.restart) << c.record;
    }
}

TEST_F(ControlKeywords, LinearRefusals)
{
    // Last line of each failed conversion; the line before it tells a negative number from a word
    // that is no number.
    const std::string conversion = "LINEAR keyword: String to numerical conversion problem. Exit...\n";
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR7 /", "you should not enter GMRES_CPR7 but one of the following:\n");
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR1 -1e-6 /", "Parameter is negative\n" + conversion);
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR1 1e-6 -5 /", "Parameter is negative\n" + conversion);
    EXPECT_DECK_EXIT("LINEAR\nGMRES_CPR1 1e-6 50 3x /", "Conversion to Numerical type error\n" + conversion);
}

// ---- NONLINEAR, FACILITY --------------------------------------------------------

TEST_F(ControlKeywords, NonlinearHandsItsValuesToTheWells)
{
    // The treatment word stands on its own line but belongs to the same record. Two numbers
    // follow, and the other four limits keep their defaults.
    const InputRegion& r = deck.first("NONLINEAR\nstd\n1e-5 20 /");
    const ControlSettings& c = r.controls;
    EXPECT_EQ(c.nonlinearTreatment, -1);
    EXPECT_EQ(c.eps_RHS, 1e-5);
    EXPECT_EQ(c.maxNewtonIterations, 20);
    EXPECT_EQ(c.maxStationaryIterations, 3);
    EXPECT_EQ(c.dp_max, 0.0);
    EXPECT_EQ(c.ds_max, 0.005);
    EXPECT_EQ(c.dx_max, 0.001);
    EXPECT_TRUE(c.nonlinearGiven);
    // With no FACILITY in the deck, the wells take over the tolerance and the three change limits
    // of NONLINEAR. facilityGiven stays false, since it reports the keyword and not the values.
    EXPECT_EQ(c.eps_well, 1e-5);
    EXPECT_EQ(c.facilityDpMax, 0.0);
    EXPECT_EQ(c.facilityDsMax, 0.005);
    EXPECT_EQ(c.facilityDxMax, 0.001);
    EXPECT_FALSE(c.facilityGiven);

    // Six numbers are used after the treatment word; the seventh, 99, is ignored.
    const InputRegion& t = deck.first("NONLINEAR\nTRUSTREGION 1e-3 8 2 10 0.1 0.2 99 /");
    EXPECT_EQ(t.controls.nonlinearTreatment, 1);
    EXPECT_EQ(t.controls.maxStationaryIterations, 2);
    EXPECT_EQ(t.controls.facilityDxMax, 0.2);
}

TEST_F(ControlKeywords, FacilityThenNonlinear)
{
    const InputRegion& f = deck.first("FACILITY\n1e-3 5 /");
    EXPECT_EQ(f.controls.eps_well, 1e-3);
    EXPECT_EQ(f.controls.maxFacilitySolverIterations, 5);
    EXPECT_EQ(f.controls.epsToUseFacilitySolver, 0.1);
    // -1 marks a change limit that nobody has given yet, as opposed to the 0.0 that is a real
    // NONLINEAR default. A NONLINEAR in the same region replaces it, as the next deck shows.
    EXPECT_EQ(f.controls.facilityDpMax, -1.0);
    EXPECT_EQ(f.controls.facilityDsMax, -1.0);
    EXPECT_EQ(f.controls.facilityDxMax, -1.0);
    EXPECT_TRUE(f.controls.facilityGiven);

    const InputRegion& fn = deck.first("FACILITY\n1e-3 5 /\nNONLINEAR\nAPPL 1e-6 10 3 5 0.1 0.01 /");
    // The well tolerance given by FACILITY is not overwritten by the 1e-6 of the later NONLINEAR,
    // but the change limits, which FACILITY does not set, are filled in.
    EXPECT_EQ(fn.controls.eps_well, 1e-3);
    EXPECT_EQ(fn.controls.facilityDpMax, 5.0);
    EXPECT_EQ(fn.controls.facilityDsMax, 0.1);
    EXPECT_EQ(fn.controls.facilityDxMax, 0.01);

    const InputRegion& nf = deck.first("NONLINEAR\nAPPL 1e-6 10 3 5 0.1 0.01 /\nFACILITY\n* 7 /");
    // In the reverse order FACILITY writes over the tolerance handed down by NONLINEAR, even
    // though its entry is only a marker. The change limits keep the NONLINEAR values.
    EXPECT_EQ(nf.controls.eps_well, 0.0);  // a marker reads as 0 in a numeric record
    EXPECT_EQ(nf.controls.maxFacilitySolverIterations, 7);
    EXPECT_EQ(nf.controls.facilityDpMax, 5.0);
}

TEST_F(ControlKeywords, NonlinearRefusals)
{
    // Without a blank before it, the slash becomes part of the word, so the treatment read is STD/
    // and not STD.
    EXPECT_DECK_EXIT("NONLINEAR\nSTD/", "you should not enter STD/ but one of the following:\n\tAPPL\n\tTRUSTREGION\n\tSTD\n");
    // Negative tolerances, counts and limits are refused.
    for (const char* record : {"-1e-5", "1e-5 -3", "1e-5 12 -1", "1e-5 12 3 -1", "1e-5 12 3 0 -0.1", "1 2 3 4 5 -6"})
        EXPECT_DECK_EXIT(std::string("NONLINEAR\nAPPL ") + record + " /", kNegative);
}

// ---- IMPLICIT -------------------------------------------------------------------

TEST_F(ControlKeywords, Implicit)
{
    // After the scheme word come the number of implicit variables, the smallest and largest CFL
    // limit, its increment, the FIM portion, the extended flag and the flow criterion. The marker
    // keeps a default in the places where the cases use it. IMPES and IMPSAT share scheme 1 and
    // differ in the default number of variables.
    const struct {
        const char* deck;
        int scheme, vars;
        double cflMin, cflMax, cflInc, fimPortion;
        int extended, criterion;
    } cases[] = {
        {"IMPLICIT\nAIM /", 0, 1, 1.0, 1.0, 0.0, 1.0, 0, 2},
        {"MODEL\nCOMPOSITIONAL NATURAL 6 2 THERMAL /\nIMPLICIT\nFIM /", 2, 7, 1.0, 1.0, 0.0, 1.0, 0, 2},
        {"IMPLICIT\nFAIM /", 3, 3, 1.0, 1.0, 0.0, 1.0, 0, 2},
        {"IMPLICIT\nIMPSAT * 0.5 /", 1, 2, 0.5, 1.0, 0.0, 1.0, 0, 2},
        {"IMPLICIT\nIMPES 1 0.5 2 0.1 0.8 1 inflow /", 1, 1, 0.5, 2.0, 0.1, 0.8, 1, 0},
        {"IMPLICIT\nAIM 2 * * * 0.3 0 OUTFLOW /", 0, 2, 1.0, 1.0, 0.0, 0.3, 0, 1},
    };
    for (const auto& c : cases) {
        const InputRegion& r = deck.first(c.deck);
        const ControlSettings& s = r.controls;
        EXPECT_EQ(s.implicitScheme, c.scheme) << c.deck;
        // FIM counts every unknown as implicit: six components plus one for the energy equation
        // give 7. AIM starts from 1, and an explicit number such as the 2 of the last case
        // replaces the default.
        EXPECT_EQ(s.IMPVARS, c.vars) << c.deck;
        EXPECT_EQ(s.CFL_LIMIT_MIN, c.cflMin) << c.deck;
        EXPECT_EQ(s.CFL_LIMIT_MAX, c.cflMax) << c.deck;
        EXPECT_EQ(s.CFL_LIMIT_INC, c.cflInc) << c.deck;
        EXPECT_EQ(s.FIM_PORTION, c.fimPortion) << c.deck;
        EXPECT_EQ(s.EXTENDED_IMP, c.extended) << c.deck;
        // INFLOW gives 0 and OUTFLOW 1; without the word the criterion is 2.
        EXPECT_EQ(s.aimFlowCriterion, c.criterion) << c.deck;
        EXPECT_TRUE(s.implicitGiven) << c.deck;
    }
}

TEST_F(ControlKeywords, ImplicitRefusals)
{
    const std::string conversion = "IMPLICIT keyword: String to numerical conversion problem. Exit...\n";
    EXPECT_DECK_EXIT("IMPLICIT\n/", parameterMessage("IMPLICIT", 1, 0));
    EXPECT_DECK_EXIT("IMPLICIT\nSEQ /",
                     "you should not enter SEQ but one of the following:\n\tFIM\n\tAIM\n\tIMPES\n\tIMPSAT\n\tFAIM\n");
    // The marker stands in the sixth word, the FIM portion, which has no default to fall back on.
    // The limits and the increment before it do accept a marker.
    EXPECT_DECK_EXIT("IMPLICIT\nAIM 1 1 1 0 * /", "No default value is available\n" + conversion);
    EXPECT_DECK_EXIT("IMPLICIT\nAIM 1 -1 /", "Parameter is negative\n" + conversion);
    EXPECT_DECK_EXIT("IMPLICIT\nAIM 1 1 1 0 1 0 MOSTFLOW /",
                     "You should not enter MOSTFLOW but one of the following\n\tINFLOW\n\tOUTFLOW\n\tMAXFLOW\n" +
                         conversion);
}

// ---- TUNING, TSTEP ----------------------------------------------------------------

TEST_F(ControlKeywords, Tuning)
{
    // The first two values set the smallest and largest step; the others keep their defaults.
    const InputRegion& r = deck.first("TUNING\n0.001 10 /");
    const ControlSettings& c = r.controls;
    EXPECT_EQ(c.minTimeStep, 0.001);
    EXPECT_EQ(c.maxTimeStep, 10.0);
    EXPECT_EQ(c.initialTimeStep, 0.0);
    EXPECT_EQ(c.cutFactor, 2.0);
    EXPECT_EQ(c.changeTarget1, 10000.0);
    EXPECT_EQ(c.changeWeight, 0.0);
    EXPECT_TRUE(c.tuningGiven);

    const InputRegion& all = deck.first("TUNING\n0 1 0.5 3 100 0.2 0.1 0.5 /");
    // tuningValues returns the eight settings in the order of the record, so one comparison covers
    // the whole keyword.
    EXPECT_EQ(all.controls.tuningValues(), (std::vector<double>{0, 1, 0.5, 3, 100, 0.2, 0.1, 0.5}));
    // An empty record is accepted: nothing changes from a default ControlSettings, but the keyword
    // still counts as given.
    const InputRegion& empty = deck.first("TUNING\n/");
    EXPECT_TRUE(empty.controls.tuningGiven);
    EXPECT_EQ(empty.controls.tuningValues(), ControlSettings().tuningValues());

    EXPECT_DECK_EXIT("TUNING\n1 30 0 2 -1 /", kNegative);
    // The negative value is the ninth, one more than the eight that are stored, and is refused all
    // the same.
    EXPECT_DECK_EXIT("TUNING\n1 30 0 2 1 1 1 0 -1 /", kNegative);
}

TEST_F(ControlKeywords, TstepStoresTheReportSteps)
{
    // Each TSTEP closes the working region, so one keyword with three steps gives one region. Its
    // duration is the sum 10 + 20 + 30 = 60.
    std::vector<InputRegion*>& regions = deck.read("TSTEP\n10 20 30 /\n");
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0]->controls.reportSteps, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(regions[0]->controls.regionDuration, 60.0);
}

TEST_F(ControlKeywords, TstepRefusals)
{
    // An empty list of steps is an error here, unlike the empty TUNING record. Report steps are
    // counted from 1 in the messages.
    EXPECT_DECK_EXIT("TSTEP\n/", "TSTEP keyword: time step array is empty. Exit...\n");
    // A step of zero or less length would never move the time forward.
    EXPECT_DECK_EXIT("TSTEP\n10 0 /",
                     "TSTEP keyword: report step 2 has the length 0; every length must be greater than zero. Exit...\n");
    EXPECT_DECK_EXIT("TSTEP\n-5 /",
                     "TSTEP keyword: report step 1 has the length -5; every length must be greater than zero. Exit...\n");
}

TEST_F(ControlKeywords, ThreeRegionsInheritAndFlagTheirSections)
{
    // The levels are read before the deck, because the logger is shared by the process and may
    // hold levels set by earlier tests.
    Logger& log = Logger::instance();
    const int fileLevel = log.getFileLevel(), screenLevel = log.getScreenLevel();
    // Four TSTEP keywords give four regions. DIMENS and MODEL stand only in the first, and each
    // later region sets other sections, so what is inherited can be told from what falls back to
    // defaults.
    std::vector<InputRegion*>& regions = deck.read(
        "DIMENS\n2 3 4 /\nMODEL\nCOMPOSITIONAL NATURAL 5 /\nTESTWELL\nINJ /\nTESTWELL\nPROD /\n"
        "NONLINEAR\nAPPL 1e-5 /\nTUNING\n0.1 /\nSWOF\n0 0 1 0 1 1 0 0 /\nTSTEP\n10 20 /\n"
        "OUTPUT\nHDF5 REPORT LATER /\nVERBOSE\nDEBUG SILENT /\nLINEAR\nSUPERLU /\nTSTEP\n5 /\n"
        "IMPLICIT\nAIM /\nFACILITY\n1e-3 /\nTESTWELL\nNEW /\nTSTEP\n1 1 1 /\n"
        "TUNING\n5 /\nTSTEP\n7 /\n");
    ASSERT_EQ(regions.size(), 4u);
    // VERBOSE of a later region leaves the logger alone.
    EXPECT_EQ(log.getFileLevel(), fileLevel);
    EXPECT_EQ(log.getScreenLevel(), screenLevel);

    for (std::size_t i = 0; i < 3; ++i) {
        const InputRegion& r = *regions[i];
        // The grid size, nb = 2 * 3 * 4 = 24, and the component and phase counts pass from region
        // to region.
        EXPECT_EQ(r.grid.nx, 2) << i;
        EXPECT_EQ(r.grid.ny, 3) << i;
        EXPECT_EQ(r.grid.nz, 4) << i;
        EXPECT_EQ(r.grid.nb, 24) << i;
        EXPECT_EQ(r.fluid.nc, 5) << i;
        EXPECT_EQ(r.fluid.np, 2) << i;
    }
    // One row for each region, in deck order. A flag is true only in the region whose own keywords
    // set that section, which is how a region with new settings differs from one that says
    // nothing.
    const struct {
        bool nonlinear, facility, tuning, implicit, output, verbose;
        std::vector<double> steps;
    } flags[] = {
        {true, false, true, false, false, false, {10, 20}},
        {false, false, false, false, true, true, {5}},
        {false, true, false, true, false, false, {1, 1, 1}},
        {false, false, true, false, false, false, {7}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const ControlSettings& c = regions[i]->controls;
        EXPECT_EQ(c.nonlinearGiven, flags[i].nonlinear) << i;
        EXPECT_EQ(c.facilityGiven, flags[i].facility) << i;
        EXPECT_EQ(c.tuningGiven, flags[i].tuning) << i;
        EXPECT_EQ(c.implicitGiven, flags[i].implicit) << i;
        EXPECT_EQ(c.outputGiven, flags[i].output) << i;
        EXPECT_EQ(c.verboseGiven, flags[i].verbose) << i;
        EXPECT_EQ(c.reportSteps, flags[i].steps) << i;
    }
    // Everything else of a new region starts from the defaults.
    EXPECT_EQ(regions[0]->fluid.waterOilTable.rowCount, 2);
    EXPECT_EQ(regions[1]->fluid.waterOilTable.rowCount, 0);
    EXPECT_EQ(regions[1]->controls.minTimeStep, 0.01);
    EXPECT_EQ(regions[1]->controls.eps_RHS, 1e-4);
    // The component count is inherited, but the model code is not: it is back at its default of 0
    // although the first region chose COMPOSITIONAL, code 1.
    EXPECT_EQ(regions[1]->controls.fluidModel, 0);
    EXPECT_EQ(regions[1]->controls.linearSolverNames, std::vector<std::string>{"SUPERLU"});
    // The SUPERLU of the region before does not carry over; the default solver returns.
    EXPECT_EQ(regions[2]->controls.linearSolverNames, std::vector<std::string>{"GMRES_CPR0"});
    EXPECT_EQ(regions[1]->controls.outputPrefix, "LATER");
    // The levels of VERBOSE are still stored with the region, even though the logger itself was
    // left unchanged.
    EXPECT_EQ(regions[1]->controls.fileLevel, 3);
    EXPECT_EQ(regions[1]->controls.screenLevel, 0);
    EXPECT_EQ(regions[2]->controls.implicitScheme, 0);
    EXPECT_EQ(regions[3]->controls.implicitScheme, 2);

    // The well options are carried over whole; of every well the "given"
    // flags and the injected stream are cleared.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(regions[i]->wellOptions.wellRateUseSTC) << i;
        EXPECT_EQ(regions[i]->wellOptions.pseudoWells.size(), 1u) << i;
    }
    const auto& w0 = regions[0]->wellOptions.wellSpecs;
    ASSERT_EQ(w0.size(), 2u);
    EXPECT_TRUE(w0.at("INJ").controlsChanged);
    for (std::size_t i = 1; i < 4; ++i) {
        const auto& wells = regions[i]->wellOptions.wellSpecs;
        // The first region defines INJ and PROD, and the third adds NEW, so the count rises from
        // two to three there and stays at three in the last region.
        ASSERT_EQ(wells.size(), i < 2 ? 2u : 3u) << i;
        for (const auto& [name, w] : wells) {
            // NEW is defined in this very region, so its flags are still set. In the region after
            // it, NEW goes through the same checks as the inherited wells.
            if (i == 2 && name == "NEW") {
                EXPECT_TRUE(w.controlsChanged);
                continue;
            }
            EXPECT_FALSE(w.controlsChanged) << i << name;
            EXPECT_FALSE(w.completionsChanged) << i << name;
            EXPECT_TRUE(w.injectionComposition.empty()) << i << name;
            EXPECT_EQ(w.completions.size(), 2u) << i << name;
            EXPECT_EQ(w.controlMode, 1) << i << name;
            EXPECT_EQ(w.gasRate, 100.0) << i << name;
        }
    }
}

TEST_F(ControlKeywords, KeywordsAfterTheLastTstepAreDiscarded)
{
    // The last TSTEP opens a new region that receives TUNING and DIMENS, but no TSTEP closes it.
    // Neither keyword reaches the region already finished.
    std::vector<InputRegion*>& regions = deck.read("TSTEP\n1 /\nTUNING\n5 /\nDIMENS\n4 1 1 /\n");
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_FALSE(regions[0]->controls.tuningGiven);
}

// ---- RESTART, INPUTSOLUTION, ACTIVEWINDOW -------------------------------------

TEST_F(ControlKeywords, RestartAndInputSolution)
{
    // File names keep the case written in the deck.
    const InputRegion& r = deck.first("RESTART\nrun1.h5 365 /\nINPUTSOLUTION\nSol.txt other /");
    // Reading RESTART switches the mode to 2. The marker below gives time 0, but the entry itself
    // may not be left out: the keyword demands two words.
    EXPECT_EQ(r.controls.restartMode, 2);
    EXPECT_EQ(r.controls.restartTime, 365.0);
    EXPECT_EQ(r.controls.restartFile, "run1.h5");
    // Only the first word is the file name; the second is ignored.
    EXPECT_EQ(r.controls.inputSolutionFile, "Sol.txt");
    const InputRegion& d = deck.first("RESTART\nrun1.h5 * /");
    EXPECT_EQ(d.controls.restartTime, 0.0);
    EXPECT_EQ(d.controls.restartMode, 2);

    EXPECT_DECK_EXIT("RESTART\nrun1.h5 /", "Error, number of parameters in RESTART keyword must be 2");
    EXPECT_DECK_EXIT("RESTART\nrun1.h5 -1 /",
                     "Parameter is negative\nRESTART keyword: restart time '-1' is specified incorrectly. Exit...\n");
    EXPECT_DECK_EXIT("INPUTSOLUTION\n/", "Error, input solution file should be specified\n");
}

TEST_F(ControlKeywords, ActiveWindow)
{
    // An empty record is enough to switch the window on, in mode 1 and with the default factors
    // and limits.
    const InputRegion& e = deck.first("ACTIVEWINDOW\n/");
    EXPECT_TRUE(e.controls.activeWindowGiven);
    EXPECT_EQ(e.controls.activeWindowMode, 1);
    EXPECT_EQ(e.controls.activeWindowFactor1, 1.3);
    EXPECT_EQ(e.controls.activeWindowFactor2, 1.3);
    EXPECT_EQ(e.controls.activeWindowLimit1, 70000.0);
    EXPECT_EQ(e.controls.activeWindowLimit2, 50000.0);

    const InputRegion& a = deck.first("ACTIVEWINDOW\nauto 2.0 /");
    EXPECT_EQ(a.controls.activeWindowMode, 2);
    // A lone number after the mode is not taken: the factor stays 1.3 and does not become 2.0. The
    // next deck gives all four numbers and they are stored.
    EXPECT_EQ(a.controls.activeWindowFactor1, 1.3);

    const InputRegion& f = deck.first("ACTIVEWINDOW\nAUTO 1.5 1.2 100 50 /");
    EXPECT_EQ(f.controls.activeWindowFactor1, 1.5);
    EXPECT_EQ(f.controls.activeWindowFactor2, 1.2);
    EXPECT_EQ(f.controls.activeWindowLimit1, 100.0);
    EXPECT_EQ(f.controls.activeWindowLimit2, 50.0);

    EXPECT_DECK_EXIT("ACTIVEWINDOW\nAUTOMATIC /", "You should not enter AUTOMATIC but one of the following\nAUTO\nMANUAL\n");
    EXPECT_DECK_EXIT("ACTIVEWINDOW\nMANUAL 1.5 x 100 50 /",
                     "ACTIVEWINDOW keyword: String to numerical conversion problem. Exit...\n");
    // A zero growth factor would divide the first window column by zero.
    EXPECT_DECK_EXIT("ACTIVEWINDOW\nAUTO 1.5 0 100 50 /",
                     "ACTIVEWINDOW keyword: the growth factor (word 3) must be greater than zero, not 0. Exit...\n");
    // The word is repeated in the message as written, 0.0 here against 0 above, but both are
    // compared as numbers.
    EXPECT_DECK_EXIT("ACTIVEWINDOW\nAUTO 1.5 0.0 100 50 /",
                     "ACTIVEWINDOW keyword: the growth factor (word 3) must be greater than zero, not 0.0. Exit...\n");
}

// ---- OUTPUT, VERBOSE, EXTRACTPROPERTIES, STREAMLINES, DEBUG_JACOBIAN ---------

TEST_F(ControlKeywords, Output)
{
    // The screen level is set before the read because the prefix line is printed while the deck is
    // read, and the capture has to begin before it too.
    Logger::instance().setScreenLevel(1);
    testing::internal::CaptureStdout();
    const InputRegion& r = deck.first("OUTPUT\nHDF5 REPORT run1 /");
    // Ends the capture, so the output of the later reads in this test goes to the normal stream
    // again.
    const std::string out = testing::internal::GetCapturedStdout();
    // The prefix names output files: it keeps its case.
    EXPECT_NE(out.find("-- Output files prefix: run1\n"), std::string::npos) << out;
    EXPECT_EQ(r.controls.outputFormat, 1);
    EXPECT_EQ(r.controls.outputFrequency, 2);
    EXPECT_EQ(r.controls.outputPrefix, "run1");
    EXPECT_TRUE(r.controls.outputGiven);
    // Option words match in any case.
    const InputRegion& lower = deck.first("OUTPUT\nascii newton Case_A with_max_rhs /");
    EXPECT_EQ(lower.controls.outputFormat, 0);
    EXPECT_EQ(lower.controls.outputFrequency, 3);
    EXPECT_EQ(lower.controls.outputPrefix, "Case_A");
    EXPECT_TRUE(OutputSettings::instance().withMaxRhs);
    // The output settings are a process-wide object that the next deck does not reset, so the test
    // has to clear the flag itself.
    OutputSettings::instance().withMaxRhs = false;

    const InputRegion& slash = deck.first("OUTPUT\nHDF5 TIME first /\nOUTPUT\nASCII \"/\" second /");
    // A slash in quotes is a word and does not end the record. Standing in the place of the
    // frequency, it keeps the TIME of the first OUTPUT, code 1, while the format and the prefix
    // change.
    EXPECT_EQ(slash.controls.outputFormat, 0);
    EXPECT_EQ(slash.controls.outputFrequency, 1);
    EXPECT_EQ(slash.controls.outputPrefix, "second");

    const InputRegion& single = deck.first("OUTPUT\nASCII NEWTON pre /\nOUTPUT\nHDF5 /");
    // An OUTPUT with one word changes the format and leaves the frequency and the prefix of the
    // earlier keyword in place.
    EXPECT_EQ(single.controls.outputFormat, 1);
    EXPECT_EQ(single.controls.outputFrequency, 3);
    EXPECT_EQ(single.controls.outputPrefix, "pre");

    OutputSettings& settings = OutputSettings::instance();
    settings.withMaxRhs = false;
    settings.wells = false;
    const InputRegion& no = deck.first("OUTPUT\nNO TIME quiet WELLS /");
    // With NO as the format, the word TIME does not set the frequency, which would then be 1, and
    // WELLS does not switch the well output on. The prefix is still stored.
    EXPECT_EQ(no.controls.outputFormat, 2);
    EXPECT_EQ(no.controls.outputFrequency, 2);
    EXPECT_EQ(no.controls.outputPrefix, "quiet");
    EXPECT_FALSE(settings.wells);

    // An unknown option word after the prefix is ignored without an error, unlike an unknown
    // format or frequency.
    deck.first("OUTPUT\nASCII TIME pre FOO /");
    EXPECT_FALSE(settings.withMaxRhs);
    EXPECT_FALSE(settings.wells);
    // The second OUTPUT lacks the option word but does not switch the option off: once set, it
    // stays set, also through the HDF5 deck that follows. Both flags are therefore cleared by hand
    // at the end.
    deck.first("OUTPUT\nASCII NEWTON pre WITH_MAX_RHS /\nOUTPUT\nASCII NEWTON pre /");
    EXPECT_TRUE(settings.withMaxRhs);
    deck.first("OUTPUT\nHDF5 REPORT pre WELLS /");
    EXPECT_TRUE(settings.wells);
    EXPECT_TRUE(settings.withMaxRhs);
    settings.withMaxRhs = false;
    settings.wells = false;

    EXPECT_DECK_EXIT("OUTPUT\n/", parameterMessage("OUTPUT", 1, 0));
    EXPECT_DECK_EXIT("OUTPUT\nXML /", "you should not enter XML but one of the following:\n\tASCII\n\tHDF5\n\tNO\n");
    EXPECT_DECK_EXIT("OUTPUT\nASCII DAILY /",
                     "you should not enter DAILY but one of the following:\n\tTIME\n\tREPORT\n\tNEWTON\n");
}

TEST_F(ControlKeywords, VerboseInTheFirstRegionSetsTheLogger)
{
    Logger& log = Logger::instance();
    const int fileLevel = log.getFileLevel(), screenLevel = log.getScreenLevel();
    log.setScreenLevel(1);
    const InputRegion& r = deck.first("VERBOSE\nall /");
    // One word sets the file level only; the screen level stored with the region is the 1 the
    // logger already had.
    EXPECT_EQ(r.controls.fileLevel, 2);
    EXPECT_EQ(r.controls.screenLevel, 1);
    EXPECT_TRUE(r.controls.verboseGiven);
    EXPECT_EQ(log.getFileLevel(), 2);
    EXPECT_EQ(log.getScreenLevel(), 1);

    // The first word is the file level and the second the screen level; a third is ignored.
    const InputRegion& both = deck.first("VERBOSE\nSILENT DEBUG extra /");
    EXPECT_EQ(both.controls.fileLevel, 0);
    EXPECT_EQ(both.controls.screenLevel, 3);
    EXPECT_EQ(log.getFileLevel(), 0);
    EXPECT_EQ(log.getScreenLevel(), 3);
    // Puts back the levels found at the start, as the first region's VERBOSE has really changed
    // the shared logger.
    log.setFileLevel(fileLevel);
    log.setScreenLevel(screenLevel);

    EXPECT_DECK_EXIT("VERBOSE\n/", parameterMessage("VERBOSE", 1, 0));
    EXPECT_DECK_EXIT("VERBOSE\nLOUD /",
                     "you should not enter LOUD but one of the following:\n\tSILENT\n\tBRIEF\n\tALL\n\tDEBUG\n");
}

TEST_F(ControlKeywords, ExtractPropertiesStreamlinesDebugJacobian)
{
    const InputRegion& r = deck.first(
        "EXTRACTPROPERTIES\nout.txt poro permx /\nEXTRACTPROPERTIES\nprops.txt sat /\nSTREAMLINES\n4 /\n"
        "DEBUG_JACOBIAN");
    // The second EXTRACTPROPERTIES replaces both the target and the property list. The target
    // keeps its letter case because it is a file name, while the property names are upper-cased.
    EXPECT_EQ(r.controls.extractTarget, "props.txt");
    EXPECT_EQ(r.controls.extractProperties, std::vector<std::string>{"SAT"});
    EXPECT_EQ(r.controls.streamlineSeeds, 4);
    EXPECT_EQ(r.controls.debugJacobianIndex, 0);

    const InputRegion& two = deck.first("EXTRACTPROPERTIES\nout.txt poro permx /\nSTREAMLINES\n0x10 3 /");
    EXPECT_EQ(two.controls.extractProperties, (std::vector<std::string>{"PORO", "PERMX"}));
    // The seed count may be written in hexadecimal: 0x10 is 16. The second number is not used, but
    // the check below shows that it may not be negative.
    EXPECT_EQ(two.controls.streamlineSeeds, 16);
    // -1 stands for a deck without DEBUG_JACOBIAN; the keyword sets the index to 0.
    EXPECT_EQ(two.controls.debugJacobianIndex, -1);

    EXPECT_DECK_EXIT("EXTRACTPROPERTIES\nout.txt /", "Error, properties for extraction are not specified\n");
    EXPECT_DECK_EXIT("STREAMLINES\n4 -1 /", kNegative);
    EXPECT_DECK_EXIT("STREAMLINES\n/", "STREAMLINES keyword: the number of streamlines is not specified. Exit...\n");
}

TEST_F(ControlKeywords, DebugJacobianReadsNoRecord)
{
    // A '/' after DEBUG_JACOBIAN is left to the keyword reader; reading goes
    // on with the next keyword.
    const InputRegion& r = deck.first("DEBUG_JACOBIAN\n/\nSTREAMLINES\n2 /");
    EXPECT_EQ(r.controls.debugJacobianIndex, 0);
    // Had DEBUG_JACOBIAN tried to read a record, the words of STREAMLINES could have been lost;
    // the 2 shows that the keyword after the slash was still read.
    EXPECT_EQ(r.controls.streamlineSeeds, 2);
}

TEST(DeckSectionLists, FluidAndControlKeywords)
{
    // The comparison covers the order as well as the names, so adding, removing or moving a
    // keyword in one of these sections means changing the list here too.
    const DeckKeywordLists& lists = deckKeywordLists();
    EXPECT_EQ(lists.fluid.keywords(),
              (std::vector<std::string>{"COMPS", "COREY",  "JFUNC",  "WOSYS", "DENSITY", "SGOF",
                                        "SWOF",  "PVDO",   "PVTO",   "PVTG",  "PVDG",    "PVTW",
                                        "SCOND", "CSAT",   "ACSP_SIMPLEXES", "KVALMETH", "EOS",
                                        "PCRIT", "TCRIT",  "ACF",    "MW",    "ZCRIT",   "VCRIT",
                                        "BIC",   "DIFFUSE", "SSHIFT"}));
    EXPECT_EQ(lists.well.keywords(),
              (std::vector<std::string>{"COMPDAT", "WELSPECS", "PSEUDOWELLS", "WCONPROD", "WCONINJE", "WELLSTRE",
                                        "WELL_RATES_AT", "WELSEGS"}));
    EXPECT_EQ(lists.control.keywords(),
              (std::vector<std::string>{"MODEL", "TUNING", "LINEAR", "NONLINEAR", "IMPLICIT", "TSTEP", "OUTPUT",
                                        "INPUTSOLUTION", "EXTRACTPROPERTIES", "VERBOSE", "ACTIVEWINDOW", "RESTART",
                                        "STREAMLINES", "FACILITY", "DEBUG_JACOBIAN"}));
}

}  // namespace
