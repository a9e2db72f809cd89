#pragma once
// The problem object behind the optimisers: IPOPT's nonlinear-program
// interface (Ipopt::TNLP) over the optimisation problem.
//
// For every new point of the optimiser the object writes the variables into
// the controls of the OptimizationProblem (through the mapping chain when it
// is active), runs one complete forward simulation, evaluates the objective
// and the constraints, keeps them and writes the per-evaluation files
// (".opt.pars", ".obj_hist.dat", ".obj_hist_ph.dat", "_PCA_controls.dat",
// ".faults_mult.dat").  Every file that cannot be opened ends the run with a
// message naming it (exit code 1).  On request it
// computes the gradients of the objective and of every constraint in one
// call and keeps them until the next simulation:
//
//   caching rule  a simulation runs only for a call with new_x set at a
//                 point other than the one last evaluated (NLopt and
//                 SNOPT say new_x at every call; an algorithm that comes
//                 back to the same variables gets the kept results); the
//                 objective and constraint values are always those of the
//                 last simulation; a gradient is computed at a newly
//                 simulated point or when the current point has none yet,
//                 and repeated gradient or Jacobian requests at one point
//                 reuse it.
//   first point   with constraints, the driver has simulated the starting
//                 point to set them up: the first evaluation takes those
//                 results instead of simulating again.
//   budget        intermediate_callback stops the optimiser once the
//                 settings' simulation count passes a non-zero simulation
//                 budget (OPTDIMS second number).
//   direction     production optimisation reports the objective scaling
//                 negated, so that IPOPT's minimisation maximises it.
//
// Sizes: n variables (ControlSpaceReduction::numberOfVariables), m
// constraints; `gradients` holds (m + 1) rows of n values, row 0 the
// objective.  Every bound, Jacobian entry and gradient copy uses the n and
// m that get_nlp_info reported.  A production optimisation takes one
// variable per control value: a mapping that changes their number is
// refused when the object is made (exit code -1, naming the OPTMAP row).
//
// What the object needs of a simulation run comes through an NlpEvaluator:
// the default one runs the OptimizationProblem, evaluates the Objectives and
// asks the GradientEvaluator; tests put analytic stand-ins in its place.
//
// IPOPT counts references to the object and deletes it with the last one.
// Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "IpTNLP.hpp"

class Objectives;
class OptimizationProblem;
class SimulationController;

// The simulation side of the problem object.
class NlpEvaluator {
public:
    virtual ~NlpEvaluator() = default;
    // One complete forward simulation with the controls as they stand.
    virtual void simulate() = 0;
    // The value vector of the last simulation: one entry per objective
    // (several objectives aggregated into entry 0).
    virtual void evaluateObjectives(std::vector<double>& values) = 0;
    // The m constraint values of the last simulation.
    virtual void evaluateConstraints(std::vector<double>& values) = 0;
    // (m + 1) rows of n values at the point last simulated, with respect
    // to the optimisation variables.
    virtual void computeGradient(std::vector<double>& gradients) = 0;
    // The OPTCHCK tests after a gradient: the derivative tests (check kind
    // 0) or the gradient check by finite differences of `gradients`.
    virtual void checkDerivatives() = 0;
    virtual void checkGradient(std::vector<double>& gradients) = 0;
};

class NLPsolver : public Ipopt::TNLP {
public:
    using Index = Ipopt::Index;
    using Number = Ipopt::Number;

    NLPsolver(SimulationController* controller, Objectives* objectives, OptimizationProblem* problem);
    // The same with the given simulation side (tests).
    NLPsolver(SimulationController* controller, Objectives* objectives, OptimizationProblem* problem,
              std::unique_ptr<NlpEvaluator> evaluator);
    ~NLPsolver() override;
    NLPsolver(const NLPsolver&) = delete;
    NLPsolver& operator=(const NLPsolver&) = delete;

    bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag, IndexStyleEnum& index_style) override;
    bool get_var_con_metadata(Index n, StringMetaDataMapType& var_string_md, IntegerMetaDataMapType& var_integer_md,
                              NumericMetaDataMapType& var_numeric_md, Index m, StringMetaDataMapType& con_string_md,
                              IntegerMetaDataMapType& con_integer_md, NumericMetaDataMapType& con_numeric_md) override;
    bool get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u) override;
    bool get_scaling_parameters(Number& obj_scaling, bool& use_x_scaling, Index n, Number* x_scaling,
                                bool& use_g_scaling, Index m, Number* g_scaling) override;
    bool get_variables_linearity(Index n, LinearityType* var_types) override;
    bool get_constraints_linearity(Index m, LinearityType* const_types) override;
    bool get_starting_point(Index n, bool init_x, Number* x, bool init_z, Number* z_L, Number* z_U, Index m,
                            bool init_lambda, Number* lambda) override;
    bool get_warm_start_iterate(Ipopt::IteratesVector& warm_start_iterate) override;
    bool eval_f(Index n, const Number* x, bool new_x, Number& obj_value) override;
    bool eval_grad_f(Index n, const Number* x, bool new_x, Number* grad_f) override;
    bool eval_g(Index n, const Number* x, bool new_x, Index m, Number* g) override;
    bool eval_jac_g(Index n, const Number* x, bool new_x, Index m, Index nele_jac, Index* iRow, Index* jCol,
                    Number* values) override;
    bool eval_h(Index n, const Number* x, bool new_x, Number obj_factor, Index m, const Number* lambda,
                bool new_lambda, Index nele_hess, Index* iRow, Index* jCol, Number* values) override;
    void finalize_solution(Ipopt::SolverReturn status, Index n, const Number* x, const Number* z_L,
                           const Number* z_U, Index m, const Number* g, const Number* lambda, Number obj_value,
                           const Ipopt::IpoptData* ip_data, Ipopt::IpoptCalculatedQuantities* ip_cq) override;
    void finalize_metadata(Index n, const StringMetaDataMapType& var_string_md,
                           const IntegerMetaDataMapType& var_integer_md,
                           const NumericMetaDataMapType& var_numeric_md, Index m,
                           const StringMetaDataMapType& con_string_md, const IntegerMetaDataMapType& con_integer_md,
                           const NumericMetaDataMapType& con_numeric_md) override;
    bool intermediate_callback(Ipopt::AlgorithmMode mode, Index iter, Number obj_value, Number inf_pr,
                               Number inf_du, Number mu, Number d_norm, Number regularization_size,
                               Number alpha_du, Number alpha_pr, Index ls_trials, const Ipopt::IpoptData* ip_data,
                               Ipopt::IpoptCalculatedQuantities* ip_cq) override;
    Index get_number_of_nonlinear_variables() override;
    bool get_list_of_nonlinear_variables(Index num_nonlin_vars, Index* pos_nonlin_vars) override;

    // One evaluation at the variables x (n values): controls written, the
    // simulation (skipped for the first point of a constrained run), the
    // objective and constraint values kept, the files written.
    void simulate(const Number* x);
    // The gradients of the point last simulated, counted, checked when
    // OPTCHCK asks at this count.
    // Ends the run when the objective or a constraint of the first point is
    // not finite (exit code -1), naming it.
    void refuseNonFiniteFirstPoint(double objective, const std::vector<double>& constraints) const;
    void afterGradient();
    // The next call with new_x simulates whatever its variables: the
    // meaning of the variables has changed (a new reduction of the control
    // space), so equal values no longer name the point last evaluated.
    void forgetLastPoint() { lastPoint_.clear(); }

    // Writes the parameters file (formatted block or raw line), then the
    // objective history and the phase history that the settings ask for.
    void saveControlsToFile_(const std::string& fileName, int nv, const Number* x,
                             const std::vector<double>& values);

    bool gradientReady = false;
    int gradientCount = 0;
    int objectiveCount = 0;
    SimulationController* controller = nullptr;
    OptimizationProblem* problem = nullptr;
    Objectives* objectives = nullptr;
    std::unique_ptr<NlpEvaluator> evaluator;
    double objectiveValue = 0.0;
    std::vector<double> constraintValues;
    std::vector<double> gradients;

private:
    // The PCA-control and fault-multiplier files of the point x.
    void writeMappedControlFiles(const Number* x);
    // True when a call with `newX` at the n variables x must simulate: new_x
    // set and x differs from the point last evaluated.
    bool needsSimulation(Index n, const Number* x, bool newX) const;
    // n and m as get_nlp_info reported them.
    int n_ = 0;
    int m_ = 0;
    // The variables of the point last evaluated; empty before the first.
    std::vector<double> lastPoint_;
};
