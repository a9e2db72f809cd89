#pragma once
// Helpers of the Common tests: a fresh working directory per test, a logger
// put back to its defaults, stdout capture and whole-file reading.

#include "Common/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace trux_test {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios_base::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool fileExists(const std::string& path)
{
    return std::filesystem::exists(std::filesystem::path(path));
}

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
    out << content;
}

// Puts the process-wide logger back to its start-up state (as far as tests
// need it): no files open, levels 1, message pairs 1, general float format on
// both sinks, the data access and reference name it started with.
inline void resetLogger()
{
    static const LogDataAccess original = Logger::instance().dataAccess();
    Logger& logger = Logger::instance();
    logger.closeAll(true);
    logger.setDataAccess(original);
    logger.referenceName().clear();
    logger.setFileLevel(1);
    logger.setScreenLevel(1);
    logger.pushLevelPair(1, 1);
    logger.pushLevelPair(1, 1);
    logger.channel(0).setFloatFormat(std::ios_base::fmtflags{}, 6);
    std::cout.flags(std::ios_base::dec | std::ios_base::skipws);
    std::cout.fill(' ');
    logger.setLogName();
}

// Each test runs in its own fresh temporary directory with a reset logger.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        oldDir_ = std::filesystem::current_path();
        // A death test's child process re-runs the test from the start: it
        // works in its parent's directory, which the parent removes.
        const char* parentDir = std::getenv("TRUX_COMMON_TEST_DIR");
        if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parentDir) {
            dir_ = parentDir;
            ownsDir_ = false;
        } else {
            std::string pattern = (std::filesystem::temp_directory_path() / "trux_common_XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            dir_ = pattern;
            ownsDir_ = true;
            setenv("TRUX_COMMON_TEST_DIR", pattern.c_str(), 1);
        }
        std::filesystem::current_path(dir_);
        resetLogger();
    }
    void TearDown() override
    {
        resetLogger();
        std::filesystem::current_path(oldDir_);
        if (ownsDir_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            unsetenv("TRUX_COMMON_TEST_DIR");
        }
    }

    bool ownsDir_ = false;
    std::filesystem::path oldDir_;
    std::filesystem::path dir_;
};

// Inside a death-test statement: send standard output to standard error, so
// that the death test's message matcher sees what the code prints there.
inline void stdoutToStderr()
{
    std::cout.flush();
    std::fflush(stdout);
    dup2(2, 1);
}

} // namespace trux_test
