#pragma once
// Tolerances and per-iteration records of the residual tests of the Newton
// loop.
//
// Rows of the residual: cell c owns rows c*u ... c*u + u - 1 (u unknowns per
// cell); the first e of them (e conservation equations per cell) are its
// conservation equations (group TR), the rest its other equations (group
// FG).  The rows of a well follow the cell rows at the well's own offset,
// one per well unknown (group W).  A residual is measured scaled by its
// row's residual scale; a conservation row counts only when its scale is
// above the cell's limit 1e-4 * PV * DENSITY_TOT (from the cell's level-0
// property row), every other row only when its scale is above 1e-6.
//
// A row whose scale or residual is not a number is always measured, and a
// residual that is not a number is larger than every number: a broken state
// can never pass a test.
//
// checkRhsFull runs one parallel region (cells, then wells, static
// schedule) with per-thread maxima merged in one critical section; the other
// tests are serial.  Counts come from GlobalCounts (active cells, unknowns
// and conservation equations per cell) and CellPropertyLayout.

#include <cstdint>
#include <span>
#include <vector>

#include "Formulations/LevelRecord.h"
#include "ovrix/ADscalar.h"

// Results of checkRhsFull.
enum ResidualTestResult : int {
    kResidualNotConverged = 4,
    kResidualStationary = 8,
    kResidualConverged = 512,
};

// Results of the full test at one Newton iteration.
struct IterationRecord {
    int rowTR = 0;      // global row of normTR
    int rowFG = 0;      // global row of normFG
    int wellW = 0;      // position in the well list of normW
    int equationW = 0;  // row within that well
    double normTR = 0.0;
    double normFG = 0.0;
    double normW = 0.0;
};

// The rows of one well: its first row and its number of unknowns.
struct WellRowRange {
    std::int64_t offset = 0;
    int count = 0;
};

class ResidualCheck {
public:
    // Tolerances of the cell conservation equations, the other cell
    // equations and the well equations.
    double tolTR = 1e-4;
    double tolFG = 1e-4;
    double tolW = 1e-6;
    // One record per Newton iteration number 0 ... n.
    std::vector<IterationRecord> records;

    // n + 1 records (new ones zero, surplus dropped) and the tolerances.
    void setup(int n, double tr, double fg, double w);

    // The full test of iteration Statistics::stepNewtonIterations: the
    // largest scaled residual of each group with its row goes to that
    // iteration's record and to Statistics.  kResidualConverged when all
    // three are below their tolerances (strictly); kResidualStationary when
    // an earlier record of the step had the same TR row and a TR norm within
    // 1 % of the current one; kResidualNotConverged otherwise.
    ResidualTestResult checkRhsFull(const LevelRecordSet& levels, std::span<const ovrix::ADscalar> residual,
                     std::span<const double> residualScale, std::span<const WellRowRange> wells);

    // Well rows only (active cells x u up to numEquations - 1): false as soon
    // as a row with scale above 1e-6 has a scaled residual above tolW.
    bool checkFacilityResidual(std::span<const ovrix::ADscalar> residual, std::span<const double> residualScale,
                               int numEquations) const;

    // One value per active cell: the largest scaled residual of its rows
    // (well rows are not visited).
    void computeCellResidualMaxima(const LevelRecordSet& levels, std::span<const ovrix::ADscalar> residual,
                                   std::span<const double> residualScale, std::vector<double>& maxima) const;
};
