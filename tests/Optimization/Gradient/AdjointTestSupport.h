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

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "Input/DeckKeywords.h"
#include "Input/OptimizationInputReader.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Gradient/StepReplay.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Gradient/AdjointContext.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Drivers/InProcessRun.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Drivers/OptimizationDriver.h"
#include "Optimization/Keywords/OptimizationKeywords.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/RandomGenerator.h"
#include "Optimization/Problem/Regularization.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationSetup.h"
#include "Wells/WellObjects.h"
#include "ovrix/ADworkspace.h"
#include "tests/Optimization/Problem/ProgramRunSupport.h"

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

// A history match of permeability multipliers (one PERM control per cell)
// on a 3 x 2 x 2 dead-oil box with X, Y and Z connections between cells of
// different widths (DX 40, 50, 60 m) and layer thicknesses (5 and 8 m): an
// injector on rate and a producer on BHP through both layers, two control
// steps, tightly converged; the measured rates and pressures lie near the
// simulated ones.
inline AcceptanceCase permeabilityHistoryMatch()
{
    const std::string deck =
        "MODEL\n  DEAD_OIL DEAD_OIL /\nDIMENS\n  3 2 2 /\n"
        "DX\n  40.0 50.0 60.0 40.0 50.0 60.0 40.0 50.0 60.0 40.0 50.0 60.0 /\nDY\n  50.0 /\nDZ\n  6*5.0 6*8.0 /\n"
        "PERMX\n  100.0 250.0 150.0 300.0 120.0 200.0 80.0 180.0 220.0 140.0 260.0 110.0 /\n"
        "PERMY\n  150.0 /\nPERMZ\n  20.0 /\n"
        "PORO\n  0.2 /\nDEPTH\n  2000.0 /\nROCK\n  200.0 4.0e-5 /\nPRESSURE\n  200.0 /\nSWAT\n  0.2 /\nTEMP\n  350.0 /\n"
        "SWOF\n  0.20 0.00 1.00 0.0\n  0.50 0.10 0.25 0.0\n  0.80 0.45 0.00 0.0\n  1.00 1.00 0.00 0.0 /\n"
        "DENSITY\n  850.0 1020.0 1.0 /\nPVDO\n  100.0 1.08 1.20\n  300.0 1.04 1.30 /\n"
        "PVTW\n  200.0 1.01 4.0e-5 0.5 0.0 /\n"
        "NONLINEAR\n  std\n  1e-10 30 /\n"
        "WELSPECS\n  INJ  G  1 1 2000.0 /\n  PROD G  3 2 2000.0 /\n/\n"
        "COMPDAT\n  INJ  1 1 1 2 OPEN /\n  PROD 3 2 1 2 OPEN /\n/\n"
        "WELLSTRE\n  INJ 1.0 0.0 /\n/\n"
        "WCONINJE\n  INJ WATER OPEN RATE 60.0 * 400.0 /\n/\n"
        "WCONPROD\n  PROD OPEN BHP * * * * * 150.0 /\n/\n"
        "TSTEP\n  10.0 10.0 /\nTSTEP\n  20.0 20.0 /\n";
    const std::string optimization =
        "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  PERM /\n/\n"
        "OPTFUNC\n  HMOP FIELD /\n  HMWP FIELD /\n  HMPI FIELD /\n/\n"
        "HISTORY\n  6 /\n"
        "  INJ  0 WATER_RATE 0 0 0 0 -60 0 160.0 1.0 /\n"
        "  PROD 0 BHP 0 0 52.0 2.5 0.5 1.0 150 0 /\n"
        "  INJ  1 WATER_RATE 0 0 0 0 -60 0 161.0 1.0 /\n"
        "  PROD 1 BHP 0 0 50.0 2.5 1.0 1.0 150 0 /\n/\n";
    return {"history match of permeability multipliers", deck, optimization};
}

} // namespace adjoint_test
