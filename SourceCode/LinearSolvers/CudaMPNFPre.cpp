#include "LinearSolvers/CudaMPNFPre.h"

#include <algorithm>
#include <cstdio>

#include "Common/FatalError.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "LinearSolvers/NFKernels.h"

using namespace nf_kernels;

namespace {
int ceilDiv(int a, int b) { return (a + b - 1) / b; }
constexpr int kFirstBoundaryBlocks = 24;
}  // namespace

int feasibleDomains(int nx, int ny, int devices)
{
    const int L = nx > ny ? nx : ny;
    for (int D = std::max(devices, 1); D > 1; --D) {
        bool ok = true;
        for (int d = 0; d < D && ok; ++d) {
            const int width = (d + 1) * L / D - d * L / D;
            ok = width >= ((d == 0 || d == D - 1) ? 1 : 2);
        }
        if (ok) return D;
    }
    return 1;
}

CudaMPNFPre::CudaMPNFPre(int colors, int rows, int nx, int ny, int nzLayers, const int* activeCellIndex)
    : nColors(colors)
{
    GpuDeviceTable& table = gpuDeviceTable();
    if (table.deviceCount == 0) setupGpuDevices(nullptr);
    domains = feasibleDomains(nx, ny, table.deviceCount);
    if (domains < table.deviceCount)
        std::printf("GPU nested factorisation: the grid's long axis has %d line-planes, too few for %d devices; "
                    "running on %d\n",
                    std::max(nx, ny), table.deviceCount, domains);
    activeCells_.assign(activeCellIndex, activeCellIndex + static_cast<std::size_t>(nx) * ny * nzLayers);
    nested.configure(domains, colors, nx, ny, nzLayers, activeCells_.data(), rows, kColorSumReflected);
    lowerEllStart.assign(static_cast<std::size_t>((nColors + 1) * domains), 0);
    upperEllStart = lowerEllStart;
    remainingBlocks.assign(static_cast<std::size_t>(nColors * domains), 0);
    highHaloDistance = remainingBlocks;
    for (int d = 0; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        gatherEvents[d] = vdev::createEvent();
        transferEvents[d] = vdev::createEvent();
        ellEvents[d] = vdev::createEvent();
    }
}

void CudaMPNFPre::releaseDeviceArrays()
{
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        vdev::deviceSynchronize();
        for (double** p : {&workVector[d], &invPivot[d], &multiplier[d], &lowerEllValues[d], &upperEllValues[d],
                           &lineValues[d], &lowSendBuffer[d], &highSendBuffer[d]}) {
            vdev::deviceFree(*p);
            *p = nullptr;
        }
        for (int** p : {&lowerEllColumns[d], &upperEllColumns[d]}) {
            vdev::deviceFree(*p);
            *p = nullptr;
        }
        for (double** p : {&lineStaging[d], &lowerEllStaging[d], &upperEllStaging[d]}) {
            vdev::freeHost(*p);
            *p = nullptr;
        }
    }
}

CudaMPNFPre::~CudaMPNFPre()
{
    releaseDeviceArrays();
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        vdev::destroyEvent(gatherEvents[d]);
        vdev::destroyEvent(transferEvents[d]);
        vdev::destroyEvent(ellEvents[d]);
    }
    std::printf("Total nested matrix copy time = %.4fs\n", ticksToSeconds(copyTicks.ticks));
    std::fflush(stdout);
}

int CudaMPNFPre::setup(const CompRowMatrix& A)
{
    if (!nested.needsStructure) return 0;
    std::vector<CellCoordinate> records(static_cast<std::size_t>(std::max(A.rows, 0)));
    std::vector<int> counts(static_cast<std::size_t>(domains) * 3 * nColors, 0);
    if (A.rows != nested.nRows)
        fatalError(kExitInternalError, "CudaMPNFPre: the pressure matrix has ", A.rows, " rows, the stage ",
                   nested.nRows, "\n");
    nested.createCoordMapping(records, counts);
    nested.createNestedStructure(records, counts, A);
    nested.needsStructure = false;
    // The layer-major numbering of the device layout.
    nz = nested.nz;
    deviceCellToLocal.assign(static_cast<std::size_t>(domains), std::vector<int>(static_cast<std::size_t>(A.rows), -1));
    deviceLocalToCell.assign(static_cast<std::size_t>(domains), {});
    for (int d = 0; d < domains; ++d) {
        const int* off = offsets(d);
        deviceLocalToCell[d].assign(static_cast<std::size_t>(ownCount(d)), -1);
        for (int i = 0; i < A.rows; ++i) {
            const int q = nested.cellToLocal[d][i];
            if (q < 0) continue;
            const int b = static_cast<int>(std::upper_bound(off, off + 3 * nColors + 1, q) - off) - 1;
            const int lines = (off[b + 1] - off[b]) / nz;
            const int local = off[b] + lines * ((q - off[b]) % nz) + (q - off[b]) / nz;
            deviceCellToLocal[d][i] = local;
            if (b < nColors) deviceLocalToCell[d][local] = i;
        }
    }
    uploadStructure();
    return 1;
}

void CudaMPNFPre::uploadStructure()
{
    releaseDeviceArrays();
    const GpuDeviceTable& table = gpuDeviceTable();
    nzBlocks = (nz + kGatherY - 1) / kGatherY;
    boundaryBlocks = 0;
    if (domains > 1) {
        // The running rule keeps each pair's need only while later pairs
        // do not lower it; the boundary blocks must cover every pair's
        // boundary lines, so the largest need holds in any case.
        int largestNeed = 0;
        boundaryBlocks = kFirstBoundaryBlocks;
        for (int d = 0; d < domains; ++d)
            for (int c = 0; c < nColors; ++c) {
                const int need = (d + 1 < domains ? ceilDiv(line(d + 1, c).nLowHaloLines, kLinesPerBlock) : 0) +
                                 (d > 0 ? ceilDiv(line(d - 1, c).nHighHaloLines, kLinesPerBlock) : 0);
                const int half = ceilDiv(line(d, c).nLines, kLinesPerBlock) / 2;
                boundaryBlocks = std::max(std::min(half, boundaryBlocks), need);
                largestNeed = std::max(largestNeed, need);
            }
        boundaryBlocks = std::max(boundaryBlocks, largestNeed);
    }
    for (int d = 0; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        const vdev::Stream copy = table.copyStreams[d];
        const int* off = offsets(d);
        const int own = ownCount(d);
        workVector[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(localCount(d)));
        invPivot[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(own));
        multiplier[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(own));
        lineValues[d] = vdev::deviceAlloc<double>(3 * static_cast<std::size_t>(own));
        lineStaging[d] = vdev::hostAllocPinned<double>(3 * static_cast<std::size_t>(own));
        if (d > 0) {
            const int* prev = offsets(d - 1);
            lowSendBuffer[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(prev[3 * nColors] - prev[2 * nColors]));
        }
        if (d + 1 < domains) {
            const int* next = offsets(d + 1);
            highSendBuffer[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(next[2 * nColors] - next[nColors]));
        }
        int* lowStart = &lowerEllStart[static_cast<std::size_t>((nColors + 1) * d)];
        int* highStart = &upperEllStart[static_cast<std::size_t>((nColors + 1) * d)];
        lowStart[0] = highStart[0] = 0;
        for (int c = 0; c < nColors; ++c) {
            const int e = nColors * d + c;
            remainingBlocks[e] = ceilDiv(line(d, c).nLines, kLinesPerBlock) - boundaryBlocks;
            lowStart[c + 1] = lowStart[c] + nested.lowerEll[e].width * nested.lowerEll[e].nLines;
            highStart[c + 1] = highStart[c] + nested.upperEll[e].width * nested.upperEll[e].nLines;
            highHaloDistance[e] = off[2 * nColors + c] - off[c];
        }
        lowerEllColumns[d] = vdev::deviceAlloc<int>(static_cast<std::size_t>(lowStart[nColors]));
        upperEllColumns[d] = vdev::deviceAlloc<int>(static_cast<std::size_t>(highStart[nColors]));
        lowerEllValues[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(nz) * lowStart[nColors]);
        upperEllValues[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(nz) * highStart[nColors]);
        lowerEllStaging[d] = vdev::hostAllocPinned<double>(static_cast<std::size_t>(nz) * lowStart[nColors]);
        upperEllStaging[d] = vdev::hostAllocPinned<double>(static_cast<std::size_t>(nz) * highStart[nColors]);
        // Column slots in device order: slot s of line m at m + nLines s;
        // a halo neighbour named by its distance in positions from the start
        // of its colour's own block.
        std::vector<int> columns(static_cast<std::size_t>(std::max(lowStart[nColors], highStart[nColors])));
        for (int upper = 0; upper < 2; ++upper) {
            const int* start = upper ? highStart : lowStart;
            std::fill(columns.begin(), columns.end(), -1);
            for (int c = 0; c < nColors; ++c) {
                const EllBlock& ell = (upper ? nested.upperEll : nested.lowerEll)[nColors * d + c];
                const int nb = upper ? c + 1 : c - 1;
                for (int m = 0; m < ell.nLines; ++m)
                    for (int s = 0; s < ell.width; ++s) {
                        int col = ell.columns[static_cast<std::size_t>(ell.width) * m + s];
                        if (col >= 0 && col >= line(d, nb).nLines) {
                            const int lowDistance = (off[nColors + nb] - off[nb]) / nz;
                            const int highDistance = (off[2 * nColors + nb] - off[nb]) / nz;
                            col = col < highDistance ? off[nColors + nb] - off[nb] + (col - lowDistance)
                                                     : off[2 * nColors + nb] - off[nb] + (col - highDistance);
                        }
                        columns[static_cast<std::size_t>(start[c] + m + ell.nLines * s)] = col;
                    }
            }
            int* target = upper ? upperEllColumns[d] : lowerEllColumns[d];
            // Column slots go up once, synchronously (the host vector is a
            // temporary).
            vdev::memcpy(target, columns.data(), static_cast<std::size_t>(start[nColors]) * sizeof(int),
                         vdev::CopyKind::HostToDevice);
        }
        (void)copy;
    }
}

void CudaMPNFPre::stageValues()
{
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains; ++d) {
        // The staging arrays may still be read by uploads of the last call.
        vdev::setDevice(table.deviceIds[d]);
        vdev::streamSynchronize(table.copyStreams[d]);
        const int* off = offsets(d);
        for (int c = 0; c < nColors; ++c) {
            const LineBlock& lb = line(d, c);
            double* stage = lineStaging[d] + 3 * static_cast<std::size_t>(off[c]);
            const int L = lb.nLines, V = lb.nValues;
            for (int m = 0; m < L; ++m)
                for (int k = 0; k < nz; ++k) {
                    const std::size_t src = static_cast<std::size_t>(nz) * m + k;
                    const std::size_t dst = static_cast<std::size_t>(L) * k + m;
                    stage[dst] = lb.lower[src];
                    stage[V + dst] = lb.diag[src];
                    stage[2 * static_cast<std::size_t>(V) + dst] = lb.upper[src];
                }
            for (int upper = 0; upper < 2; ++upper) {
                const EllBlock& ell = (upper ? nested.upperEll : nested.lowerEll)[nColors * d + c];
                const int start = (upper ? upperEllStart : lowerEllStart)[(nColors + 1) * d + c];
                double* values = (upper ? upperEllStaging[d] : lowerEllStaging[d]) + static_cast<std::size_t>(nz) * start;
                const int entries = ell.width * ell.nLines;
                for (int m = 0; m < ell.nLines; ++m)
                    for (int s = 0; s < ell.width; ++s)
                        for (int k = 0; k < nz; ++k)
                            values[static_cast<std::size_t>(entries) * k + m + ell.nLines * s] =
                                ell.values[static_cast<std::size_t>(nz) * (ell.width * m + s) + k];
            }
        }
    }
}

void CudaMPNFPre::updateValues(const CompRowMatrix& A)
{
    copyTicks.start();
    nested.copyValues(A);
    stageValues();
    copyTicks.stop();
    factorize();
}

bool CudaMPNFPre::blockRange(int d, int c, bool boundary, bool all, int& blocks, int& firstLine) const
{
    const int e = nColors * d + c;
    if (all) {
        blocks = ceilDiv(line(d, c).nLines, kLinesPerBlock);
        firstLine = 0;
    } else if (boundary) {
        blocks = boundaryBlocks;
        firstLine = 0;
    } else {
        blocks = remainingBlocks[e];
        firstLine = kLinesPerBlock * boundaryBlocks;
    }
    return blocks > 0;
}

namespace {
// Registry checks of a line kernel's arrays (the device is current).
void checkLineArrays(const double* values, int nValues, const double* ip, const double* mu, const double* y,
                     const char* what)
{
    vdev::checkDeviceArray(values, 3LL * nValues, what);
    vdev::checkDeviceArray(ip, nValues, what);
    vdev::checkDeviceArray(mu, nValues, what);
    if (y != nullptr) vdev::checkDeviceArray(y, nValues, what);
}
void checkEll(const Ell& ell, int nz, const char* what)
{
    vdev::checkDeviceArray(ell.columns, ell.entries, what);
    vdev::checkDeviceArray(ell.values, static_cast<long long>(ell.entries) * nz, what);
}
}  // namespace

void CudaMPNFPre::launchSetup(int d, int c, bool boundary, bool all)
{
    int blocks = 0, first = 0;
    if (!blockRange(d, c, boundary, all, blocks, first)) return;
    const GpuDeviceTable& table = gpuDeviceTable();
    const int* off = offsets(d);
    const LineBlock& lb = line(d, c);
    const int V = lb.nValues;
    double* values = lineValues[d] + 3 * static_cast<std::size_t>(off[c]);
    const vdev::Dim3 grid{blocks, 1, 1}, block{kLinesPerBlock, kThreadsPerLine, 1};
    checkLineArrays(values, V, invPivot[d] + off[c], multiplier[d] + off[c], workVector[d] + off[c], "setupOneColorTF");
    if (c == 0) {
        vdev::launch(grid, block, table.computeStreams[d],
                     SetupFirstColor{values, values + V, invPivot[d], multiplier[d], lb.nLines, nz, 2 * V, first});
        return;
    }
    const int e = nColors * d + c;
    const int start = lowerEllStart[(nColors + 1) * d + c];
    const Ell ell{lowerEllValues[d] + static_cast<std::size_t>(nz) * start, lowerEllColumns[d] + start,
                  nested.lowerEll[e].width * nested.lowerEll[e].nLines};
    checkEll(ell, nz, "setupOneColorTF");
    const LineBlock& prev = line(d, c - 1);
    const Neighbour rowSums{workVector[d] + off[c - 1], prev.nLines, prev.nLowHaloLines, prev.nHighHaloLines,
                            highHaloDistance[e - 1]};
    vdev::checkDeviceArray(rowSums.x, localCount(d) - off[c - 1], "setupOneColorTF");
    vdev::launch(grid, block, table.computeStreams[d],
                 SetupOtherColor{ell, values, values + V, workVector[d] + off[c], invPivot[d] + off[c],
                                 multiplier[d] + off[c], rowSums, lb.nLines, nz, 2 * V, first});
}

void CudaMPNFPre::launchRowSum(int d, int c, bool boundary)
{
    int blocks = 0, first = 0;
    if (!blockRange(d, c, boundary, false, blocks, first)) return;
    const int* off = offsets(d);
    const LineBlock& lb = line(d, c);
    const int V = lb.nValues;
    const int e = nColors * d + c;
    const int start = upperEllStart[(nColors + 1) * d + c];
    const Ell ell{upperEllValues[d] + static_cast<std::size_t>(nz) * start, upperEllColumns[d] + start,
                  nested.upperEll[e].width * nested.upperEll[e].nLines};
    double* values = lineValues[d] + 3 * static_cast<std::size_t>(off[c]);
    checkLineArrays(values, V, invPivot[d] + off[c], multiplier[d] + off[c], workVector[d] + off[c], "computeRowSumTF");
    checkEll(ell, nz, "computeRowSumTF");
    vdev::launch({blocks, 1, 1}, {kLinesPerBlock, kThreadsPerLine, 1}, gpuDeviceTable().computeStreams[d],
                 RowSum{ell, values, workVector[d] + off[c], invPivot[d] + off[c], multiplier[d] + off[c], lb.nLines,
                        nz, 2 * V, first});
}

void CudaMPNFPre::launchForward(int d, int c, double* out, bool boundary)
{
    int blocks = 0, first = 0;
    if (!blockRange(d, c, boundary, false, blocks, first)) return;
    const int* off = offsets(d);
    const LineBlock& lb = line(d, c);
    const int V = lb.nValues;
    const int e = nColors * d + c;
    double* values = lineValues[d] + 3 * static_cast<std::size_t>(off[c]);
    checkLineArrays(values, V, invPivot[d] + off[c], multiplier[d] + off[c], out + off[c], "forwardSolveTF");
    Ell ell{nullptr, nullptr, 0};
    Neighbour prevX{};
    if (c > 0) {
        const int start = lowerEllStart[(nColors + 1) * d + c];
        ell = Ell{lowerEllValues[d] + static_cast<std::size_t>(nz) * start, lowerEllColumns[d] + start,
                  nested.lowerEll[e].width * nested.lowerEll[e].nLines};
        checkEll(ell, nz, "forwardSolveTF");
        const LineBlock& prev = line(d, c - 1);
        prevX = {out + off[c - 1], prev.nLines, prev.nLowHaloLines, prev.nHighHaloLines, highHaloDistance[e - 1]};
        vdev::checkDeviceArray(prevX.x, localCount(d) - off[c - 1], "forwardSolveTF");
    }
    vdev::launch({blocks, 1, 1}, {kLinesPerBlock, kThreadsPerLine, 1}, gpuDeviceTable().computeStreams[d],
                 ForwardSolve{ell, values, invPivot[d] + off[c], multiplier[d] + off[c], out + off[c], prevX, lb.nLines,
                              nz, 2 * V, first});
}

void CudaMPNFPre::launchBackward(int d, int c, double* out, bool boundary)
{
    int blocks = 0, first = 0;
    if (!blockRange(d, c, boundary, false, blocks, first)) return;
    const int* off = offsets(d);
    const LineBlock& lb = line(d, c);
    const int V = lb.nValues;
    const int e = nColors * d + c;
    double* values = lineValues[d] + 3 * static_cast<std::size_t>(off[c]);
    checkLineArrays(values, V, invPivot[d] + off[c], multiplier[d] + off[c], out + off[c], "backwardSolveTF");
    vdev::checkDeviceArray(workVector[d] + off[c], V, "backwardSolveTF");
    const int start = upperEllStart[(nColors + 1) * d + c];
    const Ell ell{upperEllValues[d] + static_cast<std::size_t>(nz) * start, upperEllColumns[d] + start,
                  nested.upperEll[e].width * nested.upperEll[e].nLines};
    checkEll(ell, nz, "backwardSolveTF");
    const LineBlock& next = line(d, c + 1);
    const Neighbour nextX{out + off[c + 1], next.nLines, next.nLowHaloLines, next.nHighHaloLines,
                          highHaloDistance[e + 1]};
    vdev::checkDeviceArray(nextX.x, localCount(d) - off[c + 1], "backwardSolveTF");
    vdev::launch({blocks, 1, 1}, {kLinesPerBlock, kThreadsPerLine, 1}, gpuDeviceTable().computeStreams[d],
                 BackwardSolve{ell, values, workVector[d] + off[c], invPivot[d] + off[c], multiplier[d] + off[c],
                               out + off[c], nextX, lb.nLines, nz, 2 * V, first});
}

void CudaMPNFPre::launchGather(int d, int c, const double* source)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    const LineBlock& lb = line(d, c);
    const int kLow = d > 0 ? line(d - 1, c).nHighHaloLines : 0;
    const int kHigh = d + 1 < domains ? line(d + 1, c).nLowHaloLines : 0;
    vdev::checkDeviceArray(source, lb.nValues, "prepareP2Pdata");
    // Device 0 has only its high side, the last device only its low side:
    // one buffer, filled from the colour's first lines.
    Gather g{source, nullptr, nullptr, lb.nLines, nz, 0, 0};
    int gridZ = 1;
    if (d == 0) {
        g.lowBuffer = highSendBuffer[d] + offsets(d + 1)[nColors + c] - offsets(d + 1)[nColors];
        g.nLow = kHigh;
    } else if (d + 1 == domains) {
        g.lowBuffer = lowSendBuffer[d] + offsets(d - 1)[2 * nColors + c] - offsets(d - 1)[2 * nColors];
        g.nLow = kLow;
    } else {
        g.lowBuffer = lowSendBuffer[d] + offsets(d - 1)[2 * nColors + c] - offsets(d - 1)[2 * nColors];
        g.highBuffer = highSendBuffer[d] + offsets(d + 1)[nColors + c] - offsets(d + 1)[nColors];
        g.nLow = kLow;
        g.nHigh = kHigh;
        gridZ = 2;
    }
    vdev::checkDeviceArray(g.lowBuffer, static_cast<long long>(g.nLow) * nz, "prepareP2Pdata");
    if (g.highBuffer != nullptr) vdev::checkDeviceArray(g.highBuffer, static_cast<long long>(g.nHigh) * nz, "prepareP2Pdata");
    vdev::launch({ceilDiv(std::max(g.nLow, g.nHigh), kGatherX), nzBlocks, gridZ}, {kGatherX, kGatherY, 1},
                 table.computeStreams[d], g);
}

void CudaMPNFPre::exchangeBoundary(int c, double* const* vectors, int a)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    // Upward: the last own plane of d into the low halo of d + 1.
    for (int d = 0; d + 1 < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        const int* next = offsets(d + 1);
        const std::size_t count = static_cast<std::size_t>(line(d + 1, c).nLowHaloLines) * nz;
        vdev::memcpyPeerAsync(vectors[d + 1] + static_cast<std::size_t>(a) * localCount(d + 1) + next[nColors + c],
                              table.deviceIds[d + 1], highSendBuffer[d] + next[nColors + c] - next[nColors],
                              table.deviceIds[d], count * sizeof(double), table.copyStreams[d]);
    }
    for (int d = 0; d + 1 < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        vdev::streamSynchronize(table.copyStreams[d]);
    }
    // Downward: the first own plane of d into the high halo of d - 1.
    for (int d = 1; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        const int* prev = offsets(d - 1);
        const std::size_t count = static_cast<std::size_t>(line(d - 1, c).nHighHaloLines) * nz;
        vdev::memcpyPeerAsync(vectors[d - 1] + static_cast<std::size_t>(a) * localCount(d - 1) + prev[2 * nColors + c],
                              table.deviceIds[d - 1], lowSendBuffer[d] + prev[2 * nColors + c] - prev[2 * nColors],
                              table.deviceIds[d], count * sizeof(double), table.copyStreams[d]);
        vdev::eventRecord(transferEvents[d], table.copyStreams[d]);
    }
    for (int s = 1; s < domains; ++s) {
        vdev::setDevice(table.deviceIds[s - 1]);
        vdev::streamWaitEvent(table.computeStreams[s - 1], transferEvents[s]);
    }
}

void CudaMPNFPre::factorize()
{
    const GpuDeviceTable& table = gpuDeviceTable();
    const bool split = boundaryBlocks > 0;
    auto uploadLines = [&](int d, int c) {
        const int* off = offsets(d);
        vdev::memcpyAsync(lineValues[d] + 3 * static_cast<std::size_t>(off[c]),
                          lineStaging[d] + 3 * static_cast<std::size_t>(off[c]),
                          3 * static_cast<std::size_t>(line(d, c).nValues) * sizeof(double), vdev::CopyKind::HostToDevice,
                          table.copyStreams[d]);
        vdev::eventRecord(transferEvents[d], table.copyStreams[d]);
    };
    auto uploadEll = [&](int d, int c, bool upper) {
        const int* start = &(upper ? upperEllStart : lowerEllStart)[static_cast<std::size_t>((nColors + 1) * d)];
        const std::size_t first = static_cast<std::size_t>(nz) * start[c];
        const std::size_t count = static_cast<std::size_t>(nz) * (start[c + 1] - start[c]);
        double* target = (upper ? upperEllValues[d] : lowerEllValues[d]) + first;
        const double* source = (upper ? upperEllStaging[d] : lowerEllStaging[d]) + first;
        vdev::memcpyAsync(target, source, count * sizeof(double), vdev::CopyKind::HostToDevice, table.copyStreams[d]);
    };
    for (int c = 0; c + 1 < nColors; ++c) {
        for (int d = 0; d < domains; ++d) {
            vdev::setDevice(table.deviceIds[d]);
            uploadLines(d, c);
            uploadEll(d, c, true);
            vdev::eventRecord(ellEvents[d], table.copyStreams[d]);
            uploadEll(d, c + 1, false);
            if (split) {
                vdev::streamWaitEvent(table.computeStreams[d], transferEvents[d]);
                launchSetup(d, c, true, false);
            }
            vdev::streamWaitEvent(table.computeStreams[d], ellEvents[d]);
            if (split) {
                launchRowSum(d, c, true);
                launchGather(d, c, workVector[d] + offsets(d)[c]);
                vdev::eventRecord(gatherEvents[d], table.computeStreams[d]);
                vdev::streamWaitEvent(table.copyStreams[d], gatherEvents[d]);
            }
            launchSetup(d, c, false, false);
            launchRowSum(d, c, false);
        }
        if (split) exchangeBoundary(c, workVector, 0);
    }
    for (int d = 0; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        uploadLines(d, nColors - 1);
        vdev::streamWaitEvent(table.computeStreams[d], transferEvents[d]);
        launchSetup(d, nColors - 1, false, true);
    }
}

void CudaMPNFPre::apply(double* const* in, double* const* out, int a)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    const bool split = boundaryBlocks > 0;
    double* outs[kMaxDevices] = {};
    for (int d = 0; d < domains; ++d) outs[d] = out[d] + static_cast<std::size_t>(a) * localCount(d);
    auto sweep = [&](int c, bool forward) {
        for (int d = 0; d < domains; ++d) {
            vdev::setDevice(table.deviceIds[d]);
            if (forward && c == 0)
                vdev::memcpyAsync(outs[d], in[d] + static_cast<std::size_t>(a) * ownCount(d),
                                  static_cast<std::size_t>(ownCount(d)) * sizeof(double), vdev::CopyKind::DeviceToDevice,
                                  table.computeStreams[d]);
            if (split) {
                if (forward)
                    launchForward(d, c, outs[d], true);
                else
                    launchBackward(d, c, outs[d], true);
                launchGather(d, c, outs[d] + offsets(d)[c]);
                vdev::eventRecord(gatherEvents[d], table.computeStreams[d]);
                vdev::streamWaitEvent(table.copyStreams[d], gatherEvents[d]);
            }
            if (forward)
                launchForward(d, c, outs[d], false);
            else
                launchBackward(d, c, outs[d], false);
        }
        if (split) exchangeBoundary(c, out, a);
    };
    for (int c = 0; c < nColors; ++c) sweep(c, true);
    for (int c = nColors - 2; c >= 0; --c) sweep(c, false);
}
