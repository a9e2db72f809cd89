#pragma once
// The two-stage constrained-pressure-residual preconditioner of the
// library's Krylov solver (preconditioner word "CPR").
//
// Notation: nCells cells of nEq unknowns (unknown and equation 0 of a cell
// are the pressure ones), n = nEq nCells; A_ii the diagonal block of cell i,
// U_l and L_m the blocks of upper and lower connections (i, j), all
// column-major nEq x nEq, read from the borrowed Jacobian.
//
// First stage: a pressure system with one unknown per cell, by a true-IMPES
// reduction.  C_j is A_jj with its secondary columns replaced by the sums of
// the secondary columns of all blocks of block column j; the weights
//   w_i = C_i(0, 1..) C_i(1.., 1..)^-1
// make the combination "equation 0 minus w_i times the secondary equations"
// free of the column-summed secondary derivatives, and the pressure matrix
// keeps the pressure coefficients of these combined rows:
//   P_ij = B(0, 0) - w_i B(1.., 0)   for every block B of block row i.
// Its solver is chosen by the text after the first '+' of the parameters'
// librarysolver (the whole text without '+'): "CPR_AMG" (AMG), "CPR_SAMG"
// (Samg), "CPR_PARDISO" (Pardiso), exactly and with case; any other word
// writes "CPR::allocate_(), preconditioner <word> is not provided. Try
// CPR_AMG or CPR_PARDISO" and ends the process (exit code 1).
// Second stage: BILU0 of the Jacobian.
//
// With W the per-cell row operator [1, -w_i], R the restriction to the
// pressure entries, P = R^T, F the first stage's solve and M the second
// stage's, solve (x, b) applies in matrix mode 0
//   x = P F R W b + M (b - A P F R W b)
// and in any other mode (the adjoint's 1) exactly its transpose
//   x = M^T b + W^T P F^T R (b - A^T M^T b),
// the stages then solving with the transposed pressure matrix and the
// transposed factors.  The first stage always starts from x = 0, so the
// preconditioner is one fixed linear operator.
//
// Calling order: construct (all arrays, the pressure matrix and both stages
// are made here, in the Allocator class "CPR") -> initialize (Jacobian
// form: pressure pattern, positions and mode rebuilt, both stages
// initialised; every factorize must follow its own initialize, since a
// multigrid stage transposes the pressure matrix in place) -> factorize ->
// solve any number of times.  initialize, factorize and solve allocate
// nothing of their own.  A singular C_i(1.., 1..) writes the "Jss singular"
// banner with the cell and the factorisation goes on; a pressure entry
// missing from its row (never, for the pattern built here) writes the
// findColumn message and ends the process (exit code 1).  Timers "CPR
// initialization", "CPR factorization", "CPR solution".  Caller's thread;
// the copies, the per-cell loops of solve and the stages use the OpenMP
// threads.

#include <cstdint>
#include <memory>
#include <vector>

#include "SchurSolvers/BILU0.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/TransposedSolverBase.h"

namespace schur {

class Jacobian;

class CPR : public TransposedSolverBase {
public:
    CPR(Jacobian& jacobian, ParametersForLibrarySolvers* parameters);
    ~CPR() override;

    void initialize(Jacobian* matrix, int nRHS) override;
    // Replaces the parameter pointer only; the first stage stays.
    void setParameters(ParametersForLibrarySolvers* newParameters) override;
    void factorize() override;
    void solve(double* x, const double* b) override;
    // The class's Allocator bytes + the first stage's + the pressure
    // matrix's + the second stage's.
    double memoryUsage() override;
    // "CPR: " right-aligned in 23, megabytes, " MB\n"; then the lines of the
    // first stage, the pressure matrix and the second stage.
    void printMemory() override;
    // Frees everything once; afterwards the object can only be destroyed.
    void deallocate() override;

    std::unique_ptr<CSRMatrixFormat> pressureMatrix;
    std::unique_ptr<TransposedSolverBase> firstStage;
    Jacobian* jacobian = nullptr;
    std::unique_ptr<BILU0> secondStage;
    double* scratch = nullptr;
    // C_i, nEq^2 per cell; after factorize row 0 of C_i holds (., w_i).
    double* blockWork = nullptr;
    double* residual2 = nullptr;
    double* pressureRhs = nullptr;
    double* weightedRhs = nullptr;
    double* pressureSolution = nullptr;
    double* correction1 = nullptr;
    double* correction2 = nullptr;
    // Entry of the pressure values for cell k (k), upper connection l
    // (nCells + l) and lower connection m (nCells + nU + m).
    int* positions = nullptr;
    int* pivots = nullptr;
    // Per cell, 1 when the last factorize could not invert its
    // C_i(1.., 1..) (sized by the constructor, outside the Allocator
    // class: the memory report counts the arrays of the operator).
    std::vector<unsigned char> singularBlocks;
    // Most unknowns per cell of the threaded weight loop of factorize.
    static constexpr int kThreadedWeightOrder = 16;
    std::uint64_t classId = 0;
    int initializationTimer = 0;
    int factorizationTimer = 0;
    int solutionTimer = 0;

private:
    void allocate_();
    void initializePressureMatrix_(int nRHS);
    void factorizeFirstStage_();
    // Weight k (0 .. nEq - 2) of w_i, row 0 of C_i (after
    // factorizeFirstStage_).
    double weight(int cell, int k) const;
    // v_i(0) - w_i v_i(1..) for the segment v_i of cell i.
    double weightedPressure(int cell, const double* v) const;
    int nEq = 0;
    int nCells = 0;
    int n = 0;
};

}  // namespace schur
