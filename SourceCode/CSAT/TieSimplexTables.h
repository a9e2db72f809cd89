#pragma once
// The tie-simplex table object of the multiphase compositional tabulation:
// the pressure-temperature grid, the constants and working arrays of the
// tabulation search, the tables (TieSimplexTableSet) and the geometry
// (SimplexGeometry), both owned and handed out by getParts.
//
// Settings: the multiphase form of the CSAT keyword gives the temperature
// grid in the items the two-phase form uses for pressure and the reverse
// (see tieSimplexGridOf).  Rows are pressures P_min + r dP (r = 0 to nP - 1);
// sweep values are temperatures.
//
// One thread: the object belongs to one fluid and is used by the thread
// that uses that fluid, without locks.

#include <array>
#include <memory>
#include <vector>

#include "CSAT/SimplexGeometry.h"
#include "CSAT/TieSimplexTableSet.h"
#include "Input/FluidData.h"

class MultiPhaseCompositionalFluid;

// The grid of the tables.  dP = (P_max - P_min) / (nP - 1) when nP >= 2, else
// 0; dT likewise.
struct TieSimplexGrid {
    double pressureMin = 0.0;     // P_min, bar
    double temperatureMin = 0.0;  // T_min, K
    int pressureRows = 0;         // nP
    int temperatureNodes = 0;     // nT
    double pressureStep = 0.0;    // dP
    double temperatureStep = 0.0; // dT
    double pressureMax = 0.0;     // P_max
    double temperatureMax = 0.0;  // T_max
};

// The grid of the multiphase settings record.
TieSimplexGrid tieSimplexGridOf(const CsatSettings& settings);

// Search constants, set by the constructor.
struct TieSimplexSearchConstants {
    double areaLow = 0.001;            // tie-triangle area band
    double areaHigh = 0.01;
    double tieLineLengthLow = 0.005;   // side tie-line length band
    double tieLineLengthHigh = 0.05;
    double compositionFloor = 1e-7;
    double lastGammaTolerance = 0.001;
    double initialSideStep = 0.0;      // from the settings (CSAT item 9)
};

class TieSimplexTables {
public:
    // Copies the settings; `owner` (not owned) is the fluid whose flash the
    // search calls.
    TieSimplexTables(const CsatSettings& settings, MultiPhaseCompositionalFluid* owner);
    TieSimplexTables(const TieSimplexTables&) = delete;
    TieSimplexTables& operator=(const TieSimplexTables&) = delete;

    // Stores the table set and the geometry object into the out-parameters.
    // Returns 0.
    int getParts(TieSimplexTableSet*& tableSet, SimplexGeometry*& geometry);

    const TieSimplexGrid& grid() const { return grid_; }
    const TieSimplexSearchConstants& constants() const { return constants_; }
    int subStepCount() const { return subStepCount_; }
    // True when the settings ask to read "CSAT_tables.txt" on the first miss.
    bool loadRequested() const { return settings_.multiPhaseItem11 != 0; }
    MultiPhaseCompositionalFluid* owner() const { return owner_; }

private:
    CsatSettings settings_;
    MultiPhaseCompositionalFluid* owner_;
    int subStepCount_;
    TieSimplexSearchConstants constants_;
    // The search's working arrays, lengths 2nc, 2nc, nc, nc, nc, 2nc, 3nc,
    // 3nc, 3nc, nc, nc, 3nc.
    std::array<std::vector<double>, 12> work_;
    TieSimplexGrid grid_;
    std::unique_ptr<TieSimplexTableSet> tableSet_;
    std::unique_ptr<SimplexGeometry> geometry_;
    ADscalar* record_ = nullptr;  // working record of the search; not owned
};
