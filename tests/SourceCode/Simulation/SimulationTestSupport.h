#pragma once
// Helpers of the run-control tests: fresh process-wide state, small input
// regions, a stand-in model whose Newton solves fail on demand (through the
// real Newton loop, with a scripted solver and linear system), and an
// in-memory restart writer that keeps its records like the HDF5 one.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "../Common/CommonTestSupport.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Layout/OutputSettings.h"
#include "Simulation/NonlinearSolver.h"
#include "Simulation/RestartOutput.h"
#include "Simulation/SimulationController.h"
#include "Simulation/SimulationModel.h"
#include "Wells/Well.h"

namespace simulation_test {

// ---- Process-wide state ------------------------------------------------------

inline void resetSimulatorData()
{
    SimulatorData& d = SimulatorData::instance();
    for (Well* w : d.wells) delete w;
    d.wells.clear();
    for (InputRegion* r : d.regionList) delete r;
    d.regionList.clear();
    d.grid = GridData();
    d.fullGrid = GridData();
    d.arrays = RegionArrays();
    d.wellOptions = WellOptions();
    d.controls = ControlSettings();
    d.originalCellIndex.clear();
    d.currentRegion = 0;
    d.restartRegion = 0;
    d.gridChanged = false;
    d.wellsChanged = false;
}

// A region of `cells` cells in a row with the given report steps.
inline InputRegion* rowRegion(int cells, const std::vector<double>& reportSteps)
{
    auto* r = new InputRegion;
    GridData& g = r->grid;
    g.nx = cells;
    g.ny = 1;
    g.nz = 1;
    g.nb = cells;
    g.setDimensions();
    const std::size_t n = static_cast<std::size_t>(cells);
    r->arrays.MULTPERM.assign(n, ovrix::ADscalar(1.0));
    r->arrays.DX.assign(n, 10.0);
    r->arrays.DY.assign(n, 10.0);
    r->arrays.DZ.assign(n, 10.0);
    r->arrays.PERMX.assign(n, 100.0);
    r->arrays.PERMY.assign(n, 100.0);
    r->arrays.PERMZ.assign(n, 100.0);
    g.PORO.assign(n, 0.2);
    g.DEPTH.assign(n, 2000.0);
    g.PRESSURE.assign(n, 200.0);
    r->controls.reportSteps = reportSteps;
    r->controls.regionDuration = std::accumulate(reportSteps.begin(), reportSteps.end(), 0.0);
    return r;
}

// What the caller does before each simulation: region 0 loaded, clock reset.
inline void prepareSimulation()
{
    SimulatorData& d = SimulatorData::instance();
    d.currentRegion = 0;
    d.loadFirstRegion();
    resetSimulationClock();
}

// ---- Scripted Newton solver --------------------------------------------------

// A linear system that solves in a fixed number of iterations.
class FakeLinearSystem : public LinearSystem {
public:
    FakeLinearSystem() : LinearSystem(1, 0, 0, 0) {}

    int factorizeResult = kLinearSolveSuccess;
    int solveResult = kLinearSolveSuccess;
    int iterations = 5;
    int factorizations = 0;
    int scratchReleases = 0;
    int borrows = 0;
    // The first lent region while a loan lasts; what it was at each solve.
    const double* borrowed = nullptr;
    std::vector<const double*> borrowedAtSolve;

    void initialize(const ConnectionGraph&, const int*, const std::uint8_t*, int, int,
                    std::vector<LevelRecord>&) override
    {
    }
    int factorize(int, ovrix::ADvector_T&, const double*) override
    {
        ++factorizations;
        return factorizeResult;
    }
    int solve(int& its) override
    {
        borrowedAtSolve.push_back(borrowed);
        its = iterations;
        return solveResult;
    }
    void releaseSolveScratch() override
    {
        ++scratchReleases;
        borrowed = nullptr;
    }
    void borrowSolveScratch(const LentStorage& storage) override
    {
        ++borrows;
        borrowed = storage.count > 0 ? storage.regions[0].data() : nullptr;
    }
    void writeMatrix(const std::string& name) override { writtenNames.push_back(name); }
    std::vector<std::string> writtenNames;
};

// What one Newton attempt does: how many updates it needs to converge (-1:
// never), which update cannot be applied (0: none), from which check on the
// residual is stationary (0: never).
struct AttemptPlan {
    int updatesToConverge = 2;
    int failingUpdate = 0;
    int stationaryFromCheck = 0;
};

class ScriptedSolver : public NonlinearSolver {
public:
    using NonlinearSolver::NonlinearSolver;

    AttemptPlan plan;
    double cfl = 0.5;
    int updates = 0;
    int checks = 0;
    int initialGuesses = 0;
    std::vector<bool> convergedAtInitialGuess;
    int cflComputations = 0;
    FakeLinearSystem* fakeSystem = nullptr;
    // What systemGathered answers: whether the assembly gave its storage back.
    bool assemblyStorageReleased = false;
    // What it lends then.
    std::vector<double> lentStorage = std::vector<double>(16);
    std::span<double> lentRegion{lentStorage.data(), lentStorage.size()};

    bool checkConvergence(double dt) override
    {
        ++checks;
        assembleSystem(dt);
        if (plan.stationaryFromCheck > 0 && checks >= plan.stationaryFromCheck) ++stationaryCount;
        return plan.updatesToConverge >= 0 && updates >= plan.updatesToConverge;
    }
    // Two residual entries carrying the current update count.
    void assembleSystem(double, FluxRoute = FluxRoute::kAutomaticDifferentiation) override
    {
        if (residual.size() < 2) {
            residual.push_back(ovrix::ADscalar());
            residual.push_back(ovrix::ADscalar());
        }
        residual[0] = 1.0 + updates;
        residual[0].makeIndependent(0);
        residual[1] = -2.0;
        residual[1].makeIndependent(5, 3.0);
    }
    void setupLinearSystem() override {}
    void initializeLinearSystemAndVariables() override {}
    bool systemGathered(LentStorage& lent) override
    {
        if (assemblyStorageReleased) lent.add(lentRegion);
        return assemblyStorageReleased;
    }
    double maxCfl() override { return cfl; }
    bool nonlinearStep() override
    {
        if (!solveLinearSystem(1, nullptr, nullptr)) return false;
        ++updates;
        return updates != plan.failingUpdate;
    }
    void makeInitialGuess(double) override
    {
        ++initialGuesses;
        convergedAtInitialGuess.push_back(converged);
        updates = 0;
        checks = 0;
        stationaryCount = 0;
    }
    void computeCfl(double) override { ++cflComputations; }

protected:
    std::unique_ptr<LinearSystem> makeLinearSystem() override
    {
        auto system = std::make_unique<FakeLinearSystem>();
        fakeSystem = system.get();
        return system;
    }
};

// ---- Stand-in model ------------------------------------------------------------

// What a stand-in model was handed for one attempt, and its outcome.
struct Attempt {
    double time;  // time at the start of the attempt
    double dt;
    bool converged;
    double previousDt = 0.0;
    int reportIndex = 0;
};

// Shared by every stand-in model of a test (the controller rebuilds its
// model for every simulation); collects what happened.
struct ModelScript {
    // Plan of attempt number k (1-based, counted over the whole test).
    std::function<AttemptPlan(int attempt)> planOf = [](int) { return AttemptPlan(); };
    int attempts = 0;
    std::vector<Attempt> log;
    std::vector<double> proposalFactors;
    std::vector<double> newRegionTimes;
    std::vector<double> reportWellsTimes;
    std::vector<int> dumps;
    std::vector<std::string> openedResults;
    int initialConditions = 0;
    int restartsApplied = 0;
    int activeWindowSetUps = 0;
    int finishes = 0;
    int modelsBuilt = 0;
    // Name of an extra log file (a per-well report) each model opens when it
    // applies its initial conditions; empty: none.
    std::string wellReportFile;
    std::vector<std::string> linearSolverNames;

    // Attempts after `time` (within 1e-9).
    std::vector<Attempt> attemptsAfter(double time) const
    {
        std::vector<Attempt> out;
        for (const Attempt& a : log)
            if (a.time > time - 1e-9) out.push_back(a);
        return out;
    }
};

class StandInModel : public SimulationModel {
public:
    StandInModel(ModelScript& script, const char* linearSolverName) : script_(script)
    {
        ++script_.modelsBuilt;
        script_.linearSolverNames.push_back(linearSolverName != nullptr ? linearSolverName : "");
        solver_ = std::make_unique<ScriptedSolver>(*this, linearSolverName, blockStatus, levels, backupSet);
        solver_->createLinearSystem();
    }

    ScriptedSolver& solver() { return *solver_; }

    void applyInitialConditions() override
    {
        ++script_.initialConditions;
        if (!script_.wellReportFile.empty()) Logger::instance().openExtraFile(script_.wellReportFile);
        SimulatorData& d = SimulatorData::instance();
        if (d.controls.restartMode == kRestartPending) {
            ++script_.restartsApplied;
            while (d.currentRegion < d.restartRegion) {
                d.advanceRegion();
                newRegion();
            }
            Statistics::instance().setSteps(1);
        }
    }
    void finish() override { ++script_.finishes; }
    void newRegion() override { script_.newRegionTimes.push_back(SimulationClock::time); }
    void loadSolutionInto(const std::string&, int, ADvariableVector&) override {}
    void openResults(const std::string& fileName) override { script_.openedResults.push_back(fileName); }
    void dump(const StepRecord&, int reportIndex) override { script_.dumps.push_back(reportIndex); }
    void proposeTimeStep(double& dt, double factor) override
    {
        script_.proposalFactors.push_back(factor);
        dt *= factor;
    }
    void initGlobalVariableAndBackupSet() override {}
    void rebuildSystem() override {}
    bool solveStep(const StepRecord& step) override
    {
        ++script_.attempts;
        solver_->plan = script_.planOf(script_.attempts);
        const bool converged = solver_->solve(step);
        script_.log.push_back({step.time, step.dt, converged, step.previousDt, step.reportIndex});
        return converged;
    }
    void reportWells(double time) override { script_.reportWellsTimes.push_back(time); }
    void initializeActiveWindow() override { ++script_.activeWindowSetUps; }

protected:
    void buildVariableTable(std::int32_t*, int, int) override {}
    void reinitializeNewtonSolver() override {}

private:
    ModelScript& script_;
    std::unique_ptr<ScriptedSolver> solver_;
};

// ---- In-memory restart writer ----------------------------------------------------

struct RestartRecordValues {
    double time = 0.0;
    double dt = 0.0;
    double stepMultiplier = 0.0;
    double regionTime = 0.0;
    int regionIndex = 0;
    int reportIndex = 0;
};

// The records of the "restart file" read at a restart and of the output
// written by the run, plus the calls made.
struct RestartStore {
    std::vector<RestartRecordValues> source;
    std::vector<RestartRecordValues> written;
    std::vector<std::string> dumpedNames;
    std::vector<int> reportSteps;  // arguments of writeReportStep
    int restartFilesCreated = 0;
    int recordsRead = 0;
};

class MemoryRestartOutput : public RestartOutput {
public:
    MemoryRestartOutput(SimulationController& controller, RestartStore& store)
        : controller_(controller), store_(store)
    {
    }

    int dump(const std::string& fileName) override
    {
        store_.dumpedNames.push_back(fileName);
        return 0;
    }
    void createRestartFile() override
    {
        ++store_.restartFilesCreated;
        if (OutputSettings::instance().format != kHdf5Output) return;
        store_.written.clear();
        for (auto& model : controller_.models()) model->openResults("memory");
        const ControlSettings& c = SimulatorData::instance().controls;
        if (c.restartMode == kRestartPending)
            for (int i = 0; i < c.restartIndex && i < static_cast<int>(store_.source.size()); ++i)
                store_.written.push_back(store_.source[static_cast<std::size_t>(i)]);
    }
    void writeReportStep(int stepNumber) override
    {
        store_.reportSteps.push_back(stepNumber);
        SimulatorData& d = SimulatorData::instance();
        if (d.controls.restartMode == kRestartPending || d.controls.output.outputFormat == kNoOutput) return;
        controller_.recordReportIndex = controller_.reportIndex;
        controller_.recordRegionTime = controller_.regionTime;
        d.restartRegion = d.currentRegion;
        if (OutputSettings::instance().format == kHdf5Output)
            store_.written.push_back({SimulationClock::time, SimulationClock::dt, controller_.stepMultiplier,
                                      controller_.recordRegionTime, d.restartRegion, controller_.recordReportIndex});
        for (auto& model : controller_.models()) model->dump(controller_.currentStep(), stepNumber);
    }
    int readRestartTimes(double& requestedTime) override
    {
        if (requestedTime < 1e-12) return 0;
        int found = -1;
        for (int i = static_cast<int>(store_.source.size()) - 1; i >= 0; --i) {
            const double t = store_.source[static_cast<std::size_t>(i)].time;
            if (requestedTime > t || std::fabs(requestedTime - t) < 1e-12) {
                found = i;
                break;
            }
        }
        if (found < 0) found = 0;
        requestedTime = store_.source[static_cast<std::size_t>(found)].time;
        return found;
    }
    void readRestartRecord(const std::string&, int index) override
    {
        ++store_.recordsRead;
        const RestartRecordValues& r = store_.source[static_cast<std::size_t>(index)];
        SimulationClock::time = r.time;
        SimulationClock::dt = r.dt;
        controller_.stepMultiplier = r.stepMultiplier;
        controller_.recordRegionTime = r.regionTime;
        controller_.recordReportIndex = r.reportIndex;
        SimulatorData::instance().restartRegion = r.regionIndex;
    }

private:
    SimulationController& controller_;
    RestartStore& store_;
};

// A controller over stand-in models and the in-memory writer.
inline std::unique_ptr<SimulationController> makeController(ModelScript& script, RestartStore& store)
{
    return std::make_unique<SimulationController>(
        [&script](const char* name) { return std::make_unique<StandInModel>(script, name); },
        [&store](SimulationController& controller) {
            return std::make_unique<MemoryRestartOutput>(controller, store);
        });
}

// ---- Fixture ----------------------------------------------------------------------

// The logger's naming from the current input data (as the simulator data
// connect it when they are made; the common test set-up puts the logger's
// own defaults back).
inline const std::string& dataOutputPrefix()
{
    return SimulatorData::instance().controls.output.outputPrefix;
}
inline const std::string& dataLogDirectory()
{
    return SimulatorData::instance().logDirectory;
}
inline int& dataDebugJacobianIndex()
{
    return SimulatorData::instance().controls.debugJacobianIndex;
}

class SimulationTest : public trux_test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        resetSimulatorData();
        Logger::instance().setDataAccess({&dataOutputPrefix, &dataLogDirectory, &dataDebugJacobianIndex});
        Logger::instance().setLogName();
        Statistics::instance().resetAll();
        resetSimulationClock();
        OutputSettings::instance().setFormat(kNoOutput);
        Logger::instance().setScreenLevel(0);
    }
    void TearDown() override
    {
        Statistics::instance().resetAll();
        resetSimulatorData();
        resetSimulationClock();
        OutputSettings::instance().setFormat(kNoOutput);
        TempDirTest::TearDown();
    }
};

// Mass of every component over the cells of a model's current state (the
// component amounts of level 0).
inline std::vector<double> massInPlace(const SimulationModel& model)
{
    using L = CellPropertyLayout;
    const LevelRecord& r = model.levels.levels[0];
    std::vector<double> total(static_cast<std::size_t>(GlobalCounts::nc), 0.0);
    for (int i = 0; i < GlobalCounts::nb; ++i)
        for (int c = 0; c < GlobalCounts::nc; ++c)
            total[static_cast<std::size_t>(c)] +=
                r.variables[static_cast<std::size_t>(i) * r.width() + static_cast<std::size_t>(L::COMP_MOLES + c)]
                    .value;
    return total;
}

} // namespace simulation_test
