// The mapping chain between control values and optimiser variables: forward
// (controls to variables), backward (variables into the control records) and
// the mapping of gradients, stage by stage along mappingChain, with the
// concatenation of the control values and the gradient files.

#include <cmath>
#include <cstddef>
#include <fstream>
#include <iomanip>
#include <string>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/WrittenFile.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/DenseMatrix.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

namespace {

[[noreturn]] void unknownStage()
{
    fatalError(kExitInternalError, "Error: no existing type of mapping is defined.", "\n");
}

// These three codes share one mapping, with one variable per entry of variableGroups, so the
// forward, backward and gradient passes treat them alike.
bool isGroupStage(int code)
{
    return code == ControlSpaceReduction::kStageOrdup || code == ControlSpaceReduction::kStageMpe ||
           code == ControlSpaceReduction::kStageFaults;
}

OptimizationProblem& problemOf(const ControlSpaceReduction& reduction)
{
    if (reduction.problem == nullptr) failedCheck("ControlSpaceReduction: no problem has been stored");
    return *reduction.problem;
}

// A negative count becomes 0 here; a plain cast would wrap it to a huge length.
std::size_t size(int count)
{
    return static_cast<std::size_t>(count > 0 ? count : 0);
}

// Sets a minimum only: a longer vector passes, and its surplus entries are ignored by the
// products.
void requireLength(const std::vector<double>& v, std::size_t length, const char* what)
{
    if (v.size() < length)
        failedCheck(std::string("mapping chain: ") + what + " holds " + std::to_string(v.size()) +
                    " values, fewer than " + std::to_string(length));
}

// C := M x for the m x k matrix M (a member kept as it is) and x of k values.
void multiply(const std::vector<double>& M, int m, int k, const std::vector<double>& x, std::vector<double>& C,
              const char* what)
{
    // denseProduct receives bare pointers without lengths, so the three sizes are checked first.
    // The caller must have sized C to m values already.
    requireLength(M, size(m) * size(k), what);
    requireLength(x, size(k), "the operand vector");
    requireLength(C, size(m), "the result vector");
    denseProduct(1.0, 0.0, m, 1, k, M.data(), x.data(), C.data());
}

// Member i of a group, checked against the n control values.
std::size_t member(int i, std::size_t n)
{
    if (i < 0 || static_cast<std::size_t>(i) >= n)
        failedCheck("mapping chain: group member " + std::to_string(i) + " is not one of the " + std::to_string(n) +
                    " control values");
    return static_cast<std::size_t>(i);
}

} // namespace

// The input is taken by value, so a caller may pass the same vector as input and output, as the
// mapping stages do.
void applyLogScaleParameterization(const std::string& method, std::vector<double> in, std::vector<double>& out)
{
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (method == "forward")
            out[i] = std::log(in[i]);
        else if (method == "backward")
            out[i] = std::exp(in[i]);
        else
            fatalError(kExitInputError, "Error: unknown method ", method,
                       " for function applyLogScaleParameterization is chosen!\n\n");
    }
}

void writeGradientFile(std::vector<double> values, std::string name)
{
    const std::string file = OptimizationSettings::instance().outputPrefix + ".opt." + name + "_grad.dat";
    std::ofstream out(file, std::ios_base::trunc);
    if (!out) fatalError("\nError: file " + file + " could not be created!\n\n", kExitInputError);
    // Scientific format with 16 decimals gives 17 significant digits, enough to read back the same
    // double.
    out << std::scientific << std::setprecision(16);
    for (double v : values) out << v << "\n";
    closeWrittenFile(out, file);
}

void OptimizationProblem::getControlValues(std::vector<double>& out, bool mapped) const
{
    out.clear();
    // This concatenation order defines the control index used by pcaMean, the PCA matrices and the
    // group members. variablesToControls writes back in the same order, so the two loops must stay
    // in step.
    for (const ControlParameter& c : controls) out.insert(out.end(), c.values.begin(), c.values.end());
    const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    if (mapped && reduction.mappingActive) reduction.controlsToVariables(out);
}

// Replaces v stage by stage, so its length may shrink on the way: a PCA stage leaves pcaDimension
// values, a group stage one value per group.
void ControlSpaceReduction::controlsToVariables(std::vector<double>& v) const
{
    for (int code : mappingChain) {
        if (code == kStageLog) {
            applyLogScaleParameterization("forward", v, v);
        } else if (code == kStagePca) {
            requireLength(pcaMean, v.size(), "pcaMean");
            for (std::size_t i = 0; i < v.size(); ++i) v[i] -= pcaMean[i];
            std::vector<double> r(size(pcaDimension));
            multiply(pcaProjection, pcaDimension, static_cast<int>(v.size()), v, r, "pcaProjection");
            v = std::move(r);
        } else if (code == kStageFullSpacePca) {
            // The full-space projection acts on the way back and on gradients.
        } else if (isGroupStage(code)) {
            std::vector<double> r(variableGroups.size());
            for (std::size_t j = 0; j < variableGroups.size(); ++j) {
                double sum = 0.0;
                // The variable is the mean of its members. After a log stage this is the mean of
                // logarithms: controls 2 and 8 give ln 4, not ln 5. A control value outside the
                // groups has no influence.
                for (int i : variableGroups[j]) sum += v[member(i, v.size())];
                r[j] = sum / static_cast<double>(variableGroups[j].size());
            }
            v = std::move(r);
        } else {
            unknownStage();
        }
    }
}

// Walks the chain from its last stage to its first. X holds the optimiser variables and A the
// values in control space; for log followed by PCA, A becomes basis * X + mean and is then
// exponentiated. x must point to numberOfVariables() values.
void ControlSpaceReduction::variablesToControls(const double* x)
{
    OptimizationProblem& p = problemOf(*this);
    const int nv = numberOfVariables();
    const int n = p.variableCount;
    std::vector<double> X(x, x + size(nv));
    std::vector<double> A;
    for (auto stage = mappingChain.rbegin(); stage != mappingChain.rend(); ++stage) {
        const int code = *stage;
        if (code == kStageLog) {
            // An empty A means that no later stage has produced control-space values, so the
            // variables themselves are exponentiated. This needs one variable per control.
            if (A.empty() && n == nv)
                applyLogScaleParameterization("backward", X, A);
            else
                applyLogScaleParameterization("backward", A, A);
        } else if (code == kStagePca) {
            A.assign(size(n), 0.0);
            multiply(pcaBasis, n, nv, X, A, "pcaBasis");
            requireLength(pcaMean, size(n), "pcaMean");
            for (std::size_t i = 0; i < A.size(); ++i) A[i] += pcaMean[i];
        } else if (code == kStageFullSpacePca) {
            // Full-space mode keeps Nv = n.
            A.assign(size(n), 0.0);
            requireLength(pcaMean, size(n), "pcaMean");
            // The mean is removed before the projection and added back after it, so that only the
            // deviation from the mean is projected onto the subspace.
            for (std::size_t i = 0; i < X.size(); ++i) X[i] -= pcaMean[i];
            multiply(pcaFullProjection, n, n, X, A, "pcaFullProjection");
            for (std::size_t i = 0; i < A.size(); ++i) A[i] += pcaMean[i];
        } else if (isGroupStage(code)) {
            // Starts from the current control values so that those in no group, such as values
            // dropped for a zero gradient component, keep what they have.
            p.getControlValues(A, false);
            // When the chain starts with log, the log stage still follows in this reversed walk
            // and exponentiates A. Taking logarithms first makes the ungrouped values return to
            // themselves.
            if (mappingChain.front() == kStageLog) applyLogScaleParameterization("forward", A, A);
            requireLength(X, variableGroups.size(), "the variables");
            for (std::size_t j = 0; j < variableGroups.size(); ++j)
                for (int i : variableGroups[j]) A[member(i, A.size())] = X[j];
        } else {
            unknownStage();
        }
    }
    // Writing stops when A runs out, which leaves the remaining control values untouched.
    std::size_t next = 0;
    for (ControlParameter& c : p.controls)
        for (double& value : c.values) {
            if (next >= A.size()) return;
            value = A[next++];
        }
}

// Applies the chain rule along mappingChain. The control records must still hold the point at
// which g was computed, because the log factor and the penalty are read from them. out needs room
// for one entry per variable.
void ControlSpaceReduction::gradientToVariables(std::vector<double> g, double* out)
{
    if (multiModalUpdate) pcaMultiModal();
    const OptimizationSettings& s = OptimizationSettings::instance();
    const OptimizationProblem& p = problemOf(*this);
    const int nv = numberOfVariables();
    const int length = static_cast<int>(g.size());
    std::vector<double> r;
    for (int code : mappingChain) {
        if (code == kStageLog) {
            // dJ/d ln u = u dJ/du.
            std::vector<double> u;
            p.getControlValues(u, false);
            requireLength(u, g.size(), "the control values");
            // The log stage scales g in place, while the other mapping stages write their result
            // into r. For u = 200 and dJ/du = 0.01 the component becomes 2.
            for (std::size_t i = 0; i < g.size(); ++i) g[i] *= u[i];
        } else if (code == kStagePca) {
            r.assign(size(nv), 0.0);
            multiply(pcaBasisTransposed, nv, length, g, r, "pcaBasisTransposed");
            // Adds the derivative of pcaPenaltyWeight times the sum of xi[j] squared. The current
            // controls are sent through the forward chain to obtain xi, since the records hold
            // control values and not variables.
            if (pcaPenaltyActive) {
                std::vector<double> xi;
                p.getControlValues(xi, false);
                controlsToVariables(xi);
                requireLength(xi, r.size(), "the variables");
                for (std::size_t j = 0; j < r.size(); ++j) r[j] += 2.0 * pcaPenaltyWeight * xi[j];
            }
            if (s.outputPca) writeGradientFile(r, "PCA");
        } else if (code == kStageFullSpacePca) {
            r.assign(size(nv), 0.0);
            // The matrix is applied without transposing it, which agrees with the chain rule for a
            // symmetric projection.
            multiply(pcaFullProjection, length, length, g, r, "pcaFullProjection");
        } else if (isGroupStage(code)) {
            r.assign(size(nv), 0.0);
            for (std::size_t j = 0; j < variableGroups.size() && j < r.size(); ++j)
                for (int i : variableGroups[j]) r[j] += g[member(i, g.size())];
            if (s.outputMpeGradient) writeGradientFile(r, "mpe");
        } else {
            unknownStage();
        }
    }
    // r stays empty when no matrix or group stage ran; the scaled g is then the result.
    if (!r.empty()) g = std::move(r);
    for (std::size_t i = 0; i < g.size(); ++i) out[i] = g[i];
}
