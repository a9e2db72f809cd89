// The SNOPT back-end: the problem object handed to the SQP kit as a dense
// problem (objective row and constraint rows over all variables, no linear
// part), options from a specs file or the defaults, and the optimum written
// back for production optimisation.

#include <cstring>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Optimization/Optimizers/ActiveNLPsolver.h"
#include "Optimization/Optimizers/BackendReport.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Optimizers/NLPsolver.h"
#include "Optimization/Optimizers/OptimizerBackends.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Optimizers/SNOPTOptimizer.h"

namespace {

// The kit's user function: the objective in F(0), the constraints from
// F(1); the objective gradient in G(0..n-1), the constraint Jacobian rows
// after it.  A spent simulation budget asks the kit to stop; the
// evaluation still runs.
void snoptUserFunction(int* status, int* n, double x[], int* needF, int* neF, double F[], int* needG, int* neG,
                       double G[], char*, int*, int*, int*, double*, int*)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    NLPsolver& nlp = *activeNLPsolver();
    // A limit of 0 means no limit. With a limit of 100 the stop is asked for once the count
    // reaches 101, not at 100.
    if (s.maxSimulations != 0 && s.maxSimulations < s.simulationCount) *status = snopt::kStopStatus;
    // F holds the objective and then the m constraints.
    const int m = *neF - 1;
    if (*needF > 0) {
        // Only this call announces x as a new point; the constraint and gradient calls pass false
        // and rest on x having been evaluated here.
        nlp.eval_f(*n, x, true, F[0]);
        if (m > 0) nlp.eval_g(*n, x, false, m, F + 1);
    }
    if (*needG > 0) {
        nlp.eval_grad_f(*n, x, false, G);
        // G is dense by rows: with n = 10 and m = 2, neG is 30, the objective gradient takes the
        // first 10 entries and the Jacobian the other 20. Null index arrays ask for values, not
        // structure.
        if (m > 0) nlp.eval_jac_g(*n, x, false, m, *neG - *n, nullptr, nullptr, G + *n);
    }
}

} // namespace

void setSnoptDefaultOptions(SNOPTOptimizer& snopt)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const int type = s.optimizationType;
    // Called further down, at its place in the option list, so an unsupported type ends the run
    // there. The lambda needs no final return because fatalError does not come back.
    const auto direction = [&]() -> const char* {
        if (type == OptimizationSettings::kProductionOptimization) return "Maximize";
        if (type == OptimizationSettings::kHistoryMatching) return "Minimize";
        fatalError(kExitInternalError, "Error: no existing type of optimization is defined for SNOPT.", "\n");
    };
    // Twice the one-sided interval set below: a perturbation of 0.01 gives 0.02 here.
    snopt.setRealParameter("Central difference interval", 2.0 * s.perturbationMin);
    // The nonderivative search for history matching steps along the line on function values,
    // without asking for gradients at each trial point.
    snopt.setParameter(type == OptimizationSettings::kHistoryMatching ? "Nonderivative linesearch"
                                                                      : "Derivative linesearch");
    // Declares all derivatives as supplied, which holds because snoptUserFunction fills the whole
    // of G.
    snopt.setIntParameter("Derivative option", 1);
    snopt.setRealParameter("Difference interval", s.perturbationMin);
    snopt.setIntParameter("Hessian frequency", s.memoryHistory);
    // Bounds at least this large count as absent to the kit, so it must agree with the value that
    // stands for an unbounded variable.
    snopt.setRealParameter("Infinite bound", s.defaultUpperBound);
    snopt.setRealParameter("Major feasibility tolerance", s.constraintTolerance);
    snopt.setIntParameter("Major Iterations Limit", s.maxIterations);
    snopt.setRealParameter("Major optimality tolerance", s.optimalityTolerance);
    snopt.setParameter(direction());
    snopt.setIntParameter("Minor iterations limit", 200);
    snopt.setRealParameter("Minor feasibility tolerance", s.dualTolerance);
    snopt.setIntParameter("Minor print level", 0);
    snopt.setIntParameter("Scale option", 1);
    snopt.setParameter("Scale Print");
    snopt.setParameter("Solution  yes");
    snopt.setParameter("System information  No");
    // Turns off the kit's own derivative check, which would cost extra evaluations.
    snopt.setIntParameter("Verify level", -1);
}

void optimizeWithSnopt(const BackendContext& context, Objectives& objectives)
{
    Logger& log = Logger::instance();
    log.channel(kErrorLevel) << "\n";
    backend_report::equalsLine();
    log.channel(kErrorLevel) << "       Optimizing using  SNOPT ...  \n";
    backend_report::equalsLine();

    const OptimizationSettings& s = OptimizationSettings::instance();
    std::string base = s.printFileName;
    // Removes the suffix if present so that it is not doubled: both "case" and "case.opt.prnt"
    // give "case.opt.prnt".
    const std::size_t at = base.find(".opt.prnt");
    if (at != std::string::npos) base.erase(at, std::strlen(".opt.prnt"));
    SNOPTOptimizer snopt(base + ".opt.prnt", s.optimizerOptionsFile);

    // The kit's user function reaches the problem object through activeNLPsolver, so it must be
    // installed before solve.
    installNLPsolver(context.newProblemObject(objectives));
    NLPsolver& nlp = *activeNLPsolver();
    int n = 0, m = 0, nnzJacobian = 0, nnzHessian = 0;
    Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::C_STYLE;
    nlp.get_nlp_info(n, m, nnzJacobian, nnzHessian, style);
    const int neF = m + 1;
    const auto un = static_cast<std::size_t>(n), uF = static_cast<std::size_t>(neF);

    // Dense structure, row r (0 the objective) and column j at r * n + j.
    std::vector<int> iGfun(un * uF), jGvar(un * uF);
    // Indices count from 0 here and solve shifts them. With n = 3, constraint row 1 and column 2
    // sit at 5, the same order in which the user function fills G.
    for (std::size_t r = 0; r < uF; ++r)
        for (std::size_t j = 0; j < un; ++j) {
            iGfun[r * un + j] = static_cast<int>(r);
            jGvar[r * un + j] = static_cast<int>(j);
        }
    // The optimiser keeps bare pointers to these arrays, so they must not be resized or destroyed
    // until solve has returned.
    std::vector<double> x(un, 0.0), xlow(un, 0.0), xupp(un, 0.0), xmul(un, 0.0);
    std::vector<double> F(uF, 0.0), Flow(uF, 0.0), Fupp(uF, 0.0), Fmul(uF, 0.0);
    std::vector<int> xstate(un, 0), Fstate(uF, 0);
    char xnames[8] = {}, Fnames[8] = {};
    // The objective row needs bounds like any other row; these leave it free. Constraint bounds
    // follow from index 1.
    Flow[0] = -1e20;
    Fupp[0] = 1e20;
    nlp.get_bounds_info(n, xlow.data(), xupp.data(), m, Flow.data() + 1, Fupp.data() + 1);
    nlp.get_starting_point(n, true, x.data(), false, nullptr, nullptr, m, false, nullptr);

    snopt.n = n;
    snopt.neF = neF;
    snopt.ObjRow = 0;
    snopt.ObjAdd = 0.0;
    // Zero, not the -1 of an unset field, states that there is no linear part and lets checkSet
    // accept the null arrays of A.
    snopt.lenA = snopt.neA = 0;
    snopt.lenG = snopt.neG = n * neF;
    snopt.iGfun = iGfun.data();
    snopt.jGvar = jGvar.data();
    snopt.x = x.data();
    snopt.xlow = xlow.data();
    snopt.xupp = xupp.data();
    snopt.xmul = xmul.data();
    snopt.xstate = xstate.data();
    snopt.F = F.data();
    snopt.Flow = Flow.data();
    snopt.Fupp = Fupp.data();
    snopt.Fmul = Fmul.data();
    snopt.Fstate = Fstate.data();
    snopt.xnames = xnames;
    snopt.Fnames = Fnames;
    // A name count of 1 tells the kit that no individual names are given, but checkSet still wants
    // non-null name arrays.
    snopt.nxnames = snopt.nFnames = 1;
    snopt.usrfun = snoptUserFunction;
    snopt.setProblemName("ProductionOptimization");
    // All or nothing: a specs file that was read replaces the whole default set, so it must state
    // the direction itself, or the kit minimises.
    if (!snopt.specsFileFound) setSnoptDefaultOptions(snopt);

    std::vector<double> xOut, FOut;
    // Start 0 is a cold start, so the zeros in xstate and Fstate carry no information from an
    // earlier run.
    snopt.solve(0, xOut, FOut);
    if (s.optimizationType == OptimizationSettings::kProductionOptimization) context.writeBackOptimum(xOut);

    log.channel(kErrorLevel) << "\n";
    backend_report::equalsLine();
    // Row 0 is the objective, as ObjRow says.
    log.channel(kErrorLevel) << "    Optimal objective value: " << FOut[0] << "\n";
    backend_report::equalsLine();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    if (csr.mpeActive) csr.finalObjective = FOut[0];
}
