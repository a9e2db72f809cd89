#pragma once
// Process-wide control-space re-parameterisation state.
//
// Holds everything that turns the control values of the optimisation problem
// into the optimiser's variables and back: the mapping stages, the matrices
// and index lists they use, and the settings of OPTMAP, OPTREG and OPTFOUT.
// The keyword handlers fill the settings while the optimisation input is
// read; the program entry stores the problem in it before its set-up.  Dense
// matrices are column-major vectors of doubles.  Main thread only.

#include <array>
#include <string>
#include <utility>
#include <vector>

class OptimizationProblem;

// out := ln of every value of in ("forward") or exp of it ("backward"); any
// other method ends the run (exit code 1) at the first value, so an empty
// input never fails.
void applyLogScaleParameterization(const std::string& method, std::vector<double> in, std::vector<double>& out);

// Writes values, one per line in scientific notation with 16 digits after
// the point, to "<output prefix>.opt.<name>_grad.dat" (replacing an old
// file).  A file that cannot be created or written ends the run (exit
// code 1).
void writeGradientFile(std::vector<double> values, std::string name);

// Magnitude class of a gradient component: ceil(kp ln(1 + |v|) / ln(1 +
// |largest|)) for v > 0, else -ceil(kn ln(1 + |v|) / ln(1 + |smallest|)).
int gradientMagnitudeClass(double v, double largest, double smallest, int kp, int kn);

// The GRAD_SPATIAL grouping over explicit tables: `connectedCells[j]` are
// the cells of control value j (its own first), `controlOfCell[c]` the
// control value of cell c (-1 for none).  Fills `variableOfControl` and
// `groups` as ControlSpaceReduction::multiscaleReduceByGradientSpatial does.
void groupBySpatialGradient(const std::vector<double>& g, const std::vector<std::vector<int>>& connectedCells,
                            const std::vector<int>& controlOfCell, std::vector<int>& variableOfControl,
                            std::vector<std::vector<int>>& groups);

// Steps of a multiscale reduction after the gradient g of the objective
// (dJ/du, n values): positive components below mpeParameter1 times the
// largest one and negative ones below mpeParameter2 times the signed
// smallest one become 0, the criterion of mpeCriterion groups the values
// (an unknown criterion ends the run, exit 1), and the variables are named
// "mpe...".
void applyMultiscaleReduction(std::vector<double>& g);

class ControlSpaceReduction {
public:
    // The one object of the process, created on first use and destroyed at
    // process exit.
    static ControlSpaceReduction& instance();

    ControlSpaceReduction() = default;

    // Set-up of the re-parameterisation, run once by the program entry after
    // the problem is stored and the regularisation is set up, in this
    // order: objectiveByDataKind sized; PCA on data (PCADATA); with a
    // mapping: the control PCA (log scale switched on, with a warning), ORDUP
    // (and the TRAN control map), MPEPERM (refused for TRAN controls, exit
    // -1), FAULTS, each with the set-up sheet; the stage list; and in runs
    // without optimisation (OPTDIMS 0) one pass of the controls through the
    // chain and back.
    void setup();
    // mappingChain := [0 when logScale] + the first reduction that applies
    // of PCA (1), full-space PCA (2), ORDUP (3), FAULTS (5), MPE (4); an empty
    // list clears mappingActive.
    void buildMappingChain();
    // The set-up sheet "Performing control space re-parameterization ...".
    void reportSetup() const;

    // ---- Principal component analyses (PrincipalComponents.cpp) ----------
    // The control PCA of PCAPARAM: the D log samples (PERM cell-data or TRAN
    // connection-list files) are centred on pcaMean and scaled by
    // 1/sqrt(D-1); their thin SVD U S gives, over the k leading components
    // that carry pcaVarianceFraction of the variance, pcaBasis = U_k S_k,
    // pcaProjection = S_k⁻¹ U_kᵀ, pcaBasisTransposed, and in full-space mode
    // pcaFullProjection = U_k U_kᵀ (pcaActive is then cleared).  pcaDimension
    // and pcaVarianceFraction become the values reached.  Prints reportPca
    // first.  Fewer than two samples, or samples that do not vary, end the
    // run naming PCAPARAM (exit code -1).
    void buildPca();
    // The PCAPARAM settings sheet on the level-0 channel.
    void reportPca() const;
    // The PCA of PCADATA over dataCount data: every group of data (one per
    // well datum kind, well class and schedule step, then one per phase of
    // the saturation maps) is weighted by 1/(its largest singular value);
    // the weighted, centred samples give dataPcaSingularValues (also written
    // to "<prefix>.svd.dat") and the whitening projection
    // dataPcaProjection = S_k⁻¹ U_kᵀ diag(dataWeights).  Groups without
    // data are skipped.  Fewer than two samples, and a data count that the
    // wells and saturation maps do not add up to, end the run (exit code -1).
    void pcaOnData();

    // ---- Ordinary upscaling (OrdinaryUpscaling.cpp) -----------------------
    // One variable per block of ordupBlockSize cells (x fastest over the
    // blocks and inside each block) that holds at least one usable cell:
    // for PERM controls the block's control values (variableOfControl set),
    // for TRAN controls the block's active cells.  A block size below 1,
    // and control kinds other than PERM and TRAN, end the run naming ORDUP
    // (exit code -1).
    void ordinaryUpscaling();
    // Class of connection `index` of the current grid: "X", "Y" or "Z" for
    // neighbours one step apart along that axis, "N" for any other pair.  A
    // connection that does not exist ends the run (exit code 1).
    std::string connectionExists(int index) const;
    // Turns the cell groups of ordinaryUpscaling into groups of TRAN control
    // values: every non-neighbouring connection is a variable of its own
    // (first, in control order); a neighbouring one joins the block that
    // first reaches one of its cells.  Under ordupKey "HVTRAN" each block
    // splits into its horizontal and its vertical connections (vertical ones
    // get direction code 2).
    void buildTranControlMap();

    // The FAULTS entries of the settings as one list of cell pairs per fault
    // (faultNames, faultCellPairs), over the current grid: a box of 1-based
    // i, j, k ranges gives the pairs (c, c + 1), (c, c + nx) or
    // (c, c + nx ny) for the faces X, Y, Z, c = (i-1) + nx ((j-1) + ny (k-1)),
    // k innermost.  Entries of one name add to one fault.  The lists are
    // then made disjoint: overlapping faults keep their exclusive pairs and
    // the overlap becomes a fault named "<earlier>&<later>"; a list inside
    // another is taken out of the larger one; equal lists both stay.  A repeated
    // pair is reported and kept.  A box index outside 1 .. nx (ny, nz) of a box
    // that is not empty ends the run naming the fault and
    // the entry (exit code -1).
    void buildFaultCellPairs();
    // Name of the first fault holding the pair of input cells (a, b), in
    // either order; empty when none does.
    std::string faultNameOfConnection(int a, int b) const;
    // Groups the TRAN controls by the fault their connection crosses
    // (ControlParameter::faultName): one variable per fault, named after it,
    // in the order of the faults' first controls; controls on no fault
    // belong to no variable.
    void filterFaultTran();

    // Nv, the number of optimiser variables: pcaDimension under reduced-space
    // PCA; else, under MPEPERM, ORDUP or FAULTS, the number of
    // variableGroups (0 before the first grouping); else the problem's
    // number of control values n.
    int numberOfVariables() const;

    // Resizes variableNames to Nv and names the variables: under a reduction
    // (Nv differs from n) variable i is <prefix>PERM:i, or <prefix>TRAN:i
    // when the property controls are not PERM; otherwise every control value
    // takes <prefix> followed by the key of the control record that holds
    // it (a record of several control steps names each of its values).
    void saveFields(const std::string& prefix);

    // ---- Multiscale grouping by the gradient (MultiscaleReduction.cpp) ----
    // Both criteria replace variableOfControl (n entries, -1 for a value in
    // no group) and variableGroups (members in the order they joined), then
    // report "After multiscale filtering control space has been reduced
    // from n to D dimensions." (with the count of dropped zero components),
    // and write "<prefix>.opt.mpe_grad.dat" (OPTFOUT GRAD_MPE: the sum of g
    // over each group) and "<prefix>.opt.mpe_map.dat" (MPE_HIST: the group of
    // every control value, one per line).  Components equal to 0 join no
    // group.
    //
    // GRAD: the components, sorted by value (ties by index), are cut into
    // runs of negative and of positive ones of about equal summed magnitude;
    // d = mpeMaxSize groups are shared between the signs by their summed
    // magnitudes (-1 asks for n), and a last run below half its target joins
    // the run before it of the same sign.  UNIF raises both targets to the
    // largest magnitude when that exceeds them; NONUNIF keeps them.  d = 1
    // puts every non-zero component into one group.  A d below 1 other than
    // -1 ends the run (exit -1), an unknown scheme with d >= 2 too (exit 1).
    // A gradient without a non-zero component forms no group.
    void multiscaleReduceByGradient(int n, const std::vector<double>& g);
    // GRAD_SPATIAL: control values in index order join the group of a
    // connected cell's control of the same magnitude class
    // (gradientMagnitudeClass with 3 and 3); a value that meets two such
    // groups merges them (the higher number goes, later numbers shift
    // down); a value that meets none opens a group.  The connected cells are
    // those of the control's record after its own cell, and a cell's control
    // value comes from the problem's per-cell control table.
    void multiscaleReduceByGradientSpatial(const std::vector<double>& g);
    // The report and the two files of both criteria, over g after the
    // cut-offs.
    void reportMultiscaleGroups(const std::vector<double>& g) const;

    // ---- The mapping chain (MappingChain.cpp, PcaMultiModal.cpp) ----------
    // Each operation walks mappingChain; a stage code outside 0 .. 5 ends
    // the run (exit code -1).  Per stage, forward / backward / gradient:
    //   0 logarithm      ln u                 exp                 g_i u_i
    //   1 reduced PCA    P (v - mean)         B ξ + mean          Bᵀ g (+ 2 w ξ)
    //   2 full-space PCA (nothing)            F (x - mean) + mean F g
    //   3, 4, 5 groups   group means          copy to members     group sums
    // with P = pcaProjection, B = pcaBasis, F = pcaFullProjection (symmetric,
    // so F g is also the transposed product), w = pcaPenaltyWeight.

    // n control values in v become the Nv variables.
    void controlsToVariables(std::vector<double>& v) const;
    // The Nv variables at x become control values, written into the value
    // vectors of the control records in order.  Under a grouping stage the
    // values that belong to no group keep their current value.
    void variablesToControls(const double* x);
    // dJ/du (n values) becomes dJ/dξ, written to out[0 .. Nv-1]; with OPTFOUT
    // PCA or GRAD_MPE the stage's result also goes to its gradient file.
    // Runs the MULTI_MODAL correction first when multiModalUpdate is set.
    void gradientToVariables(std::vector<double> g, double* out);
    // Bounds of the Nv mapped variables, stage by stage along the chain:
    // logarithm (chains [0] and [0, 2] only): ln of each record's first
    // bounds, -1e20 for a lower bound that is not positive; PCA: the PCA
    // bounds of PCAPARAM; groups (ORDUP, MPEPERM): the tightest of the
    // members' bounds divided by their base value (region-0 PERMX of the
    // first cell, or the connection's transmissibility), the lower one at
    // least 1e-8, logarithms under log scale; fault multipliers: 1e-6 .. 1e6
    // (or their logarithms).  A variable whose lower bound is not below its
    // upper ends the run (exit code 1); an unknown stage ends it with -1.
    void newControlBounds(std::vector<double>& lower, std::vector<double>& upper) const;
    // Distance of the point from the PCA subspace through the mean, in the
    // space of the n log-control values where the mean and the projector
    // live: || (I - Pr) (ln u - mean) ||, Pr = pcaFullProjection in
    // full-space mode, else pcaBasis pcaProjection.
    double pcaDistance() const;

    // The MULTI_MODAL correction: moves pcaBasis and pcaMean so that the
    // reconstructed log-controls approach the modes of the Gaussian mixture
    // of Regularization, then rebuilds pcaBasisTransposed and pcaProjection.
    // The control values are not changed.
    void pcaMultiModal();

    // Outer iterations of the MULTI_MODAL correction at most: a norm that
    // does not fall below the tolerance stops there, with a warning.
    static constexpr int kMultiModalMaxIterations = 200;

    // Mapping stage codes (mappingChain).
    static constexpr int kStageLog = 0;
    static constexpr int kStagePca = 1;
    static constexpr int kStageFullSpacePca = 2;
    static constexpr int kStageOrdup = 3;
    static constexpr int kStageMpe = 4;
    static constexpr int kStageFaults = 5;

    // General.
    OptimizationProblem* problem = nullptr;
    bool mappingActive = false;
    bool logScale = false;
    std::vector<int> mappingChain;
    std::vector<int> variableOfControl;                 // -1: none
    std::vector<std::vector<int>> variableGroups;
    std::vector<std::string> variableNames;
    // Per-quantity sums of unweighted squared misfit residuals (OBJ_HIST_PH):
    // the phases, the bottom-hole pressure at wellDataCount - 1, then the
    // saturation of phase p at wellDataCount + p.
    std::vector<double> objectiveByDataKind;
    double multiscaleStopValue = 0.0;

    // PCA of the controls (OPTMAP PCAPARAM).
    bool pcaActive = false;
    int pcaDimension = -1;                              // -1: all components
    double pcaVarianceFraction = 1.0;
    std::string pcaSampleRoot;
    int pcaSampleCount = 1;
    double pcaLowerBound = -5.0;
    double pcaUpperBound = 5.0;
    double pcaPenaltyWeight = 0.0;
    bool pcaPenaltyActive = false;
    bool pcaFullSpace = false;
    bool pcaSamplesLogScaled = true;
    std::vector<double> pcaProjection;                  // Nv x n
    std::vector<double> pcaBasis;                       // n x Nv
    std::vector<double> pcaBasisTransposed;             // Nv x n
    std::vector<double> pcaMean;                        // n, log space
    std::vector<double> pcaFullProjection;              // n x n

    // MULTI_MODAL correction of the PCA (OPTREG MULTI_MODAL).
    bool multiModalUpdate = false;
    double multiModalTolerance = 0.001;
    double multiModalInitialStep = 1.0;
    std::vector<double> pcaBasisUncorrected;
    std::vector<double> pcaMeanUncorrected;

    // PCA on data (OPTMAP PCADATA).
    bool dataPcaActive = false;
    int dataPcaDimension = -1;
    double dataPcaVarianceFraction = 1.0;
    std::string dataPcaSampleRoot;
    int dataPcaSampleCount = 1;
    bool dataPcaLogScale = false;
    int dataCount = 0;
    double dataLogFloor = 1e-16;
    // The observed data of the history (rates and pressures of every step,
    // then each step's saturation block from observedDataOffsets[step]) and
    // the simulated data of the last evaluation, laid out alike.  A cell
    // without a saturation measurement holds kUnmeasuredSaturation in both,
    // never its logarithm, so it adds nothing to the data misfit.
    static constexpr double kUnmeasuredSaturation = -1.0;
    std::vector<double> observedData;
    std::vector<int> observedDataOffsets;
    std::vector<double> simulatedData;
    std::vector<double> dataPcaProjection;
    std::vector<double> dataPcaMean;
    std::vector<double> dataPcaSingularValues;
    std::vector<double> dataWeights;
    std::vector<std::vector<int>> dataSets;
    std::vector<int> dataSetSizes;
    std::vector<double> dataValues;
    std::vector<double> dataCoefficients;
    std::vector<double> dataShift;
    double dataObjectiveRaw = 0.0;

    // Ordinary upscaling (OPTMAP ORDUP).
    bool ordupActive = false;
    std::array<int, 3> ordupBlockSize{1, 1, 1};         // x, y, z
    std::string ordupKey;

    // Multiscale reduction (OPTMAP MPEPERM).
    bool mpeActive = false;
    std::string mpeCriterion = "GRAD";
    std::string mpeScheme = "NONUNIF";
    int mpeFrequency = 1;
    int mpeMaxSize = -1;                                // -1: as many as control values
    double mpeParameter1 = 0.0;                         // positive gradient cut-off
    double mpeParameter2 = 0.0;                         // negative gradient cut-off
    double finalObjective = 0.0;                        // last optimum, for the multiscale loop

    // Grouping of transmissibility controls by fault (OPTMAP FAULTS).
    bool faultsActive = false;
    std::vector<std::string> faultNames;
    std::vector<std::vector<std::pair<int, int>>> faultCellPairs;
};
