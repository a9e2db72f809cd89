#pragma once
// Black-oil PVT table of one phase: the keyword table (pressure, solution
// ratio, viscosity, formation volume factor) with the phase constants, and
// room for the pressure-grid columns that the fluids derive from it.
//
// FluidData holds three of them (water, oil, gas) by value.

#include <string_view>
#include <vector>

class PVTPhase {
public:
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
    double compressibility = 0.0;
    double viscosibility = 0.0;
    double surfaceDensity = 0.0;
    double molarWeight = 0.0;
    double viscosityReference = 0.0;
    double pressureReference = 0.0;
    double temperatureReference = 0.0;
    double volumeFactorReference = 0.0;

    // Eight empty columns; with n >= 1 the four keyword columns hold n zeros.
    explicit PVTPhase(int n = 0) : columns(8)
    {
        if (n >= 1) {
            rowCount = n;
            for (int c = 0; c < 4; ++c) columns[c].assign(static_cast<std::size_t>(n), 0.0);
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

    virtual ~PVTPhase() = default;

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

private:
    void copyFrom(const PVTPhase& o)
    {
        phase = o.phase;
        columns = o.columns;
        rowCount = o.rowCount;
        gridCount = o.gridCount;
        dissolvedIndex = o.dissolvedIndex;
        saturatedOnly = false;
        compressibility = o.compressibility;
        viscosibility = o.viscosibility;
        surfaceDensity = o.surfaceDensity;
        molarWeight = o.molarWeight;
        viscosityReference = o.viscosityReference;
        pressureReference = o.pressureReference;
        temperatureReference = o.temperatureReference;
        volumeFactorReference = o.volumeFactorReference;
    }
};
