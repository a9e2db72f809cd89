/*
 * Carries out the phases of the PARDISO interface by driving a stored sparsity pattern and a set
 * of SuperLU factorizations. PARDISOINIT nulls the handle and fills the control arrays. PARDISO
 * hands its arguments to runPhase, which decodes the controls, finds or creates the Handle behind
 * pt[0], then runs analysis, factorization and solution in that order, as far as the phase asks.
 * The factorizations in a handle share its one pattern, so a factorization needs an earlier
 * analysis and a solution needs valid factors in its slot. Status comes back as a code, statistics
 * through iparm and dparm.
 */
#include "Platform/Pardiso/Pardiso.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "Platform/Pardiso/SparsePattern.h"
#include "Platform/Pardiso/SuperLUFactors.h"

namespace {

using pardiso_layer::SolveReport;
using pardiso_layer::SolveRequest;
using pardiso_layer::SparsePattern;
using pardiso_layer::SuperLUFactors;

// What a handle holds between calls; pt[0] points to it, the other 63
// pointers stay null.
struct Handle {
    // The one pattern that the factorizations in this handle are built on; it holds its own index
    // arrays and the column ordering.
    SparsePattern pattern;
    // True only while pattern holds a completed analysis; phases 22 and 33 are refused without it.
    bool analysed = false;
    // Grows to the largest maxfct seen and does not shrink; a slot not yet factorized still holds
    // an object, so entries can be dereferenced without a null check.
    std::vector<std::unique_ptr<SuperLUFactors>> factors;  // by mnum - 1
    // Work space lent to the pattern's methods, kept here so that repeated analyses can reuse its
    // memory.
    std::vector<int> scratch;
};

// The layer's defaults of the iparm entries it reads (1-based numbers).
constexpr int kDefaultOrdering = 2;
constexpr int kDefaultRefinementSteps = 0;
constexpr int kDefaultScaling = 1;
constexpr int kDefaultPivotPerturbation = 13;
constexpr int kDefaultSymmetricPivoting = 1;

// Maps the 1-based numbers of the interface to C positions: entry(iparm, 8) is iparm[7].
int& entry(int iparm[], int k) { return iparm[k - 1]; }
double& entry(double dparm[], int k) { return dparm[k - 1]; }

// Both accepted types take the same path afterwards: runPhase does not pass the type on to the
// analysis or the factorization.
bool supportedMatrixType(int mtype)
{
    return mtype == kPardisoRealNonsymmetric || mtype == kPardisoRealStructurallySymmetric;
}

// The decoded form of iparm for one call. readControls fills it, and it must not be used when that
// returns false, since it may then be only partly set.
struct Controls {
    pardiso_layer::ColumnOrdering ordering = pardiso_layer::ColumnOrdering::kNestedDissection;
    int maxRefinementSteps = 0;
    bool equilibrate = true;
    bool transposed = false;
    int stage = kPardisoFullSolve;
    bool reportResidual = false;
    int indexBase = 1;
};

// iparm(2): 0 minimum degree, 2 and 3 nested dissection (as PARDISO's METIS
// orderings), any other value COLAMD.
pardiso_layer::ColumnOrdering orderingOf(int iparm2)
{
    using pardiso_layer::ColumnOrdering;
    if (iparm2 == 0) return ColumnOrdering::kMinimumDegreeAtPlusA;
    if (iparm2 == 2 || iparm2 == 3) return ColumnOrdering::kNestedDissection;
    return ColumnOrdering::kColamd;
}

// Reads the controls of one call; false for values this layer rejects.
bool readControls(int iparm[], Controls& c)
{
    // With iparm(1) = 0 the ordering, refinement and scaling entries are replaced by the defaults,
    // and a non-zero iparm(5) is ignored instead of refused.
    const bool own = entry(iparm, kIparmUseOwnValues) != 0;
    if (own && entry(iparm, kIparmUserPermutation) != 0) return false;
    c.ordering = orderingOf(own ? entry(iparm, kIparmOrdering) : kDefaultOrdering);
    c.maxRefinementSteps = own ? entry(iparm, kIparmMaxRefinementSteps) : kDefaultRefinementSteps;
    c.equilibrate = (own ? entry(iparm, kIparmScaling) : kDefaultScaling) != 0;
    const int transposed = entry(iparm, kIparmTransposed);
    if (transposed < 0 || transposed > 2) return false;
    c.transposed = transposed != 0;
    c.stage = entry(iparm, kIparmSolveStage);
    if (c.stage != kPardisoFullSolve && c.stage != kPardisoForwardStage &&
        c.stage != kPardisoBackwardStage)
        return false;
    // Any value other than 1 simply means no residual report; it is not an error.
    c.reportResidual = entry(iparm, kIparmSolverKind) == kPardisoMultiRecursiveIterative;
    const int zeroBased = entry(iparm, kIparmZeroBasedIndices);
    if (zeroBased != 0 && zeroBased != 1) return false;
    c.indexBase = zeroBased ? 0 : 1;
    return true;
}

// Rounds up to whole kilobytes, since the cast truncates: 1024 bytes give 1, 1025 give 2048 / 1024
// = 2, and 0 gives 0. The limit is tested before the cast because converting a double beyond the
// int range is undefined.
int kilobytes(double bytes)
{
    const double kb = (bytes + 1023.0) / 1024.0;
    return kb > 2147483647.0 ? 2147483647 : static_cast<int>(kb);
}

// Writes iparm(15) to iparm(17) by summing over all slots, not only the one selected by mnum. A
// null handle reports zeros, which is what phase -1 relies on after deleting it.
void reportMemory(const Handle* h, int iparm[])
{
    double analysisBytes = 0.0;
    double valueBytes = 0.0;
    double factorBytes = 0.0;
    if (h) {
        analysisBytes = static_cast<double>(h->pattern.bytes());
        for (const auto& f : h->factors) {
            valueBytes += static_cast<double>(f->valueBytes());
            factorBytes += f->factorBytes();
        }
    }
    entry(iparm, kIparmAnalysisMemory) = kilobytes(analysisBytes);
    // Includes the analysis memory already given in iparm(15), so the two entries must not be
    // added together.
    entry(iparm, kIparmPermanentMemory) = kilobytes(analysisBytes + valueBytes);
    entry(iparm, kIparmFactorMemory) = kilobytes(factorBytes);
}

// This test and the two after it overlap on purpose: phase 13 satisfies all three, 12 the first
// two, 23 the last two. runPhase combines them into its steps.
bool hasAnalysis(int phase)
{
    return phase == kPardisoAnalysis || phase == kPardisoAnalysisFactorization ||
           phase == kPardisoAnalysisFactorizationSolution;
}

bool hasFactorization(int phase)
{
    return phase == kPardisoAnalysisFactorization ||
           phase == kPardisoAnalysisFactorizationSolution || phase == kPardisoFactorization ||
           phase == kPardisoFactorizationSolution;
}

bool hasSolution(int phase)
{
    return phase == kPardisoAnalysisFactorizationSolution ||
           phase == kPardisoFactorizationSolution || phase == kPardisoSolution;
}

// Checks arguments in stages, so that the release phases need only the few they use. Steps run in
// a fixed order and the first failure returns, so phase 13 does not solve after a failed
// factorization.
int runPhase(void* pt[], const int* maxfct, const int* mnum, const int* mtype, const int* phase,
             const int* n, const double* a, const int* ia, const int* ja, const int* nrhs,
             int iparm[], const int* msglvl, const double* b, double* x, double dparm[])
{
    if (!pt || !phase) return kPardisoInputInconsistent;
    Handle* h = static_cast<Handle*>(pt[0]);

    // Handled before the other arguments are looked at, so they may be null. Nulling pt[0] makes a
    // second release harmless, as deleting a null pointer does nothing.
    if (*phase == kPardisoReleaseAll) {
        delete h;
        pt[0] = nullptr;
        if (iparm) reportMemory(nullptr, iparm);
        return kPardisoSuccess;
    }
    if (!maxfct || !mnum || !mtype || !iparm) return kPardisoInputInconsistent;
    if (*maxfct < 1 || *mnum < 1 || *mnum > *maxfct) return kPardisoInputInconsistent;
    const std::size_t slot = static_cast<std::size_t>(*mnum - 1);

    if (*phase == kPardisoReleaseFactors) {
        // A slot beyond the vector was never created, so there is nothing to release and the call
        // still succeeds.
        if (h && slot < h->factors.size()) h->factors[slot]->release();
        reportMemory(h, iparm);
        return kPardisoSuccess;
    }

    const bool analyse = hasAnalysis(*phase);
    const bool factor = hasFactorization(*phase);
    const bool solve = hasSolution(*phase);
    if (!analyse && !factor && !solve) return kPardisoInputInconsistent;
    if (!supportedMatrixType(*mtype) || !n || *n < 0) return kPardisoInputInconsistent;
    Controls controls;
    // Controls are checked before the handle is created, so a first call rejected up to here
    // allocates nothing.
    if (!readControls(iparm, controls)) return kPardisoInputInconsistent;

    if (!h) {
        h = new Handle;
        // Stored at once: if a later allocation throws, the caller can still free the handle with
        // phase -1.
        pt[0] = h;
    }
    // Since mnum <= maxfct, slot is a valid index after this loop.
    while (h->factors.size() < static_cast<std::size_t>(*maxfct))
        h->factors.push_back(std::make_unique<SuperLUFactors>());
    SuperLUFactors& factors = *h->factors[slot];
    entry(iparm, kIparmPerturbedPivots) = 0;

    if (analyse) {
        // A new analysis invalidates every factorization of the old pattern.
        for (auto& f : h->factors) f->release();
        // The analysis of the pattern it already holds, with the same
        // ordering, is the one it made: kept (a run's Jacobians share one
        // pattern).
        const bool known = h->analysed && h->pattern.ordering == controls.ordering &&
                           h->pattern.sameAs(*n, ia, ja, controls.indexBase);
        if (!known) {
            // Cleared before assign overwrites the pattern, so that a refused pattern or an
            // exception leaves the handle marked as not analysed.
            h->analysed = false;
            if (!h->pattern.assign(*n, ia, ja, controls.indexBase, h->scratch)) {
                reportMemory(h, iparm);
                return kPardisoInputInconsistent;
            }
            // May keep the previous column ordering when the new pattern differs little from the
            // one it was computed for; the pattern itself has been replaced either way.
            h->pattern.orderUnlessSimilar(controls.ordering, h->scratch);
            h->analysed = true;
        }
    }

    if (factor) {
        // Values are matched to the stored pattern by position, so the full index arrays are
        // compared, not just the sizes. A null value array is accepted only for n = 0.
        if (!h->analysed || !h->pattern.sameAs(*n, ia, ja, controls.indexBase) || (*n > 0 && !a)) {
            reportMemory(h, iparm);
            return kPardisoInputInconsistent;
        }
        // A negative entry is the request, and the count written later replaces it. The caller
        // must set it negative again to get a new count from the next factorization.
        const bool wantNonzeros = entry(iparm, kIparmFactorNonzeros) < 0;
        const bool wantFlops = entry(iparm, kIparmFactorMflops) < 0;
        const int status = factors.factorize(h->pattern, a, controls.equilibrate);
        // Called before the status is tested, so the memory entries are up to date after a failed
        // factorization too.
        reportMemory(h, iparm);
        if (status != kPardisoSuccess) return status;
        if (wantNonzeros)
            entry(iparm, kIparmFactorNonzeros) = static_cast<int>(
                std::min<std::int64_t>(factors.factorNonzeros(), 2147483647));
        if (wantFlops)
            entry(iparm, kIparmFactorMflops) =
                static_cast<int>(std::min(factors.factorFlops() * 1e-6, 2147483647.0));
        if (msglvl && *msglvl > 0)
            std::cout << "PARDISO (SuperLU): n = " << h->pattern.n << ", nnz(A) = "
                      << h->pattern.nnz << ", nnz(L+U) = " << factors.factorNonzeros()
                      << ", factor memory = " << kilobytes(factors.factorBytes())
                      << " KB, factorization " << factors.factorFlops() * 1e-6 << " Mflop\n";
    }

    if (solve) {
        // Only n is compared here, because a solution does not read the index arrays. Factors are
        // missing after a new analysis, a phase 0 or a failed factorization, and the call is then
        // refused.
        if (!h->analysed || *n != h->pattern.n || !factors.valid() || !nrhs || *nrhs < 0) {
            reportMemory(h, iparm);
            return kPardisoInputInconsistent;
        }
        if (*n > 0 && *nrhs > 0 && (!b || !x)) return kPardisoInputInconsistent;
        if (controls.reportResidual && !dparm) return kPardisoInputInconsistent;
        SolveRequest request;
        request.transposed = controls.transposed;
        request.stage = controls.stage;
        request.nrhs = *nrhs;
        request.maxRefinementSteps = controls.maxRefinementSteps;
        // A forward or backward stage alone yields no solution of the system, so no residual is
        // asked for.
        request.wantResidual = controls.reportResidual && controls.stage == kPardisoFullSolve;
        SolveReport report;
        factors.solve(h->pattern, request, b, x, report);
        entry(iparm, kIparmRefinementStepsMade) = report.refinementSteps;
        if (controls.reportResidual) {
            entry(dparm, kDparmRelativeResidual) = report.relativeResidual;
            // Counts the first solve as well: 2 refinement steps give 3.
            entry(dparm, kDparmIterations) = 1.0 + report.refinementSteps;
        }
    }
    reportMemory(h, iparm);
    return kPardisoSuccess;
}

} // namespace

void PARDISOINIT(void* pt[], const int* mtype, const int* solver, int iparm[], double dparm[],
                 int* error)
{
    // Overwrites the pointers without deleting what pt[0] refers to, so a handle in use must be
    // released with phase -1 first.
    if (pt) std::fill(pt, pt + kPardisoHandleSize, nullptr);
    if (iparm) {
        std::fill(iparm, iparm + kPardisoParameterCount, 0);
        entry(iparm, kIparmUseOwnValues) = 1;
        entry(iparm, kIparmOrdering) = kDefaultOrdering;
        entry(iparm, kIparmThreads) = 1;
        entry(iparm, kIparmMaxRefinementSteps) = kDefaultRefinementSteps;
        entry(iparm, kIparmPivotPerturbation) = kDefaultPivotPerturbation;
        entry(iparm, kIparmScaling) = kDefaultScaling;
        entry(iparm, kIparmSymmetricPivoting) = kDefaultSymmetricPivoting;
        entry(iparm, kIparmSolverKind) = solver ? *solver : kPardisoSparseDirect;
    }
    if (dparm) std::fill(dparm, dparm + kPardisoParameterCount, 0.0);
    // A null mtype counts as unsupported and gives -1.
    if (error)
        *error = (mtype && supportedMatrixType(*mtype)) ? kPardisoSuccess : kPardisoInputInconsistent;
}

void PARDISO(void* pt[], const int* maxfct, const int* mnum, const int* mtype, const int* phase,
             const int* n, const double* a, const int* ia, const int* ja, int* /*perm*/,
             const int* nrhs, int iparm[], const int* msglvl, const double* b, double* x,
             int* error, double dparm[])
{
    int status = kPardisoSuccess;
    // Keeps memory exhaustion from reaching the caller as an exception; it becomes error -2.
    try {
        status = runPhase(pt, maxfct, mnum, mtype, phase, n, a, ia, ja, nrhs, iparm, msglvl, b, x,
                          dparm);
    } catch (const std::bad_alloc&) {
        status = kPardisoNotEnoughMemory;
    }
    if (error) *error = status;
}

// The reference is to a static string, so it stays valid after the call and for codes without a
// text.
const std::string& pardisoErrorText(int error)
{
    static const std::string none;
    static const std::string texts[] = {
        "input inconsistent\n",
        "not enough memory\n",
        "reordering problem\n",
        "zero pivot, numerical factorization or iterative refinement problem\n",
        "unclassified (internal) error\n",
        "preordering failed (matrix type 11, 13 only)\n",
        "diagonal matrix problem\n",
        "32 bit integer overflow problem\n",
    };
    static const std::string krylovTexts[] = {
        "Reached maximum number of Krylov-subspace iteration in iterative solver.\n",
        "No sufficient convergence in Krylov-subspace iteration within 25 iterations.\n",
        "Error in Krylov-subspace iteration.\n",
        "Break-Down in Krylov-subspace iteration.\n",
    };
    // Codes descend from -1 to -8, so -4 picks texts[3]; in the second table -101 picks
    // krylovTexts[1].
    if (error <= kPardisoInputInconsistent && error >= kPardisoIntegerOverflow)
        return texts[-error - 1];
    if (error <= kPardisoKrylovMaxIterations && error >= kPardisoKrylovBreakdown)
        return krylovTexts[-error - 100];
    return none;
}
