#pragma once
// The adaptive-implicit controller of a model: per-cell CFL numbers choose
// the implicit unknowns of the next step (AIM, IMPES/IMPSAT, FAIM; FIM keeps
// every cell fully implicit), limit the step size and drive the nonlinear
// treatments of partially implicit cells.
//
// Cycle within a run: a step converges; the Newton solver's CFL pass fills
// cflFlux (reservoir and wells) and calls computeAndReportCFL (CFL numbers,
// maxCfl, growth of the CFL limit); the model's step proposal calls
// limitTimeStep; the next step's initial guess calls
// setImplicitVariablesForNewTimeStep (new levels, statistics); within the
// step the treatments run around every flux assembly.  A retried step keeps
// the levels chosen for it.
//
// A cell's implicit level is its number of implicit unknowns, counted
// against E = GlobalCounts::equationsPerCell (E: fully implicit).  This base
// class cannot treat a partially implicit cell (its treatments end the run);
// NaturalAimController can.
//
// References (not owned): the model's formulation, LevelRecordSet and backup
// set, and one Fluid per OpenMP thread number (the model's reservoir owns
// them; setThreadFluids).  The linear system reads implicitLevel and
// implicitComponents for its life, so they are only resized by initialize,
// after which the model rebuilds or re-initialises its linear system;
// Reservoir::computeAllProperties reads implicitLevel; the reservoir's CFL
// pass fills cflFlux, which every well assembly receives; the results writer
// reads implicitLevel, cellCfl, cflFlux and maxCfl.
//
// Threading: called from the main thread, outside parallel regions; the CFL
// computation, the level selections, initialize and the per-cell treatments
// open OpenMP loops (static schedule), every iteration writing only its own
// block's or cell's entries.

#include <cstdint>
#include <vector>

#include "Layout/ControlCodes.h"
#include "Simulation/PackedMobilities.h"
#include "ovrix/AD.h"

class Fluid;
class NonlinearFormulation;
struct LevelRecordSet;
struct LevelBackup;

// CFL number given to every perforated cell after each CFL computation: such
// cells always count as above the CFL limit.
inline constexpr double kWellCellCfl = 10000.0;

class AimController {
public:
    // Reads the settings (as updateSettings); counters 0, arrays empty.
    AimController(LevelRecordSet& levels, std::vector<LevelBackup>& backup, NonlinearFormulation* formulation);
    virtual ~AimController();
    AimController(const AimController&) = delete;
    AimController& operator=(const AimController&) = delete;

    // ---- Virtual operations ----------------------------------------------

    // CFL number of level-0 block `block` from its property row (stored in
    // cellCfl and returned); the block's cflFlux row is turned into its
    // component CFL numbers on the way.  A cell that `packed` serves reads
    // its mobilities' derivatives from its pack.
    virtual double computeCellCfl(const ovrix::ADscalar* row, int block, const PackedMobilities& packed = {});
    // Nonlinear treatment of a partially implicit cell (level below E) and
    // its restoration.  The base class cannot treat one: "AIM is not
    // supported for current nonlinear formulation" and exit code -1.
    virtual void performCellTreatment(int level, int cell, const std::uint8_t* componentFlags, Fluid& fluid);
    virtual void restoreCellTreatment(int level, int cell, const std::uint8_t* componentFlags, Fluid& fluid);
    // Whether the two treatments above can treat a cell (false here).
    virtual bool treatsPartiallyImplicitCells() const { return false; }

    // ---- Operations ------------------------------------------------------

    // Sizes and fills the state for the scheme; `levelZeroBlocks`: active
    // cells followed by the wells' blocks.
    void initialize(int levelZeroBlocks);
    // Reads the settings of the current input data again.  AIM or
    // IMPES/IMPSAT with more implicit unknowns than phases is refused
    // ("IMPLICIT: ..." and exit code 1): only FAIM keeps the per-component
    // flags such a cell's treatment needs.
    void updateSettings();
    // After a converged step: the CFL numbers of all blocks (from cflFlux),
    // maxCfl, the grown CFL limit and a level-2 report line.
    void computeAndReportCFL(const PackedMobilities& packed = {});
    // When the model proposes the next step: `dt` is the step just
    // completed; `factor` (the proposed growth) is never raised.
    void limitTimeStep(double dt, double& factor);
    // At the start of a step of size `dt` that follows a converged one: the
    // implicit levels of the new step (AIM, FAIM; a cell is implicit above
    // cflThreshold / dt) and the statistics.  True when the levels were
    // chosen afresh (the linear system's structure changed).
    bool setImplicitVariablesForNewTimeStep(double dt);
    // AIM and FAIM: every cell fully implicit, true; otherwise false.
    bool resetImplicitVariables();
    // The treatments of every partially implicit cell, around the flux and
    // well assembly.
    void performNonlinearTreatments();
    void restoreNonlinearTreatments();
    // One cell treatment (perform or restore) over every partially implicit
    // cell, with the cell's component flags and its thread's fluid.
    using CellTreatment = void (AimController::*)(int, int, const std::uint8_t*, Fluid&);
    void treatPartiallyImplicitCells(CellTreatment treatment);
    // IMPES/IMPSAT only: the treatments of every perforated cell, around the
    // facility inner solve.
    void applyWellCellTreatments();
    void restoreWellCellTreatments();
    void treatWellCells(CellTreatment treatment);
    // Average and maximum implicit cells and variables of the run, on the
    // logger's auxiliary level pair.
    void printStatistics();

    // One fluid per thread number (omp_get_thread_num()), not owned.
    void setThreadFluids(std::vector<Fluid*> fluids) { threadFluids = std::move(fluids); }

    // ---- References --------------------------------------------------------

    NonlinearFormulation* formulation;
    LevelRecordSet* levels;
    std::vector<LevelBackup>* backup;
    std::vector<Fluid*> threadFluids;

    // ---- Settings ------------------------------------------------------------

    bool isAim = false;
    bool isImpes = false;
    bool isFaim = false;
    int impVars = 1;
    double cflLimit = 0.0;
    double cflLimitIncrement = 0.0;
    double cflLimitMax = 1.0;
    double fimPortion = 1.0;
    int extendedImp = 0;
    bool useInflow = true;
    bool useOutflow = true;
    bool computeComponentCfl = false;
    bool computePhaseCfl = true;
    // Entries of a block's cflFlux row: 2 (nc + np).
    int cflRowWidth = 0;

    // ---- State ---------------------------------------------------------------

    // Implicit unknowns per active cell; E = fully implicit.
    std::vector<int> implicitLevel;
    // FAIM: nc bytes per active cell, 1 for an implicit component of a
    // partially implicit cell.
    std::vector<std::uint8_t> implicitComponents;
    // Per level-0 block: component inflows, phase inflows, component
    // outflows, phase outflows of the last converged step; after the CFL
    // computation the first nc entries hold the component CFL numbers.
    std::vector<double> cflFlux;
    // CFL number of every level-0 block.
    std::vector<double> cellCfl;
    // Largest CFL number of the last computation (at least 0).
    double maxCfl = 0.0;
    // dt x cflLimit at the step proposal (dt: the step just completed); the
    // levels of the next step compare the CFL numbers with it divided by
    // that step's size.
    double cflThreshold = 0.0;
    // AIM and FAIM: rank of the CFL number that limits the step; -1: none.
    int fimPortionIndex = -1;
    // The perforated cells of all wells (one entry per perforation).
    std::vector<int> wellCells;
    // Property width per level-0 block: storage of the treatments.
    ovrix::ADvector_T savedProperties;
    int implicitCells = 0;
    int implicitVariables = 0;
    int maxImplicitCells = 0;
    int maxImplicitVariables = 0;
    int totalImplicitCells = 0;
    int totalImplicitVariables = 0;
    int countedSteps = 0;

protected:
    // The calling thread's fluid.
    Fluid& fluidOfThread(int thread) const;
    // The fully implicit set grown by extendedImp layers of neighbours.
    void extendImplicitCells();
    // A controller that cannot treat partially implicit cells refuses the
    // first one on the calling thread (ending the run from inside a
    // parallel loop would race the other threads).
    void refuseUntreatableCells();

private:
    // The levels of every cell against `threshold` (CFL number per step).
    void selectAimLevels(double threshold);
    void selectFaimLevels(double threshold);
    void countStep();
    // Phase part of a block's CFL number (in / out values by criterion).
    double phaseCfl(const ovrix::ADscalar* row, int block, const PackedMobilities& packed) const;

    // Reused scratch: the CFL copy of the step limit, the layer marks of
    // the extension, the per-thread maxima of the CFL computation.
    std::vector<double> cflSelection_;
    std::vector<int> layerMark_;
    std::vector<double> threadMaxima_;
};
