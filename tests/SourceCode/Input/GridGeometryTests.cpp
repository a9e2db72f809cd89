// Grid geometry: transmissibilities and volumes, well indices, controls and
// well creation, removal of inactive cells, loading and switching regions.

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
#include "Input/GlobalCounts.h"
#include "Input/SimulatorInputReader.h"
#include "Input/SimulatorData.h"
#include "Wells/GenWell.h"
#include "Wells/StdWell.h"

#include "InputState.h"
#include "InputTestSupport.h"
#include "FiniteDifference.h"

namespace {

using namespace input_test;

// The expected transmissibilities and well indices below are built on this constant. The literal
// 0.05357492834509528 in the well index tests is 2 pi times it, so a change here has to be carried
// over to those lines as well.
constexpr double TC = 0.00852671467191601;

// Neutral multipliers, one per cell. makeGrid puts them into MULTPERM and leaves MULTX, MULTY and
// MULTZ empty, so that the calculation under test has to fill the directional ones itself.
std::vector<ovrix::ADscalar> ones(int n)
{
    return std::vector<ovrix::ADscalar>(static_cast<std::size_t>(n), ovrix::ADscalar(1.0));
}

// A geometric grid: sizes and permeabilities per cell from the functions.
template <class Size, class Perm>
void makeGrid(GridData& g, RegionArrays& a, int nx, int ny, int nz, Size size, Perm perm)
{
    // The arrays are filled with push_back, so the region arrays must be empty on entry; a second
    // grid in the same test needs a reset first. The callbacks take the cell number m, counted
    // with X fastest, and a direction 0, 1 or 2 for X, Y or Z.
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    // nb has to be set before setDimensions, which sizes TEMP and ACTNUM from it and leaves arrays
    // that already hold values alone. A test that wants inactive cells therefore changes ACTNUM
    // after this call.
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

void makeUniformGrid(GridData& g, RegionArrays& a, int nx, int ny, int nz, double d = 10.0,
                     double k = 100.0)
{
    // Both callbacks ignore cell and direction, so the grid consists of cubes with isotropic
    // permeability. With the default arguments a cell has the volume 1000 and each face the area
    // 100.
    makeGrid(g, a, nx, ny, nz, [d](int, int) { return d; }, [k](int, int) { return k; });
}

// Independent two-point transmissibility: harmonic average of the half-cell
// conductances, area of the first cell.
double handTransmissibility(double area, double la, double ka, double lb, double kb)
{
    // Conductance is permeability over half the cell length. For two cells of length 10 and
    // permeability 100 with area 100: 100 / 5 = 20 on both sides, 20 * 20 / 40 = 10, and the
    // result is -TC * 1000 = -8.5267. The sign is that of the first cell's coefficient. At least
    // one permeability must be above zero, otherwise the division is 0 / 0.
    const double conductanceA = ka / (0.5 * la);
    const double conductanceB = kb / (0.5 * lb);
    return -TC * area * conductanceA * conductanceB / (conductanceA + conductanceB);
}

// The tests work on the one process-wide SimulatorData object, so its state is reset both before
// and after a test. Without that, grids, regions and wells of one test would be seen by the next,
// and makeGrid would append to old arrays.
class GridGeometry : public testing::Test {
protected:
    void SetUp() override { trux_test::resetSimulatorData(); }
    void TearDown() override { trux_test::resetSimulatorData(); }
    // Bound once for the whole test. Several tests call the reset in their middle and go on using
    // this reference, so they count on the reset emptying the same object and not putting another
    // in its place.
    SimulatorData& d = SimulatorData::instance();
};

// --------------------------------------------------------------------------
// Transmissibilities and volumes

TEST_F(GridGeometry, UniformGridTransmissibilityIsHandValue)
{
    makeUniformGrid(d.grid, d.arrays, 2, 1, 1);
    d.calculateTransmissibilitiesAndVolumes();
    ASSERT_EQ(d.grid.nconns, 1);
    ASSERT_EQ(d.grid.connections.size(), 1u);
    const Connection& c = d.grid.connections[0];
    EXPECT_EQ(c.size, 2);
    EXPECT_EQ(c.cells[0], 0);
    EXPECT_EQ(c.cells[1], 1);
    // The two coefficients of a connection are equal and opposite, negative for the first cell.
    // The value is handTransmissibility for two 10 by 10 by 10 cells: TC * 100 * 10, where 10
    // comes from the half-cell conductances 20 and 20.
    EXPECT_NEAR(c.transCoefficients[0].value, -8.52671467191601, 1e-12);
    EXPECT_NEAR(c.transCoefficients[1].value, 8.52671467191601, 1e-12);
    EXPECT_EQ(c.direction, 0);
    EXPECT_EQ(c.multiplier.value, 1.0);
    EXPECT_TRUE(c.multiplier.isConstant());
    // Diffusion is not switched on in the controls here, so the diffusion coefficients have to
    // come out as exact zeros.
    EXPECT_EQ(c.diffCoefficients[0].value, 0.0);
    EXPECT_EQ(c.diffCoefficients[1].value, 0.0);
}

TEST_F(GridGeometry, HeterogeneousGridMatchesHarmonicAverageInEveryDirection)
{
    const int nx = 3, ny = 2, nz = 2;
    // Sizes repeat with period 5 and permeabilities with period 11, while neighbours are 1, 3 or 6
    // cells apart. Two connected cells thus differ in both size and permeability, and an area
    // taken from the second cell or a permeability of the wrong direction changes the expected
    // value.
    auto size = [](int m, int dir) { return 5.0 + dir * 3.0 + (m % 5); };
    auto perm = [](int m, int dir) { return 20.0 + 37.0 * ((m * 7 + dir * 3) % 11); };
    makeGrid(d.grid, d.arrays, nx, ny, nz, size, perm);
    d.calculateTransmissibilitiesAndVolumes();

    // Connections are stored as all X, then all Y, then all Z. For 3 x 2 x 2 the X group has 2 * 2
    // * 2 = 8 entries, so Y starts at 8; the Y group has 3 * 1 * 2 = 6, so Z starts at 14; the 6 Z
    // connections make 20 in total.
    const int offY = (nx - 1) * ny * nz;
    const int offZ = (ny * (nx - 1) + nx * (ny - 1)) * nz;
    ASSERT_EQ(d.grid.nconns, offZ + nx * ny * (nz - 1));
    ASSERT_EQ(static_cast<int>(d.grid.connections.size()), d.grid.nconns);

    std::set<std::pair<int, int>> seen;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int a = i + nx * (j + ny * k);
                struct Case {
                    bool present;
                    int index;
                    int b;
                    int dir;
                };
                // Inside a group the entries follow the position of the first cell, with X
                // fastest. For i = 1, j = 0, k = 1 the cell is a = 7: its X connection is 1 + 2 *
                // 2 = 5 and its Y connection 8 + 1 + 3 * 1 = 12. The index is also formed for a
                // neighbour outside the grid, where it means nothing, hence the present flag.
                const Case cases[] = {
                    {i < nx - 1, i + (nx - 1) * (j + ny * k), a + 1, 0},
                    {j < ny - 1, offY + i + nx * (j + (ny - 1) * k), a + nx, 1},
                    {k < nz - 1, offZ + a, a + nx * ny, 2},
                };
                for (const Case& cs : cases) {
                    if (!cs.present) continue;
                    const Connection& c = d.grid.connections[static_cast<std::size_t>(cs.index)];
                    EXPECT_EQ(c.cells[0], a);
                    EXPECT_EQ(c.cells[1], cs.b);
                    EXPECT_EQ(c.direction, cs.dir);
                    // u and w are the two directions across the connection: Y and Z for X, X and Z
                    // for Y, X and Y for Z. The face area is their product in the first cell, also
                    // when the second cell has another cross section.
                    const int u = cs.dir == 0 ? 1 : 0;
                    const int w = cs.dir == 2 ? 1 : 2;
                    const double area = size(a, u) * size(a, w);
                    const double expected = handTransmissibility(
                        area, size(a, cs.dir), perm(a, cs.dir), size(cs.b, cs.dir), perm(cs.b, cs.dir));
                    EXPECT_NEAR(c.transCoefficients[0].value, expected, 1e-12 * std::fabs(expected));
                    EXPECT_EQ(c.transCoefficients[1].value, -c.transCoefficients[0].value);
                    seen.insert({a, cs.b});
                }
            }
    // The set holds distinct cell pairs only. Its size being equal to nconns shows that the loop
    // has reached all connections and that no pair is stored twice.
    EXPECT_EQ(static_cast<int>(seen.size()), d.grid.nconns);

    // Volumes are the cell-size products.
    ASSERT_EQ(d.grid.VOLUME.size(), 12u);
    for (int m = 0; m < 12; ++m)
        EXPECT_DOUBLE_EQ(d.grid.VOLUME[static_cast<std::size_t>(m)],
                         size(m, 0) * size(m, 1) * size(m, 2));
    // Empty directional multipliers were filled from MULTPERM.
    EXPECT_EQ(d.arrays.MULTX.size(), 12u);
    EXPECT_EQ(d.arrays.MULTY.size(), 12u);
    EXPECT_EQ(d.arrays.MULTZ.size(), 12u);
}

TEST_F(GridGeometry, ConnectionCountsAndOffsets)
{
    struct Case {
        int nx, ny, nz, nconns;
    };
    // The count is (nx-1) ny nz + nx (ny-1) nz + nx ny (nz-1). For 3 x 2 x 1 this gives 4 + 3 + 0
    // = 7, for 2 x 2 x 2 it gives 4 + 4 + 4 = 12, and a single cell has none.
    const Case cases[] = {{1, 1, 1, 0}, {3, 2, 1, 7}, {2, 2, 2, 12}, {1, 1, 4, 3}, {4, 1, 1, 3}};
    for (const Case& c : cases) {
        // The reset is needed in each pass. makeGrid appends to the size arrays, and the VOLUME
        // computed by the pass before would stand beside the new DX, DY and DZ, a mixture that
        // ends the process (see InputKindErrors).
        trux_test::resetSimulatorData();
        makeUniformGrid(d.grid, d.arrays, c.nx, c.ny, c.nz);
        d.calculateTransmissibilitiesAndVolumes();
        EXPECT_EQ(d.grid.nconns, c.nconns) << c.nx << "x" << c.ny << "x" << c.nz;
        EXPECT_EQ(static_cast<int>(d.grid.connections.size()), c.nconns);
    }
    // 3 x 2 x 1: the Y group starts at 4 with the connection (0, 3).
    trux_test::resetSimulatorData();
    makeUniformGrid(d.grid, d.arrays, 3, 2, 1);
    d.calculateTransmissibilitiesAndVolumes();
    EXPECT_EQ(d.grid.connections[4].cells[0], 0);
    EXPECT_EQ(d.grid.connections[4].cells[1], 3);
    EXPECT_EQ(d.grid.connections[4].direction, 1);
    EXPECT_EQ(d.grid.connections[6].cells[0], 2);
    EXPECT_EQ(d.grid.connections[6].cells[1], 5);
}

// Derivatives of T with respect to the multipliers against central finite
// differences of T in the multiplier values.
TEST_F(GridGeometry, MultiplierDerivativesMatchFiniteDifferences)
{
    const int nx = 2, ny = 2, nz = 2;
    auto size = [](int m, int dir) { return 4.0 + 2.0 * dir + m; };
    auto perm = [](int m, int dir) { return 50.0 + 25.0 * m + 10.0 * dir; };
    // One row per direction and one column per cell. The values stay between 0.6 and 1.4, well
    // away from zero, so T is smooth around them and a central difference is meaningful; closed
    // cells have their own test.
    const double multValue[3][8] = {{1.3, 0.7, 1.1, 0.9, 1.2, 0.8, 1.05, 0.95},
                                    {0.6, 1.4, 1.0, 1.2, 0.9, 1.1, 1.3, 0.75},
                                    {1.15, 0.85, 0.95, 1.25, 0.7, 1.35, 1.0, 1.1}};

    // Unknown 8*dir + cell for the multiplier of that direction and cell.
    auto setUp = [&](int perturbedDir, int perturbedCell, double h) {
        // The whole grid is built anew for each perturbation, since the calculation leaves volumes
        // and connections behind. Because the three directional arrays are filled here, MULTPERM
        // plays no part in the result.
        trux_test::resetSimulatorData();
        makeGrid(d.grid, d.arrays, nx, ny, nz, size, perm);
        std::vector<ovrix::ADscalar>* mult[3] = {&d.arrays.MULTX, &d.arrays.MULTY, &d.arrays.MULTZ};
        for (int dir = 0; dir < 3; ++dir) {
            mult[dir]->resize(8);
            for (int m = 0; m < 8; ++m) {
                ovrix::ADscalar& x = (*mult[dir])[static_cast<std::size_t>(m)];
                x = multValue[dir][m] + (dir == perturbedDir && m == perturbedCell ? h : 0.0);
                // The value is set before the entry is declared independent. The unknown numbers
                // run from 0 to 23 without overlap; cell 3 of MULTZ, for example, is unknown 8 * 2
                // + 3 = 19.
                x.makeIndependent(static_cast<std::uint64_t>(8 * dir + m));
            }
        }
        d.calculateTransmissibilitiesAndVolumes();
    };

    // Direction and cell -1 match no entry, so this is the unperturbed state. The connections are
    // copied because the following setUp calls rebuild the grid they come from.
    setUp(-1, -1, 0.0);
    const std::vector<Connection> base = d.grid.connections;
    const double h = 1e-6;
    for (int dir = 0; dir < 3; ++dir)
        for (int m = 0; m < 8; ++m) {
            setUp(dir, m, h);
            const std::vector<Connection> plus = d.grid.connections;
            setUp(dir, m, -h);
            const std::vector<Connection> minus = d.grid.connections;
            const auto unknown = static_cast<std::uint64_t>(8 * dir + m);
            for (std::size_t c = 0; c < base.size(); ++c)
                for (int e = 0; e < 2; ++e) {
                    // The central difference has an error of order h squared, so at h = 1e-6 what
                    // remains is mainly rounding. Both coefficients of a connection are compared,
                    // which also covers the sign change in the second one.
                    const double fd = (plus[c].transCoefficients[e].value -
                                       minus[c].transCoefficients[e].value) /
                                      (2.0 * h);
                    const double ad = base[c].transCoefficients[e].derivative(unknown);
                    EXPECT_TRUE(trux_test::matchesDifference(ad, fd, 1e-6))
                        << "connection " << c << " entry " << e << " unknown " << unknown;
                }
        }
    // A multiplier only reaches the connections of its direction and cell.
    for (std::size_t c = 0; c < base.size(); ++c) {
        const int dir = base[c].direction;
        for (int other = 0; other < 3; ++other) {
            // Here an exact zero is asked for, not a small number: the multiplier of another
            // direction must not enter the derivative at all.
            if (other == dir) continue;
            for (int m = 0; m < 8; ++m)
                EXPECT_EQ(base[c].transCoefficients[0].derivative(
                              static_cast<std::uint64_t>(8 * other + m)),
                          0.0);
        }
        // Diffusion coefficients never carry derivatives.
        EXPECT_TRUE(base[c].diffCoefficients[0].isConstant());
    }
}

TEST_F(GridGeometry, MultpermDerivativeReachesEveryDirectionThroughEmptyMultipliers)
{
    // The 2 x 2 x 1 grid has four connections: X (0,1) and (2,3) as 0 and 1, Y (0,2) and (1,3) as
    // 2 and 3. The multiplier 2 doubles the permeability of cell 0 to 200, so its half-cell
    // resistance falls from 5/100 to 5/200 while the neighbour keeps 5/100.
    makeUniformGrid(d.grid, d.arrays, 2, 2, 1);
    d.arrays.MULTPERM[0] = 2.0;
    d.arrays.MULTPERM[0].makeIndependent(5);
    d.calculateTransmissibilitiesAndVolumes();
    // Cell 0 takes part in X connection 0 and Y connection 2.
    for (int index : {0, 2}) {
        const Connection& c = d.grid.connections[static_cast<std::size_t>(index)];
        // T = -TC*100 / (5/(100*M) + 5/100): dT/dM = -TC*100 * 5/(100 M^2) / den^2.
        const double den = 5.0 / 200.0 + 5.0 / 100.0;
        EXPECT_NEAR(c.transCoefficients[0].value, -TC * 100.0 / den, 1e-12);
        EXPECT_NEAR(c.transCoefficients[0].derivative(5), -TC * 100.0 * (5.0 / 400.0) / (den * den),
                    1e-12);
        // A tolerance of 0.0 asks for equality: the second coefficient must carry the exact
        // negative of the first one's derivative.
        EXPECT_NEAR(c.transCoefficients[1].derivative(5), -c.transCoefficients[0].derivative(5), 0.0);
    }
    // Connection 1 joins cells 2 and 3, which the multiplier of cell 0 does not touch. The two
    // lines after it show that the fill copies the derivative along with the value, for Z too,
    // although a grid of one layer has no Z connection.
    EXPECT_EQ(d.grid.connections[1].transCoefficients[0].derivative(5), 0.0);
    EXPECT_EQ(d.arrays.MULTX[0].derivative(5), 1.0);
    EXPECT_EQ(d.arrays.MULTZ[0].derivative(5), 1.0);
}

// A closed side (zero permeability or zero multiplier) gives T = 0 with the
// derivatives of its limit, never 0 * inf.
TEST_F(GridGeometry, ClosedCellGivesFiniteDerivatives)
{
    // With effective permeabilities ka and kb, T is -TC A ka kb / (5 (ka + kb)). At ka = 0 its
    // slope in ka is -TC A / 5, and by the chain rule the slope in the multiplier is that times
    // the cell's permeability: -TC * 100 * 100 / 5 in the first case. A cell of zero permeability
    // has slope zero in its multiplier.
    struct Case {
        const char* what;
        double permA, multA, permB, multB;
        double dTdMultA, dTdMultB;  // hand values at the point
    };
    // Uniform sizes 10: A = 100, half-length 5.
    const Case cases[] = {
        {"zero multiplier", 100.0, 0.0, 50.0, 1.0, -TC * 100.0 * 100.0 / 5.0, 0.0},
        {"zero multiplier on the far side", 100.0, 1.0, 50.0, 0.0, 0.0, -TC * 100.0 * 50.0 / 5.0},
        {"zero permeability", 0.0, 1.0, 50.0, 1.0, 0.0, 0.0},
        {"both closed", 0.0, 1.0, 50.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        trux_test::resetSimulatorData();
        makeUniformGrid(d.grid, d.arrays, 2, 1, 1);
        // The permeabilities of the uniform grid are replaced, and MULTX is given outright so that
        // it is not filled from MULTPERM. Unknown 0 is the multiplier of the first cell and
        // unknown 1 that of the second.
        d.arrays.PERMX = {c.permA, c.permB};
        d.arrays.MULTX = {ovrix::ADscalar(c.multA), ovrix::ADscalar(c.multB)};
        d.arrays.MULTX[0].makeIndependent(0);
        d.arrays.MULTX[1].makeIndependent(1);
        d.calculateTransmissibilitiesAndVolumes();
        const ovrix::ADscalar& t = d.grid.connections[0].transCoefficients[0];
        EXPECT_EQ(t.value, 0.0) << c.what;
        EXPECT_NEAR(t.derivative(0), c.dTdMultA, 1e-12) << c.what;
        EXPECT_NEAR(t.derivative(1), c.dTdMultB, 1e-12) << c.what;
        // Against a one-sided difference of the open formula.
        const double h = 1e-7;
        // T is zero at the point itself, so value / h is the whole difference quotient. The step
        // goes upwards only, because a step below zero would be a negative multiplier. If the
        // other side stays closed, the open formula is not evaluated and the quotient is 0.
        for (int side = 0; side < 2; ++side) {
            double m[2] = {c.multA, c.multB};
            m[side] += h;
            const double ka = c.permA * m[0], kb = c.permB * m[1];
            const double value = ka > 0.0 && kb > 0.0 ? -TC * 100.0 / (5.0 / ka + 5.0 / kb) : 0.0;
            EXPECT_NEAR(t.derivative(static_cast<std::uint64_t>(side)), value / h,
                        1e-5 * (1.0 + std::fabs(value / h)))
                << c.what << " side " << side;
        }
    }
}

TEST_F(GridGeometry, DiffusionCoefficientsArePorosityAreaOverDistance)
{
    makeGrid(d.grid, d.arrays, 2, 1, 1, [](int m, int dir) { return dir == 0 ? 4.0 + 2.0 * m : 3.0; },
             [](int, int) { return 100.0; });
    // The porosities differ to pin down whose is used. The first cell's 0.2 gives 0.36; the second
    // cell's 0.3 would give 0.54.
    d.grid.PORO = {0.2, 0.3};
    d.controls.diffusion = true;
    d.calculateTransmissibilitiesAndVolumes();
    const Connection& c = d.grid.connections[0];
    // phi_a * A / (0.5*4 + 0.5*6) = 0.2 * 9 / 5.
    EXPECT_NEAR(c.diffCoefficients[0].value, -0.36, 1e-15);
    EXPECT_NEAR(c.diffCoefficients[1].value, 0.36, 1e-15);
    EXPECT_TRUE(c.diffCoefficients[0].isConstant());
}

TEST_F(GridGeometry, CoefficientsFormTheAreaProductLeftToRight)
{
    // DY = 0.1 and DZ = 0.3: (-TC * 0.1) * 0.3 is not -TC * (0.1 * 0.3), nor
    // (-0.23 * 0.1) * 0.3 the same as -0.23 * (0.1 * 0.3).
    makeGrid(d.grid, d.arrays, 2, 1, 1,
             [](int, int dir) { return dir == 0 ? 10.0 : dir == 1 ? 0.1 : 0.3; },
             [](int m, int) { return m == 0 ? 100.0 : 37.0; });
    d.grid.PORO = {0.23, 0.4};
    d.controls.diffusion = true;
    // The results are compared bit for bit below, so the order of the multiplications matters. A
    // rewrite of the area product that is equal in exact arithmetic can still fail this test.
    captureStdout(0, [&] { d.calculateTransmissibilitiesAndVolumes(); });
    const Connection& c = d.grid.connections[0];
    const double t = (-TC * 0.1 * 0.3) / (5.0 / 100.0 + 5.0 / 37.0);
    // This guard makes sure that the two groupings really differ in double precision for these
    // numbers. If they were equal, the exact comparison that follows would tell nothing about the
    // order. The diffusion coefficient has the same guard.
    ASSERT_NE(t, (-TC * (0.1 * 0.3)) / (5.0 / 100.0 + 5.0 / 37.0));
    EXPECT_EQ(c.transCoefficients[0].value, t);
    EXPECT_EQ(c.transCoefficients[1].value, -t);
    const double diffusion = -0.23 * 0.1 * 0.3 / (5.0 + 5.0);
    ASSERT_NE(diffusion, -0.23 * (0.1 * 0.3) / (5.0 + 5.0));
    EXPECT_EQ(c.diffCoefficients[0].value, diffusion);
    EXPECT_EQ(c.diffCoefficients[1].value, -diffusion);
}

TEST_F(GridGeometry, VolumeReportsBulkAndPoreVolume)
{
    makeUniformGrid(d.grid, d.arrays, 2, 1, 1);
    d.grid.PORO = {0.25, 0.25};
    // Two cells of 1000 give a bulk volume of 2000, and at porosity 0.25 a pore volume of 500. The
    // text is compared including its units and line end, so any change in the report's wording or
    // number format shows up here.
    const std::string out = captureStdout(2, [&] { d.calculateTransmissibilitiesAndVolumes(); });
    EXPECT_NE(out.find("-- Reservoir bulk volume = 2000 sm3, average cell bulk volume = 1000 sm3\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("-- Reservoir pore volume = 500 sm3, average cell pore volume = 250 sm3\n"),
              std::string::npos)
        << out;

    // PORO shorter than the grid: no pore-volume line.
    trux_test::resetSimulatorData();
    makeUniformGrid(d.grid, d.arrays, 2, 1, 1);
    d.grid.PORO = {0.25};
    const std::string shortPoro = captureStdout(2, [&] { d.calculateTransmissibilitiesAndVolumes(); });
    EXPECT_NE(shortPoro.find("bulk volume"), std::string::npos);
    EXPECT_EQ(shortPoro.find("pore volume"), std::string::npos);
}

TEST_F(GridGeometry, DirectDataWithVolumeReturnsAtOnce)
{
    // VOLUME together with connections and without DX, DY, DZ is complete input. Nothing is left
    // to compute, so the call must print nothing and keep both as they are.
    d.grid.VOLUME = {5.0};
    d.grid.connections.resize(1);
    d.grid.connections[0].resize(2);
    const std::string out = captureStdout(2, [&] { d.calculateTransmissibilitiesAndVolumes(); });
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(d.grid.connections.size(), 1u);
    EXPECT_EQ(d.grid.VOLUME.size(), 1u);
}

TEST(GridGeometryDeath, InputKindErrors)
{
    // The threadsafe style runs the child as a fresh start of the test program and not just as a
    // fork, which matters when the process may already hold threads, such as those of OpenMP. The
    // same setting opens the other death tests below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one gets
        // freshly reset data inside the child process, so the cases cannot influence one another.
        void (*prepare)(SimulatorData&);
        const char* message;
    };
    const Case cases[] = {
        {"mixture",
         [](SimulatorData& d) {
             d.grid.VOLUME = {1.0};
             d.arrays.DX = {1.0};
             d.arrays.DY = {1.0};
             d.arrays.DZ = {1.0};
         },
         "ERROR! Volumes with transmissibilites cannot be specified at the same time as DX, DY, DZ"},
        {"tran without volume",
         [](SimulatorData& d) {
             d.grid.connections.resize(1);
             d.grid.connections[0].resize(2);
         },
         "ERROR! Volume is not defined"},
        {"nothing", [](SimulatorData&) {},
         "ERROR! Either TRANX,TRANY,TRANZ,VOLUME or DX,DY,DZ,PERMX,PERMY,PERMZ must be specified"},
        {"sizes without permeability",
         [](SimulatorData& d) {
             // Having the sizes marks the input as geometric, so the message names the missing
             // permeability and is not the general one about either kind of input. The case below
             // it is the mirror image: permeabilities alone also mark the input as geometric, and
             // DX is named.
             d.arrays.DX = {1.0};
             d.arrays.DY = {1.0};
             d.arrays.DZ = {1.0};
         },
         "ERROR! PERMX is not defined"},
        {"PERMX without DX",
         [](SimulatorData& d) {
             d.arrays.PERMX = {1.0};
             d.arrays.PERMY = {1.0};
             d.arrays.PERMZ = {1.0};
         },
         "ERROR! DX is not defined"},
        {"PERMZ missing",
         [](SimulatorData& d) {
             // PERMZ and all three sizes are missing here, yet PERMZ is the one reported. Together
             // with the case above this fixes the order: permeabilities are looked at before DX.
             d.arrays.PERMX = {1.0};
             d.arrays.PERMY = {1.0};
         },
         "ERROR! PERMZ is not defined"},
    };
    for (const Case& c : cases) {
        // The logger writes to standard output; the death test reads stderr.
        EXPECT_EXIT(
            {
                trux_test::resetSimulatorData();
                SimulatorData& d = SimulatorData::instance();
                c.prepare(d);
                Logger::instance().setScreenLevel(1);
                std::cout.rdbuf(std::cerr.rdbuf());
                d.calculateTransmissibilitiesAndVolumes();
            },
            testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}

// --------------------------------------------------------------------------
// Well indices

TEST(WellIndex, EquivalentRadiusAgainstClosedForm)
{
    // Closed form of the anisotropic Peaceman radius:
    // r0 = 0.28 sqrt(kw u^2 + ku w^2) / (sqrt(ku) + sqrt(kw)).
    const double cases[][4] = {{100, 100, 100, 100}, {100, 50, 300, 20}, {20, 80, 1, 1000},
                               {7.5, 7.5, 0.01, 50}, {250, 10, 1e-3, 1e3}};
    for (const auto& c : cases) {
        // The rows are two cross sizes and the two permeabilities across the well, with ratios up
        // to a million. The closed form is algebraically the same as the Peaceman expression but
        // rounds differently, so it is compared with a relative tolerance, and the expression
        // itself is compared exactly further down.
        const double u = c[0], w = c[1], ku = c[2], kw = c[3];
        const double expected = 0.28 * std::sqrt(kw * u * u + ku * w * w) / (std::sqrt(ku) + std::sqrt(kw));
        EXPECT_NEAR(SimulatorData::equivalentWellRadius(u, w, ku, kw), expected, 1e-12 * expected)
            << u << " " << w << " " << ku << " " << kw;
    }
    // Isotropic square cell: 0.14 sqrt(2) times the cell size.
    EXPECT_NEAR(SimulatorData::equivalentWellRadius(100, 100, 100, 100), 19.79898987322333, 1e-10);
    // Bit for bit the Peaceman expression with both permeability ratios
    // formed directly (ku = 3, kw = 58: 1 / (kw / ku) is not ku / kw).
    for (const auto& c : cases) {
        const double u = c[0], w = c[1], ku = c[2], kw = c[3];
        const double exact = 0.28 * std::sqrt(std::sqrt(kw / ku) * (u * u) + std::sqrt(ku / kw) * (w * w)) /
                             (std::pow(kw / ku, 0.25) + std::pow(ku / kw, 0.25));
        EXPECT_EQ(SimulatorData::equivalentWellRadius(u, w, ku, kw), exact);
    }
    // Guard for the exact comparison below: with 3 and 58 the reciprocal of the ratio is not the
    // directly formed ratio in double precision. An implementation that saves a division by
    // inverting the first ratio would therefore be noticed.
    ASSERT_NE(1.0 / (58.0 / 3.0), 3.0 / 58.0);
    const double exact = 0.28 * std::sqrt(std::sqrt(58.0 / 3.0) * (37.0 * 37.0) + std::sqrt(3.0 / 58.0) * (53.0 * 53.0)) /
                         (std::pow(58.0 / 3.0, 0.25) + std::pow(3.0 / 58.0, 0.25));
    EXPECT_EQ(SimulatorData::equivalentWellRadius(37, 53, 3, 58), exact);
    // Branches with a vanishing permeability.
    EXPECT_EQ(SimulatorData::equivalentWellRadius(3, 4, 10, 0), 3.0);
    // A permeability of 1e-12 already counts as vanished. With the second one gone the radius is
    // the first size, 3; with the first one gone it is the second size, 4; with both gone it is
    // sqrt(9 + 16) = 5.
    EXPECT_EQ(SimulatorData::equivalentWellRadius(3, 4, 1e-12, 10), 4.0);
    EXPECT_EQ(SimulatorData::equivalentWellRadius(3, 4, 0, 1e-13), 5.0);
}

// Adds to the base fixture what well creation reads: cell sizes, permeabilities, depths and the
// cell numbering. Transmissibilities are not computed, since the well tests do not need them.
class WellGeometry : public GridGeometry {
protected:
    void SetUp() override
    {
        // The base set-up has to come first because it resets the data; called later, it would
        // throw away the grid built here.
        GridGeometry::SetUp();
        // 2 x 2 x 2 grid, DX = DY = 100, DZ = 10, permeability 100.
        makeGrid(d.grid, d.arrays, 2, 2, 2,
                 [](int, int dir) { return dir == 2 ? 10.0 : 100.0; },
                 [](int, int) { return 100.0; });
        d.grid.DEPTH = {2000, 2000, 2000, 2000, 2010, 2010, 2010, 2010};
        d.grid.PORO.assign(8, 0.2);
        // Creating a well translates the cell of a perforation through cellIndex. With all cells
        // active the table is the identity, 0 to 7; tests with inactive cells write their own.
        d.grid.resetCellIndex();
    }

    static CompletionRecord completion(int cell, int direction = 2)
    {
        CompletionRecord p;
        // cell counts from 0, while ijk counts from 1 and is what the warnings print. Cell 5 gives
        // column 5 % 2 + 1 = 2, row (5 / 2) % 2 + 1 = 1 and layer 5 / 4 + 1 = 2, so it appears as
        // [ 2 1 2 ].
        p.cell = cell;
        p.ijk = {cell % 2 + 1, (cell / 2) % 2 + 1, cell / 4 + 1};
        p.diameter = 0.2;
        p.skin = 0.0;
        // A negative kh means that none is given, so permeability times thickness is computed from
        // the grid. The well index keeps its default, which likewise leaves it to be computed.
        p.kh = -1.0;
        p.direction = direction;
        return p;
    }
};

TEST_F(WellGeometry, PeacemanWellIndexWorkedExample)
{
    CompletionRecord p = completion(0);
    // r0 = 0.28 sqrt(20000)/2, Kh = 100 * 10, WI = 2 pi TC Kh / ln(2 r0 / 0.2).
    const double r0 = 0.28 * std::sqrt(20000.0) / 2.0;
    EXPECT_NEAR(r0, 19.7990, 5e-5);
    const double expected = 2.0 * M_PI * TC * 1000.0 / std::log(2.0 * r0 / 0.2);
    // In numbers: 2 r0 / 0.2 is 197.99 with logarithm 5.288, and 2 pi TC * 1000 is 53.575, which
    // gives 10.131. The creation test further down expects the same value for this perforation.
    EXPECT_NEAR(d.computePerforationWellIndex(p), expected, 1e-12);
    EXPECT_NEAR(d.computePerforationWellIndex(p), 10.1310, 5e-5);

    // Given well index, given kh, skin.
    p.wellIndex = 50.0;
    // A positive well index is returned as it is, and diameter, skin and kh do not matter. Setting
    // it back to 0 returns to the formula, where a given kh of 500 replaces the 1000 from the grid
    // and the skin of 1.5 is added to the logarithm.
    EXPECT_EQ(d.computePerforationWellIndex(p), 50.0);
    p.wellIndex = 0.0;
    p.kh = 500.0;
    p.skin = 1.5;
    EXPECT_NEAR(d.computePerforationWellIndex(p),
                0.05357492834509528 * 500.0 / (std::log(2.0 * r0 / 0.2) + 1.5), 1e-12);
}

TEST_F(WellGeometry, WellIndexDirectionsAndRefusals)
{
    // Three different squares make the direction visible. The geometric means across the well are
    // sqrt(25 * 9) = 15 for X, sqrt(400 * 9) = 60 for Y and sqrt(400 * 25) = 100 for Z; times the
    // lengths 100, 100 and 10 these are 1500, 6000 and 1000.
    d.arrays.PERMX[3] = 400.0;
    d.arrays.PERMY[3] = 25.0;
    d.arrays.PERMZ[3] = 9.0;
    // X: L = DX, cross sizes DY, DZ with PERMY, PERMZ; Y: DX, DZ with PERMX, PERMZ.
    struct Case {
        int direction;
        double length, u, w, ku, kw;
    };
    const Case cases[] = {{0, 100, 100, 10, 25, 9}, {1, 100, 100, 10, 400, 9}, {2, 10, 100, 100, 400, 25}};
    for (const Case& c : cases) {
        const CompletionRecord p = completion(3, c.direction);
        const double r0 = SimulatorData::equivalentWellRadius(c.u, c.w, c.ku, c.kw);
        const double expected =
            0.05357492834509528 * std::sqrt(c.ku * c.kw) * c.length / std::log(2.0 * r0 / 0.2);
        EXPECT_NEAR(d.computePerforationWellIndex(p), expected, 1e-12 * expected) << c.direction;
    }
    CompletionRecord p = completion(0);
    // -1 is the answer whenever no index can be computed. It is a return value and not an error
    // exit, so the caller has to test for it; createWell then drops the perforation.
    p.diameter = -1.0;
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
    // A diameter so large that the log term is not positive.
    p = completion(0);
    // Here 2 r0 / diameter is 39.6 / 100, whose logarithm is about -0.93. Without the refusal the
    // formula would give a negative well index.
    p.diameter = 100.0;
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
    // Missing geometry.
    p = completion(0);
    // The perforation is vertical and would need only PERMX and PERMY, but the geometry counts as
    // missing as soon as PERMZ is empty.
    d.arrays.PERMZ.clear();
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
    // A cell outside the arrays.
    d.arrays.PERMZ.assign(8, 100.0);
    // The arrays hold 8 cells, so 8 is the first index outside. It has to be refused before any
    // array is read at that position.
    p.cell = 8;
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
}

// --------------------------------------------------------------------------
// Controls

TEST_F(WellGeometry, ControlListsOfProducersAndInjectors)
{
    // type and limitType use the same codes: 0 is the bottom-hole pressure, 1 gas, 2 oil, 3 water
    // and 4 liquid rate; -1 means shut as a type and no limit as a limitType.
    struct Expected {
        int type, limitType;
        double rate;
    };
    struct Case {
        const char* what;
        WellSpecRecord spec;
        std::vector<Expected> controls;
    };
    // Producers leave the injection temperature and composition alone, so the loop below can check
    // what buildWellControls fills in for them.
    auto producer = [](int mode, double oil, double gas, double water) {
        WellSpecRecord s;
        s.wellType = -1;
        s.controlMode = mode;
        s.oilRate = oil;
        s.gasRate = gas;
        s.waterRate = water;
        s.targetBhp = 150.0;
        return s;
    };
    // Injection rates are negative by convention here and must reach the control list with their
    // sign. The fluid code decides which rate limits a pressure-controlled injector: 0 gives
    // water, 1 and 2 give gas, 3 gives oil.
    auto injector = [](int mode, int fluid, double rate) {
        WellSpecRecord s;
        s.wellType = 1;
        s.controlMode = mode;
        s.injectedFluid = fluid;
        s.injectionRate = rate;
        s.targetBhp = 300.0;
        s.injectionTemperature = 320.0;
        s.injectionComposition = {0.1, 0.9};
        return s;
    };
    // The usual list is the requested control with its limit, then the two exchanged at the same
    // rate, then a shut entry that closes it. A pressure control without any rate has no partner
    // and only the closing entry follows. Shapes to keep: a gas target is preferred to oil and
    // water, the liquid rate entry does not take over the oil rate, and an oil rate injector has
    // no pressure limit.
    const std::vector<Case> cases = {
        {"producer BHP with oil target", producer(0, 200, 0, 0), {{0, 2, 200}, {2, 0, 200}, {-1, -1, 0}}},
        {"producer BHP, gas first", producer(0, 200, 5000, 10), {{0, 1, 5000}, {1, 0, 5000}, {-1, -1, 0}}},
        {"producer BHP, water only", producer(0, 0, 0, 30), {{0, 3, 30}, {3, 0, 30}, {-1, -1, 0}}},
        {"producer BHP without targets", producer(0, 0, 0, 0), {{0, -1, 0}, {-1, -1, 0}}},
        {"producer ORAT", producer(2, 200, 0, 0), {{2, 0, 200}, {0, 2, 200}, {-1, -1, 0}}},
        {"producer LRAT", producer(4, 200, 0, 0), {{4, 0, 0}, {0, 4, 0}, {-1, -1, 0}}},
        {"no control", producer(-1, 200, 0, 0), {{-1, -1, 0}}},
        {"water injector BHP", injector(0, 0, -500), {{0, 3, -500}, {3, 0, -500}, {-1, -1, 0}}},
        {"gas injector BHP", injector(0, 1, -500), {{0, 1, -500}, {1, 0, -500}, {-1, -1, 0}}},
        {"steam injector BHP", injector(0, 2, -500), {{0, 1, -500}, {1, 0, -500}, {-1, -1, 0}}},
        {"oil injector BHP", injector(0, 3, -500), {{0, 2, -500}, {2, 0, -500}, {-1, -1, 0}}},
        {"injector BHP without rate", injector(0, 0, 0), {{0, -1, 0}, {-1, -1, 0}}},
        {"injector GRAT", injector(1, 1, -500), {{1, 0, -500}, {0, 1, -500}, {-1, -1, 0}}},
        {"injector ORAT", injector(2, 3, -500), {{2, -1, -500}, {-1, -1, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<WellControl> list = d.buildWellControls(c.spec);
        ASSERT_EQ(list.size(), c.controls.size()) << c.what;
        for (std::size_t n = 0; n < list.size(); ++n) {
            EXPECT_EQ(list[n].type, c.controls[n].type) << c.what << " " << n;
            EXPECT_EQ(list[n].limitType, c.controls[n].limitType) << c.what << " " << n;
            EXPECT_EQ(list[n].rate.value, c.controls[n].rate) << c.what << " " << n;
            // The closing shut entry carries a zero pressure, while all entries before it carry
            // the target. Composition and temperature are filled in for the closing entry too.
            EXPECT_EQ(list[n].bhp.value, list[n].type == -1 ? 0.0 : c.spec.targetBhp) << c.what;
            EXPECT_EQ(list[n].injectionComposition, c.spec.injectionComposition) << c.what;
            // 373.15 is the TEMP default that setDimensions has written for the grid; the producer
            // specifications themselves set no temperature.
            EXPECT_EQ(list[n].injectionTemperature,
                      c.spec.wellType == 1 ? 320.0 : 373.15) << c.what;
        }
    }
    // Without an injection temperature the first cell's temperature is used.
    d.grid.TEMP[0] = 350.0;
    EXPECT_EQ(d.buildWellControls(producer(0, 1, 0, 0)).front().injectionTemperature, 350.0);
}

// --------------------------------------------------------------------------
// Well creation

TEST_F(WellGeometry, CreatesStandardWellFromActivePerforations)
{
    WellSpecRecord s;
    s.name = "P1";
    s.wellType = -1;
    s.controlMode = 0;
    s.oilRate = 100.0;
    s.completions = {completion(0), completion(4), completion(5)};
    s.completions[2].status = -1;  // SHUT: dropped silently
    // Cell 4 inactive, cell 0 active as index 0; cell 5 becomes index 4.
    d.grid.cellIndex = {0, 1, 2, 3, -1, 4, 5, 6};
    // Depths are indexed by the active number and must therefore be shortened to match the table.
    // Only the cell numbers in the specification stay those of the full grid.
    d.grid.DEPTH = {2000, 2001, 2002, 2003, 2011, 2012, 2013};

    std::unique_ptr<Well> w;
    // createWell returns a plain pointer whose ownership goes to the caller, hence the unique_ptr.
    // Wells made by computeWellIndices are kept in d.wells instead.
    const std::string out = captureStdout(2, [&] { w.reset(d.createWell(s)); });
    ASSERT_NE(dynamic_cast<StdWell*>(w.get()), nullptr);
    EXPECT_EQ(w->name, "P1");
    EXPECT_EQ(w->wellSign, -1);
    EXPECT_EQ(w->facilityModel, 0);
    EXPECT_EQ(w->perforationCells, std::vector<int>({0}));
    EXPECT_EQ(w->perforationCount, 1);
    EXPECT_EQ(w->perforationBlocks, std::vector<int>({0}));
    EXPECT_EQ(w->perforationDepths, std::vector<double>({2000.0}));
    ASSERT_EQ(w->wellIndices.size(), 1u);
    EXPECT_NEAR(w->wellIndices[0].value, 10.1310, 5e-5);
    EXPECT_TRUE(w->wellIndices[0].isConstant());
    ASSERT_EQ(w->controls.size(), 3u);
    // Creation only builds the list of controls and selects none. Whoever uses the well has to set
    // activeControl afterwards, as the WellUpdate fixture does.
    EXPECT_EQ(w->activeControl, nullptr);
    // refDepth -1: the first accepted perforation's depth.
    EXPECT_EQ(w->referenceDepth, 2000.0);
    EXPECT_NE(out.find("Warning: Well       P1, Perforation [   1   1   2 ] ignored because of "
                       "inactive cells \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("[   2   1   2 ]"), std::string::npos) << out;

    // A SHUT perforation in an inactive cell writes nothing.
    s.completions = {completion(4)};
    // The shut status is looked at before the cell's activity; the other way round this
    // perforation would cause the inactive cell warning.
    s.completions[0].status = -1;
    const std::string quiet = captureStdout(2, [&] { w.reset(d.createWell(s)); });
    EXPECT_TRUE(quiet.empty()) << quiet;
    EXPECT_EQ(w->perforationCount, 0);
    // With no accepted perforation there is no depth to take over, and the -1 that stands for a
    // missing reference depth remains.
    EXPECT_EQ(w->referenceDepth, -1.0);

    // A given reference depth is kept.
    s.refDepth = 1500.0;
    w.reset(d.createWell(s));
    EXPECT_EQ(w->referenceDepth, 1500.0);
}

TEST_F(WellGeometry, PerforationWithoutWellIndexIsDroppedWithWarning)
{
    // A vertical perforation uses the geometric mean of PERMX and PERMY, which is zero in cell 1,
    // so no positive index results. The perforation is dropped with a warning and the well is
    // still created with the one in cell 2.
    d.arrays.PERMY[1] = 0.0;
    WellSpecRecord s;
    s.name = "INJ";
    s.wellType = 1;
    s.completions = {completion(1), completion(2)};
    std::unique_ptr<Well> w;
    const std::string out = captureStdout(1, [&] { w.reset(d.createWell(s)); });
    EXPECT_NE(out.find("Warning: Cannot compute Well Index for Well      INJ at Perforation [   2   1 "
                       "  1 ]; \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(w->perforationCells, std::vector<int>({2}));
    EXPECT_EQ(w->wellSign, 1);
}

TEST_F(WellGeometry, SegmentedSpecificationMakesGenWell)
{
    WellSpecRecord s;
    s.name = "MS";
    s.segments.hasSegments = true;
    s.segments.nodes.resize(3);
    s.segments.nodePairs = {{-1, 0}, {0, 1}, {1, 2}};
    s.completions = {completion(0), completion(4), completion(6)};
    // The perforations are attached to the segments in reverse, so that perforationBlocks becomes
    // 2, 1, 0 while perforationCells keeps the order of the list. In a standard well the block is
    // simply 0.
    s.completions[0].segment = 2;
    s.completions[1].segment = 1;
    s.completions[2].segment = 0;
    // The specification is stored before the well is made because the well keeps the address of
    // the segments inside this stored record. Replacing or erasing the record while the well
    // exists leaves that pointer dangling.
    d.wellOptions.wellSpecs["MS"] = s;
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 1u);
    auto* g = dynamic_cast<GenWell*>(d.wells[0]);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->facilityModel, 1);
    EXPECT_EQ(g->perforationCells, std::vector<int>({0, 4, 6}));
    EXPECT_EQ(g->perforationBlocks, std::vector<int>({2, 1, 0}));
    EXPECT_EQ(g->segmentData, &d.wellOptions.wellSpecs["MS"].segments);
    EXPECT_EQ(g->nodeCount(), 3);
    EXPECT_EQ(g->linkCount(), 3);
    // 0.7 is the fallback as long as no reference density is set. Afterwards the value is the
    // density divided by 1000, so 850 gives 0.85.
    EXPECT_EQ(g->oilSpecificGravity(), 0.7);
    g->oilReferenceDensity = 850.0;
    EXPECT_DOUBLE_EQ(g->oilSpecificGravity(), 0.85);
}

TEST_F(WellGeometry, ComputeWellIndicesMakesOneWellPerSpecificationInNameOrder)
{
    // The names are entered out of order on purpose: the wells must follow the sorted names and
    // not the order of insertion. Other tests rely on this when they address wells by position.
    for (const char* name : {"W2", "A1", "B"}) {
        WellSpecRecord s;
        s.name = name;
        s.completions = {completion(0)};
        d.wellOptions.wellSpecs[name] = s;
    }
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 3u);
    EXPECT_EQ(d.wells[0]->name, "A1");
    EXPECT_EQ(d.wells[1]->name, "B");
    EXPECT_EQ(d.wells[2]->name, "W2");
    // A second call replaces the wells of the first; if it appended, there would be six. Pointers
    // to the earlier wells must not be used after it.
    d.computeWellIndices();
    EXPECT_EQ(d.wells.size(), 3u);
}

// --------------------------------------------------------------------------
// Removal of inactive cells

// 3 x 3 x 1 grid with a hole in the middle (cell 4).
class InactiveCells : public GridGeometry {
protected:
    void SetUp() override
    {
        GridGeometry::SetUp();
        // Sizes, permeabilities and the arrays below have a different value in each cell, so an
        // entry that ends up in the wrong place after the compaction is visible.
        makeGrid(d.grid, d.arrays, 3, 3, 1, [](int m, int) { return 1.0 + m; },
                 [](int m, int) { return 10.0 * (m + 1); });
        d.grid.PORO = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
        d.grid.DEPTH = {10, 11, 12, 13, 14, 15, 16, 17, 18};
        d.grid.PBUB = {100, 101, 102, 103, 104, 105, 106, 107, 108};
        d.grid.RS = {50, 51, 52, 53, 54, 55, 56, 57, 58};
        // The hole is made after makeGrid has filled ACTNUM with ones. The transmissibilities are
        // still computed for all nine cells, with 2 * 3 + 3 * 2 = 12 connections; it is the
        // removal that takes out those of the hole.
        d.grid.ACTNUM[4] = 0;
        d.calculateTransmissibilitiesAndVolumes();
    }

    // Only valid for a grid before the removal. Afterwards VOLUME and PORO are numbered by active
    // cell, while ACTNUM still has an entry for each original cell.
    double activePoreVolume(const GridData& g) const
    {
        double sum = 0.0;
        for (std::size_t m = 0; m < g.VOLUME.size(); ++m)
            if (g.ACTNUM[m] == 1) sum += g.VOLUME[m] * g.PORO[m];
        return sum;
    }
};

TEST_F(InactiveCells, NumberingCompactionAndConnectionsOfAGridWithAHole)
{
    // A full copy, because updateActiveGrid changes the grid in place and the original connections
    // are needed for the comparison.
    const GridData full = d.grid;
    const double poreBefore = activePoreVolume(full);
    ASSERT_EQ(full.nconns, 12);

    std::string out = captureStdout(1, [&] { d.updateActiveGrid(); });
    const GridData& g = d.grid;
    EXPECT_EQ(g.nb, 8);
    EXPECT_EQ(GlobalCounts::nb, 8);
    // The two tables are inverse to each other: cellIndex leads from the original to the active
    // number, with -1 for the hole, and originalCellIndex leads back. Cell 5 becomes 4, and entry
    // 4 of the second table is 5.
    EXPECT_EQ(g.cellIndex, std::vector<std::int32_t>({0, 1, 2, 3, -1, 4, 5, 6, 7}));
    EXPECT_EQ(d.originalCellIndex, std::vector<std::int32_t>({0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(g.DEPTH, std::vector<double>({10, 11, 12, 13, 15, 16, 17, 18}));
    EXPECT_EQ(g.PBUB, std::vector<double>({100, 101, 102, 103, 105, 106, 107, 108}));
    EXPECT_EQ(g.RS, std::vector<double>({50, 51, 52, 53, 55, 56, 57, 58}));
    EXPECT_EQ(g.TEMP.size(), 8u);
    EXPECT_EQ(g.ACTNUM.size(), 9u);  // not compacted

    // Pore volume of the active cells is kept.
    double poreAfter = 0.0;
    for (int m = 0; m < g.nb; ++m) poreAfter += g.VOLUME[m] * g.PORO[m];
    EXPECT_DOUBLE_EQ(poreAfter, poreBefore);

    // Four connections touch the hole; every kept one maps back to its
    // original cells and keeps its coefficients.
    EXPECT_EQ(g.nconns, 8);
    ASSERT_EQ(g.connections.size(), 8u);
    std::size_t next = 0;
    for (const Connection& c : full.connections) {
        // The kept connections stay in their original order, so one running position through the
        // compacted list is enough to pair them up. The check after the loop makes sure that none
        // is left over.
        if (c.cells[0] == 4 || c.cells[1] == 4) continue;
        ASSERT_LT(next, g.connections.size());
        const Connection& k = g.connections[next++];
        EXPECT_EQ(d.originalCellIndex[static_cast<std::size_t>(k.cells[0])], c.cells[0]);
        EXPECT_EQ(d.originalCellIndex[static_cast<std::size_t>(k.cells[1])], c.cells[1]);
        EXPECT_EQ(k.transCoefficients[0].value, c.transCoefficients[0].value);
        EXPECT_EQ(k.transCoefficients[1].value, c.transCoefficients[1].value);
        EXPECT_EQ(k.direction, c.direction);
    }
    EXPECT_EQ(next, g.connections.size());

    EXPECT_NE(out.find("\nGrid Dimension: 3  3  1\nNumber of Cells: 9\nNumber of Active Cells: 8\n"
                       "Number of Connections: 12\nNumber of Active Connections: 8\n"),
              std::string::npos)
        << out;
}

TEST_F(InactiveCells, AllActiveLeavesEverythingAsItIs)
{
    d.grid.ACTNUM[4] = 1;
    const GridData full = d.grid;
    const std::string out = captureStdout(1, [&] { d.updateActiveGrid(); });
    EXPECT_EQ(d.grid.nb, 9);
    EXPECT_EQ(d.grid.nconns, 12);
    EXPECT_EQ(d.grid.VOLUME, full.VOLUME);
    EXPECT_EQ(d.grid.PORO, full.PORO);
    EXPECT_EQ(d.originalCellIndex.size(), 9u);
    EXPECT_NE(out.find("Number of Cells: 9\nNumber of Active Cells: 9\n"), std::string::npos);
    EXPECT_NE(out.find("Number of Connections: 12\nNumber of Active Connections: 12\n"),
              std::string::npos);
}

TEST_F(InactiveCells, MinimalPoreVolumeDeactivatesOrRaises)
{
    d.grid.ACTNUM[4] = 1;
    // Cell 2 gets pore volume 5e-11.
    d.grid.VOLUME[2] = 5e-10;
    d.grid.PORO[2] = 0.1;
    GridData fixed = d.grid;
    d.updateActiveGrid();
    EXPECT_EQ(d.grid.nb, 8);
    EXPECT_EQ(d.grid.cellIndex[2], -1);

    std::vector<std::int32_t> original;
    // With this flag the small cell is not removed but enlarged: porosity 1 and a volume of twice
    // the minimum, 2e-10, which puts it above the threshold.
    fixed.fixMinPoreVolume = true;
    // The arguments are the number of components, the last column of the active window or -1 for
    // no window, and the table of original cell numbers that the call fills.
    fixed.removeInactiveCells(3, -1, original);
    EXPECT_EQ(fixed.nb, 9);
    EXPECT_EQ(fixed.PORO[2], 1.0);
    EXPECT_EQ(fixed.VOLUME[2], 1e-10 + 1e-10);
}

TEST_F(InactiveCells, MultiPointStencilLosesItsInactiveCell)
{
    GridData g;
    g.nx = 4;
    g.nb = 4;
    g.setDimensions();
    g.VOLUME.assign(4, 1.0);
    g.PORO.assign(4, 0.2);
    g.ACTNUM[2] = 0;
    g.connections.resize(2);
    g.nconns = 2;
    // One connection over four cells with the coefficients 1, 2, 3, 4 and cell 2 inactive. The
    // removed coefficient 3 is added to the first cell's 1, and the last entry moves up one place,
    // which gives 4, 2, 4. The sum stays 10, and the derivatives move along with the values.
    Connection& c = g.connections[0];
    c.resize(4);
    const int cells[4] = {0, 1, 2, 3};
    for (int s = 0; s < 4; ++s) {
        c.cells[s] = cells[s];
        c.transCoefficients[s] = 1.0 + s;
        c.transCoefficients[s].makeIndependent(static_cast<std::uint64_t>(s));
        c.diffCoefficients[s] = 0.5 * s;
    }
    // A two-cell connection that loses one end has nothing left to connect and is dropped
    // completely, so only the first of the two remains.
    g.connections[1].resize(2);
    g.connections[1].cells[0] = 1;
    g.connections[1].cells[1] = 2;
    std::vector<std::int32_t> original;
    g.removeInactiveCells(1, -1, original);
    ASSERT_EQ(g.nconns, 1);
    ASSERT_EQ(g.connections.size(), 1u);
    const Connection& k = g.connections[0];
    ASSERT_EQ(k.size, 3);
    EXPECT_EQ(k.cells[0], 0);
    EXPECT_EQ(k.cells[1], 1);
    EXPECT_EQ(k.cells[2], 2);  // old cell 3
    // The third cell's coefficients went to the first cell.
    EXPECT_EQ(k.transCoefficients[0].value, 1.0 + 3.0);
    EXPECT_EQ(k.transCoefficients[0].derivative(0), 1.0);
    EXPECT_EQ(k.transCoefficients[0].derivative(2), 1.0);
    EXPECT_EQ(k.transCoefficients[2].value, 4.0);
    EXPECT_EQ(k.transCoefficients[2].derivative(3), 1.0);
    EXPECT_EQ(k.diffCoefficients[0].value, 1.0);
    EXPECT_EQ(k.diffCoefficients[2].value, 1.5);
}

TEST_F(InactiveCells, CompositionIsCompactedComponentByComponent)
{
    GridData g;
    g.nx = 3;
    g.nb = 3;
    g.setDimensions();
    g.VOLUME.assign(3, 1.0);
    g.PORO.assign(3, 0.2);
    g.ACTNUM[1] = 0;
    // The values are stored by component, with all cells of the first and then all cells of the
    // second. Removing cell 1 therefore takes out entries 1 and 4, the values 0.2 and 0.5.
    g.ZMF = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};  // two components
    std::vector<std::int32_t> original;
    g.removeInactiveCells(2, -1, original);
    EXPECT_EQ(g.ZMF, std::vector<double>({0.1, 0.3, 0.4, 0.6}));
}

TEST_F(InactiveCells, ShortArraysAreNeverReadPastTheirEnd)
{
    GridData g;
    g.nx = 4;
    g.nb = 4;
    g.setDimensions();
    g.VOLUME.assign(4, 1.0);
    g.PORO = {0.2, 0.1};  // shorter than the grid
    g.DEPTH = {1, 2, 3};
    g.ACTNUM[0] = 0;
    // With volume 1 the pore volumes of cells 0 and 1 are 0.2 and 0.1, both under this minimum.
    // For cells 2 and 3 no product can be formed.
    g.minPoreVolume = 0.25;  // cell 0 and 1 below it, cells 2 and 3 unknown
    std::vector<std::int32_t> original;
    g.removeInactiveCells(1, -1, original);
    // Cell 1 is too small, cells 2 and 3 have no porosity and follow ACTNUM.
    EXPECT_EQ(original, std::vector<std::int32_t>({2, 3}));
    EXPECT_TRUE(g.PORO.empty());
    // The kept cells are 2 and 3. DEPTH has a value for cell 2 only, so one entry remains, and
    // PORO has none for either, so it ends up empty. Short arrays are shortened further and not
    // padded.
    EXPECT_EQ(g.DEPTH, std::vector<double>({3}));
    EXPECT_EQ(g.VOLUME.size(), 2u);
}

TEST_F(InactiveCells, ActiveWindowLumpsRowsByTheirRealCellsAndKeepsPoreVolume)
{
    // 4 x 2 x 2 grid; the window ends at column 1, columns 2 and 3 inactive.
    GridData g;
    g.nx = 4;
    g.ny = 2;
    g.nz = 2;
    g.nb = 16;
    g.setDimensions();
    for (int m = 0; m < 16; ++m) {
        g.VOLUME.push_back(1.0 + m);
        g.PORO.push_back(0.05 * (1 + m % 5));
        // Only columns 0 and 1 of each row stay active, so 8 of the 16 cells remain.
        if (m % 4 >= 2) g.ACTNUM[static_cast<std::size_t>(m)] = 0;
    }
    double poreAll = 0.0;
    for (int m = 0; m < 16; ++m) poreAll += g.VOLUME[m] * g.PORO[m];
    const GridData full = g;
    std::vector<std::int32_t> original;
    // With a window the volume beyond its last column is not lost but added to that column. This
    // is why the total pore volume of all 16 cells is expected from the 8 active ones.
    g.removeInactiveCells(1, 1, original);
    ASSERT_EQ(g.nb, 8);
    double poreActive = 0.0;
    for (int m = 0; m < 8; ++m) poreActive += g.VOLUME[m] * g.PORO[m];
    EXPECT_NEAR(poreActive, poreAll, 1e-12);
    // Every row (j, k): the window's last column holds columns 1..3.
    for (int row = 0; row < 4; ++row) {
        const int start = 4 * row;
        double bulk = 0.0, pore = 0.0;
        for (int i = 1; i < 4; ++i) {
            bulk += full.VOLUME[start + i];
            pore += full.VOLUME[start + i] * full.PORO[start + i];
        }
        // Example for row 0: columns 1 to 3 have the volumes 2, 3, 4 and the porosities 0.10,
        // 0.15, 0.20. The lumped cell gets the volume 9 and the porosity 1.45 / 9 = 0.161, which
        // keeps the pore volume of 1.45. Column 0 lies inside the window and is not changed.
        const int lumped = g.cellIndex[static_cast<std::size_t>(start + 1)];
        EXPECT_DOUBLE_EQ(g.VOLUME[lumped], bulk) << row;
        EXPECT_DOUBLE_EQ(g.PORO[lumped], pore / bulk) << row;
        const int first = g.cellIndex[static_cast<std::size_t>(start)];
        EXPECT_EQ(g.VOLUME[first], full.VOLUME[start]);
    }
}

// --------------------------------------------------------------------------
// Loading and switching regions

InputRegion* geometricRegion(int nx, int ny, int nz)
{
    // A region as the deck reader could leave it: sizes, permeabilities and cell properties, but
    // no volumes or connections, which are computed only on loading. The tests hand the new object
    // over to regionList and do not delete it themselves.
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

TEST_F(GridGeometry, LoadFirstRegionCopiesRegionZeroAndComputesGeometry)
{
    InputRegion* r = geometricRegion(3, 1, 1);
    r->controls.outputPrefix = "CASE";
    r->fluid.nc = 2;
    d.regionList.push_back(r);
    // Both this prefix and the raised flag are leftovers that loading has to overwrite: the prefix
    // by the region's own, the flag by false.
    d.controls.outputPrefix = "startup";
    d.gridChanged = true;
    d.loadFirstRegion();
    EXPECT_EQ(d.controls.outputPrefix, "CASE");
    EXPECT_EQ(d.fluid.nc, 2);
    EXPECT_EQ(d.grid.cellIndex, std::vector<std::int32_t>({0, 1, 2}));
    EXPECT_FALSE(d.gridChanged);
    EXPECT_EQ(d.grid.nconns, 2);
    EXPECT_EQ(d.grid.VOLUME.size(), 3u);
    // Region 0 itself is not changed.
    EXPECT_TRUE(r->grid.connections.empty());
    EXPECT_TRUE(r->grid.VOLUME.empty());
    EXPECT_TRUE(r->arrays.MULTX.empty());
}

// A second forward simulation loads region 0 again while the wells of the
// first still exist: no well object may be left pointing into the replaced
// well specifications.
TEST_F(GridGeometry, ReloadingTheFirstRegionLeavesNoWellOnReplacedSpecifications)
{
    auto segmented = [](const std::string& name, int nodes) {
        WellSpecRecord s;
        s.name = name;
        s.segments.hasSegments = true;
        s.segments.nodes.resize(static_cast<std::size_t>(nodes));
        CompletionRecord p;
        p.cell = 0;
        p.ijk = {1, 1, 1};
        // A given well index needs no diameter or permeability, so the perforation is accepted
        // even on the bare one-cell grid used for the wells C and D.
        p.wellIndex = 5.0;
        s.completions = {p};
        return s;
    };
    InputRegion* r = geometricRegion(2, 1, 1);
    r->wellOptions.wellSpecs["A"] = segmented("A", 1);
    r->wellOptions.wellSpecs["B"] = segmented("B", 2);
    d.regionList.push_back(r);
    // The current data of an earlier run, with other multisegment wells.
    d.wellOptions.wellSpecs["C"] = segmented("C", 3);
    d.wellOptions.wellSpecs["D"] = segmented("D", 4);
    // The grid still has its default single cell here. The numbering has to be set so that cell 0
    // counts as active when the wells are created.
    d.grid.resetCellIndex();
    d.computeWellIndices();
    ASSERT_EQ(d.wells.size(), 2u);

    // A well passes if its segment pointer is the address of the segments stored under its own
    // name right now. An empty well list passes as well, so loading may simply remove the wells.
    auto wellsPointIntoTheCurrentSpecifications = [&] {
        for (const Well* w : d.wells) {
            const auto* g = dynamic_cast<const GenWell*>(w);
            if (g == nullptr) continue;
            const auto found = d.wellOptions.wellSpecs.find(g->name);
            if (found == d.wellOptions.wellSpecs.end() ||
                g->segmentData != &found->second.segments)
                return false;
        }
        return true;
    };
    // The first run replaces the wells C and D, the second one the wells A and B made by the
    // first. The node counts 1 and 2 at the end tell the new wells from the old ones with 3 and 4.
    for (int run = 0; run < 2; ++run) {
        d.currentRegion = 0;
        captureStdout(0, [&] { d.loadFirstRegion(); });
        EXPECT_TRUE(wellsPointIntoTheCurrentSpecifications());
        captureStdout(0, [&] {
            d.updateActiveGrid();
            d.computeWellIndices();
        });
        ASSERT_EQ(d.wells.size(), 2u);
        EXPECT_TRUE(wellsPointIntoTheCurrentSpecifications());
        EXPECT_EQ(static_cast<GenWell*>(d.wells[0])->nodeCount(), 1);
        EXPECT_EQ(static_cast<GenWell*>(d.wells[1])->nodeCount(), 2);
    }
}

// Two regions; the second switches a cell off in active-window mode.  The
// grid rebuilt after the switch keeps a valid connection list, compacts
// PBUB and RS with the other arrays, and a further switch works as well.
TEST_F(GridGeometry, ActnumChangeKeepsValidConnectionList)
{
    InputRegion* first = geometricRegion(3, 3, 1);
    first->controls.activeWindowGiven = true;
    // Column 2 is the last of the three, so the window covers the whole grid and no volume is
    // lumped. The window mode is still needed, because without it an ACTNUM of a later region is
    // ignored.
    first->controls.boxLastColumn = 2;
    WellSpecRecord s;
    s.name = "P";
    CompletionRecord p;
    p.cell = 8;
    p.ijk = {3, 3, 1};
    p.diameter = 0.2;
    p.kh = -1.0;
    p.direction = 2;
    s.completions = {p};
    first->wellOptions.wellSpecs["P"] = s;
    InputRegion* second = new InputRegion;
    second->grid.ACTNUM.assign(9, 1);
    second->grid.ACTNUM[4] = 0;
    second->controls.reportSteps = {5.0};
    // This ACTNUM replaces the one of the second region and is not combined with it, so cell 4
    // becomes active again. That works only if the switch starts from the full grid and not from
    // the compacted one.
    InputRegion* third = new InputRegion;
    third->grid.ACTNUM.assign(9, 1);
    third->grid.ACTNUM[0] = 0;
    third->grid.ACTNUM[1] = 0;
    d.regionList = {first, second, third};

    d.currentRegion = 0;
    d.loadFirstRegion();
    d.updateActiveGrid();
    d.computeWellIndices();
    ASSERT_EQ(d.grid.nconns, 12);
    ASSERT_EQ(d.wells.size(), 1u);
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({8}));

    // The copy is taken from the full grid kept by the first load. All later active grids are
    // measured against these twelve connections.
    const std::vector<Connection> fullConnections = d.fullGrid.connections;
    auto checkGrid = [&](int activeCells, int activeConnections, const std::vector<int>& off) {
        const GridData& g = d.grid;
        EXPECT_TRUE(d.gridChanged);
        EXPECT_EQ(g.nb, activeCells);
        EXPECT_EQ(GlobalCounts::nb, activeCells);
        EXPECT_EQ(g.nconns, activeConnections);
        ASSERT_EQ(static_cast<int>(g.connections.size()), g.nconns);
        for (const Connection& c : g.connections) {
            ASSERT_EQ(c.size, 2);
            ASSERT_GE(c.cells[0], 0);
            ASSERT_LT(c.cells[0], g.nb);
            ASSERT_GE(c.cells[1], 0);
            ASSERT_LT(c.cells[1], g.nb);
            // Maps back to a connection of the full grid with the same T.
            const int a = d.originalCellIndex[static_cast<std::size_t>(c.cells[0])];
            const int b = d.originalCellIndex[static_cast<std::size_t>(c.cells[1])];
            // The search goes by original cell numbers, since the active ones change with each
            // switch. A connection that is not found joins cells that were no neighbours in the
            // full grid.
            bool found = false;
            for (const Connection& f : fullConnections)
                if (f.cells[0] == a && f.cells[1] == b) {
                    found = true;
                    EXPECT_EQ(f.transCoefficients[0].value, c.transCoefficients[0].value);
                }
            EXPECT_TRUE(found) << a << " " << b;
            for (int cell : off) {
                EXPECT_NE(a, cell);
                EXPECT_NE(b, cell);
            }
        }
        for (const std::vector<double>* v : {&g.VOLUME, &g.PORO, &g.DEPTH, &g.PRESSURE, &g.TEMP,
                                             &g.PBUB, &g.RS})
            EXPECT_EQ(static_cast<int>(v->size()), activeCells);
    };

    EXPECT_FALSE(d.advanceRegion());
    d.prepareGridAndWells();
    // The centre cell has four connections, so 12 - 4 = 8 remain. Switching off cells 0 and 1 in
    // the next region also removes four, namely 0-1, 0-3, 1-2 and 1-4, so the count is again 8 but
    // with 7 cells.
    checkGrid(8, 8, {4});
    ASSERT_EQ(d.wells.size(), 1u);
    // The perforation sits in original cell 8. Its active number is 8 less the cells removed
    // before it, so 7 now and 6 after the next switch; the wells have to be renumbered together
    // with the grid.
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({7}));

    EXPECT_FALSE(d.advanceRegion());
    d.prepareGridAndWells();
    checkGrid(7, 8, {0, 1});
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({6}));
}

TEST_F(GridGeometry, RegionWithoutActnumOrWithoutActiveWindowChangesNothing)
{
    InputRegion* first = geometricRegion(2, 1, 1);
    InputRegion* second = new InputRegion;
    InputRegion* third = new InputRegion;
    // This region does state an ACTNUM, but the first region has given no active window. The
    // statement has no effect and the grid keeps its two active cells.
    third->grid.ACTNUM = {1, 0};
    d.regionList = {first, second, third};
    d.loadFirstRegion();
    d.updateActiveGrid();
    d.advanceRegion();
    d.prepareGridAndWells();
    EXPECT_FALSE(d.gridChanged);
    d.advanceRegion();
    d.prepareGridAndWells();
    EXPECT_FALSE(d.gridChanged);
    EXPECT_EQ(d.grid.nb, 2);
    EXPECT_EQ(d.grid.ACTNUM, std::vector<std::int32_t>({1, 1}));
}

TEST_F(GridGeometry, AdvanceRegionTakesOverTheStatedSettings)
{
    InputRegion* first = geometricRegion(2, 1, 1);
    first->controls.outputPrefix = "RUN";
    InputRegion* second = new InputRegion;
    second->controls.reportSteps = {1.0, 2.0};
    second->controls.regionDuration = 3.0;
    // Settings are taken over by section: a value in a region whose section flag is not set is not
    // copied. Report steps and duration carry no such flag and are taken over in this test.
    second->controls.maxNewtonIterations = 99;  // no NONLINEAR section: ignored
    InputRegion* third = new InputRegion;
    // NONLINEAR also sets the matching facility limits, so eps_well becomes 1e-6 and the facility
    // changes 20, 0.1 and 0.05, although this region has no FACILITY section.
    third->controls.nonlinearGiven = true;
    third->controls.eps_RHS = 1e-6;
    third->controls.dp_max = 20.0;
    third->controls.ds_max = 0.1;
    third->controls.dx_max = 0.05;
    third->controls.maxNewtonIterations = 7;
    third->controls.implicitGiven = true;
    third->controls.implicitScheme = 0;
    third->controls.outputGiven = true;
    third->controls.outputPrefix = "RUN";
    third->controls.outputFormat = first->controls.outputFormat;
    third->controls.outputFrequency = 5;
    InputRegion* fourth = new InputRegion;
    fourth->controls.nonlinearGiven = true;
    fourth->controls.eps_RHS = 1e-3;
    // With both sections present the facility values have to be applied after the nonlinear ones.
    // In the other order eps_well would end up as 1e-3 and not as 1e-8.
    fourth->controls.facilityGiven = true;
    fourth->controls.eps_well = 1e-8;
    fourth->controls.facilityDpMax = 3.0;
    fourth->controls.outputGiven = true;
    fourth->controls.outputPrefix = "NEXT";
    d.regionList = {first, second, third, fourth};
    d.loadFirstRegion();

    const ControlSettings before = d.controls;
    EXPECT_FALSE(d.advanceRegion());
    EXPECT_EQ(d.currentRegion, 1);
    EXPECT_EQ(d.controls.reportSteps, std::vector<double>({1.0, 2.0}));
    EXPECT_EQ(d.controls.regionDuration, 3.0);
    EXPECT_EQ(d.controls.implicitScheme, 4);
    EXPECT_EQ(d.controls.maxNewtonIterations, before.maxNewtonIterations);

    // The return value tells whether the output target has changed. An output section that repeats
    // the prefix and format gives false, even though it changes the frequency.
    EXPECT_FALSE(d.advanceRegion());  // same prefix and format
    EXPECT_EQ(d.controls.maxNewtonIterations, 7);
    EXPECT_EQ(d.controls.eps_well, 1e-6);
    EXPECT_EQ(d.controls.facilityDpMax, 20.0);
    EXPECT_EQ(d.controls.facilityDsMax, 0.1);
    EXPECT_EQ(d.controls.facilityDxMax, 0.05);
    EXPECT_EQ(d.controls.implicitScheme, 0);
    EXPECT_EQ(d.controls.outputFrequency, 5);

    EXPECT_TRUE(d.advanceRegion());  // new prefix
    EXPECT_EQ(d.controls.outputPrefix, "NEXT");
    EXPECT_EQ(d.controls.eps_RHS, 1e-3);
    EXPECT_EQ(d.controls.eps_well, 1e-8);  // FACILITY wins
    EXPECT_EQ(d.controls.facilityDpMax, 3.0);
}

TEST_F(GridGeometry, VerboseSectionSetsTheLoggerLevels)
{
    InputRegion* second = new InputRegion;
    second->controls.verboseGiven = true;
    second->controls.fileLevel = 3;
    second->controls.screenLevel = 0;
    d.regionList = {geometricRegion(2, 1, 1), second};
    d.loadFirstRegion();
    Logger& log = Logger::instance();
    // The logger is shared by the whole process. Its levels are saved here and put back at the
    // end, and the checks in between are EXPECT ones, which do not leave the test early and skip
    // that.
    const int savedFile = log.getFileLevel();
    const int savedScreen = log.getScreenLevel();
    d.advanceRegion();
    EXPECT_EQ(log.getFileLevel(), 3);
    EXPECT_EQ(log.getScreenLevel(), 0);
    EXPECT_EQ(d.controls.fileLevel, 3);
    EXPECT_EQ(d.controls.screenLevel, 0);
    log.setFileLevel(savedFile);
    log.setScreenLevel(savedScreen);
}

// The full grid comes back whole, with the computed connections and volumes
// and every array the removal compacts, however often it is rebuilt.
TEST_F(GridGeometry, RestoringTheFullGridUndoesEveryCompaction)
{
    InputRegion* first = geometricRegion(3, 2, 1);
    first->grid.SWAT.assign(6, 0.25);
    first->grid.SGAS.assign(6, 0.05);
    // 18 values are three components for six cells. Removing one cell must take out one value per
    // component, which leaves 15.
    first->grid.ZMF.assign(18, 1.0 / 3.0);
    d.regionList = {first};
    d.loadFirstRegion();
    const GridData full = d.grid;
    for (int round = 0; round < 3; ++round) {
        // ACTNUM is set for the full grid before the restore, and the restore must leave it as it
        // is, because the compaction that follows reads it. From the second round on the other
        // arrays are still compacted at this point.
        d.grid.ACTNUM.assign(6, 1);
        d.grid.ACTNUM[static_cast<std::size_t>(round)] = 0;
        d.prepareGridAndWellsForModel();
        captureStdout(0, [&] { d.updateActiveGrid(); });
        EXPECT_EQ(d.grid.nb, 5);
        for (const std::vector<double>* v : {&d.grid.VOLUME, &d.grid.PORO, &d.grid.DEPTH, &d.grid.PRESSURE,
                                             &d.grid.TEMP, &d.grid.SWAT, &d.grid.SGAS, &d.grid.PBUB,
                                             &d.grid.RS})
            EXPECT_EQ(v->size(), 5u);
        EXPECT_EQ(d.grid.ZMF.size(), 15u);
        EXPECT_LT(d.grid.nconns, full.nconns);
    }
    // Restoring without a compaction afterwards must give back all six cells. ACTNUM is not
    // compared, as it still has the cell of the last round switched off.
    d.prepareGridAndWellsForModel();
    EXPECT_EQ(d.grid.nb, 6);
    EXPECT_EQ(d.grid.nconns, full.nconns);
    ASSERT_EQ(d.grid.connections.size(), full.connections.size());
    EXPECT_EQ(d.grid.VOLUME, full.VOLUME);
    EXPECT_EQ(d.grid.PORO, full.PORO);
    EXPECT_EQ(d.grid.PBUB, full.PBUB);
    EXPECT_EQ(d.grid.RS, full.RS);
    EXPECT_EQ(d.grid.ZMF, full.ZMF);
    EXPECT_EQ(d.grid.SWAT, full.SWAT);
}

TEST(GridGeometryDeath, LoadingWithoutRegionsExits)
{
    // The child redirects the output stream to standard error, because the message goes to
    // standard output and the death test reads only the other. The screen level is raised first so
    // that the message is printed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::resetSimulatorData();
            std::cout.rdbuf(std::cerr.rdbuf());
            Logger::instance().setScreenLevel(1);
            SimulatorData::instance().loadFirstRegion();
        },
        testing::ExitedWithCode(1), "ERROR! The simulator deck holds no input region. Exit...");
}

TEST(GridGeometryDeath, AdvancingPastTheLastRegionExits)
{
    // The first advance, to region 1, is valid and has to succeed; only the second one ends the
    // process. Region 0 is loaded beforehand because advancing starts from a loaded region.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::resetSimulatorData();
            SimulatorData& d = SimulatorData::instance();
            d.regionList.push_back(geometricRegion(2, 1, 1));
            d.regionList.push_back(new InputRegion);
            d.loadFirstRegion();
            d.advanceRegion();
            std::cout.rdbuf(std::cerr.rdbuf());
            Logger::instance().setScreenLevel(1);
            d.advanceRegion();
        },
        testing::ExitedWithCode(1), "Inconsistency in timestep treatment. Exit...");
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
        // Four entries stand in for the well's part of the unknowns. The well only points to them,
        // so the vector must not be resized while the well is in use.
        row.assign(4, ovrix::ADscalar());
        w->wellRow = row.data();
        w->activeControl = &w->controls.front();
    }
    // A member and not a local of SetUp, so that the storage outlives the test body and the reset
    // in TearDown, during which the well may still exist.
    std::vector<ovrix::ADscalar> row;
};

TEST_F(WellUpdate, NewTargetKeepsTheWellObject)
{
    Well* before = d.wells[0];
    InputRegion r;
    WellSpecRecord s = d.wellOptions.wellSpecs["P1"];
    s.controlsChanged = true;
    s.targetBhp = 120.0;
    // A region that states new controls only brings no perforations. The existing object must be
    // kept with its perforations, which is what the pointer comparison checks.
    s.completions.clear();
    r.wellOptions.wellSpecs["P1"] = s;
    // A well that only the region knows is not created.
    WellSpecRecord other;
    other.name = "NEW";
    other.controlsChanged = true;
    r.wellOptions.wellSpecs["NEW"] = other;
    captureStdout(2, [&] { d.updateWellsFromRegion(r); });
    EXPECT_FALSE(d.wellsChanged);
    ASSERT_EQ(d.wells.size(), 1u);
    EXPECT_EQ(d.wells[0], before);
    EXPECT_EQ(d.wellOptions.wellSpecs["P1"].targetBhp, 120.0);
    EXPECT_EQ(d.wellOptions.wellSpecs.count("NEW"), 0u);
    EXPECT_EQ(before->controls.front().bhp.value, 120.0);
    // The controls are built again from the new target, so a pointer into the old list must not
    // survive. It has to be set to the new first entry, and the pressure unknown must follow to
    // 120.
    EXPECT_EQ(before->activeControl, &before->controls.front());
    EXPECT_EQ(before->bhp().value, 120.0);
}

TEST_F(WellUpdate, NewCompletionsReplaceTheWellObject)
{
    InputRegion r;
    WellSpecRecord s = d.wellOptions.wellSpecs["P1"];
    // Perforation data are fixed when a well is created, so a change of completions leads to a new
    // object. The null activeControl at the end shows this: the fixture had set it on the old one.
    s.completionsChanged = true;
    CompletionRecord changed = completion(0);
    changed.skin = 2.0;
    s.completions = {changed, completion(5)};
    r.wellOptions.wellSpecs["P1"] = s;
    d.updateWellsFromRegion(r);
    EXPECT_TRUE(d.wellsChanged);
    ASSERT_EQ(d.wells.size(), 1u);
    const WellSpecRecord& current = d.wellOptions.wellSpecs["P1"];
    ASSERT_EQ(current.completions.size(), 2u);
    EXPECT_EQ(current.completions[0].skin, 2.0);
    EXPECT_TRUE(current.completionsChanged);
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({0, 5}));
    EXPECT_EQ(d.wells[0]->activeControl, nullptr);
}

TEST_F(WellUpdate, ProducerTurnedInjectorIsReplaced)
{
    Well* before = d.wells[0];
    (void)before;
    InputRegion r;
    WellSpecRecord s = d.wellOptions.wellSpecs["P1"];
    s.controlsChanged = true;
    // Only the controls are flagged as changed, but the change of well type is enough to replace
    // the object. The limit type 3 confirms that the new list is that of a water injector.
    s.wellType = 1;
    s.injectionRate = -50.0;
    s.injectedFluid = 0;
    r.wellOptions.wellSpecs["P1"] = s;
    d.updateWellsFromRegion(r);
    EXPECT_TRUE(d.wellsChanged);
    EXPECT_EQ(d.wells[0]->wellSign, 1);
    EXPECT_EQ(d.wells[0]->controls.front().limitType, 3);
}

// --------------------------------------------------------------------------
// Grids large enough for the parallel loops: the results do not depend on
// the thread count and still match the hand formula and keep pore volume.

TEST_F(GridGeometry, LargeGridIsIndependentOfTheThreadCount)
{
    const int nx = 24, ny = 16, nz = 12;
    // The grid has 24 * 16 * 12 = 4608 cells. The short periods of the size and permeability
    // patterns keep the values varied without any random numbers, so a failure can be repeated.
    auto size = [](int m, int dir) { return 3.0 + dir + 0.25 * (m % 7); };
    auto perm = [](int m, int dir) { return 5.0 + 13.0 * ((m * 11 + dir * 5) % 17); };
    auto run = [&](int threads, std::vector<Connection>& connections, GridData& active,
                   std::vector<std::int32_t>& original) {
        trux_test::resetSimulatorData();
        makeGrid(d.grid, d.arrays, nx, ny, nz, size, perm);
        const int nb = d.grid.nb;
        for (int m = 0; m < nb; ++m) {
            d.grid.PORO.push_back(0.05 + 0.01 * (m % 13));
            d.grid.DEPTH.push_back(1000.0 + m);
            // A scattered set of inactive cells.
            if ((m * 7) % 23 == 0) d.grid.ACTNUM[static_cast<std::size_t>(m)] = 0;
        }
        // The thread count is a setting outside the simulator data that the fixture does not
        // reset, so it is saved and put back. Both the geometry and the compaction run with the
        // requested number.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        d.calculateTransmissibilitiesAndVolumes();
        connections = d.grid.connections;
        captureStdout(0, [&] { d.updateActiveGrid(); });
        omp_set_num_threads(saved);
        active = d.grid;
        original = d.originalCellIndex;
    };
    std::vector<Connection> serial, parallel;
    GridData serialGrid, parallelGrid;
    std::vector<std::int32_t> serialOriginal, parallelOriginal;
    run(1, serial, serialGrid, serialOriginal);
    run(4, parallel, parallelGrid, parallelOriginal);

    ASSERT_EQ(serial.size(), parallel.size());
    for (std::size_t c = 0; c < serial.size(); ++c) {
        const int a = serial[c].cells[0];
        const int b = serial[c].cells[1];
        const int dir = serial[c].direction;
        const int u = dir == 0 ? 1 : 0;
        const int w = dir == 2 ? 1 : 2;
        const double expected =
            handTransmissibility(size(a, u) * size(a, w), size(a, dir), perm(a, dir), size(b, dir), perm(b, dir));
        ASSERT_NEAR(serial[c].transCoefficients[0].value, expected, 1e-12 * std::fabs(expected));
        ASSERT_EQ(parallel[c].cells[0], a);
        ASSERT_EQ(parallel[c].cells[1], b);
        // Serial and parallel results must agree bit for bit, while the hand formula is held to a
        // relative tolerance only. Each connection therefore has to be computed from its own two
        // cells in a fixed order of operations.
        ASSERT_EQ(parallel[c].transCoefficients[0].value, serial[c].transCoefficients[0].value);
    }

    EXPECT_EQ(serialOriginal, parallelOriginal);
    EXPECT_EQ(serialGrid.VOLUME, parallelGrid.VOLUME);
    EXPECT_EQ(serialGrid.PORO, parallelGrid.PORO);
    EXPECT_EQ(serialGrid.DEPTH, parallelGrid.DEPTH);
    ASSERT_EQ(serialGrid.nconns, parallelGrid.nconns);
    double poreActive = 0.0, poreKept = 0.0;
    // 7 and 23 have no common factor, so the condition picks out the multiples of 23. The sum is
    // formed from the functions and not from the grid, so it does not depend on the code under
    // test; the different order of summation is why a tolerance is used.
    for (int m = 0; m < nx * ny * nz; ++m)
        if ((m * 7) % 23 != 0) poreActive += size(m, 0) * size(m, 1) * size(m, 2) * (0.05 + 0.01 * (m % 13));
    for (int m = 0; m < parallelGrid.nb; ++m) poreKept += parallelGrid.VOLUME[m] * parallelGrid.PORO[m];
    EXPECT_NEAR(poreKept, poreActive, 1e-9 * poreActive);
    for (int k = 0; k < parallelGrid.nconns; ++k) {
        const Connection& p = parallelGrid.connections[static_cast<std::size_t>(k)];
        const Connection& q = serialGrid.connections[static_cast<std::size_t>(k)];
        ASSERT_EQ(p.cells[0], q.cells[0]);
        ASSERT_EQ(p.cells[1], q.cells[1]);
        // The active numbers are turned back into original ones. Both ends must be active cells
        // and true neighbours at a distance of 1, 24 or 384 cells, which would fail if a
        // connection were renumbered with the wrong table.
        const int a = parallelOriginal[static_cast<std::size_t>(p.cells[0])];
        const int b = parallelOriginal[static_cast<std::size_t>(p.cells[1])];
        ASSERT_NE((a * 7) % 23, 0);
        ASSERT_NE((b * 7) % 23, 0);
        ASSERT_TRUE(b == a + 1 || b == a + nx || b == a + nx * ny);
    }
}

// --------------------------------------------------------------------------
// A small deck read through the deck keywords: two regions, the second one
// switching a cell off in active-window mode.

TEST_F(GridGeometry, DeckWithActnumChangeKeepsValidGridAndWells)
{
    // The second TSTEP makes the ACTNUM before it part of a second region. Single values such as
    // DX 10 apply to all 12 cells. The well is given in deck counting as column 4, row 3, which is
    // cell 3 + 4 * 2 = 11.
    const std::string deck =
        "DIMENS\n4 3 1 /\n"
        "DX\n10.0 /\nDY\n10.0 /\nDZ\n5.0 /\n"
        "PERMX\n100.0 /\nPERMY\n100.0 /\nPERMZ\n10.0 /\n"
        "PORO\n0.2 /\nDEPTH\n2000.0 /\nPRESSURE\n200.0 /\nPBUB\n150.0 /\nRS\n80.0 /\n"
        "ACTIVEWINDOW\nMANUAL /\nACTNUMBOX\n0 4 /\n"
        "WELSPECS\nP1 G1 4 3 * /\n/\n"
        "COMPDAT\nP1 4 3 1 1 /\n/\n"
        "WCONPROD\nP1 OPEN ORAT 100 * * * * 50 /\n/\n"
        "TSTEP\n10.0 /\n"
        "ACTNUM\n5*1 0 6*1 /\n"
        "TSTEP\n20.0 /\n";
    {
        const ScratchDir dir("trux_geom_");
        const std::string path = dir.write("DECK.txt", deck);
        // Table and reader live only in this block. The regions they fill belong to the simulator
        // data and are used after both are gone.
        SimulatorKeywordTable table;
        registerDeckKeywords(table);
        SimulatorInputReader reader(path, d.regions(), table);
        captureStdout(0, [&] { reader.readAll(); });
    }
    ASSERT_EQ(d.regions().size(), 2u);

    d.currentRegion = 0;
    captureStdout(0, [&] {
        d.loadFirstRegion();
        d.updateActiveGrid();
        d.computeWellIndices();
    });
    EXPECT_EQ(d.grid.nb, 12);
    // 4 x 3 x 1 has 3 * 3 = 9 connections in X and 4 * 2 = 8 in Y. Switching off the inner cell 5
    // removes two of each, which leaves 13.
    EXPECT_EQ(d.grid.nconns, 17);
    ASSERT_EQ(d.wells.size(), 1u);
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({11}));
    ASSERT_EQ(d.wells[0]->controls.size(), 3u);
    EXPECT_EQ(d.wells[0]->controls[0].type, 2);
    EXPECT_EQ(d.wells[0]->referenceDepth, 2000.0);
    // DX = DY = 10, PERMX = PERMY = 100, DZ = 5, diameter 0.3048.
    const double r0 = 0.28 * std::sqrt(200.0) / 2.0;
    EXPECT_NEAR(d.wells[0]->wellIndices[0].value,
                0.05357492834509528 * 500.0 / std::log(2.0 * r0 / 0.3048), 1e-12);

    captureStdout(0, [&] {
        d.advanceRegion();
        d.prepareGridAndWells();
    });
    EXPECT_TRUE(d.gridChanged);
    EXPECT_EQ(d.grid.nb, 11);
    // Cell 5 (column 1, row 1) had four connections.
    EXPECT_EQ(d.grid.nconns, 13);
    ASSERT_EQ(d.grid.connections.size(), 13u);
    for (const Connection& c : d.grid.connections) {
        ASSERT_EQ(c.size, 2);
        const int a = d.originalCellIndex[static_cast<std::size_t>(c.cells[0])];
        const int b = d.originalCellIndex[static_cast<std::size_t>(c.cells[1])];
        EXPECT_NE(a, 5);
        EXPECT_NE(b, 5);
        EXPECT_TRUE(b == a + 1 || b == a + 4);
        // Area 50 and half-lengths 5 in both directions.
        EXPECT_NEAR(c.transCoefficients[0].value, -TC * 50.0 / 0.1, 1e-12);
    }
    EXPECT_EQ(d.grid.PBUB.size(), 11u);
    EXPECT_EQ(d.grid.RS.size(), 11u);
    EXPECT_EQ(d.grid.VOLUME.size(), 11u);
    ASSERT_EQ(d.wells.size(), 1u);
    EXPECT_EQ(d.wells[0]->perforationCells, std::vector<int>({10}));
}

// --------------------------------------------------------------------------
// The example deck examples/deadoil_2d read through the deck keywords and set
// up as a forward simulation does it.

TEST_F(GridGeometry, DeadOilExampleDeckSetsUpGridAndWells)
{
    // The deck is read from the source tree through a path set at compile time, so this test
    // changes with the example: an edit of the deck has to be followed by new numbers here.
    const std::string path = std::string(TRUX_SOURCE_DIR) + "/examples/deadoil_2d/TRUX.txt";
    {
        SimulatorKeywordTable table;
        registerDeckKeywords(table);
        SimulatorInputReader reader(path, d.regions(), table);
        captureStdout(0, [&] { reader.readAll(); });
    }
    ASSERT_EQ(d.regions().size(), 2u);

    d.currentRegion = 0;
    const std::string loaded = captureStdout(2, [&] { d.loadFirstRegion(); });
    // 100 cells of 50 x 50 x 10 m with porosity 0.2.
    EXPECT_NE(loaded.find("-- Reservoir bulk volume = 2.5e+06 sm3, average cell bulk volume = 25000 sm3\n"
                          "-- Reservoir pore volume = 500000 sm3, average cell pore volume = 5000 sm3\n"),
              std::string::npos)
        << loaded;
    // 10 x 9 connections in each of X and Y.
    EXPECT_EQ(d.grid.nconns, 180);

    const std::string compacted = captureStdout(2, [&] { d.updateActiveGrid(); });
    EXPECT_NE(compacted.find("Number of Cells: 100\nNumber of Active Cells: 98\n"
                             "Number of Connections: 180\nNumber of Active Connections: 173\n"),
              std::string::npos)
        << compacted;
    // The two shale cells 44 and 45 (columns 5 and 6 of row 5) are gone with
    // their 3 X and 4 Y connections.
    EXPECT_EQ(d.grid.nb, 98);
    EXPECT_EQ(GlobalCounts::nb, 98);
    EXPECT_EQ(d.grid.nconns, 173);
    ASSERT_EQ(d.grid.connections.size(), 173u);
    ASSERT_EQ(d.originalCellIndex.size(), 98u);
    // The two tests around the gap: cell 43 is the last one whose number is unchanged, and the
    // next active cell is 46, since 44 and 45 are skipped.
    EXPECT_EQ(d.originalCellIndex[43], 43);
    EXPECT_EQ(d.originalCellIndex[44], 46);
    ASSERT_EQ(d.grid.VOLUME.size(), 98u);
    ASSERT_EQ(d.grid.PORO.size(), 98u);
    double pore = 0.0;
    for (std::size_t m = 0; m < 98; ++m) pore += d.grid.VOLUME[m] * d.grid.PORO[m];
    EXPECT_NEAR(pore, 98 * 50.0 * 50.0 * 10.0 * 0.2, 1e-6);

    // Every kept connection joins two active neighbours; the area is 50 x 10
    // and the half lengths 25.  Rows 1 to 5 have 200 mD, rows 6 to 10 100 mD.
    int crossing = 0;
    for (const Connection& c : d.grid.connections) {
        ASSERT_EQ(c.size, 2);
        const int a = d.originalCellIndex[static_cast<std::size_t>(c.cells[0])];
        const int b = d.originalCellIndex[static_cast<std::size_t>(c.cells[1])];
        ASSERT_TRUE(b == a + 1 || b == a + 10) << a << " " << b;
        // Ten cells per row make cell 50 the first of row 6. Inside one layer half the resistance
        // sum is 25/200 + 25/200 = 0.25 or 25/100 + 25/100 = 0.5, and across the boundary it is
        // 0.375.
        const double ka = a < 50 ? 200.0 : 100.0;
        const double kb = b < 50 ? 200.0 : 100.0;
        EXPECT_NEAR(c.transCoefficients[0].value, handTransmissibility(500.0, 50.0, ka, 50.0, kb), 1e-12);
        if (ka != kb) {
            // -TC * 500 / (25/200 + 25/100).
            EXPECT_NEAR(c.transCoefficients[0].value, -TC * 500.0 / 0.375, 1e-12);
            ++crossing;
        }
    }
    // Ten Y connections join rows 5 and 6; two of them start in a shale cell.
    EXPECT_EQ(crossing, 8);

    captureStdout(0, [&] { d.computeWellIndices(); });
    ASSERT_EQ(d.wells.size(), 2u);
    // The wells come in the order of their names, so the injector is first. The references refer
    // to the objects in d.wells, which stay the same through the region switch below.
    const Well& inj = *d.wells[0];
    const Well& prod = *d.wells[1];
    EXPECT_EQ(inj.name, "INJ");
    EXPECT_EQ(prod.name, "PROD");
    EXPECT_NE(dynamic_cast<const StdWell*>(&inj), nullptr);
    EXPECT_NE(dynamic_cast<const StdWell*>(&prod), nullptr);
    // Corner cells 0 and 99; cell 99 is active cell 97.
    EXPECT_EQ(inj.perforationCells, std::vector<int>({0}));
    EXPECT_EQ(prod.perforationCells, std::vector<int>({97}));
    EXPECT_EQ(inj.referenceDepth, 2000.0);
    EXPECT_EQ(prod.referenceDepth, 2000.0);
    // Vertical perforations of the default diameter 0.3048 m in a 50 x 50 m
    // cell: r0 = 0.14 sqrt(5000) = 9.8995 m, Kh = k * 10 m,
    // WI = 2 pi TC Kh / ln(2 r0 / 0.3048).
    const double r0 = 0.14 * std::sqrt(5000.0);
    // The index per unit of permeability, about 0.12836. Times 200 for the injector's cell and 100
    // for the producer's this gives 25.672 and 12.836, the two numbers checked as literals below.
    const double wi = 2.0 * M_PI * TC * 10.0 / std::log(2.0 * r0 / 0.3048);
    ASSERT_EQ(inj.wellIndices.size(), 1u);
    ASSERT_EQ(prod.wellIndices.size(), 1u);
    EXPECT_NEAR(inj.wellIndices[0].value, 200.0 * wi, 1e-11);
    EXPECT_NEAR(prod.wellIndices[0].value, 100.0 * wi, 1e-11);
    EXPECT_NEAR(inj.wellIndices[0].value, 25.6724, 5e-5);
    EXPECT_NEAR(prod.wellIndices[0].value, 12.8362, 5e-5);
    // Water injector under RATE: WRAT with its BHP limit, BHP with its WRAT
    // limit, SHUT; producer under BHP without rate targets: BHP, SHUT.
    ASSERT_EQ(inj.controls.size(), 3u);
    EXPECT_EQ(inj.controls[0].type, 3);
    EXPECT_EQ(inj.controls[0].limitType, 0);
    EXPECT_EQ(inj.controls[0].rate.value, -200.0);
    EXPECT_EQ(inj.controls[0].bhp.value, 300.0);
    EXPECT_EQ(inj.controls[0].injectionTemperature, 350.0);
    EXPECT_EQ(inj.controls[1].type, 0);
    EXPECT_EQ(inj.controls[1].limitType, 3);
    EXPECT_EQ(inj.controls[2].type, -1);
    ASSERT_EQ(prod.controls.size(), 2u);
    EXPECT_EQ(prod.controls[0].type, 0);
    EXPECT_EQ(prod.controls[0].limitType, -1);
    EXPECT_EQ(prod.controls[0].bhp.value, 150.0);
    EXPECT_EQ(prod.controls[1].type, -1);

    // Second report period: the producer's BHP target drops to 120.  The
    // wells as the model leaves them initialised: a BHP unknown each and the
    // first control active.
    std::vector<ovrix::ADscalar> rows(8);
    for (std::size_t n = 0; n < 2; ++n) {
        auto* w = static_cast<StdWell*>(d.wells[n]);
        w->wellRow = rows.data() + 4 * n;
        w->activeControl = &w->controls.front();
    }
    const Well* prodObject = d.wells[1];
    captureStdout(0, [&] {
        EXPECT_FALSE(d.advanceRegion());
        d.prepareGridAndWells();
    });
    EXPECT_FALSE(d.wellsChanged);
    EXPECT_FALSE(d.gridChanged);
    EXPECT_EQ(d.grid.nb, 98);
    EXPECT_EQ(d.controls.reportSteps, (std::vector<double>{30.0, 30.0}));
    EXPECT_EQ(d.controls.regionDuration, 60.0);
    ASSERT_EQ(d.wells.size(), 2u);
    // The same address as before shows that the well was updated in place. Its control list, the
    // active control and the pressure unknown must all show the new target, because the solver
    // continues from the existing object.
    EXPECT_EQ(d.wells[1], prodObject);
    EXPECT_EQ(d.wells[1]->controls[0].bhp.value, 120.0);
    EXPECT_EQ(d.wells[1]->activeControl, &d.wells[1]->controls[0]);
    EXPECT_EQ(rows[4 + CellPropertyLayout::PRES].value, 120.0);
}

}  // namespace
