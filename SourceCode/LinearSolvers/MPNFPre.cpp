/*
 * Preconditions a pressure system on a structured grid by running BiCGSTAB with a nested
 * factorisation as its own inner preconditioner. Unknowns are grouped into vertical lines of nz
 * layers, and lines into colours that couple only to the colour before and the colour after.
 * setupFromA builds the structure when needed, copies the matrix values and factorises; solve then
 * maps the right-hand side to the nested ordering, iterates and maps the result back. The factors
 * and the work vectors belong to the object and are overwritten by these calls, so one object
 * serves one solve at a time.
 */
#include "LinearSolvers/MPNFPre.h"

#include <algorithm>
#include <cstdio>

#include <omp.h>

#include "Common/FatalError.h"
#include "LinearSolvers/CompRowMatrix.h"

namespace {

// Relaxation of the row-sum correction of the line pivots.
constexpr double kRowSumRelaxation = 0.9;


// w := T~^-1 w for one line of nz layers, with its factors (inversePivot,
// upperFactor) and its lower couplings.
inline void lineSolve(double* w, const double* inversePivot, const double* upperFactor, const double* lower, int nz)
{
    // Thomas algorithm with the pivots already inverted; lower[0] and upperFactor[nz - 1] are not
    // read. With diagonal (4, 4), lower[1] = 1 and upper[0] = 2, the factors are inversePivot =
    // (1/4, 1/3.5) and upperFactor[0] = 0.5. Then w = (4, 8) becomes (1, 2) going down and (0, 2)
    // going up.
    w[0] *= inversePivot[0];
    for (int k = 1; k < nz; ++k) w[k] = (w[k] - lower[k] * w[k - 1]) * inversePivot[k];
    for (int k = nz - 2; k >= 0; --k) w[k] -= upperFactor[k] * w[k + 1];
}

// w[k] += scale * sum over the filled slots of line m of values * source,
// where source is the neighbouring colour's vector at `neighbour` (nullptr:
// the couplings themselves, that is their row sums).
inline void addCouplings(const EllBlock& ell, int m, const double* neighbour, double scale, double* w, int nz)
{
    const int* slots = ell.columns.data() + static_cast<std::size_t>(ell.width) * m;
    for (int s = 0; s < ell.width && slots[s] != -1; ++s) {
        const double* a = ell.values.data() + static_cast<std::size_t>(nz) * (static_cast<std::size_t>(ell.width) * m + s);
        if (neighbour == nullptr) {
            for (int k = 0; k < nz; ++k) w[k] += scale * a[k];
        } else {
            const double* xs = neighbour + static_cast<std::size_t>(nz) * slots[s];
            for (int k = 0; k < nz; ++k) w[k] += scale * a[k] * xs[k];
        }
    }
}

}  // namespace

// ---- Factorisation and sweeps ----------------------------------------------

void NestedFactorization::factorize()
{
    const NestedMatrix& A = matrix;
    const int N = nColors;
    const int Z = nz;
    const int* off = colorOffsets;
    double* P = pivot.data();
    double* invP = inversePivot.data();
    double* uf = upperFactor.data();
#pragma omp parallel if (nestedLoopsParallel(off[N]))
    {
        // Every thread walks all colours, and the work-sharing loop inside splits the lines of one
        // colour. The implicit barrier at the end of that loop is what guarantees that colour c -
        // 1 is complete before colour c reads it, so nowait must not be added.
        for (int c = 0; c < N; ++c) {
            const LineBlock& line = A.lineBlocks[c];
            const EllBlock& lowerE = A.lowerEll[c];
            const EllBlock& upperE = A.upperEll[c];
            const bool hasLower = c >= 1;
            const bool hasUpper = c + 1 < N;
            // Lines of colour c: pivots corrected by the row sums left by
            // colour c - 1, the tridiagonal factors, then this line's own
            // row sums T~^-1 (0.9 U 1) for colour c + 1 in its pivot slots.
#pragma omp for schedule(static)
            for (int m = 0; m < line.nLines; ++m) {
                const std::size_t lq = static_cast<std::size_t>(Z) * m;
                const std::size_t q = static_cast<std::size_t>(off[c]) + lq;
                double* p = P + q;
                const double* lower = line.lower + lq;
                const double* upper = line.upper + lq;
                for (int k = 0; k < Z; ++k) p[k] = line.diag[lq + k];
                // The pivot slots of colour c - 1 now hold its row sums, not its pivots. With a
                // relaxation of 1 this subtraction would give the factored product the same row
                // sums as the matrix; 0.9 applies nine tenths of that correction.
                if (hasLower) addCouplings(lowerE, m, P + off[c - 1], -1.0, p, Z);
                invP[q] = 1.0 / p[0];
                uf[q] = invP[q] * upper[0];
                for (int k = 1; k < Z; ++k) {
                    // Eliminates the coupling to the layer above in the array, using the upper
                    // factor that the previous pass has just stored.
                    p[k] -= uf[q + k - 1] * lower[k];
                    invP[q + k] = 1.0 / p[k];
                    uf[q + k] = invP[q + k] * upper[k];
                }
                if (!hasUpper) continue;
                // The pivots are no longer needed once their inverses are stored, so their slots
                // are reused for the row sums. The last colour has no successor and skips this.
                for (int k = 0; k < Z; ++k) p[k] = 0.0;
                addCouplings(upperE, m, nullptr, kRowSumRelaxation, p, Z);
                lineSolve(p, invP + q, uf + q, lower, Z);
            }
        }
    }
}

void solveAllColors(NestedFactorization& M, double* out, const double* in)
{
    const NestedMatrix& A = M.matrix;
    const int N = M.nColors;
    const int Z = M.nz;
    const int* off = M.colorOffsets;
    // The pivot array serves as scratch here, since the sweeps need only the inverse pivots and
    // upper factors. Two solves on the same factorisation would therefore overwrite each other's
    // work, and factorize fills the array afresh.
    double* W = M.pivot.data();
    const double* invP = M.inversePivot.data();
    const double* uf = M.upperFactor.data();
#pragma omp parallel if (nestedLoopsParallel(off[N]))
    {
        // Forward: (T~ + L) y = in.
        for (int c = 0; c < N; ++c) {
            const LineBlock& line = A.lineBlocks[c];
            const EllBlock& lowerE = A.lowerEll[c];
#pragma omp for schedule(static)
            for (int m = 0; m < line.nLines; ++m) {
                const std::size_t lq = static_cast<std::size_t>(Z) * m;
                const std::size_t q = static_cast<std::size_t>(off[c]) + lq;
                double* o = out + q;
                for (int k = 0; k < Z; ++k) o[k] = in[q + k];
                // out already holds the finished forward result of colour c - 1, which the barrier
                // of the previous work-sharing loop ensures.
                if (c >= 1) addCouplings(lowerE, m, out + off[c - 1], -1.0, o, Z);
                lineSolve(o, invP + q, uf + q, line.lower + lq, Z);
            }
        }
        // Backward: z_c = y_c - T~_c^-1 U_c z_{c+1}.
        for (int c = N - 2; c >= 0; --c) {
            const LineBlock& line = A.lineBlocks[c];
            const EllBlock& upperE = A.upperEll[c];
#pragma omp for schedule(static)
            for (int m = 0; m < line.nLines; ++m) {
                const std::size_t lq = static_cast<std::size_t>(Z) * m;
                const std::size_t q = static_cast<std::size_t>(off[c]) + lq;
                double* w = W + q;
                for (int k = 0; k < Z; ++k) w[k] = 0.0;
                // Colour c + 1 already holds its final values, because the sweep runs downwards.
                // It starts at N - 2 since the last colour has no upper couplings and its forward
                // result is final.
                addCouplings(upperE, m, out + off[c + 1], 1.0, w, Z);
                lineSolve(w, invP + q, uf + q, line.lower + lq, Z);
                double* o = out + q;
                for (int k = 0; k < Z; ++k) o[k] -= w[k];
            }
        }
    }
}

// ---- The pressure stage ----------------------------------------------------

MPNFPre::MPNFPre(int cells, int nx, int ny, int nz, const int* activeCellIndex) : n(cells)
{
    registerSolverTimer(setupTicks, "  NF setup");
    registerSolverTimer(solveTicks, "  NF solve");
    const long long blocks = static_cast<long long>(nx) * ny * nz;
    if (nx < 1 || ny < 1 || nz < 1 || activeCellIndex == nullptr)
        fatalError(kExitInternalError, "MPNFPre: no structured grid (", nx, " x ", ny, " x ", nz,
                   ") for the nested factorisation\n");
    // The index is copied because configure below receives a pointer into this member, which must
    // not be resized afterwards.
    activeCells_.assign(activeCellIndex, activeCellIndex + blocks);
    std::vector<char> seen(static_cast<std::size_t>(std::max(n, 0)), 0);
    int active = 0;
    // Negative entries mark inactive blocks. Range, duplicate and count checks together prove that
    // the active blocks number the rows 0 to n - 1 exactly once: for n = 3, (0, -1, 2, 1) passes,
    // while (0, 2, 2) stops at the second 2.
    for (int a : activeCells_) {
        if (a < 0) continue;
        ++active;
        if (a >= n || seen[static_cast<std::size_t>(a)])
            fatalError(kExitInternalError, "MPNFPre: the grid's active-cell index does not number the ", n,
                       " cells of the pressure matrix once each (index ", a, ")\n");
        seen[static_cast<std::size_t>(a)] = 1;
    }
    if (active != n)
        fatalError(kExitInternalError, "MPNFPre: the grid has ", active, " active blocks, the pressure matrix ", n,
                   " rows\n");
    factorization.nColors = kColors;
    factorization.matrix.configure(1, kColors, nx, ny, nz, activeCells_.data(), n, kColorSumReflected);
}

MPNFPre::~MPNFPre()
{
    std::printf("Total NF iterations = %d\n", nfIterations);
    std::printf("Total RHS/solution vector copy time = %.4fs\n", ticksToSeconds(vectorCopyTicks.ticks));
    std::printf("Total nested matrix copy time = %.4fs\n", ticksToSeconds(factorization.matrixCopyTicks.ticks));
    std::fflush(stdout);
}

// Returns 1 when the nested structure was built in this call and 0 when only the values and
// factors were renewed.
int MPNFPre::setupFromA(CompRowMatrix& A)
{
    setupTicks.start();
    NestedMatrix& nested = factorization.matrix;
    int built = 0;
    if (nested.needsStructure) {
        std::vector<CellCoordinate> records(static_cast<std::size_t>(std::max(A.rows, 0)));
        std::vector<int> counts(static_cast<std::size_t>(nested.nDomains) * 3 * nested.nColors, 0);
        // The active-cell index was checked against n in the constructor, so a matrix of another
        // size cannot be mapped.
        if (A.rows != n)
            fatalError(kExitInternalError, "MPNFPre: the pressure matrix has ", A.rows, " rows, the stage ", n,
                       "\n");
        nested.createCoordMapping(records, counts);
        nested.createNestedStructure(records, counts, A);
        const int positions = nested.offsets(0)[nested.nColors];
        factorization.pivot.assign(static_cast<std::size_t>(positions), 0.0);
        factorization.inversePivot.assign(static_cast<std::size_t>(positions), 0.0);
        factorization.upperFactor.assign(static_cast<std::size_t>(positions), 0.0);
        factorization.nColors = nested.nColors;
        // This pointer is borrowed from the nested matrix, so it is set again whenever the
        // structure is built.
        factorization.colorOffsets = nested.offsets(0);
        factorization.nz = nested.nz;
        xLocal.newsize(positions);
        bLocal.newsize(positions);
        // solve writes only the positions that cells map to, so any other position keeps this zero
        // as its right-hand side.
        std::fill(bLocal.data, bLocal.data + positions, 0.0);
        work.prepare(positions);
        built = 1;
    }
    factorization.matrixCopyTicks.start();
    // The values must be copied before factorize, which reads the nested blocks and not A. This
    // copy time is also included in the setup timer.
    nested.copyValues(A);
    factorization.matrixCopyTicks.stop();
    factorization.factorize();
    setupTicks.stop();
    return built;
}

void MPNFPre::solve(const MV_Vector_double& rhs, MV_Vector_double& x)
{
    solveTicks.start();
    // A vector that refers to storage held elsewhere keeps its size, and count then limits what is
    // written to it.
    if (!x.isReference) x.newsize(n);
    const NestedMatrix& nested = factorization.matrix;
    const int count = std::min(n, x.size);
    // Without a structure there are no factors to apply, so the result is zero and the iteration
    // total is unchanged.
    if (nested.needsStructure) {
        std::fill(x.data, x.data + count, 0.0);
        solveTicks.stop();
        return;
    }
    const int* toLocal = nested.cellToLocal[0].data();
    const bool parallel = nestedLoopsParallel(n);
    double* b = bLocal.data;
    double* xl = xLocal.data;
    vectorCopyTicks.start();
#pragma omp parallel for schedule(static) if (parallel)
    // The parallel loop relies on toLocal giving each cell its own position; rhs must hold at
    // least n values.
    for (int i = 0; i < n; ++i) b[toLocal[i]] = rhs.data[i];
    vectorCopyTicks.stop();
    const int positions = xLocal.size;
#pragma omp parallel for schedule(static) if (nestedLoopsParallel(positions))
    // Each solve starts from a zero guess, so nothing carries over from the previous solution.
    for (int i = 0; i < positions; ++i) xl[i] = 0.0;

    // The limit goes in through this variable, and the value it holds after BiCGSTAB is added to
    // the running total.
    int iterations = kIterationLimit;
    double tol = kTolerance;
    BiCGSTAB(nested, xLocal, bLocal, factorization, iterations, tol, true, work);

    vectorCopyTicks.start();
#pragma omp parallel for schedule(static) if (parallel)
    for (int i = 0; i < count; ++i) x.data[i] = xl[toLocal[i]];
    vectorCopyTicks.stop();
    nfIterations += iterations;
    solveTicks.stop();
}
