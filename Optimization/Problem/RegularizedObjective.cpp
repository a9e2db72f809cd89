// The terms that turn the data misfit of a history match into the objective
// the optimiser sees: the misfit measured in the reduced space of the PCA on
// data, the prior misfit of the log-controls (the quadratic form of the
// regularisation matrix plus the Gaussian-mixture term of MULTI_MODAL), the
// damping of the data misfit, the gradient of the prior misfit, and the
// regularisation files.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iomanip>
#include <string>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/DenseMatrix.h"
#include "Optimization/Problem/Objectives.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/Regularization.h"

namespace {

// √(2π) of the normal densities of the mixture.
constexpr double kSqrtTwoPi = 2.5066282746310002;

std::size_t count(int n)
{
    return static_cast<std::size_t>(n > 0 ? n : 0);
}

void requireLength(std::size_t length, std::size_t needed, const std::string& what)
{
    if (length < needed)
        failedCheck(what + " holds " + std::to_string(length) + " values, fewer than " + std::to_string(needed));
}

// The mixture term of MULTI_MODAL applies while its weight is not 0 and the
// PCA correction does not take the modes over.
bool mixtureApplies(const Regularization& reg)
{
    return reg.multiModalWeight != 0.0 && !ControlSpaceReduction::instance().multiModalUpdate;
}

// The mixture density of the modes at the log-control x, the sum over the
// modes of φ / (σ √(2π)) with φ = exp(-(x - μ)² / (2σ²)), and its
// derivative, the sum of -(x - μ) φ / (σ³ √(2π)).
void mixtureAt(const Regularization& reg, double x, double& density, double& derivative)
{
    density = 0.0;
    derivative = 0.0;
    const std::size_t modes = std::min(reg.modeMeans.size(), reg.modeDeviations.size());
    for (std::size_t j = 0; j < modes; ++j) {
        const double sigma = reg.modeDeviations[j];
        const double e = x - reg.modeMeans[j];
        const double phi = std::exp(-e * e / (2.0 * sigma * sigma)) / (sigma * kSqrtTwoPi);
        density += phi;
        derivative -= e * phi / (sigma * sigma);
    }
}

// x := the natural logarithms of the n control values, checked against the
// prior and the regularisation matrix.
std::vector<double> logControls(const Regularization& reg)
{
    if (reg.problem == nullptr) failedCheck("Regularization: no problem has been stored");
    const std::size_t n = reg.problem->permCells.size();
    std::vector<double> u;
    reg.problem->getControlValues(u, false);
    requireLength(u.size(), n, "Regularization: the control values");
    u.resize(n);
    requireLength(reg.problem->initialControlValues.size(), n, "Regularization: the prior control vector");
    if (reg.regularizationMatrix.size() != n * n)
        failedCheck("Regularization: the regularisation matrix holds " +
                    std::to_string(reg.regularizationMatrix.size()) + " values, not " + std::to_string(n) + " x " +
                    std::to_string(n));
    std::vector<double> x;
    applyLogScaleParameterization("forward", std::move(u), x);
    return x;
}

// Wd := W (scale (x - x0)) for the symmetric n x n matrix W; d gets
// scale (x - x0).
void weightedDeviation(const Regularization& reg, const std::vector<double>& x, double scale, std::vector<double>& d,
                       std::vector<double>& Wd)
{
    const std::size_t n = x.size();
    d.resize(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = scale * (x[i] - reg.problem->initialControlValues[i]);
    Wd.assign(n, 0.0);
    if (n > 0)
        denseProduct(1.0, 0.0, static_cast<int>(n), 1, static_cast<int>(n), reg.regularizationMatrix.data(), d.data(),
                     Wd.data());
}

} // namespace

// ---- Data-space misfit ---------------------------------------------------------------

void Objectives::dataPcaMisfit(std::vector<double>& values)
{
    ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    const std::size_t D = count(csr.dataCount);
    const std::size_t K = count(csr.dataPcaDimension);
    requireLength(values.size(), 1, "Objectives::dataPcaMisfit: the objective vector");
    requireLength(csr.simulatedData.size(), D, "Objectives::dataPcaMisfit: the simulated data");
    requireLength(csr.observedData.size(), D, "Objectives::dataPcaMisfit: the observed data");
    requireLength(csr.dataPcaProjection.size(), K * D, "Objectives::dataPcaMisfit: the data projection");
    requireLength(csr.dataPcaSingularValues.size(), K, "Objectives::dataPcaMisfit: the data singular values");

    // The saturation blocks follow the well data; an unmeasured saturation
    // carries the marker in both vectors and is neither transformed nor
    // compared.
    const std::size_t saturationStart =
        csr.observedDataOffsets.empty() ? D : std::min(D, count(csr.observedDataOffsets.front()));
    csr.dataValues.assign(csr.simulatedData.begin(), csr.simulatedData.begin() + static_cast<std::ptrdiff_t>(D));
    std::vector<double> d(D, 0.0);
    for (std::size_t i = 0; i < D; ++i) {
        if (i >= saturationStart && csr.observedData[i] == ControlSpaceReduction::kUnmeasuredSaturation) continue;
        double& v = csr.dataValues[i];
        if (csr.dataPcaLogScale) {
            if (v == 0.0) v = csr.dataLogFloor;
            else if (v < 0.0) v = -v;
            d[i] = std::log(v) - csr.observedData[i];
        } else {
            d[i] = v - csr.observedData[i];
        }
    }
    csr.dataCoefficients.assign(K, 0.0);
    if (K > 0 && D > 0)
        denseProduct(1.0, 0.0, static_cast<int>(K), 1, static_cast<int>(D), csr.dataPcaProjection.data(), d.data(),
                     csr.dataCoefficients.data());
    double misfit = 0.0;
    for (std::size_t j = 0; j < K; ++j)
        misfit += csr.dataPcaSingularValues[j] * csr.dataCoefficients[j] * csr.dataCoefficients[j];
    csr.dataObjectiveRaw = values[0];
    values[0] = misfit;
}

// ---- Prior misfit and damping ----------------------------------------------------------

void Regularization::addRegularizationToObjective(std::vector<double>& values)
{
    requireLength(values.size(), 1, "Regularization::addRegularizationToObjective: the objective vector");
    const std::vector<double> x = logControls(*this);
    std::vector<double> d;
    std::vector<double> Wd;
    weightedDeviation(*this, x, 1.0, d, Wd);
    double prior = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) prior += d[i] * Wd[i];
    if (mixtureApplies(*this)) {
        // Each control value adds 2w minus w times the mixture density.
        double density = 0.0;
        double derivative = 0.0;
        for (double xi : x) {
            mixtureAt(*this, xi, density, derivative);
            prior += 2.0 * multiModalWeight - multiModalWeight * density;
        }
    }
    dataMisfit = values[0];
    priorMisfit = prior;
    values[0] = dampingFactor * values[0] + prior;
    totalObjective = values[0];
}

void Regularization::updateDampingFactor(int gradientEvaluation)
{
    // Without measurements there is no normalised objective: the data
    // misfit keeps its full weight.
    if (measurementCount <= 0) {
        dampingFactor = 1.0;
        totalObjective = dataMisfit + priorMisfit;
        return;
    }
    const int period = dampingFrequency + 1;
    const double normalized = (priorMisfit + dataMisfit) / static_cast<double>(measurementCount);
    if (gradientEvaluation == 0 || (period > 0 && gradientEvaluation % period == 0)) {
        normalizedObjective = normalized;
        dampingFactor = normalized > dampingBound ? static_cast<double>(dampingNumerator) / normalized : 1.0;
        totalObjective = dataMisfit * dampingFactor + priorMisfit;
    }
    if (dampingFactor == 1.0) normalizedObjective = normalized;
}

void Regularization::regularizedObjective(std::vector<double>& g)
{
    const OptimizationSettings& settings = OptimizationSettings::instance();
    const std::vector<double> x = logControls(*this);
    const std::size_t n = x.size();
    // The gradient is taken with respect to the n log-controls; a shorter
    // one (optimiser variables of a reduced space) cannot take the prior's
    // gradient.
    requireLength(g.size(), n, "Regularization::regularizedObjective: the gradient");
    std::vector<double> d;
    std::vector<double> r;
    weightedDeviation(*this, x, 2.0, d, r);
    if (mixtureApplies(*this)) {
        double density = 0.0;
        double derivative = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            mixtureAt(*this, x[i], density, derivative);
            r[i] -= multiModalWeight * derivative;
        }
    }

    const int ng = settings.gradientCount;
    updateDampingFactor(ng);

    const std::string& prefix = settings.outputPrefix;
    if (settings.outputRegularizationGradient) {
        std::ofstream out(prefix + ".opt.reg_grad.dat", std::ios_base::trunc);
        if (out) {
            out << std::scientific;
            for (std::size_t i = 0; i < n; ++i) out << g[i] << "   " << r[i] << "\n";
        }
    }
    for (std::size_t i = 0; i < n; ++i) g[i] = dampingFactor * g[i] + r[i];

    if (dampingActive && ng != settings.maxIterations) {
        std::ofstream out(prefix + ".opt.damp.dat", std::ios_base::app);
        if (out)
            out << std::fixed << std::setprecision(8) << ng << "   " << "O_m = " << priorMisfit
                << "  O_d = " << dataMisfit << "  O(m) = " << totalObjective << "  damp_F = " << dampingFactor
                << "  O_N(m) = " << normalizedObjective << "\n";
    }
    if (settings.outputRegularizationObjective) {
        const std::string file = prefix + ".opt.reg_obj.dat";
        if (ng == 0) {
            std::ofstream emptied(file, std::ios_base::trunc);
        }
        std::ofstream out(file, std::ios_base::app);
        if (out) out << std::fixed << std::setprecision(8) << dataMisfit << "    " << priorMisfit << "\n";
    }
}

void Regularization::regularizedGradientToVariables(std::vector<double> dJdu, double* out)
{
    const OptimizationSettings& settings = OptimizationSettings::instance();
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    const auto copyOut = [out](const std::vector<double>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
    };
    if (!settings.useRegularization) {
        if (reduction.mappingActive) reduction.gradientToVariables(std::move(dJdu), out);
        else copyOut(dJdu);
        return;
    }
    if (reduction.pcaFullSpace) {
        // Full-space PCA keeps the n log-controls as variables: the prior's
        // gradient joins the filtered gradient.
        std::vector<double> g(count(reduction.numberOfVariables()), 0.0);
        reduction.gradientToVariables(std::move(dJdu), g.data());
        regularizedObjective(g);
        copyOut(g);
        return;
    }
    // Every other chain: the prior's gradient joins the gradient with
    // respect to the log-controls, before the chain maps it (a reduced PCA,
    // also under the MULTI_MODAL correction, has fewer variables than
    // control values).
    if (problem == nullptr) failedCheck("Regularization: no problem has been stored");
    std::vector<double> u;
    problem->getControlValues(u, false);
    requireLength(u.size(), dJdu.size(), "Regularization::regularizedGradientToVariables: the control values");
    for (std::size_t i = 0; i < dJdu.size(); ++i) dJdu[i] *= u[i];
    regularizedObjective(dJdu);
    for (std::size_t i = 0; i < dJdu.size(); ++i) dJdu[i] /= u[i];
    if (reduction.mappingActive) reduction.gradientToVariables(std::move(dJdu), out);
    else copyOut(dJdu);
}
