#pragma once
// Dot products of device vectors for the GPU pressure solve: x . y of one
// device as one partial sum per thread block on the device, summed on the
// host.
//
// Summation order (fixed, so that a result can be reproduced bit for bit):
// thread t of block b starts at i = 2 B b + t (B threads per block) and, in
// a grid-stride loop of step 2 B G (G blocks), adds x[i] y[i] and then, when
// n is a power of two or i + B < n, x[i + B] y[i + B], both with fused
// multiply-add; the block's B sums are added by halving (s[t] += s[t + w]
// for w = B/2, ..., 1, each step separated by a barrier); the host adds the
// block sums in groups of four: ((p0 + p1) + p2) + p3, then
// s += ((p4 + p5) + p6) + p7, ...
//
// Launch size per device (resize): B = 256 for n >= 512, else the smallest
// power of two not below (n + 1) / 2; G = min((n + 2B - 1) / (2B), 64).
// n = 0 gives 0 without a launch; n = 1 runs the bound-checked instance.
//
// Threads: gpuDot for different devices may run at the same time from
// different host threads; each call touches only its device's fields.

#include "LinearSolvers/GpuDeviceTable.h"
#include "Platform/VirtualDevices/VirtualDevices.h"

constexpr int kReductionMaxBlocks = 64;
constexpr int kReductionMaxThreads = 256;

struct GpuReductionBuffers {
    const int* sizes = nullptr;  // borrowed, per device
    int blocks[vdev::kMaxDevices] = {};
    int threads[vdev::kMaxDevices] = {};
    bool isPow2[vdev::kMaxDevices] = {};
    double hostPartials[vdev::kMaxDevices][kReductionMaxBlocks] = {};
    double* devicePartials[vdev::kMaxDevices] = {};

    void init();
    void resize(const int* lengths);
    void release();
};

// The dot product of buffers.sizes[d] doubles of x and y on device d.
double gpuDot(GpuReductionBuffers& buffers, const double* x, const double* y, int d);

// The block sums of reduce_kernel, for launches and for tests.
template <int blockSize, bool nIsPow2>
struct ReduceKernel {
    struct Shared {
        double s[blockSize];
    };
    struct Registers {};
    // Two products a thread and a step of the tree: only long vectors (the
    // full 64 blocks of 256 threads) are worth the host's threads.
    static constexpr long long kParallelMinimumThreads = 64 * 256;
    const double* x;
    const double* y;
    double* partial;
    unsigned n;

    static constexpr int treeSteps()
    {
        int steps = 0;
        for (int w = blockSize / 2; w >= 1; w /= 2) ++steps;
        return steps;
    }
    int phases() const { return 2 + treeSteps(); }
    // Tree step p adds with the threads below its width; thread 0 writes.
    int activeThreads(int p, const vdev::ThreadIndex&) const
    {
        return p == 0 ? blockSize : p <= treeSteps() ? (blockSize >> p) : 1;
    }
    void phase(int p, const vdev::ThreadIndex& t, Shared& shared, Registers&) const
    {
        const unsigned tid = static_cast<unsigned>(t.thread.x);
        if (p == 0) {
            unsigned i = static_cast<unsigned>(t.block.x) * 2u * blockSize + tid;
            const unsigned step = 2u * blockSize * static_cast<unsigned>(t.gridDim.x);
            double s = 0.0;
            while (i < n) {
                s = __builtin_fma(x[i], y[i], s);
                if (nIsPow2 || i + blockSize < n) s = __builtin_fma(x[i + blockSize], y[i + blockSize], s);
                i += step;
            }
            shared.s[tid] = s;
        } else if (p <= treeSteps()) {
            const unsigned w = static_cast<unsigned>(blockSize) >> p;
            if (tid < w) shared.s[tid] += shared.s[tid + w];
        } else if (tid == 0) {
            partial[t.block.x] = shared.s[0];
        }
    }
};
