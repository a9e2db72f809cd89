// Thermal section: the per-component coefficients of the energy equation and
// the reference temperature TEMR.

#include "Common/Logger.h"
#include "Common/FatalError.h"
#include "Input/DeckKeywords.h"

// Reads one real from the deck stream into the fluid data of the region that deckRegion gives for
// this reader. Text that is no number and a negative temperature both go to fatalError with the
// input error code.
void readTemr(SimulatorInputReader& reader)
{
    FluidData& fluid = deckRegion(reader).fluid;
    // The number goes through a local, so a failed read reaches fatalError before the stored
    // reference temperature is touched.
    double value = 0.0;
    if (!readStreamReal(reader.stream.input(), value)) {
        fatalError("TEMR keyword: the reference temperature is not a number. Exit...\n", kExitInputError);
    }
    fluid.referenceTemperature = value;
    if (fluid.referenceTemperature < 0.0) {
        fatalError("TEMR must be more than zero. Exit...\n", kExitInputError);
    }
}

// Pairs each keyword with its handler. The per-component keywords share one template,
// readComponentArray, whose pointer-to-member argument fixes the ComponentData field at compile
// time; a wrong member here would still compile and fill another field.
void addThermalKeywords(DeckKeywordList& list)
{
    list.add("ENTHA", readComponentArray<&ComponentData::entha>);
    list.add("ENTHB", readComponentArray<&ComponentData::enthb>);
    list.add("ENTHC", readComponentArray<&ComponentData::enthc>);
    list.add("ENTHD", readComponentArray<&ComponentData::enthd>);
    list.add("ENTHE", readComponentArray<&ComponentData::enthe>);
    list.add("ENTHF", readComponentArray<&ComponentData::enthf>);
    // TEMR is a single number rather than a component array, so it has a handler of its own.
    list.add("TEMR", readTemr);
    list.add("HVR", readComponentArray<&ComponentData::hvr>);
    list.add("EV", readComponentArray<&ComponentData::ev>);
    list.add("CPG1", readComponentArray<&ComponentData::cpg1>);
    list.add("CPG2", readComponentArray<&ComponentData::cpg2>);
    list.add("CPG3", readComponentArray<&ComponentData::cpg3>);
    list.add("CPG4", readComponentArray<&ComponentData::cpg4>);
    list.add("CPL1", readComponentArray<&ComponentData::cpl1>);
    list.add("CPL2", readComponentArray<&ComponentData::cpl2>);
    list.add("CPL3", readComponentArray<&ComponentData::cpl3>);
    list.add("CPL4", readComponentArray<&ComponentData::cpl4>);
    list.add("HVAPR", readComponentArray<&ComponentData::hvapr>);
    list.add("TB", readComponentArray<&ComponentData::tb>);
}
