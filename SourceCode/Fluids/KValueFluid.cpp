// The K-value fluid: settings, construction and copies, the shared tables
// and per-cell records, and the flash that fills the tables.

#include "Fluids/KValueFluid.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "Common/FatalError.h"
#include "FluidTables/ComponentData.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "Layout/WellCodes.h"

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// The table flash regularises its feed as the cell flash does, so that a
// node that lacks a component (a pure injection gas) still gives finite
// K-values.
constexpr double kTableFeedRegularisation = 1e-6;
constexpr int kTableFlashIterations = 100;

// The two-phase flash of the compositional base, as the tables' flash.
class BaseTieLineFlash : public TieLineFlash {
public:
    // The adapter borrows the fluid by reference, so the fluid must outlive it. Each flash
    // overwrites that fluid's flashFeed, flashPhaseOrder, flashCompositions and
    // flashPhaseFractions, so nothing may rely on their contents across a table build.
    explicit BaseTieLineFlash(CompositionalFluid& f) : fluid(f) {}
    int flash(double P, double T, const double* z, double* K, double* tieLine) override
    {
        const int nc = fluid.hydrocarbonCount;
        // Dividing by 1 + nc * 1e-6 keeps the sum of the feed at one when z sums to one. For nc =
        // 3 and z = (1, 0, 0) the feed is about (0.999998, 0.000001, 0.000001), so no fraction is
        // exactly zero.
        const double g = 1.0 / (nc * kTableFeedRegularisation + 1.0);
        for (int i = 0; i < nc; ++i) fluid.flashFeed[sz(i)] = (z[i] + kTableFeedRegularisation) * g;
        int ssi = 0;
        int newton = 0;
        const int result = fluid.multiPhaseFlash->flash(
            2, P, T, fluid.flashFeed.data(), fluid.flashPhaseOrder.data(), K, fluid.flashCompositions.data(),
            fluid.flashPhaseFractions.data(), ssi, newton, true, fluid.ssiTolerance, fluid.newtonTolerance, true,
            kTableFlashIterations);
        // On failure tieLine keeps its old contents, but K may have changed, because it was handed
        // straight to the flash.
        if (result != kFlashConverged) return result;
        std::copy(fluid.flashCompositions.begin(), fluid.flashCompositions.begin() + 2 * nc, tieLine);
        return 0;
    }
    void initialKValues(double P, double T, double* K) override { fluid.wilsonKValues(P, T, K); }

private:
    CompositionalFluid& fluid;
};

// The phase densities of the compositional base, for the density tables:
// a scratch row at (P, T) holds the tie line's compositions, each an
// independent variable (phase p, component i: unknown p nc + i), and each
// phase object evaluates its density with the derivatives by them.
class BaseTieLineDensities : public TieLineDensities {
public:
    explicit BaseTieLineDensities(CompositionalFluid& f)
        : fluid(f), row(static_cast<std::size_t>(GlobalCounts::propertyCount))
    {
    }
    void densities(double P, double T, const double* tieLine, double* rho, double* gradient) override
    {
        using L = CellPropertyLayout;
        const int nc = fluid.hydrocarbonCount;
        // The row is reused from call to call, so values left by the previous grid point are
        // cleared first.
        for (ovrix::ADscalar& v : row) v = 0.0;
        row[sz(L::PRES)] = P;
        row[sz(L::TEMP)] = T;
        for (int k = 0; k < 2 * nc; ++k) {
            ovrix::ADscalar& x = row[sz(L::XCP + k)];
            x = tieLine[k];
            // P and T are not made independent, so the gradient is by composition alone. With nc =
            // 3, component 2 of phase 1 is unknown 1 * 3 + 2 = 5.
            x.makeIndependent(static_cast<std::uint64_t>(k));
        }
        // The coefficients at this P and T must be in place before either phase evaluates its
        // density.
        fluid.computeEOSCoefficients(&row[sz(L::PRES)], &row[sz(L::TEMP)]);
        for (int p = 0; p < 2; ++p) {
            fluid.phaseProperties[sz(p)]->computeCellDensity(row.data(), nullptr);
            const ovrix::ADscalar& density = row[sz(L::DENSITY + p)];
            rho[p] = density.value;
            // Each density is read only against its own phase's unknowns, which fills gradient as
            // two blocks of nc, in the same layout as tieLine.
            for (int i = 0; i < nc; ++i)
                gradient[p * nc + i] = density.derivative(static_cast<std::uint64_t>(p * nc + i));
        }
    }

private:
    CompositionalFluid& fluid;
    ovrix::ADvector_T row;
};

// What the tables of a run depend on besides the flash's fluid: equal keys
// give equal tables.
struct TableKey {
    KValueSettings settings;
    int nc = 0;
    // Stays empty when the tables are loaded; a match then rests on the other members.
    std::vector<double> nodes;
    std::vector<double> tableData;
    std::vector<double> fluidData;
    // Member-wise and exact: a floating-point difference in the last digit is enough to make the
    // tables be built again.
    bool operator==(const TableKey&) const = default;
};

// Flattens the flash's tolerances and component parameters into one list for the key. A new
// parameter that alters the flash or the densities has to be appended here, or a fluid differing
// only in it would be given the cached tables.
std::vector<double> fluidFingerprint(const CompositionalFluid& f)
{
    const ComponentData& c = *f.componentData;
    std::vector<double> v = {static_cast<double>(c.eosType), f.ssiTolerance, f.newtonTolerance};
    for (const std::vector<double>* a : {&c.tcrit, &c.pcrit, &c.acf, &c.bic, &c.vcrit, &c.mw})
        v.insert(v.end(), a->begin(), a->end());
    return v;
}

std::mutex tablesMutex;
// Weak, so the cache does not keep the tables alive: once the last fluid holding them is gone, the
// next request builds or loads them again.
std::weak_ptr<const KValueTables> cachedTables;
TableKey cachedKey;

std::mutex recordsMutex;
std::weak_ptr<KValueCellRecords> cachedRecords;
// Serves only as an identity to compare with and is never dereferenced.
const KValueTables* cachedRecordsTables = nullptr;

KValueNodeSources nodeSourcesOfInput(int nc)
{
    const SimulatorData& data = SimulatorData::instance();
    KValueNodeSources sources;
    const int nb = data.grid.nb;
    const std::vector<double>& zmf = data.grid.ZMF;
    sources.meanInitialComposition.assign(sz(nc), 0.0);
    for (int i = 0; i < nc; ++i) {
        double sum = 0.0;
        for (int cell = 0; cell < nb; ++cell) {
            // ZMF holds all cells of component 0, then all of component 1, and so on: with nb = 4,
            // component 2 of cell 1 is entry 2 * 4 + 1 = 9. An entry beyond the end counts as
            // zero, while the divisor remains nb.
            const std::size_t at = sz(i) * sz(nb) + sz(cell);
            if (at < zmf.size()) sum += zmf[at];
        }
        sources.meanInitialComposition[sz(i)] = nb > 0 ? sum / nb : 0.0;
    }
    for (const auto& [name, spec] : data.wellOptions.wellSpecs) {
        if (spec.wellType == kProducerSign) continue;
        std::vector<double> z(sz(nc), 0.0);
        // A composition shorter than nc is padded with zeros, and a longer one is cut at nc.
        for (int i = 0; i < nc && sz(i) < spec.injectionComposition.size(); ++i)
            z[sz(i)] = spec.injectionComposition[sz(i)];
        sources.injectionCompositions.push_back(std::move(z));
    }
    return sources;
}

// The per-cell records of the thread fluids of a run: one set while any of
// them lives.
std::shared_ptr<KValueCellRecords> sharedRecords(const KValueTables* tables, int cells, int nc, bool inUse,
                                                 int method)
{
    std::lock_guard<std::mutex> lock(recordsMutex);
    std::shared_ptr<KValueCellRecords> records = cachedRecords.lock();
    // The records are shared only for the same tables and cell count. Otherwise a new set takes
    // their place in the cache, and fluids holding the old set keep it.
    if (records && cachedRecordsTables == tables && static_cast<int>(records->useTables.size()) == cells)
        return records;
    records = std::make_shared<KValueCellRecords>(cells, 2, nc, inUse);
    if (method < kBaseDetectionOnly || method > kSingleNode)
        for (int c = 0; c < cells; ++c)
            std::printf("ERROR - index of K-value method should be 1, 2, or 3 and you entered: %d\n", method);
    cachedRecords = records;
    cachedRecordsTables = tables;
    return records;
}

} // namespace

// Flat arrays with a fixed number of entries per cell: 10 cells with np = 2 and nc = 3 give 60
// bracket entries and 60 tie-line values. With tables in use every cell starts on them.
KValueCellRecords::KValueCellRecords(int cells, int np, int nc, bool tablesInUse)
    : useTables(sz(cells), tablesInUse ? 1 : 0),
      singlePhaseByTest(sz(cells), 0),
      cellBracket(6 * sz(cells), 0),
      cellCornerFlags(8 * sz(cells), 0),
      cellEnvelopeFlags(4 * sz(cells), 0),
      cellTieLineDistances(2 * sz(cells), 0.0),
      cellKeyFraction(sz(cells), 0.0),
      cellTieLines(sz(cells) * sz(np) * sz(nc), 0.0)
{
}

std::shared_ptr<const KValueTables> sharedKValueTables(const KValueSettings& settings, int nc, TieLineFlash& flash,
                                                       TieLineDensities& densities,
                                                       const KValueNodeSources& sources,
                                                       const std::vector<double>& data,
                                                       const std::vector<double>& fluidData)
{
    // Held to the end, build included, so that a second thread waits and then finds the finished
    // tables instead of computing its own.
    std::lock_guard<std::mutex> lock(tablesMutex);
    TableKey key{settings, nc, {}, data, fluidData};
    KValueTables built;
    if (settings.source == KValueTableSource::Compute) {
        // The nodes are part of the key, so they are computed before the look-up, even when the
        // cached tables turn out to match.
        computeCompositionNodes(settings, nc, data, sources, built);
        key.nodes = built.compositionNodes;
    }
    // Locking yields an owning pointer, so the tables cannot disappear between the comparison and
    // the return.
    std::shared_ptr<const KValueTables> tables = cachedTables.lock();
    if (tables && cachedKey == key) return tables;
    if (settings.source == KValueTableSource::Load) {
        built = loadTables(settings, nc, data);
    } else {
        buildTieLineTables(settings, flash, built, true);
        traceEnvelope(settings, flash, built);
    }
    // Comes last because the densities are evaluated on the tie lines that the steps above have
    // filled in or loaded.
    buildDensityTables(settings, densities, built, true);
    tables = std::make_shared<const KValueTables>(std::move(built));
    cachedTables = tables;
    // Tables and key are replaced together and only after a complete build, so an exception on the
    // way leaves the former pair matching.
    cachedKey = std::move(key);
    return tables;
}

KValueFluid::KValueFluid()
{
    typeTag = FluidTypeTag::KValue;
    phaseCount = 2;
    hcComponentCount = hydrocarbonCount;
    excludesWater = false;
    const SimulatorData& data = SimulatorData::instance();
    settings = makeKValueSettings(data.fluid, hcComponentCount);
    kValueMethod = settings.method;
    compositionNodeCount = settings.nodeCount;

    // Both adapters work on this half-built fluid, which suffices because the base class is
    // already constructed. They are needed only during the table call.
    BaseTieLineFlash flash(*this);
    BaseTieLineDensities densities(*this);
    sharedTables = sharedKValueTables(settings, hcComponentCount, flash, densities,
                                      nodeSourcesOfInput(hcComponentCount), data.fluid.kvalueData,
                                      fluidFingerprint(*this));
    // Has to follow the tables, whose address decides whether existing records can be shared.
    cellRecords = sharedRecords(sharedTables.get(), cellCount, hcComponentCount, settings.usesTables(), kValueMethod);
    sizeScratch();
}

// Shares the tables but starts with fresh records, so a cell that the source has handed to the
// base detection begins on the tables again if they are in use. Scratch is sized anew, not copied.
KValueFluid::KValueFluid(const KValueFluid& source, int cells)
    : CompositionalFluid(source, cells),
      settings(source.settings),
      compositionNodeCount(source.compositionNodeCount),
      phaseCount(source.phaseCount),
      hcComponentCount(source.hcComponentCount),
      kValueMethod(source.kValueMethod),
      excludesWater(source.excludesWater),
      sharedTables(source.sharedTables),
      cellRecords(std::make_shared<KValueCellRecords>(cells, source.phaseCount, source.hcComponentCount,
                                                      source.settings.usesTables()))
{
    useDensityTables = source.useDensityTables;
    sizeScratch();
}

KValueFluid::~KValueFluid() = default;

// Even with the same cell count, a clone gets its own records and does not join the set shared by
// the run's fluids.
std::unique_ptr<Fluid> KValueFluid::clone() const { return copyForCells(cellCount); }

std::unique_ptr<Fluid> KValueFluid::copyForCells(int cells) const
{
    return std::make_unique<KValueFluid>(*this, cells);
}

// Relies on phaseCount and hcComponentCount, so both constructors call it after these are set. Two
// phases and three components give tie lines of 6 entries.
void KValueFluid::sizeScratch()
{
    const std::size_t nc = sz(hcComponentCount);
    const std::size_t line = sz(phaseCount) * nc;
    tieLine.assign(line, 0.0);
    cellComposition.assign(nc, 0.0);
    projectedComposition.assign(nc, 0.0);
    kValues.assign(nc, 0.0);
    for (std::vector<double>* v : {&lowerTieLine, &upperTieLine, &envelopeTieLineAtT, &tieLineAtTlo, &tieLineAtThi,
                                   &candidateTieLine, &secondCandidateTieLine})
        v->assign(line, 0.0);
    for (ovrix::ADvector_T& c : corners) c = ovrix::ADvector_T(line);
    distancePair = ovrix::ADvector_T(2);
    interpolatedDensities = ovrix::ADvector_T(2);
    for (std::vector<double>* v : {&gradientBlend, &gradientLo, &gradientHi}) v->assign(line, 0.0);
}
