// Two-point connections of a logically Cartesian grid with their
// transmissibilities (AD scalars carrying the derivatives of the permeability
// multipliers), diffusion coefficients and the cell bulk volumes.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/LargeArrays.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Input/SimulatorData.h"
#include "Input/Transmissibility.h"

namespace {

// An empty directional multiplier array takes MULTPERM's elements (value and
// derivatives).  Cells beyond a short MULTPERM get the neutral multiplier 1.
void fillFromMultperm(std::vector<ovrix::ADscalar>& mult,
                      const std::vector<ovrix::ADscalar>& multperm, int nb)
{
    if (!mult.empty()) return;
    resizeLarge(mult, static_cast<std::size_t>(nb));
    const int available = static_cast<int>(multperm.size());
#pragma omp parallel for schedule(static) if (nb >= kParallelLoopThreshold)
    for (int i = 0; i < nb; ++i) {
        if (i < available)
            mult[static_cast<std::size_t>(i)] = multperm[static_cast<std::size_t>(i)];
        else
            mult[static_cast<std::size_t>(i)] = 1.0;
    }
}

// The multipliers one direction of connections reads: the direction's own
// array when the input gave one, else MULTPERM itself when it covers the
// grid (a copy per direction would be three more AD scalars a cell, 14 MB
// on a 144,000-cell grid, made again at every load of the region), else the
// direction's array filled from the short MULTPERM.
struct DirectionMultipliers {
    const std::vector<ovrix::ADscalar>* x;
    const std::vector<ovrix::ADscalar>* y;
    const std::vector<ovrix::ADscalar>* z;
};

const std::vector<ovrix::ADscalar>* directionMultipliers(std::vector<ovrix::ADscalar>& mult,
                                                         const std::vector<ovrix::ADscalar>& multperm, int nb)
{
    if (mult.empty() && multperm.size() >= static_cast<std::size_t>(nb)) return &multperm;
    fillFromMultperm(mult, multperm, nb);
    return &mult;
}

// Everything one direction of connections reads.
struct DirectionData {
    const std::vector<double>* perm;
    const std::vector<ovrix::ADscalar>* mult;
    const std::vector<double>* area1;
    const std::vector<double>* area2;
    const std::vector<double>* length;
    int direction;
};

// Fills connection c between cell a and its positive neighbour b.
inline void fillConnection(Connection& c, int a, int b, const DirectionData& d,
                           const std::vector<double>& poro, bool diffusion)
{
    const auto ua = static_cast<std::size_t>(a);
    const auto ub = static_cast<std::size_t>(b);
    c.resize(2);
    c.cells[0] = a;
    c.cells[1] = b;
    twoPointTransmissibility((*d.area1)[ua], (*d.area2)[ua], (*d.length)[ua], (*d.perm)[ua], (*d.mult)[ua],
                             (*d.length)[ub], (*d.perm)[ub], (*d.mult)[ub], c.transCoefficients[0]);
    c.transCoefficients[1] = c.transCoefficients[0];
    c.transCoefficients[1] *= -1.0;
    c.multiplier = 1.0;
    c.direction = d.direction;
    if (diffusion) {
        const double coefficient =
            -poro[ua] * (*d.area1)[ua] * (*d.area2)[ua] / (0.5 * (*d.length)[ua] + 0.5 * (*d.length)[ub]);
        c.diffCoefficients[0] = coefficient;
        c.diffCoefficients[1] = -coefficient;
    }
}

}  // namespace

void twoPointTransmissibility(double area1, double area2, double lengthA, double permA, const ovrix::ADscalar& multA,
                              double lengthB, double permB, const ovrix::ADscalar& multB, ovrix::ADscalar& t)
{
    const double halfA = 0.5 * lengthA;
    const double halfB = 0.5 * lengthB;
    const double numerator = -kTransmissibilityFactor * area1 * area2;
    const bool closedA = permA * multA.value == 0.0;
    const bool closedB = permB * multB.value == 0.0;
    if (!closedA && !closedB) {
        t = numerator / (halfA / (permA * multA) + halfB / (permB * multB));
    } else if (closedA && closedB) {
        t = 0.0;
    } else {
        // Near K_a M_a = 0, T = -TC*A*K_a*M_a/(0.5 L_a) to first order.
        const double perm = closedA ? permA : permB;
        const double half = closedA ? halfA : halfB;
        const ovrix::ADscalar& mult = closedA ? multA : multB;
        t = (numerator * perm / half) * mult;
    }
}

namespace {

// Which input the grid gives: connections and volumes directly (true when
// they are complete; the run ends when VOLUME is missing), or cell sizes and
// permeabilities (false).  Both at once, or neither, end the run.
bool givenDirectly(const GridData& g, const RegionArrays& a)
{
    const bool direct = !g.VOLUME.empty() || !g.connections.empty();
    const bool geometric = (!a.DX.empty() && !a.DY.empty() && !a.DZ.empty()) ||
                           !a.PERMX.empty() || !a.PERMY.empty() || !a.PERMZ.empty();
    if (direct && geometric)
        fatalError("ERROR! Volumes with transmissibilites cannot be specified at the same time as DX, DY, DZ\n",
                   kExitInputError);
    if (direct) {
        if (!g.VOLUME.empty()) return true;
        fatalError("ERROR! Volume is not defined\n", kExitInputError);
    }
    if (!geometric)
        fatalError("ERROR! Either TRANX,TRANY,TRANZ,VOLUME"
                   " or DX,DY,DZ,PERMX,PERMY,PERMZ must be specified\n",
                   kExitInputError);
    return false;
}

// Every array the geometry reads is given, and at every cell: one shorter
// than the grid is an input error rather than a read past its end.
void checkGeometricArrays(const RegionArrays& a, int nb)
{
    if (a.PERMX.empty()) fatalError("ERROR! PERMX is not defined\n", kExitInputError);
    if (a.PERMY.empty()) fatalError("ERROR! PERMY is not defined\n", kExitInputError);
    if (a.PERMZ.empty()) fatalError("ERROR! PERMZ is not defined\n", kExitInputError);
    if (a.DX.empty()) fatalError("ERROR! DX is not defined\n", kExitInputError);
    if (a.DY.empty()) fatalError("ERROR! DY is not defined\n", kExitInputError);
    if (a.DZ.empty()) fatalError("ERROR! DZ is not defined\n", kExitInputError);
    const auto cells = static_cast<std::size_t>(nb);
    const struct {
        const char* name;
        std::size_t size;
    } sized[] = {{"PERMX", a.PERMX.size()}, {"PERMY", a.PERMY.size()}, {"PERMZ", a.PERMZ.size()},
                 {"DX", a.DX.size()},       {"DY", a.DY.size()},       {"DZ", a.DZ.size()}};
    for (const auto& s : sized) {
        if (s.size < cells) {
            fatalError(std::string("ERROR! ") + s.name + " holds " + std::to_string(s.size) + " values for " +
                           std::to_string(nb) + " cells\n",
                       kExitInputError);
        }
    }
}

// A multiplier field read for fewer cells than the grid has (a short record,
// or one given before a DIMENS that enlarged the grid) is refused as a short
// permeability is.
void checkMultipliers(const DirectionMultipliers& m, int nb)
{
    const auto cells = static_cast<std::size_t>(nb);
    const struct {
        const char* name;
        std::size_t size;
    } sized[] = {{"MULTX", m.x->size()}, {"MULTY", m.y->size()}, {"MULTZ", m.z->size()}};
    for (const auto& s : sized) {
        if (s.size < cells) {
            fatalError(std::string("ERROR! ") + s.name + " holds " + std::to_string(s.size) + " values for " +
                           std::to_string(nb) + " cells\n",
                       kExitInputError);
        }
    }
}

// The two-point connections of the Cartesian grid: all x connections, then
// all y, then all z, each direction ordered by k, j, i.
void fillConnections(GridData& g, const RegionArrays& a, const DirectionMultipliers& m, bool diffusion)
{
    const int nx = g.nx;
    const int ny = g.ny;
    const int nz = g.nz;
    const int nb = g.nb;
    g.nconns = nz * (ny * (nx - 1) + nx * (ny - 1)) + nx * ny * (nz - 1);
    g.connections.clear();
    resizeLarge(g.connections, static_cast<std::size_t>(g.nconns));
    const std::vector<double>& poro = g.PORO;
    std::vector<Connection>& conns = g.connections;

    const DirectionData xData{&a.PERMX, m.x, &a.DY, &a.DZ, &a.DX, 0};
    const DirectionData yData{&a.PERMY, m.y, &a.DX, &a.DZ, &a.DY, 1};
    const DirectionData zData{&a.PERMZ, m.z, &a.DX, &a.DY, &a.DZ, 2};
    const int offY = (nx - 1) * ny * nz;
    const int offZ = (ny * (nx - 1) + nx * (ny - 1)) * nz;

#pragma omp parallel for schedule(static) if (nb >= kParallelLoopThreshold)
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx - 1; ++i) {
                const int cell = i + nx * (j + ny * k);
                fillConnection(conns[static_cast<std::size_t>(i + (nx - 1) * (j + ny * k))],
                               cell, cell + 1, xData, poro, diffusion);
            }
#pragma omp parallel for schedule(static) if (nb >= kParallelLoopThreshold)
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny - 1; ++j)
            for (int i = 0; i < nx; ++i) {
                const int cell = i + nx * (j + ny * k);
                fillConnection(conns[static_cast<std::size_t>(offY + i + nx * (j + (ny - 1) * k))],
                               cell, cell + nx, yData, poro, diffusion);
            }
#pragma omp parallel for schedule(static) if (nb >= kParallelLoopThreshold)
    for (int k = 0; k < nz - 1; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int cell = i + nx * (j + ny * k);
                fillConnection(conns[static_cast<std::size_t>(offZ + cell)], cell, cell + nx * ny,
                               zData, poro, diffusion);
            }
}

// Bulk volumes DX * DY * DZ, reported with the pore volume when PORO covers
// the grid.
void fillVolumes(GridData& g, const RegionArrays& a)
{
    const int nb = g.nb;
    const auto cells = static_cast<std::size_t>(nb);
    resizeLarge(g.VOLUME, cells);
#pragma omp parallel for schedule(static) if (nb >= kParallelLoopThreshold)
    for (int m = 0; m < nb; ++m) {
        const auto um = static_cast<std::size_t>(m);
        g.VOLUME[um] = a.DX[um] * a.DY[um] * a.DZ[um];
    }
    const int threads = loopThreads(nb, omp_get_max_threads());
    const double* volume = g.VOLUME.data();
    const double bulk = orderedSum(nb, threads, [volume](long long m) { return volume[m]; });
    Logger& log = Logger::instance();
    log.channel(kAllLevel) << "-- Reservoir bulk volume = " << bulk
                           << " sm3, average cell bulk volume = " << bulk / nb << " sm3" << "\n";

    if (g.PORO.size() == cells) {
        const double* porosity = g.PORO.data();
        const double pore =
            orderedSum(nb, threads, [volume, porosity](long long m) { return volume[m] * porosity[m]; });
        log.channel(kAllLevel) << "-- Reservoir pore volume = " << pore
                               << " sm3, average cell pore volume = " << pore / nb << " sm3" << "\n";
    }
}

}  // namespace

void SimulatorData::calculateTransmissibilitiesAndVolumes()
{
    GridData& g = grid;
    RegionArrays& a = arrays;
    if (givenDirectly(g, a)) return;
    checkGeometricArrays(a, g.nb);
    const DirectionMultipliers multipliers{directionMultipliers(a.MULTX, a.MULTPERM, g.nb),
                                           directionMultipliers(a.MULTY, a.MULTPERM, g.nb),
                                           directionMultipliers(a.MULTZ, a.MULTPERM, g.nb)};
    checkMultipliers(multipliers, g.nb);
    const bool diffusion = controls.diffusion;
    if (diffusion && g.PORO.size() < static_cast<std::size_t>(g.nb)) {
        fatalError("ERROR! PORO holds " + std::to_string(g.PORO.size()) + " values for " + std::to_string(g.nb) +
                       " cells; diffusion coefficients need one per cell\n",
                   kExitInputError);
    }
    fillConnections(g, a, multipliers, diffusion);
    fillVolumes(g, a);
}
