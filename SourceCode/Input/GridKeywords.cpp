// Grid section: dimensions, rock, equilibration datum, bulk volumes, the
// connection-list base, active cells, structured transmissibilities, initial
// composition and temperature, minimum pore volume and partition files.
// The per-cell arrays are in ArrayKeywords.cpp, the connection lists in
// ConnectionKeywords.cpp and the multipliers in MultiplierKeywords.cpp.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Common/LargeArrays.h"
#include "Common/Logger.h"
#include "Common/FatalError.h"
#include "Input/DeckKeywords.h"
#include "Input/TokenConversion.h"

namespace {

// Cells of an nx x ny x nz grid; refused when the product leaves the int
// range.  The factors are non-negative ints, so no partial product
// overflows 64 bits before it is tested.
int cellCount(std::int64_t nx, std::int64_t ny, std::int64_t nz, const char* what)
{
    // The arguments arrive widened to 64 bits, so two int factors give at most about 4.6e18, which
    // still fits.
    std::int64_t product = nx * ny;
    // Stopping after two factors keeps the third multiplication in range. 100000 x 100000 is 1e10,
    // above the int limit of 2147483647, so that product goes to checkedCount at once. A product
    // within int range times another int stays below 2^62.
    if (product > std::numeric_limits<int>::max()) return checkedCount(product, what);
    return checkedCount(product * nz, what);
}

}  // namespace

// ---- DIMENS, ROCK, EQUIL, VOLUME, CONNSBASE ------------------------------

void readDimens(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    GridData& grid = region.grid;
    std::vector<int> values;
    reader.stream >> values;
    // The count is checked before values[0] to values[2] are indexed here and below.
    requireParameterCount(values.size(), "DIMENS", 3, &reader.stream);
    checkPositiveInput(values, &reader.stream);
    // A grid without cells in one direction has no connections to count
    // (their number would come out negative).
    if (values[0] < 1 || values[1] < 1 || values[2] < 1) {
        fatalError("DIMENS keyword: every grid dimension must be at least 1, the record gives " +
                       std::to_string(values[0]) + " " + std::to_string(values[1]) + " " +
                       std::to_string(values[2]) + ". Exit...\n",
                   kExitInputError);
    }
    // The product goes through cellCount because multiplying the ints directly could overflow
    // before any test saw it; 200 x 200 x 50 gives 2000000.
    const int nb = cellCount(values[0], values[1], values[2], "DIMENS keyword: number of grid blocks nx*ny*nz");
    grid.nx = values[0];
    grid.ny = values[1];
    grid.nz = values[2];
    grid.nb = nb;
    // Needs nx, ny, nz and nb in place, since it sizes TEMP and ACTNUM from nb and builds the
    // out-of-memory message from all four. A second DIMENS leaves arrays that already hold values
    // at their old length.
    grid.setDimensions();
    // Same rule as for TEMP and ACTNUM: an empty array gets the neutral factor 1.0 per cell, one
    // that holds values is left alone. Coming after setDimensions, an allocation failure here can
    // be reported with the message set there.
    if (region.arrays.MULTPERM.empty()) {
        reserveLarge(region.arrays.MULTPERM, static_cast<std::size_t>(grid.nb));
        region.arrays.MULTPERM.assign(static_cast<std::size_t>(grid.nb), ovrix::ADscalar(1.0));
    }
}

namespace {

void readRock(SimulatorInputReader& reader)
{
    RockCompressibility& rock = deckRegion(reader).grid.rock;
    // Values 3 to 5 that the record does not reach keep the region's values.
    std::vector<double> values{0.0, 0.0, rock.referenceTemperature, rock.rockHeatCoefficient,
                               rock.poreVolumeMultiplier};
    // The record is read over the prefilled vector. The first two values start from 0, not from
    // the region, so leaving them out does not bring back what an earlier ROCK gave.
    reader.stream >> values;
    // Covers all five values, including those kept from the region.
    checkPositiveInput(values, &reader.stream);
    rock.assign(values[0], values[1], values[2], values[3], values[4]);
    deckRegion(reader).grid.rockGiven = true;
}

void readEquil(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    grid.equilGiven = true;
    std::vector<double> values;
    reader.stream >> values;
    requireParameterCount(values.size(), "EQUIL", 2, &reader.stream);
    checkPositiveInput(values, &reader.stream);
    grid.depth_in = values[0];
    // The second value becomes the pressure of every cell and replaces any PRESSURE read before.
    // "2000 250" sets depth_in to 2000 and each cell to 250. The array is sized from nb, which is
    // 1 until DIMENS has been read, so DIMENS has to come first.
    grid.PRESSURE.assign(static_cast<std::size_t>(grid.nb), values[1]);
}

void readVolume(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    reader.stream >> grid.VOLUME;
    checkPositiveInput(grid.VOLUME, &reader.stream);
    // Applies the count rule against nb; the sums below index nb entries and depend on it.
    readKeywordArray(grid.VOLUME, grid.nb, &reader.stream);
    const auto nb = static_cast<std::size_t>(grid.nb);
    double bulk = 0.0;
    for (std::size_t i = 0; i < nb; ++i) bulk += grid.VOLUME[i];
    Logger& log = Logger::instance();
    log.channel(kBriefLevel) << "-- Reservoir bulk volume = " << bulk << " sm3, average cell bulk volume = " << bulk / grid.nb
                   << " sm3" << std::endl;
    // The pore volume can be reported if PORO has already been read for this grid; with PORO later
    // in the deck the line is left out. Both sums serve the log and are not stored. Volumes 100
    // and 300 with porosities 0.2 and 0.1 give bulk 400, pore volume 20 + 30 = 50 and an average
    // of 25.
    if (grid.PORO.size() == nb) {
        double pore = 0.0;
        for (std::size_t i = 0; i < nb; ++i) pore += grid.VOLUME[i] * grid.PORO[i];
        log.channel(kBriefLevel) << "-- Reservoir pore volume = " << pore << " sm3, average cell pore volume = "
                       << pore / grid.nb << " sm3" << std::endl;
    }
}

void readConnsBase(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    // Takes one integer straight from the underlying stream instead of a whole record. With base
    // 1, cell 1 of a connection list becomes index 0.
    if (!readStreamInt(reader.stream.input(), grid.connsBase)) {
        fatalError("CONNSBASE keyword: the base cell number is not an integer. Exit...\n", kExitInputError);
    }
}

}  // namespace

// ---- ACTNUM, ACTNUMBOX ----------------------------------------------------

void readActnum(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    const auto nb = static_cast<std::size_t>(grid.nb);
    if (grid.ACTNUM.empty()) grid.ACTNUM.assign(nb, 1);
    // readMinpv sets this flag, so an ACTNUM that follows MINPV in the deck ends the run before
    // its record is read.
    if (grid.minPoreVolumeGiven) fatalError(kExitInputError, "ACTNUM keyword should be specified before MINPV\n");
    std::vector<int> values;
    reader.stream >> values;
    // One flag per cell is required, because the loop below reads values[i] for each cell.
    if (values.size() != nb)
        fatalError(kExitInputError, "Number of elements for the ACTNUM keyword must be equal to NB\n");
    // Flags filled for an earlier, smaller grid: the cells they do not cover
    // start active, as DIMENS would have made them.
    if (grid.ACTNUM.size() < nb) grid.ACTNUM.resize(nb, 1);
    // The record is multiplied into the existing flags instead of replacing them, so repeated
    // ACTNUM records combine: a cell switched off once stays off, since 0 * 1 = 0.
    for (std::size_t i = 0; i < nb; ++i) {
        // Formed in 64 bits and then clamped, as two large flags can leave the 32-bit range: 70000
        // * 70000 = 4900000000 is stored as 2147483647, still non-zero, where a wrapped product
        // could change sign or become 0.
        const std::int64_t product = static_cast<std::int64_t>(grid.ACTNUM[i]) * values[i];
        grid.ACTNUM[i] = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(product, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
    }
    // Tests the stored products. Zero is a valid flag and passes; a value below zero ends the run.
    for (std::int32_t flag : grid.ACTNUM) {
        if (flag < 0)
            fatalError(kExitInputError, "Input data for the current keyword must be greater than zero. Exit...\n");
    }
}

void readActnumBox(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    // The box is laid out on the grid of the first region, while the flags and box settings go
    // into the working region.
    const GridData& first = reader.regions->front()->grid;
    const int nx0 = first.nx;
    const int ny0 = first.ny;
    const int nz0 = first.nz;
    const int n0 = cellCount(nx0, ny0, nz0, "ACTNUMBOX keyword: number of grid blocks of the first region");
    std::vector<std::int32_t>& actnum = region.grid.ACTNUM;
    // Only the length matters here, as every entry is overwritten once the box has been accepted.
    actnum.resize(static_cast<std::size_t>(n0), 1);

    std::vector<std::string> words;
    reader.stream >> words;
    int c0 = 0;
    int count = 0;
    // Defaults for a record without layers: the box spans all of them. k0 is the first layer and
    // k1 the layer after the last.
    int k0 = 0;
    int k1 = nz0;
    // The column start and count have no default, so "*" is refused for either.
    bool ok = words.size() >= 2 && words[0] != "*" && words[1] != "*";
    if (ok) ok = parseIntToken(words[0], c0, false, true) && parseIntToken(words[1], count, false, true);
    // The two layer numbers are read together, from a record of exactly four words.
    if (ok && words.size() == 4) ok = parseIntToken(words[2], k0, true, true) && parseIntToken(words[3], k1, true, true);
    if (!ok) {
        fatalError(kExitInputError,
                   "ACTNUMBOX keyword: give the first column and the column count, optionally followed by the first "
                   "layer and the end layer, as non-negative integers. Exit...\n");
    }
    // The sum is taken in 64 bits because c0 + count can exceed the int range. Both ends are
    // exclusive, so equality is allowed: with 10 columns, first column 6 and count 4 reach 10 and
    // pass, count 5 reaches 11 and is refused.
    if (static_cast<std::int64_t>(c0) + count > nx0 || k1 > nz0) {
        fatalError(kExitInputError, "ACTNUMBOX keyword: the box of columns ", c0, " to ",
                   static_cast<std::int64_t>(c0) + count - 1, " and layers ", k0, " to ", k1 - 1,
                   " does not lie inside the grid of ", nx0, " columns and ", nz0, " layers. Exit...\n");
    }

    ControlSettings& controls = region.controls;
    controls.boxFirstColumn = c0;
    // The last column is stored inclusive, but boxLastLayer below is stored exclusive. Columns
    // from 6 with count 4 give 9 here, while layers 0 to 4 give a boxLastLayer of 5. Code that
    // loops over the box must treat the two differently.
    controls.boxLastColumn = c0 + count - 1;
    controls.boxFirstLayer = k0;
    controls.boxLastLayer = k1;

    // Everything is cleared first, so the box replaces earlier flags, unlike ACTNUM, which
    // multiplies into them.
    std::fill(actnum.begin(), actnum.end(), 0);
    const std::size_t layer = static_cast<std::size_t>(nx0) * static_cast<std::size_t>(ny0);
    for (int k = k0; k < k1; ++k)
        for (int j = 0; j < ny0; ++j) {
            // Index of the row's first cell, from i + nx*(j + ny*k) with i = 0. For 10 columns and
            // 2 rows, layer is 20, so k = 1, j = 1 gives 30; a box from column 6 with count 4 then
            // sets cells 36 to 39.
            const std::size_t row = static_cast<std::size_t>(k) * layer + static_cast<std::size_t>(j) * nx0;
            std::fill_n(actnum.begin() + static_cast<std::ptrdiff_t>(row + c0), count, 1);
        }
}

// ---- TRANX, TRANY, TRANZ --------------------------------------------------

namespace {

// Builds the connections of one direction (0 X, 1 Y, 2 Z) of the structured
// grid from one transmissibility per cell.  The list holds all X, then all Y,
// then all Z connections.
void readTransmissibility(SimulatorInputReader& reader, int direction, const char* keyword)
{
    GridData& grid = deckRegion(reader).grid;
    const std::int64_t nx = grid.nx;
    const std::int64_t ny = grid.ny;
    const std::int64_t nz = grid.nz;
    // A direction with fewer than two cells has no connections.
    const std::int64_t countX = std::max<std::int64_t>(nx - 1, 0) * ny * nz;
    // For a 3 x 2 x 2 grid the counts are X 2*2*2 = 8, Y 3*1*2 = 6 and Z 3*2*1 = 6, 20 in all.
    const std::int64_t countY = nx * std::max<std::int64_t>(ny - 1, 0) * nz;
    const std::int64_t countZ = nx * ny * std::max<std::int64_t>(nz - 1, 0);
    const int structured = checkedCount(countX + countY + countZ, "number of structured grid connections");
    const int cells = cellCount(nx, ny, nz, "number of grid blocks nx*ny*nz");
    grid.nconns = structured;

    std::vector<double> trans;
    reader.stream >> trans;
    // The record gives a value for each cell, even though the last cells along the direction have
    // no neighbour there and their values go unused.
    readKeywordArray(trans, cells, &reader.stream);
    checkPositiveInput(trans, &reader.stream);

    std::vector<Connection>& list = grid.connections;
    // Whichever of TRANX, TRANY and TRANZ comes first sizes the list for all three directions; the
    // others find the matching size and fill their own block, so their order in the deck is free.
    // Blocks not yet read hold default connections.
    if (list.empty()) {
        list.resize(static_cast<std::size_t>(structured));
    } else if (list.size() != static_cast<std::size_t>(structured)) {
        fatalError(kExitInputError, keyword, " keyword: the connection list holds ", list.size(),
                   " connections, but the structured grid of ", nx, " x ", ny, " x ", nz, " cells has ", structured,
                   ". ", keyword,
                   " cannot follow TPFACONNS or MPFACONNS with another count, nor a DIMENS that changed the grid. "
                   "Exit...\n");
    }

    // Start of this direction's block. In the 3 x 2 x 2 grid X starts at 0, Y at 8 and Z at 14.
    std::int64_t n = direction == 0 ? 0 : direction == 1 ? countX : countX + countY;
    const std::int64_t di = direction == 0 ? 1 : 0;
    const std::int64_t dj = direction == 1 ? 1 : 0;
    const std::int64_t dk = direction == 2 ? 1 : 0;
    // Distance in cell index to the neighbour in this direction: 1 along a row, nx to the next
    // row, nx*ny to the next layer.
    const std::int64_t step = direction == 0 ? 1 : direction == 1 ? nx : nx * ny;
    // The bound along the chosen direction is one shorter, which skips cells without a neighbour.
    // The loops therefore run exactly as often as the direction's count, and n stops where the
    // next block begins.
    for (std::int64_t k = 0; k < nz - dk; ++k)
        for (std::int64_t j = 0; j < ny - dj; ++j)
            for (std::int64_t i = 0; i < nx - di; ++i) {
                const std::int64_t p = (k * ny + j) * nx + i;
                const double t = trans[static_cast<std::size_t>(p)];
                Connection& c = list[static_cast<std::size_t>(n++)];
                // The stencil must have its two places before cells and coefficients are written
                // by index.
                c.resize(2);
                c.cells[0] = static_cast<int>(p);
                c.cells[1] = static_cast<int>(p + step);
                // Equal and opposite coefficients sum to zero, so equal values in the two cells
                // cancel.
                c.transCoefficients[0] = -t;
                c.transCoefficients[1] = t;
                c.direction = direction;
                // Reading the keyword again resets the multiplier of each connection in the block.
                c.multiplier = 1.0;
            }
}

}  // namespace

void readTranX(SimulatorInputReader& reader) { readTransmissibility(reader, 0, "TRANX"); }
void readTranY(SimulatorInputReader& reader) { readTransmissibility(reader, 1, "TRANY"); }
void readTranZ(SimulatorInputReader& reader) { readTransmissibility(reader, 2, "TRANZ"); }

// ---- ZI, TEMP, RTEMP, MINPV, PARTITION ------------------------------------

namespace {

void readZi(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    GridData& grid = region.grid;
    const int nc = region.fluid.nc;
    const int nb = grid.nb;
    std::vector<double> values;
    reader.stream >> values;
    checkPositiveInput(values, &reader.stream);
    // The fill below takes one value for each of the nc components, so nc has to be known before
    // ZI is read.
    requireParameterCount(values.size(), "ZI", nc, &reader.stream);
    const int total = checkedCount(static_cast<std::int64_t>(nc) * nb, "ZI keyword: number of values nc*nb");
    grid.ZMF.resize(static_cast<std::size_t>(total));
    // Spreads each component's value over its own block of nb cells. With nc = 2, nb = 3 and
    // values 0.7 0.3, ZMF becomes 0.7 0.7 0.7 0.3 0.3 0.3.
    for (int m = 0; m < nc; ++m)
        std::fill_n(grid.ZMF.begin() + static_cast<std::ptrdiff_t>(m) * nb, nb, values[static_cast<std::size_t>(m)]);
}

void readTemp(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    std::vector<double> values;
    reader.stream >> values;
    checkPositiveInput(values, &reader.stream);
    readKeywordArray(values, grid.nb, &reader.stream);
    // The checked array replaces TEMP as a whole, including the 373.15 per cell that DIMENS filled
    // in.
    grid.TEMP = std::move(values);
}

void readMinpv(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    std::vector<std::string> words;
    reader.stream >> words;
    double value = 0.0;
    if (words.empty() || !parseRealToken(words[0], value, false, true)) {
        fatalError("MINPV keyword: Minimal pore volume specified incorrectly. Exit...\n", kExitInputError);
    }
    // Set on every MINPV, so a later record without FIX turns the option off again.
    grid.fixMinPoreVolume = words.size() >= 2 && words[1] == "FIX";
    grid.minPoreVolume = value;
    // From here on readActnum refuses an ACTNUM for this region.
    grid.minPoreVolumeGiven = true;
}

// The name as given when it is an absolute path, otherwise below the
// directory of the main deck file; an empty word stays empty.
std::string partitionFileName(const SimulatorInputReader& reader, const std::string& word)
{
    return word.empty() ? std::string() : reader.resolvePath(word);
}

void readPartition(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    // File names keep the case written in the deck.
    std::string word;
    reader.stream.readWord(word);
    // The slash has already ended the record, so the handler returns at once; reading a second
    // word would take text that belongs to what follows.
    if (word == "/") {
        grid.reservoirPartitionFile.clear();
        return;
    }
    grid.reservoirPartitionFile = partitionFileName(reader, word);
    // Cleared so that the first name cannot be taken for the second if the next read delivers
    // nothing.
    word.clear();
    reader.stream.readWord(word);
    if (word == "/" || word == "*")
        grid.secondPartitionFile.clear();
    else
        grid.secondPartitionFile = partitionFileName(reader, word);
}

}  // namespace

// Handlers that size or check by nb, such as EQUIL, VOLUME, ACTNUM, ZI and TEMP, count on DIMENS
// standing before them in the deck.
void addGridKeywords(DeckKeywordList& list)
{
    list.add("DIMENS", readDimens);
    list.add("DEPTH", readDepth);
    list.add("ROCK", readRock);
    list.add("EQUIL", readEquil);
    list.add("PORO", readPoro);
    list.add("VOLUME", readVolume);
    list.add("ACTNUM", readActnum);
    list.add("ACTNUMBOX", readActnumBox);
    list.add("PRESSURE", readPressure);
    list.add("PBUB", readPbub);
    list.add("RS", readRs);
    list.add("CONNSBASE", readConnsBase);
    list.add("SWAT", readSwat);
    list.add("SGAS", readSgas);
    list.add("TRANX", readTranX);
    list.add("TRANY", readTranY);
    list.add("TRANZ", readTranZ);
    list.add("MULTX", readMultX);
    list.add("MULTY", readMultY);
    list.add("MULTZ", readMultZ);
    list.add("MULTXYZ", readMultXYZ);
    list.add("TPFACONNS", readTpfaConnections);
    list.add("MPFACONNS", readMpfaConnections);
    list.add("ZI", readZi);
    list.add("ZMF", readZmf);
    list.add("TEMP", readTemp);
    // Shares the handler and the target array with TEMP, so the later of the two in a deck wins.
    list.add("RTEMP", readTemp);
    list.add("MINPV", readMinpv);
    list.add("PARTITION", readPartition);
}
