#pragma once
// Algebraic-multigrid pressure stage of the CPR preconditioner over the
// AMG1R5 entry (first-stage kind 1): one V-cycle from zero per application.
//
// setupFromA copies the pressure matrix into one-based compressed rows,
// negates every row whose diagonal (its first entry) is not positive and
// doubles row 0; solve applies the same scalings to the right-hand side, so
// the result solves P x = b.  Entries of the multigrid solution beyond
// +-1e16 are clamped.  When the multigrid call reports an error the stage
// writes "[ERROR in AMG, <code>] " to standard output, returns zeros and
// then does nothing (leaves its output untouched) until the next set-up.
//
// Hierarchy reuse: a set-up need not build a new multigrid hierarchy; the
// stage follows the rule of AMGReuse.h on its scaled values (a kept
// hierarchy as it stands: kAMG1R5ReuseSetup, its solutions divided by c;
// refreshed: kAMG1R5RefreshSetup; a build: kAMG1R5NewSetup).
//
// Storage: the arrays hold the largest matrix seen so far; a set-up with a
// larger matrix (a pressure matrix with well rows) regrows them to its exact
// size.  Nothing is allocated while the matrix size stays within them.  The
// multigrid hierarchy is kept by the AMG1R5 entry under the address of
// `values` and released when that array moves or the stage is destroyed.
//
// Timers "  AMG prec. setup", "  AMG first solve" (the first application
// after a set-up) and "  AMG other solve".  Serial code (the multigrid call
// runs its own threads); one caller at a time.

#include <vector>

#include "Common/LargeArrays.h"
#include "LinearSolvers/AMGReuse.h"
#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/SolverTimer.h"

// The reuse state (rule, built values, counters) is the AMGHierarchyReuse
// base.
class AMGPre : public Preconditioner, public AMGHierarchyReuse {
public:
    // Initial room for nRowsCapacity rows and nnzCapacity entries.
    AMGPre(int nRowsCapacity, int nnzCapacity, const AMGReuseRule& rule = AMGReuseRule());
    ~AMGPre() override;
    AMGPre(const AMGPre&) = delete;
    AMGPre& operator=(const AMGPre&) = delete;

    // Always 0.
    int setupFromA(CompRowMatrix& P) override;
    void solve(const MV_Vector_double& b, MV_Vector_double& x) override;

    SolverTimer setupTicks;
    SolverTimer firstSolveTicks;
    SolverTimer otherSolveTicks;
    HugePageVector<double> values;
    std::vector<double> rhs;
    std::vector<double> solutionWork;
    std::vector<int> rowStarts;
    HugePageVector<int> columns;
    int nRows = 0;
    int nnz = 0;
    std::vector<int> negatedRows;
    int negatedCount = 0;
    // Handed to the library; never filled here.
    std::vector<int> workIntegers;
    // kAMG1R5NewSetup after a set-up that builds a hierarchy,
    // kAMG1R5RefreshSetup or kAMG1R5ReuseSetup after one that keeps it,
    // kAMG1R5ReuseSetup after a successful application, kStageSwitchIdle
    // after a failed one.
    int stageSwitch = kStageSwitchIdle;

    // A hierarchy is kept for the arrays (built by a successful application).
    bool hierarchyKept = false;

    static constexpr int kStageSwitchIdle = 0;
    // Solution entries are clamped to +-kSolutionLimit.
    static constexpr double kSolutionLimit = 1e16;

    // True when the next application cycles on the kept hierarchy.
    bool appliesKeptSetUp() const override;

private:
    void ensureCapacity(int rows, int entries);
    // Chooses a new hierarchy of the current values.
    void build();
};
