// Thermal extension: phase enthalpies of both correlations against
// hand-computed values (reference temperature, critical temperature, the
// Riedel estimate, the path choice, phases left alone), their temperature
// derivatives against differences, the rock heat of the cell's solid volume,
// and energy conservation of implicit steps on a closed box of cells
// (natural formulation, black oil, Newton iterations with the AD Jacobian).

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "FormulationTestSupport.h"
#include "Fluids/BlackOilFluid.h"
#include "Formulations/MolarVariableFormulation.h"
#include "Formulations/NaturalVariableFormulation.h"
#include "Formulations/ThermalProperties.h"

using namespace formulation_test;

namespace {

// Integral from t0 to t of c1 + c2 T + c3 T^2 + c4 T^3.
double integral(double t, double t0, double c1, double c2, double c3, double c4)
{
    // The antiderivative is exact for a cubic heat capacity, so tests can use tolerances near
    // rounding error. With t equal to t0 the difference is exactly zero.
    auto f = [&](double x) { return c1 * x + c2 * x * x / 2 + c3 * x * x * x / 3 + c4 * x * x * x * x / 4; };
    return f(t) - f(t0);
}

// Two-component fixture. SetUp writes into the SimulatorData singleton, so a test that changes
// coefficients does so first and then constructs a new ThermalProperties.
class ThermalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        binaryInput(1, true, 1);
        ComponentData& c = SimulatorData::instance().fluid.components;
        c.cpg1 = {20.0, 30.0};
        c.cpg2 = {0.05, 0.4};
        c.cpg3 = {1e-5, -2e-4};
        // Only the second component has a cubic coefficient, so the T^4 term of the integral is
        // exercised through it alone.
        c.cpg4 = {0.0, 4e-8};
        // The zero sends the first component to the Riedel estimate, while 2500 is used directly
        // as the second component's Watson coefficient.
        c.hvr = {0.0, 2500.0};
        c.ev = {0.38, 0.4};
    }

    // A two-phase row: vapour (0) and liquid (1) compositions, temperature t.
    static std::vector<ADscalar> row(double t)
    {
        // Temperature is unknown 0, so derivative(0) of a result computed from this row is its
        // derivative with respect to T.
        std::vector<ADscalar> r = zeroRow();
        r[L::PRES] = 80.0;
        r[L::TEMP] = t;
        r[L::TEMP].makeIndependent(0);
        // Both compositions sum to 1. They lie phase after phase from XCP, so with two components
        // the liquid starts at XCP + 2.
        const double y[2] = {0.9, 0.1}, x[2] = {0.3, 0.7};
        for (int i = 0; i < 2; ++i) {
            r[static_cast<size_t>(L::XCP + i)] = y[i];
            r[static_cast<size_t>(L::XCP + 2 + i)] = x[i];
        }
        return r;
    }
};

TEST_F(ThermalTest, ConstructionReadsTheInput)
{
    ThermalProperties thermal;
    const ComponentData& data = *thermal.componentData;
    EXPECT_EQ(data.nc, 2);
    EXPECT_EQ(data.eosType, 2);
    EXPECT_EQ(data.cpg2[1], 0.4);     // the deck's vector wins
    EXPECT_GT(data.tcrit[1], 600.0);  // the library's n-decane
    // Two separate datums: fluid enthalpies are zero at 273.15, the rock's heat at 280. Mixing
    // them up would shift the energy without disturbing the temperature derivatives.
    EXPECT_EQ(thermal.referenceTemperature, 273.15);
    EXPECT_EQ(thermal.rock.rockHeatCoefficient, 2000.0);
    EXPECT_EQ(thermal.rock.referenceTemperature, 280.0);
}

// Watson form with the deck's coefficient, the Riedel estimate for a zero
// one, and nothing at or above the critical temperature.
TEST_F(ThermalTest, HeatOfVaporization)
{
    ThermalProperties thermal;
    const ComponentData& d = *thermal.componentData;
    std::vector<ADscalar> r = row(400.0);
    ADscalar h;
    computeVaporizationEnthalpy(&thermal, r.data(), 1, h);
    const double expected = 2500.0 * std::pow(d.tcrit[1] - 400.0, 0.4);
    EXPECT_NEAR(h.value, expected, 1e-12 * expected);
    // Differentiating a (Tc - T)^n gives -n a (Tc - T)^(n-1), which is -n h / (Tc - T); here n is
    // 0.4.
    EXPECT_NEAR(h.derivative(0), -0.4 * expected / (d.tcrit[1] - 400.0), 1e-12 * expected);

    // Methane above its critical temperature: 0 without derivatives, also
    // exactly at it.
    for (double t : {400.0, d.tcrit[0]}) {
        r = row(t);
        computeVaporizationEnthalpy(&thermal, r.data(), 0, h);
        EXPECT_EQ(h.value, 0.0);
        // h still holds derivatives from the call at 400 K for the other component, so this also
        // shows that the result is reset. With an exponent below 1 the Watson derivative would
        // grow without bound as T approaches Tc, hence the constant.
        EXPECT_TRUE(h.isConstant());
    }
    // Below it the Riedel estimate replaces the zero coefficient.
    r = row(150.0);
    computeVaporizationEnthalpy(&thermal, r.data(), 0, h);
    const double tc = d.tcrit[0], tb = d.tb[0], tbr = tb / tc;
    // Dividing by (tc - tb)^0.38 anchors the curve at the boiling point: at T = tb the power
    // cancels and the bare Riedel estimate remains. The 0.38 equals ev[0] from SetUp.
    const double a = 100.0 * (1.093 * 0.083143 * tc * tbr * (std::log(d.pcrit[0]) - 1.0) / (0.93 - tbr)) /
                     std::pow(tc - tb, 0.38) / d.mw[0];
    // The tolerance scales with the computed value, so a result of zero cannot pass by accident.
    EXPECT_NEAR(h.value, a * std::pow(tc - 150.0, 0.38), 1e-9 * h.value);
}

TEST_F(ThermalTest, IdealGasPathEnthalpies)
{
    ThermalProperties thermal;
    const double t = 400.0, t0 = 273.15;
    std::vector<ADscalar> r = row(t);
    // A marker value in the liquid column: it must survive a call that lists only phase 0, and be
    // replaced once phase 1 is listed too.
    r[static_cast<size_t>(L::ENTHALPY + 1)] = 42.0;
    // Gas only: the ideal-gas mixture, no heat of vaporization; the liquid
    // column stays as it was.
    computePhaseEnthalpies(&thermal, r.data(), {0});
    // Traced for the first component: 20 * 126.85 = 2537, plus 2134.7 from the linear term and
    // 145.4 from the quadratic one, about 4817.1.
    const double hg0 = integral(t, t0, 20.0, 0.05, 1e-5, 0.0);
    const double hg1 = integral(t, t0, 30.0, 0.4, -2e-4, 4e-8);
    const double gas = 1000.0 * (0.9 * hg0 + 0.1 * hg1);
    EXPECT_NEAR(r[L::ENTHALPY].value, gas, 1e-12 * std::fabs(gas));
    EXPECT_EQ(r[static_cast<size_t>(L::ENTHALPY + 1)].value, 42.0);

    // Phase 0 is computed a second time on the same row, and the liquid's expected value leaves no
    // room for the earlier 42.
    computePhaseEnthalpies(&thermal, r.data(), {0, 1});
    ADscalar dh;
    computeVaporizationEnthalpy(&thermal, r.data(), 1, dh);
    const double liquid = 1000.0 * (0.3 * hg0 + 0.7 * (hg1 - dh.value));  // methane: T above Tc
    EXPECT_NEAR(r[static_cast<size_t>(L::ENTHALPY + 1)].value, liquid, 1e-12 * std::fabs(liquid));

    // At the reference temperature only the heats of vaporization remain.
    r = row(t0);
    computePhaseEnthalpies(&thermal, r.data(), {0, 1});
    // Every heat capacity integral runs from t0 to t0 here, so the gas enthalpy is compared with
    // exactly zero.
    EXPECT_EQ(r[L::ENTHALPY].value, 0.0);
    computeVaporizationEnthalpy(&thermal, r.data(), 1, dh);
    // The liquid lies below the gas by the heat of vaporization, hence the minus sign. Methane
    // adds nothing, as 273.15 K is still above its critical temperature.
    EXPECT_NEAR(r[static_cast<size_t>(L::ENTHALPY + 1)].value, -1000.0 * 0.7 * dh.value, 1e-9);
}

// Liquid heat capacities given for the first component: liquids carry the
// liquid enthalpy, the gas that plus a heat of vaporization (the constant
// HVAPR when given, else Watson's); every call starts from zero.
TEST_F(ThermalTest, LiquidHeatCapacityPathEnthalpies)
{
    ComponentData& c = SimulatorData::instance().fluid.components;
    // A nonzero first entry selects the liquid correlation for the whole mixture; the cpg values
    // from SetUp stay in place but are then not used.
    c.cpl1 = {50.0, 60.0};
    c.cpl2 = {0.1, 0.2};
    c.cpl3 = {0.0, 0.0};
    c.cpl4 = {0.0, 0.0};
    const double t = 350.0, t0 = 273.15;
    // For the first component: 50 * 76.85 = 3842.5 plus 0.05 * (350^2 - 273.15^2) = 2394.5, about
    // 6237.
    const double hl0 = integral(t, t0, 50.0, 0.1, 0.0, 0.0), hl1 = integral(t, t0, 60.0, 0.2, 0.0, 0.0);
    {
        ThermalProperties thermal;
        std::vector<ADscalar> r = row(t);
        ADscalar dh;
        computeVaporizationEnthalpy(&thermal, r.data(), 1, dh);
        // The same row is evaluated twice; if a call added to the stored enthalpy instead of
        // replacing it, the second pass would come out doubled.
        for (int call = 0; call < 2; ++call) {
            computePhaseEnthalpies(&thermal, r.data(), {0, 1});
            // Methane carries hl0 alone because 350 K is above its critical temperature, where
            // Watson's form gives zero.
            const double gas = 1000.0 * (0.9 * hl0 + 0.1 * (hl1 + dh.value));
            EXPECT_NEAR(r[L::ENTHALPY].value, gas, 1e-12 * gas) << call;
            EXPECT_NEAR(r[static_cast<size_t>(L::ENTHALPY + 1)].value, 1000.0 * (0.3 * hl0 + 0.7 * hl1), 1e-6) << call;
        }
    }
    // The constant heats apply regardless of the critical temperature: methane gets its 8000 at
    // 350 K, where Watson's form would give it nothing.
    c.hvapr = {8000.0, 40000.0};
    ThermalProperties thermal;
    std::vector<ADscalar> r = row(t);
    computePhaseEnthalpies(&thermal, r.data(), {0, 1});
    EXPECT_NEAR(r[L::ENTHALPY].value, 1000.0 * (0.9 * (hl0 + 8000.0) + 0.1 * (hl1 + 40000.0)), 1e-5);

    // Only the first component's CPL1 chooses the correlation.
    c.cpl1 = {0.0, 60.0};
    c.hvapr.clear();
    // The second component still has a cpl1 of 60, yet the expected value takes its enthalpy from
    // the cpg coefficients as well.
    ThermalProperties gasPath;
    computePhaseEnthalpies(&gasPath, r.data(), {0});
    const double hg0 = integral(t, t0, 20.0, 0.05, 1e-5, 0.0), hg1 = integral(t, t0, 30.0, 0.4, -2e-4, 4e-8);
    EXPECT_NEAR(r[L::ENTHALPY].value, 1000.0 * (0.9 * hg0 + 0.1 * hg1), 1e-6);
}

TEST_F(ThermalTest, EnthalpyDerivativesMatchDifferences)
{
    ThermalProperties thermal;
    // Each evaluation starts from a new row, so a difference sees only the change in temperature.
    auto enthalpy = [&](double t, int phase) {
        std::vector<ADscalar> r = row(t);
        computePhaseEnthalpies(&thermal, r.data(), {0, 1});
        return r[static_cast<size_t>(L::ENTHALPY + phase)].value;
    };
    // Both temperatures lie above methane's critical point and below n-decane's, so the difference
    // stencil never straddles the kink at Tc.
    for (double t : {300.0, 450.0}) {
        std::vector<ADscalar> r = row(t);
        // A second unknown in the liquid composition: derivative(0) must remain the partial
        // derivative in temperature, not mix with this one.
        r[static_cast<size_t>(L::XCP + 2)].makeIndependent(1);
        computePhaseEnthalpies(&thermal, r.data(), {0, 1});
        for (int phase = 0; phase < 2; ++phase) {
            const double fd = centralDifference([&](double x) { return enthalpy(x, phase); }, t, 1e-3);
            EXPECT_NEAR(r[static_cast<size_t>(L::ENTHALPY + phase)].derivative(0), fd, 1e-6 * std::fabs(fd)) << t;
        }
    }
}

// The rock around the pores: (bulk volume - PV) c_r (T - T_r), added to the
// fluid's internal energy; a row without phases holds the rock alone.
TEST_F(ThermalTest, EnergyContentCountsTheRockVolume)
{
    ThermalProperties thermal;
    std::vector<ADscalar> r = row(350.0);
    // The bulk volume passed below is 100, so the solid volume is 70. The energy is 70 * 2000 * 70
    // = 9.8e6 and its temperature derivative 140000.
    r[L::PV] = 30.0;
    computeEnergyTerms(&thermal, r.data(), ADscalar(100.0), {}, 0);
    EXPECT_NEAR(r[L::ENERGY_TOT].value, 70.0 * 2000.0 * (350.0 - 280.0), 1e-6);
    EXPECT_NEAR(r[L::ENERGY_TOT].derivative(0), 70.0 * 2000.0, 1e-9);

    // Through the formulation: the cell's bulk volume from the grid input.
    MolarVariableFormulation f;
    BinaryEOSFluid fluid;
    CellEvaluation c;
    c.formulation = &f;
    c.fluid = &fluid;
    c.status = 0;
    c.table = variableTable(f);
    c.base = zeroRow();
    c.old.assign(static_cast<size_t>(GlobalCounts::propertyCount), 0.0);
    std::vector<ADscalar> cell = c.row({60.0, 360.0, 0.8});
    const double pv = cell[L::PV].value;
    // Amount of phase 0 in the pores times its internal energy, which is the enthalpy less
    // pressure over density; 60 is the cell's pressure.
    const double fluidEnergy = cell[L::SAT].value * cell[L::DENSITY].value * pv *
                               (cell[L::ENTHALPY].value - 60.0 / cell[L::DENSITY].value);
    // Makes sure the rock's share is substantial, above 60 * 160000 = 9.6e6, so the difference
    // taken next is not lost in rounding.
    EXPECT_GT(100.0 - pv, 60.0);
    EXPECT_NEAR(cell[L::ENERGY_TOT].value - fluidEnergy, (100.0 - pv) * 2000.0 * 80.0, 1e-6 * fluidEnergy);
}

// ---------------------------------------------------------------------------
// Closed box: three cells of a column, two connections, no wells.  Each
// implicit step is solved by Newton's method with the formulation's AD
// Jacobian; with no flow across the boundary the total energy and the mass
// of every component stay as they were.

class ClosedBox {
public:
    // The box keeps references, so the formulation and the fluid must outlive it. The order
    // matters: initialization sets each status, number() needs the statuses to place the unknowns,
    // and properties() needs the derivatives seeded by number().
    ClosedBox(const NonlinearFormulation& f, BlackOilFluid& fluid) : f_(f), fluid_(fluid)
    {
        table_ = variableTable(f);
        const SimulatorData& data = SimulatorData::instance();
        cells_ = data.grid.nb;
        rows_.assign(static_cast<size_t>(cells_), zeroRow());
        status_.assign(static_cast<size_t>(cells_), 0);
        for (int i = 0; i < cells_; ++i) {
            ADscalar* row = rows_[static_cast<size_t>(i)].data();
            fluid_.initializeCell(row, i);
            f_.initializeCell(row, i, &status_[static_cast<size_t>(i)], &fluid_);
        }
        number();
        properties();
    }

    // Totals over the cells of the component masses and of the energy.
    std::vector<double> totals() const
    {
        // Entries 0 to 2 are the component masses, entry 3 the energy.
        std::vector<double> sums(4, 0.0);
        for (const auto& row : rows_) {
            for (int c = 0; c < 3; ++c) sums[static_cast<size_t>(c)] += row[static_cast<size_t>(L::COMP_MOLES + c)].value;
            sums[3] += row[L::ENERGY_TOT].value;
        }
        return sums;
    }
    double temperature(int i) const { return rows_[static_cast<size_t>(i)][L::TEMP].value; }

    // One implicit step of dt; returns the Newton iterations taken.
    int step(double dt)
    {
        // The old state is copied once, before the first update, and as plain numbers: it is fixed
        // during the step and adds nothing to the Jacobian.
        old_.clear();
        for (const auto& row : rows_) {
            std::vector<double> values;
            for (const ADscalar& v : row) values.push_back(v.value);
            old_.push_back(values);
        }
        // Convergence is tested before solving, so the return value counts the updates made: 0
        // means the starting state already satisfied the equations, -1 that 25 updates did not
        // suffice.
        for (int iteration = 0; iteration < 25; ++iteration) {
            std::vector<ADscalar> residual;
            std::vector<double> scale;
            assemble(dt, residual, scale);
            // Converged when every equation is small against its quantity.
            std::vector<double> r(static_cast<size_t>(unknowns_));
            std::vector<std::vector<double>> jacobian(static_cast<size_t>(unknowns_),
                                                      std::vector<double>(static_cast<size_t>(unknowns_)));
            double worst = 0.0;
            const int width = GlobalCounts::unknownsPerCell;
            for (int i = 0; i < cells_; ++i) {
                for (int e = 0; e < count(i); ++e) {
                    // The residual has a fixed stride per cell, while the linear system is packed
                    // by offset_, because the number of unknowns depends on the cell's status.
                    const size_t entry = static_cast<size_t>(i * width + e);
                    const size_t g = static_cast<size_t>(offset_[static_cast<size_t>(i)] + e);
                    r[g] = residual[entry].value;
                    for (int k = 0; k < unknowns_; ++k)
                        jacobian[g][static_cast<size_t>(k)] = residual[entry].derivative(static_cast<std::uint64_t>(k));
                    // The scale is floored at 1, so an equation with a tiny or zero scale is
                    // judged absolutely. With a scale of 5000 the limit of 1e-12 allows a residual
                    // of 5e-9.
                    worst = std::max(worst, std::fabs(r[g]) / std::max(std::fabs(scale[entry]), 1.0));
                }
            }
            if (worst < 1e-12) return iteration;
            const std::vector<double> dx = solve(jacobian, r);
            update(dx);
            // The update may have changed a status and with it the set of unknowns, so they are
            // renumbered and reseeded before the properties are recomputed.
            number();
            properties();
        }
        return -1;
    }

private:
    int count(int i) const { return static_cast<int>(unknownColumns(table_, status_[static_cast<size_t>(i)]).size()); }

    // Unknowns are numbered through all cells without gaps: counts of 4, 3 and 4 would give
    // offsets 0, 4 and 7 and 11 unknowns.
    void number()
    {
        offset_.assign(static_cast<size_t>(cells_), 0);
        unknowns_ = 0;
        for (int i = 0; i < cells_; ++i) {
            offset_[static_cast<size_t>(i)] = unknowns_;
            unknowns_ += count(i);
        }
        const int width = GlobalCounts::propertyCount;
        for (int i = 0; i < cells_; ++i) {
            std::vector<ADscalar>& row = rows_[static_cast<size_t>(i)];
            for (int c = 0; c < width; ++c) {
                // The table has one stretch of propertyCount entries per status, holding the
                // unknown's number within the cell, or a negative value for a column that is not
                // an unknown. Those columns lose their derivatives, which may refer to the
                // previous numbering.
                const int k = table_[static_cast<size_t>(status_[static_cast<size_t>(i)] * width + c)];
                if (k >= 0) row[static_cast<size_t>(c)].makeIndependent(static_cast<std::uint64_t>(offset_[static_cast<size_t>(i)] + k));
                else row[static_cast<size_t>(c)].clearDerivatives();
            }
        }
    }

    void properties()
    {
        for (int i = 0; i < cells_; ++i) {
            std::vector<ADscalar>& row = rows_[static_cast<size_t>(i)];
            // Pore volume rises linearly with pressure from 30 at 100, giving 30.3 at 200, and
            // passes on the derivatives of PRES.
            row[L::PV] = (row[L::PRES] - 100.0) * (30.0 * 1e-4) + 30.0;
            const int s = status_[static_cast<size_t>(i)];
            f_.computeCellProperties(row.data(), i, s, &fluid_);
            fluid_.computeRockFluidProperties(row.data(), f_.statusPhases[static_cast<size_t>(s)]);
        }
    }

    bool present(int i, int p) const
    {
        for (int q : f_.statusPhases[static_cast<size_t>(status_[static_cast<size_t>(i)])])
            if (q == p) return true;
        return false;
    }

    void assemble(double dt, std::vector<ADscalar>& residual, std::vector<double>& scale)
    {
        const int width = GlobalCounts::unknownsPerCell;
        const int nc = 3;
        residual.assign(static_cast<size_t>(cells_ * width), ADscalar());
        scale.assign(static_cast<size_t>(cells_ * width), 0.0);
        for (int i = 0; i < cells_; ++i) {
            ADscalar* res = &residual[static_cast<size_t>(i * width)];
            double* sc = &scale[static_cast<size_t>(i * width)];
            // No dt is passed here, so the accumulation is an amount per step; the flow terms
            // below are multiplied by dt to match.
            f_.computeAccumulation(res, sc, rows_[static_cast<size_t>(i)].data(), old_[static_cast<size_t>(i)].data());
            f_.computeLocalTerms(res, rows_[static_cast<size_t>(i)].data(), status_[static_cast<size_t>(i)], sc);
        }
        const std::vector<double>& depth = SimulatorData::instance().grid.DEPTH;
        const double g = fluid_.gravity;
        // Only neighbouring cells are connected and the end cells have no outer face, which closes
        // the box.
        for (int a = 0; a + 1 < cells_; ++a) {
            const int b = a + 1;
            const std::vector<ADscalar>& ra = rows_[static_cast<size_t>(a)];
            const std::vector<ADscalar>& rb = rows_[static_cast<size_t>(b)];
            for (int p = 0; p < 3; ++p) {
                const bool inA = present(a, p), inB = present(b, p);
                if (!inA && !inB) continue;
                ADscalar rho;
                if (inA && inB) rho = (ra[static_cast<size_t>(L::MASS_DENSITY + p)] + rb[static_cast<size_t>(L::MASS_DENSITY + p)]) * 0.5;
                else rho = (inA ? ra : rb)[static_cast<size_t>(L::MASS_DENSITY + p)];
                ADscalar potential = ra[L::PRES] - rb[L::PRES];
                // With a above b the depth difference is negative, so the weight of the fluid adds
                // to the drive towards b. The potential vanishes when the pressure in b exceeds
                // that in a by rho g times the height.
                potential -= rho * (g * (depth[static_cast<size_t>(a)] - depth[static_cast<size_t>(b)]));
                const int up = potential.value > 0.0 ? a : b;
                // The upstream cell supplies the phase; if it has none, nothing flows even when
                // the downstream cell contains it.
                if (!present(up, p)) continue;
                const std::vector<ADscalar>& ru = rows_[static_cast<size_t>(up)];
                ADscalar flow = ru[static_cast<size_t>(L::MOBILITY + p)] * ru[static_cast<size_t>(L::DENSITY + p)];
                flow = flow * potential * (kTransmissibility * dt);
                for (int c = 0; c <= nc; ++c) {
                    // Component c carried by the phase; entry nc: its enthalpy.
                    const int column = c < nc ? L::XCP + p * nc + c : L::ENTHALPY + p;
                    // Index nc maps to the energy equation. Heat passes between cells only with
                    // the flowing phases; no conduction term is assembled.
                    const int e = f_.equationMap[c];
                    ADscalar carried = ru[static_cast<size_t>(column)] * flow;
                    // The identical amount leaves a and enters b, so flows cancel in the sum over
                    // cells. The conservation check relies on this.
                    residual[static_cast<size_t>(a * width + e)] -= carried;
                    residual[static_cast<size_t>(b * width + e)] += carried;
                }
            }
        }
    }

    // Gaussian elimination with partial pivoting. The arguments are taken by value because they
    // are overwritten, and the matrix must be nonsingular.
    static std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b)
    {
        const size_t n = b.size();
        for (size_t k = 0; k < n; ++k) {
            size_t pivot = k;
            for (size_t i = k + 1; i < n; ++i)
                if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) pivot = i;
            std::swap(a[k], a[pivot]);
            std::swap(b[k], b[pivot]);
            for (size_t i = k + 1; i < n; ++i) {
                const double m = a[i][k] / a[k][k];
                for (size_t j = k; j < n; ++j) a[i][j] -= m * a[k][j];
                b[i] -= m * b[k];
            }
        }
        std::vector<double> x(n);
        // The decrement inside the test lets the unsigned index run from n - 1 down to 0 and stop
        // without wrapping.
        for (size_t k = n; k-- > 0;) {
            double s = b[k];
            for (size_t j = k + 1; j < n; ++j) s -= a[k][j] * x[j];
            x[k] = s / a[k][k];
        }
        return x;
    }

    // The reservoir's update of every cell: new = current - solution at
    // the cell's unknowns, closure, chopping, validity, status.
    void update(const std::vector<double>& dx)
    {
        const int width = GlobalCounts::propertyCount;
        for (int i = 0; i < cells_; ++i) {
            std::vector<ADscalar>& row = rows_[static_cast<size_t>(i)];
            // Works on a copy, so chopUpdate can compare the proposed values with the current
            // ones; the row is replaced only after the checks.
            std::vector<ADscalar> next = row;
            // A reference, since updatePhaseStatus may change the status. The corrections are read
            // before that, while table row and offset_ still match the numbering dx was solved
            // with.
            int& s = status_[static_cast<size_t>(i)];
            for (int c = 0; c < width; ++c) {
                const int k = table_[static_cast<size_t>(s * width + c)];
                if (k >= 0) next[static_cast<size_t>(c)].value -= dx[static_cast<size_t>(offset_[static_cast<size_t>(i)] + k)];
            }
            f_.computeDependentVariables(next.data(), s);
            f_.chopUpdate(next.data(), row.data(), s);
            // The ASSERT macros return from the enclosing function without a value, so update has
            // to stay void.
            ASSERT_EQ(f_.checkVariables(next.data()), RowCheck::Accepted);
            f_.updatePhaseStatus(next.data(), i, &s, &fluid_, false);
            ASSERT_GE(s, 0);
            row = next;
        }
    }

    static constexpr double kTransmissibility = 0.05;
    const NonlinearFormulation& f_;
    BlackOilFluid& fluid_;
    std::vector<int> table_;
    int cells_ = 0;
    std::vector<std::vector<ADscalar>> rows_;
    std::vector<std::vector<double>> old_;
    std::vector<int> status_;
    // First unknown of each cell, valid only until a status changes; number() rebuilds it.
    std::vector<int> offset_;
    int unknowns_ = 0;
};

TEST(ThermalClosedBox, ImplicitStepsConserveEnergyAndMass)
{
    blackOilInput(3, true);
    GridData& grid = SimulatorData::instance().grid;
    grid.PRESSURE = {200.0, 230.0, 260.0};
    // Unequal temperatures make the flow between cells carry heat; in a uniform box the last check
    // could not show that any had moved.
    grid.TEMP = {400.0, 350.0, 330.0};
    grid.SWAT = {0.2, 0.4, 0.7};
    grid.SGAS = {0.0, 0.0, 0.0};
    grid.RS = {80.0, 80.0, 80.0};
    grid.DEPTH = {1000.0, 1010.0, 1020.0};
    NaturalVariableFormulation f;
    BlackOilFluid fluid;
    ClosedBox box(f, fluid);
    const std::vector<double> start = box.totals();
    for (int step = 0; step < 4; ++step) {
        const int iterations = box.step(5.0);
        // Rules out both -1, no convergence, and 0, a step with nothing to solve.
        ASSERT_GE(iterations, 1) << "step " << step;
        // A low cap on the iterations also tests the Jacobian, since wrong derivatives would
        // typically slow Newton's method.
        EXPECT_LE(iterations, 8) << "step " << step;
        const std::vector<double> now = box.totals();
        // Totals are compared with the very first state, not the previous step, so losses building
        // up over the four steps count too.
        for (int q = 0; q < 4; ++q)
            EXPECT_NEAR(now[static_cast<size_t>(q)], start[static_cast<size_t>(q)], 1e-9 * std::fabs(start[static_cast<size_t>(q)]))
                << "step " << step << ", total " << q;
    }
    // Heat moved: the hot top cell cooled or the cold cells warmed.
    EXPECT_LT(box.temperature(0), 400.0);
}

} // namespace
