#pragma once
// The long-vector kernels of the transposed-system library: every vector
// operation of the Krylov iterations and the copies of the Schur solver, the
// Jacobian and the preconditioners.
//
// Each kernel is one OpenMP loop over i = 0 .. n-1 under the static schedule
// with the runtime's current thread count (a vector shorter than
// kParallelLoopThreshold stays on the calling thread; inside another
// parallel region the runtime runs it on the calling thread alone).  The
// source comes before the destination; x and y must not overlap.  n <= 0
// writes nothing, and the dot product and the norm are then 0.
//
// The dot product and the norm sum fixed pieces of the vector, whose size
// depends on n only, and add the pieces' sums in order on the calling
// thread: the result has the same bits whatever the number of threads.

namespace schur {

// x[i] = value.
void CPRT_dset2a(int n, double value, double* x);
// y[i] += alpha * x[i].
void CPRT_axpy(int n, double alpha, const double* x, double* y);
// Sum of x[i] * y[i].
double CPRT_dot(int n, const double* x, const double* y);
// Square root of the sum of x[i]^2.
double CPRT_nrm2(int n, const double* x);
// y[i] = x[i].
void CPRT_dcopy(int n, const double* x, double* y);
void CPRT_icopy(int n, const int* x, int* y);

}  // namespace schur
