// The gradient check by finite differences: the finished gradient, with
// respect to the optimiser's variables, against the change of the objective
// and of every constraint in forward simulations at perturbed variables,
// either along one direction that perturbs every acting variable at once,
// or component by component in a table.

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

#include "Common/Logger.h"
#include "Common/Statistics.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Gradient/GradientEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Gradient/VariableSpace.h"
#include "Simulation/SimulationController.h"

// The setting checkKind selects the check and also sets its size. A value of 1 runs the
// single-direction check, and a value above 1 runs the component table and is passed on as the
// number of variables or step sizes to try, so 5 gives five of them. With 0 or a negative value
// nothing is simulated or logged. The gradient must hold one row per functional, the objective
// first, with one column per optimiser variable.
void GradientEvaluator::checkGradientByFiniteDifferences(const double* gradient)
{
    const int mode = OptimizationSettings::instance().checkKind;
    if (mode == 1) checkDirectionalDerivative(gradient);
    else if (mode > 1) checkGradientComponents(gradient);
}

// Adapts the evaluator to the free function below by wrapping the simulation, the row values and
// the applying of controls in callbacks. The names passed along fix how many gradient rows are
// compared.
void GradientEvaluator::checkDirectionalDerivative(const double* gradient)
{
    std::vector<double> base;
    // The row values are read before the reset and before any perturbed run, so they belong to the
    // point being checked. A one-sided scheme uses them as its reference, while the central scheme
    // overwrites its copy.
    rowValues(base);
    controller->resetForNewRun();
    std::vector<std::string> names;
    names.push_back(objectives->objectives.empty() ? std::string() : objectives->objectives.front().name);
    for (const Functional& f : objectives->constraints) names.push_back(f.name);
    // The check takes its row count from the number of names, so the list is cut or padded with
    // empty names to match the rows of the gradient.
    names.resize(rowCount());
    directionalDerivativeCheck(
        *problem, gradient, base, names, [this] { problem->simulate(); },
        [this](std::vector<double>& v) { rowValues(v); }, [this] { problem->applyControls(); });
}

// Moves all acting variables together, so the whole gradient is tested with one extra simulation
// for a one-sided scheme or two for the central one. Each row's change is compared with the dot
// product of its gradient row and the step. The starting variables are put back before the report,
// and the worst error is both stored in the statistics and returned.
double directionalDerivativeCheck(OptimizationProblem& problem, const double* gradient, std::vector<double> base,
                                  const std::vector<std::string>& rowNames, const std::function<void()>& simulate,
                                  const std::function<void(std::vector<double>&)>& values,
                                  const std::function<void()>& applyControls)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const VariableSpace space{problem, true};
    const std::size_t n = static_cast<std::size_t>(space.count());
    const std::size_t nFunc = rowNames.size();
    const double a = s.perturbationMin;
    const int scheme = s.checkScheme;

    std::vector<double> pert;
    std::vector<double> u;
    space.get(u);
    // Later loops index u up to n, so any entries the variable space did not supply are filled
    // with 0.
    u.resize(n, 0.0);
    const std::vector<double> start = u;

    // Central: -a |u| (backward point first); one-sided: the scheme's sign.
    std::vector<double> h(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double step = stepOf(a, u[k]);
        // For the central scheme h is negative. With u = 10 and a step of 0.1, h is -0.1,
        // shift(-1) moves to 10.1 for base and shift(2) then moves to 9.9 for pert. The change is
        // about -0.2 times the derivative, and the prediction carries the same sign because it
        // uses the same h.
        h[k] = scheme == 2 ? -step : scheme * step;
    }
    std::vector<bool> acts(n);
    // The flags are collected once, before any variable moves, so both shifts move exactly the
    // same set.
    for (std::size_t k = 0; k < n; ++k) acts[k] = variableActs(problem, static_cast<int>(k));
    const auto shift = [&](double factor) {
        for (std::size_t k = 0; k < n; ++k)
            if (acts[k]) u[k] += factor * h[k];
    };
    // The order matters: the variables must reach the problem before the run, and the values are
    // read only after it.
    const auto simulateAt = [&](std::vector<double>& v) {
        space.set(u);
        simulate();
        values(v);
    };
    if (scheme == 2) {
        shift(-1.0);
        simulateAt(base);
        // The factor is 2 because u already stands one step away on the other side of the start;
        // shift adds to the current u and not to the starting one.
        shift(2.0);
        simulateAt(pert);
    } else {
        shift(1.0);
        simulateAt(pert);
    }
    // Back at the starting variables exactly (shifting back would leave
    // rounding in them).
    u = start;
    space.set(u);

    // With the central scheme pert - base spans u - h .. u + h.
    const double factor = std::abs(scheme);
    double worst = 0.0;
    // Set after the simulations, whose reports set formats of their own.
    LogChannel& log = Logger::instance().channel(0);
    log.setFloatFormat(std::ios_base::scientific, 16);
    log << "\n\n";
    for (std::size_t j = 0; j < nFunc; ++j) {
        double pred = 0.0;
        // The sum runs over every variable, also those that shift left in place. A nonzero
        // gradient entry for a variable that does not act therefore appears as a disagreement.
        for (std::size_t k = 0; k < n; ++k) pred += gradient[j * n + k] * factor * h[k];
        // A row without a computed value counts as 0, so a short value vector cannot cause a read
        // past its end.
        const double diff = (j < pert.size() ? pert[j] : 0.0) - (j < base.size() ? base[j] : 0.0);
        // The objective's change is judged relatively unless it is at the
        // level of rounding; a constraint's only when it changes by more
        // than 1.
        const double switchAt = j == 0 ? 1e-14 : 1.0;
        // Above the threshold diff cannot be 0, so the division is defined. With diff 0.5 and pred
        // 0.4 the objective's error is |1 - 0.8| = 0.2, while a constraint stays below its
        // threshold of 1 and gets the absolute difference 0.1.
        const double relative = std::fabs(diff) > switchAt ? std::fabs(1.0 - pred / diff) : std::fabs(diff - pred);
        const bool shown = diff != 0.0 && pred != 0.0;
        // The quotient is inverted between the two kinds of row: for diff 0.5 and pred 0.4 the
        // objective shows 0.8 and a constraint 1.25. Both numbers must be nonzero, otherwise the
        // column prints "error".
        const double ratio = shown ? (j == 0 ? std::fabs(pred / diff) : std::fabs(diff / pred)) : 0.0;
        // Every row enters the verdict, the objective's included.
        worst = std::max(worst, std::isnan(relative) ? HUGE_VAL : relative);

        log << rowNames[j] << "\n" << std::string(57, '-') << std::string(65, '-') << "\n";
        log << "           J(u + h) - J(u)" << "                dJ(u)/du * h" << "                  relative error"
            << "                    ratio" << "\n";
        log << std::right << std::setw(30) << diff << std::setw(30) << pred << std::setw(30) << relative;
        if (shown) log << std::setw(30) << ratio;
        else log << std::setw(30) << "error";
        log << "\n\n" << "\n";
    }

    // The controls are rebuilt from the starting variables and applied again, so that what follows
    // does not work with perturbed controls.
    problem.setControlsFromVariables(u);
    applyControls();
    if (worst > s.testTolerance) log << "CONSISTENCY TEST FAILED" << "\n";
    Statistics::instance().consistencyError = worst;
    return worst;
}

// Copies the current numbers out of the functionals, so the snapshot keeps its values when later
// evaluations overwrite those stored in the objectives.
FunctionalValues FunctionalValues::of(const Objectives& objectives)
{
    FunctionalValues v;
    for (const Functional& f : objectives.objectives) v.objectives.push_back(f.value.value);
    for (const Functional& f : objectives.constraints) v.constraints.push_back(f.value.value);
    v.aggregate = objectives.aggregateValue;
    return v;
}

// Compares the gradient entry by entry. The quotient table has one row per functional and n
// columns; a column stands for a variable when the step is fixed, and for a step size when one
// variable is studied. Either use fits, because the number of tries is limited to the number of
// variables.
void GradientEvaluator::checkGradientComponents(const double* gradient)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const std::size_t n = static_cast<std::size_t>(VariableSpace{*problem, true}.count());
    std::vector<double> quotients(rowCount() * n, 0.0);
    std::vector<int> chosen;
    // The table shows the functionals' values at the point checked: they
    // are evaluated from its stored results before the perturbed
    // simulations overwrite them.
    std::vector<double> values;
    objectives->evaluate(objectives->objectives, values);
    if (objectives->numObjectives > 1) objectives->aggregateObjectives(values);
    if (objectives->numConstraints > 0) objectives->evaluate(objectives->constraints, values);
    const FunctionalValues base = FunctionalValues::of(*objectives);
    // checkKind goes in as the number of tries. The list comes back holding the tested variables,
    // or in a step study the variable followed by the index of its last step.
    finiteDifferenceGradient(quotients.data(), s.checkKind, chosen, s.checkScheme);
    reportGradientComparison(gradient, quotients.data(), chosen, base);
}

// Prints one block per gradient row and gathers the largest, smallest and mean relative error over
// all blocks. The settings must be the same as when the quotients were taken, since the meaning of
// the columns and the step sizes are worked out again from them.
void GradientEvaluator::reportGradientComparison(const double* gradient, const double* quotients,
                                                 const std::vector<int>& chosen, const FunctionalValues& base)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    LogChannel& log = Logger::instance().channel(0);
    log.setFloatFormat(std::ios_base::scientific, 16);
    const std::size_t n = static_cast<std::size_t>(VariableSpace{*problem, true}.count());
    const std::size_t nFunc = rowCount();
    const bool production = s.optimizationType == OptimizationSettings::kProductionOptimization;
    const bool named = !reduction.variableNames.empty();
    const double a = s.perturbationMin;
    const bool fixedStep = a == s.perturbationMax;

    // Step study: variable v over m' steps a ratio^i; one step is a itself.
    std::size_t v = 0, steps = 0;
    double ratio = 1.0;
    // An empty list means that no quotients were taken, so steps stays 0 and no study rows are
    // printed.
    if (!fixedStep && chosen.size() >= 2) {
        v = static_cast<std::size_t>(chosen[0]);
        steps = static_cast<std::size_t>(chosen[1]) + 1;
        // Recovers the growth factor used for the quotients. From 1e-6 to 1e-2 in five steps,
        // chosen[1] is 4 and the factor is (1e4)^(1/4) = 10. With a single step the factor stays
        // 1, which avoids dividing by 0.
        if (chosen[1] > 0) ratio = std::exp(std::log(s.perturbationMax / a) / chosen[1]);
    }

    const auto label = [&](std::size_t variable) {
        std::string text;
        if (named) {
            text = variable < reduction.variableNames.size() ? reduction.variableNames[variable] : std::string();
        } else {
            // The record that holds the variable, whatever the layout of
            // values per record.
            int r = problem->controlOfVariable(static_cast<int>(variable));
            if (r < 0) {
                // Without the problem's variable table: the record whose
                // values hold the column.
                std::size_t offset = 0;
                // Running totals locate the record. With records of 3 and 2 values, variable 3 is
                // not below 3 but is below 5, so it belongs to record 1.
                for (std::size_t k = 0; k < problem->controls.size() && r < 0; ++k) {
                    offset += problem->controls[k].values.size();
                    if (variable < offset) r = static_cast<int>(k);
                }
            }
            if (r >= 0) text = problem->controls[static_cast<std::size_t>(r)].key;
        }
        std::ostringstream out;
        out << std::left << std::setw(12) << text << " @ " << std::setw(3)
            << (production && !named ? std::to_string(problem->variableKey(static_cast<int>(variable))) : std::string("all"));
        return out.str();
    };
    // The acts marks of production optimisation: "NA" where the control
    // never acted at the key's step, "PA" where it acted at some replayed
    // steps only.
    const auto actsMark = [&](std::size_t variable) -> std::string {
        if (!production || named) return "";
        const int r = problem->controlOfVariable(static_cast<int>(variable));
        const int key = problem->variableKey(static_cast<int>(variable));
        if (r < 0 || key < 0) return "";
        const ControlParameter& c = problem->controls[static_cast<std::size_t>(r)];
        const std::size_t k = static_cast<std::size_t>(key);
        // A step beyond the end of the flag list counts as not acting, which yields "NA".
        const bool some = k < c.stepFlagsOr.size() && c.stepFlagsOr[k];
        const bool throughout = k < c.stepFlagsAnd.size() && c.stepFlagsAnd[k];
        if (!some) return "NA";
        return throughout ? "" : "PA";
    };

    double largest = 0.0, smallest = 1e16, sum = 0.0;
    std::size_t rows = 0;
    const auto valueAt = [](const std::vector<double>& values, std::size_t k) {
        return k < values.size() ? values[k] : 0.0;
    };
    for (std::size_t j = 0; j < nFunc; ++j) {
        // Each functional of the block with its value at the point checked.
        std::vector<std::pair<const Functional*, double>> functionals;
        // Row 0 covers all objectives together, as there is a single gradient row for them. Row j
        // above 0 belongs to constraint j - 1.
        if (j == 0)
            for (std::size_t k = 0; k < objectives->objectives.size(); ++k)
                functionals.emplace_back(&objectives->objectives[k], valueAt(base.objectives, k));
        else if (j - 1 < objectives->constraints.size())
            functionals.emplace_back(&objectives->constraints[j - 1], valueAt(base.constraints, j - 1));
        log << std::left;
        // With several objectives an extra "MO" line gives the aggregate value ahead of the
        // individual ones.
        if (j == 0 && functionals.size() > 1) {
            log << "\n" << "MO " << std::setw(15) << functionals.front().first->name << " | " << std::setw(24)
                << base.aggregate;
            if (!fixedStep) log << " | " << std::setw(24) << gradient[v];
        }
        for (const auto& [f, value] : functionals) {
            if (fixedStep) log << "\n";
            log << std::setw(18) << f->name << " | " << std::setw(24) << value << " | ";
            if (!fixedStep) log << std::setw(24) << gradient[j * n + v] << " | ";
            log << " @ " << f->domain << " ";
        }
        log << "\n" << std::string(72, '-') << "\n";
        log << (fixedStep ? "                            (dF/du,h)         | " : "                               h              | ")
            << "       F(u+h)-F(u)       | " << "     Absolute error      | " << "     Relative error      | " << "\n";

        const std::size_t count = fixedStep ? n : steps;
        for (std::size_t i = 0; i < count; ++i) {
            // Columns of untested variables still hold the initial 0 and would look like wrong
            // gradients, so they are skipped. The rows come out in variable order, not in the
            // order of drawing.
            if (fixedStep && std::find(chosen.begin(), chosen.end(), static_cast<int>(i)) == chosen.end()) continue;
            // In a step study i counts step sizes, so the gradient column stays at v while the
            // quotient column moves with i.
            const std::size_t variable = fixedStep ? i : v;
            const double g = gradient[j * n + variable];
            const double q = quotients[j * n + i];
            const double difference = std::fabs(q - g);
            // Both 0: the two agree exactly.
            const double scale = std::max(std::fabs(q), std::fabs(g));
            // Dividing by the larger magnitude keeps the error finite when only one side is 0: q =
            // 0 and g = 2 give 1. The infinite branch is left for NaN input, since a scale of 0
            // with ordinary numbers means a difference of 0.
            const double rel = difference == 0.0 ? 0.0 : scale > 0.0 ? difference / scale : HUGE_VAL;
            log << std::left << label(variable) << " | " << std::setw(24)
                << (fixedStep ? g : a * std::pow(ratio, static_cast<double>(i))) << " | " << std::setw(24) << q << " | "
                << std::setw(24) << difference << " | " << std::setw(24) << rel << " | " << actsMark(variable)
                << (rel > s.testTolerance ? "*" : "") << "\n";
            // NaN becomes infinity because std::max would otherwise drop it and the verdict would
            // miss the row.
            largest = std::max(largest, std::isnan(rel) ? HUGE_VAL : rel);
            smallest = std::min(smallest, rel);
            sum += rel;
            ++rows;
        }
    }
    // Undoes the left alignment set for the table, which would otherwise stay in force on the
    // shared channel.
    log << std::right;
    log << "\n\n" << "Maximum relative error = " << largest << "\n" << "Minimum relative error = " << smallest << "\n"
        << "Average relative error = " << (rows > 0 ? sum / static_cast<double>(rows) : 0.0) << "\n\n";
    if (largest > s.testTolerance) log << "CONSISTENCY TEST FAILED\n" << "\n";
    Statistics::instance().consistencyError = largest;
}
