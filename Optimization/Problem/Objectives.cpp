// The functionals and their coefficient tables: types, domains, steps and the
// consistency of each functional with the wells and controls of the problem.

#include "Optimization/Problem/Objectives.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// A negative phase index marks a phase the model lacks. 'L' (liquid) counts as present when either
// oil or water is, and letters that name no phase give false.
bool phasePresent(char letter)
{
    switch (letter) {
    case 'W': return waterPhaseIndex >= 0;
    case 'G': return gasPhaseIndex >= 0;
    case 'O': return oilPhaseIndex >= 0;
    case 'L': return oilPhaseIndex >= 0 || waterPhaseIndex >= 0;
    default: return false;
    }
}

// Letters 2-4 of a type word.
std::string quantityLetters(const std::string& t) { return t.size() > 1 ? t.substr(1, 3) : std::string(); }

// Past the end the answer is '\0', which matches no letter tested here, so a short type word fails
// the comparisons instead of being read out of range.
char letterAt(const std::string& t, std::size_t i) { return i < t.size() ? t[i] : '\0'; }

// Pairs letters 2-4 of a type word with a FunctionalKind. The first letter is not part of the
// match, so "WOPR" and "FOPR" both give Fn_OPR.
struct KindWord {
    const char* word;
    int kind;
};

// The order in which the type words are tried.
constexpr KindWord kRateWords[] = {
    {"GOR", Fn_GOR}, {"WCT", Fn_WCT}, {"LPR", Fn_LPR}, {"WIR", Fn_WIR}, {"WIT", Fn_WIT},
    {"GIR", Fn_GIR}, {"GIT", Fn_GIT}, {"OIR", Fn_OIR}, {"WPR", Fn_WPR}, {"WPT", Fn_WPT},
    {"GPR", Fn_GPR}, {"GPT", Fn_GPT}, {"OPR", Fn_OPR}, {"OPT", Fn_OPT},
};

// Does the well record measure the quantity of type word t?
bool recordMeasures(const WellSpecRecord& w, const std::string& t)
{
    // Bottom-hole pressure depends on neither well type nor phase, so it is accepted before either
    // is looked at.
    if (t == "WBHP") return true;
    const char phase = letterAt(t, 1);
    if (w.wellType == -1) {
        // A 'P' in third place marks production: "WOPR" has phase 'O', "WLPR" has phase 'L' and
        // needs only one of oil and water.
        if (letterAt(t, 2) == 'P' && phasePresent(phase)) return true;
        // The two ratios have no 'P' in third place and need both of their phases, since either
        // one missing leaves the ratio undefined.
        if (t == "WGOR") return oilPhaseIndex >= 0 && gasPhaseIndex >= 0;
        if (t == "WWCT") return oilPhaseIndex >= 0 && waterPhaseIndex >= 0;
        return false;
    }
    if (w.wellType == 1 && letterAt(t, 2) == 'I') {
        // An injector measures only the fluid it injects: "WGIR" on a water injector is false. The
        // steam-gas case accepts both gas and water words.
        switch (w.injectedFluid) {
        case InjectedFluid::kWater: return phase == 'W' && waterPhaseIndex >= 0;
        case InjectedFluid::kGas: return phase == 'G' && gasPhaseIndex >= 0;
        case InjectedFluid::kSteamGas:
            return (phase == 'G' && gasPhaseIndex >= 0) || (phase == 'W' && waterPhaseIndex >= 0);
        case InjectedFluid::kOil: return phase == 'O' && oilPhaseIndex >= 0;
        default: return false;
        }
    }
    return false;
}

} // namespace

// ---- Functional ------------------------------------------------------------------

Functional::Functional(const std::string& name_, Objectives* owner_) : name(name_), owner(owner_)
{
    // Only the first three characters decide. A name without "MIN" or "MAX", such as "FNPV",
    // leaves hasBound false, and setupFunctionals drops it from the constraints.
    const std::string head = name.substr(0, 3);
    hasBound = head == "MIN" || head == "MAX";
}

// The start is capped at the name's length because substr throws beyond it. "MAX WOPR @ P1" gives
// "WOPR", while a bare "MIN" gives an empty word.
std::string Functional::typeWord() const { return hasBound ? name.substr(std::min<std::size_t>(4, name.size()), 4) : name.substr(0, 4); }

// On failure kind keeps its previous value, so callers must drop the functional when this returns
// false.
bool Functional::setType()
{
    const std::string t = typeWord();
    const std::string q = quantityLetters(t);
    int found = -1;
    if (t == "ZERO") {
        found = Fn_ZERO;
    } else {
        for (const KindWord& w : kRateWords)
            if (q == w.word) {
                found = w.kind;
                break;
            }
        // Pressure needs the whole word "WBHP", whereas the net present value and the misfit below
        // are recognised by letters 2-4 alone.
        if (found < 0 && t == "WBHP") found = Fn_BHP;
        if (found < 0 && q == "NPV") found = Fn_NPV;
        if (found < 0 && q == "LSM") found = Fn_LSM;
    }
    if (found < 0) {
        Logger::instance().channel(1) << "---  " << "Functional::setType" << "  ---" << std::endl;
        Logger::instance().channel(1) << "objective " << t << " is not supported\n";
        return false;
    }
    kind = found;
    return true;
}

// Both ends are included and negative steps are cut off: first -1 and last 2 give 0, 1, 2. With
// last below first the list ends up empty, which setupFunctionals takes as a reason to skip the
// functional.
void Functional::setActiveAt(int first, int last)
{
    activeAt.clear();
    for (int s = std::max(first, 0); s <= last; ++s) activeAt.push_back(s);
}

bool Functional::noControlOverlap(const std::string& controlName) const
{
    bool result = true;
    for (const ControlParameter& c : owner->problem->controls) {
        if (c.key != controlName) continue;
        std::vector<int> steps;
        // Flattens the control's step lists into one. The set_intersection below needs both of its
        // ranges ascending, so the lists must be ascending and follow one another in order.
        for (const std::vector<int>& list : c.scheduleStepsOfStep) steps.insert(steps.end(), list.begin(), list.end());
        if (activeAt.empty()) fatalError("Error: setActiveAt should be called before setDomain\n", kExitInternalError);
        std::vector<int> common;
        std::set_intersection(activeAt.begin(), activeAt.end(), steps.begin(), steps.end(), std::back_inserter(common));
        // One shared step is enough for a conflict: a functional at 0, 1, 2 and a control at 2, 3
        // share step 2, so the result turns false.
        result = result && common.empty();
    }
    return result;
}

bool Functional::setDomain(const std::string& d)
{
    const std::string t = typeWord();
    // Whole-field net present value and misfit combine several quantities, so no single phase or
    // control key is checked. With another domain they fall through to the checks below.
    if ((t == "FNPV" || t == "FLSM") && d == "FIELD") return true;

    const std::string q = quantityLetters(t);
    const std::vector<std::string>& wells = owner->problem->wellNames;
    bool result = false;
    // "*" goes with words starting in W, "FIELD" with F words ending in R or T, such as "FOPR",
    // "FWPT" or "FWCT".
    const bool allWells = (letterAt(t, 0) == 'W' && d == "*") ||
                          (letterAt(t, 0) == 'F' && (letterAt(t, 3) == 'R' || letterAt(t, 3) == 'T') && d == "FIELD");
    if (allWells) {
        bool ok = true;
        for (const std::string& w : wells) {
            // Control keys name single wells, so a field quantity is checked well by well: "FOPR"
            // looks for "WOPR:" plus each well name.
            if (ok) ok = noControlOverlap("W" + q + ":" + w);
            // Oil and gas production rates count as tied: a control on either one also conflicts
            // with a functional on the other.
            if (ok && q.find("GPR") != std::string::npos) ok = noControlOverlap("WOPR:" + w);
            if (ok && q.find("OPR") != std::string::npos) ok = noControlOverlap("WGPR:" + w);
            if (!ok) break;
        }
        result = ok && phasePresent(letterAt(t, 1));
    } else if (letterAt(t, 0) == 'W' && d != "FIELD" && d != "*") {
        for (const InputRegion* region : SimulatorData::instance().regionList) {
            for (const auto& [wellName, spec] : region->wellOptions.wellSpecs) {
                // Leaves only the inner loop, but result stays true, so the remaining regions are
                // left at their first record. One matching record that measures the quantity is
                // enough.
                if (result) break;
                if (wellName != d && spec.secondName != d) continue;
                result = recordMeasures(spec, t);
            }
        }
        bool o = noControlOverlap(t + ":" + d);
        if (o && t.find("GPR") != std::string::npos) o = noControlOverlap("WOPR:" + d);
        if (o && t.find("OPR") != std::string::npos) o = noControlOverlap("WGPR:" + d);
        result = result && o;
    }
    if (!result) Logger::instance().channel(2) << "Warning: Constraint " << name << " is inconsistent." << std::endl;
    domain = d;
    return result;
}

// ---- Objectives: tables and lists --------------------------------------------------

void Objectives::setup()
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const SimulatorData& d = SimulatorData::instance();
    const bool matching = s.optimizationType == OptimizationSettings::kHistoryMatching;
    const int phases = d.fluid.np;
    // History matching adds one slot after the phases, which holds the pressure weights.
    const int nPh = phases + (matching ? 1 : 0);
    const int nWells = static_cast<int>(problem->wellNames.size());

    // Surface densities relative to the largest, by phase slot.
    std::vector<double> relativeDensity(static_cast<std::size_t>(std::max(phases, 1)), 0.0);
    // Drops the density of an absent phase, whose index is negative and would otherwise be used as
    // a subscript.
    const auto putDensity = [&](int slot, double rho) {
        if (slot >= 0 && slot < phases) relativeDensity[static_cast<std::size_t>(slot)] = rho;
    };
    putDensity(waterPhaseIndex, d.fluid.waterPvt.surfaceDensity);
    putDensity(oilPhaseIndex, d.fluid.oilPvt.surfaceDensity);
    putDensity(gasPhaseIndex, d.fluid.gasPvt.surfaceDensity);
    const double largest = *std::max_element(relativeDensity.begin(), relativeDensity.end());
    // Skipped when no density is positive, which avoids dividing by zero. Densities of 1000 and
    // 800 become 1 and 0.8.
    if (largest > 0.0)
        for (double& r : relativeDensity) r /= largest;

    wellPhaseWeights.clear();
    discountRates.clear();
    saturationWeights.clear();
    for (std::size_t l = 0; l < s.objectiveTypes.size(); ++l) {
        // One table per objective in the settings, including those setupFunctionals later leaves
        // out, so that tableIndex stays valid. Entries run phase slot by phase slot, with all
        // wells inside a slot.
        wellPhaseWeights.emplace_back(static_cast<std::size_t>(nPh * nWells), 0.0);
        if (s.optimizationType == OptimizationSettings::kProductionOptimization)
            discountRates.emplace_back(static_cast<std::size_t>(nPh * nWells), 0.0);
        else
            saturationWeights.emplace_back(static_cast<std::size_t>(std::max(nPh - 1, 0)), 0.0);
        // An objective without a phase list gets zero components and keeps its all-zero tables.
        const std::size_t components = l < s.objectivePhases.size() ? s.objectivePhases[l].size() : 0;
        for (std::size_t j = 0; j < components; ++j) {
            const std::string& word = s.objectivePhases[l][j];
            const double weight = s.objectiveWeights[l][j];
            int slot = -1;
            if (word == "GAS") slot = gasPhaseIndex;
            else if (word == "WATER") slot = waterPhaseIndex;
            else if (word == "OIL") slot = oilPhaseIndex;
            else if (word == "PRESSURE") slot = nPh - 1;
            else if (word == "SATGAS" || word == "SATWATER" || word == "SATOIL") {
                const int p = word == "SATGAS" ? gasPhaseIndex : word == "SATWATER" ? waterPhaseIndex : oilPhaseIndex;
                if (p >= 0 && !saturationWeights.empty() && p < static_cast<int>(saturationWeights.back().size()))
                    saturationWeights.back()[static_cast<std::size_t>(p)] = weight;
                // Saturation weights are held per phase, not per well, so the well loop is
                // bypassed.
                continue;
            }
            // Reached with -1 for an unknown word or a phase the model lacks; the component then
            // adds nothing.
            if (slot < 0) continue;
            const bool injection = s.objectiveInjection[l][j];
            for (int k = 0; k < nWells; ++k) {
                const bool producer = problem->wellTypes[static_cast<std::size_t>(k)] == -1;
                const std::string& wellWord = s.objectiveWells[l][j];
                if (wellWord != problem->wellGroups[static_cast<std::size_t>(k)] && wellWord != "FIELD") continue;
                // Keeps producers for a production component and the other wells for an injection
                // one: the two flags being equal means the well is on the wrong side.
                if (injection == producer) continue;
                // With 5 wells, slot 1 and well 3 give entry 8.
                const auto at = static_cast<std::size_t>(slot * nWells + k);
                double w = weight;
                // The pressure slot is left out because relativeDensity has entries for phases
                // only. A relative density of 0.8 scales the weight by 0.64.
                if (matching && s.normalizeObjective && slot < nPh - 1)
                    w *= relativeDensity[static_cast<std::size_t>(slot)] * relativeDensity[static_cast<std::size_t>(slot)];
                // Assigned, not added: when two components reach the same slot and well, the later
                // one wins.
                wellPhaseWeights.back()[at] = w;
                if (s.optimizationType == OptimizationSettings::kProductionOptimization)
                    discountRates.back()[at] = s.objectiveDiscounts[l][j];
            }
        }
    }
    setupFunctionals("objectives");
    setupFunctionals("constraints");
    updateCounts();
}

// Must run again whenever either list changes size. All objectives count as one function, so 3
// constraints and 10 variables give 4 functions and 30 Jacobian entries. The product is taken in
// 64 bits.
void Objectives::updateCounts()
{
    numConstraints = static_cast<std::int64_t>(constraints.size());
    numObjectives = static_cast<std::int64_t>(objectives.size());
    numFunctions = numConstraints + 1;
    numJacobianEntries = numConstraints * static_cast<std::int64_t>(problem->variableCount);
}

void Objectives::setupFunctionals(const std::string& listWord)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const int lastStep = problem->scheduleStepCount - 1;
    if (listWord == "constraints") {
        constraints.clear();
        for (std::size_t i = 0; i < s.constraintNames.size(); ++i) {
            // The functional keeps a pointer to this object, which must therefore stay in place
            // while its lists are in use.
            Functional f(s.constraintNames[i], this);
            if (!f.setType()) continue;
            if (!f.hasBound) continue;
            // The price, discount and saturation tables exist per objective
            // only, so a net present value or a misfit cannot be bounded.
            if (f.kind == Fn_NPV || f.kind == Fn_LSM)
                fatalError(kExitInternalError, "Error: the constraint \"", f.name,
                           "\" bounds a net present value or a history misfit, which can only be an objective\n");
            f.bound = s.constraintBounds[i];
            // An explicit step list takes precedence over the first step and is used as given,
            // without clipping to lastStep.
            if (i < s.constraintSteps.size() && !s.constraintSteps[i].empty())
                f.setActiveAt(s.constraintSteps[i]);
            else
                f.setActiveAt(i < s.constraintFirstSteps.size() ? s.constraintFirstSteps[i] : 0, lastStep);
            // Has to come before setDomain, because noControlOverlap ends the run when it finds a
            // matching control and no steps.
            if (f.activeAt.empty()) continue;
            f.tableIndex = static_cast<int>(i);
            // Four characters of "MIN ", four of type word and three of " @ " make 11, so "MIN
            // WOPR @ P1" yields "P1". A shorter name yields an empty domain.
            const std::string d = f.name.size() > 11 ? f.name.substr(11) : std::string();
            if (f.setDomain(d)) constraints.push_back(f);
        }
        return;
    }
    objectives.clear();
    for (std::size_t i = 0; i < s.objectiveTypes.size(); ++i) {
        Functional f(s.objectiveTypes[i], this);
        if (!f.setType()) continue;
        // The last step is clipped to the schedule: 99 in a schedule of 12 steps becomes 11. An
        // objective starting after that gets no steps.
        f.setActiveAt(s.objectiveFirstSteps[i], std::min(s.objectiveLastSteps[i], lastStep));
        // An objective without steps is left out; the coefficient tables
        // stay indexed by the settings' position and every functional keeps
        // the index of its own entry.
        if (f.activeAt.empty()) continue;
        f.tableIndex = static_cast<int>(i);
        if (f.setDomain(s.objectiveDomains[i])) objectives.push_back(f);
    }
}
