// Perforation well indices (given, or Peaceman's) and the control lists of
// the wells.

#include <cmath>
#include <cstddef>
#include <vector>

#include "Input/SimulatorData.h"
#include "Input/WellControl.h"

namespace {

// A permeability at or below this floor counts as no flow in that direction, which keeps the
// ratios in equivalentWellRadius away from division by zero.
constexpr double kPermeabilityFloor = 1e-12;
constexpr double kPeacemanFactor = 0.28;
// 2*pi times the transmissibility factor of the connections.
constexpr double kWellIndexFactor = 0.05357492834509528;
constexpr double kSmallestDenominator = 1e-64;

}  // namespace

// Peaceman's radius for a well crossing a cell of sides u and w. With equal permeabilities both
// ratios are 1, so u = w = 100 gives 0.28 * sqrt(20000) / 2 = 19.8.
double SimulatorData::equivalentWellRadius(double u, double w, double ku, double kw)
{
    const bool uFlows = ku > kPermeabilityFloor;
    const bool wFlows = kw > kPermeabilityFloor;
    if (uFlows && wFlows) {
        // Both ratios are formed directly: 1 / (kw / ku) can differ from
        // ku / kw in the last bit.
        const double kwOverKu = kw / ku;
        const double kuOverKw = ku / kw;
        return kPeacemanFactor *
               std::sqrt(std::sqrt(kwOverKu) * (u * u) + std::sqrt(kuOverKw) * (w * w)) /
               (std::pow(kwOverKu, 0.25) + std::pow(kuOverKw, 0.25));
    }
    // With one flowing direction the permeability ratio is useless, so the cell side along that
    // direction stands in for the radius. With none, the cell diagonal does.
    if (uFlows) return u;
    if (wFlows) return w;
    return std::sqrt(u * u + w * w);
}

// A positive index from the deck wins over the formula. A result of -1.0 tells the caller that no
// index could be computed.
double SimulatorData::computePerforationWellIndex(const CompletionRecord& p) const
{
    if (p.wellIndex > 0.0) return p.wellIndex;
    const RegionArrays& a = arrays;
    if (a.DX.empty() || a.DY.empty() || a.DZ.empty() || a.PERMX.empty() || a.PERMY.empty() ||
        a.PERMZ.empty() || p.diameter < 0.0)
        return -1.0;
    // A cell outside the arrays has no geometry to compute from.
    if (p.cell < 0) return -1.0;
    const auto m = static_cast<std::size_t>(p.cell);
    if (m >= a.DX.size() || m >= a.DY.size() || m >= a.DZ.size() || m >= a.PERMX.size() ||
        m >= a.PERMY.size() || m >= a.PERMZ.size())
        return -1.0;

    double length = 0.0, u = 0.0, w = 0.0, ku = 0.0, kw = 0.0;
    // The length runs along the perforation, while u and w are the two sides across it. An unknown
    // direction leaves all five values at zero, so the logarithm below is not a usable number and
    // the result is -1.0.
    switch (p.direction) {
    case 0:
        length = a.DX[m]; u = a.DY[m]; w = a.DZ[m]; ku = a.PERMY[m]; kw = a.PERMZ[m];
        break;
    case 1:
        length = a.DY[m]; u = a.DX[m]; w = a.DZ[m]; ku = a.PERMX[m]; kw = a.PERMZ[m];
        break;
    case 2:
        length = a.DZ[m]; u = a.DX[m]; w = a.DY[m]; ku = a.PERMX[m]; kw = a.PERMY[m];
        break;
    default:
        break;
    }
    // A negative kh asks for the computed one: ku = 100, kw = 25 and length 10 give 50 * 10 = 500.
    // A given zero is kept and yields a zero index.
    const double kh = p.kh >= 0.0 ? p.kh : std::sqrt(ku * kw) * length;
    const double r0 = equivalentWellRadius(u, w, ku, kw);
    const double s = std::log(2.0 * r0 / p.diameter) + p.skin;
    // A strongly negative skin, or a radius small against the diameter, can bring s to zero or
    // below. The test also turns away NaN, since it compares false.
    if (s > kSmallestDenominator) return kWellIndexFactor * kh / s;
    return -1.0;
}

// The list holds the well's own control, then the control paired with it if there is one, and last
// a shut entry that is present even for a well without control.
std::vector<WellControl> SimulatorData::buildWellControls(const WellSpecRecord& spec) const
{
    // Without an injection temperature of its own the stream has the
    // temperature of the first cell (373.15 K when the grid has none).
    double temperature = spec.injectionTemperature;
    if (!(temperature > 0.0)) temperature = grid.TEMP.empty() ? 373.15 : grid.TEMP.front();

    const int mode = spec.controlMode;
    int paired = kNoControl;
    double rate = 0.0;
    std::vector<WellControl> list;
    list.reserve(3);
    // The lambda sees rate by reference, so rate must be final before the first append; both
    // entries then carry the same rate and BHP.
    auto append = [&](int type, int limitType) {
        WellControl& c = list.emplace_back();
        c.type = type;
        c.limitType = limitType;
        c.rate = rate;
        c.bhp = spec.targetBhp;
        c.injectionTemperature = temperature;
        c.injectionComposition = spec.injectionComposition;
    };

    if (mode != kNoControl) {
        if (spec.wellType == kProducerSign) {
            if (mode == kBhpControl) {
                // The first positive target in the order gas, oil, water becomes the limit. With
                // gas 0, oil 500 and water 200, the oil rate of 500 is taken and water is ignored.
                if (spec.gasRate > 0.0) {
                    rate = spec.gasRate; paired = kGasRateControl;
                } else if (spec.oilRate > 0.0) {
                    rate = spec.oilRate; paired = kOilRateControl;
                } else if (spec.waterRate > 0.0) {
                    rate = spec.waterRate; paired = kWaterRateControl;
                }
            } else {
                paired = kBhpControl;
                rate = mode == kGasRateControl   ? spec.gasRate
                     : mode == kOilRateControl   ? spec.oilRate
                     : mode == kWaterRateControl ? spec.waterRate
                                             : 0.0;
            }
        } else {
            rate = spec.injectionRate;
            // Injection rates are stored negative by readWconinje, so a rate below zero means that
            // a target was given.
            if (mode == kBhpControl && rate < 0.0) {
                switch (spec.injectedFluid) {
                case InjectedFluid::kWater: paired = kWaterRateControl; break;
                case InjectedFluid::kGas:
                case InjectedFluid::kSteamGas: paired = kGasRateControl; break;
                case InjectedFluid::kOil: paired = kOilRateControl; break;
                default: break;
                }
            } else if (mode == kGasRateControl || mode == kWaterRateControl) {
                paired = kBhpControl;
            }
        }
        append(mode, paired);
        // The second entry mirrors the first: a BHP producer limited by oil rate is followed by an
        // oil rate control limited by BHP.
        if (paired != kNoControl) append(paired, mode);
    }
    rate = 0.0;
    WellControl& closing = list.emplace_back();
    closing.type = kShutControl;
    closing.limitType = kNoControl;
    closing.rate = 0.0;
    closing.bhp = 0.0;
    closing.injectionTemperature = temperature;
    closing.injectionComposition = spec.injectionComposition;
    return list;
}
