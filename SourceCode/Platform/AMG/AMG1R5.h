#pragma once
// AMG1R5_1990: the classic one-call algebraic-multigrid routine's entry,
// served by this platform's RugeStuebenAMG.
//
// One call sets up (or reuses) a multigrid hierarchy for the matrix in
// one-based compressed-row form and runs V-cycles on A u = f.  Every
// argument is passed by address, integers are 32-bit.  The arguments that
// this implementation reads (the controls it honours):
//   values, rowStarts, columns  the matrix, counted from 1 (nRows + 1 row
//                               starts); every row stores its diagonal
//                               first, and no diagonal is negative (a zero
//                               one is accepted); the order of the other
//                               entries of a row is free
//   solution                    u: the initial guess in, the result out
//   rhs                         f
//   the six lengths             room of values, rowStarts, columns,
//                               solution, rhs and integerWork: the matrix
//                               must fit and integerWork must hold nRows
//                               ints (errors 1 to 6)
//   nRows                       number of unknowns
//   stageSwitch                 kAMG1R5NewSetup: set up anew from the matrix
//                               given, then cycle; kAMG1R5ReuseSetup: cycle
//                               with the set-up kept for this value array
//                               (set up first if there is none for a matrix
//                               of this size); kAMG1R5RefreshSetup:
//                               recompute the coarse operators of the kept
//                               set-up from the new values on its splittings
//                               and interpolations
//                               (AMGSetupMode::RefreshValues; a new set-up
//                               when none is kept or the pattern differs),
//                               then cycle
//   levelLimit                  most levels; 0 for the default (25)
//   firstApproximation          its last decimal digit: 1
//                               (kAMG1R5ZeroFirstApproximation) starts
//                               from u = 0, any other digit from the u
//                               given
//   cycleControl                its last decimal digit is the most
//                               V-cycles (0 counts as 1)
//   tolerance                   > 0: the cycles stop once ||f - A u||_2 is
//                               at most tolerance times that of the first
//                               approximation; <= 0: all of them run
//   errorCode                   0 or one of the codes below
// A call that sets up (kAMG1R5NewSetup, kAMG1R5RefreshSetup, or a reuse
// without a kept set-up) tests its tolerance, and so does the first call
// after it that runs a cycle; a later kAMG1R5ReuseSetup call with the same
// cycle control and tolerance as that first one runs as many cycles as it
// did, without a test, while one with other controls tests its own.  So the
// reusing applications of one set-up are one fixed affine map of u and f (a
// fixed linear operator of f from a zero start), whatever the tolerance, as
// a preconditioner that a Krylov method applies must be; a call that stops
// on its tolerance is not linear in f (AMGEntryCycles.h).  Not honoured, accepted for call compatibility: the
// other digits of the first-approximation and cycle controls (the cycle is
// always a V-cycle, the criterion the residual's 2-norm), the matrix kind,
// output and print controls, coarsening, smoothing, coarse-solver and
// interpolation controls; the method is that of RugeStuebenAMG with its
// default settings.  integerWork is not written.  The set-up is kept under
// the address of `values` (see AMGSetupCache.h); call releaseAMG1R5Setup
// when that array is freed.
//
// A call that cycles with a kept set-up reads nothing of the matrix but its
// sizes: the order of its row starts, its diagonals and its columns are
// checked only by a call that sets up.  Errors leave solution unchanged.
// Threading: call from serial code; the
// work inside uses the OpenMP threads.

// The last digit of the first-approximation control that starts from zero.
constexpr int kAMG1R5ZeroFirstApproximation = 1;

enum AMG1R5StageSwitch : int {
    kAMG1R5RefreshSetup = 1,
    kAMG1R5ReuseSetup = 3,
    kAMG1R5NewSetup = 4,
};

enum AMG1R5ErrorCode : int {
    kAMG1R5DiagonalNotFirst = -13,
    kAMG1R5Ok = 0,
    kAMG1R5ValuesTooShort = 1,
    kAMG1R5RowStartsTooShort = 2,
    kAMG1R5ColumnsTooShort = 3,
    kAMG1R5SolutionTooShort = 4,
    kAMG1R5RhsTooShort = 5,
    kAMG1R5IntegerWorkTooShort = 6,
    kAMG1R5DiagonalNotPositive = 14,
    kAMG1R5BadRowStarts = 15,
    kAMG1R5BadColumns = 16,
    kAMG1R5BadStageSwitch = 17,
    kAMG1R5BadLevelLimit = 18,
};

void AMG1R5_1990(const double* values, const int* rowStarts, const int* columns, double* solution,
                 const double* rhs, int* integerWork, const int* valuesLength, const int* rowStartsLength,
                 const int* columnsLength, const int* solutionLength, const int* rhsLength,
                 const int* integerWorkLength, const int* nRows, const int* matrixKind, const int* stageSwitch,
                 const int* outputControl, const int* printControl, const int* levelLimit,
                 const int* firstApproximation, const int* cycleControl, const double* tolerance,
                 const int* coarseningControl, const int* downSmoothing, const int* coarseSolverControl,
                 const int* upSmoothing, const double* realControl26, const double* realControl27,
                 const double* realControl28, const int* interpolationControl, const int* truncationControl,
                 int* errorCode);

// Drops the set-up kept for the value array `values`.
void releaseAMG1R5Setup(const double* values);

// The V-cycles that a reusing call with the controls of the first cycling
// call after the set-up kept for `values` runs (the count that call ran);
// 0 when none is kept or recorded.
int keptAMG1R5Cycles(const double* values);

// The smoothing sweeps before and after the coarse correction of the
// V-cycles run with the set-up kept for `values` (1 and 1 after a new
// set-up), from the next call on; a refresh of that set-up keeps them, a
// new set-up brings back the defaults.  The cycle count recorded for the
// set-up is dropped: the next cycling call tests its tolerance again.
// Nothing happens when no set-up is kept for `values`.
void setAMG1R5CycleSweeps(const double* values, int preSweeps, int postSweeps);

// Whether a set-up of nRows unknowns is kept for the value array `values`
// (the cache keeps a few; a caller that relies on an old set-up checks
// that it has not been dropped for another caller's).
bool hasAMG1R5Setup(const double* values, int nRows);
