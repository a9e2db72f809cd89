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
// Hierarchy reuse (AMGReuseRule): a set-up need not build a new multigrid
// hierarchy.  The stage keeps a copy of the scaled values of the matrix its
// hierarchy was built from, P_b, and at every set-up measures, in the pass
// after the copy, how far the new matrix P is from a multiple of it:
//     c = <P, P_b> / <P_b, P_b>,   change = ||P - c P_b||_F / ||c P_b||_F
// (Frobenius products over the stored entries; the tangent of the angle
// between the two).  A time step that scales the whole system changes c,
// not the change.  The stage builds anew (kAMG1R5NewSetup) when reuse is
// off, when no hierarchy is kept (first set-up, an error, a regrown array),
// when the pattern differs from that of the last set-up, when the change
// exceeds `changeLimit` (or is not a number), or when the last solve (its
// first-stage applications, one per Krylov iteration) took more than
// `applicationLimit` applications or more than `applicationGrowth` beyond
// the first solve after the last build.  Otherwise it keeps the hierarchy:
// as it stands (kAMG1R5ReuseSetup), its solutions divided by c, or, with
// `refreshValues`, with coarse operators recomputed from the new values on
// the kept coarsening (kAMG1R5RefreshSetup).  With reuse off every set-up
// builds anew, exactly as a stage without the rule.  A fixed matrix gives
// the same hierarchy, hence the same preconditioner, whether it is reused
// or rebuilt.
//
// The default rule was measured on SPE1 and on the water floods of 4,840,
// 36,000 and 144,000 cells: reusing the hierarchy as it stands with these
// limits builds once every 10 (SPE1) to 25 Newton iterations and adds 6 to
// 11 % linear iterations, where building at every set-up had been a fifth
// of the run time of the two larger floods; refreshing the coarse operators
// keeps the iteration counts within 1 % of a build every time but costs
// half a build, since the Galerkin products are most of a build's work.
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

#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/SolverTimer.h"

// When a set-up may keep the multigrid hierarchy of an earlier one.
struct AMGReuseRule {
    bool reuse = true;  // false: a new hierarchy at every set-up
    // Largest change (after the best scaling) of the matrix since its
    // hierarchy was built that keeps the hierarchy.
    double changeLimit = 0.1;
    // Most first-stage applications of the last solve that keep it.
    int applicationLimit = 20;
    // Most applications of the last solve beyond those of the first solve
    // after the build that keep it.
    int applicationGrowth = 2;
    // A kept hierarchy gets coarse operators of the new values.
    bool refreshValues = false;

    static AMGReuseRule everySetup() { return AMGReuseRule{false, 0.0, 0, 0, false}; }
};

class AMGPre : public Preconditioner {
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
    std::vector<double> values;
    std::vector<double> rhs;
    std::vector<double> solutionWork;
    std::vector<int> rowStarts;
    std::vector<int> columns;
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

    AMGReuseRule rule;
    // The scaled values the kept hierarchy was built from (first nnz).
    std::vector<double> builtValues;
    // A hierarchy is kept for the arrays (built by a successful application).
    bool hierarchyKept = false;
    // Change measured at the last set-up (infinite when the pattern differed
    // or nothing was kept), applications since the last set-up.
    double lastChange = 0.0;
    // The kept hierarchy's matrix times this factor is closest to the
    // matrix of the last set-up; solutions of a reused hierarchy are
    // divided by it (1 after a build or a refresh).
    double reuseScale = 1.0;
    int applications = 0;
    // Applications of the first solve after the last build.
    int buildApplications = 0;
    // The last set-up (or its first application) chose a build.
    bool buildPending = false;
    // Set-ups that built, refreshed and reused a hierarchy.
    long builds = 0;
    long refreshes = 0;
    long reuses = 0;

    static constexpr int kStageSwitchIdle = 0;
    // Solution entries are clamped to +-kSolutionLimit.
    static constexpr double kSolutionLimit = 1e16;

private:
    void ensureCapacity(int rows, int entries);
    // Chooses a new hierarchy of the current values.
    void build();
};
