#pragma once
// The GPU first stage of the CPR preconditioner (linear solver
// "GMRES_CPRCNF"): the pressure system solved approximately on the
// (virtual) CUDA devices by BiCGSTAB, preconditioned by CudaMPNFPre, to a
// relative residual of 0.2 within 47 iterations.
//
// Each device holds the rows of its own positions in CudaMPNFPre's layout
// as a CSR matrix whose columns are own or halo positions, and all BiCGSTAB
// vectors; per solve one vector goes up and one comes down per device.  A
// coupling to a cell beyond the device's halo has no column there: it is
// left out of the device product (the preconditioner lumps it into the
// diagonal like every entry without a slot), and the count of such
// couplings is reported once, at the set-up that builds the structure.
// Dot products are gpuDot per device, added on the host in device order,
// so the result does not depend on the order the devices run their work.
//
// solve(b, x): x = 0 when b = 0; iteration i stops when |s| < 0.2 |b|
// (adding i to nfIterations, x the half step), or when rho, sigma or tau2 is
// exactly 0 (a breakdown: the last iterate, i added); after 47 iterations
// 48 is added.  Timers "  NF setup" and "  NF solve"; the destructor prints
// the iteration and copy totals.

#include <cstdint>
#include <vector>

#include "LinearSolvers/CudaMPNFPre.h"
#include "LinearSolvers/GpuReduction.h"
#include "LinearSolvers/Preconditioner.h"
#include "LinearSolvers/SolverTimer.h"

class CudaNFPreWrapper : public Preconditioner {
public:
    CudaNFPreWrapper(int cells, int nx, int ny, int nz, const int* activeCellIndex);
    ~CudaNFPreWrapper() override;
    CudaNFPreWrapper(const CudaNFPreWrapper&) = delete;
    CudaNFPreWrapper& operator=(const CudaNFPreWrapper&) = delete;

    int setupFromA(CompRowMatrix& A) override;
    void solve(const MV_Vector_double& b, MV_Vector_double& x) override;
    // The next set-up builds the structure anew (the pattern has changed).
    void requestNewStructure() { preconditioner.nested.needsStructure = true; }

    static constexpr int kColors = 4;
    static constexpr int kIterationLimit = 47;
    // |s|^2 < 0.04 |b|^2, the relative residual 0.2.
    static constexpr double kResidualSquareFactor = 0.04000000000000001;

    int nfIterations = 0;
    // Couplings beyond a device's halo, left out of the device product.
    int couplingsBeyondHalo = 0;
    SolverTimer setupTicks;
    SolverTimer solveTicks;
    Timer matrixCopyTicks;
    Timer vectorCopyTicks;
    CudaMPNFPre preconditioner;
    GpuReductionBuffers reductions;

private:
    static constexpr int D = vdev::kMaxDevices;
    void buildLocalMatrices(const CompRowMatrix& A);
    // sum over the devices of x_d . y_d, in device order.
    double dot(double* const* x, double* const* y);

    int cells_;
    int domains_ = 1;
    std::vector<int> ownRows_;
    std::vector<int> localRows_;
    int localNonzeros[D] = {};
    // Per device and local entry: the global CSR index of its value.
    std::vector<int> valueSource_[D];
    double* pinnedValues[D] = {};
    double* pinnedVector[D] = {};
    double* p[D] = {};
    double* x[D] = {};
    double* rTilde[D] = {};
    double* r[D] = {};
    double* v[D] = {};
    double* t[D] = {};
    double* z[D] = {};
    int* csrRowStart[D] = {};
    int* csrColumns[D] = {};
    double* csrValues[D] = {};
    vdev::BlasHandle blas[D];
    vdev::CsrDescriptor matrix[D];
    double partial_[D] = {};
};
