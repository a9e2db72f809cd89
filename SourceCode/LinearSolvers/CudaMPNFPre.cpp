/*
 * Keeps a nested-factorisation preconditioner on one or more devices, splitting the grid's long
 * axis into one slab per device and solving colour after colour. Setup builds the structure on the
 * host, renumbers it layer-major and uploads the column indices; each value update then stages the
 * matrix in page-locked memory, uploads it and factorises. Applying it runs forward and backward
 * sweeps over the colours. Copy and compute streams run side by side and are tied together by
 * events, so the order in which waits, launches and records are queued is part of the algorithm.
 * Setup must come before values, and values before the sweeps.
 */
#include "LinearSolvers/CudaMPNFPre.h"

#include <algorithm>
#include <cstdio>

#include "Common/FatalError.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "LinearSolvers/NFKernels.h"

using namespace nf_kernels;

namespace {
// Rounds up for a >= 0 and b > 0: 65 lines in blocks of 32 give 3, and no lines give 0 blocks.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }
// Starting value of boundaryBlocks when there are several domains; uploadStructure lowers it for
// small colours and raises it where the boundary lines need more.
constexpr int kFirstBoundaryBlocks = 24;
}  // namespace

// Tries domain counts downward from the device count and returns the first that passes, so the
// result is the largest one. One domain is accepted without a test, and a device count of zero or
// less also gives 1.
int feasibleDomains(int nx, int ny, int devices)
{
    const int L = nx > ny ? nx : ny;
    for (int D = std::max(devices, 1); D > 1; --D) {
        bool ok = true;
        for (int d = 0; d < D && ok; ++d) {
            // Slab limits are rounded down separately, so widths differ by at most one and add up
            // to L. With L = 5, four domains give widths 1, 1, 1, 2 and fail because the second is
            // inner and has only one plane; three domains give 1, 2, 2 and pass.
            const int width = (d + 1) * L / D - d * L / D;
            ok = width >= ((d == 0 || d == D - 1) ? 1 : 2);
        }
        if (ok) return D;
    }
    return 1;
}

// Fixes the number of domains and creates the events. Device arrays are not allocated here,
// because their sizes are known only once setup has built the structure.
CudaMPNFPre::CudaMPNFPre(int colors, int rows, int nx, int ny, int nzLayers, const int* activeCellIndex)
    : nColors(colors)
{
    GpuDeviceTable& table = gpuDeviceTable();
    // An empty table means that no devices have been set up yet; a table that is already filled is
    // used as it stands.
    if (table.deviceCount == 0) setupGpuDevices(nullptr);
    domains = feasibleDomains(nx, ny, table.deviceCount);
    if (domains < table.deviceCount)
        std::printf("GPU nested factorisation: the grid's long axis has %d line-planes, too few for %d devices; "
                    "running on %d\n",
                    std::max(nx, ny), table.deviceCount, domains);
    // configure is given a pointer into this object's own copy of the map, not into the caller's
    // array.
    activeCells_.assign(activeCellIndex, activeCellIndex + static_cast<std::size_t>(nx) * ny * nzLayers);
    nested.configure(domains, colors, nx, ny, nzLayers, activeCells_.data(), rows, kColorSumReflected);
    // One entry more than there are colours, so that start[c + 1] - start[c] is the slot count of
    // colour c, the last colour included.
    lowerEllStart.assign(static_cast<std::size_t>((nColors + 1) * domains), 0);
    upperEllStart = lowerEllStart;
    remainingBlocks.assign(static_cast<std::size_t>(nColors * domains), 0);
    highHaloDistance = remainingBlocks;
    for (int d = 0; d < domains; ++d) {
        // The device is made current first so that its events are created on it.
        vdev::setDevice(table.deviceIds[d]);
        gatherEvents[d] = vdev::createEvent();
        transferEvents[d] = vdev::createEvent();
        ellEvents[d] = vdev::createEvent();
    }
}

// Used both before a rebuild and at destruction. Setting the pointers to null brings the object
// back to its state after construction, so nothing freed can be reached again.
void CudaMPNFPre::releaseDeviceArrays()
{
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        // Kernels and copies already queued may still use these arrays, so the device has to
        // finish before they are freed.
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

// The arrays go first: releaseDeviceArrays waits for each device, so no queued work still refers
// to the events when they are destroyed.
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

// Does its work once and returns 0 on later calls until needsStructure is set again. The structure
// comes from NestedMatrix in line-major order, where the layers of a line are adjacent; the loop
// below turns that into the layer-major device numbering used by the kernels and by the callers'
// vectors.
int CudaMPNFPre::setup(const CompRowMatrix& A)
{
    if (!nested.needsStructure) return 0;
    std::vector<CellCoordinate> records(static_cast<std::size_t>(std::max(A.rows, 0)));
    std::vector<int> counts(static_cast<std::size_t>(domains) * 3 * nColors, 0);
    if (A.rows != nested.nRows)
        fatalError(kExitInternalError, "CudaMPNFPre: the pressure matrix has ", A.rows, " rows, the stage ",
                   nested.nRows, "\n");
    // The mapping fills records and counts, which createNestedStructure then takes as input, so
    // these two calls cannot be swapped.
    nested.createCoordMapping(records, counts);
    nested.createNestedStructure(records, counts, A);
    nested.needsStructure = false;
    // The layer-major numbering of the device layout.
    nz = nested.nz;
    // -1 stays for cells that are neither owned by the domain nor in its halo.
    deviceCellToLocal.assign(static_cast<std::size_t>(domains), std::vector<int>(static_cast<std::size_t>(A.rows), -1));
    deviceLocalToCell.assign(static_cast<std::size_t>(domains), {});
    for (int d = 0; d < domains; ++d) {
        const int* off = offsets(d);
        deviceLocalToCell[d].assign(static_cast<std::size_t>(ownCount(d)), -1);
        for (int i = 0; i < A.rows; ++i) {
            const int q = nested.cellToLocal[d][i];
            if (q < 0) continue;
            // Finds the block that holds q as the last one starting at or before it. Empty blocks
            // share their start with the next block, and upper_bound steps past them to the one
            // that has lines. Blocks 0 to nColors - 1 are own lines, the next nColors the low halo
            // and the last nColors the high halo.
            const int b = static_cast<int>(std::upper_bound(off, off + 3 * nColors + 1, q) - off) - 1;
            const int lines = (off[b + 1] - off[b]) / nz;
            const int local = off[b] + lines * ((q - off[b]) % nz) + (q - off[b]) / nz;
            deviceCellToLocal[d][i] = local;
            // Only own positions get an inverse entry, as the table has ownCount entries and halo
            // positions lie beyond it. Own positions without an active cell keep -1.
            if (b < nColors) deviceLocalToCell[d][local] = i;
        }
    }
    uploadStructure();
    return 1;
}

// Sizes and allocates the arrays of every domain and sends the ELL column slots. Matrix values are
// not touched here; stageValues and factorize bring them in for each new matrix.
void CudaMPNFPre::uploadStructure()
{
    releaseDeviceArrays();
    const GpuDeviceTable& table = gpuDeviceTable();
    nzBlocks = (nz + kGatherY - 1) / kGatherY;
    // With one domain this stays 0. The remaining blocks then cover the whole colour, and
    // factorize and apply skip the gather and exchange steps.
    boundaryBlocks = 0;
    if (domains > 1) {
        // The running rule keeps each pair's need only while later pairs
        // do not lower it; the boundary blocks must cover every pair's
        // boundary lines, so the largest need holds in any case.
        int largestNeed = 0;
        boundaryBlocks = kFirstBoundaryBlocks;
        for (int d = 0; d < domains; ++d)
            for (int c = 0; c < nColors; ++c) {
                // Device d has to send as many lines as its neighbours' halos take from this
                // colour. An inner device serves two neighbours, so the blocks for both sides are
                // added.
                const int need = (d + 1 < domains ? ceilDiv(line(d + 1, c).nLowHaloLines, kLinesPerBlock) : 0) +
                                 (d > 0 ? ceilDiv(line(d - 1, c).nHighHaloLines, kLinesPerBlock) : 0);
                const int half = ceilDiv(line(d, c).nLines, kLinesPerBlock) / 2;
                // One number serves all devices and colours, so it is narrowed as the loop goes
                // on. Starting from 24, a colour of 20 blocks brings it down to 10, unless its
                // need is 12, which lifts it back to 12.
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
        // Covers the halos as well as the own positions, because exchangeBoundary writes the
        // neighbours' row sums there. The factors below exist for own lines only.
        workVector[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(localCount(d)));
        invPivot[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(own));
        multiplier[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(own));
        // Three bands per colour: lower, diagonal and upper, each as long as the colour's own
        // positions.
        lineValues[d] = vdev::deviceAlloc<double>(3 * static_cast<std::size_t>(own));
        lineStaging[d] = vdev::hostAllocPinned<double>(3 * static_cast<std::size_t>(own));
        if (d > 0) {
            const int* prev = offsets(d - 1);
            // Has the size and colour order of the high halo of domain d - 1, which is where its
            // contents go. highSendBuffer mirrors the low halo of d + 1 in the same way.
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
            // Zero or negative when the boundary blocks already cover a short colour; lineLaunch
            // then reports nothing to launch.
            remainingBlocks[e] = ceilDiv(line(d, c).nLines, kLinesPerBlock) - boundaryBlocks;
            // Starts count slots per layer. Columns are stored once per slot, since a line couples
            // to a whole line, while values need nz times as many places.
            lowStart[c + 1] = lowStart[c] + nested.lowerEll[e].width * nested.lowerEll[e].nLines;
            highStart[c + 1] = highStart[c] + nested.upperEll[e].width * nested.upperEll[e].nLines;
            // Distance in positions from the colour's own block to its high halo, handed to the
            // kernels by neighbour.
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
                // Lower couplings point to the previous colour and upper ones to the next. At the
                // ends no such colour exists, but nb is used only for a slot that holds a column.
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

// Reorders the host values from line-major to layer-major in page-locked memory, colour by colour,
// in the layout of the device arrays. factorize can then upload each part as one contiguous copy.
void CudaMPNFPre::stageValues()
{
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains; ++d) {
        // The staging arrays may still be read by uploads of the last call.
        vdev::setDevice(table.deviceIds[d]);
        // The uploads in factorize run on the copy streams, so waiting for these streams is enough
        // before overwriting the staging arrays.
        vdev::streamSynchronize(table.copyStreams[d]);
        const int* off = offsets(d);
        for (int c = 0; c < nColors; ++c) {
            const LineBlock& lb = line(d, c);
            // The colours before this one take three bands each, hence three times the position
            // offset.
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

// Needs the structure from setup. The timer covers only the host-side copying and reordering; the
// uploads are queued inside factorize and are not counted.
void CudaMPNFPre::updateValues(const CompRowMatrix& A)
{
    copyTicks.start();
    nested.copyValues(A);
    stageValues();
    copyTicks.stop();
    factorize();
}

// Callers must test blocks before using the kernel, since an empty part returns it
// zero-initialised.
CudaMPNFPre::LineLaunch CudaMPNFPre::lineLaunch(int d, int c, Blocks part, const double* y, const char* what) const
{
    const LineBlock& lb = line(d, c);
    LineLaunch launch{};
    launch.blocks = part == Blocks::All        ? ceilDiv(lb.nLines, kLinesPerBlock)
                    : part == Blocks::Boundary ? boundaryBlocks
                                               : remainingBlocks[static_cast<std::size_t>(nColors * d + c)];
    if (launch.blocks <= 0) return launch;
    const int off = offsets(d)[c];
    const int V = lb.nValues;
    const double* values = lineValues[d] + 3 * static_cast<std::size_t>(off);
    launch.kernel.f = LineFactors{values, invPivot[d] + off, multiplier[d] + off, lb.nLines, nz, 2 * V};
    launch.kernel.firstLine = part == Blocks::Remaining ? kLinesPerBlock * boundaryBlocks : 0;
    vdev::checkDeviceArray(values, 3LL * V, what);
    vdev::checkDeviceArray(launch.kernel.f.ip, V, what);
    vdev::checkDeviceArray(launch.kernel.f.mu, V, what);
    vdev::checkDeviceArray(y, V, what);
    return launch;
}

// The third member is the number of slots per layer, which is also the stride between layers in
// the value array.
Ell CudaMPNFPre::ellBlock(int d, int c, bool upper, const char* what) const
{
    const EllBlock& block = (upper ? nested.upperEll : nested.lowerEll)[static_cast<std::size_t>(nColors * d + c)];
    const int start = (upper ? upperEllStart : lowerEllStart)[static_cast<std::size_t>((nColors + 1) * d + c)];
    const Ell ell{(upper ? upperEllValues : lowerEllValues)[d] + static_cast<std::size_t>(nz) * start,
                  (upper ? upperEllColumns : lowerEllColumns)[d] + start, block.width * block.nLines};
    vdev::checkDeviceArray(ell.columns, ell.entries, what);
    vdev::checkDeviceArray(ell.values, static_cast<long long>(ell.entries) * nz, what);
    return ell;
}

// The pointer goes to the colour's own block, because the halo columns stored by uploadStructure
// are distances from that point.
Neighbour CudaMPNFPre::neighbour(int d, int c, const double* local, const char* what) const
{
    const LineBlock& lb = line(d, c);
    const int off = offsets(d)[c];
    const Neighbour n{local + off, lb.nLines, lb.nLowHaloLines, lb.nHighHaloLines,
                      highHaloDistance[static_cast<std::size_t>(nColors * d + c)]};
    // The halos lie behind the own blocks of all colours, so the checked range runs to the end of
    // the local vector.
    vdev::checkDeviceArray(n.x, localCount(d) - off, what);
    return n;
}

// Each thread block handles kLinesPerBlock lines with kThreadsPerLine threads per line. Using the
// compute stream keeps launches in the order in which they are queued.
template <class Kernel>
void CudaMPNFPre::launchLines(int d, const LineLaunch& lines, const Kernel& kernel) const
{
    const vdev::Dim3 block{kLinesPerBlock, kThreadsPerLine, 1};
    vdev::launch({lines.blocks, 1, 1}, block, gpuDeviceTable().computeStreams[d], kernel);
}

// Factorises the lines of one colour. Every colour but the first also reads the row sums that
// launchRowSum left in workVector for colour c - 1, halos included, so that colour must be
// finished and exchanged before.
void CudaMPNFPre::launchSetup(int d, int c, Blocks part)
{
    const char* what = "setupOneColorTF";
    double* modDiag = workVector[d] + offsets(d)[c];
    const LineLaunch lines = lineLaunch(d, c, part, modDiag, what);
    if (lines.blocks <= 0) return;
    // The diagonal is the second band; half of twiceValues is the length of one band.
    const double* diag = lines.kernel.f.lower + lines.kernel.f.twiceValues / 2;
    if (c == 0)
        launchLines(d, lines, SetupFirstColor{{lines.kernel}, diag});
    else
        launchLines(d, lines,
                    SetupOtherColor{{lines.kernel}, ellBlock(d, c, false, what), diag, modDiag,
                                    neighbour(d, c - 1, workVector[d], what)});
}

// Runs after launchSetup for the same lines: it takes their new factors and replaces the modified
// diagonal in workVector with the row sums that the next colour's setup reads.
void CudaMPNFPre::launchRowSum(int d, int c, Blocks part)
{
    const char* what = "computeRowSumTF";
    double* rowSum = workVector[d] + offsets(d)[c];
    const LineLaunch lines = lineLaunch(d, c, part, rowSum, what);
    if (lines.blocks <= 0) return;
    launchLines(d, lines, RowSum{{lines.kernel}, ellBlock(d, c, true, what), rowSum});
}

// Works in place: out already holds the right-hand side. The first colour has no lower couplings
// and gets empty ones; the others read colour c - 1 of out, so its halos must be up to date.
void CudaMPNFPre::launchForward(int d, int c, double* out, Blocks part)
{
    const char* what = "forwardSolveTF";
    const LineLaunch lines = lineLaunch(d, c, part, out + offsets(d)[c], what);
    if (lines.blocks <= 0) return;
    double* x = out + offsets(d)[c];
    if (c == 0)
        launchLines(d, lines, ForwardSolve{{lines.kernel}, Ell{nullptr, nullptr, 0}, x, Neighbour{}});
    else
        launchLines(d, lines,
                    ForwardSolve{{lines.kernel}, ellBlock(d, c, false, what), x, neighbour(d, c - 1, out, what)});
}

// Must not be called for the last colour, which has no colour c + 1 to read. The colour's part of
// workVector serves as working storage; factorize is done with its row sums by then.
void CudaMPNFPre::launchBackward(int d, int c, double* out, Blocks part)
{
    const char* what = "backwardSolveTF";
    const LineLaunch lines = lineLaunch(d, c, part, out + offsets(d)[c], what);
    if (lines.blocks <= 0) return;
    double* work = workVector[d] + offsets(d)[c];
    vdev::checkDeviceArray(work, lines.kernel.f.twiceValues / 2, what);
    launchLines(d, lines,
                BackwardSolve{{lines.kernel}, ellBlock(d, c, true, what), work, out + offsets(d)[c],
                              neighbour(d, c + 1, out, what)});
}

// Packs the boundary lines of one colour into the send buffers. Only used with more than one
// domain, so device 0 can rely on a neighbour above it. The source pointer must already be at the
// colour's own block.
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
        // The offset is the colour's place within the receiver's halo, so each colour has its own
        // section of the buffer.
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
    // The grid's x direction runs over lines, y over layers and z over the sides served. It is
    // sized for the side with more lines, so both sides fit in one launch.
    vdev::launch({ceilDiv(std::max(g.nLow, g.nHigh), kGatherX), nzBlocks, gridZ}, {kGatherX, kGatherY, 1},
                 table.computeStreams[d], g);
}

// The caller must have made each copy stream wait for its gather, otherwise the buffers could be
// sent before they are filled. Vector a is located here, so the pointers passed in must be the
// unshifted ones.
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
        // The host waits here, so the low halos are complete when this loop ends and need no
        // event. Only the downward copies are left to run asynchronously.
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
        // Device s writes into the high halo of s - 1, so it is the receiver's compute stream that
        // waits for the sender's event.
        vdev::streamWaitEvent(table.computeStreams[s - 1], transferEvents[s]);
    }
}

// Overlaps uploads, boundary work and remaining work. Colour c + 1 needs the row sums of colour c,
// so colours go strictly in order, while the devices work on the same colour at the same time.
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
        // Also covers the colour's lower couplings, which were queued earlier on the same stream
        // during the previous colour.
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
    // The last colour is left out: it has no upper couplings, and no later colour needs its row
    // sums.
    for (int c = 0; c + 1 < nColors; ++c) {
        for (int d = 0; d < domains; ++d) {
            vdev::setDevice(table.deviceIds[d]);
            uploadLines(d, c);
            uploadEll(d, c, true);
            vdev::eventRecord(ellEvents[d], table.copyStreams[d]);
            // Queued after ellEvents is recorded, so work on this colour does not wait for data
            // that only the next one needs.
            uploadEll(d, c + 1, false);
            if (split) {
                vdev::streamWaitEvent(table.computeStreams[d], transferEvents[d]);
                launchSetup(d, c, Blocks::Boundary);
            }
            // The upper couplings follow the line values on the copy stream, so this single wait
            // covers both. Without a split it is the only wait before setup starts.
            vdev::streamWaitEvent(table.computeStreams[d], ellEvents[d]);
            if (split) {
                launchRowSum(d, c, Blocks::Boundary);
                // Has to follow the row sums, because until then workVector holds the modified
                // diagonal. It precedes the remaining blocks so that sending can start while they
                // run.
                launchGather(d, c, workVector[d] + offsets(d)[c]);
                vdev::eventRecord(gatherEvents[d], table.computeStreams[d]);
                vdev::streamWaitEvent(table.copyStreams[d], gatherEvents[d]);
            }
            launchSetup(d, c, Blocks::Remaining);
            launchRowSum(d, c, Blocks::Remaining);
        }
        if (split) exchangeBoundary(c, workVector, 0);
    }
    for (int d = 0; d < domains; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        uploadLines(d, nColors - 1);
        vdev::streamWaitEvent(table.computeStreams[d], transferEvents[d]);
        // The last colour runs in one piece, as nothing has to be sent to a neighbour.
        launchSetup(d, nColors - 1, Blocks::All);
    }
}

// Solves in place in out, whose own part first receives a copy of in. Vectors are stored back to
// back, with a stride of ownCount in in and localCount in out.
void CudaMPNFPre::apply(double* const* in, double* const* out, int a)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    const bool split = boundaryBlocks > 0;
    double* outs[kMaxDevices] = {};
    for (int d = 0; d < domains; ++d) outs[d] = out[d] + static_cast<std::size_t>(a) * localCount(d);
    auto sweep = [&](int c, bool forward) {
        for (int d = 0; d < domains; ++d) {
            vdev::setDevice(table.deviceIds[d]);
            // Queued on the compute stream, so the copy is finished before the first colour's
            // kernel reads out.
            if (forward && c == 0)
                vdev::memcpyAsync(outs[d], in[d] + static_cast<std::size_t>(a) * ownCount(d),
                                  static_cast<std::size_t>(ownCount(d)) * sizeof(double), vdev::CopyKind::DeviceToDevice,
                                  table.computeStreams[d]);
            auto launch = [&](Blocks part) {
                if (forward)
                    launchForward(d, c, outs[d], part);
                else
                    launchBackward(d, c, outs[d], part);
            };
            if (split) {
                launch(Blocks::Boundary);
                launchGather(d, c, outs[d] + offsets(d)[c]);
                vdev::eventRecord(gatherEvents[d], table.computeStreams[d]);
                vdev::streamWaitEvent(table.copyStreams[d], gatherEvents[d]);
            }
            launch(Blocks::Remaining);
        }
        // Takes out and not outs, because exchangeBoundary adds the offset of vector a itself.
        // Each colour's halo is filled before the next colour reads it.
        if (split) exchangeBoundary(c, out, a);
    };
    for (int c = 0; c < nColors; ++c) sweep(c, true);
    // The last colour is final after the forward sweep, so four colours run 0, 1, 2, 3, then 2, 1,
    // 0. On return the halos of out hold final values for all colours when there are several
    // domains.
    for (int c = nColors - 2; c >= 0; --c) sweep(c, false);
}
