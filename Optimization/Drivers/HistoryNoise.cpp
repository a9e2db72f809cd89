/*
 * Supplies the noise side of history making: how large the deviation of a datum is, where unit
 * deviates are stored, and how noisy saturations are smoothed. A caller scales a deviate by the
 * result of get_noise_std and adds it to the simulated value. Templates are written and read as
 * plain number sequences, so the caller's index arithmetic alone gives a position its meaning.
 * Smoothing works on whole per-phase fields and rewrites them in place, with volumes and the
 * active-cell map taken from the current grid.
 */
#include "Optimization/Drivers/HistoryNoise.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <ostream>

#include "Common/FatalError.h"
#include "Common/WrittenFile.h"
#include "Common/Logger.h"
#include "Layout/PhaseIndices.h"
#include "Input/SimulatorData.h"
#include "Optimization/Problem/RandomGenerator.h"
#include "Optimization/Problem/Regularization.h"

// Pressure and rate are settled before the saturation model is looked at, so they work whatever
// the model is called. For a rate factor of 0.05 and bounds [1, 8], x = -200 gives 10 and is cut
// to 8, while x = 4 gives 0.2 and is raised to 1.
double get_noise_std(const Regularization& reg, const std::string& kind, double x)
{
    if (kind == "pres") return reg.pressureNoiseStd;
    if (kind == "rate") {
        const double r = reg.rateNoiseStd * std::fabs(x);
        // Tested before the lower bound: otherwise a zero rate or a zero factor would be raised to
        // the minimum and receive noise.
        if (r == 0.0) return 0.0;
        if (r < reg.rateNoiseStdMin) return reg.rateNoiseStdMin;
        if (r > reg.rateNoiseStdMax) return reg.rateNoiseStdMax;
        return r;
    }
    const std::string& model = reg.saturationNoiseModel;
    if (model == "SIMPLE") {
        if (kind == "sat_gas") return reg.gasSaturationNoiseStd;
        if (kind == "sat_oil") return reg.liquidSaturationNoiseStd;
    } else if (model == "REALISTIC") {
        if (kind == "sat_gas") return reg.gasSaturationNoiseStd * std::fabs(x);
        if (kind == "sat_oil") return reg.liquidSaturationNoiseStd * std::fabs(x);
    }
    // Reached by an unknown model and also by an unknown kind under a known model, since neither
    // branch above then returns.
    fatalError("get_noise_std: SAT phase '" + kind + "' or noise filter model " + model + " is unknown!\n",
               kExitInternalError);
}

namespace {

struct Offset {
    int di, dj, dk;
};

// The nine cells of a layer, then the same nine in the layer below and above.
constexpr std::array<Offset, 27> kStencil{{
    {0, 0, 0},   {-1, 0, 0},  {1, 0, 0},  {0, -1, 0},  {0, 1, 0},  {1, 1, 0},  {-1, -1, 0},  {1, -1, 0},  {-1, 1, 0},
    {0, 0, -1},  {-1, 0, -1}, {1, 0, -1}, {0, -1, -1}, {0, 1, -1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1},
    {0, 0, 1},   {-1, 0, 1},  {1, 0, 1},  {0, -1, 1},  {0, 1, 1},  {1, 1, 1},  {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},
}};

// Saturation of phase index p in cell m, 0 for an absent phase.
double saturationOf(const std::vector<std::vector<double>>& s, int p, std::size_t m)
{
    // A cell beyond the end of the phase's vector also counts as 0.
    if (p < 0 || p >= static_cast<int>(s.size()) || m >= s[static_cast<std::size_t>(p)].size()) return 0.0;
    return s[static_cast<std::size_t>(p)][m];
}

} // namespace

void filterSaturations(const GridData& grid, const std::vector<int>& activeToFull,
                       std::vector<std::vector<double>>& saturations)
{
    // Neighbours are read from this copy, because the loop overwrites the fields as it goes;
    // without it, cells already smoothed would leak into the averages of later ones.
    const std::vector<std::vector<double>> original = saturations;
    const long long nx = grid.nx;
    const long long ny = grid.ny;
    const long long nz = grid.nz;
    // Relies on the table's order: its first nine offsets stay within the layer.
    const std::size_t stencilSize = nz == 1 ? 9 : kStencil.size();
    const std::size_t cells = activeToFull.size();
    for (std::size_t m = 0; m < cells; ++m) {
        const long long g = activeToFull[m];
        // Splits the full-grid number, in which i runs fastest, then j, then k. With nx = 4 and ny
        // = 3, cell 17 gives k = 1, j = 1, i = 1, and back 1 + 4 * (1 + 3 * 1) = 17.
        const long long k = g / (nx * ny);
        const long long j = (g - k * nx * ny) / nx;
        const long long i = g - k * nx * ny - j * nx;
        double weights = 0.0;
        double gas = 0.0;
        double oil = 0.0;
        for (std::size_t n = 0; n < stencilSize; ++n) {
            const long long ii = i + kStencil[n].di;
            const long long jj = j + kStencil[n].dj;
            const long long kk = k + kStencil[n].dk;
            // Must come before the number is formed: ii = -1 would otherwise give the last cell of
            // the neighbouring row.
            if (ii < 0 || ii >= nx || jj < 0 || jj >= ny || kk < 0 || kk >= nz) continue;
            const auto full = static_cast<std::size_t>(ii + nx * (jj + ny * kk));
            if (full >= grid.cellIndex.size()) continue;
            const int a = grid.cellIndex[full];
            // A negative entry marks a cell without an active number, which has no saturations to
            // average.
            if (a < 0) continue;
            const auto A = static_cast<std::size_t>(a);
            // A cell without a stored volume weighs 1.
            const double w = A < grid.VOLUME.size() ? grid.VOLUME[A] : 1.0;
            weights += w;
            gas += w * saturationOf(original, gasPhaseIndex, A);
            oil += w * saturationOf(original, oilPhaseIndex, A);
        }
        // Without positive total weight the cell keeps its incoming values, and the division below
        // is never made; the negated test catches NaN as well.
        if (!(weights > 0.0)) continue;
        double sg = 0.0;
        double so = 0.0;
        if (gasPhaseIndex >= 0) {
            sg = gas / weights;
            saturations[static_cast<std::size_t>(gasPhaseIndex)][m] = sg;
        }
        if (oilPhaseIndex >= 0) {
            so = oil / weights;
            // Gas takes precedence: 0.3 gas with 0.75 oil leaves 0.7 oil and no water.
            if (sg + so > 1.0) so = 1.0 - sg;
            saturations[static_cast<std::size_t>(oilPhaseIndex)][m] = so;
        }
        // Water is the remainder rather than an average of its own, so the phases add up to 1; an
        // absent gas or oil phase enters as 0.
        if (waterPhaseIndex >= 0) saturations[static_cast<std::size_t>(waterPhaseIndex)][m] = 1.0 - (sg + so);
    }
}

// Copies the active cells' full-grid numbers into the int vector the filter takes; they must
// belong to the same grid as `saturations`.
void kernel_sat_filter(const Regularization&, std::vector<std::vector<double>>& saturations)
{
    const SimulatorData& d = SimulatorData::instance();
    const std::vector<int> activeToFull(d.originalCellIndex.begin(), d.originalCellIndex.end());
    filterSaturations(d.grid, activeToFull, saturations);
}

void reportNoiseSettings(const Regularization& reg)
{
    Logger::instance().channel(kErrorLevel)
        << "PROD noise STD (rate):                      " << reg.rateNoiseStd << "\n"
        << "PROD noise STD (pressure):                  " << reg.pressureNoiseStd << "\n"
        << "PROD noise bounds for STD (rate):           [" << reg.rateNoiseStdMin << "; " << reg.rateNoiseStdMax
        << "]\n"
        << "SAT noise model type:                       " << reg.saturationNoiseModel << "\n"
        << "SAT noise STD-parameter (gas):              " << reg.gasSaturationNoiseStd << "\n"
        << "SAT noise STD-parameter (liquid):           " << reg.liquidSaturationNoiseStd << "\n"
        << "Filter for SAT data smoothing activated:    " << (reg.saturationFilterActive ? "YES\n\n" : "NO\n\n")
        << std::flush;
}

bool writeNoiseTemplate(const std::string& fileName, long long count)
{
    std::ofstream out(fileName, std::ios_base::trunc);
    if (!out) return false;
    out << std::setprecision(12);
    for (long long i = 0; i < count; ++i) out << gaussianDeviate() << '\n';
    // Buffered output can still fail on closing, so the result is known only here.
    return closeOrRemoveWrittenFile(out, fileName);
}

std::vector<double> loadNoiseTemplate(const std::string& fileName, long long required,
                                      const std::string& announcement)
{
    std::ifstream in(fileName);
    if (!in)
        fatalError("\nError: file " + fileName + " could not be opened for loading!\n\n", kExitInputError);
    std::vector<double> values;
    double v = 0.0;
    // Reading stops at the end or at the first entry that is not a number.
    while (in >> v) values.push_back(v);
    // Surplus numbers are accepted and returned too, so a longer template can serve a shorter run.
    if (static_cast<long long>(values.size()) < required)
        fatalError("\nError: file " + fileName + " contains less than " + std::to_string(required) +
                       " elements!\n\n",
                   kExitInputError);
    Logger::instance().channel(kErrorLevel) << "\n" << announcement << fileName << " file.\n" << std::flush;
    return values;
}
