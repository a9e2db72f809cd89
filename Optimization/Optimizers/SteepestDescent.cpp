// The steepest-descent optimiser: F = s * J minimised along -g with a
// bracketing and Brent line search, every point of the line (trial points
// and the new point alike) projected onto the bounds, a report table in the
// print file, and only the iteration and simulation budgets to end it.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Optimization/Optimizers/ActiveNLPsolver.h"
#include "Optimization/Optimizers/BackendReport.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Optimizers/LineSearch.h"
#include "Optimization/Optimizers/NLPsolver.h"
#include "Optimization/Optimizers/OptimizerBackends.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"

namespace {

const std::string kRule(89, '-');

enum class EndReason { kIterations = 2, kSimulations = 3 };

std::ofstream openReport(const std::string& name, std::ios_base::openmode mode)
{
    std::ofstream out(name, mode);
    if (!out) fatalError(kExitInputError, "\nError: file ", name, " could not be opened!\n\n");
    return out;
}

void writeHeader(const std::string& name, const OptimizationSettings& s)
{
    std::ofstream out = openReport(name, std::ios_base::out | std::ios_base::trunc);
    out << "\n         ==============================\n"
        << "         S T E E P E S T  D E S C E N T\n"
        << "         ==============================\n"
        << "                      v 1.0\n\n\n"
        << " Parameters\n"
        << " ==========\n\n"
        << " General iteration process\n"
        << " -------------------------\n"
        << " Max number of iterations:   " << s.maxIterations << "\n"
        << " Max number of simulations:  " << s.maxSimulations << "\n"
        << " Convergence tolerance:      " << s.optimalityTolerance << "\n\n"
        << " Bracketing scheme\n"
        << " -----------------\n"
        << " Min bracketing value:       " << s.bracketMin << "\n"
        << " Max bracketing value:       " << s.bracketMax << "\n"
        << " Max number of iterations:   " << s.bracketIterations << "\n\n"
        << " Min search (Brent scheme)\n"
        << " -------------------------\n"
        << " Tolerance parameter:        " << s.brentTolerance << "\n"
        << " Max number of iterations:   " << s.brentIterations << "\n\n"
        << " Comments\n"
        << " -------------------------\n"
        << " up - proceeding uphill [mnbrak]\n"
        << " br - could not bracket the minimum [mnbrak]\n"
        << " cv - no convergence in Brent scheme [Brent]\n"
        << " bn - very simple bounds control procedure used [SD]\n\n\n"
        << "iter   #_mnbrak   #_Brent      curr_step          obj_fun      #_ctrls     comments\n"
        << kRule << "\n";
}

// What one line search leaves for the next row of the report.
struct SearchRecord {
    int evaluations = 0;
    int brentIterations = 0;
    double step = 0.0;
    line_search::Bracket bracket;
    line_search::Marks marks;
    bool bounds = false;
};

void writeRow(const std::string& name, int k, double J, int n, const SearchRecord& r, double s)
{
    std::ofstream out = openReport(name, std::ios_base::out | std::ios_base::app);
    out << std::scientific << std::setprecision(8);
    if (k == 0) {
        out << "  " << k << "       n/a       n/a           n/a         " << J << "    n/a\n";
        return;
    }
    out << std::setw(3) << k << std::setw(9) << r.evaluations << std::setw(10) << r.brentIterations
        << std::setw(21) << r.step << std::setw(18) << J << std::setw(7) << n << "      "
        << (r.marks.up ? "up" : "  ") << (r.marks.br ? "  br" : "    ") << (r.marks.cv ? "  cv" : "    ")
        << (r.bounds ? "  bn" : "") << "\n";
    if (!r.marks.br) return;
    const line_search::Bracket& b = r.bracket;
    out << kRule << "\n"
        << "  AX = " << b.AX << ", BX = " << b.BX << ", CX = " << b.CX << "\n"
        << "  FA = " << b.FA / s << ", FB = " << b.FB / s << ", FC = " << b.FC / s << "\n"
        << kRule << "\n";
}

// The point x - t g projected onto the bounds, into `out`; true when a
// bound was taken.  The line search never leaves the box: a trial point
// outside it would hand the simulator targets no well can meet (a negative
// producer pressure), and the run would end there.
bool projectedStep(const std::vector<double>& x, const std::vector<double>& g, double t,
                   const std::vector<double>& lower, const std::vector<double>& upper, int n, std::vector<double>& out)
{
    bool bounded = false;
    for (int i = 0; i < n; ++i) {
        double v = x[i] - t * g[i];
        if (v > upper[i]) {
            v = upper[i];
            bounded = true;
        }
        if (v < lower[i]) {
            v = lower[i];
            bounded = true;
        }
        out[i] = v;
    }
    return bounded;
}

void writeEnd(const std::string& name, EndReason reason)
{
    std::ofstream out = openReport(name, std::ios_base::out | std::ios_base::app);
    out << kRule << "\n\n";
    out << (reason == EndReason::kIterations ? "  Maximum number of gradient evaluations reached."
                                             : "  Maximum number of objective function evaluations reached.");
}

} // namespace

void optimizeWithSteepestDescent(const BackendContext& context, Objectives& objectives)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    Logger& log = Logger::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const bool multiscale = csr.mpeActive;

    installNLPsolver(context.newProblemObject(objectives));
    NLPsolver& nlp = *activeNLPsolver();
    int controls = 0, m = 0, nnzJacobian = 0, nnzHessian = 0;
    Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::C_STYLE;
    nlp.get_nlp_info(controls, m, nnzJacobian, nnzHessian, style);
    double scaling = 1.0;
    bool useXScaling = false, useGScaling = false;
    nlp.get_scaling_parameters(scaling, useXScaling, controls, nullptr, useGScaling, m, nullptr);
    // A reduction never gives more variables than control values; the
    // vectors take the larger count all the same.
    const auto size = static_cast<std::size_t>(std::max({controls, context.problem->variableCount, 0}));
    std::vector<double> x(size), trial(size), g(size), lower(size), upper(size);
    int n = csr.numberOfVariables();
    // The multipliers folded into the properties, then the next grouping of
    // the control values by the gradient.
    const auto reduce = [&] {
        context.problem->transferMultipliers("control");
        reduceControlSpace(*context.controller, *context.problem);
        nlp.forgetLastPoint();
        n = csr.numberOfVariables();
        if (static_cast<std::size_t>(n) > x.size()) failedCheck("steepest descent: more variables than vectors hold");
    };

    writeHeader(s.printFileName, s);
    log.channel(kErrorLevel) << "\n";
    backend_report::equalsLine();
    log.channel(kErrorLevel) << "       Optimizing using STEEPEST DESCENT ...  \n";
    backend_report::equalsLine();
    log.channel(kErrorLevel) << "\n\n";

    // f(t) = s * J(P(x - t g)), P the projection onto the bounds; one
    // simulation per call.
    const line_search::LineFunction f = [&](double t) {
        projectedStep(x, g, t, lower, upper, n, trial);
        double J = 0.0;
        nlp.eval_f(n, trial.data(), true, J);
        return scaling * J;
    };

    SearchRecord record;
    Regularization& regularization = Regularization::instance();
    if (multiscale) reduce();
    for (int k = 0;; ++k) {
        // Each reduction makes new variables: their starting point and their
        // bounds are read anew (bounds kept by position would belong to
        // other groups).
        if (k == 0 || multiscale) {
            nlp.get_starting_point(n, true, x.data(), false, nullptr, nullptr, m, false, nullptr);
            nlp.get_bounds_info(n, lower.data(), upper.data(), m, nullptr, nullptr);
        }
        double J = 0.0;
        nlp.eval_f(n, x.data(), true, J);
        if (multiscale) csr.finalObjective = J;
        log.channel(kErrorLevel) << "# " << k << ": J = " << J << "\n";
        writeRow(s.printFileName, k, J, n, record, scaling);
        const double gamma = regularization.advanceWeightContinuation();
        log.channel(kErrorLevel) << "\nCurrent weight, gamma = " << gamma << "\n";
        if (k > 0) {
            if (k >= s.maxIterations) {
                log.channel(kErrorLevel) << "\nMaximum number of gradient evaluations reached!!!\n\n";
                writeEnd(s.printFileName, EndReason::kIterations);
                return;
            }
            // A budget of 0 sets no limit, as for the other optimisers.
            if (s.maxSimulations != 0 && s.maxSimulations <= s.simulationCount) {
                log.channel(kErrorLevel) << "\nMaximum number of objective function evaluations reached!!!\n\n";
                writeEnd(s.printFileName, EndReason::kSimulations);
                return;
            }
        }
        nlp.eval_grad_f(n, x.data(), false, g.data());
        for (int i = 0; i < n; ++i) g[i] *= scaling;

        line_search::Bracket& b = record.bracket;
        b = line_search::Bracket();
        b.AX = s.bracketMin;
        b.BX = s.bracketMax;
        record.evaluations = 0;
        b.FA = line_search::evaluateLogged(f, b.AX, "mnbrak", "AX", "FA", record.evaluations);
        b.FB = line_search::evaluateLogged(f, b.BX, "mnbrak", "BX", "FB", record.evaluations);
        if (s.bracketIterations <= 0)
            fatalError("Error: number of iteration for mnbrak solver should be greater than 0!\n", kExitInternalError);
        line_search::mnbrak(f, b, s.bracketIterations, record.evaluations, record.marks);
        const bool brent = s.brentIterations > 0 && !record.marks.br;
        record.brentIterations = 0;
        record.marks.cv = false;
        if (brent) {
            line_search::Brent(f, b, s.brentTolerance, s.brentIterations, record.brentIterations, record.marks);
            record.step = b.BX;
        } else {
            record.step = b.AX;
            double best = b.FA;
            if (b.FB < best) {
                record.step = b.BX;
                best = b.FB;
            }
            if (b.FC < best) record.step = b.CX;
        }

        record.bounds = projectedStep(x, g, record.step, lower, upper, n, trial);
        std::copy(trial.begin(), trial.begin() + n, x.begin());
        if (multiscale) {
            // The controls take the new point before the next grouping.
            double atNewPoint = 0.0;
            nlp.eval_f(n, x.data(), true, atNewPoint);
            reduce();
        }
    }
}
