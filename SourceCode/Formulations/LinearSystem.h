#pragma once
// Interface through which the Newton solver hands the residual and Jacobian
// of one Newton iteration to a linear system and gets the Newton update back.
//
// Numbering shared with the Newton solver: the full unknown vector and the
// residual have nUnknowns rows; cell i owns rows i * nEquations ..
// i * nEquations + nEquations - 1 (its nPrimary conservation equations
// first, then its secondary equations), and the facility rows follow from
// row nCells * nEquations on, well after well in the facility manager's
// order.  The residual's ADscalar derivatives are the Jacobian rows in the
// model's compact unknown numbering (LevelRecordSet).
//
// Result codes of factorize, solve and solveForFacilitySolution.
// The Newton solver owns its linear system and deletes it through the
// virtual destructor.

#include <cstdint>
#include <string>
#include <vector>

#include "Common/LargeArrays.h"

namespace ovrix { class ADvector_T; }
class SimulatorData;
class FacilityList;
struct ConnectionFluxBlocks;
struct ConnectionGraph;
struct LevelRecord;
struct LevelRecordSet;

// What the held solves of a system have cost since it was made (see
// LinearSystem::heldSolveCounts).
struct HeldSolveCounts {
    long long solves = 0;
    // Solves that factorized their matrix.
    long long factorizations = 0;
    // Krylov iterations of the solves that reused the factors of another
    // matrix.
    long long iterations = 0;
};

enum LinearSolveResult : int {
    kLinearSolveSuccess = 1,
    kLinearSolveSchurFailure = 16,      // a failed Schur elimination while extracting
    kLinearSolveNotConverged = 32,      // GMRES did not converge or its set-up failed
    kLinearSolveDirectSolverFailure = 64,  // the direct solver could not factorize or solve
                                           // (singular matrix, NaN entries, out of memory)
    kLinearSolveBreakdown = 1024,       // breakdown of the adaptive-implicit reduction
};

class LinearSystem {
public:
    LinearSystem(int kind, int nCells, int nPrimary, int nEquations)
        : kind(kind), nCells(nCells), nPrimary(nPrimary), nEquations(nEquations)
    {
    }
    virtual ~LinearSystem() = default;
    LinearSystem(const LinearSystem&) = delete;
    LinearSystem& operator=(const LinearSystem&) = delete;

    // graph: the reservoir's cell stencil; implicitCount / implicitFlags: the
    // adaptive-implicit controller's per-cell implicit-unknown counts and
    // optional per-unknown flags (valid as long as the system);
    // nFacilityUnknowns / nFacilityEquations: the facility manager's totals.
    virtual void initialize(const ConnectionGraph& graph, const int* implicitCount,
                            const std::uint8_t* implicitFlags, int nFacilityUnknowns, int nFacilityEquations,
                            std::vector<LevelRecord>& levelRecords) = 0;
    // Takes the Jacobian and right-hand side from the AD residual (and, for
    // the CSR system, nRhs extra right-hand sides from rhsArray).
    virtual int factorize(int nRhs, ovrix::ADvector_T& residual, const double* rhsArray) = 0;
    // Solves; `solution` then holds x of J x = r in the full numbering.
    virtual int solve(int& iterations) = 0;
    // Gives back the memory that only the last solve needed (the Krylov
    // basis of an iterative solver); the next solve writes it again.
    virtual void releaseSolveScratch() {}
    // Storage of the assembly whose values are dead until the next assembly:
    // the next solve may keep its scratch there (the Krylov basis of an
    // iterative solver) instead of in memory of its own.  The loan ends with
    // releaseSolveScratch.
    virtual void borrowSolveScratch(const LentStorage&) {}
    // Solves the facility rows only; the wells read their update from the
    // facility rows of `solution`.
    virtual int solveForFacilitySolution(ovrix::ADvector_T& residual) { return kLinearSolveSuccess; }
    virtual void writeMatrix(const std::string& name) = 0;
    // After initialize: gives the wells (the facility manager's list, in its
    // order) their handlers in this system.  The block system makes one for
    // every perforated well, replacing the one the well holds, and keeps
    // their pressure-stage records; the CSR system needs none and leaves
    // the wells as they are.
    virtual void createMLSBHandlers(const FacilityList& wells, LevelRecordSet& variables) {}
    // After createMLSBHandlers: where the wells' rows lie (the CSR system
    // places their unknowns; the block system keeps its handlers instead).
    virtual void attachFacilities(const FacilityList& wells) {}
    // ---- Held systems -------------------------------------------------------
    // A system that can build several systems, factorize them together
    // (on the run's threads) and solve each later: the adjoint's transposed
    // direct solve, whose Jacobians do not depend on the multipliers.
    virtual bool holdsSystems() const { return false; }
    // Builds the matrix of `residual` as factorize does (for nRhs
    // right-hand sides given later) and keeps it in `slot`.
    virtual int holdSystem(int slot, int nRhs, ovrix::ADvector_T& residual) { return kLinearSolveDirectSolverFailure; }
    // Factorizes every held system not yet factorized.
    virtual void factorizeHeldSystems() {}
    // Solves the system of `slot` for its nRhs right-hand sides (layout of
    // factorize's rhsArray, nUnknowns of the held system each) into x (same
    // layout; zeros after a failure) and frees the slot.
    virtual int solveHeldSystem(int slot, const double* rhs, double* x) { return kLinearSolveDirectSolverFailure; }
    // The largest factorization of a held system so far, bytes (0 before
    // the first solve).
    virtual double heldFactorBytes() const { return 0.0; }
    // On (the default of a system that holds systems): a held system is
    // factorized only when its solve needs it, and is otherwise solved
    // iteratively with the factors of the last one factorized, to a
    // residual near a direct solve's.  Off: every held system is
    // factorized (together, by factorizeHeldSystems) and solved directly.
    virtual void reuseHeldFactorizations(bool on) {}
    virtual HeldSolveCounts heldSolveCounts() const { return {}; }

    // True for a system that adds connectionFluxBlocks (when active) to the
    // cell rows while it takes the Jacobian from the residual.
    virtual bool readsConnectionFluxBlocks() const { return false; }

    // The reservoir's connection flux derivatives kept beside the residual
    // (ConnectionFluxBlocks.h), set before initialize; null: none.
    const ConnectionFluxBlocks* connectionFluxBlocks = nullptr;

    std::int32_t kind;
    std::int32_t nCells;
    std::int32_t nPrimary;
    std::int32_t nEquations;
    std::int32_t nRightHandSides = 0;
    std::int32_t nUnknowns = 0;
    std::vector<double> solution;
    bool cellsChanged = true;
    bool wellsChanged = true;
};

// Creates the linear system of `name` (LINEAR keyword): the CSR system for
// the direct-solver names, the block system for the GMRES names.
LinearSystem* createLinearSystem(const std::string& name, int nCells, int nPrimary, int nEquations,
                                 double tolerance, int maxIterations, int restart,
                                 const std::string& programDirectory, SimulatorData& settings);
