#pragma once
// The drift-flux flow model of a connection between two nodes of a
// multisegment well (flow-model word "DF"): the total rate q is split into
// gas, oil and water rates that slip against each other.
//
// Gas against liquid (u the upstream end of q, D the lower and U the upper
// end, s_D = -1 when D is the `from` end, +1 otherwise; g = 1e5 x the
// fluid's gravity constant, m/s2):
//   C0 = A / (1 + (A - 1) ((S_g - B) / (1 - B))^2) for S_g > B, else A
//   D* = D_h sqrt(g (rho_L - rho_g) / sigma_gL),  Ku = Kutateladze table at D*
//   K  = 1.53 m / C0 (S_g <= a1), m Ku (S_g >= a2), linear between
//   v_c = (g sigma_gL,U (rho_L,U - rho_g,D))^(1/4)
//   Q_g = S_g,u C0_u q + s_D S_g,D (1 - S_g,U C0_U) C0_D K v_c A_U 86400 / Den,
//   Den = S_g,D C0_D sqrt(rho_g,D) + (1 - S_g,U C0_U) sqrt(rho_L,U)
// Oil against water (L the upstream end of the liquid Q_L = q - Q_g):
//   C0' = A (alpha_o <= B1), 1 (alpha_o >= B2), linear between
//   v_ow = m_ow (g sigma_ow (rho_w,U - rho_o,D) / rho_w,U^2)^(1/4)
//   Q_ow = 1.53 S_o,D S_w,U / (S_o,D + S_w,U) v_ow A_U 86400
//   QP_oil = alpha_o C0' Q_L + Q_ow,  QP_water = Q_L - QP_oil
// with m and m_ow the inclination factors of the upstream node and the
// parameter sets of WellOptions (by segment flow path).  A fourth root or
// square root of a quantity that is not positive (the liquid not denser
// than the gas, the water not denser than the oil, a tension of 0) gives no
// drift and no derivatives instead of a NaN.
//
// Tensions (InterfacialTension.h) at the upstream end of q:
// sigma_go, sigma_gw and sigma_ow = |sigma_go - sigma_gw|.
//
// Owned by its GenWell; used by the one thread that handles the well.

#include <vector>

#include "Wells/WellConnection.h"

class DriftFluxConnection : public WellConnection {
public:
    DriftFluxConnection(GenWell& well, std::pair<int, int> ends, int position);
    ~DriftFluxConnection() override = default;

    void computeFlow(int u) override;

    // Gas-oil tension for the well's oil (its specific gravity) and
    // gas-water tension, N/m, at pressure P (bar) and temperature T (K).
    void gasOilTension(const ovrix::ADscalar& pressure, const ovrix::ADscalar& temperature,
                       ovrix::ADscalar& tension) const;
    static void gasWaterTension(const ovrix::ADscalar& pressure, const ovrix::ADscalar& temperature,
                                ovrix::ADscalar& tension);
    // Piecewise-linear interpolation of x in the table (abscissae
    // ascending), constant (without derivatives) outside it.
    static void interpolateTable(const ovrix::ADscalar& x, const std::vector<double>& abscissae,
                                 const std::vector<double>& values, ovrix::ADscalar& result);

    // Per end (0 `from`, 1 `to`).
    ovrix::ADscalar liquidDensity[2];
    ovrix::ADscalar gasLiquidTension[2];
    ovrix::ADscalar profileParameter[2];

private:
    // Gas rate and its parts; the liquid rate and the oil-water split.
    void computeGasRate(int u, double tiltFactor);
    void computeLiquidRates(double oilWaterFactor);
    void computeComponentFluxes(int u);
    void computeEnergyFluxes(int u);

    // Ends of the evaluation: lower, upper, liquid upstream; orientation.
    int lower_ = 0;
    int upper_ = 1;
    int liquidEnd_ = 0;
    double orientation_ = -1.0;
    bool gasDrift_ = false;
    bool oilWaterDrift_ = false;

    ovrix::ADscalar gasOil_, gasWater_, oilWater_;
    ovrix::ADscalar diameterNumber_, kutateladze_, driftCoefficient_, characteristicVelocity_;
    ovrix::ADscalar advective_, denominator_, drift_, gasRate_, liquidRate_;
    ovrix::ADscalar oilFraction_, oilWaterVelocity_, oilWaterRate_, oilRate_, waterRate_;
    ovrix::ADscalar work_;
    double oilProfile_ = 1.0;
};
