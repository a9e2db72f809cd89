#pragma once
// A read-only view of the level-0 block states that a state dump writes:
// per block its status and a row of `width` variable values, block-major.
// The values come either from plain doubles (the active window's
// full-solution store) or from the value parts of AD scalars (the level-0
// LevelRecord).  The viewed arrays belong to the model and must stay
// unchanged during the call that receives the view.
//
// Block order: the rows of GRIDPROPTIME first (the active cells, or the
// full grid in active-window mode), then the well blocks.

#include <cstddef>
#include <cstdint>

#include "ovrix/ADscalar.h"

struct BlockStateView {
    int blockCount = 0;
    int width = 0;
    const std::int32_t* status = nullptr;
    // Exactly one of the two holds blockCount * width entries.
    const double* values = nullptr;
    const ovrix::ADscalar* scalars = nullptr;

    double value(std::size_t block, std::size_t variable) const
    {
        const std::size_t i = block * static_cast<std::size_t>(width) + variable;
        return values ? values[i] : scalars[i].value;
    }
};
