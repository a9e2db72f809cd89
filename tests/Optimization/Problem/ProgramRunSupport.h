#pragma once
// Runs the built `trux` program (TRUX_BINARY, set by the test's build) in
// the current directory and keeps what it printed and its exit code.

#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>

namespace trux_test {

struct ProgramOutcome {
    std::string output;  // standard output and standard error
    int exitCode = -1;
};

// Runs `command` through the shell in the current directory; a process
// ended by a signal gives the exit code -1.
inline ProgramOutcome runCommand(const std::string& command)
{
    ProgramOutcome result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// Runs the built program with `arguments` in the current directory.
inline ProgramOutcome runTruxBinary(const std::string& arguments)
{
    return runCommand(std::string("'") + TRUX_BINARY + "' " + arguments + " 2>&1");
}


// How often `part` occurs in `text` (occurrences that do not overlap).
inline int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The number before `label` on the program's totals line ("274 steps",
// "664 Newton iterations"); -1 without such a line.
inline int totalsCount(const std::string& output, const std::string& label)
{
    const std::size_t totals = output.rfind("Totals: ");
    const std::size_t at = totals == std::string::npos ? totals : output.find(" " + label, totals);
    if (at == std::string::npos) return -1;
    std::size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(output[begin - 1]))) --begin;
    return begin == at ? -1 : std::stoi(output.substr(begin, at - begin));
}

} // namespace trux_test
