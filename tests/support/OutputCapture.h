#pragma once
// What a piece of code prints, for tests: the standard output of a body at
// a given screen level, standard output sent to standard error inside a
// death test (where the death test reads), and literal messages as the
// regular expressions death tests match.

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Common/Logger.h"

namespace trux_test {

// Standard output of `body` run with screen messages up to `screenLevel`.
template <class F>
std::string captureStdout(int screenLevel, F body)
{
    Logger& log = Logger::instance();
    const int saved = log.getScreenLevel();
    log.setScreenLevel(screenLevel);
    testing::internal::CaptureStdout();
    body();
    std::cout.flush();
    std::string out = testing::internal::GetCapturedStdout();
    log.setScreenLevel(saved);
    return out;
}

// Inside a death-test statement: standard output goes to standard error,
// so that the death test's message matcher sees what the code prints there.
inline void stdoutToStderr()
{
    std::cout.flush();
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Regular expression matching `text` literally (death-test patterns).
inline std::string literal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()*+?^$|\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace trux_test
