/*
 * Solves the linear system with a BiCGStab iteration on one or more devices, preconditioned by the
 * nested factorisation. Each device holds its own rows as a CSR matrix whose columns also reach
 * into the halo, and the preconditioner's position maps move values between host cells and device
 * positions. Setup must run first: it builds the local matrices when the structure is new and
 * refreshes the values on each call. The solve then alternates preconditioner, matrix product and
 * dot products summed over the devices. Everything is queued on the same compute streams as the
 * preconditioner's kernels, which keeps the steps in order.
 */
#include "LinearSolvers/CudaNFPreWrapper.h"

#include <algorithm>
#include <cstdio>

#include "Common/FatalError.h"
#include "LinearSolvers/CompRowMatrix.h"

// The domain count is read back from the preconditioner, since a short grid may use fewer domains
// than there are devices. Its constructor has also filled the device table by then.
CudaNFPreWrapper::CudaNFPreWrapper(int cells, int nx, int ny, int nz, const int* activeCellIndex)
    : preconditioner(kColors, cells, nx, ny, nz, activeCellIndex), cells_(cells)
{
    registerSolverTimer(setupTicks, "  NF setup");
    registerSolverTimer(solveTicks, "  NF solve");
    reductions.init();
    domains_ = preconditioner.domains;
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains_; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        blas[d] = vdev::blasCreate();
        // Tying the BLAS handle to the compute stream orders vector operations after the
        // preconditioner's kernels without further events.
        vdev::blasSetStream(blas[d], table.computeStreams[d]);
    }
}

CudaNFPreWrapper::~CudaNFPreWrapper()
{
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains_; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        // Queued work may still use the arrays, so each device finishes before they are freed.
        vdev::deviceSynchronize();
        for (double* a : {p[d], x[d], rTilde[d], r[d], v[d], t[d], z[d], csrValues[d]}) vdev::deviceFree(a);
        vdev::deviceFree(csrRowStart[d]);
        vdev::deviceFree(csrColumns[d]);
        vdev::freeHost(pinnedValues[d]);
        vdev::freeHost(pinnedVector[d]);
    }
    std::printf("Total NF iterations = %d\n", nfIterations);
    std::printf("Total hybrid matrix copy time = %.4fs\n", ticksToSeconds(matrixCopyTicks.ticks));
    std::printf("Total RHS/solution vector copy time = %.4fs\n", ticksToSeconds(vectorCopyTicks.ticks));
    std::fflush(stdout);
    reductions.release();
}

// Builds each device's matrix in the preconditioner's numbering, so vectors pass between product
// and preconditioner without reordering. Runs only after the preconditioner has built its
// structure, because the maps and counts come from there.
void CudaNFPreWrapper::buildLocalMatrices(const CompRowMatrix& A)
{
    const GpuDeviceTable& table = gpuDeviceTable();
    ownRows_.assign(static_cast<std::size_t>(domains_), 0);
    localRows_.assign(static_cast<std::size_t>(domains_), 0);
    for (int d = 0; d < domains_; ++d) {
        ownRows_[d] = preconditioner.ownCount(d);
        localRows_[d] = preconditioner.localCount(d);
    }
    reductions.resize(ownRows_.data());
    couplingsBeyondHalo = 0;
    const int* rp = A.rowPointers.data;
    const int* ci = A.columnIndices.data;
    for (int d = 0; d < domains_; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        const std::vector<int>& toCell = preconditioner.deviceLocalToCell[d];
        const std::vector<int>& toLocal = preconditioner.deviceCellToLocal[d];
        const int own = ownRows_[d], local = localRows_[d];
        std::vector<int> rowStart(static_cast<std::size_t>(own) + 1, 0);
        std::vector<int> columns;
        valueSource_[d].clear();
        for (int j = 0; j < own; ++j) {
            const int g = toCell[j];
            // A position without an active cell gets an empty row, so its product is zero.
            if (g >= 0)
                for (int l = rp[g]; l < rp[g + 1]; ++l) {
                    const int col = toLocal[ci[l]];
                    // A column that is neither owned nor in the halo has no place in the local
                    // vector, so the coupling is counted and dropped.
                    if (col < 0) {
                        ++couplingsBeyondHalo;
                        continue;
                    }
                    columns.push_back(col);
                    // Remembers where each kept value sits in A. If a row has entries 10, 11 and
                    // 12 and 11 is dropped, 10 and 12 are stored, and setupFromA can refresh the
                    // values without walking the structure again.
                    valueSource_[d].push_back(l);
                }
            rowStart[j + 1] = static_cast<int>(columns.size());
        }
        localNonzeros[d] = static_cast<int>(columns.size());
        for (double* a : {p[d], x[d], rTilde[d], r[d], v[d], t[d], z[d], csrValues[d]}) vdev::deviceFree(a);
        vdev::deviceFree(csrRowStart[d]);
        vdev::deviceFree(csrColumns[d]);
        vdev::freeHost(pinnedValues[d]);
        vdev::freeHost(pinnedVector[d]);
        for (double** a : {&p[d], &rTilde[d], &r[d], &v[d], &t[d]}) *a = vdev::deviceAlloc<double>(static_cast<std::size_t>(own));
        x[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(local));
        // z needs room for halos: the preconditioner fills them and the matrix product reads them.
        z[d] = vdev::deviceAlloc<double>(static_cast<std::size_t>(local));
        csrRowStart[d] = vdev::deviceAlloc<int>(rowStart.size());
        csrColumns[d] = vdev::deviceAlloc<int>(columns.size());
        csrValues[d] = vdev::deviceAlloc<double>(columns.size());
        pinnedValues[d] = vdev::hostAllocPinned<double>(columns.size());
        pinnedVector[d] = vdev::hostAllocPinned<double>(static_cast<std::size_t>(own));
        // The structure goes up once (synchronously: the host arrays are
        // temporaries); the values at every set-up.
        vdev::memcpy(csrRowStart[d], rowStart.data(), rowStart.size() * sizeof(int), vdev::CopyKind::HostToDevice);
        vdev::memcpy(csrColumns[d], columns.data(), columns.size() * sizeof(int), vdev::CopyKind::HostToDevice);
        // The matrix is rectangular, with own rows and local columns.
        matrix[d] = vdev::createCsr(own, local, localNonzeros[d], csrRowStart[d], csrColumns[d], csrValues[d]);
    }
    if (couplingsBeyondHalo > 0)
        std::printf("GPU nested factorisation: %d couplings reach beyond a device's halo; they are left out of the "
                    "device product and lumped into the preconditioner's diagonal\n",
                    couplingsBeyondHalo);
}

// The preconditioner goes first, since a new structure renumbers the cells and the local matrices
// must follow it. Returns 1 when the structure was built in this call, else 0.
int CudaNFPreWrapper::setupFromA(CompRowMatrix& A)
{
    setupTicks.start();
    const int built = preconditioner.setup(A);
    matrixCopyTicks.start();
    if (built == 1) buildLocalMatrices(A);
    const GpuDeviceTable& table = gpuDeviceTable();
    for (int d = 0; d < domains_; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        // The previous upload may still read the page-locked values.
        vdev::streamSynchronize(table.computeStreams[d]);
        const std::vector<int>& source = valueSource_[d];
        for (int l = 0; l < localNonzeros[d]; ++l) pinnedValues[d][l] = A.values.data[source[l]];
        // Runs on the compute stream, so the products of a later solve see the new values without
        // the host waiting here.
        vdev::memcpyAsync(csrValues[d], pinnedValues[d], static_cast<std::size_t>(localNonzeros[d]) * sizeof(double),
                          vdev::CopyKind::HostToDevice, table.computeStreams[d]);
    }
    matrixCopyTicks.stop();
    preconditioner.updateValues(A);
    setupTicks.stop();
    return built;
}

// Computes one partial result per device in parallel and adds them in device order, so the sum
// does not depend on which thread finishes first.
double CudaNFPreWrapper::dot(double* const* a, double* const* b)
{
    // One device: no region, so that its reduction may use the host's
    // threads.
    if (domains_ == 1) return gpuDot(reductions, a[0], b[0], 0);
#pragma omp parallel for num_threads(domains_) schedule(static)
    for (int d = 0; d < domains_; ++d) partial_[d] = gpuDot(reductions, a[d], b[d], d);
    double sum = 0.0;
    for (int d = 0; d < domains_; ++d) sum += partial_[d];
    return sum;
}

// Starts from x = 0 and updates x and the residual r together, so x matches r at each exit from
// the loop. Scalars live on the host, vectors on the devices.
void CudaNFPreWrapper::solve(const MV_Vector_double& b, MV_Vector_double& xOut)
{
    solveTicks.start();
    // A vector that refers to other storage keeps its size; only an owning one is resized.
    if (!xOut.isReference) xOut.newsize(b.size);
    const GpuDeviceTable& table = gpuDeviceTable();
    // Without a structure there are no maps or device arrays to work with, so the answer is zero.
    if (preconditioner.nested.needsStructure) {
        std::fill(xOut.data, xOut.data + std::min(cells_, xOut.size), 0.0);
        solveTicks.stop();
        return;
    }
    vectorCopyTicks.start();
    for (int d = 0; d < domains_; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        // An earlier upload may still be reading the page-locked vector that is about to be
        // refilled.
        vdev::streamSynchronize(table.computeStreams[d]);
        const std::vector<int>& toCell = preconditioner.deviceLocalToCell[d];
        for (int j = 0; j < ownRows_[d]; ++j) pinnedVector[d][j] = toCell[j] >= 0 ? b.data[toCell[j]] : 0.0;
        const vdev::Stream s = table.computeStreams[d];
        const std::size_t bytes = static_cast<std::size_t>(ownRows_[d]) * sizeof(double);
        vdev::memcpyAsync(rTilde[d], pinnedVector[d], bytes, vdev::CopyKind::HostToDevice, s);
        // With x = 0 the first residual is the right-hand side itself, so rTilde and r start out
        // equal.
        vdev::memsetAsync(x[d], 0, bytes, s);
        vdev::blasDcopy(blas[d], ownRows_[d], rTilde[d], 1, r[d], 1);
    }
    vectorCopyTicks.stop();

    auto each = [&](auto&& work) {
        for (int d = 0; d < domains_; ++d) {
            vdev::setDevice(table.deviceIds[d]);
            work(d, ownRows_[d]);
        }
    };
    each([&](int d, int n) { vdev::blasDcopy(blas[d], n, r[d], 1, p[d], 1); });
    // Because rTilde equals r here, this is both the first rho and the squared norm against which
    // convergence is measured.
    const double rho0 = dot(r, r);
    double rho = rho0, rhoOld = 0.0, alpha = 0.0, omega = 0.0;
    int count = 0;
    // A zero right-hand side skips the loop, leaving x = 0 and adding no iterations.
    if (rho0 != 0.0) {
        // Stands unless the loop is left early, so a solve that uses up its iterations adds
        // kIterationLimit + 1 to the total.
        count = kIterationLimit + 1;
        for (int i = 1; i <= kIterationLimit; ++i) {
            if (i > 1) {
                // The recurrence cannot go on once r is orthogonal to rTilde; this also ends the
                // loop when the last full step brought r to zero.
                if (rho == 0.0) {
                    count = i;
                    break;
                }
                const double beta = (rho / rhoOld) * (alpha / omega);
                each([&](int d, int n) {
                    // Three calls form p = r + beta * (p - omega * v) in place; p has to be scaled
                    // before r is added.
                    vdev::blasDscal(blas[d], n, beta, p[d], 1);
                    vdev::blasDaxpy(blas[d], n, 1.0, r[d], 1, p[d], 1);
                    vdev::blasDaxpy(blas[d], n, -beta * omega, v[d], 1, p[d], 1);
                });
            }
            preconditioner.apply(p, z, 0);
            // Needs no exchange of its own, as apply leaves the halos of z filled.
            each([&](int d, int) { vdev::spmv(blas[d], 1.0, matrix[d], z[d], 0.0, v[d]); });
            const double sigma = dot(rTilde, v);
            if (sigma == 0.0) {  // breakdown: no step can be taken
                count = i;
                break;
            }
            alpha = rho / sigma;
            each([&](int d, int n) {
                // x moves along the preconditioned direction z, while r moves along its product v,
                // which keeps r equal to b minus the device matrix times x.
                vdev::blasDaxpy(blas[d], n, alpha, z[d], 1, x[d], 1);
                vdev::blasDaxpy(blas[d], n, -alpha, v[d], 1, r[d], 1);
            });
            const double psi = dot(r, r);
            // Compares squares to save the roots: a factor of 1e-6 would ask for a residual norm
            // 1e-3 times the first. The test comes after the half step, so the result of the
            // second half is judged in the next iteration.
            if (kResidualSquareFactor * rho0 > psi) {
                count = i;
                break;
            }
            preconditioner.apply(r, z, 0);
            each([&](int d, int) { vdev::spmv(blas[d], 1.0, matrix[d], z[d], 0.0, t[d]); });
            const double tau1 = dot(t, r);
            const double tau2 = dot(t, t);
            if (tau2 == 0.0) {  // breakdown: x keeps the half step
                count = i;
                break;
            }
            // This omega makes the norm of r - omega * t as small as possible.
            omega = tau1 / tau2;
            // Saved before rho is replaced below, since the next beta needs the ratio of the two.
            rhoOld = rho;
            each([&](int d, int n) {
                vdev::blasDaxpy(blas[d], n, omega, z[d], 1, x[d], 1);
                vdev::blasDaxpy(blas[d], n, -omega, t[d], 1, r[d], 1);
            });
            rho = dot(rTilde, r);
        }
    }
    // Brings back own positions only; the halo part belongs to other devices.
    each([&](int d, int n) {
        vdev::memcpyAsync(pinnedVector[d], x[d], static_cast<std::size_t>(n) * sizeof(double),
                          vdev::CopyKind::DeviceToHost, table.computeStreams[d]);
    });
    for (int d = 0; d < domains_; ++d) {
        vdev::setDevice(table.deviceIds[d]);
        // The copy is asynchronous, so the host must wait before it reads pinnedVector.
        vdev::streamSynchronize(table.computeStreams[d]);
        vectorCopyTicks.start();
        const std::vector<int>& toCell = preconditioner.deviceLocalToCell[d];
        // Positions without a cell, and cells beyond the end of xOut, are skipped.
        for (int j = 0; j < ownRows_[d]; ++j)
            if (toCell[j] >= 0 && toCell[j] < xOut.size) xOut.data[toCell[j]] = pinnedVector[d][j];
        vectorCopyTicks.stop();
    }
    nfIterations += count;
    solveTicks.stop();
}
