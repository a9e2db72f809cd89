#pragma once
// When a multigrid pressure stage may keep the hierarchy of an earlier
// set-up (AMGReuseRule), and the state that applies the rule
// (AMGHierarchyReuse), shared by the simulator's AMG1R5 stage (AMGPre.h)
// and the transposed-system library's (SchurSolvers/MultigridStages.h).
//
// The state keeps a copy of the values of the matrix its hierarchy was
// built from, P_b, and at every set-up measures how far the new matrix P is
// from a multiple of it:
//     c = <P, P_b> / <P_b, P_b>,   change = ||P - c P_b||_F / ||c P_b||_F
// (Frobenius products over the stored entries; the tangent of the angle
// between the two).  A time step that scales the whole system changes c,
// not the change.  A set-up builds anew when reuse is off, when no
// hierarchy is kept (first set-up, an error, a regrown array), when the
// pattern differs from that of the last set-up, when the change exceeds
// `changeLimit` (or is not a number), or when the last solve (its
// applications of the stage, one per Krylov iteration) took more than
// `applicationLimit` applications or more than `applicationGrowth` beyond
// the first solve after the last build.  Otherwise it keeps the hierarchy:
// as it stands (Reuse; the stage divides its solutions by c), or, with
// `refreshValues`, with coarse operators recomputed from the new values on
// the kept coarsening (Refresh).  With reuse off every set-up builds, as a
// stage without the rule.  A fixed matrix gives the same hierarchy, hence
// the same preconditioner, whether it is reused or rebuilt.
//
// The default rule was measured on SPE1 and on the water floods of 4,840,
// 36,000 and 144,000 cells: reusing the hierarchy as it stands with these
// limits builds once every 10 (SPE1) to 25 Newton iterations and adds 6 to
// 11 % linear iterations, where building at every set-up had been a fifth
// of the run time of the two larger floods; refreshing the coarse operators
// keeps the iteration counts within 1 % of a build every time but costs
// half a build, since the Galerkin products are most of a build's work.
//
// Storage: builtValues grows to the largest matrix seen (reserve); nothing
// is allocated while the size stays within it.  One caller at a time.

#include <vector>

#include "Common/LargeArrays.h"

struct AMGReuseRule {
    bool reuse = true;  // false: a new hierarchy at every set-up
    // Largest change (after the best scaling) of the matrix since its
    // hierarchy was built that keeps the hierarchy.
    double changeLimit = 0.1;
    // Most stage applications of the last solve that keep it.
    int applicationLimit = 20;
    // Most applications of the last solve beyond those of the first solve
    // after the build that keep it.
    int applicationGrowth = 2;
    // A kept hierarchy gets coarse operators of the new values.
    bool refreshValues = false;

    static AMGReuseRule everySetup() { return AMGReuseRule{false, 0.0, 0, 0, false}; }
};

enum class AMGReuseChoice { Build, Refresh, Reuse };

class AMGHierarchyReuse {
public:
    explicit AMGHierarchyReuse(const AMGReuseRule& reuseRule) : rule(reuseRule) {}

    // Room for the built values of a matrix of `entries` stored values.
    void reserve(int entries);
    // The choice for a set-up of the matrix values[0 .. nnz) (as the stage
    // hands them to the multigrid): samePattern, the pattern is that of the
    // last set-up; kept, a hierarchy is kept for the stage.  A Build
    // remembers the values (markBuild).
    AMGReuseChoice choose(const double* values, int nnz, bool samePattern, bool kept);
    // A build of values[0 .. nnz) (by choose, or by the stage when the
    // multigrid dropped its hierarchy).
    void markBuild(const double* values, int nnz);
    // One application of the stage.
    void countApplication() { ++applications; }

    AMGReuseRule rule;
    // The values the kept hierarchy was built from (first nnz).
    HugePageVector<double> builtValues;
    // Change measured at the last set-up (infinite when the pattern differed
    // or nothing was kept).
    double lastChange = 0.0;
    // The kept hierarchy's matrix times this factor is closest to the
    // matrix of the last set-up; solutions of a reused hierarchy are
    // divided by it (1 after a build or a refresh).
    double reuseScale = 1.0;
    // Applications since the last set-up, and those of the first solve
    // after the last build.
    int applications = 0;
    int buildApplications = 0;
    // The last set-up (or its first application) chose a build.
    bool buildPending = false;
    // Set-ups that built, refreshed and reused a hierarchy.
    long builds = 0;
    long refreshes = 0;
    long reuses = 0;
};
