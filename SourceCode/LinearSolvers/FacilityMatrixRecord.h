#pragma once
// Coupling data of one facility (well) for the pressure stage of the
// two-stage preconditioner.
//
// The well's handler in the block linear system builds the record from the
// well's blocks there (WellBlockHandler::setupFacilityMatrix); the block
// system keeps one record per perforated well, in well order, and the
// preconditioner adds one pressure row per record.

#include <cstddef>
#include <vector>

struct FacilityMatrixRecord {
    // Well rows of the record (1 for a standard well).
    int rowCount = 0;
    // Coupled reservoir cells (the well's perforation count).
    int cellCount = 0;
    // The perforated cells; points into the well's perforationCells.
    const int* cells = nullptr;
    std::vector<int> rowMarkers;
    std::vector<double> rowWeights;
    // Per perforation one block (block size values) of the reservoir
    // equations of the cell by the well's unknowns, and of the well's
    // equations by the cell's unknowns.
    std::vector<double> reservoirFacilityBlock;
    std::vector<double> facilityReservoirBlock;
    // First value of the well's own diagonal block.
    double facilityDiagonal = 0.0;
    // The vectors have been sized; later fills copy values only.
    bool shaped = false;

    // Sets the counts and the cell pointer, rowCount zeros in rowMarkers and
    // rowWeights, cellCount * blockSize zeros in both coupling vectors.
    void shape(int rows, int cellsCoupled, int blockSize, const int* cellList)
    {
        rowCount = rows;
        cellCount = cellsCoupled;
        cells = cellList;
        rowMarkers.assign(rows, 0);
        rowWeights.assign(rows, 0.0);
        reservoirFacilityBlock.assign(static_cast<std::size_t>(cellsCoupled) * blockSize, 0.0);
        facilityReservoirBlock.assign(static_cast<std::size_t>(cellsCoupled) * blockSize, 0.0);
        shaped = true;
    }
};
