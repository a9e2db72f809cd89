#pragma once
// The two engines through which the tie-line tabulation (CSAT/
// CSAT_Interpolation.h) computes tie-lines:
//   CompositionalTieLineFlash  the two-phase flash (MultiPhaseFlash) of a
//                              CompositionalFluid with that fluid's equation
//                              of state and flash settings; z is an overall
//                              composition;
//   GammaTieLineFlash          the gamma fluid's phase split: z is a gamma
//                              point (its first nc - 2 entries, the midpoint
//                              fractions of the fluid's gammaComponents), the
//                              tie-line the one whose midpoint it is (both
//                              fractions 0.5).
// Each engine belongs to the fluid of one thread and keeps its own work
// storage, sized at construction.  The fluid must outlive its engine.

#include <memory>
#include <vector>

#include "CSAT/TieLineFlash.h"

class CompositionalFluid;
class GammaFluid;
class MultiPhaseFlash;

class CompositionalTieLineFlash : public TieLineFlash {
public:
    explicit CompositionalTieLineFlash(CompositionalFluid& fluid);
    ~CompositionalTieLineFlash() override;

    void wilsonKValues(double P, double T, double* K) override;
    // MultiPhaseFlash from K (updated), SSI tolerance the fluid's times the
    // factor, the fluid's Newton tolerance, at most 100 iterations.
    int split(double P, double T, const double* z, double* K, double* x, double* nu,
              double ssiToleranceFactor) override;
    bool isLiquidLike(double P, double T, const std::vector<double>& z) override;

private:
    CompositionalFluid& fluid;
    std::unique_ptr<MultiPhaseFlash> flash;
};

class GammaTieLineFlash : public TieLineFlash {
public:
    explicit GammaTieLineFlash(GammaFluid& fluid);

    void wilsonKValues(double P, double T, double* K) override;
    // GammaFluid::phaseSplit; the tolerance factor is not used.
    int split(double P, double T, const double* z, double* K, double* x, double* nu,
              double ssiToleranceFactor) override;
    // Li's rule on the fluid's component data.
    bool isLiquidLike(double P, double T, const std::vector<double>& z) override;

private:
    GammaFluid& fluid;
    std::vector<double> midpoint, kValues, liquid, vapour;
};
