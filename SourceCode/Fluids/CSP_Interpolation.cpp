// The gamma-space interpolation: construction, points and tables of the
// simplex corners, the compositions at a gamma point, the critical pressure
// estimate and the Newton solve for gamma and nu from an overall
// composition.

#include "Fluids/CSP_Interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "CSAT/TieLineFlash.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"

using ovrix::ADscalar;
using ovrix::ADvector_T;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// One message line on the channel of `level`, not interleaved with the
// cell loops' other messages.
template <class... Parts>
void logLine(int level, const Parts&... parts)
{
#pragma omp critical(reservoir_log)
    {
        LogChannel& out = Logger::instance().channel(level);
        (out << ... << parts);
    }
}

[[noreturn]] void outsideGrid(double P)
{
    fatalError(kExitInputError, "Incorrect Pressure/Temperature for CSPInterpolation, P= ", P, "\n");
}

[[noreturn]] void tieLineFailure() { fatalError(kExitInputError, "CSP FAIL TO INTERPOLATE\n"); }

} // namespace

CSP_Interpolation::CSP_Interpolation(int nc, int np, double tolerance, std::shared_ptr<CSAT_Interpolation> tabulation)
    : CSP_Interpolation(nc, np, tolerance, std::move(tabulation), SimulatorData::instance().grid.nb,
                        SimulatorData::instance().fluid.simplexTable)
{
}

CSP_Interpolation::CSP_Interpolation(int nc, int np, double tolerance, std::shared_ptr<CSAT_Interpolation> tabulation,
                                     int cellCount, const SimplexList& simplices)
    : locator(nc - np),
      nc(nc),
      np(np),
      gammaDimension(nc - np),
      tieLineTabulation(std::move(tabulation)),
      tolerance(tolerance),
      verticesPerSimplex(nc - np + 1),
      compositionCount(nc * np)
{
    if (!tieLineTabulation) failedCheck("CSP_Interpolation: no tie-line tabulation");
    if (tieLineTabulation->nc != nc || tieLineTabulation->np != np)
        failedCheck("CSP_Interpolation: the tabulation's component or phase count differs from the interpolation's");
    maxTablePressure = tieLineTabulation->pressures.back();
    locator.initialize(nc, np, tieLineTabulation->octreePrecision, tolerance, cellCount, simplices);
    hasTemperatureAxis = tieLineTabulation->interpolateInTemperature;
    const std::size_t cached = sz(cellCount) * sz(verticesPerSimplex);
    cellPoints.assign(cached, -1);
    cellPointsTrial.assign(cached, -1);
    cellTables.assign(cached, nullptr);
    cellTablesTrial.assign(cached, nullptr);
}

CSP_Interpolation::~CSP_Interpolation()
{
    Logger::instance().channel(kBriefLevel) << "Number of POINTS = " << pointCount() << "\n";
}

CSP_Interpolation::CallState& CSP_Interpolation::callState() const
{
    thread_local CallState state;
    const std::size_t n = sz(verticesPerSimplex);
    const std::size_t line = sz(compositionCount);
    state.simplexWeights.resize(n);
    state.simplexVertices.resize(n);
    state.simplexPoints.resize(n);
    state.simplexTables.resize(n);
    state.lowerLine.resize(line);
    state.upperLine.resize(line);
    state.lowerValues.resize(line);
    state.upperValues.resize(line);
    state.cornerGamma.resize(sz(gammaDimension));
    state.unknowns.resize(n);
    state.residuals.resize(n);
    state.compositions.resize(line);
    state.step.resize(n);
    state.previous.resize(n);
    if (!state.solver || state.solver->capacityN < verticesPerSimplex)
        state.solver = std::make_unique<QKSolverInterface>(verticesPerSimplex);
    state.solver->setSize(verticesPerSimplex);
    return state;
}

std::span<const int> CSP_Interpolation::cachedPoints(int cell) const
{
    return {cellPoints.data() + sz(cell) * sz(verticesPerSimplex), sz(verticesPerSimplex)};
}

std::span<const int> CSP_Interpolation::cachedTrialPoints(int cell) const
{
    return {cellPointsTrial.data() + sz(cell) * sz(verticesPerSimplex), sz(verticesPerSimplex)};
}

// ----- points -----------------------------------------------------------------

bool CSP_Interpolation::addSimplexPoints(const OctreeLeafCell& leaf, CallState& state, TieLineFlash& fluid)
{
    std::lock_guard lock(growth);
    auto& tables = tieLineTabulation->tableSets[0].tables;
    for (int i = 0; i < verticesPerSimplex; ++i) {
        const std::size_t v = sz(state.simplexVertices[sz(i)]);
        const std::vector<int>& key = leaf.cornerGrid[v];
        // Only this lock's holder adds points, so the index is read safely.
        const auto known = pointStore.pointIndex().find(key);
        if (known != pointStore.pointIndex().end()) {
            state.simplexPoints[sz(i)] = known->second;
            state.simplexTables[sz(i)] = tables[sz(known->second)].get();
            continue;
        }
        std::vector<double>& g = state.cornerGamma;
        std::copy(leaf.corners[v].begin(), leaf.corners[v].end(), g.begin());
        double sum = 0.0;
        for (double c : g) sum += c;
        // The octree tiles the unit box while gamma points lie in the simplex
        // of coordinate sum at most 1.  A leaf that the face sum = 1 crosses
        // has corners beyond it, and every Kuhn simplex of the leaf holds its
        // largest corner, so a gamma point of such a leaf (a cell almost free
        // of the two closing components, as at a CO2 front) could never be
        // served if those corners were refused.  A corner beyond the face is
        // tabulated at its image on the face, scaled towards the origin; the
        // key, and so the point, is the corner's, which keeps the
        // interpolation continuous between leaves.
        if (!(sum <= kCornerSumTarget)) {
            if (!std::isfinite(sum)) {
                logLine(kDebugLevel, "Octree problem, corner coordinates are not finite\n");
                return false;
            }
            for (double& c : g) c *= kCornerSumTarget / sum;
        }
        tieLineTabulation->setFluid(fluid);
        const bool tabulated = tieLineTabulation->addTieSimplex(g, false, false);
        tieLineTabulation->gammaFluid = nullptr;
        if (!tabulated) {
            logLine(kDebugLevel, "Problem in MCP calculations\n");
            return false;
        }
        bool added = false;
        const int index = pointStore.findOrAddPoint(key, g, added);
        if (!added || sz(index) + 1 != tables.size())
            failedCheck("CSP_Interpolation: a new point's index differs from its table's position");
        state.simplexPoints[sz(i)] = index;
        state.simplexTables[sz(i)] = tables.back().get();
    }
    return true;
}

void CSP_Interpolation::forgetCell(int cell)
{
    locator.forgetCell(static_cast<unsigned>(cell));
    const std::size_t first = sz(cell) * sz(verticesPerSimplex);
    for (std::size_t l = first; l < first + sz(verticesPerSimplex); ++l) {
        cellPoints[l] = cellPointsTrial[l] = -1;
        cellTables[l] = cellTablesTrial[l] = nullptr;
    }
}

bool CSP_Interpolation::locateSimplex(const ADscalar* gamma, int cell, bool valuesOnly, bool trial, CallState& state,
                                      TieLineFlash& fluid, const char* failure)
{
    const CSP_PointStore::LeafEntry* leaf = nullptr;
    locator.locate(gamma, static_cast<unsigned>(cell), pointStore, state.simplexWeights, state.simplexVertices, leaf,
                   state.reused, valuesOnly);
    const std::size_t first = sz(cell) * sz(verticesPerSimplex);
    int* points = (trial ? cellPointsTrial : cellPoints).data() + first;
    const TieLineTable** tables = (trial ? cellTablesTrial : cellTables).data() + first;
    if (state.reused && points[0] >= 0) {
        std::copy_n(points, verticesPerSimplex, state.simplexPoints.begin());
        std::copy_n(tables, verticesPerSimplex, state.simplexTables.begin());
        return true;
    }
    if (!addSimplexPoints(*leaf->second, state, fluid)) {
        forgetCell(cell);
        logLine(trial ? kDebugLevel : kErrorLevel, failure);
        return false;
    }
    std::copy_n(state.simplexPoints.begin(), verticesPerSimplex, points);
    std::copy_n(state.simplexTables.begin(), verticesPerSimplex, tables);
    return true;
}

// ----- compositions ------------------------------------------------------------

void CSP_Interpolation::placeOnGrid(double P, double T, CallState& state, double& sP, double& sT) const
{
    const CSAT_Interpolation& tab = *tieLineTabulation;
    int row = 0;
    int t = 0;
    if (tab.regularSearch(tab.pressures.data(), tab.lastPressureIndex, P, row) != 0 ||
        tab.regularSearch(tab.temperatures.data(), tab.lastTemperatureIndex, T, t) != 0)
        outsideGrid(P);
    state.pressureIndex = row;
    state.lowerTemperatureIndex = t;
    state.upperTemperatureIndex = hasTemperatureAxis ? t + 1 : t;
    sP = (P - tab.pressures[sz(row)]) / (tab.pressures[sz(row + 1)] - tab.pressures[sz(row)]);
    sT = hasTemperatureAxis
             ? (T - tab.temperatures[sz(t)]) / (tab.temperatures[sz(t + 1)] - tab.temperatures[sz(t)])
             : 0.0;
}

void CSP_Interpolation::interpolateCompositions(const ADscalar& P, const ADscalar& sP, const ADscalar& sT,
                                                CallState& state, ADscalar* out) const
{
    const CSAT_Interpolation& tab = *tieLineTabulation;
    for (int k = 0; k < compositionCount; ++k) out[k] = 0.0;
    for (int l = 0; l < verticesPerSimplex; ++l) {
        const TieLineTable& table = *state.simplexTables[sz(l)];
        if (!tab.interpolateTieLine(P, state.lowerTemperatureIndex, state.pressureIndex, sP, table, state.lowerLine,
                                    state.bandCoordinate))
            tieLineFailure();
        if (hasTemperatureAxis) {
            if (!tab.interpolateTieLine(P, state.upperTemperatureIndex, state.pressureIndex, sP, table,
                                        state.upperLine, state.bandCoordinate))
                tieLineFailure();
            for (int k = 0; k < compositionCount; ++k) {
                ADscalar& low = state.lowerLine[sz(k)];
                state.bandCoordinate = sT * (state.upperLine[sz(k)] - low);
                low += state.bandCoordinate;
            }
        }
        const ADscalar& w = state.simplexWeights[sz(l)];
        for (int k = 0; k < compositionCount; ++k) out[k] += w * state.lowerLine[sz(k)];
    }
}

void CSP_Interpolation::cornerValues(double P, int t, int row, double sP, const TieLineTable& table,
                                     std::span<double> x) const
{
    if (!tieLineTabulation->tieLineAtNode(P, t, row, sP, table, x)) tieLineFailure();
}

template <class Accumulate>
void CSP_Interpolation::blendAtNodes(double P, double sP, double sT, CallState& state, Accumulate accumulate) const
{
    for (int l = 0; l < verticesPerSimplex; ++l) {
        const TieLineTable& table = *state.simplexTables[sz(l)];
        cornerValues(P, state.lowerTemperatureIndex, state.pressureIndex, sP, table, state.lowerValues);
        if (hasTemperatureAxis) {
            cornerValues(P, state.upperTemperatureIndex, state.pressureIndex, sP, table, state.upperValues);
            for (int k = 0; k < compositionCount; ++k)
                state.lowerValues[sz(k)] += sT * (state.upperValues[sz(k)] - state.lowerValues[sz(k)]);
        }
        accumulate(state.simplexWeights[sz(l)], state.lowerValues);
    }
}

void CSP_Interpolation::interpolateCompositionsAtNodes(double P, double sP, double sT, CallState& state,
                                                       ADscalar* out) const
{
    for (int k = 0; k < compositionCount; ++k) out[k] = 0.0;
    blendAtNodes(P, sP, sT, state, [&](const ADscalar& w, const std::vector<double>& x) {
        for (int k = 0; k < compositionCount; ++k) out[k] += w * x[sz(k)];
    });
}

void CSP_Interpolation::interpolateCompositionValues(double P, double sP, double sT, CallState& state,
                                                     ADscalar* out) const
{
    for (int k = 0; k < compositionCount; ++k) out[k] = 0.0;
    blendAtNodes(P, sP, sT, state, [&](const ADscalar& w, const std::vector<double>& x) {
        for (int k = 0; k < compositionCount; ++k) out[k].value += w.value * x[sz(k)];
    });
}

double CSP_Interpolation::criticalPressure(const CallState& state, double sT) const
{
    // A node without a critical point on the grid (mcp <= 0) stands in with
    // the last pressure node.
    const auto nodeValue = [&](const TieLineTable& table, int t) {
        const double m = table.mcp[sz(t)];
        return m > 0.0 ? m : maxTablePressure;
    };
    double H = 0.0;
    for (int l = 0; l < verticesPerSimplex; ++l) {
        const TieLineTable& table = *state.simplexTables[sz(l)];
        const double low = nodeValue(table, state.lowerTemperatureIndex);
        const double m = hasTemperatureAxis ? low + sT * (nodeValue(table, state.upperTemperatureIndex) - low) : low;
        H += state.simplexWeights[sz(l)].value * m;
    }
    return H;
}

namespace {

// Whether an interpolated tie-line (phase-major, `count` fractions) has a
// negative mole fraction.  Corner tables near the face of gamma sum 1 hold
// tie-lines extrapolated beyond the compositions (a closing component
// below zero, at and above the corner's critical pressure in both phases):
// a blend of them describes no split of a real mixture, and the Newton
// iterations of a cell treated as two-phase on it cycle.
bool hasNegativeFraction(const ADscalar* x, int count)
{
    for (int k = 0; k < count; ++k)
        if (x[k].value < 0.0) return true;
    return false;
}

}  // namespace

// ----- entry points --------------------------------------------------------------

bool CSP_Interpolation::interpolateGamma(const ADscalar& P, const ADscalar& T, const ADscalar* /*nu*/,
                                         const ADscalar* gamma, int cell, TieLineFlash& fluid, bool valuesOnly,
                                         ADscalar* out, bool& nearCritical)
{
    CallState& state = callState();
    double sP = 0.0;
    double sT = 0.0;
    placeOnGrid(P.value, T.value, state, sP, sT);
    if (!locateSimplex(gamma, cell, valuesOnly, false, state, fluid,
                       "Interpolate gamma, unable to add points into the gamma space\n"))
        return false;

    if (!valuesOnly) {
        const CSAT_Interpolation& tab = *tieLineTabulation;
        const int j = state.pressureIndex;
        state.pressureCoordinate = P;
        state.pressureCoordinate *= 1.0 / (tab.pressures[sz(j + 1)] - tab.pressures[sz(j)]);
        state.pressureCoordinate.value = sP;
        if (hasTemperatureAxis) {
            const int t = state.lowerTemperatureIndex;
            state.temperatureCoordinate = T;
            state.temperatureCoordinate *= 1.0 / (tab.temperatures[sz(t + 1)] - tab.temperatures[sz(t)]);
            state.temperatureCoordinate.value = sT;
        } else {
            state.temperatureCoordinate = 0.0;
        }
        interpolateCompositions(P, state.pressureCoordinate, state.temperatureCoordinate, state, out);
        return true;
    }

    const double H = criticalPressure(state, sT);
    const double margin = nearCritical ? criticalMargin + 3.0 : criticalMargin;
    if (P.value < H - margin) {
        // Below the critical band: single phase all the same when the
        // blended tie-line is an extrapolated one.
        ADscalar* x = state.compositions.p_bob;
        interpolateCompositionValues(P.value, sP, sT, state, x);
        const bool extrapolated = hasNegativeFraction(x, compositionCount);
        if (extrapolated && !nearCritical) std::copy_n(x, compositionCount, out);
        nearCritical = extrapolated;
    } else {
        if (!nearCritical) interpolateCompositionValues(P.value, sP, sT, state, out);
        nearCritical = true;
    }
    return true;
}

bool CSP_Interpolation::interpolate(const ADscalar& P, const ADscalar& T, const ADscalar* zc, ADscalar* nu,
                                    ADscalar* gamma, int cell, TieLineFlash& fluid, bool& nearCritical)
{
    CallState& state = callState();
    const int d = gammaDimension;
    std::vector<ADscalar>& u = state.unknowns;
    for (int j = 0; j < d; ++j) {
        u[sz(j)] = gamma[j].value;
        u[sz(j)].makeIndependent(static_cast<std::uint64_t>(j));
    }
    ADscalar& phaseFraction = u[sz(d)];
    phaseFraction = nu[0].value;
    phaseFraction.makeIndependent(static_cast<std::uint64_t>(d));
    const std::size_t first = sz(cell) * sz(verticesPerSimplex);
    std::copy_n(cellPoints.begin() + static_cast<std::ptrdiff_t>(first), verticesPerSimplex,
                cellPointsTrial.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy_n(cellTables.begin() + static_cast<std::ptrdiff_t>(first), verticesPerSimplex,
                cellTablesTrial.begin() + static_cast<std::ptrdiff_t>(first));

    double sP = 0.0;
    double sT = 0.0;
    placeOnGrid(P.value, T.value, state, sP, sT);
    const double tau = tolerance;
    const auto fail = [&](int level, const char* message) {
        forgetCell(cell);
        logLine(level, message);
        return false;
    };

    int k = 0;
    for (;;) {
        if (!locateSimplex(u.data(), cell, false, true, state, fluid,
                           "FindGamma, unable to add points into the gamma space\n"))
            return false;
        ADvector_T& x = state.compositions;
        interpolateCompositionsAtNodes(P.value, sP, sT, state, x.p_bob);
        bool converged = true;
        for (int i = 0; i <= d; ++i) {
            ADscalar& r = state.residuals[sz(i)];
            r = zc[i].value - phaseFraction * x[sz(i)] - (1.0 - phaseFraction) * x[sz(nc + i)];
            if (!(std::fabs(r.value) <= kResidualTolerance)) converged = false;
        }
        if (converged) break;

        std::vector<double>& delta = state.step;
        if (!state.solver->solve(state.residuals.data(), verticesPerSimplex, delta.data()))
            return fail(kBriefLevel, "Linear Solver Fail in Zc-Gamma calculations\n");
        std::vector<double>& old = state.previous;
        for (int j = 0; j <= d; ++j) old[sz(j)] = u[sz(j)].value;
        const auto move = [&](double factor) {
            for (int j = 0; j <= d; ++j) u[sz(j)].value = old[sz(j)] - 0.5 * factor * delta[sz(j)];
        };
        move(1.0);
        // Keep every coordinate inside the box, tau from its faces: a step
        // that crosses a face stops 2 tau from it.  A coordinate already
        // within 2 tau of the face it moves to cannot stop there: its
        // factor would be negative and turn the whole step round, enlarged,
        // taking the other coordinates out of the box.  It takes no part
        // in the factor and is held on the face after the step instead.
        double a1 = 1.0;
        for (int j = 0; j < d; ++j) {
            const double g = u[sz(j)].value;
            const double o = old[sz(j)];
            if (g < tau && o > 2.0 * tau) a1 = std::min(a1, (2.0 * tau - o) / (g - o));
            else if (g > 1.0 - tau && o < 1.0 - 2.0 * tau) a1 = std::min(a1, ((1.0 - 2.0 * tau) - o) / (g - o));
        }
        if (a1 < 1.0) move(a1);
        // Keep the coordinates' sum below 1: a step that crosses the face
        // stops at the sum 0.99, or, from a point already beyond 0.99 (a
        // cell almost free of the closing components), halfway between it
        // and the face; a target behind the point would turn the step round
        // and could take a coordinate below zero, out of the octree.
        double newSum = 0.0;
        double oldSum = 0.0;
        for (int j = 0; j < d; ++j) {
            newSum += u[sz(j)].value;
            oldSum += old[sz(j)];
        }
        const double target = oldSum < kSumLimit ? kSumLimit : 0.5 * (oldSum + 1.0);
        const double a2 = newSum < 1.0 ? 1.0 : (target - oldSum) / (newSum - oldSum);
        if (a2 < 1.0) move(a1 * a2);
        for (int j = 0; j < d; ++j) u[sz(j)].value = std::clamp(u[sz(j)].value, tau, 1.0 - tau);
        ++k;
        if (k > kNewtonLimit) return fail(kDebugLevel, "Super-Critical Gamma not converged\n");
    }
    if (k >= kNewtonLimit) return fail(kDebugLevel, "Super-Critical Gamma not converged\n");

    std::copy_n(cellPointsTrial.begin() + static_cast<std::ptrdiff_t>(first), verticesPerSimplex,
                cellPoints.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy_n(cellTablesTrial.begin() + static_cast<std::ptrdiff_t>(first), verticesPerSimplex,
                cellTables.begin() + static_cast<std::ptrdiff_t>(first));
    for (int j = 0; j < d; ++j) gamma[j].value = u[sz(j)].value;
    nu[0].value = phaseFraction.value;
    nu[1] = 1.0 - nu[0];
    const double H = criticalPressure(state, sT);
    nearCritical =
        P.value >= H - (criticalMargin + 3.0) || hasNegativeFraction(state.compositions.p_bob, compositionCount);
    return true;
}
