// The look-up of the tie-line tabulation: classification of a composition by
// the stored tables (supercritical, then subcritical search, tabulating the
// composition when none answers), the re-flash near a phase boundary, and
// the tie-line of a table at a pressure, as values (tieLineAtNode) and with
// the derivatives of the pressure (interpolateTieLine).

#include <algorithm>
#include <cmath>
#include <limits>

#include "CSAT/CSAT_Interpolation.h"
#include "CSAT/TieLineFlash.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"

using ovrix::ADscalar;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Added to every mole fraction before a look-up: every component present.
constexpr double kCompositionRegularisation = 1e-6;
// A phase fraction below this: that phase is absent.
constexpr double kAbsentPhase = 1e-12;
// No re-flash near a boundary when some mole fraction is below this.
constexpr double kSmallestReflashFraction = 1e-4;
// The re-flash near a boundary uses this multiple of the flash tolerance.
constexpr double kReflashToleranceFactor = 10.0;
// Smallest magnitude of a tabulated mole fraction that may be blended.
constexpr double kBlendGuard = 1e-35;

LogChannel& messages()
{
    Logger& logger = Logger::instance();
    return logger.channel(logger.getMessageFileLevel(), logger.getMessageScreenLevel());
}

// The two stored tie-lines that bracket a pressure at one temperature node
// of a table, and the coordinate between them: s = (P - origin) / width in
// the refined band and the transition below it, the caller's coordinate in a
// regular interval.  One bracketing for the value look-up and the
// interpolation with derivatives.
struct TieLineBracket {
    // Critical: only a, the critical tie-line (at or above mcp).
    enum Kind { Critical, Refined, Transition, Regular, FailedBand } kind = Regular;
    std::span<const double> a;
    std::span<const double> b;
    double origin = 0.0;
    double width = 1.0;
};

TieLineBracket bracketTieLine(const CSAT_Interpolation& c, const TieLineTable& table, double P, int t, int row)
{
    TieLineBracket bracket;
    const double M = table.mcp[sz(t)];
    if (M > 0.0) {
        if (P >= M) {
            bracket.kind = TieLineBracket::Critical;
            bracket.a = table.refinedTieLine(0, t);
            return bracket;
        }
        const double lower = M - c.shiftP;
        if (P >= lower) {
            if (table.refinementFailed[sz(t)]) {
                bracket.kind = TieLineBracket::FailedBand;
                return bracket;
            }
            // The first refined node below P; P at the band's lower end
            // lies in the lowest interval.
            int k = 1;
            while (k < c.nRefined - 1 && !(P > M - c.shiftP * c.refinementFractions[sz(k)])) ++k;
            const double high = M - c.shiftP * c.refinementFractions[sz(k - 1)];
            const double low = M - c.shiftP * c.refinementFractions[sz(k)];
            bracket.kind = TieLineBracket::Refined;
            bracket.a = table.refinedTieLine(k - 1, t);
            bracket.b = table.refinedTieLine(k, t);
            bracket.origin = high;
            bracket.width = low - high;
            return bracket;
        }
        if (row == table.bandRow[sz(t)]) {
            const double Pr = c.pressures[sz(row)];
            bracket.kind = TieLineBracket::Transition;
            bracket.a = table.tieLine(row, t);
            bracket.b = table.refinedTieLine(c.nRefined - 1, t);
            bracket.origin = Pr;
            bracket.width = lower - Pr;
            return bracket;
        }
    }
    bracket.a = table.tieLine(row, t);
    bracket.b = table.tieLine(row + 1, t);
    return bracket;
}

// A never-written (zero) slot reaching a blend is a broken table.
void checkBlendable(double a, double b, std::size_t j)
{
    if (!(std::fabs(a) > kBlendGuard))
        fatalError(kExitInternalError, "CSAT tie-line blend: fabs(comp0[ic]) > 1e-35 fails at entry ", j, "\n");
    if (!(std::fabs(b) > kBlendGuard))
        fatalError(kExitInternalError, "CSAT tie-line blend: fabs(comp1[ic]) > 1e-35 fails at entry ", j, "\n");
}

// The component of largest spread of a tie-line (the first of equal
// maxima); a tie-line without spread stops the run.
int largestSpreadComponent(std::span<const double> x, int nc)
{
    int f = -1;
    double largest = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double spread = std::fabs(x[sz(i)] - x[sz(nc + i)]);
        if (spread > largest) {
            largest = spread;
            f = i;
        }
    }
    if (f < 0) fatalError(kExitInputError, "Wrong xcp in CSAT\n");
    return f;
}

// Lever-rule fraction nu of phase 0 of z on the line of x, and the squared
// distance of z from that line.
double positionOnLine(std::span<const double> x, const std::vector<double>& z, int nc, std::vector<double>& nu)
{
    const int f = largestSpreadComponent(x, nc);
    const double v = (z[sz(f)] - x[sz(nc + f)]) / (x[sz(f)] - x[sz(nc + f)]);
    nu[0] = v;
    nu[1] = 1.0 - v;
    double d2 = 0.0;
    for (int i = 0; i < nc; ++i) {
        const double d = z[sz(i)] - (x[sz(i)] * v + x[sz(nc + i)] * (1.0 - v));
        d2 += d * d;
    }
    return d2;
}

int stateOfFraction(double nu)
{
    if (nu < kAbsentPhase) return kLookupPhase1;
    if (1.0 - nu < kAbsentPhase) return kLookupPhase0;
    return kLookupTwoPhase;
}

} // namespace

int CSAT_Interpolation::interpolate(const ADscalar& P, const ADscalar& T, const ADscalar* z, int& state)
{
    const double scale = 1.0 + nc * kCompositionRegularisation;
    for (int i = 0; i < nc; ++i) composition[sz(i)] = (z[i].value + kCompositionRegularisation) / scale;
    const int pressureFound = regularSearch(pressures.data(), lastPressureIndex, P.value, pressureRow);
    const int temperatureFound = regularSearch(temperatures.data(), lastTemperatureIndex, T.value, temperatureLow);
    if (pressureFound != 0 || temperatureFound != 0) {
        messages() << "Incorrect Pressure/Temperature for CSATInterpolation, P= " << P << "\n";
        state = kLookupNoAnswer;
        return 0;
    }
    temperatureHigh = interpolateInTemperature ? temperatureLow + 1 : temperatureLow;
    if (findTieLine(P.value, T.value, composition, tieLineResult, phaseFractionResult, state)) return 1;
    state = kLookupNoAnswer;
    return 0;
}

void CSAT_Interpolation::copyResult(const ADscalar&, const ADscalar&, ADscalar* x, ADscalar* nu) const
{
    for (int i = 0; i < np * nc; ++i) x[i].value = tieLineResult[sz(i)];
    nu[0].value = phaseFractionResult[0];
    nu[1].value = 1.0 - phaseFractionResult[0];
}

bool CSAT_Interpolation::findTieLine(double P, double T, const std::vector<double>& z, std::vector<double>& x,
                                     std::vector<double>& nu, int& state)
{
    const double wT = interpolateInTemperature ? (T - temperatures[sz(temperatureLow)]) /
                                                     (temperatures[sz(temperatureHigh)] - temperatures[sz(temperatureLow)])
                                               : 0.0;
    const double wP =
        (P - pressures[sz(pressureRow)]) / (pressures[sz(pressureRow + 1)] - pressures[sz(pressureRow)]);
    // A match of the subcritical search may still end without an answer
    // (a failed re-flash): no table is made for it.
    const auto searches = [&](std::span<const int> tables, bool except, bool& matched) {
        supercriticalTimer.start();
        matched = supercriticalSearch(P, T, z, nu, wT, state, tables, except);
        supercriticalTimer.stop();
        if (matched) return true;
        subcriticalTimer.start();
        matched = subcriticalSearch(P, T, z, nu, wP, wT, state, x, tables, except);
        subcriticalTimer.stop();
        return matched && state != kLookupNoAnswer;
    };
    bool matched = false;
    // The tables tabulated near z first, nearest feed first, then the others.
    const std::span<const int> near = tableIndex.near(z);
    if (!near.empty() && nearestFirst(P, T, z, x, nu, wP, wT, state, near, matched)) return true;
    if (!matched && searches(near, true, matched)) return true;
    if (!matched && addTieSimplex(z, true, false)) {
        // Every older table has failed for this z already: only the new one
        // can answer.
        const int added = static_cast<int>(tableSets[0].tables.size()) - 1;
        if (searches(std::span<const int>(&added, 1), false, matched)) return true;
    }
    if (!matched)
        messages() << "\nPROBLEM IN CSAT FOR T = " << T << ", p = " << P << "; RUNNING CONVENTIONAL ...\n";
    state = kLookupNoAnswer;
    return false;
}

namespace {

// Calls `test` on the tables of `list` (ascending positions), or on every
// table but those when `except`, in creation order, until it returns true.
template <class Test>
bool forTables(const std::vector<std::unique_ptr<TieLineTable>>& tables, std::span<const int> list, bool except,
               Test test)
{
    if (!except) {
        for (int t : list)
            if (const TieLineTable* table = tables[sz(t)].get(); table && test(*table)) return true;
        return false;
    }
    std::size_t skip = 0;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        if (skip < list.size() && sz(list[skip]) == t) {
            ++skip;
            continue;
        }
        if (tables[t] && test(*tables[t])) return true;
    }
    return false;
}

} // namespace

bool CSAT_Interpolation::nearestFirst(double P, double T, const std::vector<double>& z, std::vector<double>& x,
                                      std::vector<double>& nu, double wP, double wT, int& state,
                                      std::span<const int> near, bool& matched)
{
    nearDistances.resize(near.size());
    for (std::size_t k = 0; k < near.size(); ++k) nearDistances[k] = tableIndex.feedDistanceSquared(near[k], z);
    matched = false;
    for (std::size_t tried = 0; tried < near.size(); ++tried) {
        // The nearest feed not yet tried; the list is ascending, so a tie
        // goes to the older table.
        std::size_t k = 0;
        for (std::size_t j = 1; j < near.size(); ++j)
            if (nearDistances[j] < nearDistances[k]) k = j;
        nearDistances[k] = std::numeric_limits<double>::infinity();
        const TieLineTable* table = tableSets[0].tables[sz(near[k])].get();
        if (!table) continue;
        // Each table answers by one of the two tests: above its mcp by its
        // critical tie-line, below by its tie-line at P.
        supercriticalTimer.start();
        matched = supercriticalMatch(*table, P, T, z, nu, wT, state);
        supercriticalTimer.stop();
        if (matched) return true;
        subcriticalTimer.start();
        matched = subcriticalMatch(*table, P, T, z, nu, wP, wT, state, x);
        subcriticalTimer.stop();
        if (matched) return state != kLookupNoAnswer;
    }
    return false;
}

bool CSAT_Interpolation::supercriticalSearch(double P, double T, const std::vector<double>& z,
                                             std::vector<double>& nu, double wT, int& state,
                                             std::span<const int> tables, bool except)
{
    return forTables(tableSets[0].tables, tables, except,
                     [&](const TieLineTable& table) { return supercriticalMatch(table, P, T, z, nu, wT, state); });
}

bool CSAT_Interpolation::supercriticalMatch(const TieLineTable& table, double P, double T,
                                            const std::vector<double>& z, std::vector<double>& nu, double wT,
                                            int& state)
{
    const double mLow = table.mcp[sz(temperatureLow)];
    const double mHigh = table.mcp[sz(temperatureHigh)];
    if (!(mLow > 0.0 && mHigh > 0.0 && P >= mLow + (mHigh - mLow) * wT)) return false;
    const std::span<const double> a = table.refinedTieLine(0, temperatureLow);
    const std::span<const double> b = table.refinedTieLine(0, temperatureHigh);
    for (std::size_t j = 0; j < flashCompositions.size(); ++j) flashCompositions[j] = a[j] + (b[j] - a[j]) * wT;
    if (!(positionOnLine(flashCompositions, z, nc, nu) < 0.25 * lineToleranceSquared)) return false;
    state = owner->isLiquidLike(P, T, z) ? kLookupPhase1 : kLookupPhase0;
    return true;
}

bool CSAT_Interpolation::subcriticalSearch(double P, double T, const std::vector<double>& z,
                                           std::vector<double>& nu, double wP, double wT, int& state,
                                           std::vector<double>& x, std::span<const int> tables, bool except)
{
    state = kLookupNoAnswer;
    return forTables(tableSets[0].tables, tables, except, [&](const TieLineTable& table) {
        return subcriticalMatch(table, P, T, z, nu, wP, wT, state, x);
    });
}

bool CSAT_Interpolation::subcriticalMatch(const TieLineTable& table, double P, double T,
                                          const std::vector<double>& z, std::vector<double>& nu, double wP, double wT,
                                          int& state, std::vector<double>& x)
{
    const int tLow = temperatureLow;
    const int tHigh = temperatureHigh;
    const double mLow = table.mcp[sz(tLow)];
    const double mHigh = table.mcp[sz(tHigh)];
    if (!interpolateInTemperature) {
        if (mLow > 0.0 && P >= mLow) return false;
        if (!tieLineAtNode(P, tLow, pressureRow, wP, table, x)) return false;
    } else {
        if (mHigh > 0.0 && mLow > 0.0 && P >= mLow * (1.0 - wT) + mHigh * wT) return false;
        if (!tieLineAtNode(P, tLow, pressureRow, wP, table, lowerTemperatureTieLine)) return false;
        if (!tieLineAtNode(P, tHigh, pressureRow, wP, table, upperTemperatureTieLine)) return false;
        for (std::size_t j = 0; j < x.size(); ++j)
            x[j] = lowerTemperatureTieLine[j] + (upperTemperatureTieLine[j] - lowerTemperatureTieLine[j]) * wT;
    }
    if (!(positionOnLine(x, z, nc, nu) < lineToleranceSquared)) {
        state = kLookupNoAnswer;
        return false;
    }
    state = stateOfFraction(nu[0]);
    int s = state;
    if (negativeFlashFallback(P, T, z, x, nu, s)) state = s;
    return true;
}

bool CSAT_Interpolation::tieLineAtNode(double P, int t, int row, double wP, const TieLineTable& table,
                                       std::span<double> x) const
{
    const TieLineBracket bracket = bracketTieLine(*this, table, P, t, row);
    if (bracket.kind == TieLineBracket::FailedBand) return false;
    const std::size_t n = table.width();
    if (bracket.kind == TieLineBracket::Critical) {
        std::copy_n(bracket.a.data(), n, x.data());
        return true;
    }
    const double s = bracket.kind == TieLineBracket::Regular ? wP : (P - bracket.origin) / bracket.width;
    for (std::size_t j = 0; j < n; ++j) {
        checkBlendable(bracket.a[j], bracket.b[j], j);
        x[j] = (1.0 - s) * bracket.a[j] + s * bracket.b[j];
    }
    return true;
}

bool CSAT_Interpolation::negativeFlashFallback(double P, double T, const std::vector<double>& z,
                                               std::vector<double>& x, std::vector<double>& nu, int& state)
{
    // Distance from the dominant phase's end point.
    const int dominant = nu[1] > 0.5 ? 1 : 0;
    double d2 = 0.0;
    double smallest = z[0];
    for (int i = 0; i < nc; ++i) {
        const double d = x[sz(dominant * nc + i)] - z[sz(i)];
        d2 += d * d;
        smallest = std::min(smallest, z[sz(i)]);
    }
    if (!(d2 < boundaryToleranceSquared)) return false;
    if (smallest < kSmallestReflashFraction) return false;
    for (int i = 0; i < nc; ++i) kValues[sz(i)] = x[sz(i)] / x[sz(nc + i)];
    if (owner->split(P, T, z.data(), kValues.data(), x.data(), nu.data(), kReflashToleranceFactor) < 0) {
        // No answer rather than a guessed gas: the fluid's stability test
        // and flash decide the cell.
        messages() << std::endl << "\nNEGATIVE FLASH PROBLEM, SUPPOSE GAS FOR p = " << P << std::endl;
        state = kLookupNoAnswer;
        return true;
    }
    state = stateOfFraction(nu[0]);
    return true;
}

void CSAT_Interpolation::setFluid(TieLineFlash& fluid) { gammaFluid = &fluid; }

bool CSAT_Interpolation::interpolateTieLine(const ADscalar& P, int t, int row, const ADscalar& s,
                                            const TieLineTable& table, ovrix::ADvector_T& out)
{
    return interpolateTieLine(P, t, row, s, table, out, refinedCoordinate);
}

bool CSAT_Interpolation::interpolateTieLine(const ADscalar& P, int t, int row, const ADscalar& s,
                                            const TieLineTable& table, ovrix::ADvector_T& out,
                                            ADscalar& coordinate) const
{
    const TieLineBracket bracket = bracketTieLine(*this, table, P.value, t, row);
    if (bracket.kind == TieLineBracket::FailedBand) return false;
    if (bracket.kind == TieLineBracket::Critical) {
        for (std::size_t j = 0; j < table.width(); ++j) out[j] = bracket.a[j];
        return true;
    }
    if (bracket.kind == TieLineBracket::Regular) {
        blendTieLines(np, nc, s, bracket.a, bracket.b, out);
        return true;
    }
    // The band's own coordinate: (P - origin) / width with the derivatives
    // of P over the width.
    coordinate = P;
    coordinate *= 1.0 / bracket.width;
    coordinate.value = (P.value - bracket.origin) / bracket.width;
    blendTieLines(np, nc, coordinate, bracket.a, bracket.b, out);
    return true;
}

void CSAT_Interpolation::blendTieLines(int np, int nc, const ADscalar& s, std::span<const double> a,
                                       std::span<const double> b, ovrix::ADvector_T& out)
{
    for (std::size_t j = 0; j < static_cast<std::size_t>(np * nc); ++j) {
        checkBlendable(a[j], b[j], j);
        ADscalar& o = out[j];
        o = s;
        o *= b[j] - a[j];
        o.value = a[j] * (1.0 - s.value) + b[j] * s.value;
    }
}
