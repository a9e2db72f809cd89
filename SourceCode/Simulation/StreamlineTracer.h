#pragma once
// Streamlines of the current pressure and mobility field of a model, for the
// STREAMLINES output of its results writer.
//
// Tracing is semi-analytical and cell by cell (Pollock's method): inside a
// cell the velocity of each direction varies linearly between the
// velocities of the cell's two faces in that direction, so the time to
// reach each face has a closed form; the point moves to the face reached
// first and enters the neighbour through it.  Face velocities are the
// two-point Darcy fluxes of the grid's X/Y/Z connections (harmonic
// transmissibility of total mobility times permeability over the cell
// sizes) divided by the porosity of the cell being crossed.
//
// Polylines run from the first perforated cell of every starting well
// (every well that is not a producer; `seedsPerFace` seeds just inside each
// of the four side faces) until they enter the first perforated cell of a
// producer or leave the grid; extra polylines are then traced through every
// cell not yet visited (upstream to a start cell, then downstream), so that
// every cell lies on at least one polyline.  Time of flight is in the units
// of the cell sizes over the face velocities.
//
// Guards of a sound trace: a grid without DX, DY, DZ, PERMX, PERMY or PERMZ
// for every cell is refused (input error); a cell without pore space or a
// point where no face is ever reached (stagnation) ends the polyline; a
// polyline never takes more steps than a bound proportional to the cell
// count, so every trace ends.
//
// The tracer reads the model's level-0 rows (PRES, MOBILITY, MASS_DENSITY of
// CellPropertyLayout) and never changes the simulation state.  It owns its
// polylines, which stay until the next trace.  Main thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "Output/StreamlinePolyline.h"
#include "ovrix/ADscalar.h"

class Connection;
struct LevelRecordSet;

// Per cell: the velocity through its plus face in x, y, z and its plus and
// minus neighbours in each direction (-1 where there is none).
struct CellFaces {
    double flux[3] = {0.0, 0.0, 0.0};
    int plusNeighbour[3] = {-1, -1, -1};
    int minusNeighbour[3] = {-1, -1, -1};
};

// What one trace reads: the level-0 rows and, per active cell, the grid
// input; the start and end cells of the polylines.  Pointers are borrowed
// for the duration of the call.
struct StreamlineInput {
    // Seeds per side face of every start cell; 0: no trace.
    int seedsPerFace = 0;
    int cellCount = 0;
    int phaseCount = 0;
    // Level-0 rows, `rowWidth` scalars per cell in CellPropertyLayout order.
    const ovrix::ADscalar* rows = nullptr;
    int rowWidth = 0;
    const Connection* connections = nullptr;
    int connectionCount = 0;
    // Cell sizes (m) and permeabilities of directions x, y, z per cell.
    std::array<const double*, 3> size{};
    std::array<const double*, 3> permeability{};
    const double* porosity = nullptr;
    const double* depth = nullptr;
    std::vector<int> startCells;
    std::vector<int> endCells;
};

class StreamlineTracer {
public:
    explicit StreamlineTracer(const LevelRecordSet& levels) : levels(&levels) {}

    // Rebuilds the polylines from the current state of the model and the
    // current input data (STREAMLINES seeds, grid, wells).  With no seeds
    // nothing happens and earlier polylines stay.
    void trace();
    // The same over an explicit input.
    void trace(const StreamlineInput& input);

    // Fills `faces` from the input's connections and level-0 rows.
    void buildFaceTable(const StreamlineInput& input);
    // Extends `line` from its last point until it enters one of its stop
    // cells, leaves the grid, stops at a stagnation point or a cell without
    // pore space, or reaches the step bound; sign +1 follows the flow, -1
    // goes against it.  Returns the time of flight of the extension.
    double crossCell(const StreamlineInput& input, StreamlinePolyline& line, int sign);

    // Refuses (input error) a grid input that cannot give every cell a size
    // and a permeability in the three directions.
    static void checkGridInput();

    std::vector<StreamlinePolyline> polylines;
    const LevelRecordSet* levels = nullptr;
    std::vector<CellFaces> faces;
    std::vector<bool> visited;

private:
    // The input of the current data, with the per-cell arrays gathered into
    // this tracer's buffers.
    StreamlineInput currentInput();

    std::array<std::vector<double>, 3> cellSize_;
    std::array<std::vector<double>, 3> cellPermeability_;
};
