#pragma once
// Two-stage constrained-pressure-residual (CPR) preconditioner of the block
// system, with a true-IMPES pressure matrix.
//
// Works on the reduced system: cell c keeps v_c implicit unknowns (the first
// its pressure) at rowOffsets[c]; the wells' unknowns follow from
// rowOffsets[nCells], one stretch per facility in the order of the facility
// part.
//
// Set-up: the column sums of every cell's non-pressure columns (over its own
// diagonal block and the blocks of the cells that couple to it) give, per
// cell d, multipliers m_d = row 0 of D_d(1:v, 1:v) times the inverse of its
// lower-right part; weighting the cell's equations by (1, -m_d) removes the
// non-pressure unknowns from its pressure equation.  The pressure matrix P
// (pattern: buildPressureMatrixPattern) holds, with the opposite sign of the
// equations, the weighted pressure columns of the cells, and, per well
// coupling record E of the block system, either a row and column of its
// own (multiplied by the record weight w_E) or, with eliminateWells, the
// Schur complement of the record's pressure unknown added into the cell
// rows.  The first stage (AMG1R5 or SAMG multigrid, or the nested
// factorisation of MPNFPre) is set up on P, the
// second stage (BILUPre of level 0 or 1) on the whole system.
//
// Application: restrict the residual to P's right-hand side, solve with the
// first stage from a zero start, prolong the pressure correction (cell
// pressures, and the record weights h times each record's pressure for the
// well unknowns; every other unknown 0), then add the second stage's answer
// for the remaining residual b - A x.
//
// Mended behaviour: a cell whose non-pressure block is singular reports the
// breakdown and fails the set-up, and its row of P is still defined (its
// first equation alone); the first stage always starts from a zero
// solution, so a stage that fails or does nothing contributes zero; well
// records that share cells are added into P in record order on one thread;
// a record listing a cell twice adds both entries into one position of P; a
// record without a pressure derivative (D = 0) stays decoupled.  The
// structure is rebuilt whenever the records differ from those of the last
// pattern, whatever the flags say.
//
// Cell work is split into T fixed ranges [t n / T, (t + 1) n / T) (T: the
// run's thread count at construction) walked by OpenMP loops; each range has
// its own scratch and its own list of the graph entries whose column cell it
// owns, so the column sums need no locks.  Nothing is allocated per Newton
// iteration once the sizes are set.  Timers " CPR prec. setup" and " CPR
// prec. solve".  One caller at a time.

#include <memory>
#include <vector>

#include "Common/LargeArrays.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/SolverTimer.h"

class BILUPre;
class BlockMatrix;
class MPNFPre;
class CudaNFPreWrapper;
class SimulatorData;
class SubRRBlk;
class SysMatwrapper_System;
class WellMatrixRecords;

enum CprFirstStageKind : int {
    kCprFirstStageAMG1R5 = 1,
    kCprFirstStageSAMG = 2,
    kCprFirstStageNestedCpu = 3,
    kCprFirstStageNestedGpu = 4,
};

enum TrueIMPESSetupResult : int {
    kCprSetupOk = 0,
    kCprSetupBreakdown = -1,
    kCprSecondStageFailed = -2,
};

class TrueIMPESPre : public SystemPreconditioner {
public:
    // graphRowStart (nCells + 1) and graphColumns: the reservoir block's cell
    // graph, borrowed, each row ascending without the cell itself.  A first
    // stage outside 1..4 or a second-stage level outside 0..1 ends the run
    // (exit -1).  Kind 3 is the nested factorisation (MPNFPre) over the
    // grid of `settings`, with the wells eliminated into the cell rows; it
    // lays out the pressure matrix anew whenever the pattern is rebuilt.
    // The GPU stage 4 is not part of this build and ends the run (exit 1).
    TrueIMPESPre(int nCells, int blockSize, const int* graphRowStart, const int* graphColumns,
                 const SimulatorData& settings, int firstStageKind, int secondStageLevel, bool eliminateWells);
    ~TrueIMPESPre() override;
    TrueIMPESPre(const TrueIMPESPre&) = delete;
    TrueIMPESPre& operator=(const TrueIMPESPre&) = delete;

    // kCprSetupOk, kCprSetupBreakdown (a cell's reduction broke down; the
    // second stage is not set up) or kCprSecondStageFailed.  The wells'
    // records are refilled from their handlers first (none without them).
    int setup(SysMatwrapper_System& matrix, WellMatrixRecords* wellRecords, bool cellsChanged, bool wellsChanged);
    // The true-IMPES reduction and the first stage's set-up.
    int setupFirstStage();
    void solve(const MV_Vector_double& b, MV_Vector_double& x) override;

    int setupSystem(SysMatwrapper_System& system, WellMatrixRecords* records, bool cellsChanged,
                    bool wellsChanged) override
    {
        return setup(system, records, cellsChanged, wellsChanged);
    }
    BILUPre* facilityStage() override { return secondStage.get(); }
    // The second stage factorises in place at its set-up; only the first
    // stage may build at its next application.
    bool appliesKeptSetUp() const override { return firstStage->appliesKeptSetUp(); }

    // Multiplier k (1 .. v_c - 1) of cell c after a set-up.
    double multiplier(int c, int k) const;

    int nCells;
    int nConnectionBlocks;
    int blockSize;
    int blockEntries;
    int nWellRecords = 0;
    // Per cell its reduced diagonal block, column sums added, row 0 replaced
    // by the multipliers (column-major, at diagValueOffsets[c]).
    HugePageVector<double> diagonalCopy;
    const double* offDiagBlocks = nullptr;
    const int* diagValueOffsets = nullptr;
    const int* implicitCount = nullptr;
    const int* rowOffsets = nullptr;
    std::vector<std::vector<double>> threadBlocks;
    std::vector<std::vector<int>> threadPivots;
    // Per record: w_E without elimination, r_E during a solve with it.
    std::vector<double> recordValues;
    std::unique_ptr<Preconditioner> firstStage;
    std::unique_ptr<BILUPre> secondStage;
    int firstStageKind;
    int secondStageLevel;
    bool eliminateWells;
    // A second stage of level 0 reads the system's own blocks (the pointer
    // matrix shares them where every cell is fully implicit) instead of a
    // copy made at each set-up; off, the copy is made.  Read when the cell
    // structure is rebuilt.
    bool shareSystemBlocks = true;
    WellMatrixRecords* wellRecords = nullptr;
    SysMatwrapper_System* matrix = nullptr;
    const int* graphRowStart;
    const int* graphColumns;
    SolverTimer setupTicks;
    SolverTimer solveTicks;
    CompRowMatrix pressureMatrix;
    MV_Vector_double pressureSolution;
    MV_Vector_double pressureRhs;
    MV_Vector_double residual;
    MV_Vector_double correction;
    // Per cell range: (row cell, graph entry) of the entries whose column
    // cell lies in the range.
    std::vector<std::vector<std::pair<int, int>>> columnEntries;

private:
    int rangeBegin(int t) const;
    bool recordsDiffer() const;
    void rebuildPattern();
    void rebuildCellStructure(SubRRBlk& rr);
    void placeRecordRows();
    template <int N>
    void reduceCells(int& result);
    template <int N>
    bool reduceCell(int d, int t);
    void addRecordRows();
    void prolongAndMultiply(MV_Vector_double& x);

    int rangeCount_;
    bool cellStructureBuilt_ = false;
    bool patternBuilt_ = false;
    // The first stage when it is the nested factorisation (kind 3).
    MPNFPre* nestedStage_ = nullptr;
    // The first stage when it is the nested factorisation on CUDA devices.
    CudaNFPreWrapper* gpuNestedStage_ = nullptr;
    SubRRBlk* reservoir_ = nullptr;
    // Position in P of every graph entry (cell row, neighbour column).
    std::vector<int> graphEntryPosition_;
    // Record data laid out at the last pattern (see TrueIMPESPre.cpp).
    std::vector<int> recordCellStart_;
    std::vector<int> recordCellsSnapshot_;
    std::vector<int> cellRecordPosition_;
    std::vector<int> recordRowPosition_;
    std::vector<double> reducedCoupling_;
    std::vector<double> recordDiagonal_;
    // Copies made at each set-up for the application, which then reads
    // none of the blocks themselves: column 0 (the pressure derivatives,
    // first v_c rows) of every cell's diagonal block and of every connection
    // block (n doubles per block), which multiply the prolonged pressure, a
    // third of the blocks' bytes.
    HugePageVector<double> diagonalPressureColumns_;
    HugePageVector<double> connectionPressureColumns_;
    // Every cell's multipliers m_d (v_d - 1 of them at d (n - 1)), copied
    // from row 0 of its reduced diagonal block for the restriction.
    HugePageVector<double> cellMultipliers_;
    std::vector<int> recordOffset_;
    std::vector<int> recordUnknowns_;
};
