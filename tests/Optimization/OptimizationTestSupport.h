#pragma once
// Helpers of the optimisation input tests: the announcements the reader
// prints, literal messages as death-test patterns, fresh records in a given
// state, and a fixture that writes input texts to a scratch directory and
// reads them through the optimisation input reader.

#include "Optimization/ControlSpaceReduction.h"
#include "Optimization/OptimizationKeywords.h"
#include "Optimization/OptimizationSettings.h"
#include "Optimization/Regularization.h"

#include "Common/Logger.h"
#include "Input/OptimizationInputReader.h"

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

// A POSIX extended regular expression matching `text` literally.
inline std::string literal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\.[]{}()*+?^$|").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The state the records start from in a test: optimisation type and the
// history-making flag.
struct Start {
    int type = OptimizationSettings::kTypeUnknown;
    bool makeHistory = false;
};

inline void resetRecords(const Start& start)
{
    OptimizationSettings::instance() = OptimizationSettings();
    Regularization::instance() = Regularization();
    ControlSpaceReduction::instance() = ControlSpaceReduction();
    OptimizationSettings::instance().optimizationType = start.type;
    OptimizationSettings::instance().makeHistory = start.makeHistory;
}

// Reads the input at `path` into fresh records (standard output goes to the
// standard error stream so that death tests see the messages).
inline void readForDeath(const std::string& path, Start start = Start())
{
    resetRecords(start);
    std::cout.flush();
    dup2(STDERR_FILENO, STDOUT_FILENO);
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
        Logger::instance().setScreenLevel(1);
        Logger::instance().setFileLevel(1);
        registerOptimizationKeywords();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = (std::filesystem::temp_directory_path() /
                ("trux_opt_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name()))
                   .string();
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the input text to OPT.txt in the test's directory; returns its path.
    std::string write(const std::string& text)
    {
        const std::string path = dir_ + "/OPT.txt";
        std::ofstream out(path, std::ios_base::trunc);
        out << text;
        return path;
    }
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
    std::string dir_;
};

}  // namespace opt_test
