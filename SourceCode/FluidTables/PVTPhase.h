#pragma once
// Black-oil PVT table of one phase: the keyword table (pressure, solution
// ratio, viscosity, formation volume factor) with the phase constants, and
// room for the pressure-grid columns that the fluids derive from it.
//
// FluidData holds three of them (water, oil, gas) by value.

#include <string_view>
#include <vector>

#include "FluidTables/PhaseProperties.h"
#include "ovrix/ADdense.h"

class PVTPhase : public PhaseProperties {
public:
    // Keyword columns; the same quantity on the pressure grid sits
    // kGridColumns further on (column pairs: volume factor 3 / 7, viscosity
    // 2 / 6).  Columns from kFirstFractionColumn hold the saturated phase's
    // mass fraction of each component on the grid.
    static constexpr int kPressureColumn = 0;
    static constexpr int kRatioColumn = 1;
    static constexpr int kViscosityColumn = 2;
    static constexpr int kVolumeFactorColumn = 3;
    static constexpr int kGridColumns = 4;
    static constexpr int kGridPressureColumn = kGridColumns + kPressureColumn;
    static constexpr int kGridRatioColumn = kGridColumns + kRatioColumn;
    static constexpr int kGridViscosityColumn = kGridColumns + kViscosityColumn;
    static constexpr int kGridVolumeFactorColumn = kGridColumns + kVolumeFactorColumn;
    static constexpr int kFirstFractionColumn = 8;
    // Look-up mode: constant beyond both ends of the table (a mode m >= 0
    // counts rows 0..m-1 only and extends its end segments linearly).
    static constexpr int kConstantEnds = -1;

    // Phase index of this phase in the run; -1 until a table sets it.
    int phase = -1;
    // Columns 0..3: pressure, solution ratio, viscosity, volume factor
    // (rowCount rows); 4..7 the same on the pressure grid (gridCount rows);
    // 8 + c: mass fraction of component c in the saturated phase on the grid.
    std::vector<std::vector<double>> columns;
    int rowCount = 0;
    int gridCount = 0;
    // Component dissolving in this phase (0 after PVTO, 1 after PVTG), or -1.
    int dissolvedIndex = -1;
    // The keyword table has no rows after its reference row.
    bool saturatedOnly = false;
    // First row of the keyword table's undersaturated branch: the run of
    // falling volume factors that ends at the last row (the reference row
    // of a table with undersaturated rows, the last row of one without, 0
    // when the volume factor falls over the whole table); -1 until the
    // derived columns are built.
    int branchFirstRow = -1;
    double compressibility = 0.0;
    double viscosibility = 0.0;
    double surfaceDensity = 0.0;
    double molarWeight = 0.0;
    double viscosityReference = 0.0;
    double pressureReference = 0.0;
    double temperatureReference = 0.0;
    double volumeFactorReference = 0.0;
    // Points per pressure unit of the grid (0 for a grid of one point): the
    // start of gridInterval's search.
    double gridInverseStep = 0.0;
    // Per component: 1 where its saturated fraction column holds one value
    // over the whole grid (a component that never enters the phase, or the
    // phase's own component of a table without a dissolved one), whose
    // look-up is that value without derivatives.
    std::vector<unsigned char> fractionConstant;

    // Eight empty columns; with n >= 1 the four keyword columns hold n zeros.
    explicit PVTPhase(int n = 0) : columns(8)
    {
        if (n >= 1) {
            rowCount = n;
            for (int c = 0; c < kGridColumns; ++c) columns[c].assign(static_cast<std::size_t>(n), 0.0);
        }
    }

    // A copy starts with saturatedOnly false.
    PVTPhase(const PVTPhase& other) { copyFrom(other); }

    // Assignment keeps the target's saturatedOnly.
    PVTPhase& operator=(const PVTPhase& other)
    {
        if (this != &other) {
            const bool keep = saturatedOnly;
            copyFrom(other);
            saturatedOnly = keep;
        }
        return *this;
    }

    ~PVTPhase() override = default;

    // Loads the table of a deck keyword ("PVTW", "PVDO", "PVDG", "PVTO",
    // "PVTG", exact comparison); other words change nothing.
    void setTable(const std::vector<double>& values, std::string_view keyword);

    // Derived pressure-grid columns (4 and above) on the given grid; the
    // surface densities are indexed by phase index.
    void buildTables(int gridCount, const double* gridPressures, const double* surfaceDensities);
    void fillGridColumns(int saturatedRows, int gridCount, const double* gridPressures);
    void fillFractionColumns(const double* surfaceDensities);

    // Look-up of column y against the ascending column x at *abscissa.
    // mode < 0: constant beyond both ends; mode m >= 0: only rows 0..m-1
    // count and the end segments are extended linearly.  Columns of
    // different sizes end the run (exit code -1).
    void interpolate(const std::vector<double>& x, const std::vector<double>& y, const double* abscissa,
                     double& out, int mode) const;
    void interpolateAD(const std::vector<double>& x, const std::vector<double>& y,
                       const ovrix::ADscalar* abscissa, ovrix::ADscalar& out, int mode) const;
    void interpolateLinearAD(const std::vector<double>& x, const std::vector<double>& y,
                             const ovrix::ADscalar* abscissa, ovrix::ADscalar& out, int mode) const;

    // Volume factor (keyword column 3, grid column 7) or viscosity (2, 6)
    // of a cell, saturated or undersaturated, with derivatives.
    void propertyAD(const ovrix::ADscalar* row, ovrix::ADscalar& out, double reference, int keywordColumn,
                    int gridColumn) const;
    double propertyValue(const ovrix::ADscalar* row, double reference, int keywordColumn, int gridColumn) const;
    // The phase has a dissolved component whose own phase is absent.
    bool isUndersaturated(const ovrix::ADscalar* row) const;
    // computeCellDensity on a cell row whose entries are of number type N:
    // Row is ovrix::ADscalar* or DenseCellRow<V>& (V = 1 .. 6), `fractions`
    // null or nc - 1 entries of the row.  The viscosity of
    // computeViscosityAD into `viscosity`.
    template <class Row, class N>
    void cellDensityOf(Row& row, N* fractions) const;
    template <class Row, class N>
    void viscosityOf(const Row& row, N& viscosity) const;
    // cellDensityOf and viscosityOf with the interval of the row's pressure
    // on the pressure grid given (pressureIntervalOf), which every
    // saturated look-up of the phase reads.
    template <class Row, class N>
    void cellDensityAt(Row& row, N* fractions, int pressureInterval) const;
    template <class Row, class N>
    void viscosityAt(const Row& row, int pressureInterval, N& viscosity) const;

    void computeViscosityFromState(double pressure, double temperature, const double* compositions,
                                   const double* densities, double& viscosity) override;
    void computeViscosity(const ovrix::ADscalar* row, double& viscosity) override;
    void computeViscosityAD(const ovrix::ADscalar* row, ovrix::ADscalar& viscosity) override;
    int computeDensity(double pressure, double temperature, const double* compositions,
                       double& density) override;
    int computeCellDensity(ovrix::ADscalar* row, ovrix::ADscalar* fractions) override;
    int computeDensitySimple(const ovrix::ADscalar* row, ovrix::ADscalar& density) override;
    int computeFugacities(ovrix::ADscalar* row) override;
    void saturatedFraction(double pressure, int component, double& fraction) override;
    void saturatedFractionAD(const ovrix::ADscalar& pressure, int component, ovrix::ADscalar& fraction) override;
    // The phase's ENTHALPY entry of the row becomes the constant 0.
    virtual void resetEnthalpy(ovrix::ADscalar* row);
    virtual void resetEnthalpyAlt(ovrix::ADscalar* row);
    virtual ovrix::ADscalar zeroValue();

    // Sets a named phase constant: "PressureReference", "Compressibility",
    // "SurfaceDensity", "MolarWeight", "TemperatureReference",
    // "ViscosityReference" (exact comparison); other names change nothing.
    void setProperty(std::string_view name, double value)
    {
        if (name == "PressureReference") pressureReference = value;
        else if (name == "Compressibility") compressibility = value;
        else if (name == "SurfaceDensity") surfaceDensity = value;
        else if (name == "MolarWeight") molarWeight = value;
        else if (name == "TemperatureReference") temperatureReference = value;
        else if (name == "ViscosityReference") viscosityReference = value;
    }

    // Grid column `gridColumn` at `pressure`, constant beyond both ends of
    // the grid: the property of a phase without a dissolved component (and
    // the saturated fractions).  N: double, ADscalar or ovrix::ADdense<V>
    // with V = 1 .. 6; the same value in each.
    template <class N>
    void gridLookup(const N& pressure, int gridColumn, N& out) const;
    // findTableInterval of x on the pressure grid (at least two points),
    // found from the grid's step.
    int gridInterval(double x) const;
    // gridInterval of a pressure, or -1 for a grid of fewer than two points
    // (whose look-ups do not read it).
    int pressureIntervalOf(double x) const;
    // gridLookup with the pressure's interval given (pressureIntervalOf).
    template <class N>
    void gridLookupAt(const N& pressure, int interval, int gridColumn, N& out) const;

    // Molar density surfaceDensity / (B x_pp) from the volume factor B and
    // the phase's own fraction x_pp; the value is formed as
    // surfaceDensity / B / x_pp in every number type.
    template <class N, class Out>
    void densityInto(const N& factor, const N& ownFraction, Out& density) const
    {
        density = surfaceDensity / (factor * ownFraction);
        density.value = surfaceDensity / factor.value / ownFraction.value;
    }

private:
    // The property of propertyValue and propertyAD, written once for both
    // number types (N = double: the values of the row; N = ADscalar: with
    // derivatives).  Both give the same value.
    // With pressureInterval, the saturated look-up reads that interval of
    // the pressure grid (pressureIntervalOf the row's pressure).
    template <class N, class Row>
    void property(const Row& row, double ref, int keywordColumn, int gridColumn, N& out,
                  const int* pressureInterval = nullptr) const;
    template <class Row>
    bool undersaturatedIn(const Row& row) const;

    void copyFrom(const PVTPhase& o)
    {
        phase = o.phase;
        columns = o.columns;
        rowCount = o.rowCount;
        gridCount = o.gridCount;
        dissolvedIndex = o.dissolvedIndex;
        saturatedOnly = false;
        branchFirstRow = o.branchFirstRow;
        compressibility = o.compressibility;
        viscosibility = o.viscosibility;
        surfaceDensity = o.surfaceDensity;
        molarWeight = o.molarWeight;
        viscosityReference = o.viscosityReference;
        pressureReference = o.pressureReference;
        temperatureReference = o.temperatureReference;
        volumeFactorReference = o.volumeFactorReference;
        gridInverseStep = o.gridInverseStep;
        fractionConstant = o.fractionConstant;
    }
};

// DENSITY record: surface densities of oil, water and gas in this order; a
// short record sets only the densities it gives.
void setSurfaceDensities(const std::vector<double>& values, PVTPhase& oil, PVTPhase& water, PVTPhase& gas);
