#pragma once
// Thermal extension of a formulation: component heat data, rock heat and the
// energy terms of cells and wells.  Owned by the formulation when the run is
// thermal.

class ThermalProperties {
public:
    ThermalProperties();
    virtual ~ThermalProperties();
    ThermalProperties(const ThermalProperties&) = delete;
    ThermalProperties& operator=(const ThermalProperties&) = delete;
};
