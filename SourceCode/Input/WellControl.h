#pragma once
// One control or constraint of a well: the record that the simulator data
// builds from a well record (SimulatorData::buildWellControls) and
// that every well object keeps in its prioritised control list.  It sits in
// the input library so that both the input set-up and the wells reach it.
// A plain value: copying copies the scalars with their derivatives.

#include <vector>

#include "Input/WellOptions.h"
#include "ovrix/AD.h"

// One control or constraint of a well.
struct WellControl {
    // WellControlType: -1 SHUT, 0 BHP, 1 GRAT, 2 ORAT, 3 WRAT.
    int type = kShutControl;
    // Type of the companion limit: 0 a BHP limit, 1..3 a rate limit, -1 none.
    int limitType = kNoControl;
    // Target of a rate control, limit of a BHP control, 0 for SHUT;
    // injection rates are negative.
    ovrix::ADscalar rate;
    // Limit of a rate control, target of a BHP control, 0 for SHUT.
    ovrix::ADscalar bhp;
    // Temperature of the injected stream.
    double injectionTemperature = 0.0;
    // Composition of the injected stream.
    std::vector<double> injectionComposition;
};
