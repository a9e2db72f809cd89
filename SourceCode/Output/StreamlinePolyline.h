#pragma once
// One traced streamline: the record that the model's streamline tracer fills
// and the results file stores in its STREAMLINES dataset (cells and points;
// the stop cells stay in memory).  It lives with the output library so that
// the tracer (above it) and the writer share one type.  A plain value record.

#include <vector>

// Local coordinates of a point inside a cell, each in [0, 1]: 0 is the face
// towards the cell's minus-side neighbour, 1 the face towards its plus side.
struct StreamlinePoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct StreamlinePolyline {
    // Active cell indices in the order visited.
    std::vector<int> cells;
    // One point per entry of `cells`.
    std::vector<StreamlinePoint> points;
    // The trace of this line ends when it enters one of these cells.
    std::vector<int> stopCells;

    // True when `cell` is not one of the stop cells (linear search).
    bool isNotStopCell(int cell) const
    {
        for (int stop : stopCells)
            if (stop == cell) return false;
        return true;
    }
};
