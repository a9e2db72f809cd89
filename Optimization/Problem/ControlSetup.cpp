// Building the optimisation controls from the OPTPARS entries and the input
// regions (OptimizationProblem::setupControls).
//
// The set-up walks the input regions in order, making each the current
// input (so that well tables, active cells and targets are those in force at
// that schedule step) and gives every control one entry per schedule step at
// which it is active.  Region 0 is loaded again at the end.

#include <algorithm>
#include <cstddef>
#include <string>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// The well's current target of a well control kind.
double wellTarget(const WellSpecRecord& spec, int kind)
{
    // CWIN does not come this way: addControlsOfStep sends it to addPerforationControls, which
    // reads the value from the perforation.
    switch (kind) {
    case kControlWBHP: return spec.targetBhp;
    case kControlWOPR: return spec.oilRate;
    case kControlWWPR: return spec.waterRate;
    case kControlWGPR: return spec.gasRate;
    default: return spec.injectionRate;  // WGIR and WWIR
    }
}

// cellIndex is addressed by input cell number and holds a negative entry for a cell that is not
// active; a number outside the table counts as inactive too.
bool isActiveCell(const GridData& grid, int inputCell)
{
    return inputCell >= 0 && inputCell < static_cast<int>(grid.cellIndex.size()) &&
           grid.cellIndex[static_cast<std::size_t>(inputCell)] >= 0;
}

// A perforation counts as open when its status is 0. One that is open in an active cell is enough.
bool hasOpenActivePerforation(const WellSpecRecord& spec, const GridData& grid)
{
    for (const CompletionRecord& p : spec.completions)
        if (p.status == 0 && isActiveCell(grid, p.cell)) return true;
    return false;
}

// Goes the opposite way to cellIndex, from the active numbering back to the input numbering. A
// number outside the table comes back unchanged.
int inputCellOf(int activeCell)
{
    const SimulatorData& d = SimulatorData::instance();
    if (activeCell >= 0 && activeCell < static_cast<int>(d.originalCellIndex.size()))
        return d.originalCellIndex[static_cast<std::size_t>(activeCell)];
    return activeCell;
}

// A start of -1 means no restriction, and the end is then not looked at. Otherwise both ends
// belong to the range.
bool inRange(int value, int from, int to)
{
    return from == -1 || (from <= value && value <= to);
}

} // namespace

// ---- Set-up ----------------------------------------------------------------------

void OptimizationProblem::setupControls(int requestedControlSteps)
{
    // Runs in three stages: reset the counters and the key index, walk the regions while controls
    // collect one entry per step, then go back to region 0 and finish the lists. The flags, the
    // merging and the loaded values come last because they need the complete entry lists.
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    const int G = static_cast<int>(d.regions().size());

    // There cannot be more control steps than schedule steps: 12 requested steps over 5 regions
    // give 5, and no merging follows.
    controlStepCount = std::min(G, requestedControlSteps);
    scheduleStepCount = G;
    variablesPerScheduleStep.assign(static_cast<std::size_t>(G), 0);
    scheduleStepEnds.assign(static_cast<std::size_t>(G), 0.0);
    variableCount = 0;
    keyIndex_.clear();
    // Records that already exist are indexed again by key, so a control met during the walk
    // extends its record instead of getting a second one.
    for (std::size_t i = 0; i < controls.size(); ++i) keyIndex_.emplace(controls[i].key, i);

    collectWells();
    takeWellTypesFromLaterRegions();

    Logger& logger = Logger::instance();
    // The levels are kept here and put back after the last region switch, the reload of region 0.
    const int fileLevel = logger.getFileLevel();
    const int screenLevel = logger.getScreenLevel();
    // The region switches below report nothing.
    logger.setFileLevel(0);
    logger.setScreenLevel(0);

    double time = 0.0;
    for (int i = 0; i < G; ++i) {
        loadScheduleStep(i);
        time += d.controls.regionDuration;
        // Ends are cumulative times: regions lasting 30 and 60 give the ends 30 and 90.
        scheduleStepEnds[static_cast<std::size_t>(i)] = time;
        // A run that makes the history still needs the step ends, but it gets no controls.
        if (s.makeHistory) continue;

        // This waits until region 0 is loaded because the size of cellPermControl comes from its
        // grid. It must precede addControlsOfStep(0), where createPermControls writes into that
        // table, and the first coupleHistoryStep.
        if (s.optimizationType == OptimizationSettings::kHistoryMatching && i == 0) {
            const auto steps = static_cast<std::size_t>(G);
            observedHistory.assign(steps, {});
            historyDeviations.assign(steps, {});
            historyWellStates.assign(steps, {});
            saturationHistory.assign(steps, {});
            saturationDeviations.assign(steps, {});
            permCells.clear();
            if (s.propertyControlKind == kControlPERM)
                cellPermControl.assign(static_cast<std::size_t>(std::max(d.grid.nb, 0)), -1);
        }
        // Counts entries, not records: two wells, each active at all of 5 steps, add 2 per step
        // and 10 in total.
        const int count = addControlsOfStep(i);
        variableCount += count;
        variablesPerScheduleStep[static_cast<std::size_t>(i)] = count;
        if (s.optimizationType == OptimizationSettings::kHistoryMatching) coupleHistoryStep(i);
    }
    // The walk leaves the last region current, so the first one is loaded again before the
    // simulator schedule is prepared.
    loadScheduleStep(0);
    prepareSimulatorSchedule();
    logger.setFileLevel(fileLevel);
    logger.setScreenLevel(screenLevel);

    // This must come before the check for zero variables, as the walk created no controls in this
    // case.
    if (s.makeHistory) return;
    if (variableCount == 0) fatalError("Error: no control parameter has been defined.\n", kExitInternalError);

    // False is the neutral start for a logical or, true for a logical and, so the first
    // accumulated flag decides the result.
    for (ControlParameter& c : controls) {
        c.stepFlagsOr.assign(static_cast<std::size_t>(G), false);
        c.stepFlagsAnd.assign(static_cast<std::size_t>(G), true);
    }
    // Merging changes the number of entries, so the total is counted afresh from what each record
    // returns. Three controls with 5 entries each drop from 15 to 6 variables for 2 control steps,
    // while a control with a single entry keeps it. variablesPerScheduleStep still holds the
    // counts from before the merge.
    if (controlStepCount < G) {
        variableCount = 0;
        for (ControlParameter& c : controls) variableCount += c.reduceControlSteps(controlStepCount);
    }
    if (s.optimizationType == OptimizationSettings::kHistoryMatching && ControlSpaceReduction::instance().dataPcaActive)
        buildObservedData();
    // Loaded values are taken only when their number equals the count after merging. With any
    // other number the values read from the input regions stay, without a message.
    if (!s.loadedControls.empty() && static_cast<int>(s.loadedControls.size()) == variableCount)
        setControlsFromVariables(s.loadedControls);
    selectMultiplierTarget();
}

// The three lists grow together, so one position addresses the name, the group and the type of the
// same well.
void OptimizationProblem::collectWells()
{
    for (const auto& [name, spec] : SimulatorData::instance().wellOptions.wellSpecs) {
        wellNames.push_back(name);
        wellGroups.push_back(spec.secondName);
        wellTypes.push_back(spec.wellType);
    }
}

// A well whose controls are not set in the first region takes its type from the first later region
// that sets them. If regions 2 and 3 both do, region 2 decides; if none does, the type from
// collectWells stays. collectWells must have run before, since wells are looked up in wellNames.
void OptimizationProblem::takeWellTypesFromLaterRegions()
{
    const std::vector<InputRegion*>& regions = SimulatorData::instance().regionList;
    if (regions.empty()) return;
    for (const auto& [name, spec] : regions.front()->wellOptions.wellSpecs) {
        if (spec.controlsChanged) continue;
        const auto at = std::find(wellNames.begin(), wellNames.end(), name);
        if (at == wellNames.end()) continue;
        for (std::size_t r = 1; r < regions.size(); ++r) {
            const auto& specs = regions[r]->wellOptions.wellSpecs;
            const auto found = specs.find(name);
            if (found == specs.end() || !found->second.controlsChanged) continue;
            wellTypes[static_cast<std::size_t>(at - wellNames.begin())] = found->second.wellType;
            break;
        }
    }
}

// Step 0 starts over from the first region, while another step only advances by one region from
// the current one. Callers must therefore begin with 0 and go up without gaps, as the loop in
// setupControls does.
void OptimizationProblem::loadScheduleStep(int step)
{
    SimulatorData& d = SimulatorData::instance();
    if (step == 0) {
        d.currentRegion = 0;
        d.restartRegion = 0;
        d.loadFirstRegion();
        d.startActiveGrid();
        d.computeWellIndices();
    } else {
        d.advanceRegion();
        d.prepareGridAndWells();
    }
}

// Returns the number of entries added at this step. Well and perforation entries add their values
// straight away; PERM and TRAN entries only note that their kind is active, and the values follow
// after the loop.
int OptimizationProblem::addControlsOfStep(int step)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    int count = 0;
    bool permActive = false;
    bool tranActive = false;
    for (std::size_t f = 0; f < s.controlKinds.size(); ++f) {
        // First and last step both belong to the entry's span.
        if (step < s.controlFirstSteps[f] || step > s.controlLastSteps[f]) continue;
        const int entry = static_cast<int>(f);
        switch (s.controlKinds[f]) {
        case kControlWBHP:
        case kControlWOPR:
        case kControlWWPR:
        case kControlWGPR:
        case kControlWGIR:
        case kControlWWIR: count += addWellControls(entry, step); break;
        case kControlCWIN: count += addPerforationControls(entry, step); break;
        case kControlPERM:
            // Property controls are created only while region 0 is loaded; at later steps the
            // existing ones just receive another value.
            if (step == 0) createPermControls(entry);
            permActive = true;
            break;
        case kControlTRAN:
            if (step == 0) createTranControls(entry);
            tranActive = true;
            break;
        default:
            fatalError("Error: wrong type of control!\n", kExitInternalError);
        }
    }
    // However many property entries are active, every property control gets
    // exactly one entry per schedule step.
    if (permActive) {
        appendPropertyEntries(kControlPERM, step);
        // With three PERM controls and two active PERM entries the count rises by 3, not 6,
        // matching the single value appended to each record.
        count += static_cast<int>(std::count_if(controls.begin(), controls.end(),
                                                [](const ControlParameter& c) { return c.kind == kControlPERM; }));
    }
    if (tranActive) {
        appendPropertyEntries(kControlTRAN, step);
        count += static_cast<int>(std::count_if(controls.begin(), controls.end(),
                                                [](const ControlParameter& c) { return c.kind == kControlTRAN; }));
    }
    return count;
}

// Looks a control up by its key, which makes the key its identity across schedule steps and
// OPTPARS entries. The index stores positions in the control list, so records must not be removed
// or reordered while it is in use. A new record has only its key set; the caller fills in the rest
// when created is true.
ControlParameter& OptimizationProblem::findOrCreateControl(const std::string& key, bool& created)
{
    const auto found = keyIndex_.find(key);
    created = found == keyIndex_.end();
    if (!created) return controls[found->second];
    // The size before the append is the position the new record will get, so this line has to come
    // first.
    keyIndex_.emplace(key, controls.size());
    controls.emplace_back();
    controls.back().key = key;
    return controls.back();
}

double OptimizationProblem::propertyLowerBound(int entry) const
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const double lower = s.controlLowerBounds[static_cast<std::size_t>(entry)];
    return lower > s.boundThreshold ? lower : s.boundThreshold;
}

// ---- Well and perforation controls ----------------------------------------------------

int OptimizationProblem::addWellControls(int entry, int step)
{
    // Adds one entry to each matching well at this step. Wells that are filtered out get none, so
    // the lists of two controls can differ in length and cover different steps.
    const OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    const auto f = static_cast<std::size_t>(entry);
    const int kind = s.controlKinds[f];
    const std::string& name = s.controlNames[f];
    int count = 0;
    int w = 0;
    for (const auto& [wellName, spec] : d.wellOptions.wellSpecs) {
        // Counted before the filters, so that the position refers to the whole well table and not
        // just to the matching wells.
        const int position = w++;
        if (!spec.completionsChanged || !hasOpenActivePerforation(spec, d.grid)) continue;
        // The entry's name may be the wildcard, a well name or the well's secondName, which
        // collectWells stores as its group.
        if (name != "*" && name != wellName && name != spec.secondName) continue;
        const double target = wellTarget(spec, kind);
        // A target of exactly zero gives no variable for this step.
        if (target == 0.0) continue;
        bool created = false;
        ControlParameter& c = findOrCreateControl(std::string(controlKindWord(kind)) + ":" + wellName, created);
        // Identity fields are set once, so wellIndex stays the position in the table of the step
        // that created the control, even if the well stands elsewhere in a later table.
        if (created) {
            c.isPropertyControl = 0;
            c.kind = kind;
            c.wellIndex = position;
            c.wellName = wellName;
            c.perforationIndex = -1;
        }
        // The four lists grow together: index k must mean the same control step in each, as
        // reduceControlSteps averages them by position.
        c.upperBounds.push_back(s.controlUpperBounds[f]);
        c.lowerBounds.push_back(s.controlLowerBounds[f]);
        c.values.push_back(target);
        c.scheduleStepsOfStep.push_back({step});
        ++count;
    }
    return count;
}

// Makes one control per perforation, keyed by its zero-based position in the completion list: the
// third completion of P1 is "CWIN:P1:2". Unlike for well targets, secondName is not matched and a
// value of zero is kept.
int OptimizationProblem::addPerforationControls(int entry, int step)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    const auto f = static_cast<std::size_t>(entry);
    const std::string& name = s.controlNames[f];
    const int from = s.controlRangeStart[f];
    const int to = s.controlRangeEnd[f];
    int count = 0;
    int w = 0;
    for (const auto& [wellName, spec] : d.wellOptions.wellSpecs) {
        const int position = w++;
        if (!spec.completionsChanged) continue;
        if (name != "*" && name != wellName) continue;
        for (std::size_t k = 0; k < spec.completions.size(); ++k) {
            const CompletionRecord& p = spec.completions[k];
            // The range filters on the position in the completion list, not on the cell: 1 to 2
            // picks the second and third completions.
            if (p.status != 0 || !isActiveCell(d.grid, p.cell) || !inRange(static_cast<int>(k), from, to)) continue;
            bool created = false;
            ControlParameter& c =
                findOrCreateControl("CWIN:" + wellName + ":" + std::to_string(k), created);
            if (created) {
                c.isPropertyControl = 0;
                c.kind = kControlCWIN;
                c.wellIndex = position;
                c.wellName = wellName;
                c.perforationIndex = static_cast<int>(k);
            }
            c.upperBounds.push_back(s.controlUpperBounds[f]);
            c.lowerBounds.push_back(s.controlLowerBounds[f]);
            c.values.push_back(p.wellIndex);
            c.scheduleStepsOfStep.push_back({step});
            ++count;
        }
    }
    return count;
}

// ---- Property controls ------------------------------------------------------------------

void OptimizationProblem::createPermControls(int entry)
{
    // Finds cells through the connections, so a cell without any connection gets no control. The
    // records get their bounds and neighbours here, while their values come from
    // appendPropertyEntries at each step.
    const OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    const auto f = static_cast<std::size_t>(entry);
    // MULTPERM is where the values of PERM controls are read from, so it has to be present.
    if (d.arrays.MULTPERM.empty())
        fatalError("Error: input data specified for TRAN controls while PERM controls are in use!\n",
                   kExitInternalError);
    const int from = s.controlRangeStart[f];
    const int to = s.controlRangeEnd[f];
    for (const Connection& connection : d.grid.connections) {
        if (connection.size < 2) continue;
        // Each connection is seen from both of its cells. Connections 0-1 and 1-2 leave cell 1
        // with the list {1, 0, 2}: itself first, then its neighbours in the order met.
        for (int side = 0; side < 2; ++side) {
            const int a = connection.cells[side];
            const int o = connection.cells[1 - side];
            const int g = inputCellOf(a);
            if (!inRange(g, from, to)) continue;
            bool created = false;
            ControlParameter& c = findOrCreateControl("PERM:" + std::to_string(g), created);
            if (created) {
                // The new record is the last one, so this is the position that cellPermControl
                // stores for the cell.
                const auto index = static_cast<int>(controls.size() - 1);
                c.isPropertyControl = 1;
                c.kind = kControlPERM;
                c.cells = {a};
                c.inputCell = g;
                permCells.push_back(a);
                if (a >= 0 && a < static_cast<int>(cellPermControl.size()))
                    cellPermControl[static_cast<std::size_t>(a)] = index;
                // One bound serves all steps, since appendPropertyEntries adds values but no
                // bounds; clampedMean repeats it when steps are merged.
                c.upperBounds.push_back(s.controlUpperBounds[f]);
                c.lowerBounds.push_back(propertyLowerBound(entry));
                c.wellIndex = -1;
                c.perforationIndex = -1;
                // The well perforating the cell: the first perforation of a
                // well, a later well overriding an earlier one.
                int w = 0;
                for (const auto& [wellName, spec] : d.wellOptions.wellSpecs) {
                    for (std::size_t k = 0; k < spec.completions.size(); ++k) {
                        // Completions carry input cell numbers, so the comparison uses g and not
                        // the active number a.
                        if (spec.completions[k].cell != g) continue;
                        c.wellIndex = w;
                        c.wellName = wellName;
                        c.perforationIndex = static_cast<int>(k);
                        break;
                    }
                    ++w;
                }
            }
            // Runs for found records as well as new ones, since each further connection brings
            // another neighbour. The neighbour is listed even if it lies outside the entry's own
            // range.
            c.cells.push_back(o);
        }
    }
}

// Walks the connections once, first applying fault factors and then deciding which connections
// become controls. Fault pairs and the map to region 0 have to be ready before the loop, which
// needs them for every connection with two cells.
void OptimizationProblem::createTranControls(int entry)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const auto f = static_cast<std::size_t>(entry);
    if (!d.arrays.PERMX.empty() || !d.arrays.PERMY.empty() || !d.arrays.PERMZ.empty())
        fatalError("Error: PERM field cannot be used for as TRAN controls are chosen!\n", kExitInternalError);
    if (!s.faultNames.empty()) csr.buildFaultCellPairs();
    if (d.grid.connections.empty())
        fatalError("Error: TRAN controls cannot be used as transmissibility map is not defined!\n", kExitInternalError);

    const std::vector<int> inRegionZero = regionZeroConnections();
    InputRegion& first = *d.regionList.front();
    // Growing keeps the flags already set, so factors applied by an earlier call are not applied
    // again.
    if (faultFactorApplied_.size() < first.grid.connections.size())
        faultFactorApplied_.resize(first.grid.connections.size(), false);

    const int from = s.controlRangeStart[f];
    const int to = s.controlRangeEnd[f];
    const bool faultFactors = !s.multiplierFaultNames.empty() && csr.faultsActive;
    int updated = 0;
    for (std::size_t m = 0; m < d.grid.connections.size(); ++m) {
        Connection& connection = d.grid.connections[m];
        if (connection.size < 2) continue;
        const int c0 = connection.cells[0];
        const int c1 = connection.cells[1];
        const int g0 = inputCellOf(c0);
        const int g1 = inputCellOf(c1);
        const int r = inRegionZero[m];

        std::string fault;
        bool eligible = true;
        if (!csr.faultCellPairs.empty()) fault = csr.faultNameOfConnection(g0, g1);
        if (faultFactors) {
            const auto named = std::find(s.multiplierFaultNames.begin(), s.multiplierFaultNames.end(), fault);
            if (!fault.empty() && named != s.multiplierFaultNames.end()) {
                const auto j = static_cast<std::size_t>(named - s.multiplierFaultNames.begin());
                // A fault's factor enters the input data once per process:
                // region 0 keeps it, and every later set-up reloads region 0.
                if (r >= 0 && !faultFactorApplied_[static_cast<std::size_t>(r)]) {
                    const double factor = s.faultMultipliers[j];
                    // Both copies change: the current grid supplies the value that
                    // appendPropertyEntries reads at this step, and region 0 supplies later
                    // reloads. A multiplier of 1 with a factor of 0.1 becomes 0.1 in both.
                    connection.multiplier *= factor;
                    first.grid.connections[static_cast<std::size_t>(r)].multiplier *= factor;
                    faultFactorApplied_[static_cast<std::size_t>(r)] = true;
                    ++updated;
                }
                // A fault can have its factor applied and still be held fixed: an inactive flag
                // keeps its connections from becoming controls.
                eligible = s.faultMultiplierActive[j];
            }
        }
        if (fault.empty()) eligible = false;
        // Both cells must lie in the range. The test comes after the fault factor, which therefore
        // also reaches connections outside the range.
        if (from != -1 && !(inRange(g0, from, to) && inRange(g1, from, to))) continue;

        const std::string key = "TRAN:" + std::to_string(m);
        // Eligibility counts only while faultsActive is set. Otherwise every connection that
        // passes the range becomes a control, whether it lies on a fault or not.
        if (keyIndex_.count(key) == 0 && csr.faultsActive && !eligible) continue;
        bool created = false;
        ControlParameter& c = findOrCreateControl(key, created);
        // A connection already taken by an earlier entry keeps that entry's bounds.
        if (!created) continue;
        c.isPropertyControl = 1;
        c.kind = kControlTRAN;
        c.connectionIndex = static_cast<int>(m);
        c.inputConnectionIndex = r;
        // For TRAN controls this list receives connection positions, not cells.
        permCells.push_back(static_cast<int>(m));
        c.faultName = fault;
        c.cells = {c0, c1};
        c.upperBounds.push_back(s.controlUpperBounds[f]);
        c.lowerBounds.push_back(propertyLowerBound(entry));
        c.wellIndex = -1;
        c.perforationIndex = -1;
    }
    if (csr.faultsActive && updated > 0)
        Logger::instance().channel(kErrorLevel) << updated << " fault multipliers have been updated!" << std::endl;
}

// Gives each control of the kind one value and one step, read from the region that is current now,
// so it must run while that step is loaded.
void OptimizationProblem::appendPropertyEntries(int kind, int step)
{
    const SimulatorData& d = SimulatorData::instance();
    for (ControlParameter& c : controls) {
        if (c.kind != kind) continue;
        // Stays 0 when the control's position lies outside the current arrays; the entry is still
        // added, which keeps the number of values equal to the number of steps.
        double value = 0.0;
        if (kind == kControlPERM) {
            if (c.inputCell >= 0 && c.inputCell < static_cast<int>(d.arrays.MULTPERM.size()))
                value = d.arrays.MULTPERM[static_cast<std::size_t>(c.inputCell)].value;
        } else if (c.connectionIndex >= 0 && c.connectionIndex < static_cast<int>(d.grid.connections.size())) {
            value = d.grid.connections[static_cast<std::size_t>(c.connectionIndex)].multiplier.value;
        }
        c.values.push_back(value);
        c.scheduleStepsOfStep.push_back({step});
    }
}

// Gives, for each connection of the current grid, its position in region 0's full list, or -1
// where no match is found; createTranControls applies no fault factor at -1.
std::vector<int> OptimizationProblem::regionZeroConnections() const
{
    const SimulatorData& d = SimulatorData::instance();
    const std::size_t active = d.grid.connections.size();
    std::vector<int> map(active, -1);
    if (d.regionList.empty()) return map;
    const std::vector<Connection>& full = d.regionList.front()->grid.connections;
    // Equal lengths mean that no connection was removed, so positions agree one to one.
    if (full.size() == active) {
        for (std::size_t m = 0; m < active; ++m) map[m] = static_cast<int>(m);
        return map;
    }
    // The removal of inactive cells keeps, in order, the connections whose
    // first two cells are active.
    const std::vector<std::int32_t>& cellIndex = d.grid.cellIndex;
    auto active2 = [&](int cell) {
        return cell >= 0 && cell < static_cast<int>(cellIndex.size()) && cellIndex[static_cast<std::size_t>(cell)] >= 0;
    };
    std::size_t m = 0;
    // Walks the full list and hands out positions in order. If the second of four connections
    // touches an inactive cell, the three active ones map to 0, 2 and 3.
    for (std::size_t k = 0; k < full.size() && m < active; ++k) {
        const Connection& c = full[k];
        if (c.size >= 2 && active2(c.cells[0]) && active2(c.cells[1])) map[m++] = static_cast<int>(k);
    }
    return map;
}
