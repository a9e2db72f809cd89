#pragma once
// Process-wide regularisation and history-matching settings.
//
// Holds what a history match needs beyond the control mapping of
// ControlSpaceReduction: the regularisation entries of OPTREG and the
// combined regularisation matrix, the multi-modal prior, the damping
// parameters and state, the data-weighing parameters, the number of history
// measurements, and the noise (MAKEHIST) and sample (MAKESMPL) parameters
// read by the drivers.  The optimisation input reader fills it; the program
// entry stores the problem in it before its set-up.  Main thread only.

#include <string>
#include <vector>

class OptimizationProblem;

class Regularization {
public:
    // The one object of the process, created on first use and destroyed at
    // process exit.
    static Regularization& instance();

    Regularization() = default;

    // Entry type codes (entryTypes).
    static constexpr int kCmReady = 0;
    static constexpr int kCmEnsemble = 1;
    static constexpr int kZeroOrder = 2;
    static constexpr int kFirstOrder = 3;
    static constexpr int kSecondOrder = 4;
    static constexpr int kMultiModal = 5;

    // Name of an entry type code; empty for an unknown code.
    static std::string entryTypeName(int code);

    // Set-up of the regularisation, run once by the program entry after the
    // problem is stored (without OPTREG REGPERM it does nothing): switches
    // the logarithm stage on (with a warning), stores the log initial
    // controls as the prior, and on the first call prints the damping sheet
    // (DAMP) and builds the matrices.  TRAN controls end the run (exit -1).
    void setupDamping();

    // regularizationMatrix W (n x n, n the controlled cells) := the sum over
    // the entries of weight times: CM_READY the inverse of the C_M file's
    // matrix; CM_ENSEMBLE the pseudo-inverse of the samples' covariance over
    // its leading singular directions; ZERO_ORDER I; FIRST_ORDER and
    // SECOND_ORDER I + DᵀD with D the first or second differences along the
    // axes of the grid whose sizes exceed 1 (at most two); MULTI_MODAL
    // nothing.  Fewer than two ensemble samples end the run naming REGPERM
    // (exit -1); files, grids and LAPACK failures end it with exit code 1.
    void buildMatrices();

    // ---- The regularised objective (RegularizedObjective.cpp) -------------
    // values[0] := dampingFactor O_d + O_m, with O_d the incoming values[0]
    // (kept in dataMisfit) and O_m (priorMisfit) = (x - x0)ᵀ W (x - x0) over
    // the log-controls x and the prior x0, plus, while the MULTI_MODAL weight
    // w is not 0 and multiModalUpdate is off, 2w - w (mixture density of the
    // modes at x_i) per control value.  totalObjective := values[0].
    void addRegularizationToObjective(std::vector<double>& values);
    // The gradient g of the first objective with respect to the n
    // log-controls (at least n values) becomes dampingFactor g + dO_m/dx
    // in its first n values, after the damping factor is recalculated for
    // gradient evaluation OptimizationSettings::gradientCount.  Writes
    // "<prefix>.opt.reg_grad.dat" (OPTFOUT GRAD_REG: incoming g and dO_m/dx),
    // appends to "<prefix>.opt.damp.dat" (DAMP, except at the last iteration)
    // and "<prefix>.opt.reg_obj.dat" (OBJ_REG, emptied at evaluation 0).
    // Files that cannot be opened are not written.  A gradient shorter than
    // n is a broken invariant of the caller.
    void regularizedObjective(std::vector<double>& g);
    // The damping rule: at evaluation 0 and every dampingFrequency + 1
    // evaluations, O_N = (O_m + O_d) / measurementCount and dampingFactor =
    // alpha_2 / O_N while O_N exceeds alpha_1, else 1; O_N follows the
    // misfits whenever the factor is 1.  Without measurements
    // (measurementCount 0) the factor is 1.
    void updateDampingFactor(int gradientEvaluation);
    // dJ/du (n values) mapped to the optimiser variables (out[0 .. Nv-1])
    // with the prior's gradient and the damping when regularisation is on:
    // under full-space PCA the prior's gradient joins the filtered gradient;
    // under every other chain it joins the gradient with respect to the
    // log-controls before the chain maps it, so that a reduced PCA (also
    // with the MULTI_MODAL correction) receives n values and hands Nv on.
    void regularizedGradientToVariables(std::vector<double> dJdu, double* out);

    // Writes the damping sheet on the level-0 channel.
    void reportDamping() const;
    // Writes the sheet of regularisation entry `index` on the level-0 channel.
    void report(int index) const;

    OptimizationProblem* problem = nullptr;

    // Regularisation entries (one element per REGPERM record in each vector).
    std::vector<int> entryTypes;
    std::vector<double> entryWeights;
    std::vector<int> entrySampleCounts;
    std::vector<int> entrySingularValueCounts;          // -1 = all
    std::vector<double> entryVarianceFractions;
    std::vector<std::string> entryFiles;
    std::vector<double> regularizationMatrix;           // n x n, column-major

    // Multi-modal prior.
    int modeCount = 0;
    double multiModalWeight = 0.0;
    std::vector<double> modeMeans;
    std::vector<double> modeDeviations;
    double weightContinuation = -1.0;                   // -1: not started
    int weightContinuationStep = 0;                     // direction, +1 or -1

    // The next weight of the steepest-descent optimiser's continuation:
    // 0.01 at the start, then up by the factor 10^0.3 at each call towards
    // 10 and back down towards 0.01, turning round at the ends.  The
    // multi-modal weight becomes it.  Returns the new weight.
    double advanceWeightContinuation();

    // Damping.
    bool dampingActive = false;
    double dampingBound = 1e20;                         // alpha_1
    int dampingNumerator = 5;                           // alpha_2
    double dampingFactor = 1.0;
    double normalizedObjective = 0.0;
    int measurementCount = 0;                           // HISTORY
    int maxSimulations = 200;
    int dampingFrequency = 0;
    double priorMisfit = 0.0;
    double dataMisfit = 0.0;
    double totalObjective = 0.0;

    // Data weighing.
    bool dataWeighingActive = false;
    double dataWeighingAlpha = 0.01;
    double dataWeighingStep = 0.01;
    int dataWeighingIterations = 25;

    // Sample making (MAKESMPL).
    std::string sampleInputRoot;
    std::string sampleOutputRoot;
    int sampleCount = 1;
    int firstSampleNumber = 1;
    bool samplesInLogScale = true;
    bool saveSamplesInLogScale = true;
    std::vector<double> sampleValues;

    // History noise (MAKEHIST NOISE and NOISESAT).
    double rateNoiseStd = 0.0;
    double pressureNoiseStd = 0.0;
    double rateNoiseStdMin = 0.0;
    double rateNoiseStdMax = 0.0;
    double gasSaturationNoiseStd = 0.0;
    double liquidSaturationNoiseStd = 0.0;
    bool saturationFilterActive = false;
    std::string saturationNoiseModel = "SIMPLE";        // "SIMPLE" or "REALISTIC"
};
