// Replay of a stored step: the converged state reloaded from the results
// file, the input region of the step, the well states, the control unknowns
// and the re-assembly; and the transmissibility update from the PERM
// multipliers.

#include "Optimization/Gradient/StepReplay.h"

#include <algorithm>
#include <iomanip>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Input/Transmissibility.h"
#include "Layout/GlobalCounts.h"
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Simulation/AimController.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Simulation/SimulationController.h"
#include "Wells/Well.h"
#include "Wells/WellManager.h"

using ovrix::ADscalar;

namespace {

// The saturations of every phase but the last and the overall fractions of
// every component but the last are recomputed from the loaded unknowns:
// cleared (value 0, no derivatives) before a state is loaded.
void clearFreeColumns(LevelRecord& cells)
{
    const std::size_t width = cells.width();
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    for (std::size_t b = 0; b < cells.blockCount(); ++b) {
        ADscalar* row = &cells.variables[b * width];
        for (int p = 0; p + 1 < np; ++p) row[CellPropertyLayout::SAT + p] = 0.0;
        for (int c = 0; c + 1 < nc; ++c) row[CellPropertyLayout::ZC + c] = 0.0;
    }
}

// The values of every level record copied into the backup set: the state at
// the start of the step for the accumulation term.
void copyIntoBackupSet(ReservoirWellsControlSEQ_block& model)
{
    for (std::size_t L = 0; L < model.backupSet.size() && L < model.levels.levels.size(); ++L) {
        const LevelRecord& record = model.levels.levels[L];
        LevelBackup& backup = model.backupSet[L];
        const std::int64_t blocks = static_cast<std::int64_t>(std::min<std::uint64_t>(backup.blockCount, record.blockCount()));
        const std::size_t width = std::min<std::size_t>(backup.width, record.width());
#pragma omp parallel for schedule(static)
        for (std::int64_t b = 0; b < blocks; ++b) {
            backup.status[static_cast<std::size_t>(b)] = record.status[static_cast<std::size_t>(b)];
            for (std::size_t k = 0; k < width; ++k)
                backup.values[static_cast<std::size_t>(b) * backup.width + k] =
                    record.variables[static_cast<std::size_t>(b) * record.width() + k].value;
        }
    }
}

// Brings the input data to region g from the first region.
void walkToRegion(ReservoirWellsControlSEQ_block& model, int g)
{
    SimulatorData& d = SimulatorData::instance();
    Logger& logger = Logger::instance();
    const int fileLevel = logger.getFileLevel();
    const int screenLevel = logger.getScreenLevel();
    d.currentRegion = 0;
    logger.pushLevelPair(3, 3);
    d.loadFirstRegion();
    d.updateActiveGrid();
    d.computeWellIndices();
    // Loading the first region rebuilds the grid's arrays (the same grid):
    // the reservoir's pointers into them are taken again.
    model.reservoir().rebindGridData();
    // Loading the first region makes its wells anew: the model gives them
    // their places as at a region switch that changes the wells.
    d.wellsChanged = true;
    model.newRegion();
    logger.popLevelPair();
    while (d.currentRegion < g) {
        if (d.currentRegion == 0) {
            logger.setFileLevel(0);
            logger.setScreenLevel(0);
        }
        d.advanceRegion();
        d.prepareGridAndWells();
        model.reservoir().rebindGridData();
        if (d.currentRegion == g) {
            logger.setFileLevel(fileLevel);
            logger.setScreenLevel(screenLevel);
            logger.channel(2) << "\nNew Input Region Encountered\n----------------------------\n";
        }
        if (OptimizationSettings::instance().optimizationType != OptimizationSettings::kHistoryMatching)
            model.newRegion();
    }
    logger.setFileLevel(fileLevel);
    logger.setScreenLevel(screenLevel);
}

// The number of AD variables of the system: past the last block of every
// level.
int variableCount(const ReservoirWellsControlSEQ_block& model)
{
    std::int64_t next = 0;
    for (const LevelRecord& r : model.levels.levels) {
        const std::uint64_t blocks = r.blockCount();
        if (blocks == 0) continue;
        const std::size_t last = static_cast<std::size_t>(blocks - 1);
        const std::int32_t* map = r.layout.m_indicator_tbl[static_cast<std::size_t>(r.status[last])];
        std::int64_t count = 0;
        for (std::size_t k = 0; k < r.width(); ++k)
            if (map[k] >= 0) ++count;
        next = std::max(next, static_cast<std::int64_t>(r.offset[last]) + count);
    }
    return static_cast<int>(next);
}

bool actsAtRegion(const ControlParameter& c, int g)
{
    for (const std::vector<int>& steps : c.scheduleStepsOfStep)
        if (std::find(steps.begin(), steps.end(), g) != steps.end()) return true;
    return false;
}

} // namespace

void loadEquationsForTimestep(OptimizationProblem& problem, int n)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    ReservoirWellsControlSEQ_block& model = derivativeModel(*problem.controller);
    Reservoir& reservoir = model.reservoir();
    LevelRecord& cells = model.levels.levels.at(0);
    const std::string& file = s.resultsFileName;

    if (s.checkDerivatives) {
        clearFreeColumns(cells);
        model.loadSolution(file, n);
        reservoir.computeAllProperties(&model.aimController());
        copyIntoBackupSet(model);
    }
    clearFreeColumns(cells);
    model.loadSolution(file, n + 1);
    reservoir.initializeRestartProperties(cells.variables.data());
    model.levels.initialize(model.blockStatus);
    reservoir.computeAllProperties(&model.aimController());

    const int g = problem.intervalScheduleStep.at(static_cast<std::size_t>(n));
    if (g != s.adjointRegionIndex) walkToRegion(model, g);
    if (s.propertyControlKind == OptimizationSettings::kControlPERM && !problem.controls.empty() &&
        problem.controls.front().kind == kControlPERM)
        updateTransmissibilityFromControls(problem);
    s.adjointRegionIndex = g;

    WellManager& wells = model.wellManager();
    wells.scatterWellVariables(model.blockStatus);
    wells.restoreWellStates(problem.wellStates.at(static_cast<std::size_t>(n) + 1));

    const double time = problem.recordTimes.at(static_cast<std::size_t>(n));
    const double dt = problem.intervalLengths.at(static_cast<std::size_t>(n));

    NewtonSolver& newton = model.newtonSolver();
    newton.initializeLinearSystemAndVariables();
    for (Well* w : *wells.wells)
        if (w->perforationCount != 0) w->findBhpUnknownIndex();
    seedControlUnknowns(problem, n);
    newton.checkConvergence(dt);

    Logger& logger = Logger::instance();
    logger.channel(2) << "|" << std::string(50, '-') << std::string(44, '-') << "|\n";
    logger.channel(1) << std::fixed << std::setprecision(3) << std::right << "%% T = " << std::setw(9) << time + dt
                      << ", DT = " << std::setw(7) << dt << ", CS = " << std::setw(3) << g << ", TS = " << std::setw(4)
                      << n << "\n";
    if (time == 0.0) logger.channel(1) << "\n";
    (void)d;
}

void seedControlUnknowns(OptimizationProblem& problem, int n)
{
    ReservoirWellsControlSEQ_block& model = derivativeModel(*problem.controller);
    SimulatorData& d = SimulatorData::instance();
    std::vector<Well*>& wells = *model.wellManager().wells;
    int next = variableCount(model);
    const int g = problem.intervalScheduleStep.at(static_cast<std::size_t>(n));

    for (std::size_t r = 0; r < problem.controls.size(); ++r) {
        ControlParameter& c = problem.controls[r];
        c.actsAtStep = false;
        c.adIndex = -1;
        c.targetValue = nullptr;
        if (!actsAtRegion(c, g)) continue;
        Well* well = nullptr;
        if (c.wellIndex >= 0 && c.isPropertyControl == 0) {
            if (static_cast<std::size_t>(c.wellIndex) >= wells.size()) continue;
            well = wells[static_cast<std::size_t>(c.wellIndex)];
            if (well->perforationCount == 0) continue;
        }
        ADscalar* seeded = nullptr;
        const auto rateControl = [&](int type) {
            c.cells.clear();
            if (well->activeControl != nullptr && well->activeControl->type == type) seeded = &well->activeControl->rate;
        };
        switch (c.kind) {
        case kControlWBHP:
            c.cells.clear();
            if (well->activeControl != nullptr && well->activeControl->type == 0) seeded = &well->activeControl->bhp;
            break;
        case kControlCWIN:
            if (c.perforationIndex >= 0 && c.perforationIndex < well->perforationCount) {
                const std::size_t p = static_cast<std::size_t>(c.perforationIndex);
                seeded = &well->wellIndices[p];
                const int cell = well->perforationCells[p];
                if (c.cells.empty()) c.cells.push_back(cell);
            }
            break;
        case kControlWOPR: rateControl(2); break;
        case kControlWWPR:
        case kControlWWIR: rateControl(3); break;
        case kControlWGPR:
        case kControlWGIR: rateControl(1); break;
        case kControlPERM:
            if (!c.cells.empty()) {
                const auto cell = static_cast<std::size_t>(c.cells.front());
                const std::size_t input = d.originalCellIndex.empty() ? cell
                                                                      : static_cast<std::size_t>(d.originalCellIndex.at(cell));
                if (input < d.arrays.MULTPERM.size()) seeded = &d.arrays.MULTPERM[input];
            }
            break;
        case kControlTRAN:
            if (c.connectionIndex >= 0 && static_cast<std::size_t>(c.connectionIndex) < d.grid.connections.size())
                seeded = &d.grid.connections[static_cast<std::size_t>(c.connectionIndex)].multiplier;
            break;
        default:
            fatalError(kExitInternalError, "Error: no existing type of optimization is defined.\n");
        }
        if (seeded != nullptr) {
            seeded->makeIndependent(static_cast<std::uint64_t>(next), 1.0);
            c.adIndex = next++;
            c.actsAtStep = true;
            c.targetValue = &seeded->value;
        }
        if (c.kind == kControlPERM && r + 1 == problem.controls.size()) updateTransmissibilityFromControls(problem);
        const std::size_t at = static_cast<std::size_t>(g);
        if (c.stepFlagsOr.size() <= at) c.stepFlagsOr.resize(at + 1, false);
        if (c.stepFlagsAnd.size() <= at) c.stepFlagsAnd.resize(at + 1, true);
        c.stepFlagsOr[at] = c.stepFlagsOr[at] || c.actsAtStep;
        c.stepFlagsAnd[at] = c.stepFlagsAnd[at] && c.actsAtStep;
    }
}

void updateTransmissibilityFromControls(OptimizationProblem&)
{
    SimulatorData& d = SimulatorData::instance();
    RegionArrays& a = d.arrays;
    if (a.DX.empty() || a.DY.empty() || a.DZ.empty() || a.PERMX.empty() || a.PERMY.empty() || a.PERMZ.empty())
        fatalError(kExitInputError, "Error: There is no data to update transmissibility field!\n");
    // Every direction's multipliers are the PERM multipliers, derivatives
    // included.
    a.MULTX = a.MULTPERM;
    a.MULTY = a.MULTPERM;
    a.MULTZ = a.MULTPERM;
    const auto inputCell = [&](int cell) {
        return d.originalCellIndex.empty() ? static_cast<std::size_t>(cell)
                                           : static_cast<std::size_t>(d.originalCellIndex.at(static_cast<std::size_t>(cell)));
    };
    // Cells beyond a short field keep the neutral multiplier, as at loading.
    static const ADscalar one(1.0);
    const auto multiplier = [](const std::vector<ADscalar>& m, std::size_t cell) -> const ADscalar& {
        return cell < m.size() ? m[cell] : one;
    };
    // Lengths along, and the two factors of the face area across, each
    // direction, as the grid's transmissibilities take them.
    const struct {
        const std::vector<double>& length;
        const std::vector<double>& perm;
        const std::vector<ADscalar>& mult;
        const std::vector<double>& area1;
        const std::vector<double>& area2;
    } directions[] = {
        {a.DX, a.PERMX, a.MULTX, a.DY, a.DZ},
        {a.DY, a.PERMY, a.MULTY, a.DX, a.DZ},
        {a.DZ, a.PERMZ, a.MULTZ, a.DX, a.DY},
    };
    for (Connection& c : d.grid.connections) {
        if (c.size != 2 || c.direction < 0 || c.direction > 2) continue;
        const auto& g = directions[c.direction];
        const std::size_t c1 = inputCell(c.cells[0]);
        const std::size_t c2 = inputCell(c.cells[1]);
        twoPointTransmissibility(g.area1.at(c1), g.area2.at(c1), g.length.at(c1), g.perm.at(c1), multiplier(g.mult, c1),
                                 g.length.at(c2), g.perm.at(c2), multiplier(g.mult, c2), c.transCoefficients[0]);
        c.transCoefficients[1] = c.transCoefficients[0];
        c.transCoefficients[1] *= -1.0;
    }
}
