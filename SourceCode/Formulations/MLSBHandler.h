#pragma once
// The per-well handler of the block linear system, as the wells see it.
//
// The block linear system (beside the wells) keeps, for every perforated
// well, the well's own matrix blocks and its coupling blocks with the
// perforated cells; the concrete handlers live with it
// (LinearSolvers/WellHandlers.h), and the system makes them when the wells
// are attached to it.  A well owns the handler it is given
// (Facility::mlsbHandler) and deletes it through the virtual destructor.
//
// From those blocks the handler builds the well's record for the pressure
// stage of the two-stage preconditioner.  The one thing the blocks do not
// tell is how the well weights its control row in that record: the well
// manager hands it over after every assembly of the well's equations
// (WellManager::computeAllWells), so the preconditioner's set-up never has
// to ask the well.

// How a well's control row enters the well's pressure equation.
struct ControlRowWeight {
    // The control row alone takes part (a well held at its BHP): the record
    // is then decoupled from the cells, with diagonal 1.
    bool controlRowOnly = false;
    // Weight of the control row (with the others: every node row has
    // weight 1).
    double weight = 1.0;
};

class MLSBHandler {
public:
    virtual ~MLSBHandler() = default;

    // The weight the well handed over last (the default until then).
    void setControlRowWeight(const ControlRowWeight& weight) { controlRowWeight_ = weight; }
    const ControlRowWeight& controlRowWeight() const { return controlRowWeight_; }

private:
    ControlRowWeight controlRowWeight_;
};
