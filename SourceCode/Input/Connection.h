#pragma once
// One element of the grid's connection list: a stencil of cells with one
// flux coefficient and one diffusion coefficient per cell.  For a two-point
// connection the stencil's two cells are the cells it joins.  A connection
// owns its arrays; copying copies every member with fresh arrays.

#include <cstddef>
#include <memory>

#include "ovrix/AD.h"

class Connection {
public:
    // Number of stencil cells n.
    int size = 0;
    // The n stencil cells.
    std::unique_ptr<int[]> cells;
    // Flux coefficient of each stencil cell (transmissibility terms).
    std::unique_ptr<ovrix::ADscalar[]> transCoefficients;
    // Diffusion coefficient of each stencil cell.
    std::unique_ptr<ovrix::ADscalar[]> diffCoefficients;
    // Grid direction of a connection computed from the grid: 0 X, 1 Y, 2 Z;
    // -1 for connections read from a connection list.
    int direction = -1;
    // Connection multiplier.
    ovrix::ADscalar multiplier;

    Connection() = default;
    Connection(const Connection& other);
    Connection& operator=(const Connection& other);
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection() = default;

    // Releases the stencil arrays (with every coefficient's derivative
    // storage) and allocates fresh ones for n cells: cell numbers 0 (to be
    // filled by the caller), coefficients 0.0 without derivative storage.
    void resize(int n);
};
