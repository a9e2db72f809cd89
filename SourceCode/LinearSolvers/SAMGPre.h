#pragma once
// Algebraic-multigrid pressure stage of the CPR preconditioner over the
// SAMG entry (first-stage kind 2): one V-cycle from zero per application.
//
// setupFromA copies the pressure matrix into one-based compressed rows and
// negates every row whose diagonal (its first entry) is negative; solve
// negates the same right-hand-side entries, so the result solves P x = b.
// The stage switch tells the library how much of its set-up to redo: a full
// set-up (kFullSetup) after a set-up with a new matrix size or at the first
// Newton iteration of a time step, new interpolation and coarse operators on
// the kept splitting (kReuseCoarsening) after a same-size set-up at a later
// Newton iteration, the kept set-up (kReuseSetup) after any application.
// The complexities of every full set-up are summed and their averages
// written at destruction ("Average a_cmplx = ..., g_cmplx = ..., w_avrge =
// ...", 4 significant digits; nothing when no full set-up took place).
//
// Rows are split into T fixed ranges [t n / T, (t + 1) n / T), T being the
// run's thread count at construction; range t keeps its own list of negated
// rows.  The set-up and the right-hand-side copy walk the ranges in OpenMP
// loops, so any team size gives the same partition in both.
//
// Storage: the arrays hold the largest matrix seen so far; a set-up with a
// larger matrix (a pressure matrix with well rows) regrows them to its exact
// size.  The library keeps its hierarchy under the address of `values`; it
// is released when that array moves or the stage is destroyed.
//
// Timers "  SAMG prec. setup", "  SAMG first solve", "  SAMG other solve".
// Serial code; one caller at a time.

#include <vector>

#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/SolverTimer.h"

// The process-wide SAMG settings that every SAMG stage makes at construction
// (the simulator's pressure stage and the adjoint's library stage alike).
void applySamgLibrarySettings();

class SAMGPre : public Preconditioner {
public:
    SAMGPre(int nRowsCapacity, int nnzCapacity);
    ~SAMGPre() override;
    SAMGPre(const SAMGPre&) = delete;
    SAMGPre& operator=(const SAMGPre&) = delete;

    // Always 0.
    int setupFromA(CompRowMatrix& P) override;
    void solve(const MV_Vector_double& b, MV_Vector_double& x) override;

    enum StageSwitch : int {
        kFullSetup = 41,
        kReuseCoarsening = 31,
        kReuseSetup = 11,
    };

    SolverTimer setupTicks;
    SolverTimer firstSolveTicks;
    SolverTimer otherSolveTicks;
    std::vector<double> values;
    std::vector<double> rhs;
    std::vector<int> rowStarts;
    std::vector<int> columns;
    int nRows = 0;
    int nnz = 0;
    // Per row range: its negated rows (capacity: the range's length).
    std::vector<std::vector<int>> negatedRows;
    int stageSwitch = kFullSetup;
    double complexitySums[3] = {0.0, 0.0, 0.0};
    int complexityCount = 0;

private:
    void ensureCapacity(int rows, int entries);
    int rangeBegin(int t) const;

    int rangeCount_;
};
