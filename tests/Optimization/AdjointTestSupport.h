#pragma once
// The fixture of the adjoint-gradient tests: both inputs read as the program
// reads them, the problem with its objectives simulated once, and the decks
// of the checks (the examples, tightly converged).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
#include "Optimization/DerivativeModel.h"
#include "Optimization/StepReplay.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/GradientEvaluator.h"
#include "Optimization/InProcessRun.h"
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

namespace adjoint_test {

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
        run.reset();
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
        // The linear solvers read "<program directory>../input/...".
        run = std::make_unique<InProcessRun>("OPT.txt", std::string(TRUX_SOURCE_DIR) + "/input/", "ADJ", ".check");
        controller = run->controller.get();
        problem = run->problem.get();
        objectives = run->objectives.get();
        problem->simulate();
        evaluator = std::make_unique<GradientEvaluator>(controller, problem, objectives);
    }

    std::vector<double> gradient(bool finiteDifferences)
    {
        const std::size_t rows = static_cast<std::size_t>(objectives->numConstraints) + 1;
        std::vector<double> g(rows * static_cast<std::size_t>(problem->variableCount), 0.0);
        evaluator->finiteDifferences = finiteDifferences ? 1 : 0;
        evaluator->computeGradient(g.data(), false);
        return g;
    }

    // Everything of one start() undone, for the next.
    void finish()
    {
        evaluator.reset();
        run.reset();
        simulation_test::resetSimulatorData();
        SimulatorData::instance().fluid = FluidData();
        setPhaseIndices(-1, -1, -1);
        OptimizationSettings::instance() = OptimizationSettings();
        Regularization::instance() = Regularization();
        ControlSpaceReduction::instance() = ControlSpaceReduction();
    }

    std::unique_ptr<InProcessRun> run;
    SimulationController* controller = nullptr;
    OptimizationProblem* problem = nullptr;
    Objectives* objectives = nullptr;
    std::unique_ptr<GradientEvaluator> evaluator;
};

inline std::string exampleDeck(const std::string& name)
{
    return trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/" + name + "/TRUX.txt");
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct AcceptanceCase {
    std::string name;
    std::string deck;
    std::string optimization;
};

// The forward runs of the check converge tightly: the adjoint takes every
// stored step as an exact solution of its equations.
inline std::string tightlyConverged(const std::string& deck)
{
    return replaced(deck, "\nWELSPECS", "\nNONLINEAR\n  std\n  1e-10 30 /\n\nWELSPECS");
}

inline std::vector<AcceptanceCase> waterFloodCases()
{
    const std::string waterFlood = tightlyConverged(exampleDeck("deadoil_2d"));
    const std::string start = "SIMULATOR\nTRUX.txt\n/\n";
    return {
        // Producer on BHP, injector on rate, two control steps, a constraint.
        {"water flood, BHP and injection rate", waterFlood,
         start + "OPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
                 "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n/\n"
                 "OPTCONS\n  FWPR FIELD < 80.0 /\n/\n"},
        // Producer on an oil rate in both control steps.
        {"water flood, oil rate of the producer",
         // The injector's BHP limit is raised so that it stays on its rate:
         // a control switch within the run is not differentiable.
         replaced(replaced(replaced(waterFlood, "PROD OPEN BHP * * * * * 150.0 /", "PROD OPEN ORAT 60.0 4* 100.0 /"),
                           "PROD OPEN BHP * * * * * 120.0 /", "PROD OPEN ORAT 80.0 4* 100.0 /"),
                  "INJ WATER OPEN RATE 200.0 * 300.0 /", "INJ WATER OPEN RATE 200.0 * 500.0 /"),
         start + "OPTPARS\n  WOPR PROD /\n  WWIR INJ /\n/\n"
                 "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n  FWIT FIELD -1.0 0.1 /\n/\n"
                 "OPTCONS\n  WBHP PROD > 50.0 /\n/\n"},
    };
}

} // namespace adjoint_test
