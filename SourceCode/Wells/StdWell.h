#pragma once
// The standard well: the whole wellbore is one level-0 block whose only
// unknown is the bottom-hole pressure (BHP, the PRES entry of the block's
// row) and whose one equation is the active control's (for a shut well:
// the BHP stands at the pressure of the reference perforation's cell).  The
// pressure at each perforation follows from the BHP by a hydrostatic walk
// along the perforations (list order) from the reference perforation, each
// step using the mixture mass density of the wellbore fluid where it starts:
//     P_(i-1) = P_i + rho_i (z_(i-1) - z_i) g,   P_(i+1) = P_i + rho_i (z_(i+1) - z_i) g,
//     P_r = BHP + rho_r (z_r - z_ref) g     (rho_r: value of the last evaluation).
// Fluid entering the wellbore takes its cell's phase properties; fluid
// leaving it is flashed by the well's fluid copy and moves with the cell's
// total mobility split by the stream's phase volume fractions.
//
// Rows: the well block's row lives in the model's level-0 record (looked up
// from `levelRecords` at every use, so it follows a reallocated record);
// one property row per perforation lives in the well's own store.  Stores
// are sized once at initialisation.

#include <string>
#include <vector>

#include "Wells/Well.h"

class StdWell : public Well {
public:
    // Built by the well factory of the simulator input data: perforation
    // cells (active indices), their depths and well indices, and the control
    // list.  One block, no connections; every perforation feeds block 0.
    StdWell(const std::string& name, int wellSign, const std::vector<int>& cells,
            const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
            const std::vector<WellControl>& controlList);
    ~StdWell() override;

    void initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                    std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                    bool fromRestart) override;
    // Newton update of the BHP (rate controls only): 0, or -1 when the new
    // BHP would be negative.
    VariableUpdate updateVariables(const double* solution) override;
    void buildConnections() override;
    void assignPerforationBlocks() override;
    void computeProperties() override;
    void computeEquations(ADvariableVector& residual, double* residualScale, double dt,
                          const double* implicitLevelData) override;
    // The PRES entry of the well block's row.
    const ovrix::ADscalar& bhp() const override;
    ovrix::ADscalar& bhpVariable() override;
    double perforationDrawdown(int perforation) const override;
    void writeReport(double time) override;
    void saveState(WellStateRecord& record) override;
    void restoreState(const WellStateRecord& record, int mode) override;

    // One perforation's drawdown, stream properties, flows and mixture
    // density.  `neighbour` is the perforation the hydrostatic walk came
    // from (-1 for the reference perforation): its density stands in when
    // the perforation's weights sum to zero.
    void evaluatePerforation(const ovrix::ADscalar* cellRow, ovrix::ADscalar* perforationRow, int perforation,
                             int neighbour = -1);
    // Temperature, composition and phase properties of the fluid at one
    // perforation; `inflow`: fluid flows from the cell into the wellbore.
    void computePerforationProperties(const ovrix::ADscalar* cellRow, ovrix::ADscalar* perforationRow,
                                      int perforation, bool inflow);
    // Index of the perforation nearest to the reference depth (lowest index
    // on ties).
    int findReferencePerforation() const;
    // The equation of the shut well: the BHP minus the pressure of the
    // reference perforation's cell, scaled by that pressure.
    void assembleShutEquation(ovrix::ADscalar& residual, double& scale);

    // Per perforation: the first entry of its property row in
    // perforationRowStore.
    std::vector<ovrix::ADscalar*> perforationRows;
    // First entry of the well block's row in the level-0 record; null until
    // the well is initialised.  Refreshed from the record at every use.
    ovrix::ADscalar* wellRow = nullptr;
    // Perforation whose depth is nearest to the reference depth.
    int referencePerforation = 0;
    // One property row per perforation: the wellbore fluid there.
    ovrix::ADvector_T perforationRowStore;
    // Mixture mass density of the wellbore fluid at each perforation.
    ovrix::ADvector_T perforationDensities;

private:
    // The well block's row: from the level-0 record once the well knows it,
    // otherwise wellRow as set.
    ovrix::ADscalar* blockRow() const;
    // Level-0 row of a perforation's cell.
    ovrix::ADscalar* cellRow(int perforation) const;
    // Mixture density of a perforation whose weights sum to zero.
    void fallbackDensity(const ovrix::ADscalar* perforationRow, int perforation, int neighbour);

    // Scratch of the property evaluation (one well, one thread).
    ovrix::ADscalar drawdownWork;
    ovrix::ADscalar numeratorWork;
    ovrix::ADscalar denominatorWork;
    ovrix::ADscalar cellMobilityWork;
    ovrix::ADscalar streamVolumeWork;
};
