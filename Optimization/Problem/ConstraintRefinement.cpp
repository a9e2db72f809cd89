// Refinement of the constraints after a first simulation: the extremes of
// every well and of the field per quantity, the steps where they are reached,
// and the splitting of a constraint whose extreme several wells or steps
// reach into constraints with one of them each.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"

namespace {

// Starting value of the minimum table. An entry still at 1e20 had no value recorded, and the
// report prints it as 0.
constexpr double kNoMinimum = 1e20;
// A divisor must exceed this before a ratio is formed; at or below it the ratio is set to 0.
constexpr double kRatioGuard = 1e-10;
// Relative to the value tested, with a strict comparison, so a value of 0 never counts as reaching
// an extreme. With a maximum of 200, 199.999 reaches it (0.001 < 0.002) and 199.99 does not.
constexpr double kReachedTolerance = 1e-5;
// Relative to the running extreme: at 200, wells up to 0.02 apart are still taken as tied.
constexpr double kTieTolerance = 1e-4;
constexpr double kNegligible = 1e-10;

// A phase index that is negative or past the end of the rates reads as 0, so callers need not test
// whether the phase exists.
double rateOf(const std::vector<double>& r, int slot)
{
    return slot >= 0 && slot < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(slot)] : 0.0;
}

// Per-quantity values of one well, or of the field from summed rates; the
// ratios from the (summed) production rates.
struct StepQuantities {
    // Indexed by the Fn_ enumerators and zeroed on construction, which lets the field's rates be
    // summed straight into it.
    double q[kFunctionalKindCount] = {};

    // Reads the oil, water and gas production rates, so those must be final before the call. For
    // the field this gives the ratio of the sums, not a mean of well ratios. Oil 60, water 40 and
    // gas 6000 give a liquid rate of 100, a gas-oil ratio of 100 and a water cut of 0.4.
    void ratios()
    {
        const double oil = q[Fn_OPR], water = q[Fn_WPR], gas = q[Fn_GPR];
        q[Fn_LPR] = oil + water;
        q[Fn_GOR] = oil > kRatioGuard ? gas / oil : 0.0;
        q[Fn_WCT] = oil + water > kRatioGuard ? water / (oil + water) : 0.0;
    }
};

// Splits signed phase rates by direction: negative is injected, positive is produced, and both are
// stored as magnitudes. A water rate of -500 becomes Fn_WIR = 500 and Fn_WPR = 0.
StepQuantities wellQuantities(const WellStateRecord& rec)
{
    StepQuantities s;
    const std::vector<double>& r = rec.vPhaseRatesAtSC;
    const auto injected = [&](int slot) { const double x = rateOf(r, slot); return x <= 0.0 ? -x : 0.0; };
    s.q[Fn_WIR] = injected(waterPhaseIndex);
    s.q[Fn_GIR] = injected(gasPhaseIndex);
    s.q[Fn_OIR] = injected(oilPhaseIndex);
    s.q[Fn_WPR] = std::max(rateOf(r, waterPhaseIndex), 0.0);
    s.q[Fn_GPR] = std::max(rateOf(r, gasPhaseIndex), 0.0);
    s.q[Fn_OPR] = std::max(rateOf(r, oilPhaseIndex), 0.0);
    s.ratios();
    if (rateOf(r, gasPhaseIndex) < 0.0) s.q[Fn_GOR] = 0.0;
    if (rateOf(r, waterPhaseIndex) < 0.0) s.q[Fn_WCT] = 0.0;
    s.q[Fn_BHP] = rec.vPressures.empty() ? 0.0 : rec.vPressures[0];
    return s;
}

// This and the next test are ranges over enumerator values, as are the loops over kinds below, so
// reordering the Fn_ enumerators changes which quantities a well or the field receives.
bool isInjectionKind(int k) { return k >= Fn_WIR && k <= Fn_OIR; }
bool isProductionKind(int k) { return k >= Fn_WPR && k <= Fn_LPR; }

// Several report steps can lie in one schedule step and record it repeatedly. The set operations
// in setupConstraints also need ascending input.
void sortUnique(std::vector<int>& v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Identity of a constraint when duplicates are dropped: its name followed by its active steps, so
// steps 2 and 5 end the key with "CS= 2 5 ".
std::string stepKey(const Functional& f)
{
    std::string key = f.name + " CS= ";
    for (int s : f.activeAt) key += std::to_string(s) + " ";
    return key;
}

} // namespace

// Fills the four tables afresh from the stored well states, so a simulation must have run. The
// value tables are indexed by kind, then well, with one extra last column for the field; the step
// tables are flat, with one block of kinds per well and the field's block last. The tables are
// also printed to the log.
void Objectives::constraintDataTable(std::vector<std::vector<double>>& maxTable,
                                     std::vector<std::vector<double>>& minTable,
                                     std::vector<std::vector<int>>& maxSteps, std::vector<std::vector<int>>& minSteps)
{
    const std::size_t nWells = problem->stepWellStates(0).size();
    // Maxima start at 0, so a negative value never becomes one.
    maxTable.assign(kFunctionalKindCount, std::vector<double>(nWells + 1, 0.0));
    minTable.assign(kFunctionalKindCount, std::vector<double>(nWells + 1, kNoMinimum));
    maxSteps.assign(nWells * kFunctionalKindCount + kFunctionalKindCount, {});
    minSteps.assign(nWells * kFunctionalKindCount + kFunctionalKindCount, {});
    // Passing w = nWells selects the field's block: with 3 wells it starts after 3 *
    // kFunctionalKindCount rows.
    const auto stepsAt = [](std::size_t w, int k) { return w * kFunctionalKindCount + static_cast<std::size_t>(k); };

    // Is quantity k of well i counted at schedule step t?
    const auto counted = [&](std::size_t i, int k, int t) {
        for (const Functional& c : constraints) {
            if (c.kind != k) continue;
            if (c.domain != "*" && c.domain != problem->wellNames[i] && c.domain != problem->wellGroups[i]) continue;
            // One covering constraint that is inactive at t is enough to exclude the step. Two
            // constraints of the same kind on a well, active at {0, 1} and {1, 2}, leave just step
            // 1. With no covering constraint, the step counts.
            if (std::find(c.activeAt.begin(), c.activeAt.end(), t) == c.activeAt.end()) return false;
        }
        return true;
    };
    // Type -1 takes the production kinds and type 1 the injection kinds; a well of another type
    // contributes its bottom hole pressure alone.
    const auto wellTakes = [](int type, int k) {
        return k == Fn_BHP || (type == -1 && isProductionKind(k)) || (type == 1 && isInjectionKind(k));
    };

    // The extremes must be complete before a step can be compared with them, hence the second run
    // over the same states.
    for (int pass = 1; pass <= 2; ++pass) {
        for (int s = 0; s < problem->reportStepCount; ++s) {
            // Steps are recorded as schedule steps, the numbering activeAt uses, while the states
            // are read by report step, from index s + 1.
            const int t = problem->intervalScheduleStep.at(static_cast<std::size_t>(s));
            const std::vector<WellStateRecord>& records = problem->stepWellStates(s + 1);
            StepQuantities field;
            for (std::size_t i = 0; i < records.size() && i < nWells; ++i) {
                const WellStateRecord& rec = records[i];
                // Without pressures the record is skipped, for the field sums as well.
                if (rec.vPressures.empty()) continue;
                const int type = rec.vIntData.empty() ? 0 : rec.vIntData[0];
                const StepQuantities w = wellQuantities(rec);
                for (int k = 0; k < kFunctionalKindCount; ++k) {
                    if (!wellTakes(type, k)) continue;
                    const double v = w.q[k];
                    if (pass == 1) {
                        if (!counted(i, k, t)) continue;
                        maxTable[k][i] = std::max(maxTable[k][i], v);
                        minTable[k][i] = std::min(minTable[k][i], v);
                    } else {
                        // The activity test is not repeated here, so inactive steps may be
                        // recorded too; setupConstraints removes them by intersecting with the
                        // constraint's activeAt.
                        if (std::fabs(v - maxTable[k][i]) < kReachedTolerance * v) maxSteps[stepsAt(i, k)].push_back(t);
                        if (std::fabs(v - minTable[k][i]) < kReachedTolerance * v) minSteps[stepsAt(i, k)].push_back(t);
                    }
                }
                // Just the phase rates are added. Liquid rate, gas-oil ratio and water cut cannot
                // be summed over wells and follow from ratios() after the loop.
                for (int k = Fn_WIR; k <= Fn_OPR; ++k)
                    if ((type == 1 && isInjectionKind(k)) || (type == -1 && isProductionKind(k))) field.q[k] += w.q[k];
            }
            field.ratios();
            for (int k = Fn_WIR; k <= Fn_LPR; ++k) {
                const double v = field.q[k];
                // Field extremes cover all report steps, whatever the constraints' active steps
                // are.
                if (pass == 1) {
                    maxTable[k][nWells] = std::max(maxTable[k][nWells], v);
                    minTable[k][nWells] = std::min(minTable[k][nWells], v);
                } else {
                    if (std::fabs(v - maxTable[k][nWells]) < kReachedTolerance * v) maxSteps[stepsAt(nWells, k)].push_back(t);
                    if (std::fabs(v - minTable[k][nWells]) < kReachedTolerance * v) minSteps[stepsAt(nWells, k)].push_back(t);
                }
            }
        }
    }
    for (auto& v : maxSteps) sortUnique(v);
    for (auto& v : minSteps) sortUnique(v);

    // The report.
    std::ostringstream out;
    out << std::fixed << std::setprecision(6);
    const auto row = [&](const char* label, int k, std::size_t w) {
        const double low = minTable[k][w] >= kNoMinimum ? 0.0 : minTable[k][w];
        out << std::left << std::setw(23) << label << std::right << " | " << std::setw(15) << low << " | "
            << std::setw(15) << maxTable[k][w] << " |\n";
    };
    const auto banner = [&](const std::string& text) {
        // Pads the text on the left with dashes to 61 characters, then restores the blank fill
        // that the rows depend on.
        out << std::setfill('-') << std::setw(61) << text << std::setfill(' ') << "\n";
    };
    out << "\n--------------------\nData for constraints\n--------------------\n"
        << std::setw(23) << "" << " | " << std::setw(15) << "min" << " | " << std::setw(15) << "max" << " |\n";
    const bool gas = gasPhaseIndex >= 0, water = waterPhaseIndex >= 0;
    for (std::size_t w = 0; w < nWells && w < problem->wellNames.size(); ++w) {
        banner("Well " + problem->wellNames[w] + "-");
        row("Bottom hole pressure", Fn_BHP, w);
        if (problem->wellTypes[w] == -1) {
            row("Oil production rate", Fn_OPR, w);
            row("Liquid production rate", Fn_LPR, w);
            if (gas) { row("Gas production rate", Fn_GPR, w); row("Gas oil ratio", Fn_GOR, w); }
            if (water) { row("Water production rate", Fn_WPR, w); row("Water cut", Fn_WCT, w); }
        } else {
            if (gas) row("Gas injection rate", Fn_GIR, w);
            if (water) row("Water injection rate", Fn_WIR, w);
        }
    }
    banner("Field-");
    row("Oil production rate", Fn_OPR, nWells);
    row("Liquid production rate", Fn_LPR, nWells);
    if (gas) {
        row("Gas production rate", Fn_GPR, nWells);
        row("Gas oil ratio", Fn_GOR, nWells);
        row("Gas injection rate", Fn_GIR, nWells);
    }
    if (water) {
        row("Water production rate", Fn_WPR, nWells);
        row("Water cut", Fn_WCT, nWells);
        row("Water injection rate", Fn_WIR, nWells);
    }
    out << std::string(61, '-') << "\n\n";
    Logger::instance().channel(1) << out.str();
}

// Takes the extremes from constraintDataTable, finds the wells tied at each constraint's extreme,
// and divides the constraint so that a resulting one holds a single tied well and at most one of
// the steps where that well reaches it. New constraints collect in a separate list, because
// growing the vector being iterated would invalidate the loop's reference.
void Objectives::setupConstraints()
{
    if (constraints.empty()) return;
    std::vector<std::vector<double>> maxTable, minTable;
    std::vector<std::vector<int>> maxSteps, minSteps;
    constraintDataTable(maxTable, minTable, maxSteps, minSteps);
    const std::vector<std::string>& names = problem->wellNames;
    // The last column belongs to the field, hence the minus 1.
    const std::size_t nWells = std::min(names.size(), maxTable.empty() ? 0 : maxTable[0].size() - 1);
    Logger& logger = Logger::instance();

    std::vector<Functional> appended;
    for (Functional& c : constraints) {
        const int k = c.kind;
        const std::string d = c.domain;
        // The sign of the bound picks the side: positive limits the maximum, zero or negative the
        // minimum.
        const bool isMax = c.bound > 0.0;
        const std::vector<std::vector<double>>& table = isMax ? maxTable : minTable;
        const std::vector<std::vector<int>>& steps = isMax ? maxSteps : minSteps;

        std::vector<std::size_t> tied;
        // A FIELD constraint has no wells to separate; its tie list stays empty and it passes
        // through unchanged.
        if (d != "FIELD") {
            double extreme = isMax ? 0.0 : kNoMinimum;
            for (std::size_t h = 0; h < nWells; ++h) {
                if (d != "*" && d != names[h] && d != problem->wellGroups[h]) continue;
                const double v = table[k][h];
                const bool joins = v > kNegligible && (isMax ? v >= extreme : v <= extreme);
                if (joins) {
                    // A clearly better value restarts the list, a nearly equal one joins it. For a
                    // maximum, wells at 100, 200 and 200.01 give {first}, then {second}, then
                    // {second, third}, since 0.01 is below 1e-4 * 200.
                    if (std::fabs(extreme - v) > kTieTolerance * extreme) tied.clear();
                    tied.push_back(h);
                    extreme = v;
                }
                if (names[h] == d) break;
            }
        }
        if (tied.empty()) continue;
        logger.channel(2) << "-- Resolving multiplicities in constraint: " << c.name << std::endl;

        // Must be ascending for the set operations below. It is a copy, so it holds the steps
        // before any change to c.
        const std::vector<int> A = c.activeAt;
        const std::string head = c.name.substr(0, 11);
        bool split = false;
        Functional first = c;
        for (std::size_t x = 0; x < tied.size(); ++x) {
            const std::size_t w = tied[x];
            const std::vector<int>& S = steps[w * kFunctionalKindCount + static_cast<std::size_t>(k)];
            std::vector<int> I, D;
            std::set_intersection(A.begin(), A.end(), S.begin(), S.end(), std::back_inserter(I));
            std::set_difference(A.begin(), A.end(), S.begin(), S.end(), std::back_inserter(D));
            Functional f = c;
            f.domain = names[w];
            // Adds the untied wells of the same domain, so tied wells never share a constraint. If
            // P1 and P2 tie in a group with P3, the domains become "P1 P3" and "P2 P3".
            for (std::size_t M = 0; M < nWells; ++M) {
                if (d != "*" && problem->wellGroups[M] != d) continue;
                if (std::find(tied.begin(), tied.end(), M) != tied.end()) continue;
                if (table[k][M] == 0.0) continue;
                f.domain += " " + names[M];
            }
            f.name = head + f.domain;
            const auto withSteps = [&](std::vector<int> s) {
                Functional g = f;
                sortUnique(s);
                g.activeAt = std::move(s);
                return g;
            };
            if (x == 0) {
                // With A = {1, 2, 3, 4} and the extreme at {2, 4}, D is {1, 3}: this appends {1,
                // 3, 4}, and {1, 2, 3} is kept below to replace the original.
                for (std::size_t m = 1; m < I.size(); ++m) {
                    std::vector<int> s = D;
                    s.push_back(I[m]);
                    appended.push_back(withSteps(s));
                    split = true;
                }
                std::vector<int> s = D;
                if (!I.empty()) s.push_back(I[0]);
                first = withSteps(s);
            } else if (I.empty()) {
                appended.push_back(withSteps(A));
            } else {
                // The original's place is reserved for the first tied well, so here even the first
                // reached step needs a new constraint.
                for (int step : I) {
                    std::vector<int> s = D;
                    s.push_back(step);
                    appended.push_back(withSteps(s));
                    split = true;
                }
            }
        }
        if (split) {
            c.activeAt = first.activeAt;
            c.domain = first.domain;
            c.name = first.name;
        }
    }

    std::vector<Functional> candidates = constraints;
    // Existing constraints go first, so they win over an appended duplicate and keep their order.
    candidates.insert(candidates.end(), appended.begin(), appended.end());
    std::vector<Functional> kept;
    std::vector<std::string> keys;
    LogChannel& channel = logger.channel(2);
    channel << std::endl << "-----------------" << std::endl << "Final constraints" << std::endl
            << "-----------------" << std::endl;
    for (const Functional& f : candidates) {
        const std::string key = stepKey(f);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        kept.push_back(f);
        logger.channel(2) << "\t" << key << std::endl;
    }
    constraints = std::move(kept);
    // Runs after the new list is in place, since the number of constraints may have changed.
    updateCounts();
    logger.channel(2) << std::endl;
}
