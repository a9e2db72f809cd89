#pragma once
// One connection of a multisegment well's network, between its `from` and
// `to` ends (node indices; -1 the well head).  Its one unknown is the total
// volumetric rate q (column QM of its level-1 row; positive from the `to`
// end to the `from` end), its one equation the momentum balance between its
// ends (or, at the head, the well's control equation).
//
// Flow model (this class: homogeneous, every phase moves with the mixture
// from the upstream end u, 1 when q > 0, else 0):
//   QP_p = S_p q,   flux(p, c) = DENSITY_p XCP_pc QP_p,
//   flux(p, energy) = DENSITY_p QP_p (ENTHALPY_p + v_p^2 / 2),
//   v_p = QP_p / (86400 A)  (m/s; A the upstream node's area).
// When the head is upstream its row is the node's row (with the injection
// temperature and composition for an injector) flashed by the well's fluid.
// DriftFluxConnection replaces the flow model.
//
// Momentum (bar; positive rate from `to` to `from`):
//   p_to - p_from = dp_h + dp_f + dp_a
//   dp_h = g (z_to - z_from) (rho_m,from + rho_m,to) / 2   (0 at the head)
//   dp_f = sign(q) 2 f L_m rho_m q^2 / (A^2 D_h 86400^2 1e5)   (PipeFlowLaws.h;
//          upstream node's properties, L_m the mean of the ends' lengths)
//   dp_a = 2 q M / (A^2 86400^2 1e5), M the mass inflow of the upstream
//          side's perforations (pressure-drop word HFA only)
// In thermal runs the connection adds its phases' gravity work and kinetic
// energy to the upstream node.
//
// Owned by its GenWell; used by the one thread that handles the well.

#include <iosfwd>
#include <utility>
#include <vector>

#include "ovrix/ADvector.h"

class GenWell;
class WellNode;

class WellConnection {
public:
    // `position`: the connection's index in the well's list.
    WellConnection(GenWell& well, std::pair<int, int> ends, int position);
    virtual ~WellConnection() = default;
    WellConnection(const WellConnection&) = delete;
    WellConnection& operator=(const WellConnection&) = delete;

    // The flow model with upstream end u (0 `from`, 1 `to`).
    virtual void computeFlow(int u);

    // Flow model and pressure drops for the current rate.
    void computePressureDrop();
    void computeHydrostaticDrop();
    void computeFrictionDrop(int u);
    void computeAccelerationDrop(int u);
    void computeMechanicalEnergyTerms(int u);
    // The momentum residual and its scale (the larger end pressure).
    void computeMomentumResidual(ovrix::ADscalar& residual, double& scale) const;
    // Rate minus update[0]; no checks.  Returns the new rate.
    double updateRate(const double* update);
    void writeReportLine(std::ostream& out) const;

    // Flux of phase p into equation e.
    ovrix::ADscalar& flux(int p, int e);
    const ovrix::ADscalar& flux(int p, int e) const;
    // An end at the well head.
    bool touchesHead() const { return from < 0 || to < 0; }
    // +1 when a positive rate flows out of the network at the head (the
    // head is the `from` end), -1 when it flows in.
    double headOrientation() const { return from < 0 ? 1.0 : -1.0; }
    // Node index, row and node of end e (0 `from`, 1 `to`).
    int endIndex(int e) const { return e == 0 ? from : to; }
    ovrix::ADscalar* endRow(int e) const { return e == 0 ? fromRow : toRow; }
    WellNode* endNode(int e) const { return e == 0 ? fromNode : toNode; }
    // Takes the rows and nodes of the ends and its own row from the well.
    void bindRows();

    int from = -1;
    int to = -1;
    int position = 0;
    // Per phase the end (0 `from`, 1 `to`) that supplies it.
    std::vector<int> upstreamSide;
    // Entry p * E + e: flux of phase p into equation e.
    ovrix::ADvector_T fluxes;
    ovrix::ADscalar hydrostaticDrop;
    ovrix::ADscalar frictionDrop;
    ovrix::ADscalar accelerationDrop;
    // Per-phase velocities (drift-flux model, thermal runs).
    ovrix::ADvector_T phaseVelocities;
    ovrix::ADscalar* row = nullptr;
    ovrix::ADscalar* fromRow = nullptr;
    ovrix::ADscalar* toRow = nullptr;
    WellNode* fromNode = nullptr;
    WellNode* toNode = nullptr;
    GenWell* well = nullptr;

protected:
    // The head row as the upstream fluid: a copy of the row of the node at
    // end `nodeEnd`, with an injector's injection temperature and
    // composition, flashed by the well's fluid.
    void fillHeadRow(int nodeEnd);

    // Scratch of the drops (one well, one thread).
    ovrix::ADscalar reynolds_;
    ovrix::ADscalar friction_;
    ovrix::ADscalar inflow_;
    ovrix::ADscalar mass_;
};
