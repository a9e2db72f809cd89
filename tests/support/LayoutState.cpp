// Reset of the process-wide problem sizes, property-row layout and phase
// indices (see ProcessState.h).
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "ProcessState.h"

namespace trux_test {

namespace {

void resetLayout()
{
    GlobalCounts::nb = 0;
    GlobalCounts::nc = 0;
    GlobalCounts::np = 0;
    GlobalCounts::levelCount = 0;
    GlobalCounts::propertyCount = 0;
    GlobalCounts::unknownsPerCell = 0;
    GlobalCounts::equationsPerCell = 0;
    GlobalCounts::phaseStatusCount = 0;
    GlobalCounts::linkVariableCount = 0;
    CellPropertyLayout::PRES = 0;
    CellPropertyLayout::TEMP = 1;
    CellPropertyLayout::DENSITY = 2;
    CellPropertyLayout::MASS_DENSITY = 0;
    CellPropertyLayout::MOBILITY = 0;
    CellPropertyLayout::COMP_MOLES = 0;
    CellPropertyLayout::XCP = 0;
    CellPropertyLayout::SAT = 0;
    CellPropertyLayout::FUG = 0;
    CellPropertyLayout::ZC = 0;
    CellPropertyLayout::NU = 0;
    CellPropertyLayout::GAMMA = 0;
    CellPropertyLayout::PV = 0;
    CellPropertyLayout::PC_COEF = 0;
    CellPropertyLayout::PC = 0;
    CellPropertyLayout::DENSITY_TOT = 0;
    CellPropertyLayout::ENTHALPY = 0;
    CellPropertyLayout::ENERGY_TOT = 0;
    CellPropertyLayout::QM = 0;
    CellPropertyLayout::QP = 1;
    outputVariableNames.clear();
    gasPhaseIndex = -1;
    oilPhaseIndex = -1;
    waterPhaseIndex = -1;
}

const bool registered = registerStateReset(&resetLayout, kLayoutLayer);

}  // namespace

}  // namespace trux_test
