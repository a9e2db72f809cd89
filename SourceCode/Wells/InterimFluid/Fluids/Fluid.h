#pragma once
// INTERIM: the part of the Fluid interface that the wells call, used only
// while the fluid framework is not in this tree (the build picks it up when
// SourceCode/Fluids/Fluid.h is missing).  Same names and signatures as the
// framework's; copies go through interimCopy, which a test fluid provides.
// Delete this directory once the framework's Fluid is present.

#include <memory>

#include "ovrix/AD.h"

class Fluid {
public:
    Fluid() = default;
    Fluid(const Fluid&) = default;
    Fluid& operator=(const Fluid&) = delete;
    virtual ~Fluid() = default;

    virtual void wellFlash(ovrix::ADscalar* row, int cell, int& state) = 0;
    virtual void getKValues(double* destination, int cell) {}
    virtual void setKValues(const double* source, int cell) {}

    std::unique_ptr<Fluid> createFluidCopy(int cellCount) const { return interimCopy(cellCount); }
    virtual std::unique_ptr<Fluid> interimCopy(int cellCount) const = 0;

    double gravity = 0.0;
    double standardPressure = 0.0;
    double standardTemperature = 0.0;
};
