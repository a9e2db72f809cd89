#pragma once
// The linear system of the GMRES solver names: the Jacobian of one Newton
// iteration as a two-by-two block matrix (SysMatwrapper_System) of the
// reservoir cells (SubRRBlk) and the facilities (wrappers to which the well
// handlers add one sub-matrix per well), solved by restarted GMRES after
// the elimination of every cell's secondary unknowns (at extraction) and
// of its explicit unknowns (adaptive-implicit reduction).
//
// Per Newton iteration: factorize (extraction from the AD residual; 1 or 16)
// then solve (reduction, preconditioned GMRES, back substitution; 1, 32 or
// 1024).  solveForFacilitySolution solves the facility rows alone with the
// reservoir held fixed.  writeMatrix dumps the extracted system without
// changing what the next solve computes.
//
// The wells' handlers (made by createMLSBHandlers, owned by the wells) add
// the wells' blocks to the facility wrappers; the system keeps their
// pressure-stage records for the two-stage preconditioner (wellRecords).
//
// Owns: the solver (with its preconditioner), the system matrix tree, the
// wells' records and the working storage of the extraction (per-thread
// scratch, sized once).
// The parts hold raw pointers into `solution` and `reducedVector`, which are
// resized only by initialize, before the parts are built.  Used by one
// thread at a time; parallel inside.

#include <memory>
#include <vector>

#include "Common/MVVector.h"
#include "Formulations/LinearSystem.h"
#include "LinearSolvers/WellHandlers.h"

class BILUPre;
class BlockGMRESSolver;
class BlockWorkspace;
class SysMatwrapper_System;

class BlockLinearSystem : public LinearSystem {
public:
    // code: the linear-solver code 4 .. 11 (anything else ends the run with
    // "Incompatible solver for Block Linear System!", exit code -1).
    BlockLinearSystem(int code, int nCells, int nPrimary, int nEquations, double tolerance, int maxIterations,
                      int restart, SimulatorData& settings);
    ~BlockLinearSystem() override;

    void initialize(const ConnectionGraph& graph, const int* implicitCount, const std::uint8_t* implicitFlags,
                    int nFacilityUnknowns, int nFacilityEquations, std::vector<LevelRecord>& levelRecords) override;
    int factorize(int nRhs, ovrix::ADvector_T& residual, const double* rhsArray) override;
    int solve(int& iterations) override;
    void releaseSolveScratch() override;
    void borrowSolveScratch(const LentStorage& storage) override;
    int solveForFacilitySolution(ovrix::ADvector_T& residual) override;
    void writeMatrix(const std::string& name) override;
    // The system must be initialised (else an internal error).
    bool readsConnectionFluxBlocks() const override { return true; }
    void createMLSBHandlers(const FacilityList& wells, LevelRecordSet& variables) override;

    std::vector<double> reducedVector;
    std::unique_ptr<BlockGMRESSolver> solver;
    std::unique_ptr<SysMatwrapper_System> systemMatrix;
    BILUPre* facilityPreconditioner = nullptr;
    MV_Vector_double facilitySolution;
    // One record per handler of the last createMLSBHandlers, in well order;
    // emptied by initialize (the handlers' blocks go with the old matrix).
    WellMatrixRecords wellRecords;

private:
    // Where the current system stands in the iteration cycle.
    enum class Stage { kEmpty, kExtracted, kReduced, kSolved };

    void prepareSource(ovrix::ADvector_T& residual);

    std::unique_ptr<BlockWorkspace> workspace_;
    Stage stage_ = Stage::kEmpty;
};
