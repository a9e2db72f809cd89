// The schedule writer: its records on a small two-step deck, and the
// schedule read back by the deck reader giving the same wells,
// perforations, controls and time steps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "DeadOilDeckText.h"
#include "OutputCapture.h"
#include "ObjectivesTestSupport.h"
#include "Common/Statistics.h"
#include "Input/DeckKeywords.h"
#include "Input/SimulatorInputReader.h"
#include "Optimization/Problem/OptimalSchedule.h"
#include "ovrix/ADworkspace.h"

namespace {

using problem_test::HandBuiltProblemTest;

// Checks the text of an optimised schedule three ways: against literal records, by reading it back
// as a deck, and through the exit taken when its file cannot be opened. readDeck() loads a deck
// into the SimulatorData singleton, and writeOptimalSchedule() turns the regions held there into a
// file named after the Logger. The steps meet only through these shared objects, so each test
// reads its deck first, then fixes the log name, then writes.
const std::string kGridAndFluid = deck_text::deadOilRow(3, 6, 5.0);

// Each TSTEP closes one schedule step. The second step repeats the producer's controls unchanged
// but raises the injection rate from 200 to 250, so the writer has one control to leave out and
// one to state again. PROD is open in layers 4 and 6 but not 5, so its perforations cannot be
// joined into one range.
const std::string kSchedule = R"(WELSPECS
  INJ  G1  1  1  2000.0 /
  PROD G2  3  1  * /
/
COMPDAT
  INJ   1  1 4 6 OPEN /
  PROD  3  1 4 4 OPEN 1* 12.5 /
  PROD  3  1 6 6 OPEN 1* 12.5 /
/
WELLSTRE
  INJ 1.0 0.0 /
/
WCONINJE
  INJ WATER OPEN RATE 200.0 * 300.0 /
/
WCONPROD
  PROD OPEN BHP * * * * * 150.0 /
/
TSTEP
  30.0 30.0 30.0 10.0 /
WCONPROD
  PROD OPEN BHP * * * * * 150.0 /
/
WCONINJE
  INJ WATER OPEN RATE 250.0 * 300.0 /
/
TSTEP
  20.0 /
)";

class OptimalSchedule : public HandBuiltProblemTest {
protected:
    void readDeck(const std::string& deck)
    {
        // Reading starts from emptied data because the read-back test calls this twice, and
        // regions left from the first deck would mix with those of the second.
        simulation_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        Statistics::instance().resetAll();
        trux_test::writeFile("TRUX.txt", deck);
        ovrix::ADworkspace::initialize();
        registerDeckKeywords(simulatorKeywordTable());
        trux_test::captureStdout(kErrorLevel, [] {
            SimulatorInputReader reader("TRUX.txt", SimulatorData::instance().regions());
            reader.readAll();
        });
        SimulatorData::instance().loadFirstRegion();
        // The problem is built by hand rather than from the deck, so its step count has to be set
        // from the regions just read, two for kSchedule.
        problem->scheduleStepCount = static_cast<int>(SimulatorData::instance().regions().size());
    }

    // What a region says of its wells, as comparable text.
    static std::string wellsOf(const InputRegion& r)
    {
        // Numbers are printed with the stream's default six significant digits, so smaller
        // differences do not show in a comparison.
        std::ostringstream out;
        for (const auto& [name, w] : r.wellOptions.wellSpecs) {
            out << name << " " << w.secondName << " " << w.location[0] << "," << w.location[1] << " "
                << w.refDepth << " type " << w.wellType << " mode " << w.controlMode << " status " << w.status
                << " rates " << w.oilRate << " " << w.waterRate << " " << w.gasRate << " " << w.injectionRate
                << " bhp " << w.targetBhp << " fluid " << w.injectedFluid << " z";
            for (double z : w.injectionComposition) out << " " << z;
            // The three cell indices run together without separators, which is unambiguous only
            // while each has a single digit, as in this deck.
            for (const CompletionRecord& c : w.completions)
                out << " [" << c.ijk[0] << c.ijk[1] << c.ijk[2] << " " << c.status << " " << c.wellIndex << " "
                    << c.diameter << " " << c.kh << " " << c.skin << " " << c.direction << "]";
            out << "\n";
        }
        out << "steps";
        for (double t : r.controls.reportSteps) out << " " << t;
        return out.str();
    }
    std::vector<std::string> regionsText() const
    {
        std::vector<std::string> out;
        for (const InputRegion* r : SimulatorData::instance().regions()) out.push_back(wellsOf(*r));
        return out;
    }
};

TEST_F(OptimalSchedule, TheRecordsOfASmallDeck)
{
    readDeck(kGridAndFluid + kSchedule);
    Logger::instance().setLogName();
    writeOptimalSchedule(*problem, 3);
    const std::string written = trux_test::readFile(Logger::instance().name() + ".opt.sched");
    // Equal neighbours are folded into repeat counts: steps 30 30 30 10 become 3*30 10, and the
    // five defaulted WCONPROD fields become 5*. The second step has no WCONPROD because its values
    // equal those of the first.
    const std::string expected = "--Simulation #3\n"
                                 "----------------\n"
                                 "WELSPECS\n"
                                 "INJ G1   1   1 2000/\n"
                                 "PROD G2   3   1 */\n"
                                 "/\n\n\n"
                                 "COMPDAT\n"
                                 "INJ   1   1  4 6 OPEN 2* 0.3048 3* Z /\n"
                                 "PROD   3   1  4 4 OPEN 1* 12.5 0.3048 3* Z /\n"
                                 "PROD   3   1  6 6 OPEN 1* 12.5 0.3048 3* Z /\n"
                                 "/\n\n\n"
                                 "WELLSTRE\n"
                                 "INJ 1 0 /\n"
                                 "/\n\n\n"
                                 "WCONPROD\n"
                                 "PROD OPEN BHP 5* 150 /\n"
                                 "/\n\n\n"
                                 "WCONINJE\n"
                                 "INJ WATER OPEN RATE 200 1* 300 /\n"
                                 "/\n\n\n"
                                 "TSTEP\n"
                                 "3*30 10 /\n\n\n"
                                 "WCONINJE\n"
                                 "INJ WATER OPEN RATE 250 1* 300 /\n"
                                 "/\n\n\n"
                                 "TSTEP\n"
                                 "20 /\n\n\n";
    EXPECT_EQ(written, expected);
}

TEST_F(OptimalSchedule, TheScheduleReadBackGivesTheSameWellsControlsAndSteps)
{
    readDeck(kGridAndFluid + kSchedule);
    // Taken as text now, since the second readDeck() empties the data it comes from.
    const std::vector<std::string> original = regionsText();
    Logger::instance().setLogName();
    writeOptimalSchedule(*problem, -1);
    const std::string written = trux_test::readFile(Logger::instance().name() + ".opt.sched");
    // A search by rfind from position 0 can match only at the very start. Passing -1 in place of a
    // simulation number selects this heading.
    ASSERT_EQ(written.rfind("--Optimal solution\n", 0), 0u);
    readDeck(kGridAndFluid + written);
    EXPECT_EQ(regionsText(), original);
}

TEST_F(OptimalSchedule, AFileThatCannotBeOpenedEndsTheRunNamingIt)
{
    readDeck(kGridAndFluid + kSchedule);
    // The prefix must be in place before setLogName(), which forms the log name from it; the
    // schedule's file name then points into a directory that does not exist.
    SimulatorData::instance().controls.output.outputPrefix = "missing_dir/CASE";
    Logger::instance().setLogName();
    // The statement runs in a child process, so redirecting standard output there leaves the
    // parent's alone. The redirection comes first because only the child's error stream is matched
    // against the message.
    EXPECT_EXIT((objectives_test::outputToStderr(), writeOptimalSchedule(*problem, 1)), testing::ExitedWithCode(1),
                "writeOptimalSchedule: could not open file missing_dir/CASE\\.opt\\.sched for saving\n");
}

} // namespace
