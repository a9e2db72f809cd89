#pragma once
// Helpers of the optimisation input tests: the announcements the reader
// prints, literal messages as death-test patterns, fresh records in a given
// state, and a fixture that writes input texts to a scratch directory and
// reads them through the optimisation input reader.

#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"

#include "Common/Logger.h"
#include "Input/OptimizationInputReader.h"
#include "OutputCapture.h"
#include "ProcessState.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace opt_test {

inline const std::string kDashes = "--------------------------------------------------\n";
inline const std::string kHistoryAnnouncement =
    "\nPerforming History Matching Optimization . . . \n" + kDashes + "\n";
inline const std::string kProductionAnnouncement =
    "\nPerforming Production Optimization . . . \n" + kDashes + "\n";
// What the history run modes say they do, after their rows are read.
inline const std::string kMakehistLine =
    "MAKEHIST: history making: the deck is simulated once and its well rates and bottom-hole pressures are "
    "written to the history file as a HISTORY keyword; nothing is matched or optimised.\n";
inline const std::string kMakenoiseLine =
    "MAKENOISE: noise-template making: files of Gaussian deviates are written for a later history making; the "
    "deck is not simulated and nothing is matched or optimised.\n";

using trux_test::literal;

// The state the records start from in a test: optimisation type and the
// history-making flag.
struct Start {
    int type = OptimizationSettings::kTypeUnknown;
    bool makeHistory = false;
};

// Fresh records (the shared reset of all process-wide state) in the state
// `start` gives.
inline void resetRecords(const Start& start)
{
    trux_test::resetProcessState();
    OptimizationSettings::instance().optimizationType = start.type;
    OptimizationSettings::instance().makeHistory = start.makeHistory;
}

// Reads the input at `path` into fresh records (standard output goes to the
// standard error stream so that death tests see the messages).
inline void readForDeath(const std::string& path, Start start = Start())
{
    resetRecords(start);
    trux_test::stdoutToStderr();
    OptimizationInputReader reader;
    reader.open(path);
    reader.readAll();
}

// Fresh records, the optimisation keywords registered and a scratch
// directory of the test's own.
class OptimizationInputFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        resetRecords(Start());
        registerOptimizationKeywords();
    }

    // Writes the input text to OPT.txt in the test's directory; returns its path.
    std::string write(const std::string& text) { return scratch_.write("OPT.txt", text); }
    // Reads the text into the records as they stand; returns standard output.
    std::string read(const std::string& text)
    {
        const std::string path = write(text);
        ::testing::internal::CaptureStdout();
        {
            OptimizationInputReader reader;
            reader.open(path);
            reader.readAll();
        }
        std::cout.flush();
        return ::testing::internal::GetCapturedStdout();
    }
    // The path a relative file name of the input resolves to.
    std::string inDir(const std::string& name) const { return dir_ + "/" + name; }

    OptimizationSettings& s = OptimizationSettings::instance();
    Regularization& reg = Regularization::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    trux_test::ScratchDir scratch_{"trux_opt_"};
    std::string dir_ = scratch_.path.string();

    // Fresh records in state `start`, then read.
    std::string readFrom(const Start& start, const std::string& text)
    {
        resetRecords(start);
        return read(text);
    }
    // Expects reading `text` from state `start` to end with exit code -1
    // and the message `message`.  The test's directory in the message
    // (inDir) stands for any directory: the death test's child reads from
    // a scratch directory of its own.
    void expectRefusal(const std::string& text, const std::string& message, Start start = Start())
    {
        std::string pattern;
        std::size_t from = 0;
        for (std::size_t at = message.find(dir_); at != std::string::npos; at = message.find(dir_, from)) {
            pattern += literal(message.substr(from, at - from)) + "[^ ]*";
            from = at + dir_.size();
        }
        pattern += literal(message.substr(from));
        EXPECT_EXIT(readForDeath(write(text), start), ::testing::ExitedWithCode(255), pattern) << text;
    }
};

// The fixture of the optimisation keyword tests.
using OptimizationInput = OptimizationInputFixture;

// History matching as the state the records start from.
inline const Start kHistoryMatch{OptimizationSettings::kHistoryMatching, false};

}  // namespace opt_test
