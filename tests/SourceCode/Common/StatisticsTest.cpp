/*
 * Exercises the shared Statistics object from three sides: its iteration and step counters, its
 * registry of timers, and the text it prints. Most tests fill the public fields by hand, capture
 * standard output and compare it with exact strings, so widths, rounding and line order all count.
 * Timers are registered by address and are zeroed on registration, which is why a test registers a
 * timer first and gives it a time afterwards. The object outlives a single test, so the fixture
 * clears it, together with the simulation clock, before and after the test body.
 */
#include "Common/Statistics.h"

#include "Common/SimulationClock.h"
#include "Common/Timer.h"
#include "CommonTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace trux_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Tests here register timers that live on the stack. An entry stays in the registry after its
// timer has died, so without the reset in TearDown the next user of the shared object would find
// names left over from this test.
class StatisticsTest : public TempDirTest {
protected:
    void SetUp() override
    {
        // The base class is set up first and torn down last, so the resets run inside the
        // environment it provides.
        TempDirTest::SetUp();
        Statistics::instance().resetAll();
        resetSimulationClock();
    }
    void TearDown() override
    {
        Statistics::instance().resetAll();
        resetSimulationClock();
        TempDirTest::TearDown();
    }

    // A timer holding exactly `seconds`.
    static void setSeconds(Timer& timer, double seconds)
    {
        // The cast drops the fraction of a tick, so the timer can hold up to one tick less than
        // asked for. Call this after registering the timer, since registration sets the ticks back
        // to 0.
        timer.ticks = static_cast<std::int64_t>(seconds * queryTimerFrequency());
    }

    // A reference to the one shared object, not a copy: what a test sets here is also what the
    // free function printSimulationTime reads.
    Statistics& statistics = Statistics::instance();
};

TEST_F(StatisticsTest, TimerAddsTheTicksOfEveryStartStopPair)
{
    Timer timer;
    // Starting from 5 rather than 0 shows that a start and stop pair adds to the ticks already
    // held instead of replacing them.
    timer.ticks = 5;
    const std::int64_t before = clockTicks();
    timer.start();
    timer.stop();
    timer.start();
    timer.stop();
    const std::int64_t after = clockTicks();
    EXPECT_GE(timer.ticks, 5);
    // Both timed intervals lie between the two outer clock readings and do not overlap, so their
    // sum cannot exceed after - before. Bounds are used because the real duration differs from run
    // to run.
    EXPECT_LE(timer.ticks, 5 + (after - before));
    // The tick count is larger than a 32-bit signed integer can hold (2147483647), so a conversion
    // that narrowed it on the way would not come back to the same number.
    EXPECT_DOUBLE_EQ(ticksToSeconds(2500000000LL) * queryTimerFrequency(), 2500000000.0);
    Timer twoSeconds;
    setSeconds(twoSeconds, 2.0);
    EXPECT_DOUBLE_EQ(twoSeconds.seconds(), 2.0);
}

TEST_F(StatisticsTest, RegistrationZeroesRepointsInPlaceAndKeepsOrder)
{
    Timer a, b, c, a2;
    // A value other than 0 makes the zeroing done by registration visible.
    a.ticks = b.ticks = c.ticks = a2.ticks = 99;
    statistics.registerTimer(a, "A");
    statistics.registerTimer(b, "B");
    statistics.registerTimer(c, "C");
    EXPECT_EQ(a.ticks, 0);
    EXPECT_EQ(b.ticks, 0);
    // An equal name written elsewhere: the entry is re-pointed, keeps its
    // place, and the first timer is no longer listed.
    const std::string sameName = "A";
    statistics.registerTimer(a2, sameName.c_str());
    EXPECT_EQ(a2.ticks, 0);
    ASSERT_EQ(statistics.timers().size(), 3u);
    EXPECT_EQ(statistics.timers()[0].timer, &a2);
    // Both sides are char pointers, so this compares addresses: the entry now points at the
    // characters passed last. The registry keeps no text of its own, and a caller must keep the
    // name alive for as long as the entry is read.
    EXPECT_EQ(statistics.timers()[0].name, sameName.c_str());
    EXPECT_STREQ(statistics.timers()[1].name, "B");
    EXPECT_STREQ(statistics.timers()[2].name, "C");
    EXPECT_EQ(statistics.getTimer("B"), &b);
    // Names compare case-sensitively.
    CaptureStdout();
    // A lookup that finds nothing returns null and also prints a warning, hence the capture around
    // it. The failed lookup does not add an entry.
    EXPECT_EQ(statistics.getTimer("b"), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "WARNING: NULL is returned in Statistics::getTimer()!\n");

    Timer total;
    total.ticks = 7;
    statistics.registerTotalTimer(total);
    EXPECT_EQ(total.ticks, 0);
    EXPECT_EQ(statistics.totalTimer(), &total);
}

TEST_F(StatisticsTest, ResetAllEmptiesTheRegistryResetKeepsIt)
{
    Timer t, total;
    statistics.registerTimer(t, "T");
    statistics.registerTotalTimer(total);
    statistics.steps = 4;
    statistics.consistencyError = 0.5;
    statistics.equilibriumIterations = 3.0;
    // Clears the figures of a run but keeps the registrations, so timers need not be registered
    // again for the next run. The consistency error goes back to -1 rather than 0, because 0 would
    // read as a measured error.
    statistics.reset();
    EXPECT_EQ(statistics.steps, 0);
    EXPECT_EQ(statistics.consistencyError, -1.0);
    EXPECT_EQ(statistics.equilibriumIterations, 0.0);
    // One entry, although two timers were registered: the total timer is held apart from the list
    // and does not appear as a row of its own.
    EXPECT_EQ(statistics.timers().size(), 1u);
    EXPECT_EQ(statistics.totalTimer(), &total);
    statistics.wastedSteps = 2;
    statistics.resetAll();
    EXPECT_EQ(statistics.wastedSteps, 0);
    EXPECT_TRUE(statistics.timers().empty());
    EXPECT_EQ(statistics.totalTimer(), nullptr);
}

TEST_F(StatisticsTest, BeginStepZeroesTheStepCountersAndDrawsALine)
{
    statistics.stepNewtonIterations = 3;
    statistics.stepLinearIterations = 30;
    statistics.lastLinearIterations = 10;
    // A total of the whole run, set so that the last check can show that beginning a step clears
    // only the per-step counters and leaves this 8 alone.
    statistics.newtonIterations = 8;
    Logger::instance().setScreenLevel(2);
    CaptureStdout();
    statistics.beginStep();
    EXPECT_EQ(GetCapturedStdout(), std::string(90, '-').append("\n"));
    EXPECT_EQ(statistics.stepNewtonIterations, 0);
    EXPECT_EQ(statistics.stepLinearIterations, 0);
    EXPECT_EQ(statistics.lastLinearIterations, 0);
    EXPECT_EQ(statistics.newtonIterations, 8);
}

TEST_F(StatisticsTest, IterationLineGolden)
{
    // Cell, well and equation numbers print as stored, with no 1 added: well 0 appears as 0. The
    // cell fields are four characters wide and the well field two, so the columns stay aligned
    // from one iteration to the next.
    statistics.stepNewtonIterations = 3;
    statistics.cellTR = 12;
    statistics.equationTR = 1;
    statistics.normTR = 1.234e-3;
    statistics.cellFG = 5;
    statistics.equationFG = 4;
    statistics.normFG = 5e-7;
    statistics.wellW = 0;
    statistics.equationW = 2;
    statistics.normW = 3e-8;
    statistics.lastLinearIterations = 17;
    Logger& logger = Logger::instance();
    logger.setScreenLevel(2);
    CaptureStdout();
    statistics.reportNewtonIteration();
    // The norms above are printed in scientific form. Writing one more number shows which format
    // the channel is left with: 0.500000, not 5.0000e-01.
    logger.channel(kErrorLevel) << 0.5 << std::endl;  // fixed, precision 6 afterwards
    EXPECT_EQ(GetCapturedStdout(),
              "# 3, TR(  12, 1) = 1.2340e-03, FG(   5, 4) = 5.0000e-07, W( 0,    2) = 3.0000e-08 17\n"
              "0.500000\n");
    // Level 2: nothing at screen level 1.
    logger.setScreenLevel(1);
    CaptureStdout();
    statistics.reportNewtonIteration();
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(StatisticsTest, StepLineGoldenShowsTheEndTimeOfTheStep)
{
    // The record carries the start of the step, and the line prints 10.0 + 2.5 = 12.500.
    const StepRecord step{.time = 10.0, .dt = 2.5};
    statistics.stepNewtonIterations = 4;
    statistics.stepLinearIterations = 37;
    statistics.lastCfl = 0.75;
    Logger& logger = Logger::instance();
    logger.setScreenLevel(2);
    CaptureStdout();
    statistics.reportTimeStep(step);
    EXPECT_EQ(GetCapturedStdout(),
              std::string(90, '-').append("\n%% T =    12.500, DT =   2.500, NI =   4, LI =    37, CFL = 0.750\n"));
    // At screen level 1 the row of dashes disappears but the step line stays, so the two are
    // written at different levels. The same numbers appear again, which shows that reporting a
    // step does not clear its counters.
    logger.setScreenLevel(1);
    CaptureStdout();
    statistics.reportTimeStep(step);
    EXPECT_EQ(GetCapturedStdout(), "%% T =    12.500, DT =   2.500, NI =   4, LI =    37, CFL = 0.750\n");
}

TEST_F(StatisticsTest, StatisticsBlockGolden)
{
    statistics.steps = 120;
    statistics.newtonIterations = 410;
    statistics.linearIterations = 2300;
    statistics.wastedSteps = 7;
    statistics.wastedNewtonIterations = 65;
    statistics.wastedLinearIterations = 380;
    // The average divides this sum by the steps performed, not counting the wasted ones: 90.0 /
    // 120 = 0.750. With the 7 wasted steps included it would be 0.709.
    statistics.cflSum = 90.0;
    const std::string dashes(41, '-');
    // A format set on a channel lasts beyond a single write, so the test chooses one itself
    // instead of relying on whatever was printed before.
    Logger::instance().channel(kErrorLevel).setFloatFormat(std::ios_base::fixed, 6);
    CaptureStdout();
    statistics.print();
    EXPECT_EQ(GetCapturedStdout(), "\n" + dashes + "\n               Statistics\n" + dashes + "\n" +
                                       "Number of timesteps performed  :     120\n"
                                       "Total Newton iterations        :     410\n"
                                       "Total linear solver iterations :    2300\n"
                                       "Number of timesteps wasted     :       7\n"
                                       "Wasted Newton iterations       :      65\n"
                                       "Wasted linear solver iterations:     380\n" +
                                       dashes + "\n" + "MaxCFL averaged by timesteps =     0.750\n" + dashes +
                                       "\n\n");
}

// A simulation without a converged step has no average CFL: 0, not NaN.
TEST_F(StatisticsTest, StatisticsBlockWithoutStepsAveragesToZero)
{
    // No counter is set here, so both the CFL sum and the step count are 0 after the fixture's
    // reset, and the average would be 0 / 0.
    Logger::instance().channel(kErrorLevel).setFloatFormat(std::ios_base::fixed, 6);
    CaptureStdout();
    statistics.print();
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("MaxCFL averaged by timesteps =     0.000\n"), std::string::npos) << out;
}

TEST_F(StatisticsTest, TotalsLineGolden)
{
    Timer total;
    statistics.registerTotalTimer(total);
    // Printed with one decimal, 83.46 becomes 83.5.
    setSeconds(total, 83.46);
    statistics.steps = 120;
    statistics.wastedSteps = 7;
    statistics.newtonIterations = 410;
    statistics.wastedNewtonIterations = 65;
    statistics.linearIterations = 2300;
    statistics.wastedLinearIterations = 380;
    CaptureStdout();
    // The consistency error is still -1 from the reset, so the line ends after the
    // phase-equilibrium iterations and mentions no error at all.
    statistics.printTotals(false);
    // Each number is named: seconds, steps, Newton and linear iterations
    // with their wasted shares, phase-equilibrium iterations.
    const std::string totals = "Totals: 83.5 s, 120 steps (7 wasted), 410 Newton iterations (65 wasted), "
                               "2300 linear iterations (380 wasted), 0.0 phase-equilibrium iterations";
    EXPECT_EQ(GetCapturedStdout(), totals + "\n");

    // The consistency error ends the totals line; the tie-line count has a
    // line of its own.
    statistics.tieLineCount = 42;
    statistics.consistencyError = 1.5e-7;
    CaptureStdout();
    statistics.printTotals(true);
    EXPECT_EQ(GetCapturedStdout(),
              totals + ", largest consistency error 1.500000000000e-07\nNumber of CSAT Tie-Lines: 42\n");
}

// Totals of several simulations: every counter and the time summed, the
// larger consistency error kept (-1, no test, loses to any test's error).
TEST_F(StatisticsTest, TotalsOfSeveralSimulationsAddUpAndKeepTheLargerError)
{
    StatisticsTotals a;
    a.seconds = 1.25;
    a.steps = 10;
    a.wastedSteps = 1;
    a.newtonIterations = 30;
    a.wastedNewtonIterations = 4;
    a.linearIterations = 200;
    a.wastedLinearIterations = 20;
    a.equilibriumIterations = 0.5;
    StatisticsTotals sum;
    sum += a;
    // The three additions carry the errors -1, 3e-6 and 1e-7. The largest comes in the middle, so
    // keeping the first or the last one would give a different result. The seconds add up to 3 *
    // 1.25 = 3.75, printed as 3.8.
    a.consistencyError = 3e-6;
    sum += a;
    a.consistencyError = 1e-7;
    sum += a;
    CaptureStdout();
    statistics.printTotals(sum, false);
    EXPECT_EQ(GetCapturedStdout(), "Totals: 3.8 s, 30 steps (3 wasted), 90 Newton iterations (12 wasted), 600 linear "
                                   "iterations (60 wasted), 1.5 phase-equilibrium iterations, largest consistency "
                                   "error 3.000000000000e-06\n");
}

// A total timer still running when the totals print (the adjoint's replay
// of stored steps starts a new run and never steps it) counts up to the
// print; its time was negative, minus the clock's counter.
TEST_F(StatisticsTest, ATimerStillRunningCountsUpToTheRead)
{
    Timer total;
    statistics.registerTotalTimer(total);
    const std::int64_t before = clockTicks();
    total.start();
    // Reads the timer without stopping it. The result must lie between 0 and the span of the two
    // clock readings taken around it.
    const std::int64_t running = total.elapsedTicks();
    const std::int64_t now = clockTicks();
    EXPECT_GE(running, 0);
    EXPECT_LE(running, now - before);
    CaptureStdout();
    statistics.printTotals(false);
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // test for a prefix. The time shows as 0.0 as long as less than 0.05 seconds have passed.
    EXPECT_EQ(GetCapturedStdout().rfind("Totals: 0.0 s, ", 0), 0u);
    total.stop();
    EXPECT_GE(total.ticks, running);
    // A reset stops the timer: it reads 0 until started again.
    total.start();
    total.reset();
    EXPECT_EQ(total.elapsedTicks(), 0);
}

// Before any simulation no total timer is registered: the line still
// prints, with no time.
TEST_F(StatisticsTest, TotalsLineWithoutTotalTimer)
{
    CaptureStdout();
    statistics.printTotals(false);
    EXPECT_EQ(GetCapturedStdout(), "Totals: 0.0 s, 0 steps (0 wasted), 0 Newton iterations (0 wasted), 0 linear "
                                   "iterations (0 wasted), 0.0 phase-equilibrium iterations\n");
}

TEST_F(StatisticsTest, TimerTableGoldenRoundsSharesHalfUp)
{
    Timer total, a, b, c;
    statistics.registerTotalTimer(total);
    statistics.registerTimer(a, "Initialization");
    statistics.registerTimer(b, "CFL calc/TS init/IO");
    statistics.registerTimer(c, "Linear solution");
    setSeconds(total, 8.0);
    // 1.0 / 8.0 is exactly 12.5 %, a tie that rounding to the nearest even number would turn into
    // 12. The expected 13 pins rounding half up.
    setSeconds(a, 1.0);   // 12.5 % -> 13
    setSeconds(b, 0.1);   // 1.25 % -> 1
    setSeconds(c, 6.9);   // 86.25 % -> 86
    Logger::instance().channel(kErrorLevel).setFloatFormat(std::ios_base::fixed, 6);
    const std::string dashes(46, '-');
    CaptureStdout();
    printSimulationTime();
    EXPECT_EQ(GetCapturedStdout(), dashes + "\n" + " Total simulation time:       8.0000 seconds\n" + dashes + "\n" +
                                       "  Initialization       :     1.0000 [ 13%]\n"
                                       "  CFL calc/TS init/IO  :     0.1000 [  1%]\n"
                                       "  Linear solution      :     6.9000 [ 86%]\n" +
                                       dashes + "\n");
}

TEST_F(StatisticsTest, TimerTableNeedsATotalTimerAndATotalOfNoLengthGivesNoShares)
{
    Timer a;
    statistics.registerTimer(a, "Properties");
    CaptureStdout();
    printSimulationTime();
    // Without a registered total timer nothing is printed, not even the row of the timer that is
    // registered.
    EXPECT_EQ(GetCapturedStdout(), "");

    Timer total;
    // Registration leaves the total at 0 ticks, so a share would mean dividing by zero. The row
    // still shows its 0.5 seconds, with a share of 0 %.
    statistics.registerTotalTimer(total);
    setSeconds(a, 0.5);
    Logger::instance().channel(kErrorLevel).setFloatFormat(std::ios_base::fixed, 6);
    CaptureStdout();
    printSimulationTime();
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("  Properties           :     0.5000 [  0%]\n"), std::string::npos) << out;
}

} // namespace

// A linear system rebuilt in the middle of a run replaces its
// preconditioners: the dead one's timer leaves the table without being read
// again, its time stays in its entry, and the new timer of the same name adds
// to it.
TEST_F(StatisticsTest, ATimerThatDiesWhileRegisteredLeavesItsTimeInTheTable)
{
    Timer total;
    statistics.registerTotalTimer(total);
    setSeconds(total, 10.0);
    {
        Timer first;
        // The two leading spaces belong to the name: lookups must include them, and in the table
        // they add to the row's own indent of two, which sets the row off as a part of the one
        // above.
        statistics.registerTimer(first, "  BILU prec. setup");
        setSeconds(first, 1.5);
    }
    ASSERT_EQ(statistics.timers().size(), 1u);
    // The entry survives with a null pointer, so code that walks the list must check the pointer
    // before using it.
    EXPECT_EQ(statistics.timers()[0].timer, nullptr);
    CaptureStdout();
    // The warning printed by this lookup is captured and thrown away to keep the test's output
    // clear.
    EXPECT_EQ(statistics.getTimer("  BILU prec. setup"), nullptr);
    GetCapturedStdout();

    auto second = std::make_unique<Timer>();
    statistics.registerTimer(*second, "  BILU prec. setup");
    setSeconds(*second, 2.5);
    EXPECT_EQ(statistics.getTimer("  BILU prec. setup"), second.get());
    Logger::instance().channel(kErrorLevel).setFloatFormat(std::ios_base::fixed, 6);
    CaptureStdout();
    // The time kept from the first timer and that of the living one are added: 1.5 + 2.5 = 4.0
    // seconds, which is 40 % of the total of 10.
    printSimulationTime();
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("    BILU prec. setup   :     4.0000 [ 40%]\n"), std::string::npos) << out;

    // A copy is not registered: its death leaves the entry alone.
    { Timer copy = *second; }
    EXPECT_EQ(statistics.getTimer("  BILU prec. setup"), second.get());
    // When the second timer dies its 2.5 seconds join the 1.5 already kept, so the table below
    // must print the same row as before.
    second.reset();
    CaptureStdout();
    printSimulationTime();
    out = GetCapturedStdout();
    EXPECT_NE(out.find("    BILU prec. setup   :     4.0000 [ 40%]\n"), std::string::npos) << out;

    // After a reset the registry forgets its timers: a timer dying later
    // changes nothing.
    Timer later;
    statistics.registerTimer(later, "Later");
    statistics.resetAll();
    { Timer gone; statistics.registerTimer(gone, "Gone"); }
    // The entry of the timer that just died is still listed, and only this second reset removes
    // it. The timer called later is destroyed at the end of the test, long after the registry
    // forgot it.
    statistics.resetAll();
    EXPECT_TRUE(statistics.timers().empty());
}
