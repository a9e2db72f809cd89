#pragma once
// Direct solvers of the CSR linear system: the common interface.
//
// A LibrarySolver solves A x = b, or A^T x = b when transposed() is set, for
// the CsrMatrix A given to setMatrix and many right-hand sides at once.  Two
// implementations: SuperLU (SuperLU's dgssv driver) and Pardiso4 (the PARDISO
// interface of Platform/Pardiso).  The owner (the CSR linear system):
//   constructs the solver with its parameter object, calls setTransposed for
//   the transposed solver codes, then for every linear system
//   setMatrix(matrix, nRightHandSides), factorize(), solve(x, b), and reads
//   iterations().
// Every step returns a LibrarySolverStatus; anything but Success means the
// system was not solved (a singular matrix is reported, never passed off as a
// solution) and x must not be used.  A failed step also fails the steps after
// it until the next setMatrix.
//
// Layout of the right-hand sides and solutions: nRightHandSides vectors of n
// values one after the other, vector k from position k * n; b is only read.
//
// The solver keeps pointers to the parameter object and the matrix, owns
// neither, and needs both alive while it is used.  The matrix's arrays must
// not change between setMatrix and solve except its values (and those only
// before factorize).  One thread at a time.

#include <cstddef>

class CsrMatrix;
class ParametersForLibrarySolvers;

enum class LibrarySolverStatus : int {
    Success = 0,
    SingularMatrix,     // zero pivot, structurally singular, or a NaN/infinite entry
    InvalidMatrix,      // not square, invalid pattern, no matrix, bad right-hand-side count
    OutOfMemory,
    NonFiniteSolution,  // the solution holds a NaN or an infinity
    LibraryError,       // any other failure reported by the library
};

class LibrarySolver {
public:
    explicit LibrarySolver(ParametersForLibrarySolvers* parameters) : parameters_(parameters) {}
    // Writes "in ~LibrarySolver()\n" and "LibrarySolver destructed\n" at log
    // level 3.
    virtual ~LibrarySolver();
    LibrarySolver(const LibrarySolver&) = delete;
    LibrarySolver& operator=(const LibrarySolver&) = delete;

    virtual void setParameters(ParametersForLibrarySolvers* parameters) = 0;
    // The matrix and the number of right-hand sides of the next solve.
    virtual LibrarySolverStatus setMatrix(CsrMatrix* matrix, int nRightHandSides) = 0;
    virtual LibrarySolverStatus factorize() = 0;
    // x receives the solutions of the right-hand sides in b.
    virtual LibrarySolverStatus solve(double* x, const double* b) = 0;
    virtual double memoryUsage() const = 0;
    // Frees what the library holds for the matrix.
    virtual void release() = 0;

    // Set before the first setMatrix: solve with the transpose of the matrix.
    void setTransposed(bool transposed) { transposed_ = transposed; }
    bool transposed() const { return transposed_; }
    // Set by every solve: 1 for a direct solve, else the library's count.
    int iterations() const { return iterations_; }

protected:
    // NonFiniteSolution when one of the `count` values is a NaN or infinite.
    static LibrarySolverStatus checkSolution(const double* x, std::size_t count);

    bool transposed_ = false;
    int iterations_ = 0;
    ParametersForLibrarySolvers* parameters_;
    CsrMatrix* matrix_ = nullptr;
};
