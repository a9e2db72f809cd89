#pragma once
// Running the built `trux` from a test (TRUX_BINARY, defined by the test's
// CMake target) in the current directory, and reading back what a run
// stored through a model of its deck.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/Optimization/Problem/DeckModelSupport.h"
#include "Layout/PhaseIndices.h"
#include "Input/DeckKeywords.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationModel.h"
#include "Simulation/SimulationSetup.h"
#include "ovrix/ADworkspace.h"

namespace trux_run {

struct Outcome {
    std::string output;  // standard output and standard error
    int exitCode = -1;
    // Lines of the output that hold the watched text (below).
    int watchedLines = 0;
    // The run was ended because the watched lines passed their limit.
    bool stopped = false;
};

// A text to count in the program's output lines, and how many lines may
// hold it before the run is ended (a run that repeats a failure forever is
// stopped instead of waited for).
struct LineWatch {
    std::string text;
    int most = 0;
};

// Runs the built program with `arguments`.  With a watch, the program is
// killed as soon as more than `most` of its output lines hold the text.
inline Outcome runTruxBinary(const std::string& arguments, const LineWatch* watch = nullptr)
{
    Outcome result;
    // The shell prints its process id and becomes the program.
    const std::string command = std::string("echo $$; exec '") + TRUX_BINARY + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> line{};
    pid_t pid = 0;
    if (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr)
        pid = static_cast<pid_t>(std::atol(line.data()));
    std::string current;
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        current += line.data();
        result.output += line.data();
        if (current.empty() || current.back() != '\n') continue;
        if (watch != nullptr && current.find(watch->text) != std::string::npos &&
            ++result.watchedLines > watch->most && !result.stopped && pid > 0) {
            kill(pid, SIGKILL);
            result.stopped = true;
        }
        current.clear();
    }
    const int status = pclose(pipe);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// `deck` without its record "LINEAR\n  SUPERLU /\n": a model that reads
// stored results back solves nothing and goes without the direct solver,
// whose parameter file lies beside the program.
inline std::string withoutDirectSolver(std::string deck)
{
    const std::string record = "LINEAR\n  SUPERLU /\n";
    const std::size_t at = deck.find(record);
    if (at != std::string::npos) deck.erase(at, record.size());
    return deck;
}

// A model of the deck `deckFile` set up as a run starts (inactive cells
// removed, well indices computed), over which stored records are read back
// (loadModelCellState, readModelWellStates).  Needs the process-wide state
// of a fresh process (simulation_test::SimulationTest and a fresh FluidData).
class DeckModel {
public:
    explicit DeckModel(const std::string& deckFile)
        : surfaceDensity(), controller_(trux_test::controllerOfDeck(deckFile))
    {
        surfaceDensity = trux_test::surfaceDensities();
    }

    SimulationModel& model() { return *controller_->models()[0]; }

    // Surface density of each component (= its phase), by phase index.
    std::vector<double> surfaceDensity;

private:
    std::unique_ptr<SimulationController> controller_;
};

}  // namespace trux_run
