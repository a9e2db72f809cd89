#pragma once
// Run statistics of one forward simulation and the registry of named timers.
//
// One object for the whole process (Statistics::instance, created on first
// use on the main thread).  It counts time steps, Newton iterations and
// linear-solver iterations, separately for converged steps and for failed
// attempts ("wasted"), sums the CFL numbers of the converged steps, holds the
// residual maxima of the last residual test and a few counters kept for
// other subsystems, and keeps an ordered list of (timer, name) pairs plus
// the timer of the whole simulation.
//
// The controller resets everything at the start of a simulation and prints
// the statistics block and the timer table at its end, where it also adds
// the simulation's totals() to its sum of completed runs; the Newton loop
// writes the iteration and step lines; the program entry prints the totals
// line of the whole run from that sum.
//
// Registered names are not copied: they must outlive the registration
// (string literals).  Registered timers are not owned: a timer that dies
// while registered leaves its ticks in its entry (retiredTicks) and the entry
// without a timer, so the table still counts the time it measured; a timer
// registered later under the same name adds to them.
//
// Threading: main thread only; no field is written inside a parallel region.

#include <cstdint>
#include <vector>

#include "Common/StepRecord.h"
#include "Common/Timer.h"

// The figures of the totals line: a time, the step and iteration counters
// with their wasted shares, and the largest consistency error (-1 when no
// test ran).  Summed over simulations with +=, which keeps the larger
// consistency error.
struct StatisticsTotals {
    double seconds = 0.0;
    int steps = 0;
    int wastedSteps = 0;
    int newtonIterations = 0;
    int wastedNewtonIterations = 0;
    int linearIterations = 0;
    int wastedLinearIterations = 0;
    double equilibriumIterations = 0.0;
    double consistencyError = -1.0;

    StatisticsTotals& operator+=(const StatisticsTotals& other);
};

class Statistics {
public:
    // The single object; its creation queries the clock frequency.
    static Statistics& instance();

    // Largest error of the last derivative consistency test; -1.0 after a
    // reset (no test ran).
    double consistencyError = -1.0;
    // Maximum CFL number of the last converged step and the sum over the
    // converged steps.
    double lastCfl = 0.0;
    double cflSum = 0.0;
    // Largest scaled residuals of the last residual test: cell conservation
    // equations, other cell equations, well equations.
    double normTR = 0.0;
    double normFG = 0.0;
    double normW = 0.0;
    // Converged time steps and failed step attempts.
    int steps = 0;
    int wastedSteps = 0;
    // Newton iteration counter of the current step; Newton iterations of the
    // converged steps and of the failed attempts.
    int stepNewtonIterations = 0;
    int newtonIterations = 0;
    int wastedNewtonIterations = 0;
    // Iterations of the last linear solve, of the current step, of the
    // converged steps and of the failed attempts.
    int lastLinearIterations = 0;
    int stepLinearIterations = 0;
    int linearIterations = 0;
    int wastedLinearIterations = 0;
    // Where the three norms were found: cell and equation within the cell's
    // unknowns; well (position in the well list) and equation within it.
    int cellTR = 0;
    int equationTR = 0;
    int cellFG = 0;
    int equationFG = 0;
    int wellW = 0;
    int equationW = 0;
    // Phase-equilibrium iterations of the run (0.7 * SSI + Newton).
    double equilibriumIterations = 0.0;
    // Tie-lines added to the compositional space tables.
    int tieLineCount = 0;

    struct NamedTimer {
        Timer* timer;  // null once the registered timer has died
        const char* name;
        std::int64_t retiredTicks = 0;  // ticks of the entry's dead timers

        double seconds() const { return ticksToSeconds(retiredTicks + (timer != nullptr ? timer->elapsedTicks() : 0)); }
    };

    // Empties the timer registry, forgets the total timer, zeroes every
    // counter and norm and sets consistencyError to -1.0.
    void resetAll();
    // The same without touching the registry and the total timer.
    void reset();

    // Start of a step attempt: the step counters and the last linear count
    // become 0; a line of 90 '-' at level 2.
    void beginStep();
    // The iteration line at level 2.
    void reportNewtonIteration();
    // The step line at level 1 for the converged `step` (its end time is
    // step.time + step.dt).
    void reportTimeStep(const StepRecord& step);
    void setSteps(int n) { steps = n; }

    // The timer of the whole simulation; it is set to 0.
    void registerTotalTimer(Timer& timer);
    // Sets the timer to 0 and lists it under `name`.  An entry of an equal
    // name (exact comparison) is re-pointed to this timer and name and keeps
    // its place; otherwise the pair is appended.
    void registerTimer(Timer& timer, const char* name);
    // Timer of the first entry named `name`; null, with a warning through
    // the logger's message level pair, when there is none (or its timer has
    // died).
    Timer* getTimer(const char* name);

    const std::vector<NamedTimer>& timers() const { return timers_; }
    Timer* totalTimer() const { return totalTimer_; }

    // The statistics block, through the logger's message level pair.
    void print();
    // The figures of this simulation: the total timer's seconds (0 without
    // one) and the counters.
    StatisticsTotals totals() const;
    // The totals line, through the logger's message level pair:
    //   Totals: 83.5 s, 120 steps (7 wasted), 410 Newton iterations (65
    //   wasted), 2300 linear iterations (380 wasted), 0.0 phase-equilibrium
    //   iterations
    // (one line), then ", largest consistency error " and the error when a
    // consistency test ran.  With `withTieLines` (the fluid uses
    // compositional space tabulation) a line with the tie-line count follows.
    // The one-argument form prints this simulation's totals().
    void printTotals(bool withTieLines) { printTotals(totals(), withTieLines); }
    void printTotals(const StatisticsTotals& totals, bool withTieLines);

    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

private:
    friend void retireRegisteredTimer(const Timer& timer);

    Statistics();
    void zeroCounters();
    // Stops listing `timer`: its entries keep its ticks and lose the pointer.
    void retire(const Timer& timer);
    // Marks every listed timer as no longer registered.
    void releaseTimers();

    std::vector<NamedTimer> timers_;
    Timer* totalTimer_ = nullptr;
};

// The timer table of the simulation (total time and every registered timer
// with its share), through the logger's message level pair; nothing when no
// total timer is registered.
void printSimulationTime();
