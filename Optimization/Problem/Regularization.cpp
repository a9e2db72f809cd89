/*
 * Prepares the regularisation of a history match and prints its settings. setupDamping checks that
 * regularisation can run, forces the controls into log space, stores the prior and then has the
 * matrix built; it needs the problem pointer set beforehand. It reads its switches from
 * OptimizationSettings and changes the shared ControlSpaceReduction object, so the control mapping
 * is affected beyond this class. The weight continuation keeps its position and direction in
 * members between calls, while the report methods only read members and write to the log.
 */
#include "Optimization/Problem/Regularization.h"

#include <cmath>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"

Regularization& Regularization::instance()
{
    static Regularization regularization;
    return regularization;
}

void Regularization::setupDamping()
{
    const OptimizationSettings& settings = OptimizationSettings::instance();
    if (!settings.useRegularization) return;
    if (problem == nullptr) failedCheck("Regularization::setupDamping: no problem has been stored");
    if (settings.propertyControlKind == kControlTRAN)
        fatalError(kExitInternalError, "Regularization has not been defined for TRAN controls yet!\n");
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
    // The prior below is stored as logarithms, so the control mapping has to work in log space
    // too; both flags are set only when the log scale was off.
    if (!reduction.logScale) {
        reduction.logScale = true;
        reduction.mappingActive = true;
        log << "Warning: Log-scale parameterization is activated as Regularization is chosen!" << std::endl;
    }
    // The prior: the initial controls in log space.
    std::vector<double> u;
    problem->getControlValues(u, false);
    applyLogScaleParameterization("forward", u, problem->initialControlValues);
    // A filled matrix marks the one-time part as done. The prior above is still rewritten on each
    // call, from the controls as they are at that moment.
    if (!regularizationMatrix.empty()) return;
    if (dampingActive) {
        log << "\nPerforming damping ..." << std::endl;
        log << "--------------------------------------------------\n";
        reportDamping();
    }
    buildMatrices();
}

double Regularization::advanceWeightContinuation()
{
    constexpr double kFirst = 0.01, kLowest = 0.01, kHighest = 10.0, kLogStep = 0.3;
    // Exactly -1.0 marks a continuation that has not started; the first call returns 0.01 without
    // taking a step.
    if (weightContinuation == -1.0) {
        weightContinuation = kFirst;
        weightContinuationStep = 1;
    } else {
        // Steps are equal in log10: going up from 0.01 gives 10^(-2 + 0.3), about 0.02, then about
        // 0.04. The lambda captures by reference, so it sees a changed direction.
        const auto next = [&]() { return std::pow(10.0, std::log10(weightContinuation) + kLogStep * weightContinuationStep); };
        double y = next();
        // From 10 the next step up would be about 19.95, so the direction flips and y is
        // recomputed as about 5.01. The end value is not used twice in a row.
        if (y > kHighest || y < kLowest) {
            weightContinuationStep = -weightContinuationStep;
            y = next();
        }
        weightContinuation = y;
    }
    multiModalWeight = weightContinuation;
    return weightContinuation;
}

std::string Regularization::entryTypeName(int code)
{
    switch (code) {
    case kCmReady: return "CM_READY";
    case kCmEnsemble: return "CM_ENSEMBLE";
    case kZeroOrder: return "ZERO_ORDER";
    case kFirstOrder: return "FIRST_ORDER";
    case kSecondOrder: return "SECOND_ORDER";
    case kMultiModal: return "MULTI_MODAL";
    default: return std::string();
    }
}

void Regularization::reportDamping() const
{
    Logger::instance().channel(kErrorLevel)
        << "Damping bound parameter (alpha_1):          " << dampingBound << "\n"
        << "Damping numerator parameter (alpha_2):      " << dampingNumerator << "\n"
        << "Max number of simulations:                  " << maxSimulations << "\n"
        << "Frequency of damping factor recalculations: " << dampingFrequency << "\n\n";
}

void Regularization::report(int index) const
{
    const std::size_t k = static_cast<std::size_t>(index);
    // The entry vectors run parallel, one element per entry. at() throws on an index outside them,
    // including a negative one, which becomes a huge unsigned value.
    const int type = entryTypes.at(k);
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "\nPerforming regularization ..." << std::endl;
    log << "--------------------------------------------------\n";
    log << "Type of regularization in use:   " << entryTypeName(type) << "\n";
    log << "Weight of regularization:        " << entryWeights.at(k) << "\n";
    if (type == kCmEnsemble) {
        log << "File path to build C_M:          " << entryFiles.at(k) << "\n";
        log << "Number of samples to build C_M:  " << entrySampleCounts.at(k) << "\n";
        if (entrySingularValueCounts.at(k) == -1)
            log << "Number of SV to build C_M^-1:    all\n";
        else
            log << "Number of SV to build C_M^-1:    " << entrySingularValueCounts.at(k) << "\n";
        log << "Percent of variance accounted:   " << entryVarianceFractions.at(k) * 100 << "%\n";
    } else if (type == kCmReady) {
        log << "File path to read C_M:           " << entryFiles.at(k) << "\n";
    } else if (type == kMultiModal) {
        log << "Number of modes:                 " << modeCount << "\n";
        log << "Distributions(s):                ";
        // Mean and deviation are paired by position, and the loop stops at the shorter vector;
        // modeCount does not limit it.
        for (std::size_t m = 0; m < modeMeans.size() && m < modeDeviations.size(); ++m)
            log << "(" << modeMeans[m] << ", " << modeDeviations[m] << ")   ";
        log << "\nSpace to perform:                ";
        const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
        if (csr.multiModalUpdate) {
            log << "PCA\n";
            log << "PCA update tolerance:            " << csr.multiModalTolerance << "\n";
            log << "Initial Newton step:             " << csr.multiModalInitialStep << "\n\n";
        } else {
            log << "Full Space\n\n";
        }
    }
    log << std::flush;
}
