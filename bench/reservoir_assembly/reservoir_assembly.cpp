// One residual-and-Jacobian assembly of the reservoir cells (accumulation,
// mass fluxes with gravity, capillary pressure and upwinding) with
// automatic differentiation, Reservoir::makeAllLocalTerms and
// Reservoir::makeAllFluxTerms, at 1, 2, 4 and all threads; beside it the
// same arithmetic with hand-written derivatives into dense blocks (a
// diagonal block per cell, two off-diagonal blocks per connection) over the
// same thread partition; and the simulator's own routes
// with the reservoir blocks of the block linear system filled (SubRRBlk):
// its AD route, and its dense flux route (Reservoir::makeAllFluxTerms with
// FluxRoute::kDenseWhereAllowed; the flux derivatives come from the reservoir's
// connection flux blocks, the accumulation terms from the cells' dense packs
// as in a run, the local terms stay on AD).
//
// The model: a heterogeneous nx x ny x nz grid (default 100 x 100 x 100),
// three phases (black-oil fluid input), the immiscible test formulation of
// the reservoir tests.  RESERVOIR_BENCH_GRID="nx ny nz" and
// RESERVOIR_BENCH_PHASES=2|3 change it; RESERVOIR_BENCH_MIN_TIME the
// least time per benchmark (seconds, default 2); RESERVOIR_BENCH_THREADS
// the thread counts (default "1 2 4" and all).  Where the machine exposes
// hardware counters, the user-space instructions, cycles and last-level
// cache misses per cell of one assembly of each kind on one thread are
// printed before the timings, then the thread CPU time of one assembly of
// each kind at every thread count (RESERVOIR_BENCH_CPU_REPEATS calls
// averaged, default 1).  RESERVOIR_BENCH_PROPERTIES set adds the thread CPU
// time of the cell properties with and without the dense route's pack;
// RESERVOIR_BENCH_PROFILE="kind count" runs one kind only and ends (for
// callgrind where no hardware counter is exposed: the difference of a run
// with count and one with 0 is the instructions of count assemblies);
// RESERVOIR_BENCH_SKIP_AD set leaves the AD kinds out of the timings.  At
// the end, per thread count, the wall time of the simulator's dense route
// with its fill against the hand-written kernel, the two run in turn
// RESERVOIR_BENCH_RATIO_REPEATS times (default 5), their medians and
// the ratio of the medians.
// Before timing, the hand-written kernel's and the simulator's dense
// route's residual and Jacobian are checked against the AD ones (the
// largest differences are printed).

#include <benchmark/benchmark.h>
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Fluids/SaturationFunctions.h"
#include "bench/support/HardwareCounter.h"
#include "LinearSolvers/BlockWorkspace.h"
#include "LinearSolvers/SubRRBlk.h"
#include "tests/SourceCode/Simulation/ReservoirTestModel.h"

using namespace reservoir_test;

// Heap allocations are counted through the linker's wrapping of malloc and
// realloc (all threads).
extern "C" {
void* __real_malloc(std::size_t);
void* __real_realloc(void*, std::size_t);
static std::atomic<long long> allocations{0};
void* __wrap_malloc(std::size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(n);
}
void* __wrap_realloc(void* p, std::size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __real_realloc(p, n);
}
}

namespace {

constexpr double kDt = 0.5;

// Property values and their derivatives with respect to the cell's own
// unknowns, per cell: PRES, then per phase PC, MASS_DENSITY, MOBILITY,
// DENSITY, then per component COMP_MOLES.
struct HandCells {
    int np = 0;
    int v = 0;
    int k = 0;
    std::vector<double> value;       // cells x k
    std::vector<double> derivative;  // cells x k x v
    std::vector<double> old;         // cells x np: step-start amounts

    int pres() const { return 0; }
    int pc(int p) const { return 1 + p; }
    int rho(int p) const { return 1 + np + p; }
    int lambda(int p) const { return 1 + 2 * np + p; }
    int xi(int p) const { return 1 + 3 * np + p; }
    int moles(int c) const { return 1 + 4 * np + c; }
};

struct HandSystem {
    std::vector<double> residual;    // cells x E
    std::vector<double> diagonal;    // cells x E x V
    std::vector<double> offDiagonal; // connections x 2 x E x V: dR(first)/du(second), dR(second)/du(first)
};

struct Bench {
    std::unique_ptr<TestModel> model;
    std::map<int, std::unique_ptr<Reservoir>> reservoirs;
    HandCells cells;
    HandSystem hand;
    std::vector<double> transmissibility;
    // The simulator's reservoir part of the block linear system, filled
    // from the residual (and, on the simulator's dense route, from the
    // reservoir's connection flux blocks).
    std::vector<int> implicitCount;
    std::vector<double> fullVector;
    std::vector<double> reducedVector;
    std::unique_ptr<BlockWorkspace> workspace;
    std::unique_ptr<SubRRBlk> matrix;
};

Bench* bench = nullptr;

HandCells extractCells(TestModel& m)
{
    const int np = GlobalCounts::np;
    HandCells h;
    h.np = np;
    h.v = m.unknowns;
    h.k = 1 + 5 * np;
    h.value.resize(static_cast<std::size_t>(m.cells) * h.k);
    h.derivative.resize(static_cast<std::size_t>(m.cells) * h.k * h.v);
    h.old.resize(static_cast<std::size_t>(m.cells) * np);
    std::vector<int> column(static_cast<std::size_t>(h.k));
    column[0] = L::PRES;
    for (int p = 0; p < np; ++p) {
        column[static_cast<std::size_t>(h.pc(p))] = L::PC + p;
        column[static_cast<std::size_t>(h.rho(p))] = L::MASS_DENSITY + p;
        column[static_cast<std::size_t>(h.lambda(p))] = L::MOBILITY + p;
        column[static_cast<std::size_t>(h.xi(p))] = L::DENSITY + p;
        column[static_cast<std::size_t>(h.moles(p))] = L::COMP_MOLES + p;
    }
#pragma omp parallel for schedule(static)
    for (int i = 0; i < m.cells; ++i) {
        const ADscalar* r = m.row(i);
        for (int q = 0; q < h.k; ++q) {
            const ADscalar& x = r[column[static_cast<std::size_t>(q)]];
            h.value[static_cast<std::size_t>(i) * h.k + q] = x.value;
            for (int u = 0; u < h.v; ++u)
                h.derivative[(static_cast<std::size_t>(i) * h.k + q) * h.v + u] = x.derivative(m.unknownIndex(i, u));
        }
        for (int c = 0; c < np; ++c)
            h.old[static_cast<std::size_t>(i) * np + c] =
                m.backup[0].values[static_cast<std::size_t>(i) * m.width + L::COMP_MOLES + c];
    }
    return h;
}

// Hand-written assembly over the partition of `r`: accumulation of the
// thread's cells, then the flux of every connection of its list into the
// rows of its own cells.
void assembleHand(const Reservoir& r, const HandCells& h, HandSystem& s, const std::vector<double>& transmissibility)
{
    const int np = h.np;
    const int v = h.v;
    const int k = h.k;
    const int e = np;
    const int threads = static_cast<int>(r.threadCells.size());
#pragma omp parallel num_threads(threads)
    {
        double dA[8];
        double dB[8];
        const int t = omp_get_thread_num();
        for (int i : r.threadCells[static_cast<std::size_t>(t)]) {
            const double* value = &h.value[static_cast<std::size_t>(i) * k];
            const double* derivative = &h.derivative[static_cast<std::size_t>(i) * k * v];
            double* res = &s.residual[static_cast<std::size_t>(i) * e];
            double* jac = &s.diagonal[static_cast<std::size_t>(i) * e * v];
            for (int c = 0; c < np; ++c) {
                res[c] = h.old[static_cast<std::size_t>(i) * np + c] - value[h.moles(c)];
                for (int u = 0; u < v; ++u) jac[c * v + u] = -derivative[h.moles(c) * v + u];
            }
        }
        for (const ThreadConnectionEntry& entry : r.threadConnections[static_cast<std::size_t>(t)]) {
            const int j = entry.connection;
            const Connection& c = r.connections[j];
            const int a = c.cells[0];
            const int b = c.cells[1];
            const double w = transmissibility[static_cast<std::size_t>(j)];
            const double g = r.gravityCoefficients[static_cast<std::size_t>(j)].value;
            const double* va = &h.value[static_cast<std::size_t>(a) * k];
            const double* vb = &h.value[static_cast<std::size_t>(b) * k];
            const double* da = &h.derivative[static_cast<std::size_t>(a) * k * v];
            const double* db = &h.derivative[static_cast<std::size_t>(b) * k * v];
            double* offAB = &s.offDiagonal[(static_cast<std::size_t>(j) * 2) * e * v];
            double* offBA = offAB + e * v;
            for (int p = 0; p < np; ++p) {
                const int rho = h.rho(p);
                const int pc = h.pc(p);
                const double sign = capillaryPressureSign(p);
                const double phi = 0.5 * (va[rho] + vb[rho]) * g + (-w) * (va[0] + sign * va[pc]) + w * (vb[0] + sign * vb[pc]);
                for (int u = 0; u < v; ++u) {
                    dA[u] = 0.5 * g * da[rho * v + u] - w * (da[u] + sign * da[pc * v + u]);
                    dB[u] = 0.5 * g * db[rho * v + u] + w * (db[u] + sign * db[pc * v + u]);
                }
                const bool fromB = phi > 0.0;
                const double* vu = fromB ? vb : va;
                const double* du = fromB ? db : da;
                const double lambda = vu[h.lambda(p)];
                const double xi = vu[h.xi(p)];
                const double flux = kDt * phi * lambda * xi;
                const double c1 = kDt * lambda * xi;
                const double c2 = kDt * phi * xi;
                const double c3 = kDt * phi * lambda;
                for (int u = 0; u < v; ++u) {
                    dA[u] *= c1;
                    dB[u] *= c1;
                }
                double* dUp = fromB ? dB : dA;
                for (int u = 0; u < v; ++u) dUp[u] += c2 * du[h.lambda(p) * v + u] + c3 * du[h.xi(p) * v + u];
                if (entry.side <= 0) {
                    s.residual[static_cast<std::size_t>(a) * e + p] += flux;
                    double* jac = &s.diagonal[(static_cast<std::size_t>(a) * e + p) * v];
                    for (int u = 0; u < v; ++u) {
                        jac[u] += dA[u];
                        offAB[p * v + u] = dB[u];
                    }
                }
                if (entry.side >= 0) {
                    s.residual[static_cast<std::size_t>(b) * e + p] -= flux;
                    double* jac = &s.diagonal[(static_cast<std::size_t>(b) * e + p) * v];
                    for (int u = 0; u < v; ++u) {
                        jac[u] -= dB[u];
                        offBA[p * v + u] = -dA[u];
                    }
                }
            }
        }
    }
}

// Largest relative differences between the AD and the hand-written
// residual and Jacobian blocks.
void compareWithAD(TestModel& m, const Reservoir& r, const HandSystem& s)
{
    const int np = GlobalCounts::np;
    const int v = m.unknowns;
    const int* map = m.formulation->equationMap;
    double residualDifference = 0.0;
    double jacobianDifference = 0.0;
    for (int i = 0; i < m.cells; ++i) {
        for (int c = 0; c < np; ++c) {
            const ADscalar& ad = m.residual[static_cast<std::size_t>(i) * v + map[c]];
            const double hand = s.residual[static_cast<std::size_t>(i) * np + c];
            residualDifference = std::max(residualDifference, std::fabs(ad.value - hand) / (1.0 + std::fabs(hand)));
            for (int u = 0; u < v; ++u) {
                const double h = s.diagonal[(static_cast<std::size_t>(i) * np + c) * v + u];
                jacobianDifference =
                    std::max(jacobianDifference, std::fabs(ad.derivative(m.unknownIndex(i, u)) - h) / (1.0 + std::fabs(h)));
            }
        }
    }
    for (int j = 0; j < r.numConnections(); ++j) {
        const Connection& c = r.connections[j];
        for (int side = 0; side < 2; ++side) {
            const int row = c.cells[side];
            const int column = c.cells[1 - side];
            for (int e = 0; e < np; ++e) {
                const ADscalar& ad = m.residual[static_cast<std::size_t>(row) * v + map[e]];
                for (int u = 0; u < v; ++u) {
                    const double h = s.offDiagonal[((static_cast<std::size_t>(j) * 2 + side) * np + e) * v + u];
                    jacobianDifference = std::max(
                        jacobianDifference, std::fabs(ad.derivative(m.unknownIndex(column, u)) - h) / (1.0 + std::fabs(h)));
                }
            }
        }
    }
    std::printf("hand-written against AD: largest relative difference %.3g (residual), %.3g (Jacobian)\n",
                residualDifference, jacobianDifference);
}

// CPU time of every thread of the team over `repeats` calls of f (the
// thread clocks read in a parallel region of the same size before and
// after, which OpenMP runs on the same threads): returns the sum and the
// largest, per call, in milliseconds.
std::pair<double, double> threadCpuTimes(int threads, int repeats, const std::function<void()>& f)
{
    std::vector<double> before(static_cast<std::size_t>(threads)), after(static_cast<std::size_t>(threads));
    auto read = [&](std::vector<double>& into) {
#pragma omp parallel num_threads(threads)
        {
            timespec ts;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
            into[static_cast<std::size_t>(omp_get_thread_num())] = ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
        }
    };
    read(before);
    for (int k = 0; k < repeats; ++k) f();
    read(after);
    double sum = 0.0, largest = 0.0;
    for (int t = 0; t < threads; ++t) {
        const double d = (after[static_cast<std::size_t>(t)] - before[static_cast<std::size_t>(t)]) / repeats;
        sum += d;
        largest = std::max(largest, d);
    }
    return {sum, largest};
}

void adAssembly(benchmark::State& state, int threads)
{
    Reservoir& r = *bench->reservoirs.at(threads);
    TestModel& m = *bench->model;
    for (auto _ : state) {
        r.makeAllLocalTerms(m.residual, m.scale.data());
        r.makeAllFluxTerms(m.residual, kDt);
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = m.cells;
    state.counters["connections"] = r.numConnections();
}


void handAssembly(benchmark::State& state, int threads)
{
    const Reservoir& r = *bench->reservoirs.at(threads);
    for (auto _ : state) {
        assembleHand(r, bench->cells, bench->hand, bench->transmissibility);
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = bench->model->cells;
}

// The simulator's assembly: local and flux terms into the residual (on the
// dense flux route when `dense`), then, with `extract`, the reservoir
// blocks of the linear system filled from them.
void simulatorAssembly(Reservoir& r, bool dense, bool extract)
{
    Bench& b = *bench;
    const FluxRoute route = dense ? FluxRoute::kDenseWhereAllowed : FluxRoute::kAutomaticDifferentiation;
    r.makeAllLocalTerms(b.model->residual, b.model->scale.data(), route);
    r.makeAllFluxTerms(b.model->residual, kDt, route);
    if (!extract) return;
    b.matrix->fluxBlocks = &r.fluxBlocks;
    b.workspace->source.residualRows = b.model->residual.p_bob;
    b.workspace->source.vectorBase = b.fullVector.data();
    b.workspace->source.rowCount = static_cast<std::int64_t>(b.model->residual.size());
    // The matrix reads the rows through its workspace's source.
    static ovrix::ADvector_T unused;
    b.matrix->extractFromADResidual(unused);
}

void simulatorDenseAssembly(benchmark::State& state, int threads)
{
    Reservoir& r = *bench->reservoirs.at(threads);
    for (auto _ : state) {
        simulatorAssembly(r, true, true);
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = bench->model->cells;
}

// `count` assemblies of one kind (the function valgrind's
// --toggle-collect=*profiledAssemblies* counts).
[[gnu::noinline]] void profiledAssemblies(Reservoir& r, const std::string& kind, int count)
{
    Bench& b = *bench;
    for (int k = 0; k < count; ++k) {
        if (kind == "ad") {
            r.makeAllLocalTerms(b.model->residual, b.model->scale.data());
            r.makeAllFluxTerms(b.model->residual, kDt);
        } else if (kind == "hand") {
            assembleHand(r, b.cells, b.hand, b.transmissibility);
        } else if (kind == "sim-ad" || kind == "sim-dense" || kind == "sim-dense-noextract") {
            simulatorAssembly(r, kind != "sim-ad", kind != "sim-dense-noextract");
        } else {
            std::fprintf(stderr, "RESERVOIR_BENCH_PROFILE: unknown kind %s\n", kind.c_str());
            std::exit(1);
        }
    }
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv)
{
    int nx = 100, ny = 100, nz = 100, np = 3;
    if (const char* grid = std::getenv("RESERVOIR_BENCH_GRID")) {
        std::istringstream in(grid);
        in >> nx >> ny >> nz;
    }
    if (const char* phases = std::getenv("RESERVOIR_BENCH_PHASES")) np = std::atoi(phases);
    int all = omp_get_max_threads();
    std::vector<int> counts = {1, 2, 4};
    if (all > 4) counts.push_back(all);
    if (const char* threads = std::getenv("RESERVOIR_BENCH_THREADS")) {
        counts.clear();
        std::istringstream in(threads);
        for (int t = 0; in >> t;)
            if (t > 0) counts.push_back(t);
        if (counts.empty()) counts.push_back(1);
        all = *std::max_element(counts.begin(), counts.end());
    }

    const bool skipAD = std::getenv("RESERVOIR_BENCH_SKIP_AD") != nullptr;
    setupInput(np, nx, ny, nz);
    Bench b;
    bench = &b;
    useThreads(all);
    b.model = std::make_unique<TestModel>();
    b.model->setState(-1.0);
    b.model->saveBackup();
    b.model->setState(0.0);
    for (int t : counts) {
        useThreads(t);
        auto r = std::make_unique<Reservoir>(b.model->levels, b.model->backup, b.model->formulation.get());
        r->setup(b.model->status[0].data());
        b.reservoirs[t] = std::move(r);
    }
    useThreads(all);
    b.cells = extractCells(*b.model);
    const int connections = b.reservoirs.at(all)->numConnections();
    b.transmissibility.resize(static_cast<std::size_t>(connections));
    for (int j = 0; j < connections; ++j)
        b.transmissibility[static_cast<std::size_t>(j)] = b.reservoirs.at(all)->connections[j].transCoefficients[1].value;
    b.hand.residual.assign(static_cast<std::size_t>(b.model->cells) * np, 0.0);
    b.hand.diagonal.assign(static_cast<std::size_t>(b.model->cells) * np * b.model->unknowns, 0.0);
    b.hand.offDiagonal.assign(static_cast<std::size_t>(connections) * 2 * np * b.model->unknowns, 0.0);

    // One assembly of each kind, compared.
    b.reservoirs.at(all)->makeAllLocalTerms(b.model->residual, b.model->scale.data());
    b.reservoirs.at(all)->makeAllFluxTerms(b.model->residual, kDt);
    assembleHand(*b.reservoirs.at(all), b.cells, b.hand, b.transmissibility);
    compareWithAD(*b.model, *b.reservoirs.at(all), b.hand);
    // Once the residual's derivative lists have grown, an assembly
    // allocates nothing (at any thread count).
    for (int t : counts) {
        Reservoir& r = *b.reservoirs.at(t);
        r.makeAllLocalTerms(b.model->residual, b.model->scale.data());
        r.makeAllFluxTerms(b.model->residual, kDt);
        const long long before = allocations.load();
        r.makeAllLocalTerms(b.model->residual, b.model->scale.data());
        r.makeAllFluxTerms(b.model->residual, kDt);
        std::printf("heap allocations in one AD assembly at %d threads (after one warm-up): %lld\n", t,
                    allocations.load() - before);
    }

    // The reservoir blocks of the block linear system; the simulator's
    // dense route against its AD route: the same residual bits, the blocks
    // to round-off.
    {
        const int cells = b.model->cells;
        const int e = GlobalCounts::equationsPerCell;
        const int u = b.model->unknowns;
        b.implicitCount.assign(static_cast<std::size_t>(cells), e);
        b.fullVector.assign(static_cast<std::size_t>(cells) * u, 0.0);
        b.reducedVector.assign(static_cast<std::size_t>(cells) * e, 0.0);
        b.workspace = std::make_unique<BlockWorkspace>(u, e, std::max(all, omp_get_max_threads()));
        Reservoir& r = *b.reservoirs.at(all);
        b.matrix = std::make_unique<SubRRBlk>(cells, e, u, b.implicitCount.data(), nullptr, r.connectionGraph, 0,
                                              b.fullVector.data(), b.reducedVector.data(), &b.model->levels.levels[0],
                                              b.workspace.get());
        b.matrix->calcSize();
        simulatorAssembly(r, false, true);
        std::vector<double> residual;
        for (const ADscalar& x : b.model->residual) residual.push_back(x.value);
        const auto diagonal = b.matrix->diagBlocks, offDiagonal = b.matrix->offDiagBlocks;
        simulatorAssembly(r, true, true);
        long long residualBits = 0;
        for (std::size_t k = 0; k < residual.size(); ++k) residualBits += residual[k] != b.model->residual[k].value;
        double largest = 0.0;
        const auto compare = [&largest](const auto& x, const auto& y) {
            for (std::size_t k = 0; k < x.size(); ++k) {
                const double scale = std::max(std::fabs(x[k]), std::fabs(y[k]));
                if (scale > 0.0) largest = std::max(largest, std::fabs(x[k] - y[k]) / scale);
            }
        };
        compare(diagonal, b.matrix->diagBlocks);
        compare(offDiagonal, b.matrix->offDiagBlocks);
        std::printf("simulator dense flux route (taken: %s) against its AD route: %lld of %zu residual values differ "
                    "in any bit; largest relative difference of a block entry %.3g\n",
                    r.fluxBlocks.active ? "yes" : "no", residualBits, residual.size(), largest);
        for (int t : counts) {
            simulatorAssembly(*b.reservoirs.at(t), true, true);
            const long long before = allocations.load();
            simulatorAssembly(*b.reservoirs.at(t), true, true);
            std::printf("heap allocations in one simulator dense assembly and fill at %d threads: %lld\n", t,
                        allocations.load() - before);
        }
    }

    // RESERVOIR_BENCH_PROFILE="kind count" (kind: ad, hand, sim-ad, sim-dense,
    // sim-dense-noextract):
    // that assembly `count` times on one thread, then the end (for
    // valgrind --tool=callgrind, whose counts stand in for hardware
    // counters where the machine has none).
    if (const char* profile = std::getenv("RESERVOIR_BENCH_PROFILE")) {
        std::istringstream in(profile);
        std::string kind;
        int count = 1;
        in >> kind >> count;
        useThreads(1);
        profiledAssemblies(*b.reservoirs.at(counts.front()), kind, count);
        return 0;
    }

    // Hardware events of one assembly of each kind on one thread.
    if (b.reservoirs.count(1) != 0) {
        Reservoir& r = *b.reservoirs.at(1);
        useThreads(1);
        const double perCell = 1.0 / b.model->cells;
        const char* names[3] = {"AD", "hand-written", "simulator dense route and fill"};
        for (int kind = 0; kind < 3; ++kind) {
            if (skipAD && kind == 0) continue;
            bench_support::EventCounts best;
            for (int pass = 0; pass < 3; ++pass) {
                const bench_support::EventCounts c = bench_support::countEvents([&] {
                    if (kind == 0) {
                        r.makeAllLocalTerms(b.model->residual, b.model->scale.data());
                        r.makeAllFluxTerms(b.model->residual, kDt);
                    } else if (kind == 1) {
                        assembleHand(r, b.cells, b.hand, b.transmissibility);
                    } else {
                        simulatorAssembly(r, true, true);
                    }
                });
                if (pass == 0 || c.cycles < best.cycles) best = c;
            }
            std::printf("%s assembly, 1 thread, per cell: %.0f instructions, %.0f cycles, %.2f last-level cache misses\n",
                        names[kind], best.instructions * perCell, best.cycles * perCell,
                        best.cacheMisses * perCell);
        }
        useThreads(all);
    }

    // RESERVOIR_BENCH_PROPERTIES set: on one thread, the thread CPU time of
    // Reservoir::computeAllProperties without and with the dense route's
    // pack in its per-cell loop (the cost of the pack where the row is
    // still in cache).
    if (std::getenv("RESERVOIR_BENCH_PROPERTIES") != nullptr && b.reservoirs.count(1) != 0) {
        useThreads(1);
        Reservoir& r = *b.reservoirs.at(1);
        // The simulator's property pass, without and with the dense flux
        // route's pack in its per-cell loop.
        for (int withPack = 0; withPack < 2; ++withPack) {
            r.denseFluxRoute = withPack != 0;
            const auto [sum, largest] = threadCpuTimes(1, 3, [&] { r.computeAllProperties(nullptr); });
            std::printf("thread CPU Reservoir::computeAllProperties%s, 1 thread: %.2f ms\n",
                        withPack ? " with the dense route's pack" : "", sum);
            (void)largest;
        }
        r.denseFluxRoute = true;
        useThreads(all);
    }

    // Thread CPU time per assembly: the sum over the team (the work) and
    // the largest thread's (the critical path, with the load of the
    // machine taken out); efficiency = one thread's time / (threads x the
    // largest thread's time at that count).
    {
        int repeats = 1;
        if (const char* r = std::getenv("RESERVOIR_BENCH_CPU_REPEATS")) repeats = std::max(1, std::atoi(r));
        double one[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        const char* names[5] = {"AD", "hand", "simulator AD + fill", "simulator dense + fill", "simulator dense"};
        for (int t : counts) {
            useThreads(t);
            Reservoir& r = *b.reservoirs.at(t);
            for (int kind = 0; kind < 5; ++kind) {
                if (skipAD && (kind == 0 || kind == 2)) continue;
                auto run = [&] {
                    if (kind >= 2) {
                        simulatorAssembly(r, kind != 2, kind != 4);
                    } else if (kind == 0) {
                        r.makeAllLocalTerms(b.model->residual, b.model->scale.data());
                        r.makeAllFluxTerms(b.model->residual, kDt);
                    } else {
                        assembleHand(r, b.cells, b.hand, b.transmissibility);
                    }
                };
                run();
                const auto [sum, largest] = threadCpuTimes(t, repeats, run);
                if (t == 1) one[kind] = largest;
                std::printf("thread CPU %-24s %d threads: sum %.2f ms, largest thread %.2f ms, efficiency %.0f %%\n",
                            names[kind], t, sum, largest, one[kind] > 0.0 ? 100.0 * one[kind] / (t * largest) : 0.0);
            }
        }
        useThreads(all);
    }

    benchmark::AddCustomContext("grid", std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz));
    benchmark::AddCustomContext("phases", std::to_string(np));
    benchmark::AddCustomContext("load average at start", loadAverage());
    double minTime = 2.0;
    if (const char* seconds = std::getenv("RESERVOIR_BENCH_MIN_TIME")) minTime = std::atof(seconds);
    for (int t : counts) {
        if (!skipAD)
            benchmark::RegisterBenchmark(("ad_assembly/threads:" + std::to_string(t)).c_str(), adAssembly, t)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(minTime);
        benchmark::RegisterBenchmark(("hand_assembly/threads:" + std::to_string(t)).c_str(), handAssembly, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(minTime);
        benchmark::RegisterBenchmark(("simulator_dense_assembly/threads:" + std::to_string(t)).c_str(),
                                     simulatorDenseAssembly, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(minTime);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The dense route with its fill against the hand-written kernel, in
    // turn, so that the load of the machine falls on both alike.
    {
        int repeats = 5;
        if (const char* r = std::getenv("RESERVOIR_BENCH_RATIO_REPEATS")) repeats = std::max(1, std::atoi(r));
        const auto wall = [](const std::function<void()>& f) {
            const auto start = std::chrono::steady_clock::now();
            f();
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        const auto median = [](std::vector<double> x) {
            std::sort(x.begin(), x.end());
            const std::size_t n = x.size();
            return n % 2 == 1 ? x[n / 2] : 0.5 * (x[n / 2 - 1] + x[n / 2]);
        };
        for (int t : counts) {
            useThreads(t);
            Reservoir& r = *b.reservoirs.at(t);
            std::vector<double> hand, dense;
            for (int k = 0; k < repeats; ++k) {
                hand.push_back(wall([&] { assembleHand(r, b.cells, b.hand, b.transmissibility); }));
                dense.push_back(wall([&] { simulatorAssembly(r, true, true); }));
            }
            const double h = median(hand), d = median(dense);
            std::printf("dense route + fill / hand-written, %d threads: %.1f ms / %.1f ms = %.2f (medians of %d, "
                        "in turn)\n",
                        t, d, h, d / h, repeats);
        }
        useThreads(all);
    }
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
