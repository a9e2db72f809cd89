// The GPU pressure solve (CudaNFPreWrapper on virtual devices) against the
// CPU nested stage (MPNFPre) on the CPU benchmark's pressure matrices, with
// 1, 2 and 4 devices, at the thread counts given.
//
// Per solve (first-stage application, BiCGSTAB to 0.2): time and its ratio
// to the CPU stage's solve at the same thread count, iterations of both,
// the largest difference of the solutions relative to the CPU one, and what
// the devices did: kernels launched, host-to-device and device-to-host
// copies and bytes, peer bytes, and the peer bytes expected from the
// boundary planes (see boundaryPlaneBytesPerApplication).
//
// Usage: nested_factorisation_gpu [--threads 1,8] [--devices 1,2,4] [--cases a,b]

#include <omp.h>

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

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> threadCounts = {1, omp_get_max_threads()};
    std::vector<int> deviceCounts = {1, 2, 4};
    std::vector<bench_pressure::Case> cases = bench_pressure::standardCases();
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
        }
    }
    std::printf("%-24s %3s %3s %9s %9s %6s %5s %5s %9s %8s %4s %11s %4s %11s %12s %12s\n", "matrix", "thr", "dev",
                "cpu_ms", "gpu_ms", "ratio", "it", "cpuit", "rel_diff", "kernels", "h2d", "h2d_bytes", "d2h",
                "d2h_bytes", "peer_bytes", "plane_bytes");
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
            double cpuTime = 0.0;
            int cpuIterations = 0;
            {
                MPNFPre cpu(n, c.nx, c.ny, c.nz, active.data());
                cpu.setupFromA(A);
                const auto t0 = Clock::now();
                cpu.solve(b, xCpu);
                cpuTime = std::chrono::duration<double>(Clock::now() - t0).count();
                cpuIterations = cpu.nfIterations;
            }
            for (int devices : deviceCounts) {
                setupGpuDevices(deviceList(devices));
                CudaNFPreWrapper gpu(n, c.nx, c.ny, c.nz, active.data());
                gpu.setupFromA(A);
                vdev::resetCounters();
                const auto t0 = Clock::now();
                gpu.solve(b, xGpu);
                const double gpuTime = std::chrono::duration<double>(Clock::now() - t0).count();
                const vdev::Counters k = vdev::counters();
                double diff = 0.0, scale = 0.0;
                for (int i = 0; i < n; ++i) {
                    diff = std::max(diff, std::fabs(xGpu.data[i] - xCpu.data[i]));
                    scale = std::max(scale, std::fabs(xCpu.data[i]));
                }
                // A solve that converges in iteration i applies the
                // preconditioner 2 i - 1 times (47 iterations: 94).
                const int applications =
                    gpu.nfIterations > CudaNFPreWrapper::kIterationLimit ? 94 : 2 * gpu.nfIterations - 1;
                const double expectedPeer = boundaryPlaneBytesPerApplication(gpu.preconditioner) * applications;
                std::printf("%-24s %3d %3d %9.2f %9.2f %6.2f %5d %5d %9.2e %8lld %4lld %11lld %4lld %11lld %12lld %12.0f\n",
                            c.name.c_str(), threads, gpu.preconditioner.domains, 1e3 * cpuTime, 1e3 * gpuTime,
                            gpuTime / cpuTime, gpu.nfIterations, cpuIterations, diff / scale, k.kernels,
                            k.hostToDeviceCopies, k.hostToDeviceBytes, k.deviceToHostCopies, k.deviceToHostBytes,
                            k.peerBytes, expectedPeer);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
