// Transmissibilities, diffusion coefficients and volumes of geometric grids
// (SimulatorData::calculateTransmissibilitiesAndVolumes).

#include "GridTestSupport.h"

namespace {

using namespace grid_test;

TEST_F(GridGeometry, UniformGridTransmissibilityIsHandValue)
{
    // Two cells of size 10 and permeability 100 side by side: area 100, two half-cell resistances
    // of 5/100, so T = -TC * 100 / 0.1 = -1000 TC.
    makeUniformGrid(d.grid, d.arrays, 2, 1, 1);
    d.calculateTransmissibilitiesAndVolumes();
    ASSERT_EQ(d.grid.nconns, 1);
    ASSERT_EQ(d.grid.connections.size(), 1u);
    const Connection& c = d.grid.connections[0];
    EXPECT_EQ(c.size, 2);
    EXPECT_EQ(c.cells[0], 0);
    EXPECT_EQ(c.cells[1], 1);
    // Entry 0 is the negative coefficient and entry 1 its opposite, a sign convention the other
    // tests rely on as well.
    EXPECT_NEAR(c.transCoefficients[0].value, -8.52671467191601, 1e-12);
    EXPECT_NEAR(c.transCoefficients[1].value, 8.52671467191601, 1e-12);
    EXPECT_EQ(c.direction, 0);
    EXPECT_EQ(c.multiplier.value, 1.0);
    EXPECT_TRUE(c.multiplier.isConstant());
    EXPECT_EQ(c.diffCoefficients[0].value, 0.0);
    EXPECT_EQ(c.diffCoefficients[1].value, 0.0);
}

TEST_F(GridGeometry, HeterogeneousGridMatchesHarmonicAverageInEveryDirection)
{
    const int nx = 3, ny = 2, nz = 2;
    // Sizes and permeabilities change with both cell and direction, so a mixed-up neighbour or
    // axis shifts the result. The permeability is at least 20, which keeps all connections open.
    auto size = [](int m, int dir) { return 5.0 + dir * 3.0 + (m % 5); };
    auto perm = [](int m, int dir) { return 20.0 + 37.0 * ((m * 7 + dir * 3) % 11); };
    makeGrid(d.grid, d.arrays, nx, ny, nz, size, perm);
    d.calculateTransmissibilitiesAndVolumes();

    // Connections are stored as all X, then all Y, then all Z. For 3 x 2 x 2 there are 8 X and 6 Y
    // connections, so Y starts at 8, Z at 14, and the 6 Z connections bring the total to 20.
    const int offY = (nx - 1) * ny * nz;
    const int offZ = (ny * (nx - 1) + nx * (ny - 1)) * nz;
    ASSERT_EQ(d.grid.nconns, offZ + nx * ny * (nz - 1));
    ASSERT_EQ(static_cast<int>(d.grid.connections.size()), d.grid.nconns);

    std::set<std::pair<int, int>> seen;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                // Cells are numbered with i running fastest, then j, then k, so the neighbours lie
                // at a + 1, a + nx and a + nx * ny.
                const int a = i + nx * (j + ny * k);
                struct Case {
                    bool present;
                    int index;
                    int b;
                    int dir;
                };
                // Expected position of the connection from cell a to its upper neighbour in X, Y
                // and Z. For i = 0, j = 0, k = 1, a is 6: the X connection is 0 + 2 * 2 = 4, the Y
                // connection is 8 + 3 = 11, and there is no Z connection because k is the last
                // layer.
                const Case cases[] = {
                    {i < nx - 1, i + (nx - 1) * (j + ny * k), a + 1, 0},
                    {j < ny - 1, offY + i + nx * (j + (ny - 1) * k), a + nx, 1},
                    {k < nz - 1, offZ + a, a + nx * ny, 2},
                };
                for (const Case& cs : cases) {
                    // On the upper boundary the computed index belongs to some other connection or
                    // lies past the end, so it must not be used.
                    if (!cs.present) continue;
                    const Connection& c = d.grid.connections[static_cast<std::size_t>(cs.index)];
                    EXPECT_EQ(c.cells[0], a);
                    EXPECT_EQ(c.cells[1], cs.b);
                    EXPECT_EQ(c.direction, cs.dir);
                    // u and w are the two axes across the flow: Y and Z for X, X and Z for Y, X
                    // and Y for Z.
                    const int u = cs.dir == 0 ? 1 : 0;
                    const int w = cs.dir == 2 ? 1 : 2;
                    // The area comes from cell a alone, although b may have other cross sizes.
                    // Only the two half-cell resistances use both cells.
                    const double area = size(a, u) * size(a, w);
                    const double expected = handTransmissibility(
                        area, size(a, cs.dir), perm(a, cs.dir), size(cs.b, cs.dir), perm(cs.b, cs.dir));
                    EXPECT_NEAR(c.transCoefficients[0].value, expected, 1e-12 * std::fabs(expected));
                    // Exact equality is intended: the two entries must cancel without any rounding
                    // remainder.
                    EXPECT_EQ(c.transCoefficients[1].value, -c.transCoefficients[0].value);
                    seen.insert({a, cs.b});
                }
            }
    // The pairs found are distinct and were matched to the stored cells, so equal counts mean that
    // no connection was left unchecked.
    EXPECT_EQ(static_cast<int>(seen.size()), d.grid.nconns);

    // Volumes are the cell-size products.
    ASSERT_EQ(d.grid.VOLUME.size(), 12u);
    for (int m = 0; m < 12; ++m)
        EXPECT_DOUBLE_EQ(d.grid.VOLUME[static_cast<std::size_t>(m)],
                         size(m, 0) * size(m, 1) * size(m, 2));
    // Empty directional multipliers read MULTPERM, which covers the grid:
    // no copy of it is made for them.
    EXPECT_TRUE(d.arrays.MULTX.empty());
    EXPECT_TRUE(d.arrays.MULTY.empty());
    EXPECT_TRUE(d.arrays.MULTZ.empty());
}

TEST_F(GridGeometry, ConnectionCountsAndOffsets)
{
    struct Case {
        int nx, ny, nz, nconns;
    };
    // For example, 3 x 2 x 1 has 2 * 2 = 4 X and 3 * 1 = 3 Y connections, 7 in all; a single cell
    // has none.
    const Case cases[] = {{1, 1, 1, 0}, {3, 2, 1, 7}, {2, 2, 2, 12}, {1, 1, 4, 3}, {4, 1, 1, 3}};
    for (const Case& c : cases) {
        // The data object is shared by the cases, so it is reset before the next, differently
        // sized grid is filled in.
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
    // The last of the three Y connections, at 4 + 2, joins cell 2 to cell 2 + nx = 5.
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
    // All values are positive and differ within a direction, so the connections stay open and a
    // derivative taken from the wrong cell would not match.
    const double multValue[3][8] = {{1.3, 0.7, 1.1, 0.9, 1.2, 0.8, 1.05, 0.95},
                                    {0.6, 1.4, 1.0, 1.2, 0.9, 1.1, 1.3, 0.75},
                                    {1.15, 0.85, 0.95, 1.25, 0.7, 1.35, 1.0, 1.1}};

    // Unknown 8*dir + cell for the multiplier of that direction and cell.
    auto setUp = [&](int perturbedDir, int perturbedCell, double h) {
        // The whole model is rebuilt for each perturbation, so that only the one shifted
        // multiplier separates two results.
        trux_test::resetSimulatorData();
        makeGrid(d.grid, d.arrays, nx, ny, nz, size, perm);
        std::vector<ovrix::ADscalar>* mult[3] = {&d.arrays.MULTX, &d.arrays.MULTY, &d.arrays.MULTZ};
        for (int dir = 0; dir < 3; ++dir) {
            mult[dir]->resize(8);
            for (int m = 0; m < 8; ++m) {
                ovrix::ADscalar& x = (*mult[dir])[static_cast<std::size_t>(m)];
                x = multValue[dir][m] + (dir == perturbedDir && m == perturbedCell ? h : 0.0);
                // Unknowns 0 to 7 belong to MULTX, 8 to 15 to MULTY and 16 to 23 to MULTZ; MULTY
                // of cell 3 is unknown 11.
                x.makeIndependent(static_cast<std::uint64_t>(8 * dir + m));
            }
        }
        d.calculateTransmissibilitiesAndVolumes();
    };

    // Direction -1 matches no multiplier, so this is the unperturbed point at which the
    // derivatives are taken.
    setUp(-1, -1, 0.0);
    // This has to be a copy, because later calls of setUp replace the connections in the grid.
    const std::vector<Connection> base = d.grid.connections;
    // The central difference has a truncation error of order h squared, and 1e-6 is still large
    // enough to keep rounding in the subtraction below the tolerance.
    const double h = 1e-6;
    for (int dir = 0; dir < 3; ++dir)
        for (int m = 0; m < 8; ++m) {
            setUp(dir, m, h);
            const std::vector<Connection> plus = d.grid.connections;
            setUp(dir, m, -h);
            const std::vector<Connection> minus = d.grid.connections;
            const auto unknown = static_cast<std::uint64_t>(8 * dir + m);
            // Connections the multiplier does not touch are compared too; there both the stored
            // derivative and the difference have to vanish.
            for (std::size_t c = 0; c < base.size(); ++c)
                for (int e = 0; e < 2; ++e) {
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
            if (other == dir) continue;
            // The zeros are compared exactly, which the finite differences above, with their
            // tolerance, cannot do.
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
    makeUniformGrid(d.grid, d.arrays, 2, 2, 1);
    d.arrays.MULTPERM[0] = 2.0;
    // The derivative must come back under this same number 5, although it enters through MULTPERM
    // and not through a directional array.
    d.arrays.MULTPERM[0].makeIndependent(5);
    d.calculateTransmissibilitiesAndVolumes();
    // Cell 0 takes part in X connection 0 and Y connection 2.
    for (int index : {0, 2}) {
        // With M = 2, den is 0.025 + 0.05 = 0.075, and the factor 5 / (100 M^2) becomes 5 / 400.
        const Connection& c = d.grid.connections[static_cast<std::size_t>(index)];
        // T = -TC*100 / (5/(100*M) + 5/100): dT/dM = -TC*100 * 5/(100 M^2) / den^2.
        const double den = 5.0 / 200.0 + 5.0 / 100.0;
        EXPECT_NEAR(c.transCoefficients[0].value, -TC * 100.0 / den, 1e-12);
        EXPECT_NEAR(c.transCoefficients[0].derivative(5), -TC * 100.0 * (5.0 / 400.0) / (den * den),
                    1e-12);
        // A tolerance of 0.0 demands exactly opposite derivatives, just as for the values.
        EXPECT_NEAR(c.transCoefficients[1].derivative(5), -c.transCoefficients[0].derivative(5), 0.0);
    }
    // Connection 1 is the X connection between cells 2 and 3, so the multiplier of cell 0 must not
    // reach it.
    EXPECT_EQ(d.grid.connections[1].transCoefficients[0].derivative(5), 0.0);
    EXPECT_TRUE(d.arrays.MULTX.empty());
    EXPECT_TRUE(d.arrays.MULTZ.empty());
}

// The multipliers a direction reads: MULTPERM itself where it covers the
// grid, MULTPERM padded with 1 where it is short, the direction's own array
// where the input gave one.  On a 3 x 1 x 1 grid with unit conductances the
// X connections (0, 1) and (1, 2) scale as the harmonic mean of the two
// cells' multipliers.
TEST_F(GridGeometry, DirectionsReadTheMultipliersTheInputGives)
{
    struct Case {
        const char* what;
        std::vector<double> multperm;
        std::vector<double> multx;
        double factor01, factor12;
        // True when MULTX holds one value per cell afterwards, whether padded from MULTPERM or
        // given by the input; false when it stays empty.
        bool xCopied;
    };
    const double base = handTransmissibility(100.0, 10.0, 100.0, 10.0, 100.0);
    // With equal sizes and permeabilities, 1 / (5/(100a) + 5/(100b)) is the unscaled value times
    // 2ab / (a + b). Multipliers 2 and 1 give 4/3, and 1 and 4 give 1.6.
    auto harmonic = [](double a, double b) { return 2.0 * a * b / (a + b); };
    const Case cases[] = {
        {"MULTPERM covers the grid", {2.0, 1.0, 4.0}, {}, harmonic(2.0, 1.0), harmonic(1.0, 4.0), false},
        {"short MULTPERM, 1 beyond it", {2.0}, {}, harmonic(2.0, 1.0), 1.0, true},
        {"MULTX of its own", {2.0, 2.0, 2.0}, {1.0, 3.0, 3.0}, harmonic(1.0, 3.0), 3.0, true},
    };
    for (const Case& c : cases) {
        trux_test::resetSimulatorData();
        makeUniformGrid(d.grid, d.arrays, 3, 1, 1);
        // Replaces the multipliers after the grid is built, which allows the short record of the
        // second case: cell 0 has 2, cells 1 and 2 count as 1, so the second connection keeps
        // factor 1.
        d.arrays.MULTPERM.assign(c.multperm.begin(), c.multperm.end());
        d.arrays.MULTX.assign(c.multx.begin(), c.multx.end());
        d.calculateTransmissibilitiesAndVolumes();
        ASSERT_EQ(d.grid.connections.size(), 2u) << c.what;
        // In the last case the factor is 1.5, the mean of 1 and 3 alone. MULTPERM, with 2 in all
        // cells, does not scale a MULTX that was given.
        EXPECT_NEAR(d.grid.connections[0].transCoefficients[0].value, base * c.factor01, 1e-12) << c.what;
        EXPECT_NEAR(d.grid.connections[1].transCoefficients[0].value, base * c.factor12, 1e-12) << c.what;
        EXPECT_EQ(d.arrays.MULTX.size(), c.xCopied ? 3u : 0u) << c.what;
    }
}

// A closed side (zero permeability or zero multiplier) gives T = 0 with the
// derivatives of its limit, never 0 * inf.
TEST_F(GridGeometry, ClosedCellGivesFiniteDerivatives)
{
    struct Case {
        const char* what;
        double permA, multA, permB, multB;
        // Near a closed side T is about -TC * A * k / 5, with k the small permeability times
        // multiplier. The slope in that multiplier is therefore -TC * 100 * perm / 5, which is
        // -2000 TC for permeability 100. With zero permeability, or both sides closed, it is 0.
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
        d.arrays.PERMX = {c.permA, c.permB};
        d.arrays.MULTX = {ovrix::ADscalar(c.multA), ovrix::ADscalar(c.multB)};
        // Unknown 0 is the multiplier of the near cell and unknown 1 that of the far cell,
        // matching dTdMultA and dTdMultB and the index side below.
        d.arrays.MULTX[0].makeIndependent(0);
        d.arrays.MULTX[1].makeIndependent(1);
        d.calculateTransmissibilitiesAndVolumes();
        const ovrix::ADscalar& t = d.grid.connections[0].transCoefficients[0];
        EXPECT_EQ(t.value, 0.0) << c.what;
        EXPECT_NEAR(t.derivative(0), c.dTdMultA, 1e-12) << c.what;
        EXPECT_NEAR(t.derivative(1), c.dTdMultB, 1e-12) << c.what;
        // Against a one-sided difference of the open formula.
        const double h = 1e-7;
        // T is exactly 0 at the closed point, so value / h is already the full difference quotient
        // and nothing needs to be subtracted.
        for (int side = 0; side < 2; ++side) {
            double m[2] = {c.multA, c.multB};
            m[side] += h;
            const double ka = c.permA * m[0], kb = c.permB * m[1];
            // The test for positive conductances avoids dividing by zero when the other side, or
            // the permeability itself, still closes the connection.
            const double value = ka > 0.0 && kb > 0.0 ? -TC * 100.0 / (5.0 / ka + 5.0 / kb) : 0.0;
            EXPECT_NEAR(t.derivative(static_cast<std::uint64_t>(side)), value / h,
                        1e-5 * (1.0 + std::fabs(value / h)))
                << c.what << " side " << side;
        }
    }
}

TEST_F(GridGeometry, DiffusionCoefficientsArePorosityAreaOverDistance)
{
    // The cells are 4 and 6 long with a 3 x 3 cross-section, so the area is 9 and the centres are
    // 2 + 3 = 5 apart.
    makeGrid(d.grid, d.arrays, 2, 1, 1, [](int m, int dir) { return dir == 0 ? 4.0 + 2.0 * m : 3.0; },
             [](int, int) { return 100.0; });
    // The porosities differ on purpose: only 0.2, from the first cell, gives 0.36, while an
    // average of the two would give 0.45.
    d.grid.PORO = {0.2, 0.3};
    // Diffusion has to be switched on; the uniform-grid test does not set it and expects both
    // coefficients to be 0.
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
    // The porosity 0.23 is chosen with the two cross sizes so that the grouping of the product
    // changes the last bits of the diffusion coefficient.
    d.grid.PORO = {0.23, 0.4};
    d.controls.diffusion = true;
    captureStdout(0, [&] { d.calculateTransmissibilitiesAndVolumes(); });
    const Connection& c = d.grid.connections[0];
    const double t = (-TC * 0.1 * 0.3) / (5.0 / 100.0 + 5.0 / 37.0);
    // Guards the test itself: if both groupings rounded to the same number, the exact comparison
    // that follows would prove nothing about the order.
    ASSERT_NE(t, (-TC * (0.1 * 0.3)) / (5.0 / 100.0 + 5.0 / 37.0));
    EXPECT_EQ(c.transCoefficients[0].value, t);
    EXPECT_EQ(c.transCoefficients[1].value, -t);
    // Both cells are 10 long, so the distance is 5 + 5, and the porosity is multiplied by DY first
    // and DZ second.
    const double diffusion = -0.23 * 0.1 * 0.3 / (5.0 + 5.0);
    ASSERT_NE(diffusion, -0.23 * (0.1 * 0.3) / (5.0 + 5.0));
    EXPECT_EQ(c.diffCoefficients[0].value, diffusion);
    EXPECT_EQ(c.diffCoefficients[1].value, -diffusion);
}

TEST_F(GridGeometry, VolumeReportsBulkAndPoreVolume)
{
    makeUniformGrid(d.grid, d.arrays, 2, 1, 1);
    // Two cells of 10 x 10 x 10 hold 2000 in bulk; a porosity of 0.25 leaves 500 of pore volume,
    // 250 per cell.
    d.grid.PORO = {0.25, 0.25};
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
    // Bulk volume needs no porosity, so its line must still be printed when the pore-volume line
    // is dropped.
    EXPECT_NE(shortPoro.find("bulk volume"), std::string::npos);
    EXPECT_EQ(shortPoro.find("pore volume"), std::string::npos);
}

TEST_F(GridGeometry, DirectDataWithVolumeReturnsAtOnce)
{
    // Volumes and connections given directly leave nothing to compute from geometry. The call must
    // neither print nor resize them, which the unchanged counts of 1 check.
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
    // In this style the child process runs the test binary afresh up to the death test, instead of
    // continuing from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; they act only on
        // the data object passed in.
        void (*prepare)(SimulatorData&);
        const char* message;
    };
    // The message is matched as a regular expression found anywhere in the error output, so other
    // text may surround it.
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
             // The cell sizes are missing here as well, yet PERMZ is the name expected: a gap in
             // the permeabilities is reported ahead of missing sizes.
             d.arrays.PERMX = {1.0};
             d.arrays.PERMY = {1.0};
         },
         "ERROR! PERMZ is not defined"},
        // A multiplier record shorter than the grid (or read before a DIMENS
        // that enlarged it) is refused, never read past its end.
        {"short MULTX",
         [](SimulatorData& d) {
             makeUniformGrid(d.grid, d.arrays, 4, 1, 1);
             // Set after the grid is built, so the four cells are already known when the two
             // values are counted against them.
             d.arrays.MULTX = ones(2);
         },
         "ERROR! MULTX holds 2 values for 4 cells\n"},
        {"short MULTY",
         [](SimulatorData& d) {
             makeUniformGrid(d.grid, d.arrays, 2, 3, 1);
             d.arrays.MULTY = ones(1);
         },
         "ERROR! MULTY holds 1 values for 6 cells\n"},
        {"short MULTZ",
         [](SimulatorData& d) {
             makeUniformGrid(d.grid, d.arrays, 1, 1, 3);
             d.arrays.MULTZ = ones(2);
         },
         "ERROR! MULTZ holds 2 values for 3 cells\n"},
    };
    // The reset, the preparation and the exit happen in the child process, so a case leaves
    // nothing behind for the next one.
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
// Grids large enough for the parallel loops: the results do not depend on
// the thread count and still match the hand formula and keep pore volume.

TEST_F(GridGeometry, LargeGridIsIndependentOfTheThreadCount)
{
    const int nx = 24, ny = 16, nz = 12;
    // Both patterns repeat with periods unrelated to the grid dimensions, and the permeability
    // never falls below 5, so no connection is closed.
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
        // The thread count is a setting that outlives this call, so it is put back for the tests
        // that follow.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        d.calculateTransmissibilitiesAndVolumes();
        // Taken before updateActiveGrid, because these entries are checked by full-grid cell
        // numbers, while the reduced grid numbers its cells anew.
        connections = d.grid.connections;
        captureStdout(0, [&] { d.updateActiveGrid(); });
        omp_set_num_threads(saved);
        // Copies are needed here, since the next run resets the shared data.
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
        // Between thread counts the values must be identical to the last bit; only the comparison
        // with the hand formula is given a tolerance.
        ASSERT_EQ(parallel[c].transCoefficients[0].value, serial[c].transCoefficients[0].value);
    }

    EXPECT_EQ(serialOriginal, parallelOriginal);
    // Whole arrays are compared without tolerance, so a cell that landed in another place under
    // four threads would show up.
    EXPECT_EQ(serialGrid.VOLUME, parallelGrid.VOLUME);
    EXPECT_EQ(serialGrid.PORO, parallelGrid.PORO);
    EXPECT_EQ(serialGrid.DEPTH, parallelGrid.DEPTH);
    ASSERT_EQ(serialGrid.nconns, parallelGrid.nconns);
    // One sum runs over the full grid and skips inactive cells by the formula, the other over the
    // reduced grid. As 7 and 23 share no factor, the inactive cells are the multiples of 23, which
    // is 201 of 4608.
    double poreActive = 0.0, poreKept = 0.0;
    for (int m = 0; m < nx * ny * nz; ++m)
        if ((m * 7) % 23 != 0) poreActive += size(m, 0) * size(m, 1) * size(m, 2) * (0.05 + 0.01 * (m % 13));
    for (int m = 0; m < parallelGrid.nb; ++m) poreKept += parallelGrid.VOLUME[m] * parallelGrid.PORO[m];
    EXPECT_NEAR(poreKept, poreActive, 1e-9 * poreActive);
    for (int k = 0; k < parallelGrid.nconns; ++k) {
        const Connection& p = parallelGrid.connections[static_cast<std::size_t>(k)];
        const Connection& q = serialGrid.connections[static_cast<std::size_t>(k)];
        ASSERT_EQ(p.cells[0], q.cells[0]);
        ASSERT_EQ(p.cells[1], q.cells[1]);
        // The reduced numbers are translated back to full-grid numbers, the only ones for which
        // neighbour distances and the inactive pattern are known.
        const int a = parallelOriginal[static_cast<std::size_t>(p.cells[0])];
        const int b = parallelOriginal[static_cast<std::size_t>(p.cells[1])];
        ASSERT_NE((a * 7) % 23, 0);
        ASSERT_NE((b * 7) % 23, 0);
        // Kept connections must still join direct neighbours, at distance 1, 24 or 384; one
        // bridging a removed cell in X would show a distance of 2.
        ASSERT_TRUE(b == a + 1 || b == a + nx || b == a + nx * ny);
    }
}

}  // namespace
