// Initial state, restart, solution loading and the backup set of the
// per-region model.

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/LargeArrays.h"
#include "Common/StepRecord.h"
#include "Common/Statistics.h"
#include "Formulations/NonlinearFormulation.h"
#include "FluidTables/PVTPhase.h"
#include "Input/ControlSettings.h"
#include "Layout/FluidModelCode.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "Input/SimulatorData.h"
#include "Output/ResultsWriter.h"
#include "Simulation/AimController.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Simulation/StoredSolution.h"
#include "Wells/WellManager.h"
#include "Wells/WellStateRecord.h"

namespace {

// A restart time below this is the start of the run.

// "gas", "oil", "water" by the run's phase indices; "phase k" otherwise.
std::string phaseName(int phase)
{
    if (phase == gasPhaseIndex) return "gas";
    if (phase == oilPhaseIndex) return "oil";
    if (phase == waterPhaseIndex) return "water";
    return "phase " + std::to_string(phase + 1);
}

// The highest pressure of the black-oil tables of the fluid (the keyword
// rows of its oil and gas tables); false when it has no such table.
bool highestTablePressure(const FluidData& fluid, double& high)
{
    bool any = false;
    for (const PVTPhase* table : {&fluid.oilPvt, &fluid.gasPvt}) {
        if (table->rowCount <= 0 || table->columns.empty()) continue;
        const std::vector<double>& p = table->columns[PVTPhase::kPressureColumn];
        const std::size_t n = std::min(p.size(), static_cast<std::size_t>(table->rowCount));
        for (std::size_t i = 0; i < n; ++i) {
            high = any ? std::max(high, p[i]) : p[i];
            any = true;
        }
    }
    return any;
}

// A restart pressure more than this many times the tables' highest one is
// no state of a run (a pressure of 1e40 bar gave oil rates of 1e37 sm3/d);
// between the tables and it the state restarts with the warning of the
// initial state (a run that started outside its tables wrote such states).
constexpr double kFarBeyondTheTables = 10.0;

// Fractions of a restart state may leave [0, 1] by this much (the closures
// 1 minus the stored fractions, to round-off).
constexpr double kFractionTolerance = 1e-8;

bool isEquationOfStateModel(int model)
{
    return model == static_cast<int>(FluidModelCode::COMPOSITIONAL) ||
           model == static_cast<int>(FluidModelCode::COMPOSITIONAL_KVALUE) ||
           model == static_cast<int>(FluidModelCode::GAMMA);
}

// The values of a restart state that the run could not have written are
// refused, naming the cell and the value: the run would go on from a state
// without a meaning (a water saturation of 1.5 changed the results without
// a word).
[[noreturn]] void refuseRestartValue(const std::string& fileName, int record, int cell, const std::string& what,
                                     double value, const char* range)
{
    std::ostringstream text;
    text << "Restart file '" << fileName << "', dataset GRIDPROPTIME, record " << record << ": cell " << cell + 1
         << " has the " << what << " " << value << ", " << range << ". Exit...\n";
    fatalError(text.str(), kExitInputError);
}

// A negative pressure (the formulations reject one) or one far beyond the
// fluid's tables.
void refuseImpossibleRestartPressures(const ovrix::ADscalar* rows, const std::string& fileName, int record)
{
    double tableTop = 0.0;
    const bool tables = highestTablePressure(SimulatorData::instance().fluid, tableTop) && tableTop > 0.0;
    const std::size_t width = static_cast<std::size_t>(GlobalCounts::propertyCount);
    for (int c = 0; c < GlobalCounts::nb; ++c) {
        const double p = rows[static_cast<std::size_t>(c) * width + CellPropertyLayout::PRES].value;
        if (p < 0.0) refuseRestartValue(fileName, record, c, "pressure", p, "below 0 bar");
        if (tables && p > kFarBeyondTheTables * tableTop) {
            std::ostringstream range;
            range << "more than " << kFarBeyondTheTables << " times the highest pressure of the fluid's tables ("
                  << tableTop << " bar)";
            refuseRestartValue(fileName, record, c, "pressure", p, range.str().c_str());
        }
    }
}

// A stored saturation outside [0, 1] (the formulations clip every update
// to it).  Checked as loaded: the derived saturations that the cells'
// statuses then give are clipped to [0, 1] on the way.
void refuseImpossibleRestartSaturations(const ovrix::ADscalar* rows, const std::string& fileName, int record)
{
    const std::size_t width = static_cast<std::size_t>(GlobalCounts::propertyCount);
    const int np = GlobalCounts::np;
    for (int c = 0; c < GlobalCounts::nb; ++c) {
        const ovrix::ADscalar* row = rows + static_cast<std::size_t>(c) * width;
        for (int phase = 0; phase < np; ++phase) {
            const double s = row[CellPropertyLayout::SAT + phase].value;
            if (s >= -kFractionTolerance && s <= 1.0 + kFractionTolerance) continue;
            refuseRestartValue(fileName, record, c, phaseName(phase) + " saturation", s, "outside [0, 1]");
        }
    }
}

// A compositional restart state outside the ranges its equations hold for:
// the pressure and temperature must be above zero (the equation of state
// cannot evaluate the cell otherwise); the saturation, phase fraction and
// mole fractions of every phase of the cell's status, every overall mole
// fraction (and the gamma coordinates of the gamma formulation) lie in
// [0, 1].  Checked on the stored values as they are loaded, and again once
// the cells' dependent values (1 minus the stored fractions) are rebuilt:
// stored fractions that sum above 1 leave a closure below 0.  Such a state
// was flashed and flowed as it came (negative amounts of a component).
// Refused, naming the cell, what the value is and the value.
void refuseCompositionalState(const ovrix::ADscalar* rows, const std::vector<std::int32_t>& statuses,
                              const NonlinearFormulation& formulation, const std::string& fileName, int record)
{
    const int model = SimulatorData::instance().controls.fluidModel;
    if (!isEquationOfStateModel(model)) return;
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    const std::size_t width = static_cast<std::size_t>(GlobalCounts::propertyCount);
    const auto inRange = [](double v) { return v >= -kFractionTolerance && v <= 1.0 + kFractionTolerance; };
    const char* range = "outside [0, 1]";
    for (int c = 0; c < GlobalCounts::nb; ++c) {
        const ovrix::ADscalar* row = rows + static_cast<std::size_t>(c) * width;
        if (!(row[L::PRES].value > 0.0))
            refuseRestartValue(fileName, record, c, "pressure", row[L::PRES].value, "not above 0 bar");
        if (!(row[L::TEMP].value > 0.0))
            refuseRestartValue(fileName, record, c, "temperature", row[L::TEMP].value, "not above 0 K");
        const std::size_t cell = static_cast<std::size_t>(c);
        if (model == static_cast<int>(FluidModelCode::GAMMA)) {
            for (int k = 0; k + np < nc; ++k)
                if (!inRange(row[L::GAMMA + k].value))
                    refuseRestartValue(fileName, record, c, "gamma coordinate " + std::to_string(k + 1),
                                       row[L::GAMMA + k].value, range);
        } else if (cell < statuses.size()) {
            for (int p : formulation.phasesOf(statuses[cell])) {
                const std::string phase = "phase " + std::to_string(p + 1);
                if (!inRange(row[L::SAT + p].value))
                    refuseRestartValue(fileName, record, c, "saturation of " + phase, row[L::SAT + p].value, range);
                if (!inRange(row[L::NU + p].value))
                    refuseRestartValue(fileName, record, c, "mole fraction of " + phase, row[L::NU + p].value,
                                       range);
                for (int i = 0; i < nc; ++i)
                    if (!inRange(row[L::XCP + p * nc + i].value))
                        refuseRestartValue(fileName, record, c,
                                           "mole fraction of component " + std::to_string(i + 1) + " in " + phase,
                                           row[L::XCP + p * nc + i].value, range);
            }
        }
        for (int i = 0; i < nc; ++i)
            if (!inRange(row[L::ZC + i].value))
                refuseRestartValue(fileName, record, c, "overall mole fraction of component " + std::to_string(i + 1),
                                   row[L::ZC + i].value, range);
    }
}

} // namespace

void ReservoirWellsControlSEQ_block::applyInitialConditions()
{
    SimulationModel::applyInitialConditions();
    ovrix::ADscalar* rows = levels.levels[0].variables.data();
    reservoir_->initializeAllProperties(rows);

    SimulatorData& data = SimulatorData::instance();
    const ControlSettings& c = data.controls;
    const bool restart = c.restartMode == kRestartPending;
    std::vector<WellStateRecord> storedWells;
    if (restart) {
        loadSolution(c.restartFile, c.restartIndex);
        refuseCompositionalState(rows, blockStatus[0], *formulation_, c.restartFile, c.restartIndex);
        refuseImpossibleRestartPressures(rows, c.restartFile, c.restartIndex);
        refuseImpossibleRestartSaturations(rows, c.restartFile, c.restartIndex);
        reservoir_->warnOfRestartPressuresBeyondTheTables(rows);
        results_->readWellStates(c.restartFile, c.restartIndex, storedWells);
        reservoir_->initializeRestartProperties(rows);
        refuseCompositionalState(rows, blockStatus[0], *formulation_, c.restartFile, c.restartIndex);
        readAimState(c.restartFile, c.restartIndex);
        Statistics::instance().setSteps(1);
    }

    initGlobalVariableAndBackupSet();
    reservoir_->computeAllProperties(nullptr);
    wellManager_->initializeWells(levels.levels, backupSet, *formulation_, callingThreadFluid(), restart);

    // A restart goes on in the input region where its record was written.
    data.currentRegion = 0;
    while (data.currentRegion < data.restartRegion) {
        data.advanceRegion();
        newRegion();
    }

    if (restart) {
        wellManager_->scatterWellVariables(blockStatus);
        wellManager_->restoreWellStates(storedWells);
        if (data.controls.restartTime > kZeroTime) readAimState(data.controls.restartFile, data.controls.restartIndex);
    }
    newton_->initializeLinearSystemAndVariables();
}

void ReservoirWellsControlSEQ_block::initGlobalVariableAndBackupSet()
{
    levels.ranges.push_back(LevelBlockRange{0, 0, static_cast<std::uint64_t>(GlobalCounts::nb)});
    wellManager_->collectBackupVariables(levels);
    levels.initialize(blockStatus);

    backupSet.clear();
    backupSet.resize(levels.levels.size());
    for (std::size_t L = 0; L < levels.levels.size(); ++L) {
        const LevelRecord& record = levels.levels[L];
        LevelBackup& backup = backupSet[L];
        backup.blockCount = record.blockCount();
        backup.width = record.width();
        backup.status.allocate(backup.blockCount);
        backup.values.allocate(backup.blockCount * backup.width);
        // Written at the start of every step and read by every assembly of
        // the accumulation terms: huge pages before the first write, faulted
        // in by the team rather than by the copy below.
        const std::size_t backupBytes = backup.values.size() * sizeof(double);
        if (backupBytes >= kLargeArrayBytes) {
            adviseHugePages(backup.values.data(), backupBytes);
            populatePagesByTeam(backup.values.data(), backupBytes);
        }
        // The Newton solver fills the set when it starts a step; until then
        // it holds the current state rather than leftovers.
        for (std::uint64_t b = 0; b < backup.blockCount; ++b) backup.status[b] = record.status[b];
        for (std::uint64_t i = 0; i < backup.blockCount * backup.width; ++i)
            backup.values[i] = record.variables[i].value;
    }
}

void ReservoirWellsControlSEQ_block::loadSolutionInto(const std::string& fileName, int recordIndex,
                                                      ADvariableVector& variables)
{
    StoredSolution record;
    results_->readState(fileName, recordIndex, record.statuses, record.values, record.configTable,
                        record.indexTable, record.nConfigurations);
    if (blockStatus.empty()) blockStatus.resize(1);
    applyStoredSolution(record, fileName, recordIndex, variables,
                        static_cast<std::size_t>(GlobalCounts::propertyCount), blockStatus[0],
                        GlobalCounts::phaseStatusCount);
}

void ReservoirWellsControlSEQ_block::reInitialize()
{
    // Cells change between active and inactive only with the active window:
    // the newly numbered cells take their states from its store.  The wells'
    // states are read while their blocks are still where the wells look for
    // them: the rebuild renumbers the blocks under them.
    const bool window = SimulatorData::instance().controls.activeWindowGiven;
    std::vector<WellStateRecord> wellStates;
    if (window) wellStates = wellManager_->saveWellStates();
    SimulationModel::reInitialize();
    if (window) recoverActiveWindowSolutionFromFullSolution(SimulatorData::instance().grid.cellIndex, wellStates);
    reservoir_->updateExplicitProperties(aim_.get());
}

void ReservoirWellsControlSEQ_block::readAimState(const std::string& fileName, int recordIndex)
{
    // The stored record covers the active cells; the controller's CFL
    // arrays also carry the well blocks, which keep their values.
    AimController& aim = *aim_;
    const std::size_t cells = static_cast<std::size_t>(GlobalCounts::nb);
    const std::size_t width = static_cast<std::size_t>(aim.cflRowWidth);
    aimLevels_.assign(aim.implicitLevel.begin(), aim.implicitLevel.end());
    aimCfl_.assign(cells, 0.0);
    aimFlux_.assign(cells * width, 0.0);
    AimStateView view;
    // A cell is fully implicit (all its unknowns) unless the run's scheme
    // makes cells partially implicit and its controller can treat them; they
    // keep at least their pressure implicit.
    view.highestLevel = GlobalCounts::equationsPerCell;
    const bool partial = (aim.isAim || aim.isFaim || aim.isImpes) && aim.treatsPartiallyImplicitCells();
    view.lowestLevel = partial ? 1 : view.highestLevel;
    view.implicitCounts = &aimLevels_;
    view.cflNumbers = &aimCfl_;
    view.cflComponents = &aimFlux_;
    view.cflComponentCount = aim.cflRowWidth;
    view.cflLimit = &aim.cflLimit;
    view.maxCfl = &aim.maxCfl;
    view.scaledCflLimit = &aim.cflThreshold;
    results_->readAimState(fileName, recordIndex, view);
    std::copy(aimLevels_.begin(), aimLevels_.end(), aim.implicitLevel.begin());
    for (std::size_t i = 0; i < cells && i < aim.cellCfl.size(); ++i) aim.cellCfl[i] = aimCfl_[i];
    for (std::size_t i = 0; i < cells * width && i < aim.cflFlux.size(); ++i) aim.cflFlux[i] = aimFlux_[i];
    // The values are in the controller now: the read's staging copies go back.
    std::vector<int>().swap(aimLevels_);
    std::vector<double>().swap(aimCfl_);
    std::vector<double>().swap(aimFlux_);
}
