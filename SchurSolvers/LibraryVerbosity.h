#pragma once
// The process-wide verbosity of the transposed-system library.
//
// The library writes its messages straight to standard output (never
// through the Logger); the adjoint code captures standard output around the
// library's work and files the text in the log.  Which messages appear is
// decided by this one level, set by the transposed-solver set-up from the
// optimisation settings and 0 until then.  Main thread only.

namespace schur {

// Level at which the CSR matrices report their clearing.
inline constexpr int kMatrixClearingLevel = 3;
// Level at which solvers and preconditioners report their clearing.
inline constexpr int kSolverClearingLevel = 3;
// Level at which the Allocator reports every array it frees.
inline constexpr int kAllocatorReportLevel = 5;

extern int libraryVerboseLevel;

}  // namespace schur
