// The simulator data's well objects: one per well record, created
// through the well-object seam (Input/WellObjects.h), and their update when
// a region states new controls or perforations.

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Layout/PhaseIndices.h"
#include "Input/SimulatorData.h"
#include "Input/WellKeywords.h"
#include "Input/WellObjects.h"

namespace {

// " I J K" of a perforation, each in a field of width 3.
void writeIjk(LogChannel& out, const std::vector<int>& ijk)
{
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
    struct RatePhase {
        int mode;
        const char* control;
        const char* phase;
        const int* phaseIndex;
    };
    static const RatePhase ratePhases[] = {
        {kGasRateControl, "GRAT", "gas", &gasPhaseIndex},
        {kOilRateControl, "ORAT", "oil", &oilPhaseIndex},
        {kWaterRateControl, "WRAT", "water", &waterPhaseIndex},
    };
    for (const WellControl& c : list) {
        for (const RatePhase& r : ratePhases) {
            if (c.type != r.mode || *r.phaseIndex >= 0) continue;
            fatalError("Well " + wellName + ": its " + r.control + " control needs the " + r.phase +
                           " phase, which the fluid model does not have. Exit...\n",
                       kExitInputError);
        }
    }
}

// Where the components are the phases (the black-oil components GAS, OIL,
// WATER and the dead-oil components WATER, OIL), an injector's stream must carry its injected phase: a
// water injector's stream holds water alone, a gas or oil injector's stream
// holds its own component and no water.  A stream not given is refused when
// the well is made; a steam injector's stream is not checked.
void checkInjectedStream(const WellSpecRecord& spec, const std::vector<std::string>& components)
{
    if (spec.wellType != kInjectorSign || spec.injectionComposition.empty()) return;
    const char* phase = spec.injectedFluid == InjectedFluid::kWater ? "WATER"
                        : spec.injectedFluid == InjectedFluid::kGas ? "GAS"
                        : spec.injectedFluid == InjectedFluid::kOil ? "OIL"
                                                                    : nullptr;
    if (phase == nullptr) return;
    using Names = std::vector<std::string>;
    if (components != Names{"GAS", "OIL", "WATER"} && components != Names{"WATER", "OIL"}) return;
    // Names that do not describe the stream (a model set up without its
    // MODEL keyword keeps the default names) leave it unchecked.
    if (components.size() != spec.injectionComposition.size()) return;

    const std::size_t n = components.size();
    std::ostringstream stream;
    bool carriesPhase = false;
    const char* contradiction = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        const double z = spec.injectionComposition[i];
        stream << (i > 0 ? ", " : "") << components[i] << " " << z;
        if (z <= 0.0) continue;
        if (components[i] == phase) carriesPhase = true;
        else if (contradiction == nullptr && (components[i] == "WATER" || std::string(phase) == "WATER"))
            contradiction = components[i].c_str();
    }
    if (contradiction == nullptr && carriesPhase) return;
    std::ostringstream text;
    text << "WELLSTRE keyword: the injected stream of well " << spec.name << " (" << stream.str() << ") ";
    if (contradiction != nullptr)
        text << "holds " << contradiction << ", which a " << phase << " injector (WCONINJE) does not inject";
    else
        text << "holds no " << phase << ", the phase the well injects (WCONINJE)";
    text << ". Exit...\n";
    fatalError(text.str(), kExitInputError);
}

}  // namespace

Well* SimulatorData::createWell(const WellSpecRecord& spec)
{
    WellPerforations p;
    p.cells.reserve(spec.completions.size());
    p.gridCells.reserve(spec.completions.size());
    p.depths.reserve(spec.completions.size());
    p.wellIndices.reserve(spec.completions.size());
    p.segments.reserve(spec.completions.size());
    Logger& log = Logger::instance();
    // An open perforation that the well cannot use (inactive cell, no well
    // index).
    bool droppedOpen = false;

    for (const CompletionRecord& c : spec.completions) {
        // A cell outside the grid counts as inactive.
        const int active = c.cell >= 0 && static_cast<std::size_t>(c.cell) < grid.cellIndex.size()
                               ? grid.cellIndex[static_cast<std::size_t>(c.cell)]
                               : -1;
        if (active < 0) {
            if (c.status == WellStatus::kOpen) {
                droppedOpen = true;
                LogChannel& out = log.channel(kAllLevel);
                out << "Warning: Well " << std::setw(8) << spec.name << ", Perforation [ ";
                writeIjk(out, c.ijk);
                out << " ] ignored because of inactive cells \n";
            }
            continue;
        }
        if (c.status != WellStatus::kOpen) continue;
        const double wi = computePerforationWellIndex(c);
        if (wi > 0.0) {
            p.cells.push_back(active);
            p.gridCells.push_back(c.cell);
            const auto a = static_cast<std::size_t>(active);
            p.depths.push_back(a < grid.DEPTH.size() ? grid.DEPTH[a] : 0.0);
            p.wellIndices.push_back(wi);
            p.segments.push_back(c.segment);
        } else {
            droppedOpen = true;
            LogChannel& out = log.channel(kBriefLevel);
            out << "Warning: Cannot compute Well Index for Well " << std::setw(8) << spec.name
                << " at Perforation [ ";
            writeIjk(out, c.ijk);
            out << " ]; \n";
        }
    }

    // The BHP is defined at the given reference depth, else at the first
    // usable perforation.
    double referenceDepth = spec.refDepth;
    if (!(spec.refDepth >= kNoReferenceDepth) && !p.depths.empty()) referenceDepth = p.depths.front();
    const bool open = spec.status == WellStatus::kOpen && spec.controlMode != kNoControl;
    if (p.cells.empty() && droppedOpen && open &&
        std::find(wellsWithoutActivePerforation.begin(), wellsWithoutActivePerforation.end(), spec.name) ==
            wellsWithoutActivePerforation.end()) {
        wellsWithoutActivePerforation.push_back(spec.name);
        log.channel(kErrorLevel) << "Warning: Well " << spec.name << " has no open perforation in an active cell "
                                 << "(of its " << spec.completions.size()
                                 << " perforations none is open with a well index in an active cell); the well "
                                 << "takes no part in the run.\n";
    }
    const std::vector<WellControl> controlList = buildWellControls(spec);
    checkControlPhases(spec.name, controlList);
    checkInjectedStream(spec, fluid.componentNames);
    return wellObjectOps().create(spec, p, controlList, referenceDepth);
}

void SimulatorData::computeWellIndices()
{
    // Wells made again keep their places in the list: a well's blocks in the
    // model and its entry in the stored well states must not move within a
    // run, and a well added in a later region follows the wells that were
    // there before it.  Records without an object follow in name order (at
    // the start of a run that is every record).
    std::vector<std::string> order;
    order.reserve(wellOptions.wellSpecs.size());
    if (!wells.empty()) {
        const WellObjectOps& ops = wellObjectOps();
        for (const Well* w : wells) {
            if (w == nullptr) continue;
            const std::string& name = ops.name(*w);
            if (wellOptions.wellSpecs.count(name) != 0) order.push_back(name);
        }
    }
    for (const auto& [name, spec] : wellOptions.wellSpecs)
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    destroyWells();
    wells.reserve(order.size());
    for (const std::string& name : order) wells.push_back(createWell(wellOptions.wellSpecs.at(name)));
}

void SimulatorData::updateWellsFromRegion(const InputRegion& region)
{
    wellsChanged = false;
    // The seam is needed only when there are well objects to touch.
    auto ops = []() -> const WellObjectOps& { return wellObjectOps(); };
    auto findWell = [this, &ops](const std::string& name) -> std::size_t {
        for (std::size_t n = 0; n < wells.size(); ++n)
            if (wells[n] != nullptr && ops().name(*wells[n]) == name) return n;
        return wells.size();
    };

    for (const auto& [name, next] : region.wellOptions.wellSpecs) {
        bool changed = false;
        const auto found = wellOptions.wellSpecs.find(name);
        if (found == wellOptions.wellSpecs.end()) {
            addWellFromRegion(next);
            continue;
        }
        WellSpecRecord& current = found->second;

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
        if (!next.injectionComposition.empty())
            current.injectionComposition = next.injectionComposition;
        if (next.controlsChanged || !next.injectionComposition.empty()) {
            checkInjectedStream(current, fluid.componentNames);
            const std::size_t at = findWell(name);
            if (at < wells.size()) {
                if (ops().keepsObject(*wells[at], current))
                    ops().setControls(*wells[at], buildWellControls(current));
                else
                    changed = true;
            }
        }
        if (next.completionsChanged) {
            current.completionsChanged = true;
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
                ops().destroy(wells[at]);
                wells[at] = nullptr;
                wells[at] = createWell(current);
            }
        }
    }
}

void SimulatorData::addWellFromRegion(const WellSpecRecord& spec)
{
    // A well opened later in the schedule: its record joins the current
    // ones and its object goes to the end of the well list, whatever its
    // name.  The wells already there keep their places, and with them their
    // blocks and unknowns in the model and their entries in the stored well
    // states.
    const auto [at, inserted] = wellOptions.wellSpecs.emplace(spec.name, spec);
    if (!inserted) return;
    wellsChanged = true;
    Logger::instance().channel(kAllLevel) << "Well " << spec.name << " is added in input region " << currentRegion
                                          << "\n";
    // Objects not made yet for the other well records: computeWellIndices
    // makes them all later.
    if (wells.size() + 1 != wellOptions.wellSpecs.size()) return;
    wells.push_back(createWell(at->second));
}

void SimulatorData::destroyWells()
{
    if (!wells.empty()) {
        const WellObjectOps& ops = wellObjectOps();
        for (Well* w : wells) ops.destroy(w);
    }
    wells.clear();
}
