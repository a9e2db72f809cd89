/*
 * Builds the simulation model of one input region and runs its time steps. The constructor creates
 * formulation, controller, reservoir, wells and Newton solver around the same level records and
 * backup set, then rebuildSystem sizes the block lists and the linear system for the current cells
 * and wells. When a new region starts, newRegion repeats only the set-up that the changed input
 * calls for. Within a region, proposeTimeStep scales the step, solveStep passes it to the Newton
 * solver and reportWells writes the well results.
 */
#include "Simulation/ReservoirWellsControlSEQ_block.h"

#include <omp.h>

#include <ostream>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Formulations/FormulationFactory.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/ControlSettings.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Output/ResultsWriter.h"
#include "Simulation/AimController.h"
#include "Simulation/NaturalAimController.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/Reservoir.h"
#include "Simulation/StepProposal.h"
#include "Simulation/StreamlineTracer.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

namespace {

// Returned by reference, so every call reads the settings as they stand at that moment; a new
// region's values are seen without copying them into the model.
const ControlSettings& controls()
{
    return SimulatorData::instance().controls;
}

} // namespace

ReservoirWellsControlSEQ_block::ReservoirWellsControlSEQ_block(const char* linearSolverName)
{
    name = "FLOW_TRANSPORT";
    const int code = controls().formulation;
    // A code without a formulation ends the run in the factory.
    formulation_ = createFormulation(code);
    // Either controller gets the formulation as a plain pointer while formulation_ keeps
    // ownership, so the formulation has to be created first and outlive the controller.
    if (code == kNaturalVariableFormulation)
        aim_ = std::make_unique<NaturalAimController>(levels, backupSet, formulation_.get());
    else
        aim_ = std::make_unique<AimController>(levels, backupSet, formulation_.get());
    Logger::instance().channel(kBriefLevel) << formulation_->name << " is selected!\n";

    reservoir_ = std::make_unique<Reservoir>(levels, backupSet, formulation_.get());
    // Possible only now: the list is read from the reservoir, which did not exist when the
    // controller was created.
    shareThreadFluids();
    wellManager_ = std::make_unique<WellManager>(&SimulatorData::instance().wells);
    // The solver is handed the dereferenced components, so all of them must exist by this point;
    // creating it earlier would dereference a null pointer.
    newton_ = std::make_unique<NewtonSolver>(*this, linearSolverName, blockStatus, levels, backupSet, *formulation_,
                                             *reservoir_, *wellManager_, *aim_);
    tracer_ = std::make_unique<StreamlineTracer>(levels);
    // A run that asks for streamlines over a grid without cell sizes and
    // permeabilities is refused before it starts.
    if (controls().streamlineSeeds > 0) StreamlineTracer::checkGridInput();
    // Uses the Newton solver, reservoir, controller and well manager, so it follows their
    // creation. Called from a constructor, it runs this class's version even if a further class
    // overrides it.
    rebuildSystem();

    results_ = std::make_unique<ResultsWriter>(*this, name);
    resultsWriter = results_.get();
}

ReservoirWellsControlSEQ_block::~ReservoirWellsControlSEQ_block()
{
    // The inherited pointer does not own the writer. It is cleared before results_ is destroyed,
    // so the base class destructor, which runs later, finds null and not a dangling pointer.
    resultsWriter = nullptr;
}

// Collects plain pointers in thread order; the reservoir keeps ownership. The list goes out of
// date when the reservoir replaces its fluids, so it has to be handed over again after such a
// change.
void ReservoirWellsControlSEQ_block::shareThreadFluids()
{
    std::vector<Fluid*> fluids;
    fluids.reserve(reservoir_->threadFluids.size());
    for (const std::unique_ptr<Fluid>& fluid : reservoir_->threadFluids) fluids.push_back(fluid.get());
    aim_->setThreadFluids(std::move(fluids));
}

Fluid& ReservoirWellsControlSEQ_block::callingThreadFluid() const
{
    // Outside a parallel region this number is 0, so serial callers such as newRegion work with
    // the first thread's fluid.
    const int thread = omp_get_thread_num();
    Fluid* fluid = reservoir_->threadFluid(thread);
    if (fluid == nullptr)
        fatalError("Model: the reservoir has no fluid for thread " + std::to_string(thread) + "\n",
                   kExitInternalError);
    return *fluid;
}

// ---- System set-up ---------------------------------------------------------------

void ReservoirWellsControlSEQ_block::rebuildSystem()
{
    const std::size_t levelCount = static_cast<std::size_t>(GlobalCounts::levelCount);
    // Resizing keeps the entries already there, but both levels are then overwritten with fresh
    // counts. With 1000 active cells and wells totalling 3 blocks, level 0 gets 1003.
    levelBlockCount.resize(levelCount, 0);
    if (levelCount > 0) levelBlockCount[0] = GlobalCounts::nb + wellManager_->totalBlocks;
    if (levelCount > 1) levelBlockCount[1] = wellManager_->totalConnections;

    blockStatus.resize(levelCount);
    // Statuses of blocks that remain keep their values, and only added blocks start at 0.
    for (std::size_t L = 0; L < levelCount; ++L)
        blockStatus[L].resize(static_cast<std::size_t>(levelBlockCount[L]), 0);
    // The resizing above can move the status storage, so the level-0 view is renewed before
    // level0Status and level0BlockCount are used below.
    refreshLevel0View();

    newton_->createLinearSystem();
    reservoir_->setup(level0Status);
    // Repeated after the reservoir set-up so that the controller holds the fluids the reservoir
    // has now, not those from before.
    shareThreadFluids();
    aim_->initialize(level0BlockCount);
}

void ReservoirWellsControlSEQ_block::reinitializeNewtonSolver()
{
    newton_->setupLinearSystem();
}

void ReservoirWellsControlSEQ_block::buildVariableTable(std::int32_t* table, int, int)
{
    formulation_->buildVariableTable(table);
}

// ---- Regions and steps -------------------------------------------------------------

void ReservoirWellsControlSEQ_block::newRegion()
{
    // The order matters: a changed grid is handled first, then changed wells, whose block counts
    // are compared with the active cells in force by then. Well states, implicit settings and
    // chopping parameters follow, once the blocks are in place.
    SimulatorData& data = SimulatorData::instance();
    if (data.gridChanged) reInitialize();
    if (data.wellsChanged) {
        // New wells bring new blocks: the records and the numbering follow
        // before the wells take their places in them.
        wellManager_->computeUnknownCounts();
        // The size test comes first and guards the two index accesses. If wells grow from 3 to 4
        // blocks over 1000 cells, the stored 1003 differs from 1004 and the system is rebuilt; a
        // change that leaves both counts equal skips this.
        const bool countsChanged =
            levelBlockCount.size() < 2 || levelBlockCount[0] != GlobalCounts::nb + wellManager_->totalBlocks ||
            levelBlockCount[1] != wellManager_->totalConnections;
        if (countsChanged) {
            // The qualified call runs the base class version and bypasses this class's own
            // reInitialize override.
            SimulationModel::reInitialize();
            // Numbering the unknowns afresh seeds the primary variables of
            // every row and clears the derivatives of its other columns:
            // the cell properties are computed again, else the region's
            // first Newton iteration assembles rows without derivatives.
            reservoir_->computeAllProperties(aim_.get());
        }
        wellManager_->initializeWells(levels.levels, backupSet, *formulation_, callingThreadFluid(), false);
        newton_->initializeLinearSystemAndVariables();
    }
    wellManager_->saveWellStates();
    // An inherited scheme leaves the linear system option and the controller as the previous
    // region set them.
    if (controls().implicit.implicitScheme != kSchemeInherited) {
        newton_->setLinearSystemOption(true);
        aim_->updateSettings();
        aim_->initialize(level0BlockCount);
    }
    newton_->setChoppingParameters();
}

void ReservoirWellsControlSEQ_block::proposeTimeStep(double& dt, double factor)
{
    const ControlSettings& c = controls();
    // Works on a copy of the factor, which the controller's limit and then the change rule may
    // adjust; only the final value scales dt. A dt of 10 with a final factor of 0.5 becomes 5.
    double f = factor;
    aim_->limitTimeStep(dt, f);
    RelativeChangeRule rule;
    rule.stepFactor = c.tuning.cutFactor;
    rule.targets[0] = c.tuning.changeTarget1;
    rule.targets[1] = c.tuning.changeTarget2;
    rule.targets[2] = c.tuning.changeTarget3;
    rule.weight = c.tuning.changeWeight;
    // Same order as the targets above: pressure, saturation, composition. Swapping entries in one
    // array only would test a change against the wrong target.
    const double changes[3] = {reservoir_->maxPressureChange, reservoir_->maxSaturationChange,
                               reservoir_->maxCompositionChange};
    f = applyRelativeChangeRule(f, rule, changes);
    dt = f * dt;
}

bool ReservoirWellsControlSEQ_block::solveStep(const StepRecord& step)
{
    return newton_->solve(step);
}

void ReservoirWellsControlSEQ_block::reportWells(double time)
{
    wellManager_->saveWellStates();
    wellManager_->writeWellReports(time);
}

void ReservoirWellsControlSEQ_block::finish()
{
    aim_->printStatistics();
    SimulationModel::finish();
}

double ReservoirWellsControlSEQ_block::readWellStates(const std::string& fileName, int recordIndex,
                                                      std::vector<WellStateRecord>& records)
{
    return results_->readWellStates(fileName, recordIndex, records);
}

int ReservoirWellsControlSEQ_block::levelRecordCounts(int level) const
{
    // A level outside the stored range counts as having no blocks; the negative test must precede
    // the cast, which would turn -1 into a huge index.
    if (level < 0 || static_cast<std::size_t>(level) >= levels.levels.size()) return 0;
    return static_cast<int>(levels.levels[static_cast<std::size_t>(level)].blockCount());
}
