/*
 * Runs the AMG1R5 and SAMG multigrid routines as solver stages on a CSR matrix. initialize sizes
 * the arrays, factorize copies the matrix into them with each row's diagonal first and negative
 * diagonals turned positive, and solve calls the routine and undoes the effect of those changes.
 * Set-up work happens inside the routines, steered by a switch code that factorize chooses and
 * solve afterwards moves to plain reuse. AMG can also serve a transposed system from a hierarchy
 * built on the untransposed values. Calls must therefore come in the order initialize, factorize,
 * solve.
 */
#include "SchurSolvers/MultigridStages.h"

#include <algorithm>
#include <iomanip>
#include <iostream>

#include "Common/ParallelLoop.h"
#include "LinearSolvers/SAMGPre.h"
#include "Platform/AMG/AMG1R5.h"
#include "Platform/AMG/SAMG.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/CSRMatrixFormat.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/SolverStatistics.h"
#include "SchurSolvers/VectorKernels.h"

namespace schur {

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// One table for both routines.
constexpr ErrorText kMultigridErrors[] = {
    {-32, "NO YALE-SMP BECAUSE OF ERROR IN FACTORIZATION"},
    {-13, "DIAGONAL ELEMENT NOT STORED FIRST"},
    {-12, "PARAMETER MATRIX MAY BE ERRONEOUS"},
    {-11, "A-ENTRY MISSING, ISYM = 1"},
    {-4, " NO SPACE FOR TRANSPOSE OF INTERPOLATION (NDA OR NDJA TOO SMALL"},
    {-3, "NO CG BECAUSE OF STORAGE (NDU TOO SMALL)"},
    {-2, "NO YALE-SMP BECAUSE OF STORAGE (NDJA TOO SMALL)"},
    {-1, "NO YALE-SMP BECAUSE OF STORAGE (NDA TOO SMALL)"},
    {1, "DIMENSIONING TOO SMALL FOR MATRIX A"},
    {2, "DIMENSIONING TOO SMALL FOR MATRIX IA"},
    {3, "DIMENSIONING TOO SMALL FOR MATRIX JA"},
    {4, "DIMENSIONING TOO SMALL FOR MATRIX x"},
    {5, "DIMENSIONING TOO SMALL FOR MATRIX b"},
    {6, "DIMENSIONING TOO SMALL FOR MATRIX IG"},
    {14, "DIAGONAL ELEMENT NOT POSITIVE"},
    {15, "POINTER IA ERRONEOUS"},
    {16, "POINTER JA ERRONEOUS"},
    {17, "PARAMETER ISWTCH ERRONEOUS"},
    {18, "PARAMETER LEVELX ERRONEOUS"},
    {21, "TRANSPOSE A-ENTRY MISSING"},
    {22, "INTERPOLATION ENTRY MISSING"},
    {31, "CG-CORRECTION NOT DEFINED"},
};

// AMG1R5 switches: a new set-up, then reuse.
constexpr int kAMGFirstSwitch = 4;
constexpr int kAMGLaterSwitch = 3;
// SAMG switches: a new set-up, then reuse.
constexpr int kSamgFirstSwitch = 41;
constexpr int kSamgLaterSwitch = 11;
// libraryVerboseLevel from which Samg reports its residual reduction.
constexpr int kSamgReductionLevel = 2;

// A count times a factor, truncated toward zero.
int scaled(double factor, int count) { return static_cast<int>(factor * count); }

// Adds `shift` to the n + 1 row starts and the nnz column indices.
void shiftIndices(int* rowStart, int* columns, int n, int nnz, int shift)
{
#pragma omp parallel if (nnz >= 2 * kParallelLoopThreshold)
    {
#pragma omp for schedule(static) nowait
        // The two loops write different arrays, so threads need not wait between them.
        for (int i = 0; i <= n; ++i) rowStart[i] += shift;
#pragma omp for schedule(static)
        for (int k = 0; k < nnz; ++k) columns[k] += shift;
    }
}

}  // namespace

// A code that is not in the table gives an empty text, for which reportMultigridError writes just
// a line end.
std::string multigridErrorText(int code)
{
    for (const ErrorText& e : kMultigridErrors)
        if (e.code == code) return e.text;
    return "";
}

void reportMultigridError(int code)
{
    if (code != 0) std::cout << multigridErrorText(code) << "\n";
}

MultigridStage::MultigridStage(const char* className, const char* setupTimerName, const char* solveTimerName,
                               const char* transposeMessage, const char* memoryLabel)
    : transposeMessage_(transposeMessage), memoryLabel_(memoryLabel)
{
    classId = Allocator::instance().registerClass(className);
    setupTimer = SolverStatistics::registerTimer(setupTimerName);
    solveTimer = SolverStatistics::registerTimer(solveTimerName);
}

// The derived destructors release (the kept set-up is theirs to name).
MultigridStage::~MultigridStage() = default;

int MultigridStage::rowCount() const { return matrix->rows; }
int MultigridStage::entryCount() const { return matrix->nonzeros; }

void MultigridStage::factorize()
{
    SolverTimerScope timer(solveTimer);
    if (matrix->matrixMode == kApplyTransposed) {
        std::cout << transposeMessage_;
        // copyMatrix reads the matrix's own arrays, so the transpose has to be formed before it
        // runs.
        matrix->transpose();
    }
    copyMatrix();
}

// Fills values, columns and rowStart so that each row begins with its diagonal and is negated as a
// whole if that diagonal is negative. Take row 2 with columns 0, 2, 5 and values 1, -4, 2: the
// sign change gives -1, 4, -2, and the swap gives columns 2, 0, 5 with values 4, -1, -2.
// flippedRows records the negated rows, because solve has to make up for them.
void MultigridStage::copyMatrix()
{
    flippedRows.clear();
    const int n = rowCount();
    const int nnz = entryCount();
    CPRT_dcopy(nnz, matrix->values, values);
    CPRT_icopy(nnz, matrix->columnIndices, columns);
    CPRT_icopy(n + 1, matrix->rowPointers, rowStart);
    // Threads mark rows here because appending to flippedRows from several threads at once would
    // be a race.
    rowFlipped_.resize(static_cast<std::size_t>(n));
    // Every row is rewritten on its own; the flipped rows are then listed
    // in increasing order, and a row without a diagonal ends the run with
    // the message of the first such row.
    int missing = n;
#pragma omp parallel for schedule(static) reduction(min : missing) if (nnz >= 2 * kParallelLoopThreshold)
    for (int i = 0; i < n; ++i) {
        // The position is found in the matrix but also holds in the copy, since a row's entries
        // keep their order until its own swap below.
        const int k = matrix->scanColumn(i, i);
        rowFlipped_[i] = 0;
        if (k < 0) {
            // The min reduction gives the lowest such row whatever the thread order; a result of n
            // means that no diagonal is missing.
            missing = std::min(missing, i);
            continue;
        }
        const int s = rowStart[i];
        if (values[k] < 0.0) {
            for (int p = s; p < rowStart[i + 1]; ++p) values[p] = -values[p];
            rowFlipped_[i] = 1;
        }
        std::swap(values[s], values[k]);
        std::swap(columns[s], columns[k]);
    }
    if (missing < n) matrix->requireColumn(missing, missing);
    for (int i = 0; i < n; ++i)
        if (rowFlipped_[i] != 0) flippedRows.push_back(i);
    // Without the separate one-based arrays, enterCall and leaveCall shift rowStart and columns in
    // place around the routine.
    if (!oneBasedCopy_) return;
    oneBasedRowStart_.resize(static_cast<std::size_t>(n + 1));
    oneBasedColumns_.resize(static_cast<std::size_t>(nnz));
    int* starts = oneBasedRowStart_.data();
    int* cols = oneBasedColumns_.data();
#pragma omp parallel if (nnz >= 2 * kParallelLoopThreshold)
    {
#pragma omp for schedule(static) nowait
        for (int i = 0; i <= n; ++i) starts[i] = rowStart[i] + 1;
#pragma omp for schedule(static)
        for (int k = 0; k < nnz; ++k) cols[k] = columns[k] + 1;
    }
}

// Loads the routine's vectors, with x as the starting guess. A negated row holds only if its
// right-hand side is negated too: -4 x = 8 becomes 4 x = -8. Each call must be paired with
// leaveCall, which brings the indices back to zero-based.
void MultigridStage::enterCall(double* x, const double* b, bool flipRhs)
{
    const int n = rowCount();
    CPRT_dcopy(n, b, rhs);
    CPRT_dcopy(n, x, solution);
    if (flipRhs)
        for (int r : flippedRows) rhs[r] = -rhs[r];
    if (!oneBasedCopy_) shiftIndices(rowStart, columns, n, entryCount(), 1);
}

void MultigridStage::leaveCall(double* x)
{
    const int n = rowCount();
    // Takes back the shift of enterCall; without it the indices would be one higher at every
    // further solve.
    if (!oneBasedCopy_) shiftIndices(rowStart, columns, n, entryCount(), -1);
    CPRT_dcopy(n, solution, x);
}

double MultigridStage::memoryUsage() { return Allocator::instance().classWithID_(classId).memoryUsage(); }

void MultigridStage::printMemory()
{
    std::cout << std::setw(23) << memoryLabel_ << memoryUsage() / 1024.0 / 1024.0 << " MB\n";
}

void MultigridStage::deallocate()
{
    flippedRows.clear();
    // The kept set-up is found by the address in values, so it has to be released before the array
    // is freed and the pointer cleared.
    releaseKeptSetup();
    Allocator& registry = Allocator::instance();
    registry.clearClass(registry.classWithID_(classId));
    // A null values tells releaseKeptSetup that nothing is held, so a second deallocate skips the
    // release.
    values = solution = rhs = nullptr;
    rowStart = columns = nullptr;
}

AMG::AMG(ParametersForLibrarySolvers* /*parameters*/)
    : MultigridStage("AMG", "AMG setup", "AMG solve", "AMG::factorize() transposing the matrix ...\n", "AMG: ")
{
    // rowStart and columns stay zero-based, as findTransposePositions needs them, while the
    // routine gets its own one-based arrays.
    oneBasedCopy_ = true;
}

// Done here, while the object is still an AMG, so that deallocate reaches this class's
// releaseKeptSetup.
AMG::~AMG() { deallocate(); }

void AMG::releaseKeptSetup()
{
    if (values != nullptr) releaseAMG1R5Setup(values);
}

// Unchanged sizes are recognised by unknowns and valuesLength alone. That is enough: with n equal,
// one entry more raises 5.35 (nnz + n) by more than 5, which truncation cannot hide.
void AMG::initialize(CSRMatrixFormat* pressureMatrix, int /*nRHS*/)
{
    matrix = pressureMatrix;
    Arguments& c = controlBlock;
    c.switchCode = kAMGFirstSwitch;
    const int n = rowCount();
    const int nnz = entryCount();
    // The arrays of a matrix of these sizes are kept, with the hierarchy
    // kept under `values`.
    if (values != nullptr && c.unknowns == n && c.valuesLength == scaled(5.35, nnz + n)) return;
    c.valuesLength = c.columnsLength = scaled(5.35, nnz + n);
    c.rowStartLength = scaled(5.5, n);
    c.solutionLength = c.rhsLength = scaled(2.5, n);
    c.integerWorkLength = 20 * n;
    c.unknowns = n;
    // Has to run while values still holds the old address, under which the set-up is kept.
    releaseKeptSetup();
    Allocator& registry = Allocator::instance();
    AllocatorClass& record = registry.classWithID_(classId);
    registry.allocateIntArray(record, work, c.integerWorkLength);
    registry.allocateIntArray(record, rowStart, c.rowStartLength);
    registry.allocateIntArray(record, columns, c.columnsLength);
    registry.allocateDoubleArray(record, values, c.valuesLength);
    registry.allocateDoubleArray(record, solution, c.solutionLength);
    registry.allocateDoubleArray(record, rhs, c.rhsLength);
    // An empty pattern cannot match n + 1 row starts, so the next factorize works out
    // transposePositions_ again.
    lastRowStart_.clear();
    lastColumns_.clear();
}

// For each entry (i, j) at position k, finds the position of (j, i). A full 2 by 2 matrix, stored
// diagonal first, has columns 0, 1 and 1, 0, which gives positions 0, 3, 2, 1. If one entry has no
// mirror, the list is left empty, and factorize reads that as having no transpose on the same
// pattern.
bool AMG::findTransposePositions()
{
    const int n = rowCount();
    const int nnz = entryCount();
    transposePositions_.resize(static_cast<std::size_t>(nnz));
    for (int i = 0; i < n; ++i)
        for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
            const int j = columns[k];
            int mirror = -1;
            for (int q = rowStart[j]; q < rowStart[j + 1] && mirror < 0; ++q)
                if (columns[q] == i) mirror = q;
            if (mirror < 0) {
                transposePositions_.clear();
                return false;
            }
            transposePositions_[static_cast<std::size_t>(k)] = mirror;
        }
    return true;
}

void AMG::factorize()
{
    SolverTimerScope timer(solveTimer);
    const bool transposed = matrix->matrixMode == kApplyTransposed;
    if (transposed) std::cout << "AMG::factorize() transposing the matrix ...\n";
    const int n = rowCount();
    const int nnz = entryCount();
    Arguments& c = controlBlock;
    // The pattern of the matrix as stored decides whether it has a
    // transpose on its own pattern.
    const bool samePattern = lastRowStart_.size() == static_cast<std::size_t>(n + 1) &&
                             std::equal(lastRowStart_.begin(), lastRowStart_.end(), matrix->rowPointers) &&
                             lastColumns_.size() == static_cast<std::size_t>(nnz) &&
                             std::equal(lastColumns_.begin(), lastColumns_.end(), matrix->columnIndices);
    if (!samePattern) {
        lastRowStart_.assign(matrix->rowPointers, matrix->rowPointers + n + 1);
        lastColumns_.assign(matrix->columnIndices, matrix->columnIndices + nnz);
        // findTransposePositions reads the reordered columns, so the copy comes first. The
        // reordering depends on the pattern alone, so the positions stay valid for later matrices
        // with the same pattern and other values.
        copyMatrix();
        findTransposePositions();
    }
    // Read before the flag changes, so that the kept hierarchy's kind can be compared with the
    // kind wanted now.
    const bool wasTransposedHierarchy = transposedHierarchy;
    if (transposed && transposePositions_.empty()) {
        // No transpose on the same pattern: the transposed matrix itself,
        // set up anew.
        matrix->transpose();
        copyMatrix();
        // values now holds the transposed matrix as an ordinary one with its own row flips, so
        // solve flips the right-hand side and not the solution.
        transposedHierarchy = false;
        reuse.markBuild(values, nnz);
        c.switchCode = kAMGFirstSwitch;
        return;
    }
    copyMatrix();
    transposedHierarchy = transposed;
    // A hierarchy of one kind does not serve the other.
    const bool kept = wasTransposedHierarchy == transposedHierarchy && hasAMG1R5Setup(values, n);
    // choose gets the forward values for both kinds, since the transposed ones replace them only
    // further down.
    const AMGReuseChoice choice = reuse.choose(values, nnz, samePattern, kept);
    if (!transposedHierarchy) {
        c.switchCode = choice == AMGReuseChoice::Build     ? kAMGFirstSwitch
                       : choice == AMGReuseChoice::Refresh ? kAMG1R5RefreshSetup
                                                           : kAMGLaterSwitch;
        return;
    }
    forwardValues_.resize(static_cast<std::size_t>(nnz));
    CPRT_dcopy(nnz, values, forwardValues_.data());
    transposedValues_.resize(static_cast<std::size_t>(nnz));
#pragma omp parallel for schedule(static) if (nnz >= 2 * kParallelLoopThreshold)
    // Entry (i, j) takes the value stored at (j, i). With positions 0, 3, 2, 1 the values 2, -1,
    // 4, 3 become 2, 3, 4, -1. The separate source array is needed because, in place, an entry
    // could be read after it was overwritten.
    for (int k = 0; k < nnz; ++k) transposedValues_[k] = forwardValues_[transposePositions_[k]];
    if (choice == AMGReuseChoice::Build) {
        buildTransposedHierarchy();
        return;
    }
    CPRT_dcopy(nnz, transposedValues_.data(), values);
    c.switchCode = choice == AMGReuseChoice::Refresh ? kAMG1R5RefreshSetup : kAMGLaterSwitch;
}

// Passes the zero-based matrix in its one-based form and returns the routine's error code, which
// starts at 0.
int AMG::call(const double* rhsToUse)
{
    Arguments& c = controlBlock;
    int errorCode = 0;
    AMG1R5_1990(values, oneBasedRowStart_.data(), oneBasedColumns_.data(), solution, rhsToUse, work,
                &c.valuesLength, &c.rowStartLength, &c.columnsLength, &c.solutionLength, &c.rhsLength, &c.integerWorkLength, &c.unknowns,
                &c.matrixKind, &c.switchCode, &c.control16, &c.control17, &c.levelLimit, &c.control19,
                &c.control20, &c.control21, &c.control22, &c.control23, &c.control24, &c.control25, &c.control26,
                &c.control27, &c.control28, &c.control29, &c.control30, &errorCode);
    return errorCode;
}

// Builds the hierarchy on the forward values, then puts the transposed values in their place and
// asks for a refresh, which the next call carries out. It overwrites rhs and solution, so solve
// must run it before enterCall fills them.
void AMG::buildTransposedHierarchy()
{
    const int n = rowCount();
    Arguments& c = controlBlock;
    // A call from a zero start with a zero right-hand side sets up and
    // runs no cycle.
    std::copy(forwardValues_.begin(), forwardValues_.end(), values);
    std::fill(rhs, rhs + n, 0.0);
    std::fill(solution, solution + n, 0.0);
    c.switchCode = kAMGFirstSwitch;
    const int errorCode = call(rhs);
    reportMultigridError(errorCode);
    // Needs the set-up that the call above stored under values, so it cannot come earlier.
    setAMG1R5CycleSweeps(values, kTransposedPreSweeps, kTransposedPostSweeps);
    std::copy(transposedValues_.begin(), transposedValues_.end(), values);
    c.switchCode = kAMG1R5RefreshSetup;
}

void AMG::solve(double* x, const double* b)
{
    Arguments& c = controlBlock;
    const int n = rowCount();
    SolverTimerScope timer(c.switchCode != kAMGLaterSwitch ? solveTimer : setupTimer);
    // The cache of the entry keeps a few hierarchies: one dropped for
    // another caller's is built again.
    if (transposedHierarchy && c.switchCode != kAMGFirstSwitch && !hasAMG1R5Setup(values, n)) {
        // values already holds the transposed entries at this point, so the forward copy is what
        // gets recorded.
        reuse.markBuild(forwardValues_.data(), entryCount());
        buildTransposedHierarchy();
    }
    reuse.countApplication();
    // In the transposed hierarchy the flips are those of its columns: the
    // right-hand side is taken as it is and the solution flipped.
    enterCall(x, b, !transposedHierarchy);
    const int errorCode = call(rhs);
    ++applications;
    cyclesRun += keptAMG1R5Cycles(values);
    leaveCall(x);
    // With D the diagonal matrix of row signs, the stored matrix is the transpose of D A, which is
    // A^T D. The routine returns z with A^T D z = b, so x is D z. If row 0 alone was flipped, z =
    // (5, 6) becomes x = (-5, 6).
    if (transposedHierarchy) {
        const int flips = static_cast<int>(flippedRows.size());
#pragma omp parallel for schedule(static) if (flips >= 2 * kParallelLoopThreshold)
        for (int k = 0; k < flips; ++k) x[flippedRows[k]] = -x[flippedRows[k]];
    }
    // If M z = b, then z / scale solves (scale M) x = b. With M = 4, b = 8 and scale 2, z is 2 and
    // x becomes 1, and 8 * 1 = 8 holds.
    if (reuse.reuseScale != 1.0) {
        const double scale = reuse.reuseScale;
#pragma omp parallel for schedule(static) if (n >= 2 * kParallelLoopThreshold)
        for (int i = 0; i < n; ++i) x[i] /= scale;
    }
    reportMultigridError(errorCode);
    // Later solves reuse the set-up until initialize or factorize sets another code.
    c.switchCode = kAMGLaterSwitch;
}

Samg::Samg(ParametersForLibrarySolvers* /*parameters*/)
    : MultigridStage("Samg", "Samg setup", "Samg solve", "Samg::factorize() transposing the matrix ...\n",
                     "Samg: ")
{
    applySamgLibrarySettings();
}

Samg::~Samg() { deallocate(); }

void Samg::releaseKeptSetup()
{
    if (values != nullptr) releaseSAMGSetup(values);
}

// Allocates anew on every call, unlike AMG, after giving up the set-up kept under the old values.
// For n = 5, 1.1 n truncates to 5 while 6 row starts are written, so m becomes 6.
void Samg::initialize(CSRMatrixFormat* pressureMatrix, int /*nRHS*/)
{
    matrix = pressureMatrix;
    const int n = rowCount();
    // factorize writes n + 1 row starts, more than 1.1 n for n <= 9.
    const int m = std::max(scaled(1.1, n), n + 1);
    const int k = scaled(1.1, entryCount());
    releaseKeptSetup();
    Allocator& registry = Allocator::instance();
    AllocatorClass& record = registry.classWithID_(classId);
    registry.allocateIntArray(record, rowStart, m);
    registry.allocateIntArray(record, columns, k);
    registry.allocateDoubleArray(record, values, k);
    registry.allocateDoubleArray(record, solution, m);
    registry.allocateDoubleArray(record, rhs, m);
}

void Samg::factorize()
{
    // Each factorize asks for a new set-up, which the next solve carries out; there is no
    // comparison with the previous matrix as in AMG.
    controlBlock.switchCode = kSamgFirstSwitch;
    MultigridStage::factorize();
}

void Samg::solve(double* x, const double* b)
{
    Arguments& c = controlBlock;
    {
        SolverTimerScope timer(c.switchCode == kSamgFirstSwitch ? solveTimer : setupTimer);
        enterCall(x, b);
        // The sizes are read straight from the matrix, so they must still be those of the arrays
        // that copyMatrix filled. rowStart and columns are one-based only between enterCall and
        // leaveCall.
        SAMG(&matrix->rows, &matrix->nonzeros, &c.position3, rowStart, columns, values, rhs, solution,
             &c.position9, &c.position10, &c.position11, &c.position12, &c.position13, &c.position14,
             &c.residualBefore, &c.residualAfter, &c.cyclesDone, &c.errorCode, &c.position19, &c.position20,
             &c.position21, &c.position22, &c.switchCode, &c.position24, &c.position25, &c.position26,
             &c.position27, &c.position28, &c.position29, &c.position30);
        leaveCall(x);
        reportMultigridError(c.errorCode);
    }
    // Further solves keep the set-up until the next factorize.
    c.switchCode = kSamgLaterSwitch;
    // A ratio below 1 means the call reduced the residual: 1e-3 after a start of 1e-1 prints 0.01.
    if (libraryVerboseLevel >= kSamgReductionLevel)
        std::cout << " SAMG || J_pp x_p - b_p ||_2 / || J_pp x0_p - b_p ||_2 = " << c.residualAfter / c.residualBefore
                  << "\n";
}

}  // namespace schur
