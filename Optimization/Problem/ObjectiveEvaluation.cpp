// Evaluation of the functionals over the well states of the last simulation:
// rates, ratios and pressures as smooth extremes over wells and steps, the
// net present value, the totals and the history misfit as sums over steps,
// and the aggregation of several objectives into one.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Layout/PhaseIndices.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/FunctionalLayout.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"
#include "Simulation/SimulationController.h"
#include "ovrix/ADvector.h"

using ovrix::ADscalar;

namespace {

constexpr double kSmoothing = 1e-10;
// The floor lies far below kRatioGuard, so an oil rate that was only lifted to the floor still
// counts as a vanishing denominator.
constexpr double kRateFloor = 1e-20;
constexpr double kRatioGuard = 1e-10;

// An infinite or NaN rate counts as 0. In the misfit the residual is then minus the observed
// value, so the entry still contributes.
double finiteOrZero(double q) { return std::isfinite(q) ? q : 0.0; }

// A deviation of 0 means that the residual is used unscaled, which also avoids a division by zero.
double deviationOrOne(double s) { return s == 0.0 ? 1.0 : s; }

// The quantity of a producing kind from production rates (phase slots, or
// field sums) held in `r`; false when it does not exist (ratio with a
// vanishing denominator, or a kind with no production quantity).
bool productionQuantity(int kind, int slot, const std::vector<ADscalar>& r, ADscalar& q)
{
    // A slot of 0 or more names a phase rate directly. The ratio kinds and Fn_LPR arrive with -2
    // and go through the switch. A rate kind whose phase is absent has a negative slot too, so it
    // ends in the default branch with a warning.
    if (slot >= 0) {
        q = r[static_cast<std::size_t>(slot)];
        return true;
    }
    const int o = oilPhaseIndex, w = waterPhaseIndex, g = gasPhaseIndex;
    switch (kind) {
    case Fn_GOR:
        if (o < 0 || g < 0 || !(r[static_cast<std::size_t>(o)].value > kRatioGuard)) return false;
        q = r[static_cast<std::size_t>(g)] / r[static_cast<std::size_t>(o)];
        return true;
    case Fn_WCT: {
        if (o < 0 || w < 0) return false;
        const ADscalar& ro = r[static_cast<std::size_t>(o)];
        const ADscalar& rw = r[static_cast<std::size_t>(w)];
        // Written as a negated comparison so that a NaN sum is refused as well. Water 30 and oil
        // 70 give 0.3.
        if (!(ro.value + rw.value > kRatioGuard)) return false;
        q = rw / (ro + rw);
        return true;
    }
    case Fn_LPR:
        q = 0.0;
        if (o >= 0) q += r[static_cast<std::size_t>(o)];
        if (w >= 0) q += r[static_cast<std::size_t>(w)];
        return true;
    default:
        Logger::instance().channel(2) << "Warning: cannot use this constraint functional" << std::endl;
        return false;
    }
}

} // namespace

// ---- One step of a rate, ratio or pressure functional ------------------------------

void Objectives::constraintValue(int step, int kind, int phaseSlot, int sign, const std::string& domain, double bound,
                                 ADscalar& value)
{
    // Folds one step into value, which the caller carries from step to step. The size of the bound
    // is not used here: 0 switches the functional off, and the sign selects the smooth minimum
    // (negative) or maximum (positive).
    if (bound == 0.0) return;
    const int phases = SimulatorData::instance().fluid.np;
    const int nv = kind == Fn_BHP ? 1 : phases;
    rates_.resize(static_cast<std::size_t>(nv));
    // The member buffer is reused between calls, and a FIELD functional sums into it, so it has to
    // start from 0.
    for (ADscalar& r : rates_) r = 0.0;
    const bool isMin = bound < 0.0;
    const bool field = domain == "FIELD";
    // Record 0 is the initial state, so the result of step i is in record i + 1.
    const std::vector<WellStateRecord>& records = problem->stepWellStates(step + 1);
    const int wellCount = static_cast<int>(problem->wellNames.size());
    ADscalar q;
    for (std::size_t k = 0; k < records.size() && k < problem->wellNames.size(); ++k) {
        const WellStateRecord& rec = records[k];
        if (rec.vPressures.empty()) continue;
        const std::vector<double>& r = rec.vPhaseRatesAtSC;
        double sum = 0.0;
        for (double x : r) sum += x;
        // A well with this entry set is skipped only when its rates also sum to 0; one that still
        // flows is counted.
        if (rec.vIntData.size() > 2 && rec.vIntData[2] != 0 && sum == 0.0) continue;
        const DomainMatch match = wellDomainMatch(domain, problem->wellNames[k], problem->wellGroups[k]);
        if (match == DomainMatch::kNone) continue;
        const int type = rec.vIntData.empty() ? 0 : rec.vIntData[0];
        const auto index = [&](int slot) {
            return rateVariableIndex(match, step, static_cast<int>(k), slot, wellCount, nv);
        };
        q = 0.0;
        bool hasQuantity = false;
        // The pressure is used for either well type. With domain FIELD it is not merged into
        // value, neither here nor after the loop, so such a functional keeps its starting value.
        if (kind == Fn_BHP) {
            rates_[0] = rec.vPressures[0];
            rates_[0].makeIndependent(index(0));
            q = rates_[0];
            hasQuantity = true;
        } else if ((type == 1 && sign == 1) || (type == -1 && sign == -1)) {
            for (int j = 0; j < nv && j < static_cast<int>(r.size()); ++j) {
                const double amount = std::max(type == 1 ? -r[static_cast<std::size_t>(j)] : r[static_cast<std::size_t>(j)],
                                               kRateFloor);
                ADscalar& v = rates_[static_cast<std::size_t>(j)];
                // A field functional accumulates the wells' rates and forms its quantity once
                // after the loop. A well or group functional overwrites the rates, so each
                // matching well is compared on its own.
                if (field) v.value += amount;
                else v.value = amount;
                v.makeIndependent(index(j));
            }
            if (type == 1) {
                if (phaseSlot >= 0) {
                    q = rates_[static_cast<std::size_t>(phaseSlot)];
                    hasQuantity = true;
                }
            } else if (!field) {
                hasQuantity = productionQuantity(kind, phaseSlot, rates_, q);
            }
        }
        if (!field && hasQuantity) ovrix::adSmoothMinMax(isMin, value, q, kSmoothing);
    }
    // Ratios of a field come from the summed rates and not from averaging the wells: wells with
    // water 10, oil 90 and water 80, oil 20 give 90 / 200 = 0.45.
    if (field && kind != Fn_BHP) {
        const bool injection = sign == 1;
        bool hasQuantity = false;
        if (injection) {
            if (phaseSlot >= 0) {
                q = rates_[static_cast<std::size_t>(phaseSlot)];
                hasQuantity = true;
            }
        } else {
            hasQuantity = productionQuantity(kind, phaseSlot, rates_, q);
        }
        if (hasQuantity) ovrix::adSmoothMinMax(isMin, value, q, kSmoothing);
    }
}

// ---- Lists ---------------------------------------------------------------------------

void Objectives::evaluate(std::vector<Functional>& list, std::vector<double>& values)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    values.assign(list.size(), 0.0);
    // These buffers are cleared on entry for the constraint list as well, so a later constraint
    // evaluation wipes what the objectives left in them.
    if (csr.dataPcaActive) csr.simulatedData.assign(static_cast<std::size_t>(std::max(csr.dataCount, 0)), 0.0);
    if (s.outputPhaseObjectiveHistory) {
        // The well data kinds come first; with a saturation history one further slot per phase
        // follows them.
        std::size_t n = static_cast<std::size_t>(s.wellDataCount);
        if (s.saturationHistory) n += static_cast<std::size_t>(SimulatorData::instance().fluid.np);
        csr.objectiveByDataKind.assign(n, 0.0);
    }
    // Functionals build up their values over the steps, so a second evaluation without this reset
    // would add to the first.
    for (Functional& f : list) f.value = 0.0;
    for (int step = 0; step < problem->reportStepCount; ++step) evaluateStep(step, list, values);
    // The first objective of a history match: measured in the reduced data
    // space (PCADATA), then regularised (OPTREG).  Constraint lists keep
    // their values.
    if (&list != &objectives || values.empty()) return;
    if (csr.dataPcaActive) dataPcaMisfit(values);
    if (s.useRegularization) Regularization::instance().addRegularizationToObjective(values);
}

void Objectives::evaluateStep(int step, std::vector<Functional>& list, std::vector<double>& values)
{
    const int t = problem->intervalScheduleStep.at(static_cast<std::size_t>(step));
    for (std::size_t b = 0; b < list.size(); ++b) {
        Functional& f = list[b];
        // A functional takes part only in steps whose schedule step it lists; in other steps its
        // value and its entry in values stay as they are.
        if (std::find(f.activeAt.begin(), f.activeAt.end(), t) == f.activeAt.end()) continue;
        const double bound = f.kind == Fn_NPV || f.kind == Fn_LSM ? 1.0 : f.bound;
        switch (f.kind) {
        case Fn_WIR: constraintValue(step, f.kind, waterPhaseIndex, 1, f.domain, bound, f.value); break;
        case Fn_GIR: constraintValue(step, f.kind, gasPhaseIndex, 1, f.domain, bound, f.value); break;
        case Fn_OIR: constraintValue(step, f.kind, oilPhaseIndex, 1, f.domain, bound, f.value); break;
        case Fn_WPR: constraintValue(step, f.kind, waterPhaseIndex, -1, f.domain, bound, f.value); break;
        case Fn_GPR: constraintValue(step, f.kind, gasPhaseIndex, -1, f.domain, bound, f.value); break;
        case Fn_OPR: constraintValue(step, f.kind, oilPhaseIndex, -1, f.domain, bound, f.value); break;
        case Fn_GOR:
        case Fn_WCT:
        case Fn_LPR:
        case Fn_BHP: constraintValue(step, f.kind, -2, -1, f.domain, bound, f.value); break;
        case Fn_NPV: {
            const auto h = static_cast<std::size_t>(f.tableIndex);
            // Only the plain number is accumulated here; the derivatives stored with f.value are
            // not touched.
            f.value.value += npvAndMisfitTerm(step, Fn_NPV, wellPhaseWeights.at(h), discountRates.at(h));
            break;
        }
        case Fn_LSM: {
            const auto h = static_cast<std::size_t>(f.tableIndex);
            f.value.value += npvAndMisfitTerm(step, Fn_LSM, wellPhaseWeights.at(h), saturationWeights.at(h));
            break;
        }
        case Fn_ZERO: f.value = 0.0; break;
        case Fn_WIT:
        case Fn_WPT:
        case Fn_OPT:
        case Fn_GPT:
        case Fn_GIT: {
            // A total is computed as a net present value with prices of 1 or -1 and a discount
            // rate of 0, so it needs no summation code of its own.
            const std::vector<double> prices = totalPriceTable(f.kind);
            const std::vector<double> noDiscount(prices.size(), 0.0);
            f.value.value += npvAndMisfitTerm(step, Fn_NPV, prices, noDiscount);
            break;
        }
        default: {
            Logger& logger = Logger::instance();
            logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel())
                << "Objectives Fn_ default case in switch\n";
            continue;
        }
        }
        // Assigned rather than added, because f.value already holds the running result over the
        // steps so far.
        values[b] = f.value.value;
    }
}

void Objectives::evaluateObjectives(std::vector<double>& values)
{
    evaluate(objectives, values);
    // The history is written before the aggregation, which replaces values[0] by the combined
    // value.
    if (OptimizationSettings::instance().outputObjectiveDetails) writeObjectiveHistory(values);
    if (numObjectives > 1) aggregateObjectives(values);
}

void Objectives::appendConstraintValues(std::vector<double>& values)
{
    if (numConstraints == 0) return;
    std::vector<double> c;
    evaluate(constraints, c);
    values.insert(values.end(), c.begin(), c.end());
}

// Keeps no value list for the caller: the results stay in the functionals and in aggregateValue.
// With a single objective there is nothing to combine, so the objective list is not evaluated.
void Objectives::evaluateAll()
{
    std::vector<double> values;
    if (numObjectives > 1) {
        evaluate(objectives, values);
        aggregateObjectives(values);
    }
    if (numConstraints > 0) evaluate(constraints, values);
}

// ---- Net present value, totals and misfit -------------------------------------------

bool Objectives::isObservationStep(int i) const
{
    const std::vector<int>& map = problem->intervalScheduleStep;
    const auto at = static_cast<std::size_t>(i);
    // Several report intervals can share one schedule step, and observations are compared only at
    // the last of them. For the map 0, 0, 1, 1, 1 these are intervals 1 and 4.
    return at + 1 >= map.size() || map[at] != map[at + 1];
}

std::vector<double> Objectives::totalPriceTable(int kind) const
{
    const int phases = SimulatorData::instance().fluid.np;
    const int nW = static_cast<int>(problem->wellTypes.size());
    // Prices are stored phase by phase, at slot * nW + w, the layout in which npvAndMisfitTerm
    // reads them. The well count here must therefore equal the number of well records there.
    std::vector<double> prices(static_cast<std::size_t>(phases * nW), 0.0);
    int slot = -1;
    int wellType = 0;
    double price = 0.0;
    switch (kind) {
    // Injectors carry negative rates, so the price -1 turns the injected total into a positive
    // number.
    case Fn_WIT: slot = waterPhaseIndex; wellType = 1; price = -1.0; break;
    case Fn_WPT: slot = waterPhaseIndex; wellType = -1; price = 1.0; break;
    case Fn_OPT: slot = oilPhaseIndex; wellType = -1; price = 1.0; break;
    case Fn_GPT: slot = gasPhaseIndex; wellType = -1; price = 1.0; break;
    case Fn_GIT: slot = gasPhaseIndex; wellType = 1; price = -1.0; break;
    default: return prices;
    }
    if (slot < 0) return prices;
    for (int w = 0; w < nW; ++w)
        if (problem->wellTypes[static_cast<std::size_t>(w)] == wellType)
            prices[static_cast<std::size_t>(slot * nW + w)] = price;
    return prices;
}

double Objectives::npvAndMisfitTerm(int i, int kind, const std::vector<double>& cf, const std::vector<double>& second)
{
    if (kind != Fn_NPV && kind != Fn_LSM)
        fatalError("Error: no existing type of optimization is defined.\n", kExitInternalError);
    // Leaves before the saturation part as well, so the costly reload of cell states happens only
    // at observation steps.
    if (kind == Fn_LSM && !isObservationStep(i)) return 0.0;
    const OptimizationSettings& s = OptimizationSettings::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const std::vector<WellStateRecord>& records = problem->stepWellStates(i + 1);
    const std::size_t nW = records.size();
    // Time weights and record times are numbered like the stored records, hence the shift by one;
    // the schedule map is numbered by interval.
    const double delta = problem->timeWeights.at(static_cast<std::size_t>(i) + 1);
    const double time = problem->recordTimes.at(static_cast<std::size_t>(i) + 1);
    const auto k = static_cast<std::size_t>(problem->intervalScheduleStep.at(static_cast<std::size_t>(i)));
    const std::size_t m = static_cast<std::size_t>(s.wellDataCount);
    const bool misfit = kind == Fn_LSM;
    const auto misfitSum = [&](std::size_t q, double residual) {
        if (s.outputPhaseObjectiveHistory && q < csr.objectiveByDataKind.size())
            csr.objectiveByDataKind[q] += residual * residual;
    };
    const auto simulated = [&](std::size_t at, double x) {
        if (csr.dataPcaActive && at < csr.simulatedData.size()) csr.simulatedData[at] = x;
    };

    double term = 0.0;
    for (std::size_t w = 0; w < nW; ++w) {
        const WellStateRecord& rec = records[w];
        if (rec.vPressures.empty()) continue;
        if (misfit) {
            // A well with a stored pressure took part in the simulation, so a history that calls
            // it NON_ACTIVE contradicts the run and ends it. IGNORED wells are left out of the
            // misfit and keep 0 in simulatedData.
            const std::string& status = problem->historyWellStates.at(k).at(w);
            if (status == "NON_ACTIVE")
                fatalError("Error: well state ACTIVE is inconsistent with the history!\n", kExitInternalError);
            if (status == "IGNORED") continue;
        }
        const int type = rec.vIntData.empty() ? 0 : rec.vIntData[0];
        const std::size_t np = rec.vPhaseRatesAtSC.size();
        for (std::size_t p = 0; p < np; ++p) {
            const double q = finiteOrZero(rec.vPhaseRatesAtSC[p]);
            // Weights and prices lie phase by phase, history data well by well. With 3 wells, 3
            // phases and 4 data per well, the pressure of well 1 has its weight at 3 * 3 + 1 = 10
            // and its observation at 1 * 4 + 3 = 7.
            const std::size_t at = p * nW + w;
            if (!misfit) {
                // A rate against the well's own direction, such as backflow into a producer, earns
                // and costs nothing.
                const bool signMatches = type == -1 ? q >= 0.0 : q <= 0.0;
                if (!signMatches) continue;
                // The discount rate is per year and the time is in days. At a rate of 0.1 after
                // 730 days the divisor is 1.1 squared, or 1.21, so price 50, time weight 10 and
                // rate 121 give 50000.
                const double discount = std::pow(1.0 + second.at(at), time / 365.0);
                term += cf.at(at) * delta / discount * q;
            } else {
                const double dev = deviationOrOne(problem->historyDeviations.at(k).at(w * m + p));
                const double res = q - problem->observedHistory.at(k).at(w * m + p);
                term += cf.at(at) * res * res / (dev * dev);
                // Simulated data are ordered by schedule step, then well, then data kind. With 3
                // wells and 4 data each, the first datum of well 1 in step 2 is at (2 * 3 + 1) * 4
                // = 28.
                simulated((k * nW + w) * m + p, q);
                misfitSum(p, res);
            }
        }
        if (misfit) {
            const double pressure = rec.vPressures[0];
            const double dev = deviationOrOne(problem->historyDeviations.at(k).at(w * m + m - 1));
            const double res = pressure - problem->observedHistory.at(k).at(w * m + m - 1);
            term += cf.at(np * nW + w) * res * res / (dev * dev);
            simulated((k * nW + w) * m + m - 1, pressure);
            misfitSum(m - 1, res);
        }
    }
    // For the misfit, second holds the saturation weights, one per phase, and not discount rates.
    if (misfit && s.saturationHistory && k < problem->saturationHistory.size() &&
        !problem->saturationHistory[k].empty())
        term += saturationMisfit(i, static_cast<int>(k), second);
    return term;
}

double Objectives::saturationMisfit(int i, int k, const std::vector<double>& weights)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    SimulationModel& model = *controller->models().at(0);
    // The stored record must be loaded before the cells are read. This overwrites the cell state
    // of model 0, so code that runs afterwards finds the state of record i + 1 there.
    problem->results.loadCellState(model, s.resultsFileName, i + 1);
    const LevelRecord& cells = model.levels.levels.at(0);
    const std::size_t width = cells.width();
    const std::vector<double>& observed = problem->saturationHistory.at(static_cast<std::size_t>(k));
    const std::size_t phases = weights.size();
    // The cell count comes from the observed data, which hold one block of cells per phase. The
    // number of weights must therefore equal the number of phases in the history.
    const std::size_t nCells = phases == 0 ? 0 : observed.size() / phases;
    const std::size_t m = static_cast<std::size_t>(s.wellDataCount);
    const std::size_t offset =
        csr.dataPcaActive ? static_cast<std::size_t>(csr.observedDataOffsets.at(static_cast<std::size_t>(k))) : 0;
    double term = 0.0;
    for (std::size_t e = 0; e < nCells; ++e) {
        for (std::size_t p = 0; p < phases; ++p) {
            const std::size_t at = p * nCells + e;
            const double obs = observed[at];
            // The model stores its values cell by cell, with width entries per cell, while the
            // observations are stored phase by phase; at is not a valid index into the model's
            // row.
            const double saturation = cells.variables[e * width + CellPropertyLayout::SAT + p].value;
            if (obs > ControlSpaceReduction::kUnmeasuredSaturation) {
                // Without given deviations the 0.0 is turned into 1 by deviationOrOne, so the
                // residual stays unscaled.
                const double dev = deviationOrOne(s.saturationDeviationsGiven
                                                      ? problem->saturationDeviations.at(static_cast<std::size_t>(k)).at(at)
                                                      : 0.0);
                const double res = saturation - obs;
                term += weights[p] * res * res / (dev * dev);
                if (s.outputPhaseObjectiveHistory && m + p < csr.objectiveByDataKind.size())
                    csr.objectiveByDataKind[m + p] += res * res;
            }
            // An unmeasured cell carries the same marker as its observed
            // entry, so it adds nothing to the data misfit.
            if (csr.dataPcaActive && offset + at < csr.simulatedData.size())
                csr.simulatedData[offset + at] =
                    obs > ControlSpaceReduction::kUnmeasuredSaturation ? saturation
                                                                       : ControlSpaceReduction::kUnmeasuredSaturation;
        }
    }
    return term;
}

// ---- Aggregation ------------------------------------------------------------------------

void Objectives::aggregateObjectives(std::vector<double>& values)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    const std::string& method = s.decisionMaker;
    // A reference into the settings: defaults filled in below remain there for later evaluations.
    std::vector<double>& w = s.decisionMakerParameters;
    const std::size_t n = static_cast<std::size_t>(numObjectives);
    const bool firstIsMisfit = objectives.front().kind == Fn_LSM;
    const double sgn = firstIsMisfit ? 1.0 : -1.0;
    std::vector<ADscalar> f(n);
    for (std::size_t u = 0; u < n; ++u) {
        // Takes the numbers from values because the data-space misfit and the regularisation are
        // applied there. Each objective becomes an independent variable, so the derivatives of A
        // show how strongly it depends on each one.
        f[u] = values[u];
        f[u].makeIndependent(u);
    }
    ADscalar A = f[0];
    if (method == "SOFTMINMAX") {
        if (w.empty())
            fatalError("Error: OPTMCDM SOFTMINMAX needs its smoothing parameter as a number after the method.\n",
                       kExitInputError);
        // Misfits are combined by a smooth maximum and other objectives by a smooth minimum, so
        // the worst one governs the result.
        for (std::size_t u = 1; u < n; ++u) ovrix::adSmoothMinMax(!firstIsMisfit, A, f[u], w[0]);
    } else if (method == "WEIGHTSUM") {
        // Too few weights are replaced as a whole: two objectives with one given weight both get
        // 0.5.
        if (w.size() < n) w.assign(n, 1.0 / static_cast<double>(n));
        A = f[0] * w[0];
        for (std::size_t u = 1; u < n; ++u) A += ADscalar(f[u] * w[u]);
    } else if (method == "SQPROD" || method == "P-METRIC" || method == "INF-METRIC") {
        // The parameters are n reference values, n scales and one last number p. If references and
        // scales are incomplete, the defaults are 0 and 1; p becomes 1 when it is missing.
        if (w.size() < 2 * n) {
            w.assign(n, 0.0);
            w.resize(2 * n + 1, 1.0);
        }
        w.resize(2 * n + 1, 1.0);
        const double p = w[2 * n];
        // A term measures how much worse an objective is than its reference, divided by its scale.
        // For a maximised value of 120 with reference 150 and scale 50 it is (120 - 150) * (-1 /
        // 50) = 0.6. Terms that are not positive drop out of the combination.
        const auto term = [&](std::size_t u) { return ADscalar((f[u] - w[u]) * (sgn / w[n + u])); };
        ADscalar t = term(0);
        // A first term that drops out leaves the neutral element of the method: 1 for the product,
        // 0 for the sum and the maximum.
        if (method == "SQPROD") A = t.value > 0.0 ? ADscalar(ovrix::pow(t, p)) : ADscalar(1.0);
        else if (method == "P-METRIC") A = t.value > 0.0 ? ADscalar(ovrix::pow(t, p)) : ADscalar(0.0);
        else A = t.value > 0.0 ? t : ADscalar(0.0);
        ADscalar M = A;
        for (std::size_t u = 1; u < n; ++u) {
            t = term(u);
            if (!(t.value > 0.0)) continue;
            if (method == "SQPROD") {
                const ADscalar product = A * ovrix::pow(t, p);
                A = product;
            } else if (method == "P-METRIC") {
                // Terms 0.6 and 0.8 with p = 2 add up to 0.36 + 0.64 = 1.
                A += ADscalar(ovrix::pow(t, p));
            } else {
                ovrix::adSmoothMinMax(false, A, t, kSmoothing);
                M += t;
            }
        }
        if (method == "INF-METRIC") {
            // A is the smooth maximum and M the sum of the positive terms. Terms 0.6 and 0.8 with
            // p = 0.1 give about 0.8 + 0.14 = 0.94. The factor sgn then makes it negative for
            // maximised objectives, so a smaller shortfall is a larger value.
            const ADscalar total = (A + M * p) * sgn;
            A = total;
        } else {
            A *= sgn;
        }
    } else {
        fatalError(kExitInputError, "Undefined Decision Maker: ", method, "\n");
    }

    // The first functional receives the derivatives of the aggregate but keeps its own value,
    // while values[0] and aggregateValue carry the combined number. The own value has to be saved
    // before values[0] is overwritten, and the report below prints it.
    const double own = values[0];
    aggregateValue = A.value;
    objectives.front().value = A;
    objectives.front().value.value = own;
    values[0] = A.value;

    double total = 0.0;
    for (std::size_t u = 0; u < n; ++u) total += A.derivative(u);
    std::ostringstream report;
    report << std::setprecision(5) << "\n" << std::string(51, '=') << "\n"
           << "Multiobjective: " << std::scientific << A.value << "\n";
    for (std::size_t u = 0; u < n; ++u) {
        // The share is the objective's part of the summed derivatives: 0.3 and 0.1 give 0.75 and
        // 0.25. A sum of 0 reports 0 for each objective instead of dividing by it.
        const double share = total != 0.0 ? A.derivative(u) / total : 0.0;
        report << "Objective #" << u << ": " << std::scientific << std::setw(14) << (u == 0 ? own : values[u])
               << ", Articulation: " << std::defaultfloat << std::setw(5) << share << "\n";
    }
    report << std::string(51, '=') << "\n\n";
    Logger::instance().channel(1) << report.str();
}
