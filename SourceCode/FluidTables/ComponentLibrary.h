#pragma once
// Built-in library of pure-component data used to fill the component data of
// the equation-of-state fluids: critical properties, acentric factor, molar
// weight, critical volume, boiling point, thermal coefficients and a table of
// binary interaction coefficients.

#include <string_view>

namespace componentlibrary {

constexpr int kLibrarySize = 29;

// One library row. The enthalpy coefficients enthc ... enthf are stored as
// tabulated; the copy into the component data applies their scale factors.
struct LibraryRow {
    const char* name;
    double tcrit;   // K
    double pcrit;   // bar
    double acf;
    double mw;      // kg/kmol
    double vcrit;   // m3/kmol
    double tb;      // K
    double hvr;
    double entha, enthb, enthc, enthd, enthe, enthf;
    double cpg1, cpg2, cpg3, cpg4;
};

// Scale factors applied to enthc, enthd, enthe, enthf when copied.
constexpr double kEnthcScale = 0.001;
constexpr double kEnthdScale = 1e-6;
constexpr double kEntheScale = 1e-10;
constexpr double kEnthfScale = 1e-14;
// Vaporization-enthalpy exponent of every library component.
constexpr double kEvDefault = 0.38;

// Row k (0 <= k < kLibrarySize).
const LibraryRow& row(int k);

// Library index of a name (exact, case-sensitive comparison), -1 when the
// name is not in the library.
int indexOf(std::string_view name);

// Binary interaction coefficient of the library pair [row][col]; the table is
// symmetric (see ComponentLibrary.cpp for the pairs whose two entries
// differed).
double bic(int rowIndex, int colIndex);

}  // namespace componentlibrary
