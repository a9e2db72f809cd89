// The tie-line tabulation's flash engines over the two-phase compositional
// fluid and the gamma fluid.

#include "Fluids/TieLineFlashEngines.h"

#include <algorithm>

#include "FluidTables/ComponentData.h"
#include "FluidTables/CubicEOS.h"
#include "Fluids/CompositionalFluid.h"
#include "Fluids/GammaFluid.h"
#include "Fluids/LiPseudoCritical.h"
#include "Fluids/MultiPhaseFlash.h"

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

constexpr int kTwoPhases = 2;
constexpr int kFlashIterations = 100;
// The flash's reference phase is the liquid-like one: K = phase 0 / phase 1.
constexpr int kPhaseOrder[kTwoPhases] = {1, 0};

} // namespace

// The flash is sized for the hydrocarbon components alone and needs its owner set before the first
// split.
CompositionalTieLineFlash::CompositionalTieLineFlash(CompositionalFluid& owner)
    : fluid(owner), flash(std::make_unique<MultiPhaseFlash>(owner.hydrocarbonCount, kTwoPhases))
{
    flash->owner = &owner;
}

// Defined here because the header only declares MultiPhaseFlash, and the unique_ptr needs the
// complete type to delete it.
CompositionalTieLineFlash::~CompositionalTieLineFlash() = default;

void CompositionalTieLineFlash::wilsonKValues(double P, double T, double* K) { fluid.wilsonKValues(P, T, K); }

// The factor scales the substitution tolerance only: with 10, a tolerance of 1e-4 becomes 1e-3
// while Newton's stays unchanged. The iteration counts are dropped; the caller gets just the
// flash's result.
int CompositionalTieLineFlash::split(double P, double T, const double* z, double* K, double* x, double* nu,
                                     double ssiToleranceFactor)
{
    int ssiIterations = 0;
    int newtonIterations = 0;
    return flash->flash(kTwoPhases, P, T, z, kPhaseOrder, K, x, nu, ssiIterations, newtonIterations, true,
                        fluid.ssiTolerance * ssiToleranceFactor, fluid.newtonTolerance, true, kFlashIterations);
}

bool CompositionalTieLineFlash::isLiquidLike(double P, double T, const std::vector<double>& z)
{
    return fluid.isLiquidLike(P, T, z);
}

// The work vectors get their nc entries once here, and split refills them without resizing.
GammaTieLineFlash::GammaTieLineFlash(GammaFluid& owner)
    : fluid(owner),
      midpoint(sz(owner.nc), 0.0),
      kValues(sz(owner.nc), 0.0),
      liquid(sz(owner.nc), 0.0),
      vapour(sz(owner.nc), 0.0)
{
}

void GammaTieLineFlash::wilsonKValues(double P, double T, double* K)
{
    ::wilsonKValues(fluid.componentData, fluid.nc, P, T, K);
}

// Works on copies in the member vectors, because phaseSplit takes vectors where this interface
// passes raw arrays. z needs only nc - 2 entries, whereas K holds nc and x holds 2 nc.
int GammaTieLineFlash::split(double P, double T, const double* z, double* K, double* x, double* nu, double)
{
    const int nc = fluid.nc;
    // Gamma coordinate k is the midpoint fraction of component
    // gammaComponents[k]; the closing pair's entries are not read.
    std::fill(midpoint.begin(), midpoint.end(), 0.0);
    // With nc = 5 this places z[0] to z[2] and leaves two midpoint entries at zero.
    for (int k = 0; k + kTwoPhases < nc; ++k) midpoint[sz(fluid.gammaComponents[sz(k)])] = z[k];
    std::copy_n(K, nc, kValues.begin());
    std::fill(liquid.begin(), liquid.end(), 0.0);
    std::fill(vapour.begin(), vapour.end(), 0.0);
    int newtonIterations = 0;
    const int result = fluid.phaseSplit(P, T, midpoint, kValues, liquid, vapour, newtonIterations);
    // Every negative result becomes -1, and the return comes before the copies back, so the
    // caller's K, x and nu keep their values.
    if (result < 0) return -1;
    std::copy_n(kValues.begin(), nc, K);
    for (int i = 0; i < nc; ++i) {
        // Vapour goes first as phase 0 and liquid second, which matches K as phase 0 over phase 1.
        x[i] = vapour[sz(i)];
        x[nc + i] = liquid[sz(i)];
    }
    // The split's tie-line has the point as its midpoint.
    nu[0] = 0.5;
    nu[1] = 0.5;
    return result;
}

bool GammaTieLineFlash::isLiquidLike(double, double T, const std::vector<double>& z)
{
    // A temperature below the pseudo-critical one of z counts as liquid-like; pressure plays no
    // part.
    return T < liPseudoCriticalTemperature(fluid.componentData, fluid.nc, [&](int i) { return z[sz(i)]; });
}
