#pragma once
// Codes of the fluid models.
//
// FluidModelCode is the fluid model word of the deck's MODEL keyword as the
// control settings store it (an int there); createFluid builds the fluid of
// a code.  FluidTypeTag is stored in every fluid object by its constructor
// and tells createFluidCopy which class to copy.  Both keep the integer
// values that stored settings and files use.

enum class FluidModelCode : int {
    BLACK_OIL = 0,
    COMPOSITIONAL = 1,
    COMPOSITIONAL_KVALUE = 2,
    GAMMA = 3,
    DEAD_OIL = 4,
};

enum class FluidTypeTag : int {
    BlackOil = 0,
    Compositional = 1,
    KValue = 2,
    MultiPhaseCompositional = 3,
    Gamma = 4,
    DeadOil = 5,
};
