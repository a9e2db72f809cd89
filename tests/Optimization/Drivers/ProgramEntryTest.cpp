// The program entry: the built `trux` binary on bad command lines and
// inputs, and the whole start-up and history run over a stand-in model.

#include "Optimization/Drivers/ProgramEntry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "Output/H5Handle.h"
#include "Output/H5Helpers.h"
#include "tests/Optimization/Problem/ProblemTestSupport.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

namespace {

using namespace problem_test;

using Outcome = trux_test::ProgramOutcome;
using trux_test::runTruxBinary;
using trux_test::runCommand;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The line that opens a run asked for two threads: a machine with one
// processor lowers the count to 1.
std::string twoThreadsLine()
{
    return "OpenMP enabled, number of threads = " + std::to_string(std::min(2, std::max(omp_get_num_procs(), 1))) +
           "\n";
}

// One change of a text: `from` (found once) becomes `to`.
struct TextEdit {
    std::string from;
    std::string to;
};

std::string edited(std::string text, const std::vector<TextEdit>& edits)
{
    for (const TextEdit& e : edits) {
        const std::size_t at = text.find(e.from);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no '" << e.from << "' to replace";
            continue;
        }
        text.replace(at, e.from.size(), e.to);
    }
    return text;
}

// The black-oil history example in the current directory (OPT.txt and
// TRUX.txt), with the edits made to its deck and to its OPT.txt.
void writeHistoryExample(const std::vector<TextEdit>& deckEdits = {}, const std::vector<TextEdit>& optEdits = {})
{
    const std::string example = std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/";
    trux_test::writeFile("OPT.txt", edited(trux_test::readFile(example + "OPT.txt"), optEdits));
    trux_test::writeFile("TRUX.txt", edited(trux_test::readFile(example + "TRUX.txt"), deckEdits));
}

// In front of the deck's first TSTEP.
TextEdit beforeFirstTstep(const std::string& text)
{
    return {"TSTEP\n  10.0 20.0 /", text + "TSTEP\n  10.0 20.0 /"};
}

// The line of every time step taken.
const std::string kStepLine = "%% T =";

class ProgramEntry : public ProblemTest {
protected:
    // The program over stand-in models and the in-memory results, with
    // standard output on the error stream for the death test's pattern.
    [[noreturn]] void runOverStandIns()
    {
        std::cout.flush();
        dup2(STDERR_FILENO, STDOUT_FILENO);
        SimulatorFactory factory;
        factory.buildController = [this] { return simulation_test::makeController(script, store); };
        factory.results = memory.access();
        const char* argv[] = {"trux", "./OPT.txt", "2", nullptr};
        std::exit(runTrux(3, const_cast<char**>(argv), factory));
    }
};

TEST_F(ProgramEntry, WithoutArgumentsThePrintsTheUsageAndEndsWithCodeOne)
{
    const Outcome r = runTruxBinary("");
    EXPECT_EQ(r.exitCode, 1);
    const std::string path = TRUX_BINARY;
    EXPECT_EQ(r.output, "usage: " + path + " inputfile (wherever it is located) num_threads cuda_devices\n" +
                            "example: " + path + " OPT.txt 4 0,1\n");
}

TEST_F(ProgramEntry, AnInputFileThatCannotBeOpenedEndsWithCodeMinusOne)
{
    const Outcome r = runTruxBinary("missing.txt 2");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.output.find(twoThreadsLine()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Could not open file missing.txt for input!\n"), std::string::npos) << r.output;
}

TEST_F(ProgramEntry, ADeckThatCannotBeReadEndsWithItsMessageAndCode)
{
    trux_test::writeFile("OPT.txt", "SIMULATOR\nnodeck.txt\n/\nMAKEHIST\nHIST.TXT /\n/\n");
    Outcome r = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.output.find("Could not open file nodeck.txt for input!\n"), std::string::npos) << r.output;
    // The input phase has its log.
    EXPECT_NE(trux_test::readFile("input_errors.log").find("Could not open file nodeck.txt"), std::string::npos);

    trux_test::writeFile("nodeck.txt", "DIMENS\n 2 1 1 /\n");
    r = runTruxBinary("./OPT.txt 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("ERROR! The simulator deck ./nodeck.txt has no TSTEP keyword, so it defines no input "
                            "region. Exit...\n"),
              std::string::npos)
        << r.output;
}

TEST_F(ProgramEntry, TheHistoryExampleGoesThroughEveryStepToFinished)
{
    const std::string example = std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/";
    trux_test::writeFile("OPT.txt", trux_test::readFile(example + "OPT.txt"));
    trux_test::writeFile("TRUX.txt", trux_test::readFile(example + "TRUX.txt"));
    EXPECT_EXIT(runOverStandIns(), testing::ExitedWithCode(0),
                twoThreadsLine() + ".*Making history \\.\\.\\..*Incorporating noise.*"
                "History has been written in file \\./HISTORY\\.TXT\n.*Totals: .*finished\n\n$");
    const std::string history = trux_test::readFile("HISTORY.TXT");
    EXPECT_EQ(history.rfind("HISTORY\n\n-- total number of rate/BHP measurements:\n", 0), 0u) << history;
    EXPECT_NE(history.find("-- PROD data for control step #0\n"), std::string::npos) << history;
    EXPECT_NE(history.find("-- PROD data for control step #1\n"), std::string::npos) << history;
    // The log of the input phase became the run's log, named after the
    // deck's output prefix and the run mode.
    EXPECT_FALSE(trux_test::fileExists("input_errors.log"));
    const std::string log = trux_test::readFile("HIST_making_history.sim.log");
    EXPECT_NE(log.find("Performing History Matching Optimization"), std::string::npos) << log;
    EXPECT_NE(log.find("Making history"), std::string::npos) << log;
}

// What a user reads of a history-making run of the built program: what the
// run mode does, the counts of the deck, one warning naming the deck's
// IMPLICIT and OUTPUT choices that the run replaces (none when the deck
// asks for what the run does), and totals whose numbers are named.
TEST_F(ProgramEntry, AHistoryRunSaysWhatItDoesAndWhatItOverrides)
{
    const std::string example = std::string(TRUX_SOURCE_DIR) + "/examples/history_blackoil/";
    const std::string deck = trux_test::readFile(example + "TRUX.txt");
    const std::string hdf5Output = "HDF5 TIME HIST /";
    ASSERT_NE(deck.find(hdf5Output), std::string::npos);
    std::string asciiReport = deck;
    asciiReport.replace(asciiReport.find(hdf5Output), hdf5Output.size(), "ASCII REPORT HIST /");
    const std::string overridden = " overridden: every run of this program is fully implicit (IMPLICIT FIM) and "
                                   "writes HDF5 results after every time step (OUTPUT HDF5 TIME), which its run "
                                   "modes read back.\n";
    const struct {
        std::string deck;
        std::string warning;  // empty: none
    } cases[] = {
        {deck, ""},
        {"IMPLICIT\n AIM /\n" + deck, "Warning: the deck's IMPLICIT AIM is" + overridden},
        {"IMPLICIT\n IMPES /\n" + asciiReport,
         "Warning: the deck's IMPLICIT IMPES/IMPSAT and OUTPUT ASCII REPORT are" + overridden},
    };
    trux_test::writeFile("OPT.txt", trux_test::readFile(example + "OPT.txt"));
    for (const auto& c : cases) {
        trux_test::writeFile("TRUX.txt", c.deck);
        const Outcome r = runTruxBinary("OPT.txt 2");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string& out = r.output;
        EXPECT_NE(out.find("Performing History Matching Optimization . . . \n"), std::string::npos) << out;
        EXPECT_NE(out.find("MAKEHIST: history making: the deck is simulated once and its well rates and "
                           "bottom-hole pressures are written to the history file as a HISTORY keyword; nothing "
                           "is matched or optimised.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nnc = 3 (number of components)\nnp = 3 (number of phases)\n"), std::string::npos)
            << out;
        const std::size_t warning = out.find("Warning: the deck's ");
        if (c.warning.empty()) {
            EXPECT_EQ(warning, std::string::npos) << out;
        } else {
            EXPECT_EQ(out.substr(warning, c.warning.size()), c.warning) << out;
            EXPECT_EQ(out.find("Warning: the deck's ", warning + 1), std::string::npos) << out;
        }
        const std::regex totals("\nTotals: [0-9]+\\.[0-9] s, [0-9]+ steps \\([0-9]+ wasted\\), [0-9]+ Newton "
                                "iterations \\([0-9]+ wasted\\), [0-9]+ linear iterations \\([0-9]+ wasted\\), "
                                "0\\.0 phase-equilibrium iterations\nfinished\n\n$");
        EXPECT_TRUE(std::regex_search(out, totals))
            << out;
    }
}

// A step that never converges (tolerance 1e-30, one Newton update) with a
// cut factor that cannot shorten it was retried for ever; the factor is
// refused when TUNING is read.  (The run gets a minute at most, so that a
// retry loop shows as a failure instead of a hang.)
TEST_F(ProgramEntry, ACutFactorThatCannotShortenAStepIsRefusedBeforeTheRun)
{
    for (const char* factor : {"1.0", "0.5", "0"}) {
        writeHistoryExample({beforeFirstTstep("NONLINEAR\n  STD 1e-30 1 /\nTUNING\n  0.01 30.0 0.01 " +
                                              std::string(factor) + " /\n\n")});
        const Outcome r = runCommand(std::string("timeout 60 '") + TRUX_BINARY + "' OPT.txt 1 2>&1");
        EXPECT_EQ(r.exitCode, 1) << factor << "\n" << r.output.substr(0, 2000);
        const std::string shown = std::string(factor) == "1.0" ? "1" : factor;
        EXPECT_TRUE(contains(r.output, "TUNING keyword: the cut factor (item 4) must be a number greater than 1, not " +
                                           shown + "; a failed time step is divided by it. Exit...\n"))
            << factor << "\n" << r.output.substr(0, 2000);
        EXPECT_FALSE(contains(r.output, kStepLine)) << factor;
    }
}

// A full disk (a file-size limit here, with its signal ignored, so that the
// writes fail as on a full disk): the results file cannot take the run's
// records.  The run ends at the first write or close that fails, naming the
// file, with exit code 1; nothing claims that the history was written or
// that the run finished.  The limits hit the file at its creation, in the
// middle and at the last record (the whole file is 150.1 KB).
TEST_F(ProgramEntry, AFullDiskEndsTheRunNamingTheResultsFile)
{
    for (int kilobytes : {2, 16, 150}) {
        writeHistoryExample();
        const Outcome r = runCommand("bash -c \"trap '' XFSZ; ulimit -f " + std::to_string(kilobytes) + "; exec '" +
                                     TRUX_BINARY + "' OPT.txt 2\" 2>&1");
        const std::string tail = r.output.substr(r.output.size() > 600 ? r.output.size() - 600 : 0);
        EXPECT_EQ(r.exitCode, 1) << kilobytes << " KB\n" << tail;
        EXPECT_TRUE(contains(r.output, "in file 'HIST_making_history.SIM.H5' (File too large)\n") ||
                    contains(r.output, "file 'HIST_making_history.SIM.H5' (File too large)\n"))
            << kilobytes << " KB\n" << tail;
        EXPECT_FALSE(contains(r.output, "History has been written")) << kilobytes << " KB";
        EXPECT_FALSE(contains(r.output, "finished")) << kilobytes << " KB";
        EXPECT_FALSE(trux_test::fileExists("HISTORY.TXT")) << kilobytes << " KB";
    }
}

// A text file of the run that cannot take its writes (here the partition
// kept for later runs, linked to /dev/full) ends the run the same way.
TEST_F(ProgramEntry, ATextFileThatLosesItsWritesEndsTheRun)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    // The partition cache is written only by a run on more than one thread.
    if (omp_get_num_procs() < 2) GTEST_SKIP() << "one processor: the run writes no partition cache";
    writeHistoryExample();
    std::filesystem::create_symlink("/dev/full", "HIST_making_history.res_partition.bin");
    const Outcome r = runTruxBinary("OPT.txt 2");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "ERROR! Could not write file 'HIST_making_history.res_partition.bin' (No space "
                                   "left on device). Exit...\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "finished")) << r.output;
}

// More threads than processors are lowered to the processors' count with a
// warning (100000 made the OpenMP runtime crash).
TEST_F(ProgramEntry, AThreadCountAboveTheProcessorsIsLowered)
{
    writeHistoryExample();
    const int processors = std::max(omp_get_num_procs(), 1);
    const Outcome r = runTruxBinary("OPT.txt 100000");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Warning: 100000 threads were asked for, but only " + std::to_string(processors) +
                                       " processors are available: the run uses " + std::to_string(processors) +
                                       " threads.\nOpenMP enabled, number of threads = " +
                                       std::to_string(processors) + "\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "finished\n")) << r.output;
}

// A grid without an active cell ends the run with the reason: zero
// porosity, zero thickness.  (A porosity token that is no number, O.2, is
// refused where it is read.)
TEST_F(ProgramEntry, AGridWithoutAnActiveCellSaysWhy)
{
    const TextEdit edits[] = {
        {"PORO\n  0.2 /", "PORO\n  0.0 /"},
        {"DZ\n  10.0 /", "DZ\n  0.0 /"},
    };
    for (const TextEdit& e : edits) {
        writeHistoryExample({e});
        const Outcome r = runTruxBinary("OPT.txt 1");
        EXPECT_EQ(r.exitCode, 1) << e.to << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, "ERROR! No cell of the grid is active: of its 25 cells, 0 are switched off by "
                                       "ACTNUM and 25 have a pore volume (PORO times the cell volume) below MINPV = "
                                       "1e-10. Check PORO, the cell sizes (DX, DY, DZ) and MINPV. Exit...\n"))
            << e.to << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "HDF5 error")) << e.to;
    }
}

// A history file that cannot be created ends the run before its first
// step, not after the whole simulation; the check leaves no file behind.
TEST_F(ProgramEntry, AHistoryPathThatCannotBeWrittenEndsTheRunBeforeTheFirstStep)
{
    writeHistoryExample({}, {{"  HISTORY.TXT /", "  \"nodir/HISTORY.TXT\" /"}});
    const Outcome r = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "\nError: file nodir/HISTORY.TXT could not be written!\n\n")) << r.output;
    EXPECT_FALSE(contains(r.output, kStepLine)) << r.output;
    EXPECT_FALSE(trux_test::fileExists("nodir"));

    // An existing history file in a writable place is left as it was until
    // the run writes it.
    writeHistoryExample({{"PORO\n  0.2 /", "PORO\n  0.0 /"}});
    trux_test::writeFile("HISTORY.TXT", "HISTORY\n-- an earlier history\n/");
    EXPECT_EQ(runTruxBinary("OPT.txt 1").exitCode, 1);
    EXPECT_EQ(trux_test::readFile("HISTORY.TXT"), "HISTORY\n-- an earlier history\n/");
}

// A history file that fails to be written (a full disk, here a link to
// /dev/full) ends the run with a message and is not left behind empty.
TEST_F(ProgramEntry, AHistoryFileThatFailsToBeWrittenIsNotLeftBehind)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    writeHistoryExample();
    std::filesystem::create_symlink("/dev/full", "HISTORY.TXT");
    const Outcome r = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "\nError: file HISTORY.TXT could not be written!\n\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "finished")) << r.output;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("HISTORY.TXT")));
}

// Decks without an OUTPUT prefix name their files after themselves: two of
// them run in one folder keep their results apart.
TEST_F(ProgramEntry, DecksWithoutAnOutputPrefixNameTheirFilesAfterThemselves)
{
    for (const char* deck : {"A", "B"}) {
        writeHistoryExample({{"OUTPUT\n  HDF5 TIME HIST /\n", ""}},
                            {{"\nTRUX.txt\n", "\n" + std::string(deck) + ".txt\n"},
                             {"  HISTORY.TXT /", "  " + std::string(deck) + ".HIST /"}});
        std::filesystem::rename("TRUX.txt", std::string(deck) + ".txt");
        const Outcome r = runTruxBinary("OPT.txt 1");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    for (const char* file : {"A_making_history.SIM.H5", "B_making_history.SIM.H5", "A_making_history.sim.log",
                             "B_making_history.sim.log", "A.HIST", "B.HIST"})
        EXPECT_TRUE(trux_test::fileExists(file)) << file;
    EXPECT_FALSE(trux_test::fileExists("_making_history.SIM.H5"));
}

// Wells that cannot do what the deck says.  An injected stream whose phases
// contradict the injector's phase is refused before the first step (a water
// injector injected 240 sm3/d of oil, or 254,576 sm3/d of gas); an injector
// perforated only in an inactive cell and one whose BHP limit lies below the
// reservoir pressure run on, shut, with one warning naming the well.
TEST_F(ProgramEntry, WellsThatCannotDoWhatTheDeckSaysAreRefusedOrWarned)
{
    const std::string stream = "WELLSTRE\n  INJ 0.0 0.0 1.0 /";
    const std::string refused = "WELLSTRE keyword: the injected stream of well INJ (GAS ";
    struct Case {
        std::vector<TextEdit> edits;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{{stream, "WELLSTRE\n  INJ 0.0 0.5 0.5 /"}}, 1,
         refused + "0, OIL 0.5, WATER 0.5) holds OIL, which a WATER injector (WCONINJE) does not inject. Exit...\n"},
        {{{stream, "WELLSTRE\n  INJ 1.0 0.0 0.0 /"}}, 1,
         refused + "1, OIL 0, WATER 0) holds GAS, which a WATER injector (WCONINJE) does not inject. Exit...\n"},
        {{{"INJ WATER OPEN RATE", "INJ GAS OPEN RATE"}}, 1,
         refused + "0, OIL 0, WATER 1) holds WATER, which a GAS injector (WCONINJE) does not inject. Exit...\n"},
        {{{"PORO\n  0.2 /", "ACTNUM\n  0 24*1 /\n\nPORO\n  0.2 /"}}, 0,
         "Warning: Well INJ has no open perforation in an active cell (of its 1 perforations none is open with a "
         "well index in an active cell); the well takes no part in the run.\n"},
        {{{"RATE 150.0 * 300.0", "RATE 150.0 * 150.0"}}, 0,
         "Warning: Well INJ is shut by its limits: none of its controls can be met at the pressures of its "
         "perforated cells (BHP limit 150.0 bar); it stays shut while none can.\n"},
    };
    for (const Case& c : cases) {
        writeHistoryExample(c.edits);
        const Outcome r = runTruxBinary("OPT.txt 1");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.edits[0].to << "\n" << r.output;
        const std::size_t at = r.output.find(c.message);
        EXPECT_NE(at, std::string::npos) << c.edits[0].to << "\n" << r.output;
        if (at != std::string::npos) {
            EXPECT_EQ(r.output.find(c.message, at + 1), std::string::npos) << "said twice\n" << r.output;
        }
        EXPECT_EQ(contains(r.output, kStepLine), c.exitCode == 0) << c.edits[0].to;
    }

    // The example's own water stream and limits draw none of these.
    writeHistoryExample();
    const Outcome r = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "Warning: Well")) << r.output;
}

// Changes one stored value of the results file `file`: row `row`, column
// `column` of record `record` of /FLOW_TRANSPORT/GRIDPROPTIME.
void changeStoredCellValue(const std::string& file, hsize_t row, hsize_t column, hsize_t record, double value)
{
    H5File h5 = openFileReadWrite(file);
    H5Dataset dataset = openDataset(h5, "/FLOW_TRANSPORT/GRIDPROPTIME");
    H5Space fileSpace(H5Dget_space(dataset));
    const hsize_t start[3] = {row, column, record};
    const hsize_t count[3] = {1, 1, 1};
    H5Space memSpace(H5Screate_simple(3, count, nullptr));
    ASSERT_GE(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr), 0);
    ASSERT_GE(H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, &value), 0);
}

// Replaces /FLOW_TRANSPORT/GRIDPROPTIME of `file` by a dataset of the same
// shape whose elements are integers.
void storeCellStatesAsIntegers(const std::string& file)
{
    H5File h5 = openFileReadWrite(file);
    const std::vector<hsize_t> dims = H5Helpers::requiredDims(h5, "/FLOW_TRANSPORT/GRIDPROPTIME", 3);
    ASSERT_GE(H5Ldelete(h5, "/FLOW_TRANSPORT/GRIDPROPTIME", H5P_DEFAULT), 0);
    H5Helpers::createExtendable(h5, "/FLOW_TRANSPORT/GRIDPROPTIME", H5T_NATIVE_INT, dims, dims);
}

// Changes one element of the stored AIM state of `file`: the implicit level
// (column 0) of row `row` of record `record` of /FLOW_TRANSPORT/AIM/AIM.
void changeStoredImplicitLevel(const std::string& file, hsize_t row, hsize_t record, double value)
{
    H5File h5 = openFileReadWrite(file);
    H5Dataset dataset = openDataset(h5, "/FLOW_TRANSPORT/AIM/AIM");
    H5Space fileSpace(H5Dget_space(dataset));
    const hsize_t start[3] = {row, 0, record};
    const hsize_t count[3] = {1, 1, 1};
    H5Space memSpace(H5Screate_simple(3, count, nullptr));
    ASSERT_GE(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr), 0);
    ASSERT_GE(H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memSpace, fileSpace, H5P_DEFAULT, &value), 0);
}

// A restart state that cannot be run is refused before the first step,
// naming the file, the dataset, the cell and the value: a pressure of 1e40
// bar ran to exit 0 with oil rates of 1.6e37 sm3/d, NaN ended only in "Time
// step is too small", an oil saturation of -0.5 (water 1.5) changed the
// results without a word, an implicit level of 288 or 1e9 crashed in the
// linear system and one of 1 ended with an AIM message naming no file.  A
// dataset whose elements are of another type ends with a message, not
// inside HDF5.  A state below the tables, as a run that started there
// writes it, restarts with the warning of such a start.
TEST_F(ProgramEntry, ARestartStateThatCannotBeRunIsRefusedNamingCellAndValue)
{
    writeHistoryExample();
    ASSERT_EQ(runTruxBinary("OPT.txt 1").exitCode, 0);
    std::filesystem::rename("HIST_making_history.SIM.H5", "stored.h5");
    // Record 10 is day 10; row 2 is cell 3; column 1 holds the pressure
    // (variable 0), column 5 the oil saturation (variable 24).
    const std::string restart = "RESTART\n  restart.h5 10.0 /\n\n";
    const std::string cellThree = "Restart file 'restart.h5', dataset GRIDPROPTIME, record 10: cell 3 has the ";
    const std::string notFinite = "Stored results in file 'restart.h5': dataset '/FLOW_TRANSPORT/GRIDPROPTIME', "
                                  "record 10: cell 3, column 1 holds the value ";
    const std::string level = "Stored results in file 'restart.h5': dataset '/FLOW_TRANSPORT/AIM/AIM', record 10: cell 3 "
                              "holds the implicit level ";
    struct Case {
        hsize_t column;  // of GRIDPROPTIME; 99: the implicit level of AIM
        double value;
        std::string message;
    };
    const Case cases[] = {
        {1, 1e40, cellThree + "pressure 1e+40, more than 10 times the highest pressure of the fluid's tables "
                              "(400 bar). Exit...\n"},
        {1, -5.0, cellThree + "pressure -5, below 0 bar. Exit...\n"},
        {1, std::nan(""), notFinite + "nan; a state to start from must be finite\n"},
        {1, HUGE_VAL, notFinite + "inf; a state to start from must be finite\n"},
        {5, -0.5, cellThree + "oil saturation -0.5, outside [0, 1]. Exit...\n"},
        {5, 1.5, cellThree + "oil saturation 1.5, outside [0, 1]. Exit...\n"},
        {99, 288.0, level + "288; the run's cells have 3 implicit unknowns\n"},
        {99, 1e9, level + "1e+09; the run's cells have 3 implicit unknowns\n"},
        {99, 1.0, level + "1; the run's cells have 3 implicit unknowns\n"},
        {99, -1.0, level + "-1; the run's cells have 3 implicit unknowns\n"},
        {99, 2.5, level + "2.5; the run's cells have 3 implicit unknowns\n"},
        {99, std::nan(""), level + "nan; the run's cells have 3 implicit unknowns\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::copy_file("stored.h5", "restart.h5", std::filesystem::copy_options::overwrite_existing);
        if (c.column == 99)
            changeStoredImplicitLevel("restart.h5", 2, 10, c.value);
        else
            changeStoredCellValue("restart.h5", 2, c.column, 10, c.value);
        writeHistoryExample({beforeFirstTstep(restart)});
        const Outcome r = runTruxBinary("OPT.txt 1");
        EXPECT_EQ(r.exitCode, 1) << c.value << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << c.value << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, kStepLine)) << c.value;
    }

    std::filesystem::copy_file("stored.h5", "restart.h5", std::filesystem::copy_options::overwrite_existing);
    storeCellStatesAsIntegers("restart.h5");
    const Outcome r = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "HDF5 error: cannot read dataset '/FLOW_TRANSPORT/GRIDPROPTIME' in file "
                                   "'restart.h5' (its elements are not of the type the program stores there)\n"))
        << r.output;

    // The stored file as written restarts and runs to its end; so does one
    // whose pressure lies below the tables, with the warning a run that
    // started there gets.
    std::filesystem::copy_file("stored.h5", "restart.h5", std::filesystem::copy_options::overwrite_existing);
    const Outcome intact = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(intact.exitCode, 0) << intact.output;
    EXPECT_TRUE(contains(intact.output, "finished\n")) << intact.output;
    EXPECT_FALSE(contains(intact.output, "Warning: the restart pressures")) << intact.output;
    changeStoredCellValue("restart.h5", 2, 1, 10, 45.0);
    const Outcome below = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(below.exitCode, 0) << below.output;
    EXPECT_TRUE(contains(below.output, "Warning: the restart pressures (45 to ")) << below.output;
    EXPECT_TRUE(contains(below.output, " bar) leave the pressures of the PVTO table (50 to 400 bar): the fluid "
                                       "properties are extrapolated there."))
        << below.output;
    EXPECT_TRUE(contains(below.output, "finished\n")) << below.output;
}

// Input slips of a new user and of an industry-style deck, through the
// program: each is refused before its run, or warned of, with the message
// and exit code below (they ran on values the input did not hold, lost
// wells, tables or measurements without a word, or ended in an optimiser
// exception followed by "finished").
TEST_F(ProgramEntry, InputsThatCannotBeHonouredAreRefusedNamingWhatAndWhere)
{
    // The history of the example, for the history-match cases.
    writeHistoryExample();
    ASSERT_EQ(runTruxBinary("OPT.txt 1").exitCode, 0);
    const std::string history = trux_test::readFile("HISTORY.TXT");
    const std::string production = "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD 60 180 /\n/\n"
                                   "OPTFUNC\n  FOPT FIELD 60.0 0.10 /\n  FWPT FIELD -5.0 0.1 /\n/\nOPTDIMS\n  2 10 /\n";
    const std::string match = "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  PERM * 10 1000 /\n/\nOPTFUNC\n  HMOP /\n  HMPI /\n/\n"
                              "OPTDIMS\n  2 10 /\n" + history + "\n";
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) ADD_FAILURE() << "no '" << from << "'";
        else text.replace(at, from.size(), to);
        return text;
    };
    // The history with the oil rate of the producer's first entry 1e308.
    std::string huge = history;
    {
        const std::size_t row = huge.find("PROD    0");
        std::size_t at = row;
        for (int column = 0; column < 5 && at != std::string::npos; ++column) {
            at = huge.find_first_not_of(' ', huge.find(' ', at));
        }
        if (row == std::string::npos || at == std::string::npos) ADD_FAILURE() << history;
        else huge.replace(at, huge.find(' ', at) - at, "1e308");
    }
    std::string noSlashes = history;
    for (std::size_t at = noSlashes.find(" /\n  "); at != std::string::npos; at = noSlashes.find(" /\n  "))
        noSlashes.replace(at, 4, "\n  ");
    const std::string swof = "SWOF\n  0.20 0.00 1.00 0.0\n  0.35 0.02 0.55 0.0\n  0.50 0.10 0.25 0.0\n";
    const std::string deckError = "ERROR! File TRUX.txt, line ";
    const std::string optError = "Error: File OPT.txt, line ";
    struct Case {
        std::vector<TextEdit> deck;
        std::string opt;  // empty: the example's history making
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        // ---- the deck
        {{{"PERMZ\n  15.0 /", "PERMZ\n  1O.0 /"}}, "", 1, deckError + "28, keyword PERMZ: '1O.0' is not a number. Exit...\n"},
        {{{"PERMZ\n  15.0 /", "PERMZ\n  abc /"}}, "", 1, deckError + "28, keyword PERMZ: 'abc' is not a number. Exit...\n"},
        {{{"  PROD G  5  5  2000.0 /\n/\n", "  PROD G  5  5  2000.0 /\n\n"}}, "", 1,
         deckError + "104, keyword WELSPECS: the data of WELSPECS run into the keyword COMPDAT on line 109: the '/' "
                     "that closes WELSPECS is missing before that line. Exit...\n"},
        {{beforeFirstTstep("CSAT\n  1 2 3 4\nACSP_SIMPLEXES\n  1 2 3 /\n\n")}, "", 1,
         deckError + "133, keyword CSAT: the data of CSAT run into the keyword ACSP_SIMPLEXES on line 135: the '/' "
                     "that closes CSAT is missing before that line. Exit...\n"},
        {{{"DIMENS\n  5 5 1 /", "DIMENS\n  5 5 1"}}, "", 1,
         deckError + "11, keyword DIMENS: the data of DIMENS run into the keyword DX on line 15: the '/' that closes "
                     "DIMENS is missing before that line. Exit...\n"},
        {{{swof, "SWOF\n  0.20 0.00 1.00 0.0\n  0.50 0.02 0.55 0.0\n  0.35 0.10 0.25 0.0\n"}}, "", 1,
         deckError + "56, keyword SWOF: row 3 gives the water saturation 0.35, below the 0.5 of row 2; the water "
                     "saturations of the table must not fall from row to row. Exit...\n"},
        {{{"  1.00 1.00 0.00 0.0 /", "  1.00 1.45 0.00 0.0 /"}}, "", 0,
         "Warning: File TRUX.txt, line 56, keyword SWOF: row 6 gives the water relative permeability 1.45, above 1 "
         "(1 such row in all); it is used as given.\n"},
        {{{"MODEL\n", "RUNSPEC\nFIELD\n\nMODEL\n"}}, "", 1,
         deckError + "8, keyword FIELD: the deck asks for FIELD units, but TRUX reads every deck in metric units"},
        {{{"   20.0  50.0 1.10 1.50\n", "   20.0  50.0 1.10 1.50 /\n"}}, "", 1,
         deckError + "83: the line '45.0 100.0 1.18 1.20' holds numbers where a keyword is expected: is it a table row "
                     "or record after the '/' that closed PVTO (line 81)?"},
        {{{"PORO\n  0.2 /", "PORO\n  0.2 0.2 -0.2 22*0.2 /"}}, "", 1,
         deckError + "30, keyword PORO: value 3 is -0.2. Input data for the current keyword must be greater than zero. "
                     "Exit...\n"},
        {{{"PORO\n  0.2 /", "PORO\n  0.2 0.2 0.2 /"}}, "", 1,
         deckError + "30, keyword PORO: 3 values are given. Number of elements for the current keyword must be either "
                     "1 or 25. Exit..."},
        {{beforeFirstTstep("TOPS\n  25*2000 /\n\n")}, "", 0,
         "Warning: 1 unknown keyword was skipped with its data: TOPS (file TRUX.txt, line 133).\n"},
        // ---- the optimisation input
        {{}, replaced(production, "  WBHP PROD 60 180 /\n", "  WBHP PROD 60 180 /\n  WBHP NOWELL 60 180 /\n"), 255,
         "Error: OPTPARS keyword: the control WBHP names NOWELL, which is no well or group of the deck (wells: INJ, "
         "PROD; groups: G).\n"},
        {{}, production + "OPTCONS\n  WWPR NOWELL < 100 /\n/\n", 255,
         "Error: OPTCONS keyword: the constraint MAX WWPR @ NOWELL names NOWELL, which is no well or group of the "
         "deck (wells: INJ, PROD; groups: G).\n"},
        {{}, replaced(production, "WBHP PROD 60 180", "WBHP PROD 180 60"), 255,
         optError + "4, keyword OPTPARS: the control WBHP PROD has the lower bound 180 above its upper bound 60.\n"},
        {{}, replaced(production, "FOPT FIELD 60.0 0.10", "FOPT FIELD 60.0 -1.0"), 255,
         optError + "7, keyword OPTFUNC: the discount -1.0 of FOPT FIELD must be above -1"},
        {{}, replaced(production, "FOPT FIELD 60.0 0.10", "FOPT FIELD nan 0.10"), 255,
         "Conversion to Numerical type error\n" + optError + "7, keyword OPTFUNC: 'NAN' is not a number.\n"},
        {{}, replaced(production, "OPTDIMS\n  2 10 /", "OPTDIMS\n  nan nan /"), 255,
         "Conversion to Numerical type error\n" + optError + "11, keyword OPTDIMS: 'NAN' is not a number.\n"},
        {{}, production + "OPTOPTS\n  IPOPT FOOGRAD /\n", 255,
         optError + "13, keyword OPTOPTS: the gradient word FOOGRAD names the method 'FOOGRAD', which is not one of"},
        {{}, production + "OPTOPTS\n  IPOPT DISCRETE_AD FOOSOLVER /\n", 255,
         optError + "13, keyword OPTOPTS: the adjoint solver FOOSOLVER is not known"},
        {{}, production + "OPTTUNE\n  nan\n  1e-6 0.01 1e-4 /\n", 255,
         optError + "13, keyword OPTTUNE: the objective scaling 'nan' is not a finite number.\n"},
        {{}, production + "OPTCONS\n  FWPR FIELD < 100 0 99999999 /\n/\n", 255,
         optError + "13, keyword OPTCONS: the step range 0 to 99999999 of MAX FWPR @ FIELD holds more than 1048576 "
                    "steps"},
        {{}, production + "OPTCONS\n  FWPR FIELD < 100 1 50 /\n/\n", 255,
         "Error: OPTCONS keyword: the steps 1 to 50 of the constraint MAX FWPR @ FIELD lie outside the schedule's 2 "
         "steps (0 to 1, one per TSTEP).\n"},
        {{}, replaced(match, history, huge), 255,
         "Error: the objective is inf at the first point: the optimisation cannot start from it."},
        {{}, replaced(match, "\n8 /", "\n9 /"), 255,
         optError + "13, keyword HISTORY: the first row gives 9 rate/BHP measurements, but the entries hold 8"},
        {{}, replaced(match, history, noSlashes), 255,
         "Error: history entry #1 does not contain enough data!\n\n" + optError +
             "13, keyword HISTORY: the entry holds 22 values, where a rate/BHP entry holds 11"},
        {{}, replaced(match, history, replaced(noSlashes, "\n8 /", "\n8")), 255,
         optError + "13, keyword HISTORY: a row runs on over its line ('8', then '--WELL' on the next line): the '/' "
                    "that ends each row on its line is missing.\n"},
        {{}, replaced(match, "PERM * 10 1000", "PERM 0:99999 10 1000"), 255,
         "Error: OPTPARS keyword: the cells 0:99999 of the PERM control lie outside the grid's 25 cells (0 to 24"},
        {{}, replaced(match, "PERM * 10 1000", "PERM -5:10 10 1000"), 255,
         "Parameter is negative\n" + optError + "4, keyword OPTPARS: '-5' is negative; the value must not be below zero."},
        {{}, "SIMULATOR\nTRUX.txt\n/\nMAKEHIST\n  nodir/HISTORY.TXT /\n/\n", 255,
         optError + "5, keyword MAKEHIST: the '/' in 'nodir/HISTORY.TXT' ends the record there"},
    };
    for (const Case& c : cases) {
        writeHistoryExample(c.deck);
        if (!c.opt.empty()) trux_test::writeFile("OPT.txt", c.opt);
        const Outcome r = runTruxBinary("OPT.txt 1");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << c.message << "\n" << r.output;
        EXPECT_EQ(contains(r.output, "finished"), c.exitCode == 0) << c.message << "\n" << r.output;
    }
}

// Two runs started in one folder on the same deck: the second is refused
// before it touches a file of the first, which runs to its end with its
// results and history intact.
TEST_F(ProgramEntry, ASecondRunOnTheSameResultsFileIsRefusedAndTheFirstIsNotHarmed)
{
    // Short steps, so that the first run is still writing when the second
    // starts.
    writeHistoryExample({beforeFirstTstep("TUNING\n  0.001 0.05 0.01 2 /\n\n")});
    const pid_t first = fork();
    if (first == 0) {
        const int out = ::open("first.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl(TRUX_BINARY, TRUX_BINARY, "OPT.txt", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(first, 0);
    // The first run holds the results file once its lock file exists.
    const std::string lock = "HIST_making_history.SIM.H5.lock";
    for (int i = 0; i < 3000 && !std::filesystem::exists(lock); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(lock));

    const Outcome second = runTruxBinary("OPT.txt 1");
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_TRUE(contains(second.output, "ERROR! Another run is writing the results file 'HIST_making_history.SIM.H5' "
                                        "(it holds the lock file '" + lock + "'): this run would overwrite its "
                                        "results and its log."))
        << second.output;

    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    const std::string firstOutput = trux_test::readFile("first.out");
    ASSERT_TRUE(WIFEXITED(status)) << firstOutput;
    EXPECT_EQ(WEXITSTATUS(status), 0) << firstOutput;
    EXPECT_TRUE(contains(firstOutput, "History has been written in file HISTORY.TXT")) << firstOutput;
    // Its log was not truncated by the second run: it holds the whole run.
    const std::string log = trux_test::readFile("HIST_making_history.sim.log");
    EXPECT_TRUE(contains(log, "Performing History Matching") && contains(log, "History has been written")) << log;
    H5File results = openFileReadOnly("HIST_making_history.SIM.H5");
    EXPECT_GT(H5Helpers::requiredDims(results, "/RESTART/TIMES", 1)[0], 100u);
    // The first run ended cleanly: its lock file is gone, and a run after
    // it is not refused.
    EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(ProgramEntry, WithoutArgumentsNothingIsCreated)
{
    char name[] = "trux";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(runTrux(1, argv, SimulatorFactory()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "usage: trux inputfile (wherever it is located) num_threads cuda_devices\n"
              "example: trux OPT.txt 4 0,1\n");
    EXPECT_FALSE(trux_test::fileExists("input_errors.log"));
}

} // namespace
