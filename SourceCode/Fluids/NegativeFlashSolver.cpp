/*
 * Splits the overall composition of one record among chosen phases by successive substitution and
 * finishes with Newton. Both entry points check the phase list, copy it into a count-prefixed
 * subset, run the two stages in that order and recompute K from the converged compositions. The
 * first stage leaves mole fractions and phase fractions in the record, and Newton starts from
 * exactly those. The stages share z_ and work_, so one solver cannot run two flashes at once.
 */
#include "Fluids/NegativeFlashSolver.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Common/FatalError.h"
#include "Fluids/EquilibriumResiduals.h"
#include "Fluids/Fluid.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The window of a phase split: absolute width and step limit per level.
constexpr double kSplitTolerance = 1e-8;
constexpr int kSplitStepLimit = 100;
// Nearly pure starts of the tie-simplex solve, and its two tolerances.
constexpr double kStartTrace = 0.01;
// Both are compared squared with a sum of squares, so 1e-4 means a sum below 1e-8.
constexpr double kTieSimplexSsiTolerance = 1e-4;
constexpr double kTieSimplexNewtonTolerance = 1e-8;

// The phase count once the solver is known to serve it.
int servablePhaseCount(int nc, int np)
{
    // Runs inside the first member initialiser, so a refused fluid stops before the window, work
    // arrays or linear solver are sized. Three phases with two components are refused, for
    // example.
    if (np < 2 || np > nc)
        fatalError(kExitInputError, "Negative flash: a fluid of ", np, " phases and ", nc,
                   " components is refused: the negative flash needs at least two phases and at least as many "
                   "components as phases (each phase starts nearly pure in a component of its own). Exit...\n");
    return np;
}

} // namespace

// Sizes cover the largest subset with every component admitted: three phases and three components
// give 3 * 3 + 2 = 11 Newton unknowns, and work_ holds 4 * 3 + 3 * 8 = 36 doubles.
NegativeFlashSolver::NegativeFlashSolver(Fluid& fluid, int nc, int np, int limit)
    : componentMask(sz(servablePhaseCount(nc, np) * nc), 1),
      iterationLimit(limit),
      fluid_(fluid),
      nc_(nc),
      np_(np),
      window_(nc, np),
      work_(sz((np + 1) * nc + np * (np + 5)), 0.0),
      z_(sz(nc), 0.0),
      subset_(sz(np + 1), 0),
      residuals_(sz(np * nc + np - 1)),
      linearSolver_(np * nc + np - 1)
{
    // newtonSolve adds a measure only while capacity is left, so raising iterationLimit later does
    // not make this list grow.
    measures_.reserve(sz(limit > 0 ? limit + 1 : 1));
    for (int p = 0; p < np; ++p) startComponents_.push_back(p);
}

// The whole list is checked before it is stored, so a bad one leaves the earlier starts untouched.
// Entries go by phase index, not by position in a later phase list.
void NegativeFlashSolver::setStartComponents(const std::vector<int>& components)
{
    if (components.size() != startComponents_.size()) return;
    for (std::size_t p = 0; p < components.size(); ++p) {
        if (components[p] < 0 || components[p] >= nc_) return;
        for (std::size_t q = 0; q < p; ++q)
            if (components[q] == components[p]) return;
    }
    startComponents_ = components;
}

// Guards every index taken from the list afterwards. The count is tested first, which also keeps
// subsetOf within its np + 1 entries.
bool NegativeFlashSolver::servesPhaseList(int n, const int* phases) const
{
    if (n < 2 || n > np_) return false;
    for (int k = 0; k < n; ++k) {
        if (phases[k] < 0 || phases[k] >= np_) return false;
        for (int j = 0; j < k; ++j)
            if (phases[j] == phases[k]) return false;
    }
    return true;
}

// The pointer refers to the member array and the next call overwrites it. The list must already
// have passed servesPhaseList.
const int* NegativeFlashSolver::subsetOf(int n, const int* phases)
{
    subset_[0] = n;
    for (int k = 0; k < n; ++k) subset_[sz(k + 1)] = phases[k];
    return subset_.data();
}

// The reference phase gets no row, as its ratios would all be 1. Mole fractions of 0.2 in the
// reference and 0.6 in the other phase give K = 3. A reference mole fraction must not be zero.
void NegativeFlashSolver::kValuesFromCompositions(const int* subset, const ADscalar* cell, double* K) const
{
    const int n = subset[0];
    const ADscalar* x = cell + L::XCP;
    const int reference = subset[1];
    for (int k = 1; k < n; ++k)
        for (int i = 0; i < nc_; ++i)
            K[(k - 1) * nc_ + i] = x[subset[k + 1] * nc_ + i].value / x[reference * nc_ + i].value;
}

// Stops at the first phase that fails, so later phases in the list keep their earlier fugacities.
int NegativeFlashSolver::computeFugacities(const int* subset, ADscalar* cell)
{
    for (int k = 0; k < subset[0]; ++k)
        if (fluid_.phaseProperties[sz(subset[k + 1])]->computeFugacities(cell) < 0) return kNegativeFlashFailed;
    return kNegativeFlashConverged;
}

// Returns the sum without a square root, hence the squared tolerances at the callers. One fugacity
// difference of 2e-4 P gives 4e-8, still above (1e-4)^2 = 1e-8. A null mask counts every
// component. A NaN sum fails the callers' comparison and so never passes as converged.
double NegativeFlashSolver::convergenceMeasure(const int* subset, const ADscalar* cell, const int* mask) const
{
    const int n = subset[0];
    const int reference = subset[1];
    const ADscalar* f = cell + L::FUG;
    const double P = cell[L::PRES].value;
    double S = 0.0;
    for (int k = 1; k < n; ++k) {
        const int q = subset[k + 1];
        for (int i = 0; i < nc_; ++i) {
            if (mask && (mask[reference * nc_ + i] == 0 || mask[q * nc_ + i] == 0)) continue;
            const double d = (f[q * nc_ + i].value - f[reference * nc_ + i].value) / P;
            S += d * d;
        }
    }
    return S;
}

// ---------------------------------------------------------------------------
// Entry points

int NegativeFlashSolver::negativeFlash(int n, const int* phases, ADscalar* record, double* K, int* ssiIterations,
                                       int* newtonIterations, int initialSplit, double ssiTolerance,
                                       double newtonTolerance)
{
    if (!servesPhaseList(n, phases)) return kNegativeFlashFailed;
    const int* subset = subsetOf(n, phases);
    fluid_.computeEOSCoefficients(&record[L::PRES], &record[L::TEMP]);
    // With initialSplit 0 the record's compositions must already match K, because the first update
    // scales K by fugacities taken at them. If this stage fails, newtonIterations is left
    // unwritten.
    int r = successiveSubstitution(subset, record, K, ssiTolerance, ssiIterations, initialSplit);
    if (r < 0) return r;
    r = newtonSolve(subset, record, newtonTolerance, newtonIterations, componentMask.data());
    if (r < 0) return r;
    kValuesFromCompositions(subset, record, K);
    return kNegativeFlashConverged;
}

int NegativeFlashSolver::solveThreePhaseTieSimplex(ADscalar* record, double* K, int n, const int* phases)
{
    if (!servesPhaseList(n, phases)) return kNegativeFlashFailed;
    const int* subset = subsetOf(n, phases);
    // Every listed phase p starts nearly pure in its start component; the
    // constructor guarantees np <= nc, so that the components exist.
    ADscalar* x = record + L::XCP;
    for (int k = 0; k < n; ++k) {
        const int p = phases[k];
        for (int i = 0; i < nc_; ++i) x[p * nc_ + i] = kStartTrace;
        // With three components the start entry is 0.98 and the other two 0.01. Phases starting in
        // components 0 and 1 then have K of about 0.0102, 98 and 1.
        x[p * nc_ + startComponents_[sz(p)]] = 1.0 - kStartTrace * (nc_ - 1);
    }
    kValuesFromCompositions(subset, record, K);
    int iterations = 0;
    // No initial split is needed, since K was just derived from these same compositions.
    int r = successiveSubstitution(subset, record, K, kTieSimplexSsiTolerance, &iterations, 0);
    if (r < 0) return r;
    r = newtonSolve(subset, record, kTieSimplexNewtonTolerance, &iterations, componentMask.data());
    if (r < 0) return r;
    kValuesFromCompositions(subset, record, K);
    return kNegativeFlashConverged;
}

int NegativeFlashSolver::computePhaseDensity(ADscalar* record, int phase)
{
    // The phase index is not checked here and must be valid for the fluid.
    return fluid_.phaseProperties[sz(phase)]->computeDensitySimple(record, record[L::DENSITY + phase]);
}

// ---------------------------------------------------------------------------
// Successive substitution

int NegativeFlashSolver::computePhaseSplit(int n, const int* phases, const double* K, const double* z,
                                           ADscalar* compositions, double* phaseFractions)
{
    if (const int r = window_.prepareWindowVertices(n, K); r != kWindowSolved) return r;
    if (const int r = window_.solveNestedPhaseFractions(z, n - 2, kSplitTolerance, kSplitStepLimit,
                                                        WindowStoppingRule::AbsoluteWidth);
        r != kWindowSolved)
        return r;
    // Entry k - 1 belongs to listed phase k; the reference fraction is not among them.
    const std::vector<double>& beta = window_.fractions();
    // A split on the window's edge leaves a reference composition without a
    // positive denominator: no split rather than infinite compositions.
    for (int i = 0; i < nc_; ++i) {
        // D is 1 + sum (K - 1) beta. K = 3 with beta = 0.25 gives 1.5, while beta = -0.5 gives 0
        // and is refused. The negated test also refuses NaN, and checking all components first
        // keeps the outputs unwritten on failure.
        double D = 1.0;
        for (int k = 1; k < n; ++k) D += (K[(k - 1) * nc_ + i] - 1.0) * beta[sz(k - 1)];
        if (!(D > 0.0)) return kWindowNoFeasibleVertex;
    }
    double reference = 1.0;
    for (int k = 1; k < n; ++k) {
        phaseFractions[phases[k]] = beta[sz(k - 1)];
        reference -= beta[sz(k - 1)];
    }
    phaseFractions[phases[0]] = reference;
    for (int i = 0; i < nc_; ++i) {
        // The same denominator, now from the stored fractions: 0.75 + 3 * 0.25 = 1.5. With z = 0.3
        // the mole fractions are 0.2 and 0.6, and 0.75 * 0.2 + 0.25 * 0.6 returns 0.3.
        double D = phaseFractions[phases[0]];
        for (int k = 1; k < n; ++k) D += K[(k - 1) * nc_ + i] * phaseFractions[phases[k]];
        const double x0 = z[i] / D;
        compositions[phases[0] * nc_ + i] = x0;
        for (int k = 1; k < n; ++k) compositions[phases[k] * nc_ + i] = K[(k - 1) * nc_ + i] * x0;
    }
    return kWindowSolved;
}

int NegativeFlashSolver::successiveSubstitution(const int* subset, ADscalar* cell, double* K, double tolerance,
                                                int* iterations, int initialSplit)
{
    const int n = subset[0];
    const int* list = subset + 1;
    *iterations = 0;
    for (int i = 0; i < nc_; ++i) z_[sz(i)] = cell[L::ZC + i].value;
    // Fractions of the phases outside the subset are 0, never what an
    // earlier call left.
    for (int p = 0; p < np_; ++p) work_[sz(p)] = 0.0;
    ADscalar* x = cell + L::XCP;
    if (initialSplit != 0 && computePhaseSplit(n, list, K, z_.data(), x, work_.data()) != kWindowSolved)
        return kNegativeFlashFailed;
    // solveThreePhaseTieSimplex relies on this call, as it makes none of its own. Pressure and
    // temperature stay fixed during the loop, so once is enough.
    fluid_.computeEOSCoefficients(&cell[L::PRES], &cell[L::TEMP]);
    const ADscalar* f = cell + L::FUG;
    for (int m = 0; m < iterationLimit; ++m) {
        *iterations = m;
        if (computeFugacities(subset, cell) < 0) return kNegativeFlashFailed;
        // The first pass may not converge: without an initial split work_ still holds zeros, which
        // would be stored as the phase fractions.
        if (tolerance * tolerance > convergenceMeasure(subset, cell, nullptr) && m != 0) {
            for (int p = 0; p < np_; ++p) cell[L::NU + p] = work_[sz(p)];
            return kNegativeFlashConverged;
        }
        // Equal fugacities leave K unchanged. K = 3 with fugacities 10 in the reference and 12 in
        // the phase becomes 2.5, lowering that phase's share of the component.
        for (int k = 1; k < n; ++k)
            for (int i = 0; i < nc_; ++i)
                K[(k - 1) * nc_ + i] *= f[list[0] * nc_ + i].value / f[list[k] * nc_ + i].value;
        if (computePhaseSplit(n, list, K, z_.data(), x, work_.data()) != kWindowSolved) {
            *iterations = m + 1;
            return kNegativeFlashFailed;
        }
    }
    *iterations = iterationLimit > 0 ? iterationLimit : 0;
    // The last substitution is not tested, so a limit of 1 cannot converge. The fractions in the
    // record are not updated on this path.
    return kNegativeFlashFailed;
}

// ---------------------------------------------------------------------------
// Newton

int NegativeFlashSolver::seedNewtonUnknowns(const int* subset, ADscalar* cell, const int* mask)
{
    const int n = subset[0];
    const int* list = subset + 1;
    ADscalar* x = cell + L::XCP;
    std::uint64_t k = 0;
    // This order fixes the matrix columns and must match the loop in newtonSolve that applies the
    // step. Excluded mole fractions get no column and keep their values.
    for (int i = 0; i < nc_; ++i)
        for (int j = 0; j < n; ++j)
            if (mask[list[j] * nc_ + i] != 0) x[list[j] * nc_ + i].makeIndependent(k++);
    ADscalar& last = cell[L::NU + list[n - 1]];
    // Built by subtraction after each beta is seeded, so that it carries a derivative of -1 for
    // each of them.
    last = 1.0;
    for (int j = 0; j + 1 < n; ++j) {
        ADscalar& beta = cell[L::NU + list[j]];
        beta.makeIndependent(k++);
        last -= beta;
    }
    return static_cast<int>(k);
}

// Needed after every step, because changing the other fractions does not change this one by
// itself.
void NegativeFlashSolver::rebuildDependentFraction(const int* subset, ADscalar* cell) const
{
    const int n = subset[0];
    ADscalar& last = cell[L::NU + subset[n]];
    last = 1.0;
    for (int j = 0; j + 1 < n; ++j) last -= cell[L::NU + subset[j + 1]];
}

int NegativeFlashSolver::evaluateNewtonResiduals(const int* subset, ADscalar* cell, const int* mask)
{
    if (computeFugacities(subset, cell) < 0) return kNegativeFlashFailed;
    // Clears the rows so that nothing from the previous evaluation enters the assembly.
    for (std::size_t r = 0; r < residuals_.size(); ++r) residuals_[r] = 0.0;
    // Reads z_, which only the two stages fill, so a direct caller gets the composition of the
    // last stage run.
    assembleEquilibriumResiduals(subset[0], subset + 1, nc_, cell + L::XCP, cell + L::FUG, cell + L::NU, z_.data(), mask,
                                 residuals_.data());
    return kNegativeFlashConverged;
}

int NegativeFlashSolver::newtonSolve(const int* subset, ADscalar* cell, double tolerance, int* iterations,
                                     const int* mask)
{
    const int n = subset[0];
    const int* list = subset + 1;
    *iterations = 0;
    measures_.clear();
    for (int i = 0; i < nc_; ++i) z_[sz(i)] = cell[L::ZC + i].value;
    const int N = seedNewtonUnknowns(subset, cell, mask);
    // Masked entries make N smaller than the constructor's size, so rows and system are set to the
    // count actually seeded.
    residuals_.resize(sz(N));
    linearSolver_.setSize(N);
    ADscalar* x = cell + L::XCP;
    // The step overwrites the phase fractions kept in work_; by now successive substitution has
    // copied them into the record.
    const double* step = work_.data();
    while (*iterations < iterationLimit) {
        if (evaluateNewtonResiduals(subset, cell, mask) < 0) return kNegativeFlashFailed;
        const double S = convergenceMeasure(subset, cell, mask);
        if (measures_.size() < measures_.capacity()) measures_.push_back(std::sqrt(S));
        // Tested before stepping, so a start that already meets the tolerance returns with zero
        // iterations.
        if (tolerance * tolerance > S) return kNegativeFlashConverged;
        if (!linearSolver_.solve(residuals_.data(), N, work_.data())) return kNegativeFlashFailed;
        int k = 0;
        // Only values move; the unit derivatives from seeding stay in place and serve the next
        // evaluation.
        for (int i = 0; i < nc_; ++i)
            for (int j = 0; j < n; ++j)
                if (mask[list[j] * nc_ + i] != 0) x[list[j] * nc_ + i].value -= step[k++];
        for (int j = 0; j + 1 < n; ++j) cell[L::NU + list[j]].value -= step[k++];
        rebuildDependentFraction(subset, cell);
        ++*iterations;
    }
    return kNegativeFlashFailed;
}
