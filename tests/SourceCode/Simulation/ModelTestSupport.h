#pragma once
// Helpers of the per-region model tests: the heterogeneous grid and fluid
// input of the reservoir tests with wells added to it, a model on the dense
// reference linear system, and copies of its state.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DenseLinearSystem.h"
#include "ReservoirTestModel.h"
#include "SimulationTestSupport.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Simulation/RestartWriterOutput.h"
#include "Simulation/SimulationController.h"
#include "Wells/StdWell.h"
#include "Wells/WellManager.h"

namespace model_test {

using ovrix::ADscalar;
using L = CellPropertyLayout;

inline WellControl wellControl(int type, int limitType, double rate, double bhp, const std::vector<double>& z)
{
    WellControl c;
    c.type = type;
    c.limitType = limitType;
    c.rate = rate;
    c.bhp = bhp;
    c.injectionTemperature = 350.0;
    c.injectionComposition = z;
    return c;
}

// A water injector at the first cell (water rate `rate`, BHP limit 400)
// and a producer at the last (BHP 150), as the well factory lists their
// controls; the injected stream is water (component 0 of the dead oil,
// component 2 of the black oil).
inline void addWaterflood(SimulatorData& data, double rate)
{
    const int nb = data.grid.nb;
    const int nc = data.fluid.nc;
    std::vector<double> water(static_cast<std::size_t>(nc), 0.0);
    water[nc == 2 ? 0 : 2] = 1.0;
    const std::vector<double> none(static_cast<std::size_t>(nc), 0.0);
    const double depthIn = data.grid.DEPTH.front();
    const double depthOut = data.grid.DEPTH[static_cast<std::size_t>(nb - 1)];
    auto* injector = new StdWell("INJ", kInjectorSign, {0}, {depthIn}, {2.0},
                                 {wellControl(kWaterRateControl, kBhpControl, -rate, 400.0, water),
                                  wellControl(kBhpControl, kWaterRateControl, -rate, 400.0, water),
                                  wellControl(kShutControl, -1, 0.0, 0.0, water)});
    injector->referenceDepth = depthIn;
    auto* producer = new StdWell("PROD", kProducerSign, {nb - 1}, {depthOut}, {2.0},
                                 {wellControl(kBhpControl, -1, 0.0, 150.0, none),
                                  wellControl(kShutControl, -1, 0.0, 0.0, none)});
    producer->referenceDepth = depthOut;
    data.wells.push_back(injector);
    data.wells.push_back(producer);
}

// The run's report steps, steps of 1 to 10 days from 1 day on.
inline void setSchedule(ControlSettings& c, const std::vector<double>& reportSteps)
{
    c.reportSteps = reportSteps;
    c.regionDuration = 0.0;
    for (double s : reportSteps) c.regionDuration += s;
    c.tuning.initialTimeStep = 1.0;
    c.tuning.minTimeStep = 0.01;
    c.tuning.maxTimeStep = 10.0;
}

// A model of the current input on the dense reference system.
inline std::unique_ptr<ReservoirWellsControlSEQ_block> makeModel()
{
    auto model = std::make_unique<ReservoirWellsControlSEQ_block>("GMRES_CPR0");
    model->newtonSolver().linearSystem = std::make_unique<simulation_test::DenseLinearSystem>();
    return model;
}

// The values of the level-0 rows of a model.
inline std::vector<double> levelZeroValues(const SimulationModel& model)
{
    const LevelRecord& r = model.levels.levels[0];
    std::vector<double> v(r.variables.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = r.variables[i].value;
    return v;
}

// Total moles of every component over the cells.
inline std::vector<double> totalMoles(const SimulationModel& model)
{
    const int nc = GlobalCounts::nc;
    std::vector<double> total(static_cast<std::size_t>(nc), 0.0);
    const LevelRecord& r = model.levels.levels[0];
    for (int i = 0; i < GlobalCounts::nb; ++i)
        for (int c = 0; c < nc; ++c)
            total[static_cast<std::size_t>(c)] +=
                r.variables[static_cast<std::size_t>(i) * r.width() + static_cast<std::size_t>(L::COMP_MOLES + c)].value;
    return total;
}

// Deterministic numbers in [0, 1).
inline double spread(int i, int salt) { return reservoir_test::noise(i, salt); }

// One input region of a waterflood on an nx x ny x nz grid of 10 x 10 x 5 m
// cells with heterogeneous permeability and porosity: dead oil (np 2, water
// 0, oil 1) or black oil (np 3, gas 0, oil 1, water 2, undersaturated oil),
// a water injector (WRAT `rate`, BHP limit 400) in the first cell and a
// producer (BHP 190) in the last, the given report steps.  The phase
// indices are set for the fluid.
inline InputRegion* waterfloodRegion(int np, int nx, int ny, int nz, double rate,
                                     const std::vector<double>& reportSteps)
{
    const int nb = nx * ny * nz;
    const std::size_t n = static_cast<std::size_t>(nb);
    auto* r = new InputRegion;
    GridData& g = r->grid;
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.nb = nb;
    g.setDimensions();
    g.rock.assign(200.0, 1e-5, 1.0, 0.0, 1.0);
    RegionArrays& a = r->arrays;
    a.MULTPERM.assign(n, ADscalar(1.0));
    a.DX.assign(n, 10.0);
    a.DY.assign(n, 10.0);
    a.DZ.assign(n, 5.0);
    a.PERMX.resize(n);
    a.PERMY.resize(n);
    a.PERMZ.resize(n);
    g.PORO.resize(n);
    g.DEPTH.resize(n);
    for (int i = 0; i < nb; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        a.PERMX[k] = 50.0 + 150.0 * spread(i, 1);
        a.PERMY[k] = a.PERMX[k];
        a.PERMZ[k] = 0.1 * a.PERMX[k];
        g.PORO[k] = 0.15 + 0.1 * spread(i, 2);
        g.DEPTH[k] = 2000.0 + 5.0 * (i / (nx * ny));
    }
    g.PRESSURE.assign(n, np == 2 ? 200.0 : 250.0);
    g.TEMP.assign(n, 350.0);
    g.SWAT.assign(n, 0.25);
    g.SGAS.assign(n, 0.0);
    g.ZMF.assign(n * static_cast<std::size_t>(np), 1.0 / np);

    FluidData& f = r->fluid;
    f.nc = np;
    f.np = np;
    ControlSettings& c = r->controls;
    std::vector<double> water(static_cast<std::size_t>(np), 0.0);
    if (np == 2) {
        setPhaseIndices(-1, 1, 0);
        // An oil whose volume factor falls with pressure (a compressible
        // liquid), and SPE1's water.
        f.oilPvt.setTable({1.0, 1.30, 1.2, 400.0, 1.25, 0.8}, "PVDO");
        f.waterPvt.setTable(fluid_test::spe1::pvtw(), "PVTW");
        setSurfaceDensities({800.0, 1000.0, 1.0}, f.oilPvt, f.waterPvt, f.gasPvt);
        f.waterOilTable.loadRows(fluid_test::kSwof);
        c.fluidModel = static_cast<int>(FluidModelCode::DEAD_OIL);
        c.formulation = kDeadOilFormulation;
        water[0] = 1.0;
    } else {
        setBlackOilPhaseIndices();
        fluid_test::spe1::loadBlackOil(f);
        f.waterOilTable.loadRows(fluid_test::kSwof);
        f.gasOilTable.loadRows(fluid_test::kSgof);
        c.fluidModel = static_cast<int>(FluidModelCode::BLACK_OIL);
        c.formulation = kNaturalVariableFormulation;
        g.PBUB.assign(n, 200.0);
        water[2] = 1.0;
    }
    setSchedule(c, reportSteps);

    auto completion = [&](int cell) {
        CompletionRecord p;
        p.cell = cell;
        p.ijk = {cell % nx + 1, (cell / nx) % ny + 1, cell / (nx * ny) + 1};
        p.wellIndex = 5.0;
        return p;
    };
    WellSpecRecord injector;
    injector.name = "INJ";
    injector.wellType = kInjectorSign;
    injector.controlMode = kWaterRateControl;
    injector.injectedFluid = 0;
    injector.injectionRate = -rate;
    injector.targetBhp = 400.0;
    injector.injectionComposition = water;
    injector.completions = {completion(0)};
    WellSpecRecord producer;
    producer.name = "PROD";
    producer.wellType = kProducerSign;
    producer.controlMode = kBhpControl;
    producer.targetBhp = 190.0;
    producer.injectionComposition.assign(static_cast<std::size_t>(np), 0.0);
    producer.completions = {completion(nb - 1)};
    r->wellOptions.wellSpecs["INJ"] = injector;
    r->wellOptions.wellSpecs["PROD"] = producer;
    return r;
}

// A controller over models on the dense reference linear system and the
// results library's restart output.
inline std::unique_ptr<SimulationController> makeDenseController()
{
    return std::make_unique<SimulationController>(
        [](const char* linearSolverName) -> std::unique_ptr<SimulationModel> {
            auto model = std::make_unique<ReservoirWellsControlSEQ_block>(linearSolverName);
            model->newtonSolver().linearSystem = std::make_unique<simulation_test::DenseLinearSystem>();
            return model;
        },
        makeRestartWriterOutput);
}

// The current input becomes `region` (the only one), with output prefix
// `prefix`; the clock is reset, as before every simulation.
inline void loadRegion(InputRegion* region, const std::string& prefix)
{
    SimulatorData& data = SimulatorData::instance();
    for (InputRegion* r : data.regionList) delete r;
    data.regionList.clear();
    region->controls.output.outputPrefix = prefix;
    data.regionList.push_back(region);
    data.currentRegion = 0;
    data.loadFirstRegion();
    Logger::instance().setLogName();
    resetSimulationClock();
}

// A model of `region` (made the current input) after its initial
// conditions, with its wells' states saved, on the dense reference system.
inline std::unique_ptr<ReservoirWellsControlSEQ_block> initialModel(InputRegion* region)
{
    loadRegion(region, "MODEL");
    SimulatorData& data = SimulatorData::instance();
    setCellPropertyLayout(data.fluid.nc, data.fluid.np, data.grid.nb);
    buildOutputVariableNames();
    data.updateActiveGrid();
    data.computeWellIndices();
    auto model = makeModel();
    model->applyInitialConditions();
    model->reportWells(0.0);
    return model;
}

class ModelTest : public simulation_test::SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        reservoir_test::useThreads(2);
    }
    void TearDown() override
    {
        reservoir_test::useThreads(1);
        SimulationTest::TearDown();
    }
};

} // namespace model_test
