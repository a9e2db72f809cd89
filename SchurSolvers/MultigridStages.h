#pragma once
// The two multigrid pressure stages of the CPR preconditioner: `AMG` over
// the platform entry AMG1R5_1990 ("CPR_AMG") and `Samg` over the platform
// entry SAMG ("CPR_SAMG") (Platform/AMG/AMG1R5.h, SAMG.h, our own
// Ruge-Stueben multigrid).  Both hand the CPR pressure matrix to their
// routine in the form it demands and do the same work around the call:
//
//   initialize (matrix form, CPR's "allocate"): keeps the pressure matrix
//     (borrowed) and sizes the routine's arrays in the stage's Allocator
//     class: AMG by the factors 5.35 (values, columns: of nnz + n), 5.5 (row
//     starts), 2.5 (solution, rhs) and 20 (integer work) of the sizes; Samg
//     by 1.1 of n and nnz, with at least n + 1 row starts.  Arrays of the
//     sizes already held are kept (the adjoint initializes at every step,
//     on the same pattern), so is a kept multigrid set-up.
//   factorize: the private copy: every row gets its diagonal first (one
//     swap with the row's first entry), and a row whose diagonal is
//     negative is negated whole and listed in `flippedRows`.  A row without
//     a diagonal entry writes the findColumn message and ends the process
//     (exit code 1).  A matrix in mode 1 (the adjoint's) is announced
//     ("AMG::factorize() transposing the matrix ..." or the Samg text).
//     Timed under the stage's "solve" timer.
//   solve (x, b): copies b and x (the initial guess) into the private
//     arrays, passes the indices counted from 1 (Samg counts its private
//     copy from 1 for the call and from 0 again after it; AMG passes a
//     one-based copy made with the private copy), copies the solution out
//     and writes the routine's error code in words (reportMultigridError).  The first solve after a factorize is
//     timed under the "solve" timer, every later one under the "setup"
//     timer (the names are kept as the timers were first named).  Samg at
//     libraryVerboseLevel >= 2 writes the routine's residual reduction.
//
// The two differ in how they treat mode 1 and a new matrix:
//   Samg transposes the matrix in place (which leaves it in mode 0; CPR's
//     initialize restores it), copies that, negates the right-hand side of
//     the flipped rows at every solve, and sets up anew at every factorize
//     (switch 41, then 11).
//   AMG keeps its multigrid hierarchy across factorizations by the rule of
//     LinearSolvers/AMGReuse.h (as the simulator's AMG stage does across
//     Newton iterations), measured on the copy F P of the matrix as stored
//     (F the row flips): a build sets up from F P (switch 4), a kept
//     hierarchy is reused (switch 3, solutions divided by the rule's
//     factor) or refreshed (switch 1).  In mode 1 it solves P^T y = r with
//     the transpose of that hierarchy: the interpolations of F P, the
//     coarse operators and smoothers of (F P)^T = P^T F (a refresh with the
//     values of (F P)^T, on the same pattern), and y = F z for the z it
//     returns.  Its cycle runs all its sweeps after the coarse correction
//     (kTransposedPostSweeps): the exact transpose of the V-cycle of F P
//     with them all before it (up to the smoother's treatment of the
//     blocks between threads), so the transposed CPR converges as the
//     forward one does; a hierarchy built from P^T itself would not, since
//     the rows of a row-scaled P sum to nearly zero but its columns do not.  A pressure matrix whose
//     pattern is not symmetric has no such transpose on its own pattern:
//     in mode 1 it is transposed in place, copied and set up anew at every
//     factorize, as Samg does.
//
// The controls passed are those of the Part of each stage: AMG up to six
// V-cycles from zero until the residual has fallen to 0.1 of the right-hand
// side's, Samg one V-cycle from zero.  So Samg is one fixed linear operator,
// and AMG is one whenever its cycles run to the same count; CPR zeroes x
// before every application.  A routine's error code is reported and the
// run goes on.  The kept multigrid set-up is keyed by the address of
// `values`; it is released whenever that array is freed or replaced.  All
// arrays belong to the stage's Allocator class, cleared by deallocate and
// the destructor, except AMG's copies of F P and (F P)^T and its transpose
// positions (vectors, sized once per matrix size).  Messages go to
// standard output.  Caller's thread; the routines use the OpenMP threads.

#include <cstdint>
#include <string>
#include <vector>

#include "LinearSolvers/AMGReuse.h"
#include "SchurSolvers/TransposedSolverBase.h"

namespace schur {

// Text of a multigrid error code ("" for a code outside the table).
std::string multigridErrorText(int code);
// Writes the text and "\n" for a code other than 0.
void reportMultigridError(int code);

class MultigridStage : public TransposedSolverBase {
public:
    ~MultigridStage() override;

    // The base's empty operation: the controls are fixed.
    void setParameters(ParametersForLibrarySolvers* /*parameters*/) override {}
    void factorize() override;
    // Bytes of the arrays of the stage's Allocator class.
    double memoryUsage() override;
    // "<label>" right-aligned in 23, the megabytes, " MB\n".
    void printMemory() override;
    // Empties flippedRows and frees the arrays (whatever `allocated` says).
    void deallocate() override;

    CSRMatrixFormat* matrix = nullptr;
    std::vector<int> flippedRows;
    std::uint64_t classId = 0;
    std::uint64_t setupTimer = 0;
    std::uint64_t solveTimer = 0;
    double* values = nullptr;
    double* solution = nullptr;
    double* rhs = nullptr;
    int* rowStart = nullptr;
    int* columns = nullptr;

protected:
    MultigridStage(const char* className, const char* setupTimerName, const char* solveTimerName,
                   const char* transposeMessage, const char* memoryLabel);
    // The private copy of the matrix as it now stands (diagonal first,
    // negative rows flipped); the caller has announced or transposed it.
    void copyMatrix();
    // Copies b and x in, negates the flipped rows' right-hand sides (unless
    // flipRhs is false) and counts the indices from 1 (unless the stage
    // keeps a one-based copy of them).
    void enterCall(double* x, const double* b, bool flipRhs = true);
    // Counts the indices from 0 again (unless the stage keeps a one-based
    // copy) and copies the solution out.
    void leaveCall(double* x);
    // Drops the routine's set-up kept under `values`.
    virtual void releaseKeptSetup() = 0;
    int rowCount() const;
    int entryCount() const;

    // A stage that passes its routine a one-based copy of the row starts
    // and columns, made by every copyMatrix (AMG: the routine reads them
    // only when it sets up or tests its tolerance, and counting them from 1
    // and back at every application was two passes over the pattern there,
    // some 1 s of the 36,000-cell flood's sweep at one thread), leaves its
    // private copy counted from 0 throughout.
    bool oneBasedCopy_ = false;
    std::vector<int> oneBasedRowStart_;
    std::vector<int> oneBasedColumns_;

private:
    // Per row of the last copy, 1 when it was negated (sized with the
    // matrix).
    std::vector<char> rowFlipped_;
    const char* transposeMessage_;
    const char* memoryLabel_;
};

class AMG : public MultigridStage {
public:
    // The scalar arguments of AMG1R5_1990, passed by address.
    struct Arguments {
        int integerWorkLength = 0;       // 12
        int matrixKind = 22;             // 14, MATRIX
        int switchCode = 4;              // 15, ISWTCH
        int control16 = 10;
        int control17 = 16666;
        int levelLimit = 10;             // 18, LEVELX
        int control19 = 11;
        int control20 = 1016;
        int control22 = 0;
        int control23 = 0;
        int control24 = 2;
        int control25 = 0;
        int control29 = 2;
        int control30 = 0;
        int valuesLength = 0;            // 7
        int rowStartLength = 0;          // 8
        int columnsLength = 0;           // 9
        int unknowns = 0;                // 13
        int solutionLength = 0;          // 10
        int rhsLength = 0;               // 11
        double control21 = 0.1;
        double control26 = 0.0;
        double control27 = 0.25;
        double control28 = 0.35;
    };

    // The sweeps of the transposed hierarchy's cycle: none before the
    // coarse correction, three after it.  The residual that the caller's
    // tolerance measures is what the last sweeps leave: the correction
    // through the forward matrix's interpolation leaves a rough residual
    // where the pressure matrix is far from symmetric (the cells along a
    // well, whose rows the decoupling weights differently from their
    // columns), which one sweep after it does not remove and one before it
    // does not prevent.  The cycle is the exact transpose of the forward
    // hierarchy's cycle with all its sweeps before the correction.  On the
    // raw right-hand sides of the first applications (36,000-cell flood) the
    // first cycle from zero left 1.58 times the right-hand side on average
    // with one sweep on each side and the tolerance 0.1 took 3.37 cycles;
    // with three after it, 0.19 and 1.79 cycles, at 1.25 times the cost a
    // cycle (two after it: 3.13 cycles, four: 1.34 at 1.6 times the cost).
    static constexpr int kTransposedPreSweeps = 0;
    static constexpr int kTransposedPostSweeps = 3;

    // The parameter object is not used.
    explicit AMG(ParametersForLibrarySolvers* parameters);
    ~AMG() override;

    void initialize(CSRMatrixFormat* pressureMatrix, int nRHS) override;
    void factorize() override;
    void solve(double* x, const double* b) override;

    int* work = nullptr;
    Arguments controlBlock;
    // The rule and counters of the kept hierarchy.
    AMGHierarchyReuse reuse{AMGReuseRule()};
    // This factorization solves with the transposed hierarchy of F P.
    bool transposedHierarchy = false;
    // Applications (solves) and the V-cycles they ran, since construction.
    long applications = 0;
    long cyclesRun = 0;

private:
    void releaseKeptSetup() override;
    // Sets up the hierarchy of forwardValues_ (no cycle), then puts the
    // values of (F P)^T in place for the refresh of the next call.
    void buildTransposedHierarchy();
    // Finds for every entry (i, j) of the private copy the position of
    // (j, i); false (transposePositions_ empty) when one is missing.
    bool findTransposePositions();
    // One routine call with the current switch.
    int call(const double* rhsToUse);

    std::vector<double> forwardValues_;
    std::vector<double> transposedValues_;
    std::vector<int> transposePositions_;
    // The pattern of the last factorization (private copy, 0-based).
    std::vector<int> lastRowStart_;
    std::vector<int> lastColumns_;
};

class Samg : public MultigridStage {
public:
    // The scalar arguments of SAMG, passed by address (by call position).
    struct Arguments {
        int position10 = 1;
        int position12 = 1;
        int position19 = 2;
        int position20 = 1;
        int position22 = 1001;
        double position21 = 1e-30;
        double position24 = 2.2;
        double position25 = 1.7;
        double position27 = 2.8;
        double position26 = 0.0;
        double position28 = -1.0;
        int position29 = -1;
        int position30 = -1;
        int switchCode = 41;             // 23
        int position3 = 1;
        int position13 = 22;
        // Positions 9, 11 and 14 carry no meaning for one unknown per point;
        // they are passed as 0.
        int position9 = 0;
        int position11 = 0;
        int position14 = 0;
        int errorCode = 0;               // 18, out
        int cyclesDone = 0;              // 17, out
        double residualBefore = 0.0;     // 15, out
        double residualAfter = 0.0;      // 16, out
    };

    // Makes the fourteen library settings; the parameter object is not used.
    explicit Samg(ParametersForLibrarySolvers* parameters);
    ~Samg() override;

    void initialize(CSRMatrixFormat* pressureMatrix, int nRHS) override;
    void factorize() override;
    void solve(double* x, const double* b) override;

    Arguments controlBlock;

private:
    void releaseKeptSetup() override;
};

}  // namespace schur
