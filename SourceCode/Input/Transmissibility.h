#pragma once
// The permeability-dependent transmissibility of one two-point connection,
// the one formula of the grid's transmissibilities (Transmissibility.cpp)
// and of their update from permeability multipliers (the history match).
//
//   T = -TC * A1 * A2 / (0.5 L_a / (K_a M_a) + 0.5 L_b / (K_b M_b))
//
// A1 * A2: the face area, both factors of the first cell a; L: the cell
// lengths along the connection (m); K: the permeabilities (mD); M: the
// permeability multipliers, AD values whose derivatives T carries; TC
// converts mD * m to m3 * cP / (day * bar).  A side without permeability
// (K M = 0) closes the connection: T is 0, with the first-order derivative
// of the closed side's multiplier (the quotient form would give 0 * inf).
// The numerator is formed left to right, (-TC * A1) * A2.  Pure function:
// any thread.

#include "ovrix/AD.h"

inline constexpr double kTransmissibilityFactor = 0.00852671467191601;

// Writes T into `t` (value and derivatives).
void twoPointTransmissibility(double area1, double area2, double lengthA, double permA, const ovrix::ADscalar& multA,
                              double lengthB, double permB, const ovrix::ADscalar& multB, ovrix::ADscalar& t);
