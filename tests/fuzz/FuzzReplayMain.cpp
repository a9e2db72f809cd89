// Replays the regression inputs of one fuzz target without libFuzzer.
//
// Usage: <target> <directory or file>...
// Every input file F (files ending in ".expect" are not inputs) runs in a
// child process exactly as the program would read it: the end-of-run
// handler stays uninstalled, so a refused input ends the child with its exit
// code.  F.expect, when present, holds the expected end:
//     line 1: "exit <code>"  (the child's exit status; 255 for -1)
//             or "return"    (the input is read without ending the run)
//     line 2 and on: texts that the child's output (standard output and
//             error together) must contain, one per line.
// Without F.expect the input must not crash: any exit status is accepted,
// a signal is not.  Prints one line per input; the exit status is the number
// of failed inputs (at most 125).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Expectation {
    bool given = false;
    bool returns = false;
    int exitStatus = 0;
    std::vector<std::string> texts;
};

Expectation readExpectation(const std::string& path)
{
    Expectation e;
    std::ifstream in(path);
    if (!in) return e;
    e.given = true;
    std::string line;
    std::getline(in, line);
    if (line == "return") {
        e.returns = true;
    } else {
        std::istringstream words(line);
        std::string word;
        words >> word >> e.exitStatus;
        e.exitStatus &= 0xff;
    }
    while (std::getline(in, line))
        if (!line.empty()) e.texts.push_back(line);
    return e;
}

// Runs one input in a child; returns true when it ended as expected.
bool replay(const std::string& path)
{
    const std::string input = readWhole(path);
    const Expectation expect = readExpectation(path + ".expect");
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        dup2(pipeEnds[1], 1);
        dup2(pipeEnds[1], 2);
        close(pipeEnds[1]);
        trux_fuzz::keepProgramExit = true;
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        std::cout.flush();
        std::fflush(nullptr);
        std::exit(100);  // returned normally
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);

    std::string verdict;
    if (WIFSIGNALED(status)) {
        verdict = "killed by signal " + std::to_string(WTERMSIG(status));
    } else if (expect.given) {
        const int code = WEXITSTATUS(status);
        if (expect.returns && code != 100) verdict = "expected a normal return, got exit " + std::to_string(code);
        if (!expect.returns && code != expect.exitStatus)
            verdict = "expected exit " + std::to_string(expect.exitStatus) + ", got " +
                      (code == 100 ? std::string("a normal return") : "exit " + std::to_string(code));
        for (const std::string& text : expect.texts)
            if (verdict.empty() && output.find(text) == std::string::npos) verdict = "output lacks: " + text;
    }
    std::cout << (verdict.empty() ? "ok    " : "FAIL  ") << path << (verdict.empty() ? "" : "  (" + verdict + ")")
              << "\n";
    if (!verdict.empty()) std::cout << "----- output -----\n" << output << "------------------\n";
    return verdict.empty();
}

bool isInput(const std::filesystem::path& p)
{
    return std::filesystem::is_regular_file(p) && p.extension() != ".expect";
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (isInput(entry.path())) inputs.push_back(entry.path().string());
        } else if (isInput(arg)) {
            inputs.push_back(arg.string());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    int failed = 0;
    for (const std::string& path : inputs)
        if (!replay(path)) ++failed;
    std::cout << inputs.size() << " inputs replayed, " << failed << " failed\n";
    return std::min(failed, 125);
}
