#include "Formulations/ThermalProperties.h"

#include "Common/FatalError.h"

ThermalProperties::ThermalProperties() = default;
ThermalProperties::~ThermalProperties() = default;

// The enthalpy correlation comes with the thermal extension's component
// data; until then a thermal run stops here instead of going on without
// energy terms.
void computePhaseEnthalpies(const ThermalProperties&, ovrix::ADscalar*, const std::vector<int>&)
{
    fatalError("Phase enthalpies of the thermal extension are not available in this build\n", kExitInternalError);
}
