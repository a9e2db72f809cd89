/*
 * Compares the wells, groups, cells and schedule steps named in the optimisation settings with
 * those the simulator data holds, and ends the run at the first mismatch. The entry point at the
 * bottom gathers the deck's well and group names once, then passes them to the checks of controls,
 * constraints and objectives, in that order. Each check formats its own message, and the step
 * checks share one helper. Nothing is modified or returned, so coming back normally means that no
 * check objected.
 */
#include "Optimization/Problem/DeckReferences.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorData.h"
#include "Optimization/Settings/ControlKind.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

using Settings = OptimizationSettings;

// The checks go on without a return after calling this, so they depend on fatalError never coming
// back.
[[noreturn]] void refuse(const char* keyword, const std::string& what)
{
    fatalError("Error: " + std::string(keyword) + " keyword: " + what + "\n", kExitInternalError);
}

// The wells and the groups of every input region.
struct DeckWells {
    std::set<std::string> wells;
    std::set<std::string> groups;

    explicit DeckWells(const SimulatorData& d)
    {
        for (const InputRegion* region : d.regionList) {
            if (region == nullptr) continue;
            for (const auto& [name, spec] : region->wellOptions.wellSpecs) {
                wells.insert(name);
                // Wells without a second name add no group, so an empty name never counts as a
                // known group.
                if (!spec.secondName.empty()) groups.insert(spec.secondName);
            }
        }
    }

    // The separator depends on the last character written: a colon means the label was just
    // printed, so the first name follows a space and later ones a comma, as in "wells: P1, P2;
    // groups: none".
    std::string listed() const
    {
        std::string text = "wells:";
        for (const std::string& w : wells) text += (text.back() == ':' ? " " : ", ") + w;
        if (wells.empty()) text += " none";
        text += "; groups:";
        for (const std::string& g : groups) text += (text.back() == ':' ? " " : ", ") + g;
        if (groups.empty()) text += " none";
        return text;
    }
};

// These kinds may name a group as well as a well. CWIN is left out because checkControls accepts
// only a well for it.
bool isWellControl(int kind)
{
    switch (kind) {
    case kControlWBHP:
    case kControlWOPR:
    case kControlWWPR:
    case kControlWGPR:
    case kControlWGIR:
    case kControlWWIR:
    case kControlWLPR: return true;
    default: return false;
    }
}

const char* controlWord(int kind)
{
    switch (kind) {
    case kControlWBHP: return "WBHP";
    case kControlWOPR: return "WOPR";
    case kControlWWPR: return "WWPR";
    case kControlWGPR: return "WGPR";
    case kControlWGIR: return "WGIR";
    case kControlWWIR: return "WWIR";
    case kControlWLPR: return "WLPR";
    case kControlCWIN: return "CWIN";
    case kControlPERM: return "PERM";
    case kControlTRAN: return "TRAN";
    default: return "control";
    }
}

// Refuses given steps `first` .. `last` (kLastStep: not given) that leave
// the schedule or cross.
void refuseSteps(const char* keyword, const std::string& owner, int first, int last, int steps)
{
    // Steps count from 0, so with 10 steps 9 is the last valid one and 10 is already outside.
    const auto outside = [&](int s) { return s < 0 || s >= steps; };
    const bool lastGiven = last != Settings::kLastStep;
    std::ostringstream what;
    if (outside(first) || (lastGiven && outside(last))) {
        what << (lastGiven ? "the steps " : "the step ") << first;
        if (lastGiven) what << " to " << last;
        what << " of " << owner << " lie outside the schedule's " << steps << " steps (0 to " << steps - 1
             << ", one per TSTEP).";
        refuse(keyword, what.str());
    }
    // Reached only when both steps lie inside the schedule; 7 to 3 of 10 steps is refused here.
    if (lastGiven && first > last) {
        what << "the first step " << first << " of " << owner << " comes after its last step " << last << ".";
        refuse(keyword, what.str());
    }
}

void checkControls(const Settings& s, const SimulatorData& d, const DeckWells& deck, int steps)
{
    // Widened before multiplying, since 2000 x 2000 x 1000 cells would overflow a 32-bit int.
    const long long cells = static_cast<long long>(d.grid.nx) * d.grid.ny * d.grid.nz;
    for (std::size_t f = 0; f < s.controlKinds.size(); ++f) {
        const int kind = s.controlKinds[f];
        const std::string word = controlWord(kind);
        // A names list shorter than the kinds gives an empty name. The reference binds to a
        // temporary string, which lives until the end of this loop pass.
        const std::string& name = f < s.controlNames.size() ? s.controlNames[f] : std::string();
        if (isWellControl(kind) || kind == kControlCWIN) {
            const bool known = name == "*" || deck.wells.count(name) != 0 ||
                               (kind != kControlCWIN && deck.groups.count(name) != 0);
            if (!known)
                refuse("OPTPARS", "the control " + word + " names " + name + ", which is no " +
                                      (kind == kControlCWIN ? "well" : "well or group") + " of the deck (" +
                                      deck.listed() + ").");
            // Both step lists are indexed without a size test, so they must reach every well and
            // CWIN control.
            refuseSteps("OPTPARS", "the control " + word + " " + name, s.controlFirstSteps[f], s.controlLastSteps[f],
                        steps);
        }
        if (kind == kControlPERM || kind == kControlTRAN) {
            const int from = s.controlRangeStart[f];
            const int to = s.controlRangeEnd[f];
            // -1: every cell.
            if (from == -1) continue;
            // The range includes its end: with 300 cells, 0:299 passes and 299:300 is refused. The
            // three tests together also keep the start below the cell count.
            if (from < 0 || to < from || to >= cells) {
                std::ostringstream what;
                what << "the cells " << from << ":" << to << " of the " << word << " control lie outside the grid's "
                     << cells << " cells (0 to " << cells - 1 << ", i + nx*(j + ny*k) from 0).";
                refuse("OPTPARS", what.str());
            }
        }
    }
}

// "MAX WWPR @ PROD" -> quantity WWPR, domain PROD.
void splitConstraintName(const std::string& name, std::string& quantity, std::string& domain)
{
    // In "MAX WWPR @ PROD" the first space is at 3 and the separator at 8, so the quantity is the
    // 4 characters from 4 and the domain starts at 11. Without a separator the whole name is the
    // quantity and the domain stays empty.
    const std::size_t at = name.find(" @ ");
    const std::size_t space = name.find(' ');
    quantity = space == std::string::npos || at == std::string::npos ? name : name.substr(space + 1, at - space - 1);
    domain = at == std::string::npos ? std::string() : name.substr(at + 3);
}

void checkConstraints(const Settings& s, const DeckWells& deck, int steps)
{
    for (std::size_t k = 0; k < s.constraintNames.size(); ++k) {
        const std::string& name = s.constraintNames[k];
        std::string quantity;
        std::string domain;
        splitConstraintName(name, quantity, domain);
        // The first letter decides the allowed domains: W takes "*", a well or a group, while
        // other quantities take only FIELD.
        const bool wellQuantity = !quantity.empty() && quantity[0] == 'W';
        const bool known = wellQuantity
                               ? domain == "*" || deck.wells.count(domain) != 0 || deck.groups.count(domain) != 0
                               : domain == "FIELD";
        if (!known)
            refuse("OPTCONS", "the constraint " + name + " names " + domain + ", which is no " +
                                  (wellQuantity ? "well or group of the deck (" + deck.listed() + ")"
                                                : "domain of a field quantity (FIELD)") +
                                  ".");
        const int first = k < s.constraintFirstSteps.size() ? s.constraintFirstSteps[k] : 0;
        refuseSteps("OPTCONS", "the constraint " + name, first, Settings::kLastStep, steps);
        if (k < s.constraintSteps.size() && !s.constraintSteps[k].empty()) {
            // Checking the extremes covers the whole list, which need not be sorted: {5, 2, 9} is
            // tested as 2 to 9. The emptiness test above must come first, because both iterators
            // are dereferenced.
            const auto [low, high] = std::minmax_element(s.constraintSteps[k].begin(), s.constraintSteps[k].end());
            refuseSteps("OPTCONS", "the constraint " + name, *low, *high, steps);
        }
    }
}

void checkObjectives(const Settings& s, const DeckWells& deck, int steps)
{
    for (std::size_t l = 0; l < s.objectiveWells.size(); ++l) {
        for (std::size_t j = 0; j < s.objectiveWells[l].size(); ++j) {
            const std::string& domain = s.objectiveWells[l][j];
            // A well name passes only if a group has the same name, and "*" has no special meaning
            // here, unlike in controls and constraints.
            if (domain == "FIELD" || deck.groups.count(domain) != 0) continue;
            refuse("OPTFUNC", "a term of the objective names " + domain +
                                  ", which is neither FIELD nor a group of the deck (" + deck.listed() + ").");
        }
        if (l < s.objectiveFirstSteps.size() && l < s.objectiveLastSteps.size())
            refuseSteps("OPTFUNC", "the objective", s.objectiveFirstSteps[l], s.objectiveLastSteps[l], steps);
    }
}

}  // namespace

void refuseSettingsTheDeckCannotHonour(const OptimizationSettings& s, const SimulatorData& d, int scheduleStepCount)
{
    const DeckWells deck(d);
    checkControls(s, d, deck, scheduleStepCount);
    checkConstraints(s, deck, scheduleStepCount);
    checkObjectives(s, deck, scheduleStepCount);
}
