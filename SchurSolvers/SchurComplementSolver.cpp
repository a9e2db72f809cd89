/*
 * Solves J x = b or J^T x = b by condensing the secondary variables of each cell out of the
 * system. initialize counts the active variables and lays out all blocks in one array. solve then
 * packs b, reduces the blocks and right-hand sides in place, hands the smaller primary system to
 * Pardiso or a Krylov solver, and recovers the secondary unknowns before spreading the answer into
 * x. The blocks and rhsWork are overwritten at each stage, so the order of stages is fixed, and an
 * initialize must precede the first solve.
 */
#include "SchurSolvers/SchurComplementSolver.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

#include <omp.h>

#include <type_traits>

#include "Common/DenseBlock.h"
#include "Common/FatalError.h"
#include "Common/ParallelLoop.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/DenseKernels.h"
#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/KrylovSolver.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/Pardiso.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/SolverStatistics.h"
#include "SchurSolvers/VectorKernels.h"

namespace schur {

namespace {

// libraryVerboseLevel at which the parsed option words are written.
constexpr int kOptionReportLevel = 10;
// libraryVerboseLevel of the size lines and the primary residual report.
constexpr int kSolveReportLevel = 3;

// Derivatives are stored in blocks of this many consecutive global variables; extractRow converts
// between block numbers and variable numbers with it.
constexpr std::size_t kDerivativeSlots = ovrix::ADderivatives::slots;

}  // namespace

SchurComplementSolver::SchurComplementSolver(std::string options, int variablesPerCell,
                                             const ADvariableVector* residual, ParametersForLibrarySolvers* parameters,
                                             Jacobian* jacobian)
    : optionText(std::move(options)), residual(residual), variablesPerCell(variablesPerCell)
{
    // Parsing comes first: it strips the first word from optionText, which is stored in the
    // parameters below, and it sets innerKind, which createInnerSolver branches on.
    parseOptions();
    allocated = false;
    classID = Allocator::instance().registerClass("SchurComplementSolver");
    initializationTimer = SolverStatistics::registerTimer("initialization");
    factorizationTimer = SolverStatistics::registerTimer("factorization");
    solutionTimer = SolverStatistics::registerTimer("solution");
    schurComplementTimer = SolverStatistics::registerTimer("schur complement");
    parameters->librarysolver = optionText;
    // createInnerSolver passes the member, not the argument, to the inner solver, so the member
    // has to be set before that call.
    this->parameters = parameters;
    createInnerSolver(jacobian);
}

SchurComplementSolver::~SchurComplementSolver()
{
    if (allocated) deallocate();
    // The offset tables of the constructor are freed also when no initialize
    // ever ran; after deallocate the class is empty and nothing is freed twice.
    Allocator& registry = Allocator::instance();
    registry.clearClass(registry.classWithID_(classID));
}

void SchurComplementSolver::parseOptions()
{
    // Traced for SCHUR_KRYLOV_GMRES@RIGHT+BILU0: the cut leaves KRYLOV_GMRES@RIGHT+BILU0, so p1 =
    // 6 and p2 = 18. That gives solver_type KRYLOV, krylov_type of 18 - 7 = 11 characters,
    // GMRES@RIGHT, and preconditioner BILU0. A text without any underscore is kept whole.
    const std::size_t firstWord = optionText.find('_');
    if (firstWord != std::string::npos) optionText.erase(0, firstWord + 1);
    const std::string& text = optionText;
    const std::size_t p1 = text.find('_');
    const std::size_t p2 = text.find('+');
    solver_type = text.substr(0, p1);
    const std::size_t krylovStart = p1 == std::string::npos ? 0 : p1 + 1;
    // The min keeps the unsigned length from wrapping when the plus sign stands before the first
    // underscore; the word is then empty. Without a plus sign the rest of the text is taken.
    krylov_type = p2 == std::string::npos ? text.substr(krylovStart) : text.substr(krylovStart, p2 - std::min(p2, krylovStart));
    // Without a plus sign this starts from the whole text, so PARDISO alone yields PARDISO in all
    // three words; the Pardiso branch does not read the last two.
    preconditioner = p2 == std::string::npos ? text : text.substr(p2 + 1);
    preconditioner = preconditioner.substr(0, preconditioner.find('_'));
    // The level is compared for equality, so a higher level does not include the reports of a
    // lower one.
    if (libraryVerboseLevel == kOptionReportLevel) {
        std::cout << "SchurComplementSolver::" << " solver_type = " << solver_type << "\n";
        std::cout << "SchurComplementSolver::" << " krylov_type = " << krylov_type << "\n";
        std::cout << "SchurComplementSolver::" << " preconditioner = |" << preconditioner << "|\n";
    }
    if (solver_type == "KRYLOV") {
        // Both Krylov kinds lead to the same construction in createInnerSolver, which only asks
        // whether the kind is kPardiso; the preconditioner word itself is what KrylovSolver
        // receives.
        innerKind = preconditioner == "CPR" || preconditioner == "BILU0" ? InnerSolverKind::kKrylovOnJacobian
                                                                          : InnerSolverKind::kKrylovOnPrimaryMatrix;
    } else if (solver_type == "PARDISO") {
        innerKind = InnerSolverKind::kPardiso;
    } else {
        fatalErrorOnStandardOutput("solver type can be only:\nKRYLOV\nPARDISO\n", kExitInputError);
    }
}

void SchurComplementSolver::createInnerSolver(Jacobian* jacobian)
{
    pJacobian_ = jacobian;
    // These pointers and sizes are borrowed from the Jacobian and taken only here. initialize
    // replaces pJacobian_ but not them, so a Jacobian passed there must have the same cells,
    // connections and index arrays.
    activeVariablesPerCell = jacobian->pNumberOfActiveVariablesPerCell;
    nConnectionsU = jacobian->nConnectionsU;
    nConnectionsL = jacobian->nConnectionsL;
    pConnectionsU = jacobian->pConnectionsU;
    pConnectionsL = jacobian->pConnectionsL;
    nCells = jacobian->nCells;
    nPrimary = jacobian->blockSize;
    jacobian->rows = jacobian->columns = nCells * nPrimary;

    Allocator& registry = Allocator::instance();
    AllocatorClass& record = registry.classWithID_(classID);
    registry.allocateIntArray(record, activeOffsets, nCells + 1);
    registry.allocateIntArray(record, eliminationOffsets, nCells + 1);
    // One table serves three kinds of coupling block: slot i for cell i, nCells + k for upper
    // connection k, nCells + nConnectionsU + q for lower connection q, and a last entry for the
    // end.
    registry.allocateIntArray(record, couplingOffsets, nCells + nConnectionsU + nConnectionsL + 1);
    registry.allocateIntArray(record, secondaryOffsets, nCells + 1);

    if (innerKind != InnerSolverKind::kPardiso) {
        // The Krylov solver works on the Jacobian itself, whose blocks the
        // reduction overwrites with S; its constructor refuses the words it
        // does not know.
        auto krylov = std::make_unique<KrylovSolver>(*jacobian, krylov_type, preconditioner, parameters);
        // The typed pointer is kept beside the owning one because solve needs the status,
        // iterations and resid of the Krylov solver. Of krylov_ and pardiso_ just one is set, and
        // the rest of the class tells the two cases apart by testing them for null.
        krylov_ = krylov.get();
        innerSolver = std::move(krylov);
        return;
    }
    auto pardiso = std::make_unique<Pardiso>(parameters);
    pardiso_ = pardiso.get();
    innerSolver = std::move(pardiso);
    jppMatrix.matrixMode = jacobian->matrixMode;
    // The J_pp arrays live with this solver's other arrays: the solver may
    // go before the Jacobian.
    jacobian->createPrimaryCSR(jppMatrix, &record);
}

void SchurComplementSolver::initialize(Jacobian* jacobian, int rightHandSides)
{
    pJacobian_ = jacobian;
    status_ = SchurSolveStatus{};
    // The counts must be refreshed before the loop below, which reads them through the pointer
    // taken at construction.
    jacobian->countActiveVariables();
    nRHS = rightHandSides;
    nActiveVariables = 0;
    maxActiveVariables = 0;
    // Running sums give each cell's start in a compact vector: counts 3, 2, 4 give offsets 0, 3,
    // 5, 9, the last being the total.
    activeOffsets[0] = 0;
    for (int i = 0; i < nCells; ++i) {
        nActiveVariables += activeVariablesPerCell[i];
        maxActiveVariables = std::max(maxActiveVariables, activeVariablesPerCell[i]);
        activeOffsets[i + 1] = nActiveVariables;
    }
    // A mismatch is only reported; the work goes on with the sum formed here.
    if (jacobian->nActiveVariables != nActiveVariables)
        std::cout << "number of active variables in pjacobian = " << jacobian->nActiveVariables
                  << " while in SchurComplementSolver = " << nActiveVariables << "\n";

    if (jacobian->matrixMode == NOT_SET)
        fatalErrorOnStandardOutput(" in Jacobian:init pJacobian_->matrixMode = NOT_SET\n", kExitInputError);
    sizeStorage();
    allocated = true;

    SolverTimerScope timer(initializationTimer);
    // sizeStorage may have replaced the array, so the Jacobian gets the pointer anew at each
    // initialize, and before the inner solver is initialized on that Jacobian.
    jacobian->blockValues = blockValues;
    if (krylov_ != nullptr) {
        innerSolver->initialize(jacobian, nRHS);
        return;
    }
    jppMatrix.matrixMode = jacobian->matrixMode;
    innerSolver->initialize(&jppMatrix, nRHS);
}

// Layout of blockValues: diagonal blocks, elimination blocks, pair blocks (upper, then lower),
// secondary blocks, coupling blocks. Example with nPrimary 2, two cells of 3 and 4 active
// variables, and one connection each way: the regions take 8, 6, 8, 5 and 12 doubles, so they
// start at 0, 8, 14, 22 and 27, and the total is 39.
void SchurComplementSolver::sizeStorage()
{
    eliminationOffsets[0] = couplingOffsets[0] = secondaryOffsets[0] = 0;
    int u = 0;
    for (int i = 0; i < nCells; ++i) {
        const int s = secondaryCount(i);
        u += nPrimary * s;
        couplingOffsets[i + 1] = eliminationOffsets[i + 1] = u;
        secondaryOffsets[i + 1] = secondaryOffsets[i] + s * s;
    }
    for (int k = 0; k < nConnectionsU; ++k) {
        // A pair's coupling block has as many columns as the column cell, the second entry of the
        // connection, has secondary variables. In the example above the upper pair (0, 1) adds 2 *
        // 2 and the lower pair (1, 0) adds 2 * 1.
        u += nPrimary * secondaryCount(pConnectionsU[2 * k + 1]);
        couplingOffsets[nCells + 1 + k] = u;
    }
    for (int q = 0; q < nConnectionsL; ++q) {
        u += nPrimary * secondaryCount(pConnectionsL[2 * q + 1]);
        couplingOffsets[nCells + nConnectionsU + 1 + q] = u;
    }
    const std::size_t total = couplingRegionStart() + static_cast<std::size_t>(u);

    // The arrays grow to the largest step seen: a step with the sizes of an
    // earlier one (the adjoint's steps, as a rule) allocates nothing.  The
    // work arrays hold one slice per thread of the reduction.
    Allocator& registry = Allocator::instance();
    AllocatorClass& record = registry.classWithID_(classID);
    // Nothing in these arrays has to survive a growth, since solve refills rhsWork and the blocks
    // from b and the residuals. The type test sends pivotWork to the integer allocator and the
    // others to the double one.
    const auto grow = [&](auto*& array, std::int64_t& capacity, std::int64_t wanted) {
        if (array != nullptr && capacity >= wanted) return;
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(*array)>, int>)
            registry.allocateIntArray(record, array, wanted);
        else
            registry.allocateDoubleArray(record, array, wanted);
        capacity = wanted;
    };
    // The parallel regions ask for this stored number rather than the current OpenMP setting, so a
    // thread number cannot run past the slices allocated here.
    reductionThreads_ = std::max(1, omp_get_max_threads());
    // A slice must hold one extracted row of a cell as well as the scratch of the dense kernels,
    // whose operands are at most maxActiveVariables in either direction.
    denseWorkStride_ = static_cast<std::int64_t>(maxActiveVariables) * maxActiveVariables;
    pivotWorkStride_ = 2 * static_cast<std::int64_t>(maxActiveVariables);
    grow(rhsWork, rhsWorkCapacity_, static_cast<std::int64_t>(nRHS) * nActiveVariables);
    grow(blockValues, blockValuesCapacity_, static_cast<std::int64_t>(total));
    grow(denseWork, denseWorkCapacity_, denseWorkStride_ * reductionThreads_);
    grow(pivotWork, pivotWorkCapacity_, pivotWorkStride_ * reductionThreads_);
    maxSecondaryVariables = maxActiveVariables - nPrimary;

    const std::size_t primaryLength = static_cast<std::size_t>(nRHS) * nCells * nPrimary;
    bPrimary.assign(primaryLength, 0.0);
    xPrimary.assign(primaryLength, 0.0);
    primaryResidual_.assign(primaryLength, 0.0);
}

std::size_t SchurComplementSolver::secondaryRegionStart() const
{
    // The first term covers diagonal and elimination blocks together: nPrimary * nPrimary plus
    // nPrimary * s_i per cell is nPrimary times its active count.
    return static_cast<std::size_t>(nActiveVariables) * nPrimary +
           static_cast<std::size_t>(nConnectionsU + nConnectionsL) * nPrimary * nPrimary;
}

std::size_t SchurComplementSolver::couplingRegionStart() const
{
    return secondaryRegionStart() + static_cast<std::size_t>(secondaryOffsets[nCells]);
}

double* SchurComplementSolver::diagonalBlock(int i) const
{
    return blockValues + static_cast<std::size_t>(i) * nPrimary * nPrimary;
}

double* SchurComplementSolver::eliminationBlock(int i) const
{
    return blockValues + static_cast<std::size_t>(nCells) * nPrimary * nPrimary + eliminationOffsets[i];
}

double* SchurComplementSolver::secondaryBlock(int i) const
{
    return blockValues + secondaryRegionStart() + secondaryOffsets[i];
}

double* SchurComplementSolver::couplingBlock(int slot) const
{
    return blockValues + couplingRegionStart() + couplingOffsets[slot];
}

std::size_t SchurComplementSolver::callerLength() const
{
    return static_cast<std::size_t>(nRHS) * nCells * variablesPerCell;
}

// The entries must be sorted by block number, as both the binary search and the early break rely
// on it. Variables without an entry keep the zero written first.
void SchurComplementSolver::extractRow(const ovrix::ADscalar& equation, int cell, double* rho) const
{
    const int n = activeVariablesPerCell[cell];
    std::fill(rho, rho + n, 0.0);
    const auto g = static_cast<std::int64_t>(pJacobian_->levelRecords[0].offset[cell]);
    const auto* entry = equation.derivatives.p_bob;
    const auto* end = equation.derivatives.p_eos;
    const auto firstBlock = static_cast<std::uint64_t>(g) / kDerivativeSlots;
    entry = std::lower_bound(entry, end, firstBlock,
                             [](const auto& e, std::uint64_t block) { return e.block < block; });
    const auto slots = static_cast<std::int64_t>(kDerivativeSlots);
    for (; entry != end; ++entry) {
        // f is the position in rho of the block's slot 0, negative when the block starts before
        // the cell. With 4 slots, g = 6 and n = 3, block 1 has f = -2 and fills rho[0] and rho[1]
        // from slots 2 and 3; block 2 has f = 2 and fills rho[2] from slot 0; block 3 has f = 6
        // and ends the loop.
        const std::int64_t f = slots * static_cast<std::int64_t>(entry->block) - g;
        if (f >= n) break;
        for (std::int64_t t = std::max<std::int64_t>(0, -f); t < std::min<std::int64_t>(slots, n - f); ++t)
            rho[f + t] = entry->v[t];
    }
}

// Packs b from the fixed stride of variablesPerCell to the compact offsets. The copy in rhsWork is
// what the reduction changes; b itself stays as given.
void SchurComplementSolver::gatherRightHandSides(const double* b)
{
    for (int r = 0; r < nRHS; ++r)
        for (int i = 0; i < nCells; ++i) {
            const double* source = b + (static_cast<std::size_t>(r) * nCells + i) * variablesPerCell;
            double* target = rhsWork + static_cast<std::size_t>(r) * nActiveVariables + activeOffsets[i];
            std::copy(source, source + activeVariablesPerCell[i], target);
        }
}

// Loads the four raw blocks of cell i, each column by column: D is np x np, C is np x s, E is s x
// np and G is s x s. Since it reads the residuals again, it can be repeated after an inversion has
// spoiled G.
void SchurComplementSolver::reduceCell(int i, double* rho)
{
    const int np = nPrimary;
    const int s = secondaryCount(i);
    double* D = diagonalBlock(i);
    double* C = couplingBlock(i);
    for (int e = 0; e < np; ++e) {
        extractRow((*residual)[static_cast<std::size_t>(i) * variablesPerCell + e], i, rho);
        for (int v = 0; v < np; ++v) D[e + np * v] = rho[v];
        for (int t = 0; t < s; ++t) C[e + np * t] = rho[np + t];
    }
    if (s == 0) return;
    double* E = eliminationBlock(i);
    double* G = secondaryBlock(i);
    for (int r = 0; r < s; ++r) {
        extractRow((*residual)[static_cast<std::size_t>(i) * variablesPerCell + np + r], i, rho);
        for (int v = 0; v < np; ++v) E[r + s * v] = rho[v];
        for (int t = 0; t < s; ++t) G[r + s * t] = rho[np + t];
    }
}

// Requires the column cell to be reduced already: its elimination block must hold J_ss^-1 J_sp and
// its secondary block J_ss^-1. Those are only read here, so several pairs may share a column cell
// at the same time.
void SchurComplementSolver::reducePair(int rowCell, int columnCell, double* block, double* coupling, double* rho)
{
    const int np = nPrimary;
    const int s = secondaryCount(columnCell);
    for (int e = 0; e < np; ++e) {
        extractRow((*residual)[static_cast<std::size_t>(rowCell) * variablesPerCell + e], columnCell, rho);
        for (int v = 0; v < np; ++v) block[e + np * v] = rho[v];
        for (int t = 0; t < s; ++t) coupling[e + np * t] = rho[np + t];
    }
    if (s == 0) return;
    // The subtraction needs the raw coupling block, because the inverse is already contained in
    // the elimination block. The next step overwrites the coupling with J_ps J_ss^-1, stored row
    // by row, so the two cannot be swapped.
    denseSubtractProduct(np, np, s, block, np, coupling, np, eliminationBlock(columnCell), s);
    denseRightMultiplyToRowMajor(np, s, s, coupling, np, secondaryBlock(columnCell), s, rho);
}

bool SchurComplementSolver::reduceOneCell(int i, double* work, int* pivots, bool report)
{
    const int np = nPrimary;
    reduceCell(i, work);
    const int s = secondaryCount(i);
    if (s == 0) return true;
    double* D = diagonalBlock(i);
    double* C = couplingBlock(i);
    double* E = eliminationBlock(i);
    double* G = secondaryBlock(i);
    // The inverse replaces J_ss in G. The threads use the quiet routine; reduce calls again with
    // report set for a single cell, outside the parallel region.
    const bool inverted = report ? invertSmallDenseMatrix(s, G, s, pivots) : invertWithFullPivoting(s, G, s, pivots);
    if (!inverted) return false;
    // E must be finished before D uses it, and D must use C before C is overwritten. Scalar
    // example: D = 5, C = 4, E = 3, G = 4 become G = 0.25, E = 0.75, D = 5 - 4 * 0.75 = 2 and C =
    // 4 * 0.25 = 1.
    denseLeftMultiply(s, np, G, s, E, s, work);
    denseSubtractProduct(np, np, s, D, np, C, np, E, s);
    denseRightMultiplyToRowMajor(np, s, s, C, np, G, s, work);
    if (pJacobian_->matrixMode != kApplyTransposed) return true;
    // In the transposed system b_p of a cell takes a correction from its own b_s only, so it can
    // be done here, cell by cell. The primary part goes first because it needs the unreduced b_s:
    // with the scalars above, b_p = 1 and b_s = 4 give 1 - 4 * 0.75 = -2, then 4 * 0.25 = 1.
    for (int r = 0; r < nRHS; ++r) {
        double* wp = rhsWork + static_cast<std::size_t>(r) * nActiveVariables + activeOffsets[i];
        double* ws = wp + np;
        denseSubtractProductToRowMajor(1, np, s, wp, 1, ws, 1, E, s, work);
        denseRightMultiplyToRowMajor(1, s, s, ws, 1, G, s, work);
    }
    return true;
}

int SchurComplementSolver::reduce()
{
    const int np = nPrimary;
    // Cells, then connected pairs (which read the cells' reduced blocks),
    // each on the threads: every cell and pair writes blocks of its own,
    // with the arithmetic of the sequential loops.
    const bool parallel = static_cast<long>(nCells) * np >= kParallelLoopThreshold && reductionThreads_ > 1;
    // nCells stands for no singular cell. The minimum over the threads names the lowest such cell
    // whatever the scheduling.
    int singular = nCells;
#pragma omp parallel num_threads(reductionThreads_) if (parallel) reduction(min : singular)
    {
        const int t = omp_get_thread_num();
        double* work = denseWork + t * denseWorkStride_;
        int* pivots = pivotWork + t * pivotWorkStride_;
#pragma omp for schedule(static)
        for (int i = 0; i < nCells; ++i)
            if (!reduceOneCell(i, work, pivots, false)) singular = std::min(singular, i);
    }
    if (singular < nCells) {
        // The first singular cell again, now with the inversion's own
        // report, as the sequential reduction leaves it.
        reduceOneCell(singular, denseWork, pivotWork, true);
        std::cout << ": !!! Jss J(secondary-secondary) of grid cell #" << singular << " is singular :-(C !!! \n";
        return singular;
    }
    const std::size_t blockLength = static_cast<std::size_t>(np) * np;
    // Pair blocks follow the diagonal and elimination blocks, upper connections first. The region
    // above has ended with all threads joined, so each cell's reduced blocks are complete before a
    // pair reads them.
    double* pairBlocks = blockValues + static_cast<std::size_t>(nActiveVariables) * np;
#pragma omp parallel num_threads(reductionThreads_) if (parallel)
    {
        double* work = denseWork + omp_get_thread_num() * denseWorkStride_;
#pragma omp for schedule(static) nowait
        // No wait is needed after this loop, as lower and upper pairs write separate blocks and
        // neither reads the other's.
        for (int q = 0; q < nConnectionsL; ++q)
            reducePair(pConnectionsL[2 * q], pConnectionsL[2 * q + 1], pairBlocks + (nConnectionsU + q) * blockLength,
                       couplingBlock(nCells + nConnectionsU + q), work);
#pragma omp for schedule(static)
        for (int k = 0; k < nConnectionsU; ++k)
            reducePair(pConnectionsU[2 * k], pConnectionsU[2 * k + 1], pairBlocks + k * blockLength,
                       couplingBlock(nCells + k), work);
    }
    // The forward right-hand sides need the coupling blocks of the pairs, so they can only be
    // reduced once both pair loops are done.
    if (pJacobian_->matrixMode == kApplyAsStored) reduceRightHandSidesPlain();
    return -1;
}

void SchurComplementSolver::reduceRightHandSidesPlain()
{
    const int np = nPrimary;
    for (int r = 0; r < nRHS; ++r) {
        double* w = rhsWork + static_cast<std::size_t>(r) * nActiveVariables;
        // b^_p(a) = b_p(a) - sum_b (J_ps(a, b) J_ss(b)^-1) b_s(b) over the
        // cell and its pairs, with the b_s as given; then b^_s = J_ss^-1 b_s.
        // The coupling block is stored row by row: read column-major it is
        // s_b x nPrimary, and the row vector b^_p(a)^T loses b^_s(b)^T times it.
        auto subtract = [&](int a, int b, const double* coupling) {
            const int s = secondaryCount(b);
            if (s == 0) return;
            denseSubtractProduct(1, np, s, w + activeOffsets[a], 1, w + activeOffsets[b] + np, 1, coupling, s);
        };
        // All three loops read b_s as given, so the multiplication by J_ss^-1 waits until the last
        // of them has finished. With the scalars of reduceOneCell: b_p becomes 1 - 4 * 1 = -3, and
        // only then b_s becomes 0.25 * 4 = 1.
        for (int i = 0; i < nCells; ++i) subtract(i, i, couplingBlock(i));
        for (int k = 0; k < nConnectionsU; ++k)
            subtract(pConnectionsU[2 * k], pConnectionsU[2 * k + 1], couplingBlock(nCells + k));
        for (int q = 0; q < nConnectionsL; ++q)
            subtract(pConnectionsL[2 * q], pConnectionsL[2 * q + 1], couplingBlock(nCells + nConnectionsU + q));
        for (int i = 0; i < nCells; ++i) {
            const int s = secondaryCount(i);
            if (s > 0) denseLeftMultiply(s, 1, secondaryBlock(i), s, w + activeOffsets[i] + np, s, denseWork);
        }
    }
}

// On entry x holds the compact reduced right-hand sides, so its secondary places already contain
// b^_s. The primary places are overwritten from xPrimary and the secondary ones corrected.
void SchurComplementSolver::backSubstitute(double* x)
{
    const int np = nPrimary;
    if (pJacobian_->matrixMode == kApplyAsStored) {
        // x_s(i) = b^_s(i) - (J_ss(i)^-1 J_sp(i)) x_p(i): the cell's own only.
        for (int r = 0; r < nRHS; ++r) {
            double* xr = x + static_cast<std::size_t>(r) * nActiveVariables;
            const double* primary = xPrimary.data() + static_cast<std::size_t>(r) * nCells * np;
            for (int i = 0; i < nCells; ++i) {
                // Continuing the forward scalars: x_p = -3 / 2 = -1.5, and x_s = 1 - 0.75 * (-1.5)
                // = 2.125, which satisfies 5 x_p + 4 x_s = 1 and 3 x_p + 4 x_s = 4.
                std::copy(primary + i * np, primary + (i + 1) * np, xr + activeOffsets[i]);
                const int s = secondaryCount(i);
                if (s > 0)
                    denseSubtractProduct(s, 1, np, xr + activeOffsets[i] + np, s, eliminationBlock(i), s,
                                         primary + i * np, np);
            }
        }
        return;
    }
    for (int r = 0; r < nRHS; ++r) {
        double* xr = x + static_cast<std::size_t>(r) * nActiveVariables;
        const double* lambda = xPrimary.data() + static_cast<std::size_t>(r) * nCells * np;
        // lambda_s(b) -= (J_ps(a, b) J_ss(b)^-1)^T lambda_p(a): the coupling
        // block is stored row by row, so read column-major it is s_b x np.
        auto subtract = [&](int a, int b, const double* coupling) {
            const int s = secondaryCount(b);
            if (s == 0) return;
            denseSubtractProduct(s, 1, np, xr + activeOffsets[b] + np, s, coupling, s, lambda + a * np, np);
        };
        // A pair (a, b) corrects the secondary unknowns of b with the primary ones of a. lambda is
        // read from xPrimary, not from xr, so the pairs may run before the primary places of xr
        // are filled.
        for (int k = 0; k < nConnectionsU; ++k)
            subtract(pConnectionsU[2 * k], pConnectionsU[2 * k + 1], couplingBlock(nCells + k));
        for (int q = 0; q < nConnectionsL; ++q)
            subtract(pConnectionsL[2 * q], pConnectionsL[2 * q + 1], couplingBlock(nCells + nConnectionsU + q));
        for (int i = 0; i < nCells; ++i) {
            std::copy(lambda + i * np, lambda + (i + 1) * np, xr + activeOffsets[i]);
            // The cell's own term. In the transposed scalars lambda_p = -2 / 2 = -1 and lambda_s =
            // 1 - 1 * (-1) = 2, which satisfies 5 * (-1) + 3 * 2 = 1 and 4 * (-1) + 4 * 2 = 4.
            subtract(i, i, couplingBlock(i));
        }
    }
}

void SchurComplementSolver::scatterSolution(double* x)
{
    const std::size_t compact = static_cast<std::size_t>(nRHS) * nActiveVariables;
    // rhsWork is free again: it keeps the compact solution while x is laid out.
    CPRT_dcopy(static_cast<int>(compact), x, rhsWork);
    // Clearing the full caller length leaves zeros in the slots of inactive variables, which the
    // copies below skip.
    std::fill(x, x + callerLength(), 0.0);
    for (int r = 0; r < nRHS; ++r)
        for (int i = 0; i < nCells; ++i) {
            const double* source = rhsWork + static_cast<std::size_t>(r) * nActiveVariables + activeOffsets[i];
            std::copy(source, source + activeVariablesPerCell[i],
                      x + (static_cast<std::size_t>(r) * nCells + i) * variablesPerCell);
        }
}

// Clears the whole of x, so the caller finds no partial result there. The right-hand side and
// iteration fields of the status keep their defaults.
void SchurComplementSolver::fail(double* x, SchurSolveOutcome outcome, int cell, int errorCode)
{
    std::fill(x, x + callerLength(), 0.0);
    status_ = SchurSolveStatus{outcome, cell, errorCode};
}

void SchurComplementSolver::solve(double* x, const double* b)
{
    gatherRightHandSides(b);

    int singularCell = -1;
    {
        SolverTimerScope timer(schurComplementTimer);
        // The mode is tested before reduce because it decides how the right-hand sides are reduced
        // and which back substitution fits them.
        if (pJacobian_->matrixMode != kApplyTransposed && pJacobian_->matrixMode != kApplyAsStored)
            fatalErrorOnStandardOutput(" pJacobian_->matrixMode = NOT_SET\n", kExitInputError);
        singularCell = reduce();
    }
    if (singularCell >= 0) return fail(x, SchurSolveOutcome::kSingularSecondary, singularCell, 0);

    {
        // By now the Jacobian's blocks hold the reduced matrix, so the CSR copy has to be taken
        // after reduce and again for each solve.
        SolverTimerScope timer(factorizationTimer);
        // The Krylov solver's preconditioner reads the Jacobian's blocks.
        if (pardiso_ != nullptr) pJacobian_->extractPrimaryToCSR(jppMatrix);
        innerSolver->factorize();
    }
    // This has to be tested before the Pardiso solve, which would otherwise run on a factorization
    // that reported an error.
    if (pardiso_ != nullptr && pardiso_->error != 0)
        return fail(x, SchurSolveOutcome::kInnerSolverFailed, -1, pardiso_->error);

    const int np = nPrimary;
    for (int r = 0; r < nRHS; ++r)
        for (int i = 0; i < nCells; ++i) {
            // Only the first np entries of each cell go to the inner solver; the secondary entries
            // stay in rhsWork until the back substitution.
            const double* source = rhsWork + static_cast<std::size_t>(r) * nActiveVariables + activeOffsets[i];
            std::copy(source, source + np, bPrimary.data() + (static_cast<std::size_t>(r) * nCells + i) * np);
        }

    SolverTimerScope solutionTime(solutionTimer);
    std::fill(xPrimary.begin(), xPrimary.end(), 0.0);
    const std::size_t primaryRows = static_cast<std::size_t>(nCells) * np;
    SchurSolveStatus outcome{SchurSolveOutcome::kSolved, -1, 0};
    if (pardiso_ != nullptr) {
        innerSolver->solve(xPrimary.data(), bPrimary.data());
        if (pardiso_->error != 0) return fail(x, SchurSolveOutcome::kInnerSolverFailed, -1, pardiso_->error);
    } else {
        // One right-hand side per Krylov solve, each from x = 0.  One that
        // does not converge keeps its last iterate; the first such is named
        // in the status.
        for (int r = 0; r < nRHS; ++r) {
            innerSolver->solve(xPrimary.data() + r * primaryRows, bPrimary.data() + r * primaryRows);
            // Once a failure is recorded, outcome.solved() is false, so later ones do not replace
            // it, while the remaining right-hand sides are still solved.
            if (krylov_->status != kKrylovConverged && outcome.solved())
                outcome = SchurSolveStatus{SchurSolveOutcome::kInnerSolverNotConverged, -1, krylov_->status, r,
                                           krylov_->iterations, krylov_->resid};
        }
    }
    // The residual is formed with the matrix the inner solver worked on: the CSR copy for Pardiso,
    // the Jacobian with its reduced blocks for Krylov.
    MatrixFormat& primaryMatrix = pardiso_ != nullptr ? static_cast<MatrixFormat&>(jppMatrix) : *pJacobian_;
    for (int r = 0; r < nRHS; ++r)
        primaryMatrix.residual(primaryResidual_.data() + r * primaryRows, bPrimary.data() + r * primaryRows,
                               xPrimary.data() + r * primaryRows);

    if (libraryVerboseLevel == kSolveReportLevel) {
        const int length = static_cast<int>(bPrimary.size());
        // The norms run over all right-hand sides together, not one at a time.
        const double normB = CPRT_nrm2(length, bPrimary.data());
        const double normR = CPRT_nrm2(length, primaryResidual_.data());
        std::cout << std::scientific << std::setprecision(16)
                  << " right hand side norm                              || b_p || = " << normB << "\n"
                  << " primary system solved with || b_p - A_pp*x_p ||_2           = " << normR << "\n"
                  << " relative residual norm     || b_p - A_pp*x_p ||_2/|| b_p || = " << normR / normB << "\n";
    }

    {
        SolverTimerScope timer(schurComplementTimer);
        // Brings the reduced right-hand sides into x, where backSubstitute expects them; this
        // frees rhsWork for scatterSolution.
        CPRT_dcopy(nRHS * nActiveVariables, rhsWork, x);
        backSubstitute(x);
    }
    scatterSolution(x);
    status_ = outcome;
}

double SchurComplementSolver::memoryUsage()
{
    // The std::vector members are not counted, as they are not allocated through the registry. The
    // inner solver is null after deallocate, hence the test.
    const double own = Allocator::instance().classWithID_(classID).memoryUsage();
    return own + (innerSolver ? innerSolver->memoryUsage() : 0.0) + jppMatrix.memoryUsage();
}

void SchurComplementSolver::printMemory()
{
    std::cout << std::fixed << std::setprecision(3) << std::setw(23) << "SchurComplementSolver: "
              << memoryUsage() / 1024.0 / 1024.0 << " MB\n";
    jppMatrix.printMemory();
    if (innerSolver) innerSolver->printMemory();
}

void SchurComplementSolver::deallocate()
{
    if (!allocated) return;
    Allocator& registry = Allocator::instance();
    // This releases everything recorded under the class, including the offset tables and the J_pp
    // arrays made at construction, not just what initialize allocated.
    registry.clearClass(registry.classWithID_(classID));
    rhsWork = blockValues = denseWork = nullptr;
    pivotWork = nullptr;
    // Capacities are cleared along with the pointers because grow looks at both when deciding
    // whether to allocate.
    rhsWorkCapacity_ = blockValuesCapacity_ = denseWorkCapacity_ = pivotWorkCapacity_ = 0;
    innerSolver.reset();
    // Both are plain views of innerSolver and would dangle once it is reset.
    pardiso_ = nullptr;
    krylov_ = nullptr;
    allocated = false;
}

// The connection and cell counts date from construction, the active counts from the last
// initialize; before one they print as 0.
void SchurComplementSolver::printSizes()
{
    if (libraryVerboseLevel != kSolveReportLevel) return;
    std::cout << " cells       #" << nCells << "\n"
              << " connectionsU#" << nConnectionsU << "\n"
              << " connectionsL#" << nConnectionsL << "\n"
              << " active vars #" << nActiveVariables << "\n"
              << " max active  #" << maxActiveVariables << "\n"
              << " primary     #" << nPrimary << "\n"
              << " Jpp size    #" << nCells * nPrimary << "\n";
}

}  // namespace schur
