#pragma once
// The adaptive-implicit controller of models with the natural-variable
// formulation: it can treat partially implicit cells.
//
// For a partially implicit cell (implicit level L below E) the treatment
// makes the flux and well terms see the variables that are not implicit
// with their values from the start of the step and without derivatives,
// and re-evaluates the properties that depend on the implicit ones; the
// restoration brings back exactly what the treatment saved.  Columns are
// those of CellPropertyLayout; np phases, nc components.
//
//   L <= np (pressure and at most the saturations implicit): every XCP and
//     ZC entry and every phase's DENSITY are frozen (saved, set to the
//     step-start value, derivatives removed); every phase's MASS_DENSITY is
//     saved and keeps only its derivatives with respect to the cell's
//     implicit unknowns and those numbered before them.  With L = 1 or a
//     single present phase, MOBILITY and PC take their step-start values
//     without derivatives (not saved).  Otherwise the relative
//     permeabilities at the current saturations (with derivatives) divided
//     by the current viscosities (as constants) become the mobilities, and
//     the capillary pressures are evaluated afresh (J-function scaled when
//     on).
//   L > np (FAIM: some compositions implicit): ZC and XCP of every component
//     whose flag is 0 are frozen; DENSITY and MASS_DENSITY of every phase are
//     saved and re-evaluated from the partly frozen compositions; then the
//     rock-fluid properties.
//
// MOBILITY and PC keep what the treatment gave them after the restoration:
// the reservoir's property update leaves them alone for partially implicit
// cells until the step converges.
//
// Rows: the cell's level-0 property row, its step-start values in the backup
// set and its row of savedProperties.  Calls for different cells may run at
// once; each touches only its own cell's rows and uses the fluid it is given.

#include "Simulation/AimController.h"

class NaturalAimController : public AimController {
public:
    using AimController::AimController;

    void performCellTreatment(int level, int cell, const std::uint8_t* componentFlags, Fluid& fluid) override;
    void restoreCellTreatment(int level, int cell, const std::uint8_t* componentFlags, Fluid& fluid) override;
    bool treatsPartiallyImplicitCells() const override { return true; }
};
