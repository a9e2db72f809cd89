/*
 * Two-stage preconditioner for block systems. Factorisation condenses the Jacobian to a scalar
 * matrix with one row per cell, and a first stage picked by a text word handles that matrix while
 * BILU0 handles the full block system. Construction allocates everything and creates both stages,
 * initialize writes the scalar pattern and caches where each Jacobian block lands in it, factorize
 * fills the values, and solve combines the two corrections. These calls must come in that order,
 * since factorize relies on the cached positions and solve on the per-cell weights that factorize
 * leaves in blockWork. The matrix mode decides which stage acts first in solve.
 */
#include "SchurSolvers/CPR.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>

#include "Common/FatalError.h"
#include "Common/ParallelLoop.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/DenseKernels.h"
#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/MultigridStages.h"
#include "SchurSolvers/ParametersForLibrarySolvers.h"
#include "SchurSolvers/Pardiso.h"
#include "SchurSolvers/SolverStatistics.h"
#include "SchurSolvers/VectorKernels.h"

namespace schur {

namespace {

using FirstStageFactory = std::unique_ptr<TransposedSolverBase> (*)(ParametersForLibrarySolvers*);

struct FirstStageEntry {
    const char* word;
    FirstStageFactory make;
};

// The word must match an entry exactly, and the first match in table order builds the stage.
const FirstStageEntry kFirstStages[] = {
    {"CPR_AMG",
     [](ParametersForLibrarySolvers* p) -> std::unique_ptr<TransposedSolverBase> { return std::make_unique<AMG>(p); }},
    {"CPR_SAMG",
     [](ParametersForLibrarySolvers* p) -> std::unique_ptr<TransposedSolverBase> { return std::make_unique<Samg>(p); }},
    {"CPR_PARDISO",
     [](ParametersForLibrarySolvers* p) -> std::unique_ptr<TransposedSolverBase> {
         return std::make_unique<Pardiso>(p);
     }},
};

// The first-stage word of a librarysolver text: after its first '+', or the
// whole text.
std::string firstStageWord(const std::string& text)
{
    // Only the first '+' splits the text: "X+CPR_AMG" gives "CPR_AMG", while "X+CPR_AMG+Y" gives
    // "CPR_AMG+Y", which matches no table entry.
    const std::size_t plus = text.find('+');
    return plus == std::string::npos ? text : text.substr(plus + 1);
}

std::unique_ptr<TransposedSolverBase> makeFirstStage(ParametersForLibrarySolvers* parameters)
{
    const std::string word = firstStageWord(parameters->librarysolver);
    for (const FirstStageEntry& entry : kFirstStages)
        if (word == entry.word) return entry.make(parameters);
    // No return statement follows, so this call has to end the run.
    fatalErrorOnStandardOutput(
        "CPR::allocate_(), preconditioner <" + word + "> is not provided. Try CPR_AMG or CPR_PARDISO\n",
        kExitInputError);
}

void reportSingularSecondaryBlock(int cell)
{
    const std::string bar(61, '!');
    std::cout << bar << "\n"
              << "!!!  Jss singular in CPR::factorizeFirstStage_(), at cell # " << cell << " !!!\n"
              << bar << "\n";
}

}  // namespace

CPR::CPR(Jacobian& source, ParametersForLibrarySolvers* parameterObject) : jacobian(&source)
{
    parameters = parameterObject;
    classId = Allocator::instance().registerClass("CPR");
    initializationTimer = SolverStatistics::registerTimer("CPR initialization");
    factorizationTimer = SolverStatistics::registerTimer("CPR factorization");
    solutionTimer = SolverStatistics::registerTimer("CPR solution");
    // Needs classId, to find the allocation record, and parameters, to choose the first stage, so
    // both are set before it.
    allocate_();
    allocated = true;
    secondStage->setParameters(parameters);
}

CPR::~CPR()
{
    // deallocate clears the flag, so an earlier explicit call leaves nothing to do here.
    if (allocated) deallocate();
}

void CPR::allocate_()
{
    nEq = jacobian->blockSize;
    nCells = jacobian->nCells;
    n = nEq * nCells;
    const int blockLength = nEq * nEq;
    // One scalar entry per diagonal block and per connection block: 3 cells with 2 upper and 2
    // lower connections give 7.
    const int entries = nCells + jacobian->nConnectionsU + jacobian->nConnectionsL;
    Allocator& registry = Allocator::instance();
    AllocatorClass& record = registry.classWithID_(classId);
    registry.allocateDoubleArray(record, scratch, std::max(n, blockLength));
    // One nEq x nEq block per cell. It outlives factorize because solve reads the weights from row
    // 0 of these blocks.
    registry.allocateDoubleArray(record, blockWork, static_cast<std::int64_t>(blockLength) * nCells);
    registry.allocateDoubleArray(record, residual2, n);
    registry.allocateDoubleArray(record, pressureRhs, n);
    registry.allocateDoubleArray(record, weightedRhs, n);
    registry.allocateDoubleArray(record, pressureSolution, n);
    registry.allocateDoubleArray(record, correction1, n);
    registry.allocateDoubleArray(record, correction2, n);
    registry.allocateIntArray(record, positions, entries);
    registry.allocateIntArray(record, pivots, 2 * nEq);
    singularBlocks.assign(static_cast<std::size_t>(nCells), 0);

    secondStage = std::make_unique<BILU0>(*jacobian);
    pressureMatrix = std::make_unique<CSRMatrixFormat>();
    pressureMatrix->name = "pressureMatrixForCPR";
    pressureMatrix->allocate(nCells, nCells, entries);
    firstStage = makeFirstStage(parameters);
}

void CPR::initialize(Jacobian* matrix, int nRHS)
{
    SolverTimerScope timer(initializationTimer);
    // Set before the first stage is initialised below, so that stage meets the matrix with its
    // mode already in place.
    pressureMatrix->matrixMode = jacobian->matrixMode;
    secondStage->initialize(matrix, nRHS);
    initializePressureMatrix_(nRHS);
}

void CPR::initializePressureMatrix_(int nRHS)
{
    CSRMatrixFormat& P = *pressureMatrix;
    // A multigrid stage may have transposed the matrix in place: the counts
    // are those of a square matrix again, the pattern is written anew.
    P.rows = P.columns = nCells;
    P.rowPointers[0] = 0;
    for (int i = 0; i < nCells; ++i) {
        const std::vector<int>& cells = jacobian->cellColumns[i];
        std::copy(cells.begin(), cells.end(), P.columnIndices + P.rowPointers[i]);
        // Running sum of the row lengths: cell lists of 2, 3 and 2 entries give row pointers 0, 2,
        // 5, 7. The total has to fit the entry count reserved in allocate_.
        P.rowPointers[i + 1] = P.rowPointers[i] + static_cast<int>(cells.size());
    }
    // Defined values for a first stage that looks at them before factorize.
    CPRT_dset2a(P.nonzeros, 0.0, P.values);
    firstStage->initialize(&P, nRHS);

    // Every entry is looked up on its own, on the threads; the first entry
    // missing (in the order cells, upper, lower connections) ends the run
    // with its message after the loop.
    const int nU = jacobian->nConnectionsU;
    const int nL = jacobian->nConnectionsL;
    const int count = nCells + nU + nL;
    // Maps a flat index to a (row, column) pair. With 3 cells and 2 upper connections, k = 0 to 2
    // are diagonal entries, 3 and 4 the upper pairs, and 5 the first lower pair.
    // factorizeFirstStage_ uses the same numbering to index positions.
    const auto cellsOf = [&](int k, int& row, int& column) {
        const int* pair = k < nCells        ? nullptr
                          : k < nCells + nU ? jacobian->pConnectionsU + 2 * (k - nCells)
                                            : jacobian->pConnectionsL + 2 * (k - nCells - nU);
        row = pair != nullptr ? pair[0] : k;
        column = pair != nullptr ? pair[1] : k;
    };
    // One past the last index, so it survives the minimum only if every lookup succeeds.
    int missing = count;
#pragma omp parallel for schedule(static) reduction(min : missing) if (count >= 2 * kParallelLoopThreshold)
    for (int k = 0; k < count; ++k) {
        int row = 0, column = 0;
        cellsOf(k, row, column);
        positions[k] = P.scanColumn(row, column);
        if (positions[k] < 0) missing = std::min(missing, k);
    }
    if (missing < count) {
        int row = 0, column = 0;
        cellsOf(missing, row, column);
        P.requireColumn(row, column);
    }
}

// Only the pointer changes. The first stage was chosen in allocate_ and is not rebuilt, so a
// different solver word has no effect here.
void CPR::setParameters(ParametersForLibrarySolvers* newParameters) { parameters = newParameters; }

void CPR::factorize()
{
    SolverTimerScope timer(factorizationTimer);
    factorizeFirstStage_();
    secondStage->factorize();
}

// Entry (0, k + 1) of the cell's column-major block, for k from 0 to nEq - 2. With nEq = 3, cell 2
// and k = 1 the index is 18 + 6 = 24. It is a weight only once factorizeFirstStage_ has
// overwritten that row.
double CPR::weight(int cell, int k) const
{
    return blockWork[static_cast<std::int64_t>(cell) * nEq * nEq + nEq * (k + 1)];
}

// Computes v[0] minus the weighted secondary values: weights 0.5 and 0.25 with v = (10, 4, 8) give
// 10 - 2 - 2 = 6. Given a column-major block it reads just the first nEq values, which are the
// block's column 0, so the same routine serves vectors and matrix blocks.
double CPR::weightedPressure(int cell, const double* v) const
{
    double value = v[0];
    for (int k = 0; k + 1 < nEq; ++k) value -= weight(cell, k) * v[k + 1];
    return value;
}

void CPR::factorizeFirstStage_()
{
    const int blockLength = nEq * nEq;
    const int nU = jacobian->nConnectionsU;
    const int nL = jacobian->nConnectionsL;
    double* C = blockWork;
    auto blockOf = [&](int cell) { return C + static_cast<std::int64_t>(cell) * blockLength; };
    // 1, 2: C_j = A_jj, then the secondary columns of every block of block
    // column j added to those of C_j.
    CPRT_dcopy(nCells * blockLength, jacobian->diagonalBlock(0), C);
    auto addSecondaryColumns = [&](const double* block, int column) {
        double* Cj = blockOf(column);
        // Starting at nEq skips column 0, which must stay A_jj's own because P_ii is taken from it
        // later.
        for (int e = nEq; e < blockLength; ++e) Cj[e] += block[e];
    };
    // The second index of a pair is the column cell. Several connections can share one, so
    // splitting these additions over threads would make them collide on the same C_j.
    for (int l = 0; l < nU; ++l) addSecondaryColumns(jacobian->upperBlock(l), jacobian->pConnectionsU[2 * l + 1]);
    for (int m = 0; m < nL; ++m) addSecondaryColumns(jacobian->lowerBlock(m), jacobian->pConnectionsL[2 * m + 1]);

    // 3: per cell the weights w_i = C_i(0, 1..) S_i^-1 into row 0 of C_i,
    // then P_ii from C_i's column 0, which is A_ii's.  Every cell works on
    // its own block, so the cells run on the threads, each with pivots and
    // a weight row of its own on the stack (blocks of up to
    // kThreadedWeightOrder unknowns; larger ones on the caller's thread with
    // the object's scratch).  The banners of singular blocks are written
    // afterwards, in ascending cell order, as a sequential loop writes them.
    double* P = pressureMatrix->values;
    const int s = nEq - 1;
    const auto weightsOf = [&](int i, double* row, int* work) {
        double* Ci = blockOf(i);
        // Skips row 0 and column 0 while keeping nEq as the column stride. For nEq = 3 the 2 x 2
        // block S occupies entries 4, 5, 7 and 8.
        double* S = Ci + 1 + nEq;
        const bool inverted = invertSmallDenseMatrix(s, S, nEq, work);
        // The products go to a separate row because every weight reads all of row 0. With row 0 =
        // (2, 4) and S^-1 = [0.5 0.25; 0 0.5] the weights are 1 and 2.5; storing the 1 in place at
        // once would turn the second into 2.25.
        for (int c = 0; c < s; ++c) {
            double w = 0.0;
            for (int r = 0; r < s; ++r) w += Ci[nEq * (r + 1)] * S[r + nEq * c];
            row[c] = w;
        }
        for (int c = 0; c < s; ++c) Ci[nEq * (c + 1)] = row[c];
        // Must follow the copy above, since weightedPressure fetches the weights from row 0 of
        // this same block.
        P[positions[i]] = weightedPressure(i, Ci);
        return inverted;
    };
    int singularCells = 0;
    if (nEq <= kThreadedWeightOrder) {
#pragma omp parallel for schedule(static) reduction(+ : singularCells) if (nCells >= kParallelLoopThreshold)
        for (int i = 0; i < nCells; ++i) {
            double row[kThreadedWeightOrder];
            int work[2 * kThreadedWeightOrder];
            const bool inverted = weightsOf(i, row, work);
            singularBlocks[i] = inverted ? 0 : 1;
            if (!inverted) ++singularCells;
        }
    } else {
        for (int i = 0; i < nCells; ++i) {
            const bool inverted = weightsOf(i, scratch, pivots);
            singularBlocks[i] = inverted ? 0 : 1;
            if (!inverted) ++singularCells;
        }
    }
    // The counter drops with each banner, so the scan ends after the last singular cell and is
    // skipped when there is none. The factorisation then carries on.
    for (int i = 0; i < nCells && singularCells > 0; ++i)
        if (singularBlocks[i] != 0) {
            reportSingularSecondaryBlock(i);
            --singularCells;
        }
    // 4: the connection blocks, weighted by their row cell (each writes its
    // own entry).
#pragma omp parallel if (nCells >= kParallelLoopThreshold)
    {
#pragma omp for schedule(static) nowait
        // The weights of all cells are complete by now, which matters because a row cell can be
        // any cell. Upper and lower entries have separate positions, so no barrier is needed
        // between the two loops.
        for (int l = 0; l < nU; ++l)
            P[positions[nCells + l]] = weightedPressure(jacobian->pConnectionsU[2 * l], jacobian->upperBlock(l));
#pragma omp for schedule(static)
        for (int m = 0; m < nL; ++m)
            P[positions[nCells + nU + m]] =
                weightedPressure(jacobian->pConnectionsL[2 * m], jacobian->lowerBlock(m));
    }
    // Comes last because the diagonal and connection values must all be in place.
    firstStage->factorize();
}

// x is written only after the last read of b, so both may be the same vector. Any mode other than
// kApplyAsStored takes the transposed branch.
void CPR::solve(double* x, const double* b)
{
    SolverTimerScope timer(solutionTimer);
    const bool parallel = nCells >= kParallelLoopThreshold;
    if (jacobian->matrixMode == kApplyAsStored) {
        // x = P F R W b + M (b - A P F R W b).
#pragma omp parallel for schedule(static) if (parallel)
        for (int i = 0; i < nCells; ++i) pressureRhs[i] = weightedPressure(i, b + static_cast<std::int64_t>(i) * nEq);
        // Cleared on each call so that nothing from the previous solve carries over.
        CPRT_dset2a(nCells, 0.0, pressureSolution);
        firstStage->solve(pressureSolution, pressureRhs);
        CPRT_dset2a(n, 0.0, correction1);
#pragma omp parallel for schedule(static) if (parallel)
        // Only the first unknown of each cell receives a value; with nEq = 3, cell 2 fills slot 6
        // and slots 7 and 8 stay zero.
        for (int i = 0; i < nCells; ++i) correction1[static_cast<std::int64_t>(i) * nEq] = pressureSolution[i];
        // The second stage then works on what the pressure correction has left over, not on b
        // itself.
        jacobian->residual(residual2, b, correction1);
        CPRT_dset2a(n, 0.0, correction2);
        secondStage->solve(correction2, residual2);
    } else {
        // x = M^T b + W^T P F^T R (b - A^T M^T b).
        CPRT_dcopy(n, b, weightedRhs);
        // Here weightedRhs is a plain copy of b with no weights applied.
        CPRT_dset2a(n, 0.0, correction2);
        secondStage->solve(correction2, weightedRhs);
        jacobian->residual(residual2, b, correction2);
#pragma omp parallel for schedule(static) if (parallel)
        // Transpose of the mode-0 prolongation: it just picks each cell's first unknown. The
        // weights enter after the first stage instead.
        for (int i = 0; i < nCells; ++i) pressureRhs[i] = residual2[static_cast<std::int64_t>(i) * nEq];
        CPRT_dset2a(nCells, 0.0, pressureSolution);
        firstStage->solve(pressureSolution, pressureRhs);
#pragma omp parallel for schedule(static) if (parallel)
        for (int i = 0; i < nCells; ++i) {
            double* c1 = correction1 + static_cast<std::int64_t>(i) * nEq;
            c1[0] = pressureSolution[i];
            // Transpose of the weighting in weightedPressure: a pressure of 4 with weights 0.5 and
            // 0.25 spreads to (4, -2, -1). Every slot of correction1 is written, so it needs no
            // clearing first.
            for (int k = 0; k + 1 < nEq; ++k) c1[k + 1] = -pressureSolution[i] * weight(i, k);
        }
    }
    CPRT_dcopy(n, correction1, x);
    CPRT_axpy(n, 1.0, correction2, x);
}

double CPR::memoryUsage()
{
    const double own = Allocator::instance().classWithID_(classId).memoryUsage();
    return own + firstStage->memoryUsage() + pressureMatrix->memoryUsage() + secondStage->memoryUsage();
}

void CPR::printMemory()
{
    // The figure is the total including both stages and the pressure matrix, so the lines printed
    // after it are parts of it and not additions.
    std::cout << std::setw(23) << "CPR: " << memoryUsage() / 1024.0 / 1024.0 << " MB\n";
    firstStage->printMemory();
    pressureMatrix->printMemory();
    secondStage->printMemory();
}

void CPR::deallocate()
{
    if (!allocated) return;
    Allocator& registry = Allocator::instance();
    registry.clearClass(registry.classWithID_(classId));
    // The first stage goes before the pressure matrix because it was handed a pointer to that
    // matrix in initializePressureMatrix_.
    firstStage.reset();
    pressureMatrix.reset();
    secondStage.reset();
    allocated = false;
}

}  // namespace schur
