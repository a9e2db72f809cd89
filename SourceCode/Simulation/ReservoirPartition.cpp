// The reservoir's cell-to-cell stencil, the division of its cells among the
// threads and the gravity coefficients of its connections.

#include <metis.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Common/Timer.h"
#include "Common/WrittenFile.h"
#include "Formulations/ConnectionGraph.h"
#include "Input/Connection.h"
#include "Input/SimulatorData.h"
#include "Simulation/Reservoir.h"

namespace {

// Cells ordered pair key of a two-point connection, for finding repeats.
struct PairKey {
    int low;
    int high;
    int connection;
};

// The last METIS division made in this process, with the graph and the part
// count it was made for.  A simulation builds its reservoir twice (the
// caller's reset before the run and the run's own), and an optimisation
// builds it again for every simulation; METIS starts from the same seed
// every call, so the same graph and part count give the same division, and
// a graph met again takes it from here instead (0.3 s of serial start of
// the 36,000-cell flood at 8 threads, each time).
struct MetisDivision {
    idx_t parts = 0;
    std::vector<idx_t> xadj;
    std::vector<idx_t> adjncy;
    std::vector<idx_t> result;
    idx_t cut = 0;
};

// Set-up runs on the main thread; the lock keeps two reservoirs built at
// once (tests) from mixing a key with another's result.
std::mutex metisDivisionLock;
MetisDivision& lastMetisDivision()
{
    static MetisDivision division;
    return division;
}

}  // namespace

void Reservoir::makeGeneralConnectionList()
{
    const int cells = numCells();
    const int count = numConnections();

    // A connection repeats an earlier one when an earlier connection joins
    // the same two cells, in either orientation (the set of pairs stays
    // symmetric, so this is exactly when its (first, second) pair is
    // already present).
    std::vector<PairKey> keys(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        const int a = connections[j].cells[0];
        const int b = connections[j].cells[1];
        keys[static_cast<std::size_t>(j)] = {std::min(a, b), std::max(a, b), j};
    }
    std::sort(keys.begin(), keys.end(), [](const PairKey& x, const PairKey& y) {
        if (x.low != y.low) return x.low < y.low;
        if (x.high != y.high) return x.high < y.high;
        return x.connection < y.connection;
    });
    std::vector<int> repeated;
    std::vector<std::pair<int, int>> pairs;
    pairs.reserve(2 * static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0 && keys[k].low == keys[k - 1].low && keys[k].high == keys[k - 1].high) {
            repeated.push_back(keys[k].connection);
            continue;
        }
        pairs.emplace_back(keys[k].low, keys[k].high);
        if (keys[k].low != keys[k].high) pairs.emplace_back(keys[k].high, keys[k].low);
    }
    std::vector<PairKey>().swap(keys);
    std::sort(repeated.begin(), repeated.end());
    Logger& logger = Logger::instance();
    for (int j : repeated)
        logger.channel(kBriefLevel) << "WARNING: Repeated fluxes between cells " << connections[j].cells[0] << " and "
                                    << connections[j].cells[1] << "\n";

    // The two flux cells of a multi-point connection depend on its other
    // stencil cells (one way only).
    for (int j = 0; j < count; ++j) {
        const Connection& c = connections[j];
        for (int k = 2; k < c.size; ++k) {
            pairs.emplace_back(c.cells[0], c.cells[k]);
            pairs.emplace_back(c.cells[1], c.cells[k]);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    delete connectionGraph;
    connectionGraph = new ConnectionGraph();
    connectionGraph->build(cells, pairs);
    // The dense flux route lays out its storage again for the new graph
    // (a grid rebuilt in place may keep its connection array and count).
    denseConnectionCount = -1;
    fluxBlocks.active = false;

    const std::vector<int>& rowStart = connectionGraph->rowStart;
    int maxStencil = 1;
#pragma omp parallel for schedule(static) reduction(max : maxStencil) if (cells >= kParallelLoopThreshold)
    for (int i = 0; i < cells; ++i) maxStencil = std::max(maxStencil, rowStart[i + 1] - rowStart[i] + 1);
    const double averageStencil =
        cells > 0 ? static_cast<double>(rowStart[static_cast<std::size_t>(cells)]) / cells + 1.0 : 0.0;
    logger.channel(kAllLevel) << "****** Maximum stencil = " << maxStencil << ", average stencil = " << averageStencil
                              << " ******\n";
}

void Reservoir::loadPartitionFile(const std::string& fileName, std::vector<int>& part, int threads) const
{
    const int cells = numCells();
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        fatalError("Cannot open " + fileName + " for reading the reservoir partition data!\n", kExitInternalError);
    in.seekg(0, std::ios::end);
    const std::streamoff bytes = in.tellg();
    const std::streamoff expected = static_cast<std::streamoff>(cells) * 4;
    if (bytes != expected)
        fatalError("The reservoir partition file " + fileName + " holds " + std::to_string(bytes) + " bytes; its " +
                       std::to_string(cells) + " cells need " + std::to_string(expected) +
                       " bytes (one 32-bit part number per cell)!\n",
                   kExitInternalError);
    in.seekg(0, std::ios::beg);
    std::vector<std::int32_t> values(static_cast<std::size_t>(cells));
    in.read(reinterpret_cast<char*>(values.data()), expected);
    if (!in)
        fatalError("Cannot read " + fileName + " for the reservoir partition data!\n", kExitInternalError);
    for (int i = 0; i < cells; ++i) {
        const std::int32_t v = values[static_cast<std::size_t>(i)];
        if (v < 0 || v >= threads)
            fatalError("The reservoir partition file " + fileName + " gives cell " + std::to_string(i) + " the part " +
                           std::to_string(v) + "; the parts of " + std::to_string(threads) + " threads are 0 to " +
                           std::to_string(threads - 1) + "!\n",
                       kExitInternalError);
        part[static_cast<std::size_t>(i)] = v;
    }
}

long long Reservoir::computeMetisPartition(std::vector<int>& part, int threads) const
{
    const int cells = numCells();
    const int count = numConnections();
    idx_t objval = 0;
    if (cells <= threads) {
        // No more cells than threads: every cell is a part of its own (METIS
        // would have to make empty parts).
        for (int i = 0; i < cells; ++i) part[static_cast<std::size_t>(i)] = i;
        for (int j = 0; j < count; ++j)
            if (connections[j].cells[0] != connections[j].cells[1]) ++objval;
    } else {
        // Graph of the two flux cells of every connection, both directions.
        std::vector<idx_t> xadj(static_cast<std::size_t>(cells) + 1, 0);
        for (int j = 0; j < count; ++j) {
            ++xadj[static_cast<std::size_t>(connections[j].cells[0]) + 1];
            ++xadj[static_cast<std::size_t>(connections[j].cells[1]) + 1];
        }
        for (int i = 0; i < cells; ++i) xadj[static_cast<std::size_t>(i) + 1] += xadj[static_cast<std::size_t>(i)];
        std::vector<idx_t> adjncy(static_cast<std::size_t>(xadj[static_cast<std::size_t>(cells)]) + 1);
        std::vector<idx_t> next(xadj.begin(), xadj.end() - 1);
        for (int j = 0; j < count; ++j) {
            const int a = connections[j].cells[0];
            const int b = connections[j].cells[1];
            adjncy[static_cast<std::size_t>(next[static_cast<std::size_t>(a)]++)] = b;
            adjncy[static_cast<std::size_t>(next[static_cast<std::size_t>(b)]++)] = a;
        }
        idx_t parts = threads;
        std::vector<idx_t> result(static_cast<std::size_t>(cells), 0);
        const std::lock_guard<std::mutex> hold(metisDivisionLock);
        MetisDivision& last = lastMetisDivision();
        if (last.parts == parts && last.xadj == xadj && last.adjncy == adjncy) {
            result = last.result;
            objval = last.cut;
        } else {
            // The key is stored before the call: METIS is given the arrays
            // and might rearrange them.
            last.parts = 0;
            last.xadj = xadj;
            last.adjncy = adjncy;
            idx_t options[METIS_NOPTIONS];
            METIS_SetDefaultOptions(options);
            options[METIS_OPTION_NCUTS] = 8;
            idx_t vertices = cells;
            idx_t constraints = 1;
            const int rc = METIS_PartGraphRecursive(&vertices, &constraints, xadj.data(), adjncy.data(), nullptr,
                                                    nullptr, nullptr, &parts, nullptr, nullptr, options, &objval,
                                                    result.data());
            if (rc != METIS_OK)
                fatalError("METIS_PartGraphRecursive failed (return code " + std::to_string(rc) + ") to divide " +
                               std::to_string(cells) + " reservoir cells among " + std::to_string(threads) +
                               " threads!\n",
                           kExitInternalError);
            last.result = result;
            last.cut = objval;
            last.parts = parts;
        }
        for (int i = 0; i < cells; ++i) {
            const idx_t v = result[static_cast<std::size_t>(i)];
            if (v < 0 || v >= threads)
                fatalError("METIS_PartGraphRecursive gave reservoir cell " + std::to_string(i) + " the part " +
                               std::to_string(v) + " of " + std::to_string(threads) + " threads!\n",
                           kExitInternalError);
            part[static_cast<std::size_t>(i)] = static_cast<int>(v);
        }
    }
    return static_cast<long long>(objval);
}

void Reservoir::partitionAndComputeGravityCoefficients()
{
    const int cells = numCells();
    const int threads = std::max(threadCount, 1);
    std::vector<int> part(static_cast<std::size_t>(cells), 0);
    Logger& logger = Logger::instance();

    if (threads >= 2) {
        const std::int64_t start = clockTicks();
        const std::string& fileName = SimulatorData::instance().grid.reservoirPartitionFile;
        if (!fileName.empty()) {
            loadPartitionFile(fileName, part, threads);
            logger.channel(kBriefLevel) << "Load partition from file: " << fileName
                                        << ", load time = " << ticksToSeconds(clockTicks() - start) << "s\n";
        } else {
            const long long cuts = computeMetisPartition(part, threads);
            logger.channel(kBriefLevel) << "Number of cuts = " << cuts
                                        << ", partition time = " << ticksToSeconds(clockTicks() - start) << "s\n";
            // Kept for later runs under the output prefix's name.
            if (logger.name() != logger.referenceName()) {
                const std::string cacheName = logger.name() + ".res_partition.bin";
                std::ofstream cache(cacheName, std::ios::binary | std::ios::trunc);
                if (cache) {
                    std::vector<std::int32_t> values(part.begin(), part.end());
                    cache.write(reinterpret_cast<const char*>(values.data()),
                                static_cast<std::streamsize>(values.size() * sizeof(std::int32_t)));
                    // A cut-off cache would mislead a later run that loads it.
                    closeWrittenFile(cache, cacheName);
                }
            }
        }
        std::vector<int> counts(static_cast<std::size_t>(threads), 0);
        for (int p : part) ++counts[static_cast<std::size_t>(p)];
        LogChannel& out = logger.channel(kBriefLevel);
        out << "Number of cells in each thread: ";
        for (int t = 0; t + 1 < threads; ++t) out << counts[static_cast<std::size_t>(t)] << " ";
        out << counts[static_cast<std::size_t>(threads) - 1] << "\n";
    }

    threadCells.assign(static_cast<std::size_t>(threads), {});
    threadConnections.assign(static_cast<std::size_t>(threads), {});
    gravityCoefficients.resize(static_cast<std::size_t>(numConnections()));
    createThreadFluids(threads);
    prepareThreadScratch(std::max(threads, threadFluidCount()));

#pragma omp parallel num_threads(threads)
    {
        for (int t = omp_get_thread_num(); t < threads; t += omp_get_num_threads()) buildThreadLists(part, t);
    }
}

void Reservoir::buildThreadLists(const std::vector<int>& part, int thread)
{
    const int threads = static_cast<int>(threadCells.size());
    std::vector<int>& cells = threadCells[static_cast<std::size_t>(thread)];
    cells.reserve(static_cast<std::size_t>(numCells() * 1.01 / threads));
    for (int i = 0; i < numCells(); ++i)
        if (part[static_cast<std::size_t>(i)] == thread) cells.push_back(i);

    std::vector<ThreadConnectionEntry>& list = threadConnections[static_cast<std::size_t>(thread)];
    list.reserve(static_cast<std::size_t>(numConnections() * 1.1 / threads));
    for (int j = 0; j < numConnections(); ++j) {
        const bool first = part[static_cast<std::size_t>(connections[j].cells[0])] == thread;
        const bool second = part[static_cast<std::size_t>(connections[j].cells[1])] == thread;
        if (first && second)
            list.push_back({j, 0});
        else if (first)
            list.push_back({j, -1});
        else if (second)
            list.push_back({j, 1});
    }
    computeGravityCoefficients(list);
}

void Reservoir::computeGravityCoefficients(const std::vector<ThreadConnectionEntry>& list)
{
    for (const ThreadConnectionEntry& entry : list) {
        if (entry.side > 0) continue;
        const Connection& c = connections[entry.connection];
        ADscalar& g = gravityCoefficients[static_cast<std::size_t>(entry.connection)];
        g = 0.0;
        for (int k = 0; k < c.size; ++k) g -= (gravity * depth[c.cells[k]]) * c.transCoefficients[k];
    }
}
