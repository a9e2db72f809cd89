// The transposed-system library as the adjoint's solver ("SCHUR" options):
// the same gradient as the transposed CSR solver, the parameters from the
// file or the defaults with the settings' tolerance, iteration limit and
// verbosity, the solver destroyed before the Jacobian, a refused option's
// message kept, and the option through the built program.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

#include "AdjointTestSupport.h"
#include "tests/Optimization/Problem/DeadOilDeckText.h"
#include "SchurSolvers/KrylovSolver.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/SchurComplementSolver.h"

namespace {

using adjoint_test::AdjointGradient;
using adjoint_test::exampleDeck;
using adjoint_test::tightlyConverged;
using adjoint_test::waterFloodCases;

// Largest difference of two gradients, entry by entry, relative to the
// largest entry of the row it is in.
double largestRowRelativeDifference(const std::vector<double>& a, const std::vector<double>& b, std::size_t columns)
{
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t row = 0; row * columns < b.size(); ++row) {
        double scale = 0.0;
        for (std::size_t k = row * columns; k < (row + 1) * columns; ++k) scale = std::max(scale, std::fabs(b[k]));
        if (scale == 0.0) continue;
        for (std::size_t k = row * columns; k < (row + 1) * columns; ++k)
            worst = std::max(worst, std::fabs(a[k] - b[k]) / scale);
    }
    return worst;
}

// The Schur-complement solver over PARDISO solves the same transposed
// systems as the transposed CSR solver, with the well unknowns eliminated
// beforehand and the secondary unknowns by the library: the gradients
// agree to rounding.  A second gradient rebuilds the library's objects and
// gives the same numbers.
TEST_F(AdjointGradient, SchurOptionGivesTheGradientOfTheTransposedCsrSolver)
{
    const struct {
        std::string name, deck, optimization;
    } cases[] = {
        {"water flood", waterFloodCases().front().deck, waterFloodCases().front().optimization},
        {"black-oil flood", tightlyConverged(exampleDeck("history_blackoil")),
         "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
         "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n  FGPT FIELD 0.2 0.1 /\n/\n"
         "OPTCONS\n  FWPR FIELD < 80.0 /\n/\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.deck, c.optimization);
        OptimizationSettings& s = OptimizationSettings::instance();
        s.adjointSolver = "PARDISO_TRANSPOSE";
        const std::vector<double> csr = gradient(false);
        EXPECT_FALSE(evaluator->adjointContext->transposedSolverReady);
        s.adjointSolver = "SCHUR_PARDISO";
        const std::vector<double> schur = gradient(false);
        EXPECT_TRUE(evaluator->adjointContext->transposedSolverReady);
        EXPECT_EQ(evaluator->failedSolves, 0);
        const std::size_t columns = static_cast<std::size_t>(problem->variableCount);
        EXPECT_LT(largestRowRelativeDifference(schur, csr, columns), 1e-9);
        EXPECT_EQ(gradient(false), schur);
        // The library's Krylov solver with its block ILU(0) or its CPR (each
        // pressure stage) in place of the direct solve: the same gradient to
        // the Krylov tolerance.
        for (const char* option : {"SCHUR_KRYLOV_GMRES@RIGHT+BILU0", "SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG",
                                   "SCHUR_KRYLOV_GMRES@RIGHT+CPR_SAMG", "SCHUR_KRYLOV_GMRES@RIGHT+CPR_PARDISO"}) {
            s.adjointSolver = option;
            const std::vector<double> krylov = gradient(false);
            EXPECT_EQ(evaluator->failedSolves, 0) << option;
            const double difference = largestRowRelativeDifference(krylov, schur, columns);
            std::cout << c.name << ": " << option << " against SCHUR_PARDISO " << difference << "\n";
            EXPECT_LT(difference, 1e-6) << option;
        }
        finish();
    }
}

// The sweep replays its steps on the dense flux route when the controls act
// on the wells only, and then gives the gradient of the AD route to
// rounding, through the transposed CSR solver and the library; controls
// that enter the fluxes (permeability multipliers) keep the AD route.
TEST_F(AdjointGradient, TheDenseFluxReplayGivesTheGradientOfTheAdReplay)
{
    const struct {
        std::string name, deck, optimization;
        FluxRoute route;
    } cases[] = {
        {waterFloodCases()[0].name, waterFloodCases()[0].deck, waterFloodCases()[0].optimization,
         FluxRoute::kDenseWhereAllowed},
        {waterFloodCases()[1].name, waterFloodCases()[1].deck, waterFloodCases()[1].optimization,
         FluxRoute::kDenseWhereAllowed},
        {"black-oil flood", tightlyConverged(exampleDeck("history_blackoil")),
         "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
         "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n  FGPT FIELD 0.2 0.1 /\n/\n"
         "OPTCONS\n  FWPR FIELD < 80.0 /\n/\n",
         FluxRoute::kDenseWhereAllowed},
        {adjoint_test::permeabilityHistoryMatch().name, adjoint_test::permeabilityHistoryMatch().deck,
         adjoint_test::permeabilityHistoryMatch().optimization, FluxRoute::kAutomaticDifferentiation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.deck, c.optimization);
        EXPECT_EQ(replayFluxRoute(*problem), c.route);
        const std::size_t columns = static_cast<std::size_t>(problem->variableCount);
        for (const char* solver : {"SUPERLU_TRANSPOSE", "SCHUR_PARDISO"}) {
            SCOPED_TRACE(solver);
            OptimizationSettings::instance().adjointSolver = solver;
            evaluator->denseFluxReplay = false;
            const std::vector<double> ad = gradient(false);
            EXPECT_EQ(evaluator->denseReplays, 0);
            evaluator->denseFluxReplay = true;
            const std::vector<double> dense = gradient(false);
            EXPECT_EQ(evaluator->denseReplays,
                      c.route == FluxRoute::kDenseWhereAllowed ? problem->reportStepCount : 0);
            EXPECT_EQ(evaluator->failedSolves, 0);
            const double difference = largestRowRelativeDifference(dense, ad, columns);
            std::cout << c.name << ", " << solver << ": dense against AD replay " << difference << "\n";
            EXPECT_LT(difference, 1e-11);
        }
        finish();
    }
}

// A Krylov solve that stops at its iteration limit fails its step, and the
// step's line says what a user can change: the limit it stopped at (also
// the GMRES restart length), the residual it reached and the tolerance it
// missed, and that the step goes on with the solve's last iterate.  A
// breakdown is named as such.
TEST_F(AdjointGradient, AKrylovSolveStoppedAtItsLimitNamesTheResidualAndTheTolerance)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.adjointSolver = "SCHUR_KRYLOV_GMRES@RIGHT+BILU0";
    s.adjointSolverMaxIterations = 2;
    s.adjointSolverTolerance = 1e-13;
    std::vector<double> g;
    const std::string log = trux_test::captureStdout(0, [&] { g = gradient(false); });
    EXPECT_EQ(evaluator->failedSolves, problem->reportStepCount);
    const std::regex line("-- adjoint: the transposed solve of step 0 failed \\(Schur solver: the Krylov solve of "
                          "right-hand side 0 stopped at its iteration limit of 2 with the residual "
                          "([0-9]\\.[0-9]{2}e[-+][0-9]{2}) above its tolerance 1\\.00e-13 \\(OPTOPTS item 4 raises "
                          "the limit, which is also the GMRES restart length\\)\\); its multipliers are the last "
                          "iterate of the Krylov solve\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, line)) << log;
    const double residual = std::stod(match[1].str());
    EXPECT_GT(residual, 1e-13);
    EXPECT_LT(residual, 1.0);

    schur::SchurSolveStatus breakdown;
    breakdown.outcome = schur::SchurSolveOutcome::kInnerSolverNotConverged;
    breakdown.errorCode = schur::kKrylovRhoBreakdown;
    breakdown.rightHandSide = 1;
    breakdown.iterations = 7;
    breakdown.residual = 0.25;
    EXPECT_EQ(describeLibrarySolveFailure(breakdown),
              "Schur solver: the Krylov solve of right-hand side 1 stopped on a breakdown (status 2) after 7 "
              "iterations with the residual 2.50e-01 above its tolerance 1.00e-13");
    finish();
}

// A Krylov solve that stops short of a tolerance it cannot reach leaves
// multipliers near the answer: the sweep goes on with them, and the
// gradient stays near that of the direct solves, by far nearer than with
// the multipliers of those steps set to 0 (which drops their products and
// the coupling to the steps before).  The tighter the limit, the farther
// the gradient; every limit fails every step.
TEST_F(AdjointGradient, AKrylovSolveStoppedShortKeepsItsLastIterate)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.adjointSolver = "SCHUR_PARDISO";
    const std::vector<double> direct = gradient(false);
    const std::size_t columns = static_cast<std::size_t>(problem->variableCount);
    s.adjointSolver = "SCHUR_KRYLOV_GMRES@RIGHT+BILU0";
    // Below the rounding of these solves: no solve reaches it.
    s.adjointSolverTolerance = 1e-30;
    const struct {
        int limit;
        double within;
    } cases[] = {{30, 1e-10}, {16, 1e-5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        s.adjointSolverMaxIterations = c.limit;
        std::vector<double> g;
        trux_test::captureStdout(0, [&] { g = gradient(false); });
        EXPECT_EQ(evaluator->failedSolves, problem->reportStepCount);
        const double difference = largestRowRelativeDifference(g, direct, columns);
        EXPECT_LT(difference, c.within);
    }
    finish();
}

// Without "../input/schur.parameters" beside the program's directory the
// log says so and the built-in defaults are used; with the file its values
// are read.  Either way the settings' tolerance and iteration limit replace
// the file's, and the settings' verbosity becomes the library's.
TEST_F(AdjointGradient, LibraryParametersFromTheFileOrTheDefaults)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization);
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    AdjointContext& context = *evaluator->adjointContext;
    s.adjointSolver = "SCHUR_PARDISO";
    s.adjointSolverTolerance = 3e-11;
    s.adjointSolverMaxIterations = 17;
    s.adjointSolverVerbosity = 2;

    const std::string missing = schur::schurParameterFilePath(d.programDirectory);
    ASSERT_FALSE(std::filesystem::exists(missing));
    std::string log = trux_test::captureStdout(1, [&] { context.setupTransposedSolver(); });
    EXPECT_NE(log.find("Couldn't open file: " + missing + "\nUsing default options for transposed linear solver\n"),
              std::string::npos)
        << log;
    ASSERT_TRUE(context.transposedSolverReady);
    EXPECT_EQ(context.solverParameters->tolerance, 3e-11);
    EXPECT_EQ(context.solverParameters->maxiterations, 17);
    EXPECT_EQ(context.solverParameters->verboselevel, 0);
    EXPECT_EQ(schur::libraryVerboseLevel, 2);
    // The solver keeps the option's words after the first.
    EXPECT_EQ(context.solverParameters->librarysolver, "PARDISO");
    EXPECT_EQ(context.transposedSolver->solver_type, "PARDISO");

    // A program directory with the file (and the CSR solvers' own file).
    std::filesystem::create_directories("program/bin");
    std::filesystem::create_directories("program/input");
    std::filesystem::copy_file(d.programDirectory + "../input/LibrarySolverParameters",
                               "program/input/LibrarySolverParameters");
    trux_test::writeFile("program/input/schur.parameters", "tolerance = 0.5\nmaxiterations = 3\nverboselevel = 4\n");
    const std::string saved = d.programDirectory;
    d.programDirectory = std::filesystem::absolute("program/bin").string() + "/";
    const std::string present = schur::schurParameterFilePath(d.programDirectory);
    log = trux_test::captureStdout(3, [&] { context.setupTransposedSolver(); });
    d.programDirectory = saved;
    EXPECT_EQ(log.find("Couldn't open file"), std::string::npos) << log;
    // The library's banner, caught from standard output, is in the log.
    EXPECT_NE(log.find("reading data from " + present + "\n"), std::string::npos) << log;
    EXPECT_EQ(context.solverParameters->verboselevel, 4);
    EXPECT_EQ(context.solverParameters->tolerance, 3e-11);
    EXPECT_EQ(context.solverParameters->maxiterations, 17);
}

// The Schur solver uses the Jacobian's arrays: it is destroyed first, both
// when the next gradient replaces the objects and with the context.  At
// verbosity 5 the library reports each class it clears.
TEST_F(AdjointGradient, TheSolverIsDestroyedBeforeTheJacobian)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.adjointSolver = "SCHUR_PARDISO";
    s.adjointSolverVerbosity = schur::kAllocatorReportLevel;
    const auto expectOrder = [](const std::string& log) {
        const std::size_t solver = log.find("Clearing class with name: SchurComplementSolver\n");
        const std::size_t jacobian = log.find("Clearing class with name: Jacobian\n");
        ASSERT_NE(solver, std::string::npos) << log;
        ASSERT_NE(jacobian, std::string::npos) << log;
        EXPECT_LT(solver, jacobian);
    };
    evaluator->adjointContext->setupTransposedSolver();
    expectOrder(trux_test::captureStdout(3, [&] { evaluator->adjointContext->setupTransposedSolver(); }));
    expectOrder(trux_test::captureStdout(3, [&] { evaluator.reset(); }));
    schur::libraryVerboseLevel = 0;
}

// An option the library refuses ends the run with the library's message,
// which it writes while its output is caught for the log.
TEST_F(AdjointGradient, AnOptionTheLibraryRefusesEndsTheRunWithItsMessage)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization);
    OptimizationSettings::instance().adjointSolver = "SCHUR_GMRES";
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            evaluator->adjointContext->setupTransposedSolver();
        },
        testing::ExitedWithCode(1), "solver type can be only:\nKRYLOV\nPARDISO\n");
}

// The built program: a production optimisation of a five-cell water flood
// with adjoint gradients by the Schur-complement solver (direct, or GMRES
// with the CPR preconditioner) writes the same first gradient as with the
// transposed CSR solver.
TEST_F(AdjointGradient, TheSchurOptionThroughTheProgram)
{
    const std::string deck = deck_text::deadOilRow(5, 1, 10.0) +
                             "NONLINEAR\n  std\n  1e-10 30 /\n"
                             "WELSPECS\n  INJ  G  1 1 2000.0 /\n  PROD G  5 1 2000.0 /\n/\n"
                             "COMPDAT\n  INJ  1 1 1 1 OPEN /\n  PROD 5 1 1 1 OPEN /\n/\n"
                             "WELLSTRE\n  INJ 1.0 0.0 /\n/\n"
                             "WCONINJE\n  INJ WATER OPEN RATE 90.0 * 400.0 /\n/\n"
                             "WCONPROD\n  PROD OPEN BHP * * * * * 150.0 /\n/\n"
                             "TSTEP\n  10.0 10.0 /\nTSTEP\n  20.0 /\n";
    trux_test::writeFile("TRUX.txt", deck);
    const auto run = [](const std::string& solver) {
        trux_test::writeFile("OPT.txt", "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD 110 250 /\n/\n"
                                        "OPTFUNC\n  FOPT FIELD 1.0 /\n/\nOPTDIMS\n  10 100 /\n"
                                        "OPTOPTS\n  IPOPT DISCRETE_AD " + solver + " /\nOPTFOUT\n  GRAD /\n");
        return trux_test::runTruxBinary("OPT.txt 1");
    };
    const auto gradientFile = [] {
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().string().ends_with(".opt.grad")) return trux_test::readFile(entry.path().string());
        return std::string();
    };
    const trux_test::ProgramOutcome csr = run("PARDISO_TRANSPOSE");
    ASSERT_EQ(csr.exitCode, 0) << csr.output;
    const std::string csrGradient = gradientFile();
    const trux_test::ProgramOutcome schur = run("SCHUR_PARDISO");
    ASSERT_EQ(schur.exitCode, 0) << schur.output;
    EXPECT_NE(schur.output.find("Linear solver for adjoints  = SCHUR_PARDISO"), std::string::npos);
    EXPECT_EQ(schur.output.find("failed"), std::string::npos) << schur.output;
    std::istringstream a(csrGradient), b(gradientFile());
    double x = 0.0, y = 0.0;
    int values = 0;
    while (a >> x && b >> y) {
        EXPECT_NEAR(y, x, 1e-9 * std::fabs(x));
        ++values;
    }
    EXPECT_EQ(values, 2);
    // The library's CPR with the multigrid pressure stage: the same gradient
    // to the Krylov tolerance.
    const trux_test::ProgramOutcome cpr = run("SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG");
    ASSERT_EQ(cpr.exitCode, 0) << cpr.output;
    EXPECT_NE(cpr.output.find("Linear solver for adjoints  = SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG"), std::string::npos);
    EXPECT_EQ(cpr.output.find("failed"), std::string::npos) << cpr.output;
    std::istringstream c(csrGradient), d(gradientFile());
    values = 0;
    while (c >> x && d >> y) {
        EXPECT_NEAR(y, x, 1e-6 * std::fabs(x));
        ++values;
    }
    EXPECT_EQ(values, 2);
    const trux_test::ProgramOutcome refused = run("SCHUR_GMRES");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("solver type can be only:\nKRYLOV\nPARDISO\n"), std::string::npos) << refused.output;
}

} // namespace
