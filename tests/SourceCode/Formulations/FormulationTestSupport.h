#pragma once
// Helpers of the formulation tests: the input of a black-oil (SPE1 tables),
// dead-oil or binary equation-of-state run, a binary methane / n-decane
// fluid with a converged flash, a one-cell evaluation of the residual
// (accumulation and local terms) with its AD Jacobian over the status's
// primary unknowns, and its check against central differences.

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Fluids/FluidTestSetup.h"
#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/EOSPhase.h"
#include "Layout/FluidModelCode.h"
#include "FluidTables/DenseCellRow.h"
#include "Formulations/NonlinearFormulation.h"
#include "Input/SimulatorData.h"

namespace formulation_test {

using namespace fluid_test;

// Standard output captured for the life of the object.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// ---------------------------------------------------------------------------
// Inputs

// Control settings of a run with the given fluid model, formulation code
// and thermal switch.
inline void setControls(FluidModelCode model, int formulation, bool thermal)
{
    ControlSettings& c = SimulatorData::instance().controls;
    c = ControlSettings();
    c.fluidModel = static_cast<int>(model);
    c.formulation = formulation;
    c.thermal = thermal;
}

// Thermal data of the library components C1, NC10 and H2O (black oil: gas,
// oil and water components), with a rock heat coefficient.
inline void setThermalComponents(const std::vector<std::string>& names)
{
    SimulatorData& data = SimulatorData::instance();
    data.fluid.componentNames = names;
    data.fluid.components = ComponentData();
    data.fluid.referenceTemperature = 273.15;
    data.grid.rock.assign(1.0, 1e-4, 280.0, 2000.0, 1.0);
}

// SPE1 black oil: gas 0, oil 1, water 2; cells of bulk volume 100.
inline void blackOilInput(int cells, bool thermal, int formulation = 0)
{
    SimulatorData& data = freshInput(3, 3, cells);
    setBlackOilPhaseIndices();
    spe1::loadBlackOil(data.fluid);
    data.fluid.waterOilTable.loadRows(kSwof);
    data.fluid.gasOilTable.loadRows(kSgof);
    data.grid.VOLUME.assign(static_cast<std::size_t>(cells), 100.0);
    setControls(FluidModelCode::BLACK_OIL, formulation, thermal);
    if (thermal) setThermalComponents({"C1", "NC10", "H2O"});
}

// Dead oil: water 0, oil 1.
constexpr int kDeadWater = 0;
constexpr int kDeadOil = 1;
inline void deadOilInput(int cells, bool thermal = false)
{
    SimulatorData& data = freshInput(2, 2, cells);
    setPhaseIndices(-1, kDeadOil, kDeadWater);
    spe1::loadDeadOil(data.fluid);
    data.fluid.waterOilTable.loadRows(kSwof);
    data.grid.VOLUME.assign(static_cast<std::size_t>(cells), 100.0);
    setControls(FluidModelCode::DEAD_OIL, 3, thermal);
}

// Methane / n-decane: vapour 0 (gas), liquid 1 (oil).
inline void binaryInput(int cells, bool thermal, int formulation)
{
    SimulatorData& data = freshInput(2, 2, cells);
    setPhaseIndices(0, 1, -1);
    data.fluid.waterOilTable.loadRows(kSwof);
    data.fluid.gasOilTable.loadRows(kSgof);
    data.grid.VOLUME.assign(static_cast<std::size_t>(cells), 100.0);
    setControls(FluidModelCode::COMPOSITIONAL, formulation, thermal);
    setThermalComponents({"C1", "NC10"});
}

// ---------------------------------------------------------------------------
// Binary equation-of-state fluid with a flash converged to equal fugacities.

class BinaryEOSFluid : public Fluid {
public:
    BinaryEOSFluid() : data(2)
    {
        typeTag = FluidTypeTag::Compositional;
        data.loadComponentLibrary({"C1", "NC10"});
        data.eosType = 2;
        data.setEosConstants();
        phaseProperties.push_back(std::make_unique<EOSPhase>(&data, 0));
        phaseProperties.push_back(std::make_unique<EOSPhase>(&data, 1));
    }
    int computeCoefficients(double p, double t) override { return ::computeEOSCoefficients(data, p, t); }
    int computeEOSCoefficients(const ADscalar* p, const ADscalar* t) override
    {
        return ::computeEOSCoefficients(data, *p, *t);
    }
    void wellFlash(ADscalar*, int, int&) override {}
    void allocateCellData() override {}

    // A single-phase cell splits when its flash finds 0 < V < 1.
    void detectPhaseChange(ADscalar* row, int, int& state, double& iterations) override
    {
        const Split s = split(row[L::PRES].value, row[L::TEMP].value, row[L::ZC].value);
        iterations += s.iterations;
        if (s.vapour > 0.0 && s.vapour < 1.0) {
            write(row, s);
            state = 2;
        }
    }
    bool flash(ADscalar* row, int, double& iterations) override
    {
        const Split s = split(row[L::PRES].value, row[L::TEMP].value, row[L::ZC].value);
        iterations = s.iterations;
        write(row, s);
        return true;
    }

    struct Split {
        double y[2], x[2], vapour;
        double iterations;
    };
    // Successive substitution from Wilson's K-values with an exact
    // Rachford-Rice solve, to equal fugacities within 1e-15; a mixture
    // outside the two-phase region gets V = 0 or 1.
    Split split(double p, double t, double z0)
    {
        const double z[2] = {z0, 1.0 - z0};
        double k[2];
        wilsonKValues(data, 2, p, t, k);
        Split s{};
        ADscalar xv[2], yv[2], fx[2], fy[2];
        computeCoefficients(p, t);
        for (int iteration = 0; iteration < 5000; ++iteration) {
            s.iterations = iteration + 1;
            auto g = [&](double v) {
                double r = 0.0;
                for (int c = 0; c < 2; ++c) r += z[c] * (k[c] - 1.0) / (1.0 + v * (k[c] - 1.0));
                return r;
            };
            if (g(0.0) <= 0.0) s.vapour = 0.0;
            else if (g(1.0) >= 0.0) s.vapour = 1.0;
            else {
                double lo = 0.0, hi = 1.0;
                for (int i = 0; i < 200; ++i) {
                    const double v = 0.5 * (lo + hi);
                    (g(v) > 0.0 ? lo : hi) = v;
                }
                s.vapour = 0.5 * (lo + hi);
            }
            for (int c = 0; c < 2; ++c) {
                s.x[c] = z[c] / (1.0 + s.vapour * (k[c] - 1.0));
                s.y[c] = k[c] * s.x[c];
            }
            if (s.vapour <= 0.0 || s.vapour >= 1.0) return s;
            for (int c = 0; c < 2; ++c) {
                xv[c] = s.x[c];
                yv[c] = s.y[c];
            }
            solveEOS(phase(0), yv, p, fy);
            solveEOS(phase(1), xv, p, fx);
            double change = 0.0;
            for (int c = 0; c < 2; ++c) {
                const double r = fx[c].value / fy[c].value;
                k[c] *= r;
                change = std::max(change, std::fabs(r - 1.0));
            }
            if (change < 1e-15) break;
        }
        return s;
    }
    static void write(ADscalar* row, const Split& s)
    {
        for (int c = 0; c < 2; ++c) {
            row[L::XCP + c] = s.y[c];
            row[L::XCP + 2 + c] = s.x[c];
        }
        row[L::NU] = s.vapour;
        row[L::NU + 1] = 1.0 - s.vapour;
    }

    EOSPhase& phase(int p) { return static_cast<EOSPhase&>(*phaseProperties[static_cast<size_t>(p)]); }

    ComponentData data;
};

// ---------------------------------------------------------------------------
// One cell's residual and Jacobian

// The formulation's variable table (phaseStatusCount rows of property
// width, -1 where a column is not an unknown).
inline std::vector<int> variableTable(const NonlinearFormulation& f)
{
    std::vector<int> table(static_cast<size_t>(GlobalCounts::phaseStatusCount * GlobalCounts::propertyCount), -1);
    f.buildVariableTable(table.data());
    return table;
}

// Columns of the unknowns of `status`, in unknown order.
inline std::vector<int> unknownColumns(const std::vector<int>& table, int status)
{
    const int width = GlobalCounts::propertyCount;
    std::vector<int> columns;
    for (int k = 0;; ++k) {
        int found = -1;
        for (int c = 0; c < width; ++c)
            if (table[static_cast<size_t>(status * width + c)] == k) found = c;
        if (found < 0) break;
        columns.push_back(found);
    }
    return columns;
}

// A cell evaluated the way the reservoir evaluates it: primary unknowns
// seeded as unknowns 0, 1, ...; pore volume V0 (1 + c (P - Pref)); the
// formulation's cell properties; accumulation against `old` and the local
// terms.  `prepare` runs after seeding and before the properties (a flash,
// as the status update of the Newton step does).
struct CellEvaluation {
    const NonlinearFormulation* formulation = nullptr;
    Fluid* fluid = nullptr;
    int cell = 0;
    int status = 0;
    std::vector<int> table;
    std::vector<ADscalar> base;  // values of the other columns
    std::vector<double> old;     // old row
    double referenceVolume = 30.0;
    double compressibility = 1e-4;
    double referencePressure = 100.0;
    std::function<void(ADscalar*)> prepare;

    std::vector<int> columns() const { return unknownColumns(table, status); }

    // Primary values of a row.
    std::vector<double> primaryOf(const std::vector<ADscalar>& row) const
    {
        std::vector<double> u;
        for (int c : columns()) u.push_back(row[static_cast<size_t>(c)].value);
        return u;
    }

    // The property row at primary values u.
    std::vector<ADscalar> row(const std::vector<double>& u) const
    {
        std::vector<ADscalar> r = zeroRow();
        for (size_t c = 0; c < r.size(); ++c) r[c] = base[c].value;
        const std::vector<int> cols = columns();
        for (size_t k = 0; k < cols.size(); ++k) {
            r[static_cast<size_t>(cols[k])] = u[k];
            r[static_cast<size_t>(cols[k])].makeIndependent(k);
        }
        r[L::PV] = (r[L::PRES] - referencePressure) * (referenceVolume * compressibility) + referenceVolume;
        if (prepare) prepare(r.data());
        formulation->computeCellProperties(r.data(), cell, status, fluid);
        return r;
    }

    // Residual values and Jacobian rows (one per residual entry, one column
    // per unknown).
    void evaluate(const std::vector<double>& u, std::vector<double>& values,
                  std::vector<std::vector<double>>* jacobian) const
    {
        const int width = GlobalCounts::unknownsPerCell;
        std::vector<ADscalar> r = row(u);
        std::vector<ADscalar> residual(static_cast<size_t>(width));
        std::vector<double> scale(static_cast<size_t>(width), 0.0);
        formulation->computeAccumulation(residual.data(), scale.data(), r.data(), old.data());
        formulation->computeLocalTerms(residual.data(), r.data(), status, scale.data());
        values.assign(static_cast<size_t>(width), 0.0);
        for (int e = 0; e < width; ++e) values[static_cast<size_t>(e)] = residual[static_cast<size_t>(e)].value;
        if (!jacobian) return;
        jacobian->assign(static_cast<size_t>(width), std::vector<double>(u.size(), 0.0));
        for (int e = 0; e < width; ++e)
            for (size_t k = 0; k < u.size(); ++k)
                (*jacobian)[static_cast<size_t>(e)][k] = residual[static_cast<size_t>(e)].derivative(k);
    }
};

// Every Jacobian entry against the central difference of the residual
// (step h_k = relativeStep max(1, |u_k|)); the tolerance is relative to the
// largest entry of the row.  Returns the number of residual entries that
// depend on some unknown.
inline int expectJacobianMatchesDifferences(const CellEvaluation& cell, const std::vector<double>& u,
                                            double relativeStep = 1e-7, double tolerance = 2e-6)
{
    std::vector<double> values, up, down;
    std::vector<std::vector<double>> jacobian;
    cell.evaluate(u, values, &jacobian);
    const size_t n = u.size();
    std::vector<std::vector<double>> fd(values.size(), std::vector<double>(n, 0.0));
    for (size_t k = 0; k < n; ++k) {
        const double h = relativeStep * std::max(1.0, std::fabs(u[k]));
        std::vector<double> a = u, b = u;
        a[k] += h;
        b[k] -= h;
        cell.evaluate(a, up, nullptr);
        cell.evaluate(b, down, nullptr);
        for (size_t e = 0; e < values.size(); ++e) fd[e][k] = (up[e] - down[e]) / (2.0 * h);
    }
    int dependent = 0;
    for (size_t e = 0; e < values.size(); ++e) {
        double rowScale = 0.0;
        for (size_t k = 0; k < n; ++k)
            rowScale = std::max({rowScale, std::fabs(fd[e][k]) * std::max(1.0, std::fabs(u[k])),
                                 std::fabs(jacobian[e][k]) * std::max(1.0, std::fabs(u[k]))});
        if (rowScale > 0.0) ++dependent;
        for (size_t k = 0; k < n; ++k) {
            const double allowed = tolerance * rowScale / std::max(1.0, std::fabs(u[k])) + 1e-12;
            EXPECT_NEAR(jacobian[e][k], fd[e][k], allowed) << "residual entry " << e << ", unknown " << k;
        }
    }
    return dependent;
}

// ---------------------------------------------------------------------------
// Dense cell evaluation against the AD operations.

// The rock of the dense comparisons: reference pressure 100, c = 1e-4.
inline RockCompressibility comparisonRock()
{
    RockCompressibility rock;
    rock.assign(100.0, 1e-4, 0.0, 0.0, 1.0);
    return rock;
}

// The input of a dense evaluation of the cell's status with its unknowns at
// global numbers first, first + 1, ...
inline DenseCellInput denseInputOf(const CellEvaluation& cell, const RockCompressibility& rock, std::uint64_t first,
                                   bool rockFluid = true)
{
    DenseCellInput in;
    in.cell = cell.cell;
    in.status = cell.status;
    in.first = first;
    in.count = static_cast<int>(cell.columns().size());
    in.rock = &rock;
    in.referenceVolume = cell.referenceVolume;
    in.rockFluid = rockFluid;
    return in;
}

// The base row with the primary values u as the unknowns first, first + 1, ...
inline std::vector<ADscalar> seededRow(const CellEvaluation& cell, const std::vector<double>& u, std::uint64_t first)
{
    std::vector<ADscalar> r = zeroRow();
    for (size_t c = 0; c < r.size(); ++c) r[c] = cell.base[c].value;
    const std::vector<int> cols = cell.columns();
    for (size_t k = 0; k < cols.size(); ++k) {
        r[static_cast<size_t>(cols[k])] = u[k];
        r[static_cast<size_t>(cols[k])].makeIndependent(first + k);
    }
    if (cell.prepare) cell.prepare(r.data());
    return r;
}

// The reservoir's AD route on a row: pore volume, cell properties, PC_COEF
// 1, and the rock-fluid properties.
inline void adCellProperties(const CellEvaluation& cell, const DenseCellInput& in, std::vector<ADscalar>& row)
{
    in.rock->poreVolumeInto(row[L::PRES], in.referenceVolume, row[L::PV]);
    cell.formulation->computeCellProperties(row.data(), cell.cell, cell.status, cell.fluid);
    for (int p = 0; p < GlobalCounts::np; ++p) row[static_cast<size_t>(L::PC_COEF + p)] = 1.0;
    if (in.rockFluid) cell.fluid->computeRockFluidProperties(row.data(), cell.formulation->phasesOf(cell.status));
}

// Every column of the dense evaluation at primary values u against the AD
// route: the same value bits, the derivatives by the cell's unknowns to
// round-off (relative to the column's largest entry), and the same
// constant-zero compositions; the flux quantities written beside them the
// stored row's (the fluxes skip
// those).  The dense evaluation must take the cell.
inline void expectDenseMatchesAD(const CellEvaluation& cell, const std::vector<double>& u, std::uint64_t first,
                                 const std::string& where)
{
    const RockCompressibility rock = comparisonRock();
    DenseCellInput in = denseInputOf(cell, rock, first);
    // The flux quantities of the pack, one place wider than the cell.
    std::vector<int> columns = {L::PRES};
    for (int base : {L::PC, L::MASS_DENSITY, L::MOBILITY, L::DENSITY})
        for (int p = 0; p < GlobalCounts::np; ++p) columns.push_back(base + p);
    for (int q = 0; q < GlobalCounts::np * GlobalCounts::nc; ++q) columns.push_back(L::XCP + q);
    DenseCellTarget target;
    target.quantities = static_cast<int>(columns.size());
    target.width = in.count + 1;
    target.columns = columns.data();
    std::vector<double> entries(columns.size() * static_cast<size_t>(target.width + 1), -7.0);
    std::vector<std::uint8_t> constant(columns.size(), 2);
    target.entries = entries.data();
    target.constant = constant.data();
    in.target = &target;
    std::vector<ADscalar> ad = seededRow(cell, u, first);
    std::vector<ADscalar> dense = ad;
    adCellProperties(cell, in, ad);
    ASSERT_TRUE(cell.formulation->computeCellPropertiesDense(dense.data(), in, cell.fluid)) << where;
    // The pack holds what the stored row holds.
    for (size_t q = 0; q < columns.size(); ++q) {
        const ADscalar& x = dense[static_cast<size_t>(columns[q])];
        const double* e = entries.data() + q * static_cast<size_t>(target.width + 1);
        EXPECT_EQ(e[0], x.value) << where << ", pack quantity " << q;
        for (int k = 0; k < target.width; ++k)
            EXPECT_EQ(e[1 + k], k < in.count ? x.derivative(first + static_cast<std::uint64_t>(k)) : 0.0)
                << where << ", pack quantity " << q << ", place " << k;
        EXPECT_EQ(constant[q], packedConstantCode(x.isConstant(), x.value)) << where << ", pack quantity " << q;
    }
    for (int p = 0; p < GlobalCounts::np; ++p) dense[static_cast<size_t>(L::PC_COEF + p)] = 1.0;
    const int compositions = GlobalCounts::np * GlobalCounts::nc;
    for (size_t col = 0; col < ad.size(); ++col) {
        const std::string at = where + ", column " + std::to_string(col) + ", first unknown " + std::to_string(first);
        EXPECT_EQ(dense[col].value, ad[col].value) << at;
        const int c = static_cast<int>(col);
        if (c >= L::XCP && c < L::XCP + compositions) {
            EXPECT_EQ(isConstantZero(dense.data(), c), isConstantZero(ad.data(), c)) << at;
        }
        // Round-off relative to the column's size: an entry that cancels to
        // about 0 in one route need not give the same bits in the other.
        const std::uint64_t end = first + static_cast<std::uint64_t>(in.count);
        double scale = std::fabs(ad[col].value);
        for (std::uint64_t k = first; k < end; ++k) scale = std::max(scale, std::fabs(ad[col].derivative(k)));
        for (std::uint64_t k = first; k < end; ++k) {
            const double expected = ad[col].derivative(k);
            EXPECT_NEAR(dense[col].derivative(k), expected, 1e-14 * scale) << at << ", unknown " << k;
        }
    }

    // With the target alone keeping the flux quantities' derivatives: the
    // same target bits, the same value of every column, no derivatives in
    // the row's densities, total density, overall composition, moles,
    // capillary pressures, mobilities, pore volume, closing saturation and
    // reference fractions, and every other column as the full evaluation.
    const std::vector<double> fullEntries = entries;
    const std::vector<std::uint8_t> fullConstant = constant;
    std::fill(entries.begin(), entries.end(), -7.0);
    std::fill(constant.begin(), constant.end(), std::uint8_t(2));
    in.targetOnlyDerivatives = true;
    std::vector<ADscalar> valuesOnly = seededRow(cell, u, first);
    ASSERT_TRUE(cell.formulation->computeCellPropertiesDense(valuesOnly.data(), in, cell.fluid)) << where;
    for (int p = 0; p < GlobalCounts::np; ++p) valuesOnly[static_cast<size_t>(L::PC_COEF + p)] = 1.0;
    EXPECT_EQ(entries, fullEntries) << where;
    EXPECT_EQ(constant, fullConstant) << where;
    std::vector<bool> valueColumn(valuesOnly.size(), false);
    for (int p = 0; p < GlobalCounts::np; ++p)
        for (int base : {L::DENSITY, L::MASS_DENSITY, L::PC, L::MOBILITY})
            valueColumn[static_cast<size_t>(base + p)] = true;
    for (int c = 0; c < GlobalCounts::nc; ++c)
        for (int base : {L::ZC, L::COMP_MOLES}) valueColumn[static_cast<size_t>(base + c)] = true;
    valueColumn[static_cast<size_t>(L::DENSITY_TOT)] = true;
    valueColumn[static_cast<size_t>(L::PV)] = true;
    const std::vector<int>& present = cell.formulation->phasesOf(cell.status);
    if (!present.empty()) valueColumn[static_cast<size_t>(L::SAT + present.back())] = true;
    for (int p = 0; p < GlobalCounts::np; ++p) {
        const int reference = cell.formulation->phaseReferenceComponent[static_cast<size_t>(p)];
        valueColumn[static_cast<size_t>(L::XCP + p * GlobalCounts::nc + reference)] = true;
    }
    const std::uint64_t end = first + static_cast<std::uint64_t>(in.count);
    for (size_t col = 0; col < valuesOnly.size(); ++col) {
        const std::string at = where + ", values-only row, column " + std::to_string(col);
        EXPECT_EQ(valuesOnly[col].value, dense[col].value) << at;
        if (valueColumn[col]) {
            EXPECT_TRUE(valuesOnly[col].isConstant()) << at;
            continue;
        }
        for (std::uint64_t k = first; k < end; ++k)
            EXPECT_EQ(valuesOnly[col].derivative(k), dense[col].derivative(k)) << at << ", unknown " << k;
    }

    // With the places of the unknowns given, as the reservoir gives them:
    // the unknowns are taken as their unit derivatives and written back as
    // their values, and everything else comes out as without them, in both
    // storage modes, on a freshly seeded row and again on the row that
    // evaluation wrote (the next Newton iteration's row).
    static_assert(sizeof(int) == sizeof(std::int32_t));
    const std::int32_t* places =
        reinterpret_cast<const std::int32_t*>(cell.table.data()) +
        static_cast<std::size_t>(cell.status) * static_cast<std::size_t>(GlobalCounts::propertyCount);
    for (bool packOnly : {false, true}) {
        in.targetOnlyDerivatives = packOnly;
        std::vector<ADscalar> plain = seededRow(cell, u, first);
        std::vector<ADscalar> placed = plain;
        for (int pass = 0; pass < 2; ++pass) {
            const std::string at = where + (packOnly ? ", pack-only" : ", full") + " row with places, pass " +
                                   std::to_string(pass);
            in.unknownPlace = nullptr;
            ASSERT_TRUE(cell.formulation->computeCellPropertiesDense(plain.data(), in, cell.fluid)) << at;
            const std::vector<double> plainEntries = entries;
            const std::vector<std::uint8_t> plainConstant = constant;
            std::fill(entries.begin(), entries.end(), -7.0);
            in.unknownPlace = places;
            ASSERT_TRUE(cell.formulation->computeCellPropertiesDense(placed.data(), in, cell.fluid)) << at;
            EXPECT_EQ(entries, plainEntries) << at;
            EXPECT_EQ(constant, plainConstant) << at;
            for (size_t col = 0; col < placed.size(); ++col) {
                EXPECT_EQ(placed[col].value, plain[col].value) << at << ", column " << col;
                EXPECT_EQ(placed[col].isConstant(), plain[col].isConstant()) << at << ", column " << col;
                for (std::uint64_t k = first; k < end; ++k)
                    EXPECT_EQ(placed[col].derivative(k), plain[col].derivative(k))
                        << at << ", column " << col << ", unknown " << k;
            }
        }
    }
    in.unknownPlace = nullptr;
}

} // namespace formulation_test
