/*
 * Holds the running counts and timers of a simulation and turns them into log output. Other code
 * writes the public counters directly; the functions here clear them, print them or copy them out.
 * A step attempt starts with beginStep(), after which the iteration and step lines print whatever
 * the counters hold at that moment. Timers are listed by address, and a dying timer calls back
 * through retireRegisteredTimer(), which moves its ticks into its entry before the address becomes
 * invalid. The tables and totals then read live and retired ticks together.
 */
#include "Common/Statistics.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ios>
#include <ostream>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"

namespace {

// Any length other than 41 or 46 gives the 90-dash line, so dashes(50) returns 90 dashes. A new
// width needs its own static string and its own case.
const std::string& dashes(std::size_t n)
{
    static const std::string line41(41, '-');
    static const std::string line46(46, '-');
    static const std::string line90(90, '-');
    return n == 41 ? line41 : n == 46 ? line46 : line90;
}

// The level pair is read from the logger at each call, so a change of the message levels applies
// from the next message on.
LogChannel& messageChannel()
{
    Logger& logger = Logger::instance();
    return logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
}

} // namespace

Statistics::Statistics()
{
    queryTimerFrequency();
}

Statistics& Statistics::instance()
{
    // Never destroyed: timers with static storage may die after it at exit
    // and still tell it so.
    static Statistics* statistics = new Statistics;
    return *statistics;
}

// A free function lets the inline destructor in Timer.h work from a declaration alone; including
// Statistics.h there would be circular.
void retireRegisteredTimer(const Timer& timer)
{
    Statistics::instance().retire(timer);
}

// Runs inside the timer's destructor, while its fields can still be read. The loop goes on after a
// match because one timer may be listed under several names, and each such entry gets its ticks:
// an entry with 300 retired ticks and a timer at 200 ends with 500. A timer still running is
// counted up to now.
void Statistics::retire(const Timer& timer)
{
    for (NamedTimer& entry : timers_) {
        if (entry.timer != &timer) continue;
        entry.retiredTicks += timer.elapsedTicks();
        entry.timer = nullptr;
    }
    // The total timer has no entry to keep its ticks, so from here on totals() reports 0 seconds
    // and printSimulationTime() prints nothing.
    if (totalTimer_ == &timer) totalTimer_ = nullptr;
}

// Timers may outlive their registration. With the flag cleared, their destructors no longer call
// back into this object.
void Statistics::releaseTimers()
{
    for (NamedTimer& entry : timers_)
        if (entry.timer != nullptr) entry.timer->registered = false;
    if (totalTimer_ != nullptr) totalTimer_->registered = false;
}

void Statistics::zeroCounters()
{
    // The -1.0 means that no test ran: printTotals() prints errors from 0 upwards, and the maximum
    // taken in operator+= lets any real error replace it.
    consistencyError = -1.0;
    lastCfl = cflSum = 0.0;
    normTR = normFG = normW = 0.0;
    steps = wastedSteps = 0;
    stepNewtonIterations = newtonIterations = wastedNewtonIterations = 0;
    lastLinearIterations = stepLinearIterations = linearIterations = wastedLinearIterations = 0;
    cellTR = equationTR = cellFG = equationFG = wellW = equationW = 0;
    equilibriumIterations = 0.0;
    tieLineCount = 0;
}

void Statistics::resetAll()
{
    // Must come before the list is cleared, since the entries hold the pointers through which the
    // timers are reached.
    releaseTimers();
    timers_.clear();
    totalTimer_ = nullptr;
    zeroCounters();
}

void Statistics::reset()
{
    zeroCounters();
}

// The sums over the run stay as they are, so the counts of the previous attempt have to be added
// to them before this call or they are lost.
void Statistics::beginStep()
{
    stepNewtonIterations = 0;
    stepLinearIterations = 0;
    lastLinearIterations = 0;
    Logger::instance().channel(kAllLevel) << dashes(90) << std::endl;
}

void Statistics::reportNewtonIteration()
{
    LogChannel& log = Logger::instance().channel(kAllLevel);
    log.setFloatFormat(std::ios_base::scientific, 4);
    log << "#" << std::setw(2) << stepNewtonIterations
        << ", TR(" << std::setw(4) << cellTR << ", " << equationTR << ") = " << std::setw(10) << normTR
        << ", FG(" << std::setw(4) << cellFG << ", " << equationFG << ") = " << std::setw(10) << normFG
        << ", W(" << std::setw(2) << wellW << ", " << std::setw(4) << equationW << ") = " << std::setw(10)
        << normW << std::setw(3) << lastLinearIterations << std::endl;
    // The format stays set on the channel, so it is put back to fixed notation for the lines that
    // follow.
    log.setFloatFormat(std::ios_base::fixed, 6);
}

void Statistics::reportTimeStep(const StepRecord& step)
{
    Logger& logger = Logger::instance();
    logger.channel(kBriefLevel).setFloatFormat(std::ios_base::fixed, 3);
    logger.channel(kAllLevel) << dashes(90) << std::endl;
    logger.channel(kBriefLevel) << "%% T = " << std::setw(9) << step.time + step.dt
                                << ", DT = " << std::setw(7) << step.dt << ", NI = " << std::setw(3)
                                << stepNewtonIterations << ", LI = " << std::setw(5) << stepLinearIterations
                                << ", CFL = " << std::setw(5) << lastCfl << std::endl;
}

// This timer is kept out of timers_, so it forms the base of the shares in the table and not a row
// of it. Register it before start(): reset() drops a start already made, and the next stop() would
// then add the whole clock counter.
void Statistics::registerTotalTimer(Timer& timer)
{
    timer.reset();
    timer.registered = true;
    totalTimer_ = &timer;
}

// An entry that is re-pointed keeps its retiredTicks, so time measured by a dead predecessor still
// counts: 500 retired ticks and a new timer at 200 show as 700. As with the total timer,
// registration has to come before start().
void Statistics::registerTimer(Timer& timer, const char* name)
{
    timer.reset();
    timer.registered = true;
    for (NamedTimer& entry : timers_) {
        if (std::strcmp(entry.name, name) == 0) {
            entry.timer = &timer;
            // The new pointer replaces the old one although the texts are equal, so the entry
            // depends on the lifetime of the latest name.
            entry.name = name;
            return;
        }
    }
    timers_.push_back({&timer, name, 0});
}

Timer* Statistics::getTimer(const char* name)
{
    for (const NamedTimer& entry : timers_)
        if (std::strcmp(entry.name, name) == 0 && entry.timer != nullptr) return entry.timer;
    messageChannel() << "WARNING: NULL is returned in Statistics::getTimer()!\n";
    return nullptr;
}

// No figures are added up here: the wasted counts are counters of their own, and the "Total" lines
// show newtonIterations and linearIterations as they stand.
void Statistics::print()
{
    LogChannel& log = messageChannel();
    log << "\n" << dashes(41) << "\n" << "               Statistics\n" << dashes(41) << "\n";
    log << "Number of timesteps performed  : " << std::setw(7) << steps << "\n";
    log << "Total Newton iterations        : " << std::setw(7) << newtonIterations << "\n";
    log << "Total linear solver iterations : " << std::setw(7) << linearIterations << "\n";
    log << "Number of timesteps wasted     : " << std::setw(7) << wastedSteps << "\n";
    log << "Wasted Newton iterations       : " << std::setw(7) << wastedNewtonIterations << "\n";
    log << "Wasted linear solver iterations: " << std::setw(7) << wastedLinearIterations << "\n";
    log << dashes(41) << "\n";
    // Without a converged step there is nothing to average (and the sum is 0).
    const double averageCfl = steps != 0 ? cflSum / static_cast<double>(steps) : 0.0;
    log << "MaxCFL averaged by timesteps = " << std::setprecision(3) << std::setw(9) << averageCfl << "\n";
    log << dashes(41) << "\n\n" << std::flush;
}

// Counts and times add up, while the error is a maximum: -1 combined with 2e-9 gives 2e-9, and the
// result stays -1 when neither side ran a test.
StatisticsTotals& StatisticsTotals::operator+=(const StatisticsTotals& other)
{
    seconds += other.seconds;
    steps += other.steps;
    wastedSteps += other.wastedSteps;
    newtonIterations += other.newtonIterations;
    wastedNewtonIterations += other.wastedNewtonIterations;
    linearIterations += other.linearIterations;
    wastedLinearIterations += other.wastedLinearIterations;
    equilibriumIterations += other.equilibriumIterations;
    consistencyError = std::max(consistencyError, other.consistencyError);
    return *this;
}

// Returns a copy that later resets do not touch. Take it before resetAll(), which forgets the
// total timer and zeroes the counters.
StatisticsTotals Statistics::totals() const
{
    StatisticsTotals t;
    // Before the first simulation no total timer is registered: no time yet.
    t.seconds = totalTimer_ != nullptr ? totalTimer_->seconds() : 0.0;
    t.steps = steps;
    t.wastedSteps = wastedSteps;
    t.newtonIterations = newtonIterations;
    t.wastedNewtonIterations = wastedNewtonIterations;
    t.linearIterations = linearIterations;
    t.wastedLinearIterations = wastedLinearIterations;
    t.equilibriumIterations = equilibriumIterations;
    t.consistencyError = consistencyError;
    return t;
}

// The figures in t may be a sum over several simulations, but the tie-line count comes from this
// object and not from t.
void Statistics::printTotals(const StatisticsTotals& t, bool withTieLines)
{
    LogChannel& log = messageChannel();
    log.setFloatFormat(std::ios_base::fixed, 1);
    // Every number carries its name; each counter is followed by its
    // wasted share (the steps and iterations of cut steps).
    log << "Totals: " << t.seconds << " s, " << t.steps << " steps (" << t.wastedSteps << " wasted), "
        << t.newtonIterations << " Newton iterations (" << t.wastedNewtonIterations << " wasted), "
        << t.linearIterations << " linear iterations (" << t.wastedLinearIterations << " wasted), "
        << t.equilibriumIterations << " phase-equilibrium iterations";
    if (t.consistencyError >= 0.0) {
        log.setFloatFormat(std::ios_base::scientific, 12);
        log << ", largest consistency error " << t.consistencyError;
    }
    log << "\n";
    // The tie-line count has a line of its own after the totals.
    if (withTieLines) log << "Number of CSAT Tie-Lines: " << tieLineCount << "\n";
    log << std::flush;
}

void printSimulationTime()
{
    const Statistics& statistics = Statistics::instance();
    const Timer* total = statistics.totalTimer();
    if (total == nullptr) return;
    // Read once, so that every row is divided by the same total even while the timer is running.
    const double totalSeconds = total->seconds();
    LogChannel& log = messageChannel();
    log << dashes(46) << "\n"
        << " Total simulation time: " << std::setprecision(4) << std::setw(12) << totalSeconds << " seconds\n"
        << dashes(46) << "\n";
    for (const Statistics::NamedTimer& entry : statistics.timers()) {
        // Includes the ticks of dead timers. The share is rounded to the nearest whole percent:
        // 12.5 s of 80 s is 15.625, plus 0.5 is 16.125, cut to 16. Rows may overlap in time, so
        // the shares need not add up to 100.
        const double seconds = entry.seconds();
        // A total of no measurable length gives every timer a share of 0.
        const int percent = totalSeconds > 0.0 ? static_cast<int>(seconds * 100.0 / totalSeconds + 0.5) : 0;
        log << "  " << std::left << std::setw(20) << entry.name << std::right << " : " << std::setw(10) << seconds
            << " [" << std::setw(3) << percent << "%]" << std::endl;
    }
    log << dashes(46) << "\n" << std::flush;
}
