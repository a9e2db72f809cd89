// Reading and setting up a generated 100 x 100 x 100 (10^6-cell) deck:
// the deck reader filling the input regions, then the load of the first
// region (transmissibilities, volumes, the full grid kept for ACTNUM changes)
// and the removal of inactive cells.  Reports the wall time of each phase and
// the peak resident memory of the process (which includes the generated
// deck text being written once).
//
// Run on one thread for the reference figure: OMP_NUM_THREADS=1.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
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

void BM_ReadAndSetUpMillionCellDeck(benchmark::State& state)
{
    ovrix::ADworkspace::initializeThisThread();
    const std::string deck = writeDeck();
    registerDeckKeywords(simulatorKeywordTable());
    SimulatorData& data = SimulatorData::instance();
    using Clock = std::chrono::steady_clock;
    double readSeconds = 0.0;
    double setUpSeconds = 0.0;
    for (auto _ : state) {
        for (InputRegion* r : data.regions()) delete r;
        data.regions().clear();
        const Clock::time_point t0 = Clock::now();
        {
            SimulatorInputReader reader(deck, data.regions());
            reader.readAll();
        }
        const Clock::time_point t1 = Clock::now();
        data.loadFirstRegion();
        data.updateActiveGrid();
        const Clock::time_point t2 = Clock::now();
        readSeconds = std::chrono::duration<double>(t1 - t0).count();
        setUpSeconds = std::chrono::duration<double>(t2 - t1).count();
        benchmark::DoNotOptimize(data.grid.connections.data());
    }
    state.counters["cells"] = static_cast<double>(data.grid.nb);
    state.counters["connections"] = static_cast<double>(data.grid.nconns);
    state.counters["read_s"] = readSeconds;
    state.counters["setup_s"] = setUpSeconds;
    state.counters["peak_MB"] = peakResidentMegabytes();
    std::remove(deck.c_str());
}

BENCHMARK(BM_ReadAndSetUpMillionCellDeck)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
