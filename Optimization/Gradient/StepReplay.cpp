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
#include "Optimization/Problem/DerivativeModel.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Simulation/SimulationController.h"
#include "Simulation/StepReplayModel.h"
#include "Wells/Well.h"

using ovrix::ADscalar;

namespace {

// A control can drive several of its own steps, each with a list of schedule steps. One list that
// contains g is enough, and a control whose lists are all empty acts nowhere.
bool actsAtRegion(const ControlParameter& c, int g)
{
    for (const std::vector<int>& steps : c.scheduleStepsOfStep)
        if (std::find(steps.begin(), steps.end(), g) != steps.end()) return true;
    return false;
}

// The problem's part of the replay: the transmissibilities from the PERM
// multipliers once the step's region is loaded, and the controls acting at
// the step seeded as AD variables.
class ControlSeeding : public StepReplayHooks {
public:
    // The hook receives only the first free variable from the model, so the step number n is kept
    // here for seedControlUnknowns.
    ControlSeeding(OptimizationProblem& problem, int n) : problem_(problem), n_(n) {}
    void regionReady() override
    {
        // The emptiness test must stay ahead of front(), which has no valid result on an empty
        // list. Only the first control's kind is looked at.
        if (OptimizationSettings::instance().propertyControlKind == kControlPERM && !problem_.controls.empty() &&
            problem_.controls.front().kind == kControlPERM)
            updateTransmissibilityFromControls(problem_);
    }
    void seedControls(int firstFreeVariable) override { seedControlUnknowns(problem_, n_, firstFreeVariable); }

private:
    OptimizationProblem& problem_;
    int n_;
};

} // namespace

FluxRoute replayFluxRoute(const OptimizationProblem& problem)
{
    // One such control decides the route for the whole problem, since its derivatives pass through
    // the fluxes. An empty control list gives the dense route.
    for (const ControlParameter& c : problem.controls)
        if (c.isPropertyControl != 0 || c.kind == kControlPERM || c.kind == kControlTRAN)
            return FluxRoute::kAutomaticDifferentiation;
    return FluxRoute::kDenseWhereAllowed;
}

void loadEquationsForTimestep(OptimizationProblem& problem, int n, FluxRoute route)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    StepReplayModel& model = derivativeModel(*problem.controller);
    const std::size_t step = static_cast<std::size_t>(n);
    // at() throws for a step outside the stored range. A negative n becomes a huge index in the
    // cast and is caught the same way.
    const int g = problem.intervalScheduleStep.at(step);
    const double time = problem.recordTimes.at(step);
    const double dt = problem.intervalLengths.at(step);

    StoredStepRequest request;
    request.resultsFile = s.resultsFileName;
    request.step = n;
    request.reloadStartState = s.checkDerivatives;
    request.region = g;
    // Compares with the region left by the previous replay, so it must be read before
    // adjointRegionIndex is overwritten below. If steps 7 and 6 both lie in region 3, replaying 6
    // after 7 needs no walk.
    request.walkRegions = g != s.adjointRegionIndex;
    request.newRegionAtEachRegion = s.optimizationType != OptimizationSettings::kHistoryMatching;
    request.dt = dt;
    request.fluxRoute = route;
    // Well states are indexed by the end of a step: step 0 takes entry 1, so the list needs one
    // entry more than there are steps.
    request.wellStates = &problem.wellStates.at(step + 1);
    ControlSeeding seeding(problem, n);
    model.replayStoredStep(request, seeding);
    // Recorded only once the replay has returned, because the next call relies on it to decide
    // whether to walk the regions.
    s.adjointRegionIndex = g;

    Logger& logger = Logger::instance();
    logger.channel(2) << "|" << std::string(50, '-') << std::string(44, '-') << "|\n";
    logger.channel(1) << std::fixed << std::setprecision(3) << std::right << "%% T = " << std::setw(9) << time + dt
                      << ", DT = " << std::setw(7) << dt << ", CS = " << std::setw(3) << g << ", TS = " << std::setw(4)
                      << n << "\n";
    if (time == 0.0) logger.channel(1) << "\n";
    // A sweep writes little per step: flushed, its progress shows in a log
    // file or a pipe while it runs, not minutes later.
    logger.channel(1) << std::flush;
}

void seedControlUnknowns(OptimizationProblem& problem, int n, int firstFreeVariable)
{
    SimulatorData& d = SimulatorData::instance();
    std::vector<Well*>& wells = derivativeModel(*problem.controller).wells();
    // Advances only when a control is really seeded, so the AD indices have no gaps. With a first
    // free variable of 300 and three controls of which the second does not act, the indices are
    // 300, -1 and 301.
    int next = firstFreeVariable;
    const int g = problem.intervalScheduleStep.at(static_cast<std::size_t>(n));

    for (std::size_t r = 0; r < problem.controls.size(); ++r) {
        ControlParameter& c = problem.controls[r];
        // Cleared before any of the early exits below, so that a control skipped at this step does
        // not keep the index or pointer of an earlier one.
        c.actsAtStep = false;
        c.adIndex = -1;
        c.targetValue = nullptr;
        if (!actsAtRegion(c, g)) continue;
        Well* well = nullptr;
        // The well cases of the switch dereference this pointer without a test. They therefore
        // rely on a well control having a wellIndex of at least 0 and isPropertyControl equal to
        // 0.
        if (c.wellIndex >= 0 && c.isPropertyControl == 0) {
            if (static_cast<std::size_t>(c.wellIndex) >= wells.size()) continue;
            well = wells[static_cast<std::size_t>(c.wellIndex)];
            if (well->perforationCount == 0) continue;
        }
        ADscalar* seeded = nullptr;
        // A rate is an unknown only while the well is held at that very rate. If the active
        // control has another type, nothing is seeded and the control does not act at this step.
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
                // Filled only when empty, so the cell found at the first seeding is kept on later
                // calls.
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
                // MULTPERM is numbered by input cell, the control by grid cell. If
                // originalCellIndex holds 9 for cell 5, entry 9 is seeded; an empty map means that
                // both numberings agree.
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
            // Points into the well or input data itself, so it holds only while that storage stays
            // in place.
            c.targetValue = &seeded->value;
        }
        // Waits for the last record because the update copies MULTPERM: multipliers seeded after
        // the copy would be missing from the coefficients' derivatives.
        if (c.kind == kControlPERM && r + 1 == problem.controls.size()) updateTransmissibilityFromControls(problem);
        const std::size_t at = static_cast<std::size_t>(g);
        // New entries start at the neutral value of their operation, false for "or" and true for
        // "and". Two steps of region 4, one acting and one not, leave "or" true and "and" false at
        // index 4. variableActs reads the "or" flags.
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
    // Returns a reference, which is why the neutral value is static and not a temporary.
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
        // Direction indexes the three-row table, so it is checked first. Connections skipped here
        // keep the coefficients they had.
        if (c.size != 2 || c.direction < 0 || c.direction > 2) continue;
        const auto& g = directions[c.direction];
        const std::size_t c1 = inputCell(c.cells[0]);
        const std::size_t c2 = inputCell(c.cells[1]);
        // The face area comes from the first cell alone, while length, permeability and multiplier
        // come from both. For direction 2 that is DX and DY of c1, with DZ as the length. Too
        // short a size or permeability array throws here, unlike a short multiplier field.
        twoPointTransmissibility(g.area1.at(c1), g.area2.at(c1), g.length.at(c1), g.perm.at(c1), multiplier(g.mult, c1),
                                 g.length.at(c2), g.perm.at(c2), multiplier(g.mult, c2), c.transCoefficients[0]);
        // Copying and then scaling the AD value flips its derivatives along with it: 2.5 in the
        // first coefficient gives -2.5 in the second.
        c.transCoefficients[1] = c.transCoefficients[0];
        c.transCoefficients[1] *= -1.0;
    }
}
