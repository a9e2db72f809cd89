// The problem object of the optimisers: evaluations with their cache,
// bounds, scaling, the budget stop and the per-evaluation files.

#include "Optimization/Optimizers/NLPsolver.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <utility>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/VectorFiles.h"
#include "Common/WrittenFile.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Optimizers/NlpSimulationEvaluator.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// Upper bound IPOPT reads as "none".
constexpr double kNoUpperBound = 1e20;

const char* newOrCurrent(bool newX) { return newX ? "new" : "current"; }

// printVector at a message level pair pushed for the call.
void printVectorAt(int level, const char* title, int n, const double* values)
{
    // The pushed level pair applies to this one vector and must be popped again, or later messages
    // would inherit it.
    Logger& logger = Logger::instance();
    logger.pushLevelPair(level, level);
    printVector('-', title, n, values);
    logger.popLevelPair();
}

// The OPTMAP row whose stage changes the number of variables.
const char* countChangingRow(const ControlSpaceReduction& csr)
{
    // Returns at the first stage of the chain that matches, so with several such stages the error
    // names the earliest one. The result is only used for the text of that error.
    for (int stage : csr.mappingChain) {
        switch (stage) {
        case ControlSpaceReduction::kStagePca:
        case ControlSpaceReduction::kStageFullSpacePca: return "PCAPARAM";
        case ControlSpaceReduction::kStageOrdup: return "ORDUP";
        case ControlSpaceReduction::kStageMpe: return "MPEPERM";
        case ControlSpaceReduction::kStageFaults: return "FAULTS";
        default: break;
        }
    }
    return "LOGPARS";
}

// `ending` is the tail of the error message, not of the file name. Append mode keeps the rows of
// earlier points.
std::ofstream openForAppending(const std::string& file, const char* ending)
{
    std::ofstream out(file, std::ios_base::app);
    if (!out) fatalError(kExitInputError, "NLPsolver::saveControlsToFile_: could not open file ", file, ending);
    return out;
}

} // namespace

// Delegates with an evaluator that works on the same three objects as this solver; the other
// constructor lets the caller supply a different one.
NLPsolver::NLPsolver(SimulationController* c, Objectives* o, OptimizationProblem* p)
    : NLPsolver(c, o, p, std::make_unique<NlpSimulationEvaluator>(c, o, p))
{
}

// Takes ownership of the evaluator, while the controller, objectives and problem are borrowed and
// must outlive this object.
NLPsolver::NLPsolver(SimulationController* c, Objectives* o, OptimizationProblem* p,
                     std::unique_ptr<NlpEvaluator> e)
    : controller(c), problem(p), objectives(o), evaluator(std::move(e))
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    // get_bounds_info looks up a control value for each variable of a production optimisation, so
    // the two counts have to agree. With 40 control values mapped to 10 variables the run stops
    // here, before an optimiser starts. Steepest descent is exempt because get_nlp_info gives it
    // the problem's own count.
    if (s.optimizationType == OptimizationSettings::kProductionOptimization && optimizerKind(s.optimizer) != OptimizerKind::kSteepestDescent &&
        csr.numberOfVariables() != problem->variableCount)
        fatalError(kExitInternalError, "Error: OPTMAP ", countChangingRow(csr), " maps the ", problem->variableCount,
                   " control values of a production optimisation to ", csr.numberOfVariables(),
                   " variables; production optimisation takes one variable per control value.\n");
}

NLPsolver::~NLPsolver()
{
    gradients.clear();
    constraintValues.clear();
}

// ---- Sizes, bounds, scaling and starting point ------------------------------------

bool NLPsolver::get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag, IndexStyleEnum& index_style)
{
    // Has to run before any evaluation: it stores n_ and m_, which simulate() and the file writers
    // use, and sizes the gradient buffer.
    const OptimizationSettings& s = OptimizationSettings::instance();
    n = optimizerKind(s.optimizer) == OptimizerKind::kSteepestDescent ? problem->variableCount
                                          : ControlSpaceReduction::instance().numberOfVariables();
    m = static_cast<Index>(objectives->numConstraints);
    n_ = n;
    m_ = m;
    // One row of n values for the objective, then one for each constraint. With n = 3 and m = 2
    // that makes 9 values, the constraint rows starting at index 3.
    gradients.assign(static_cast<std::size_t>(m + 1) * static_cast<std::size_t>(n), 0.0);
    nnz_jac_g = m * n;
    // Number of entries in one triangle of a dense symmetric matrix, diagonal included: 6 for n =
    // 3.
    nnz_h_lag = n * (n + 1) / 2;
    // Zero-based indices, matching those eval_jac_g writes.
    index_style = C_STYLE;
    return true;
}

bool NLPsolver::get_var_con_metadata(Index, StringMetaDataMapType&, IntegerMetaDataMapType&, NumericMetaDataMapType&,
                                     Index, StringMetaDataMapType&, IntegerMetaDataMapType&, NumericMetaDataMapType&)
{
    // False tells IPOPT that no names or other metadata are supplied.
    return false;
}

// Fills the bounds from one of three sources: the control step behind each variable in production
// optimisation, the mapped bounds when a named mapping is active, or otherwise the first bound
// pair of each control. Variables are reported from 1, constraints from 0.
bool NLPsolver::get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    Logger& logger = Logger::instance();
    logger.channel(1) << "-- NLP SOLVER: get bounds information\n";
    logger.channel(2) << "------------------------\n" << n << " linear constraints\n" << "------------------------"
                      << std::endl;

    const auto report = [&](int number, double lower, const std::string& name, double upper) {
        logger.channel(2) << "\t" << number << ": " << lower << " < " << name << " < " << upper << std::endl;
    };
    if (s.optimizationType == OptimizationSettings::kProductionOptimization) {
        // Exactly the n variables IPOPT was given; the set-up has made sure
        // they are the problem's control values.
        for (int a = 0; a < n; ++a) {
            // Index of the control record that owns this variable; a negative result means there
            // is none.
            const int r = problem->controlOfVariable(a);
            if (r < 0) fatalError("Error: wrong well number\n", kExitInternalError);
            const ControlParameter& c = problem->controls[static_cast<std::size_t>(r)];
            const int key = problem->variableKey(a);
            std::size_t i = 0;
            // Finds the control step whose list of schedule steps contains the key. With the lists
            // {1, 2} and {3}, key 3 gives i = 1. Without a match i ends at the number of lists,
            // and the size test below stops the run unless the bounds are longer than that.
            while (i < c.scheduleStepsOfStep.size() &&
                   std::find(c.scheduleStepsOfStep[i].begin(), c.scheduleStepsOfStep[i].end(), key) ==
                       c.scheduleStepsOfStep[i].end())
                ++i;
            if (i >= c.lowerBounds.size() || i >= c.upperBounds.size())
                fatalError("Error: wrong well number\n", kExitInternalError);
            x_l[a] = c.lowerBounds[i];
            x_u[a] = c.upperBounds[i];
            report(a + 1, x_l[a], c.key, x_u[a]);
        }
    } else if (!csr.variableNames.empty() && csr.mappingActive) {
        std::vector<double> lower;
        std::vector<double> upper;
        csr.newControlBounds(lower, upper);
        // The checked access makes a bound or name list shorter than n throw instead of being read
        // past its end.
        for (int j = 0; j < n; ++j) {
            x_l[j] = lower.at(static_cast<std::size_t>(j));
            x_u[j] = upper.at(static_cast<std::size_t>(j));
            std::ostringstream name;
            name << std::setw(12) << csr.variableNames.at(static_cast<std::size_t>(j));
            report(j + 1, x_l[j], name.str(), x_u[j]);
        }
    } else {
        // Here variable j is control j, and only the first bound pair of that control counts.
        for (int j = 0; j < n; ++j) {
            const ControlParameter& c = problem->controls.at(static_cast<std::size_t>(j));
            x_l[j] = c.lowerBounds.at(0);
            x_u[j] = c.upperBounds.at(0);
            report(j + 1, x_l[j], c.key, x_u[j]);
        }
    }

    // Without constraints g_l and g_u are left unwritten.
    if (!s.hasConstraints) return true;
    logger.channel(2) << "\n----------------------------\n"
                      << m << " nonlinear constraints\n"
                      << "----------------------------" << std::endl;
    for (int j = 0; j < m; ++j) {
        const double b = s.constraintBounds.at(static_cast<std::size_t>(j));
        const std::string& name = objectives->constraints.at(static_cast<std::size_t>(j)).name;
        // The sign of the setting chooses the side: -5 demands a constraint value of at least 5,
        // while 5 allows 0 to 5. Zero falls in the first case and gives a lower bound of zero with
        // no upper bound.
        if (b <= 0.0) {
            g_l[j] = -b;
            g_u[j] = kNoUpperBound;
            logger.channel(2) << "\t" << j << ": " << g_l[j] << " < " << name << std::endl;
        } else {
            g_l[j] = 0.0;
            g_u[j] = b;
            logger.channel(2) << "\t" << j << ": " << name << " < " << g_u[j] << std::endl;
        }
    }
    return true;
}

bool NLPsolver::get_scaling_parameters(Number& obj_scaling, bool& use_x_scaling, Index, Number*,
                                       bool& use_g_scaling, Index, Number*)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    // IPOPT minimises, so the negative factor makes it maximise a production objective; a
    // history-matching misfit keeps its sign and is minimised. eval_f returns the unscaled value,
    // and the factor is applied by IPOPT alone.
    if (s.optimizationType == OptimizationSettings::kProductionOptimization)
        obj_scaling = -s.objectiveScaling;
    else if (s.optimizationType == OptimizationSettings::kHistoryMatching)
        obj_scaling = s.objectiveScaling;
    else
        fatalError("Error: no existing type of optimization is defined.\n", kExitInternalError);
    // With both flags false IPOPT does not use the scaling arrays, which is why they are left
    // unfilled.
    use_x_scaling = false;
    use_g_scaling = false;
    return true;
}

// False says that no linearity information is offered, here and in the method for constraints.
bool NLPsolver::get_variables_linearity(Index, LinearityType*) { return false; }
bool NLPsolver::get_constraints_linearity(Index, LinearityType*) { return false; }

// Supplies only the starting point x, taken from the problem's current controls; the multipliers
// are not set.
bool NLPsolver::get_starting_point(Index n, bool, Number* x, bool, Number*, Number*, Index, bool, Number*)
{
    std::vector<double> start;
    problem->getControlValues(start, true);
    // x has room for exactly n values, so a longer start vector would overrun it and a shorter one
    // would leave part of it unset.
    if (static_cast<Index>(start.size()) != n)
        failedCheck("NLPsolver::get_starting_point: the mapped controls do not have the reported size");
    std::copy(start.begin(), start.end(), x);
    Logger::instance().channel(1) << "-- NLP SOLVER: get starting point       " << std::endl;
    return true;
}

bool NLPsolver::get_warm_start_iterate(Ipopt::IteratesVector&) { return false; }

// ---- Evaluations --------------------------------------------------------------------

bool NLPsolver::needsSimulation(Index n, const Number* x, bool newX) const
{
    // IPOPT passes false when its previous evaluation call was at the same x, so the stored
    // results still belong to this point.
    if (!newX) return false;
    // The size is compared first, which protects the element comparison and makes the first point
    // count as new while lastPoint_ is empty. The match is exact, without a tolerance, so the
    // smallest change in one variable costs a simulation.
    if (lastPoint_.size() != static_cast<std::size_t>(n) || !std::equal(x, x + n, lastPoint_.begin())) return true;
    Logger::instance().channel(1) << "-- NLP SOLVER: the controls are those of the last evaluation: its results are kept"
                                  << std::endl;
    return false;
}

bool NLPsolver::eval_f(Index n, const Number* x, bool new_x, Number& obj_value)
{
    Logger::instance().channel(1) << "-- NLP SOLVER: evaluate objective function with " << newOrCurrent(new_x)
                                  << " controls" << std::endl;
    // simulate() stores the objective and the constraint values together, so an eval_g at the same
    // point needs no second run.
    if (needsSimulation(n, x, new_x)) simulate(x);
    obj_value = objectiveValue;
    return true;
}

bool NLPsolver::eval_grad_f(Index n, const Number* x, bool new_x, Number* grad_f)
{
    Logger::instance().channel(1) << "-- NLP SOLVER: evaluate gradient with " << newOrCurrent(new_x) << " controls"
                                  << std::endl;
    // A new point needs both the simulation and the gradient. At a known point the gradient is
    // computed only if it is not there yet, so the objective gradient and the Jacobian share one
    // computation, whichever is asked for first.
    if (needsSimulation(n, x, new_x)) {
        simulate(x);
        afterGradient();
    } else {
        if (!gradientReady) afterGradient();
        printVectorAt(2, "Controls used", n, x);
    }
    // Row 0 of the buffer is the objective's gradient.
    std::copy(gradients.begin(), gradients.begin() + n, grad_f);
    printVectorAt(2, "Gradient Objective", n, grad_f);
    return true;
}

bool NLPsolver::eval_g(Index n, const Number* x, bool new_x, Index m, Number* g)
{
    Logger::instance().channel(1) << "-- NLP SOLVER: evaluate constraints with " << newOrCurrent(new_x)
                                  << " controls" << std::endl;
    // Returns before touching g, as there are no values to deliver.
    if (!OptimizationSettings::instance().hasConstraints) return true;
    printVector('-', "Controls used", n, x);
    if (needsSimulation(n, x, new_x)) simulate(x);
    for (Index i = 0; i < m; ++i) g[i] = constraintValues.at(static_cast<std::size_t>(i));
    printVector('-', "Constraints", m, g);
    return true;
}

bool NLPsolver::eval_jac_g(Index n, const Number* x, bool new_x, Index m, Index, Index* iRow, Index* jCol,
                           Number* values)
{
    Logger::instance().channel(1) << "-- NLP SOLVER: evaluate Jacobian of the constraints with "
                                  << newOrCurrent(new_x) << " controls" << std::endl;
    if (!OptimizationSettings::instance().hasConstraints) return true;
    // IPOPT first calls with null `values` to learn the sparsity pattern, and x may not be usable
    // then, so this case has to return before any evaluation.
    if (values == nullptr) {
        // Dense: every constraint depends on every variable.
        for (Index r = 0; r < m; ++r)
            for (Index j = 0; j < n; ++j) {
                // Entries run row by row, in the order of the gradient buffer: with n = 3, row 1
                // and column 2 give entry 5.
                iRow[r * n + j] = r;
                jCol[r * n + j] = j;
            }
        return true;
    }
    const bool fresh = needsSimulation(n, x, new_x);
    if (fresh) simulate(x);
    // simulate() clears gradientReady, so a fresh point leads to a new gradient here; otherwise
    // one left by eval_grad_f is reused.
    if (!gradientReady || fresh) afterGradient();
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(m);
    // Skips the n objective entries; the constraint rows follow in the order declared for the
    // pattern.
    std::copy(gradients.begin() + n, gradients.begin() + n + static_cast<std::ptrdiff_t>(count), values);
    printVectorAt(3, "Gradient Constraints", m * n, values);
    return true;
}

bool NLPsolver::eval_h(Index, const Number*, bool, Number, Index, const Number*, bool, Index, Index*, Index*,
                       Number*)
{
    // No second derivatives are available, so IPOPT has to run with a Hessian approximation such
    // as the limited-memory one.
    return false;
}

void NLPsolver::finalize_solution(Ipopt::SolverReturn, Index, const Number*, const Number*, const Number*, Index,
                                  const Number*, const Number*, Number obj_value, const Ipopt::IpoptData*,
                                  Ipopt::IpoptCalculatedQuantities*)
{
    // The multiscale loop compares the final objectives of its runs.
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    if (reduction.mpeActive) reduction.finalObjective = obj_value;
}

void NLPsolver::finalize_metadata(Index, const StringMetaDataMapType&, const IntegerMetaDataMapType&,
                                  const NumericMetaDataMapType&, Index, const StringMetaDataMapType&,
                                  const IntegerMetaDataMapType&, const NumericMetaDataMapType&)
{
}

bool NLPsolver::intermediate_callback(Ipopt::AlgorithmMode, Index, Number, Number, Number, Number, Number, Number,
                                      Number, Number, Index, const Ipopt::IpoptData*,
                                      Ipopt::IpoptCalculatedQuantities*)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    // Returning false makes IPOPT stop at the user's request. A limit of 0 means none, and the
    // comparison is strict: with a limit of 100 the run goes on at a count of 100 and stops at
    // 101. The test is made once per iteration, so the trial points within an iteration can carry
    // the count past the limit.
    return !(s.maxSimulations != 0 && s.maxSimulations < s.simulationCount);
}

// With -1 IPOPT treats all variables as nonlinear and does not need the list from the next method.
NLPsolver::Index NLPsolver::get_number_of_nonlinear_variables() { return -1; }

bool NLPsolver::get_list_of_nonlinear_variables(Index, Index*) { return false; }

// ---- One point --------------------------------------------------------------------------

void NLPsolver::simulate(const Number* x)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    // Steepest descent sizes its vectors for every control value but works
    // on the mapped variables, whose count a multiscale reduction changes.
    const int nv = optimizerKind(s.optimizer) == OptimizerKind::kSteepestDescent ? std::min(n_, csr.numberOfVariables()) : n_;
    // With constraints, the first evaluation neither sets the controls nor simulates, but reads
    // the objectives from the simulation state already in place. That state therefore has to
    // belong to the starting point.
    if (!(objectiveCount == 0 && s.hasConstraints)) {
        // Only the first nv entries of x are variables here; any entries beyond them are not
        // passed on.
        problem->setControlsFromVariables(std::vector<double>(x, x + nv));
        Logger::instance().channel(1) << "-- NLP SOLVER: simulation number " << s.simulationCount << std::endl;
        printVectorAt(2, "Simulating for new controls", nv, x);
        evaluator->simulate();
    }

    std::vector<double> values(objectives->objectives.size(), 0.0);
    evaluator->evaluateObjectives(values);
    // The steps below use values[0] as the objective, so an empty list gets a single zero.
    if (values.empty()) values.assign(1, 0.0);
    // Adds the weighted sum of squares of the PCA variables to the objective, drawing them towards
    // zero. A weight of 0.5 with x = (1, 2) adds 0.5 * 5 = 2.5.
    if (csr.pcaPenaltyActive) {
        double sum = 0.0;
        for (int j = 0; j < csr.pcaDimension && j < nv; ++j) sum += x[j] * x[j];
        values[0] += csr.pcaPenaltyWeight * sum;
    }
    std::vector<double> constraints;
    if (objectives->numConstraints > 0) evaluator->evaluateConstraints(constraints);
    // Brings the list to the m_ entries eval_g reads, padding with zeros where there are fewer.
    constraints.resize(static_cast<std::size_t>(m_), 0.0);

    // Tested at the first point only, and before anything is stored or written; later non-finite
    // values go on to the optimiser.
    if (objectiveCount == 0) refuseNonFiniteFirstPoint(values[0], constraints);
    objectiveValue = values[0];
    constraintValues = constraints;
    std::vector<double> written;
    written.reserve(constraints.size() + 1);
    // Objective first, then the constraints: saveControlsToFile_ relies on this order and finds
    // constraint j at index j + 1.
    written.push_back(objectiveValue);
    written.insert(written.end(), constraints.begin(), constraints.end());
    // Must come before the counter and gradientReady change below, because the file code still
    // reads both as the state of the previous point.
    saveControlsToFile_(s.parametersFileName, nv, x, written);
    writeMappedControlFiles(x);

    // Remembered only after the evaluation is complete, so needsSimulation() compares against a
    // point whose results are stored.
    lastPoint_.assign(x, x + nv);
    ++objectiveCount;
    // The buffer still holds the gradient of an earlier point; clearing the mark forces a new one
    // at the next request.
    gradientReady = false;
}

void NLPsolver::refuseNonFiniteFirstPoint(double objective, const std::vector<double>& constraints) const
{
    // The optimisers cannot start from a point without a finite objective
    // and constraints (IPOPT throws, and its run would still end "finished").
    const char* const check =
        " at the first point: the optimisation cannot start from it. Check the values it is formed from (the OPTFUNC "
        "prices and discounts, the HISTORY measurements and their deviations, the OPTCONS bounds).\n";
    // Catches NaN as well as both infinities.
    if (!std::isfinite(objective)) {
        std::ostringstream text;
        text << "Error: the objective is " << objective << check;
        fatalError(text.str(), kExitInternalError);
    }
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        if (std::isfinite(constraints[i])) continue;
        std::ostringstream text;
        // Counts constraints from 1 in the message, so index 0 is reported as constraint 1.
        text << "Error: constraint " << i + 1;
        if (i < objectives->constraints.size()) text << " (" << objectives->constraints[i].name << ")";
        text << " is " << constraints[i] << check;
        fatalError(text.str(), kExitInternalError);
    }
}

void NLPsolver::afterGradient()
{
    OptimizationSettings& s = OptimizationSettings::instance();
    // Fills the buffer in place, in the row layout set up by get_nlp_info.
    evaluator->computeGradient(gradients);
    ++gradientCount;
    s.gradientCount = gradientCount;
    // An interval of 0 checks the first gradient only, while an interval of 5 checks the 5th, the
    // 10th and so on. The counter is raised before this test, so the first gradient has number 1.
    if (s.checkDerivatives &&
        ((s.checkInterval == 0 && gradientCount == 1) || (s.checkInterval != 0 && gradientCount % s.checkInterval == 0))) {
        if (s.checkKind == 0)
            evaluator->checkDerivatives();
        else
            evaluator->checkGradient(gradients);
    }
    // Set last, once the gradient has been computed and any check of it has finished.
    gradientReady = true;
}

// ---- Files -----------------------------------------------------------------------------

void NLPsolver::saveControlsToFile_(const std::string& fileName, int nv, const Number* x,
                                    const std::vector<double>& values)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    Logger::instance().channel(1) << "-- NLP SOLVER: printing controls in file: " << fileName << std::endl;
    {
        std::ofstream out = openForAppending(fileName, " for saving\n");
        // Sixteen digits after the point give 17 significant ones, enough to read a double back
        // unchanged.
        out << std::scientific << std::setprecision(16);
        if (s.outputMappedControls) {
            out << " Gradient  # " << gradientCount << "\n";
            out << " Objective # " << objectiveCount << "\n";
            const std::size_t objectiveRows = objectives->objectives.size();
            // The first row takes the value passed in, which includes any PCA penalty; the other
            // rows show what the objectives object holds.
            for (std::size_t i = 0; i < objectiveRows; ++i)
                out << std::right << std::setw(25) << objectives->objectives[i].name << std::setw(30)
                    << (i == 0 ? values.at(0) : objectives->objectives[i].value.value) << "\n";
            for (std::size_t j = 0; j + 1 < values.size() && j < objectives->constraints.size(); ++j)
                out << std::right << std::setw(25) << objectives->constraints[j].name << std::setw(30)
                    << values[j + 1] << "\n";
            out << std::string(64, '-') << "\n";
            for (int j = 0; j < nv; ++j) {
                std::string name;
                // Uses the mapped names when there are any, else the key of the control that owns
                // the variable; the name stays blank if neither exists.
                if (!csr.variableNames.empty())
                    name = csr.variableNames.at(static_cast<std::size_t>(j));
                else if (const int r = problem->controlOfVariable(j); r >= 0)
                    name = problem->controls[static_cast<std::size_t>(r)].key;
                out << std::right << std::setw(4) << j << " " << std::left << std::setw(15) << name << std::setw(30)
                    << x[j] << std::right << "\n";
            }
            out << "\n";
        } else {
            // The compact form puts one point on one line: the objective, the constraints, then
            // the variables, without names or counters.
            for (double v : values) out << v << " ";
            for (int j = 0; j < nv; ++j) out << x[j] << " ";
            out << "\n";
        }
        closeWrittenFile(out, fileName);
    }
    if (s.outputObjectiveHistory) {
        const std::string file = s.outputPrefix + ".obj_hist.dat";
        // In the full space of a PCA the point may leave the principal
        // subspace: its distance from it follows the objective.
        const bool distance = csr.pcaFullSpace;
        const double pcaDistance = distance ? csr.pcaDistance() : 0.0;
        std::ofstream out = openForAppending(file, " for saving\n");
        out << std::scientific << std::setprecision(16) << gradientCount << "   " << objectiveCount << "   "
            << values.at(0);
        if (distance) out << "   " << pcaDistance;
        out << "\n";
        closeWrittenFile(out, file);
    }
    if (s.outputPhaseObjectiveHistory) {
        const std::string file = s.outputPrefix + ".obj_hist_ph.dat";
        std::ofstream out = openForAppending(file, " for saving\n");
        out << std::scientific << std::setprecision(10) << gradientCount << "   " << objectiveCount << "   ";
        for (double v : csr.objectiveByDataKind) out << v << "   ";
        // A non-zero multiscale stop value replaces the objective in the last column.
        out << (csr.multiscaleStopValue != 0.0 ? csr.multiscaleStopValue : values.at(0)) << "\n";
        closeWrittenFile(out, file);
    }
    if (s.outputField) {
        // The field of the point before this one, when it got a gradient,
        // with that point's numbers; then the field of this point.
        if (gradientReady) problem->writeFieldFile(s.outputPrefix, gradientCount - 1, objectiveCount - 1);
        problem->refreshCurrentField();
    }
}

void NLPsolver::writeMappedControlFiles(const Number* x)
{
    const OptimizationSettings& s = OptimizationSettings::instance();
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    // Truncated at each point, so the file holds only the PCA variables of the latest one, unlike
    // the appended histories.
    if (s.outputPca && csr.pcaActive && csr.mappingActive) {
        const std::string file = s.outputPrefix + "_PCA_controls.dat";
        std::ofstream out(file, std::ios_base::trunc);
        if (!out) fatalError(kExitInputError, "NLPsolver::simulate: could not open file ", file, " for saving\n");
        out << std::fixed << std::setprecision(8);
        for (int j = 0; j < csr.pcaDimension && j < n_; ++j) out << x[j] << "\n";
        closeWrittenFile(out, file);
    }
    if (csr.faultsActive && csr.mappingActive) {
        const std::string file = s.outputPrefix + ".faults_mult.dat";
        std::ofstream out(file, std::ios_base::trunc);
        if (!out) fatalError(kExitInputError, "NLPsolver::simulate: could not open file ", file, " for saving\n");
        // On a logarithmic scale the variable is the natural logarithm of the multiplier, so 0 is
        // written as 1; otherwise the value goes out as it is.
        for (std::size_t i = 0; i < csr.variableNames.size() && static_cast<int>(i) < n_; ++i)
            out << csr.variableNames[i] << "   " << (csr.logScale ? std::exp(x[i]) : x[i]) << "\n";
        closeWrittenFile(out, file);
    }
}
