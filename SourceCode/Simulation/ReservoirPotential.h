#pragma once
// Phase potential difference of one reservoir connection, in one form for
// the AD flux terms and the value-only CFL fluxes, so that both choose the
// same upstream cell:
//   T * (gravity term + sum_k w_k * (P(cell_k) + s_p * Pc_p(cell_k)))
// with the gravity term 0.5 * (rho_p(cell_0) + rho_p(cell_1)) * G when the
// phase is present in both flux cells, else the mass density of the cell
// that holds it times G.  P + s_p * Pc_p is the phase pressure: s_p is
// capillaryPressureSign, +1 for gas (Pg = Po + Pcgo) and -1 for water
// (Pw = Po - Pcow).  Both forms perform the same floating-point
// operations in the same order, so their values are identical.
//
// Access = ADaccess gives a lazy AD expression (terms from the calling
// thread's AD workspace), ValueAccess a double.

#include <cmath>
#include <utility>

#include "FluidTables/NumberType.h"
#include "Fluids/SaturationFunctions.h"
#include "Input/Connection.h"
#include "Layout/GlobalCounts.h"
#include "Simulation/Reservoir.h"
#include "ovrix/AD.h"

struct ADaccess {
    static const ovrix::ADscalar& of(const ovrix::ADscalar& x) { return x; }
};

struct ValueAccess {
    static double of(const ovrix::ADscalar& x) { return x.value; }
};

// valueOf of double and ADscalar comes from FluidTables/NumberType.h; the lazy
// expression's value is read without evaluating it.
inline double valueOf(const ovrix::ADexpression& e) { return e.value; }

// The phase must be present in at least one of the two flux cells;
// gravityTerm receives the value of the gravity term.
template <class Access>
auto phasePotential(const Connection& c, const Reservoir& reservoir, int phase, bool present0, bool present1,
                    const ovrix::ADscalar& gravityCoefficient, double& gravityTerm)
{
    using L = CellPropertyLayout;
    const ovrix::ADscalar* row0 = reservoir.cellRow(c.cells[0]);
    const ovrix::ADscalar* row1 = reservoir.cellRow(c.cells[1]);
    const int density = L::MASS_DENSITY + phase;
    auto sum = present0 && present1
                   ? 0.5 * (Access::of(row0[density]) + Access::of(row1[density])) * Access::of(gravityCoefficient)
               : present0 ? Access::of(row0[density]) * Access::of(gravityCoefficient)
                          : Access::of(row1[density]) * Access::of(gravityCoefficient);
    gravityTerm = valueOf(sum);
    const int pressure = L::PRES;
    const int capillary = L::PC + phase;
    const double sign = capillaryPressureSign(phase);
    for (int k = 0; k < c.size; ++k) {
        const ovrix::ADscalar* row = reservoir.cellRow(c.cells[k]);
        sum = std::move(sum) +
              Access::of(c.transCoefficients[k]) * (Access::of(row[pressure]) + sign * Access::of(row[capillary]));
    }
    return Access::of(c.multiplier) * std::move(sum);
}

// Gravity number (gB - gA) / total of a connection (gA, gB: gravity terms of
// the two trust-region phases; total: sum of the phases' potentials times
// upstream mobilities) taken into the running extremes.  A connection
// without total mobility has no gravity number and is skipped (false).
inline bool accumulateGravityNumber(double gravityA, double gravityB, double total, double& smallest, double& largest)
{
    if (total == 0.0) return false;
    const double number = (gravityB - gravityA) / total;
    if (!std::isfinite(number)) return false;
    if (number < smallest) smallest = number;
    if (number > largest) largest = number;
    return true;
}
