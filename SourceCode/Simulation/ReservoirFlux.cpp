// Flux terms of the reservoir connections: advective component fluxes with
// gravity and phase upwinding, and diffusive component fluxes.

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "Formulations/TrustRegionTreatment.h"
#include "Input/Connection.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Simulation/Reservoir.h"
#include "Simulation/ReservoirPotential.h"

using ovrix::ADscalar;

namespace {

// A connection whose gravity coefficient is at most this has no gravity
// term for the trust-region check.
constexpr double kNoGravity = 1e-12;

}  // namespace

void Reservoir::makeAllFluxTerms(ADvariableVector& residual, double dt, FluxRoute route)
{
    const int threads = static_cast<int>(threadCells.size());
    const std::size_t unknowns = static_cast<std::size_t>(GlobalCounts::unknownsPerCell);
    const int equations = GlobalCounts::equationsPerCell;
    const bool diffusion = SimulatorData::instance().controls.diffusion;
    ADscalar* res = residual.p_bob;
    const int* map = equationMap;
    // The lists are emptied before any connection of this sweep is checked.
    if (trustRegion) trustRegion->clearCellLists();
    const LevelRecord& cells = levels->levels[0];
    fluxBlocks.active = false;
    if (route == FluxRoute::kDenseWhereAllowed && makeDenseFluxTerms(residual, dt)) return;
    // The AD fluxes read every derivative from the rows, and the residual
    // rows hold all of theirs.
    restoreRowDerivatives();
    restoreAccumulationDerivatives(residual);

#pragma omp parallel num_threads(cellLoopThreads(threads))
    {
        ReservoirThreadScratch& s = scratch();
        ADscalar* flux = s.flux.data();
        for (int t = omp_get_thread_num(); t < threads; t += omp_get_num_threads()) {
            for (const ThreadConnectionEntry& entry : threadConnections[static_cast<std::size_t>(t)]) {
                const int j = entry.connection;
                const Connection& c = connections[j];
                const std::size_t first = static_cast<std::size_t>(c.cells[0]) * unknowns;
                const std::size_t second = static_cast<std::size_t>(c.cells[1]) * unknowns;
                computeMassFluxTerm(flux, j, dt);
                // Checked once per connection, by the thread of its first
                // cell (the treatment appends to a cell's list under that
                // list's lock).
                if (trustRegion && entry.side <= 0 &&
                    std::fabs(gravityCoefficients[static_cast<std::size_t>(j)].value) > kNoGravity)
                    trustRegion->checkConnection(cells, c.cells[0], c.cells[1], s.gravityTerms.data(), s.total);
                for (int pass = 0; pass < (diffusion ? 2 : 1); ++pass) {
                    if (pass == 1) computeDiffusionFluxTerm(flux, j, dt);
                    if (entry.side <= 0)
                        for (int e = 0; e < equations; ++e) res[first + static_cast<std::size_t>(map[e])] += flux[e];
                    if (entry.side >= 0)
                        for (int e = 0; e < equations; ++e) res[second + static_cast<std::size_t>(map[e])] -= flux[e];
                }
            }
        }
    }
}

void Reservoir::computeMassFluxTerm(ADscalar* flux, int j, double dt)
{
    using L = CellPropertyLayout;
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const int equations = GlobalCounts::equationsPerCell;
    ReservoirThreadScratch& s = scratch();
    for (int e = 0; e < equations; ++e) flux[e] = 0.0;
    s.total = 0.0;

    const Connection& c = connections[j];
    const ADscalar& g = gravityCoefficients[static_cast<std::size_t>(j)];
    const int cell0 = c.cells[0];
    const int cell1 = c.cells[1];
    const int status0 = cellStatus[cell0];
    const int status1 = cellStatus[cell1];
    const ADscalar* row0 = cellRow(cell0);
    const ADscalar* row1 = cellRow(cell1);
    // A two-point connection with constant coefficients: the derivatives of
    // the phase flux are formed cell by cell (the same derivatives as the
    // product of the whole expressions, with far smaller merges).
    const bool twoPoint = c.size == 2 && c.multiplier.isConstant() && c.transCoefficients[0].isConstant() &&
                          c.transCoefficients[1].isConstant() && g.isConstant();

    for (int p = 0; p < np; ++p) {
        const bool present0 = isPhasePresent(status0, p);
        const bool present1 = isPhasePresent(status1, p);
        if (!present0 && !present1) {
            s.gravityTerms[static_cast<std::size_t>(p)] = 0.0;
            s.potentials[static_cast<std::size_t>(p)] = 0.0;
            continue;
        }
        double gravityTerm = 0.0;
        const double potential = phasePotential<ValueAccess>(c, *this, p, present0, present1, g, gravityTerm);
        s.gravityTerms[static_cast<std::size_t>(p)] = gravityTerm;
        s.potentials[static_cast<std::size_t>(p)] = potential;

        const bool fromSecond = potential > 0.0;
        const ADscalar* up = fromSecond ? row1 : row0;
        const ADscalar& mobility = up[L::MOBILITY + p];
        const ADscalar& density = up[L::DENSITY + p];
        s.total += potential * mobility.value;
        if (!isPhasePresent(fromSecond ? status1 : status0, p)) continue;

        // F = dt * potential * mobility * density, all of the upstream cell.
        ADscalar& phaseFlux = s.phaseFlux;
        if (twoPoint) {
            const double t = c.multiplier.value;
            const double both = present0 && present1 ? 0.5 : 1.0;
            const double gravity0 = present0 ? both * g.value : 0.0;
            const double gravity1 = present1 ? both * g.value : 0.0;
            // dF = a dPotential + b dMobility + d dDensity.
            const double a = (dt * mobility.value) * density.value;
            const double b = (dt * potential) * density.value;
            const double d = (dt * potential) * mobility.value;
            const double w0 = a * t * c.transCoefficients[0].value;
            const double w1 = a * t * c.transCoefficients[1].value;
            const int rho = L::MASS_DENSITY + p;
            const int pc = L::PC + p;
            const double pcSign = capillaryPressureSign(p);
            // Per cell: a t gravity drho + w (dP + s dPc), and at the
            // upstream cell b dmobility + d ddensity; each formed by scaled
            // adds.
            auto cellPart = [&](ovrix::ADderivatives& part, const ADscalar* row, double gravityFactor, double w,
                                bool upstream) {
                ovrix::adScaledCopy(part, a * t * gravityFactor, row[rho].derivatives);
                ovrix::adAddScaledInPlace(part, w, row[L::PRES].derivatives);
                ovrix::adAddScaledInPlace(part, pcSign * w, row[pc].derivatives);
                if (upstream) {
                    ovrix::adAddScaledInPlace(part, b, mobility.derivatives);
                    ovrix::adAddScaledInPlace(part, d, density.derivatives);
                }
            };
            ovrix::ADderivatives& part0 = s.cellPart[0].derivatives;
            ovrix::ADderivatives& part1 = s.cellPart[1].derivatives;
            cellPart(part0, row0, gravity0, w0, !fromSecond);
            cellPart(part1, row1, gravity1, w1, fromSecond);
            ovrix::adCombineBlockSparse(phaseFlux.derivatives, 1.0, part0, 1.0, part1);
            phaseFlux.value = ((dt * potential) * mobility.value) * density.value;
        } else {
            auto expression = phasePotential<ADaccess>(c, *this, p, present0, present1, g, gravityTerm);
            phaseFlux = (dt * std::move(expression)) * mobility * density;
        }
        const ADscalar* x = up + L::XCP + p * nc;
        for (int k = 0; k < nc; ++k) {
            if (x[k].isConstant()) {
                // A component that is a constant 0 in the phase adds nothing.
                if (x[k].value != 0.0) flux[k] += x[k].value * phaseFlux;
            } else {
                flux[k] += phaseFlux * x[k];
            }
        }
        if (equations > nc) flux[nc] += phaseFlux * up[L::ENTHALPY + p];
    }
}

void Reservoir::computeDiffusionFluxTerm(ADscalar* flux, int j, double dt)
{
    using L = CellPropertyLayout;
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    const int equations = GlobalCounts::equationsPerCell;
    const std::vector<double>& coefficients = SimulatorData::instance().fluid.diffusionCoefficients;
    for (int e = 0; e < equations; ++e) flux[e] = 0.0;

    const Connection& c = connections[j];
    for (int k = 0; k < nc; ++k) {
        for (int p = 0; p < np; ++p) {
            const std::size_t index = static_cast<std::size_t>(p * nc + k);
            const double factor = (index < coefficients.size() ? coefficients[index] : 0.0) * dt;
            // A zero coefficient adds nothing.
            if (factor == 0.0) continue;
            const int column = L::XCP + p * nc + k;
            auto difference = ovrix::ADexpression{};
            for (int m = 0; m < c.size; ++m)
                difference = std::move(difference) + c.diffCoefficients[m] * cellRow(c.cells[m])[column];
            const ADscalar* up = cellRow(difference.value > 0.0 ? c.cells[1] : c.cells[0]);
            flux[k] += ((std::move(difference) * up[L::SAT + p]) * up[L::DENSITY + p]) * factor;
        }
    }
}
