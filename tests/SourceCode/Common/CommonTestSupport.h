#pragma once
// Helpers of the Common tests: a fresh working directory per test (shared
// with a death test's child) and whole-file reading; the logger reset and
// the output capture are the shared ones of tests/support.

#include "Common/Logger.h"
#include "CommonState.h"
#include "OutputCapture.h"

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

} // namespace trux_test
