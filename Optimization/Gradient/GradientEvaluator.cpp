// The gradient evaluator: the dispatch between finite differences and the
// adjoint sweep, the finite-difference gradient, the regularisation and
// mapping of the result, the gradient file and the timing report.

#include "Optimization/Gradient/GradientEvaluator.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Gradient/AdjointContext.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/RandomGenerator.h"
#include "Optimization/Problem/Regularization.h"
#include "Optimization/Gradient/VariableSpace.h"
#include "Simulation/SimulationController.h"

namespace {

// Announces the variable about to be perturbed, counting from 1, so index 0 of 5 reads "1/5". The
// text is padded to 38 characters, which with the closing " @@@" matches the 42 of the rule.
void writeBanner(int v, int nVars)
{
    Logger& logger = Logger::instance();
    const std::string rule(42, '@');
    const std::string text = "@@@      control # " + std::to_string(v + 1) + "/" + std::to_string(nVars);
    logger.channel(1) << "\n" << rule << "\n";
    logger.channel(1) << rule << "\n";
    logger.channel(0) << std::left << std::setw(38) << text << " @@@\n";
    logger.channel(1) << rule << "\n";
    logger.channel(1) << std::right << rule << "\n\n";
}

} // namespace

// Fills out with difference quotients, one row per functional and nVars columns, so the caller
// must provide space for every row times every variable. Equal minimum and maximum perturbations
// test several variables with one step; otherwise one variable is tested with several steps.
// Columns that are not visited keep what the caller put there, and the variables are restored at
// the end.
void finiteDifferenceQuotients(OptimizationProblem& problem, bool mapped, int scheme, double* out, int requested,
                               std::vector<int>& chosen, const std::function<void()>& simulate,
                               const std::function<void(std::vector<double>&)>& values)
{
    const VariableSpace space{problem, mapped};
    const OptimizationSettings& s = OptimizationSettings::instance();
    const double h = s.perturbationMin;
    const double hMax = s.perturbationMax;
    const bool fixedStep = h == hMax;

    std::vector<double> base, lower, pert;
    // No run is made for the reference point, so the stored results must already belong to the
    // current variables. The length of this vector also fixes the number of rows.
    values(base);
    const std::size_t rows = base.size();
    const int nVars = space.count();
    const int n = std::min(requested, nVars);
    // Leaves before the modulo by nVars below, which would divide by 0 in a problem without
    // variables. The caller's list stays as it was.
    if (n <= 0) return;
    std::vector<double> x;
    space.get(x);

    int studied = 0;
    double ratio = 1.0;
    if (fixedStep) {
        chosen.resize(static_cast<std::size_t>(n), -1);
    } else {
        const int r = randomInteger() % nVars;
        // A caller can name the variable to study through the first entry of chosen; an empty list
        // takes the random one. The number is drawn in both cases, so the generator advances
        // equally.
        studied = chosen.empty() ? r : chosen.front();
        chosen = {studied, n - 1};
        // One step of the study is h itself.
        ratio = n > 1 ? std::pow(hMax / h, 1.0 / (n - 1)) : 1.0;
    }

    for (int i = 0; i < n; ++i) {
        int v = 0, column = 0;
        double hStep = h;
        if (fixedStep) {
            if (n == nVars) {
                v = i;
            } else {
                // Draws again until the variable is new, so none is tested twice. An unused one is
                // always left, because this branch runs only when n is smaller than nVars.
                do {
                    v = randomInteger() % nVars;
                } while (std::find(chosen.begin(), chosen.end(), v) != chosen.end());
            }
            chosen[static_cast<std::size_t>(i)] = v;
            column = v;
        } else {
            v = studied;
            hStep = h * std::pow(ratio, i);
            column = i;
        }
        writeBanner(v, nVars);

        const double x0 = x[static_cast<std::size_t>(v)];
        const bool acts = variableActs(problem, v);
        const double step = stepOf(hStep, x0);
        // The divisor keeps its sign. For F = x * x at 10 with step 0.1, scheme -1 gives (98.01 -
        // 100) / -0.1 = 19.9, and the central scheme gives (102.01 - 98.01) / 0.2 = 20.
        double delta = scheme * step;
        const std::vector<double>* from = &base;
        if (scheme == 2) {
            delta = 2.0 * step;
            if (acts) {
                x[static_cast<std::size_t>(v)] = x0 - step;
                space.set(x);
                simulate();
                values(lower);
                // The central scheme subtracts the value at the lower point, so the reference is
                // switched away from base for this variable only.
                from = &lower;
            }
            x[static_cast<std::size_t>(v)] = x0 + step;
        } else {
            x[static_cast<std::size_t>(v)] = x0 + delta;
        }
        // A variable that does not act costs no simulation, and its quotient is set to 0 below.
        if (acts) {
            space.set(x);
            simulate();
            values(pert);
        }
        // The saved value is put back instead of subtracting the step, so no rounding builds up
        // and the next variable is perturbed alone.
        x[static_cast<std::size_t>(v)] = x0;
        for (std::size_t k = 0; k < rows; ++k)
            out[static_cast<std::size_t>(column) + k * static_cast<std::size_t>(nVars)] =
                acts ? (pert[k] - (*from)[k]) / delta : 0.0;
    }
    // The loop resets only the local vector; this call hands the starting variables back to the
    // problem. The stored results still come from the last perturbed run, so a caller that needs
    // them at the start has to simulate again.
    space.set(x);
}

// Both the controller and the problem are dereferenced to build the adjoint context, so neither
// pointer may be null. The gradient method is read from the settings at this point and kept in
// finiteDifferences, which computeGradient tests.
GradientEvaluator::GradientEvaluator(SimulationController* c, OptimizationProblem* p, Objectives* o)
    : controller(c), problem(p), objectives(o), adjointContext(std::make_unique<AdjointContext>(*c, *p))
{
    OptimizationSettings& s = OptimizationSettings::instance();
    s.adjointRegionIndex = 0;
    finiteDifferences = s.gradientMethod == "FINITE_DIFFERENCES" ? 1 : 0;
}

// Defined in this file, where AdjointContext is a complete type, as deleting the owned context
// requires.
GradientEvaluator::~GradientEvaluator() = default;

// One row for the objective, however many objectives are combined, plus one per constraint: three
// constraints give four rows.
std::size_t GradientEvaluator::rowCount() const
{
    return static_cast<std::size_t>(objectives->numConstraints) + 1;
}

// Counts raw control values over all records. This is the row width of the adjoint result and can
// differ from the number of optimiser variables when a mapping is active.
std::size_t GradientEvaluator::controlCount() const
{
    std::size_t n = 0;
    for (const ControlParameter& c : problem->controls) n += c.values.size();
    return n;
}

void GradientEvaluator::rowValues(std::vector<double>& values) const
{
    std::vector<double> objective;
    objectives->evaluateObjectives(objective);
    // A 0 stands in when there is no objective, so constraint j always sits at index j + 1, in
    // line with the gradient rows.
    values.assign(1, objective.empty() ? 0.0 : objective.front());
    objectives->appendConstraintValues(values);
}

void GradientEvaluator::finiteDifferenceGradient(double* out, int requested, std::vector<int>& chosen, int scheme)
{
    finiteDifferenceQuotients(
        *problem, true, scheme, out, requested, chosen, [this] { problem->simulate(); },
        [this](std::vector<double>& v) { rowValues(v); });
}

// Fills result either from finite differences or from the adjoint sweep, with respect to the
// optimiser's variables or the control values as toVariables asks. Rows follow one another, the
// objective first. When a mapping is active only the objective row is delivered on the
// finite-difference path, and on the adjoint path the constraint rows are not copied.
void GradientEvaluator::computeGradient(double* result, bool toVariables)
{
    OptimizationSettings& s = OptimizationSettings::instance();
    Regularization& regularization = Regularization::instance();
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    const std::size_t nFunc = rowCount();
    const std::size_t nControls = controlCount();
    const bool mapped = toVariables && reduction.mappingActive && !reduction.mappingChain.empty();

    if (finiteDifferences == 1) {
        // The quotients are taken in the space the caller asked for: with
        // respect to the optimiser's variables when mapped, else the control
        // values.  The objective values already hold the regularisation term
        // (Objectives::evaluate), so the quotients are the gradient of the
        // regularised objective and are neither scaled nor mapped again.
        const std::size_t steps =
            static_cast<std::size_t>(std::max({problem->controlStepCount, problem->scheduleStepCount, 1}));
        // The finite-difference path has no adjoint sweep behind it, so the flags are set here for
        // all steps; the gradient table reads them for its acts marks.
        for (ControlParameter& c : problem->controls) c.stepFlagsOr.assign(steps, true);
        const VariableSpace space{*problem, mapped};
        const std::size_t width = static_cast<std::size_t>(space.count());
        std::vector<double> g(nFunc * width, 0.0);
        std::vector<int> chosen;
        finiteDifferenceQuotients(
            *problem, mapped, s.finiteDifferenceScheme, g.data(), static_cast<int>(width), chosen,
            [this] { problem->simulate(); },
            [this](std::vector<double>& v) { rowValues(v); });
        // The last run used a perturbed variable, so the simulation is repeated to bring the
        // stored results back to the starting point.
        problem->simulate();
        std::copy(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(mapped ? width : g.size()), result);
        return;
    }

    std::vector<double> g(nFunc * nControls, 0.0);
    adjointGradient(g);
    if (toVariables) {
        // The objective row with the prior's gradient and the damping, then
        // through the mapping chain when one is active.
        regularization.regularizedGradientToVariables(std::vector<double>(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(nControls)),
                                                      result);
        if (!mapped)
            std::copy(g.begin() + static_cast<std::ptrdiff_t>(nControls), g.end(),
                      result + static_cast<std::ptrdiff_t>(nControls));
    } else {
        if (s.useRegularization) {
            // The prior acts on the log-controls: d/dln u = u d/du.
            std::vector<double> u;
            problem->getControlValues(u, false);
            // Only the first nControls entries, the objective row, are converted. With u = 50 and
            // a derivative of 0.2 the log derivative is 10; if the prior makes it 12, dividing by
            // 50 returns 0.24. The controls must be nonzero for the way back.
            for (std::size_t i = 0; i < nControls; ++i) g[i] *= u[i];
            regularization.regularizedObjective(g);
            for (std::size_t i = 0; i < nControls; ++i) g[i] /= u[i];
        }
        std::copy(g.begin(), g.end(), result);
    }
    if (s.useRegularization) controller->resetForNewRun();
}

void GradientEvaluator::writeGradient(const double* gradient, int count) const
{
    const std::string file = OptimizationSettings::instance().outputPrefix + ".opt.grad";
    std::ofstream out(file, std::ios_base::trunc);
    if (!out) fatalError(kExitInputError, "\nError: file ", file, " could not be created!\n\n");
    // Sixteen decimals in scientific form give 17 significant digits, enough to read a double back
    // unchanged.
    out << std::scientific << std::setprecision(16);
    for (int i = 0; i < count; ++i) out << gradient[i] << std::endl;
    closeWrittenFile(out, file);
}

// Lists each phase of the gradient computation with its seconds and its share of the total. The
// total is the sum of the listed phases, so time spent elsewhere is not included.
std::string GradientEvaluator::timingReport() const
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const std::pair<const char*, std::int64_t> rows[] = {
        {"  Initialize: ", s.initializeTicks},
        {"  Assemble Jacobian: ", s.assembleJacobianTicks},
        {"  Setup adjoint system: ", s.setupAdjointTicks},
        {"  Solve adjoint system: ", s.solveAdjointTicks},
        {"  Assemble gradient: ", s.assembleGradientTicks},
    };
    double total = 0.0;
    // The tick counts are taken as nanoseconds, hence the factor 1e-9.
    for (const auto& r : rows) total += static_cast<double>(r.second) * 1e-9;
    const std::string rule(51, '-');
    std::ostringstream text;
    text << std::fixed << std::setprecision(4);
    text << rule << "\n Gradient computation time: " << total << " seconds\n" << rule << "\n";
    for (const auto& [label, ticks] : rows) {
        const double seconds = static_cast<double>(ticks) * 1e-9;
        // Adding 0.5 rounds to the nearest whole percent: 2 of 3 seconds gives 67. The shares are
        // rounded separately and need not add up to 100, and a total of 0 yields 0 instead of a
        // division by 0.
        const int percent = total > 0.0 ? static_cast<int>(seconds * 100.0 / total + 0.5) : 0;
        text << std::right << std::setw(24) << label << std::left << std::setw(15) << seconds << "[" << std::right
             << std::setw(3) << percent << "%]\n";
    }
    if (failedSolves > 0) text << "  Failed adjoint solves: " << failedSolves << "\n";
    text << rule << "\n";
    return text.str();
}
