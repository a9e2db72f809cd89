#pragma once
// How one assembly forms the derivatives of the connection fluxes; chosen by
// the caller of the assembly and handed down with it.
//
//   kAutomaticDifferentiation  every derivative stays in the residual's AD
//                              entries (the replays whose controls enter the
//                              fluxes, the Jacobian dump, the tests);
//   kDenseWhereAllowed         the Newton step's own assembly for a linear
//                              system that reads the reservoir's connection
//                              flux blocks, and the adjoint's replays, which
//                              add the blocks into the residual afterwards:
//                              the dense route where every connection
//                              qualifies (Reservoir.h), the AD route
//                              otherwise.

enum class FluxRoute {
    kAutomaticDifferentiation,
    kDenseWhereAllowed,
};
