/*
 * Assembles a sparse pressure and saturation Jacobian directly from random rock and fluid values
 * and offers it to a BlockLinearSystem as AD rows. The constructor runs the build steps in a fixed
 * order, since each reads sizes or offsets set by an earlier one. Two numberings meet here: the
 * compact one indexes rows and rhs, the stride one indexes residual and solution vectors, and
 * stride maps the first to the second. After editing rows or rhs, a test must call writeResidual
 * again before it factorizes. useGridOf is separate and changes process-wide state.
 */
#pragma once
// Test problems of the two-stage CPR preconditioner.
//
// GridProblem: the Newton system of an incompressible-like two-phase
// (pressure, water saturation) displacement on an nx x ny x nz grid with
// log-normal permeabilities (harmonic transmissibilities), quadratic
// relative mobilities with upwinding along a pressure field that falls from
// x = 0 to x = nx, a small accumulation term (so the system is
// pressure-dominated) and standard wells (an injector of water, producers of
// both phases) with one bottom-hole pressure unknown each.  The Jacobian is
// kept sparse (compact numbering) with its AD residual, so problems of tens
// of thousands of cells stay cheap.
//
// The problem's wells are attached to the block system, whose handlers
// build the wells' pressure-stage records.

#include <map>

#include "BlockSystemTestSupport.h"

namespace trux_test {

struct GridWellSpec {
    // Needs at least one cell: the well's Jacobian row is filled only from its perforations, so an
    // empty list leaves a zero row.
    std::vector<int> cells;
    bool injector = false;
};

class GridProblem {
public:
    static constexpr int E = 2;
    // Cells get three stride positions although only two unknowns are active here, so the third
    // position of each cell has no compact unknown.
    static constexpr int u = 3;

    // sigma: standard deviation of log-permeability; accumulation: pore
    // volume over time step (relative to a mean transmissibility of 1).
    GridProblem(int nx_, int ny_, int nz_, double sigma, const std::vector<GridWellSpec>& wellSpecs,
                unsigned seed = 11, double accumulation = 1e-2)
        : nx(nx_), ny(ny_), nz(nz_), rng(seed)
    {
        nb = nx * ny * nz;
        implicitCount.assign(static_cast<std::size_t>(nb), E);
        // buildWells sets strideSize, buildLevels then sets N and each well's firstBlock, and
        // buildJacobian addresses its rows through those offsets.
        buildGraph();
        buildWells(wellSpecs);
        buildLevels();
        buildJacobian(sigma, accumulation);
        writeResidual();
    }

    // i runs fastest, then j, then k: on a 4 x 3 x 2 grid, cell (1, 2, 1) is 1 + 4 * (2 + 3 * 1) =
    // 21.
    int index(int i, int j, int k) const { return i + nx * (j + ny * k); }
    // Compact (Jacobian column) number of unknown k of a cell.
    int cellUnknown(int cell, int k) const { return static_cast<int>(levels.levels[0].offset[cell]) + k; }
    // Compact number of a well's (single) unknown.
    int wellUnknown(const Well& w) const { return static_cast<int>(levels.levels[0].offset[w.firstBlock]); }

    std::unique_ptr<BlockLinearSystem> makeSystem(int code, double tolerance, int maxIterations, int restart)
    {
        auto sys = std::make_unique<BlockLinearSystem>(code, nb, E, u, tolerance, maxIterations, restart,
                                                       SimulatorData::instance());
        sys->initialize(graph, implicitCount.data(), nullptr, facilityUnknowns, facilityEquations, levels.levels);
        sys->createMLSBHandlers(wells, levels);
        return sys;
    }

    // Largest |J x - r| over the compact rows for a solution in the stride
    // numbering, relative to the largest |r|.
    double relativeResidual(const std::vector<double>& solution) const
    {
        double worst = 0.0, scale = 0.0;
        for (int g = 0; g < N; ++g) {
            double s = -rhs[g];
            // Row columns are compact while the solution is in stride positions, hence the lookup
            // through stride.
            for (const auto& [c, v] : rows[g]) s += v * solution[stride[c]];
            worst = std::max(worst, std::fabs(s));
            scale = std::max(scale, std::fabs(rhs[g]));
        }
        // rhs must hold at least one nonzero entry, because its largest magnitude is the divisor.
        return worst / scale;
    }

    int nx, ny, nz, nb = 0;
    int N = 0;
    int strideSize = 0;
    int facilityUnknowns = 0;
    int facilityEquations = 0;
    std::vector<int> implicitCount;
    ConnectionGraph graph;
    // Owns the wells; the pointers in `wells` refer to these objects and are valid only as long as
    // this store keeps them.
    std::vector<std::unique_ptr<TestWell>> wellStore;
    std::vector<Well*> wells;
    LevelRecordSet levels;
    std::vector<int> stride;
    // The ordered map yields columns in ascending order, which writeResidual relies on to group
    // them into blocks of four.
    std::vector<std::map<int, double>> rows;  // compact Jacobian
    std::vector<double> rhs;
    ovrix::ADvector_T residual;
    std::vector<double> permeability;

    // Rewrites the AD residual from `rows` and `rhs` (after they are edited).
    void writeResidual()
    {
        residual.clear();
        // Rows are placed by stride position, but derivative blocks use compact column numbers.
        // Positions without a compact unknown keep an empty row.
        residual.resize(static_cast<std::size_t>(strideSize));
        for (int g = 0; g < N; ++g) {
            ovrix::ADscalar& row = residual[static_cast<std::size_t>(stride[g])];
            row.value = rhs[g];
            row.derivatives.clear();
            ovrix::ADentry entry;
            // The all-ones block number means that no entry has been started yet.
            entry.block = ~std::uint64_t{0};
            for (const auto& [c, v] : rows[g]) {
                const std::uint64_t b = static_cast<std::uint64_t>(c / 4);
                // A new block number closes the previous entry. Columns 2, 3 and 5 give block 0
                // with slots 2 and 3 filled, then block 1 with slot 1 filled.
                if (b != entry.block) {
                    if (entry.block != ~std::uint64_t{0}) row.derivatives.push_back(entry);
                    entry.block = b;
                    for (double& x : entry.v) x = 0.0;
                }
                entry.v[c % 4] = v;
            }
            // The loop pushes an entry only when the next block starts, so the last one is pushed
            // here; an empty row pushes nothing.
            if (entry.block != ~std::uint64_t{0}) row.derivatives.push_back(entry);
        }
    }

private:
    void buildGraph()
    {
        std::vector<std::pair<int, int>> pairs;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const int c = index(i, j, k);
                    // The six neighbours are visited in ascending cell number, so the pairs come
                    // out sorted without a sort, and each coupling is listed once from either
                    // side.
                    if (k > 0) pairs.push_back({c, index(i, j, k - 1)});
                    if (j > 0) pairs.push_back({c, index(i, j - 1, k)});
                    if (i > 0) pairs.push_back({c, index(i - 1, j, k)});
                    if (i + 1 < nx) pairs.push_back({c, index(i + 1, j, k)});
                    if (j + 1 < ny) pairs.push_back({c, index(i, j + 1, k)});
                    if (k + 1 < nz) pairs.push_back({c, index(i, j, k + 1)});
                }
        graph.build(nb, pairs);
    }

    void buildWells(const std::vector<GridWellSpec>& specs)
    {
        // Well unknowns are numbered after the nb * u cell positions, with next carrying the
        // running position from well to well.
        int next = nb * u;
        for (std::size_t w = 0; w < specs.size(); ++w) {
            auto well = std::make_unique<TestWell>("G" + std::to_string(w), 0, 1, 0, specs[w].cells);
            well->equationsPerBlock = 1;
            well->unknownsPerBlock = 1;
            well->perforationBlocks.assign(specs[w].cells.size(), 0);
            well->computeUnknownOffsets(next);
            facilityUnknowns += well->unknownCount;
            facilityEquations += well->equationCount;
            injector.push_back(specs[w].injector);
            wells.push_back(well.get());
            wellStore.push_back(std::move(well));
        }
        strideSize = next;
    }

    void buildLevels()
    {
        const int wellBlocks = static_cast<int>(wells.size());
        // One row of three per status, with -1 for an inactive slot: row 1 is {0, 1, -1}, a cell
        // with two unknowns, and row 2 is {0, -1, -1}, a well with one.
        const std::int32_t table0[] = {0, 1, 2, 0, 1, -1, 0, -1, -1, 0, 1, 2};
        LevelLayout layout0;
        layout0.setIndicatorTable(static_cast<std::uint64_t>(nb + wellBlocks), 4, 3, table0);
        const std::int32_t table1[] = {0};
        LevelLayout layout1;
        // Standard wells have no connections, so the second level is present but has no blocks.
        layout1.setIndicatorTable(0, 1, 1, table1);
        levels.levels.emplace_back(layout0);
        levels.levels.emplace_back(layout1);
        for (int i = 0; i < nb; ++i) levels.levels[0].status[i] = kCellPrimaryOnly;
        levels.ranges.push_back({0, 0, static_cast<std::uint64_t>(nb)});
        int b = nb;
        for (Well* w : wells) {
            levels.levels[0].status[b] = kStdWellBlock;
            // Must be set before wellUnknown is called, which finds the well's offset through
            // firstBlock.
            w->firstBlock = b;
            w->firstConnection = 0;
            levels.ranges.push_back({0, static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(b + 1)});
            ++b;
        }
        // All statuses and ranges are in place by now; the offsets behind cellUnknown and
        // wellUnknown are read only after this call.
        levels.compactRanges();
        N = static_cast<int>(levels.numberUnknowns());
        stride.assign(static_cast<std::size_t>(N), -1);
        for (int i = 0; i < nb; ++i)
            for (int k = 0; k < E; ++k) stride[cellUnknown(i, k)] = i * u + k;
        for (Well* w : wells) stride[wellUnknown(*w)] = w->firstUnknown;
    }


    // Phase 0 is water and s its saturation. At s = 0.5 both phases have mobility 0.25.
    static double mobility(int phase, double s) { return phase == 0 ? s * s : (1.0 - s) * (1.0 - s); }
    static double mobilityDerivative(int phase, double s) { return phase == 0 ? 2.0 * s : -2.0 * (1.0 - s); }

    void buildJacobian(double sigma, double accumulation)
    {
        rows.assign(static_cast<std::size_t>(N), {});
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        permeability.resize(static_cast<std::size_t>(nb));
        std::vector<double> pressure(static_cast<std::size_t>(nb)), saturation(static_cast<std::size_t>(nb));
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const int c = index(i, j, k);
                    // The exponential keeps permeability positive, so the harmonic mean below
                    // never divides by zero; sigma = 0 gives 1 everywhere. Draws are taken cell by
                    // cell, so changing the loop order changes the problem for a given seed.
                    permeability[c] = std::exp(sigma * normal(rng));
                    // With nx = 10 the pressure falls from 0.95 in the first column to 0.05 in the
                    // last, give or take 0.01.
                    pressure[c] = 1.0 - (i + 0.5) / nx + 0.02 * (uniform(rng) - 0.5);
                    // Staying between 0.2 and 0.8 keeps both mobilities at 0.04 or more.
                    saturation[c] = 0.2 + 0.6 * uniform(rng);
                }
        // Flow and well terms cancel when all cell and bottom-hole pressures shift by the same
        // amount. This small diagonal term fixes the pressure level; with accumulation = 0 the
        // matrix would be singular.
        const double compressibility = 1e-3 * accumulation;
        for (int c = 0; c < nb; ++c)
            for (int a = 0; a < E; ++a) {
                std::map<int, double>& row = rows[cellUnknown(c, a)];
                row[cellUnknown(c, 0)] += compressibility;
                // Opposite signs because water gained in a cell displaces the other phase, so the
                // term drops out when the two equations are added.
                row[cellUnknown(c, 1)] += a == 0 ? accumulation : -accumulation;
                for (int e = graph.rowStart[c]; e < graph.rowStart[c + 1]; ++e) {
                    const int n = graph.neighbours[e];
                    // Symmetric in c and n, so both cells see the same value: permeabilities 1 and
                    // 3 give 2 * 3 / 4 = 1.5.
                    const double T =
                        2.0 * permeability[c] * permeability[n] / (permeability[c] + permeability[n]);
                    const int up = pressure[c] >= pressure[n] ? c : n;
                    const double dp = pressure[c] - pressure[n];
                    const double lambda = mobility(a, saturation[up]);
                    row[cellUnknown(c, 0)] += T * lambda;
                    row[cellUnknown(n, 0)] -= T * lambda;
                    // The flux out of c depends on the upstream saturation only, so this lands in
                    // c's or n's column. dp is negative when n is upstream.
                    row[cellUnknown(up, 1)] += T * mobilityDerivative(a, saturation[up]) * dp;
                }
            }
        for (std::size_t w = 0; w < wells.size(); ++w) {
            const Well& well = *wells[w];
            const int pw = wellUnknown(well);
            // Cell pressures lie between -0.01 and 1.01, so an injector is always above them and a
            // producer always below, which fixes the sign of dp.
            const double bhp = injector[w] ? 1.2 : -0.2;
            std::map<int, double>& wellRow = rows[pw];
            for (int p = 0; p < well.perforationCount; ++p) {
                const int c = well.perforationCells[p];
                const double WI = permeability[c];
                const double s = saturation[c];
                const double dp = pressure[c] - bhp;
                const double total = mobility(0, s) + mobility(1, s);
                const double totalDerivative = mobilityDerivative(0, s) + mobilityDerivative(1, s);
                for (int a = 0; a < E; ++a) {
                    // An injector supplies water only, so it adds nothing to the second equation;
                    // its water rate uses the cell's total mobility instead.
                    if (injector[w] && a == 1) continue;
                    const double lambda = injector[w] ? total : mobility(a, s);
                    const double dLambda = injector[w] ? totalDerivative : mobilityDerivative(a, s);
                    std::map<int, double>& row = rows[cellUnknown(c, a)];
                    row[cellUnknown(c, 0)] += WI * lambda;
                    row[pw] -= WI * lambda;
                    row[cellUnknown(c, 1)] += WI * dLambda * dp;
                }
                // The well row is the negative of the well terms summed over the cell equations,
                // giving a positive diagonal. Contributions accumulate, so a cell listed twice
                // counts twice.
                wellRow[pw] += WI * total;
                wellRow[cellUnknown(c, 0)] -= WI * total;
                wellRow[cellUnknown(c, 1)] -= WI * totalDerivative * dp;
            }
        }
        rhs.resize(static_cast<std::size_t>(N));
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        // Random values rather than a residual computed from the pressure field; only the matrix
        // carries the flow model.
        for (double& r : rhs) r = value(rng);
    }

    // Parallel to `wells`: buildWells appends to both in the same pass.
    std::vector<bool> injector;
    std::mt19937 rng;
};

// The process-wide grid becomes p's grid with every block active in grid
// order, as the nested-factorisation pressure stage reads it.
inline void useGridOf(const GridProblem& p)
{
    // A reference to the shared instance, so the change outlasts the call and p.
    GridData& grid = SimulatorData::instance().grid;
    grid.nx = p.nx;
    grid.ny = p.ny;
    grid.nz = p.nz;
    grid.nb = p.nb;
    // Called after the sizes are set, since it takes no arguments and has only the grid's own
    // fields to work from.
    grid.resetCellIndex();
}

}  // namespace trux_test
