#pragma once
// Krylov solver of the block linear system: restarted GMRES with right
// preconditioning (GMRES_R) from a zero initial guess, after the set-up of
// its preconditioner on the current system matrix.
//
// Preconditioner types (BlockLinearSystem maps each GMRES solver code to one):
//   0 identity            1 GMRES_BILU0 (block ILU, level 0)
//   2 GMRES_CPR0          3 GMRES_CPRS0      4 GMRES_BILU1 (level 1)
//   5 GMRES_CPR1          6 GMRES_CPRS1      7 GMRES_CPRNF   8 GMRES_CPRCNF
// The preconditioner is created by the first configure and kept; the
// Krylov basis and Hessenberg matrix are allocated once and reused.
//
// Settings: the solver's own (tolerance, iteration limit, restart length)
// and the input data its preconditioners read theirs from, all handed to
// the constructor; nothing is read from the process-wide input.

#include "LinearSolvers/GMRES.h"
#include "LinearSolvers/IterativeSolver.h"

class SimulatorData;

enum PreconditionerType : int {
    kIdentityPreconditioner = 0,
    kBiluLevel0Preconditioner = 1,
    kCprAmgLevel0Preconditioner = 2,
    kCprSamgLevel0Preconditioner = 3,
    kBiluLevel1Preconditioner = 4,
    kCprAmgLevel1Preconditioner = 5,
    kCprSamgLevel1Preconditioner = 6,
    kCprNestedCpuPreconditioner = 7,
    kCprNestedGpuPreconditioner = 8,
};

class BlockGMRESSolver : public IterativeSolver {
public:
    // A restart length below 1 is refused (input error, exit code 1).
    BlockGMRESSolver(int type, double tolerance, int maxIterations, int restart, const SimulatorData& settings);
    ~BlockGMRESSolver() override;

    // 1 when GMRES reached the tolerance, 0 when it did not or the
    // preconditioner set-up failed (then 0 iterations).
    int solve(int& iterations) override;
    void configure(bool cellsChanged, bool wellsChanged) override;
    // Builds the preconditioner of preconditionerType: the identity, BILUPre
    // (types 1, 4) or TrueIMPESPre over the reservoir block of `matrix`
    // (types 2, 3, 5 to 8; setMatrix must have run).  An unknown type ends
    // the run ("Wrong preconditioner choice for BlockGMRESSolver", exit
    // code -1).
    void createPreconditioner();
    // The preconditioner as a whole-system one (null for the identity).
    SystemPreconditioner* systemPreconditioner() const { return systemPreconditioner_; }

    bool cellsChanged = true;
    bool wellsChanged = true;
    int restart;
    GmresWorkspace krylov;
    const SimulatorData& settings;

private:
    SystemPreconditioner* systemPreconditioner_ = nullptr;
};
