// Deck keywords: section dispatch, shared checks, array keywords, grid,
// active cells, transmissibilities, connection lists, multipliers,
// composition and temperature, thermal section.  Short decks are written to
// a scratch directory and read through the simulator deck reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Common/Logger.h"
#include "Input/DeckKeywords.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"

#include "InputTestSupport.h"

namespace {

using namespace input_test;
using testing::ExitedWithCode;

// Feeds short deck texts to the registered keyword handlers and compares the region they fill, or
// the messages they print, with expected values. Accepted input goes through the Deck fixture,
// which writes the text to a file, reads it and keeps the regions until its next read. Refused
// input goes through readDeckToDeath inside a death test, where the exit code and the message
// pattern are matched in a child process. A few checks and parsers are also called directly,
// without a deck. The logger levels are shared state and decide which messages appear, so the
// captures and dying reads set them first.
const std::string kNegative = "Input data for the current keyword must be greater than zero. Exit...\n";

// Has no line end, and the death tests mostly append a $ to the pattern, so nothing may be printed
// after this text.
std::string countMessage(int expected)
{
    return "Number of elements for the current keyword must be either 1 or " + std::to_string(expected) + ". Exit...";
}

// The warning of a record longer than the array; the line begins with
// "Warning: " and the place of the keyword.
std::string warningMessage(int expected)
{
    // The blank and line end after the full stop belong to the message: one test compares the
    // whole output with it, while the deck tests search for it as a part.
    return "Number of elements for the current keyword is more than " + std::to_string(expected) + ". \n";
}

// Reads a deck text through the deck keywords; the regions stay available
// until the next read or the end of the test.
class Deck : public DeckRegions {
public:
    // The table is built anew for each read, so nothing registered carries over. The returned
    // reference points into regions that the next read replaces, so finish the checks on one
    // result before reading again.
    InputRegion& read(const std::string& text)
    {
        SimulatorKeywordTable table;
        registerDeckKeywords(table);
        // The file name appears in the message patterns of the tests that check the place of an
        // error, so it cannot be changed here alone.
        inputDirectory = readFile("DECK.txt", text, table, false);
        return region();
    }
    // Output of the read on standard output (messages up to `screenLevel`).
    std::string readAndCapture(const std::string& text, int screenLevel = 1)
    {
        // The regions of the captured read stay available through region() afterwards, so a test
        // can check messages and values from one read.
        return captureStdout(screenLevel, [&] { read(text); });
    }

    // Taken from the latest read and empty before the first. File names are appended to it
    // directly to form the expected paths.
    std::string inputDirectory;
};

// Reads a deck that must end the process; its messages go to stderr, where
// the death test looks for them.
void readDeckToDeath(const std::string& text, int screenLevel = 1, int fileLevel = 1)
{
    // Runs in the child process of a death test, so the changed levels do not reach the other
    // tests. If the read returned normally, the death test would fail, because the statement must
    // end the process.
    Logger::instance().setFileLevel(fileLevel);
    Deck deck;
    prepareDyingRead(screenLevel);
    deck.read(text);
}

// Strips the automatic differentiation type down to plain numbers. It also checks that no value
// carries derivatives: deck input is constant with respect to the unknowns.
std::vector<double> values(const std::vector<ovrix::ADscalar>& field)
{
    std::vector<double> v;
    for (const ovrix::ADscalar& s : field) {
        v.push_back(s.value);
        EXPECT_EQ(s.derivatives.size(), 0u);
    }
    return v;
}

// A connection stores its cells as a bare array with a separate size, so the copy takes its end
// from size; a connection of size 0 gives an empty list.
std::vector<int> cellsOf(const Connection& c) { return std::vector<int>(c.cells.get(), c.cells.get() + c.size); }

// Keeps the order of the cells, so entry l belongs to entry l of cellsOf.
std::vector<double> coefficientsOf(const Connection& c)
{
    std::vector<double> v;
    for (int l = 0; l < c.size; ++l) v.push_back(c.transCoefficients[l].value);
    return v;
}

// ---- dispatch ----------------------------------------------------------------

TEST(DeckDispatch, SectionListsInComparisonOrder)
{
    const DeckKeywordLists& lists = deckKeywordLists();
    // The vectors are compared in order, so a keyword moved within its list fails as well as one
    // added or removed.
    EXPECT_EQ(lists.grid.keywords(),
              (std::vector<std::string>{"DIMENS", "DEPTH",    "ROCK",     "EQUIL",     "PORO",      "VOLUME",
                                        "ACTNUM", "ACTNUMBOX", "PRESSURE", "PBUB",      "RS",        "CONNSBASE",
                                        "SWAT",   "SGAS",     "TRANX",    "TRANY",     "TRANZ",     "MULTX",
                                        "MULTY",  "MULTZ",    "MULTXYZ",  "TPFACONNS", "MPFACONNS", "ZI",
                                        "ZMF",    "TEMP",     "RTEMP",    "MINPV",     "PARTITION"}));
    EXPECT_EQ(lists.rock.keywords(),
              (std::vector<std::string>{"DX", "DY", "DZ", "PERMX", "PERMY", "PERMZ", "MULTPERM"}));
    EXPECT_EQ(lists.thermal.keywords(),
              (std::vector<std::string>{"ENTHA", "ENTHB", "ENTHC", "ENTHD", "ENTHE", "ENTHF", "TEMR",
                                        "HVR", "EV", "CPG1", "CPG2", "CPG3", "CPG4", "CPL1", "CPL2", "CPL3",
                                        "CPL4", "HVAPR", "TB"}));
    // The fluid list is checked for these members only, without order or completeness.
    for (const char* k : {"PCRIT", "TCRIT", "ACF", "MW", "VCRIT", "SSHIFT"}) EXPECT_TRUE(lists.fluid.contains(k)) << k;
    // No keyword stands in two lists.
    const DeckKeywordList* all[] = {&lists.grid, &lists.rock, &lists.fluid, &lists.well, &lists.control,
                                    &lists.thermal};
    for (const DeckKeywordList* a : all)
        for (const std::string& k : a->keywords())
            for (const DeckKeywordList* b : all)
                if (a != b) {
                    EXPECT_FALSE(b->contains(k)) << k;
                }
}

TEST(DeckDispatch, RegisterAddsTheSixSectionDispatchersInOrder)
{
    SimulatorKeywordTable table;
    registerDeckKeywords(table);
    EXPECT_EQ(table.size(), 6u);
    // The dispatchers are registered as groups that test a keyword themselves, so the table holds
    // six entries and still names no single keyword.
    EXPECT_TRUE(table.keywords().empty());
    using Section = bool (*)(SimulatorInputReader&, const std::string&);
    const Section expected[] = {readGridKeyword,    readRockKeyword,    readFluidKeyword,
                                readWellKeyword,    readControlKeyword, readThermalKeyword};
    const auto groups = table.groups();
    ASSERT_EQ(groups.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // std::function gives its target only when asked for exactly the stored type, and null
        // otherwise. Registering a lambda around a dispatcher would therefore fail at the next
        // line, before the pointer is followed.
        const Section* target = groups[i]->target<Section>();
        ASSERT_NE(target, nullptr) << i;
        EXPECT_EQ(*target, expected[i]) << i;
    }
}

TEST(DeckDispatch, LowerCaseKeywordIsMatchedAndUnknownKeywordIsSkipped)
{
    Deck deck;
    // PORO2 is unknown and its record must be skipped with it. That DEPTH is still read shows that
    // the reader finds the next keyword again.
    const std::string out = deck.readAndCapture("DIMENS\n 2 1 1 /\nporo\n 0.3 /\nPORO2\n 1 /\nDEPTH\n 7 /\n");
    const InputRegion& r = deck.region();
    EXPECT_EQ(r.grid.PORO, (std::vector<double>{0.3, 0.3}));
    EXPECT_NE(out.find("****** Keyword not found ******"), std::string::npos) << out;
    EXPECT_EQ(r.grid.DEPTH, (std::vector<double>{7, 7}));
}

// Input that is kept as read but is hardly meant so draws one warning naming
// the keyword and the value: an unknown keyword (its data lines are skipped
// with it), default markers that TUNING reads as 0 in place of a value
// other than 0 (the initial step's default is 0), saturations and a
// porosity above 1, a report step of 1e300 days.  The values stay as read.
TEST(DeckWarnings, InputKeptAsReadIsWarnedOnceNamingKeywordAndValue)
{
    struct Case {
        const char* deck;
        const char* warning;
    };
    // In the TUNING record 3* stands for three default markers, yet the warning names items 1 and
    // 2 only, since the default of item 3 is 0 anyway. In 3O.0 the second character is the letter
    // O, not a zero. A saturation or porosity warning names the first cell above 1 and the number
    // of such values, so 2*1.25 gives cell 1 and 2 values.
    const Case cases[] = {
        {"DIMENS\n 2 1 1 /\nWCONINJ\n INJ WATER OPEN RATE 150.0 * 300.0 /\n/\nPORO\n 0.3 /\n",
         "Warning: unknown keyword WCONINJ in file "},
        {"DIMENS\n 2 1 1 /\nTUNING\n 3* 2.0 /\n",
         "Warning: TUNING keyword: item 1 '*', item 2 '*' are not numbers and are read as 0 (a default marker gives "
         "0 here, not the value in force).\n"},
        {"DIMENS\n 2 1 1 /\nTUNING\n 0.01 3O.0 /\n",
         "Warning: TUNING keyword: item 2 '3O.0' is not a number and is read as 0 (a default marker gives 0 here, "
         "not the value in force).\n"},
        {"DIMENS\n 2 1 1 /\nSWAT\n 0.2 1.5 /\n",
         "Warning: SWAT keyword: the value 1.5 of cell 2 is greater than 1 (1 such values in all); the initial "
         "state limits the cell's saturations to 1.\n"},
        {"DIMENS\n 2 1 1 /\nSGAS\n 2*1.25 /\n",
         "Warning: SGAS keyword: the value 1.25 of cell 1 is greater than 1 (2 such values in all); the initial "
         "state limits the cell's saturations to 1.\n"},
        {"DIMENS\n 2 1 1 /\nPORO\n 5 /\n",
         "Warning: PORO keyword: the value 5 of cell 1 is greater than 1 (2 such values in all); the porosity is "
         "used as given.\n"},
        {"DIMENS\n 2 1 1 /\nTSTEP\n 10 1e300 /\n",
         "Warning: TSTEP keyword: report step 2 has the length 1e+300 days (more than 100000); it is taken as "
         "given.\n"},
    };
    for (const Case& c : cases) {
        Deck deck;
        std::string out = deck.readAndCapture(c.deck);
        const std::size_t at = out.find(c.warning);
        EXPECT_NE(at, std::string::npos) << c.deck << "\n" << out;
        // The list of unknown keywords at the end of the input repeats them.
        const std::size_t list = out.find("Warning: 1 unknown keyword was skipped");
        // The closing summary of unknown keywords has a Warning of its own, so it is cut off
        // before counting; decks without an unknown keyword have no such summary.
        if (list != std::string::npos) out.erase(list);
        // The first and the last occurrence agree when the word stands there at most once; that it
        // does occur is checked above.
        EXPECT_EQ(out.find("Warning"), out.rfind("Warning")) << c.deck << out;
    }

    // The values stay as read.
    Deck deck;
    deck.read("DIMENS\n 2 1 1 /\nPORO\n 5 /\nSWAT\n 0.2 1.5 /\n");
    EXPECT_EQ(deck.region().grid.PORO, (std::vector<double>{5, 5}));
    EXPECT_EQ(deck.region().grid.SWAT, (std::vector<double>{0.2, 1.5}));
    deck.read("DIMENS\n 2 1 1 /\nTUNING\n 3* 2.0 /\n");
    const std::vector<double> tuning = deck.region().controls.tuningValues();
    // Comparing the first four items shows that the markers became 0 and did not keep the defaults
    // 0.01 and 30.
    EXPECT_EQ(std::vector<double>(tuning.begin(), tuning.begin() + 4), (std::vector<double>{0, 0, 0, 2.0}));

    // Known keywords and plain numbers draw no warning.
    EXPECT_EQ(deck.readAndCapture("DIMENS\n 2 1 1 /\nTUNING\n 0.01 30 1* 2.0 /\nPORO\n 0.2 1.0 /\n")
                  .find("Warning"),
              std::string::npos);
}

// ---- shared checks -------------------------------------------------------------

TEST(DeckChecks, CountRule)
{
    std::vector<double> v{2.5};
    // A single value is spread over the expected count, here 1 to 1000 copies. With an expected
    // count of 0 the same rule empties the array, and with 1 it leaves it alone.
    readKeywordArray(v, 1000);
    EXPECT_EQ(v, std::vector<double>(1000, 2.5));
    readKeywordArray(v, 1000);  // E values stay
    EXPECT_EQ(v.size(), 1000u);
    v = {4.0};
    readKeywordArray(v, 0);
    EXPECT_TRUE(v.empty());
    v = {4.0};
    readKeywordArray(v, 1);
    EXPECT_EQ(v, std::vector<double>{4.0});

    std::vector<double> more(1001, 1.0);
    testing::internal::CaptureStdout();
    // The warning depends on the screen level, so it is set here and not left to whatever an
    // earlier test used.
    Logger::instance().setScreenLevel(1);
    readKeywordArray(more, 1000);
    // The whole output is compared: called outside a deck read, the check has no file or keyword
    // to name after "Warning: ".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: " + warningMessage(1000));
    // Surplus values are kept and not cut off, so code using such an array cannot take its size
    // for the expected count.
    EXPECT_EQ(more.size(), 1001u);
}

TEST(DeckChecksDeathTest, CountRuleRefusesShortArrays)
{
    // In this style the child process starts the test program again and runs this test up to the
    // death statement, which avoids forking a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [](std::vector<double> v, int e) {
        // A death test matches stderr only, so standard output is pointed at it before the call.
        // It happens inside the statement and so affects the child process alone.
        dup2(2, 1);
        readKeywordArray(v, e);
    };
    EXPECT_EXIT(run(std::vector<double>(999, 1.0), 1000), ExitedWithCode(1), literal(countMessage(1000)) + "$");
    // An empty array is refused even where one value is expected; there is nothing to spread.
    EXPECT_EXIT(run({}, 1), ExitedWithCode(1), literal(countMessage(1)) + "$");
}

TEST(DeckChecks, NonNegativityAndParameterCount)
{
    // Zero passes, and so does -1e-10: the check leaves room for rounding noise. The death test
    // below shows that -2e-9 is already refused.
    checkPositiveInput(std::vector<double>{0.0, -1e-10, 5.0});
    checkPositiveInput(std::vector<int>{0, 3});
    testing::internal::CaptureStdout();
    // Exactly the minimum number of parameters is enough and prints nothing.
    requireParameterCount(std::vector<std::string>{"A", "B", "C"}, "COMPDAT", 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DeckChecksDeathTest, ParameterCountBelowTheMinimumEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The comma operator joins the redirection and the call into one statement for the macro. The
    // ^ requires that nothing stands before the message, since no deck is being read that could be
    // named.
    EXPECT_EXIT((dup2(2, 1), requireParameterCount(std::vector<std::string>{"A", "B", "C"}, "COMPDAT", 5)),
                ExitedWithCode(1), "^" + literal(parameterMessage("COMPDAT", 5, 3)) + "$");
}

TEST(DeckChecksDeathTest, NonNegativityRefusesNegativeValues)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((dup2(2, 1), checkPositiveInput(std::vector<double>{1.0, -2e-9})), ExitedWithCode(1),
                literal(kNegative));
    EXPECT_EXIT((dup2(2, 1), checkPositiveInput(std::vector<int>{1, -1})), ExitedWithCode(1), literal(kNegative));
}

// ---- array keywords --------------------------------------------------------------

struct CellArrayCase {
    const char* keyword;
    // Gives the array of the region that the keyword fills, by reference, so it is valid until the
    // next read.
    std::function<const std::vector<double>&(const InputRegion&)> field;
};

const std::vector<CellArrayCase>& cellArrays()
{
    // The return type is spelled out for a reason: without it a lambda would return a copy, and
    // the reference passed on by std::function would refer to an object already destroyed.
    static const std::vector<CellArrayCase> cases = {
        {"DEPTH", [](const InputRegion& r) -> const std::vector<double>& { return r.grid.DEPTH; }},
        {"PORO", [](const InputRegion& r) -> const std::vector<double>& { return r.grid.PORO; }},
        {"PRESSURE", [](const InputRegion& r) -> const std::vector<double>& { return r.grid.PRESSURE; }},
        {"PBUB", [](const InputRegion& r) -> const std::vector<double>& { return r.grid.PBUB; }},
        {"RS", [](const InputRegion& r) -> const std::vector<double>& { return r.grid.RS; }},
        {"SWAT", [](const InputRegion& r) -> const std::vector<double>& { return r.grid.SWAT; }},
        {"SGAS", [](const InputRegion& r) -> const std::vector<double>& { return r.grid.SGAS; }},
        {"DX", [](const InputRegion& r) -> const std::vector<double>& { return r.arrays.DX; }},
        {"DY", [](const InputRegion& r) -> const std::vector<double>& { return r.arrays.DY; }},
        {"DZ", [](const InputRegion& r) -> const std::vector<double>& { return r.arrays.DZ; }},
        {"PERMX", [](const InputRegion& r) -> const std::vector<double>& { return r.arrays.PERMX; }},
        {"PERMY", [](const InputRegion& r) -> const std::vector<double>& { return r.arrays.PERMY; }},
        {"PERMZ", [](const InputRegion& r) -> const std::vector<double>& { return r.arrays.PERMZ; }},
    };
    return cases;
}

TEST(ArrayKeywords, PerCellArraysFollowTheCountRule)
{
    Deck deck;
    for (const CellArrayCase& c : cellArrays()) {
        const std::string kw = c.keyword;
        // The grid has 2 x 2 x 2 = 8 cells, so one value is spread to 8. The array is compared
        // within the same statement, before another read replaces the region.
        EXPECT_EQ(c.field(deck.read("DIMENS\n 2 2 2 /\n" + kw + "\n 0.25 /\n")), std::vector<double>(8, 0.25)) << kw;
        EXPECT_EQ(c.field(deck.read("DIMENS\n 2 2 2 /\n" + kw + "\n 1 2 3 4 5 6 7 0 /\n")),
                  (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 0}))
            << kw;
        // Nine values for eight cells give a warning and not a refusal, and the ninth value stays
        // in the array.
        const std::string out = deck.readAndCapture("DIMENS\n 2 2 2 /\n" + kw + "\n 9*1.5 /\n");
        EXPECT_EQ(c.field(deck.region()), std::vector<double>(9, 1.5)) << kw;
        EXPECT_NE(out.find(warningMessage(8)), std::string::npos) << kw << out;
    }
}

TEST(ArrayKeywordsDeathTest, PerCellArraysRefuseShortAndNegativeRecords)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CellArrayCase& c : cellArrays()) {
        const std::string kw = c.keyword;
        // 5*1 expands to five values, which is neither 1 nor 8.
        EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 2 2 /\n" + kw + "\n 5*1 /\n"), ExitedWithCode(1),
                    literal(countMessage(8)) + "$")
            << kw;
        // Values are checked before the count.
        EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 2 2 /\n" + kw + "\n 1 -5 /\n"), ExitedWithCode(1), literal(kNegative))
            << kw;
    }
    // A record without values counts as zero values and is refused, not taken as a request for
    // defaults.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 2 2 /\nPORO\n /\n"), ExitedWithCode(1), literal(countMessage(8)) + "$");
}

// The shared checks name the file, the keyword's line and the value or
// count that fails, before their own text.
TEST(DeckChecksDeathTest, MessagesNameFileLineKeywordAndValue)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* deck;
        const char* message;
    };
    const Case cases[] = {
        {"DIMENS\n 2 2 1 /\n-- porosity\nPORO\n 0.2\n -0.3 2*0.2 /\n",
         "ERROR! File .*DECK\\.txt, line 4, keyword PORO: value 2 is -0\\.3\\. "},
        {"DIMENS\n 2 2 1 /\nPORO\n 0.2 0.3 /\n",
         "ERROR! File .*DECK\\.txt, line 3, keyword PORO: 2 values are given\\. Number of elements for the "
         "current keyword must be either 1 or 4\\. Exit\\.\\.\\.$"},
        {"MODEL\n DEAD_OIL DEAD_OIL /\nCOREY\n 2 2 0.2 /\n",
         "File .*DECK\\.txt, line 3: COREY keyword: At least 5 parameters have to be specified"},
        {"DIMENS\n 2 -2 1 /\n", "ERROR! File .*DECK\\.txt, line 1, keyword DIMENS: value 2 is -2\\. "},
        // A handler's own message is followed by the place of its keyword.
        {"DIMENS\n 2 1 1 /\n\nTSTEP\n /\n",
         "TSTEP keyword: time step array is empty\\. Exit\\.\\.\\.\n\\(File .*DECK\\.txt, line 4, keyword TSTEP\\)\n$"},
        {"MINPV\n -1 /\n",
         "Parameter is negative\nMINPV keyword: Minimal pore volume specified incorrectly\\. Exit\\.\\.\\.\n"
         "\\(File .*DECK\\.txt, line 1, keyword MINPV\\)\n$"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(readDeckToDeath(c.deck), ExitedWithCode(1), c.message) << c.deck;
}

TEST(ArrayKeywords, ArraysBeforeDimensCountAgainstOneCell)
{
    Deck deck;
    // Before DIMENS the grid counts as one cell, so two values are one too many and draw the
    // warning. The later DIMENS with two cells neither refills nor cuts the array.
    const std::string out = deck.readAndCapture("PORO\n 0.1 0.2 /\nDIMENS\n 2 1 1 /\n");
    EXPECT_EQ(deck.region().grid.PORO, (std::vector<double>{0.1, 0.2}));
    EXPECT_NE(out.find(warningMessage(1)), std::string::npos);
}

TEST(ArrayKeywords, ZmfCountsComponentsTimesCells)
{
    Deck deck;
    // Without a component count in the deck there are three components, so two cells need 3 x 2 =
    // 6 values, and a single value is spread over the six.
    EXPECT_EQ(deck.read("DIMENS\n 2 1 1 /\nZMF\n 0.2 /\n").grid.ZMF, std::vector<double>(6, 0.2));
    EXPECT_EQ(deck.read("DIMENS\n 2 1 1 /\nZMF\n 1 2 3 4 5 6 /\n").grid.ZMF, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(ArrayKeywordsDeathTest, ZmfRefusesCellCountOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two values match the cell count but not components times cells, so they are refused.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 1 1 /\nZMF\n 0.5 0.5 /\n"), ExitedWithCode(1),
                literal(countMessage(6)) + "$");
}

TEST(ArrayKeywords, RecordsOverwriteFromTheFront)
{
    // The later values stay, and the user is told so at the default screen
    // level, with the keyword and both counts.
    Deck deck;
    // The second record has one value, but the array already holds eight. The count is therefore
    // met, nothing is spread, and 500 replaces the first value alone.
    std::string out = deck.readAndCapture("DIMENS\n 2 2 2 /\nPERMX\n 1 2 3 4 5 6 7 8 /\nPERMX\n 500 /\n");
    EXPECT_EQ(deck.region().arrays.PERMX, (std::vector<double>{500, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_NE(out.find("Warning: PERMX keyword: the record gives 1 values and replaces only the first 1 of the 8 "
                       "values the array already holds; the others keep their values.\n"),
              std::string::npos)
        << out;
    // EQUIL fills the pressure of the four cells with 250, so the single value 100 changes cell 0
    // only. It also withdraws the equilibrium flag, because explicit pressures now stand.
    out = deck.readAndCapture("DIMENS\n 4 1 1 /\nEQUIL\n 2500 250 /\nPRESSURE\n 100 /\n");
    EXPECT_FALSE(deck.region().grid.equilGiven);
    EXPECT_EQ(deck.region().grid.PRESSURE, (std::vector<double>{100, 250, 250, 250}));
    EXPECT_NE(out.find("Warning: PRESSURE keyword: the record gives 1 values and replaces only the first 1 of the 4"),
              std::string::npos)
        << out;
    // A first record, or one that covers the array, says nothing.
    out = deck.readAndCapture("DIMENS\n 2 1 1 /\nPORO\n 0.2 /\nPORO\n 0.1 0.3 /\n");
    EXPECT_EQ(deck.region().grid.PORO, (std::vector<double>{0.1, 0.3}));
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

TEST(ArrayKeywords, PermxCreatesMissingPermeabilityMultipliers)
{
    Deck deck;
    // A region opened by TSTEP starts without multipliers.
    deck.read("DIMENS\n 3 1 1 /\nTSTEP\n 1 /\nPERMX\n 100 /\nTSTEP\n 1 /\nMULTPERM\n 0.5 /\nPERMX\n 100 /\n"
              "PERMX\n 10 /\nTSTEP\n 1 /\n");
    // The first region plus one opened by each of the three TSTEP records; here the last one is
    // still present.
    ASSERT_EQ(deck.regions.size(), 4u);
    // Region 1 has PERMX but no MULTPERM, so the multipliers are created as 1.
    EXPECT_EQ(values(deck.region(1).arrays.MULTPERM), std::vector<double>(3, 1.0));
    // Region 2 gives MULTPERM 0.5 before two PERMX records: multipliers that exist are left alone
    // and not reset to 1.
    EXPECT_EQ(values(deck.region(2).arrays.MULTPERM), std::vector<double>(3, 0.5));
}

TEST(ArrayKeywords, PerComponentArrays)
{
    struct Case {
        const char* keyword;
        // A pointer to a member lets one loop check each array by name and type, without a
        // function for each keyword.
        std::vector<double> ComponentData::*field;
    };
    const Case cases[] = {
        {"PCRIT", &ComponentData::pcrit}, {"TCRIT", &ComponentData::tcrit}, {"ACF", &ComponentData::acf},
        {"MW", &ComponentData::mw},       {"VCRIT", &ComponentData::vcrit}, {"SSHIFT", &ComponentData::sshift},
        {"ENTHA", &ComponentData::entha}, {"ENTHB", &ComponentData::enthb}, {"ENTHC", &ComponentData::enthc},
        {"ENTHD", &ComponentData::enthd}, {"ENTHE", &ComponentData::enthe}, {"ENTHF", &ComponentData::enthf},
        {"HVR", &ComponentData::hvr},     {"EV", &ComponentData::ev},       {"CPG1", &ComponentData::cpg1},
        {"CPG2", &ComponentData::cpg2},   {"CPG3", &ComponentData::cpg3},   {"CPG4", &ComponentData::cpg4},
        {"CPL1", &ComponentData::cpl1},   {"CPL2", &ComponentData::cpl2},   {"CPL3", &ComponentData::cpl3},
        {"CPL4", &ComponentData::cpl4},   {"HVAPR", &ComponentData::hvapr}, {"TB", &ComponentData::tb},
    };
    Deck deck;
    for (const Case& c : cases) {
        const std::string kw = c.keyword;
        // Three components by default; negative values are accepted.
        const InputRegion& one = deck.read(kw + "\n 30.5 /\n");
        // The single value is spread over the components and not over the cells.
        EXPECT_EQ(one.fluid.components.*c.field, std::vector<double>(3, 30.5)) << kw;
        EXPECT_EQ(one.fluid.components.nc, 3) << kw;
        const InputRegion& all = deck.read(kw + "\n -1 2 -3 /\n");
        EXPECT_EQ(all.fluid.components.*c.field, (std::vector<double>{-1, 2, -3})) << kw;
    }
}

TEST(ArrayKeywordsDeathTest, PerComponentArrayRefusesTwoOfThree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One keyword from the fluid list and two from the thermal list stand for the rest; two values
    // are neither 1 nor 3.
    for (const char* kw : {"TCRIT", "CPG1", "TB"})
        EXPECT_EXIT(readDeckToDeath(std::string(kw) + "\n 1 2 /\n"), ExitedWithCode(1), literal(countMessage(3)) + "$")
            << kw;
}

// ---- DIMENS, ROCK, EQUIL, VOLUME, CONNSBASE -----------------------------------

TEST(GridKeywords, DimensSizesTheDefaultArrays)
{
    Deck deck;
    // 10 x 5 x 3 gives 150 cells. DIMENS also fills the arrays that have a default at that size:
    // temperature 373.15, flags active, permeability multipliers 1.
    const InputRegion& r = deck.read("DIMENS\n 10 5 3 /\n");
    EXPECT_EQ(r.grid.nx, 10);
    EXPECT_EQ(r.grid.ny, 5);
    EXPECT_EQ(r.grid.nz, 3);
    EXPECT_EQ(r.grid.nb, 150);
    EXPECT_EQ(r.grid.TEMP, std::vector<double>(150, 373.15));
    EXPECT_EQ(r.grid.ACTNUM, std::vector<std::int32_t>(150, 1));
    EXPECT_EQ(values(r.arrays.MULTPERM), std::vector<double>(150, 1.0));
}

TEST(GridKeywordsDeathTest, DimensRefusals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 10 5 /\n"), ExitedWithCode(1), literal(parameterMessage("DIMENS", 3, 2)));
    // The fourth value is not used as a dimension, but the sign check covers the whole record, so
    // -1 still ends the run.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 10 5 3 -1 /\n"), ExitedWithCode(1), literal(kNegative));
    // A zero dimension would give a negative connection count.
    for (const char* record : {"4 0 3", "0 1 1", "1 1 0"})
        EXPECT_EXIT(readDeckToDeath(std::string("DIMENS\n ") + record + " /\n"), ExitedWithCode(1),
                    literal(std::string("DIMENS keyword: every grid dimension must be at least 1, the record gives ") +
                            record + ". Exit...\n"))
            << record;
    // A cell count beyond 32 bits is refused instead of wrapping.
    const std::string overflow = "DIMENS keyword: number of grid blocks nx\\*ny\\*nz = 8000000000 lies outside the "
                                 "range of a 32-bit integer.*Exit\\.\\.\\.";
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2000 2000 2000 /\n"), ExitedWithCode(1), overflow);
    // The number in the message is 2147483647 squared: the product is tested after the first two
    // factors, and the run ends before the third is multiplied in.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2147483647 2147483647 2 /\n"), ExitedWithCode(1),
                "nx\\*ny\\*nz = 4611686014132420609 lies outside");
}

TEST(GridKeywords, Rock)
{
    struct Case {
        const char* record;
        double ref, comp, value3, value4, pvMult;
    };
    // Leaving values out and marking them with * are different things. Without items 3 to 5 the
    // defaults 1, 0 and 1 stay, whereas the markers in the third row turn items 3 and 4 into 0. A
    // sixth value is accepted and not used.
    const Case cases[] = {
        {"200 4e-5", 200, 4e-5, 1.0, 0.0, 1.0},
        {"200", 200, 0.0, 1.0, 0.0, 1.0},
        {"200 4e-5 * * 0.9", 200, 4e-5, 0.0, 0.0, 0.9},
        {"1 2 3 4 5 6", 1, 2, 3, 4, 5},
    };
    Deck deck;
    for (const Case& c : cases) {
        const GridData& grid = deck.read(std::string("ROCK\n ") + c.record + " /\n").grid;
        const RockCompressibility& rock = grid.rock;
        EXPECT_TRUE(grid.rockGiven) << c.record;
        EXPECT_DOUBLE_EQ(rock.referencePressure, c.ref) << c.record;
        EXPECT_DOUBLE_EQ(rock.compressibility, c.comp) << c.record;
        EXPECT_DOUBLE_EQ(rock.referenceTemperature, c.value3) << c.record;
        EXPECT_DOUBLE_EQ(rock.rockHeatCoefficient, c.value4) << c.record;
        EXPECT_DOUBLE_EQ(rock.poreVolumeMultiplier, c.pvMult) << c.record;
    }
}

TEST(GridKeywords, EquilAndPressure)
{
    Deck deck;
    // EQUIL after PRESSURE replaces the 100 in all 150 cells with its own 250; the opposite order
    // is covered by RecordsOverwriteFromTheFront. The third value, 7, is accepted without effect
    // on what is checked here.
    const InputRegion& r = deck.read("DIMENS\n 10 5 3 /\nPRESSURE\n 100 /\nEQUIL\n 2500 250 7 /\n");
    EXPECT_TRUE(r.grid.equilGiven);
    EXPECT_DOUBLE_EQ(r.grid.depth_in, 2500);
    EXPECT_EQ(r.grid.PRESSURE, std::vector<double>(150, 250));
}

TEST(GridKeywordsDeathTest, EquilAndRockRefusals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readDeckToDeath("EQUIL\n 2500 /\n"), ExitedWithCode(1), literal(parameterMessage("EQUIL", 2, 1)));
    EXPECT_EXIT(readDeckToDeath("EQUIL\n 2500 -1 /\n"), ExitedWithCode(1), literal(kNegative));
    EXPECT_EXIT(readDeckToDeath("ROCK\n 200 -4e-5 /\n"), ExitedWithCode(1), literal(kNegative));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 1 1 /\nVOLUME\n 1 -1 /\n"), ExitedWithCode(1), literal(kNegative));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nVOLUME\n 1 1 /\n"), ExitedWithCode(1),
                literal(countMessage(3)) + "$");
}

TEST(GridKeywords, VolumeReportsBulkAndPoreVolume)
{
    Deck deck;
    std::string out = deck.readAndCapture("DIMENS\n 10 5 3 /\nVOLUME\n 1000 /\n");
    EXPECT_EQ(deck.region().grid.VOLUME, std::vector<double>(150, 1000));
    // 150 cells of 1000 give 150000. Without porosity there is no pore volume line, and comparing
    // the whole output proves that it is missing.
    EXPECT_EQ(out, "-- Reservoir bulk volume = 150000 sm3, average cell bulk volume = 1000 sm3\n");
    // The porosity has to stand before VOLUME, because the report is written while VOLUME is read:
    // 0.2 x 150000 = 30000, or 200 for each cell.
    out = deck.readAndCapture("DIMENS\n 10 5 3 /\nPORO\n 0.2 /\nVOLUME\n 1000 /\n");
    EXPECT_EQ(out,
              "-- Reservoir bulk volume = 150000 sm3, average cell bulk volume = 1000 sm3\n"
              "-- Reservoir pore volume = 30000 sm3, average cell pore volume = 200 sm3\n");
}

TEST(GridKeywords, ConnsBaseLeavesTheSlashForTheKeywordLoop)
{
    Deck deck;
    // The handler reads its integer and stops there. The closing slash, on the same line or the
    // next, is left over and has to be harmless to the loop that looks for the next keyword; DEPTH
    // in between shows that it is.
    const InputRegion& r = deck.read("CONNSBASE\n 1 /\nDEPTH\n 3 /\nCONNSBASE\n -2\n/\n");
    EXPECT_EQ(r.grid.connsBase, -2);
    EXPECT_EQ(r.grid.DEPTH, std::vector<double>{3});
}

TEST(GridKeywordsDeathTest, ConnsBaseRefusesAWord)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readDeckToDeath("CONNSBASE\n one /\n"), ExitedWithCode(1),
                literal("CONNSBASE keyword: the base cell number is not an integer. Exit...\n"));
}

// ---- ACTNUM, ACTNUMBOX ---------------------------------------------------------

TEST(ActiveCells, ActnumMultipliesTheFlags)
{
    Deck deck;
    // A second record multiplies the flags cell by cell, so it can switch cells off but never on
    // again: cell 1 stays 0 although the second record gives 1, and cell 2 becomes 1 x 0 = 0.
    const InputRegion& r = deck.read("DIMENS\n 6 1 1 /\nACTNUM\n 1 0 1 1 0 1 /\nACTNUM\n 1 1 0 1 1 1 /\n");
    EXPECT_EQ(r.grid.ACTNUM, (std::vector<std::int32_t>{1, 0, 0, 1, 0, 1}));
    // The sign is tested on the product and not on the record: cell 1 is already 0, so 0 x -1 = 0
    // passes. The same -1 on an active cell is refused in ActnumRefusals.
    const InputRegion& two = deck.read("DIMENS\n 3 1 1 /\nACTNUM\n 2 0 1 /\nACTNUM\n 1 -1 1 /\n");
    EXPECT_EQ(two.grid.ACTNUM, (std::vector<std::int32_t>{2, 0, 1}));
}

TEST(ActiveCells, ActnumAfterGrowingDimensCoversEveryCell)
{
    Deck deck;
    // The flags filled by the first DIMENS are fewer than the cells: the
    // missing ones start active and ACTNUM writes no flag past the array.
    const InputRegion& r = deck.read("DIMENS\n 2 1 1 /\nDIMENS\n 4 1 1 /\nACTNUM\n 1 0 1 0 /\n");
    EXPECT_EQ(r.grid.ACTNUM, (std::vector<std::int32_t>{1, 0, 1, 0}));
}

TEST(ActiveCellsDeathTest, ActnumRefusals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string count = literal("Number of elements for the ACTNUM keyword must be equal to NB\n");
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nACTNUM\n 1 1 /\n"), ExitedWithCode(1), count);
    // ACTNUM is stricter than the shared count rule, which would keep a fourth value with a
    // warning.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nACTNUM\n 1 1 1 1 /\n"), ExitedWithCode(1), count);
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nACTNUM\n 1 -1 1 /\n"), ExitedWithCode(1), literal(kNegative));
    // The order of the keywords is enforced: once MINPV has been read, ACTNUM ends the run.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nMINPV\n 0.1 /\nACTNUM\n 1 1 1 /\n"), ExitedWithCode(1),
                literal("ACTNUM keyword should be specified before MINPV\n"));
}

TEST(ActiveCells, ActnumBox)
{
    struct Case {
        const char* record;
        // The last column belongs to the box, while endLayer is one past its last layer.
        int active, first, last, firstLayer, endLayer;
    };
    // The record gives first column, column count, first layer and end layer. "0 4 1 2" covers
    // columns 0 to 3 of layer 1, so 4 x 2 rows = 8 cells. "1 0" has no columns, so its last column
    // 0 lies before its first and no cell stays active. In "1 2 * 2" the marker stands for layer
    // 0, which gives 2 x 2 x 2 = 8. With a fifth value, as in the last row, the layer items are
    // not applied and the box spans the three layers.
    const Case cases[] = {
        {"1 2", 12, 1, 2, 0, 3},
        {"0 4 1 2", 8, 0, 3, 1, 2},
        {"1 0", 0, 1, 0, 0, 3},
        {"1 2 0", 12, 1, 2, 0, 3},
        {"1 2 * 2", 8, 1, 2, 0, 2},
        {"1 2 1 2 7", 12, 1, 2, 0, 3},
    };
    Deck deck;
    for (const Case& c : cases) {
        const InputRegion& r = deck.read(std::string("DIMENS\n 4 2 3 /\nACTNUMBOX\n ") + c.record + " /\n");
        ASSERT_EQ(r.grid.ACTNUM.size(), 24u) << c.record;
        int active = 0;
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 4; ++i) {
                    // Cells are numbered with the column running fastest, then the row, then the
                    // layer.
                    const int flag = r.grid.ACTNUM[(k * 2 + j) * 4 + i];
                    const bool inside = i >= c.first && i <= c.last && k >= c.firstLayer && k < c.endLayer;
                    EXPECT_EQ(flag, inside ? 1 : 0) << c.record << " cell " << i << "," << j << "," << k;
                    active += flag;
                }
        EXPECT_EQ(active, c.active) << c.record;
        EXPECT_EQ(r.controls.boxFirstColumn, c.first) << c.record;
        EXPECT_EQ(r.controls.boxLastColumn, c.last) << c.record;
        EXPECT_EQ(r.controls.boxFirstLayer, c.firstLayer) << c.record;
        // Despite its name the member holds the end layer, one past the last, unlike
        // boxLastColumn, which is inclusive. Loops over the box need < for layers and <= for
        // columns.
        EXPECT_EQ(r.controls.boxLastLayer, c.endLayer) << c.record;
    }
    // ACTNUM after the box only clears cells inside it.
    const InputRegion& r = deck.read("DIMENS\n 4 1 1 /\nACTNUMBOX\n 1 2 /\nACTNUM\n 1 0 1 1 /\n");
    // The box gives 0 1 1 0, and multiplying by 1 0 1 1 leaves cell 2 alone.
    EXPECT_EQ(r.grid.ACTNUM, (std::vector<std::int32_t>{0, 0, 1, 0}));
}

TEST(ActiveCells, ActnumBoxInALaterRegionUsesTheFirstGrid)
{
    Deck deck;
    // The box is measured against the 4 x 2 x 3 grid of the first region and not against the 2 x 2
    // x 2 of its own DIMENS, where column 3 would not exist. One column of 2 rows and 3 layers
    // gives the 6 active cells.
    deck.read("DIMENS\n 4 2 3 /\nTSTEP\n 1 /\nDIMENS\n 2 2 2 /\nACTNUMBOX\n 3 1 /\nTSTEP\n 1 /\n");
    const InputRegion& later = deck.region(1);
    ASSERT_EQ(later.grid.ACTNUM.size(), 24u);
    int active = 0;
    for (std::int32_t f : later.grid.ACTNUM) active += f;
    EXPECT_EQ(active, 6);
    EXPECT_EQ(later.grid.ACTNUM[3], 1);
}

TEST(ActiveCellsDeathTest, ActnumBoxOutsideTheGridIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two columns from column 3 end at 3 + 2 - 1 = 4, one beyond the last column 3. The message
    // prints inclusive bounds, so the end layer 3 appears as 2.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 4 2 3 /\nACTNUMBOX\n 3 2 /\n"), ExitedWithCode(1),
                literal("ACTNUMBOX keyword: the box of columns 3 to 4 and layers 0 to 2 does not lie inside the grid "
                       "of 4 columns and 3 layers. Exit...\n"));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 4 2 3 /\nACTNUMBOX\n 0 4 1 4 /\n"), ExitedWithCode(1),
                literal("ACTNUMBOX keyword: the box of columns 0 to 3 and layers 1 to 3 does not lie inside the grid "
                       "of 4 columns and 3 layers. Exit...\n"));
    // Shared by four malformed records. Where an item is negative or not a number, the parser
    // first prints a line of its own, which the last two patterns put in front.
    const std::string malformed = "ACTNUMBOX keyword: give the first column and the column count, optionally "
                                  "followed by the first layer and the end layer, as non-negative integers\\. "
                                  "Exit\\.\\.\\.";
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 4 2 3 /\nACTNUMBOX\n 1 /\n"), ExitedWithCode(1), malformed);
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 4 2 3 /\nACTNUMBOX\n * 2 /\n"), ExitedWithCode(1), malformed);
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 4 2 3 /\nACTNUMBOX\n 1 -2 /\n"), ExitedWithCode(1),
                "Parameter is negative\n" + malformed);
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 4 2 3 /\nACTNUMBOX\n 1 2 x 3 /\n"), ExitedWithCode(1),
                "Conversion to Numerical type error\n" + malformed);
}

// ---- TRANX, TRANY, TRANZ -------------------------------------------------------

void expectTwoPoint(const Connection& c, int a, int b, double t, int direction)
{
    // A two-point connection holds -t for its first cell and t for its second, so the order of the
    // cells carries the sign.
    EXPECT_EQ(cellsOf(c), (std::vector<int>{a, b}));
    EXPECT_EQ(coefficientsOf(c), (std::vector<double>{-t, t}));
    EXPECT_EQ(c.diffCoefficients[0].value, 0.0);
    EXPECT_EQ(c.diffCoefficients[1].value, 0.0);
    EXPECT_EQ(c.direction, direction);
    EXPECT_EQ(c.multiplier.value, 1.0);
}

TEST(Transmissibilities, BlocksOfTheStructuredList)
{
    Deck deck;
    // The list for 3 x 2 x 2 cells has 8 connections in x, 6 in y and 6 in z, 20 in all. The first
    // TRAN keyword creates the full list, and the blocks of directions not yet given stay at size
    // 0.
    const InputRegion& x = deck.read("DIMENS\n 3 2 2 /\nTRANX\n 5 /\n");
    EXPECT_EQ(x.grid.nconns, 20);
    ASSERT_EQ(x.grid.connections.size(), 20u);
    const int pairsX[8][2] = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8}, {9, 10}, {10, 11}};
    for (int n = 0; n < 8; ++n) expectTwoPoint(x.grid.connections[n], pairsX[n][0], pairsX[n][1], 5.0, 0);
    for (int n = 8; n < 20; ++n) EXPECT_EQ(x.grid.connections[n].size, 0);

    // The keywords come in the order z, y, x to show that the place of a block depends on the
    // direction and not on the order of reading.
    const InputRegion& all =
        deck.read("DIMENS\n 3 2 2 /\nTRANZ\n 3 /\nTRANY\n 2 /\nTRANX\n 1 2 3 4 5 6 7 8 9 10 11 12 /\n");
    ASSERT_EQ(all.grid.connections.size(), 20u);
    // Values are given per cell, and a connection takes the one of its lower cell. The values 3,
    // 6, 9 and 12 belong to the last column, which has no neighbour in x, and are not used.
    const double valuesX[8] = {1, 2, 4, 5, 7, 8, 10, 11};
    for (int n = 0; n < 8; ++n) expectTwoPoint(all.grid.connections[n], pairsX[n][0], pairsX[n][1], valuesX[n], 0);
    const int pairsY[6][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}};
    // The y block starts after the 8 x connections and the z block after 8 + 6 = 14.
    for (int n = 0; n < 6; ++n) expectTwoPoint(all.grid.connections[8 + n], pairsY[n][0], pairsY[n][1], 2.0, 1);
    for (int n = 0; n < 6; ++n) expectTwoPoint(all.grid.connections[14 + n], n, n + 6, 3.0, 2);
}

TEST(Transmissibilities, SingleColumnAndExtraValues)
{
    Deck deck;
    // With one column there are no x connections, so TRANX sets nothing, but it still creates the
    // list with the one y connection, which stays empty.
    const InputRegion& r = deck.read("DIMENS\n 1 2 1 /\nTRANX\n 4 /\n");
    EXPECT_EQ(r.grid.nconns, 1);
    ASSERT_EQ(r.grid.connections.size(), 1u);
    EXPECT_EQ(r.grid.connections[0].size, 0);
    // 13*1 and a 0 make 14 values for 12 cells, which is a warning and not a refusal.
    const std::string out = deck.readAndCapture("DIMENS\n 3 2 2 /\nTRANX\n 13*1 0 /\n");
    EXPECT_NE(out.find(warningMessage(12)), std::string::npos);
}

TEST(TransmissibilitiesDeathTest, Refusals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 2 2 /\nTRANX\n 11*1 /\n"), ExitedWithCode(1),
                literal(countMessage(12)) + "$");
    // The count is tested before the values.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 2 2 /\nTRANY\n 1 -1 /\n"), ExitedWithCode(1),
                literal(countMessage(12)) + "$");
    // The negative value belongs to the last cell, which lies in the last layer and has no z
    // connection. It is refused all the same, because the whole record is checked.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 2 2 /\nTRANZ\n 11*1 -1 /\n"), ExitedWithCode(1), literal(kNegative));
}

TEST(TransmissibilitiesDeathTest, ListOfAnotherSizeIsRefusedNotOverrun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // TPFACONNS leaves a list of one connection, while TRANX would write by the layout of the 20
    // structured ones; the size is therefore compared before anything is written.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 2 2 /\nTPFACONNS\n 1 0 1 5.0 /\nTRANX\n 1 /\n"), ExitedWithCode(1),
                literal("TRANX keyword: the connection list holds 1 connections, but the structured grid of 3 x 2 x 2 "
                       "cells has 20. TRANX cannot follow TPFACONNS or MPFACONNS with another count, nor a DIMENS "
                       "that changed the grid. Exit...\n"));
    // The same check after a changed grid: 4 x 4 x 1 cells have 3 x 4 + 4 x 3 = 24 connections,
    // while the list from the first grid holds 1.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 1 1 /\nTRANX\n 1 /\nDIMENS\n 4 4 1 /\nTRANY\n 1 /\n"),
                ExitedWithCode(1), "TRANY keyword: the connection list holds 1 connections, but the structured grid "
                                   "of 4 x 4 x 1 cells has 24\\.");
}

// ---- TPFACONNS, MPFACONNS ------------------------------------------------------

TEST(ConnectionLists, TwoPointConnections)
{
    Deck deck;
    // After the count come two cells and a coefficient for each connection. A marker of -1 adds a
    // further cell with its coefficient to the connection just read, so the second one has cells
    // 0, 1 and 2.
    const InputRegion& r = deck.read("DIMENS\n 3 1 1 /\nTPFACONNS\n 3  0 1 5.0  0 1 5.0 -1 2 0.5  1 2 2.0 /\n");
    EXPECT_EQ(r.grid.nconns, 3);
    ASSERT_EQ(r.grid.connections.size(), 3u);
    const Connection& a = r.grid.connections[0];
    EXPECT_EQ(cellsOf(a), (std::vector<int>{0, 1}));
    EXPECT_EQ(coefficientsOf(a), (std::vector<double>{-5, 5}));
    EXPECT_EQ(a.diffCoefficients[0].value, 0.0);
    EXPECT_EQ(a.multiplier.value, 1.0);
    // A listed connection belongs to no grid direction, so its direction must differ from the
    // codes 0, 1 and 2; the exact code is left open here.
    EXPECT_NE(a.direction, 0);
    EXPECT_NE(a.direction, 1);
    EXPECT_NE(a.direction, 2);
    const Connection& b = r.grid.connections[1];
    EXPECT_EQ(cellsOf(b), (std::vector<int>{0, 1, 2}));
    // The first cell gets minus the sum of the others, -(5 + 0.5) = -5.5, so the coefficients of a
    // stencil add up to zero.
    EXPECT_EQ(coefficientsOf(b), (std::vector<double>{-5.5, 5, 0.5}));
    EXPECT_EQ(cellsOf(r.grid.connections[2]), (std::vector<int>{1, 2}));

    // A marker of -0.5 truncates to 0: it starts the next connection.
    const InputRegion& m = deck.read("DIMENS\n 3 1 1 /\nTPFACONNS\n 2  0 1 5.0  -0.5 2 1.0 /\n");
    EXPECT_EQ(cellsOf(m.grid.connections[1]), (std::vector<int>{0, 2}));
    // CONNSBASE shifts the cell numbers; a repeated keyword replaces the list;
    // N = 0 empties it.
    const InputRegion& based =
        deck.read("DIMENS\n 3 1 1 /\nCONNSBASE\n 1 /\nTPFACONNS\n 2 1 2 1.0 2 3 1.0 /\nTPFACONNS\n 1 3 1 2.0 /\n");
    ASSERT_EQ(based.grid.connections.size(), 1u);
    // With base 1 the cells 3 and 1 become 2 and 0. They stay in the order given, because the
    // first cell is the one with the negative coefficient.
    EXPECT_EQ(cellsOf(based.grid.connections[0]), (std::vector<int>{2, 0}));
    const InputRegion& none = deck.read("DIMENS\n 3 1 1 /\nTRANX\n 1 /\nTPFACONNS\n 0 /\n");
    EXPECT_EQ(none.grid.nconns, 0);
    EXPECT_TRUE(none.grid.connections.empty());
}

TEST(ConnectionLists, StencilOfTheLimitSize)
{
    std::string record = "1 0 1 1.0";
    // Two cells from the start of the record and 254 added ones make 256, the largest stencil
    // accepted; MalformedRecordsAreRefused tries one more.
    for (int s = 2; s < 256; ++s) record += " -1 " + std::to_string(s) + " 1.0";
    Deck deck;
    const InputRegion& r = deck.read("DIMENS\n 256 1 1 /\nTPFACONNS\n " + record + " /\n");
    ASSERT_EQ(r.grid.connections.at(0).size, 256);
    // The first cell balances 255 coefficients of 1.0.
    EXPECT_DOUBLE_EQ(r.grid.connections[0].transCoefficients[0].value, -255.0);
}

TEST(ConnectionLists, MultiPointConnections)
{
    Deck deck;
    // Here a stencil starts with its size, followed by that many pairs of cell and coefficient.
    // The second has size 0 and stays an empty connection, and the two numbers after it are
    // ignored. The list made by TRANX is replaced.
    const InputRegion& r =
        deck.read("DIMENS\n 3 1 1 /\nTRANX\n 1 /\nMPFACONNS\n 2  3 0 1.0 1 -2.0 2 1.0  0  9 9 /\n");
    EXPECT_EQ(r.grid.nconns, 2);
    ASSERT_EQ(r.grid.connections.size(), 2u);
    const Connection& a = r.grid.connections[0];
    EXPECT_EQ(cellsOf(a), (std::vector<int>{0, 1, 2}));
    // The coefficients are stored as written; unlike in TPFACONNS, none is worked out from the
    // others.
    EXPECT_EQ(coefficientsOf(a), (std::vector<double>{1, -2, 1}));
    EXPECT_EQ(a.multiplier.value, 1.0);
    EXPECT_EQ(a.direction, -1);
    EXPECT_EQ(r.grid.connections[1].size, 0);
}

TEST(ConnectionListsDeathTest, CellsOutsideTheGrid)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The base is subtracted before the range is tested: with base 1, cell 0 becomes -1 and cell 4
    // becomes 3, beyond the last cell 2. The first two refusals concern the leading pair of a
    // connection, the third a cell added by a marker, which has a message of its own.
    const std::string tail = " is specified incorrectly: connection block number is either negative or greater than "
                             "NB - 1\n";
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nCONNSBASE\n 1 /\nTPFACONNS\n 1 0 1 1.0 /\n"), ExitedWithCode(1),
                literal("Connection list" + tail));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nCONNSBASE\n 1 /\nTPFACONNS\n 1 1 4 1.0 /\n"), ExitedWithCode(1),
                literal("Connection list" + tail));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nTPFACONNS\n 1 0 1 1.0 -1 3 1.0 /\n"), ExitedWithCode(1),
                literal("Connection list (TPFA)" + tail));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nMPFACONNS\n 1 2 0 1.0 -1 1.0 /\n"), ExitedWithCode(1),
                literal("Connection list (MPFA)" + tail));
}

TEST(ConnectionListsDeathTest, MalformedRecordsAreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* keyword;
        const char* record;
        const char* message;
    };
    // A message may be given by its beginning only. "2 0 1 1.0 -1 2 1.0 1 2" stops before the
    // coefficient of its second connection, "1 3 0 1.0 1 1.0" holds two of three pairs, and "3 0
    // 0" has two empty stencils and no third. The count 1e12 ends with the same text as a negative
    // one.
    const Case cases[] = {
        {"TPFACONNS", "", "Connection list (TPFA) is specified incorrectly: the record holds no connection count"},
        {"TPFACONNS", "-1", "Connection list (TPFA) is specified incorrectly: the connection count is negative"},
        {"TPFACONNS", "2 0 1 1.0", "Connection list (TPFA) is specified incorrectly: the record holds fewer values"},
        {"TPFACONNS", "2 0 1 1.0 -1 2 1.0 1 2",
         "Connection list (TPFA) is specified incorrectly: the record holds fewer values"},
        {"TPFACONNS", "1 0 1 1.0 -1 2", "Connection list (TPFA) is specified incorrectly: the record ends inside"},
        {"MPFACONNS", "1 -2 0 1.0", "Connection list (MPFA) is specified incorrectly: a stencil size is negative"},
        {"MPFACONNS", "1 3 0 1.0 1 1.0", "Connection list (MPFA) is specified incorrectly: the record holds fewer"},
        {"MPFACONNS", "3 0 0", "Connection list (MPFA) is specified incorrectly: the record holds fewer"},
        {"MPFACONNS", "1e12", "Connection list (MPFA) is specified incorrectly: the connection count is negative"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(readDeckToDeath(std::string("DIMENS\n 3 1 1 /\n") + c.keyword + "\n " + c.record + " /\n"),
                    ExitedWithCode(1), literal(c.message))
            << c.keyword << " " << c.record;

    std::string record = "1 0 1 1.0";
    // The loop adds cells 2 to 256, so the stencil has 257. The grid of 300 cells keeps the cell
    // numbers valid, which leaves the size as the sole reason for the refusal.
    for (int s = 2; s < 257; ++s) record += " -1 " + std::to_string(s) + " 1.0";
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 300 1 1 /\nTPFACONNS\n " + record + " /\n"), ExitedWithCode(1),
                literal("Connection list (TPFA) is specified incorrectly: a stencil holds more than 256 cells. "
                       "Exit...\n"));
}

// ---- multipliers ------------------------------------------------------------

const char* kGrid222 = "DIMENS\n 2 2 2 /\nTRANX\n 1 /\nTRANY\n 1 /\nTRANZ\n 1 /\n";

// The bounds-checked at() turns a list that is shorter than the test assumes into a test failure
// instead of a read past its end.
std::vector<double> multipliers(const InputRegion& r, int first, int count)
{
    std::vector<double> v;
    for (int n = first; n < first + count; ++n) v.push_back(r.grid.connections.at(n).multiplier.value);
    return v;
}

TEST(Multipliers, FieldModeBeforeAnyConnectionList)
{
    Deck deck;
    const std::string out =
        deck.readAndCapture("DIMENS\n 2 1 1 /\nMULTX\n 0.5 /\nMULTY\n 1 2 /\nMULTZ\n 3 /\nMULTPERM\n 0.1 0.2 /\n");
    const InputRegion& r = deck.region();
    EXPECT_EQ(values(r.arrays.MULTX), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(values(r.arrays.MULTY), (std::vector<double>{1, 2}));
    EXPECT_EQ(values(r.arrays.MULTZ), (std::vector<double>{3, 3}));
    EXPECT_EQ(values(r.arrays.MULTPERM), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(out,
              "MULTX applied to X-permeability field.\nMULTY applied to Y-permeability field.\n"
              "MULTZ applied to Z-permeability field.\n");
    // More values than cells: one warning, the field keeps them all.
    const std::string warned = deck.readAndCapture("DIMENS\n 2 1 1 /\nMULTX\n 1 2 3 /\n");
    EXPECT_EQ(values(deck.region().arrays.MULTX), (std::vector<double>{1, 2, 3}));
    EXPECT_NE(warned.find(warningMessage(2)), std::string::npos);
}

TEST(Multipliers, ListModeOnGridConnections)
{
    Deck deck;
    // The 2 x 2 x 2 grid has 4 connections in each direction, so x takes 0 to 3, y 4 to 7 and z 8
    // to 11. In z the lower cells are 0 to 3, hence 1, 2, 3, 4. Screen level 3 is used to see the
    // index message, whose number is one past the last connection of the block.
    std::string out = deck.readAndCapture(std::string(kGrid222) + "MULTZ\n 1 2 3 4 5 6 7 8 /\n", 3);
    EXPECT_EQ(multipliers(deck.region(), 8, 4), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(multipliers(deck.region(), 0, 8), std::vector<double>(8, 1.0));
    EXPECT_NE(out.find("MULTZ modified connection up to 12 index\n"), std::string::npos) << out;

    out = deck.readAndCapture(std::string(kGrid222) + "MULTY\n 1 2 3 4 5 6 7 8 /\n", 3);
    // The y pairs are 0-2, 1-3, 4-6 and 5-7, so the values of the lower cells 0, 1, 4 and 5 are
    // used.
    EXPECT_EQ(multipliers(deck.region(), 4, 4), (std::vector<double>{1, 2, 5, 6}));
    EXPECT_NE(out.find("MULTY modified connection up to 8 index\n"), std::string::npos) << out;

    out = deck.readAndCapture(std::string(kGrid222) + "MULTX\n 7 /\nMULTX\n 1 2 3 4 5 6 7 8 /\n", 3);
    // The second MULTX replaces the first and is not multiplied with it; otherwise the result
    // would be 7, 21, 35 and 49.
    EXPECT_EQ(multipliers(deck.region(), 0, 4), (std::vector<double>{1, 3, 5, 7}));
    EXPECT_NE(out.find("MULTX modified connection up to 4 index\n"), std::string::npos) << out;
    // Coefficients are untouched.
    EXPECT_EQ(coefficientsOf(deck.region().grid.connections[0]), (std::vector<double>{-1, 1}));

    // With a single column the x block is empty, so the index stays at 0 and the keyword has no
    // effect.
    out = deck.readAndCapture("DIMENS\n 1 2 2 /\nTRANY\n 1 /\nMULTX\n 2 /\n", 3);
    EXPECT_NE(out.find("MULTX modified connection up to 0 index\n"), std::string::npos) << out;
}

TEST(Multipliers, MultxyzOnListedConnections)
{
    Deck deck;
    const std::string out =
        deck.readAndCapture("DIMENS\n 3 1 1 /\nTPFACONNS\n 2 0 1 1.0 1 2 1.0 /\nMULTXYZ\n 0.5 0.25 /\n", 3);
    EXPECT_EQ(multipliers(deck.region(), 0, 2), (std::vector<double>{0.5, 0.25}));
    EXPECT_NE(out.find("MULTXYZ modified connection up to 1 index\n"), std::string::npos) << out;
    // MULTX on a single-column grid tests no connection.
    deck.read("DIMENS\n 1 3 1 /\nTPFACONNS\n 1 0 1 1.0 /\nMULTX\n 2 /\n");
    // On a grid with several columns MULTX refuses a listed connection, as the next test shows.
    // With one column it has no x connections to look at, so it returns without effect and the
    // multiplier stays 1.
    EXPECT_EQ(multipliers(deck.region(), 0, 1), std::vector<double>{1.0});
}

TEST(MultipliersDeathTest, WrongKindOfConnectionsAlwaysReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string tpfa = "DIMENS\n 3 1 1 /\nTPFACONNS\n 2 0 1 1.0 1 2 1.0 /\n";
    // Written whatever the verbosity: screen and file level 0 (VERBOSE SILENT).
    EXPECT_EXIT(readDeckToDeath(tpfa + "MULTX\n 2 /\n", 0, 0), ExitedWithCode(255),
                literal("Error: MULTX keyword cannot be used with TPFACONNS, use MULTXYZ instead.\n"));
    EXPECT_EXIT(readDeckToDeath(std::string(kGrid222) + "MULTXYZ\n 1 /\n", 0, 0), ExitedWithCode(255),
                literal("Error: MULTXYZ keyword cannot be used with TRANX, TRANY or TRANZ, use MULTX, MULTY and "
                       "MULTZ instead.\n"));
    // MULTY would start past the end of a shorter list.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 2 1 /\nTPFACONNS\n 1 0 1 1.0 /\nMULTY\n 2 /\n"), ExitedWithCode(1),
                literal("Error: MULTY keyword: the connection list holds only 1 connections, fewer than the "
                       "structured grid of 2 x 2 x 1 cells has. Exit...\n"));
    // Without a connection list MULTXYZ has nothing to apply to and stores
    // nothing in a permeability field.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 1 1 /\nMULTXYZ\n 2 /\n"), ExitedWithCode(1),
                "MULTXYZ keyword: there is no connection list to apply it to.*Exit\\.\\.\\.");
}

TEST(MultipliersDeathTest, CountsAndSigns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 2 1 /\nMULTX\n 1 2 /\n"), ExitedWithCode(1),
                literal(countMessage(4)) + "$");
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 1 1 /\nMULTZ\n 1 -2e-9 /\n"), ExitedWithCode(1), literal(kNegative));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 2 1 1 /\nMULTPERM\n -1 /\n"), ExitedWithCode(1), literal(kNegative));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nMULTPERM\n 1 1 /\n"), ExitedWithCode(1),
                literal(countMessage(3)) + "$");
    // Four values for two connections would draw a warning at most, but the surplus ones are
    // checked for their sign as well.
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nTPFACONNS\n 2 0 1 1.0 1 2 1.0 /\nMULTXYZ\n 1 1 1 -1 /\n"),
                ExitedWithCode(1), literal(kNegative));
}

TEST(Multipliers, TinyNegativeValuePasses)
{
    Deck deck;
    // The value lies within the tolerance of the sign check and is stored as it is, not rounded up
    // to 0.
    EXPECT_EQ(values(deck.read("DIMENS\n 1 1 1 /\nMULTX\n -1e-10 /\n").arrays.MULTX), std::vector<double>{-1e-10});
}

// ---- ZI, TEMP, RTEMP, MINPV, PARTITION ------------------------------------------

TEST(CompositionAndTemperature, ZiTempRtemp)
{
    Deck deck;
    // The composition is stored component by component: the value of one component is repeated for
    // the two cells before the next component follows.
    EXPECT_EQ(deck.read("DIMENS\n 2 1 1 /\nZI\n 0.1 0.3 0.6 /\n").grid.ZMF,
              (std::vector<double>{0.1, 0.1, 0.3, 0.3, 0.6, 0.6}));
    // ZI rewrites the whole array, so nothing is left of the earlier ZMF. A fourth value for three
    // components is ignored.
    EXPECT_EQ(deck.read("DIMENS\n 2 1 1 /\nZMF\n 6*9 /\nZI\n 0.1 0.3 0.6 0.9 /\n").grid.ZMF,
              (std::vector<double>{0.1, 0.1, 0.3, 0.3, 0.6, 0.6}));
    // One reservoir temperature replaces the values of the single cells, including those set by an
    // earlier TEMP.
    EXPECT_EQ(deck.read("DIMENS\n 3 1 1 /\nTEMP\n 300 310 320 /\nRTEMP\n 350 /\n").grid.TEMP,
              std::vector<double>(3, 350));
}

TEST(CompositionAndTemperatureDeathTest, Refusals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readDeckToDeath("ZI\n 0.5 0.5 /\n"), ExitedWithCode(1), literal(parameterMessage("ZI", 3, 2)));
    // Two values are also too few for three components, so this message shows that the sign is
    // checked before the count.
    EXPECT_EXIT(readDeckToDeath("ZI\n 0.5 -0.5 /\n"), ExitedWithCode(1), literal(kNegative));
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nTEMP\n 300 300 /\n"), ExitedWithCode(1),
                literal(countMessage(3)) + "$");
    EXPECT_EXIT(readDeckToDeath("DIMENS\n 3 1 1 /\nRTEMP\n -300 /\n"), ExitedWithCode(1), literal(kNegative));
}

TEST(MinimumPoreVolume, WordsAndFix)
{
    struct Case {
        const char* record;
        double minpv;
        bool fix;
    };
    // The word FIX is matched in either case, another word such as NOFIX leaves the flag off, and
    // a limit of 0 is valid.
    const Case cases[] = {{"0.5 FIX", 0.5, true}, {"0.5 fix", 0.5, true}, {"0.5", 0.5, false},
                          {"0", 0.0, false},      {"2e-3 NOFIX", 2e-3, false}};
    Deck deck;
    for (const Case& c : cases) {
        const GridData& g = deck.read(std::string("MINPV\n ") + c.record + " /\n").grid;
        EXPECT_DOUBLE_EQ(g.minPoreVolume, c.minpv) << c.record;
        EXPECT_EQ(g.fixMinPoreVolume, c.fix) << c.record;
        EXPECT_TRUE(g.minPoreVolumeGiven) << c.record;
    }
}

TEST(MinimumPoreVolumeDeathTest, Refusals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string msg = literal("MINPV keyword: Minimal pore volume specified incorrectly. Exit...\n");
    // A pore volume limit has no default, so a marker is refused. The parser prints its own reason
    // first and the handler adds its message.
    EXPECT_EXIT(readDeckToDeath("MINPV\n * /\n"), ExitedWithCode(1), "No default value is available\n" + msg);
    EXPECT_EXIT(readDeckToDeath("MINPV\n -1 /\n"), ExitedWithCode(1), "Parameter is negative\n" + msg);
    // An empty record has no first word to parse.
    EXPECT_EXIT(readDeckToDeath("MINPV\n /\n"), ExitedWithCode(1), msg);
}

TEST(PartitionFiles, NamesBelowTheDeckDirectoryOrAbsolute)
{
    Deck deck;
    // Has to be a reference: the directory is known only after the first read below, and a copy
    // taken here would stay empty.
    const std::string& dir = deck.inputDirectory;
    // An empty record sets no file name, and the reader still goes on to DEPTH.
    const GridData& none = deck.read("PARTITION\n / \nDEPTH\n 1 /\n").grid;
    EXPECT_TRUE(none.reservoirPartitionFile.empty());
    EXPECT_EQ(none.DEPTH, std::vector<double>{1});

    // File names keep the case written in the deck.
    const GridData& one = deck.read("PARTITION\n a.bin /\n").grid;
    EXPECT_EQ(one.reservoirPartitionFile, dir + "a.bin");
    EXPECT_TRUE(one.secondPartitionFile.empty());

    const GridData& two = deck.read("PARTITION\n a.bin Part_B.bin /\nDEPTH\n 2 /\n").grid;
    EXPECT_EQ(two.reservoirPartitionFile, dir + "a.bin");
    EXPECT_EQ(two.secondPartitionFile, dir + "Part_B.bin");
    EXPECT_EQ(two.DEPTH, std::vector<double>{2});

    // A marker means different things in the two places: the first is taken as a file name and put
    // below the deck directory, while the second leaves the name empty.
    const GridData& star = deck.read("PARTITION\n * * /\n").grid;
    EXPECT_EQ(star.reservoirPartitionFile, dir + "*");
    EXPECT_TRUE(star.secondPartitionFile.empty());

    // An absolute path is used as it stands.
    const GridData& abs = deck.read("PARTITION\n /data/part.bin b.bin /\n").grid;
    EXPECT_EQ(abs.reservoirPartitionFile, "/data/part.bin");
    EXPECT_EQ(abs.secondPartitionFile, dir + "b.bin");
}

// ---- thermal section ----------------------------------------------------------

TEST(ThermalKeywords, Temr)
{
    Deck deck;
    // DEPTH follows to show that the handler leaves the reader at the right place after its single
    // number.
    const InputRegion& r = deck.read("TEMR\n 288.15 /\nDEPTH\n 4 /\n");
    EXPECT_DOUBLE_EQ(r.fluid.referenceTemperature, 288.15);
    EXPECT_EQ(r.grid.DEPTH, std::vector<double>{4});
    // Zero is accepted; the refusal tested below is for a negative temperature.
    EXPECT_DOUBLE_EQ(deck.read("TEMR\n 0 /\n").fluid.referenceTemperature, 0.0);
    // The exponent may be written with D, as in Fortran: 2.5D2 is 250.
    EXPECT_DOUBLE_EQ(deck.read("TEMR\n 2.5D2 /\n").fluid.referenceTemperature, 250.0);
    // The thermal list ends at CPG4 for this family, so a similar name is reported as unknown and
    // not matched by its beginning.
    const std::string out = deck.readAndCapture("CPG5\n 1 /\n");
    EXPECT_NE(out.find("****** Keyword not found ******"), std::string::npos);
}

TEST(ThermalKeywordsDeathTest, TemrRefusals)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readDeckToDeath("TEMR\n -1 /\n"), ExitedWithCode(1), literal("TEMR must be more than zero. Exit...\n"));
    EXPECT_EXIT(readDeckToDeath("TEMR\n warm /\n"), ExitedWithCode(1),
                literal("TEMR keyword: the reference temperature is not a number. Exit...\n"));
}

// ---- example deck -------------------------------------------------------------------

TEST(ExampleDeck, DeadOil2dReadsEndToEnd)
{
    // TRUX_SOURCE_DIR has to be defined by the build, so that the deck is found whatever directory
    // the test runs in.
    const std::string path = std::string(TRUX_SOURCE_DIR) + "/examples/deadoil_2d/TRUX.txt";
    SimulatorKeywordTable table;
    registerDeckKeywords(table);
    std::vector<InputRegion*> regions;
    {
        // The reader lives in a block of its own and is gone before the regions are checked; they
        // outlive it because the vector belongs to the test.
        SimulatorInputReader reader(path, regions, table);
        testing::internal::CaptureStdout();
        reader.readAll();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Keyword not found"), std::string::npos) << out;
        // The volumes follow from DX, DY and DZ when the first region is
        // loaded; the deck gives no VOLUME, so reading reports none.
        EXPECT_EQ(out.find("-- Reservoir bulk volume"), std::string::npos) << out;
    }
    // Two report periods; the region opened by the last TSTEP is dropped.
    ASSERT_EQ(regions.size(), 2u);
    const InputRegion& r = *regions[0];
    const int nb = 10 * 10;
    EXPECT_EQ(r.grid.nb, nb);
    EXPECT_EQ(r.fluid.nc, 2);
    EXPECT_EQ(r.fluid.np, 2);
    EXPECT_EQ(r.arrays.DX, std::vector<double>(nb, 50.0));
    ASSERT_EQ(r.arrays.PERMX.size(), static_cast<std::size_t>(nb));
    // Cells 49 and 50 lie on either side of the middle of the 100 cells, where the permeability
    // changes from 200 to 100. An array shifted by one cell would fail here.
    EXPECT_EQ(r.arrays.PERMX[49], 200.0);
    EXPECT_EQ(r.arrays.PERMX[50], 100.0);
    EXPECT_EQ(r.arrays.PERMZ, std::vector<double>(nb, 10.0));
    EXPECT_EQ(r.grid.PORO, std::vector<double>(nb, 0.2));
    EXPECT_EQ(r.grid.PRESSURE, std::vector<double>(nb, 200.0));
    EXPECT_FALSE(r.grid.equilGiven);
    EXPECT_EQ(r.grid.SWAT, std::vector<double>(nb, 0.2));
    EXPECT_EQ(r.grid.TEMP, std::vector<double>(nb, 350.0));
    EXPECT_DOUBLE_EQ(r.grid.rock.referencePressure, 200.0);
    EXPECT_DOUBLE_EQ(r.grid.rock.compressibility, 4e-5);
    EXPECT_EQ(values(r.arrays.MULTPERM), std::vector<double>(nb, 1.0));
    int active = 0;
    for (std::int32_t f : r.grid.ACTNUM) active += f;
    // Two cells are switched off, 44 and 45, so the sum of the flags is 98; the sum also shows
    // that no other cell is affected.
    EXPECT_EQ(active, nb - 2);
    EXPECT_EQ(r.grid.ACTNUM[44], 0);
    EXPECT_EQ(r.grid.ACTNUM[45], 0);
    EXPECT_DOUBLE_EQ(r.grid.minPoreVolume, 1e-3);
    ASSERT_EQ(r.wellOptions.wellSpecs.size(), 2u);
    const WellSpecRecord& inj = r.wellOptions.wellSpecs.at("INJ");
    EXPECT_EQ(inj.wellType, 1);
    EXPECT_EQ(inj.injectedFluid, 0);
    EXPECT_EQ(inj.controlMode, 3);
    // Injection is stored with a negative sign.
    EXPECT_DOUBLE_EQ(inj.injectionRate, -200.0);
    EXPECT_DOUBLE_EQ(inj.targetBhp, 300.0);
    ASSERT_EQ(inj.completions.size(), 1u);
    // Completions hold cell numbers counted from 0: the injector sits in the first cell and the
    // producer in cell 99, the last of the 100.
    EXPECT_EQ(inj.completions[0].cell, 0);
    const WellSpecRecord& prod = r.wellOptions.wellSpecs.at("PROD");
    EXPECT_EQ(prod.wellType, -1);
    EXPECT_EQ(prod.controlMode, 0);
    EXPECT_DOUBLE_EQ(prod.targetBhp, 150.0);
    ASSERT_EQ(prod.completions.size(), 1u);
    EXPECT_EQ(prod.completions[0].cell, 99);
    // These are the lengths of the steps and not points in time, which is why the second period
    // can hold 30 twice.
    EXPECT_EQ(r.controls.reportSteps, (std::vector<double>{10.0, 20.0}));
    // The second period keeps the grid dimensions and the wells.
    const InputRegion& second = *regions[1];
    EXPECT_EQ(second.grid.nb, nb);
    ASSERT_EQ(second.wellOptions.wellSpecs.size(), 2u);
    // The target changes from 150 to 120 in the second period, while the completions given in the
    // first are carried over.
    EXPECT_DOUBLE_EQ(second.wellOptions.wellSpecs.at("PROD").targetBhp, 120.0);
    EXPECT_EQ(second.wellOptions.wellSpecs.at("INJ").completions.size(), 1u);
    EXPECT_EQ(second.controls.reportSteps, (std::vector<double>{30.0, 30.0}));
    // The reader fills the vector with plain pointers and leaves them to the caller, so the test
    // has to delete them.
    for (InputRegion* p : regions) delete p;
}

}  // namespace

namespace {

constexpr DeckOptionWord kFormats[] = {{"ASCII", 0}, {"HDF5", 1}, {"NO", 2}};

TEST(OptionWords, WordGivesItsCode)
{
    // Starts at a value that stands for none of the words, so the check fails if the parser writes
    // nothing.
    int code = -1;
    parseOptionWord("HDF5", kFormats, code);
    EXPECT_EQ(code, 1);
    parseOptionWord("NO", kFormats, code);
    EXPECT_EQ(code, 2);
}

TEST(OptionWordsDeathTest, WordOutsideTheListIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto parse = [](const std::string& word) {
        // Takes effect in the child process alone and makes the message visible to the death test,
        // which looks at stderr.
        dup2(2, 1);
        int code = 0;
        parseOptionWord(word, kFormats, code);
    };
    // HDF is the beginning of HDF5 but not the whole word, so it is refused. The message lists the
    // accepted words in the order of the table, so reordering kFormats changes the text expected
    // here.
    EXPECT_EXIT(parse("HDF"), ExitedWithCode(1),
                literal("you should not enter HDF but one of the following:\n\tASCII\n\tHDF5\n\tNO\n"));
}

}  // namespace
