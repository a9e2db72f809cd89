// Streamline tracer: polylines from injector to producer with times of flight
// checked against the pore volume swept (quarter five-spot) and the exact
// one-dimensional value; gap filling, stop cells, and the guards that keep a
// trace finite and free of divisions by zero.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Formulations/LevelRecord.h"
#include "Input/Connection.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "SimulationTestSupport.h"
#include "Simulation/StreamlineTracer.h"

namespace {

using ovrix::ADscalar;
using L = CellPropertyLayout;

// A homogeneous single-phase nx x ny x 1 grid of unit cells with its X and
// Y connections, unit permeability and mobility, and level-0 rows holding
// a pressure field.
struct TracerGrid {
    int nx = 0;
    int ny = 0;
    double porosity = 0.2;
    std::vector<Connection> connections;
    std::vector<double> ones;
    std::vector<double> poro;
    std::vector<double> depth;
    std::vector<ADscalar> rows;
    int width = 0;

    TracerGrid(int columns, int rowsY) : nx(columns), ny(rowsY)
    {
        const int n = nx * ny;
        setCellPropertyLayout(1, 1, n);
        width = GlobalCounts::propertyCount;
        rows.assign(static_cast<std::size_t>(n * width), ADscalar(0.0));
        for (int i = 0; i < n; ++i) {
            rows[static_cast<std::size_t>(i * width + L::MOBILITY)].value = 1.0;
            rows[static_cast<std::size_t>(i * width + L::MASS_DENSITY)].value = 1000.0;
        }
        ones.assign(static_cast<std::size_t>(n), 1.0);
        poro.assign(static_cast<std::size_t>(n), porosity);
        depth.assign(static_cast<std::size_t>(n), 1000.0);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (i + 1 < nx) add(cell(i, j), cell(i + 1, j), 0);
                if (j + 1 < ny) add(cell(i, j), cell(i, j + 1), 1);
            }
    }

    int cell(int i, int j) const { return i + nx * j; }
    int count() const { return nx * ny; }

    void add(int a, int b, int direction)
    {
        Connection c;
        c.resize(2);
        c.cells[0] = a;
        c.cells[1] = b;
        c.direction = direction;
        connections.push_back(std::move(c));
    }

    double& pressure(int i) { return rows[static_cast<std::size_t>(i * width + L::PRES)].value; }

    // The discrete pressure of a source q at `source` and the pressure held
    // at 0 in `sink` (unit transmissibilities), by Gaussian elimination.
    void solvePressure(int source, int sink, double q)
    {
        const int n = count();
        std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
        std::vector<double> b(static_cast<std::size_t>(n), 0.0);
        auto at = [&](int r, int c) -> double& { return a[static_cast<std::size_t>(r * n + c)]; };
        for (const Connection& c : connections) {
            const int u = c.cells[0];
            const int v = c.cells[1];
            at(u, u) += 1.0;
            at(v, v) += 1.0;
            at(u, v) -= 1.0;
            at(v, u) -= 1.0;
        }
        b[static_cast<std::size_t>(source)] = q;
        for (int c = 0; c < n; ++c) at(sink, c) = 0.0;
        at(sink, sink) = 1.0;
        b[static_cast<std::size_t>(sink)] = 0.0;
        for (int k = 0; k < n; ++k) {
            int pivot = k;
            for (int r = k + 1; r < n; ++r)
                if (std::fabs(at(r, k)) > std::fabs(at(pivot, k))) pivot = r;
            for (int c = 0; c < n; ++c) std::swap(at(k, c), at(pivot, c));
            std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(pivot)]);
            for (int r = k + 1; r < n; ++r) {
                const double f = at(r, k) / at(k, k);
                if (f == 0.0) continue;
                for (int c = k; c < n; ++c) at(r, c) -= f * at(k, c);
                b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(k)];
            }
        }
        for (int k = n - 1; k >= 0; --k) {
            double s = b[static_cast<std::size_t>(k)];
            for (int c = k + 1; c < n; ++c) s -= at(k, c) * b[static_cast<std::size_t>(c)];
            b[static_cast<std::size_t>(k)] = s / at(k, k);
        }
        for (int i = 0; i < n; ++i) pressure(i) = b[static_cast<std::size_t>(i)];
    }

    StreamlineInput input(int seeds, std::vector<int> start, std::vector<int> end) const
    {
        StreamlineInput in;
        in.seedsPerFace = seeds;
        in.cellCount = count();
        in.phaseCount = 1;
        in.rows = rows.data();
        in.rowWidth = width;
        in.connections = connections.data();
        in.connectionCount = static_cast<int>(connections.size());
        for (int k = 0; k < 3; ++k) {
            in.size[static_cast<std::size_t>(k)] = ones.data();
            in.permeability[static_cast<std::size_t>(k)] = ones.data();
        }
        in.porosity = poro.data();
        in.depth = depth.data();
        in.startCells = std::move(start);
        in.endCells = std::move(end);
        return in;
    }
};

class StreamlineTracerTest : public simulation_test::SimulationTest {};

TEST_F(StreamlineTracerTest, QuarterFiveSpotTimesOfFlightSweepThePoreVolume)
{
    const int n = 15;
    TracerGrid grid(n, n);
    const int injector = grid.cell(0, 0);
    const int producer = grid.cell(n - 1, n - 1);
    const double q = 10.0;
    grid.solvePressure(injector, producer, q);

    LevelRecordSet levels;
    StreamlineTracer tracer(levels);
    const int seeds = 25;
    const StreamlineInput in = grid.input(seeds, {injector}, {producer});
    tracer.trace(in);

    // Every seeded polyline runs from the injector into the producer.
    const std::size_t seeded = static_cast<std::size_t>(4 * seeds);
    ASSERT_GE(tracer.polylines.size(), seeded);
    for (std::size_t s = 0; s < seeded; ++s) {
        const StreamlinePolyline& line = tracer.polylines[s];
        EXPECT_EQ(line.cells.front(), injector);
        EXPECT_EQ(line.cells.back(), producer) << "seed " << s;
        EXPECT_EQ(line.cells.size(), line.points.size());
    }
    // Gap filling leaves no cell off a polyline.
    for (int c = 0; c < grid.count(); ++c) EXPECT_TRUE(tracer.visited[static_cast<std::size_t>(c)]) << c;

    // Flux-weighted times of flight: each seed's stream function is read at
    // the face where it leaves the injector cell (flux Fx through its x
    // face, Fy through its y face, uniform along each face); the tubes
    // between neighbouring streamlines carry the stream-function difference.
    const double fx = grid.pressure(injector) - grid.pressure(grid.cell(1, 0));
    const double fy = grid.pressure(injector) - grid.pressure(grid.cell(0, 1));
    ASSERT_NEAR(fx + fy, q, 1e-9 * q);
    std::vector<std::pair<double, double>> tubes;
    for (std::size_t s = 0; s < seeded; ++s) {
        StreamlinePolyline line;
        line.cells = {injector};
        line.points = {tracer.polylines[s].points.front()};
        line.stopCells = {producer};
        const double tof = tracer.crossCell(in, line, 1);
        ASSERT_GE(line.cells.size(), 2u);
        const bool throughX = line.cells[1] == grid.cell(1, 0);
        const double psi = throughX ? fx * line.points[1].y : fx + fy * (1.0 - line.points[1].x);
        tubes.emplace_back(psi, tof);
    }
    std::sort(tubes.begin(), tubes.end());
    double swept = 0.0;
    double previousPsi = 0.0;
    double previousTof = tubes.front().second;
    for (const auto& [psi, tof] : tubes) {
        swept += (psi - previousPsi) * 0.5 * (tof + previousTof);
        previousPsi = psi;
        previousTof = tof;
    }
    swept += (fx + fy - previousPsi) * previousTof;

    // Pore volume over rate, less the injector and producer cells that the
    // streamlines only partly cross.
    const double poreVolume = grid.porosity * n * n;
    const double meanTof = swept / q;
    const double analytic = poreVolume / q;
    EXPECT_NEAR(meanTof, analytic, 0.03 * analytic);
    RecordProperty("MeanTimeOfFlightOverPoreVolumeByRate", std::to_string(meanTof / analytic));
    std::printf("flux-weighted mean time of flight / (pore volume / rate) = %.4f\n", meanTof / analytic);
}

TEST_F(StreamlineTracerTest, OneDimensionalTimeOfFlightIsExact)
{
    // A row of cells with a uniform velocity u (pressure drop u per cell):
    // the seed at x = s in the injector cell, where the velocity grows
    // linearly from 0, reaches its plus face after phi ln(1/s) / u, every
    // further cell takes phi / u.
    const int n = 10;
    TracerGrid grid(n, 1);
    const double u = 2.0;
    for (int i = 0; i < n; ++i) grid.pressure(i) = u * (n - i);
    LevelRecordSet levels;
    StreamlineTracer tracer(levels);
    const StreamlineInput in = grid.input(1, {0}, {n - 1});
    tracer.buildFaceTable(in);
    tracer.visited.assign(static_cast<std::size_t>(n), false);
    const double s = 0.5;
    StreamlinePolyline line;
    line.cells = {0};
    line.points = {StreamlinePoint{s, 0.01, 0.5}};
    line.stopCells = {n - 1};
    const double tof = tracer.crossCell(in, line, 1);
    const double phi = grid.porosity;
    EXPECT_NEAR(tof, phi * (std::log(1.0 / s) + (n - 2)) / u, 1e-12);
    ASSERT_EQ(line.cells.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) EXPECT_EQ(line.cells[static_cast<std::size_t>(i)], i);
    // Entry points lie on the minus face; y and z do not move.
    EXPECT_EQ(line.points[5].x, 0.0);
    EXPECT_EQ(line.points[5].y, 0.01);
    EXPECT_EQ(line.points[5].z, 0.5);

    // Traced against the flow from the producer's neighbour the line goes
    // back to the injector in the same time per cell.
    StreamlinePolyline back;
    back.cells = {n - 2};
    back.points = {StreamlinePoint{1.0, 0.5, 0.5}};
    back.stopCells = {0};
    EXPECT_NEAR(tracer.crossCell(in, back, -1), phi * (n - 2) / u, 1e-12);
    EXPECT_EQ(back.cells.back(), 0);
}

TEST_F(StreamlineTracerTest, SeedsStopCellsAndNoSeeds)
{
    TracerGrid grid(4, 4);
    grid.solvePressure(0, 15, 1.0);
    LevelRecordSet levels;
    StreamlineTracer tracer(levels);

    // n = 1: four seeds at s = 0.5 just inside the four side faces.
    tracer.trace(grid.input(1, {0}, {15}));
    ASSERT_GE(tracer.polylines.size(), 4u);
    const StreamlinePoint expected[4] = {{0.5, 0.01, 0.5}, {0.01, 0.5, 0.5}, {0.5, 0.99, 0.5}, {0.99, 0.5, 0.5}};
    for (int j = 0; j < 4; ++j) {
        const StreamlinePoint& p = tracer.polylines[static_cast<std::size_t>(j)].points.front();
        EXPECT_EQ(p.x, expected[j].x);
        EXPECT_EQ(p.y, expected[j].y);
        EXPECT_EQ(p.z, expected[j].z);
    }
    // Gap-filled polylines end at the producer too and pass through the
    // centre of the cell they were made for.
    for (std::size_t k = 4; k < tracer.polylines.size(); ++k) {
        const StreamlinePolyline& line = tracer.polylines[k];
        EXPECT_EQ(line.cells.front(), 0);
        EXPECT_EQ(line.cells.back(), 15);
        const bool centre = std::any_of(line.points.begin(), line.points.end(), [](const StreamlinePoint& p) {
            return p.x == 0.5 && p.y == 0.5 && p.z == 0.5;
        });
        EXPECT_TRUE(centre);
    }

    // No seeds: nothing is traced and earlier polylines stay.
    const std::size_t before = tracer.polylines.size();
    tracer.trace(grid.input(0, {0}, {15}));
    EXPECT_EQ(tracer.polylines.size(), before);

    // A start cell that is also an end cell: the seeded lines hold the
    // start point only.
    tracer.trace(grid.input(1, {5}, {5}));
    for (int j = 0; j < 4; ++j) EXPECT_EQ(tracer.polylines[static_cast<std::size_t>(j)].cells.size(), 1u);
}

TEST_F(StreamlineTracerTest, EveryTraceEndsWithoutDividingByZero)
{
    // A closed loop of four cells: the fluxes circulate, so a line never
    // reaches a stop cell nor leaves the grid; the step bound ends it.
    TracerGrid loop(2, 2);
    LevelRecordSet levels;
    StreamlineTracer tracer(levels);
    const StreamlineInput in = loop.input(1, {0}, {});
    tracer.buildFaceTable(in);
    // 0 -> 1 (x), 1 -> 3 (y), 3 -> 2 (x, against the plus direction), 2 -> 0 (y, against).
    tracer.faces[0].flux[0] = 1.0;
    tracer.faces[1].flux[1] = 1.0;
    tracer.faces[2].flux[0] = -1.0;
    tracer.faces[0].flux[1] = -1.0;
    tracer.visited.assign(4, false);
    StreamlinePolyline line;
    line.cells = {0};
    line.points = {StreamlinePoint{0.5, 0.5, 0.5}};
    const double tof = tracer.crossCell(in, line, 1);
    EXPECT_TRUE(std::isfinite(tof));
    EXPECT_LE(line.cells.size(), 1u + 4u * 4u + 16u);
    EXPECT_GT(line.cells.size(), 4u);

    // Zero total mobility in a cell: its faces carry no flux (no NaN).
    TracerGrid still(3, 1);
    for (int i = 0; i < 3; ++i) still.pressure(i) = 3.0 - i;
    still.rows[static_cast<std::size_t>(1 * still.width + L::MOBILITY)].value = 0.0;
    StreamlineTracer stillTracer(levels);
    const StreamlineInput stillIn = still.input(1, {0}, {2});
    stillTracer.buildFaceTable(stillIn);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(stillTracer.faces[static_cast<std::size_t>(i)].flux[k], 0.0);
    // ... and a seed in a field without flow stops where it is.
    stillTracer.visited.assign(3, false);
    StreamlinePolyline stuck;
    stuck.cells = {0};
    stuck.points = {StreamlinePoint{0.5, 0.5, 0.5}};
    EXPECT_EQ(stillTracer.crossCell(stillIn, stuck, 1), 0.0);
    EXPECT_EQ(stuck.cells.size(), 1u);

    // Zero porosity: the line ends on entering the cell without pore space.
    TracerGrid row(4, 1);
    for (int i = 0; i < 4; ++i) row.pressure(i) = 4.0 - i;
    row.poro[2] = 0.0;
    StreamlineTracer rowTracer(levels);
    const StreamlineInput rowIn = row.input(1, {0}, {3});
    rowTracer.buildFaceTable(rowIn);
    rowTracer.visited.assign(4, false);
    StreamlinePolyline blocked;
    blocked.cells = {0};
    blocked.points = {StreamlinePoint{0.5, 0.5, 0.5}};
    EXPECT_TRUE(std::isfinite(rowTracer.crossCell(rowIn, blocked, 1)));
    EXPECT_EQ(blocked.cells.back(), 2);
}

TEST_F(StreamlineTracerTest, GridWithoutCellSizesOrPermeabilitiesIsRefused)
{
    SimulatorData& data = SimulatorData::instance();
    data.grid.nb = 4;
    data.originalCellIndex.clear();
    data.grid.PORO.assign(4, 0.2);
    for (std::vector<double>* a : {&data.arrays.DX, &data.arrays.DY, &data.arrays.DZ, &data.arrays.PERMX,
                                   &data.arrays.PERMY, &data.arrays.PERMZ})
        a->assign(4, 1.0);
    data.arrays.PERMZ.clear();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            StreamlineTracer::checkGridInput();
        },
        testing::ExitedWithCode(1),
                "STREAMLINES keyword: streamline tracing needs PERMZ for every cell, but PERMZ holds 0 values for 4 "
                "cells. Exit...");
    data.arrays.PERMZ.assign(4, 1.0);
    data.arrays.DY.resize(3);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            StreamlineTracer::checkGridInput();
        },
        testing::ExitedWithCode(1), "needs DY for every cell, but DY holds 3 values for 4 cells");
}

} // namespace
