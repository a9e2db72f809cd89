// Forward runs against adjoint gradients on one deck, for every transposed
// route named.  The deck directory holds TRUX.txt and OPT.txt, e.g. a water
// flood made by `examples/waterflood/make_waterflood.py SIZE DIR --npv` (the
// five wells' BHPs in four control steps, a net present value).  For each
// route, in the order given: one forward run (wall time), then one adjoint
// gradient of that run (wall time, its five timed parts, the transposed
// iterations summed over the steps, the failed solves), and the ratio of
// the backward sweep (the gradient's wall time) to the forward run just
// before it, so that the two figures of a ratio are measured back to back.
// The first route is the reference of the agreement column: the largest
// |g - g_ref| over the objective row's entries, relative to its largest
// |g_ref|.  The last column is the same ratio of processor time (all
// threads): on a machine shared with other work it moves less than the
// wall-time ratio.
//
//     adjoint_gradient_bench DIR THREADS ROUTE [ROUTE ...]
//
// ROUTE is an adjoint-solver word of OPTOPTS (SUPERLU_TRANSPOSE,
// PARDISO_TRANSPOSE, SCHUR_PARDISO, SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG, ...);
// a word followed by ":exact" (SUPERLU_TRANSPOSE:exact) factorizes every
// step's Jacobian instead of reusing the factors of a neighbouring step
// (GradientEvaluator::exactTransposedSolves).  On the transposed SuperLU
// route the iterations column gives the GMRES iterations per solve with
// reused factors and the last column the steps factorized.  A word followed
// by ":ad-replay" (after ":exact" when both are given) replays the steps on
// the AD flux route instead of the dense one (GradientEvaluator::
// denseFluxReplay): its agreement with the same word without the suffix
// is that of the two replays.
// THREADS is the run's thread count, as trux's second argument.  Prints
// one line per route; `scripts/bench-adjoint` runs it over the sizes and
// thread counts and gathers the table.  The run works in a scratch
// directory of its own under the system's temporary directory.  The OpenMP
// wait policy is trux's: with neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT
// set, the bench starts itself again with the spin that trux chooses
// (OpenMPWaitPolicy.h); a user's setting stands.

#include <omp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Drivers/InProcessRun.h"
#include "Optimization/Drivers/OpenMPWaitPolicy.h"
#include "Optimization/Gradient/AdjointContext.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "SchurSolvers/CPR.h"
#include "SchurSolvers/KrylovSolver.h"
#include "SchurSolvers/MultigridStages.h"
#include "SchurSolvers/SchurComplementSolver.h"
#include "SchurSolvers/SolverStatistics.h"
#include "Simulation/SimulationController.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's processor time (all threads), seconds.
double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds(std::int64_t ticks) { return static_cast<double>(ticks) * 1e-9; }

// Removes `suffix` from the end of `route`; true when it was there.
bool takeSuffix(std::string& route, const std::string& suffix)
{
    if (route.size() <= suffix.size() || route.compare(route.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    route.resize(route.size() - suffix.size());
    return true;
}

// Largest |a - b| over the first n entries, relative to the largest |b|.
double relativeDifference(const std::vector<double>& a, const std::vector<double>& b, std::size_t n)
{
    double scale = 0.0, difference = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        scale = std::max(scale, std::fabs(b[k]));
        difference = std::max(difference, std::fabs(a[k] - b[k]));
    }
    return scale > 0.0 ? difference / scale : difference;
}

// The transposed-system library's timers of one gradient (those that
// moved since `before`), seconds, on one line.
void printLibraryTimers(const std::vector<double>& before)
{
    const std::vector<std::string>& names = schur::SolverStatistics::names;
    const std::vector<double>& elapsed = schur::SolverStatistics::elapsed;
    std::string line;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const double ms = elapsed[k] - (k < before.size() ? before[k] : 0.0);
        if (ms <= 0.0) continue;
        char item[96];
        std::snprintf(item, sizeof item, "%s%s %.2f", line.empty() ? "" : ", ", names[k].c_str(), 1e-3 * ms);
        line += item;
    }
    if (!line.empty()) std::printf("  library timers (s): %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Before any OpenMP work, as in trux.
    relaunchWithChosenWaiting(argv);
    if (argc < 4) {
        std::printf("usage: %s DECK_DIRECTORY THREADS ROUTE [ROUTE ...]\n", argv[0]);
        return 1;
    }
    const std::filesystem::path source = std::filesystem::absolute(argv[1]);
    const int threads = std::max(1, std::atoi(argv[2]));
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("trux_adjoint_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    for (const char* file : {"TRUX.txt", "OPT.txt"})
        std::filesystem::copy_file(source / file, work / file, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::current_path(work);

    setThreadCount(threads);
    omp_set_num_threads(threads);
    Logger::instance().setScreenLevel(0);
    // The linear solvers read "<program directory>../input/...": the source tree's.
    InProcessRun run("OPT.txt", std::string(TRUX_SOURCE_DIR) + "/input/", "BENCH", ".bench");
    Logger::instance().setScreenLevel(0);
    Logger::instance().setFileLevel(0);
    OptimizationSettings& s = OptimizationSettings::instance();
    OptimizationProblem* problem = run.problem.get();
    Objectives* objectives = run.objectives.get();
    const std::size_t nControls = static_cast<std::size_t>(problem->variableCount);
    const std::size_t length = static_cast<std::size_t>(objectives->numConstraints + 1) * nControls;

    std::printf("deck %s: %d cells, %d controls, %d threads\n", source.c_str(), GlobalCounts::nb,
                problem->variableCount, threads);
    std::printf("%-36s %9s %6s %9s %7s %8s %9s %9s %9s %9s %6s %7s %9s %9s %10s\n", "route", "forward", "steps",
                "backward", "ratio", "solve", "assemble", "setup", "init", "gradient", "failed", "iters",
                "agreement", "cpu ratio", "factorized");
    std::printf("%-36s %9s %6s %9s %7s %8s %9s %9s %9s %9s %6s %7s %9s %9s %10s\n", "", "s", "", "s", "", "s", "s", "s",
                "s", "s", "", "/solve", "", "", "");
    std::vector<double> reference;
    for (int a = 3; a < argc; ++a) {
        const auto forwardStart = std::chrono::steady_clock::now();
        const double forwardProcessor = processorSeconds();
        problem->simulate();
        const double forward = secondsSince(forwardStart);
        const double forwardCpu = processorSeconds() - forwardProcessor;

        std::string route = argv[a];
        const bool adReplay = takeSuffix(route, ":ad-replay");
        const bool exact = takeSuffix(route, ":exact");
        s.adjointSolver = route;
        GradientEvaluator evaluator(run.controller.get(), problem, objectives);
        evaluator.exactTransposedSolves = exact;
        evaluator.denseFluxReplay = !adReplay;
        const std::vector<double> timersBefore = schur::SolverStatistics::elapsed;
        std::vector<double> gradient(length, 0.0);
        const auto adjointStart = std::chrono::steady_clock::now();
        const double backwardProcessor = processorSeconds();
        evaluator.computeGradient(gradient.data(), false);
        const double backward = secondsSince(adjointStart);
        const double backwardCpu = processorSeconds() - backwardProcessor;
        if (reference.empty()) reference = gradient;
        // Transposed iterations per solve: the Krylov solver's, 1 for a
        // direct solver.
        double iterations = 1.0;
        const AdjointContext& context = *evaluator.adjointContext;
        if (context.transposedSolver)
            if (const auto* krylov = dynamic_cast<const schur::KrylovSolver*>(context.transposedSolver->innerSolver.get()))
                iterations = krylov->totalSolves > 0 ? double(krylov->totalIterations) / krylov->totalSolves : 0.0;
        const HeldSolveCounts& held = evaluator.heldSolves;
        const long long reused = held.solves - held.factorizations;
        if (held.solves > 0 && reused > 0) iterations = double(held.iterations) / double(reused);
        const long long factorized = held.solves > 0 ? held.factorizations : problem->reportStepCount;
        std::printf("%-36s %9.2f %6d %9.2f %7.3f %8.2f %9.2f %9.2f %9.2f %9.2f %6d %7.1f %9.2e %9.3f %10lld\n", argv[a],
                    forward, problem->reportStepCount, backward, backward / forward, seconds(s.solveAdjointTicks),
                    seconds(s.assembleJacobianTicks), seconds(s.setupAdjointTicks), seconds(s.initializeTicks),
                    seconds(s.assembleGradientTicks), evaluator.failedSolves, iterations,
                    relativeDifference(gradient, reference, nControls), backwardCpu / forwardCpu, factorized);
        printLibraryTimers(timersBefore);
        if (context.transposedSolver)
            if (const auto* krylov = dynamic_cast<const schur::KrylovSolver*>(context.transposedSolver->innerSolver.get()))
                if (const auto* cpr = dynamic_cast<const schur::CPR*>(krylov->preconditioner.get()))
                    if (const auto* amg = dynamic_cast<const schur::AMG*>(cpr->firstStage.get()))
                        if (amg->applications > 0)
                            std::printf("  pressure stage: %ld applications, %.2f V-cycles an application; "
                                        "hierarchy %ld builds, %ld refreshes, %ld reuses\n",
                                        amg->applications, double(amg->cyclesRun) / double(amg->applications),
                                        amg->reuse.builds, amg->reuse.refreshes, amg->reuse.reuses);
        std::fflush(stdout);
    }

    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(work);
    return 0;
}
