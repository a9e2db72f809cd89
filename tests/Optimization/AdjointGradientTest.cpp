// The adjoint gradient against central finite differences on small decks
// run in this process: the dead-oil water flood of the examples with its
// producer's BHP and its injector's rate as controls over two control steps
// and a constraint row, with each transposed CSR solver.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../SourceCode/Simulation/SimulationTestSupport.h"
#include "Input/DeckKeywords.h"
#include "Input/OptimizationInputReader.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/ControlSpaceReduction.h"
#include "Optimization/GradientEvaluator.h"
#include "Optimization/Objectives.h"
#include "Optimization/OptimizationDriver.h"
#include "Optimization/OptimizationKeywords.h"
#include "Optimization/OptimizationProblem.h"
#include "Optimization/OptimizationSettings.h"
#include "Optimization/RandomGenerator.h"
#include "Optimization/Regularization.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationSetup.h"
#include "Wells/WellObjects.h"
#include "ovrix/ADworkspace.h"
#include "ProgramRunSupport.h"

namespace {

class AdjointGradient : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        OptimizationSettings::instance() = OptimizationSettings();
        Regularization::instance() = Regularization();
        ControlSpaceReduction::instance() = ControlSpaceReduction();
        seedRandomGenerator(1);
    }
    void TearDown() override
    {
        evaluator.reset();
        objectives.reset();
        problem.reset();
        controller.reset();
        OptimizationSettings::instance() = OptimizationSettings();
        Regularization::instance() = Regularization();
        ControlSpaceReduction::instance() = ControlSpaceReduction();
        SimulationTest::TearDown();
    }

    // Reads both inputs as the program does, builds the problem and its
    // objectives, and simulates once.
    void start(const std::string& deck, const std::string& optimization)
    {
        trux_test::writeFile("TRUX.txt", deck);
        trux_test::writeFile("OPT.txt", optimization);
        ovrix::ADworkspace::initialize();
        static bool registered = false;
        if (!registered) {
            registerOptimizationKeywords(optimizationKeywordTable());
            registerDeckKeywords(simulatorKeywordTable());
            registered = true;
        }
        installWellObjects();
        SimulatorData& data = SimulatorData::instance();
        OptimizationSettings& s = OptimizationSettings::instance();
        {
            OptimizationInputReader reader;
            reader.open("OPT.txt");
            reader.readAll();
        }
        {
            SimulatorInputReader reader(s.simulatorInputPath, data.regions());
            reader.readAll();
        }
        for (InputRegion* region : data.regions())
            if (region != nullptr && region->controls.output.outputPrefix.empty())
                region->controls.output.outputPrefix = "ADJ";
        // The linear solvers read "<program directory>../input/...".
        data.programDirectory = std::string(TRUX_SOURCE_DIR) + "/input/";
        data.loadFirstRegion();
        ModelResultsAccess results;
        results.readWellStates = readModelWellStates;
        results.loadCellState = loadModelCellState;
        results.storedRecordCount = resultsRecordCount;
        controller = makeSimulationController();
        problem = std::make_unique<OptimizationProblem>(*controller, results);
        Regularization::instance().problem = problem.get();
        Regularization::instance().setupDamping();
        ControlSpaceReduction::instance().problem = problem.get();
        ControlSpaceReduction::instance().setup();
        setOutputFileNames(".check");
        objectives = std::make_unique<Objectives>(problem.get(), controller.get());
        objectives->setup();
        problem->simulate();
        evaluator = std::make_unique<GradientEvaluator>(controller.get(), problem.get(), objectives.get());
    }

    std::vector<double> gradient(bool finiteDifferences)
    {
        const std::size_t rows = static_cast<std::size_t>(objectives->numConstraints) + 1;
        std::vector<double> g(rows * static_cast<std::size_t>(problem->variableCount), 0.0);
        evaluator->finiteDifferences = finiteDifferences ? 1 : 0;
        evaluator->computeGradient(g.data(), false);
        return g;
    }

    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<Objectives> objectives;
    std::unique_ptr<GradientEvaluator> evaluator;
};

const char* const kWaterFloodOptimization =
    "SIMULATOR\nTRUX.txt\n/\n"
    "OPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
    "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n/\n"
    "OPTCONS\n  FWPR FIELD < 80.0 /\n/\n";

TEST_F(AdjointGradient, WaterFloodMatchesCentralFiniteDifferences)
{
    for (const char* solver : {"SUPERLU_TRANSPOSE", "PARDISO_TRANSPOSE"}) {
        SCOPED_TRACE(solver);
        start(trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/deadoil_2d/TRUX.txt"),
              kWaterFloodOptimization);
        OptimizationSettings& s = OptimizationSettings::instance();
        s.adjointSolver = solver;
        s.finiteDifferenceScheme = 2;
        s.perturbationMin = s.perturbationMax = 1e-5;
        const std::vector<double> fd = gradient(true);
        const std::vector<double> adjoint = gradient(false);
        ASSERT_EQ(fd.size(), adjoint.size());
        for (std::size_t k = 0; k < fd.size(); ++k)
            EXPECT_NEAR(adjoint[k], fd[k], 1e-5 * std::fabs(fd[k]) + 1e-9) << "entry " << k;
        EXPECT_EQ(evaluator->failedSolves, 0);
        evaluator.reset();
        objectives.reset();
        problem.reset();
        controller.reset();
        simulation_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        OptimizationSettings::instance() = OptimizationSettings();
        Regularization::instance() = Regularization();
        ControlSpaceReduction::instance() = ControlSpaceReduction();
    }
}

} // namespace
