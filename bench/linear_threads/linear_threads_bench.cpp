// The per-kernel thread table of the linear solver: every kernel of one
// Newton iteration's linear solve, timed at several thread counts on the
// Newton system of a real deck.
//
//     linear_threads_bench DECK_DIRECTORY [--report-steps K] [--threads 1,2,4,8]
//                          [--min-time SECONDS] [--passes P] [--run-threads T]
//                          [--cold-megabytes M]
//
// The deck (TRUX.txt of the directory, e.g. a water flood made by
// examples/waterflood/make_waterflood.py) is copied into a scratch
// directory, its last TSTEP record is cut to its first K report steps
// (default 10: 50 days of the floods), and it is run in this process on T
// threads (default: the largest thread count of the table).  Then the first
// Newton system of a further step as long as the last report step is
// assembled and solved once by the run's own solver; that system (reservoir and wells, reduced to the implicit
// unknowns) and its right-hand side are what every kernel works on.
//
// For every thread count the solver is built anew on that many threads (the
// block-Jacobi partition, the CPR cell ranges and the multigrid's blocks
// follow the thread count, as in a run) and every kernel is timed:
//   gmres solve       one whole linear solve (preconditioner set-up and GMRES
//                     to the deck's tolerance); its iterations are printed
//   cpr setup         TrueIMPESPre::setup of a later Newton iteration
//   true-IMPES        the pressure reduction alone (setupFirstStage)
//   cpr apply         one application of the two-stage preconditioner
//   amg cycle         one V-cycle of the first stage (AMGPre::solve)
//   amg smoother      one forward and one backward hybrid Gauss-Seidel sweep
//                     on the finest level, in the multigrid's own blocks
//   amg setup         a full multigrid set-up on the pressure matrix
//   amg refresh       a set-up that keeps the splitting (RefreshValues)
//   bilu0 factor      the second stage's set-up (block ILU(0) of every
//                     block-Jacobi block, and the wells), with the refresh
//                     of the reservoir values it factors in place
//   block-jacobi      the block-Jacobi block ILU(0) application alone
//   second stage      BILUPre::solve (reservoir blocks and wells)
//   mat-vec           the block system product y = A x
//   orthogonalise     modified Gram-Schmidt of one Krylov vector against 10
// The BILU solver names time only the kernels they have.  Each kernel is
// called until --min-time seconds (default 0.3) and at least 5 calls have
// passed; the table gives the median and the least wall time per call, the
// process CPU time per call over the wall time (how many threads were
// busy, spinning included), and the speed-up of the median against the
// first thread count.  The thread counts run --passes times (default 2),
// forwards then backwards, and each kernel keeps its best pass, so that a
// burst of load on a shared machine hits one pass only.
//
// With --cold-megabytes M (default 0: warm) every thread of the team reads
// its share of an M-megabyte buffer before each timed call (untimed), so
// that the kernel finds its data in memory rather than in the caches, as
// inside a run, where the rest of the Newton iteration passes between two
// applications of the same kernel.  64 is well above the caches of the
// machines we run on.
//
// The OpenMP wait policy is trux's own spin count unless the environment
// sets OMP_WAIT_POLICY or GOMP_SPINCOUNT (the bench starts itself again as
// trux does; the header line prints what is in force), always the long one:
// the bench does not watch its processors as trux does, since it times its
// kernels at several thread counts in one process.
// bench/linear_threads/run_wait_policy_table.sh runs the bench under each
// policy.  The load average before and after is printed with the table.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common/Logger.h"
#include "Common/SimulationClock.h"
#include "Common/Statistics.h"
#include "Input/SimulatorData.h"
#include "Layout/GlobalCounts.h"
#include "LinearSolvers/AMGPre.h"
#include "LinearSolvers/BILUPre.h"
#include "LinearSolvers/BlockGMRESSolver.h"
#include "LinearSolvers/BlockLinearSystem.h"
#include "LinearSolvers/GMRES.h"
#include "LinearSolvers/SubRRBlk.h"
#include "LinearSolvers/SysMatwrapper.h"
#include "LinearSolvers/TrueIMPESPre.h"
#include "Input/DeckKeywords.h"
#include "Optimization/Drivers/OpenMPWaitPolicy.h"
#include "Input/SimulatorInputReader.h"
#include "Simulation/SimulationSetup.h"
#include "Wells/WellObjects.h"
#include "ovrix/ADworkspace.h"
#include "Platform/AMG/AMGMatrix.h"
#include "Platform/AMG/AMGSmoother.h"
#include "Platform/AMG/RugeStuebenAMG.h"
#include "Simulation/NewtonSolver.h"
#include "Simulation/ReservoirWellsControlSEQ_block.h"
#include "Simulation/SimulationController.h"

namespace {

struct Options {
    std::filesystem::path deckDirectory;
    int reportSteps = 10;
    std::vector<int> threads{1, 2, 4, 8};
    double minTime = 0.3;
    int passes = 2;
    int runThreads = 0;
    int coldMegabytes = 0;
};

std::vector<int> parseList(const std::string& text)
{
    std::vector<int> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) values.push_back(std::max(1, std::atoi(item.c_str())));
    return values;
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s DECK_DIRECTORY [--report-steps K] [--threads 1,2,4,8] [--min-time S] "
                     "[--passes P] [--run-threads T] [--cold-megabytes M]\n",
                     argv[0]);
        std::exit(1);
    }
    o.deckDirectory = std::filesystem::absolute(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--report-steps") o.reportSteps = std::max(1, std::atoi(value.c_str()));
        else if (key == "--threads") o.threads = parseList(value);
        else if (key == "--min-time") o.minTime = std::atof(value.c_str());
        else if (key == "--passes") o.passes = std::max(1, std::atoi(value.c_str()));
        else if (key == "--run-threads") o.runThreads = std::max(1, std::atoi(value.c_str()));
        else if (key == "--cold-megabytes") o.coldMegabytes = std::max(0, std::atoi(value.c_str()));
        else {
            std::fprintf(stderr, "linear_threads_bench: unknown option %s\n", key.c_str());
            std::exit(1);
        }
    }
    if (o.threads.empty()) o.threads = {1};
    if (o.runThreads == 0) o.runThreads = *std::max_element(o.threads.begin(), o.threads.end());
    return o;
}

// The deck with its last TSTEP record cut to its first `keep` steps (repeat
// counts N*V expanded); `lastStep` receives the length of the last one kept.
std::string cutSchedule(const std::string& deck, int keep, double& lastStep)
{
    const std::size_t at = deck.rfind("\nTSTEP");
    if (at == std::string::npos) return deck;
    const std::size_t start = deck.find('\n', at + 1);
    const std::size_t slash = deck.find('/', start);
    if (start == std::string::npos || slash == std::string::npos) return deck;
    std::stringstream in(deck.substr(start, slash - start));
    std::vector<std::string> steps;
    std::string token;
    while (in >> token && static_cast<int>(steps.size()) < keep) {
        const std::size_t star = token.find('*');
        if (star == std::string::npos) {
            steps.push_back(token);
            continue;
        }
        const int count = std::atoi(token.substr(0, star).c_str());
        for (int k = 0; k < count && static_cast<int>(steps.size()) < keep; ++k) steps.push_back(token.substr(star + 1));
    }
    if (!steps.empty()) lastStep = std::atof(steps.back().c_str());
    std::string cut = deck.substr(0, start) + "\n ";
    for (const std::string& s : steps) cut += " " + s;
    return cut + " " + deck.substr(slash);
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Timing {
    double median = 0.0;  // wall seconds per call
    double least = 0.0;
    double cpuRatio = 0.0;  // process CPU time over wall time
    int calls = 0;
    bool present = false;
};

// The buffer read before each timed call of a cold table; empty for a warm one.
class CacheFlush {
public:
    explicit CacheFlush(std::size_t bytes) : buffer_(bytes / sizeof(double), 1.0) {}
    // Every thread of the team reads its share, one double a cache line.
    void operator()()
    {
        const double* p = buffer_.data();
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(buffer_.size());
        double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum) if (n > 0)
        for (std::ptrdiff_t k = 0; k < n; k += 8) sum += p[k];
        sink_ = sum;
    }

private:
    std::vector<double> buffer_;
    volatile double sink_ = 0.0;
};

Timing timeKernel(const std::function<void()>& kernel, double minTime, CacheFlush* flush)
{
    kernel();  // warm caches and lazily built structures
    std::vector<double> walls;
    double cpuTotal = 0.0, wallTotal = 0.0;
    const auto begin = std::chrono::steady_clock::now();
    while (walls.size() < 5 || (std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() <
                                    minTime &&
                                walls.size() < 5000)) {
        if (flush) (*flush)();
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        kernel();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpuTotal += processCpuSeconds() - cpu0;
        wallTotal += wall;
        walls.push_back(wall);
    }
    std::sort(walls.begin(), walls.end());
    Timing t;
    t.median = walls[walls.size() / 2];
    t.least = walls.front();
    t.cpuRatio = wallTotal > 0.0 ? cpuTotal / wallTotal : 0.0;
    t.calls = static_cast<int>(walls.size());
    t.present = true;
    return t;
}

// The captured Newton system.
struct Capture {
    BlockLinearSystem* system = nullptr;
    SysMatwrapper_System* matrix = nullptr;
    MV_Vector_double rhs;
    int preconditionerType = 0;
    double tolerance = 1e-4;
    int maxIterations = 0;
    int restart = 0;
};

const std::vector<std::string> kKernels = {"gmres solve", "cpr setup",     "true-IMPES",   "cpr apply",
                                           "amg cycle",   "amg smoother",  "amg setup",    "amg refresh",
                                           "bilu0 factor", "block-jacobi", "second stage", "mat-vec",
                                           "orthogonalise"};

struct Results {
    std::map<std::string, std::map<int, Timing>> timing;
    std::map<int, int> iterations;
    std::map<int, std::string> amgBlocks;
};

void keepBetter(Timing& kept, const Timing& fresh)
{
    if (!kept.present || fresh.median < kept.median) kept = fresh;
}

// Every kernel at `threads` threads.
void measure(Capture& c, int threads, double minTime, CacheFlush* flush, Results& results)
{
    omp_set_num_threads(threads);
    setThreadCount(threads);
    SysMatwrapper_System& A = *c.matrix;
    const int n = A.nRows;
    auto solver = std::make_unique<BlockGMRESSolver>(c.preconditionerType, c.tolerance, c.maxIterations, c.restart,
                                                     SimulatorData::instance());
    solver->setMatrix(&A, &c.system->wellRecords);
    solver->configure(true, true);
    std::copy(c.rhs.data, c.rhs.data + n, solver->rhs.data);
    int iterations = 0;
    solver->solve(iterations);  // builds every structure
    solver->configure(false, false);
    auto record = [&](const std::string& name, const std::function<void()>& kernel) {
        keepBetter(results.timing[name][threads], timeKernel(kernel, minTime, flush));
    };
    record("gmres solve", [&] { solver->solve(iterations); });
    results.iterations[threads] = iterations;

    MV_Vector_double x(c.rhs), y(n), z(n);
    for (int i = 0; i < n; ++i) x.data[i] = c.rhs.data[i];
    auto* cpr = dynamic_cast<TrueIMPESPre*>(solver->systemPreconditioner());
    auto* bilu = cpr ? cpr->secondStage.get() : dynamic_cast<BILUPre*>(solver->systemPreconditioner());
    if (cpr) {
        record("cpr setup", [&] { cpr->setup(A, &c.system->wellRecords, false, false); });
        record("true-IMPES", [&] { cpr->setupFirstStage(); });
        cpr->setup(A, &c.system->wellRecords, false, false);
        record("cpr apply", [&] { cpr->solve(x, y); });
        MV_Vector_double pb(cpr->pressureRhs), px(cpr->pressureRhs.size);
        record("amg cycle", [&] { cpr->firstStage->solve(pb, px); });

        const CompRowMatrix& P = cpr->pressureMatrix;
        const AMGMatrixView view{P.rows, P.rowPointers.data, P.columnIndices.data, P.values.data, 0};
        RugeStuebenAMG amg;
        amg.setup(view);
        record("amg setup", [&] { amg.setup(view, AMGSetupMode::Full); });
        record("amg refresh", [&] { amg.setup(view, AMGSetupMode::RefreshValues); });
        std::string blocks;
        for (int l = 0; l < amg.levels(); ++l)
            blocks += (l ? " " : "") + std::to_string(amg.levelRows(l)) + ":" + std::to_string(amg.levelBlocks(l)) + " (" +
                      std::to_string(amg.levelEntries(l)) + ")";
        results.amgBlocks[threads] = blocks;

        // The finest level's smoother in the multigrid's own blocks.
        amg::CsrMatrix a;
        a.nRows = a.nCols = P.rows;
        a.rowStarts.assign(P.rowPointers.data, P.rowPointers.data + P.rows + 1);
        a.columns.assign(P.columnIndices.data, P.columnIndices.data + P.nnz);
        a.values.assign(P.values.data, P.values.data + P.nnz);
        for (int i = 0; i < P.rows; ++i)
            if (a.values[a.rowStarts[i]] < 0.0)
                for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) a.values[k] = -a.values[k];
        amg::Vector<int> diagonal;
        const int smootherBlocks = amg.levelBlocks(0);
        amg::findDiagonals(a, diagonal, smootherBlocks);
        amg::HybridSmoother smoother;
        amg::SmootherScratch scratch;
        smoother.setup(a, diagonal, smootherBlocks, scratch);
        std::vector<double> sx(static_cast<std::size_t>(P.rows), 0.0);
        record("amg smoother", [&] {
            smoother.forward(a, pb.data, sx.data(), 1);
            smoother.backward(a, pb.data, sx.data(), 1);
        });
    }
    if (bilu) {
        // The factorisation works in place on the reservoir's pointer
        // matrix, whose values the CPR set-up refreshes before it factors;
        // called again on its own, it would factor the factors (and break
        // down on a pivot).  Each call here refreshes the values first.
        const bool refreshes = bilu->refreshPointerMatrix;
        if (cpr) bilu->refreshPointerMatrix = true;
        record("bilu0 factor", [&] { bilu->setup(A, false, false); });
        bilu->setup(A, false, false);
        bilu->refreshPointerMatrix = refreshes;
        const int nR = bilu->reservoirSize;
        MV_VectorRef xR(x.data, nR), yR(y.data, nR);
        record("block-jacobi", [&] { bilu->reservoirPreconditioner.solve(xR, yR); });
        record("second stage", [&] { bilu->solve(x, z); });
    }
    record("mat-vec", [&] { A.ax(x, y); });

    GmresWorkspace ws;
    constexpr int kBasis = 10;
    ws.prepare(n, kBasis + 1);
    for (int k = 0; k <= kBasis; ++k) {
        double* v = ws.V(k);
        for (int i = 0; i < n; ++i) v[i] = std::sin(1.0 + i * (k + 1) * 0.37);
    }
    std::vector<double> w(static_cast<std::size_t>(n));
    record("orthogonalise", [&] {
        std::copy(x.data, x.data + n, w.begin());
        gmres_detail::orthogonalize(ws, w.data(), kBasis - 1, n);
    });
}

void printTable(const Options& o, const Results& r)
{
    const int base = o.threads.front();
    std::printf("\n%-14s", "kernel");
    for (int t : o.threads) std::printf(" | %2d thr: ms/call (least)  cpu  speed-up", t);
    std::printf("\n");
    for (const std::string& name : kKernels) {
        auto found = r.timing.find(name);
        if (found == r.timing.end()) continue;
        const auto& row = found->second;
        std::printf("%-14s", name.c_str());
        const auto b = row.find(base);
        for (int t : o.threads) {
            const auto it = row.find(t);
            if (it == row.end() || !it->second.present) {
                std::printf(" | %38s", "-");
                continue;
            }
            const Timing& v = it->second;
            const double speedup = b != row.end() && v.median > 0.0 ? b->second.median / v.median : 0.0;
            std::printf(" | %10.4f (%9.4f) %5.2f %7.2fx", 1e3 * v.median, 1e3 * v.least, v.cpuRatio, speedup);
        }
        std::printf("\n");
    }
    std::printf("%-14s", "gmres its");
    for (int t : o.threads) {
        const auto it = r.iterations.find(t);
        std::printf(" | %38d", it == r.iterations.end() ? -1 : it->second);
    }
    std::printf("\n");
    for (int t : o.threads) {
        const auto it = r.amgBlocks.find(t);
        if (it != r.amgBlocks.end()) std::printf("amg levels at %d threads (rows:blocks (entries)): %s\n", t, it->second.c_str());
    }
}

const char* envOr(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    relaunchWithChosenWaiting(argv);
    const Options o = parseOptions(argc, argv);
    double reportStep = 0.0;
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("trux_linear_threads_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    {
        std::ifstream in(o.deckDirectory / "TRUX.txt");
        if (!in) {
            std::fprintf(stderr, "linear_threads_bench: no TRUX.txt in %s\n", o.deckDirectory.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream(work / "TRUX.txt") << cutSchedule(text.str(), o.reportSteps, reportStep);
    }
    std::filesystem::current_path(work);

    std::printf("linear_threads_bench: deck %s, first %d report steps, run on %d threads\n",
                o.deckDirectory.c_str(), o.reportSteps, o.runThreads);
    std::printf("%sOMP_PROC_BIND=%s; load average before: %s\n",
                waitPolicyLine(currentWaitPolicyEnvironment()).c_str(), envOr("OMP_PROC_BIND", "(unset)"),
                loadAverage().c_str());
    std::fflush(stdout);

    omp_set_num_threads(o.runThreads);
    setThreadCount(o.runThreads);
    const auto runStart = std::chrono::steady_clock::now();
    Capture c;
    {
        // The deck read and run as the program runs it, without the
        // optimisation layer.
        ovrix::ADworkspace::initialize();
        registerDeckKeywords(simulatorKeywordTable());
        installWellObjects();
        SimulatorData& data = SimulatorData::instance();
        {
            SimulatorInputReader reader("TRUX.txt", data.regions());
            reader.readAll();
        }
        for (InputRegion* region : data.regions())
            if (region != nullptr && region->controls.output.outputPrefix.empty())
                region->controls.output.outputPrefix = "BENCH";
        data.programDirectory = std::string(TRUX_SOURCE_DIR) + "/input/";
        data.loadFirstRegion();
        Logger::instance().setScreenLevel(0);
        Logger::instance().setFileLevel(0);
        std::unique_ptr<SimulationController> controller = makeSimulationController();
        controller->resetForNewRun();
        controller->run();
        auto& model = dynamic_cast<ReservoirWellsControlSEQ_block&>(*controller->models()[0]);
        NewtonSolver& newton = model.newtonSolver();
        // The next step is a whole report step, as the floods take once
        // their steps have grown.
        const double dt = reportStep > 0.0 ? reportStep : std::max(SimulationClock::dt, 1.0);
        newton.converged = true;
        newton.makeInitialGuess(dt);
        newton.checkConvergence(dt);
        if (!newton.solveLinearSystem(1, nullptr, nullptr))
            std::printf("warning: the run's own solver did not converge on the captured system\n");
        c.system = dynamic_cast<BlockLinearSystem*>(newton.linearSystem.get());
        if (c.system == nullptr) {
            std::printf("linear_threads_bench: the deck's linear solver is not a block (GMRES) system\n");
            return 1;
        }
        c.matrix = c.system->systemMatrix.get();
        c.rhs = c.system->solver->rhs;
        c.preconditionerType = c.system->solver->preconditionerType;
        c.tolerance = c.system->solver->tolerance;
        c.maxIterations = c.system->solver->maxIterations;
        c.restart = c.system->solver->restart;
        const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
        const auto* rr = static_cast<const SubRRBlk*>(c.matrix->partRR);
        std::printf("captured at day %.2f (dt %.2f, run %.1f s): %d cells, %d unknowns (%d of the wells), "
                    "preconditioner type %d, tolerance %.1e\n",
                    SimulationClock::time, dt, runSeconds, rr->nCells, c.matrix->nRows,
                    c.matrix->nRows - rr->nRows, c.preconditionerType, c.tolerance);
        std::fflush(stdout);

        std::unique_ptr<CacheFlush> flush;
        if (o.coldMegabytes > 0) {
            flush = std::make_unique<CacheFlush>(static_cast<std::size_t>(o.coldMegabytes) << 20);
            std::printf("cold table: %d MB read by the team before each timed call\n", o.coldMegabytes);
        }
        Results results;
        for (int pass = 0; pass < o.passes; ++pass) {
            std::vector<int> order = o.threads;
            if (pass % 2 == 1) std::reverse(order.begin(), order.end());
            for (int t : order) {
                measure(c, t, o.minTime, flush.get(), results);
                std::printf("  pass %d, %d threads done\n", pass + 1, t);
                std::fflush(stdout);
            }
        }
        omp_set_num_threads(o.runThreads);
        setThreadCount(o.runThreads);
        printTable(o, results);
        std::printf("load average after: %s\n", loadAverage().c_str());
    }
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(work);
    return 0;
}
