#pragma once
// The black-oil PVT tables that the small decks of these tests share, as
// deck text: surface densities, live oil saturated from 50 to 300 bar (one
// undersaturated line at 400 bar) and dry gas.  Tests that compute
// expected values by hand from these tables say which lines they use.

#include <string>

namespace trux_test {

inline const std::string kBlackOilPvtTables = R"(DENSITY
  850.0 1020.0 0.9 /
PVTO
   20.0  50.0 1.10 1.50
   45.0 100.0 1.18 1.20
   70.0 150.0 1.26 1.00
   95.0 200.0 1.34 0.85
  120.0 250.0 1.42 0.75
  145.0 300.0 1.50 0.68
  145.0 400.0 1.48 0.72 /
PVDG
   50.0 0.0250 0.012
  100.0 0.0125 0.014
  150.0 0.0083 0.016
  200.0 0.0062 0.018
  250.0 0.0050 0.020
  300.0 0.0042 0.022 /
)";

}  // namespace trux_test
