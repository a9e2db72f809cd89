#pragma once
// The adaptive-implicit controller of a model: per-cell CFL numbers choose
// the implicit unknowns of the next step (AIM, IMPES/IMPSAT, FAIM; FIM keeps
// every cell fully implicit), limit the step size and drive the nonlinear
// treatments of partially implicit cells.
//
// References (not owned): the model's formulation, LevelRecordSet and backup
// set.  The linear system reads implicitLevel and implicitComponents for its
// life, so initialize must not move them while a system uses them;
// Reservoir::computeAllProperties reads implicitLevel; the reservoir's CFL
// pass fills cflFlux, which every well assembly receives; the results writer
// reads implicitLevel, cellCfl, cflFlux and maxCfl.

#include <cstdint>
#include <vector>

#include "ovrix/AD.h"

class Fluid;
class NonlinearFormulation;
struct LevelRecordSet;
struct LevelBackup;

// implicitScheme codes of the IMPLICIT keyword.
enum ImplicitScheme : int {
    kSchemeAim = 0,
    kSchemeImpes = 1,  // IMPES and IMPSAT
    kSchemeFim = 2,
    kSchemeFaim = 3,
    kSchemeInherited = 4,  // a later region without IMPLICIT
};

class AimController {
public:
    AimController(LevelRecordSet& levels, std::vector<LevelBackup>& backup, NonlinearFormulation* formulation);
    virtual ~AimController();
    AimController(const AimController&) = delete;
    AimController& operator=(const AimController&) = delete;

    virtual double computeCellCfl(const ovrix::ADscalar* row, int block);
    virtual int performCellTreatment(int level, int cell, const std::uint8_t* componentFlags, Fluid& fluid);
    virtual int restoreCellTreatment(int level, int cell, const std::uint8_t* componentFlags, Fluid& fluid);

    void initialize(int levelZeroBlocks);
    void updateSettings();
    void computeAndReportCFL();
    void limitTimeStep(double dt, double& factor);
    bool setImplicitVariablesForNewTimeStep();
    bool resetImplicitVariables();
    void performNonlinearTreatments();
    void restoreNonlinearTreatments();
    void applyWellCellTreatments();
    void restoreWellCellTreatments();
    void printStatistics();

    NonlinearFormulation* formulation;
    LevelRecordSet* levels;
    std::vector<LevelBackup>* backup;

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
    int cflRowWidth = 0;

    // Implicit unknowns per active cell; GlobalCounts::equationsPerCell = fully implicit.
    std::vector<int> implicitLevel;
    // FAIM: nc bytes per active cell.
    std::vector<std::uint8_t> implicitComponents;
    std::vector<double> cflFlux;
    std::vector<double> cellCfl;
    double maxCfl = 0.0;
    double cflThreshold = 0.0;
    int fimPortionIndex = -1;
    std::vector<int> wellCells;
    ovrix::ADvector_T savedProperties;
    int implicitCells = 0;
    int implicitVariables = 0;
    int maxImplicitCells = 0;
    int maxImplicitVariables = 0;
    int totalImplicitCells = 0;
    int totalImplicitVariables = 0;
    int countedSteps = 0;
};
