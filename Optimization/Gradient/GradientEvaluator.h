#pragma once
// The one source of gradients of the optimisation layer: the derivatives of
// the objective and of every constraint with respect to the control values
// of the problem, by finite differences (one forward simulation per
// perturbed variable) or by the adjoint sweep over the stored steps of the
// last simulation (AdjointSweep.cpp), then regularised and, when asked,
// mapped to the optimiser's variables.
//
// Gradient layout: nFunc rows of nControls doubles, row 0 the objective,
// row k constraint k; the column of a control value is its record's offset
// (the value counts of the records before it) plus its index in the record.
//
// Timers: the five gradient timers of OptimizationSettings count
// nanoseconds of std::chrono::steady_clock; they are zeroed at the start of
// every adjoint gradient and keep their sums until the next one.
//
// The evaluator refers to the controller, the problem and the objectives
// (not owned) and owns its adjoint context (AdjointContext.h)
// over the same controller and problem.  Main thread only; the simulations
// and assemblies it starts parallelise inside the simulator.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Formulations/LinearSystem.h"
#include "Simulation/StepReplayModel.h"

class Objectives;
class AdjointContext;
class OptimizationProblem;
class SimulationController;

// The values of the functionals at one point, kept before perturbed
// simulations overwrite them: one per objective functional, one per
// constraint, and the aggregate of several objectives.
struct FunctionalValues {
    std::vector<double> objectives;
    std::vector<double> constraints;
    double aggregate = 0.0;

    static FunctionalValues of(const Objectives& objectives);
};

class GradientEvaluator {
public:
    // Copies the three pointers, makes the adjoint context (its transposed
    // solver not ready) and sets the replay region to 0; finite differences
    // exactly when the gradient-method word is "FINITE_DIFFERENCES".
    GradientEvaluator(SimulationController* controller, OptimizationProblem* problem, Objectives* objectives);
    ~GradientEvaluator();
    GradientEvaluator(const GradientEvaluator&) = delete;
    GradientEvaluator& operator=(const GradientEvaluator&) = delete;

    // Fills `result` (room for nFunc x nControls values).  With `toVariables`
    // and an active control-space mapping, result[0 .. Nv-1] is the objective
    // gradient with respect to the optimiser's variables; otherwise result
    // holds every row with respect to the control values.  Leaves the
    // controls at their unperturbed values; after finite differences the
    // stored results belong to the unperturbed controls.
    void computeGradient(double* result, bool toVariables);

    // Finite-difference quotients of every gradient row with respect to up
    // to `requested` optimiser variables (row k of variable v at
    // out[v + k Nv]).  Fixed-step mode (h equal to hMax): the first n
    // variables when n is Nv, else n distinct random variables (their list
    // in `chosen`).  Step-study mode: one variable (chosen[0] when given,
    // else random) perturbed n times with steps h .. hMax in geometric
    // progression, quotient i at out[i + k Nv]; `chosen` ends as
    // {variable, n - 1}.  A variable that does not act gets 0 without a
    // simulation.  A zero value is perturbed by the absolute step.
    // `scheme`: 2 central, otherwise a one-sided step times the scheme (the
    // gradient takes OPTOPTS's, the gradient check OPTCHCK's).
    void finiteDifferenceGradient(double* out, int requested, std::vector<int>& chosen, int scheme);

    // The adjoint gradient of every row with respect to the control values
    // (nFunc x nControls entries of `gradient`).
    void adjointGradient(std::vector<double>& gradient);

    // "<outputName>.opt.grad": `count` values, one per line, scientific with
    // 16 digits, created anew at every call.
    void writeGradient(const double* gradient, int count) const;

    // The timing table of the last adjoint gradient (five timers, their sum
    // and integer percentages, and the count of failed transposed solves
    // when there were any); written at message level 1 by the sweep.
    std::string timingReport() const;

    // ---- Steps of the adjoint sweep (AdjointSweep.cpp) ------------------

    // What the sweep keeps of a replayed step until its transposed solve:
    // all that depends on the step's state and not on the multipliers.
    struct ReplayedStep {
        int step = 0;
        // -dF/dx with the wells eliminated (nFunc blocks of `rows`).
        std::vector<double> rhs;
        std::size_t rows = 0;
        // The cells' component-amount derivatives (the coupling with the
        // multipliers of the following step).
        AccumulationBlocks accumulation;
        // dF/du and the eliminated wells' part (nFunc x nCR).
        std::vector<double> controlDerivatives;
        // dR/du of the rows of the tracked controls' cells: record, row,
        // derivative, in record, cell and row order.
        struct ProductEntry {
            std::size_t record;
            std::size_t row;
            double derivative;
        };
        std::vector<ProductEntry> product;
        // The slot of the linear system that holds its Jacobian; -1: none
        // (the solve then takes the model's Jacobian as it stands).
        int slot = -1;
    };
    // Replayed step n (loadEquationsForTimestep has run): its right-hand
    // sides without the coupling, its control derivatives and residual
    // derivatives by the controls (AD, or finite differences of the
    // assembly), and, with slot >= 0, its Jacobian held by the linear system.
    void captureStep(int n, ReplayedStep& step, int slot);
    // The coupling with the multipliers of step n + 1, the transposed solve
    // (`multipliers` then holds those of step n) and lambda^T dR/du added to
    // the step's control derivatives.  False when the solve failed.
    bool finishStep(ReplayedStep& step, std::vector<double>& multipliers);
    // Bang-bang spreading of the objective row (production optimisation).
    void spreadBangBangGradient(std::vector<double>& gradient, const std::vector<double>& negativeParts) const;

    // Finite differences of the re-assembled residual of replayed step n
    // with respect to every control tracked at the step: `visit(record,
    // row, quotient)` for every row of the record's dependent cells (all nv
    // rows of each cell, in cell order).  Each quotient is (R(v + delta) -
    // R(v)) / delta with delta = h v, or h for a zero value (h the
    // perturbation of the settings); the step's equations are those of the
    // unperturbed controls again afterwards.
    void residualQuotientsByControls(int n, const std::function<void(std::size_t, std::size_t, double)>& visit);

    // ---- Derivative consistency tests (DerivativeChecks.cpp) ------------
    // Every stored step of the last simulation replayed in forward order;
    // at each step the Jacobian and accumulation dumps when OPTFOUT asks,
    // then (perturbation not 0) the three tests: the functionals'
    // derivatives by the controls (dF/du) and by the state (dF/dx), and the
    // residual's derivatives by the controls (dg/du), AD against finite
    // differences.  Failing entries are listed in tables on the auxiliary
    // channel; the report of the largest error measure of each test goes to
    // level 0 and the largest of the three becomes the run statistics'
    // consistency error.  Nothing else changes: no test stops the run.
    void checkDerivatives();
    // One test at replayed step `step`: the AD and finite-difference tables
    // gathered, then compared (the compare_ variants take the two tables, so
    // that a table can be compared as given).  The last arguments are the
    // test's largest-error record, updated in place.
    void check_dFdu(int step, int& control, int& atStep, double& measure);
    void check_dFdx(int step, int& well, int& perforation, int& variable, int& atStep, double& measure);
    void check_dgdu(int step, int& control, int& index, int& atStep, double& measure);
    void compare_dFdu(int step, const std::vector<double>& ad, const std::vector<double>& fd, int& control,
                      int& atStep, double& measure);
    void compare_dFdx(int step, const std::vector<double>& ad, const std::vector<double>& fd, int& well,
                      int& perforation, int& variable, int& atStep, double& measure);
    void compare_dgdu(int step, const std::vector<std::vector<double>>& ad, const std::vector<std::vector<double>>& fd,
                      int& control, int& index, int& atStep, double& measure);
    // The residual's derivatives by the controls at replayed step `step`:
    // one list per control record (empty for a record not tracked at the
    // step), one entry per dependent cell b and unknown l < n(b) of it.
    // Mode 0 (kDerivativesByAD) reads the AD derivatives, mode 1
    // (kDerivativesByFiniteDifferences) perturbs each control and
    // re-assembles.  Any other mode ends the run (exit code 1).
    void gradient_dgTdu(int step, std::vector<std::vector<double>>& table, int mode);

    // ---- Gradient check by finite differences (GradientCheck.cpp) -------
    // `gradient`: nFunc rows of the optimiser's n variables.  OPTCHCK's
    // first value 1 runs the directional check, a larger one the component
    // check, anything else nothing.
    void checkGradientByFiniteDifferences(const double* gradient);
    // All acting variables perturbed at once by h (relative step a of the
    // settings, signed by the scheme); J(u + h) - J(u) against dJ/du . h
    // for the objective and every constraint; the largest relative error of
    // all rows is the verdict and the consistency error.
    void checkDirectionalDerivative(const double* gradient);
    // Finite-difference quotients of up to m variables (or of one variable
    // over m steps) compared entry by entry in a table.
    // The quotients take OPTCHCK's scheme.
    void checkGradientComponents(const double* gradient);
    // `base`: the values of the functionals at the point of the gradient,
    // taken before any perturbed simulation.
    void reportGradientComparison(const double* gradient, const double* quotients, const std::vector<int>& chosen,
                                  const FunctionalValues& base);

    SimulationController* controller = nullptr;
    OptimizationProblem* problem = nullptr;
    Objectives* objectives = nullptr;
    std::unique_ptr<AdjointContext> adjointContext;
    int finiteDifferences = 0;

    // Steps of the last adjoint gradient whose transposed solve failed.
    int failedSolves = 0;
    // Steps of the last adjoint gradient replayed on the dense flux route.
    int denseReplays = 0;
    // The most steps whose transposed Jacobians a linear system that holds
    // several factorizations (the transposed SuperLU system) gets at once;
    // 0: one per thread of the run.
    int heldStepLimit = 0;
    // True: a linear system that holds several factorizations factorizes
    // the Jacobian of every step and solves it directly; false (the
    // default): it reuses the factors of a neighbouring step while they
    // serve (LinearSystem::reuseHeldFactorizations).
    bool exactTransposedSolves = false;
    // True (the default): the sweep replays its steps on the cheapest flux
    // route that keeps the controls' derivatives (replayFluxRoute, StepReplay.h);
    // false: on the AD route (the reference of the dense route's gradient).
    bool denseFluxReplay = true;
    // The held solves of the last adjoint gradient (zeros on a system that
    // holds none).
    HeldSolveCounts heldSolves;

private:
    // The value of every gradient row after the last simulation: the
    // objective (aggregated), then the constraints.
    void rowValues(std::vector<double>& values) const;
    // Number of gradient rows and of control values.
    std::size_t rowCount() const;
    std::size_t controlCount() const;

    // Scratch of the sweep, reused from step to step.
    std::vector<double> rhs_;
    // The cell rows of the right-hand sides and the multipliers, for the
    // library's solver (nRHS blocks of nb * unknownsPerCell).
    std::vector<double> cellRhs_;
    std::vector<double> solution_;
    std::vector<double> baseResidual_;
    // The steps replayed whose solves are still to come (one, or as many
    // as the linear system factorizes together).
    std::vector<ReplayedStep> window_;
    // Scratch of the derivative tests, reused from step to step.
    std::vector<double> checkAD_;
    std::vector<double> checkFD_;
    std::vector<std::vector<double>> residualAD_;
    std::vector<std::vector<double>> residualFD_;
};

// The error measure of the derivative tests for an AD value `ad` and its
// finite difference `fd`: e = |ad - fd|, taken relative to max(|ad|, |fd|)
// when e is above `threshold` (strictly), absolute otherwise.  A
// non-finite value of either gives infinity, so that it always fails.
double derivativeErrorMeasure(double ad, double fd, double threshold);

// The finite-difference loop of GradientEvaluator::finiteDifferenceGradient
// over the variables of `problem` (through the mapping chain when `mapped`
// and a chain is in force, else the control values themselves): `simulate`
// runs one forward simulation at the current control values and `values`
// gives the value of every gradient row after it.  `scheme`: 2 central,
// else a one-sided step times the scheme.  Settings used: h and hMax.
void finiteDifferenceQuotients(OptimizationProblem& problem, bool mapped, int scheme, double* out, int requested,
                               std::vector<int>& chosen, const std::function<void()>& simulate,
                               const std::function<void(std::vector<double>&)>& values);

// The directional check over the variables of `problem` (through the
// mapping chain when one is in force): `base` holds the value of every
// gradient row at the current variables, `simulate` runs one forward
// simulation at the current control values and `values` gives the row
// values after it, `applyControls` writes the control values into the
// simulator; `rowNames` names the rows (the objective first).  Every
// acting variable k moves by h[k] = a |u[k]| (a for a zero value), signed
// by the check scheme (central: from u - h to u + h).  Writes one block per
// row and the verdict, leaves the controls at u (applied to the simulator)
// and returns the largest relative error of all rows, which also becomes
// the run statistics' consistency error.
double directionalDerivativeCheck(OptimizationProblem& problem, const double* gradient, std::vector<double> base,
                                  const std::vector<std::string>& rowNames, const std::function<void()>& simulate,
                                  const std::function<void(std::vector<double>&)>& values,
                                  const std::function<void()>& applyControls);

// Accumulates the steady-clock time of its lifetime, in nanoseconds, into
// one of the settings' gradient timers.
class GradientTimer {
public:
    explicit GradientTimer(std::int64_t& ticks) : ticks_(ticks), start_(std::chrono::steady_clock::now()) {}
    ~GradientTimer()
    {
        ticks_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    }
    GradientTimer(const GradientTimer&) = delete;
    GradientTimer& operator=(const GradientTimer&) = delete;

private:
    std::int64_t& ticks_;
    std::chrono::steady_clock::time_point start_;
};
