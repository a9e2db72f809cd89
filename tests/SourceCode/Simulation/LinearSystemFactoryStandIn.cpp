// Until the linear-system factory is part of the tree, the run-control
// tests (which put their own systems in place through makeLinearSystem)
// link against this stand-in, which builds no system.

#include "Formulations/LinearSystem.h"

LinearSystem* createLinearSystem(const std::string&, int, int, int, double, int, int, const std::string&,
                                 SimulatorData&)
{
    return nullptr;
}
