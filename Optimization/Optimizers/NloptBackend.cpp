// The NLopt back-end: one algorithm of the NLopt library on the problem
// object, with bounds, the constraints as one vector inequality, the
// stopping criteria of the settings and the result reported in words.

#include <nlopt.h>

#include <cmath>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Optimization/Optimizers/ActiveNLPsolver.h"
#include "Optimization/Optimizers/BackendReport.h"
#include "Optimization/Optimizers/NLPsolver.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Optimizers/NloptAlgorithms.h"
#include "Optimization/Optimizers/OptimizerBackends.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// Non-finite gradient entries are reported and become 0.
void zeroNonFinite(double* gradient, std::size_t count)
{
    // For a constraint Jacobian, k counts through the rows one after another: with n = 10,
    // grad[23] is constraint 2, variable 3.
    for (std::size_t k = 0; k < count; ++k)
        if (!std::isfinite(gradient[k])) {
            Logger::instance().channel(kDebugLevel) << "grad[" << k << "] = " << gradient[k] << "\n";
            gradient[k] = 0.0;
        }
}

} // namespace

int nlopt_backend::checkedAlgorithmCode(const std::string& optimizerName)
{
    const int code = algorithmCode(optimizerName);
    if (code == kNoAlgorithm)
        fatalError(kExitInternalError, "Error: Unknown NLOPT algorithm ", optimizerName, "\n",
                   " See https://nlopt.readthedocs.io/en/latest/NLopt_Algorithms/\n\n");
    // Reached only with a code from the table, because fatalError ends the run. NLopt marks an
    // algorithm left out of its build in the description text itself, so that text is searched.
    const std::string description = nlopt_algorithm_name(static_cast<nlopt_algorithm>(code));
    if (description.find("NOT COMPILED") != std::string::npos)
        fatalError(kExitInternalError, "Error:  Algorithm ", optimizerName, " is not supported. ",
                   " Recompile NLOPT package.\n\n");
    return code;
}

double nloptObjective(unsigned n, const double* x, double* gradient, void*)
{
    NLPsolver& nlp = *activeNLPsolver();
    double f = 0.0;
    // The true flag is Ipopt's new_x: x is a fresh point. The gradient call below passes false
    // because it is for the same x, so the value has to be evaluated first.
    nlp.eval_f(static_cast<int>(n), x, true, f);
    if (gradient != nullptr) {
        nlp.eval_grad_f(static_cast<int>(n), x, false, gradient);
        zeroNonFinite(gradient, n);
    }
    return f;
}

void nloptConstraint(unsigned m, double* result, unsigned n, const double* x, double* gradient, void* data)
{
    NLPsolver& nlp = *activeNLPsolver();
    const double* bounds = static_cast<const double*>(data);
    const int in = static_cast<int>(n), im = static_cast<int>(m);
    // With false, x is not announced as a new point, so the constraint values rest on the
    // objective callback having evaluated this x before.
    nlp.eval_g(in, x, false, im, result);
    // Turns each raw g into NLopt's c <= 0 in place. A lower bound of 100 is stored as -100, so g
    // = 120 gives c = 100 - 120 = -20, satisfied; an upper bound of 100 gives c = 120 - 100 = 20,
    // violated.
    for (unsigned i = 0; i < m; ++i) result[i] = nlopt_backend::constraintValue(result[i], bounds[i]);
    if (gradient == nullptr) return;
    // Null index arrays ask, by Ipopt's convention, for the values and not the structure. The
    // Jacobian is dense, m * n entries by rows, which matches NLopt's layout with constraint i and
    // variable j at i * n + j.
    nlp.eval_jac_g(in, x, false, im, im * in, nullptr, nullptr, gradient);
    // For a negative bound c = -b - g, so its gradient is that of g with the sign turned. The test
    // must stay the same as the one in constraintValue, or values and gradients would disagree.
    for (unsigned i = 0; i < m; ++i)
        if (bounds[i] < 0.0)
            for (unsigned j = 0; j < n; ++j) gradient[i * n + j] = -gradient[i * n + j];
    zeroNonFinite(gradient, static_cast<std::size_t>(m) * n);
}

void optimizeWithNlopt(const BackendContext& context, Objectives& objectives)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    Logger& log = Logger::instance();
    const int code = nlopt_backend::checkedAlgorithmCode(s.optimizer);
    const auto algorithm = static_cast<nlopt_algorithm>(code);
    const std::string description = nlopt_algorithm_name(algorithm);

    log.channel(kErrorLevel) << "\n";
    backend_report::equalsLine();
    log.channel(kErrorLevel) << "       Optimizing using NLOPT ...  \n";
    log.channel(kErrorLevel) << "       " << description << "\n";
    backend_report::equalsLine();

    // The callbacks find the problem object through activeNLPsolver, not through their data
    // argument, so it has to be installed before NLopt runs.
    installNLPsolver(context.newProblemObject(objectives));
    NLPsolver& nlp = *activeNLPsolver();
    int n = 0, m = 0, nnzJacobian = 0, nnzHessian = 0;
    Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::C_STYLE;
    nlp.get_nlp_info(n, m, nnzJacobian, nnzHessian, style);
    const auto un = static_cast<unsigned>(n), um = static_cast<unsigned>(m);

    nlopt_opt opt = nlopt_create(algorithm, un);
    const int localCode = nlopt_backend::localOptimizerCode(code);
    // The local optimiser has the same dimension as the main one, which NLopt requires when the
    // two are joined.
    nlopt_opt local = localCode == nlopt_backend::kNoAlgorithm
                          ? nullptr
                          : nlopt_create(static_cast<nlopt_algorithm>(localCode), un);
    std::vector<nlopt_opt> optimizers{opt};
    if (local != nullptr) optimizers.push_back(local);

    std::vector<double> lower(un), upper(un), gLower(um), gUpper(um);
    nlp.get_bounds_info(n, lower.data(), upper.data(), m, m > 0 ? gLower.data() : nullptr,
                        m > 0 ? gUpper.data() : nullptr);
    std::vector<double> bounds(um), tolerances(um, s.constraintTolerance);
    for (unsigned i = 0; i < um; ++i) bounds[i] = nlopt_backend::signedBound(gLower[i], gUpper[i]);

    const bool maximise = s.optimizationType == OptimizationSettings::kProductionOptimization;
    for (nlopt_opt o : optimizers) {
        nlopt_set_lower_bounds(o, lower.data());
        nlopt_set_upper_bounds(o, upper.data());
        // NLopt deals with the sign of a maximisation itself: the callback returns the plain
        // objective, and f comes back with that same sign.
        if (maximise) nlopt_set_max_objective(o, nloptObjective, nullptr);
        else nlopt_set_min_objective(o, nloptObjective, nullptr);
        // NLopt copies the tolerances but keeps the pointer to the bounds, so that vector must not
        // be resized or destroyed before nlopt_optimize returns.
        if (m > 0) nlopt_add_inequality_mconstraint(o, um, nloptConstraint, bounds.data(), tolerances.data());
    }
    for (nlopt_opt o : optimizers) {
        nlopt_set_xtol_rel(o, s.dualTolerance);
        nlopt_set_ftol_rel(o, s.optimalityTolerance);
        // NLopt reads a limit of zero or less as no limit.
        nlopt_set_maxeval(o, s.maxSimulations);
    }
    // NLopt stores a copy of the local optimiser, so its tolerances and evaluation limit must be
    // set before this call; a later change would not reach the copy.
    if (local != nullptr) nlopt_set_local_optimizer(opt, local);

    std::vector<double> x(un, 0.0);
    // Asks for the variables alone; the multiplier arguments are switched off and null.
    nlp.get_starting_point(n, true, x.data(), false, nullptr, nullptr, 0, false, nullptr);
    double f = 0.0;
    const nlopt_result result = nlopt_optimize(opt, x.data(), &f);

    log.channel(kErrorLevel) << "\n";
    backend_report::equalsLine();
    log.channel(kErrorLevel) << nlopt_backend::resultText(result) << "bjective value: " << f << "\n";
    backend_report::equalsLine();
    // nlopt_optimize has overwritten the starting point in x with the point it ended at.
    if (maximise) context.writeBackOptimum(x);
    // The multiscale loop compares the final objectives of its runs.
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    if (reduction.mpeActive) reduction.finalObjective = f;

    // The main optimiser works with its own copy, so this handle is still ours to destroy.
    if (local != nullptr) nlopt_destroy(local);
    nlopt_destroy(opt);
}
