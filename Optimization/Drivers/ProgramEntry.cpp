#include "Optimization/Drivers/ProgramEntry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "Common/AllocationFailure.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Common/Timer.h"
#include "Common/WrittenFile.h"
#include "Input/DeckKeywords.h"
#include "LinearSolvers/GpuDeviceTable.h"
#include "Input/OptimizationInputReader.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Drivers/OpenMPWaitPolicy.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Drivers/OutputBaseName.h"
#include "Optimization/Drivers/RunModeGuidance.h"
#include "Optimization/Drivers/SpinThrottle.h"
#include "Optimization/Problem/RandomGenerator.h"
#include "Optimization/Problem/Regularization.h"
#include "Platform/ProgramDirectory.h"
#include "Simulation/SimulationController.h"
#include "Wells/WellObjects.h"
#include "ovrix/ADworkspace.h"

namespace {

// Both keyword tables, filled once per process.
void registerKeywordTables()
{
    static bool registered = false;
    if (registered) return;
    registerOptimizationKeywords(optimizationKeywordTable());
    registerDeckKeywords(simulatorKeywordTable());
    registered = true;
}

} // namespace

int runTrux(int argc, char** argv, const SimulatorFactory& simulator)
{
    const std::int64_t runStart = clockTicks();
    // 1. Usage: without an argument (exit code 1), or asked for with
    // --help or -h (exit code 0).
    const bool helpAsked = argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc < 2 || helpAsked) {
        std::printf("usage: %s inputfile (wherever it is located) num_threads cuda_devices\n", argv[0]);
        std::printf("example: %s OPT.txt 4 0,1\n", argv[0]);
        std::fflush(stdout);
        return helpAsked ? 0 : 1;
    }
    // 2.-4. Input name, thread count, one AD workspace per thread.
    auto inputName = std::make_unique<std::string>(argv[1]);
    setThreadCount(argc, argv);
    std::cout << waitPolicyLine(currentWaitPolicyEnvironment()) << std::flush;
    // The CUDA devices: the third argument, device 0 when it is absent (a
    // bad list ends the run here).
    setupGpuDevices(argc > 3 ? argv[3] : nullptr);
    ovrix::ADworkspace::initialize();

    // 5. Process-wide objects.  Until the run mode starts, a failed
    // allocation ends the run with a message (the grid size when the deck
    // has given it) and exit code 1.
    auto allocationFailure = std::make_unique<AllocationFailureScope>();
    SimulatorData& data = SimulatorData::instance();
    OptimizationSettings& settings = OptimizationSettings::instance();
    Logger& logger = Logger::instance();
    registerKeywordTables();
    // The simulator data creates its well objects through the wells library.
    installWellObjects();

    // 6.-9. The optimisation input opened, the program directory, the output
    // base name and the log of the input phase.
    auto optimizationReader = std::make_unique<OptimizationInputReader>();
    optimizationReader->open(*inputName);
    data.programDirectory = programDirectory();
    data.controls.output.outputPrefix = outputBaseName(*inputName) + ".log";
    logger.setLogName();
    logger.openLogFile("input_errors.log", false);

    // 10.-11. The optimisation keywords; the random generator seeded.
    optimizationReader->readAll();
    // An input that selects no run mode (a deck given in its place, or a
    // file with SIMULATOR only) is told what to add before the deck is read.
    if (selectsNoRunMode(settings)) fatalError(noRunModeMessage(settings, *inputName), kExitInternalError);
    seedRandomGenerator(static_cast<std::uint32_t>(std::time(nullptr)));

    // 12. The simulator deck into the input regions.
    auto simulatorReader = std::make_unique<SimulatorInputReader>(settings.simulatorInputPath, data.regions());
    simulatorReader->readAll();
    // Without an OUTPUT prefix the output files are named after the deck,
    // in every region (a later region's OUTPUT without a prefix then names
    // the same files).
    for (InputRegion* region : data.regions())
        if (region != nullptr && region->controls.output.outputPrefix.empty())
            region->controls.output.outputPrefix = deckOutputPrefix(settings.simulatorInputPath);

    // 13.-16. The first region, the VERBOSE levels, the input log kept (or
    // dropped with file level 0), the input echo.
    data.loadFirstRegion();
    logger.setFileLevel(data.controls.verbose.fileLevel);
    logger.setScreenLevel(data.controls.verbose.screenLevel);
    logger.setLogName();
    logger.openLogFile("input_errors.log", true);
    printInputData(*data.regions().front());

    // 17.-20. Controller, problem, regularisation and re-parameterisation.
    std::unique_ptr<SimulationController> controller = simulator.buildController();
    // The grid is known: how the team waits from here on.
    watchIdleWaiting(currentWaitPolicyEnvironment(), threadCount, GlobalCounts::nb);
    auto problem = std::make_unique<OptimizationProblem>(*controller, simulator.results);
    Regularization& regularization = Regularization::instance();
    regularization.problem = problem.get();
    regularization.setupDamping();
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    reduction.problem = problem.get();
    reduction.setup();

    // 21. One run mode.
    allocationFailure.reset();
    {
        OptimizationDriver driver(*controller, *problem);
        driver.run();
    }

    // 22.-24. Totals, logs closed, the closing word.  The totals are those
    // of the whole run: its time, and the steps and iterations of every
    // simulation it ran (an optimisation runs many, and resets the
    // statistics before each).
    StatisticsTotals totals = controller->completedRuns();
    totals.seconds = ticksToSeconds(clockTicks() - runStart);
    totals.consistencyError = std::max(totals.consistencyError, Statistics::instance().consistencyError);
    Statistics::instance().printTotals(totals, data.fluid.isCSAT);
    logger.closeAll(true);
    checkLogFilesWritten();
    std::cout << "finished\n\n" << std::flush;

    // 25. Tear-down in order.
    problem.reset();
    controller.reset();
    simulatorReader.reset();
    optimizationReader.reset();
    inputName.reset();
    return 0;
}
