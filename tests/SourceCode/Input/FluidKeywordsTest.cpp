// Deck keywords of the fluid section: saturation tables, J-function, black-oil
// phase data, components and EOS, tabulation.  Short decks are read through
// the simulator deck reader.

#include "KeywordTestSupport.h"

namespace {

using namespace keyword_test;

// ---- SWOF, SGOF ---------------------------------------------------------------

TEST_F(FluidKeywords, SwofRowsOfFourAndEndPoints)
{
    // The record is read row by row and stored by column. The critical saturation 0.2 belongs to
    // the last row whose water kr is 0, and the oil kr there is 1. The residual oil saturation is
    // 1 - 0.8, taken where the oil kr is 0; the subtraction does not give exactly 0.2, hence the
    // comparison with a tolerance.
    const InputRegion& r = deck.first("SWOF\n0.2 0 1 0.5\n0.5 0.3 0.2 0.1\n0.8 0.9 0 0 /");
    const RelPermTable& t = r.fluid.waterOilTable;
    ASSERT_EQ(t.rowCount, 3);
    EXPECT_EQ(t.saturation, (std::vector<double>{0.2, 0.5, 0.8}));
    EXPECT_EQ(t.krPhase, (std::vector<double>{0, 0.3, 0.9}));
    EXPECT_EQ(t.krOil, (std::vector<double>{1, 0.2, 0}));
    EXPECT_EQ(t.capillaryPressure, (std::vector<double>{0.5, 0.1, 0}));
    EXPECT_DOUBLE_EQ(t.krOilAtCritical, 1.0);
    EXPECT_DOUBLE_EQ(t.criticalSaturation, 0.2);
    EXPECT_DOUBLE_EQ(t.residualOilSaturation, 0.2);
    EXPECT_EQ(r.fluid.gasOilTable.rowCount, 0);

    // Eight values give two rows; a second SGOF replaces the first.
    const InputRegion& r2 = deck.first("SWOF\n0 0 1 0 1 1 0 0 /\nSGOF\n0 0 1 0 /\nSGOF\n0.1 0 1 0 0.9 1 0 0 /");
    EXPECT_EQ(r2.fluid.waterOilTable.rowCount, 2);
    EXPECT_EQ(r2.fluid.gasOilTable.saturation, (std::vector<double>{0.1, 0.9}));
}

// Tables are refused where the look-ups could not read them: a record that
// is no whole number of rows, saturations that fall, pressures that do not
// rise, an oil table whose gas-oil ratio falls.  Equal saturations in
// neighbouring rows (a step) are accepted.
TEST_F(FluidKeywords, TableColumnsTheLookupsSearchAreRefusedUnsorted)
{
    // The threadsafe style starts the test binary anew for each death test, so the child does not
    // inherit the state of a process that may already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The PVT keywords need the phases from MODEL first, as PhaseTablesBeforeModelAreRefused
    // shows; SWOF and SGOF do not.
    const std::string model = "MODEL\nBLACK_OIL NATURAL /\n";
    struct Case {
        std::string deck;
        std::string message;
    };
    // Several messages are only the part that matters, so they are matched as pieces of the
    // output. In the SGOF case rows 2 and 3 share the saturation 0.4, and the complaint must name
    // row 4, which proves that the step was accepted. Pressures are stricter: the PVDG table with
    // 100 twice is refused. PVTO is checked on both columns, so a pressure falling from 100 to 90
    // is refused although the gas-oil ratio rises from 50 to 80.
    const Case cases[] = {
        {"SWOF\n0.2 0 1 0\n0.5 0.3 0.2 0\n0.35 0.5 0.1 0\n0.8 1 0 0 /",
         "line 1, keyword SWOF: row 3 gives the water saturation 0.35, below the 0.5 of row 2; the water "
         "saturations of the table must not fall from row to row. Exit...\n"},
        {"SGOF\n0 0 1 0\n0.4 0.3 0.1 0\n0.4 0.5 0 0\n0.2 1 0 0 /",
         "keyword SGOF: row 4 gives the gas saturation 0.2, below the 0.4 of row 3;"},
        {"SWOF\n0 0 1 0 1 1 0 0 9 9 /",
         "keyword SWOF: the table's record holds 10 values, which are no whole number of rows of 4 (2 rows and 2 "
         "values over); a value is missing or one too many. Exit...\n"},
        {model + "PVDO\n100 1.2 1.1\n300 1.1 1.2\n200 1.0 1.3 /",
         "keyword PVDO: row 3 gives the pressure 200, below the 300 of row 2; the pressures of the table must rise "
         "from row to row. Exit...\n"},
        {model + "PVDG\n100 0.01 0.02\n100 0.005 0.03 /",
         "keyword PVDG: row 2 gives the pressure 100, equal to the 100 of row 1; the pressures of the table must "
         "rise"},
        {model + "PVDG\n100 0.01 0.02 200 /", "keyword PVDG: the table's record holds 4 values"},
        {model + "PVTO\n50 100 1.2 1.1\n80 90 1.3 1.0 /", "keyword PVTO: row 2 gives the pressure 90, below"},
        {model + "PVTO\n50 100 1.2 1.1\n40 150 1.3 1.0 /",
         "keyword PVTO: row 2 gives the gas-oil ratio 40, below the 50 of row 1; the gas-oil ratios of the table "
         "must not fall from row to row."},
        {model + "PVTG\n100 0.001 0.01 0.02\n50 0.001 0.02 0.02 /", "keyword PVTG: row 2 gives the pressure 50"},
    };
    for (const Case& c : cases) EXPECT_DECK_EXIT(c.deck, c.message);
}

// One warning is given per table column, naming the first row above 1 and the number of such rows.
// The water kr exceeds 1 in rows 3 and 4 (1.2 and 1.45), hence 2; the oil kr only in row 3 (1.5),
// hence 1. A kr of exactly 1, as in the SGOF table, gives no warning.
TEST_F(FluidKeywords, RelativePermeabilitiesAboveOneAreWarnedOnce)
{
    Deck d;
    std::string out = captureStdout(1, [&] {
        d.first("SWOF\n0.2 0 1 0\n0.2 0.3 0.2 0\n0.5 1.2 1.5 0\n0.8 1.45 0 0 /\nSGOF\n0 0 1 0\n1 1 0 0 /");
    });
    EXPECT_NE(out.find("Warning: File " + d.dir.file("DECK.DAT") + ", line 1, keyword SWOF: row 3 gives the "
                       "water relative permeability 1.2, above 1 (2 such rows in all); it is used as given.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("keyword SWOF: row 3 gives the oil relative permeability 1.5, above 1 (1 such row in all)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("keyword SGOF"), std::string::npos) << out;
    // The warning changes nothing in the table: 1.45 is stored and not cut to 1.
    EXPECT_EQ(d.first("SWOF\n0.2 0 1 0\n0.8 1.45 0 0 /").fluid.waterOilTable.krPhase[1], 1.45);
}

// ---- COREY ------------------------------------------------------------------

// Checks a Corey table against its closed form.
void expectCorey(const RelPermTable& t, int rows, double a, double b, double sr1, double sr2)
{
    // A wrong row count must end the check here, because the loop below indexes the columns up to
    // rows. ASSERT_EQ returns from this helper only; the calling test goes on.
    ASSERT_EQ(t.rowCount, rows);
    for (int i = 0; i < rows; ++i) {
        // se is the normalised saturation, from 0 in the first row to 1 in the last. A table of
        // one row would divide 0 by 0, so it takes se = 0, which gives the saturation sr1, phase
        // kr 0 and oil kr 1.
        const double se = rows == 1 ? 0.0 : static_cast<double>(i) / (rows - 1);
        EXPECT_NEAR(t.saturation[i], sr1 + se * (1 - sr1 - sr2), 1e-14) << i;
        EXPECT_NEAR(t.krPhase[i], std::pow(se, a), 1e-14) << i;
        EXPECT_NEAR(t.krOil[i], std::pow(1 - se, b), 1e-14) << i;
        EXPECT_EQ(t.capillaryPressure[i], 0.0);
    }
    EXPECT_EQ(t.exponentPhase, a);
    EXPECT_EQ(t.exponentOil, b);
    EXPECT_EQ(t.criticalSaturation, sr1);
    EXPECT_EQ(t.residualOilSaturation, sr2);
}

// Without a gas phase the first group of parameters feeds the water-oil table. The record stops
// after five values, so the row count is the default 11. Row 1 then has se = 0.1 and the
// saturation 0.2 + 0.1 * (1 - 0.2 - 0.2) = 0.26.
TEST_F(FluidKeywords, CoreyWithoutGasBuildsTheWaterOilTable)
{
    const InputRegion& r = deck.first("MODEL\nDEAD_OIL DEAD_OIL /\nCOREY\n2 2 0.2 0.2 1 /");
    expectCorey(r.fluid.waterOilTable, 11, 2, 2, 0.2, 0.2);
    EXPECT_NEAR(r.fluid.waterOilTable.saturation[1], 0.26, 1e-14);
    EXPECT_EQ(r.fluid.gasOilTable.rowCount, 0);
    EXPECT_EQ(r.fluid.coreyParameters, (std::vector<double>{2, 2, 0.2, 0.2, 1, 11, 0, 0, 0, 0, 1, 11}));
}

TEST_F(FluidKeywords, CoreyWithGasBuildsBothTables)
{
    // With gas in the model the first six values build the gas-oil table and the next six the
    // water-oil table, so the meaning of the first group depends on MODEL.
    const InputRegion& r =
        deck.first("MODEL\nBLACK_OIL NATURAL /\nCOREY\n2 3 0.1 0.2 0.9 6 1.5 2.5 0.15 0.05 1 4 /");
    expectCorey(r.fluid.gasOilTable, 6, 2, 3, 0.1, 0.2);
    expectCorey(r.fluid.waterOilTable, 4, 1.5, 2.5, 0.15, 0.05);
    EXPECT_EQ(r.fluid.gasOilTable.krOilAtCritical, 0.9);

    // A seventh value 0 leaves the water-oil table alone.
    const InputRegion& r2 = deck.first("MODEL\nBLACK_OIL NATURAL /\nCOREY\n2 3 0.1 0.2 0.9 6 0 2 0 0 1 4 /");
    // The second group asks for 4 rows, but its leading 0 switches the table off before the row
    // count matters.
    EXPECT_EQ(r2.fluid.gasOilTable.rowCount, 6);
    EXPECT_EQ(r2.fluid.waterOilTable.rowCount, 0);
}

// The parameters persist between COREY records. The second record gives five values, so the row
// count 5 of the first one is still in force, while the exponents and residual saturations are
// replaced.
TEST_F(FluidKeywords, SecondCoreyKeepsTheEntriesItDoesNotReach)
{
    const InputRegion& r = deck.first("MODEL\nDEAD_OIL DEAD_OIL /\nCOREY\n2 3 0.1 0.2 1 5 /\nCOREY\n4 4 0.1 0.1 1 /");
    expectCorey(r.fluid.waterOilTable, 5, 4, 4, 0.1, 0.1);
    // One row: the residual saturation with phase kr 0 and oil kr 1.
    const InputRegion& r1 = deck.first("MODEL\nDEAD_OIL DEAD_OIL /\nCOREY\n2 3 0.3 0.2 1 1 /");
    expectCorey(r1.fluid.waterOilTable, 1, 2, 3, 0.3, 0.2);
}

// Five values are the minimum; from the sixth on the defaults can stand in.
TEST_F(FluidKeywords, CoreyRefusals)
{
    EXPECT_DECK_EXIT("MODEL\nDEAD_OIL DEAD_OIL /\nCOREY\n2 2 0.2 0.2 /", parameterMessage("COREY", 5, 4));
    EXPECT_DECK_EXIT("MODEL\nDEAD_OIL DEAD_OIL /\nCOREY\n-2 2 0.2 0.2 1 /", kNegative);
    // A table needs at least one row (0.5 truncates to 0).
    for (const char* rows : {"0", "0.5"}) {
        EXPECT_DECK_EXIT(std::string("MODEL\nDEAD_OIL DEAD_OIL /\nCOREY\n2 2 0.2 0.2 1 ") + rows + " /",
                         std::string("COREY keyword: the number of table rows must be at least 1, you have specified ") +
                             rows + ". Exit...\n");
    }
    // The row count of the second group is checked too: the first table, with 5 rows, is valid and
    // the twelfth value alone causes the refusal.
    EXPECT_DECK_EXIT("MODEL\nBLACK_OIL NATURAL /\nCOREY\n2 2 0.2 0.2 1 5 1 1 0 0 1 0 /",
                     "COREY keyword: the number of table rows must be at least 1, you have specified 0. Exit...\n");
}

// Read before MODEL these tables would be stored for phase -1 (or in the
// wrong table) and lost: refused, naming the keyword.
TEST_F(FluidKeywords, PhaseTablesBeforeModelAreRefused)
{
    // Each record is well formed by itself, and MODEL does follow, so the order is the one thing
    // that can cause the refusal.
    const char* records[][2] = {
        {"COREY", "2 2 0.2 0.2 1"},
        {"PVDO", "100 1.2 1.1"},
        {"PVTO", "50 100 1.2 1.1"},
        {"PVDG", "100 0.01 0.02"},
        {"PVTG", "100 0.001 0.01 0.02"},
        {"PVTW", "200 1.01 4e-5 0.5 0"},
    };
    for (const auto& r : records) {
        const std::string kw = r[0];
        EXPECT_DECK_EXIT(kw + "\n" + r[1] + " /\nMODEL\nBLACK_OIL NATURAL /",
                         kw + " keyword: MODEL must come before " + kw + ". Exit...\n");
    }
}

// ---- JFUNC ------------------------------------------------------------------

TEST_F(FluidKeywords, JfuncWaterFillsEveryCell)
{
    // The keyword is a block of records: the phase word, the scaling values, an optional record of
    // exponents and direction, and a lone slash that closes it. A single scaling value is spread
    // over the grid, here 10 * 10 * 1 = 100 cells, so DIMENS must come first. With WATER the
    // gas-oil values stay empty.
    const InputRegion& r = deck.first("DIMENS\n10 10 1 /\nJFUNC\nWATER /\n0.5 /\n/");
    EXPECT_TRUE(r.fluid.jfuncGiven);
    EXPECT_EQ(r.fluid.jfuncPhase, "WATER");
    EXPECT_EQ(r.fluid.jfuncWaterOil, std::vector<double>(100, 0.5));
    EXPECT_TRUE(r.fluid.jfuncGasOil.empty());
    EXPECT_EQ(r.fluid.jfuncPorosityPower, 0.5);
    EXPECT_EQ(r.fluid.jfuncPermeabilityPower, 0.5);
    EXPECT_EQ(r.fluid.jfuncDirection, "XY");
}

TEST_F(FluidKeywords, JfuncBothWithExponentsAndDirection)
{
    // BOTH needs two scaling records, the water-oil one first and the gas-oil one second. Without
    // DIMENS the lists have one entry here.
    const InputRegion& r = deck.first("JFUNC\nBOTH /\n1 /\n2 /\n0.4 0.6 XZ /\n/");
    EXPECT_EQ(r.fluid.jfuncPhase, "BOTH");
    EXPECT_EQ(r.fluid.jfuncWaterOil, std::vector<double>{1});
    EXPECT_EQ(r.fluid.jfuncGasOil, std::vector<double>{2});
    EXPECT_EQ(r.fluid.jfuncPorosityPower, 0.4);
    EXPECT_EQ(r.fluid.jfuncPermeabilityPower, 0.6);
    EXPECT_EQ(r.fluid.jfuncDirection, "XZ");

    // Lower case is upper-cased; a default marker keeps the power in force.
    const InputRegion& g = deck.first("DIMENS\n2 1 1 /\nJFUNC\ngas /\n1 2 /\n* 0.7 xyz /\n/");
    // With two cells and two values nothing is spread; the values are stored cell by cell.
    EXPECT_EQ(g.fluid.jfuncPhase, "GAS");
    EXPECT_EQ(g.fluid.jfuncGasOil, (std::vector<double>{1, 2}));
    EXPECT_EQ(g.fluid.jfuncPorosityPower, 0.5);
    EXPECT_EQ(g.fluid.jfuncPermeabilityPower, 0.7);
    EXPECT_EQ(g.fluid.jfuncDirection, "XYZ");
}

// Either spelling of the default marker is accepted in place of the phase word and acts as BOTH,
// so two scaling records must follow. The marker in the third place of the last record likewise
// leaves the direction at XY.
TEST_F(FluidKeywords, JfuncDefaultPhaseWordMeansBoth)
{
    for (const char* word : {"*", "1*"}) {
        const InputRegion& r = deck.first(std::string("JFUNC\n") + word + " /\n1 /\n2 /\n0.3 0.4 * /\n/");
        EXPECT_EQ(r.fluid.jfuncPhase, "BOTH") << word;
        EXPECT_EQ(r.fluid.jfuncWaterOil, std::vector<double>{1}) << word;
        EXPECT_EQ(r.fluid.jfuncGasOil, std::vector<double>{2}) << word;
        EXPECT_EQ(r.fluid.jfuncDirection, "XY") << word;
    }
}

// The second block must discard 1 2 3 before it spreads its own value. Appending would leave more
// entries than the grid has cells.
TEST_F(FluidKeywords, SecondJfuncReplacesTheScalingValues)
{
    const InputRegion& r =
        deck.first("DIMENS\n3 1 1 /\nJFUNC\nWATER /\n1 2 3 /\n/\nJFUNC\nWATER /\n7 /\n/");
    EXPECT_EQ(r.fluid.jfuncWaterOil, (std::vector<double>{7, 7, 7}));
}

TEST_F(FluidKeywords, JfuncRefusals)
{
    // This general message covers a wrong number of records: no scaling record for WATER, only one
    // for BOTH, or a record left over after the exponents. Faults inside a record have messages of
    // their own.
    const std::string keywordError = "Input JFUNC keyword error!\n";
    const std::string firstInput =
        "The first input of JFUNC keyword should be either WATER, GAS, or BOTH, terminated by a slash(/) !\n";
    const struct {
        const char* deck;
        // The whole message is compared per case, so each row also shows which check comes first.
        // In "1 *" a default marker is no valid scaling value, although it is accepted for the
        // exponents. "0*" repeats a default zero times, which leaves the record without a porosity
        // power.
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
        // An exponents row whose tokens all vanish.
        {"JFUNC\nWATER /\n1 /\n0* /\n/", "Input the power of porosity term error!\n"},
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
    // The order is oil, water, gas, and a short record leaves the later densities as they were.
    const InputRegion& r = deck.first("DENSITY\n800 /");
    EXPECT_EQ(r.fluid.oilPvt.surfaceDensity, 800.0);
    EXPECT_EQ(r.fluid.waterPvt.surfaceDensity, 1.0);
    EXPECT_EQ(r.fluid.gasPvt.surfaceDensity, 999.014);
    // The second record has two entries, so the gas density 1 of the first one survives. The
    // marker does not protect the oil density: unlike in JFUNC it is read as 0 and overwrites the
    // 800.
    const InputRegion& r2 = deck.first("DENSITY\n800 1000 1 /\nDENSITY\n1* -5 /");
    EXPECT_EQ(r2.fluid.oilPvt.surfaceDensity, 0.0);  // the record reader gives 0 for a marker
    EXPECT_EQ(r2.fluid.waterPvt.surfaceDensity, -5.0);
    EXPECT_EQ(r2.fluid.gasPvt.surfaceDensity, 1.0);
}

// The stored column order differs from the deck order. A PVDO row such as 100 1.2 1.1 goes to
// columns 0, 3 and 2, so the last two values change places. The phase numbers are 0 for gas, 1 for
// oil and 2 for water.
TEST_F(FluidKeywords, PvtTables)
{
    const InputRegion& r = deck.first(
        "MODEL\nBLACK_OIL NATURAL /\n"
        "PVDO\n100 1.2 1.1 200 1.1 1.2 300 1.0 1.3 /\n"
        "PVTG\n100 0.001 0.01 0.02 /\n"
        "PVTW\n200 1.01 4e-5 0.5 0 /");
    const PVTPhase& oil = r.fluid.oilPvt;
    EXPECT_EQ(oil.phase, 1);
    ASSERT_EQ(oil.rowCount, 3);
    EXPECT_EQ(oil.columns[0], (std::vector<double>{100, 200, 300}));
    // PVDO has no value for column 1, yet the column is filled with zeros to the full row count,
    // so it can be indexed like the others.
    EXPECT_EQ(oil.columns[1], (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(oil.columns[2], (std::vector<double>{1.1, 1.2, 1.3}));
    EXPECT_EQ(oil.columns[3], (std::vector<double>{1.2, 1.1, 1.0}));
    const PVTPhase& gas = r.fluid.gasPvt;
    EXPECT_EQ(gas.phase, 0);
    ASSERT_EQ(gas.rowCount, 1);
    EXPECT_EQ(gas.columns[1][0], 0.001);
    // dissolvedIndex is a phase number: 1, oil, for the gas table of PVTG, and 0, gas, for the oil
    // table of PVTO below.
    EXPECT_EQ(gas.dissolvedIndex, 1);
    const PVTPhase& water = r.fluid.waterPvt;
    EXPECT_EQ(water.phase, 2);
    ASSERT_EQ(water.rowCount, 1);
    EXPECT_EQ(water.columns[0][0], 200.0);
    // The single PVTW row is also copied to scalar members: its first value is the reference
    // pressure, the third the compressibility and the fourth the viscosity at that pressure.
    EXPECT_EQ(water.pressureReference, 200.0);
    EXPECT_EQ(water.compressibility, 4e-5);
    EXPECT_EQ(water.viscosityReference, 0.5);

    // PVTO after PVDO replaces the oil table.
    const InputRegion& r2 =
        deck.first("MODEL\nBLACK_OIL NATURAL /\nPVDO\n1 2 3 /\nPVTO\n50 100 1.2 1.1 80 150 1.3 1.0 /");
    const PVTPhase& live = r2.fluid.oilPvt;
    ASSERT_EQ(live.rowCount, 2);
    // PVTO gives the gas-oil ratio before the pressure, so the first two values are swapped on
    // storing: 50 goes to column 1 and 100 to column 0. None of the earlier PVDO row remains.
    EXPECT_EQ(live.columns[1], (std::vector<double>{50, 80}));
    EXPECT_EQ(live.columns[0], (std::vector<double>{100, 150}));
    EXPECT_EQ(live.columns[3], (std::vector<double>{1.2, 1.3}));
    EXPECT_EQ(live.columns[2], (std::vector<double>{1.1, 1.0}));
    EXPECT_EQ(live.dissolvedIndex, 0);
}

TEST_F(FluidKeywords, ShortPvtwIsRefused)
{
    // PVTW has no defaults to fall back on: a record of three values is refused, not completed.
    EXPECT_DECK_EXIT("MODEL\nBLACK_OIL NATURAL /\nPVTW\n200 1.01 4e-5 /", parameterMessage("PVTW", 5, 3));
}

TEST_F(FluidKeywords, Scond)
{
    // The values are pressure, temperature and gravity in that order; those a short record leaves
    // out keep their defaults.
    const InputRegion& r = deck.first("SCOND\n1.01325 /");
    EXPECT_EQ(r.fluid.pres_sc, 1.01325);
    EXPECT_EQ(r.fluid.temp_sc, 288.0);
    EXPECT_EQ(r.fluid.grav, 9.80665e-5);
    const InputRegion& r2 = deck.first("SCOND\n1 293 1e-4 /");
    EXPECT_EQ(r2.fluid.temp_sc, 293.0);
    EXPECT_EQ(r2.fluid.grav, 1e-4);
    EXPECT_DECK_EXIT("SCOND\n1 293 -9.8e-5 /", kNegative);
    // The sign check covers the whole record, so a negative fourth value ends the run even though
    // the three before it are valid.
    EXPECT_DECK_EXIT("SCOND\n1 293 1 -1 /", kNegative);
}

// ---- COMPS, WOSYS, EOS, ZCRIT, BIC, DIFFUSE, KVALMETH -------------------------

TEST_F(FluidKeywords, CompsAndWosys)
{
    // Names are stored in upper case, and the number of names sets nc.
    const InputRegion& r = deck.first("COMPS\nco2 c1 c10 /");
    EXPECT_EQ(r.fluid.componentNames, (std::vector<std::string>{"CO2", "C1", "C10"}));
    EXPECT_EQ(r.fluid.nc, 3);
    // WOSYS takes no record. It switches the model to two components and two phases and sizes ZMF
    // to match, 10 cells * 2 = 20 entries, so DIMENS has to be read before it.
    const InputRegion& w = deck.first("DIMENS\n10 1 1 /\nWOSYS");
    EXPECT_EQ(w.fluid.nc, 2);
    EXPECT_EQ(w.fluid.np, 2);
    EXPECT_EQ(w.grid.ZMF, std::vector<double>(20, 1.0));
}

// The type is matched without regard to case and stored as RK 0, SRK 1, PR 2. The optional numbers
// are the EOS tolerance, the SSI tolerance and the iteration limit. A marker keeps the value in
// force, as in "PR * 1e-5", which changes only the SSI tolerance, and a fifth word is ignored.
TEST_F(FluidKeywords, Eos)
{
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
        EXPECT_EQ(r.fluid.components.nc, 3) << c.record;
        EXPECT_EQ(r.fluid.eosTolerance, c.tolerance) << c.record;
        EXPECT_EQ(r.fluid.eosSsiTolerance, c.ssi) << c.record;
        EXPECT_EQ(r.fluid.eosMaxIterations, c.iterations) << c.record;
    }
}

// The type is the one required word. The iteration limit must be a whole number: 2.5 is refused
// here, whereas COREY and KVALMETH cut such a number to an integer.
TEST_F(FluidKeywords, EosRefusals)
{
    EXPECT_DECK_EXIT("EOS\n/", parameterMessage("EOS", 1, 0));
    EXPECT_DECK_EXIT("EOS\nVDW /", "EOS type is specified incorrectly. Please use RK, SRK or PR.\n");
    EXPECT_DECK_EXIT("EOS\nPR -1 /", "Parameter is negative\nEOS tolerance is specified incorrectly. Exit...\n");
    EXPECT_DECK_EXIT("EOS\nPR 1e-6 x /", "EOS SSI tolerance is specified incorrectly. Exit...\n");
    EXPECT_DECK_EXIT("EOS\nPR 1e-6 1e-4 2.5 /", "EOS maximum iterations number is specified incorrectly. Exit...\n");
}

// Each critical volume is computed as zcrit * 0.08314299886 * tcrit / pcrit and replaces what
// VCRIT gave, here the two 9s. The single 0.3 serves both components, giving about 0.1497 and
// 0.2494.
TEST_F(FluidKeywords, ZcritComputesCriticalVolumes)
{
    const InputRegion& r = deck.first(
        "MODEL\nCOMPOSITIONAL NATURAL 2 /\nTCRIT\n300 400 /\nPCRIT\n50 40 /\nVCRIT\n9 9 /\nZCRIT\n0.3 /");
    const ComponentData& cd = r.fluid.components;
    EXPECT_EQ(cd.zcrit, (std::vector<double>{0.3, 0.3}));
    ASSERT_EQ(cd.vcrit.size(), 2u);
    EXPECT_DOUBLE_EQ(cd.vcrit[0], 0.3 * 0.08314299886 * 300 / 50);
    EXPECT_DOUBLE_EQ(cd.vcrit[1], 0.3 * 0.08314299886 * 400 / 40);
    EXPECT_EQ(cd.nc, 2);
}

TEST_F(FluidKeywords, ZcritRefusals)
{
    // The volumes are computed while ZCRIT is read, so the temperatures and pressures must already
    // be there.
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
    // One value is spread over the three components, as for TCRIT and PCRIT here, but two values
    // are neither one for all nor one for each.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 3 /\nTCRIT\n300 /\nPCRIT\n50 /\nZCRIT\n0.3 0.2 /",
                     "Number of elements for the current keyword must be either 1 or 3. Exit...");
}

// The record holds the upper triangle row by row, without the diagonal: pairs (0,1), (0,2) and
// (1,2). Each value is mirrored and the diagonal stays 0. That takes nc * (nc - 1) / 2 values, so
// 3 for three components and none for one, where an empty record is correct.
TEST_F(FluidKeywords, BicFillsTheSymmetricMatrix)
{
    const InputRegion& r = deck.first("BIC\n0.1 0.2 0.3 /");
    EXPECT_EQ(r.fluid.components.bic, (std::vector<double>{0, 0.1, 0.2, 0.1, 0, 0.3, 0.2, 0.3, 0}));
    EXPECT_EQ(r.fluid.components.nc, 3);
    const InputRegion& one = deck.first("MODEL\nCOMPOSITIONAL NATURAL 1 /\nBIC\n/");
    EXPECT_EQ(one.fluid.components.bic, std::vector<double>{0});
    EXPECT_DECK_EXIT("BIC\n0.1 0.2 /", "BIC is specified incorrectly. You need to identify 3entries.\n");
}

// Reading the keyword also switches diffusion on in the controls. The list has room for 3
// components * 2 phases = 6 values, and those the record does not give are 0.
TEST_F(FluidKeywords, Diffuse)
{
    const InputRegion& r = deck.first("MODEL\nCOMPOSITIONAL NATURAL 3 /\nDIFFUSE\n1 2 3 /");
    EXPECT_TRUE(r.controls.diffusion);
    EXPECT_EQ(r.fluid.diffusionCoefficients, (std::vector<double>{1, 2, 3, 0, 0, 0}));
    EXPECT_DECK_EXIT("DIFFUSE\n1 -2 /", kNegative);
}

TEST_F(FluidKeywords, Kvalmeth)
{
    // The ten settings may run over several lines. Whatever follows them up to the slash, here 0.5
    // and 0.7, is kept as table data.
    const InputRegion& r = deck.first("KVALMETH\n2.9 0 50 400 36\n300 400 11 1 0 0.5 0.7 /");
    const FluidData& f = r.fluid;
    EXPECT_EQ(f.kvalueMethod, 2);
    EXPECT_EQ(f.kvalueNodeCount, 0);
    EXPECT_EQ(f.kvaluePressureMin, 50);
    EXPECT_EQ(f.kvaluePressureMax, 400);
    EXPECT_EQ(f.kvaluePressureNodes, 36);
    EXPECT_EQ(f.kvalueTemperatureMin, 300);
    EXPECT_EQ(f.kvalueTemperatureMax, 400);
    EXPECT_EQ(f.kvalueTemperatureNodes, 11);
    EXPECT_EQ(f.kvalueKeyComponent, 1);
    EXPECT_EQ(f.kvalueEndFallback, 0);
    EXPECT_EQ(f.kvalueData, (std::vector<double>{0.5, 0.7}));

    // A '/' right after the ten numbers leaves the table values empty.
    const InputRegion& r2 = deck.first("KVALMETH\n1 0 50 400 36 300 400 11 1 1/");
    // The tenth number must be read correctly although the slash touches it.
    EXPECT_EQ(r2.fluid.kvalueEndFallback, 1);
    EXPECT_TRUE(r2.fluid.kvalueData.empty());

    EXPECT_DECK_EXIT("KVALMETH\n1 0 50 400 -36 300 400 11 1 0 /", kNegative);
    EXPECT_DECK_EXIT("KVALMETH\n1 0 50 400 abc 300 400 11 1 0 /",
                     "KVALMETH keyword: value 5 is not a number; ten numbers are expected. Exit...\n");
    // Reading ends at the slash, so the position after the last number is the one reported: three
    // values are given and value 4 is missing.
    EXPECT_DECK_EXIT("KVALMETH\n1 0 50 /", "KVALMETH keyword: value 4 is not a number");
    // A real written with a D exponent.
    const InputRegion& d = deck.first("KVALMETH\n1 0 5D1 4.0d2 36 300 400 11 1 0 /");
    // D and d mark an exponent like E, so 5D1 is 50 and 4.0d2 is 400. Reading only up to the
    // letter would give 5 and 4.
    EXPECT_EQ(d.fluid.kvaluePressureMin, 50);
    EXPECT_EQ(d.fluid.kvaluePressureMax, 400);
}

// ---- CSAT, ACSP_SIMPLEXES -----------------------------------------------------

TEST_F(FluidKeywords, CsatTakesTheTemperatureAndDefaults)
{
    // Items 5 and 6, the temperature range, are missing from the record and come from TEMP, so
    // TEMP has to be read first. Items 7 to 13 keep their defaults.
    const InputRegion& r = deck.first("TEMP\n350 /\nCSAT\n50 10 400 1 /");
    const FluidData& f = r.fluid;
    EXPECT_TRUE(f.isCSAT);
    EXPECT_EQ(f.csatParameters, (std::vector<double>{50, 10, 400, 1, 350, 350, 0.02, 0.02, 1, 20, 10, 0, 0.1}));
    const CsatSettings& s = f.csatSettings;
    EXPECT_EQ(s.pressureNodes, 50);
    EXPECT_EQ(s.pressureMin, 10);
    EXPECT_EQ(s.pressureMax, 400);
    EXPECT_EQ(s.temperatureNodes, 1);
    EXPECT_EQ(s.temperatureMin, 350);
    EXPECT_EQ(s.temperatureMax, 350);
    EXPECT_EQ(s.phaseCount, 3);
    EXPECT_EQ(s.componentCount, 3);
    EXPECT_EQ(s.multiPhaseItem10, 20);
    EXPECT_EQ(s.multiPhaseItem11, 10);

    // Two phases: pressure shift = e10 when e10 + 1 < e2, else e2 - 1.
    const InputRegion& two = deck.first("MODEL\nCOMPOSITIONAL NATURAL 4 /\nCSAT\n50 10 400 1 350 350 0.02 0.02 1 20 /");
    // Here 20 + 1 is not below 10, so the result is 10 - 1 = 9. In the next deck 21 is below 100
    // and the 20 is kept.
    EXPECT_EQ(two.fluid.csatSettings.twoPhaseItem10, 9);
    const InputRegion& two2 = deck.first("MODEL\nCOMPOSITIONAL NATURAL 4 /\nCSAT\n50 100 400 1 350 350 0.02 0.02 1 20 /");
    EXPECT_EQ(two2.fluid.csatSettings.twoPhaseItem10, 20);
}

TEST_F(FluidKeywords, CsatRefusals)
{
    // Without TEMP there is no valid temperature to take over, and the run ends in the check for
    // negative values. The last deck of this test gives 350 twice itself and passes without TEMP.
    EXPECT_DECK_EXIT("CSAT\n50 10 400 1 /", kNegative);
    EXPECT_DECK_EXIT("CSAT\n50 10 400 /", parameterMessage("CSAT", 4, 3));
    const InputRegion& r = deck.first("CSAT\n50 10 400 1 350 350 /");
    EXPECT_TRUE(r.fluid.isCSAT);
}

// A simplex has NC - NP + 1 vertices, here 4 - 2 + 1 = 3, so the record is cut into groups of
// three. The seventh value of the first record fills no group and is dropped. A second record adds
// its simplexes to the table, where a second SGOF or JFUNC would replace the earlier data.
TEST_F(FluidKeywords, AcspSimplexes)
{
    const InputRegion& r =
        deck.first("MODEL\nCOMPOSITIONAL NATURAL 4 2 /\nACSP_SIMPLEXES\n0 1 2 3 4 5 7 /\nACSP_SIMPLEXES\n6 7 8 /");
    EXPECT_EQ(r.fluid.simplexTable, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
    // More phases than components plus one leave no simplex size.
    EXPECT_DECK_EXIT("MODEL\nCOMPOSITIONAL NATURAL 1 3 /\nACSP_SIMPLEXES\n0 1 /",
                     "ACSP_SIMPLEXES keyword: a simplex has NC - NP + 1 = -1 vertices (NC = 1, NP = 3); it must have "
                     "at least 1. Exit...\n");
}

}  // namespace
