// The two factories of the fluid models: a new fluid from the model code of
// the input, and a copy of an existing fluid by its type tag.
//
// The compositional (two-phase and multiphase), K-value and gamma fluids
// are built here.  Each tag is copied by its own class's copy
// constructor, so that a copy (a well's fluid) has the same phase model as
// its source (the thread's fluid): in particular a K-value fluid is to be
// copied as a K-value fluid, with its K-value tables.

#include <string>

#include "Common/FatalError.h"
#include "Fluids/BlackOilFluid.h"
#include "Fluids/CompositionalFluid.h"
#include "Fluids/DeadOilFluid.h"
#include "Fluids/Fluid.h"
#include "Fluids/GammaFluid.h"
#include "Fluids/KValueFluid.h"
#include "Fluids/MultiPhaseCompositionalFluid.h"
#include "Layout/GlobalCounts.h"

namespace {

// The message of a fluid model code that this program cannot build;
// `missing` names the model when it is a known one.
std::string wrongModel(const char* where, const std::string& missing)
{
    std::string message;
    if (!missing.empty()) message = "Fluid model " + missing + " is not available in this program\n";
    message += std::string("Wrong fluid model in ") + where + "()!\n";
    return message;
}

} // namespace

std::unique_ptr<Fluid> createFluid(int code)
{
    switch (static_cast<FluidModelCode>(code)) {
    case FluidModelCode::BLACK_OIL:
        return std::make_unique<BlackOilFluid>();
    case FluidModelCode::DEAD_OIL:
        return std::make_unique<DeadOilFluid>();
    case FluidModelCode::COMPOSITIONAL:
        // More than two phases need the multiphase fluid.
        if (GlobalCounts::np > 2) return std::make_unique<MultiPhaseCompositionalFluid>();
        return std::make_unique<CompositionalFluid>();
    case FluidModelCode::COMPOSITIONAL_KVALUE:
        // The compositional base of the K-value fluid has two phases.
        if (GlobalCounts::np != 2)
            fatalError(kExitInputError, "COMPOSITIONAL_KVALUE: the K-value fluid has two phases; the MODEL gives ",
                       GlobalCounts::np, ". Exit...\n");
        return std::make_unique<KValueFluid>();
    case FluidModelCode::GAMMA:
        return std::make_unique<GammaFluid>();
    }
    fatalError(kExitInternalError, wrongModel("createFluid", ""));
}

std::unique_ptr<Fluid> Fluid::createFluidCopy(int cellCount) const
{
    return copyForCells(cellCount);
}

std::unique_ptr<Fluid> Fluid::copyForCells(int) const
{
    return clone();
}

std::unique_ptr<Fluid> Fluid::clone() const
{
    switch (typeTag) {
    case FluidTypeTag::BlackOil:
    case FluidTypeTag::DeadOil:
    case FluidTypeTag::Compositional:
    case FluidTypeTag::Gamma:
    case FluidTypeTag::MultiPhaseCompositional:
    case FluidTypeTag::KValue:
        // A fluid of another class that carries the tag of a model of this
        // program.
        break;
    }
    fatalError(kExitInternalError, wrongModel("createFluidCopy", ""));
}
