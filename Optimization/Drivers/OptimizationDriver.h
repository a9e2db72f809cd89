#pragma once
// The top of the optimisation layer: runs the one run mode that the
// optimisation input selects, over the program's controller and problem.
//
// Run modes, chosen in this order (selectRunMode):
//   MAKEHIST or MAKENOISE given        history and noise making (makeHistory)
//   MAKESMPL given                     sample making
//   first OPTDIMS number not 0         optimisation
//   otherwise                          gradient consistency check
// Optimisation runs one optimisation with IPOPT, SNOPT (our SQP kit), an
// NLopt algorithm or steepest descent, or a sequence of them
// (OptimizationSequences.cpp): the multilevel levels (OPTOPTS IPOPT_ML,
// SNOPT_ML), the damped sequence (OPTREG DAMP), the multiscale loop (OPTMAP
// MPEPERM, not with steepest descent, which reduces the control space
// itself) or DATA weighing (OPTREG DATAWEIGHT), in this order of
// precedence.
//
// Every run mode names its outputs once (setOutputFileNames): the output
// prefix of the current input data followed by the mode's run name.
//
// The driver refers to the controller and the problem (not owned) and keeps
// nothing else; the mode's settings live in OptimizationSettings and
// Regularization.  Main thread only.
//
// The back-ends live on the Optimizers floor (OptimizerBackends.h, chosen by
// name through their table); the adjoint context of the gradients is a
// class of its own (Gradient/AdjointContext.h).

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "Optimization/Optimizers/OptimizerBackends.h"

class NLPsolver;
class Objectives;
class OptimizationProblem;
class Regularization;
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

    // One optimisation with the optimiser the settings name: the
    // objectives built (and, with constraints, one simulation to set them
    // up), then the back-end.  An optimiser name that names none ends the
    // run (exit code -1).
    void optimize();

    // ---- Sequences of optimisations (OptimizationSequences.cpp) ----------
    // Each run of a sequence is one runOneOptimization with the budgets the
    // sequence sets in the settings (maxIterations, maxSimulations) and the
    // counters it clears (simulationCount, gradientCount).

    // The multilevel levels over S schedule steps: with d = ceil(log2 S),
    // both budgets are divided by d once, and levels of e = 1, 2, 4, ...
    // control steps (e up to 2^d, the last min(S, e) = S) each build the
    // controls anew (each control step the mean of the values of the
    // schedule steps it covers, which start from the targets the level
    // before left in the input), optimise and clear them.  A deck of one
    // schedule step has one level with the whole budget, after a warning.
    // Budgets that the division leaves without an iteration, or a
    // simulation budget without a simulation, end the run before the first
    // level (exit code -1, naming OPTDIMS).
    void runMultilevelLevels();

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
    // The controller, the problem and makeProblemObject, as the back-ends
    // take them.
    BackendContext backendContext() const;
    // When set, the problem object of SNOPT, NLopt and steepest descent
    // (tests put analytic stand-ins there).
    std::function<NLPsolver*(Objectives&)> makeProblemObject;

    SimulationController* controller;
    OptimizationProblem* problem;

private:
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
};
