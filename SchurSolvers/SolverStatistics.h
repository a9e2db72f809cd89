#pragma once
// The named timers of the transposed-system library, separate from the
// simulator's Statistics timers.
//
// Each solver or preconditioner registers its phase timers by name when it
// is built and keeps the ids; around a phase it starts and stops the timer
// by id.  A start subtracts the current clock reading from the timer's
// total and a stop adds it, so a start/stop pair adds the milliseconds
// between them and a timer accumulates over the whole run (between a start
// and its stop the total is lowered by the start reading).
//
// The clock is wall-clock time in whole milliseconds since the process
// started, from std::chrono::steady_clock (a processor-time clock would sum
// the time of all threads of the parallel kernels).  Tests may install a
// clock of their own in `clock`.
//
// Ids are 1, 2, 3, ... in registration order, counted apart from the
// Allocator's class ids; names need not be unique.  An id never issued ends
// the process (exit code 1).  Timers are never removed.  Process-wide, not
// synchronised: main thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace schur {

// A clock reading in milliseconds.
using MillisecondClock = std::int64_t (*)();

// Milliseconds of the steady clock since the process started.
std::int64_t millisecondsSinceProcessStart();

class SolverStatistics {
public:
    // Registers a timer of total 0 under `name`; returns its id.
    static int registerTimer(const char* name);
    // Position of timer `id` in the lists; an id never issued writes
    // "SolverStatistics::findID_(<id>), find failed\n" to standard output
    // and ends the process with exit code 1.
    static std::size_t findID_(std::uint64_t id);
    static void startTimer(std::uint64_t id);
    static void stopTimer(std::uint64_t id);

    // Parallel lists, in registration order.
    static std::vector<std::string> names;
    // Accumulated milliseconds.
    static std::vector<double> elapsed;
    static std::vector<std::uint64_t> ids;
    // Last id issued, 0 before the first registration.
    static std::uint64_t lastID;
    // The clock every start and stop reads.
    static MillisecondClock clock;
};

// Runs timer `id` for the lifetime of the object.
class SolverTimerScope {
public:
    explicit SolverTimerScope(std::uint64_t id) : id_(id) { SolverStatistics::startTimer(id_); }
    ~SolverTimerScope() { SolverStatistics::stopTimer(id_); }
    SolverTimerScope(const SolverTimerScope&) = delete;
    SolverTimerScope& operator=(const SolverTimerScope&) = delete;

private:
    std::uint64_t id_;
};

}  // namespace schur
