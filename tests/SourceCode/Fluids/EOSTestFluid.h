#pragma once
// Fluid-model fixtures without a test framework, shared by the fluid tests
// and the flash benchmark: a fresh current input for a run of nc
// components, np phases and nb cells, and an equation-of-state fluid of
// library components.

#include <memory>
#include <string>
#include <vector>

#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/Fluid.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "ovrix/AD.h"

namespace fluid_test {

using ovrix::ADscalar;

// The current input becomes the defaults of a run with the given counts.
inline SimulatorData& freshInput(int nc, int np, int nb)
{
    ovrix::ADworkspace::initializeThisThread();
    setCellPropertyLayout(nc, np, nb);
    SimulatorData& data = SimulatorData::instance();
    data.fluid = FluidData();
    data.fluid.nc = nc;
    data.fluid.np = np;
    data.grid = GridData();
    data.grid.nb = nb;
    data.arrays = RegionArrays();
    return data;
}

// Equation-of-state fluid of library components (Peng-Robinson by default):
// phase 0 takes the largest root, every other phase the smallest.
class EOSTestFluid : public Fluid {
public:
    EOSTestFluid(const std::vector<std::string>& names, int phases = 2, int eosType = 2)
        : data(static_cast<int>(names.size()))
    {
        typeTag = FluidTypeTag::Compositional;
        data.loadComponentLibrary(names);
        data.eosType = eosType;
        data.setEosConstants();
        for (int p = 0; p < phases; ++p) phaseProperties.push_back(std::make_unique<EOSPhase>(&data, p));
    }
    int computeCoefficients(double p, double t) override { return ::computeEOSCoefficients(data, p, t); }
    int computeEOSCoefficients(const ADscalar* p, const ADscalar* t) override
    {
        return ::computeEOSCoefficients(data, *p, *t);
    }
    void wellFlash(ADscalar*, int, int&) override {}
    void detectPhaseChange(ADscalar*, int, int&, double&) override {}
    bool flash(ADscalar*, int, double&) override { return true; }
    void allocateCellData() override {}

    EOSPhase& phase(int p) { return static_cast<EOSPhase&>(*phaseProperties[static_cast<size_t>(p)]); }

    ComponentData data;
};

} // namespace fluid_test
