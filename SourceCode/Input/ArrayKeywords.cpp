// Array keywords of one value per grid cell (grid and rock sections).  Each
// reads one record of reals into its destination (overwriting it from the
// front, never shortening it), refuses negative values and then applies the
// count rule.  The per-component arrays of the fluid and thermal sections
// use readComponentArray (DeckKeywords.h): negative values accepted, and the
// input component data left claiming FluidData::nc components.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Common/Logger.h"
#include "Input/DeckKeywords.h"

namespace {

void readCellArray(SimulatorInputReader& reader, std::vector<double>& values, int expected)
{
    // The record overwrites the array from the front; a shorter record leaves
    // the later values as they were.  That is the rule, but a user who meant
    // one value for every cell should hear of it at once.
    std::vector<double> record;
    reader.stream >> record;
    if (record.size() < values.size()) {
        Logger::instance().channel(kErrorLevel)
            << "Warning: " << reader.stream.keyword() << " keyword: the record gives " << record.size()
            << " values and replaces only the first " << record.size() << " of the " << values.size()
            << " values the array already holds; the others keep their values.\n";
        std::copy(record.begin(), record.end(), values.begin());
    } else {
        values = std::move(record);
    }
    checkPositiveInput(values);
    readKeywordArray(values, expected);
}

template <std::vector<double> GridData::*Field>
void gridArray(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    readCellArray(reader, grid.*Field, grid.nb);
}

template <std::vector<double> RegionArrays::*Field>
void rockArray(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    readCellArray(reader, region.arrays.*Field, region.grid.nb);
}

void readPermX(SimulatorInputReader& reader)
{
    rockArray<&RegionArrays::PERMX>(reader);
    InputRegion& region = deckRegion(reader);
    // A region opened by TSTEP starts without multipliers: the first PERMX
    // gives every cell the multiplier 1 unless MULTPERM came first.
    if (region.arrays.MULTPERM.empty())
        region.arrays.MULTPERM.assign(static_cast<std::size_t>(region.grid.nb), ovrix::ADscalar(1.0));
}

}  // namespace

void readDepth(SimulatorInputReader& reader) { gridArray<&GridData::DEPTH>(reader); }
void readPoro(SimulatorInputReader& reader) { gridArray<&GridData::PORO>(reader); }
void readPbub(SimulatorInputReader& reader) { gridArray<&GridData::PBUB>(reader); }
void readRs(SimulatorInputReader& reader) { gridArray<&GridData::RS>(reader); }
void readSwat(SimulatorInputReader& reader) { gridArray<&GridData::SWAT>(reader); }
void readSgas(SimulatorInputReader& reader) { gridArray<&GridData::SGAS>(reader); }

void readPressure(SimulatorInputReader& reader)
{
    // Given pressures replace the hydrostatic initialisation of EQUIL.
    deckRegion(reader).grid.equilGiven = false;
    gridArray<&GridData::PRESSURE>(reader);
}

void readZmf(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    const int expected =
        checkedCount(static_cast<std::int64_t>(region.fluid.nc) * region.grid.nb, "ZMF: number of values nc*nb");
    readCellArray(reader, region.grid.ZMF, expected);
}

void addRockKeywords(DeckKeywordList& list)
{
    list.add("DX", rockArray<&RegionArrays::DX>);
    list.add("DY", rockArray<&RegionArrays::DY>);
    list.add("DZ", rockArray<&RegionArrays::DZ>);
    list.add("PERMX", readPermX);
    list.add("PERMY", rockArray<&RegionArrays::PERMY>);
    list.add("PERMZ", rockArray<&RegionArrays::PERMZ>);
    list.add("MULTPERM", readMultPerm);
}
