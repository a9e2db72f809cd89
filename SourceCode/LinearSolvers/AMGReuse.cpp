#include "LinearSolvers/AMGReuse.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>

#include "Common/ParallelLoop.h"

namespace {

// The three sums <now, now>, <now, before> and <before, before> over n
// values.  A long array is summed on the threads in contiguous shares added
// in thread order (the same bits in every run with the same team); on one
// thread, in index order.
struct ChangeSums {
    double nn = 0.0, nb = 0.0, bb = 0.0;
    void add(double now, double before)
    {
        nn += now * now;
        nb += now * before;
        bb += before * before;
    }
    ChangeSums& operator+=(const ChangeSums& o)
    {
        nn += o.nn;
        nb += o.nb;
        bb += o.bb;
        return *this;
    }
};

ChangeSums changeSums(const double* now, const double* before, int n)
{
    const int threads = omp_in_parallel() ? 1 : loopThreads(n, omp_get_max_threads());
    return orderedSumOf<ChangeSums>(n, threads,
                                    [now, before](ChangeSums& sums, long long k) { sums.add(now[k], before[k]); });
}

// How far `now` is from a multiple of `before` (n values each): with the
// best factor c = <now, before> / <before, before>, the relative distance
// ||now - c before||_F / ||c before||_F, which is the tangent of the angle
// between the two as vectors.  Writes c to scale.  Infinite when the angle
// is not below 90 degrees or `before` is zero.
double changeAfterScaling(const double* now, const double* before, int n, double& scale)
{
    const ChangeSums s = changeSums(now, before, n);
    scale = s.bb > 0.0 ? s.nb / s.bb : 0.0;
    if (!(s.nb > 0.0)) return std::numeric_limits<double>::infinity();
    // nn bb / nb^2 = 1 / cos^2; rounding may take it just below 1.
    return std::sqrt(std::max(s.nn / s.nb * (s.bb / s.nb) - 1.0, 0.0));
}

}  // namespace

void AMGHierarchyReuse::reserve(int entries)
{
    if (rule.reuse && static_cast<int>(builtValues.size()) < entries)
        builtValues.assign(static_cast<std::size_t>(entries), 0.0);
}

AMGReuseChoice AMGHierarchyReuse::choose(const double* values, int nnz, bool samePattern, bool kept)
{
    const int lastApplications = applications;
    applications = 0;
    if (buildPending) buildApplications = lastApplications;
    buildPending = false;
    double scale = 1.0;
    lastChange = rule.reuse && samePattern && kept ? changeAfterScaling(values, builtValues.data(), nnz, scale)
                                                   : std::numeric_limits<double>::infinity();
    // A change that is not a number builds anew as well.
    const bool keep = rule.reuse && lastChange <= rule.changeLimit && lastApplications <= rule.applicationLimit &&
                      lastApplications <= buildApplications + rule.applicationGrowth;
    if (!keep) {
        markBuild(values, nnz);
        return AMGReuseChoice::Build;
    }
    if (rule.refreshValues) {
        reuseScale = 1.0;
        ++refreshes;
        return AMGReuseChoice::Refresh;
    }
    reuseScale = scale;
    ++reuses;
    return AMGReuseChoice::Reuse;
}

void AMGHierarchyReuse::markBuild(const double* values, int nnz)
{
    buildPending = true;
    reuseScale = 1.0;
    ++builds;
    if (rule.reuse) {
        reserve(nnz);
        double* kept = builtValues.data();
#pragma omp parallel for schedule(static) if (nnz >= 2 * kParallelLoopThreshold && !omp_in_parallel())
        for (int k = 0; k < nnz; ++k) kept[k] = values[k];
    }
}
