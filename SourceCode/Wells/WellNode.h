#pragma once
// One node (segment) of a multisegment well: a small control volume laid
// out like a reservoir cell.  Its property row lives in the model's level-0
// record (block firstBlock + index), its start-of-step values in the
// model's old-value record; it has the formulation's unknowns and the cell
// equations.  The node keeps its segment's geometry, the mixture
// properties the connections read and, in thermal runs, its heat exchange
// with its surroundings and the gravity work of the flows it feeds.
//
// Geometry (lengths in m, areas in m2, from the segment record):
//   tubing   D_h = D,           A = pi D^2 / 4
//   annulus  D_h = D_o - D_i,   A = pi (D_o^2 - D_i^2) / 4   (D_o > D_i, checked at input)
//   volume   V = L A  (the row's PV)
// Mixture properties: rho_m = sum_p S_p MASS_DENSITY_p over all phases;
// mu_m = sum_p S_p mu_p over the phases present in the node's status.
// Heat exchange (thermal runs): Q = -pi D_w U L (T - T_s), D_w the tubing
// diameter or an annulus' outer one, U the segment's heat transfer
// coefficient, T_s the surroundings' temperature: the segment value without
// perforations, the perforated cell's temperature with one, the pore-volume
// weighted mean of the perforated cells' temperatures with several.
//
// Owned by its GenWell; used by the one thread that handles the well.  The
// row pointers are refreshed by the well before every use (the model may
// rebuild its records).

#include <iosfwd>

#include "Formulations/EquationSubsystem.h"
#include "Input/WellOptions.h"
#include "ovrix/ADscalar.h"

class GenWell;
struct LevelRecord;
struct VariableChangeStats;

class WellNode {
public:
    // Copies the segment record; index -1 is the well head (no old-state
    // row).  The rows are those the well holds for the index.
    WellNode(GenWell* well, const SegmentRecord* segment, int index);
    virtual ~WellNode() = default;
    WellNode(const WellNode&) = delete;
    WellNode& operator=(const WellNode&) = delete;

    // Flow area, hydraulic diameter, friction transition slope and volume;
    // the row's PV becomes the volume.  Once, at the well's initialisation.
    void computeGeometry();
    // Properties of `row` (the node's row, or a scratch copy of it) for
    // `status`: cell properties through the formulation, mixture density,
    // rock-fluid properties and mixture viscosity, heat exchange.  Resets
    // the gravity work the connections add to afterwards.
    void computeProperties(ovrix::ADscalar* row, int& status);
    // Heat gained from the surroundings (thermal runs; 0 otherwise), at the
    // temperature of the node's row or of `nodeRow`.
    void computeHeatExchange();
    void computeHeatExchange(const ovrix::ADscalar* nodeRow);
    // The node's residual entries (one per equation of a cell, then the
    // local equations) and their scales: accumulation (none without volume,
    // nor under NOACCU while the well is open), in thermal runs heat and
    // gravity work, local terms.
    void computeLocalTerms(ovrix::ADscalar* residual, double* scale, double dt);
    // Newton update of the node from its slice of the update vector, as
    // for a reservoir cell: closure, damping (applyChop), check, status.
    // `result` is left alone when the status stays, set to Changed when it
    // changes and to Failed on failure; on failure the row and `status` keep
    // their previous values.
    void updateVariables(const double* update, const LevelRecord& level, VariableChangeStats& stats, bool applyChop,
                         int& status, VariableUpdate& result);
    // One line of the node table of the well's report.
    void writeReportLine(std::ostream& out, int status) const;

    int kind() const { return segment.flowPath; }
    double length() const { return segment.length; }
    double depth() const { return segment.depth; }
    double angle() const { return segment.inclination; }
    double roughness() const { return segment.roughness; }
    // Diameter of the wall that exchanges heat with the surroundings.
    double wallDiameter() const;
    // -pi D_w U L: the heat exchange per kelvin of T - T_s.
    double heatCoefficient() const;

    SegmentRecord segment;
    int index = 0;
    // firstBlock + index of the owning well.
    int blockNumber = 0;
    // First entry of the node's property row; its start-of-step values.
    ovrix::ADscalar* row = nullptr;
    double* auxRow = nullptr;
    ovrix::ADscalar mixtureDensity;
    ovrix::ADscalar mixtureViscosity;
    double hydraulicDiameter = 0.0;
    ovrix::ADscalar gravityWork;
    ovrix::ADscalar heatExchange;
    double area = 0.0;
    double frictionTransitionSlope = 0.0;
    double volume = 0.0;
    GenWell* well = nullptr;

private:
    // Pore-volume weighted surroundings temperature.
    ovrix::ADscalar temperatureSum_;
    ovrix::ADscalar poreVolumeSum_;
    ovrix::ADscalar surroundings_;
};
