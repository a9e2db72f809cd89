#pragma once
// Solver of the adjoint systems of one time step: J^T lambda = b for nRHS
// right-hand sides at once, J the Jacobian of the step's residual equations
// (rows equations, columns variables), read straight from the Newton
// solver's AD residuals.
//
// In cell i the first nPrimary equations and variables are primary, the
// other s_i = nV_i - nPrimary active ones secondary (nV_i from the cell's
// status, changing from step to step).  Secondary equations depend on their
// own cell only, so with the blocks J_pp, J_ps, J_sp, J_ss
//   S(a, b)   = J_pp(a, b) - J_ps(a, b) J_ss(b)^-1 J_sp(b)  (b = a, and every
//               connected pair of the Jacobian)
//   b^_p(i)   = b_p(i) - (J_ss(i)^-1 J_sp(i))^T b_s(i)
//   b^_s(i)   = J_ss(i)^-T b_s(i)
//   S^T lambda_p = b^_p                                   (inner solver)
//   lambda_s(b) = b^_s(b) - sum_a (J_ps(a, b) J_ss(b)^-1)^T lambda_p(a)
//
// Inputs and layouts:
//   residual: equation e of cell i is (*residual)[i * variablesPerCell + e];
//     derivative block beta, slot t is global variable 4 beta + t; cell j's
//     variables start at the level-0 record's offset[j].
//   b and x: right-hand side r, cell i, variable k < nV_i at
//     (r * nCells + i) * variablesPerCell + k; slots k >= nV_i of b are
//     ignored and come back 0 in x.
//   The Jacobian's block storage is this solver's `blockValues`.  Its
//   matrix mode chooses the system: 1 (the adjoint's) J^T x = b as above,
//   0 the forward system J x = b with the same reduced blocks:
//     b^_p(a) = b_p(a) - sum_b J_ps(a, b) J_ss(b)^-1 b_s(b),   S x_p = b^_p,
//     b^_s(i) = J_ss(i)^-1 b_s(i),
//     x_s(i)  = b^_s(i) - J_ss(i)^-1 J_sp(i) x_p(i).
//   The J_pp matrix takes the Jacobian's mode at every initialize.
//
// Option text: SCHUR_<type>[_<krylov method>][+<preconditioner>], e.g.
// SCHUR_PARDISO.  The first word is cut off and the rest stored in the
// parameters' librarysolver.  Type PARDISO: inner Pardiso on the reduced
// matrix "J_pp CSR".  Type KRYLOV, e.g. SCHUR_KRYLOV_GMRES@RIGHT+BILU0: an
// inner KrylovSolver on the Jacobian itself (its blocks are S after the
// reduction) with the method and preconditioner words, one right-hand side
// per Krylov solve; a word it does not know ends the run there.  Any other
// type: "solver type can be only:\nKRYLOV\nPARDISO\n", exit code 1.
//
// Failures of a solve never end the run.  A singular J_ss of cell i writes
// ": !!! Jss J(secondary-secondary) of grid cell #<i> is singular :-(C !!! \n"
// (after the inversion's own report); a failing PARDISO call writes its
// "Pardiso4 error" line.  Either way no partly reduced or stale answer is
// returned: x is all zeros and lastSolveStatus() says why (the cell or the
// PARDISO code), for the adjoint to check before it uses x.  A Krylov solve
// that stops without converging is no failure of this kind: x holds the
// answer built from the last iterates, and lastSolveStatus() says
// kInnerSolverNotConverged with the Krylov status and the first right-hand
// side concerned.
//
// Timers "initialization", "factorization", "solution" and "schur
// complement" accumulate over the run.  All arrays except bPrimary and
// xPrimary belong to the Allocator class "SchurComplementSolver"; they grow
// to the largest step and are kept, so steps of the same sizes allocate
// nothing.  Messages go to standard output.  Called from the main thread;
// the reduction runs its cells and then its pairs on the OpenMP threads
// with the arithmetic of the sequential loops (the same bits on any number
// of threads).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Formulations/LevelRecord.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/TransposedSolverBase.h"

namespace schur {

class KrylovSolver;
class Pardiso;

enum class InnerSolverKind {
    kPardiso,
    kKrylovOnJacobian,
    kKrylovOnPrimaryMatrix,
};

// What the last solve came to.
enum class SchurSolveOutcome {
    kNotSolved,          // no solve yet
    kSolved,             // x holds the solution
    kSingularSecondary,  // J_ss of `cell` could not be inverted; x is 0
    kInnerSolverFailed,  // the inner factorization or solve returned `errorCode`; x is 0
    // The Krylov solve of right-hand side `rightHandSide` ended with status
    // `errorCode` (KrylovStatus) before reaching its tolerance, after
    // `iterations` iterations at the residual measure `residual`; x holds
    // the answer from the last iterates.
    kInnerSolverNotConverged,
};

struct SchurSolveStatus {
    SchurSolveOutcome outcome = SchurSolveOutcome::kNotSolved;
    int cell = -1;
    int errorCode = 0;
    int rightHandSide = -1;
    // Of the Krylov solve named by kInnerSolverNotConverged.
    int iterations = 0;
    double residual = 0.0;
    bool solved() const { return outcome == SchurSolveOutcome::kSolved; }
};

class SchurComplementSolver : public TransposedSolverBase {
public:
    // Parses `options`, registers the Allocator class and the four timers,
    // sets parameters->librarysolver to the options without their first
    // word, creates the inner solver and the structure of the J_pp matrix.
    SchurComplementSolver(std::string options, int variablesPerCell, const ADvariableVector* residual,
                          ParametersForLibrarySolvers* parameters, Jacobian* jacobian);
    ~SchurComplementSolver() override;

    // Sizes the arrays for the Jacobian's current active variables and
    // initializes the inner solver for nRHS right-hand sides.
    void initialize(Jacobian* jacobian, int nRHS) override;
    void setParameters(ParametersForLibrarySolvers* newParameters) override { parameters = newParameters; }
    // Nothing: the reduction and the factorization happen in solve.
    void factorize() override {}
    void solve(double* x, const double* b) override;
    double memoryUsage() override;
    void printMemory() override;
    void deallocate() override;
    // At libraryVerboseLevel 3: the seven size lines.
    void printSizes();

    // The outcome of the last solve since the last initialize (kNotSolved
    // after an initialize).
    const SchurSolveStatus& lastSolveStatus() const { return status_; }

    std::string optionText;
    std::string solver_type;
    std::string krylov_type;
    std::string preconditioner;
    InnerSolverKind innerKind = InnerSolverKind::kPardiso;
    std::unique_ptr<TransposedSolverBase> innerSolver;
    CSRMatrixFormat jppMatrix;

    Jacobian* pJacobian_ = nullptr;
    const ADvariableVector* residual = nullptr;
    int variablesPerCell = 0;
    int nPrimary = 0;
    int nCells = 0;
    int nConnectionsU = 0;
    int nConnectionsL = 0;
    const int* pConnectionsU = nullptr;
    const int* pConnectionsL = nullptr;
    const int* activeVariablesPerCell = nullptr;
    int nRHS = 0;
    int nActiveVariables = 0;
    int maxActiveVariables = 0;
    int maxSecondaryVariables = 0;

    int* activeOffsets = nullptr;
    int* eliminationOffsets = nullptr;
    int* secondaryOffsets = nullptr;
    int* couplingOffsets = nullptr;
    double* blockValues = nullptr;
    double* rhsWork = nullptr;
    double* denseWork = nullptr;
    int* pivotWork = nullptr;
    std::vector<double> bPrimary;
    std::vector<double> xPrimary;

    std::uint64_t classID = 0;
    int initializationTimer = 0;
    int factorizationTimer = 0;
    int solutionTimer = 0;
    int schurComplementTimer = 0;

private:
    void parseOptions();
    void createInnerSolver(Jacobian* jacobian);
    void sizeStorage();
    // The reduction; returns the cell whose J_ss is singular, or -1.
    int reduce();
    // Matrix mode 0: the right-hand sides of J x = b reduced.
    void reduceRightHandSidesPlain();
    // rho: the calling thread's slice of denseWork.
    void reduceCell(int i, double* rho);
    void reducePair(int rowCell, int columnCell, double* block, double* coupling, double* rho);
    // Cell i reduced with the thread's work slices; false when its J_ss is
    // singular (the inversion reports it only when `report`).
    bool reduceOneCell(int i, double* work, int* pivots, bool report);
    void backSubstitute(double* x);
    // Copies the derivatives of `equation` by the variables of `cell` into
    // rho (nV of the cell entries).
    void extractRow(const ovrix::ADscalar& equation, int cell, double* rho) const;
    void gatherRightHandSides(const double* b);
    void scatterSolution(double* x);
    // x := 0 and the status set, for a solve that found no answer.
    void fail(double* x, SchurSolveOutcome outcome, int cell, int errorCode);
    std::size_t callerLength() const;

    double* diagonalBlock(int i) const;
    double* eliminationBlock(int i) const;
    double* secondaryBlock(int i) const;
    double* couplingBlock(int slot) const;
    std::size_t secondaryRegionStart() const;
    std::size_t couplingRegionStart() const;
    int secondaryCount(int i) const { return activeVariablesPerCell[i] - nPrimary; }

    Pardiso* pardiso_ = nullptr;  // innerSolver when it is a Pardiso
    KrylovSolver* krylov_ = nullptr;  // innerSolver when it is a KrylovSolver
    std::vector<double> primaryResidual_;
    SchurSolveStatus status_;
    // Held sizes of the arrays (they only grow) and the reduction's slices.
    std::int64_t rhsWorkCapacity_ = 0;
    std::int64_t blockValuesCapacity_ = 0;
    std::int64_t denseWorkCapacity_ = 0;
    std::int64_t pivotWorkCapacity_ = 0;
    std::int64_t denseWorkStride_ = 0;
    std::int64_t pivotWorkStride_ = 0;
    int reductionThreads_ = 1;
};

}  // namespace schur
