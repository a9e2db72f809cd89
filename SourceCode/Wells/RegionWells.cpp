// The simulator data's operations that create well objects: the well
// factory, the well update at a region switch, the switch itself and the
// rebuilding of the active grid and the wells after it.  They live with the
// wells because they construct StdWell and GenWell objects.

#include <cstddef>
#include <cstdlib>
#include <iomanip>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Fluids/PhaseIndices.h"
#include "Input/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Wells/GenWell.h"
#include "Wells/StdWell.h"

namespace {

// " I J K" of a perforation, each in a field of width 3.
void writeIjk(LogChannel& out, const std::vector<int>& ijk)
{
    // Three fields are always written; an index the list lacks appears as 0.
    for (std::size_t n = 0; n < 3; ++n) {
        if (n > 0) out << " ";
        out << std::setw(3) << (n < ijk.size() ? ijk[n] : 0);
    }
}

// A rate control needs its phase in the model.  Checked once the MODEL
// keyword has set the phase indices (all -1 before).
void checkControlPhases(const std::string& wellName, const std::vector<WellControl>& list)
{
    if (gasPhaseIndex < 0 && oilPhaseIndex < 0 && waterPhaseIndex < 0) return;
    // Indexed by the control type itself, so the order has to follow the rate types.
    static const char* const phaseNames[] = {"", "gas", "oil", "water"};
    for (const WellControl& c : list) {
        if (c.type < kGasRateControl || c.type > kWaterRateControl) continue;
        if (phaseOfRateType(c.type) >= 0) continue;
        fatalError("Well " + wellName + ": its " + controlTypeName(c.type) + " control needs the " +
                       phaseNames[c.type] + " phase, which the fluid model does not have. Exit...\n",
                   kExitInputError);
    }
}

}  // namespace

// Turns a specification into a well. Only open perforations in active cells with a positive well
// index are passed on, so the well may have fewer perforations than the specification, or none.
// The caller owns the returned object.
Well* SimulatorData::createWell(const WellSpecRecord& spec)
{
    std::vector<int> cells;
    std::vector<double> depths;
    std::vector<double> indices;
    std::vector<int> segmentsOfPerforations;
    cells.reserve(spec.completions.size());
    depths.reserve(spec.completions.size());
    indices.reserve(spec.completions.size());
    segmentsOfPerforations.reserve(spec.completions.size());
    Logger& log = Logger::instance();

    for (const CompletionRecord& p : spec.completions) {
        // A cell outside the grid counts as inactive.
        const int active = p.cell >= 0 && static_cast<std::size_t>(p.cell) < grid.cellIndex.size()
                               ? grid.cellIndex[static_cast<std::size_t>(p.cell)]
                               : -1;
        if (active < 0) {
            // Only an open perforation (status 0) is worth a warning; a closed one is dropped
            // silently.
            if (p.status == 0) {
                LogChannel& out = log.channel(2);
                out << "Warning: Well " << std::setw(8) << spec.name << ", Perforation [ ";
                writeIjk(out, p.ijk);
                out << " ] ignored because of inactive cells \n";
            }
            continue;
        }
        // A closed perforation is left out of the well altogether, so opening it later takes a new
        // well object, which updateWellsFromRegion makes when completions change.
        if (p.status != 0) continue;
        const double wi = computePerforationWellIndex(p);
        // Written as a positive test so that zero, negative and NaN indices all end in the
        // warning.
        if (wi > 0.0) {
            // The four lists grow together: entry n of each describes the same perforation,
            // whatever was skipped before it.
            cells.push_back(active);
            const auto a = static_cast<std::size_t>(active);
            depths.push_back(a < grid.DEPTH.size() ? grid.DEPTH[a] : 0.0);
            indices.push_back(wi);
            segmentsOfPerforations.push_back(p.segment);
        } else {
            LogChannel& out = log.channel(1);
            out << "Warning: Cannot compute Well Index for Well " << std::setw(8) << spec.name
                << " at Perforation [ ";
            writeIjk(out, p.ijk);
            out << " ]; \n";
        }
    }

    const std::vector<WellControl> controlList = buildWellControls(spec);
    // Runs before the well is allocated, so an impossible rate control stops the run first.
    checkControlPhases(spec.name, controlList);
    Well* well = nullptr;
    if (spec.segments.hasSegments)
        well = new GenWell(spec.name, spec.wellType, cells, depths, indices, controlList,
                           &spec.segments, segmentsOfPerforations);
    else
        well = new StdWell(spec.name, spec.wellType, cells, depths, indices, controlList);

    // A reference depth below 1e-12, negative ones included, counts as not given. With refDepth 0
    // and kept depths 2500 and 2510 the well gets 2500, the first in completion order; without
    // perforations the given value stays.
    if (spec.refDepth >= 1e-12)
        well->referenceDepth = spec.refDepth;
    else if (!depths.empty())
        well->referenceDepth = depths.front();
    else
        well->referenceDepth = spec.refDepth;
    return well;
}

// Replaces every well object, so pointers to the old ones are invalid afterwards. The new wells
// stand in the order of the specifications.
void SimulatorData::computeWellIndices()
{
    for (Well* w : wells) delete w;
    wells.clear();
    wells.reserve(wellOptions.wellSpecs.size());
    for (const auto& [name, spec] : wellOptions.wellSpecs) wells.push_back(createWell(spec));
}

// Merges the region's well data into the current specifications, then brings the objects in line.
// A plain change of controls is applied to the existing well; other changes rebuild it, and only a
// rebuild sets wellsChanged.
void SimulatorData::updateWellsFromRegion(const InputRegion& region)
{
    wellsChanged = false;
    auto findWell = [this](const std::string& name) -> std::size_t {
        for (std::size_t n = 0; n < wells.size(); ++n)
            if (wells[n] != nullptr && wells[n]->name == name) return n;
        // The list size stands for "not found"; the callers test against it before indexing.
        return wells.size();
    };

    for (const auto& [name, next] : region.wellOptions.wellSpecs) {
        bool changed = false;
        const auto found = wellOptions.wellSpecs.find(name);
        // A well that only the new region knows is not created.
        if (found == wellOptions.wellSpecs.end()) continue;
        WellSpecRecord& current = found->second;

        // Compared before the block below may copy the new fluid over the current one, which would
        // hide the difference.
        if (current.injectedFluid != next.injectedFluid) changed = true;
        if (next.controlsChanged) {
            current.oilRate = next.oilRate;
            current.gasRate = next.gasRate;
            current.waterRate = next.waterRate;
            current.targetBhp = next.targetBhp;
            current.injectionRate = next.injectionRate;
            current.injectionTemperature = next.injectionTemperature;
            current.controlMode = next.controlMode;
            current.injectedFluid = next.injectedFluid;
            current.wellType = next.wellType;
            current.status = next.status;
        }
        // An empty composition states nothing, so the earlier one stays in force.
        if (!next.injectionComposition.empty())
            current.injectionComposition = next.injectionComposition;
        if (next.controlsChanged || !next.injectionComposition.empty()) {
            const std::size_t at = findWell(name);
            if (at < wells.size()) {
                Well* w = wells[at];
                // A switch between type -1 and any other type cannot be made on the existing
                // object, so the well is rebuilt.
                if ((current.wellType == -1) != (w->wellSign == -1)) {
                    changed = true;
                } else if (w->controls.empty() || w->controls.front().type == -1 ||
                           w->activeControl == nullptr) {
                    changed = true;
                } else {
                    // activeControl may point into the list being replaced, so it is set again at
                    // once, to the first of the new controls.
                    w->controls = buildWellControls(current);
                    w->setActiveControl(&w->controls.front(), true);
                }
            }
        }
        if (next.completionsChanged) {
            current.completionsChanged = true;
            // Completions are merged by cell: current cells 10 and 11 with new data for 11 and 12
            // become 10, the new 11, and 12. Nothing is removed here; a perforation is taken out
            // of the well by a nonzero status. If the region names a cell twice, the later record
            // wins.
            for (const CompletionRecord& p : next.completions) {
                bool replaced = false;
                for (CompletionRecord& q : current.completions) {
                    if (q.cell == p.cell) {
                        q = p;
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) current.completions.push_back(p);
            }
            changed = true;
        }
        if (changed) {
            wellsChanged = true;
            const std::size_t at = findWell(name);
            if (at < wells.size()) {
                delete wells[at];
                // The slot is cleared before the new well is built, so it does not hold a deleted
                // pointer meanwhile. Reusing the slot keeps the order of the wells. The rebuild
                // reads the merged specification and so has the new controls too.
                wells[at] = nullptr;
                wells[at] = createWell(current);
            }
        }
    }
}

// Steps to the next region and lays its settings over the current ones. A group the region does
// not give mostly keeps its values; the duration and report steps are always taken, and the
// implicit scheme falls back to 4. Returns true only when the output format or prefix changed.
bool SimulatorData::advanceRegion()
{
    ++currentRegion;
    if (currentRegion < 0 || static_cast<std::size_t>(currentRegion) >= regionList.size() ||
        regionList[static_cast<std::size_t>(currentRegion)] == nullptr) {
        Logger::instance().channel(0) << "Inconsistency in timestep treatment. Exit...\n"
                                      << std::flush;
        std::exit(1);
    }
    const InputRegion& region = *regionList[static_cast<std::size_t>(currentRegion)];
    const ControlSettings& r = region.controls;
    ControlSettings& c = controls;

    updateWellsFromRegion(region);

    if (r.nonlinearGiven) {
        c.nonlinearTreatment = r.nonlinearTreatment;
        c.eps_RHS = r.eps_RHS;
        c.maxNewtonIterations = r.maxNewtonIterations;
        c.maxStationaryIterations = r.maxStationaryIterations;
        c.dp_max = r.dp_max;
        c.ds_max = r.ds_max;
        c.dx_max = r.dx_max;
        // Without facility settings of its own, the region's nonlinear tolerance and change limits
        // also apply to the wells: an eps_RHS of 1e-3 becomes eps_well as well. With them, the
        // next block sets these values.
        if (!r.facilityGiven) {
            c.eps_well = r.eps_RHS;
            c.facilityDpMax = r.dp_max;
            c.facilityDsMax = r.ds_max;
            c.facilityDxMax = r.dx_max;
        }
    }
    if (r.facilityGiven) {
        c.eps_well = r.eps_well;
        c.maxFacilitySolverIterations = r.maxFacilitySolverIterations;
        c.epsToUseFacilitySolver = r.epsToUseFacilitySolver;
        c.facilityDpMax = r.facilityDpMax;
        c.facilityDsMax = r.facilityDsMax;
        c.facilityDxMax = r.facilityDxMax;
    }
    if (r.tuningGiven) {
        c.minTimeStep = r.minTimeStep;
        c.maxTimeStep = r.maxTimeStep;
        c.initialTimeStep = r.initialTimeStep;
        c.cutFactor = r.cutFactor;
        c.changeTarget1 = r.changeTarget1;
        c.changeTarget2 = r.changeTarget2;
        c.changeTarget3 = r.changeTarget3;
        c.changeWeight = r.changeWeight;
    }
    c.regionDuration = r.regionDuration;
    c.reportSteps = r.reportSteps;
    if (r.verboseGiven) {
        c.fileLevel = r.fileLevel;
        c.screenLevel = r.screenLevel;
        // The logger is told the levels separately; storing them in the controls alone would not
        // pass them on.
        Logger::instance().setFileLevel(c.fileLevel);
        Logger::instance().setScreenLevel(c.screenLevel);
    }
    if (r.implicitGiven) {
        c.implicitScheme = r.implicitScheme;
        c.IMPVARS = r.IMPVARS;
        c.CFL_LIMIT_MIN = r.CFL_LIMIT_MIN;
        c.CFL_LIMIT_MAX = r.CFL_LIMIT_MAX;
        c.CFL_LIMIT_INC = r.CFL_LIMIT_INC;
        c.FIM_PORTION = r.FIM_PORTION;
        c.EXTENDED_IMP = r.EXTENDED_IMP;
        c.aimFlowCriterion = r.aimFlowCriterion;
    } else {
        // No IMPLICIT section: the model keeps its implicit levels.
        c.implicitScheme = 4;
    }
    if (r.outputGiven) {
        c.outputFrequency = r.outputFrequency;
        // The log is renamed only for a real change. The output frequency has already been taken
        // over by then.
        if (r.outputFormat == c.outputFormat && r.outputPrefix == c.outputPrefix) return false;
        c.outputFormat = r.outputFormat;
        c.outputPrefix = r.outputPrefix;
        Logger::instance().setLogName();
        return true;
    }
    return false;
}

// Acts on the region that currentRegion points to, so it belongs after advanceRegion. The grid and
// wells are rebuilt only if that region states a different ACTNUM and an active window was given;
// otherwise gridChanged stays false.
void SimulatorData::prepareGridAndWells()
{
    gridChanged = false;
    if (currentRegion < 0 || static_cast<std::size_t>(currentRegion) >= regionList.size() ||
        regionList[static_cast<std::size_t>(currentRegion)] == nullptr)
        return;
    const InputRegion& region = *regionList[static_cast<std::size_t>(currentRegion)];
    const std::vector<std::int32_t>& next = region.grid.ACTNUM;
    // An empty ACTNUM states nothing; one of another length than the current
    // one differs from it.
    bool equal = true;
    if (!next.empty()) equal = next == grid.ACTNUM;
    if (equal) return;
    // Without an active window a different ACTNUM is passed over and the current one stays.
    if (!controls.activeWindowGiven) return;

    gridChanged = true;
    grid.ACTNUM = next;
    prepareGridAndWellsForModel();
    grid.removeInactiveCells(fluid.nc, controls.activeWindowGiven ? controls.boxLastColumn : -1,
                             originalCellIndex);
    // The global block count has to follow the reduced grid before the wells are built on it.
    GlobalCounts::nb = grid.nb;

    // Wells store active cell numbers looked up in grid.cellIndex, so all of them are rebuilt once
    // the inactive cells are gone, including any that updateWellsFromRegion has just made.
    computeWellIndices();
}
