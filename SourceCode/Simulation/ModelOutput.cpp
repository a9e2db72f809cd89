// The per-region model's output: state dumps and what its results writer
// reads from it.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Input/ControlSettings.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Output/BlockStateView.h"
#include "Layout/OutputSettings.h"
#include "Output/ResultsWriter.h"
#include "Simulation/ActiveWindow.h"
#include "Simulation/AimController.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Simulation/StateDumpAscii.h"
#include "Simulation/StreamlineTracer.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

// Writes the model's state at an output point and answers the results writer's queries about it.
// dump() keeps the step record first, because writeBlockStates() takes the ASCII table's time from
// it and reportCounters() returns that time. With an active window given, dumpActiveWindow() takes
// over and writes the full-grid store; otherwise the level-zero record is written. Both wrap their
// arrays in a BlockStateView, and writeBlockStates() picks the format. The queries read the
// levels, reservoir, tracer, Newton solver and well manager.
void ReservoirWellsControlSEQ_block::dump(const StepRecord& step, int reportIndex)
{
    outputStep_ = step;
    const ControlSettings& c = SimulatorData::instance().controls;
    if (c.activeWindowGiven) {
        dumpActiveWindow(reportIndex);
        return;
    }
    // The output point at the start of a run has no flow field to trace.
    if (reportIndex > 0) tracer_->trace();
    // kRestartPending is the mode in which applyInitialConditions() loads the state from a stored
    // record. Block states are then not written, while the AIM statistics and well states below
    // still are.
    if (c.restartMode != kRestartPending) {
        const LevelRecord& record = levels.levels[0];
        BlockStateView view;
        view.blockCount = static_cast<int>(record.blockCount());
        view.width = static_cast<int>(record.width());
        view.status = record.status.data();
        // The level record holds AD scalars, so the view gets `scalars`; the active-window path
        // has plain doubles and sets `values` instead.
        view.scalars = record.variables.data();
        writeBlockStates(reportIndex, view);
    }
    writeAimStatistics(step.dt);
    results_->writeWellStates();
}

void ReservoirWellsControlSEQ_block::dumpActiveWindow(int reportIndex)
{
    SimulatorData& data = SimulatorData::instance();
    if (reportIndex > 0) refreshFullSolution();
    if (data.controls.restartMode != kRestartPending && !fullSolution.empty()) {
        // The full grid's rows, then the well blocks.
        const LevelBackup& store = fullSolution[0];
        BlockStateView view;
        view.blockCount = static_cast<int>(store.blockCount);
        view.width = static_cast<int>(store.width);
        view.status = store.status.data();
        view.values = store.values.data();
        writeBlockStates(reportIndex, view);
    }
    results_->writeWellStates();
    // Must stay last: reInitialize() rebuilds and renumbers the blocks, so everything above is
    // written for the window that produced it. The boundary is tested in automatic mode alone, and
    // the rebuild runs only when that test returns true.
    if (data.controls.activeWindowMode == kActiveWindowAuto && updateActiveWindowBoundary()) reInitialize();
}

void ReservoirWellsControlSEQ_block::writeBlockStates(int reportIndex, const BlockStateView& blocks)
{
    switch (OutputSettings::instance().format) {
    case kHdf5Output:
        results_->dumpStateHdf5(blocks);
        break;
    case kAsciiOutput: {
        // A 10 x 10 x 3 grid with 120 active cells lists 300 rows in active-window mode, because
        // the store covers the full grid; without a window the count is nb. Either way the well
        // blocks that follow the cells stay out of the table.
        const SimulatorData& data = SimulatorData::instance();
        // The table lists the cells: the full grid in active-window mode.
        const int cells = data.controls.activeWindowGiven ? data.grid.nx * data.grid.ny * data.grid.nz
                                                          : GlobalCounts::nb;
        appendStateTable(OutputSettings::instance().variablesFileName, outputStep_.time, reportIndex,
                         data.controls.output.outputFrequency == kNewtonStepOutput, blocks, cells, GlobalCounts::np,
                         GlobalCounts::nc);
        break;
    }
    case kNoOutput:
        break;
    // An unknown format is only logged: no block state is written and the run goes on.
    default: {
        Logger& logger = Logger::instance();
        logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
            << "Dumping in others format than ASCII and HDF5 formats is not yet supported\n";
    }
    }
}

void ReservoirWellsControlSEQ_block::writeAimStatistics(double dt)
{
    // The results record the active cells: the controller's CFL arrays also
    // carry the wells' blocks after them, which the writer leaves out.
    const AimController& aim = *aim_;
    const std::size_t cells = aim.implicitLevel.size();
    const std::size_t width = static_cast<std::size_t>(aim.cflRowWidth);
    // A step of 0.25 gives 4; a step of zero gives 0 instead of a division by zero.
    const double ratio = dt > 0.0 ? 1.0 / dt : 0.0;
    // With 100 cells and a row width of 3, the arrays need at least 100 and 300 entries to be
    // passed on without a copy. Longer ones qualify too, since well entries may follow the cells.
    if (aim.cellCfl.size() >= cells && aim.cflFlux.size() >= cells * width) {
        results_->writeAimStatistics(ratio, aim.implicitLevel, aim.cellCfl, aim.cflFlux, aim.cflRowWidth,
                                     aim.cflLimit, aim.maxCfl);
        return;
    }
    // Arrays shorter than the cells (none yet computed): zeros for the rest.
    aimCfl_.assign(aim.cellCfl.begin(), aim.cellCfl.begin() + static_cast<std::ptrdiff_t>(std::min(cells, aim.cellCfl.size())));
    // If 40 of 100 cells have a value, the copy keeps those 40 and gains 60 zeros.
    aimCfl_.resize(cells, 0.0);
    const std::size_t fluxes = std::min(cells * width, aim.cflFlux.size());
    aimFlux_.assign(aim.cflFlux.begin(), aim.cflFlux.begin() + static_cast<std::ptrdiff_t>(fluxes));
    aimFlux_.resize(cells * width, 0.0);
    results_->writeAimStatistics(ratio, aim.implicitLevel, aimCfl_, aimFlux_, aim.cflRowWidth, aim.cflLimit,
                                 aim.maxCfl);
    // The writer has copied the values: the zero-padded copies are needed
    // only until the controller's arrays are computed (the run's first output
    // point), so their storage goes back rather than standing through the run.
    std::vector<double>().swap(aimCfl_);
    std::vector<double>().swap(aimFlux_);
}

// ---- ResultsSource ----------------------------------------------------------------

StatusVariableTable ReservoirWellsControlSEQ_block::statusVariableTable() const
{
    StatusVariableTable table;
    // Without levels there is no layout to read, so the table goes back unfilled.
    if (levels.levels.empty()) return table;
    const LevelLayout& layout = levels.levels[0].layout;
    table.nconf = static_cast<int>(layout.statusCount());
    table.nvar = static_cast<int>(layout.width());
    table.table.resize(static_cast<std::size_t>(table.nconf) * static_cast<std::size_t>(table.nvar));
    for (int s = 0; s < table.nconf; ++s) {
        const std::int32_t* row = layout.m_indicator_tbl[static_cast<std::size_t>(s)];
        // The rows are laid end to end by status: with 12 variables, variable 5 of status 2 lands
        // at 2 * 12 + 5 = 29.
        std::copy(row, row + table.nvar, table.table.begin() + static_cast<std::ptrdiff_t>(s) * table.nvar);
    }
    return table;
}

int ReservoirWellsControlSEQ_block::levelZeroBlockCount() const
{
    return levelBlockCount.empty() ? 0 : levelBlockCount[0];
}

// ChangeMaxima is filled by position, so the order here must match its fields. setLargestChanges()
// writes the same three reservoir members back.
ChangeMaxima ReservoirWellsControlSEQ_block::largestChanges() const
{
    return ChangeMaxima{reservoir_->maxPressureChange, reservoir_->maxSaturationChange,
                        reservoir_->maxCompositionChange};
}

void ReservoirWellsControlSEQ_block::setLargestChanges(const ChangeMaxima& changes)
{
    reservoir_->maxPressureChange = changes.pressure;
    reservoir_->maxSaturationChange = changes.saturation;
    reservoir_->maxCompositionChange = changes.composition;
}

const std::vector<StreamlinePolyline>& ReservoirWellsControlSEQ_block::streamlines() const
{
    return tracer_->polylines;
}

void ReservoirWellsControlSEQ_block::residualMaxima(std::vector<double>& maxima)
{
    newton_->copyCellResiduals(maxima);
}

// The reference is to the manager's own list when its size matches, otherwise to wellStateView_,
// which a later call may overwrite. With 5 wells and 3 saved records, the view gets 2 default
// ones.
const std::vector<WellStateRecord>& ReservoirWellsControlSEQ_block::wellStates() const
{
    // One record per well of the list, empty for a well never saved.
    const std::size_t wells = static_cast<std::size_t>(wellCount());
    if (wellManager_->wellStates.size() == wells) return wellManager_->wellStates;
    wellStateView_ = wellManager_->wellStates;
    wellStateView_.resize(wells);
    return wellStateView_;
}

int ReservoirWellsControlSEQ_block::wellCount() const
{
    return wellManager_->wells == nullptr ? 0 : static_cast<int>(wellManager_->wells->size());
}

// Unlike wellCount(), this checks nothing: the well list must exist and the index lie in [0,
// wellCount()).
const std::string& ReservoirWellsControlSEQ_block::wellName(int well) const
{
    return (*wellManager_->wells)[static_cast<std::size_t>(well)]->name;
}

// The time is that of the last dump() call, whereas the step and Newton counts are read from
// Statistics at the moment of the call.
ReportCounters ReservoirWellsControlSEQ_block::reportCounters() const
{
    const Statistics& statistics = Statistics::instance();
    return ReportCounters{outputStep_.time, statistics.steps, statistics.stepNewtonIterations};
}
