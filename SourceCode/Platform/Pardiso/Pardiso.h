#pragma once
// Our own sparse direct solver with the PARDISO calling interface.
//
// The program calls its direct solver through the two entry points
// PARDISOINIT and PARDISO, with the usual handle, control arrays and phases.
// This is our implementation of that interface, written over SuperLU
// (sequential, double precision); it is the only header its callers include.
//
// Matrix: real, square, n x n, in compressed sparse rows with ONE-based
// indices: ia has n + 1 entries (ia[0] == 1, ia[n] - 1 == nnz), ja and a have
// nnz entries; the column indices of a row must be distinct (any order).
// With iparm(35) = 1 the same arrays are ZERO-based (ia[0] == 0,
// ia[n] == nnz): a caller's 0-based matrix is passed as it is, never shifted.
// Matrix types: 11 (real nonsymmetric) and 1 (real structurally symmetric,
// stored in full); other types are rejected with error -1.
// Right-hand sides: nrhs vectors of n values stored one after the other
// (vector k from position k * n) in b; the solutions go to x in the same
// layout; b is never written.
//
// The matrix arrays are only read during a call and are never kept: the
// analysis keeps its own copy of the pattern, a factorization its own copy of
// the values.  A factorization (phases 22, 23) must pass the pattern of the
// last analysis (checked: a different one gives error -1); a solution (phase
// 33) works with the matrix of its factorization and reads only n of the
// matrix arguments.
//
// Phases (`phase`):
//   11 analysis (fill-reducing column ordering of the pattern; a pattern
//      close to the one the handle's ordering was made for keeps it:
//      SparsePattern::orderUnlessSimilar);
//   12 analysis and numerical factorization;   13 ... and solution;
//   22 numerical factorization;                23 ... and solution;
//   33 solution with the factors of matrix number mnum;
//    0 release the factors of matrix number mnum (the analysis stays);
//   -1 release everything the handle holds.
// Up to maxfct factorizations of the analysed pattern are kept at once;
// mnum (1 <= mnum <= maxfct) selects the one a phase works on.
//
// Control entries read (iparm(k) is iparm[k - 1], dparm(k) is dparm[k - 1]):
//   iparm(1)  0: the tuning entries (2, 8, 11) take the defaults below
//             whatever they hold; the entries that select the system solved
//             and the reports asked for (12, 18, 19, 26) are always honoured.
//   iparm(2)  fill-reducing ordering: 0 minimum degree on the pattern of
//             A + A^T, 2 (the default) and 3 METIS nested dissection of
//             A + A^T, factorized with pivots kept on the diagonal while
//             they are not too small (SuperLUFactors.h), any other value
//             COLAMD (column approximate minimum degree, the ordering suited
//             to LU with partial pivoting).
//   iparm(5)  must be 0: a user permutation is not supported (error -1).
//   iparm(8)  maximal number of iterative-refinement steps of a solution.
//   iparm(11) 0 no scaling, otherwise row and column equilibration before
//             the factorization.
//   iparm(12) 0 solves A x = b, 1 (or 2) solves A^T x = b with the same
//             factors; any other value: error -1.
//   iparm(26) 0 full solution, 1 forward stage only, 2 backward stage only:
//             the backward stage applied to the forward stage's result gives
//             the full solution (without iterative refinement).
//   iparm(35) 0 one-based, 1 zero-based matrix indices; any other value:
//             error -1.  Read by every phase that passes the matrix.
//   iparm(32) 1 reports, after every solution, the relative residual
//             max_k |b_k - op(A) x_k|_2 / |b_k|_2 in dparm(34) and the number
//             of solves made per right-hand side (1 + refinement steps) in
//             dparm(35).  The solution itself is always the direct one.
// Entries accepted without effect (the factorization pivots as iparm(2)
// says, in double precision, sequentially): iparm(3), 4, 10, 13, 21, 28,
// 29 and dparm(2), 5, 7.
// Entries written:
//   iparm(7)  iterative-refinement steps made by the last solution (largest
//             over the right-hand sides);
//   iparm(14) perturbed pivots: always 0 (pivots are never perturbed; an
//             exactly zero pivot fails with error -4);
//   iparm(15) kilobytes of the analysis; iparm(16) kilobytes kept between
//             calls for the pattern and the matrix values; iparm(17)
//             kilobytes of the factors (all three after every phase);
//   iparm(18) non-zeros of L and U, when negative on entry to a
//             factorization; iparm(19) millions of floating-point
//             operations of the factorization, when negative on entry;
//   dparm(34), dparm(35) as said under iparm(32).
//
// Error codes (`error`, 0 on success): the PardisoError values below.  A
// singular matrix (an exactly zero pivot, an all-zero row or column) or a
// matrix holding a NaN or an infinity fails its factorization with -4 and
// leaves no factors; a later solution with that mnum then fails with -1.
// Running out of memory gives -2.
//
// msglvl 1 writes a line of statistics to standard output after every
// factorization; 0 writes nothing.
//
// The handle pt (64 pointers) must be set up by PARDISOINIT before its first
// PARDISO call; PARDISOINIT allocates nothing, so a handle that never reaches
// an analysis needs no release.  Calls on one handle must not overlap; every
// handle is independent of the others.

#include <string>

enum PardisoError : int {
    kPardisoSuccess = 0,
    kPardisoInputInconsistent = -1,
    kPardisoNotEnoughMemory = -2,
    kPardisoReorderingProblem = -3,
    kPardisoZeroPivot = -4,
    kPardisoInternalError = -5,
    kPardisoPreorderingFailed = -6,
    kPardisoDiagonalMatrixProblem = -7,
    kPardisoIntegerOverflow = -8,
    kPardisoKrylovMaxIterations = -100,
    kPardisoKrylovNoConvergence = -101,
    kPardisoKrylovError = -102,
    kPardisoKrylovBreakdown = -103,
};

enum PardisoPhase : int {
    kPardisoReleaseAll = -1,
    kPardisoReleaseFactors = 0,
    kPardisoAnalysis = 11,
    kPardisoAnalysisFactorization = 12,
    kPardisoAnalysisFactorizationSolution = 13,
    kPardisoFactorization = 22,
    kPardisoFactorizationSolution = 23,
    kPardisoSolution = 33,
};

enum PardisoMatrixType : int {
    kPardisoRealStructurallySymmetric = 1,
    kPardisoRealNonsymmetric = 11,
};

// Values of PARDISOINIT's solver argument and of iparm(32).
enum PardisoSolverKind : int {
    kPardisoSparseDirect = 0,
    kPardisoMultiRecursiveIterative = 1,
};

// Values of iparm(26).
enum PardisoSolveStage : int {
    kPardisoFullSolve = 0,
    kPardisoForwardStage = 1,
    kPardisoBackwardStage = 2,
};

// Numbers (1-based, as in iparm(k)) of the iparm entries used here.
enum PardisoIparm : int {
    kIparmUseOwnValues = 1,
    kIparmOrdering = 2,
    kIparmThreads = 3,
    kIparmPreconditionedCgs = 4,
    kIparmUserPermutation = 5,
    kIparmRefinementStepsMade = 7,
    kIparmMaxRefinementSteps = 8,
    kIparmPivotPerturbation = 10,
    kIparmScaling = 11,
    kIparmTransposed = 12,
    kIparmMatchings = 13,
    kIparmPerturbedPivots = 14,
    kIparmAnalysisMemory = 15,
    kIparmPermanentMemory = 16,
    kIparmFactorMemory = 17,
    kIparmFactorNonzeros = 18,
    kIparmFactorMflops = 19,
    kIparmSymmetricPivoting = 21,
    kIparmSolveStage = 26,
    kIparmParallelOrdering = 28,
    kIparmSinglePrecision = 29,
    kIparmSolverKind = 32,
    kIparmZeroBasedIndices = 35,
};

// Numbers (1-based, as in dparm(k)) of the dparm entries used here.
enum PardisoDparm : int {
    kDparmKrylovTolerance = 2,
    kDparmDropTolerance = 5,
    kDparmFillBound = 7,
    kDparmRelativeResidual = 34,
    kDparmIterations = 35,
};

constexpr int kPardisoHandleSize = 64;
constexpr int kPardisoParameterCount = 64;

// Clears the handle and fills iparm with the defaults of this
// implementation (iparm(1) 1, iparm(2) 2, iparm(3) 1, iparm(10) 13,
// iparm(11) 1, iparm(21) 1, iparm(32) = solver, every other entry 0) and
// dparm with zeros.  error: 0, or -1 for an unsupported matrix type (the
// arrays are filled all the same).
void PARDISOINIT(void* pt[], const int* mtype, const int* solver, int iparm[],
                 double dparm[], int* error);

// One call of the given phase (see above).  Arguments that a phase does not
// use (the matrix for phases 0 and -1, b and x for phases 11, 12 and 22) may
// be anything, null included.  perm is never read.
void PARDISO(void* pt[], const int* maxfct, const int* mnum, const int* mtype,
             const int* phase, const int* n, const double* a, const int* ia,
             const int* ja, int* perm, const int* nrhs, int iparm[],
             const int* msglvl, const double* b, double* x, int* error,
             double dparm[]);

// The explanation of an error code as the solvers' error reports print it:
// one line ending in "\n" ("zero pivot, numerical factorization or iterative
// refinement problem\n" for -4, ...), or the empty string for a code that has
// none.
const std::string& pardisoErrorText(int error);
