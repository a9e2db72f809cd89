#pragma once
// Base of the wells of a simulation model (standard and multisegment wells).
// A well exchanges fluid with reservoir cells through perforations and
// carries a prioritised list of controls of which one is active.  Well
// objects are created, replaced and destroyed by the simulator input data,
// always through the virtual destructor.

#include <string>
#include <vector>

#include "Input/WellControl.h"
#include "Input/WellOptions.h"
#include "ovrix/AD.h"

class MLSBHandler;

// The part of a well that is tied to reservoir cells by perforations.
class Facility {
public:
    virtual ~Facility() = default;

    // Active reservoir cell of each perforation.
    std::vector<int> perforationCells;
    int perforationCount = 0;
    // Per-well handler of the block linear system; owned.
    MLSBHandler* mlsbHandler = nullptr;
    // Per perforation: the well block (node) it feeds.
    std::vector<int> perforationBlocks;
    // Extra Jacobian couplings (reservoir cell, well connection) of a
    // multisegment well.
    std::vector<int> couplingCells;
    std::vector<int> couplingConnections;
};

class Well : public Facility {
public:
    std::string name;
    // Facility models.
    static constexpr int kStandardWell = 0;
    static constexpr int kMultisegmentWell = 1;

    // WellKind: -1 producer, +1 injector.
    int wellSign = WellKind::kProducer;
    // 0 standard well, 1 multisegment well.
    int facilityModel = kStandardWell;
    // Depth of each perforation's cell.
    std::vector<double> perforationDepths;
    // Global unknown index of the BHP; -1000 until found.
    int bhpUnknownIndex = -1000;
    // Well index of each perforation (values, no derivatives).
    std::vector<ovrix::ADscalar> wellIndices;
    // Controls in priority order; the last one is SHUT.
    std::vector<WellControl> controls;
    // Element of `controls` in force; null until a control is activated.
    WellControl* activeControl = nullptr;
    // Fluid state slots used in the well's fluid copy.
    int flashPointCount = 2;
    // Linearisation of the phase rates and of the total molar flow in the BHP.
    std::vector<double> rateSlopes;
    std::vector<double> rateOffsets;
    double bhpCoefficientSum = 0.0;
    double flowOffsetSum = 0.0;
    // Fluid state slot of the well stream.
    int streamFlashIndex = 0;
    // Depth at which the BHP is defined.
    double referenceDepth = 0.0;
    // Hysteresis counter of control switching.
    int switchCounter = 0;
    // Phase status of the well stream.
    int streamPhaseStatus = 0;
    // Logger extra-file index of the per-well report file; -1 when none.
    int reportFile = -1;
    // Well stream at standard conditions (one property row).
    std::vector<ovrix::ADscalar> standardConditionRow;
    // Per perforation: component flows (perforation * equations + equation)
    // and phase flows at reservoir conditions (perforation * np + phase).
    std::vector<ovrix::ADscalar> perforationComponentFlows;
    std::vector<ovrix::ADscalar> perforationPhaseFlows;
    // Phase rates at standard conditions.
    std::vector<ovrix::ADscalar> phaseRatesAtSC;
    // Total molar flow summed over perforations and phases.
    ovrix::ADscalar totalFlow;
    // False while the SHUT control is active.
    bool isOpen = true;
    // At least one perforation flows in the well's own direction.
    bool hasNormalFlow = false;

    ~Well() override = default;

    // Makes `control` (an element of `controls`) the active one; a BHP
    // control also sets the value of the BHP unknown to its BHP target.
    // With `report` the switch is written to the log.
    virtual void setActiveControl(WellControl* control, bool report);
    // The switch message of the active control (level 2).
    virtual void reportControlSwitch();
    // Read and write access to the BHP unknown; available once the well is
    // initialised.
    virtual const ovrix::ADscalar& bhp() const = 0;
    virtual ovrix::ADscalar& bhpVariable() = 0;

protected:
    Well() = default;
    // Construction by the derived wells: the perforation cells, depths and
    // well indices (values without derivatives) and the control list are
    // copied; no control is active yet.
    Well(const std::string& name, int wellSign, int facilityModel,
         const std::vector<int>& cells, const std::vector<double>& depths,
         const std::vector<double>& wellIndexValues, const std::vector<WellControl>& controlList);
    Well(const Well&) = delete;
    Well& operator=(const Well&) = delete;
};
