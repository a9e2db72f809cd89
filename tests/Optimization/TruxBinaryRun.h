#pragma once
// The built `trux` program run from a test: its command line, what it
// printed (standard output and standard error together) and its exit code.
// TRUX_BINARY is the program's path, defined by the test target.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace trux_test {

struct Outcome {
    std::string output;  // standard output and standard error
    int exitCode = -1;
};

// Runs the built program with `arguments` in the current directory.
inline Outcome runTruxBinary(const std::string& arguments)
{
    Outcome result;
    const std::string command = std::string("'") + TRUX_BINARY + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace trux_test
