// The MULTI_MODAL correction of the reduced-space PCA.
//
// With m the log-controls, ξ their PCA variables and a Gaussian mixture of K
// modes (means μ_k, deviations σ_k, weight γ of Regularization), every
// outer step computes per control value, with d_ik = m_i - μ_k and
// φ_ik = exp(-d_ik² / (2 σ_k²)),
//     f_i = Σ_k φ_ik d_ik / (σ_k³ √(2π)),
//     e_i = Σ_k φ_ik (σ_k² - d_ik²) / (σ_k⁵ √(2π)),
// and the damped Newton factors D_i = s_i / (γ e_i / 2 + 1).  The basis rows
// are scaled by D_i and the mean becomes m + D (mean - m - γ f / 2); the
// reconstruction c = B ξ + mean is the next m.  A step s_i (initially
// multiModalInitialStep) is halved while its squared distance (m_i - c_i)²
// grows against the previous outer step.  The outer steps end when
// Σ (m_i - c_i)² falls below multiModalTolerance, after
// kMultiModalMaxIterations steps, or at a non-finite distance, which keeps
// the basis and mean of the step before.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/DenseMatrix.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Problem/Regularization.h"

namespace {

// √(2π) as the mixture terms use it.
constexpr double kSqrtTwoPi = 2.5066282746310002;

// f and e of the header's formulas at the log-controls m.
void mixtureTerms(const std::vector<double>& m, const Regularization& reg, std::vector<double>& f,
                  std::vector<double>& e)
{
    const std::size_t modes = std::min(reg.modeMeans.size(), reg.modeDeviations.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        double fi = 0.0;
        double ei = 0.0;
        for (std::size_t k = 0; k < modes; ++k) {
            const double sigma = reg.modeDeviations[k];
            const double d = m[i] - reg.modeMeans[k];
            const double phi = std::exp(-d * d / (2.0 * sigma * sigma));
            fi += phi * d / (sigma * sigma * sigma * kSqrtTwoPi);
            ei += phi * (sigma * sigma - d * d) / (sigma * sigma * sigma * sigma * sigma * kSqrtTwoPi);
        }
        f[i] = fi;
        e[i] = ei;
    }
}

void requireLength(const std::vector<double>& v, std::size_t length, const char* what)
{
    if (v.size() < length)
        failedCheck(std::string("MULTI_MODAL correction: ") + what + " holds " + std::to_string(v.size()) +
                    " values, fewer than " + std::to_string(length));
}

} // namespace

void ControlSpaceReduction::pcaMultiModal()
{
    const Regularization& reg = Regularization::instance();
    if (problem == nullptr) failedCheck("ControlSpaceReduction::pcaMultiModal: no problem has been stored");
    LogChannel& log = Logger::instance().channel(kErrorLevel);

    if (pcaBasisUncorrected.empty()) {
        pcaBasisUncorrected = pcaBasis;
        pcaMeanUncorrected = pcaMean;
    }
    // m and ξ of the current controls, under the basis in force.
    std::vector<double> m;
    problem->getControlValues(m, false);
    applyLogScaleParameterization("forward", m, m);
    std::vector<double> xi;
    problem->getControlValues(xi, false);
    controlsToVariables(xi);

    pcaBasis = pcaBasisUncorrected;
    pcaMean = pcaMeanUncorrected;
    const std::size_t n = m.size();
    const int nv = numberOfVariables();
    const std::size_t columns = static_cast<std::size_t>(nv > 0 ? nv : 0);
    requireLength(pcaBasis, n * columns, "pcaBasis");
    requireLength(pcaMean, n, "pcaMean");
    requireLength(xi, columns, "the variables");

    const double gamma = reg.multiModalWeight;
    std::vector<double> f(n), e(n), steps(n), factors(n), c(n), delta(n), previousDelta(n);
    std::vector<char> active(n);
    std::vector<double> basisBefore;
    std::vector<double> meanBefore;
    double norm = 0.0;
    int t = 1;
    bool completed = true;
    for (;; ++t) {
        mixtureTerms(m, reg, f, e);
        basisBefore = pcaBasis;
        meanBefore = pcaMean;
        steps.assign(n, multiModalInitialStep);
        active.assign(n, 1);
        std::size_t changes = n;
        for (;;) {
            for (std::size_t i = 0; i < n; ++i) factors[i] = steps[i] / (0.5 * gamma * e[i] + 1.0);
            // D B and m + D (mean - m - γ f / 2): D is diagonal, so rows scale.
            for (std::size_t j = 0; j < columns; ++j)
                for (std::size_t i = 0; i < n; ++i) pcaBasis[i + j * n] *= factors[i];
            for (std::size_t i = 0; i < n; ++i) {
                pcaMean[i] -= 0.5 * gamma * f[i] + m[i];
                pcaMean[i] *= factors[i];
                pcaMean[i] += m[i];
            }
            c.assign(pcaMean.begin(), pcaMean.begin() + static_cast<std::ptrdiff_t>(n));
            denseProduct(1.0, 1.0, static_cast<int>(n), 1, nv, pcaBasis.data(), xi.data(), c.data());
            norm = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                delta[i] = (m[i] - c[i]) * (m[i] - c[i]);
                norm += delta[i];
            }
            if (t == 1 || changes == 0) break;
            changes = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (!active[i]) continue;
                if (delta[i] > previousDelta[i]) {
                    steps[i] *= 0.5;
                    ++changes;
                } else {
                    active[i] = 0;
                }
            }
            pcaBasis = basisBefore;
            pcaMean = meanBefore;
            log << " chk_norm = " << norm << ", non_zero_counter = " << changes << "\n";
        }
        if (!std::isfinite(norm)) {
            // A NaN or infinite distance would spread into the basis: the
            // step is dropped and the correction ends.
            pcaBasis = basisBefore;
            pcaMean = meanBefore;
            log << "Warning: MULTI_MODAL correction of the PCA stopped at step " << t << ": norm = " << norm
                << "; the basis and mean of the step before are kept!\n";
            completed = false;
            break;
        }
        m = c;
        previousDelta = delta;
        log << "PCA corrected by MULTI_MODAL: norm = " << norm << " (in " << t << " steps)\n";
        if (norm < multiModalTolerance) break;
        if (t >= kMultiModalMaxIterations) {
            log << "Warning: MULTI_MODAL correction of the PCA stopped after " << t << " steps: norm = " << norm
                << " is not below the tolerance " << multiModalTolerance << "!\n";
            break;
        }
    }
    if (completed) log << "PCA corrected by MULTI_MODAL: norm = " << norm << " (in " << t << " steps)\n";
    log << std::flush;

    // Bᵀ, then P = (BᵀB)⁻¹ Bᵀ.
    pcaBasisTransposed.assign(columns * n, 0.0);
    for (std::size_t j = 0; j < columns; ++j)
        for (std::size_t i = 0; i < n; ++i) pcaBasisTransposed[j + i * columns] = pcaBasis[i + j * n];
    std::vector<double> gram;
    blasMatrixProduct(false, 1.0, 0.0, static_cast<int>(n), nv, pcaBasis, gram);
    std::vector<double> gramInverse;
    luFactorAndInvert(nv, std::move(gram), gramInverse);
    pcaProjection.assign(columns * n, 0.0);
    denseProduct(1.0, 0.0, nv, static_cast<int>(n), nv, gramInverse.data(), pcaBasisTransposed.data(),
                 pcaProjection.data());
}
