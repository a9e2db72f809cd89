#pragma once
// The one interface of the transposed-system library's solvers and
// preconditioners.
//
// The adjoint code drives the SchurComplementSolver through it; the Schur
// solver drives its inner solver (Pardiso) through it.  Calling order:
//   construct -> initialize (the form the class uses, with the number of
//   right-hand sides later solves carry; again for every new system) ->
//   bring the matrix values up to date -> factorize -> solve (x, b), any
//   number of times -> optionally memoryUsage / printMemory -> deallocate
//   and/or destroy.  factorize and solve before initialize are not
//   supported; after deallocate an object that owns a sub-solver can only be
//   destroyed.
//
// Which form of initialize a class uses:
//   SchurComplementSolver  Jacobian form (sizes its arrays, initializes its
//                          inner solver); factorize is empty, all work is in
//                          solve, all right-hand sides at once
//   Pardiso                matrix form (analysis for nRHS right-hand
//                          sides); factorize factorizes; solve solves all
//                          right-hand sides at once
// The other form does nothing.
//
// solve writes the output x from the input b (output first).  memoryUsage is
// in bytes and includes the objects a solver drives; printMemory writes the
// class name and ": " right-aligned in 23 characters, the megabytes, then
// the driven objects' lines.  Fatal conditions print one message on standard
// output and end the process with exit code 1; numerical failures are
// reported in words and the run goes on.
//
// `parameters` is never owned.  One thread at a time per object.

namespace schur {

class Jacobian;
class CSRMatrixFormat;
class ParametersForLibrarySolvers;

class TransposedSolverBase {
public:
    TransposedSolverBase() = default;
    TransposedSolverBase(const TransposedSolverBase&) = delete;
    TransposedSolverBase& operator=(const TransposedSolverBase&) = delete;

    virtual ~TransposedSolverBase() = default;
    virtual void initialize(Jacobian* /*jacobian*/, int /*nRHS*/) {}
    virtual void initialize(CSRMatrixFormat* /*matrix*/, int /*nRHS*/) {}
    virtual void setParameters(ParametersForLibrarySolvers* parameters) = 0;
    virtual void factorize() = 0;
    virtual void solve(double* x, const double* b) = 0;
    virtual double memoryUsage() = 0;
    virtual void printMemory() = 0;
    virtual void deallocate() = 0;

    // Set by the initialize of a class that allocates there; deallocate and
    // the destructor release only while it is set, and clear it.
    bool allocated = false;
    ParametersForLibrarySolvers* parameters = nullptr;
};

}  // namespace schur
