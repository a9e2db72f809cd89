#pragma once
// Helpers of the fluid-model tests: a fresh current input for a run of nc
// components, np phases and nb cells; the SPE1 black-oil tables (Odeh,
// 1981) in metric units; simple saturation tables; cell rows; a central
// difference.

#include <cmath>
#include <vector>

#include "EOSTestFluid.h"
#include "FiniteDifference.h"
#include "../FluidTables/FluidsTestSupport.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "Fluids/Fluid.h"
#include <memory>
#include <string>
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "ovrix/AD.h"

namespace fluid_test {

using ovrix::ADscalar;
using L = CellPropertyLayout;

// A zero row of the current layout.
inline std::vector<ADscalar> zeroRow() { return std::vector<ADscalar>(static_cast<size_t>(GlobalCounts::propertyCount)); }

// (f(x + h) - f(x - h)) / 2h: the shared checker's.
using trux_test::centralDifference;

// ---------------------------------------------------------------------------
// SPE1 (Odeh, 1981): field units converted to bar, sm3/sm3, rm3/sm3 and
// kg/m3; viscosities in cP.

namespace spe1 {

constexpr double kBarPerPsi = 0.0689475729;
constexpr double kSm3PerMscfPerStb = 178.107606679;  // sm3/sm3 per Mscf/stb
constexpr double kRm3PerSm3PerRbPerMscf = 0.00561458333;  // rm3/sm3 per rb/Mscf
constexpr double kKgM3PerLbFt3 = 16.0184634;

inline double bar(double psia) { return psia * kBarPerPsi; }

// Saturated oil: Rs (Mscf/stb), p (psia), Bo (rb/stb), viscosity (cP).
inline const double kSaturatedOil[9][4] = {
    {0.001, 14.7, 1.062, 1.040},  {0.0905, 264.7, 1.150, 0.975}, {0.180, 514.7, 1.207, 0.910},
    {0.371, 1014.7, 1.295, 0.830}, {0.636, 2014.7, 1.435, 0.695}, {0.775, 2514.7, 1.500, 0.641},
    {0.930, 3014.7, 1.565, 0.594}, {1.270, 4014.7, 1.695, 0.510}, {1.618, 5014.7, 1.827, 0.449},
};
// Undersaturated oil of the last bubble point, at 9014.7 psia: the paper's
// undersaturated compressibility 1.3687e-5 1/psi and viscosity rise of
// 4.6e-5 1/psi over the 4000 psi above it.
constexpr double kUndersaturatedPressure = 9014.7;
inline const double kUndersaturatedBo = 1.827 * (1.0 - 1.3687e-5 * 4000.0);
inline const double kUndersaturatedViscosity = 0.449 * (1.0 + 4.6e-5 * 4000.0);
// Gas: p (psia), Bg (rb/Mscf), viscosity (cP).
inline const double kGas[10][3] = {
    {14.7, 166.666, 0.0080}, {264.7, 12.093, 0.0096}, {514.7, 6.274, 0.0112}, {1014.7, 3.197, 0.0140},
    {2014.7, 1.614, 0.0189}, {2514.7, 1.294, 0.0208}, {3014.7, 1.080, 0.0228}, {4014.7, 0.811, 0.0268},
    {5014.7, 0.649, 0.0309}, {9014.7, 0.386, 0.0470},
};
// Water: reference pressure (psia), Bw, compressibility (1/psi), viscosity.
constexpr double kWaterReference = 4014.7;
constexpr double kWaterBw = 1.029;
constexpr double kWaterCompressibility = 3.13e-6;
constexpr double kWaterViscosity = 0.31;
// Stock-tank densities (lb/ft3).
constexpr double kOilDensity = 46.244;
constexpr double kWaterDensity = 62.238;
constexpr double kGasDensity = 0.0647;

inline double oilSurfaceDensity() { return kOilDensity * kKgM3PerLbFt3; }
inline double waterSurfaceDensity() { return kWaterDensity * kKgM3PerLbFt3; }
inline double gasSurfaceDensity() { return kGasDensity * kKgM3PerLbFt3; }

// PVTO record (Rs, p, Bo, viscosity per row), metric.
inline std::vector<double> pvto()
{
    std::vector<double> v;
    for (const auto& r : kSaturatedOil) v.insert(v.end(), {r[0] * kSm3PerMscfPerStb, bar(r[1]), r[2], r[3]});
    v.insert(v.end(), {kSaturatedOil[8][0] * kSm3PerMscfPerStb, bar(kUndersaturatedPressure), kUndersaturatedBo,
                       kUndersaturatedViscosity});
    return v;
}

// PVDO record of a dead oil with the saturated oil's volume factors and
// viscosities (p, Bo, viscosity per row), metric.
inline std::vector<double> pvdo()
{
    std::vector<double> v;
    for (const auto& r : kSaturatedOil) v.insert(v.end(), {bar(r[1]), r[2], r[3]});
    return v;
}

inline std::vector<double> pvdg()
{
    std::vector<double> v;
    for (const auto& r : kGas) v.insert(v.end(), {bar(r[0]), r[1] * kRm3PerSm3PerRbPerMscf, r[2]});
    return v;
}

inline std::vector<double> pvtw()
{
    return {bar(kWaterReference), kWaterBw, kWaterCompressibility / kBarPerPsi, kWaterViscosity, 0.0};
}

// Loads the black-oil tables and densities into the current fluid input
// (phase indices gas 0, oil 1, water 2 must be set).
inline void loadBlackOil(FluidData& f)
{
    f.oilPvt.setTable(pvto(), "PVTO");
    f.gasPvt.setTable(pvdg(), "PVDG");
    f.waterPvt.setTable(pvtw(), "PVTW");
    setSurfaceDensities({oilSurfaceDensity(), waterSurfaceDensity(), gasSurfaceDensity()}, f.oilPvt, f.waterPvt,
                        f.gasPvt);
}

// Loads the dead-oil tables (water 0, oil 1).
inline void loadDeadOil(FluidData& f)
{
    f.oilPvt.setTable(pvdo(), "PVDO");
    f.waterPvt.setTable(pvtw(), "PVTW");
    setSurfaceDensities({oilSurfaceDensity(), waterSurfaceDensity(), gasSurfaceDensity()}, f.oilPvt, f.waterPvt,
                        f.gasPvt);
}

// Linear interpolation of column `y` of a table at x inside its rows.
template <std::size_t R, std::size_t C>
double tableAt(const double (&t)[R][C], int xColumn, int yColumn, double xPsia)
{
    for (std::size_t i = 0; i + 1 < R; ++i) {
        if (xPsia >= t[i][xColumn] && xPsia <= t[i + 1][xColumn]) {
            const double f = (xPsia - t[i][xColumn]) / (t[i + 1][xColumn] - t[i][xColumn]);
            return t[i][yColumn] + f * (t[i + 1][yColumn] - t[i][yColumn]);
        }
    }
    return NAN;
}

} // namespace spe1

// A fluid with the base behaviour only (no phase objects).
class PlainFluid : public Fluid {
public:
    explicit PlainFluid(FluidTypeTag tag = FluidTypeTag::Compositional) { typeTag = tag; }
    void wellFlash(ADscalar*, int, int&) override {}
    void detectPhaseChange(ADscalar*, int, int&, double&) override {}
    bool flash(ADscalar*, int, double&) override { return true; }
    void allocateCellData() override {}
};

// Water-oil (Swc 0.2, kro 0.8 there, Sorw 0.2) and gas-oil (Sorg 0.3) tables.
inline const std::vector<double> kSwof = {0.2, 0.0, 0.8, 2.0, 0.5, 0.2, 0.3, 1.0, 0.8, 0.6, 0.0, 0.0};
inline const std::vector<double> kSgof = {0.0, 0.0, 1.0, 0.0, 0.3, 0.1, 0.4, 0.5, 0.7, 0.5, 0.0, 1.5};

} // namespace fluid_test
