// The GPU pressure solve (CudaNFPreWrapper on virtual devices) against the
// CPU nested stage (MPNFPre) on the CPU benchmark's pressure matrices, with
// 1, 2 and 4 devices, at the thread counts given.
//
// Per solve (first-stage application, BiCGSTAB to 0.2), the least over
// --repeat solves of the same right-hand side: wall time and its ratio to
// the CPU stage's solve at the same thread count, and the CPU time of the
// process (all threads; a measure the load of a shared machine moves less)
// and its ratio; iterations of both,
// the largest difference of the solutions relative to the CPU one, and what
// the devices did: kernels launched, host-to-device and device-to-host
// copies and bytes, peer bytes, and the peer bytes expected from the
// boundary planes (see boundaryPlaneBytesPerApplication).
//
// Last column: a hash of the bits of the device solution (equal hashes:
// bit-identical solutions across builds and thread counts).
//
// Usage: nested_factorisation_gpu [--threads 1,8] [--devices 1,2,4] [--cases a,b] [--repeat 5]

#include <omp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "LinearSolvers/CudaNFPreWrapper.h"
#include "LinearSolvers/MPNFPre.h"
#include "bench/support/PressureMatrices.h"

namespace {

using Clock = std::chrono::steady_clock;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The least wall and process CPU time of `repeat` calls of `solve`.
template <class Solve>
void leastTimes(int repeat, Solve&& solve, double& wall, double& cpu)
{
    wall = cpu = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const double c0 = processCpuSeconds();
        const auto t0 = Clock::now();
        solve();
        wall = std::min(wall, std::chrono::duration<double>(Clock::now() - t0).count());
        cpu = std::min(cpu, processCpuSeconds() - c0);
    }
}

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');) out.push_back(item);
    return out;
}

const char* deviceList(int devices)
{
    static const char* lists[] = {"0", "0,1", "0,1,2", "0,1,2,3"};
    return lists[std::clamp(devices, 1, 4) - 1];
}

// Peer bytes of one application of the preconditioner: every colour's
// boundary planes both ways after its forward step, and again after its
// backward step (all colours but the last).
double boundaryPlaneBytesPerApplication(const CudaMPNFPre& pre)
{
    double lines = 0.0;
    const NestedMatrix& m = pre.nested;
    for (int d = 0; d < m.nDomains; ++d)
        for (int c = 0; c < m.nColors; ++c) {
            const LineBlock& b = m.lineBlocks[static_cast<std::size_t>(m.nColors * d + c)];
            lines += (c + 1 < m.nColors ? 2 : 1) * (b.nLowHaloLines + b.nHighHaloLines);
        }
    return 8.0 * m.nz * lines;
}

// FNV-1a over the bytes of v.
unsigned long long bitHash(const double* v, int n)
{
    unsigned long long h = 1469598103934665603ULL;
    const auto* bytes = reinterpret_cast<const unsigned char*>(v);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) * sizeof(double); ++i)
        h = (h ^ bytes[i]) * 1099511628211ULL;
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> threadCounts = {1, omp_get_max_threads()};
    std::vector<int> deviceCounts = {1, 2, 4};
    std::vector<bench_pressure::Case> cases = bench_pressure::standardCases();
    int repeat = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--threads") {
            threadCounts.clear();
            for (auto& t : split(value)) threadCounts.push_back(std::atoi(t.c_str()));
        } else if (key == "--devices") {
            deviceCounts.clear();
            for (auto& t : split(value)) deviceCounts.push_back(std::atoi(t.c_str()));
        } else if (key == "--cases") {
            std::vector<bench_pressure::Case> chosen;
            for (auto& name : split(value))
                for (const auto& c : cases)
                    if (c.name == name) chosen.push_back(c);
            cases = chosen;
        } else if (key == "--repeat") {
            repeat = std::max(1, std::atoi(value.c_str()));
        }
    }
    std::printf("%-24s %3s %3s %9s %9s %6s %9s %9s %6s %5s %5s %9s %8s %4s %11s %4s %11s %12s %12s %16s\n",
                "matrix", "thr", "dev", "cpu_ms", "gpu_ms", "ratio", "cpu_cpums", "gpu_cpums", "cratio", "it", "cpuit", "rel_diff",
                "kernels", "h2d", "h2d_bytes", "d2h", "d2h_bytes", "peer_bytes", "plane_bytes", "x_hash");
    for (const auto& c : cases) {
        CompRowMatrix A;
        bench_pressure::buildPressureMatrix(c, A);
        const int n = A.rows;
        std::vector<int> active(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) active[static_cast<std::size_t>(i)] = i;
        MV_Vector_double b(n), xCpu(n), xGpu(n);
        for (int i = 0; i < n; ++i) b.data[i] = std::sin(0.001 * i) + 1.0;
        for (int threads : threadCounts) {
            omp_set_num_threads(threads);
            double cpuWall = 0.0, cpuCpu = 0.0;
            int cpuIterations = 0;
            {
                MPNFPre cpu(n, c.nx, c.ny, c.nz, active.data());
                cpu.setupFromA(A);
                leastTimes(repeat, [&]() { cpu.solve(b, xCpu); }, cpuWall, cpuCpu);
                cpuIterations = cpu.nfIterations / repeat;
            }
            for (int devices : deviceCounts) {
                setupGpuDevices(deviceList(devices));
                CudaNFPreWrapper gpu(n, c.nx, c.ny, c.nz, active.data());
                gpu.setupFromA(A);
                vdev::resetCounters();
                gpu.solve(b, xGpu);
                const vdev::Counters k = vdev::counters();
                const int iterations = gpu.nfIterations;
                double gpuWall = 0.0, gpuCpu = 0.0;
                leastTimes(repeat, [&]() { gpu.solve(b, xGpu); }, gpuWall, gpuCpu);
                double diff = 0.0, scale = 0.0;
                for (int i = 0; i < n; ++i) {
                    diff = std::max(diff, std::fabs(xGpu.data[i] - xCpu.data[i]));
                    scale = std::max(scale, std::fabs(xCpu.data[i]));
                }
                // A solve that converges in iteration i applies the
                // preconditioner 2 i - 1 times (47 iterations: 94).
                const int applications = iterations > CudaNFPreWrapper::kIterationLimit ? 94 : 2 * iterations - 1;
                const double expectedPeer = boundaryPlaneBytesPerApplication(gpu.preconditioner) * applications;
                std::printf("%-24s %3d %3d %9.2f %9.2f %6.2f %9.2f %9.2f %6.2f %5d %5d %9.2e %8lld %4lld %11lld %4lld "
                            "%11lld %12lld %12.0f %016llx\n",
                            c.name.c_str(), threads, gpu.preconditioner.domains, 1e3 * cpuWall, 1e3 * gpuWall,
                            gpuWall / cpuWall, 1e3 * cpuCpu, 1e3 * gpuCpu, gpuCpu / cpuCpu, iterations, cpuIterations,
                            diff / scale, k.kernels, k.hostToDeviceCopies, k.hostToDeviceBytes, k.deviceToHostCopies,
                            k.deviceToHostBytes, k.peerBytes, expectedPeer, bitHash(xGpu.data, n));
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
