// The simulator of a real run: the controller of makeSimulationController
// with the linear systems of the solver library against the dense
// reference, and the stored-results reads of the optimisation layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Simulation/SimulationSetup.h"

namespace {

using namespace model_test;

// The final level-0 values and Newton iterations of the waterflood of
// `np` phases with the given controller and linear-solver name.
struct FloodRun {
    std::vector<double> values;
    int newtonIterations = 0;
    int wastedSteps = 0;
};

template <class Build>
FloodRun runFlood(int np, const std::string& linearSolver, Build build)
{
    InputRegion* region = waterfloodRegion(np, 8, 2, 1, 5.0, {5.0, 10.0});
    region->controls.linearSolverNames = {linearSolver};
    // Converged far below the differences compared.
    region->controls.nonlinear.eps_RHS = 1e-9;
    region->controls.toleranceForLinearSolver = 1e-12;
    loadRegion(region, "SETUP");
    std::unique_ptr<SimulationController> controller = build();
    controller->resetForNewRun();
    controller->run();
    EXPECT_NEAR(SimulationClock::time, 15.0, 1e-9);
    return FloodRun{levelZeroValues(*controller->models()[0]), Statistics::instance().newtonIterations,
               Statistics::instance().wastedSteps};
}

double largestRelativeDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return 1.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0, std::fabs(a[i])));
    return worst;
}

TEST_F(ModelTest, TheSolverLibrarysSystemsRunLikeTheDenseReference)
{
    for (int np : {2, 3}) {
        const FloodRun dense = runFlood(np, "GMRES_CPR0", makeDenseController);
        for (const char* name : {"GMRES_CPR0", "GMRES_BILU0", "GMRES_BILU1"}) {
            const FloodRun library = runFlood(np, name, makeSimulationController);
            EXPECT_EQ(library.wastedSteps, 0) << name << ", " << np << " phases";
            EXPECT_LT(largestRelativeDifference(library.values, dense.values), 1e-6) << name << ", " << np << " phases";
        }
    }
}

TEST_F(ModelTest, StoredResultsReadBackThroughTheModel)
{
    InputRegion* region = waterfloodRegion(3, 6, 1, 1, 5.0, {5.0, 5.0});
    region->controls.output.outputFormat = kHdf5Output;
    loadRegion(region, "STORED");
    std::unique_ptr<SimulationController> controller = makeDenseController();
    controller->resetForNewRun();
    controller->run();
    SimulationModel& model = *controller->models()[0];
    const std::vector<double> final = levelZeroValues(model);

    std::vector<WellStateRecord> states;
    EXPECT_DOUBLE_EQ(readModelWellStates(model, "STORED.SIM.H5", 1, states), 5.0);
    EXPECT_EQ(states.size(), 2u);
    // Loading the last record gives back the final state (up to the phase
    // fractions, which the stored record does not hold).
    loadModelCellState(model, "STORED.SIM.H5", 2);
    const std::vector<double> loaded = levelZeroValues(model);
    const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);
    for (std::size_t i = 0; i < final.size(); ++i) {
        const std::size_t column = i % W;
        if (column >= static_cast<std::size_t>(L::NU) && column < static_cast<std::size_t>(L::NU + GlobalCounts::np))
            continue;
        EXPECT_NEAR(loaded[i], final[i], 1e-10 * std::max(1.0, std::fabs(final[i]))) << outputVariableNames[column];
    }
}

// A record read back does not depend on the record read before it: a
// phase absent from a cell's stored status has no saturation, whatever an
// earlier record (with that phase present) left in the cell's row.  Found
// on SPE1, whose producer cells lose their free gas again around the gas
// breakthrough: read back after a record with gas there, they kept the
// earlier gas saturation, and their mass in place came out some 10 % low.
TEST_F(ModelTest, AStoredRecordReadsBackTheSameAfterAnyEarlierRecord)
{
    InputRegion* region = waterfloodRegion(3, 6, 1, 1, 5.0, {5.0, 5.0});
    region->controls.output.outputFormat = kHdf5Output;
    // Bubble points far below the producer's BHP: the oil stays
    // undersaturated and no cell holds gas.
    region->grid.PBUB.assign(region->grid.PBUB.size(), 100.0);
    loadRegion(region, "STORED");
    std::unique_ptr<SimulationController> controller = makeDenseController();
    controller->resetForNewRun();
    controller->run();
    SimulationModel& model = *controller->models()[0];

    loadModelCellState(model, "STORED.SIM.H5", 2);
    const std::vector<double> first = levelZeroValues(model);
    // What an earlier record with the phase present leaves behind: a
    // saturation in every phase that the loaded cells do not have.
    const std::size_t W = static_cast<std::size_t>(GlobalCounts::propertyCount);
    ADvariableVector& rows = model.levels.levels[0].variables;
    int absent = 0;
    for (int i = 0; i < GlobalCounts::nb; ++i)
        for (int p = 0; p < GlobalCounts::np; ++p) {
            ovrix::ADscalar& s = rows[static_cast<std::size_t>(i) * W + static_cast<std::size_t>(L::SAT + p)];
            if (s.value != 0.0) continue;
            s.value = 0.3;
            ++absent;
        }
    ASSERT_GT(absent, 0) << "the case has no cell without one of its phases";

    loadModelCellState(model, "STORED.SIM.H5", 2);
    const std::vector<double> second = levelZeroValues(model);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(second[i], first[i]) << outputVariableNames[i % W] << " of cell " << i / W;
}

} // namespace
