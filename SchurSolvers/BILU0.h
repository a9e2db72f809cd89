#pragma once
// Block incomplete LU factorisation with zero fill of the library's
// Jacobian: the preconditioner "BILU0" of the Krylov solver.
//
// The pattern is the Jacobian's own block pattern: block row i holds the
// cells of cellColumns[i] (the cell itself and every connected cell,
// ascending), one dense nEq x nEq block each, column-major.  factorize
// copies the Jacobian's current blocks into `blockMatrix` and eliminates in
// place, rows in ascending order, creating no entry outside the pattern:
//   for every lower entry (i, k):  L_ik := A_ik D_k^-1,
//     and for every upper entry (k, j) of row k that row i also holds:
//     A_ij := A_ij - L_ik U_kj.
// A row's pivot block D_i is final once its lower entries are done; it is
// inverted then, once, and the stored inverse serves every later row (the
// same product as inverting a copy at each use, without the repeats).
// After factorize the lower blocks hold L, the diagonal entries D^-1 and
// the upper blocks U, so that M = (I + L)(D + U).
//
// solve (x, b) writes x = M^-1 b in matrix mode 0 and x = M^-T b in mode 1
// (the adjoint's), the mode taken from the Jacobian at initialize: the same
// factors serve A and A^T.  x may be b.
//
// Messages (standard output): a pivot block that cannot be inverted writes
// "error in BILU0! A_<k>,<k> block matrix is singular" (after the
// inversion's own report) and ends the factorisation there: rows after k
// are neither eliminated nor inverted and `singularRow` names k until the
// next factorize.  A mode other than 0 and 1 writes
// "BILU0::factorize, pBILU0->matrixMode = NOT_SET" or
// "BILU0::solve, pBILU0->matrixMode = NOT_SET" and computes nothing.
//
// All arrays, those of the block matrix included, are allocated once by the
// constructor in the Allocator class "BILU0"; initialize, factorize and
// solve allocate nothing.  Timers "BILU0 initialization", "BILU0
// factorization" and "BILU0 solution".  The Jacobian is borrowed.  The
// elimination and the mode-0 solves are sequential, the block copies use
// the parallel copy kernel.  The mode-1 solve of block sizes 1 to 4 on a
// long vector runs on the runtime's threads: the constructor gathers the
// off-diagonal blocks by column and orders the cells by level of each
// triangular sweep, and the cells of a level are solved concurrently, each
// taking its contributions in the sequential order, so the solution has the
// same bits whatever the number of threads.  It reads copies of the factors
// packed in that order (vectors outside the Allocator class, sized by the
// first mode-1 factorize and rewritten by every one after it), since the
// blocks of a cell's column lie in other rows all over the factors.

#include <cstdint>
#include <memory>
#include <vector>

#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/TransposedSolverBase.h"

namespace schur {

class Jacobian;

class BILU0 : public TransposedSolverBase {
public:
    // Builds the pattern from the Jacobian's cell lists; sets `allocated`.
    explicit BILU0(Jacobian& jacobian);
    ~BILU0() override;

    // Keeps the Jacobian and its matrix mode.  nRHS is not used.
    void initialize(Jacobian* jacobian, int nRHS) override;
    void setParameters(ParametersForLibrarySolvers* /*parameters*/) override {}
    void factorize() override;
    void solve(double* x, const double* b) override;
    // Bytes of the arrays of the class "BILU0".
    double memoryUsage() override;
    // "BILU0: " right-aligned in 23, the megabytes, " MB".
    void printMemory() override;
    // Frees the arrays and the block matrix ("clearing BILU0" at
    // libraryVerboseLevel 3); afterwards the object can only be destroyed.
    void deallocate() override;

    std::uint64_t classId = 0;
    int initializationTimer = 0;
    int factorizationTimer = 0;
    int solutionTimer = 0;
    // First half: a pivot block being inverted; second half: the product
    // workspace of the elimination and the solves.
    double* blockScratch = nullptr;
    int* diagonalPositions = nullptr;
    int* pivots = nullptr;
    // Per column cell, its position in the row being eliminated, or -1.
    int* positionInRow = nullptr;
    int nEq = 0;
    int blockSize = 0;
    std::unique_ptr<CSRMatrixFormat> blockMatrix;
    Jacobian* jacobian = nullptr;
    // One triangular sweep of the mode-1 solve: per cell, the off-diagonal
    // blocks of its column (block position and row), and the cells by level.
    struct SweepArrays {
        int* entryStarts = nullptr;
        int* positions = nullptr;
        int* sources = nullptr;
        int* levelStarts = nullptr;
        int* order = nullptr;
        int nLevels = 0;
    };
    // (D + U)^T: upper entries, ascending rows; (I + L)^T: lower entries,
    // descending rows.
    SweepArrays upperByColumn;
    SweepArrays lowerByColumn;
    // A sweep's blocks copied in the order the threaded solve reads them
    // (cells by level, each cell's column entries; in the first sweep the
    // pivot blocks by level as well), with the positions they are copied
    // from and the rows they multiply.  Index arrays built with the sweeps,
    // blocks copied by every mode-1 factorize.
    // A thread's position array (-1 between rows) and scratch for the
    // threaded elimination.
    struct ThreadScratch {
        std::vector<int> position;
        std::vector<double> blocks;
        std::vector<int> pivots;
    };
    struct PackedArrays {
        std::vector<int> entryStarts;
        std::vector<int> positions;
        std::vector<int> sources;
        std::vector<double> blocks;
        std::vector<double> pivots;
    };
    // Row of the pivot block the last factorize failed on, -1 when none.
    int singularRow = -1;

private:
    // The elimination; returns the row of a singular pivot block, or -1.
    int eliminate();
    void buildColumnSweeps();
    bool threadedTransposedSolve() const;
    // Whether the sizes take the threaded mode-1 solve (thread count apart).
    bool packsFactors() const;
    // Copies the factors into the packed sweeps after a mode-1 elimination.
    void packFactors();

    std::vector<ThreadScratch> threadScratch_;
    PackedArrays upperPacked_;
    PackedArrays lowerPacked_;
    // The packed blocks hold the last factorization's.
    bool packedFactors_ = false;
    // The rows by level of their lower references (the threaded
    // elimination's order), and the level starts.
    std::vector<int> eliminationOrder_;
    std::vector<int> eliminationLevelStarts_;
};

}  // namespace schur
