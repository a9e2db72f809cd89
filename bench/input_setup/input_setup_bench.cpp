// Reading and setting up a generated 100 x 100 x 100 (10^6-cell) deck:
// the deck reader filling the input regions, then the load of the first
// region (transmissibilities, volumes, the full grid kept for ACTNUM changes)
// and the removal of inactive cells.  Reports, for each phase (read, load of
// the first region with its transmissibilities, removal of inactive cells),
// the wall time, the calling thread's CPU time (which the load of a shared
// machine moves little) and the peak resident memory reached within it
// (the peak is reset before each phase), and the peak of the whole process
// (which includes the generated deck text being written once).
//
// Run on one thread for the reference figure: OMP_NUM_THREADS=1.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "Input/DeckKeywords.h"
#include "Input/SimulatorData.h"
#include "Input/SimulatorInputReader.h"
#include "ovrix/AD.h"

namespace {

constexpr int kN = 100;  // cells per direction

// One record of nb values cycling through a few distinct numbers.
void writeArray(std::ofstream& out, const char* keyword, int nb, double base, double step, int period)
{
    out << keyword << "\n";
    for (int i = 0; i < nb; ++i) {
        out << base + step * (i % period) << ((i % 10 == 9) ? "\n" : " ");
    }
    out << "/\n";
}

std::string writeDeck()
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "trux_input_setup_bench.txt";
    std::ofstream out(path);
    const int nb = kN * kN * kN;
    out << "DIMENS\n" << kN << " " << kN << " " << kN << " /\n";
    out << "DX\n" << nb << "*20 /\nDY\n" << nb << "*20 /\nDZ\n" << nb << "*4 /\n";
    writeArray(out, "PERMX", nb, 50.0, 12.5, 37);
    writeArray(out, "PERMY", nb, 50.0, 12.5, 41);
    writeArray(out, "PERMZ", nb, 5.0, 1.25, 43);
    writeArray(out, "PORO", nb, 0.1, 0.005, 29);
    writeArray(out, "DEPTH", nb, 2000.0, 4.0, kN);
    out << "TSTEP\n10 /\n";
    return path.string();
}

double peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The process's resident-memory high-water mark (VmHWM) in MB, and its reset
// to the present resident size (Linux: "5" written to clear_refs).  -1 when
// /proc does not tell.
double residentHighWaterMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1.0;
}
void resetResidentHighWater()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Page faults of the process so far (first touches of fresh memory): on a
// virtual machine each costs microseconds, and their count does not depend
// on the load of the machine.
double minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// Wall and thread CPU time, page faults and resident peak of one phase.
struct Phase {
    std::chrono::steady_clock::time_point wallStart;
    double cpuStart = 0.0;
    double faultsStart = 0.0;
    double wall = 0.0;
    double cpu = 0.0;
    double faults = 0.0;
    double peakMB = 0.0;
    void start()
    {
        resetResidentHighWater();
        faultsStart = minorPageFaults();
        cpuStart = threadCpuSeconds();
        wallStart = std::chrono::steady_clock::now();
    }
    void stop()
    {
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        cpu = threadCpuSeconds() - cpuStart;
        faults = minorPageFaults() - faultsStart;
        peakMB = residentHighWaterMegabytes();
    }
};

void BM_ReadAndSetUpMillionCellDeck(benchmark::State& state)
{
    ovrix::ADworkspace::initializeThisThread();
    const std::string deck = writeDeck();
    registerDeckKeywords(simulatorKeywordTable());
    SimulatorData& data = SimulatorData::instance();
    Phase read;
    Phase load;
    Phase remove;
    for (auto _ : state) {
        for (InputRegion* r : data.regions()) delete r;
        data.regions().clear();
        read.start();
        {
            SimulatorInputReader reader(deck, data.regions());
            reader.readAll();
        }
        read.stop();
        load.start();
        data.loadFirstRegion();
        load.stop();
        remove.start();
        data.updateActiveGrid();
        remove.stop();
        benchmark::DoNotOptimize(data.grid.connections.data());
    }
    state.counters["cells"] = static_cast<double>(data.grid.nb);
    state.counters["connections"] = static_cast<double>(data.grid.nconns);
    const struct {
        const char* name;
        const Phase* phase;
    } phases[] = {{"read", &read}, {"load", &load}, {"remove", &remove}};
    for (const auto& p : phases) {
        state.counters[std::string(p.name) + "_s"] = p.phase->wall;
        state.counters[std::string(p.name) + "_cpu_s"] = p.phase->cpu;
        state.counters[std::string(p.name) + "_peak_MB"] = p.phase->peakMB;
        state.counters[std::string(p.name) + "_page_faults"] = p.phase->faults;
    }
    state.counters["setup_cpu_s"] = read.cpu + load.cpu + remove.cpu;
    state.counters["peak_MB"] = peakResidentMegabytes();
    std::remove(deck.c_str());
}

BENCHMARK(BM_ReadAndSetUpMillionCellDeck)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
