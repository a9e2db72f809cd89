#pragma once
// Nested-factorisation preconditioner of the pressure matrix on one or more
// (virtual) CUDA devices: one slab domain of a NestedMatrix per device of
// GpuDeviceTable, the domain's line blocks, ELL couplings and factors kept
// in its device's memory in layer-major order, factorised colour by colour
// and applied as a forward sweep over the colours and a backward one
// (the same factorisation as the CPU solveAllColors: line pivots corrected
// by 0.9 times the row sums of the previous colour's higher couplings).
// After every colour the boundary line-planes go peer to peer into the
// neighbours' halos; the boundary lines of each colour are computed by the
// first `boundaryBlocks` thread blocks, gathered and sent while the other
// blocks run.
//
// Device layout of domain d: colorOffsets of the NestedMatrix (own lines
// per colour, low halo, high halo); within block b of n_b lines, layer k of
// line m is at offset + n_b k + m.  Device vectors given to apply are 8
// pointers, one per device: `in` holds the own positions (ownCellCount),
// `out` own then halo positions (localCellCount).
//
// Couplings that have no place in the layout (including a coupling to a
// cell beyond the halo of the row's domain) are lumped into the diagonal
// with 0.7, as on the CPU.  A grid whose long axis is too short for the
// devices (first and last domain at least one line-plane, the others two)
// runs on fewer domains and says so once on standard output.
//
// Calling order: construction; per linear solve setup (builds and uploads
// the structure on the first call), updateValues, any number of apply.
// Host-side work runs on the calling thread; the devices' work goes to the
// copy and compute streams of GpuDeviceTable, ordered by events.

#include <cstdint>
#include <vector>

#include "LinearSolvers/GpuDeviceTable.h"
#include "LinearSolvers/NFKernels.h"
#include "LinearSolvers/NestedMatrix.h"
#include "LinearSolvers/SolverTimer.h"

class CompRowMatrix;

class CudaMPNFPre {
public:
    static constexpr int kMaxDevices = vdev::kMaxDevices;

    CudaMPNFPre(int colors, int rows, int nx, int ny, int nz, const int* activeCellIndex);
    ~CudaMPNFPre();
    CudaMPNFPre(const CudaMPNFPre&) = delete;
    CudaMPNFPre& operator=(const CudaMPNFPre&) = delete;

    // 1 when this call built and uploaded the structure, else 0.
    int setup(const CompRowMatrix& A);
    // The values of A into the devices, and the factorisation.
    void updateValues(const CompRowMatrix& A);
    // out = M^-1 in (vector index a: the a-th vector stored back to back).
    void apply(double* const* in, double* const* out, int a);

    // Domains in use (devices 0 .. domains - 1 of the table).
    int domains = 1;
    NestedMatrix nested;
    // Per domain: active cell -> device-layout local index or -1, and own
    // device position -> active cell or -1.
    std::vector<std::vector<int>> deviceCellToLocal;
    std::vector<std::vector<int>> deviceLocalToCell;
    int boundaryBlocks = 0;
    Timer copyTicks;

    const int* offsets(int d) const { return nested.offsets(d); }
    int ownCount(int d) const { return nested.ownCellCount[static_cast<std::size_t>(d)]; }
    int localCount(int d) const { return nested.localCellCount[static_cast<std::size_t>(d)]; }

private:
    void releaseDeviceArrays();
    void uploadStructure();
    void stageValues();
    void factorize();
    void exchangeBoundary(int c, double* const* vectors, int a);
    // The thread blocks of one colour's launch: the boundary blocks (from
    // line 0), the remaining ones (after them), or all (from line 0).
    enum class Blocks { Boundary, Remaining, All };
    void launchSetup(int d, int c, Blocks part);
    void launchRowSum(int d, int c, Blocks part);
    void launchForward(int d, int c, double* out, Blocks part);
    void launchBackward(int d, int c, double* out, Blocks part);
    void launchGather(int d, int c, const double* source);
    // The line matrix and factors of colour c on device d and the blocks of
    // a launch of `part` (none: nothing to launch, nothing checked), with
    // the registry checks of their arrays and of y, the colour's part of
    // the vector the kernel writes.
    struct LineLaunch {
        nf_kernels::LineKernel kernel;
        int blocks;
    };
    LineLaunch lineLaunch(int d, int c, Blocks part, const double* y, const char* what) const;
    // The lower or upper ELL couplings of colour c on device d.
    nf_kernels::Ell ellBlock(int d, int c, bool upper, const char* what) const;
    // Colour c's part of a local vector (own lines and halos) of device d.
    nf_kernels::Neighbour neighbour(int d, int c, const double* local, const char* what) const;
    template <class Kernel>
    void launchLines(int d, const LineLaunch& lines, const Kernel& kernel) const;

    const LineBlock& line(int d, int c) const { return nested.lineBlocks[static_cast<std::size_t>(nColors * d + c)]; }

    int nColors = 4;
    int nz = 1;
    int nzBlocks = 1;
    double* workVector[kMaxDevices] = {};
    double* invPivot[kMaxDevices] = {};
    double* multiplier[kMaxDevices] = {};
    int* lowerEllColumns[kMaxDevices] = {};
    double* lowerEllValues[kMaxDevices] = {};
    int* upperEllColumns[kMaxDevices] = {};
    double* upperEllValues[kMaxDevices] = {};
    double* lineValues[kMaxDevices] = {};
    double* lowSendBuffer[kMaxDevices] = {};
    double* highSendBuffer[kMaxDevices] = {};
    // Page-locked staging of the values in device layout.
    double* lineStaging[kMaxDevices] = {};
    double* lowerEllStaging[kMaxDevices] = {};
    double* upperEllStaging[kMaxDevices] = {};
    std::vector<int> lowerEllStart;  // (nColors + 1) per device
    std::vector<int> upperEllStart;
    std::vector<int> remainingBlocks;  // nColors per device
    std::vector<int> highHaloDistance;
    vdev::Event gatherEvents[kMaxDevices] = {};
    vdev::Event transferEvents[kMaxDevices] = {};
    vdev::Event ellEvents[kMaxDevices] = {};
    std::vector<int> activeCells_;
};

// Domains a grid allows on `devices` devices: the largest count up to it
// whose slabs along the long axis (X when nx > ny, else Y) give the first
// and the last domain at least one line-plane and the others two.
int feasibleDomains(int nx, int ny, int devices);
