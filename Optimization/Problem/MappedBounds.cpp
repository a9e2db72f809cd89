// Bounds of the mapped optimisation variables and the distance of a point
// from the PCA subspace.

#include <algorithm>
#include <cmath>
#include <vector>

#include "Common/FatalError.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

// Takes the place of the logarithm when a lower bound is 0 or negative, where std::log has no
// finite result.
constexpr double kNoLowerBound = -1e20;
constexpr double kGroupLowerFloor = 1e-8;
constexpr double kFaultMultiplierRange = 1e6;

// Base value of a grouped record: the region-0 permeability of its cell
// (PERM) or the transmissibility of its connection (TRAN).
double baseValue(const ControlParameter& c)
{
    const SimulatorData& d = SimulatorData::instance();
    const InputRegion& first = *d.regionList.front();
    if (OptimizationSettings::instance().propertyControlKind == kControlPERM) {
        const auto g = static_cast<std::size_t>(c.inputCell);
        // The sign of the index is tested as well as its size, because a negative int cast to
        // size_t turns into a huge number. The fallback 1.0 makes the division in newControlBounds
        // leave the record's bounds unchanged.
        return c.inputCell >= 0 && g < first.arrays.PERMX.size() ? first.arrays.PERMX[g] : 1.0;
    }
    const auto r = static_cast<std::size_t>(c.inputConnectionIndex);
    return c.inputConnectionIndex >= 0 && r < first.grid.connections.size()
               ? first.grid.connections[r].transCoefficients[1].value
               : 1.0;
}

} // namespace

void ControlSpaceReduction::newControlBounds(std::vector<double>& lower, std::vector<double>& upper) const
{
    const int nv = numberOfVariables();
    const auto N = static_cast<std::size_t>(std::max(nv, 0));
    lower.assign(N, 0.0);
    upper.assign(N, 0.0);
    const std::vector<ControlParameter>& controls = problem->controls;
    // The logarithms of the control bounds are valid variable bounds only while variable j still
    // belongs to control j. Full-space PCA keeps that pairing; after a PCA or group stage the
    // later stage sets the bounds instead.
    const bool plainLog = mappingChain == std::vector<int>{kStageLog} ||
                          mappingChain == std::vector<int>{kStageLog, kStageFullSpacePca};
    for (int stage : mappingChain) {
        switch (stage) {
        case kStageLog:
            if (!plainLog) break;
            for (std::size_t j = 0; j < N && j < controls.size(); ++j) {
                const double lo = controls[j].lowerBounds.front();
                upper[j] = std::log(controls[j].upperBounds.front());
                lower[j] = lo > 0.0 ? std::log(lo) : kNoLowerBound;
            }
            break;
        case kStagePca:
            std::fill(lower.begin(), lower.end(), pcaLowerBound);
            std::fill(upper.begin(), upper.end(), pcaUpperBound);
            break;
        case kStageFullSpacePca: break;
        case kStageOrdup:
        case kStageMpe:
            // A group shares one variable, so its range is the intersection of its members'
            // ranges, each divided by its base value. Bounds [10, 1000] with base 100 and [50,
            // 2000] with base 200 give max(0.1, 0.25) = 0.25 and min(10, 10) = 10.
            for (std::size_t j = 0; j < N && j < variableGroups.size(); ++j) {
                double lo = -HUGE_VAL;
                double hi = HUGE_VAL;
                for (int k : variableGroups[j]) {
                    const ControlParameter& c = controls.at(static_cast<std::size_t>(k));
                    const double base = baseValue(c);
                    lo = std::max(lo, c.lowerBounds.front() / base);
                    hi = std::min(hi, c.upperBounds.front() / base);
                }
                // The floor keeps the logarithm below finite when the members' lower bounds are 0
                // or negative.
                lo = std::max(lo, kGroupLowerFloor);
                lower[j] = logScale ? std::log(lo) : lo;
                upper[j] = logScale ? std::log(hi) : hi;
            }
            break;
        case kStageFaults:
            std::fill(lower.begin(), lower.end(),
                      logScale ? -std::log(kFaultMultiplierRange) : 1.0 / kFaultMultiplierRange);
            std::fill(upper.begin(), upper.end(), logScale ? std::log(kFaultMultiplierRange) : kFaultMultiplierRange);
            break;
        default: fatalError("Error: no existing type of mapping is defined.\n", kExitInternalError);
        }
    }
    // Equal bounds are rejected too. An entry that no stage has filled still holds 0 and 0 from
    // the assignment above, so it also ends the run here.
    for (std::size_t j = 0; j < N; ++j)
        if (lower[j] >= upper[j])
            fatalError(kExitInputError, "\nError: new control #", j, " has bounds inconsistency!\n\n");
}

// Takes the logarithm of the unmapped control values, subtracts pcaMean, projects the result onto
// the subspace and returns the Euclidean length of what the projection loses. The logarithm is
// taken whatever mappingChain holds, so the control values must be positive.
double ControlSpaceReduction::pcaDistance() const
{
    std::vector<double> v;
    problem->getControlValues(v, false);
    const std::size_t n = v.size();
    if (pcaMean.size() != n) failedCheck("pcaDistance: the PCA mean does not have one value per control");
    for (std::size_t i = 0; i < n; ++i) v[i] = std::log(v[i]) - pcaMean[i];
    std::vector<double> projected(n, 0.0);
    // Matrices are stored column by column: row r of column c is at c * n + r. With the n x n
    // projection at hand one product is enough; otherwise v goes down to k coefficients and back
    // up through the basis.
    if (pcaFullProjection.size() == n * n) {
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t r = 0; r < n; ++r) projected[r] += pcaFullProjection[c * n + r] * v[c];
    } else {
        // The subspace dimension follows from the matrix size: 20000 entries for n = 1000 controls
        // give k = 20, and the basis must then hold 20000 entries as well.
        const std::size_t k = n == 0 ? 0 : pcaProjection.size() / n;
        if (pcaBasis.size() != n * k) failedCheck("pcaDistance: the PCA basis and projection do not match");
        std::vector<double> xi(k, 0.0);
        for (std::size_t c = 0; c < n; ++c)
            for (std::size_t r = 0; r < k; ++r) xi[r] += pcaProjection[c * k + r] * v[c];
        for (std::size_t c = 0; c < k; ++c)
            for (std::size_t r = 0; r < n; ++r) projected[r] += pcaBasis[c * n + r] * xi[c];
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += (v[i] - projected[i]) * (v[i] - projected[i]);
    return std::sqrt(sum);
}
