#pragma once
// SAMG: the algebraic-multigrid library's solver entry, parameter setters
// and complexity query, served by this platform's RugeStuebenAMG.
//
// All arguments are passed by address; integers are 32-bit.
//
// Setters: each records one process-wide library setting.  SAMG_SET_LEVELX
// limits the number of levels (0 or less: the default, 25); the others are
// recorded and do not change the method, which is that of RugeStuebenAMG
// with its default settings.
//
// SAMG reads (the controls it honours):
//   nRows, nnz                  size of the matrix (nnz must equal
//                               rowStarts[nRows] - 1)
//   rowStarts, columns, values  the matrix, counted from 1; every row stores
//                               its diagonal first, and no diagonal is
//                               negative (a zero one is accepted)
//   rhs, solution               f, and u: the initial guess in, the result
//                               out
//   firstApproximation          kSAMGZeroFirstApproximation (1) starts from
//                               u = 0, any other value from the u given
//   cycleControl                its last three decimal digits are the most
//                               V-cycles (0 counts as 1)
//   tolerance                   > 0: the cycles stop once ||f - A u||_2 is
//                               at most tolerance times that of the first
//                               approximation; <= 0: all of them run
//   stageSwitch                 first of its two digits: kSAMGNewSetup (or 5)
//                               set up anew from the matrix given;
//                               kSAMGReuseCoarsening (or 2) keep the strength
//                               graphs and splittings of the set-up kept for
//                               this value array and rebuild interpolation
//                               and coarse operators from the new values;
//                               kSAMGReuseSetup cycle with the kept set-up.
//                               Without a kept set-up for a matrix of this
//                               size each sets up anew.
// and writes:
//   residualBefore, residualAfter  ||f - A u||_2 of the first approximation
//                                  and after the cycles
//   cyclesDone                     V-cycles run (none when the first
//                                  approximation is exact)
//   errorCode                      0 or an AMG1R5ErrorCode (-13, 14, 15, 16,
//                                  17)
// A call of one cycle, or with a tolerance of 0, is one fixed affine map of
// u and f (a linear operator of f from a zero start); one that may stop
// early on its tolerance is not linear in f (AMGEntryCycles.h).  Not
// honoured, accepted for call compatibility: the other arguments (the
// cycle is always a V-cycle, the criterion the residual's 2-norm).  The set-up is kept under the address of
// `values` (see AMGSetupCache.h); call releaseSAMGSetup when that array is
// freed.  Errors leave solution unchanged.
//
// SAMG_GET_COMPLEXITIES(count, complexities) writes the first
// min(*count, kSAMGComplexityEntries) entries of complexities for the last
// full set-up made by SAMG: entry kSAMGOperatorComplexity (stored entries
// of all levels over those of A), kSAMGGridComplexity (rows of all levels
// over the rows of A) and kSAMGAverageWeights (entries per interpolation
// row), the others 0.
//
// Threading: call from serial code; the work inside uses the OpenMP threads.

// The first-approximation control that starts from zero.
constexpr int kSAMGZeroFirstApproximation = 1;

enum SAMGStageDigit : int {
    kSAMGReuseSetup = 1,
    kSAMGReuseCoarsening = 3,
    kSAMGNewSetup = 4,
};

enum SAMGComplexityEntry : int {
    kSAMGOperatorComplexity = 0,
    kSAMGGridComplexity = 5,
    kSAMGAverageWeights = 7,
    kSAMGComplexityEntries = 8,
};

void SAMG(const int* nRows, const int* nnz, const int* systemKind, const int* rowStarts, const int* columns,
          const double* values, const double* rhs, double* solution, const int* unknownMap,
          const int* unknownMapLength, const int* pointMap, const int* pointMapLength, const int* matrixKind,
          const int* scaling, double* residualBefore, double* residualAfter, int* cyclesDone, int* errorCode,
          const int* solverKind, const int* firstApproximation, const double* tolerance, const int* cycleControl,
          const int* stageSwitch, const double* operatorComplexityHint, const double* gridComplexityHint,
          const double* interpolationComplexityHint, const double* weightsHint, const double* checkTolerance,
          const int* dumpControl, const int* outputControl);

void SAMG_GET_COMPLEXITIES(const int* count, double* complexities);

void SAMG_SET_MODE_MESS(const int* value);
void SAMG_SET_ECG(const double* value);
void SAMG_SET_EWT(const double* value);
void SAMG_SET_ETR(const double* value);
void SAMG_SET_LEVELX(const int* value);
void SAMG_SET_NPTMN(const int* value);
void SAMG_SET_NRD(const int* value);
void SAMG_SET_NRU(const int* value);
void SAMG_SET_NRC(const int* value);
void SAMG_SET_NCG(const int* value);
void SAMG_SET_NWT(const int* value);
void SAMG_SET_NTR(const int* value);
void SAMG_SET_NP_OPT(const int* value);
void SAMG_SET_NCGRAD_DEFAULT(const int* value);

// Drops the set-up kept for the value array `values`.
void releaseSAMGSetup(const double* values);
