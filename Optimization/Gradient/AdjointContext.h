#pragma once
// The adjoint context of a gradient evaluator: the controller's models
// rebuilt for the replay of stored steps, the objects of the
// transposed-system library that solve the adjoint systems, and the
// elimination of the well unknowns from the re-assembled residual.
//
// Every GradientEvaluator owns one context; the library's objects are
// rebuilt at every adjoint gradient (setupTransposedSolver) and freed with
// the context.  The context refers to the controller and the problem (not
// owned) and acts on model 0 of the controller.  Main thread only.

#include <memory>
#include <string>
#include <vector>

namespace schur {
class Jacobian;
class ParametersForLibrarySolvers;
class SchurComplementSolver;
struct SchurSolveStatus;
}  // namespace schur

class OptimizationProblem;
class SimulationController;
struct WellElimination;

class AdjointContext {
public:
    // Controller and problem copied, no library objects yet.
    AdjointContext(SimulationController& controller, OptimizationProblem& problem);
    ~AdjointContext();
    AdjointContext(const AdjointContext&) = delete;
    AdjointContext& operator=(const AdjointContext&) = delete;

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
    // when the solve found no answer, and the last iterate when a Krylov
    // solve stopped short of its tolerance.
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

    // The factorised well block of the last eliminateWellsFromJacobian.
    std::unique_ptr<WellElimination> elimination_;
};

// A library solve that found no answer (status.solved() false) in words,
// for the adjoint's line about its step; an unconverged Krylov solve is
// described with its iterations, the residual it reached and the settings'
// adjoint-solver tolerance.
std::string describeLibrarySolveFailure(const schur::SchurSolveStatus& status);

// Cell pairs that a well couples beyond the reservoir's connection graph:
// for every perforated well, every ordered pair (cp, cq) of its perforated
// cells with cp != cq and cq not a neighbour of cp in the graph (row
// pointers `rowStart`, column indices `neighbours`), each pair once, in
// the order met.  The extra rows receive cp, the extra columns cq.
void wellInducedCellPairs(const std::vector<int>& rowStart, const std::vector<int>& neighbours,
                          const std::vector<std::vector<int>>& perforatedCells, std::vector<int>& extraRows,
                          std::vector<int>& extraColumns);
