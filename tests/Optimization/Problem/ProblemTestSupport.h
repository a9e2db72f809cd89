#pragma once
// Helpers of the optimisation-problem and run-mode tests: fresh process-wide
// records, small decks built in memory (a row of cells with wells, or with a
// connection list for transmissibility controls), and results read back from
// the in-memory restart writer of the run-control tests, whose records stand
// for the records of a results file.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "tests/SourceCode/Simulation/SimulationTestSupport.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/ModelResults.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/RandomGenerator.h"
#include "Optimization/Problem/Regularization.h"

namespace problem_test {

// Stands in for a stored record read back into `model`: level 0 becomes
// three cells whose saturation of phase p in cell m is saturation(m, p),
// for the first `phases` phases.
template <class Saturation>
void setThreeCellSaturations(SimulationModel& model, Saturation saturation, std::size_t phases)
{
    LevelLayout layout;
    const auto width = static_cast<std::uint64_t>(GlobalCounts::propertyCount);
    std::vector<std::int32_t> table(width, -1);
    layout.setIndicatorTable(3, 1, width, table.data());
    model.levels.levels.clear();
    model.levels.levels.emplace_back(layout);
    LevelRecord& cells = model.levels.levels[0];
    for (std::size_t m = 0; m < 3; ++m)
        for (std::size_t p = 0; p < phases; ++p)
            cells.variables[m * width + CellPropertyLayout::SAT + p].value = saturation(m, p);
}

using simulation_test::rowRegion;

inline void resetOptimizationRecords()
{
    OptimizationSettings::instance() = OptimizationSettings();
    Regularization::instance() = Regularization();
    ControlSpaceReduction::instance() = ControlSpaceReduction();
    seedRandomGenerator(1);
}

// One open perforation of a well in full-grid cell `cell`, with a given
// well index.
inline CompletionRecord perforation(int cell, double wellIndex = 10.0)
{
    CompletionRecord p;
    p.cell = cell;
    p.ijk = {cell + 1, 1, 1};
    p.wellIndex = wellIndex;
    p.diameter = 0.2;
    p.kh = -1.0;
    return p;
}

// A well record as the deck gives it in the region that states it.
inline WellSpecRecord well(const std::string& name, int type, std::vector<int> cells)
{
    WellSpecRecord s;
    s.name = name;
    s.secondName = "G";
    s.wellType = type;
    s.controlsChanged = true;
    s.completionsChanged = true;
    s.controlMode = type == 1 ? 3 : 0;
    if (type == 1) {
        s.injectionRate = -200.0;
        s.targetBhp = 300.0;
        s.injectedFluid = 0;
    } else {
        s.targetBhp = 150.0;
    }
    for (int c : cells) s.completions.push_back(perforation(c));
    return s;
}

// The region as the next TSTEP section inherits it: the same wells, nothing
// stated anew.
inline InputRegion* inheritedRegion(const InputRegion& previous, const std::vector<double>& reportSteps)
{
    InputRegion* next = rowRegion(previous.grid.nb, reportSteps);
    next->wellOptions = previous.wellOptions;
    for (auto& [name, spec] : next->wellOptions.wellSpecs) {
        spec.controlsChanged = false;
        spec.completionsChanged = false;
    }
    return next;
}

// A 3-cell row over two schedule steps (report steps of 10 and 20 days,
// then one of 30) with injector I1 in cell 0 and producer P1 in cell 2, two
// components and phases (water 0, oil 1 under setPhaseIndices(-1, 1, 0)),
// and the output prefix `prefix`.
inline void injectorProducerRow(SimulatorData& d, const std::string& prefix)
{
    InputRegion* r0 = rowRegion(3, {10.0, 20.0});
    r0->fluid.nc = 2;
    r0->fluid.np = 2;
    r0->wellOptions.wellSpecs["P1"] = well("P1", -1, {2});
    r0->wellOptions.wellSpecs["I1"] = well("I1", 1, {0});
    d.regionList = {r0, inheritedRegion(*r0, {30.0})};
    d.regionList[1]->fluid = r0->fluid;
    r0->controls.output.outputPrefix = prefix;
}

// Stored states of that row's two wells at time t, in the order I1, P1:
// I1 (injector marker 1, BHP 300 + t, its control in force at position
// `injectorControl`) and P1 (producer marker -1, BHP 150), with the given
// rates at standard conditions by phase index.
inline void injectorProducerStates(std::vector<WellStateRecord>& states, double t,
                                   const std::vector<double>& injectorRates, const std::vector<double>& producerRates,
                                   int injectorControl = 0)
{
    states.assign(2, WellStateRecord());
    states[0].vPressures = {300.0 + t};
    states[0].vPhaseRatesAtSC = injectorRates;
    states[0].vIntData = {1, 0, injectorControl};
    states[1].vPressures = {150.0};
    states[1].vPhaseRatesAtSC = producerRates;
    states[1].vIntData = {-1, 0, 0};
}

// A row of `cells` cells joined by a connection list (transmissibility
// `trans` per connection, volume 1000 per cell) instead of permeabilities.
inline InputRegion* connectionRegion(int cells, const std::vector<double>& reportSteps, double trans = 5.0)
{
    InputRegion* r = rowRegion(cells, reportSteps);
    r->arrays = RegionArrays();
    GridData& g = r->grid;
    g.VOLUME.assign(static_cast<std::size_t>(cells), 1000.0);
    g.connections.clear();
    for (int c = 0; c + 1 < cells; ++c) {
        Connection k;
        k.resize(2);
        k.cells[0] = c;
        k.cells[1] = c + 1;
        k.transCoefficients[0] = -trans;
        k.transCoefficients[1] = trans;
        k.multiplier = 1.0;
        g.connections.push_back(std::move(k));
    }
    g.nconns = cells - 1;
    return r;
}

// One OPTPARS entry.
inline void addControlEntry(int kind, const std::string& name, double lower = 0.0, double upper = 1e20,
                            int from = -1, int to = -1, int firstStep = 0,
                            int lastStep = OptimizationSettings::kLastStep)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    s.controlKinds.push_back(kind);
    s.controlNames.push_back(name);
    s.controlRangeStart.push_back(from);
    s.controlRangeEnd.push_back(to);
    s.controlLowerBounds.push_back(lower);
    s.controlUpperBounds.push_back(upper);
    s.controlFirstSteps.push_back(firstStep);
    s.controlLastSteps.push_back(lastStep);
}

// Stored records of a run in the in-memory writer, read back as a results
// file would be: record k has the time of the writer's k-th record and one
// well state per well whose BHP is that time.  Counts every read.
struct MemoryResults {
    simulation_test::RestartStore* store = nullptr;
    std::vector<int> recordsRead;
    int wells = 2;

    ModelResultsAccess access()
    {
        ModelResultsAccess a;
        a.readWellStates = [this](SimulationModel&, const std::string&, int record,
                                  std::vector<WellStateRecord>& states) {
            recordsRead.push_back(record);
            const auto& written = store->written;
            EXPECT_LT(record, static_cast<int>(written.size())) << "read past the stored records";
            const double time = record < static_cast<int>(written.size())
                                    ? written[static_cast<std::size_t>(record)].time
                                    : -1.0;
            states.assign(static_cast<std::size_t>(wells), WellStateRecord());
            for (WellStateRecord& s : states) s.vPressures = {time};
            return time;
        };
        a.loadCellState = [](SimulationModel&, const std::string&, int) {};
        a.storedRecordCount = [this](const std::string&) { return static_cast<int>(store->written.size()); };
        return a;
    }
};

inline MemoryResults memoryOver(simulation_test::RestartStore& store)
{
    MemoryResults m;
    m.store = &store;
    return m;
}

// Fresh simulator data, settings and logger in a scratch directory.
class ProblemTest : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        resetOptimizationRecords();
        setPhaseIndices(-1, 1, 0);
    }
    void TearDown() override
    {
        resetOptimizationRecords();
        SimulationTest::TearDown();
    }

    SimulatorData& d = SimulatorData::instance();
    OptimizationSettings& s = OptimizationSettings::instance();
    simulation_test::ModelScript script;
    simulation_test::RestartStore store;
    MemoryResults memory = memoryOver(store);
};

// A problem whose controls a test writes itself: the constructor builds
// none (the multilevel set-up builds them later), and setControls gives
// every record its key and value vector.  The problem is stored in the
// re-parameterisation object.
class HandBuiltProblemTest : public ProblemTest {
protected:
    void SetUp() override
    {
        ProblemTest::SetUp();
        s.multilevel = true;
        s.maxIterations = 1;
        controller = simulation_test::makeController(script, store);
        problem = std::make_unique<OptimizationProblem>(*controller, memory.access());
        s.multilevel = false;
        s.maxIterations = 0;
        reduction.problem = problem.get();
    }
    void TearDown() override
    {
        problem.reset();
        controller.reset();
        ProblemTest::TearDown();
    }

    // An nx x ny x nz grid, every cell active.
    void activeGrid(int nx, int ny, int nz)
    {
        d.grid.nx = nx;
        d.grid.ny = ny;
        d.grid.nz = nz;
        d.grid.cellIndex.resize(static_cast<std::size_t>(nx * ny * nz));
        std::iota(d.grid.cellIndex.begin(), d.grid.cellIndex.end(), 0);
        d.originalCellIndex.assign(d.grid.cellIndex.begin(), d.grid.cellIndex.end());
    }

    // One record per entry of `values`, keyed by `keys` (or "C<r>").
    void setControls(const std::vector<std::vector<double>>& values, const std::vector<std::string>& keys = {})
    {
        problem->controls.assign(values.size(), ControlParameter());
        int n = 0;
        for (std::size_t r = 0; r < values.size(); ++r) {
            ControlParameter& c = problem->controls[r];
            c.key = r < keys.size() ? keys[r] : "C" + std::to_string(r);
            c.values = values[r];
            n += static_cast<int>(values[r].size());
        }
        problem->variableCount = n;
    }

    // The concatenated control values.
    std::vector<double> controlValues() const
    {
        std::vector<double> u;
        problem->getControlValues(u, false);
        return u;
    }

    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    std::unique_ptr<SimulationController> controller;
    std::unique_ptr<OptimizationProblem> problem;
};

} // namespace problem_test
