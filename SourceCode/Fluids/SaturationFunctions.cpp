// Relative permeabilities, capillary pressures and J-function factors.

#include "Fluids/SaturationFunctions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "FluidTables/TableInterpolation.h"
#include "Input/FluidData.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "FluidTables/PresentSaturation.h"
#include "Input/InputRegion.h"
#include "Input/SimulatorData.h"

namespace {

// Upper bound of the scaled-saturation terms, keeping 1 - bound non-zero.
constexpr double kBound = 0.999999999998;
// Relative difference below which the two oil end points count as equal.
constexpr double kEndPointTolerance = 1e-9;

int waterPhase() { return waterPhaseIndex; }
int gasPhase() { return gasPhaseIndex; }
int oilPhase() { return oilPhaseIndex; }


// Searches the interval anew for each column, which suits the value-only callers; the AD path
// finds its intervals once and passes them on.
double tableValue(const RelPermTable& t, const std::vector<double>& column, double s)
{
    return interpolateTable(s, findTableInterval(t.saturation, s), t.saturation, column);
}

// Every phase of the run besides oil needs its two-phase table: an empty one
// would be indexed at its first row by every look-up.
void checkSaturationTables(const RelPermTable& waterOil, const RelPermTable& gasOil)
{
    // A phase index of -1 skips the test, so a run without that phase may leave its table empty.
    if (waterPhase() >= 0 && (waterOil.rowCount < 1 || waterOil.saturation.empty()))
        fatalError(
            "The water-oil saturation table (SWOF or COREY) has no rows; a run with a water phase "
            "needs it. Exit...\n",
            kExitInputError);
    if (gasPhase() >= 0 && (gasOil.rowCount < 1 || gasOil.saturation.empty()))
        fatalError(
            "The gas-oil saturation table (SGOF or COREY) has no rows; a run with a gas phase "
            "needs it. Exit...\n",
            kExitInputError);
}

// The oil curves of the two tables should start from one value at connate
// water without gas; where they do not, the three-phase oil value cannot
// meet both two-phase values. Said once per process (every thread builds a
// fluid from the same tables).
void warnOnOilEndPoint(const RelPermTable& waterOil, double gasOilValue)
{
    // The water-oil table's first row is its connate water.
    const double waterOilValue = waterOil.krOil.front();
    // The tolerance is absolute (1e-9) while the gas-oil value is at most 1 and relative above
    // that: 0.8 against 0.8000001 differs by 1e-7 and warns.
    if (std::fabs(waterOilValue - gasOilValue) <= kEndPointTolerance * std::max(1.0, std::fabs(gasOilValue)))
        return;
    static std::atomic<bool> warned{false};
    // exchange returns the previous flag in one atomic step, so when several threads build fluids
    // at once exactly one of them gets past this line.
    if (warned.exchange(true)) return;
#pragma omp critical(trux_saturation_table_warning)
    Logger::instance().channel(kErrorLevel)
        << "Warning: the oil relative permeability at connate water is " << waterOilValue
        << " in the water-oil table (SWOF or COREY) but " << gasOilValue
        << " at zero gas saturation in the gas-oil table (SGOF or COREY); three-phase oil is normalised by "
        << gasOilValue << ".\n";
}

} // namespace

// Accepts empty tables without complaint; rejecting them is left to checkTables, which has to run
// before the first look-up.
SaturationFunctions::SaturationFunctions(const FluidData& fluid, const SimulatorData& data,
                                         const RegionArrays& arrays)
    : gasOilTable(new RelPermTable(fluid.gasOilTable)),
      waterOilTable(new RelPermTable(fluid.waterOilTable)),
      jFunctionEnabled(fluid.jfuncGiven)
{
    // Both the look-up at zero gas and the front() in the warning read a first row, so they are
    // skipped while either table is empty.
    const bool bothTables = !waterOilTable->saturation.empty() && !gasOilTable->saturation.empty();
    if (waterPhase() >= 0 && gasPhase() >= 0 && bothTables) {
        // Needed only for three-phase oil. Two-phase runs keep the default 1.0, which their
        // branches of relPermsAt and relPermValues do not read.
        oilAtConnateWater = tableValue(*gasOilTable, gasOilTable->krOil, 0.0);
        warnOnOilEndPoint(*waterOilTable, oilAtConnateWater);
    }
    if (jFunctionEnabled) setupJFunction(fluid, data, arrays);
}

void SaturationFunctions::checkTables() const { checkSaturationTables(*waterOilTable, *gasOilTable); }

// The tables are copied deeply because each object deletes its own pair; copied pointers would be
// freed twice. The scratch member work is not copied, since an evaluation writes its temporaries
// before reading them.
SaturationFunctions::SaturationFunctions(const SaturationFunctions& o)
    : gasOilTable(new RelPermTable(*o.gasOilTable)),
      waterOilTable(new RelPermTable(*o.waterOilTable)),
      jFunctionEnabled(o.jFunctionEnabled),
      jFunctionPhases(o.jFunctionPhases),
      porosityPower(o.porosityPower),
      permeabilityPower(o.permeabilityPower),
      permeabilityDirection(o.permeabilityDirection),
      scalingInput(o.scalingInput),
      gridInput(o.gridInput),
      permeabilityInput(o.permeabilityInput),
      oilAtConnateWater(o.oilAtConnateWater)
{
}

// Frees only the two tables. The three J-function input pointers are borrowed from the input
// records and stay untouched.
SaturationFunctions::~SaturationFunctions()
{
    delete gasOilTable;
    delete waterOilTable;
}

void SaturationFunctions::setupJFunction(const FluidData& fluid, const SimulatorData& data,
                                         const RegionArrays& arrays)
{
    // The word is matched exactly, capitals included; anything but WATER, GAS or BOTH ends the
    // run.
    jFunctionPhases = fluid.jfuncPhase;
    const bool water = jFunctionPhases == "WATER" || jFunctionPhases == "BOTH";
    const bool gas = jFunctionPhases == "GAS" || jFunctionPhases == "BOTH";
    if (!water && !gas) fatalErrorOnStandardOutput("Error in JFUNC flag!\n", kExitInputError);

    porosityPower = fluid.jfuncPorosityPower;
    permeabilityPower = fluid.jfuncPermeabilityPower;
    permeabilityDirection = fluid.jfuncDirection;

    // All three arrays are required even when the direction names only one of them. The direction
    // word itself is not tested until directionalPermeability reads it.
    if (arrays.PERMX.empty() || arrays.PERMY.empty() || arrays.PERMZ.empty())
        fatalErrorOnStandardOutput("PERMX, PERMY, PERMZ input error!\n", kExitInputError);

    scalingInput = &fluid;
    gridInput = &data;
    permeabilityInput = &arrays;
}

// With the map {0, 2, 5}, active cell 2 becomes full-grid cell 5. An index beyond the map is
// returned unchanged, so an empty map means that both numberings coincide.
int SaturationFunctions::fullGridCell(int cell) const
{
    const std::vector<std::int32_t>& original = gridInput->originalCellIndex;
    const auto c = static_cast<std::size_t>(cell);
    return c < original.size() ? original[c] : cell;
}

// ---------------------------------------------------------------------------
// Relative permeabilities

double SaturationFunctions::gasOilResidualOil() const
{
    // A table residual of 0.4 with a critical water saturation of 0.2 gives 0.2; a residual of 0.1
    // would give -0.1 and is raised to 0.
    return std::max(0.0, gasOilTable->residualOilSaturation - waterOilTable->criticalSaturation);
}

// Plain-double twin of stoneOil. A change to the formula or to the order of its operations has to
// be made in both, or relPermValues and the AD evaluation drift apart.
double SaturationFunctions::stoneOilValue(double sw, double so, double sg, double krow, double krog) const
{
    using ovrix::adMaxExprConstant;
    using ovrix::adMinVarConstant;
    const double swc = waterOilTable->criticalSaturation;
    const double sorw = waterOilTable->residualOilSaturation;
    const double sorg = gasOilResidualOil();
    const double krocw = oilAtConnateWater;

    // The AD arithmetic divides by multiplying with the reciprocal; the
    // value form does the same so that both give the same bits.
    const double alpha = 1.0 - sg * (1.0 / (1.0 - adMinVarConstant(swc + sorg, kBound)));
    // With Swc = 0.2, Sorw = 0.4, Sorg = 0.2 and Sg = 0.3, alpha is 1 - 0.3 / 0.6 = 0.5 and som is
    // 0.2 + 0.1 = 0.3.
    const double som = alpha * sorw + (1.0 - alpha) * sorg;
    // Continuing the example, h = 1 / (1 - 0.5) = 2. The cap keeps this reciprocal finite when swc
    // + som reaches 1.
    const double h = 1.0 / (1.0 - adMinVarConstant(swc + som, kBound));
    const double mobile = adMaxExprConstant(so - som, 0.0);
    // With oil below som, a scaled water or gas saturation can reach 1 and make a factor of the
    // final divisor zero; returning here avoids that 0 / 0.
    if (mobile == 0.0) return 0.0;  // no mobile oil
    const double soS = mobile * h;
    const double swS = adMinVarConstant(sw - swc, kBound) * h;
    const double sgS = adMinVarConstant(sg, kBound) * h;
    // Completing the example with Sw = 0.3 and So = 0.4: soS = 0.2, swS = 0.2 and sgS = 0.6, so
    // the result is 0.2 / (0.8 * 0.4) = 0.625 times krow krog / krocw.
    return (soS * krow * krog) * (1.0 / (krocw * (1.0 - swS) * (1.0 - sgS)));
}

// relPermsAt passes krow and krog as references into w itself, so the steps below must leave those
// two fields alone until kro has been formed.
template <class N>
void SaturationFunctions::stoneOil(const N& sw, const N& so, const N& sg, const N& krow, const N& krog, N& kro,
                                   RelPermTemporaries<N>& w) const
{
    using ovrix::adMaxExprConstant;
    using ovrix::adMinVarConstant;
    const double swc = waterOilTable->criticalSaturation;
    const double sorw = waterOilTable->residualOilSaturation;
    const double sorg = gasOilResidualOil();
    const double krocw = oilAtConnateWater;

    // Residual oil interpolated between the water-oil and gas-oil values
    // by alpha, which falls linearly with Sg (not clipped to [0, 1]).
    w.alpha = 1.0 - sg / (1.0 - adMinVarConstant(swc + sorg, kBound));
    w.som = w.alpha * sorw + (1.0 - w.alpha) * sorg;
    // Holds the uncapped sum Swc + Som; the cap is applied in the next statement, where a capped
    // sum makes h a constant.
    w.bound = swc + w.som;
    w.h = 1.0 / (1.0 - adMinVarConstant(w.bound, kBound));
    w.soStar = adMaxExprConstant(so - w.som, 0.0);
    if (w.soStar.value == 0.0) {  // no mobile oil: kro = 0, no derivatives
        kro = 0.0;
        return;
    }
    // Up to this point soStar is the unscaled mobile oil, which the zero test needs; from here on
    // it is the scaled saturation.
    w.soStar = w.soStar * w.h;
    // Not negative here, because relPermsAt sends water below the critical saturation down another
    // branch.
    w.swShift = sw - swc;
    w.swStar = adMinVarConstant(w.swShift, kBound) * w.h;
    w.sgStar = adMinVarConstant(sg, kBound) * w.h;
    kro = w.soStar * krow * krog / (krocw * (1.0 - w.swStar) * (1.0 - w.sgStar));
}

// Uses the object's own scratch, so two threads must not call this on one object at the same time.
// relPermsOf is const and takes the caller's scratch instead.
void SaturationFunctions::computeRelPerms(const ovrix::ADscalar* s, ovrix::ADscalar* kr)
{
    relPermsOf(s, kr, work);
}

// Intervals are chosen from the values alone; derivatives enter only when a column is
// interpolated.
template <class N>
SaturationIntervals SaturationFunctions::intervalsOf(const N* s) const
{
    SaturationIntervals b;
    const int iw = waterPhase();
    const int ig = gasPhase();
    if (iw >= 0) b.water = findTableInterval(waterOilTable->saturation, s[iw].value);
    if (ig >= 0) b.gas = findTableInterval(gasOilTable->saturation, s[ig].value);
    return b;
}

template <class N>
void SaturationFunctions::relPermsOf(const N* s, N* kr, RelPermTemporaries<N>& w) const
{
    relPermsAt(s, intervalsOf(s), kr, w);
}

template <class N>
void SaturationFunctions::relPermsAndCapillaryPressuresOf(const N* s, N* kr, N* pc, RelPermTemporaries<N>& w) const
{
    const SaturationIntervals b = intervalsOf(s);
    relPermsAt(s, b, kr, w);
    capillaryPressuresAt(s, b, pc);
}

// Oil must be present, and a run without water must have gas, since the first branch indexes the
// gas entry untested. The arrays s and kr must not overlap: saturations are read again after the
// first results are written.
template <class N>
void SaturationFunctions::relPermsAt(const N* s, const SaturationIntervals& b, N* kr, RelPermTemporaries<N>& w) const
{
    const int iw = waterPhase();
    const int ig = gasPhase();
    const int io = oilPhase();

    if (iw < 0) {  // gas-oil run
        const RelPermTable& t = *gasOilTable;
        interpolateTableAD(s[ig], b.gas, t.saturation, t.krPhase, kr[ig]);
        interpolateTableAD(s[ig], b.gas, t.saturation, t.krOil, kr[io]);
        return;
    }
    const RelPermTable& wo = *waterOilTable;
    const int bw = b.water;
    if (ig < 0) {  // water-oil run
        interpolateTableAD(s[iw], bw, wo.saturation, wo.krPhase, kr[iw]);
        interpolateTableAD(s[iw], bw, wo.saturation, wo.krOil, kr[io]);
        return;
    }

    const RelPermTable& go = *gasOilTable;
    const int bg = b.gas;
    interpolateTableAD(s[iw], bw, wo.saturation, wo.krPhase, kr[iw]);
    interpolateTableAD(s[ig], bg, go.saturation, go.krPhase, kr[ig]);

    const double sw = s[iw].value;
    const double sg = s[ig].value;
    // Only the oil value switches on this threshold; the gas value above has already come from its
    // table. The gas-oil oil curve is not needed here.
    if (sg < kPresentSaturation) {
        interpolateTableAD(s[iw], bw, wo.saturation, wo.krOil, kr[io]);
        return;
    }
    interpolateTableAD(s[iw], bw, wo.saturation, wo.krOil, w.krow);
    interpolateTableAD(s[ig], bg, go.saturation, go.krOil, w.krog);
    if (sw < wo.criticalSaturation) {
        // With krow = 0.9, krog = 0.72 and krocw = 0.8 this gives 0.81. As gas vanishes krog tends
        // to krocw, and the product returns to krow.
        kr[io] = w.krow * w.krog * (1.0 / oilAtConnateWater);
        return;
    }
    stoneOil(s[iw], s[io], s[ig], w.krow, w.krog, kr[io], w);
}

// Follows the branches of relPermsAt with the same thresholds, so the two must be changed
// together. The vector kr must already hold an entry for each phase, because nothing here resizes
// it.
void SaturationFunctions::relPermValues(const std::vector<double>& s, std::vector<double>& kr) const
{
    const int iw = waterPhase();
    const int ig = gasPhase();
    const int io = oilPhase();

    if (iw < 0) {
        const RelPermTable& t = *gasOilTable;
        kr[ig] = tableValue(t, t.krPhase, s[ig]);
        kr[io] = tableValue(t, t.krOil, s[ig]);
        return;
    }
    if (ig < 0) {
        const RelPermTable& t = *waterOilTable;
        kr[iw] = tableValue(t, t.krPhase, s[iw]);
        kr[io] = tableValue(t, t.krOil, s[iw]);
        return;
    }

    const RelPermTable& wo = *waterOilTable;
    const RelPermTable& go = *gasOilTable;
    kr[iw] = tableValue(wo, wo.krPhase, s[iw]);
    kr[ig] = tableValue(go, go.krPhase, s[ig]);
    const double krow = tableValue(wo, wo.krOil, s[iw]);
    if (s[ig] < kPresentSaturation) {
        kr[io] = krow;
        return;
    }
    const double krog = tableValue(go, go.krOil, s[ig]);
    if (s[iw] < wo.criticalSaturation) {
        kr[io] = krow * krog * (1.0 / oilAtConnateWater);
        return;
    }
    kr[io] = stoneOilValue(s[iw], s[io], s[ig], krow, krog);
}

// ---------------------------------------------------------------------------
// Capillary pressures and J-function

void SaturationFunctions::computeCapillaryPressures(const ovrix::ADscalar* s, ovrix::ADscalar* pc)
{
    capillaryPressuresOf(s, pc);
}

template <class N>
void SaturationFunctions::capillaryPressuresOf(const N* s, N* pc) const
{
    capillaryPressuresAt(s, intervalsOf(s), pc);
}

// Each phase is handled independently, so no case split by run type is needed as in relPermsAt. An
// absent phase has no entry and is skipped.
template <class N>
void SaturationFunctions::capillaryPressuresAt(const N* s, const SaturationIntervals& b, N* pc) const
{
    const int iw = waterPhase();
    const int ig = gasPhase();
    const int io = oilPhase();
    if (ig >= 0) {
        const RelPermTable& t = *gasOilTable;
        interpolateTableAD(s[ig], b.gas, t.saturation, t.capillaryPressure, pc[ig]);
    }
    // Assigning a constant clears whatever value and derivatives the entry held from an earlier
    // cell.
    if (io >= 0) pc[io] = 0.0;
    if (iw >= 0) {
        const RelPermTable& t = *waterOilTable;
        interpolateTableAD(s[iw], b.water, t.saturation, t.capillaryPressure, pc[iw]);
    }
}

// The index i is a full-grid index, which applyJFunction obtains from fullGridCell. J-function
// setup must have run, since permeabilityInput is null before it.
double SaturationFunctions::directionalPermeability(int i) const
{
    const RegionArrays& a = *permeabilityInput;
    const auto c = static_cast<std::size_t>(i);
    const std::string& d = permeabilityDirection;
    if (d == "X") return a.PERMX[c];
    if (d == "Y") return a.PERMY[c];
    if (d == "Z") return a.PERMZ[c];
    // Averages are arithmetic: 100 and 50 give 75. The words are matched exactly, so YX is not
    // accepted for XY.
    if (d == "XY") return (a.PERMX[c] + a.PERMY[c]) * 0.5;
    if (d == "YZ") return (a.PERMY[c] + a.PERMZ[c]) * 0.5;
    if (d == "XZ") return (a.PERMX[c] + a.PERMZ[c]) * 0.5;
    if (d == "XYZ") return (a.PERMX[c] + a.PERMY[c] + a.PERMZ[c]) / 3.0;
    fatalErrorOnStandardOutput("JFUNC keyword permeability direction error!\n", kExitInputError);
}

double SaturationFunctions::jFunctionFactor(double phi, double k) const
{
    // With both powers 0.5, phi = 0.25 and k = 100 give 0.5 / 10 = 0.05. The permeability has to
    // be positive, as it ends up in the divisor.
    if (phi > 0.0 && phi < 1.0) return std::pow(phi, porosityPower) / std::pow(k, permeabilityPower);
    return 0.0;
}

// The PV entry of the row must be filled in before this call, because the porosity is derived from
// it.
void SaturationFunctions::applyJFunction(ovrix::ADscalar* row, int cell) const
{
    // Bulk volumes are compacted to the active cells; permeabilities and
    // scaling values keep the full grid's numbering.
    const int full = fullGridCell(cell);
    const double k = directionalPermeability(full);
    // An entry of 25 in a bulk volume of 100 gives phi = 0.25. Taking only .value leaves the
    // factors without derivatives.
    const double phi = row[CellPropertyLayout::PV].value / gridInput->grid.VOLUME[static_cast<std::size_t>(cell)];
    const double f = jFunctionFactor(phi, k);

    const bool water = jFunctionPhases == "WATER" || jFunctionPhases == "BOTH";
    const bool gas = jFunctionPhases == "GAS" || jFunctionPhases == "BOTH";
    if (!water && !gas) fatalErrorOnStandardOutput("Error in JFUNC flag!\n", kExitInputError);
    // A scaling array of one value applies to every cell.
    auto scaling = [full](const std::vector<double>& values) {
        // An array with more than one value is indexed by full-grid cell and must reach that far.
        return values[values.size() == 1 ? 0 : static_cast<std::size_t>(full)];
    };
    // A phase absent from the run (index -1) has no entry to scale.
    if (water && waterPhase() >= 0)
        row[CellPropertyLayout::PC_COEF + waterPhase()] = f * scaling(scalingInput->jfuncWaterOil);
    // BOTH fills the water and the gas entry; the oil entry is not written. A factor of 0, as for
    // a porosity of 1, sets the coefficient to 0.
    if (gas && gasPhase() >= 0)
        row[CellPropertyLayout::PC_COEF + gasPhase()] = f * scaling(scalingInput->jfuncGasOil);
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here. A further ADdense size needs its own line below.
#define TRUX_SATURATION_FUNCTIONS_OF(N)                                                                  \
    template void SaturationFunctions::relPermsOf(const N*, N*, RelPermTemporaries<N>&) const;         \
    template void SaturationFunctions::capillaryPressuresOf(const N*, N*) const;                     \
    template void SaturationFunctions::relPermsAndCapillaryPressuresOf(const N*, N*, N*, RelPermTemporaries<N>&) const;
TRUX_SATURATION_FUNCTIONS_OF(ovrix::ADdense<1>)
TRUX_SATURATION_FUNCTIONS_OF(ovrix::ADdense<2>)
TRUX_SATURATION_FUNCTIONS_OF(ovrix::ADdense<3>)
TRUX_SATURATION_FUNCTIONS_OF(ovrix::ADdense<4>)
TRUX_SATURATION_FUNCTIONS_OF(ovrix::ADdense<5>)
TRUX_SATURATION_FUNCTIONS_OF(ovrix::ADdense<6>)
#undef TRUX_SATURATION_FUNCTIONS_OF

