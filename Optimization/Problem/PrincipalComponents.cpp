// The principal component analyses of the re-parameterisation: of the
// control samples (PCAPARAM) and of the data samples (PCADATA).  Products
// with a diagonal matrix are row or column scalings; dgemm only forms the
// full-space projector.

#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/ControlSpaceReduction.h"
#include "Optimization/Problem/DenseMatrix.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Settings/OptimizationSettings.h"
#include "Optimization/Problem/SampleFiles.h"

namespace {

// Builds linear maps between a full space and a few principal components, once for the controls
// and once for the observed data. Both analyses follow the same path: read samples into a
// column-major matrix with one sample per column, centre it, decompose it, truncate the singular
// values and form a projection with whiteningProjection. buildPca also keeps the basis that leads
// back to the controls, or a full-space projector instead of active reduced variables. pcaOnData
// first balances groups of data by weights, which become part of its projection.
const char* const kRule = "--------------------------------------------------\n";

// P (k x columns) := diag(1/s_j) U_kᵀ diag(w), U with `columns` rows; an
// empty w stands for ones.
void whiteningProjection(int columns, int k, const std::vector<double>& U, const std::vector<double>& s,
                         const std::vector<double>& w, std::vector<double>& P)
{
    // Row j is divided by s_j, so the first k singular values must be nonzero. With w empty, P
    // times the basis U_k S_k is the identity, because the columns of U are orthonormal. A given w
    // acts on the input first, so P takes centred data that have not been weighted yet.
    const std::size_t m = static_cast<std::size_t>(columns);
    const std::size_t kk = static_cast<std::size_t>(k);
    P.assign(kk * m, 0.0);
    for (std::size_t j = 0; j < kk; ++j)
        for (std::size_t i = 0; i < m; ++i) P[j + i * kk] = U[i + j * m] / s[j] * (w.empty() ? 1.0 : w[i]);
}

} // namespace

// Logs the PCAPARAM settings. buildPca calls it before the truncation, so the dimension and
// variance fraction shown are those in force at that point, with -1 standing for all components.
void ControlSpaceReduction::reportPca() const
{
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "\nUse of PCA is activated ..." << std::endl;
    log << kRule;
    log << "Application of PCA:                      "
        << (pcaFullSpace ? "full space (PCA-based gradient filtering)\n" : "reduced-dimensional space (regular PCA)\n");
    if (pcaDimension == -1)
        log << "Number of principal components:          all\n";
    else
        log << "Number of principal components:          " << pcaDimension << "\n";
    log << "Fraction of variance accounted for PCA:  " << pcaVarianceFraction << "\n";
    log << "Root to stock of samples:                " << pcaSampleRoot << "\n";
    log << "Number of samples:                       " << pcaSampleCount << "\n";
    log << "Input data is log-scaled:                " << (pcaSamplesLogScaled ? "YES\n" : "NO\n");
    // The bounds and the penalty weight concern the reduced variables, so they are left out for
    // the full-space variant.
    if (!pcaFullSpace) {
        log << "Lower bound for new PCA controls:        " << pcaLowerBound << "\n";
        log << "Upper bound for new PCA controls:        " << pcaUpperBound << "\n";
        log << "Weight for the objective regularization: " << pcaPenaltyWeight << "\n";
    }
    log << std::flush;
}

// Derives the basis, its transpose, the projection and the mean of the control PCA from the sample
// files. The control kind selects the reader: cell data for PERM, connection lists for TRAN, and a
// fatal error for anything else.
void ControlSpaceReduction::buildPca()
{
    if (problem == nullptr) failedCheck("ControlSpaceReduction::buildPca: no problem has been stored");
    const int n = problem->variableCount;
    reportPca();
    const int D = pcaSampleCount;
    requireTwoSamples(D, "PCAPARAM");
    std::vector<double> X(static_cast<std::size_t>(n) * static_cast<std::size_t>(D), 0.0);
    const int kind = OptimizationSettings::instance().propertyControlKind;
    if (kind == kControlPERM)
        readCellDataFile(*problem, D, pcaSampleRoot, X);
    else if (kind == kControlTRAN)
        readConnectionListFile(D, pcaSampleRoot, X);
    else
        fatalError(kExitInternalError, "Error: algorithm for reading sample matrix is not defined for selected ",
                   "type of History Matching!\n");
    // The mean is kept in pcaMean, since the basis describes only deviations from it.
    centreSamples(n, D, X, pcaMean);
    std::vector<double> s;
    std::vector<double> U;
    svdDecompose(n, D, std::move(X), s, U);
    truncateSingularValues(s, n, D, "PCA", pcaDimension, pcaVarianceFraction);
    // The dimension is read after the truncation, because before it pcaDimension can be -1, which
    // could not size a matrix.
    const int k = pcaDimension;
    const std::size_t rows = static_cast<std::size_t>(n);
    const std::size_t kk = static_cast<std::size_t>(k);
    // Storage is column by column, so shortening the vector to rows * k values keeps exactly the
    // leading k columns.
    U.resize(rows * kk);

    // B = U_k S_k: column j of U_k scaled by s_j; its transpose alongside.
    pcaBasis.assign(rows * kk, 0.0);
    pcaBasisTransposed.assign(kk * rows, 0.0);
    for (std::size_t j = 0; j < kk; ++j)
        for (std::size_t i = 0; i < rows; ++i) {
            pcaBasis[i + j * rows] = U[i + j * rows] * s[j];
            pcaBasisTransposed[j + i * kk] = pcaBasis[i + j * rows];
        }
    whiteningProjection(n, k, U, s, {}, pcaProjection);

    if (pcaFullSpace) {
        pcaFullProjection.clear();
        // U is given away here, so this has to follow the basis and whiteningProjection, which
        // still read it. The result maps controls to controls, and pcaActive is switched off
        // because no reduced variables replace them.
        blasMatrixProduct(true, 1.0, 0.0, n, k, std::move(U), pcaFullProjection);
        pcaActive = false;
        saveFields("Fpca");
    } else {
        saveFields("pca");
    }
    Logger::instance().channel(kErrorLevel)
        << kRule << "PCA constructed: dimensions reduced to " << k << " components, preserving "
        << 100.0 * pcaVarianceFraction << "% of total variance!\n\n"
        << std::flush;
}

// Builds the projection of the data onto principal components. Each datum is assigned to a group,
// each group is scaled by its own largest singular value, and the weighted whole is then
// decomposed once more.
void ControlSpaceReduction::pcaOnData()
{
    if (problem == nullptr) failedCheck("ControlSpaceReduction::pcaOnData: no problem has been stored");
    const OptimizationSettings& settings = OptimizationSettings::instance();
    const SimulatorData& simulator = SimulatorData::instance();
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    const int N = dataCount;
    const std::size_t rows = static_cast<std::size_t>(N);
    dataWeights.resize(rows, 1.0);
    log << "\nPerforming PCA on DATA: adjusting coefficients for datasets" << std::endl;

    const int D = dataPcaSampleCount;
    requireTwoSamples(D, "PCADATA");
    std::vector<double> X(rows * static_cast<std::size_t>(D), 0.0);
    readSampleDataFile(D, dataPcaSampleRoot, X);
    centreSamples(N, D, X, dataPcaMean);

    // Dynamic groups: per schedule step, well class (injectors first) and
    // well datum kind; data run over steps, then wells, then kinds.
    const int T = problem->scheduleStepCount;
    const int K = settings.wellDataCount;
    const int dynamicGroups = 2 * T * K;
    const long long dynamicCount =
        static_cast<long long>(T) * static_cast<long long>(problem->wellTypes.size()) * K;
    // The group indices below are used directly as rows of X and as positions in dataWeights, so
    // the counts must match before any group is filled.
    if (dataSetSizes.empty() || dynamicCount != dataSetSizes.front())
        fatalError(kExitInternalError, "Error: mismatch in size of dynamic DATA!\n");
    // Static groups: one per phase, np x nb saturations of every step with
    // a saturation history.  The whole must be the data count.
    const int np = simulator.fluid.np;
    const int nb = simulator.grid.nb;
    long long staticCount = 0;
    if (dynamicCount != N)
        for (const std::vector<double>& step : problem->saturationHistory)
            if (!step.empty()) staticCount += static_cast<long long>(np) * nb;
    if (dynamicCount + staticCount != N)
        fatalError(kExitInternalError, "Error: PCADATA data count ", N, " differs from the ", dynamicCount,
                   " well data and ", staticCount, " saturations of the history!\n");

    // The counter d runs through the data in storage order, so these loops must nest exactly as
    // the data are laid out. With K = 3, step t = 1 and kind q = 2, a well of type 1 goes to group
    // 3 * 2 + 2 = 8 and any other well to group 3 * 3 + 2 = 11.
    dataSets.assign(static_cast<std::size_t>(dynamicGroups), {});
    int d = 0;
    for (int t = 0; t < T; ++t)
        for (int type : problem->wellTypes)
            for (int q = 0; q < K; ++q)
                dataSets[static_cast<std::size_t>(K * (2 * t + (type == 1 ? 0 : 1)) + q)].push_back(d++);
    if (staticCount > 0) {
        dataSets.resize(static_cast<std::size_t>(dynamicGroups + np));
        // Saturations continue the same count after the well data. A phase has one group across
        // all steps, unlike the well data, which are grouped step by step.
        for (const std::vector<double>& step : problem->saturationHistory) {
            if (step.empty()) continue;
            for (int p = 0; p < np; ++p)
                for (int b = 0; b < nb; ++b) dataSets[static_cast<std::size_t>(dynamicGroups + p)].push_back(d++);
        }
    }

    // Group weights: 1 / the group's largest singular value.  A group
    // without data (a well class with no well) has nothing to weigh.
    std::vector<double> U;
    for (std::size_t g = 0; g < dataSets.size(); ++g) {
        const std::vector<int>& group = dataSets[g];
        if (group.empty()) continue;
        const std::size_t M = group.size();
        // Y gathers the group's rows from the centred samples, as the decomposition needs them
        // contiguous; X itself stays unweighted until all groups are done.
        std::vector<double> Y(M * static_cast<std::size_t>(D));
        for (int j = 0; j < D; ++j)
            for (std::size_t r = 0; r < M; ++r)
                Y[r + j * M] = X[static_cast<std::size_t>(group[r]) + j * rows];
        svdDecompose(static_cast<int>(M), D, std::move(Y), dataPcaSingularValues, U);
        const double largest = dataPcaSingularValues.front();
        // A largest value of 4 gives weight 0.25, which brings the group's largest singular value
        // to 1, so no group dominates through its units or size. Below 1e-6 the samples hardly
        // vary, and weight 1 avoids a huge factor.
        const double weight = largest < 1e-6 ? 1.0 : 1.0 / largest;
        for (int datum : group) dataWeights[static_cast<std::size_t>(datum)] = weight;
        log << "dataset #" << static_cast<int>(g) << ": " << weight << "   " << largest << std::endl;
    }
    for (int j = 0; j < D; ++j)
        for (std::size_t i = 0; i < rows; ++i) X[i + j * rows] *= dataWeights[i];

    // This replaces the singular values of the last group, which dataPcaSingularValues held only
    // as working storage.
    svdDecompose(N, D, std::move(X), dataPcaSingularValues, U);
    const std::string file = settings.outputPrefix + ".svd.dat";
    std::ofstream out(file, std::ios_base::trunc);
    out.precision(8);
    // The file is written before the truncation and so lists the whole spectrum, not just the
    // retained part.
    for (double value : dataPcaSingularValues) out << value << std::endl;
    if (!out) fatalError(kExitInputError, "\nError: file ", file, " could not be written!\n\n");
    out.close();

    truncateSingularValues(dataPcaSingularValues, N, D, "PCA", dataPcaDimension, dataPcaVarianceFraction);
    // Here U keeps all its columns, of which only the first dataPcaDimension are read. The weights
    // go in because U was computed from weighted rows while dataPcaMean is the mean of the
    // unweighted data.
    whiteningProjection(N, dataPcaDimension, U, dataPcaSingularValues, dataWeights, dataPcaProjection);
    dataValues.assign(rows, 0.0);
    log << "\nPCA on DATA reduced dimensions of the new data space to " << dataPcaDimension << ",\n preserving "
        << 100.0 * dataPcaVarianceFraction << "% of total variance!\n\n"
        << std::flush;
}
