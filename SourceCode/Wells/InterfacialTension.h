#pragma once
// Interfacial tensions of the drift-flux model of multisegment wells, from
// oilfield correlations in field units (psia, degrees Fahrenheit, dyn/cm),
// returned in N/m with the derivatives of pressure and temperature.
//
// Inputs: pressure P in bar (p = 14.50377 P psia), temperature T in K
// (T_F = 1.8 T - 459.67).
//
// Gas-oil (dead-oil tension corrected for dissolved gas):
//   API = 141.5 / gamma_o - 131.5
//   sigma68 = 39.0 - 0.2571 API,  sigma100 = 37.5 - 0.2571 API   (dyn/cm)
//   sigma_d = sigma68 for T_F <= 68, sigma100 for T_F >= 100, linear between
//   sigma = (1 - 0.024 p^0.45) sigma_d, at least 0.001 N/m
// Gas-water:
//   sigma74 = 75.0 - 1.108 p^0.349,  sigma280 = 53.0 - 0.1048 p^0.637
//   sigma = sigma74 for T_F <= 74, sigma280 for T_F >= 280, linear between,
//   at least 0.001 N/m
// The floor keeps a tension positive where a correlation would fall below
// it (far beyond its pressure range); there the tension is a constant.
//
// Pure functions on the calling thread's AD workspace.

#include "ovrix/ADscalar.h"

// Smallest tension either correlation returns, N/m.
constexpr double kMinimumTension = 0.001;

// gamma_o: the oil's specific gravity (a constant of the evaluation).
void gasOilTension(const ovrix::ADscalar& pressure, const ovrix::ADscalar& temperature, double oilSpecificGravity,
                   ovrix::ADscalar& tension);
void gasWaterTension(const ovrix::ADscalar& pressure, const ovrix::ADscalar& temperature, ovrix::ADscalar& tension);
