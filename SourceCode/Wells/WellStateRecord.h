#pragma once
// The state of one well at one record: what a well saves after a converged
// time step and puts back after a failed one, what the results file stores
// in its WELL_STATES dataset (the first seven members, one variable-length
// sequence each) and what the optimisation layer reads back per report.
//
// A plain value record: it owns all its lists; copying copies them deeply.
// Which entries a list holds is the business of the well kinds:
//   vPressures       bottom-hole pressure first (standard well: then one
//                    entry per perforation; multisegment well: only the BHP)
//   vTemperatures    per perforation (standard) or per node (multisegment)
//   vPhaseRates      perforations x phases, perforation-major
//   vPhaseRatesAtSC  one per phase, at standard conditions
//   vAverageDensity  per perforation (standard) or per node (multisegment)
//   vIntData         producer/injector sign, well-stream phase status,
//                    position of the active control
//   vDoubleData      rate slopes (np), rate offsets (np), well-stream
//                    K-values (nc); a multisegment well appends the oil
//                    reference density and one rate per connection
//   controls         the well's control list, copied whole; kept in memory
//                    only, never stored in a file
// A well that was never saved has every list empty.

#include <vector>

#include "Wells/Well.h"

// Entries of vIntData, in their stored order.
enum WellStateIntEntry : int {
    kWellSignEntry = 0,
    kStreamPhaseStatusEntry = 1,
    // Position of the control in force in the well's control list at the
    // time of the snapshot.
    kActiveControlEntry = 2,
    kWellStateIntCount = 3,
};

struct WellStateRecord {
    std::vector<double> vPressures;
    std::vector<double> vTemperatures;
    std::vector<double> vPhaseRates;
    std::vector<double> vPhaseRatesAtSC;
    std::vector<double> vAverageDensity;
    std::vector<int> vIntData;
    std::vector<double> vDoubleData;
    std::vector<WellControl> controls;
};
