#pragma once
// What the nonlinear solver needs of the linear system of its model.
//
// The linear system takes the residual vector (one ADscalar per equation:
// the values are the right-hand side, the derivatives the Jacobian rows in
// the global numbering of unknowns), factorises and solves it and leaves the
// solution (one double per unknown and right-hand side) for the updates.
// Built from a linear-solver name by the solver's linear-system hook;
// owned by the nonlinear solver.  Used on the main thread; the system opens
// its own parallel regions.

#include <cstdint>
#include <string>

#include "Formulations/LevelRecord.h"

// Results of factorize and solve.
enum LinearSolveCode : int {
    kLinearSolveSuccess = 1,
    kLinearSolveNotConverged = 32,  // GMRES reached its iteration limit
    kLinearSolveBreakdown = 1024,
};

class NewtonLinearSystem {
public:
    virtual ~NewtonLinearSystem() = default;

    // Factorisation for `rhsCount` right-hand sides: the residual and, when
    // not null, the extra right-hand sides.  kLinearSolveSuccess on success.
    virtual int factorize(int rhsCount, const ADvariableVector& residual, const double* extraRhs) = 0;
    // Solves; the iteration count through `iterations`.
    virtual int solve(int& iterations) = 0;
    // Writes the matrix (the argument selects what).
    virtual void writeMatrix(int mode) = 0;
    // Solution of the last successful solve: rhsCount x unknowns doubles.
    virtual const double* solution() const = 0;

    // While set, the next factorisation recomputes the system's sizes and
    // the solver reconfigures; the same for the facility solve.
    std::uint8_t structureChanged = 1;
    std::uint8_t facilityStructureChanged = 1;
};

// What a linear system is built from.
struct LinearSystemSettings {
    std::string linearSolverName;
    int activeCells = 0;
    int equationsPerCell = 0;
    int unknownsPerCell = 0;
    double tolerance = 0.0;
    int maxIterations = 0;
    int restartIterations = 0;
    // Directory where the solver parameter files are looked up.
    std::string programDirectory;
};
