#pragma once
// Row interpolators of the K-value look-ups with derivatives
// (KValueFluid's density, gradient and tie-line look-ups).  A row is n
// consecutive values; none of them checks its arguments.
//
//   lerpTableRows     out_i = lo_i + (hi_i - lo_i) t
//                     (table rows of doubles, t with derivatives:
//                     d out_i = (hi_i - lo_i) dt)
//   lerpADRows        out_i = a_i + (b_i - a_i) t       (out may be a)
//                     d out_i = da_i + t (db_i - da_i) + (b_i - a_i) dt
//   blendByDistances  lo_i = lo_i + (hi_i - lo_i) d_lo / (d_lo + d_hi)
//                     (product and quotient rules through all four)
//
// Weights of the look-ups (KValueDensityLookup.cpp): pressure
// tp = (p - P[p_lo]) / pressureStep, or (p - P[p_lo]) / (Penv - P[p_lo])
// where the node's envelope lies below P[p_hi] and its envelope row
// replaces the upper node; temperature tT = (T - T[t_lo]) /
// temperatureStep.  Outside the bracket they extrapolate linearly.

#include "ovrix/AD.h"

int lerpTableRows(const double* lo, const double* hi, const ovrix::ADscalar& t, int n, ovrix::ADscalar* out);
int lerpADRows(const ovrix::ADscalar* a, const ovrix::ADscalar* b, const ovrix::ADscalar& t, int n,
               ovrix::ADscalar* out);
// d: the two distances (d_lo, d_hi).
int blendByDistances(const ovrix::ADscalar* hi, const ovrix::ADscalar* d, int n, ovrix::ADscalar* lo);
