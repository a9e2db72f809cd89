// One forward run against one adjoint gradient on a water-flood deck: the
// deck of the directory given (TRUX.txt, e.g. examples/waterflood/small or a
// size made by examples/waterflood/make_waterflood.py) with the producers'
// BHP and the injector's rate as controls in every control step and a net
// present value as objective.  Prints the wall time of the forward run, of
// the adjoint gradient and of its five parts, and their ratio.
//
//     OMP_NUM_THREADS=1 adjoint_gradient_bench examples/waterflood/small [SUPERLU_TRANSPOSE]
//
// The run works in a scratch directory of its own under the system's
// temporary directory.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Drivers/InProcessRun.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Simulation/SimulationController.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* const kOptimization =
    "SIMULATOR\nTRUX.txt\n/\n"
    "OPTPARS\n  WBHP P1 /\n  WBHP P2 /\n  WBHP P3 /\n  WBHP P4 /\n  WWIR INJ /\n/\n"
    "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n  FWIT FIELD -1.0 0.1 /\n/\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: %s DECK_DIRECTORY [ADJOINT_SOLVER]\n", argv[0]);
        return 1;
    }
    const std::filesystem::path deck = std::filesystem::absolute(std::filesystem::path(argv[1]) / "TRUX.txt");
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("trux_adjoint_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(deck, work / "TRUX.txt", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::current_path(work);
    std::ofstream(work / "OPT.txt") << kOptimization;

    Logger::instance().setScreenLevel(0);
    // The linear solvers read "<program directory>../input/...": the source tree's.
    InProcessRun run("OPT.txt", std::string(TRUX_SOURCE_DIR) + "/input/", "BENCH", ".bench");
    Logger::instance().setScreenLevel(0);
    Logger::instance().setFileLevel(0);
    OptimizationSettings& s = OptimizationSettings::instance();
    OptimizationProblem* problem = run.problem.get();
    Objectives* objectives = run.objectives.get();
    if (argc > 2) s.adjointSolver = argv[2];

    const auto forwardStart = std::chrono::steady_clock::now();
    problem->simulate();
    const double forward = secondsSince(forwardStart);

    GradientEvaluator evaluator(run.controller.get(), problem, objectives);
    std::vector<double> gradient(static_cast<std::size_t>(objectives->numConstraints + 1) *
                                 static_cast<std::size_t>(problem->variableCount));
    const auto adjointStart = std::chrono::steady_clock::now();
    evaluator.computeGradient(gradient.data(), false);
    const double adjoint = secondsSince(adjointStart);

    const auto seconds = [](std::int64_t ns) { return static_cast<double>(ns) * 1e-9; };
    std::printf("cells %d, stored steps %d, controls %d, solver %s, threads %s\n", GlobalCounts::nb,
                problem->reportStepCount, problem->variableCount, s.adjointSolver.c_str(),
                std::getenv("OMP_NUM_THREADS") ? std::getenv("OMP_NUM_THREADS") : "(all)");
    std::printf("forward run            %10.3f s\n", forward);
    std::printf("adjoint gradient       %10.3f s  (%.2fx the forward run)\n", adjoint, adjoint / forward);
    std::printf("  initialize           %10.3f s\n", seconds(s.initializeTicks));
    std::printf("  assemble Jacobian    %10.3f s\n", seconds(s.assembleJacobianTicks));
    std::printf("  setup adjoint system %10.3f s\n", seconds(s.setupAdjointTicks));
    std::printf("  solve adjoint system %10.3f s\n", seconds(s.solveAdjointTicks));
    std::printf("  assemble gradient    %10.3f s\n", seconds(s.assembleGradientTicks));
    std::printf("gradient[0] = %.10e, failed solves %d\n", gradient.empty() ? 0.0 : gradient[0], evaluator.failedSolves);

    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(work);
    return 0;
}
