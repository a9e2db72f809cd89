#pragma once
// The grid, rock and fluid sections of a small dead-oil (oil and water)
// deck, as a user writes them: nx x 1 x nz cells of 50 m x 50 m x dz, 200 mD
// horizontally, initial 200 bar with water at its connate saturation.  The
// wells and the schedule follow in the test.

#include <string>

namespace deck_text {

inline std::string deadOilRow(int nx, int nz, double dz)
{
    return "MODEL\n  DEAD_OIL DEAD_OIL /\n"
           "DIMENS\n  " + std::to_string(nx) + " 1 " + std::to_string(nz) + " /\n"
           "DX\n  50.0 /\nDY\n  50.0 /\nDZ\n  " + std::to_string(dz) + " /\n"
           "PERMX\n  200.0 /\nPERMY\n  200.0 /\nPERMZ\n  20.0 /\n"
           "PORO\n  0.2 /\nDEPTH\n  2000.0 /\nROCK\n  200.0 4.0e-5 /\n"
           "PRESSURE\n  200.0 /\nSWAT\n  0.2 /\nTEMP\n  350.0 /\n"
           "SWOF\n  0.20 0.00 1.00 0.0\n  0.50 0.10 0.25 0.0\n  0.80 0.45 0.00 0.0\n  1.00 1.00 0.00 0.0 /\n"
           "DENSITY\n  850.0 1020.0 1.0 /\n"
           "PVDO\n  100.0 1.08 1.20\n  300.0 1.04 1.30 /\n"
           "PVTW\n  200.0 1.01 4.0e-5 0.5 0.0 /\n";
}

// The wells and schedule of a water flood along deadOilRow(5, 1, dz): the
// injector in the first cell on a water rate of 90 (BHP limit 400 bar), the
// producer in the last cell at 150 bar, over two schedule steps (10 and 10
// days, then 20 days).
inline std::string rowFloodSchedule()
{
    return R"(WELSPECS
  INJ  G  1 1 2000.0 /
  PROD G  5 1 2000.0 /
/
COMPDAT
  INJ  1 1 1 1 OPEN /
  PROD 5 1 1 1 OPEN /
/
WELLSTRE
  INJ 1.0 0.0 /
/
WCONINJE
  INJ WATER OPEN RATE 90.0 * 400.0 /
/
WCONPROD
  PROD OPEN BHP * * * * * 150.0 /
/
TSTEP
  10.0 10.0 /
TSTEP
  20.0 /
)";
}

// The water flood of deadOilRow(5, 1, 10) and rowFloodSchedule with a
// horizontal permeability of `permeability` mD instead of 200 (the truth
// and the first guess of the history-matching runs).
inline std::string rowFloodWithPermeability(double permeability)
{
    std::string deck = deadOilRow(5, 1, 10.0) + rowFloodSchedule();
    const std::string given = "PERMX\n  200.0 /\nPERMY\n  200.0 /";
    const std::string k = std::to_string(permeability);
    deck.replace(deck.find(given), given.size(), "PERMX\n  " + k + " /\nPERMY\n  " + k + " /");
    return deck;
}

} // namespace deck_text
