#include "LinearSolvers/AMGReuse.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// How far `now` is from a multiple of `before` (n values each): with the
// best factor c = <now, before> / <before, before>, the relative distance
// ||now - c before||_F / ||c before||_F, which is the tangent of the angle
// between the two as vectors.  Writes c to scale.  Infinite when the angle
// is not below 90 degrees or `before` is zero.
double changeAfterScaling(const double* now, const double* before, int n, double& scale)
{
    double nn = 0.0, nb = 0.0, bb = 0.0;
    for (int k = 0; k < n; ++k) {
        nn += now[k] * now[k];
        nb += now[k] * before[k];
        bb += before[k] * before[k];
    }
    scale = bb > 0.0 ? nb / bb : 0.0;
    if (!(nb > 0.0)) return std::numeric_limits<double>::infinity();
    // nn bb / nb^2 = 1 / cos^2; rounding may take it just below 1.
    return std::sqrt(std::max(nn / nb * (bb / nb) - 1.0, 0.0));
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
        std::copy(values, values + nnz, builtValues.begin());
    }
}
