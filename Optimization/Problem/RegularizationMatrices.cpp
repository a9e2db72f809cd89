// The regularisation matrix W of the prior misfit (x - x0)ᵀ W (x - x0):
// one weighted term per OPTREG REGPERM entry.  Difference operators are
// kept as sparse rows; DᵀD is accumulated from them.

#include <cstddef>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/DenseMatrix.h"
#include "Optimization/Problem/OptimizationProblem.h"
#include "Optimization/Problem/Regularization.h"
#include "Optimization/Problem/SampleFiles.h"

namespace {

using SparseRow = std::vector<std::pair<int, double>>;

// M (n x n) := the C_M file's matrix, inverted.
void readyCovarianceInverse(int n, const std::string& path, std::vector<double>& M)
{
    std::ifstream in(path);
    if (!in) fatalError(kExitInputError, "\nError: file ", path, " could not be opened for loading!\n\n");
    const std::size_t rows = static_cast<std::size_t>(n);
    int i = 0;
    int j = 0;
    double v = 0.0;
    // Each line of the file gives a 1-based row, a 1-based column and a value. Indices outside
    // 1..n are skipped, pairs not listed stay 0 from the caller's fill, and a repeated pair keeps
    // its last value.
    while (in >> i >> j >> v) {
        if (i < 1 || i > n || j < 1 || j > n) continue;
        // Writing both triangles lets the file list only one of them. With n = 3, the entry "1 2
        // 0.5" sets M[3] and M[1] to 0.5.
        M[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * rows] = v;
        M[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(i - 1) * rows] = v;
    }
    luFactorAndInvert(n, std::move(M), M);
}

// M := U_k diag(1/s_i²) U_kᵀ over the leading singular directions of the
// centred samples scaled by 1/sqrt(Ns - 1): the inverse of the sample
// covariance restricted to them.
void ensembleCovarianceInverse(Regularization& reg, std::size_t e, const OptimizationProblem& problem, int n,
                               std::vector<double>& M)
{
    const int samples = reg.entrySampleCounts[e];
    requireTwoSamples(samples, "REGPERM");
    std::vector<double> X(static_cast<std::size_t>(n) * static_cast<std::size_t>(samples), 0.0);
    // The reader sizes X by problem.variableCount, while the decomposition below takes n rows, so
    // the two counts have to agree.
    readCellDataFile(problem, samples, reg.entryFiles[e], X);
    std::vector<double> mean;
    centreSamples(n, samples, X, mean);
    std::vector<double> s;
    std::vector<double> U;
    svdDecompose(n, samples, std::move(X), s, U);
    truncateSingularValues(s, n, samples, "SVD", reg.entrySingularValueCounts[e], reg.entryVarianceFractions[e]);
    // Read after the truncation, so that the count used here is the one stored once that call has
    // returned.
    const int k = reg.entrySingularValueCounts[e];
    const std::size_t rows = static_cast<std::size_t>(n);
    // U is column-major with the leading directions first, so cutting its tail keeps exactly the
    // first k columns.
    U.resize(rows * static_cast<std::size_t>(k));
    // Dividing column j by s[j] puts 1/s[j]² into the product of U with its transpose; s[j] = 2
    // gives that direction a weight of 0.25. The k values kept must be non-zero.
    for (std::size_t j = 0; j < static_cast<std::size_t>(k); ++j)
        for (std::size_t i = 0; i < rows; ++i) U[i + j * rows] /= s[j];
    blasMatrixProduct(true, 1.0, 0.0, n, k, std::move(U), M);
    Logger::instance().channel(kErrorLevel)
        << "Performing SVD for Regularization: reducing number of singular values to " << k << ",\npreserving "
        << reg.entryVarianceFractions[e] * 100 << "% of total variance!\n\n"
        << std::flush;
}

// Rows of the first- or second-difference operator over the grid's axes of
// size above 1: cells in grid order, the first such axis (length L) fastest.
std::vector<SparseRow> differenceRows(bool second, int n)
{
    const GridData& grid = SimulatorData::instance().grid;
    // The product is formed in 64 bits so that a large grid cannot overflow int. The row entries
    // are cell numbers used as matrix indices, so every cell needs exactly one control value.
    if (static_cast<long long>(n) != static_cast<long long>(grid.nx) * grid.ny * grid.nz)
        fatalError(kExitInputError, "Error: inconsistency found while constructing 1st or 2nd order\n",
                   "regularization matrix!\n\n");
    std::vector<int> lengths;
    // Axes of size 1 have no neighbours to difference: a 10 x 1 x 5 grid gives lengths {10, 5} and
    // is treated as 2D with L = 10.
    for (int size : {grid.nx, grid.ny, grid.nz})
        if (size != 1) lengths.push_back(size);
    if (lengths.size() == 3)
        fatalError(kExitInputError, "Error: 1st and 2nd order regularization implemented for 1D or 2D only!\n\n");
    std::vector<SparseRow> rows;
    if (lengths.empty()) return rows;
    if (lengths.size() == 1) {
        // A line of n cells gives n - 1 first-difference rows or n - 2 second-difference rows; two
        // cells therefore have no second difference.
        if (!second)
            for (int j = 1; j < n; ++j) rows.push_back({{j, 1.0}, {j - 1, -1.0}});
        else
            for (int i = 0; i + 2 < n; ++i) rows.push_back({{i, -1.0}, {i + 1, 2.0}, {i + 2, -1.0}});
        return rows;
    }
    Logger::instance().channel(kErrorLevel)
        << "Warning: 1st and 2nd order regularization for 2D case implemented\nfor the square blocks only!\n\n"
        << std::flush;
    const int L = lengths[0];
    const int H = lengths[1];
    if (!second) {
        // Cell 0 has no predecessor and gets no row. With L = 3, cell 2 is differenced with cell
        // 1, cell 3 starts a new line and is differenced with cell 0, and cell 4 gives 2·x4 - x3 -
        // x1.
        for (int j = 1; j < n; ++j) {
            if (j < L)
                rows.push_back({{j, 1.0}, {j - 1, -1.0}});
            else if (j % L == 0)
                rows.push_back({{j, 1.0}, {j - L, -1.0}});
            else
                rows.push_back({{j, 2.0}, {j - 1, -1.0}, {j - L, -1.0}});
        }
        return rows;
    }
    for (int j = 0; j < n; ++j) {
        const int u = j % L;
        const int v = j / L;
        // The diagonal entry stays at the front and counts the neighbours found, so each row sums
        // to 0 and a constant field gives no difference. With L = 3 and H = 2, cell 4 has
        // neighbours 3, 5 and 1 and a diagonal of 3.
        SparseRow row{{j, 0.0}};
        for (const auto& [exists, neighbour] :
             {std::pair{u > 0, j - 1}, {u < L - 1, j + 1}, {v > 0, j - L}, {v < H - 1, j + L}})
            if (exists) {
                row.front().second += 1.0;
                row.push_back({neighbour, -1.0});
            }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// Sums weight times matrix over the entries into regularizationMatrix, an n x n column-major
// matrix with one row per controlled cell. It starts from zero, so a repeated call replaces the
// earlier result.
void Regularization::buildMatrices()
{
    if (problem == nullptr) failedCheck("Regularization::buildMatrices: no problem has been stored");
    const int n = static_cast<int>(problem->permCells.size());
    const std::size_t rows = static_cast<std::size_t>(n);
    regularizationMatrix.assign(rows * rows, 0.0);
    std::vector<double> M;
    for (std::size_t e = 0; e < entryTypes.size(); ++e) {
        report(static_cast<int>(e));
        // M is cleared for each entry because the file reader writes only listed pairs and the
        // difference cases add to what is there.
        M.assign(rows * rows, 0.0);
        switch (entryTypes[e]) {
        case kCmReady: readyCovarianceInverse(n, entryFiles.at(e), M); break;
        case kCmEnsemble: ensembleCovarianceInverse(*this, e, *problem, n, M); break;
        case kZeroOrder:
            for (std::size_t i = 0; i < rows; ++i) M[i + i * rows] = 1.0;
            break;
        case kFirstOrder:
        case kSecondOrder:
            // The identity is added to DᵀD because differences vanish for a constant field; with
            // it, a uniform shift from the prior is penalised too.
            for (std::size_t i = 0; i < rows; ++i) M[i + i * rows] = 1.0;
            // Each row adds its outer product with itself. The row {j: 1, j-1: -1} adds 1 to both
            // diagonal entries and -1 to the two entries that couple the cells.
            for (const SparseRow& row : differenceRows(entryTypes[e] == kSecondOrder, n))
                for (const auto& [a, va] : row)
                    for (const auto& [b, vb] : row)
                        M[static_cast<std::size_t>(a) + static_cast<std::size_t>(b) * rows] += va * vb;
            break;
        // M stays zero here: this term is not quadratic, and the objective and its gradient add it
        // separately from the mode means and deviations.
        case kMultiModal: break;
        default: fatalError(kExitInternalError, "Error: no existing type of regularization is defined.\n");
        }
        const double weight = entryWeights.at(e);
        for (std::size_t i = 0; i < rows * rows; ++i) regularizationMatrix[i] += weight * M[i];
    }
}
