// History-matching data keywords (HISTORY, FAULTS, MULTFAULTS) and a whole
// history-matching input in keyword order.

#include "OptimizationTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace opt_test;
using ::testing::ExitedWithCode;

// A rate row holds a name, a number, a status and four value/deviation pairs. The readings are
// checked one by one: name and number join as NAME@number, lower case comes out upper case, and a
// NON_ACTIVE row needs no figures, so its extra tokens are dropped.
TEST_F(OptimizationInput, HistoryRateEntries)
{
    std::string out = readFrom(kHistoryMatch,
                               "HISTORY\n1 9 /\nPROD1 2 NON_ACTIVE /\nPROD1 2 OIL_RATE 0 0 100 5 0 0 200 10 /\n"
                               "inj1 3 non_active extra tokens /\n/\nEND\n");
    EXPECT_EQ(out, "");
    // The count comes from the first token of the count row; the 9 after it is ignored. It has to
    // fit the entries: in the OIL_RATE row the 100 is the well's own control and does not count,
    // the 200 is the BHP and counts one, and the NON_ACTIVE rows add nothing.
    EXPECT_EQ(reg.measurementCount, 1);
    EXPECT_EQ(s.historyRateNames, (std::vector<std::string>{"PROD1@2", "PROD1@2", "INJ1@3"}));
    EXPECT_EQ(s.historyRateStatus, (std::vector<std::string>{"NON_ACTIVE", "OIL_RATE", "NON_ACTIVE"}));
    // The eight figures split by position: 0 0 100 5 0 0 200 10 gives the values 0, 100, 0, 200
    // and the deviations 0, 5, 0, 10. NON_ACTIVE rows still get four zeros, which keeps all four
    // rate lists the same length and in step by index.
    const std::vector<std::vector<double>> values = {{0, 0, 0, 0}, {0, 100, 0, 200}, {0, 0, 0, 0}};
    const std::vector<std::vector<double>> deviations = {{0, 0, 0, 0}, {0, 5, 0, 10}, {0, 0, 0, 0}};
    EXPECT_EQ(s.historyRateValues, values);
    EXPECT_EQ(s.historyRateDeviations, deviations);
    EXPECT_TRUE(s.historySaturationNames.empty());
    EXPECT_FALSE(s.saturationDeviationsGiven);

    // Entries of several keywords accumulate; the count is replaced; "*"
    // leaves zeros.
    out = read("HISTORY\n4 /\nP2 1 ALL 1 * 2 0.1 3 * -4 0.5 /\n/\nEND\n");
    EXPECT_EQ(out, "");
    // Only this keyword's own entry is measured against its count: the ALL row has four non-zero
    // values and gives 4, although the entry kept from the earlier HISTORY would bring the total
    // to 5.
    EXPECT_EQ(reg.measurementCount, 4);
    ASSERT_EQ(s.historyRateNames.size(), 4u);
    EXPECT_EQ(s.historyRateNames[3], "P2@1");
    // The negative BHP is stored as given, sign included.
    EXPECT_EQ(s.historyRateValues[3], (std::vector<double>{1, 2, 3, -4}));
    EXPECT_EQ(s.historyRateDeviations[3], (std::vector<double>{0, 0.1, 0, 0.5}));
}

// The count of the first row is checked against the entries (rows whose '/'
// is missing left a history whose misfit was 0), and a value that is no
// number ends the run.
TEST_F(OptimizationInput, HistoryCountAndValuesThatDoNotFit)
{
    const std::string place = "Error: File " + inDir("OPT.txt") + ", line 1, keyword HISTORY: ";
    // These rows hold three measurements. P1 is held at its BHP, so its rates 10 and 20 count
    // while the zero rate and the 150 do not; I1 is held at its water rate, so the -100 does not
    // count and its BHP of 180 does.
    const std::string entries = "P1 1 BHP 10 1 20 1 0 0 150 0 /\nI1 1 WATER_RATE 0 0 0 0 -100 0 180 1 /\n";
    // The matching count is read first, so that the refusal below can only come from the changed
    // number.
    readFrom(kHistoryMatch, "HISTORY\n3 /\n" + entries + "/\nEND\n");
    EXPECT_EQ(reg.measurementCount, 3);
    expectRefusal("HISTORY\n4 /\n" + entries + "/\nEND\n",
                  place + "the first row gives 4 rate/BHP measurements, but the entries hold 3 (a gas, oil or water "
                          "rate that is not 0 and not the well's control, and the BHP of a well not held at its BHP, "
                          "count one each).\n",
                  kHistoryMatch);
    // Without its '/' the count row swallows the row below it. The message quotes the last token
    // of the one line and the first of the next, to show where the join happened.
    expectRefusal("HISTORY\n3\nP1 1 BHP 10 1 20 1 0 0 150 0\n/\n/\nEND\n",
                  "Conversion to Numerical type error\n" + place +
                      "a row runs on over its line ('3', then 'P1' on the next line): the '/' that ends each row on "
                      "its line is missing.\n",
                  kHistoryMatch);
    // The count of 1 does not fit this ALL row either, but the unreadable value is what gets
    // reported. The token is quoted in upper case, as the reader holds it.
    expectRefusal("HISTORY\n1 /\nP2 1 ALL 1 * 2 0.1 3 x -4 0.5 /\n/\nEND\n",
                  "Conversion to Numerical type error\n" + place + "'X' is not a number.\n", kHistoryMatch);
}

// A saturation row gives a phase, a cell count and then that many triples of cell, value and
// deviation; here count 2 is followed by cells 15 and 16. The count row stays 0 throughout, since
// saturation triples are not rate/BHP measurements.
TEST_F(OptimizationInput, HistorySaturationEntries)
{
    std::string out = readFrom(kHistoryMatch,
                               "HISTORY\n0 /\nSAT 3 WATER 2 15 0.4 0.02 16 0.5 0.02 /\nSAT 1 OIL 4 /\n"
                               "SAT 2 GAS 1 7 0.1 0 /\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.historySaturationNames, (std::vector<std::string>{"WATER@3", "OIL@1", "GAS@2"}));
    // The data-less entry gets a place of zeros sized like the next entry.
    EXPECT_EQ(s.historySaturationCells, (std::vector<std::vector<int>>{{15, 16}, {0}, {7}}));
    EXPECT_EQ(s.historySaturationValues, (std::vector<std::vector<double>>{{0.4, 0.5}, {0}, {0.1}}));
    EXPECT_EQ(s.historySaturationDeviations, (std::vector<std::vector<double>>{{0.02, 0.02}, {0}, {0}}));
    // One deviation above zero anywhere sets the flag: the WATER row has 0.02, while the GAS row
    // has 0.
    EXPECT_TRUE(s.saturationDeviationsGiven);
    EXPECT_TRUE(s.historyRateNames.empty());

    // Only the name for a count without triples; no deviation above zero
    // leaves the flag clear.
    out = readFrom(kHistoryMatch, "HISTORY\n0 /\nSAT 1 OIL 4 /\nSAT 2 GAS 1 7 0.1 0 /\n/\nEND\n");
    // The WATER entry read before is gone: readFrom starts from empty lists, whereas read adds to
    // what is already there.
    EXPECT_EQ(s.historySaturationNames, (std::vector<std::string>{"OIL@1", "GAS@2"}));
    EXPECT_EQ(s.historySaturationCells.size(), 2u);
    EXPECT_FALSE(s.saturationDeviationsGiven);

    // With no later entry to take a size from, a row without triples gets no place at all, so the
    // names can outnumber the cell lists. A "*" in the count row is accepted here.
    out = readFrom(kHistoryMatch, "HISTORY\n* /\nSAT 1 OIL 4 /\n/\nEND\n");
    EXPECT_EQ(s.historySaturationNames, (std::vector<std::string>{"OIL@1"}));
    EXPECT_TRUE(s.historySaturationCells.empty());
}

TEST_F(OptimizationInput, HistoryDataIgnoredOutsideHistoryMatching)
{
    const std::string warning =
        "Warning: Keyword HISTORY is defined but ignored as we are making history!\n"
        "         History file will be re-written if the same name is chosen!\n\n";
    // The data are kept only when the type is history matching and the second member is false;
    // each of these starts breaks one of the two conditions.
    const std::vector<Start> starts = {
        Start{OptimizationSettings::kProductionOptimization, false},
        Start{OptimizationSettings::kTypeUnknown, false},
        Start{OptimizationSettings::kHistoryMatching, true},
    };
    for (const Start& st : starts) {
        // The skipped rows are not validated: a count of 120 beside one NON_ACTIVE entry, an empty
        // HISTORY and an empty FAULTS would each be refused in a history-matching run.
        const std::string out = readFrom(
            st, "HISTORY\n120 /\nPROD1 2 NON_ACTIVE /\n/\nFAULTS\nF1 1 10 5 5 1 3 X /\n/\n"
                "MULTFAULTS\nF1 0.5 1 /\n/\nHISTORY\n/\nFAULTS\n/\nEND\n");
        // Every occurrence warns again, in input order, so HISTORY and FAULTS appear twice and
        // MULTFAULTS once.
        EXPECT_EQ(out, warning +
                           "Warning: Keyword FAULTS is defined but ignored as we are making history!\n"
                           "Warning: Keyword MULTFAULTS is defined but ignored as we are making history!\n" +
                           warning + "Warning: Keyword FAULTS is defined but ignored as we are making history!\n");
        // The count row is skipped along with the entries; the 120 must not get through.
        EXPECT_EQ(reg.measurementCount, 0);
        EXPECT_TRUE(s.historyRateNames.empty());
        EXPECT_TRUE(s.faultNames.empty());
        EXPECT_TRUE(s.multiplierFaultNames.empty());
    }
}

TEST_F(OptimizationInput, HistoryRefusals)
{
    struct Case {
        std::string rows;
        std::string message;
    };
    // A rate row other than NON_ACTIVE must have exactly eight figures: nine and seven both give
    // the "enough data" message. Rate and saturation rows share one numbering, in which NON_ACTIVE
    // rows count too, so a SAT row after one rate row is #2. The count 120 fits none of these
    // inputs, yet the entry's own fault is reported.
    const std::vector<Case> cases = {
        {"", "Error: HISTORY does not contain any non-empty entry!\n\n"},
        {"120 /\nP1 2 OIL_RATE 0 0 100 5 0 0 200 10 11 /\n",
         "Error: history entry #1 does not contain enough data!\n\n"},
        {"120 /\nP1 2 NON_ACTIVE /\nP1 2 OIL_RATE 0 0 100 5 0 0 200 /\n",
         "Error: history entry #2 does not contain enough data!\n\n"},
        {"120 /\nP1 2 /\n", "Error: rate/BHP history entry #1 is broken!\n\n"},
        {"120 /\nSAT 3 WATER 2 15 0.4 /\n", "\nError: saturation history entry #1 does not contain enough data!\n\n"},
        {"120 /\nP1 1 NON_ACTIVE /\nSAT 3 WATER -1 1 1 1 /\n",
         "\nError: saturation history entry #2 does not contain enough data!\n\n"},
        {"120 /\nSAT 3 WATER /\n", "Error: saturation history entry #1 is broken!\n\n"},
        // The cell count sizes the entry's data: "*" or a non-number is refused.
        {"120 /\nSAT 3 WATER * 15 0.4 0.02 /\n",
         "No default value is available\nError: saturation history entry #1 has no valid cell count!\n\n"},
        {"120 /\nSAT 3 WATER * /\n",
         "No default value is available\nError: saturation history entry #1 has no valid cell count!\n\n"},
        {"120 /\nSAT 3 WATER two 15 0.4 0.02 /\n",
         "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
             ", line 1, keyword HISTORY: 'TWO' is not a number.\n"},
    };
    for (const Case& c : cases) expectRefusal("HISTORY\n" + c.rows + "/\nEND\n", c.message, kHistoryMatch);
}

// The six numbers after the name are kept as one box in the order given, and "*" becomes 0. Bounds
// of 0 and -1 pass through unchanged, so code that uses the boxes cannot take them to be positive.
TEST_F(OptimizationInput, FaultsBoxesAndFaces)
{
    std::string out = readFrom(kHistoryMatch,
                               "FAULTS\nF1 1 10 5 5 1 3 X /\nf2 2 2 1 4 * 6 y extra /\nF3 1 1 1 1 -1 * Z /\n/\nEND\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.faultNames, (std::vector<std::string>{"F1", "F2", "F3"}));
    EXPECT_EQ(s.faultBoxes, (std::vector<std::vector<int>>{{1, 10, 5, 5, 1, 3}, {2, 2, 1, 4, 0, 6},
                                                           {1, 1, 1, 1, -1, 0}}));
    // The faces X, Y and Z are stored as 0, 1 and 2, in either letter case.
    EXPECT_EQ(s.faultFaces, (std::vector<int>{0, 1, 2}));

    // A later FAULTS replaces the list.
    out = read("FAULTS\nG1 3 4 3 4 3 4 Z /\n/\nEND\n");
    EXPECT_EQ(s.faultNames, (std::vector<std::string>{"G1"}));
    EXPECT_EQ(s.faultBoxes, (std::vector<std::vector<int>>{{3, 4, 3, 4, 3, 4}}));
    EXPECT_EQ(s.faultFaces, (std::vector<int>{2}));

    expectRefusal("FAULTS\n/\nEND\n", "Error: FAULTS does not contain any non-empty entry!\n\n", kHistoryMatch);
    expectRefusal("FAULTS\nF1 1 10 5 5 1 3 X /\nF2 1 10 5 5 1 3 W /\n/\nEND\n",
                  "Error: fault entry #2 has incorrect face!\n\n", kHistoryMatch);
    expectRefusal("FAULTS\nF1 1 10 5 5 1 3 /\n/\nEND\n", "Error: fault entry #1 is broken!\n\n", kHistoryMatch);
    // Position decides the meaning of a token: X is a valid face, but in the sixth bound it is
    // read as a number and refused.
    expectRefusal("FAULTS\nF3 1 1 1 1 -1 x Z /\n/\nEND\n",
                  "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword FAULTS: 'X' is not a number.\n",
                  kHistoryMatch);
}

TEST_F(OptimizationInput, MultfaultsRows)
{
    // The four rows cover the defaults. A missing multiplier or "*" gives 1.0, and a missing
    // status gives inactive with a warning; F4 states its 0, so it is inactive without one.
    std::string out = readFrom(kHistoryMatch, "MULTFAULTS\nF1 /\nF2 0.5 1 /\nF3 2 /\nF4 * 0 extra /\n/\nEND\n");
    EXPECT_EQ(out, "Warning: fault F1 is assigned to multiplier 1.0 and opt_status = nonactive!\n\n"
                   "Warning: fault F3 is assigned to opt_status = nonactive!\n\n");
    EXPECT_EQ(s.multiplierFaultNames, (std::vector<std::string>{"F1", "F2", "F3", "F4"}));
    EXPECT_EQ(s.faultMultipliers, (std::vector<double>{1.0, 0.5, 2.0, 1.0}));
    EXPECT_EQ(s.faultMultiplierActive, (std::vector<bool>{false, true, false, false}));

    // An empty table only warns and empties the lists.
    out = read("MULTFAULTS\n/\nEND\n");
    EXPECT_EQ(out, "Warning: MULTFAULTS does not contain any non-empty entry,\n"
                   "all multipliers for FAULTS will be set to value 1.0!\n\n");
    EXPECT_TRUE(s.multiplierFaultNames.empty());
    EXPECT_TRUE(s.faultMultipliers.empty());
    EXPECT_TRUE(s.faultMultiplierActive.empty());

    // Only 0 and 1 are valid states, so the numbers on both sides of them are tried.
    expectRefusal("MULTFAULTS\nF1 0.5 2 /\n/\nEND\n", "Error: fault F1 has unknown opt_status = 2!\n\n",
                  kHistoryMatch);
    expectRefusal("MULTFAULTS\nF1 0.5 -1 /\n/\nEND\n", "Error: fault F1 has unknown opt_status = -1!\n\n",
                  kHistoryMatch);
    // The status selects a state and has no value to keep: "*" is refused.
    expectRefusal("MULTFAULTS\nF1 0.5 * /\n/\nEND\n",
                  "No default value is available\nError: fault F1 has unknown opt_status = *!\n\n",
                  kHistoryMatch);
    expectRefusal("MULTFAULTS\nF1 0.5 on /\n/\nEND\n",
                  "Conversion to Numerical type error\nError: File " + inDir("OPT.txt") +
                      ", line 1, keyword MULTFAULTS: 'ON' is not a number.\n",
                  kHistoryMatch);
}

// Start() is used in place of kHistoryMatch, so the input itself has to establish history matching
// before HISTORY, FAULTS and MULTFAULTS are reached; otherwise they would be ignored with warnings
// and the lists below would stay empty.
TEST_F(OptimizationInput, HistoryMatchingInputInKeywordOrder)
{
    const std::string out = readFrom(
        Start(),
        "OPTPARS\nPERM /\n/\n"
        "OPTMAP\nLOGPARS /\n/\n"
        "OPTDIMS\n15 300 /\n"
        "OPTOPTS\nSTEEP DISCRETE_BD /\n"
        "HISTORY\n4 /\nP1 1 ALL 1 0.1 2 0.2 3 0.3 4 0.4 /\n/\n"
        "OPTREG\nREGPERM SECOND_ORDER 0.1 /\n/\n"
        "FAULTS\nF1 1 2 1 1 1 1 Y /\n/\n"
        "MULTFAULTS\nF1 0.1 1 /\n/\nEND\n");
    EXPECT_EQ(out, kHistoryAnnouncement + "Controls are subject to log-scale parameterization!\n");
    EXPECT_EQ(s.optimizationType, 2);
    EXPECT_EQ(s.maxIterations, 15);
    EXPECT_EQ(s.maxSimulations, 300);
    EXPECT_EQ(s.optimizer, "STEEP");
    EXPECT_EQ(s.finiteDifferenceScheme, -1);
    // All four values of the ALL row are non-zero and none is a control, which matches the count
    // of 4.
    EXPECT_EQ(reg.measurementCount, 4);
    EXPECT_EQ(s.historyRateValues, (std::vector<std::vector<double>>{{1, 2, 3, 4}}));
    EXPECT_TRUE(s.useRegularization);
    EXPECT_EQ(reg.entryTypes, (std::vector<int>{4}));
    EXPECT_EQ(s.faultFaces, (std::vector<int>{1}));
    EXPECT_EQ(s.faultMultiplierActive, (std::vector<bool>{true}));
}

}  // namespace
