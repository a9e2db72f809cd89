#pragma once
// The LibrarySolver over SuperLU (sequential, double precision): the
// SuperLU factorization of the PARDISO layer (Platform/Pardiso/
// SuperLUFactors.h), without scaling, after a METIS nested-dissection
// ordering of A + A^T with pivots kept on the diagonal while they are not
// too small.
//
// The CsrMatrix's arrays are read as they are: as compressed rows they are
// the matrix itself (plain solve), as compressed columns its transpose
// (transposed solve).  setMatrix checks the pattern (square, valid indices,
// full structural rank: SuperLU must not see a structurally singular
// matrix) and orders it; a matrix with the pattern of the last one keeps
// that analysis, and one whose pattern is close to that of the ordering
// (the Jacobians of a run, the adjoint's steps: they leave out derivatives
// that are exactly zero) keeps the ordering (SparsePattern.h), so the
// ordering runs about once per run.
// factorize checks that every value is finite and factorizes; solve solves
// every right-hand side and frees the factors before it returns, so that
// only the pattern and its ordering are held between systems.
//
// Failures are returned (see LibrarySolver) and explained on standard output
// in one line beginning "SuperLU error: ".  The parameter object is kept but
// not read.

#include <memory>
#include <vector>

#include "Formulations/LinearSystem.h"
#include "LinearSolvers/LibrarySolver.h"
#include "LinearSolvers/ReusedFactorSolve.h"
#include "Platform/Pardiso/SparsePattern.h"
#include "Platform/Pardiso/SuperLUFactors.h"

// The relative residual to which GMRES solves a held matrix with the
// factors of another (SuperLU::setFactorReuse): about a direct solve's own
// (the threshold pivoting leaves residuals of 1e-13 to 4e-12), and far
// enough below what moves an adjoint gradient by 1e-10 (4,840-cell flood:
// 3e-12 from a factorization per step).
constexpr double kReusedFactorTolerance = 1e-12;

class SuperLU : public LibrarySolver {
public:
    explicit SuperLU(ParametersForLibrarySolvers* parameters);
    // Writes "in ~SuperLU()\n" and "SuperLU destructed\n" at log level 3.
    ~SuperLU() override;

    void setParameters(ParametersForLibrarySolvers* parameters) override;
    LibrarySolverStatus setMatrix(CsrMatrix* matrix, int nRightHandSides) override;
    LibrarySolverStatus factorize() override;
    LibrarySolverStatus solve(double* x, const double* b) override;
    double memoryUsage() const override { return 0.0; }
    void release() override;

    // ---- Held factorizations -------------------------------------------------
    // Several matrices of one pattern can be factorized at once and solved
    // later (the adjoint's steps: the transposed Jacobians do not depend on
    // the multipliers, the solves do).  After setMatrix, hold(slot) keeps
    // the matrix's values in `slot` (a copy: the matrix may be refilled);
    // factorizeHeld() factorizes every held matrix not yet factorized, one
    // per thread of the run (each factorization its own SuperLU storage and
    // statistics: SuperLU's factorization keeps no state between calls);
    // solveHeld(slot, ...) solves its right-hand sides (nRightHandSides of
    // the setMatrix of that matrix) and frees the slot's factors.  A held
    // matrix keeps the pattern (and ordering) it was held in, whatever the
    // matrices after it make of the solver's pattern.  The factors of a slot are those factorize() would make, so
    // a solve gives the same bits either way.  Failures are reported as
    // factorize and solve report them, when the slot is factorized and
    // solved.
    LibrarySolverStatus hold(int slot);
    void factorizeHeld();
    LibrarySolverStatus solveHeld(int slot, double* x, const double* b);
    int heldSlots() const { return static_cast<int>(held_.size()); }
    // The largest factorization (L and U, bytes) a held matrix has had.
    double largestHeldFactorBytes() const { return largestHeldFactorBytes_; }

    // ---- Reused factorizations -----------------------------------------------
    // With reuse on, held matrices are factorized only when their solve
    // needs it, and factorizeHeld does nothing.  solveHeld solves a held
    // matrix by GMRES preconditioned with the factors of the last held
    // matrix it factorized, the reference (ReusedFactorSolve.h; the
    // adjoint's consecutive transposed Jacobians differ little), to a
    // relative residual of kReuseTolerance, starting from the best
    // combination of the solutions of the last kStartSolutions held solves
    // (of the same order and number of right-hand sides; the sweep's
    // multipliers change little from step to step).  The preconditioner's solves
    // read a single-precision copy of the reference's factors: half the
    // memory traffic of a solve, whose cost is that traffic (4,840-cell
    // flood: the same iterations as with the factors themselves).  The matrix is instead
    // factorized, solved directly and made the reference when there is no
    // reference of its order, when GMRES does not converge within
    // kReuseIterationLimit iterations, or when the reference has become
    // dearer than a new one: the iterations grow as the matrices move away
    // from the reference, and once the last solve took more iterations than
    // the mean cost of the solves since the reference was made (its
    // factorization counted as referenceCost() iterations), a new
    // factorization costs less than going on.  The counts alone decide, so
    // a sweep repeats itself to the bit.  A solve's result differs from the
    // direct one's by the tolerance, not in its bits.  Off after
    // construction; setting it drops the reference.
    //
    // Renewal ahead.  A reference serves the solves on both sides of its
    // own matrix: the iterations grow with the distance between a solved
    // matrix and the reference, in either direction.  So when the solve of
    // a slot finds the reference due for renewal and later slots are held
    // (the next solves' matrices, solved in slot order), the new reference
    // is the matrix kRenewalAhead slots later (the last held one when there
    // are fewer), and this slot and those up to it are solved with it from
    // ahead.  4,840-cell flood, batches of 8 steps: 18.9 GMRES iterations
    // a solve and 15 factorizations, against 22.3 and 15 renewing at the
    // next slot (ahead 3: 20.0 and 17; 7 in batches of 16: 21.4 and 15).
    // The slots held decide, so a sweep of the same batches repeats itself
    // to the bit.  A renewed reference serves only as GMRES's
    // preconditioner, by its rounded copy: a transposed solver factorizes
    // it in single precision (SuperLUFactors::factorizeInSingle; 4,840-cell
    // flood: the same 15 factorizations and 19.2 iterations a solve, the
    // factorizations about 0.7 s less on one thread).
    void setFactorReuse(bool on);
    bool factorReuse() const { return reuse_; }
    static constexpr int kRenewalAhead = 4;
    static constexpr double kReuseTolerance = kReusedFactorTolerance;
    static constexpr int kReuseIterationLimit = 40;
    // A reused solve starts from the best combination of this many of the
    // last solutions (ReusedFactorSolve.h).  4,840-cell flood: 22.3 GMRES
    // iterations a solve and 15 factorizations against 24.3 and 18 from
    // zero; 1 solution: 22.7 and 17, 5: 22.1 and 16.
    static constexpr int kStartSolutions = 3;
    // The cost of a factorization in GMRES iterations: its flops against
    // those of one pair of triangular solves (4 per factor entry), halved
    // (4,840-cell flood: 1.0e9 flops in 0.24 s, 2.5e6 factor entries, about
    // 50 iterations).  An iteration costs less than that suggests (the
    // preconditioner reads a reduced single-precision copy of the factors,
    // SuperLUFactors.h: about 2.6 ms with all of it), so the time ratio is
    // nearer 90; but counting a factorization as 50 gives the
    // cheaper sweep all the same (17 factorizations and 24.0 iterations a
    // solve, against 14 and 26.4 when counted as 80, 13 and 29.1 as 115:
    // the iterations grow faster than the renewal rule assumes).
    static double referenceCost(double factorFlops, double factorNonzeros)
    {
        return factorNonzeros > 0.0 ? factorFlops / (8.0 * factorNonzeros) : 0.0;
    }
    // Held solves since construction.
    const HeldSolveCounts& heldSolveCounts() const { return counts_; }

    // SuperLU's status of the last factorization: 0, or i when U(i,i) is
    // exactly zero (i <= n), or more than n when it ran out of memory.
    int info() const { return info_; }
    // Analyses made (patterns checked) and orderings made since
    // construction.
    int analyses() const { return analyses_; }
    int orderings() const { return orderings_; }

private:
    int nRightHandSides_ = 0;
    int info_ = 0;
    int analyses_ = 0;
    int orderings_ = 0;
    LibrarySolverStatus matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    bool analysed_ = false;
    // Shared with the held matrices made in it; a new pattern is a copy
    // while any of them holds the old one.
    std::shared_ptr<pardiso_layer::SparsePattern> pattern_ = std::make_shared<pardiso_layer::SparsePattern>();
    pardiso_layer::SuperLUFactors factors_;
    std::vector<int> scratch_;
    // Where the matrix's entries lie in the held pattern when that is a
    // larger one (empty when the matrix has the held pattern itself), and
    // the values spread into it.
    std::vector<int> positions_;
    std::vector<double> heldValues_;

    struct HeldMatrix {
        enum class Stage { kFree, kHeld, kFactorized, kFailed };
        Stage stage = Stage::kFree;
        std::shared_ptr<const pardiso_layer::SparsePattern> pattern;
        int nRightHandSides = 0;
        int status = 0;  // the factorization's PardisoError
        // A failure of hold itself (reported then).
        LibrarySolverStatus failure = LibrarySolverStatus::Success;
        std::vector<double> values;
        pardiso_layer::SuperLUFactors factors;
    };
    // Copies the matrix's values into `values`, spread into the held pattern;
    // false (with the message) when one of them is not finite.
    bool spreadValues(std::vector<double>& values);
    // The status (and message) of a factorization's PardisoError.
    LibrarySolverStatus factorizationStatus(int status, int superluInfo);
    // The held solve by the reference's factors (true: solved), or by a
    // factorization of its own, which becomes the reference.
    bool solveByReference(HeldMatrix& h, double* x, const double* b);
    // The reference renewed from the matrix of a held slot after `slot`
    // (true), its values copied; false when no later slot holds a matrix
    // of that order or its factorization failed (the old reference stays).
    bool renewAhead(int slot);
    // A freed matrix object kept for the next renewal ahead (with its
    // storage).
    std::unique_ptr<HeldMatrix> spare_;
    LibrarySolverStatus solveDirectly(int slot, double* x, const double* b);
    // Solves with the factors of `h` and frees nothing.
    LibrarySolverStatus solveWithFactors(HeldMatrix& h, double* x, const double* b);
    std::vector<std::unique_ptr<HeldMatrix>> held_;
    double largestHeldFactorBytes_ = 0.0;

    bool reuse_ = false;
    bool refreshNext_ = false;
    std::unique_ptr<HeldMatrix> reference_;
    // Since the reference was made: its cost in iterations and the solves.
    double referenceSpent_ = 0.0;
    int referenceSolves_ = 0;
    ReusedFactorSolve reusedSolve_;
    HeldSolveCounts counts_;

    // The solutions of the last held solves, newest first: solution j of
    // right-hand side k at (j * earlierRhs_ + k) * earlierOrder_.  A reused
    // solve starts from them (ReusedFactorSolve::Start).
    void rememberSolution(int n, int nRhs, const double* x);
    std::vector<double> earlier_;
    int earlierCount_ = 0;
    int earlierOrder_ = 0;
    int earlierRhs_ = 0;
};
