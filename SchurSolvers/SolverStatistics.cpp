/*
 * Keeps phase timers in parallel static vectors that registration extends together, so one
 * position addresses a timer's name, total and id. Starting and stopping both find that position
 * from the id, then shift the total by a reading of the replaceable clock.
 */
#include "SchurSolvers/SolverStatistics.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "Common/FatalError.h"

namespace schur {

namespace {

// Taken during static initialisation, before main runs.
const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();

}  // namespace

std::int64_t millisecondsSinceProcessStart()
{
    // The cast truncates, so a phase from 1.9 ms to 2.1 ms counts as 1 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - processStart)
        .count();
}

std::vector<std::string> SolverStatistics::names;
std::vector<double> SolverStatistics::elapsed;
std::vector<std::uint64_t> SolverStatistics::ids;
std::uint64_t SolverStatistics::lastID = 0;
MillisecondClock SolverStatistics::clock = &millisecondsSinceProcessStart;

int SolverStatistics::registerTimer(const char* name)
{
    names.emplace_back(name);
    elapsed.push_back(0.0);
    // Incremented before use, so 0 is never issued as the first id.
    ++lastID;
    ids.push_back(lastID);
    return static_cast<int>(lastID);
}

std::size_t SolverStatistics::findID_(std::uint64_t id)
{
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end())
        fatalErrorOnStandardOutput("SolverStatistics::findID_(" + std::to_string(id) + "), find failed\n",
                                   kExitInputError);
    return static_cast<std::size_t>(found - ids.begin());
}

void SolverStatistics::startTimer(std::uint64_t id)
{
    const std::size_t position = findID_(id);
    // From total 0, a start at 100 leaves -100 and a stop at 130 gives 30.
    elapsed[position] -= static_cast<double>(clock());
}

void SolverStatistics::stopTimer(std::uint64_t id)
{
    const std::size_t position = findID_(id);
    elapsed[position] += static_cast<double>(clock());
}

}  // namespace schur
