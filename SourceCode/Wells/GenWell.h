#pragma once
// The general (multisegment) well: the wellbore is a network of nodes (the
// segments of WELSEGS), each laid out like a reservoir cell, joined by
// connections that carry one total-rate unknown each.  The well head is the
// pseudo node -1 with a property row and no unknowns.

#include <string>
#include <vector>

#include "Input/WellOptions.h"
#include "Wells/Well.h"

class GenWell;

// One node of a multisegment well (one segment).
class WellNode {
public:
    // Copies the segment record; index -1 is the well head, which uses the
    // well's head row and has no old-state row.
    WellNode(GenWell* well, const SegmentRecord* segment, int index);
    virtual ~WellNode() = default;

    SegmentRecord segment;
    int index = 0;
    // firstBlock + index of the owning well.
    int blockNumber = 0;
    // First entry of the node's property row; its row of old-state values.
    ovrix::ADscalar* row = nullptr;
    double* auxRow = nullptr;
    ovrix::ADscalar mixtureDensity;
    ovrix::ADscalar mixtureViscosity;
    double hydraulicDiameter = 0.0;
    ovrix::ADscalar gravityWork;
    ovrix::ADscalar heatExchange;
    GenWell* well = nullptr;
};

// One connection of the network between its `from` and `to` ends (-1: the
// well head).  Its flow model comes with the well equations.
class WellConnection {
public:
    WellConnection(GenWell* owner, int fromEnd, int toEnd) : from(fromEnd), to(toEnd), well(owner) {}
    virtual ~WellConnection() = default;

    int from = -1;
    int to = -1;
    GenWell* well = nullptr;
};

class GenWell : public Well {
public:
    // Built by the well factory: perforation cells (active indices), depths,
    // well indices, controls, the segment data of the well's specification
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

    // Node 0's PRES entry.
    const ovrix::ADscalar& bhp() const override;
    ovrix::ADscalar& bhpVariable() override;
    int updateVariables(const double* solution) override;
    // The node and connection set-up comes with the multisegment-well issue:
    // until then a run with a multisegment well stops here.
    void initialize(int firstBlockIndex, int firstConnectionIndex, std::vector<LevelRecord>* levels,
                    std::vector<LevelBackup>* oldValues, NonlinearFormulation* model, const Fluid& threadFluid,
                    bool fromRestart) override;
    // The segment equations come with the multisegment-well issue: until
    // then nothing is assembled and every update fails.
    void computeEquations(ADvariableVector& residual, double* residualScale, double dt,
                          const double* implicitLevelData) override;
    // Cell pressure minus the pressure of the perforation's node, less the
    // head between node and perforation times the node's mixture density.
    double perforationDrawdown(int perforation) const override;

    // Oil mass density floored at 700 kg/m3, as a specific gravity.
    double oilSpecificGravity() const;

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
    // Property row of the well head (node -1).
    ovrix::ADvector_T headRow;
};
