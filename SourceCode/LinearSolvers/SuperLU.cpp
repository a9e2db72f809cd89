/*
 * Solves sparse systems by direct factorization, either one at a time (setMatrix, factorize,
 * solve) or through slots (setMatrix and hold for each matrix, then solveHeld). Both paths share
 * one analysed pattern, which grows to the union of the patterns it meets, and matrixStatus_
 * carries a failure on to the later calls. With factor reuse on, a held solve first iterates with
 * the factors of a reference matrix and falls back to a factorization of its own, which then
 * becomes the reference. A slot's matrix is used up by its solve.
 */
#include "LinearSolvers/SuperLU.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "Common/Logger.h"
#include "LinearSolvers/CsrMatrix.h"
#include "Platform/Pardiso/Pardiso.h"
#include "Platform/SparseStructure.h"

SuperLU::SuperLU(ParametersForLibrarySolvers* parameters) : LibrarySolver(parameters) {}

SuperLU::~SuperLU()
{
    Logger::instance().channel(kDebugLevel) << "in ~SuperLU()\n";
    release();
    Logger::instance().channel(kDebugLevel) << "SuperLU destructed\n";
}

void SuperLU::setParameters(ParametersForLibrarySolvers* parameters)
{
    parameters_ = parameters;
}

// The pattern and its ordering stay, so a later setMatrix with a similar matrix still skips the
// analysis.
void SuperLU::release()
{
    factors_.release();
    held_.clear();
    reference_.reset();
    spare_.reset();
    refreshNext_ = false;
}

// Tries the cheapest case first: the held pattern itself, then a subset of it, and only then a new
// or united pattern with a fresh analysis. The matrix pointer is kept and its values are read
// later, by factorize or hold, so the matrix must live until then.
LibrarySolverStatus SuperLU::setMatrix(CsrMatrix* matrix, int nRightHandSides)
{
    matrix_ = matrix;
    nRightHandSides_ = nRightHandSides;
    info_ = 0;
    // Freed before the checks, so that a rejected matrix cannot be solved with the factors of the
    // one before.
    factors_.release();
    if (!matrix || matrix->n() != matrix->m() || !matrix->isComplete() || nRightHandSides < 0) {
        std::cout << "SuperLU error: invalid matrix\n";
        return matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    }
    const int n = matrix->n();
    const int* rows = matrix->rowPointer().data();
    const int* columns = matrix->columnIndex().data();
    if (analysed_ && pattern_->sameAs(n, rows, columns, 0)) {
        // Empty positions tell spreadValues that the values already are in pattern order.
        positions_.clear();
        return matrixStatus_ = LibrarySolverStatus::Success;
    }
    // The matrix may lack entries of the held pattern. If a first row is held with columns 0, 2, 5
    // and the matrix has only 0 and 5 there, their positions are 0 and 2.
    if (analysed_ && pattern_->positionsWithin(n, rows, columns, positions_, scratch_))
        return matrixStatus_ = LibrarySolverStatus::Success;
    positions_.clear();
    // Held matrices keep the pattern they were held in.
    if (pattern_.use_count() > 1) pattern_ = std::make_shared<pardiso_layer::SparsePattern>(*pattern_);
    // A pattern of its own (the first one) or the union of the held one and
    // this one: the patterns of a run's Jacobians come and go by the exact
    // zeros they leave out, and their union is soon one that holds them all.
    const bool unite = analysed_ && pattern_->n == n;
    // Stays false until the new pattern is checked and ordered. After a failure on the way, the
    // next setMatrix therefore assigns a pattern afresh instead of uniting with this one.
    analysed_ = false;
    bool valid = false;
    if (unite) {
        valid = pattern_->uniteWith(rows, columns, scratch_);
    } else {
        valid = pattern_->assign(n, rows, columns, 0, scratch_);
    }
    if (!valid) {
        std::cout << "SuperLU error: invalid matrix\n";
        return matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    }
    // Without full structural rank no choice of values makes the matrix nonsingular, so this ends
    // before an ordering is spent on it.
    if (!pattern_->fullStructuralRank) {
        std::cout << "SuperLU error: structurally singular matrix (structural rank "
                  << structuralRank(n, rows, columns, scratch_) << " of " << n << ")\n";
        return matrixStatus_ = LibrarySolverStatus::SingularMatrix;
    }
    if (pattern_->orderUnlessSimilar(pardiso_layer::ColumnOrdering::kNestedDissection, scratch_)) ++orderings_;
    analysed_ = true;
    ++analyses_;
    // Only a union needs positions: an assigned pattern is the matrix's own, and positions_ was
    // cleared above.
    if (unite && !pattern_->positionsWithin(n, rows, columns, positions_, scratch_)) {
        std::cout << "SuperLU error: invalid matrix\n";
        return matrixStatus_ = LibrarySolverStatus::InvalidMatrix;
    }
    return matrixStatus_ = LibrarySolverStatus::Success;
}

// All values are checked before anything is written, so a failure leaves the output as it was.
bool SuperLU::spreadValues(std::vector<double>& out)
{
    const std::vector<double>& values = matrix_->values();
    for (double v : values) {
        if (!std::isfinite(v)) {
            std::cout << "SuperLU error: the matrix holds a NaN or an infinite value\n";
            return false;
        }
    }
    if (positions_.empty()) {
        out.assign(values.begin(), values.end());
    } else {
        // The matrix's entries in the held pattern, explicit zeros elsewhere.
        out.assign(static_cast<std::size_t>(pattern_->nnz), 0.0);
        for (std::size_t k = 0; k < positions_.size(); ++k) out[positions_[k]] = values[k];
    }
    return true;
}

// Any failure other than lack of memory is reported as singular. With superluInfo = 7 the message
// names U(7,7); negative values are stored as 0.
LibrarySolverStatus SuperLU::factorizationStatus(int status, int superluInfo)
{
    info_ = std::max(superluInfo, 0);
    if (status == kPardisoNotEnoughMemory) {
        std::cout << "SuperLU error: out of memory\n";
        return LibrarySolverStatus::OutOfMemory;
    }
    if (status != kPardisoSuccess) {
        std::cout << "SuperLU error: singular matrix, U(" << info_ << "," << info_ << ") is exactly zero\n";
        return LibrarySolverStatus::SingularMatrix;
    }
    return LibrarySolverStatus::Success;
}

// A failure is stored in matrixStatus_, so solve returns it too and a repeated factorize does not
// try again until the next setMatrix. A value that is not finite counts as a singular matrix.
LibrarySolverStatus SuperLU::factorize()
{
    if (matrixStatus_ != LibrarySolverStatus::Success) return matrixStatus_;
    if (!spreadValues(heldValues_)) return matrixStatus_ = LibrarySolverStatus::SingularMatrix;
    const int status = factors_.factorize(*pattern_, heldValues_.data(), false);
    return matrixStatus_ = factorizationStatus(status, factors_.superluInfo());
}

// Copies what the solve will need, so that setMatrix can take the next matrix at once. Holding in
// a used slot discards the matrix there but keeps the object.
LibrarySolverStatus SuperLU::hold(int slot)
{
    if (slot < 0) return LibrarySolverStatus::InvalidMatrix;
    if (static_cast<std::size_t>(slot) >= held_.size()) held_.resize(static_cast<std::size_t>(slot) + 1);
    if (!held_[slot]) held_[slot] = std::make_unique<HeldMatrix>();
    HeldMatrix& h = *held_[slot];
    h.factors.release();
    // Marked failed until the values are in. An early return then leaves a slot whose stored
    // failure solveHeld can report.
    h.stage = HeldMatrix::Stage::kFailed;
    // Sharing the pointer raises the use count, which makes setMatrix copy the pattern before
    // changing it.
    h.pattern = pattern_;
    h.nRightHandSides = nRightHandSides_;
    h.status = kPardisoSuccess;
    h.failure = matrixStatus_;
    if (matrixStatus_ != LibrarySolverStatus::Success) return matrixStatus_;
    if (!spreadValues(h.values)) return h.failure = LibrarySolverStatus::SingularMatrix;
    h.stage = HeldMatrix::Stage::kHeld;
    return LibrarySolverStatus::Success;
}

void SuperLU::factorizeHeld()
{
    // With reuse, a solve decides whether its matrix is factorized.
    if (reuse_) return;
    // Gathered first so that the parallel loop runs over real work only. Each iteration touches
    // just its own matrix, and the stages are set afterwards on one thread.
    std::vector<HeldMatrix*> pending;
    for (const auto& h : held_)
        if (h && h->stage == HeldMatrix::Stage::kHeld) pending.push_back(h.get());
    const int count = static_cast<int>(pending.size());
    counts_.factorizations += count;
    // One factorization per thread; the pattern is only read.
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
    for (int k = 0; k < count; ++k) {
        HeldMatrix& h = *pending[k];
        h.status = h.factors.factorize(*h.pattern, h.values.data(), false);
    }
    for (HeldMatrix* h : pending) {
        h->stage = h->status == kPardisoSuccess ? HeldMatrix::Stage::kFactorized : HeldMatrix::Stage::kFailed;
        // The values are no longer needed; their storage is kept for the
        // next matrix of the slot.
        h->values.clear();
    }
}

LibrarySolverStatus SuperLU::solveWithFactors(HeldMatrix& h, double* x, const double* b)
{
    const int n = h.pattern->n;
    const std::size_t count = static_cast<std::size_t>(n) * h.nRightHandSides;
    // An empty system succeeds without touching x.
    if (n == 0 || h.nRightHandSides == 0) return LibrarySolverStatus::Success;
    pardiso_layer::SolveRequest request;
    request.transposed = transposed_;
    request.nrhs = h.nRightHandSides;
    pardiso_layer::SolveReport report;
    h.factors.solve(*h.pattern, request, b, x, report);
    const LibrarySolverStatus status = checkSolution(x, count);
    if (status != LibrarySolverStatus::Success) std::cout << "SuperLU error: the solution is not finite\n";
    return status;
}

// Forgets the earlier solutions as well as the reference, so that reuse starts from nothing after
// each call.
void SuperLU::setFactorReuse(bool on)
{
    reuse_ = on;
    refreshNext_ = false;
    reference_.reset();
    earlierCount_ = 0;
}

// Shifts the stored solutions back by one block and puts the new one in front. With n = 4, two
// right-hand sides, room for three solutions and all three in use, keep is 2: 16 values move from
// offset 0 to 8, and the oldest solution drops out.
void SuperLU::rememberSolution(int n, int nRhs, const double* x)
{
    constexpr int most = std::min(kStartSolutions, ReusedFactorSolve::kMaxStartVectors);
    if (!reuse_) return;
    // Solutions of another shape cannot serve as start vectors, so the count restarts.
    if (n != earlierOrder_ || nRhs != earlierRhs_) {
        earlierCount_ = 0;
        earlierOrder_ = n;
        earlierRhs_ = nRhs;
    }
    const std::size_t block = static_cast<std::size_t>(n) * static_cast<std::size_t>(nRhs);
    if (earlier_.size() < block * most) earlier_.resize(block * most);
    const int keep = std::min(earlierCount_, most - 1);
    // The ranges overlap when more than one block moves, hence memmove.
    if (keep > 0) std::memmove(earlier_.data() + block, earlier_.data(), block * keep * sizeof(double));
    std::copy_n(x, block, earlier_.data());
    earlierCount_ = keep + 1;
}

// Returns false without a message when the reference is absent, due for renewal or of another
// order, or when an iteration does not converge. The slot is left as it was, so solveDirectly can
// still factorize it and write all of x again.
bool SuperLU::solveByReference(HeldMatrix& h, double* x, const double* b)
{
    if (!reference_ || refreshNext_ || h.stage != HeldMatrix::Stage::kHeld || reference_->pattern->n != h.pattern->n)
        return false;
    const int n = h.pattern->n;
    int most = 0;
    for (int k = 0; k < h.nRightHandSides; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * n;
        ReusedFactorSolve::Start start;
        if (earlierOrder_ == n && earlierRhs_ == h.nRightHandSides) {
            // Points at right-hand side k of the newest solution; the stride leads to the same one
            // in older solutions. With n = 4 and two right-hand sides, k = 1 starts at offsets 4,
            // 12 and 20.
            start.vectors = earlier_.data() + at;
            start.count = earlierCount_;
            start.stride = static_cast<std::size_t>(n) * static_cast<std::size_t>(h.nRightHandSides);
        }
        const ReusedFactorSolve::Result result =
            reusedSolve_.solve(*h.pattern, h.values.data(), transposed_, reference_->factors, b + at, x + at,
                               kReuseIterationLimit, kReuseTolerance, start);
        counts_.iterations += result.iterations;
        if (!result.converged) return false;
        most = std::max(most, result.iterations);
    }
    // The right-hand side with the most iterations stands for the whole solve, reported as at
    // least 1.
    iterations_ = std::max(most, 1);
    referenceSpent_ += most;
    ++referenceSolves_;
    // True once the last solve exceeds the mean cost since the reference was made. From a
    // factorization cost of 50, solves of 10, 20 and 30 iterations bring the sum to 110, and 30 *
    // 3 = 90 is below it; a fourth of 40 gives 160 against 150 and asks for renewal at the next
    // solve.
    refreshNext_ = most * referenceSolves_ > referenceSpent_;
    return true;
}

// When this returns false, refreshNext_ stays set, so solveByReference declines and solveDirectly
// tries to make this slot's own matrix the reference.
bool SuperLU::renewAhead(int slot)
{
    const HeldMatrix& h = *held_[slot];
    const int n = h.pattern ? h.pattern->n : -1;
    const int last = std::min(slot + kRenewalAhead, heldSlots() - 1);
    int target = -1;
    // Searches from the farthest slot back. For slot 2 of 8 it tries 6, 5, 4 and 3, and takes the
    // first held matrix of the same order.
    for (int q = last; q > slot && target < 0; --q) {
        const HeldMatrix* c = held_[q].get();
        if (c && c->stage == HeldMatrix::Stage::kHeld && c->pattern && c->pattern->n == n) target = q;
    }
    if (target < 0) return false;
    const HeldMatrix& ahead = *held_[target];
    // The factors copy the values: the slot keeps its matrix for its own
    // solve (by GMRES with these factors: a few iterations).  They serve
    // only as GMRES's preconditioner, through their rounded copy, so a
    // transposed solver factorizes them in single precision.
    std::unique_ptr<HeldMatrix> renewed = spare_ ? std::move(spare_) : std::make_unique<HeldMatrix>();
    renewed->pattern = ahead.pattern;
    renewed->nRightHandSides = ahead.nRightHandSides;
    renewed->failure = LibrarySolverStatus::Success;
    renewed->status = transposed_ ? renewed->factors.factorizeInSingle(*ahead.pattern, ahead.values.data())
                                  : renewed->factors.factorize(*ahead.pattern, ahead.values.data(), false);
    ++counts_.factorizations;
    largestHeldFactorBytes_ = std::max(largestHeldFactorBytes_, renewed->factors.factorBytes());
    const bool renewedOk = renewed->status == kPardisoSuccess;
    if (renewedOk) {
        renewed->stage = HeldMatrix::Stage::kFactorized;
        renewed->factors.keepRoundedCopy();
        // After the swap, renewed owns the old reference, which is emptied below and kept as the
        // spare.
        std::swap(renewed, reference_);
        refreshNext_ = false;
        referenceSpent_ = referenceCost(reference_->factors.factorFlops(),
                                        static_cast<double>(reference_->factors.factorNonzeros()));
        referenceSolves_ = 0;
    }
    // The object freed (the old reference, or the failed one) keeps its
    // storage for the next renewal.
    if (renewed) {
        renewed->factors.release();
        renewed->pattern.reset();
        renewed->stage = HeldMatrix::Stage::kFree;
        spare_ = std::move(renewed);
    }
    return renewedOk;
}

// Frees the slot whatever the outcome, so a matrix is solved once. Without reuse, the first solve
// of an unfactorized slot factorizes all held matrices together.
LibrarySolverStatus SuperLU::solveDirectly(int slot, double* x, const double* b)
{
    HeldMatrix& h = *held_[slot];
    if (h.stage == HeldMatrix::Stage::kHeld) {
        if (reuse_) {
            h.status = h.factors.factorize(*h.pattern, h.values.data(), false);
            h.stage = h.status == kPardisoSuccess ? HeldMatrix::Stage::kFactorized : HeldMatrix::Stage::kFailed;
            h.values.clear();
            ++counts_.factorizations;
        } else {
            factorizeHeld();
        }
    }
    LibrarySolverStatus status = h.failure;
    if (h.stage == HeldMatrix::Stage::kFactorized) {
        status = solveWithFactors(h, x, b);
    } else if (status == LibrarySolverStatus::Success) {
        // A failed stage with no failure from hold means that the factorization itself failed, so
        // its status is turned into the message here.
        status = factorizationStatus(h.status, h.factors.superluInfo());
    }
    largestHeldFactorBytes_ = std::max(largestHeldFactorBytes_, h.factors.factorBytes());
    // Factors whose solution was not finite do not become the reference.
    if (reuse_ && h.stage == HeldMatrix::Stage::kFactorized && status == LibrarySolverStatus::Success) {
        // Its factors serve the solves that follow; the old reference's
        // object takes the slot and is freed below.
        std::swap(held_[slot], reference_);
        reference_->factors.keepRoundedCopy();
        refreshNext_ = false;
        referenceSpent_ = referenceCost(reference_->factors.factorFlops(),
                                        static_cast<double>(reference_->factors.factorNonzeros()));
        referenceSolves_ = 0;
        // There was no earlier reference, so the swap left the slot empty and nothing remains to
        // free.
        if (!held_[slot]) return status;
    }
    // Looked up again because h now refers to the object that became the reference, which must
    // keep its factors.
    HeldMatrix& freed = *held_[slot];
    freed.factors.release();
    freed.pattern.reset();
    freed.values.clear();
    freed.stage = HeldMatrix::Stage::kFree;
    return status;
}

LibrarySolverStatus SuperLU::solveHeld(int slot, double* x, const double* b)
{
    iterations_ = 1;
    // A slot already solved is free, so a second solve without a new hold ends here.
    if (slot < 0 || static_cast<std::size_t>(slot) >= held_.size() || !held_[slot] ||
        held_[slot]->stage == HeldMatrix::Stage::kFree) {
        std::cout << "SuperLU error: no factorization to solve with\n";
        return LibrarySolverStatus::LibraryError;
    }
    ++counts_.solves;
    HeldMatrix& h = *held_[slot];
    // Read before the solve, which empties the slot or swaps its object away.
    const int n = h.pattern ? h.pattern->n : 0;
    const int nRhs = h.nRightHandSides;
    // Comes before the solve by reference, so that this slot already profits from the renewed
    // factors.
    if (reuse_ && refreshNext_ && reference_) renewAhead(slot);
    if (reuse_ && solveByReference(h, x, b)) {
        rememberSolution(n, nRhs, x);
        h.pattern.reset();
        h.values.clear();
        h.stage = HeldMatrix::Stage::kFree;
        return LibrarySolverStatus::Success;
    }
    const LibrarySolverStatus status = solveDirectly(slot, x, b);
    if (status == LibrarySolverStatus::Success) rememberSolution(n, nRhs, x);
    return status;
}

// Needs a successful factorize for each call, since the factors are released below even when the
// solution turns out not to be finite.
LibrarySolverStatus SuperLU::solve(double* x, const double* b)
{
    iterations_ = 1;
    if (matrixStatus_ != LibrarySolverStatus::Success) return matrixStatus_;
    const int n = matrix_->n();
    const std::size_t count = static_cast<std::size_t>(n) * nRightHandSides_;
    if (n == 0 || nRightHandSides_ == 0) return LibrarySolverStatus::Success;
    if (!factors_.valid()) {
        // One solve per factorization: the factors are freed after it.
        std::cout << "SuperLU error: no factorization to solve with\n";
        return LibrarySolverStatus::LibraryError;
    }
    pardiso_layer::SolveRequest request;
    request.transposed = transposed_;
    request.nrhs = nRightHandSides_;
    pardiso_layer::SolveReport report;
    factors_.solve(*pattern_, request, b, x, report);
    factors_.release();
    const LibrarySolverStatus status = checkSolution(x, count);
    if (status != LibrarySolverStatus::Success) std::cout << "SuperLU error: the solution is not finite\n";
    return status;
}
