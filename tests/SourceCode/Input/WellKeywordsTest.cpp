// Deck keywords of the well section: well records and perforations, controls
// and injected streams, multisegment wells, pseudo-well cells and rate
// conditions, with every refusal.  Short decks are written to a scratch
// directory and read through the simulator deck reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Common/Logger.h"
#include "Layout/PhaseIndices.h"
#include "Input/DeckKeywords.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorInputReader.h"
#include "Input/WellKeywords.h"

#include "InputTestSupport.h"

namespace {

using namespace input_test;
using testing::ExitedWithCode;

const std::string kNoDefault = "No default value is available\n";
const std::string kNegative = "Parameter is negative\n";
const std::string kConversion = "Conversion to Numerical type error\n";

// Test-only keyword NCOMP: sets the component count of the working region.
bool testComponentCount(SimulatorInputReader& reader, const std::string& keyword)
{
    // A false return tells the keyword table that this group does not own the word; true means its
    // record has been consumed.
    if (keyword != "NCOMP") return false;
    std::vector<int> v;
    reader.stream >> v;
    // The count decides how many fractions later records need: with 2, a PSEUDOWELLS row needs 7 +
    // 2 = 9 values. It must therefore stand before those keywords in a deck. An empty record makes
    // at() throw.
    reader.workingRegion->fluid.nc = v.at(0);
    return true;
}

// Test-only TSTEP: opens the next region, which starts from a copy of the
// one it closes.
bool testTstep(SimulatorInputReader& reader, const std::string& keyword)
{
    if (keyword != "TSTEP") return false;
    std::vector<double> steps;
    // The step is read just to take the record off the stream, and its value is not used.
    reader.stream >> steps;
    // A copy by value, taken before startNewRegion, so the assignment does not depend on what that
    // call does to workingRegion or to the storage behind it.
    const InputRegion closed = *reader.workingRegion;
    *reader.startNewRegion() = closed;
    return true;
}

// Reads deck text with the real deck keywords plus the two test keywords, and gives access to the
// regions that result. Tests that compare several decks build one Deck per case so that records of
// one case cannot reach the next.
class Deck : public DeckRegions {
public:
    InputRegion& read(const std::string& text)
    {
        // The table is rebuilt on each read, so a second read on the same Deck does not register
        // the groups twice.
        SimulatorKeywordTable table;
        registerDeckKeywords(table);
        table.addGroup(testComponentCount);
        table.addGroup(testTstep);
        readFile("DECK.txt", text, table, false);
        return region();
    }
    // Same path as read, but returns what was printed at the given screen level. The regions stay
    // in the Deck, so a test can check the text and the stored values of one run.
    std::string readAndCapture(const std::string& text, int screenLevel = 1)
    {
        return captureStdout(screenLevel, [&] { read(text); });
    }
    // Looks the well up with at(), so a missing well throws instead of yielding an empty record.
    // Names are stored in upper case: a deck that writes w1 is queried as W1.
    const WellSpecRecord& well(const std::string& name, std::size_t r = 0)
    {
        return region(r).wellOptions.wellSpecs.at(name);
    }
};

// Reads a deck that must end the process; its messages go to stderr.
void readDeckToDeath(const std::string& text)
{
    // Runs inside the child process of EXPECT_EXIT. If read returned normally, the child would not
    // have exited by itself and the assertion would fail.
    Deck deck;
    prepareDyingRead();
    deck.read(text);
}

// One refused deck: a label for the failure report, the deck text, and text that must occur in the
// child's error output. The message may be just a part of the output; some cases stop after the
// first word of an option list.
struct Refusal {
    const char* what;
    std::string deck;
    std::string message;
};

// Runs each deck in its own child process and requires exit code 1 as well as the message, so a
// crash or a normal end does not pass as a refusal.
void expectRefusals(const std::vector<Refusal>& cases)
{
    // In this style the child starts the test program again and runs the test from its beginning
    // up to the assertion concerned. Setup before the loop, such as setPhaseIndices, is thus
    // repeated in the child, and the cases must come in the same order on each run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Refusal& c : cases)
        EXPECT_EXIT(readDeckToDeath(c.deck), ExitedWithCode(1), literal(c.message)) << c.what;
}

// A 10 x 10 x 5 grid with well W1 at column 2, row 3.
const std::string kGrid = "DIMENS\n10 10 5 /\n";
// Built from kGrid, which must stay defined above it, as constants of one file are initialised
// from top to bottom. The depth of 1000 is the reference depth that WELSEGS later falls back on.
const std::string kW1 = kGrid + "WELSPECS\nW1 G1 2 3 1000 /\n/\n";

std::vector<int> cellsOf(const WellSpecRecord& w)
{
    std::vector<int> v;
    for (const CompletionRecord& c : w.completions) v.push_back(c.cell);
    return v;
}

// Segments are stored from 0 while the deck counts from 1: segment 4 in a row appears here as 3,
// and 0 in a row as -1, meaning not specified.
std::vector<int> segmentsOf(const WellSpecRecord& w)
{
    std::vector<int> v;
    for (const CompletionRecord& c : w.completions) v.push_back(c.segment);
    return v;
}

// Status 0 is open and -1 is shut.
std::vector<int> statusesOf(const WellSpecRecord& w)
{
    std::vector<int> v;
    for (const CompletionRecord& c : w.completions) v.push_back(c.status);
    return v;
}

// ---- dispatch -----------------------------------------------------------------

TEST(WellKeywords, WellSectionListInComparisonOrder)
{
    // Compares the whole list, so a keyword that is added, removed or moved within the well
    // section fails here.
    EXPECT_EQ(deckKeywordLists().well.keywords(),
              (std::vector<std::string>{"COMPDAT", "WELSPECS", "PSEUDOWELLS", "WCONPROD", "WCONINJE", "WELLSTRE",
                                        "WELL_RATES_AT", "WELSEGS"}));
}

// ---- option words -------------------------------------------------------------

TEST(WellKeywords, OptionWordCodes)
{
    // 99 is no valid code, so a parser that leaves its output untouched fails on the first word.
    // In the later lists the first expected code differs from the last one of the list before,
    // which gives the same protection.
    int code = 99;
    const std::pair<const char*, int> status[] = {{"OPEN", 0}, {"SHUT", -1}};
    for (auto [w, c] : status) {
        parseWellStatus(w, code);
        EXPECT_EQ(code, c) << w;
    }
    const std::pair<const char*, int> direction[] = {{"X", 0}, {"Y", 1}, {"Z", 2}};
    for (auto [w, c] : direction) {
        parsePerforationDirection(w, code);
        EXPECT_EQ(code, c) << w;
    }
    // LRAT and RESV are valid words for this parser; it is WCONPROD that refuses them afterwards,
    // with its own message.
    const std::pair<const char*, int> producer[] = {{"BHP", 0},  {"GRAT", 1}, {"ORAT", 2},
                                                    {"WRAT", 3}, {"LRAT", 4}, {"RESV", 5}};
    for (auto [w, c] : producer) {
        parseProducerControl(w, code);
        EXPECT_EQ(code, c) << w;
    }
    // These codes are a fixed numbering of injected streams, separate from the phase indices that
    // parsePhaseIndex returns: GAS is 1 here whatever setPhaseIndices was given.
    const std::pair<const char*, int> phase[] = {{"WATER", 0}, {"GAS", 1}, {"STEAM-GAS", 2}, {"OIL", 3}};
    for (auto [w, c] : phase) {
        parseInjectedPhase(w, code);
        EXPECT_EQ(code, c) << w;
    }
    // RATE follows the injected phase; an unknown phase leaves the code.
    const std::pair<int, int> rate[] = {{0, 3}, {1, 1}, {2, 1}, {3, 2}};
    // The results are the producer codes for the matching rate: water (0) gives 3 as WRAT does,
    // gas and steam-gas (1 and 2) give 1 as GRAT does, oil (3) gives 2 as ORAT does. The phase
    // must therefore be known before the control word is parsed.
    for (auto [p, c] : rate) {
        parseInjectorControl("RATE", p, code);
        EXPECT_EQ(code, c) << p;
    }
    // 7 is no control code, so finding it again after the call proves that nothing was written for
    // phase 9.
    code = 7;
    parseInjectorControl("RATE", 9, code);
    EXPECT_EQ(code, 7);
    parseInjectorControl("BHP", 3, code);
    EXPECT_EQ(code, 0);

    struct Drop {
        const char* word;
        int terms, friction;
    };
    // The friction flag is 1 as soon as the word holds F. The terms code adds 1 for A and 2 for V,
    // so HFAV gives 3.
    for (const Drop& d : {Drop{"H", 0, 0}, Drop{"HF", 0, 1}, Drop{"HFA", 1, 1}, Drop{"HFV", 2, 1}, Drop{"HFAV", 3, 1}}) {
        // Both outputs start from an invalid 9 for each word, so the parser has to write both each
        // time, zeros included.
        int t = 9, f = 9;
        parsePressureDropTerms(d.word, t, f);
        EXPECT_EQ(t, d.terms) << d.word;
        EXPECT_EQ(f, d.friction) << d.word;
    }
    parseSegmentFlowModel("HO", code);
    EXPECT_EQ(code, 0);
    parseSegmentFlowModel("DF", code);
    EXPECT_EQ(code, 1);
    parseSegmentAccumulation("NOACCU", code);
    EXPECT_EQ(code, 0);
    parseSegmentAccumulation("ACCU", code);
    EXPECT_EQ(code, 1);
    // Unlike the other option parsers, this one reports a wrong word by returning false instead of
    // ending the process. That lets WELSEGS add the name of the well before it exits.
    EXPECT_TRUE(parseSegmentFlowPath("ANNULUS", code));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(parseSegmentFlowPath("TUBING", code));
    EXPECT_EQ(code, 0);

    // The refusal text goes to standard output, and since the call returns it can be captured in
    // this process without a death test.
    testing::internal::CaptureStdout();
    code = 5;
    EXPECT_FALSE(parseSegmentFlowPath("WELL", code));
    // A refused word leaves the previous code in place.
    EXPECT_EQ(code, 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "You should not enter WELL but one of the following\n\tTUBING\n\tANNULUS\n");

    // True stands for standard conditions and false for reservoir conditions, so false is a normal
    // answer here and not a refusal.
    EXPECT_TRUE(parseRateConditions("STC"));
    EXPECT_TRUE(parseRateConditions("STANDARD_CONDITIONS"));
    EXPECT_FALSE(parseRateConditions("RC"));
    EXPECT_FALSE(parseRateConditions("RESERVOIR_CONDITIONS"));

    // The indices are set in the order gas, oil, water and are shared by the whole process. Tests
    // that depend on them set their own values first rather than rely on what an earlier test
    // left.
    setPhaseIndices(0, 1, 2);
    const std::pair<const char*, int> phases[] = {{"GAS", 0}, {"OIL", 1}, {"WATER", 2}};
    for (auto [w, c] : phases) {
        parsePhaseIndex(w, code);
        EXPECT_EQ(code, c) << w;
    }
}

// Calls the parsers directly, without a deck, so each expected text is the parser's own message.
// An injector's RATE and a producer's THP show that the words of one list are not accepted in
// another.
TEST(WellKeywordsDeathTest, OptionWordLists)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // Output targets for the calls below. The lambdas hold them by reference, so they must outlive
    // the case list.
    int a = 0, b = 0;
    // The texts are matched literally, including the capital or small first letter and the tabs.
    // The status list has no tabs before its words while the other lists have them.
    const std::vector<Case> cases = {
        {[&] { parseWellStatus("CLOSED", a); }, "you should not enter CLOSED but one of the following:\nOPEN\nSHUT\n"},
        {[&] { parsePerforationDirection("*", a); }, "you should not enter * but one of the following:\n\tX\n\tY\n\tZ\n"},
        {[&] { parseProducerControl("THP", a); },
         "you should not enter THP but one of the following:\n\tBHP\n\tGRAT\n\tORAT\n\tWRAT\n\tLRAT\n\tRESV\n"},
        {[&] { parseInjectedPhase("CO2", a); },
         "you should not enter CO2 but one of the following:\n\tWATER\n\tGAS\n\tSTEAM-GAS\n\tOIL\n"},
        {[&] { parseInjectorControl("GRAT", 1, a); }, "you should not enter GRAT but one of the following:\n\tBHP\n\tRATE\n"},
        {[&] { parsePressureDropTerms("HV", a, b); },
         "You should not enter HV but one of the following\n\tH\n\tHF\n\tHFA\n\tHFV\n\tHFAV\n"},
        {[&] { parseSegmentFlowModel("MIX", a); }, "You should not enter MIX but one of the following\n\tHO\n\tDF\n"},
        {[&] { parseSegmentAccumulation("NO", a); },
         "You should not enter NO but one of the following\n\tNOACCU\n\tACCU\n"},
        {[&] { parsePhaseIndex("STEAM", a); }, "you should not enter STEAM but one of the following:\n\tWATER\n\tGAS\n\tOIL\n"},
        {[&] { parseRateConditions("SC"); },
         "You should not enter SC but one of the following\n\tSTC or STANDARD_CONDITIONS\n\tRC or RESERVOIR_CONDITIONS\n"},
    };
    // The parsers write to standard output but EXPECT_EXIT looks at standard error. dup2(2, 1)
    // joins the two in the child before the call, so the parent's output is not touched.
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                dup2(2, 1);
                c.call();
            },
            ExitedWithCode(1), literal(c.message))
            << c.message;
}

// ---- WELSPECS -------------------------------------------------------------------

TEST(WellKeywords, WelspecsFillsAFreshRecord)
{
    Deck deck;
    // Covers four liberties of the record at once: lower-case words, a sixth value that is
    // ignored, * for the depth, and column and row 10 as the last valid ones of a 10 x 10 grid.
    deck.read(kGrid + "welspecs\nw1 g1 2 3 1500 extra /\nP2 G2 10 10 * /\n/\n");
    const WellSpecRecord& w = deck.well("W1");
    EXPECT_EQ(w.name, "W1");
    EXPECT_EQ(w.secondName, "G1");
    // The location keeps the deck's counting from 1, unlike the cell number of a perforation.
    EXPECT_EQ(w.location, (std::vector<int>{2, 3}));
    EXPECT_EQ(w.refDepth, 1500.0);
    EXPECT_TRUE(w.completions.empty());
    // The two change flags stay false after WELSPECS; COMPDAT and the control keywords raise them.
    EXPECT_FALSE(w.completionsChanged);
    EXPECT_FALSE(w.controlsChanged);
    // A defaulted depth is stored as -1. A typed negative depth is refused, so this value can mark
    // a depth that was not given.
    EXPECT_EQ(deck.well("P2").refDepth, -1.0);
    EXPECT_EQ(deck.well("P2").location, (std::vector<int>{10, 10}));
}

TEST(WellKeywords, RepeatedWelspecsReplacesTheWholeRecord)
{
    Deck deck;
    // The first keywords fill perforations, controls and segments, so that the last WELSPECS has
    // something in each group to clear. Had it updated the record in place, some of these values
    // would survive.
    deck.read(kW1 +
              "COMPDAT\nW1 2 3 1 2 /\n/\nWCONPROD\nW1 OPEN ORAT 1000 * * * * 250 /\n/\n"
              "WELSEGS\nW1 /\n/\n/\n"
              "WELSPECS\nW1 G9 4 5 * /\n/\n");
    const WellSpecRecord& w = deck.well("W1");
    EXPECT_EQ(w.secondName, "G9");
    EXPECT_EQ(w.location, (std::vector<int>{4, 5}));
    EXPECT_EQ(w.refDepth, -1.0);
    EXPECT_TRUE(w.completions.empty());
    EXPECT_FALSE(w.completionsChanged);
    // -1 means that no control mode is in force. The ORAT of the earlier WCONPROD would have left
    // 2.
    EXPECT_EQ(w.controlMode, -1);
    EXPECT_EQ(w.oilRate, 0.0);
    EXPECT_FALSE(w.controlsChanged);
    // The earlier WELSEGS gave the well one segment; a new WELSPECS drops the segments along with
    // the perforations they refer to.
    EXPECT_FALSE(w.segments.hasSegments);
    EXPECT_TRUE(w.segments.nodes.empty());
}

TEST(WellKeywordsDeathTest, WelspecsRefusals)
{
    const std::string tail = " is specified incorrectly. Exit...\n";
    expectRefusals({
        {"four values", kGrid + "WELSPECS\nW1 G1 2 3 /\n/\n", parameterMessage("WELSPECS", 5, 4)},
        {"I default", kGrid + "WELSPECS\nW1 G1 * 3 1 /\n/\n",
         kNoDefault + "WELSPECS keyword: Well W1 I location" + tail},
        {"J text: no keyword prefix", kGrid + "WELSPECS\nW1 G1 2 J 1 /\n/\n",
         kConversion + "Well W1 J location" + tail},
        {"negative depth", kGrid + "WELSPECS\nW1 G1 2 3 -5 /\n/\n",
         kNegative + "WELSPECS keyword: Well W1 reference BHP depth" + tail},
        {"I of 0", kGrid + "WELSPECS\nW1 G1 0 3 1 /\n/\n",
         "WELSPECS keyword: Well W1 location 0 3 lies outside the grid of 10 x 10 columns. Exit...\n"},
        {"J beyond ny", kGrid + "WELSPECS\nW1 G1 2 11 1 /\n/\n",
         "WELSPECS keyword: Well W1 location 2 11 lies outside the grid of 10 x 10 columns. Exit...\n"},
    });
}

// ---- COMPDAT --------------------------------------------------------------------

TEST(WellKeywords, CompdatAddsOnePerforationPerLayer)
{
    Deck deck;
    deck.read(kW1 + "compdat\nw1 2 3 1 3 /\n/\n");
    const WellSpecRecord& w = deck.well("W1");
    ASSERT_EQ(w.completions.size(), 3u);
    // Layers 1 to 3 of column (2, 3) lie one layer of 10 x 10 cells apart: 21, 121, 221.
    EXPECT_EQ(cellsOf(w), (std::vector<int>{21, 121, 221}));
    for (std::size_t l = 0; l < 3; ++l) {
        const CompletionRecord& c = w.completions[l];
        // The record holds both forms of the position: ijk counts from 1 as in the deck, cell
        // counts from 0.
        EXPECT_EQ(c.ijk, (std::vector<int>{2, 3, static_cast<int>(l) + 1}));
        // -1 in the well index and in Kh marks a value the deck did not give; typed negative
        // values are refused, so the two cannot be confused.
        EXPECT_EQ(c.wellIndex, -1.0);
        EXPECT_EQ(c.diameter, 0.3048);
        EXPECT_EQ(c.skin, 0.0);
        EXPECT_EQ(c.kh, -1.0);
        // Without a segment number the perforation belongs to the first segment, stored as 0. This
        // is what lets a later WELSEGS with one segment accept it.
        EXPECT_EQ(c.segment, 0);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.direction, 2);
        // A default-built record differs from it only in the cell it names.
        CompletionRecord fresh;
        // With the position copied over, equality covers the remaining fields, so the record's
        // built-in defaults and those applied by COMPDAT cannot drift apart unnoticed.
        fresh.ijk = c.ijk;
        fresh.cell = c.cell;
        EXPECT_EQ(fresh, c);
    }
    EXPECT_TRUE(w.completionsChanged);
}

TEST(WellKeywords, CompdatValuePositions)
{
    // Positions 7 and 12 are not read; 8 WI, 9 diameter, 10 Kh, 11 skin,
    // 13 direction, 14 segment number, 15 increment.
    Deck deck;
    // The odd values 77, 88 and 99 stand at positions 7, 12 and 16, so a value taken from a wrong
    // position would show up in one of the checks. K1 and K2 are both 2, which gives a single
    // perforation.
    deck.read(kW1 + "COMPDAT\nW1 2 3 2 2 SHUT 77 5.5 0.2 300 1.5 88 X 2 1 99 /\n/\n");
    const CompletionRecord& c = deck.well("W1").completions.at(0);
    EXPECT_EQ(c.ijk, (std::vector<int>{2, 3, 2}));
    EXPECT_EQ(c.cell, 121);
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.wellIndex, 5.5);
    EXPECT_EQ(c.diameter, 0.2);
    EXPECT_EQ(c.kh, 300.0);
    EXPECT_EQ(c.skin, 1.5);
    EXPECT_EQ(c.direction, 0);
    // Segment 2 of the row is stored as 1. The increment has no effect here because there is no
    // second layer.
    EXPECT_EQ(c.segment, 1);
}

TEST(WellKeywords, CompdatRepeatedRowsAndSegments)
{
    // cells, segments and statuses run in parallel, one entry per stored perforation, and stay
    // empty when the rows add none.
    struct Case {
        const char* what;
        std::string rows;
        std::vector<int> cells;
        std::vector<int> segments;
        std::vector<int> statuses;
    };
    // A row that matches a stored perforation in all but status updates that status; any other
    // difference appends a new record, even for the same cell. Layer n of a row gets segment first
    // + n * increment: 4 with increment 2 gives 4, 6, 8, stored as 3, 5, 7. Without an increment
    // the layers share one segment.
    const std::vector<Case> cases = {
        {"repeat with SHUT only shuts the three", "W1 2 3 1 3 /\nW1 2 3 1 3 SHUT /\n", {21, 121, 221}, {0, 0, 0},
         {-1, -1, -1}},
        {"repeat with another WI adds three", "W1 2 3 1 3 /\nW1 2 3 1 3 * * 5.0 /\n", {21, 121, 221, 21, 121, 221},
         {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"reopen after shut", "W1 2 3 1 1 SHUT /\nW1 2 3 1 1 OPEN /\n", {21}, {0}, {0}},
        {"segment 4 increment 2", "W1 2 3 1 3 * * * * * * * Z 4 2 /\n", {21, 121, 221}, {3, 5, 7}, {0, 0, 0}},
        {"segment 4 without increment", "W1 2 3 1 2 * * * * * * * Z 1 5 /\nW1 2 3 3 5 * * * * * * * Z 4 /\n",
         {21, 121, 221, 321, 421}, {0, 5, 3, 3, 3}, {0, 0, 0, 0, 0}},
        {"segment 0 is not specified", "W1 2 3 1 1 * * * * * * * Z 0 /\n", {21}, {-1}, {0}},
        {"K2 below K1 adds nothing", "W1 2 3 3 2 /\n", {}, {}, {}},
        {"defaults at 6 and 8 to 11", "W1 2 3 1 1 * * * * * * /\n", {21}, {0}, {0}},
    };
    for (const Case& c : cases) {
        Deck deck;
        // The closing slash ends the list of rows; the rows in each case end with their own slash.
        deck.read(kW1 + "COMPDAT\n" + c.rows + "/\n");
        const WellSpecRecord& w = deck.well("W1");
        EXPECT_EQ(cellsOf(w), c.cells) << c.what;
        EXPECT_EQ(segmentsOf(w), c.segments) << c.what;
        EXPECT_EQ(statusesOf(w), c.statuses) << c.what;
        // The flag is raised by the keyword itself, even when K2 lies below K1 and no perforation
        // is stored.
        EXPECT_TRUE(w.completionsChanged) << c.what;
        // Diameter and Kh are left out or given as * in these rows, and both ways must lead to the
        // same defaults.
        for (const CompletionRecord& p : w.completions) {
            EXPECT_EQ(p.diameter, 0.3048) << c.what;
            EXPECT_EQ(p.kh, -1.0) << c.what;
        }
    }
}

TEST(WellKeywords, PerforationsSurviveTheRegionSwitchAndAreFoundByStatus)
{
    Deck deck;
    // The second region starts with the two open perforations of the first. The SHUT row names
    // layer 2 alone, so it must find the copied record there and change it instead of adding a
    // third.
    deck.read(kW1 + "COMPDAT\nW1 2 3 1 2 /\n/\nTSTEP\n1 /\nCOMPDAT\nW1 2 3 2 2 SHUT /\n/\n");
    // The closed region keeps its own copy, so the later SHUT must not reach back into it.
    EXPECT_EQ(statusesOf(deck.well("W1", 0)), (std::vector<int>{0, 0}));
    EXPECT_EQ(statusesOf(deck.well("W1", 1)), (std::vector<int>{0, -1}));
}

TEST(WellKeywords, SamePerforationIgnoresOnlyTheStatus)
{
    // Each variation starts again from a, so exactly one field differs in each comparison.
    CompletionRecord a = defaultPerforation();
    a.ijk = {1, 2, 3};
    CompletionRecord b = a;
    b.status = -1;
    EXPECT_TRUE(samePerforation(a, b));
    b = a;
    b.skin = 0.5;
    EXPECT_FALSE(samePerforation(a, b));
    b = a;
    b.direction = 0;
    EXPECT_FALSE(samePerforation(a, b));
    // A NaN does not compare equal to itself, so even an exact copy is not the same perforation. A
    // replacement that compares the raw bytes would change this.
    a.wellIndex = std::nan("");
    b = a;
    EXPECT_FALSE(samePerforation(a, b));
}

TEST(WellKeywordsDeathTest, CompdatRefusals)
{
    const std::string tail = " is specified incorrectly. Exit...\n";
    // The optional values differ in what they accept. * is taken at positions 6 and 8 to 11, but
    // direction and segment number refuse it once the row is long enough to hold them. For K2
    // beyond the grid the message names the first layer that does not fit: rows 4 to 6 on five
    // layers report 6.
    expectRefusals({
        {"unknown well", kW1 + "COMPDAT\nW2 2 3 1 1 /\n/\n",
         "COMPDAT keyword: Well W2 has not been specified in WELSPECS. Exit...\n"},
        {"four values", kW1 + "COMPDAT\nW1 2 3 1 /\n/\n", parameterMessage("COMPDAT", 5, 4)},
        {"I default", kW1 + "COMPDAT\nW1 * 3 1 1 /\n/\n", kNoDefault + "COMPDAT keyword: I for well W1" + tail},
        {"J negative", kW1 + "COMPDAT\nW1 2 -3 1 1 /\n/\n", kNegative + "COMPDAT keyword: J for well W1" + tail},
        {"K1 text", kW1 + "COMPDAT\nW1 2 3 A 1 /\n/\n", kConversion + "COMPDAT keyword: K1 for well W1" + tail},
        {"K2 default", kW1 + "COMPDAT\nW1 2 3 1 * /\n/\n", kNoDefault + "COMPDAT keyword: K2 for well W1" + tail},
        {"status word", kW1 + "COMPDAT\nW1 2 3 1 1 STOP /\n/\n",
         "you should not enter STOP but one of the following:\nOPEN\nSHUT\n"},
        {"negative WI", kW1 + "COMPDAT\nW1 2 3 1 1 * * -1 /\n/\n", kNegative + "COMPDAT keyword: WI for well W1" + tail},
        {"diameter", kW1 + "COMPDAT\nW1 2 3 1 1 * * * D /\n/\n",
         kConversion + "COMPDAT keyword: Diameter for well W1" + tail},
        {"Kh", kW1 + "COMPDAT\nW1 2 3 1 1 * * * * -2 /\n/\n", kNegative + "COMPDAT keyword: Kh for well W1" + tail},
        {"skin", kW1 + "COMPDAT\nW1 2 3 1 1 * * * * * -1 /\n/\n", kNegative + "COMPDAT keyword: Skin for well W1" + tail},
        {"direction default", kW1 + "COMPDAT\nW1 2 3 1 1 * * * * * * * * /\n/\n",
         "you should not enter * but one of the following:\n\tX\n\tY\n\tZ\n"},
        {"segment default", kW1 + "COMPDAT\nW1 2 3 1 1 * * * * * * * Z * /\n/\n",
         kNoDefault + "COMPDAT keyword: Segment No. for well W1" + tail},
        {"increment negative", kW1 + "COMPDAT\nW1 2 3 1 1 * * * * * * * Z 1 -1 /\n/\n",
         kNegative + "COMPDAT keyword: Segment increment for well W1" + tail},
        {"I of 0", kW1 + "COMPDAT\nW1 0 3 1 1 /\n/\n",
         "COMPDAT keyword: Well W1 perforation cell 0 3 1 lies outside the grid of 10 x 10 x 5 cells. Exit...\n"},
        {"J beyond ny", kW1 + "COMPDAT\nW1 2 11 1 1 /\n/\n",
         "COMPDAT keyword: Well W1 perforation cell 2 11 1 lies outside the grid of 10 x 10 x 5 cells. Exit...\n"},
        {"K1 of 0", kW1 + "COMPDAT\nW1 2 3 0 2 /\n/\n",
         "COMPDAT keyword: Well W1 perforation cell 2 3 0 lies outside the grid of 10 x 10 x 5 cells. Exit...\n"},
        {"K2 beyond nz", kW1 + "COMPDAT\nW1 2 3 4 6 /\n/\n",
         "COMPDAT keyword: Well W1 perforation cell 2 3 6 lies outside the grid of 10 x 10 x 5 cells. Exit...\n"},
        {"grid of the default region before DIMENS", "WELSPECS\nW1 G1 1 1 * /\n/\nCOMPDAT\nW1 1 1 1 2 /\n/\n",
         "COMPDAT keyword: Well W1 perforation cell 1 1 2 lies outside the grid of 1 x 1 x 1 cells. Exit...\n"},
    });
}

// ---- WCONPROD, WCONINJE, WELLSTRE -------------------------------------------------

TEST(WellKeywords, ProducerAndInjectorControls)
{
    // The expected fields follow the order of the columns below. A wellType of -1 is a producer
    // and 1 an injector, and phase is the code from parseInjectedPhase.
    struct Case {
        const char* what;
        std::string record;
        int status, control, wellType, phase;
        double oil, water, gas, bhp, injection, temperature;
    };
    // SHUT sets both status and control to -1 but still stores the targets. A producer's rates
    // stand at positions 4 to 6 in the order oil, water, gas and its BHP at 9; an injector has its
    // rate at 5, BHP at 7 and an optional temperature at 8. A defaulted BHP becomes 100 for a
    // producer and 6895 for an injector. Changing the type resets rates and BHP, while WCONPROD
    // leaves injected phase and temperature as they were.
    const std::vector<Case> cases = {
        {"ORAT producer", "WCONPROD\nW1 OPEN ORAT 1000 * * * * 250 /\n/\n", 0, 2, -1, 1, 1000, 0, 0, 250, 0, -1},
        {"shut producer", "WCONPROD\nW1 SHUT ORAT 1000 * * * * * /\n/\n", -1, -1, -1, 1, 1000, 0, 0, 100, 0, -1},
        {"rates in order oil water gas", "WCONPROD\nW1 OPEN BHP 1 2 3 8 9 40 extra /\n/\n", 0, 0, -1, 1, 1, 2, 3,
         40, 0, -1},
        {"GRAT", "WCONPROD\nW1 OPEN GRAT * * 7 * * * /\n/\n", 0, 1, -1, 1, 0, 0, 7, 100, 0, -1},
        {"WRAT", "WCONPROD\nW1 OPEN WRAT * 7 * * * * /\n/\n", 0, 3, -1, 1, 0, 7, 0, 100, 0, -1},
        {"water injector", "WCONINJE\nW1 WATER OPEN RATE 500 * 300 /\n/\n", 0, 3, 1, 0, 0, 0, 0, 300, -500, -1},
        {"gas injector", "WCONINJE\nW1 GAS OPEN RATE 500 * 300 /\n/\n", 0, 1, 1, 1, 0, 0, 0, 300, -500, -1},
        {"steam-gas injector", "WCONINJE\nW1 STEAM-GAS OPEN RATE 1 * 300 /\n/\n", 0, 1, 1, 2, 0, 0, 0, 300, -1, -1},
        {"oil injector with temperature", "WCONINJE\nW1 OIL OPEN RATE 1 * 300 350 /\n/\n", 0, 2, 1, 3, 0, 0, 0, 300,
         -1, 350},
        {"BHP injector keeps 6895", "WCONINJE\nW1 GAS OPEN BHP * * * /\n/\n", 0, 0, 1, 1, 0, 0, 0, 6895, 0, -1},
        {"shut injector", "WCONINJE\nW1 WATER SHUT RATE 5 * * /\n/\n", -1, -1, 1, 0, 0, 0, 0, 6895, -5, -1},
        {"producer after injector resets targets",
         "WCONINJE\nW1 OIL OPEN RATE 9 * 300 350 /\n/\nWCONPROD\nW1 OPEN BHP * * * * * * /\n/\n", 0, 0, -1, 3, 0, 0,
         0, 100, 0, 350},
        {"injector after producer resets targets",
         "WCONPROD\nW1 OPEN ORAT 1000 5 6 * * 250 /\n/\nWCONINJE\nW1 WATER OPEN BHP * * 200 /\n/\n", 0, 0, 1, 0, 0, 0,
         0, 200, 0, -1},
    };
    for (const Case& c : cases) {
        Deck deck;
        deck.read(kW1 + c.record);
        const WellSpecRecord& w = deck.well("W1");
        EXPECT_EQ(w.status, c.status) << c.what;
        EXPECT_EQ(w.controlMode, c.control) << c.what;
        EXPECT_EQ(w.wellType, c.wellType) << c.what;
        // A well that has not been an injector shows 1 here, which is the record's initial value
        // and not a choice made by WCONPROD.
        EXPECT_EQ(w.injectedFluid, c.phase) << c.what;
        EXPECT_EQ(w.oilRate, c.oil) << c.what;
        EXPECT_EQ(w.waterRate, c.water) << c.what;
        EXPECT_EQ(w.gasRate, c.gas) << c.what;
        EXPECT_EQ(w.targetBhp, c.bhp) << c.what;
        // Injection is stored with a negative sign: a deck rate of 500 becomes -500, although a
        // negative rate in the deck is refused.
        EXPECT_EQ(w.injectionRate, c.injection) << c.what;
        // -1 means that the deck gave no injection temperature.
        EXPECT_EQ(w.injectionTemperature, c.temperature) << c.what;
        EXPECT_TRUE(w.controlsChanged) << c.what;
    }
}

TEST(WellKeywords, WellstreStoresTheFractionsAsGiven)
{
    Deck deck;
    // With three components, just the first three numbers after the name are fractions and the
    // trailing 0.5 is ignored. WCONINJE comes afterwards to show that setting the controls leaves
    // the stream in place.
    deck.read(kW1 + "WELLSTRE\nW1 0.1 0.2 0.7 0.5 /\n/\nWCONINJE\nW1 GAS OPEN RATE 1 * * /\n/\n");
    EXPECT_EQ(deck.well("W1").injectionComposition, (std::vector<double>{0.1, 0.2, 0.7}));
    // A producer keeps a stream too; a smaller component count drops the rest.
    deck.read(kW1 + "WELLSTRE\nW1 0.1 0.2 0.7 /\n/\nNCOMP\n2 /\nWCONPROD\nW1 OPEN BHP * * * * * * /\n/\n"
                    "WELLSTRE\nW1 0.6 0.6 /\n/\n");
    // The fractions add up to 1.2 and are stored unchanged, so nothing scales them to 1. The list
    // has two entries, not the old third one behind the new two.
    EXPECT_EQ(deck.well("W1").injectionComposition, (std::vector<double>{0.6, 0.6}));
}

TEST(WellKeywordsDeathTest, ControlRefusals)
{
    const std::string tail = " is specified incorrectly. Exit...\n";
    // A producer row needs 9 values, an injector row 7, and a stream row one more than the
    // component count, here 4. An injection temperature may be left out, but a * in its place is
    // refused. LRAT and RESV pass the word parser and are refused by WCONPROD, whereas RATE is not
    // in the producer list at all.
    expectRefusals({
        {"LRAT", kW1 + "WCONPROD\nW1 OPEN LRAT 100 100 100 500 * 250 /\n/\n",
         "WCONPROD keyword: Control LRAT of well W1 is not supported; a producer is controlled by BHP, GRAT, ORAT "
         "or WRAT. Exit...\n"},
        {"RESV", kW1 + "WCONPROD\nW1 OPEN RESV * * * * 900 250 /\n/\n",
         "WCONPROD keyword: Control RESV of well W1 is not supported; a producer is controlled by BHP, GRAT, ORAT "
         "or WRAT. Exit...\n"},
        {"producer unknown well", kW1 + "WCONPROD\nP9 OPEN BHP * * * * * * /\n/\n",
         "WCONPROD keyword: Well P9 has not been specified in WELSPECS. Exit...\n"},
        {"producer eight values", kW1 + "WCONPROD\nW1 OPEN BHP * * * * * /\n/\n", parameterMessage("WCONPROD", 9, 8)},
        {"producer status default", kW1 + "WCONPROD\nW1 * BHP * * * * * * /\n/\n",
         "you should not enter * but one of the following:\nOPEN\nSHUT\n"},
        {"producer control word", kW1 + "WCONPROD\nW1 OPEN RATE * * * * * * /\n/\n",
         "you should not enter RATE but one of the following:\n\tBHP\n"},
        {"oil rate", kW1 + "WCONPROD\nW1 OPEN ORAT -1 * * * * * /\n/\n",
         kNegative + "WCONPROD keyword: Oil target rate for well W1" + tail},
        {"water rate", kW1 + "WCONPROD\nW1 OPEN ORAT * x * * * * /\n/\n",
         kConversion + "WCONPROD keyword: Water target rate for well W1" + tail},
        {"gas rate", kW1 + "WCONPROD\nW1 OPEN ORAT * * -2 * * * /\n/\n",
         kNegative + "WCONPROD keyword: Gas target rate for well W1" + tail},
        {"producer BHP", kW1 + "WCONPROD\nW1 OPEN ORAT * * * * * -2 /\n/\n",
         kNegative + "WCONPROD keyword: Target BHP for well W1" + tail},
        {"injector unknown well", kW1 + "WCONINJE\nI9 GAS OPEN BHP * * * /\n/\n",
         "WCONINJE keyword: Well I9 has not been specified in WELSPECS. Exit...\n"},
        {"injector six values", kW1 + "WCONINJE\nW1 GAS OPEN BHP * * /\n/\n", parameterMessage("WCONINJE", 7, 6)},
        {"injected phase", kW1 + "WCONINJE\nW1 * OPEN BHP * * * /\n/\n",
         "you should not enter * but one of the following:\n\tWATER\n"},
        {"injector control", kW1 + "WCONINJE\nW1 GAS OPEN ORAT * * * /\n/\n",
         "you should not enter ORAT but one of the following:\n\tBHP\n\tRATE\n"},
        {"injection rate", kW1 + "WCONINJE\nW1 GAS OPEN RATE -5 * * /\n/\n",
         kNegative + "WCONINJE keyword: Target rate for well W1" + tail},
        {"injector BHP", kW1 + "WCONINJE\nW1 GAS OPEN RATE 5 * -1 /\n/\n",
         kNegative + "WCONINJE keyword: Target BHP for well W1" + tail},
        {"injection temperature default", kW1 + "WCONINJE\nW1 GAS OPEN RATE 5 * * * /\n/\n",
         kNoDefault + "WCONINJE keyword: Injection temperature for well W1" + tail},
        {"stream short", kW1 + "WELLSTRE\nW1 0.1 0.2 /\n/\n", parameterMessage("WELLSTRE", 4, 3)},
        {"stream default", kW1 + "WELLSTRE\nW1 0.1 * 0.7 /\n/\n", kNoDefault + "WELLSTRE keyword: Z_inj W1" + tail},
        {"stream unknown well", kW1 + "WELLSTRE\nW2 0.1 0.2 0.7 /\n/\n",
         "WELLSTRE keyword: Well W2 has not been specified in WELSPECS. Exit...\n"},
    });
}

// ---- WELSEGS --------------------------------------------------------------------

const std::string kPerforated = kW1 + "COMPDAT\nW1 2 3 1 3 /\n/\n";

TEST(WellKeywords, WelsegsWithoutRowsGivesOneSegment)
{
    // The inclination is measured from the vertical, so half pi is a horizontal segment.
    const double halfPi = 1.5707963267948966;
    struct Case {
        const char* what;
        std::string deck;
        double depth;
    };
    // The depth of a single segment comes from the reference depth if there is one. Otherwise it
    // is the DEPTH value of the cell of the first perforation: the second case defaults the
    // reference depth and perforates from layer 2, so cell 121 supplies 500. The three slashes
    // close the first record's list of segment rows and the list of connection rows, after the
    // record's own.
    const std::vector<Case> cases = {
        {"at the reference depth", kPerforated + "WELSEGS\nW1 /\n/\n/\n", 1000.0},
        {"at the depth of the first perforation's cell",
         kGrid + "DEPTH\n500 /\nWELSPECS\nW1 G1 2 3 * /\n/\nCOMPDAT\nW1 2 3 2 3 /\n/\nWELSEGS\nW1 /\n/\n/\n", 500.0},
    };
    for (const Case& c : cases) {
        Deck deck;
        // readAndCapture is used instead of read because the summary line of WELSEGS is checked as
        // well.
        const std::string out = deck.readAndCapture(c.deck);
        const WellSpecRecord& w = deck.well("W1");
        EXPECT_TRUE(w.segments.hasSegments) << c.what;
        // An assertion that stops the test, since the next line takes the first element.
        ASSERT_EQ(w.segments.nodes.size(), 1u) << c.what;
        const SegmentRecord& s = w.segments.nodes[0];
        EXPECT_EQ(s.length, 0.001);
        EXPECT_EQ(s.depth, c.depth) << c.what;
        EXPECT_EQ(s.flowPath, 0);
        EXPECT_EQ(s.diameter, 0.004);
        EXPECT_EQ(s.roughness, 0.0);
        EXPECT_EQ(s.outerDiameter, 0.0);
        EXPECT_EQ(s.temperature, 273.15);
        EXPECT_EQ(s.auxiliaryValue, 0.0);
        EXPECT_EQ(s.inclination, halfPi);
        // The first connection joins segment 0 to -1, the end that is not a segment; a connection
        // row writes it as 0. This is why one segment already has one connection.
        EXPECT_EQ(w.segments.nodePairs, (std::vector<std::pair<int, int>>{{-1, 0}})) << c.what;
        // Options at their defaults: HO, ACCU, no further terms, no friction.
        EXPECT_EQ(w.segments.flowModel, 0);
        // Accumulation is the one option whose default is not 0.
        EXPECT_EQ(w.segments.accumulation, 1);
        EXPECT_EQ(w.segments.pressureDropFlag1, 0);
        EXPECT_EQ(w.segments.pressureDropFlag2, 0);
        EXPECT_NE(out.find("-- Well W1 has 1 nodes and 1 connections\n"), std::string::npos) << out;
    }
}

TEST(WellKeywords, WelsegsSegmentRowsAndOptions)
{
    const double halfPi = 1.5707963267948966;
    Deck deck;
    // The pressure-drop word, flow model and accumulation stand at positions 6 to 8; the four
    // words before them and the one after are not read. A segment row holds first and last
    // segment, length, depth, depth step, diameter and roughness, then optionally flow path, outer
    // diameter, temperature and an auxiliary value.
    const std::string out = deck.readAndCapture(
        kW1 + "COMPDAT\nW1 2 3 1 3 * * * * * * * Z 1 1 /\n/\n"
              "WELSEGS\nW1 a b c d HFAV DF NOACCU ignored /\n"
              "1 3 100 1000 50 0.1 0.0001 /\n"
              "4 5 20 2000 0 0.2 0.001 ANNULUS 0.3 350 7 /\n"
              "6 6 * 3000 30 * * TUBING /\n"
              "/\n/\n");
    const SegmentData& sd = deck.well("W1").segments;
    EXPECT_TRUE(sd.hasSegments);
    EXPECT_EQ(sd.pressureDropFlag1, 3);
    EXPECT_EQ(sd.pressureDropFlag2, 1);
    EXPECT_EQ(sd.flowModel, 1);
    EXPECT_EQ(sd.accumulation, 0);
    // The count comes from the last row, which ends at segment 6. The loop below indexes six
    // entries, so a wrong size must stop the test here.
    ASSERT_EQ(sd.nodes.size(), 6u);
    struct Expected {
        double length, depth;
        int path;
        double diameter, roughness, outer, temperature, auxiliary, inclination;
    };
    // Within a row the depth grows by the step: 1000, 1050, 1100. The inclination is the arc
    // cosine of step over length: 50/100 gives pi/3 and 0/20 gives half pi. The last row takes
    // over length, diameter and roughness through its * marks, but its missing outer diameter,
    // temperature and auxiliary value return to their defaults rather than to 0.3, 350 and 7.
    const Expected expected[] = {
        {100, 1000, 0, 0.1, 0.0001, 0, 273.15, 0, 1.0471975511965979},
        {100, 1050, 0, 0.1, 0.0001, 0, 273.15, 0, 1.0471975511965979},
        {100, 1100, 0, 0.1, 0.0001, 0, 273.15, 0, 1.0471975511965979},
        {20, 2000, 1, 0.2, 0.001, 0.3, 350, 7, halfPi},
        {20, 2000, 1, 0.2, 0.001, 0.3, 350, 7, halfPi},
        // Default markers take the row before's values; a depth step not
        // below the length gives a vertical segment.
        {20, 3000, 0, 0.2, 0.001, 0, 273.15, 0, 0.0},
    };
    for (std::size_t l = 0; l < 6; ++l) {
        const SegmentRecord& s = sd.nodes[l];
        const Expected& e = expected[l];
        EXPECT_EQ(s.length, e.length) << l;
        EXPECT_EQ(s.depth, e.depth) << l;
        EXPECT_EQ(s.flowPath, e.path) << l;
        EXPECT_EQ(s.diameter, e.diameter) << l;
        EXPECT_EQ(s.roughness, e.roughness) << l;
        EXPECT_EQ(s.outerDiameter, e.outer) << l;
        EXPECT_EQ(s.temperature, e.temperature) << l;
        EXPECT_EQ(s.auxiliaryValue, e.auxiliary) << l;
        // The inclination is the result of a trigonometric function, so it is compared within
        // rounding. The other values are read from the deck or are whole-number sums and must
        // match exactly.
        EXPECT_DOUBLE_EQ(s.inclination, e.inclination) << l;
    }
    // Without connection rows the segments are joined in a chain in number order, beginning at the
    // end -1.
    EXPECT_EQ(sd.nodePairs, (std::vector<std::pair<int, int>>{{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
    EXPECT_NE(out.find("-- Well W1 has 6 nodes and 6 connections\n"), std::string::npos) << out;
}

TEST(WellKeywords, WelsegsLastRowDeclaresTheSegmentCount)
{
    Deck deck;
    // The last row ends at 10, so there are ten segments even though the two rows name just 1, 2
    // and 4 to 10.
    deck.read(kPerforated + "WELSEGS\nW1 /\n1 2 10 100 5 0.1 0 /\n4 10 10 200 5 0.1 0 /\n/\n/\n");
    const SegmentData& sd = deck.well("W1").segments;
    ASSERT_EQ(sd.nodes.size(), 10u);
    EXPECT_EQ(sd.nodes[1].depth, 105.0);
    EXPECT_EQ(sd.nodes[2].length, 0.0);  // no row names segment 3
    EXPECT_EQ(sd.nodes[2].depth, 0.0);
    // Segment 10 is the seventh of its row: 200 + 6 * 5 = 230.
    EXPECT_EQ(sd.nodes[9].depth, 230.0);
    // The default chain runs through the unnamed segment 3 too, which gives one pair per segment.
    EXPECT_EQ(sd.nodePairs.size(), 10u);
}

TEST(WellKeywords, WelsegsConnectionGeneration)
{
    using Pairs = std::vector<std::pair<int, int>>;
    struct Case {
        const char* rows;
        Pairs pairs;
    };
    // A row holds first segment, last segment and step. With a step it joins n to n + step until
    // the last segment is reached, so 1 5 2 gives 1-3 and 3-5, stored as {0, 2} and {2, 4}.
    // Without one it makes a single pair from first to last. A step that points away from the last
    // segment gives no pair, and neither does 2 2 5.
    const std::vector<Case> cases = {
        {"1 5 1 /\n", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {"1 5 /\n", {{0, 4}}},
        {"5 1 -1 /\n", {{4, 3}, {3, 2}, {2, 1}, {1, 0}}},
        {"2 2 5 /\n", {}},
        {"1 5 -1 /\n", {}},
        {"1 5 2 /\n", {{0, 2}, {2, 4}}},
        {"0 1 /\n1 3 1 /\n", {{-1, 0}, {0, 1}, {1, 2}}},
        // Default markers take the row before's first and last segment.
        {"1 3 /\n* 5 2 /\n", {{0, 2}, {0, 2}, {2, 4}}},
        {"2 4 /\n* * * /\n", {{1, 3}, {1, 3}}},
    };
    for (const Case& c : cases) {
        Deck deck;
        // One row declares five segments, so the connection rows may name 0 to 5. Once such rows
        // are present they replace the default chain, even when they produce no pair.
        deck.read(kPerforated + "WELSEGS\nW1 /\n1 5 10 100 5 0.1 0 /\n/\n" + c.rows + "/\n");
        EXPECT_EQ(deck.well("W1").segments.nodePairs, c.pairs) << c.rows;
    }
}

TEST(WellKeywords, SecondWelsegsKeepsOptionsAndSegmentValues)
{
    Deck deck;
    // The first WELSEGS sets HF and DF and three segments with their own connections. The second,
    // in the next region, gives no options and redefines segment 2 alone, so what is kept can be
    // told from what is replaced.
    deck.read(kPerforated +
              "WELSEGS\nW1 1 1 1 1 HF DF /\n1 3 100 1000 50 0.1 0.0001 /\n/\n1 3 1 /\n/\n"
              "TSTEP\n1 /\n"
              "WELSEGS\nW1 /\n2 2 10 500 0 0.5 0 /\n/\n/\n");
    // The first region must keep its three segments and its explicit pairs, which do not include
    // the end -1.
    const SegmentData& first = deck.well("W1", 0).segments;
    EXPECT_EQ(first.nodes.size(), 3u);
    EXPECT_EQ(first.nodePairs, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}}));
    const SegmentData& sd = deck.well("W1", 1).segments;
    EXPECT_EQ(sd.pressureDropFlag1, 0);
    EXPECT_EQ(sd.pressureDropFlag2, 1);
    EXPECT_EQ(sd.flowModel, 1);
    EXPECT_EQ(sd.accumulation, 1);
    // The row 2 2 makes the new total 2, so the third segment is dropped.
    ASSERT_EQ(sd.nodes.size(), 2u);
    // Segment 1 is not named by the new row and keeps its length and depth from the region before.
    EXPECT_EQ(sd.nodes[0].length, 100.0);
    EXPECT_EQ(sd.nodes[0].depth, 1000.0);
    EXPECT_EQ(sd.nodes[1].length, 10.0);
    EXPECT_EQ(sd.nodes[1].depth, 500.0);
    // Connections are not carried over: an empty list builds the default chain again, including
    // the pair from -1.
    EXPECT_EQ(sd.nodePairs, (std::vector<std::pair<int, int>>{{-1, 0}, {0, 1}}));
}

TEST(WellKeywordsDeathTest, WelsegsRefusals)
{
    // Closing line for a segment row that could not be read. It follows the cause from the value
    // or flow-path parser, except for a row that is too short, where it stands alone.
    const std::string segments = "Problems in WELLSEGS keyword for well W1: Segments not properly defined\n";
    const std::string connections = "Problems in WELLSEGS keyword for well W1: Connections not properly defined\n";
    // One row for five segments together with the slash that ends the segment list, so text
    // appended to it is read as connection rows.
    const std::string rows5 = "1 5 10 100 5 0.1 0 /\n/\n";
    // Puts one perforation into the given segment. 0 produces a perforation without a segment,
    // which COMPDAT accepts and WELSEGS refuses.
    auto perforatedAt = [](int segment) {
        return kW1 + "COMPDAT\nW1 2 3 1 1 * * * * * * * Z " + std::to_string(segment) + " /\n/\n";
    };
    // The segment count is the end of the last row, so rows 1 5 and then 1 2 declare two segments
    // and the first row falls outside. An annulus needs an outer diameter strictly above the inner
    // one; equal values of 0.1 are refused. A * needs a row before it to copy from, so it fails in
    // the first row. For connection row 1 7 1 the message names 6, the first segment past the
    // five.
    expectRefusals({
        {"unknown well", kW1 + "WELSEGS\nW2 /\n/\n/\n",
         "WELSEGS keyword: Well W2 has not been specified in WELSPECS. Exit...\n"},
        {"no perforations", kW1 + "WELSEGS\nW1 /\n/\n/\n",
         "WELSEGS: Keyword should be specified after COMPDAT keyword for well W1 . Exit...\n"},
        {"empty first record", kPerforated + "WELSEGS\n/\n/\n/\n", parameterMessage("WELSEGS", 1, 0)},
        {"pressure-drop word", kPerforated + "WELSEGS\nW1 1 1 1 1 HX /\n/\n/\n",
         "You should not enter HX but one of the following\n\tH\n"},
        {"flow model word", kPerforated + "WELSEGS\nW1 1 1 1 1 H XX /\n/\n/\n",
         "You should not enter XX but one of the following\n\tHO\n\tDF\n"},
        {"accumulation word", kPerforated + "WELSEGS\nW1 1 1 1 1 H HO XX /\n/\n/\n",
         "You should not enter XX but one of the following\n\tNOACCU\n\tACCU\n"},
        {"perforation beyond the declared count",
         perforatedAt(11) + "WELSEGS\nW1 /\n1 3 1 1 1 1 1 /\n4 10 1 1 1 1 1 /\n/\n/\n",
         "WELSEGS: Segment number for perforation 2 3 1 is greater than total number of segments. Exit...\n"},
        {"perforation without segment", perforatedAt(0) + "WELSEGS\nW1 /\n" + rows5 + "/\n",
         "WELSEGS: Segment number for perforation 2 3 1 is not specified. Exit...\n"},
        {"perforation beyond the single segment", perforatedAt(2) + "WELSEGS\nW1 /\n/\n/\n",
         "WELSEGS: Segment number for perforation 2 3 1 is greater than total number of segments. Exit...\n"},
        {"flow path word", kPerforated + "WELSEGS\nW1 /\n1 5 10 100 5 0.1 0 WELL /\n/\n/\n",
         "You should not enter WELL but one of the following\n\tTUBING\n\tANNULUS\n" + segments},
        {"segment count unreadable", kPerforated + "WELSEGS\nW1 /\n1 * 10 100 5 0.1 0 /\n/\n/\n",
         kNoDefault + segments},
        {"default marker in the first row", kPerforated + "WELSEGS\nW1 /\n1 5 * 100 5 0.1 0 /\n/\n/\n",
         kNoDefault + segments},
        {"short segment row", kPerforated + "WELSEGS\nW1 /\n1 5 10 100 5 0.1 /\n/\n/\n", segments},
        {"negative depth step", kPerforated + "WELSEGS\nW1 /\n1 5 10 100 -5 0.1 0 /\n/\n/\n", kNegative + segments},
        {"bad outer diameter", kPerforated + "WELSEGS\nW1 /\n1 5 10 100 5 0.1 0 TUBING x /\n/\n/\n",
         kConversion + segments},
        {"annulus without an outer diameter", kPerforated + "WELSEGS\nW1 /\n1 5 10 100 5 0.1 0 ANNULUS /\n/\n/\n",
         "WELSEGS keyword: Segment row 1 5 of well W1 is an annulus whose outer diameter 0 does not exceed its "
         "inner diameter 0.1. Exit...\n"},
        {"annulus as wide outside as inside",
         kPerforated + "WELSEGS\nW1 /\n1 4 10 100 5 0.1 0 /\n5 5 10 100 5 0.1 0 ANNULUS 0.1 /\n/\n/\n",
         "WELSEGS keyword: Segment row 5 5 of well W1 is an annulus whose outer diameter 0.1 does not exceed its "
         "inner diameter 0.1. Exit...\n"},
        {"segment row beyond the count", kPerforated + "WELSEGS\nW1 /\n1 5 10 100 5 0.1 0 /\n1 2 1 1 1 1 1 /\n/\n/\n",
         "WELSEGS keyword: Segment row 1 5 of well W1 names segments outside 1 to 2. Exit...\n"},
        {"segment row from 0", kPerforated + "WELSEGS\nW1 /\n0 2 10 100 5 0.1 0 /\n/\n/\n",
         "WELSEGS keyword: Segment row 0 2 of well W1 names segments outside 1 to 2. Exit...\n"},
        {"connection to itself", kPerforated + "WELSEGS\nW1 /\n" + rows5 + "3 3 /\n/\n",
         "WELSEGS keyword: Connection row 3 3 of well W1 connects a segment to itself. Exit...\n"},
        {"connection to itself, step 0", kPerforated + "WELSEGS\nW1 /\n" + rows5 + "3 3 0 /\n/\n",
         "WELSEGS keyword: Connection row 3 3 of well W1 connects a segment to itself. Exit...\n"},
        {"connection beyond the segments", kPerforated + "WELSEGS\nW1 /\n" + rows5 + "1 7 1 /\n/\n",
         "WELSEGS keyword: Connection row 1 7 of well W1 names segment 6 outside 0 to 5. Exit...\n"},
        {"connection unreadable", kPerforated + "WELSEGS\nW1 /\n" + rows5 + "1 x /\n/\n", kConversion + connections},
        {"connection default in the first row", kPerforated + "WELSEGS\nW1 /\n" + rows5 + "* 3 /\n/\n",
         kNoDefault + connections},
        {"short connection row", kPerforated + "WELSEGS\nW1 /\n" + rows5 + "3 /\n/\n", connections},
        {"one segment without a known depth",
         kGrid + "WELSPECS\nW1 G1 2 3 * /\n/\nCOMPDAT\nW1 2 3 1 1 /\n/\nWELSEGS\nW1 /\n/\n/\n",
         "WELSEGS keyword: Well W1 has no reference depth and no DEPTH value for the cell of its first "
         "perforation. Exit...\n"},
    });
}

// ---- PSEUDOWELLS, WELL_RATES_AT ---------------------------------------------------

TEST(WellKeywords, PseudowellsAddOneCellPerLayer)
{
    // The deck has no MODEL, so the phase words would have no index to map to without this call.
    setPhaseIndices(0, 1, 2);
    Deck deck;
    // A row holds I, J, K1, K2, pressure, temperature and phase, then one fraction per component.
    // NCOMP must come first: with two components the row needs nine values and the tenth word is
    // ignored.
    deck.read(kGrid + "NCOMP\n2 /\nPSEUDOWELLS\n3 4 2 3 250 350 OIL 0.4 0.6 ignored /\n1 1 1 1 10 20 WATER 1 0 /\n/\n"
                      "TSTEP\n1 /\npseudowells\n10 10 5 5 1 2 gas 0 1 /\n/\n");
    const std::vector<PseudoWellRecord>& p = deck.region(0).wellOptions.pseudoWells;
    // Layers 2 and 3 of the first row give two records and the second row gives one, kept in deck
    // order.
    ASSERT_EQ(p.size(), 3u);
    // Column (3, 4) in layer 2 is cell 2 + 3*10 + 1*100 = 132, counted from 0.
    EXPECT_EQ(p[0].cell, 132);
    EXPECT_EQ(p[1].cell, 232);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(p[r].bhp, 250.0);
        EXPECT_EQ(p[r].bhp2, 350.0);  // the temperature
        EXPECT_EQ(p[r].composition, (std::vector<double>{0.4, 0.6}));
        EXPECT_EQ(p[r].phase, 1);
    }
    EXPECT_EQ(p[2].cell, 0);
    EXPECT_EQ(p[2].phase, 2);
    // A later region adds to the inherited list.
    const std::vector<PseudoWellRecord>& q = deck.region(1).wellOptions.pseudoWells;
    ASSERT_EQ(q.size(), 4u);
    // (10, 10, 5) is the last of the 500 cells: 9 + 9*10 + 4*100 = 499.
    EXPECT_EQ(q[3].cell, 499);
    EXPECT_EQ(q[3].phase, 0);
    EXPECT_EQ(q[3].composition, (std::vector<double>{0.0, 1.0}));
}

TEST(WellKeywordsDeathTest, PseudowellsRefusals)
{
    // Gas and oil have an index and water has -1, so WATER is a valid word whose phase is absent.
    // STEAM, by contrast, already fails in the word parser.
    setPhaseIndices(0, 1, -1);
    const std::string head = kGrid + "NCOMP\n2 /\nPSEUDOWELLS\n";
    const std::string tail = " is specified incorrectly. Exit...\n";
    // The negative temperature is reported under the name BHP, the same as the pressure. Cells are
    // checked layer by layer, so K2 of 6 is reported as cell 3 4 6.
    expectRefusals({
        {"one fraction short", head + "3 4 2 3 250 350 OIL 0.4 /\n/\n", parameterMessage("PSEUDOWELLS", 9, 8)},
        {"I default", head + "* 4 2 3 250 350 OIL 0.4 0.6 /\n/\n", kNoDefault + "PSEUDOWELLS keyword: I" + tail},
        {"J negative", head + "3 -4 2 3 250 350 OIL 0.4 0.6 /\n/\n", kNegative + "PSEUDOWELLS keyword: J" + tail},
        {"K1 text", head + "3 4 a 3 250 350 OIL 0.4 0.6 /\n/\n", kConversion + "PSEUDOWELLS keyword: K1" + tail},
        {"K2 default", head + "3 4 2 * 250 350 OIL 0.4 0.6 /\n/\n", kNoDefault + "PSEUDOWELLS keyword: K2" + tail},
        {"pressure default", head + "3 4 2 3 * 350 OIL 0.4 0.6 /\n/\n", kNoDefault + "PSEUDOWELLS keyword: BHP" + tail},
        {"negative temperature", head + "3 4 2 3 250 -350 OIL 0.4 0.6 /\n/\n",
         kNegative + "PSEUDOWELLS keyword: BHP" + tail},
        {"phase word", head + "3 4 2 3 250 350 STEAM 0.4 0.6 /\n/\n",
         "you should not enter STEAM but one of the following:\n\tWATER\n\tGAS\n\tOIL\n"},
        {"phase without an index", head + "3 4 2 3 250 350 WATER 0.4 0.6 /\n/\n",
         "PSEUDOWELLS keyword: Phase WATER is not a phase of the fluid model; MODEL must come "
         "before PSEUDOWELLS and include it. "
         "Exit...\n"},
        {"composition default", head + "3 4 2 3 250 350 OIL 0.4 * /\n/\n",
         kNoDefault + "PSEUDOWELLS keyword: Cell Composition" + tail},
        {"I beyond nx", head + "11 4 2 3 250 350 OIL 0.4 0.6 /\n/\n",
         "PSEUDOWELLS keyword: cell 11 4 2 lies outside the grid of 10 x 10 x 5 cells. Exit...\n"},
        {"J of 0", head + "3 0 2 3 250 350 OIL 0.4 0.6 /\n/\n",
         "PSEUDOWELLS keyword: cell 3 0 2 lies outside the grid of 10 x 10 x 5 cells. Exit...\n"},
        {"K2 beyond nz", head + "3 4 2 6 250 350 OIL 0.4 0.6 /\n/\n",
         "PSEUDOWELLS keyword: cell 3 4 6 lies outside the grid of 10 x 10 x 5 cells. Exit...\n"},
    });
}

TEST(WellKeywords, PseudowellsTakeThePhaseIndexOfModel)
{
    // Clearing the indices first makes sure that the phases found below come from MODEL in the
    // deck and not from an earlier test.
    setPhaseIndices(-1, -1, -1);
    Deck deck;
    deck.read(kGrid + "MODEL\nDEAD_OIL DEAD_OIL /\nPSEUDOWELLS\n1 1 1 1 10 20 OIL 1 0 /\n1 1 2 2 10 20 WATER 1 0 /\n/\n");
    const std::vector<PseudoWellRecord>& p = deck.region().wellOptions.pseudoWells;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].phase, 1);
    // A dead-oil model gives water index 0 and oil index 1, unlike the 0, 1, 2 for gas, oil, water
    // used in the other tests.
    EXPECT_EQ(p[1].phase, 0);
    EXPECT_EQ(p[1].cell, 100);
}

TEST(WellKeywordsDeathTest, PseudowellsPhaseBeforeModelOrOutsideIt)
{
    setPhaseIndices(-1, -1, -1);
    // The first deck has no MODEL or NCOMP, so its row carries three fractions to be long enough
    // and reach the phase check. In the second, MODEL has run but its fluid has no gas, so both
    // routes lead to the same message.
    expectRefusals({
        {"before MODEL", kGrid + "PSEUDOWELLS\n1 1 1 1 10 20 OIL 1 0 0 /\n/\n",
         "PSEUDOWELLS keyword: Phase OIL is not a phase of the fluid model; MODEL must come "
         "before PSEUDOWELLS and include it. "
         "Exit...\n"},
        {"gas of a dead-oil model", kGrid + "MODEL\nDEAD_OIL DEAD_OIL /\nPSEUDOWELLS\n1 1 1 1 10 20 GAS 1 0 /\n/\n",
         "PSEUDOWELLS keyword: Phase GAS is not a phase of the fluid model; MODEL must come "
         "before PSEUDOWELLS and include it. "
         "Exit...\n"},
    });
}

TEST(WellKeywords, WellRatesAt)
{
    Deck deck;
    // The keyword takes one word from the next line and no closing slash. Setting it before TSTEP
    // shows that the choice passes to the next region.
    deck.read("WELL_RATES_AT\nRC\nTSTEP\n1 /\n");
    EXPECT_FALSE(deck.region(0).wellOptions.wellRateUseSTC);
    EXPECT_FALSE(deck.region(1).wellOptions.wellRateUseSTC);
    // The second use overrides the first within one region, and both keyword and word may be in
    // lower case. Starting from reservoir conditions proves that the later word had an effect.
    deck.read("WELL_RATES_AT\nRESERVOIR_CONDITIONS\nwell_rates_at\nstandard_conditions\n");
    EXPECT_TRUE(deck.region(0).wellOptions.wellRateUseSTC);
    deck.read("WELL_RATES_AT\nSTC\n");
    EXPECT_TRUE(deck.region(0).wellOptions.wellRateUseSTC);
}

TEST(WellKeywordsDeathTest, WellRatesAtRefusesOtherWords)
{
    // The same message is tested above on the parser alone; here it must also come through when
    // the word is read from a deck.
    expectRefusals({
        {"SC", "WELL_RATES_AT\nSC\n",
         "You should not enter SC but one of the following\n\tSTC or STANDARD_CONDITIONS\n\tRC or "
         "RESERVOIR_CONDITIONS\n"},
    });
}

}  // namespace
