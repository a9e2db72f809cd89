#pragma once
// The residual rows of the flash Newton methods (MultiPhaseFlash and the
// negative flash), written once.  n listed phases list[0 .. n-1] (list[0]
// the reference), nc components; x and f are phase-major (phase p,
// component i at p nc + i), beta by phase index, z the overall mole
// fractions (constants).  `mask` (np nc ints, entry p nc + i, or null for
// all admitted) admits component i of phase p.  Rows, in this order:
//   for every component i, for every admitted listed phase q after the
//   first admitted one p:            f(p, i) - f(q, i);
//   for every component some listed phase admits:
//                                    z_i - sum_admitted x(list[j], i) beta(list[j]);
//   for k = 1 .. n-1:                sum_i [x(list[0], i) - x(list[k], i)] over admitted terms.
// With every entry admitted: (n - 1) nc + nc + (n - 1) rows, the count of
// unknowns.  Returns the number of rows written into `rows`.

#include "ovrix/AD.h"

int assembleEquilibriumResiduals(int n, const int* list, int nc, const ovrix::ADscalar* x, const ovrix::ADscalar* f,
                                 const ovrix::ADscalar* beta, const double* z, const int* mask,
                                 ovrix::ADscalar* rows);
