#pragma once
// Helpers of the grid-geometry tests (transmissibilities, well indices, well
// objects, inactive cells, region loading and switching): geometric grids
// made from size and permeability functions, the independent two-point
// transmissibility, and the fixtures that start from a fresh simulator data
// with a small grid (and wells).

#include <gtest/gtest.h>

#include <omp.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Common/Logger.h"
#include "Input/DeckKeywords.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorInputReader.h"
#include "Input/SimulatorData.h"
#include "Wells/GenWell.h"
#include "Wells/StdWell.h"

#include "InputState.h"
#include "InputTestSupport.h"
#include "FiniteDifference.h"

namespace grid_test {

using namespace input_test;


inline constexpr double TC = 0.00852671467191601;

inline std::vector<ovrix::ADscalar> ones(int n)
{
    return std::vector<ovrix::ADscalar>(static_cast<std::size_t>(n), ovrix::ADscalar(1.0));
}

// A geometric grid: sizes and permeabilities per cell from the functions.
template <class Size, class Perm>
void makeGrid(GridData& g, RegionArrays& a, int nx, int ny, int nz, Size size, Perm perm)
{
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.nb = nx * ny * nz;
    g.setDimensions();
    a.MULTPERM = ones(g.nb);
    for (int m = 0; m < g.nb; ++m) {
        a.DX.push_back(size(m, 0));
        a.DY.push_back(size(m, 1));
        a.DZ.push_back(size(m, 2));
        a.PERMX.push_back(perm(m, 0));
        a.PERMY.push_back(perm(m, 1));
        a.PERMZ.push_back(perm(m, 2));
    }
}

inline void makeUniformGrid(GridData& g, RegionArrays& a, int nx, int ny, int nz, double d = 10.0,
                     double k = 100.0)
{
    makeGrid(g, a, nx, ny, nz, [d](int, int) { return d; }, [k](int, int) { return k; });
}

// Independent two-point transmissibility: harmonic average of the half-cell
// conductances, area of the first cell.
inline double handTransmissibility(double area, double la, double ka, double lb, double kb)
{
    const double conductanceA = ka / (0.5 * la);
    const double conductanceB = kb / (0.5 * lb);
    return -TC * area * conductanceA * conductanceB / (conductanceA + conductanceB);
}

class GridGeometry : public testing::Test {
protected:
    void SetUp() override { trux_test::resetSimulatorData(); }
    void TearDown() override { trux_test::resetSimulatorData(); }
    SimulatorData& d = SimulatorData::instance();
};


class WellGeometry : public GridGeometry {
protected:
    void SetUp() override
    {
        GridGeometry::SetUp();
        // 2 x 2 x 2 grid, DX = DY = 100, DZ = 10, permeability 100.
        makeGrid(d.grid, d.arrays, 2, 2, 2,
                 [](int, int dir) { return dir == 2 ? 10.0 : 100.0; },
                 [](int, int) { return 100.0; });
        d.grid.DEPTH = {2000, 2000, 2000, 2000, 2010, 2010, 2010, 2010};
        d.grid.PORO.assign(8, 0.2);
        d.grid.resetCellIndex();
    }

    static CompletionRecord completion(int cell, int direction = 2)
    {
        CompletionRecord p;
        p.cell = cell;
        p.ijk = {cell % 2 + 1, (cell / 2) % 2 + 1, cell / 4 + 1};
        p.diameter = 0.2;
        p.skin = 0.0;
        p.kh = -1.0;
        p.direction = direction;
        return p;
    }
};


// 3 x 3 x 1 grid with a hole in the middle (cell 4).
class InactiveCells : public GridGeometry {
protected:
    void SetUp() override
    {
        GridGeometry::SetUp();
        makeGrid(d.grid, d.arrays, 3, 3, 1, [](int m, int) { return 1.0 + m; },
                 [](int m, int) { return 10.0 * (m + 1); });
        d.grid.PORO = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
        d.grid.DEPTH = {10, 11, 12, 13, 14, 15, 16, 17, 18};
        d.grid.PBUB = {100, 101, 102, 103, 104, 105, 106, 107, 108};
        d.grid.RS = {50, 51, 52, 53, 54, 55, 56, 57, 58};
        d.grid.ACTNUM[4] = 0;
        d.calculateTransmissibilitiesAndVolumes();
    }

    double activePoreVolume(const GridData& g) const
    {
        double sum = 0.0;
        for (std::size_t m = 0; m < g.VOLUME.size(); ++m)
            if (g.ACTNUM[m] == 1) sum += g.VOLUME[m] * g.PORO[m];
        return sum;
    }
};


inline InputRegion* geometricRegion(int nx, int ny, int nz)
{
    auto* r = new InputRegion;
    makeUniformGrid(r->grid, r->arrays, nx, ny, nz);
    r->grid.PORO.assign(static_cast<std::size_t>(r->grid.nb), 0.2);
    r->grid.DEPTH.assign(static_cast<std::size_t>(r->grid.nb), 2000.0);
    r->grid.PRESSURE.assign(static_cast<std::size_t>(r->grid.nb), 200.0);
    r->grid.PBUB.assign(static_cast<std::size_t>(r->grid.nb), 150.0);
    r->grid.RS.assign(static_cast<std::size_t>(r->grid.nb), 80.0);
    r->controls.reportSteps = {10.0};
    r->controls.regionDuration = 10.0;
    return r;
}

// Well updates at a region switch.
class WellUpdate : public WellGeometry {
protected:
    void SetUp() override
    {
        WellGeometry::SetUp();
        WellSpecRecord s;
        s.name = "P1";
        s.wellType = -1;
        s.controlMode = 0;
        s.oilRate = 100.0;
        s.targetBhp = 150.0;
        s.completions = {completion(0)};
        d.wellOptions.wellSpecs["P1"] = s;
        d.computeWellIndices();
        // As after the well's initialisation: a BHP unknown and an active
        // control.
        auto* w = static_cast<StdWell*>(d.wells[0]);
        row.assign(4, ovrix::ADscalar());
        w->wellRow = row.data();
        w->activeControl = &w->controls.front();
    }
    std::vector<ovrix::ADscalar> row;
};

}  // namespace grid_test
