#pragma once
// Thermal extension of a formulation: component heat data, rock heat and the
// energy terms of cells and wells.  Owned by the formulation when the run is
// thermal.

#include <vector>

namespace ovrix { class ADscalar; }

class ThermalProperties {
public:
    ThermalProperties();
    virtual ~ThermalProperties();
    ThermalProperties(const ThermalProperties&) = delete;
    ThermalProperties& operator=(const ThermalProperties&) = delete;
};

// Molar enthalpies (ENTHALPY_%d) of the listed phases of a property row,
// with derivatives.  Called for cells and for the wells' flashed streams.
void computePhaseEnthalpies(const ThermalProperties& thermal, ovrix::ADscalar* row, const std::vector<int>& phases);
