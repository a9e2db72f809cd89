// The Newton loop of the nonlinear solver base (with a scripted solver) and
// its linear-system services.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SimulationTestSupport.h"
#include "Simulation/ResidualRowDump.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using namespace simulation_test;

// Using rfind with position 0 lets a match begin only at the line's first character, so this is a
// prefix test: a "#" further along a line does not count.
int countLines(const std::string& text, const std::string& start)
{
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) ++n;
    return n;
}

// Fixture for the Newton loop. A test changes the controls first, calls build(), then sets the
// solver's plan and runs solve(). The plan decides at which update the step converges, fails or
// turns stationary, so the expected counts can be worked out by hand. The results are read from
// the solver's own counters, from the statistics singleton and from the script.
class NewtonLoopTest : public SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        setCellPropertyLayout(2, 2, 3);
        // The controller's timer, registered before any model.
        Statistics::instance().registerTimer(controllerStepTimer, "CFL calc/TS init/IO");
    }
    void TearDown() override
    {
        // The model goes before the base class tears down. Left to the member's destructor, it
        // would outlive TearDown, since googletest destroys the fixture only afterwards.
        model.reset();
        SimulationTest::TearDown();
    }
    // Control settings must be in place before this call, because the solver reads them during
    // construction. A second call in the same test constructs the new model before the old one is
    // destroyed.
    StandInModel& build()
    {
        model = std::make_unique<StandInModel>(script, "GMRES_CPR0");
        return *model;
    }
    ScriptedSolver& solver() { return model->solver(); }
    ControlSettings& controls() { return SimulatorData::instance().controls; }

    // The solver keeps a pointer to this timer, so it is declared before the model and therefore
    // destroyed after it.
    Timer controllerStepTimer;
    // Handed to the model, which records its dumps here; declared before the model so that it
    // outlives it.
    ModelScript script;
    std::unique_ptr<StandInModel> model;
    Statistics& statistics = Statistics::instance();
};

TEST_F(NewtonLoopTest, ConstructionRegistersTheTimersAndReadsTheSettings)
{
    controls().nonlinear.maxNewtonIterations = 7;
    controls().nonlinear.eps_RHS = 1e-5;
    controls().facility.eps_well = 1e-7;
    controls().facility.epsToUseFacilitySolver = 0.25;
    build();
    std::vector<std::string> names;
    for (const Statistics::NamedTimer& t : statistics.timers()) names.push_back(t.name);
    // The timers come in order of registration: the controller's from SetUp, then the six added
    // while the model is built.
    EXPECT_EQ(names, (std::vector<std::string>{"CFL calc/TS init/IO", "Discretization", "Implicit levels",
                                               "Properties", "Newton check/update", "Linear factorization",
                                               "Linear solution"}));
    EXPECT_EQ(solver().stepTimer, &controllerStepTimer);
    EXPECT_EQ(solver().linearSolverName, "GMRES_CPR0");
    EXPECT_EQ(solver().maxNewtonIterations, 7);
    // One record more than the iteration limit, 7 + 1 = 8, because the initial guess is checked as
    // well as the state after each update.
    EXPECT_EQ(solver().residualCheck.records.size(), 8u);
    EXPECT_EQ(solver().residualCheck.tolTR, 1e-5);
    EXPECT_EQ(solver().residualCheck.tolFG, 1e-5);
    // The wells have a tolerance of their own, whereas TR and FG share eps_RHS.
    EXPECT_EQ(solver().residualCheck.tolW, 1e-7);
    EXPECT_EQ(solver().facilityThreshold, 0.25);
    EXPECT_TRUE(solver().converged);
    EXPECT_EQ(solver().numEquations, 0);
    ASSERT_NE(solver().fakeSystem, nullptr);
    EXPECT_EQ(solver().fakeSystem->cellsChanged, true);
    solver().setLinearSystemOption(false);
    EXPECT_EQ(solver().fakeSystem->cellsChanged, false);
    solver().setLinearSystemOption(true);
    EXPECT_EQ(solver().fakeSystem->cellsChanged, true);

    // A new input region's settings.
    controls().nonlinear.maxNewtonIterations = 3;
    controls().nonlinear.eps_RHS = 1e-3;
    // Changed controls reach an existing solver through this call; the records go from 8 to 3 + 1
    // = 4.
    solver().setChoppingParameters();
    EXPECT_EQ(solver().maxNewtonIterations, 3);
    EXPECT_EQ(solver().residualCheck.records.size(), 4u);
    EXPECT_EQ(solver().residualCheck.tolTR, 1e-3);
}

// A step whose initial guess passes the test still takes one update: the
// test measures each cell against its own mass, and flows small beside it
// would otherwise be accepted without moving the state.
TEST_F(NewtonLoopTest, InitialGuessPassingTheTestStillTakesOneUpdate)
{
    build();
    solver().plan.updatesToConverge = 0;
    Logger::instance().setScreenLevel(2);
    CaptureStdout();
    EXPECT_TRUE(solver().solve({.dt = 1.0}));
    const std::string dashes(90, '-');
    // The last number of an iteration line goes from 0 to 5 with the single solve's five linear
    // iterations, the same 5 that the closing line gives as LI.
    EXPECT_EQ(GetCapturedStdout(),
              dashes + "\n# 0, TR(   0, 0) = 0.0000e+00, FG(   0, 0) = 0.0000e+00, W( 0,    0) = 0.0000e+00  0\n" +
                  "# 1, TR(   0, 0) = 0.0000e+00, FG(   0, 0) = 0.0000e+00, W( 0,    0) = 0.0000e+00  5\n" +
                  dashes + "\n%% T =     1.000, DT =   1.000, NI =   1, LI =     5, CFL = 0.500\n");
    EXPECT_EQ(statistics.stepNewtonIterations, 1);
    EXPECT_EQ(solver().updates, 1);
    EXPECT_EQ(solver().checks, 2);
    // The CFL number is computed once, for the converged step; the failing attempts in the tests
    // below expect no computation.
    EXPECT_EQ(solver().cflComputations, 1);
    EXPECT_EQ(statistics.lastCfl, 0.5);
    EXPECT_EQ(statistics.cflSum, 0.5);
}

// The one update a step takes may fail like any other: the attempt fails.
TEST_F(NewtonLoopTest, FailedFirstUpdateFailsAStepWhoseInitialGuessPassed)
{
    build();
    solver().plan.updatesToConverge = 0;
    // Updates are numbered from 1, so this fails the very first one. Only the initial guess has
    // been checked by then, yet the failed update still counts as a Newton iteration.
    solver().plan.failingUpdate = 1;
    EXPECT_FALSE(solver().solve({.dt = 1.0}));
    EXPECT_FALSE(solver().converged);
    EXPECT_EQ(solver().checks, 1);
    EXPECT_EQ(statistics.stepNewtonIterations, 1);
    EXPECT_EQ(solver().cflComputations, 0);
}

TEST_F(NewtonLoopTest, ConvergedStepCountsItsUpdatesAndLinearIterations)
{
    controls().output.outputFrequency = kNewtonStepOutput;
    build();
    solver().plan.updatesToConverge = 2;
    Logger::instance().setScreenLevel(2);
    CaptureStdout();
    EXPECT_TRUE(solver().solve({.dt = 1.0}));
    const std::string out = GetCapturedStdout();
    // Iteration 0 prints a line too, so two updates give three.
    EXPECT_EQ(countLines(out, "#"), 3);
    EXPECT_EQ(countLines(out, "%% T ="), 1);
    EXPECT_EQ(statistics.stepNewtonIterations, 2);
    // The step's count adds up both solves, 2 x 5 = 10, while lastLinearIterations holds only the
    // latest solve's 5.
    EXPECT_EQ(statistics.stepLinearIterations, 10);
    EXPECT_EQ(statistics.lastLinearIterations, 5);
    // Dumped after every Newton update, numbered from 1; not for iteration 0.
    EXPECT_EQ(script.dumps, (std::vector<int>{1, 2}));
    EXPECT_TRUE(solver().converged);
    EXPECT_EQ(solver().fakeSystem->factorizations, 2);
}

// The solve's scratch (the Krylov basis) is given back after each solve
// exactly when the assembly lent its own storage to it, so that the two
// take the same memory in turn; otherwise it stays for the next solve.  The
// loan is in place during each solve and ends before the next assembly.
TEST_F(NewtonLoopTest, SolveScratchIsGivenBackWhenTheAssemblyGaveItsStorageBack)
{
    for (const bool released : {false, true}) {
        // A fresh model for each pass, so the system's counters start again from zero.
        build();
        solver().assemblyStorageReleased = released;
        solver().plan.updatesToConverge = 3;
        EXPECT_TRUE(solver().solve({.dt = 1.0}));
        const FakeLinearSystem& system = *solver().fakeSystem;
        EXPECT_EQ(system.factorizations, 3);
        EXPECT_EQ(system.scratchReleases, released ? 3 : 0) << "released " << released;
        EXPECT_EQ(system.borrows, released ? 3 : 0) << "released " << released;
        const double* lent = released ? solver().lentRegion.data() : nullptr;
        // One entry for each of the three solves: the lent region's address when storage was
        // released, and otherwise three null pointers, meaning that no solve saw a loan.
        EXPECT_EQ(system.borrowedAtSolve, std::vector<const double*>(3, lent)) << "released " << released;
        EXPECT_EQ(system.borrowed, nullptr) << "released " << released;
    }
}

TEST_F(NewtonLoopTest, IterationLimitFailsWithOneMoreThanTheLimit)
{
    controls().nonlinear.maxNewtonIterations = 3;
    build();
    // A negative value means the plan never converges, so only the iteration limit can end the
    // attempt.
    solver().plan.updatesToConverge = -1;
    EXPECT_FALSE(solver().solve({.dt = 1.0}));
    EXPECT_EQ(solver().updates, 3);
    EXPECT_EQ(solver().checks, 4);
    // Three updates are made and four checks fail. The count ends at limit + 1 = 4, while the
    // linear iterations cover only the three solves, 3 x 5 = 15.
    EXPECT_EQ(statistics.stepNewtonIterations, 4);
    EXPECT_EQ(statistics.stepLinearIterations, 15);
    EXPECT_EQ(solver().cflComputations, 0);
    EXPECT_EQ(statistics.cflSum, 0.0);
    EXPECT_FALSE(solver().converged);

    // The next attempt starts from the saved state: its initial guess sees
    // the failed outcome.
    solver().plan.updatesToConverge = 1;
    EXPECT_TRUE(solver().solve({.dt = 0.5}));
    // One entry per attempt: the flag is true after construction and false after the failure. The
    // counts below are those of the second attempt alone, not added to the first's.
    EXPECT_EQ(solver().convergedAtInitialGuess, (std::vector<bool>{true, false}));
    EXPECT_EQ(statistics.stepNewtonIterations, 1);
    EXPECT_EQ(statistics.stepLinearIterations, 5);
}

TEST_F(NewtonLoopTest, FailedUpdateEndsTheAttemptAtItsIteration)
{
    build();
    solver().plan.updatesToConverge = 5;
    solver().plan.failingUpdate = 2;
    EXPECT_FALSE(solver().solve({.dt = 1.0}));
    EXPECT_EQ(statistics.stepNewtonIterations, 2);
    // The initial guess and the state after update 1 are checked; update 2 fails before its check.
    EXPECT_EQ(solver().checks, 2);
}

TEST_F(NewtonLoopTest, FourthStationaryDetectionEndsTheAttemptAfterItsLineAndDumps)
{
    controls().nonlinear.maxStationaryIterations = 3;
    controls().output.outputFrequency = kNewtonStepOutput;
    build();
    solver().plan.updatesToConverge = -1;
    solver().plan.stationaryFromCheck = 2;  // every check after the first update
    Logger::instance().setScreenLevel(2);
    CaptureStdout();
    EXPECT_FALSE(solver().solve({.dt = 1.0}));
    const std::string out = GetCapturedStdout();
    // Checks 2 to 5 each detect stationarity. A count of 3 is still allowed, and the fourth, after
    // update 4, exceeds the limit.
    EXPECT_EQ(statistics.stepNewtonIterations, 4);
    EXPECT_EQ(solver().stationaryCount, 4);
    EXPECT_EQ(script.dumps, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(countLines(out, "#"), 5);
    EXPECT_NE(out.find("# 4,"), std::string::npos);
    const std::string warning = "WARNING: Maximum number of stationary iterations exceeded!\n";
    // Guards the subtraction below: with shorter output the unsigned difference would wrap around
    // and substr would throw.
    ASSERT_GE(out.size(), warning.size());
    // The warning must be the very last output, so no closing step line follows a failed attempt.
    EXPECT_EQ(out.substr(out.size() - warning.size()), warning);
}

TEST_F(NewtonLoopTest, JacobianDebugRowsGoToTheDumpFile)
{
    controls().output.outputPrefix = "JAC";
    Logger::instance().setLogName();
    controls().debugJacobianIndex = 0;
    Logger::instance().openJacobianDebugFile();
    ASSERT_EQ(controls().debugJacobianIndex, 0);
    build();
    solver().plan.updatesToConverge = 1;
    EXPECT_TRUE(solver().solve({.time = 2.5, .dt = 1.0}));

    // The residual at each dump: entry 0 = 1 + updates (unknown 0), entry 1
    // = -2 (3 at unknown 5).
    auto rows = [](double first) {
        ADvariableVector r;
        ovrix::ADscalar a(first);
        a.makeIndependent(0);
        ovrix::ADscalar b(-2.0);
        b.makeIndependent(5, 3.0);
        r.push_back(a);
        r.push_back(b);
        std::ostringstream os;
        writeResidualRows(os, r);
        return os.str();
    };
    // The heading carries the time passed to solve, 2.5, without dt added. The first block is
    // taken before any update, the second after update 1.
    EXPECT_EQ(trux_test::readFile("JAC.jacobian_debug.txt"),
              "Time = 2.5\n" + rows(1.0) + "\nNewton iteration = 1\n" + rows(2.0) + "\n");
}

TEST_F(NewtonLoopTest, NoJacobianDumpWithoutARequest)
{
    controls().output.outputPrefix = "NOJAC";
    Logger::instance().setLogName();
    Logger::instance().openJacobianDebugFile();
    // A different extra file is open, so rows written without a request would show up in it.
    Logger::instance().openExtraFile("other.txt");
    build();
    solver().plan.updatesToConverge = 1;
    EXPECT_TRUE(solver().solve({.dt = 1.0}));
    EXPECT_FALSE(trux_test::fileExists("NOJAC.jacobian_debug.txt"));
    EXPECT_EQ(trux_test::readFile("other.txt"), "");
}

TEST_F(NewtonLoopTest, LinearSystemServicesCountAndTime)
{
    build();
    FakeLinearSystem& system = *solver().fakeSystem;
    statistics.stepLinearIterations = 2;

    // With the factorization failed no solve follows, so the count keeps its starting value of 2.
    system.factorizeResult = 0;
    EXPECT_FALSE(solver().solveLinearSystem(1, nullptr, nullptr));
    EXPECT_EQ(statistics.stepLinearIterations, 2);

    // A failed solve still counts its iterations.
    system.factorizeResult = kLinearSolveSuccess;
    system.solveResult = kLinearSolveNotConverged;
    system.iterations = 100;
    EXPECT_FALSE(solver().solveLinearSystem(1, nullptr, nullptr));
    EXPECT_EQ(statistics.lastLinearIterations, 100);
    EXPECT_EQ(statistics.stepLinearIterations, 102);

    system.solveResult = kLinearSolveSuccess;
    system.iterations = 4;
    system.solution = {1, 2, 3, 4, 5, 6, 7};
    solver().numEquations = 3;
    std::vector<double> out(7, -1.0);
    EXPECT_TRUE(solver().solveLinearSystem(2, nullptr, out.data()));
    // The first argument is 2 and there are 3 equations, so 2 x 3 = 6 values are copied. The
    // seventh entry keeps its -1, which shows that the copy stops there even though the solution
    // is longer.
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, 5, 6, -1}));
    EXPECT_EQ(statistics.stepLinearIterations, 106);

    solver().writeLinearSystem("jacobian");
    EXPECT_EQ(system.writtenNames, (std::vector<std::string>{"jacobian"}));

    // Rebuilding replaces the system by a fresh one.
    system.cellsChanged = false;
    solver().createLinearSystem();
    EXPECT_EQ(solver().fakeSystem->cellsChanged, true);
    EXPECT_TRUE(solver().fakeSystem->writtenNames.empty());
    // Without a linear system the solve reports failure instead of dereferencing the null pointer.
    solver().linearSystem.reset();
    EXPECT_FALSE(solver().solveLinearSystem(1, nullptr, nullptr));
}

TEST_F(NewtonLoopTest, WithoutTheControllersTimerTheLoopStillRuns)
{
    // Drops the timer that SetUp registered, so the lookup during construction finds nothing,
    // warns once and leaves stepTimer null.
    Statistics::instance().resetAll();
    CaptureStdout();
    Logger::instance().setScreenLevel(1);
    build();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out, "WARNING: NULL is returned in Statistics::getTimer()!\n");
    EXPECT_EQ(solver().stepTimer, nullptr);
    solver().plan.updatesToConverge = 1;
    Logger::instance().setScreenLevel(0);
    // The loop has to run to convergence with the null stepTimer.
    EXPECT_TRUE(solver().solve({.dt = 1.0}));
}

} // namespace
