// Array keywords of one value per grid cell (grid and rock sections).  Each
// reads one record of reals into its destination (overwriting it from the
// front, never shortening it), refuses negative values and then applies the
// count rule.  The per-component arrays of the fluid and thermal sections
// use readComponentArray (DeckKeywords.h): negative values accepted, and the
// input component data left claiming FluidData::nc components.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Common/LargeArrays.h"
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
    checkPositiveInput(values, &reader.stream);
    readKeywordArray(values, expected, &reader.stream);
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
    if (region.arrays.MULTPERM.empty()) {
        reserveLarge(region.arrays.MULTPERM, static_cast<std::size_t>(region.grid.nb));
        region.arrays.MULTPERM.assign(static_cast<std::size_t>(region.grid.nb), ovrix::ADscalar(1.0));
    }
}

// Porosities and saturations above 1 are kept as read (the initial state
// limits a cell's saturations to 1); one warning names the first such value,
// its cell and how many there are.
template <std::vector<double> GridData::*Field>
void fractionArray(SimulatorInputReader& reader, const char* consequence)
{
    gridArray<Field>(reader);
    const std::vector<double>& values = deckRegion(reader).grid.*Field;
    const auto above = [](double v) { return v > 1.0; };
    const auto first = std::find_if(values.begin(), values.end(), above);
    if (first == values.end()) return;
    Logger::instance().channel(kErrorLevel)
        << "Warning: " << reader.stream.keyword() << " keyword: the value " << *first << " of cell "
        << (first - values.begin()) + 1 << " is greater than 1 (" << std::count_if(first, values.end(), above)
        << " such values in all); " << consequence << ".\n";
}

constexpr const char* kSaturationLimited = "the initial state limits the cell's saturations to 1";

}  // namespace

void readDepth(SimulatorInputReader& reader) { gridArray<&GridData::DEPTH>(reader); }
void readPoro(SimulatorInputReader& reader) { fractionArray<&GridData::PORO>(reader, "the porosity is used as given"); }
void readPbub(SimulatorInputReader& reader) { gridArray<&GridData::PBUB>(reader); }
void readRs(SimulatorInputReader& reader) { gridArray<&GridData::RS>(reader); }
void readSwat(SimulatorInputReader& reader) { fractionArray<&GridData::SWAT>(reader, kSaturationLimited); }
void readSgas(SimulatorInputReader& reader) { fractionArray<&GridData::SGAS>(reader, kSaturationLimited); }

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
