#pragma once
// The top of the optimisation layer: runs the one run mode that the
// optimisation input selects, over the program's controller and problem.
//
// Run modes, chosen in this order (selectRunMode):
//   MAKEHIST or MAKENOISE given        history and noise making (makeHistory)
//   MAKESMPL given                     sample making
//   first OPTDIMS number not 0         optimisation
//   otherwise                          gradient consistency check
// The consistency check is not part of this build: it says so in one line
// and ends the run with exit code 1.  Optimisation runs one optimisation
// with IPOPT, SNOPT (our SQP kit), an NLopt algorithm or steepest descent,
// or a sequence of them (OptimizationSequences.cpp): the damped sequence
// (OPTREG DAMP), the multiscale loop (OPTMAP MPEPERM, not with steepest
// descent, which reduces the control space itself) or DATA weighing (OPTREG
// DATAWEIGHT), in this order of precedence.  The multilevel levels say that
// they are not available.
//
// Every run mode names its outputs once (setOutputFileNames): the output
// prefix of the current input data followed by the mode's run name.
//
// The driver refers to the controller and the problem (not owned) and keeps
// nothing else; the mode's settings live in OptimizationSettings and
// Regularization.  Main thread only.
//
// The class spans three floors of the layer.  A gradient evaluator owns a
// driver as its adjoint context, so the class is declared here, on the
// Gradient floor, with its constructor, destructor and adjoint-context
// members (AdjointContext.cpp); the back-ends and the members they call
// (newProblemObject, writeBackOptimum, reduceControlSpace) are defined on
// the Optimizers floor, the run modes and sequences on the Drivers floor.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace schur {
class Jacobian;
class ParametersForLibrarySolvers;
class SchurComplementSolver;
struct SchurSolveStatus;
}  // namespace schur

class NLPsolver;
class Objectives;
class OptimizationProblem;
class Regularization;
struct WellElimination;
class OptimizationSettings;
class SimulationController;

enum class RunMode {
    kHistory,
    kSamples,
    kOptimization,
    kConsistencyCheck,
};

RunMode selectRunMode(const OptimizationSettings& settings);

// Appends `runName` to the output prefix of the current input data, names
// the logger after it, moves the main log to "<name>.sim.log" (or closes it
// when OPTFOUT NOLOG turned the run log off), sets the settings' output
// names ("<name>.opt.pars", "<name>.SIM.H5", "<name>.opt.prnt", "<name>") and
// empties the objective history files that the settings ask for.
void setOutputFileNames(std::string runName);

// The settings sheet of an optimisation: optimiser, gradient and adjoint
// choices, every objective with its components, the constraints and the
// objective scaling, at levels 1 and 2.
void reportOptimizationSettings(const OptimizationSettings& settings);

// The MAKESMPL sheet: the paths, the first sample file, the count and the
// two log-scale choices, on the level-0 channel.
void reportSampleSettings(const Regularization& reg);

class OptimizationDriver {
public:
    OptimizationDriver(SimulationController& controller, OptimizationProblem& problem);
    ~OptimizationDriver();
    OptimizationDriver(const OptimizationDriver&) = delete;
    OptimizationDriver& operator=(const OptimizationDriver&) = delete;

    // Runs the mode selectRunMode chooses.
    void run();

    // MAKEHIST: one simulation of the deck, its well rates and bottom-hole
    // pressures (and saturations when asked) at the end of every schedule
    // step with Gaussian noise, written to the HISTORY file.  MAKENOISE:
    // noise templates written, then the run ends (exit code 0).
    void makeHistory();
    // MAKESMPL (SampleMaking.cpp): for every realisation file
    // "<input root><number>.dat" (numbers firstSampleNumber on), its values
    // (one per PERM control, natural logarithms unless the MAKESMPL record
    // says NO) become the permeability multipliers exp(v) of the controls'
    // cells, and either one simulation writes the well rates, BHPs and
    // saturations (simulate-only) or a history match (damped sequence or
    // one optimisation) writes the permeability field, to
    // "<output root><number>.dat".
    void makeSamples();
    // The settings sheet, the output names
    // ("_<objective>_with_<optimizer>_<gradient method>"), one optimisation.
    void runOptimization();
    void checkConsistency();

    // ---- Adjoint context (AdjointContext.cpp) -----------------------------
    // As the adjoint context of a gradient evaluator, the driver rebuilds
    // the controller's models for the replay of stored steps and eliminates
    // the well unknowns from the re-assembled residual.

    // Deletes the models, loads input region 0 and rebuilds one model for
    // the replay, initialised; the replay region becomes 0.  The model's
    // linear system is the adjoint linear-solver option itself (a transposed
    // CSR solver such as "SUPERLU_TRANSPOSE" or "PARDISO_TRANSPOSE"), unless
    // the option contains "SCHUR": then the transposed systems go to the
    // transposed-system library, and the library's objects of the last
    // adjoint gradient are replaced by new ones (see solveWithLibrary):
    //   - the parameters from "<program directory>../input/schur.parameters",
    //     or the built-in defaults when there is no such file ("Couldn't
    //     open file: <path>" and "Using default options for transposed
    //     linear solver" at level 1); the settings' adjoint-solver
    //     tolerance and iteration limit replace the file's, and the
    //     settings' adjoint-solver verbosity becomes the library's;
    //   - the Jacobian over the reservoir's connection graph and the cell
    //     pairs that the wells couple (wellInducedCellPairs), in transposed
    //     mode;
    //   - the Schur-complement solver named by the full option text.
    // What the library writes to standard output goes to the log at level 3.
    void setupTransposedSolver();
    // Solves the transposed system of the replayed step of model 0 with the
    // library's Schur-complement solver, for `nRHS` right-hand sides: `b`
    // and `x` hold nRHS blocks of nb * unknownsPerCell values (cell i,
    // unknown k at i * unknownsPerCell + k; x indexed by the equations).
    // Needs transposedSolverReady.  Returns the solver's status; x is 0
    // when the solve found no answer.
    const schur::SchurSolveStatus& solveWithLibrary(int nRHS, const double* b, double* x);

    // Eliminates the well unknowns from the residual of model 0: every cell
    // row becomes its row of the Schur complement J_cc - J_cw J_ww^-1 J_wc
    // (the derivatives with respect to the controls carried along by the
    // same row operations), the well rows stay.  Every tracked well control
    // gets the perforated cells of its well as dependent cells.
    void eliminateWellsFromJacobian();
    // The matching operations on `nFunc` right-hand sides (blocks of nRows
    // values, indexed like the unknowns' rows): b_cell -= (J_ww^-1 J_wc)^T
    // b_well, the control derivatives (blocks of nCR) receive b_well^T
    // J_ww^-1 dR_well/du, and the well entries become 0.  Non-finite control
    // derivatives are reported ("vdf_du[") at level 3 and set to 0.
    void eliminateWellsFromRightHandSides(int n, int nFunc, std::vector<double>& rhs, std::vector<double>& vdfdu);

    // One optimisation with the optimiser the settings name: the
    // objectives built (and, with constraints, one simulation to set them
    // up), then the back-end.  An optimiser name that names none ends the
    // run (exit code -1).
    void optimize();

    // ---- Sequences of optimisations (OptimizationSequences.cpp) ----------
    // Each run of a sequence is one runOneOptimization with the budgets the
    // sequence sets in the settings (maxIterations, maxSimulations) and the
    // counters it clears (simulationCount, gradientCount).

    // Short history-matching runs of dampingFrequency + 1 iterations while
    // the damping factor adapts, logged in "<output name>.damp.dat" (opened
    // and closed at every write; emptied for sample 0): ends when the
    // simulations used, estimated as ceil(i F / 4) + simulationCount after
    // run i, exceed the damping budget B; when the damping factor is exactly
    // 1 (then one last run of 100000 iterations and B simulations); or when
    // the normalised objective is at most h = 5 sqrt(2/N) + 1 (N the
    // measurements) or either is not a number.  Ends with one reason line.
    void runDampedSequence(int sampleIndex);
    // Runs of at most dataWeighingIterations iterations towards the blend
    // alpha x observed + (1 - alpha) x initial history, alpha growing by
    // dataWeighingStep after each run, until the gradients or simulations
    // used reach the budgets at entry ("-- MPE finished:" and the reason).
    // A step whose initial history differs in length from its observed
    // history ends the run naming the step (exit -1).
    void runDataWeighing();
    // One simulation with the controls of the input data; the rates (as the
    // record fits the well) and BHP of the last record of every schedule
    // step into the problem's initial history (K values per well record).
    void storeInitialHistory();
    // The multipliers folded into the properties, a multiscale reduction and
    // one optimisation, repeated until the final objective stops changing
    // or the gradients or simulations used reach the budgets at entry.
    void runMultiscaleLoop();
    // One multiscale reduction: a simulation and the adjoint gradient at the
    // current controls, then applyMultiscaleReduction.
    void reduceControlSpace();
    // optimize(), or what `optimizeStandIn` does when set (tests).
    void runOneOptimization();
    // reduceControlSpace(), or `reduceStandIn` when set (tests).
    void runOneReduction();
    std::function<void()> optimizeStandIn;
    std::function<void()> reduceStandIn;
    // IPOPT on a fresh NLPsolver over `objectives`; one result line.
    void optimizeWithIpopt(Objectives& objectives);
    // The SQP kit (SNOPT interface) on a fresh NLPsolver installed as the
    // active one: a dense problem, options from the OPTTUNE specs file or
    // the defaults, the optimum written back for production optimisation.
    void optimizeWithSnopt(Objectives& objectives);
    // The NLopt algorithm named after "NLOPT_" in the optimizer name.
    void optimizeWithNlopt(Objectives& objectives);
    // Steepest descent with bracketing and Brent line search, ended only by
    // the iteration and simulation budgets; its report table goes to the
    // print file.
    void optimizeWithSteepestDescent(Objectives& objectives);
    // Production optimisation: the optimiser's variables into the controls
    // (through the mapping when one is active), the controls into the
    // simulator, and the optimal schedule when OPTFOUT SCHED asks.
    void writeBackOptimum(const std::vector<double>& variables);

    // The problem object a back-end optimises over: a fresh NLPsolver over
    // the controller, `objectives` and the problem, or what
    // `makeProblemObject` gives when set (tests put analytic stand-ins
    // there).
    NLPsolver* newProblemObject(Objectives& objectives);
    std::function<NLPsolver*(Objectives&)> makeProblemObject;

    SimulationController* controller;
    OptimizationProblem* problem;
    // The transposed-system library's objects of the SCHUR options, made by
    // setupTransposedSolver and kept until the next one or the destruction
    // of the context.  The solver uses the Jacobian's arrays and the
    // parameters, so it is always destroyed first (releaseTransposedSolver).
    std::unique_ptr<schur::ParametersForLibrarySolvers> solverParameters;
    std::unique_ptr<schur::Jacobian> jacobian;
    std::unique_ptr<schur::SchurComplementSolver> transposedSolver;
    // The three objects exist.
    bool transposedSolverReady = false;

private:
    // Destroys the library's objects, the solver before the Jacobian and
    // the parameters; what they write goes to the log at level 3.
    void releaseTransposedSolver();
    // The library's objects for model 0 as setupTransposedSolver describes.
    void buildTransposedSolver();
    [[noreturn]] void makeNoiseTemplates();
    // The simulation of the history: model built silently, the run, the
    // stored records read back.
    void simulateHistory();
    // Makes schedule step `step` the current input, walking the regions
    // forward from where the walk stands (`walked`, -1 before the first).
    void walkToScheduleStep(int step, int& walked);
    // Simulate-only sample: for the last record of every schedule step, the
    // gas, oil and water rates (as the record fits the well) and the BHP of
    // every well record with a pressure; then, when the history keeps
    // saturations, those of every active cell per present phase.
    void writeSimulatedData(std::ostream& out);

    // The factorised well block of the last eliminateWellsFromJacobian.
    std::unique_ptr<WellElimination> elimination_;
};

// Cell pairs that a well couples beyond the reservoir's connection graph:
// for every perforated well, every ordered pair (cp, cq) of its perforated
// cells with cp != cq and cq not a neighbour of cp in the graph (row
// pointers `rowStart`, column indices `neighbours`), each pair once, in
// the order met.  The extra rows receive cp, the extra columns cq.
void wellInducedCellPairs(const std::vector<int>& rowStart, const std::vector<int>& neighbours,
                          const std::vector<std::vector<int>>& perforatedCells, std::vector<int>& extraRows,
                          std::vector<int>& extraColumns);
