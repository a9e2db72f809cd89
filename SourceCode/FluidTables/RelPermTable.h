#pragma once
// One two-phase saturation table: relative permeabilities of oil and of the
// table's phase (water or gas) and their capillary pressure as functions of
// the table phase's saturation.  Filled by SWOF, SGOF and COREY; a plain
// value (copying copies every member, the columns are owned).

#include <vector>

struct RelPermTable {
    // Oil relative permeability at criticalSaturation.
    double krOilAtCritical = 0.0;
    // One minus the saturation of the first row whose oil relative
    // permeability is exactly 0.
    double residualOilSaturation = 0.0;
    // Saturation of the last row whose table-phase relative permeability is
    // at most 0.
    double criticalSaturation = 0.0;
    // Corey exponents (set by the Corey table generation only).
    double exponentPhase = 0.0;
    double exponentOil = 0.0;
    // Columns, one entry per row; saturation ascends.
    std::vector<double> krOil;
    std::vector<double> krPhase;
    std::vector<double> saturation;
    std::vector<double> capillaryPressure;
    int rowCount = 0;

    // rowCount = n and each column n zeros; a negative n ends the run.
    void resize(int n);
    // SWOF/SGOF record: four numbers per row (saturation, table-phase and
    // oil relative permeability, capillary pressure); trailing numbers that
    // do not fill a row are ignored.  Records the end points found.
    void loadRows(const std::vector<double>& values);
    // Corey table of rowCount rows (set by resize first; at least 1).
    void makeCoreyTable(double exponentPhase, double exponentOil, double criticalSaturation,
                        double residualOilSaturation, double krOilAtCritical);
};
