#pragma once
// The linear system of the direct-solver names: the whole Newton Jacobian
// as one CsrMatrix, solved by a library direct solver (PARDISO's interface
// or SuperLU), plain or transposed, for one or many right-hand sides.
//
// Solver codes (LinearSolverNames.h): PARDISO and PARDISO_TRANSPOSE use
// Pardiso4, SUPERLU and SUPERLU_TRANSPOSE use SuperLU; the transposed codes
// solve J^T y = b, the adjoint systems of the gradient computation, which
// factorize once and solve for all their right-hand sides in one call.
//
// Numbering.  Matrix row and column g are unknown g of the compact
// numbering (the Jacobian columns of the AD residual); row g holds the
// equation of the residual row that belongs to unknown g (UnknownRowMap:
// rowToEquation[g]), so rows and columns are numbered alike and the matrix
// is square whatever the order of the wells' blocks.  Residual rows that
// belong to no unknown (unused slots of a cell or well block) are not
// read.  An equation whose residual row has no derivatives at all cannot
// move its unknown: its row becomes a unit diagonal with a zero right-hand
// side and its unknown's column is left out of the other rows, which is the
// system with that row and column removed; the unknown's update is 0 and
// every other update is that of the remaining equations.  Derivative values
// of exactly 0 are not stored (a NaN is, and makes the factorization fail);
// a derivative with respect to a variable beyond the unknowns is dropped.
//
// Per Newton iteration: factorize(1, residual, null) builds the matrix and
// the right-hand side (the residual values themselves, not negated) and
// factorizes; solve then leaves J^-1 r (or J^-T r) in `solution`, in the
// stride numbering (entry rowToEquation[g] for unknown g, 0 elsewhere).
// With rhsArray, factorize takes nRhs right-hand sides of nUnknowns values
// each in the stride numbering (right-hand side k from k * nUnknowns); the
// solutions come back in the same layout.  Between factorize and solve,
// `solution` holds the compacted right-hand sides (right-hand side k from
// k * R, R the matrix order).
//
// Results: 1, or kLinearSolveDirectSolverFailure when the library solver
// reports a failure (a singular matrix, a NaN entry, no memory); the solver
// has then written its message on standard output, and after a failed solve
// `solution` holds zeros, never a partial result.  The Newton solver rejects
// the step.
//
// The parameter file is "<program directory>../input/LibrarySolverParameters"
// (ParametersForLibrarySolvers): a missing file ends the run with
// "couldn't open file: <path>" and exit code 1, while the system is built.
//
// Storage: the matrix is refilled in place and the vectors are resized, not
// rebuilt, so a Newton iteration of a size seen before allocates nothing in
// this class (the library solvers keep their own factor storage).  Owns the
// parameters, the solver and the matrix; borrows the level records given to
// initialize (they must outlive the system).  Called from one thread; the
// class opens no parallel region itself (the SuperLU solver's held
// factorizations and its preconditioner's triangular solves take the run's
// threads: SuperLU.h, Platform/Pardiso/SuperLUFactors.h).

#include <memory>
#include <string>
#include <vector>

#include "Formulations/LinearSystem.h"
#include "LinearSolvers/UnknownRowMap.h"

class CsrMatrix;
class LibrarySolver;
class ParametersForLibrarySolvers;
class SuperLU;

class CsrLinearSystem : public LinearSystem {
public:
    // code: kPardisoSolverCode .. kSuperLUTransposeSolverCode; the parameter
    // file is read first, then any other code ends the run with
    // "Incompatible solver for CSR Linear System!" (exit code -1).
    // programDirectory ends in '/' or is empty.
    CsrLinearSystem(int code, int nCells, int nPrimary, int nEquations, const std::string& programDirectory);
    // Deletes the parameters, then the solver, then the matrix (their
    // destructor messages at log level 3 come in that order).
    ~CsrLinearSystem() override;

    // nUnknowns = nCells * nEquations + nFacilityUnknowns; keeps the level
    // records for the unknowns' numbering.  The other arguments are the
    // block system's.
    void initialize(const ConnectionGraph& graph, const int* implicitCount, const std::uint8_t* implicitFlags,
                    int nFacilityUnknowns, int nFacilityEquations, std::vector<LevelRecord>& levelRecords) override;
    // Where the wells' rows lie (the facility manager's well list), after
    // every initialize; a system with facility unknowns needs it before its
    // next factorize.
    void attachFacilities(const FacilityList& wells) override;
    int factorize(int nRhs, ovrix::ADvector_T& residual, const double* rhsArray) override;
    int solve(int& iterations) override;
    // "Write matrix\n" on standard output, then "<name>.csr" (CsrMatrix
    // dump), "<name>.rhs" (the first compacted right-hand side) and
    // "<name>.sol" (the first nUnknowns entries of `solution`) as text.
    void writeMatrix(const std::string& name) override;
    // Held systems: the transposed SuperLU code only (SuperLU.h); the
    // numbering of each held system is kept with it.
    bool holdsSystems() const override;
    int holdSystem(int slot, int nRhs, ovrix::ADvector_T& residual) override;
    void factorizeHeldSystems() override;
    int solveHeldSystem(int slot, const double* rhs, double* x) override;
    double heldFactorBytes() const override;
    void reuseHeldFactorizations(bool on) override;
    HeldSolveCounts heldSolveCounts() const override;

    std::vector<double> compactSolution;
    std::vector<double> savedRightHandSide;
    std::vector<int> rowToEquation;
    int solverCode;
    std::unique_ptr<LibrarySolver> solver;
    std::unique_ptr<ParametersForLibrarySolvers> parameters;
    std::unique_ptr<CsrMatrix> matrix;

private:
    enum class Stage { kEmpty, kFactorized, kFailed };

    void buildMatrix(int nRhs, const ovrix::ADvector_T& residual, const double* rhsArray);
    void checkFacilitiesPlaced() const;

    // The numbering of a held system.
    struct HeldNumbering {
        int nRhs = 0;
        std::int64_t unknowns = 0;
        std::vector<int> rowToEquation;
        std::vector<unsigned char> emptyRow;
    };
    SuperLU* heldSolver() const;
    std::vector<HeldNumbering> held_;
    std::vector<double> heldRhs_;

    std::vector<LevelRecord>* levelRecords_ = nullptr;
    int facilityUnknowns_ = 0;
    UnknownRowMap unknownRows_;
    // Per unknown: its residual row has no derivatives.
    std::vector<unsigned char> emptyRow_;
    Stage stage_ = Stage::kEmpty;
};
