/*
 * Computes dot products of device vectors by launching a kernel that leaves one partial sum per
 * block, then adding those sums on the host. resize picks the launch shape of each device from its
 * vector length and allocates the partials; gpuDot reads that shape back and chooses the matching
 * kernel instance. The lengths array is borrowed, so it must outlive the gpuDot calls and keep the
 * values resize saw.
 */
#include "LinearSolvers/GpuReduction.h"

#include <algorithm>

// Clears the pointers without freeing them, so buffers that already hold device arrays need
// release first.
void GpuReductionBuffers::init()
{
    sizes = nullptr;
    for (int d = 0; d < vdev::kMaxDevices; ++d) {
        blocks[d] = threads[d] = 0;
        isPow2[d] = false;
        devicePartials[d] = nullptr;
    }
}

void GpuReductionBuffers::resize(const int* lengths)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    sizes = lengths;
    for (int d = 0; d < table.deviceCount; ++d) {
        const int n = sizes[d];
        // A length of 0 is flagged as a power of two as well; gpuDot returns before it reads the
        // flag in that case.
        isPow2[d] = (n & (n - 1)) == 0;
        // Doubling from 1 keeps the thread count to sizes that gpuDot's switch handles. For n =
        // 100 the target is 50, so t = 64 and one block spanning 128 elements covers the vector; n
        // = 600 gives t = 256 and (600 + 511) / 512 = 2 blocks.
        int t = 1;
        if (n >= 2 * kReductionMaxThreads)
            t = kReductionMaxThreads;
        else
            while (t < (n + 1) / 2) t *= 2;
        threads[d] = t;
        blocks[d] = std::min((n + 2 * t - 1) / (2 * t), kReductionMaxBlocks);
        vdev::setDevice(table.deviceIds[d]);
        vdev::deviceFree(devicePartials[d]);
        devicePartials[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(std::max(blocks[d], 1)));
        // gpuDot adds the host sums in fours, so with 2 blocks it also reads entries 2 and 3,
        // which have to be zero.
        std::fill(hostPartials[d], hostPartials[d] + kReductionMaxBlocks, 0.0);
    }
}

void GpuReductionBuffers::release()
{
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < table.deviceCount; ++d) {
        if (devicePartials[d] == nullptr) continue;
        vdev::setDevice(table.deviceIds[d]);
        vdev::deviceFree(devicePartials[d]);
        devicePartials[d] = nullptr;
    }
}

namespace {
template <int B>
void launchReduce(const vdev::Dim3& grid, vdev::Stream stream, bool pow2, const double* x, const double* y,
                  double* partial, unsigned n)
{
    const vdev::Dim3 block{B, 1, 1};
    if (pow2)
        vdev::launch(grid, block, stream, ReduceKernel<B, true>{x, y, partial, n});
    else
        vdev::launch(grid, block, stream, ReduceKernel<B, false>{x, y, partial, n});
}
}  // namespace

double gpuDot(GpuReductionBuffers& buffers, const double* x, const double* y, int d)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    const int n = buffers.sizes[d];
    if (n <= 0) return 0.0;
    vdev::setDevice(table.deviceIds[d]);
    vdev::checkDeviceArray(x, n, "gpuDot x");
    vdev::checkDeviceArray(y, n, "gpuDot y");
    const vdev::Dim3 grid{buffers.blocks[d], 1, 1};
    const vdev::Stream stream = table.computeStreams[d];
    // A single element is flagged a power of two but has no second element
    // in its block: the bound-checked instance serves it.
    const bool pow2 = buffers.isPow2[d] && n > 1;
    const auto un = static_cast<unsigned>(n);
    double* partial = buffers.devicePartials[d];
    // The block size is a template argument, so the run-time thread count must be mapped to an
    // instance; a count of 1 takes the default.
    switch (buffers.threads[d]) {
    case 2: launchReduce<2>(grid, stream, pow2, x, y, partial, un); break;
    case 4: launchReduce<4>(grid, stream, pow2, x, y, partial, un); break;
    case 8: launchReduce<8>(grid, stream, pow2, x, y, partial, un); break;
    case 16: launchReduce<16>(grid, stream, pow2, x, y, partial, un); break;
    case 32: launchReduce<32>(grid, stream, pow2, x, y, partial, un); break;
    case 64: launchReduce<64>(grid, stream, pow2, x, y, partial, un); break;
    case 128: launchReduce<128>(grid, stream, pow2, x, y, partial, un); break;
    case 256: launchReduce<256>(grid, stream, pow2, x, y, partial, un); break;
    default: launchReduce<1>(grid, stream, pow2, x, y, partial, un); break;
    }
    const int blocks = buffers.blocks[d];
    double* host = buffers.hostPartials[d];
    vdev::memcpy(host, partial, static_cast<std::size_t>(blocks) * sizeof(double), vdev::CopyKind::DeviceToHost);
    double sum = ((host[0] + host[1]) + host[2]) + host[3];
    for (int g = 4; g < blocks; g += 4) sum += ((host[g] + host[g + 1]) + host[g + 2]) + host[g + 3];
    return sum;
}
