#include "Simulation/StreamlineTracer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Common/FatalError.h"
#include "Formulations/LevelRecord.h"
#include "Input/Connection.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Wells/Well.h"

namespace {

// Exit time of a face that is never reached.
constexpr double kNeverReached = 4294967295.0;
// A coordinate this close to 1 (to 0) lies on the plus (minus) face.
constexpr double kPlusFace = 0.9999999999;
constexpr double kOnFace = 1e-10;
// Local coordinates of the seeds next to a face and of a cell centre.
constexpr double kSeedInset = 0.01;
constexpr double kCentre = 0.5;
// Side faces of a start cell that carry seeds, in seed order.
constexpr int kSideFaces = 4;

// Steps a polyline may take per extension: enough to cross the grid many
// times over, small enough that a trace always ends.
std::size_t stepBound(int cellCount)
{
    return 4 * static_cast<std::size_t>(std::max(cellCount, 0)) + 16;
}

// Harmonic two-point transmissibility of the coefficients a = (mobility x
// permeability) over half the cell sizes; 0 when either side conducts
// nothing, so no face of a cell without mobility or permeability divides
// by zero.
double harmonic(double sizeA, double a, double sizeB, double b)
{
    if (!(a > 0.0) || !(b > 0.0) || !(sizeA > 0.0) || !(sizeB > 0.0)) return 0.0;
    const double t = 2.0 / (sizeA / a + sizeB / b);
    return std::isfinite(t) ? t : 0.0;
}

// Seed j of a start cell with n seeds per face: n points just inside each
// of the four side faces, at mid-height.
StreamlinePoint seedPoint(int j, int n)
{
    const int face = j % kSideFaces;
    const double h = 1.0 / (n + 1);
    const double s = (j / kSideFaces) * h + h;
    switch (face) {
    case 0: return {s, kSeedInset, kCentre};
    case 1: return {kSeedInset, s, kCentre};
    case 2: return {s, 1.0 - kSeedInset, kCentre};
    default: return {1.0 - kSeedInset, s, kCentre};
    }
}

const char* const kSizeNames[3] = {"DX", "DY", "DZ"};
const char* const kPermeabilityNames[3] = {"PERMX", "PERMY", "PERMZ"};

} // namespace

// ---- Input --------------------------------------------------------------------

void StreamlineTracer::checkGridInput()
{
    const SimulatorData& data = SimulatorData::instance();
    const std::size_t cells = static_cast<std::size_t>(std::max(data.grid.nb, 0));
    const std::size_t fullCells =
        data.originalCellIndex.empty() ? cells : static_cast<std::size_t>(data.originalCellIndex.back()) + 1;
    auto require = [](const char* name, std::size_t have, std::size_t need) {
        if (have >= need) return;
        fatalError(std::string("STREAMLINES keyword: streamline tracing needs ") + name + " for every cell, but " +
                       name + " holds " + std::to_string(have) + " values for " + std::to_string(need) +
                       " cells. Exit...\n",
                   kExitInputError);
    };
    const std::vector<double>* sizes[3] = {&data.arrays.DX, &data.arrays.DY, &data.arrays.DZ};
    const std::vector<double>* perms[3] = {&data.arrays.PERMX, &data.arrays.PERMY, &data.arrays.PERMZ};
    for (int k = 0; k < 3; ++k) {
        require(kSizeNames[k], sizes[k]->size(), fullCells);
        require(kPermeabilityNames[k], perms[k]->size(), fullCells);
    }
    require("PORO", data.grid.PORO.size(), cells);
}

StreamlineInput StreamlineTracer::currentInput()
{
    const SimulatorData& data = SimulatorData::instance();
    StreamlineInput input;
    input.seedsPerFace = data.controls.streamlineSeeds;
    if (input.seedsPerFace <= 0) return input;
    checkGridInput();

    const int cells = data.grid.nb;
    input.cellCount = cells;
    input.phaseCount = GlobalCounts::np;
    const LevelRecord& record = levels->levels.at(0);
    if (record.blockCount() < static_cast<std::uint64_t>(cells))
        fatalError("Streamline tracer: " + std::to_string(record.blockCount()) + " level-0 blocks for " +
                       std::to_string(cells) + " cells\n",
                   kExitInternalError);
    input.rows = record.variables.data();
    input.rowWidth = static_cast<int>(record.width());
    input.connections = data.grid.connections.data();
    input.connectionCount = static_cast<int>(data.grid.connections.size());

    // The size and permeability arrays hold the full grid; gather them for
    // the active cells.
    const std::vector<double>* sizes[3] = {&data.arrays.DX, &data.arrays.DY, &data.arrays.DZ};
    const std::vector<double>* perms[3] = {&data.arrays.PERMX, &data.arrays.PERMY, &data.arrays.PERMZ};
    for (int k = 0; k < 3; ++k) {
        cellSize_[k].resize(static_cast<std::size_t>(cells));
        cellPermeability_[k].resize(static_cast<std::size_t>(cells));
        for (int i = 0; i < cells; ++i) {
            const std::size_t active = static_cast<std::size_t>(i);
            const std::size_t full =
                data.originalCellIndex.empty() ? active : static_cast<std::size_t>(data.originalCellIndex[active]);
            cellSize_[k][static_cast<std::size_t>(i)] = (*sizes[k])[full];
            cellPermeability_[k][static_cast<std::size_t>(i)] = (*perms[k])[full];
        }
        input.size[k] = cellSize_[k].data();
        input.permeability[k] = cellPermeability_[k].data();
    }
    input.porosity = data.grid.PORO.data();
    input.depth = data.grid.DEPTH.size() >= static_cast<std::size_t>(cells) ? data.grid.DEPTH.data() : nullptr;

    // Producers end streamlines, every other well starts them.
    for (const Well* well : data.wells) {
        if (well == nullptr || well->perforationCells.empty()) continue;
        const int cell = well->perforationCells.front();
        if (well->wellSign == kProducerSign)
            input.endCells.push_back(cell);
        else
            input.startCells.push_back(cell);
    }
    return input;
}

// ---- Trace ----------------------------------------------------------------------

void StreamlineTracer::trace()
{
    const StreamlineInput input = currentInput();
    trace(input);
}

void StreamlineTracer::trace(const StreamlineInput& input)
{
    const int n = input.seedsPerFace;
    if (n <= 0) return;
    buildFaceTable(input);
    visited.assign(static_cast<std::size_t>(input.cellCount), false);
    polylines.clear();

    const int seeds = kSideFaces * n;
    polylines.resize(input.startCells.size() * static_cast<std::size_t>(seeds));
    for (std::size_t i = 0; i < input.startCells.size(); ++i) {
        const int start = input.startCells[i];
        for (int j = 0; j < seeds; ++j) {
            StreamlinePolyline& line = polylines[i * static_cast<std::size_t>(seeds) + static_cast<std::size_t>(j)];
            line.stopCells = input.endCells;
            line.cells.assign(1, start);
            line.points.assign(1, seedPoint(j, n));
        }
        if (start >= 0 && start < input.cellCount) visited[static_cast<std::size_t>(start)] = true;
    }
    for (StreamlinePolyline& line : polylines) crossCell(input, line, 1);

    // Every cell not yet on a polyline gets one through its centre: traced
    // upstream to a start cell, turned round, then continued downstream.
    StreamlinePolyline upstream;
    for (int q = 0; q < input.cellCount; ++q) {
        if (visited[static_cast<std::size_t>(q)]) continue;
        upstream.cells.assign(1, q);
        upstream.points.assign(1, StreamlinePoint{kCentre, kCentre, kCentre});
        upstream.stopCells = input.startCells;
        visited[static_cast<std::size_t>(q)] = true;
        crossCell(input, upstream, -1);
        if (upstream.cells.size() < 2) continue;
        StreamlinePolyline line;
        line.cells.assign(upstream.cells.rbegin(), upstream.cells.rend());
        line.points.assign(upstream.points.rbegin(), upstream.points.rend());
        line.stopCells = input.endCells;
        crossCell(input, line, 1);
        polylines.push_back(std::move(line));
    }
}

void StreamlineTracer::buildFaceTable(const StreamlineInput& input)
{
    using L = CellPropertyLayout;
    faces.assign(static_cast<std::size_t>(input.cellCount), CellFaces{});
    const int np = input.phaseCount;
    const std::size_t w = static_cast<std::size_t>(input.rowWidth);
    // Total mobility and the density-weighted running mobility total of a
    // cell's row.
    auto mobilities = [&](int cell, double& total, double& weighted) {
        const ovrix::ADscalar* row = input.rows + static_cast<std::size_t>(cell) * w;
        total = 0.0;
        weighted = 0.0;
        for (int p = 0; p < np; ++p) {
            total += row[L::MOBILITY + p].value;
            weighted += row[L::MASS_DENSITY + p].value * total;
        }
    };

    for (int c = 0; c < input.connectionCount; ++c) {
        const Connection& connection = input.connections[c];
        const int k = connection.direction;
        // Connections of a connection list have no grid direction.
        if (connection.size != 2 || k < 0 || k > 2) continue;
        const int d = connection.cells[0];
        const int b = connection.cells[1];
        if (d < 0 || b < 0 || d >= input.cellCount || b >= input.cellCount) continue;
        const double pd = input.rows[static_cast<std::size_t>(d) * w + L::PRES].value;
        const double pb = input.rows[static_cast<std::size_t>(b) * w + L::PRES].value;
        double lambdaD = 0.0, lambdaB = 0.0, gravityD = 0.0, gravityB = 0.0;
        mobilities(d, lambdaD, gravityD);
        mobilities(b, lambdaB, gravityB);
        const double sizeD = input.size[k][d];
        const double sizeB = input.size[k][b];
        const double permD = input.permeability[k][d];
        const double permB = input.permeability[k][b];
        const double tp = harmonic(sizeD, lambdaD * permD, sizeB, lambdaB * permB);
        const double tg = harmonic(sizeD, gravityD * permD, sizeB, gravityB * permB);
        const double dz = input.depth ? input.depth[b] - input.depth[d] : 0.0;
        const double flux = -(tp * (pb - pd) + tg * dz);
        faces[static_cast<std::size_t>(d)].flux[k] = std::isfinite(flux) ? flux : 0.0;
        faces[static_cast<std::size_t>(d)].plusNeighbour[k] = b;
        faces[static_cast<std::size_t>(b)].minusNeighbour[k] = d;
    }
}

double StreamlineTracer::crossCell(const StreamlineInput& input, StreamlinePolyline& line, int sign)
{
    const double sigma = sign < 0 ? -1.0 : 1.0;
    const std::size_t bound = stepBound(input.cellCount);
    double timeOfFlight = 0.0;
    for (std::size_t step = 0; step < bound && !line.cells.empty() && line.isNotStopCell(line.cells.back()); ++step) {
        int q = line.cells.back();
        if (q < 0 || q >= input.cellCount) break;
        double x[3] = {line.points.back().x, line.points.back().y, line.points.back().z};
        const double phi = input.porosity[q];
        // A cell without pore space carries no velocity field.
        if (!(phi > 0.0) || !std::isfinite(phi)) break;

        double vMinus[3], velocity[3], gradient[3], size[3], exitTime[3];
        int exitFace[3];
        for (int k = 0; k < 3; ++k) {
            const CellFaces& f = faces[static_cast<std::size_t>(q)];
            const double vPlus = f.flux[k] * sigma / phi;
            const int m = f.minusNeighbour[k];
            vMinus[k] = m < 0 ? 0.0 : faces[static_cast<std::size_t>(m)].flux[k] * sigma / phi;
            size[k] = input.size[k][q];
            gradient[k] = size[k] > 0.0 ? (vPlus - vMinus[k]) / size[k] : 0.0;
            velocity[k] = vMinus[k] + gradient[k] * x[k] * size[k];
            const double v = velocity[k];
            const double a = gradient[k];
            exitTime[k] = kNeverReached;
            exitFace[k] = 0;
            // Only the face the velocity points to can be reached, and only
            // when the velocity keeps its sign up to that face.  log1p keeps
            // the closed form exact as the gradient goes to zero.
            if (v > 0.0 && vPlus > 0.0) {
                const double distance = (1.0 - x[k]) * size[k];
                exitTime[k] = a == 0.0 ? distance / v : std::log1p(a * distance / v) / a;
                exitFace[k] = 1;
            } else if (v < 0.0 && vMinus[k] < 0.0) {
                const double distance = -x[k] * size[k];
                exitTime[k] = a == 0.0 ? distance / v : std::log1p(a * distance / v) / a;
                exitFace[k] = -1;
            }
            if (!std::isfinite(exitTime[k]) || exitTime[k] < 0.0) {
                exitTime[k] = kNeverReached;
                exitFace[k] = 0;
            }
        }
        int first = 0;
        for (int k = 1; k < 3; ++k)
            if (exitTime[k] < exitTime[first]) first = k;
        // A stagnation point: no face is ever reached.
        if (exitTime[first] >= kNeverReached) break;
        const double dt = exitTime[first];
        timeOfFlight += dt;

        for (int k = 0; k < 3; ++k) {
            double xNew;
            if (k == first)
                xNew = exitFace[k] > 0 ? 1.0 : 0.0;
            else if (gradient[k] == 0.0)
                xNew = size[k] > 0.0 ? x[k] + velocity[k] * dt / size[k] : x[k];
            else
                xNew = x[k] + velocity[k] * std::expm1(dt * gradient[k]) / (gradient[k] * size[k]);
            const CellFaces& f = faces[static_cast<std::size_t>(q)];
            if (xNew > kPlusFace) {
                q = f.plusNeighbour[k];
                x[k] = 0.0;
            } else if (std::fabs(xNew) < kOnFace) {
                q = f.minusNeighbour[k];
                x[k] = 1.0;
            } else if (xNew < -kOnFace) {
                q = f.minusNeighbour[k];
                x[k] = xNew + 1.0;
            } else {
                x[k] = xNew;
            }
            // The point left the grid.
            if (q < 0) return timeOfFlight;
        }
        line.cells.push_back(q);
        line.points.push_back(StreamlinePoint{x[0], x[1], x[2]});
        visited[static_cast<std::size_t>(q)] = true;
    }
    return timeOfFlight;
}
