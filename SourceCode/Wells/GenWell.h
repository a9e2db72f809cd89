#pragma once
// The general (multisegment) well: the wellbore is a network of nodes (the
// segments of WELSEGS), each laid out like a reservoir cell, joined by
// connections that carry one total-rate unknown each.  The well head is the
// pseudo node -1 with a property row and no unknowns; the BHP is node 0's
// pressure.
//
// Unknowns and equations from the well's firstUnknown: node i's cell
// variables at i * V (V unknowns per cell; its balance equation e at
// i * V + equationMap[e]), then connection j's rate and equation at
// N * V + j (N nodes).  A connection with an end at the head carries the
// active control's equation, every other one its momentum balance.  A shut
// well has no perforation flows and is closed at its head: the head
// connections' equations set their rates to zero, and its nodes keep what
// they hold (accumulation even under NOACCU).
//
// Perforation k feeds node perforationBlocks[k]; its drawdown is
//     D = P_cell - P_node - (z_perf - z_node) g rho_m,node,
// its flows those of Well::computePerforationFlows, upstream the cell (D
// >= 0) or the node with the cell's total mobility (D < 0).
//
// Heat (thermal runs): a node gains Q from its surroundings
// (WellNode.h); when it is perforated the surroundings are its perforated
// cells, and each perforation's cell gives up its share
//     -pi D_w U L w_k (T_node - T_k),   w_k = PV_k / sum PV,
// which add up to Q: what the node gains the cells lose.
//
// Rates (WELL_RATES_AT): at standard conditions the head stream is flashed
// at standard conditions; at reservoir conditions the phase rates are the
// head connections' phase rates (volumes at the conditions of the node next
// to the head), as the standard well's are volumes at the cells'
// conditions.  Head connections count positive out of the network whatever
// the order of their ends.
//
// Ownership: the nodes and connections belong to the well; the segment
// data (`segmentData`) to the input's well record, which must
// outlive the well.  Row pointers into the model's records are refreshed
// before every use (the model may rebuild its records).
//
// Threading: the manager runs a well's properties, equations and update on
// one thread; the well then writes only its own rows and members (the
// perforated cells' terms go through perforationCellTerms, Well.h).

#include <string>
#include <vector>

#include "Input/WellOptions.h"
#include "Wells/DriftFluxConnection.h"
#include "Wells/Well.h"
#include "Wells/WellConnection.h"
#include "Wells/WellNode.h"

class GenWell : public Well {
public:
    // Built by the well factory: perforation cells (active indices), depths,
    // well indices, controls, the segment data of the well's record
    // (kept by pointer; it must outlive the well) and the node of every
    // perforation.
    GenWell(const std::string& name, int wellSign, const std::vector<int>& cells,
            const std::vector<double>& depths, const std::vector<double>& wellIndexValues,
            const std::vector<WellControl>& controlList, const SegmentData* segments,
            const std::vector<int>& perforationNodes);
    ~GenWell() override;

    // Number of nodes and of connections of the network.
    int nodeCount() const { return static_cast<int>(segmentData->nodes.size()); }
    int linkCount() const { return static_cast<int>(segmentData->nodePairs.size()); }

    // ----- the Well interface -----
    void initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                    std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                    bool fromRestart) override;
    // Node updates in index order, then the connection rates: 0, 1 when a
    // node's status changed, -1 when a node update failed (the nodes after
    // it and the rates are then left as they were).  A shut well's head
    // rates are set to zero.
    VariableUpdate updateVariables(const double* solution) override;
    void buildConnections() override;
    void buildConnectionGraph() override;
    void computeProperties() override;
    void computeEquations(ADvariableVector& residual, double* residualScale, double dt,
                          const double* implicitLevelData) override;
    // Node 0's PRES entry.
    const ovrix::ADscalar& bhp() const override;
    ovrix::ADscalar& bhpVariable() override;
    double perforationDrawdown(int perforation) const override;
    // Under a flowing rate control of a phase, the control row weighted into
    // moles of the well stream: DENSITY / NU of the phase in the standard
    // condition row (1 when dt is 0); under BHP control, or a rate control
    // of a phase whose rate is 1e-8 or less, the control row alone.
    ControlRowWeight controlRowWeight(double dt) const override;
    void writeReport(double time) override;
    void saveState(WellStateRecord& record) override;
    void restoreState(const WellStateRecord& record, int mode) override;

    // ----- set-up and evaluation steps -----

    // Initial node states and connection rates (no restart).
    void initializeNodeStates();
    void initializeConnectionRates();
    // The perforation sweep: drawdowns, upstream rows, flows and their sums
    // (computeProperties then forms the rates and their linearisation).
    void computePerforationTerms();
    // Heat each perforation's cell gives up to its node (thermal runs).
    void computePerforationHeat();
    // Oil mass density floored at 700 kg/m3, as a specific gravity.
    double oilSpecificGravity() const;
    // Refreshes every row pointer of the well, its nodes and connections
    // from the model's records.
    void bindRows();
    // Level-0 row of reservoir cell `cell`, and of node `node` (looked up
    // in the record, so it is current even between two bindRows).
    ovrix::ADscalar* cellRow(int cell) const;
    ovrix::ADscalar* nodeRow(int node) const;
    // Gravity constant of the well's fluid.
    double gravity() const;

    // Table headers of the report.
    static void writeNodeReportHeader(std::ostream& out);
    static void writeConnectionReportHeader(std::ostream& out);

    const SegmentData* segmentData = nullptr;
    // Per node: its perforations in ascending order.
    std::vector<std::vector<int>> nodePerforations;
    // Per perforation: (its depth - its node's depth) times gravity.
    std::vector<double> perforationHeads;
    // Owned nodes and connections.
    std::vector<WellNode*> nodes;
    std::vector<WellConnection*> connections;
    // Per node: its row in the level-0 record and its old-state row; per
    // connection: its row in the level-1 record.
    std::vector<ovrix::ADscalar*> nodeRows;
    std::vector<double*> nodeAuxRows;
    std::vector<ovrix::ADscalar*> connectionRows;
    // Sum over components of the well stream's component rates.
    ovrix::ADscalar totalStreamRate;
    double oilReferenceDensity = 700.0;
    // Property row of the well head (node -1); also the scratch row of the
    // initial node states and of the node updates.
    ovrix::ADvector_T headRow;
    // Per perforation: the heat its cell gives up to its node (thermal).
    ovrix::ADvector_T perforationHeat;

private:
    // Scratch of the evaluation (one well, one thread).
    ovrix::ADscalar drawdownWork_;
    ovrix::ADscalar mobilityWork_;
    ovrix::ADscalar fluxWork_;
    ovrix::ADscalar poreVolumeWork_;
    std::vector<int> workList_;
    std::vector<int> degree_;
    std::vector<char> visited_;
};
