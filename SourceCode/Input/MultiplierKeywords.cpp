// Transmissibility and permeability multipliers.
//
// MULTX, MULTY, MULTZ: before any connection list they store a per-cell
// multiplier field of one permeability direction; after TRANX/TRANY/TRANZ
// they set the multiplier of each grid connection of their direction to the
// value of its lower cell.  MULTXYZ sets the multipliers of a listed
// connection list (TPFACONNS, MPFACONNS) connection by connection.
// MULTPERM fills the multiplier field of all three permeabilities.
//
// A multiplier keyword used on connections of the wrong kind ends the
// process with exit code -1; its message is written at level 0 so that it
// reaches the user whatever the verbosity.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/Logger.h"
#include "Common/FatalError.h"
#include "Input/DeckKeywords.h"

namespace {

void setField(std::vector<ovrix::ADscalar>& field, const std::vector<double>& values)
{
    field.assign(values.begin(), values.end());
}

struct DirectionalMultiplier {
    const char* keyword;
    int direction;
    std::vector<ovrix::ADscalar> RegionArrays::*field;
    const char* fieldMessage;
};

void readDirectionalMultiplier(SimulatorInputReader& reader, const DirectionalMultiplier& d)
{
    InputRegion& region = deckRegion(reader);
    GridData& grid = region.grid;
    const std::int64_t nx = grid.nx;
    const std::int64_t ny = grid.ny;
    const std::int64_t nz = grid.nz;
    const int cells = checkedCount(nx * ny * nz, "number of grid blocks nx*ny*nz");
    std::vector<double> values;
    reader.stream >> values;
    readKeywordArray(values, cells, &reader.stream);
    checkPositiveInput(values, &reader.stream);

    Logger& log = Logger::instance();
    std::vector<Connection>& list = grid.connections;
    if (list.empty()) {
        setField(region.arrays.*d.field, values);
        log.channel(kBriefLevel) << d.fieldMessage;
        return;
    }

    const std::int64_t countX = std::max<std::int64_t>(nx - 1, 0) * ny * nz;
    const std::int64_t countY = nx * std::max<std::int64_t>(ny - 1, 0) * nz;
    std::int64_t n = d.direction == 0 ? 0 : d.direction == 1 ? countX : countX + countY;
    const std::int64_t di = d.direction == 0 ? 1 : 0;
    const std::int64_t dj = d.direction == 1 ? 1 : 0;
    const std::int64_t dk = d.direction == 2 ? 1 : 0;
    for (std::int64_t k = 0; k < nz - dk; ++k)
        for (std::int64_t j = 0; j < ny - dj; ++j)
            for (std::int64_t i = 0; i < nx - di; ++i) {
                if (n >= static_cast<std::int64_t>(list.size()))
                    fatalError(kExitInputError, "Error: ", d.keyword, " keyword: the connection list holds only ",
                               list.size(), " connections, fewer than the structured grid of ", nx, " x ", ny, " x ",
                               nz, " cells has. Exit...\n");
                Connection& c = list[static_cast<std::size_t>(n)];
                if (c.direction != d.direction)
                    fatalError(kExitInternalError, "Error: ", d.keyword,
                               " keyword cannot be used with TPFACONNS, use MULTXYZ instead.\n");
                c.multiplier = values[static_cast<std::size_t>((k * ny + j) * nx + i)];
                ++n;
            }
    log.channel(kDebugLevel) << d.keyword << " modified connection up to " << n << " index\n";
}

}  // namespace

void readMultX(SimulatorInputReader& reader)
{
    readDirectionalMultiplier(reader, {"MULTX", 0, &RegionArrays::MULTX, "MULTX applied to X-permeability field.\n"});
}

void readMultY(SimulatorInputReader& reader)
{
    readDirectionalMultiplier(reader, {"MULTY", 1, &RegionArrays::MULTY, "MULTY applied to Y-permeability field.\n"});
}

void readMultZ(SimulatorInputReader& reader)
{
    readDirectionalMultiplier(reader, {"MULTZ", 2, &RegionArrays::MULTZ, "MULTZ applied to Z-permeability field.\n"});
}

void readMultXYZ(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    std::vector<double> values;
    reader.stream >> values;
    Logger& log = Logger::instance();
    // Without a connection list there is nothing to multiply: the directional
    // permeability fields belong to MULTX, MULTY, MULTZ and MULTPERM.
    if (grid.connections.empty()) {
        fatalError(kExitInputError,
                   "MULTXYZ keyword: there is no connection list to apply it to; give TPFACONNS or MPFACONNS before "
                   "MULTXYZ, or use MULTX, MULTY, MULTZ or MULTPERM for the permeability fields. Exit...\n");
    }
    readKeywordArray(values, grid.nconns, &reader.stream);
    checkPositiveInput(values, &reader.stream);
    std::vector<Connection>& list = grid.connections;
    const std::size_t count = static_cast<std::size_t>(grid.nconns > 0 ? grid.nconns : 0);
    if (count > list.size()) {
        fatalError(kExitInputError, "Error: MULTXYZ keyword: the connection list holds only ", list.size(),
                   " connections, fewer than its count ", grid.nconns, ". Exit...\n");
    }
    for (std::size_t n = 0; n < count; ++n) {
        Connection& c = list[n];
        if (c.direction == 0 || c.direction == 1 || c.direction == 2) {
            fatalError(kExitInternalError,
                       "Error: MULTXYZ keyword cannot be used with TRANX, TRANY or TRANZ, use MULTX, MULTY and MULTZ "
                       "instead.\n");
        }
        c.multiplier = values[n];
    }
    log.channel(kDebugLevel) << "MULTXYZ modified connection up to " << grid.nconns - 1 << " index\n";
}

void readMultPerm(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    std::vector<double> values;
    reader.stream >> values;
    checkPositiveInput(values, &reader.stream);
    readKeywordArray(values, region.grid.nb, &reader.stream);
    setField(region.arrays.MULTPERM, values);
}
