#pragma once
// Where the CFL pass reads the mobilities' derivatives of cells whose rows
// hold the mobilities as values alone.
//
// A fully implicit cell evaluated for an assembly that takes its flux
// derivatives from the dense packs keeps its mobilities' derivatives (by the
// cell's own unknowns) in its pack entry only (Reservoir::
// rowDerivativesInPackOnly).  The view names those cells (one byte per cell
// of `cells`, set for such a row; the wells' blocks that follow the cells
// in the CFL pass are never served) and the packs, which are current for
// them when the view is handed out (Reservoir::packedMobilities).  An empty
// view: every row holds its mobilities' derivatives.  Not owned; valid
// until the next property evaluation.

#include <cstdint>

struct DenseCellPack;

struct PackedMobilities {
    const DenseCellPack* pack = nullptr;
    const std::uint8_t* rowValuesOnly = nullptr;
    int cells = 0;

    bool servesCell(int cell) const
    {
        return pack != nullptr && rowValuesOnly != nullptr && cell >= 0 && cell < cells && rowValuesOnly[cell] != 0;
    }
};
