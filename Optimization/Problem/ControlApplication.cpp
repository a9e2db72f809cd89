// Writing control values into the simulator input before every run, and
// moving PERM / TRAN multipliers between the controls and the property data.
//
// The controller rebuilds its models from the input data at every run, so
// the values go into the input regions: region i receives what acts during
// schedule step i, and region 0 is then loaded as the current input.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <set>
#include <string>

#include "Common/FatalError.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "ovrix/AD.h"

namespace {

// v, or v plus the settings' shift when v is exactly zero.
double zeroShifted(double v)
{
    return v == 0.0 ? v + OptimizationSettings::instance().controlOffset : v;
}

// Any kind not listed lands in the injection rate, so the caller must filter out other kinds
// first.
void writeTarget(WellSpecRecord& spec, int kind, double v)
{
    switch (kind) {
    case kControlWBHP: spec.targetBhp = v; break;
    case kControlWOPR: spec.oilRate = v; break;
    case kControlWWPR: spec.waterRate = v; break;
    case kControlWGPR: spec.gasRate = v; break;
    default: spec.injectionRate = v; break;  // WGIR and WWIR
    }
}

// The record of well `name` in a region's well table, made with its
// defaults when the region does not list the well.
WellSpecRecord& wellRecord(InputRegion& region, const std::string& name)
{
    WellSpecRecord& spec = region.wellOptions.wellSpecs[name];
    if (spec.name.empty()) spec.name = name;
    return spec;
}

// Guards writes by cell number, as the current input and region 0 have separate arrays whose sizes
// need not agree.
bool validCell(const std::vector<ovrix::ADscalar>& array, int cell)
{
    return cell >= 0 && cell < static_cast<int>(array.size());
}

} // namespace

// Production optimisation writes well targets and well indices region by region; history matching
// writes one multiplier per control into both the current input and region 0. Either way region 0
// is reloaded at the end, so this must come before the run that is to use the values.
void OptimizationProblem::applyControls()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    std::vector<InputRegion*>& regions = d.regionList;
    // Keeps the loop within both the schedule steps and the regions present.
    const int G = std::min(scheduleStepCount, static_cast<int>(regions.size()));

    if (s.optimizationType == OptimizationSettings::kProductionOptimization) {
        // Wells are matched by name, so every well of every region has its
        // flags, whatever the size of each region's well table.
        std::set<std::string> controlsSeen;
        std::set<std::string> completionsSeen;
        for (int i = 0; i < G; ++i) {
            InputRegion& region = *regions[static_cast<std::size_t>(i)];
            InputRegion* next = i + 1 < G ? regions[static_cast<std::size_t>(i + 1)] : nullptr;
            for (auto& [name, spec] : region.wellOptions.wellSpecs) {
                if (spec.controlsChanged) controlsSeen.insert(name);
                if (spec.completionsChanged) completionsSeen.insert(name);
                // The sets outlive the region loop, so a flag counts from its region onward. With
                // controlsChanged first set in region 0 and completionsChanged in region 2, the
                // well's controls are written from region 2 on.
                if (controlsSeen.count(name) == 0 || completionsSeen.count(name) == 0) continue;
                for (const ControlParameter& c : controls) {
                    if (c.wellName != name) continue;
                    const int k = c.controlStepOf(i);
                    // No control value applies at this step, so the region keeps what it holds.
                    if (k < 0 || k >= static_cast<int>(c.values.size())) continue;
                    const double v = c.values[static_cast<std::size_t>(k)];
                    switch (c.kind) {
                    case kControlWBHP:
                    case kControlWOPR:
                    case kControlWWPR:
                    case kControlWGPR:
                    case kControlWGIR:
                    case kControlWWIR:
                        spec.controlsChanged = true;
                        // Gives the next region a flagged record of the well, so the loop meets
                        // the well there too. A well listed in region 0 alone is thus carried
                        // forward one region at a time, as long as its control has a value for the
                        // step. The insertion goes into the next region's table, not the one being
                        // iterated.
                        if (next != nullptr) wellRecord(*next, name).controlsChanged = true;
                        writeTarget(spec, c.kind, v);
                        break;
                    case kControlCWIN: {
                        spec.completionsChanged = true;
                        if (next != nullptr) wellRecord(*next, name).completionsChanged = true;
                        // A record newly made with defaults may lack this perforation. The break
                        // leaves just the switch, and the next control is still handled.
                        if (c.perforationIndex < 0 ||
                            c.perforationIndex >= static_cast<int>(spec.completions.size()))
                            break;
                        double& given = spec.completions[static_cast<std::size_t>(c.perforationIndex)].wellIndex;
                        // An equal value is left untouched, so a well index already at 0 stays 0,
                        // while replacing 12 by 0 stores the settings' shift instead.
                        if (v != given || std::isnan(v) || std::isnan(given)) given = zeroShifted(v);
                        break;
                    }
                    default:
                        fatalError("Error: no existing type of Production Optimization is defined.\n",
                                   kExitInternalError);
                    }
                }
            }
        }
    } else if (s.optimizationType == OptimizationSettings::kHistoryMatching) {
        // Needs at least one region. Property multipliers do not vary over the schedule, so the
        // first value of a control is the one used.
        InputRegion& first = *regions.front();
        if (s.propertyControlKind == kControlPERM) {
            for (const ControlParameter& c : controls) {
                if (c.values.empty()) continue;
                const double v = zeroShifted(c.values.front());
                if (validCell(d.arrays.MULTPERM, c.inputCell))
                    d.arrays.MULTPERM[static_cast<std::size_t>(c.inputCell)] = v;
                if (validCell(first.arrays.MULTPERM, c.inputCell))
                    first.arrays.MULTPERM[static_cast<std::size_t>(c.inputCell)] = v;
            }
        } else if (s.propertyControlKind == kControlTRAN) {
            for (const ControlParameter& c : controls) {
                if (c.values.empty()) continue;
                const double v = zeroShifted(c.values.front());
                const int m = c.connectionIndex;
                // The same connection has separate indices in the current grid and in region 0's
                // grid, and each is checked on its own.
                if (m >= 0 && m < static_cast<int>(d.grid.connections.size()))
                    d.grid.connections[static_cast<std::size_t>(m)].multiplier = v;
                const int r = c.inputConnectionIndex;
                if (r >= 0 && r < static_cast<int>(first.grid.connections.size()))
                    first.grid.connections[static_cast<std::size_t>(r)].multiplier = v;
            }
        } else {
            fatalError("Error: no existing type of History Matching is defined.\n", kExitInternalError);
        }
    } else {
        fatalError("Error: no existing type of optimization is defined.\n", kExitInternalError);
    }

    // The reset and reload come before the well indices, which are then computed with region 0 as
    // the current input.
    d.currentRegion = 0;
    d.loadFirstRegion();
    d.computeWellIndices();
}

// Chooses the direction for transferMultipliers. The first test wins when both groups of settings
// are active, and with neither active nothing is moved.
void OptimizationProblem::selectMultiplierTarget()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    if (csr.pcaActive || csr.pcaFullSpace || s.useRegularization)
        transferMultipliers("property");
    else if (csr.ordupActive || csr.mpeActive)
        transferMultipliers("control");
}

// Moves a factor between control and property. With "control" the control's value is multiplied
// into the property and the control becomes 1; with "property" the property's size moves into the
// control and the property becomes 1. Repeating a call in the same direction changes nothing
// further, as the factor moved is then 1. Current input and region 0 are updated together, because
// region 0 is what gets reloaded.
void OptimizationProblem::transferMultipliers(const std::string& target)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    SimulatorData& d = SimulatorData::instance();
    InputRegion& first = *d.regionList.front();
    const bool toControl = target == "control";
    if (!toControl && target != "property")
        fatalError("Error: no existing type of target is defined.\n", kExitInternalError);

    if (s.propertyControlKind == kControlPERM) {
        RegionArrays& current = d.arrays;
        RegionArrays& zero = first.arrays;
        for (ControlParameter& c : controls) {
            if (c.values.empty()) continue;
            const auto g = static_cast<std::size_t>(c.inputCell);
            // The cell must exist in all eight arrays, otherwise the control is skipped whole; a
            // partial update would leave directions or regions out of step.
            if (c.inputCell < 0 || g >= current.PERMX.size() || g >= current.PERMY.size() ||
                g >= current.PERMZ.size() || g >= current.MULTPERM.size() || g >= zero.PERMX.size() ||
                g >= zero.PERMY.size() || g >= zero.PERMZ.size() || g >= zero.MULTPERM.size())
                continue;
            // A reference, so the assignments below change the control itself.
            double& v = c.values.front();
            if (toControl) {
                // Permeabilities 200, 200 and 20 with a control of 1.5 become 300, 300 and 30.
                current.PERMX[g] *= v;
                current.PERMY[g] *= v;
                current.PERMZ[g] *= v;
                // Region 0 copies the products instead of multiplying its own values, so it ends
                // equal to the current input.
                zero.PERMX[g] = current.PERMX[g];
                zero.PERMY[g] = current.PERMY[g];
                zero.PERMZ[g] = current.PERMZ[g];
                // The factor now sits in the permeability; leaving the multiplier in place would
                // apply it twice.
                current.MULTPERM[g] = 1.0;
                zero.MULTPERM[g] = 1.0;
                v = 1.0;
            } else {
                // The control takes the x permeability; y and z keep their
                // ratios to it, so the three directions are what they were.
                const double p = current.PERMX[g];
                const double p0 = zero.PERMX[g];
                // With PERMX 200, PERMY 100, PERMZ 20 and a multiplier and control of 1.5, both of
                // the latter become 300 and the permeabilities 1, 0.5 and 0.1. The y product is
                // still 150, as before.
                current.MULTPERM[g] *= p;
                zero.MULTPERM[g] *= p0;
                v *= p;
                // A zero x permeability cannot serve as a divisor.
                if (p != 0.0) {
                    current.PERMY[g] /= p;
                    current.PERMZ[g] /= p;
                }
                if (p0 != 0.0) {
                    zero.PERMY[g] /= p0;
                    zero.PERMZ[g] /= p0;
                }
                // Set last, since p and p0 had to be read from these entries first.
                current.PERMX[g] = 1.0;
                zero.PERMX[g] = 1.0;
            }
        }
    } else if (s.propertyControlKind == kControlTRAN) {
        for (ControlParameter& c : controls) {
            if (c.values.empty()) continue;
            const int m = c.connectionIndex;
            const int r = c.inputConnectionIndex;
            // Both indices must be valid, so the two grids are changed together or not at all.
            if (m < 0 || m >= static_cast<int>(d.grid.connections.size()) || r < 0 ||
                r >= static_cast<int>(first.grid.connections.size()))
                continue;
            Connection* both[2] = {&d.grid.connections[static_cast<std::size_t>(m)],
                                   &first.grid.connections[static_cast<std::size_t>(r)]};
            double& v = c.values.front();
            if (toControl) {
                for (Connection* connection : both) {
                    // Without a pair of coefficients there is nothing to scale in this connection.
                    if (connection->size < 2) continue;
                    connection->transCoefficients[1] *= v;
                    connection->transCoefficients[0] *= v;
                    connection->multiplier = 1.0;
                }
                v = 1.0;
            } else {
                // Read before the loop overwrites the coefficient with 1. It comes from the
                // current grid, and the fallback of 1 leaves the control as it is.
                const double s1 = both[0]->size >= 2 ? both[0]->transCoefficients[1].value : 1.0;
                for (Connection* connection : both) {
                    if (connection->size < 2) continue;
                    // The coefficient moves into the multiplier, and the pair is reduced to 1 and
                    // -1. A coefficient of 8 with a multiplier of 1.5 gives a multiplier of 12,
                    // and a control of 1.5 likewise becomes 12.
                    ovrix::ADscalar product(connection->multiplier * connection->transCoefficients[1]);
                    connection->multiplier = std::move(product);
                    connection->transCoefficients[1] = 1.0;
                    connection->transCoefficients[0] = -1.0;
                }
                v *= s1;
            }
        }
    } else {
        fatalError("Error: no existing type of HM is defined.\n", kExitInternalError);
    }
}
