#include "Formulations/ThermalProperties.h"

ThermalProperties::ThermalProperties() = default;
ThermalProperties::~ThermalProperties() = default;
