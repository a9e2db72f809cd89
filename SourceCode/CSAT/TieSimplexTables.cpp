#include "CSAT/TieSimplexTables.h"

namespace {

double gridStep(double lowest, double highest, int count)
{
    return count >= 2 ? (highest - lowest) / (count - 1) : 0.0;
}

}  // namespace

// The settings record names its members after the two-phase form of CSAT
// (items 1 to 3 pressure, items 4 to 6 temperature).  The multiphase form
// gives the same items the other way round: item 1 (pressureNodes) is the
// temperature count nT, items 2 and 3 (pressureMin, pressureMax) the
// temperature range, item 4 (temperatureNodes) the pressure count nP and
// items 5 and 6 (temperatureMin, temperatureMax) the pressure range.
TieSimplexGrid tieSimplexGridOf(const CsatSettings& settings)
{
    TieSimplexGrid g;
    g.temperatureNodes = settings.pressureNodes;
    g.temperatureMin = settings.pressureMin;
    g.temperatureMax = settings.pressureMax;
    g.pressureRows = settings.temperatureNodes;
    g.pressureMin = settings.temperatureMin;
    g.pressureMax = settings.temperatureMax;
    g.pressureStep = gridStep(g.pressureMin, g.pressureMax, g.pressureRows);
    g.temperatureStep = gridStep(g.temperatureMin, g.temperatureMax, g.temperatureNodes);
    return g;
}

TieSimplexTables::TieSimplexTables(const CsatSettings& settings, TieSimplexFlash* owner)
    : settings_(settings), owner_(owner), subStepCount_(settings.multiPhaseItem10), grid_(tieSimplexGridOf(settings))
{
    constants_.initialSideStep = settings.multiPhaseItem9;
    const std::size_t nc = static_cast<std::size_t>(settings.componentCount);
    const std::size_t lengths[12] = {2, 2, 1, 1, 1, 2, 3, 3, 3, 1, 1, 3};
    for (std::size_t i = 0; i < work_.size(); ++i) work_[i].assign(lengths[i] * nc, 0.0);
    tableSet_ = std::make_unique<TieSimplexTableSet>(settings.componentCount, grid_.pressureRows);
    geometry_ = std::make_unique<SimplexGeometry>(settings.componentCount);
}

int TieSimplexTables::getParts(TieSimplexTableSet*& tableSet, SimplexGeometry*& geometry)
{
    tableSet = tableSet_.get();
    geometry = geometry_.get();
    return 0;
}
