// The adjoint gradient against central finite differences on small decks
// run in this process: the dead-oil water flood of the examples with its
// producer's BHP and its injector's rate as controls over two control steps
// and a constraint row, with each transposed CSR solver.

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

    // Everything of one start() undone, for the next.
    void finish()
    {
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

    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
    std::unique_ptr<Objectives> objectives;
    std::unique_ptr<GradientEvaluator> evaluator;
};

std::string exampleDeck(const std::string& name)
{
    return trux_test::readFile(std::string(TRUX_SOURCE_DIR) + "/examples/" + name + "/TRUX.txt");
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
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
std::string tightlyConverged(const std::string& deck)
{
    return replaced(deck, "\nWELSPECS", "\nNONLINEAR\n  std\n  1e-10 30 /\n\nWELSPECS");
}

std::vector<AcceptanceCase> waterFloodCases()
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

// Central finite differences at two steps of a step study: where the two
// differ by more than the relative tolerance, the finite difference itself is
// not sharper than that, and the adjoint must agree within twice the
// variation.  The objective row is held to 1e-6; the constraint rows, whose
// rate functionals are four to eight orders smaller, agree to 2.3e-6 on the
// field water rate (the same with the finite-difference product of the
// sweep), so they are held to 5e-6.
void expectAgreement(const std::vector<double>& adjoint, const std::vector<double>& fine,
                     const std::vector<double>& coarse, std::size_t columns)
{
    ASSERT_EQ(fine.size(), adjoint.size());
    for (std::size_t k = 0; k < fine.size(); ++k) {
        const double relative = k < columns ? 1e-6 : 5e-6;
        const double tolerance = std::max(relative * std::fabs(fine[k]), 2.0 * std::fabs(fine[k] - coarse[k]));
        EXPECT_NEAR(adjoint[k], fine[k], tolerance) << "entry " << k;
    }
}

TEST_F(AdjointGradient, AgreesWithCentralFiniteDifferencesOnTheWaterFlood)
{
    for (const AcceptanceCase& c : waterFloodCases()) {
        for (const char* solver : {"SUPERLU_TRANSPOSE", "PARDISO_TRANSPOSE"}) {
            SCOPED_TRACE(c.name + ", " + solver);
            start(c.deck, c.optimization);
            OptimizationSettings& s = OptimizationSettings::instance();
            s.adjointSolver = solver;
            s.finiteDifferenceScheme = 2;
            s.perturbationMin = s.perturbationMax = 1e-5;
            const std::vector<double> fine = gradient(true);
            s.perturbationMin = s.perturbationMax = 1e-4;
            const std::vector<double> coarse = gradient(true);
            const std::vector<double> adjoint = gradient(false);
            EXPECT_GT(objectives->numConstraints, 0);
            expectAgreement(adjoint, fine, coarse, static_cast<std::size_t>(problem->variableCount));
            EXPECT_EQ(evaluator->failedSolves, 0);
            finish();
        }
    }
}

// The black-oil flood (three phases, gas out of solution near the producer)
// with the producer's BHP and the injector's rate over two control steps.
TEST_F(AdjointGradient, AgreesWithCentralFiniteDifferencesOnTheBlackOilFlood)
{
    start(tightlyConverged(exampleDeck("history_blackoil")),
          "SIMULATOR\nTRUX.txt\n/\nOPTPARS\n  WBHP PROD /\n  WWIR INJ /\n/\n"
          "OPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n  FGPT FIELD 0.2 0.1 /\n/\n"
          "OPTCONS\n  FWPR FIELD < 80.0 /\n/\n");
    OptimizationSettings& s = OptimizationSettings::instance();
    s.finiteDifferenceScheme = 2;
    s.perturbationMin = s.perturbationMax = 1e-5;
    const std::vector<double> fine = gradient(true);
    s.perturbationMin = s.perturbationMax = 1e-4;
    const std::vector<double> coarse = gradient(true);
    const std::vector<double> adjoint = gradient(false);
    // The objective row is held as on the water flood.  The constraint row
    // (the field water rate, whose derivatives are 1e-3 to 1e-8 here, far
    // below its bound) agrees only to 5e-5 of its largest entry, and the
    // adjoint gives entries of 1e-7 and 1e-9 where the finite differences
    // are exactly 0: held to 1e-4 of the row's largest entry.
    const std::size_t columns = static_cast<std::size_t>(problem->variableCount);
    expectAgreement(std::vector<double>(adjoint.begin(), adjoint.begin() + static_cast<std::ptrdiff_t>(columns)),
                    std::vector<double>(fine.begin(), fine.begin() + static_cast<std::ptrdiff_t>(columns)),
                    std::vector<double>(coarse.begin(), coarse.begin() + static_cast<std::ptrdiff_t>(columns)),
                    columns);
    double largest = 0.0;
    for (std::size_t k = columns; k < fine.size(); ++k) largest = std::max(largest, std::fabs(fine[k]));
    ASSERT_GT(largest, 0.0);
    for (std::size_t k = columns; k < fine.size(); ++k) EXPECT_NEAR(adjoint[k], fine[k], 1e-4 * largest) << k;
}

// Dense copy of the residual's derivatives: rows x unknowns.
std::vector<double> denseJacobian(const ovrix::ADvector_T& residual, std::size_t rows, std::size_t unknowns)
{
    std::vector<double> j(rows * unknowns, 0.0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t x = 0; x < unknowns; ++x) j[r * unknowns + x] = residual[r].derivative(x);
    return j;
}

// Replayed steps of the water flood: the residual of a converged step is
// within the Newton tolerance, its control derivatives are those of a finite
// difference of the assembly, and the elimination leaves the dense Schur
// complement in the cell rows and zeros in the wells' right-hand sides.
TEST_F(AdjointGradient, ReplayedStepsAndTheirWellElimination)
{
    start(waterFloodCases().front().deck, waterFloodCases().front().optimization);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.checkDerivatives = true;
    OptimizationDriver& context = *evaluator->adjointContext;
    context.setupTransposedSolver();
    ReservoirWellsControlSEQ_block& model = derivativeModel(*controller);
    NewtonSolver& newton = model.newtonSolver();
    const std::size_t nb = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t nv = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const std::size_t cellRows = nb * nv;
    const int steps = problem->reportStepCount;
    ASSERT_GT(steps, 3);
    // Backwards over a region boundary, as the sweep goes.
    for (int n : {steps - 1, steps / 2, 1, 0}) {
        SCOPED_TRACE("step " + std::to_string(n));
        loadEquationsForTimestep(*problem, n);
        const std::size_t rows = newton.residual.size();
        double largest = 0.0;
        // The deck's Newton tolerance on the scaled residual is 1e-10.
        for (std::size_t r = 0; r < rows; ++r)
            if (newton.residualScale[r] > 0.0)
                largest = std::max(largest, std::fabs(newton.residual[r].value) / newton.residualScale[r]);
        EXPECT_LT(largest, 1e-9);

        // Control derivatives against a finite difference of the assembly.
        for (ControlParameter& c : problem->controls) {
            if (!c.actsAtStep) continue;
            std::vector<double> ad(rows), base(rows);
            for (std::size_t r = 0; r < rows; ++r) {
                ad[r] = newton.residual[r].derivative(static_cast<std::uint64_t>(c.adIndex));
                base[r] = newton.residual[r].value;
            }
            const double old = *c.targetValue;
            const double delta = 1e-6 * std::fabs(old);
            *c.targetValue = old + delta;
            newton.assembleSystem(problem->intervalLengths[static_cast<std::size_t>(n)]);
            double scale = 0.0;
            for (double v : ad) scale = std::max(scale, std::fabs(v));
            ASSERT_GT(scale, 0.0) << c.key;
            for (std::size_t r = 0; r < rows; ++r)
                EXPECT_NEAR((newton.residual[r].value - base[r]) / delta, ad[r], 1e-5 * scale) << c.key << " row " << r;
            *c.targetValue = old;
            newton.assembleSystem(problem->intervalLengths[static_cast<std::size_t>(n)]);
        }

        // The dense Schur complement of the well unknowns.
        const LevelRecord& cells = model.levels.levels[0];
        const std::size_t nc = static_cast<std::size_t>(cells.offset[nb]);
        std::size_t unknowns = 0;
        for (std::size_t r = 0; r < rows; ++r)
            if (newton.residual[r].derivatives.size() > 0)
                unknowns = std::max<std::size_t>(unknowns, newton.residual[r].derivatives.back().block * 4 + 4);
        const std::vector<double> j = denseJacobian(newton.residual, rows, unknowns);
        std::vector<std::size_t> wellRows, wellUnknowns;
        for (std::size_t r = cellRows; r < rows; ++r)
            if (newton.residual[r].derivatives.size() > 0) wellRows.push_back(r);
        for (std::size_t x = nc; x < nc + wellRows.size(); ++x) wellUnknowns.push_back(x);
        ASSERT_EQ(wellRows.size(), 2u);
        const auto at = [&](std::size_t r, std::size_t x) { return j[r * unknowns + x]; };
        // 2 x 2 inverse of J_ww.
        const double a = at(wellRows[0], wellUnknowns[0]), b = at(wellRows[0], wellUnknowns[1]);
        const double c = at(wellRows[1], wellUnknowns[0]), d = at(wellRows[1], wellUnknowns[1]);
        const double det = a * d - b * c;
        const double inverse[2][2] = {{d / det, -b / det}, {-c / det, a / det}};
        context.eliminateWellsFromJacobian();
        for (std::size_t r = 0; r < cellRows; ++r) {
            for (std::size_t x = 0; x < nc; ++x) {
                double schur = at(r, x);
                for (std::size_t p = 0; p < 2; ++p)
                    for (std::size_t q = 0; q < 2; ++q)
                        schur -= at(r, wellUnknowns[p]) * inverse[p][q] * at(wellRows[q], x);
                EXPECT_NEAR(newton.residual[r].derivative(x), schur, 1e-9 * (std::fabs(at(r, x)) + 1.0))
                    << "row " << r << " unknown " << x;
            }
        }

        // Right-hand sides: b_cell - (J_ww^-1 J_wc)^T b_well, the wells' zero.
        const int rowsOfGradient = 2;
        std::vector<double> rhs(rowsOfGradient * rows);
        for (std::size_t k = 0; k < rhs.size(); ++k) rhs[k] = std::sin(0.37 * static_cast<double>(k) + 1.0);
        std::vector<double> expected = rhs;
        for (int m = 0; m < rowsOfGradient; ++m)
            for (std::size_t x = 0; x < nc; ++x) {
                // Unknown x of cell x / nv sits at its own row here (dead oil: every cell has nv unknowns).
                double sum = 0.0;
                for (std::size_t p = 0; p < 2; ++p)
                    for (std::size_t q = 0; q < 2; ++q)
                        sum += inverse[p][q] * at(wellRows[q], x) * rhs[m * rows + wellRows[p]];
                expected[m * rows + x] -= sum;
            }
        std::vector<double> derivatives(rowsOfGradient * problem->controls.size(), 0.0);
        context.eliminateWellsFromRightHandSides(n, rowsOfGradient, rhs, derivatives);
        for (int m = 0; m < rowsOfGradient; ++m) {
            for (std::size_t x = 0; x < nc; ++x)
                EXPECT_NEAR(rhs[m * rows + x], expected[m * rows + x], 1e-9 * (std::fabs(expected[m * rows + x]) + 1.0));
            for (std::size_t r : wellRows) EXPECT_EQ(rhs[m * rows + r], 0.0);
        }
    }
}

} // namespace
