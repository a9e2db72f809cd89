#include "Common/MVVector.h"

#include "Common/ParallelLoop.h"
#include "Common/FatalError.h"
#include "Common/LargeArrays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include <omp.h>

namespace {

// Storage of n elements, left unset; a vector of a megabyte or more (the
// Krylov and preconditioner vectors of a large grid) on huge pages.
template <class T>
T* allocate(int n, const char* message)
{
    T* p = static_cast<T*>(allocateHugePageBlock(sizeof(T) * (n > 0 ? static_cast<size_t>(n) : 0), std::nothrow));
    if (!p) fatalErrorOnStandardError(message, kExitInputError);
    return p;
}

// Gives back storage of allocate<T>(n).
template <class T>
void release(T* p, int n) noexcept
{
    releaseHugePageBlock(p, sizeof(T) * (n > 0 ? static_cast<size_t>(n) : 0));
}

inline void copyChunk(double* dst, const double* src, int count)
{
    if (count > 12) {
        std::memcpy(dst, src, sizeof(double) * static_cast<size_t>(count));
    } else {
        for (int i = 0; i < count; ++i) dst[i] = src[i];
    }
}

inline bool overlaps(const double* a, const double* b, int n)
{
    return n > 0 && a < b + n && b < a + n;
}

// dst[0 .. n-1] := src[0 .. n-1].  Disjoint ranges are split statically among
// the threads, each copying its chunk; overlapping ranges are copied as
// through a temporary.
void copyElements(double* dst, const double* src, int n)
{
    if (n <= 0 || dst == src) return;
    if (overlaps(dst, src, n)) {
        std::memmove(dst, src, sizeof(double) * static_cast<size_t>(n));
        return;
    }
    // A short copy stays on the calling thread without entering the OpenMP
    // runtime: an `if (false)` region still makes a team of one, some 0.5 us
    // (SPE9 copies vectors this short some 26,000 times a run).
    if (n < kParallelLoopThreshold || omp_get_max_threads() == 1) {
        copyChunk(dst, src, n);
        return;
    }
#pragma omp parallel
    {
        const int threads = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int chunk = n / threads;
        const int extra = n % threads;
        const int begin = t * chunk + (t < extra ? t : extra);
        const int count = chunk + (t < extra ? 1 : 0);
        copyChunk(dst + begin, src + begin, count);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// MV_Vector_double

MV_Vector_double::MV_Vector_double(int n)
    : data(allocate<double>(n, "Error: NULL pointer in MV_Vector_double(int) constructor \n"
                               "       Most likely out of memory... \n")),
      size(n)
{
}

MV_Vector_double::MV_Vector_double(const double* source, int n)
    : data(allocate<double>(n, "Error: Null pointer in MV_Vector_double(double*, int) \n")), size(n)
{
    copyElements(data, source, n);
}

MV_Vector_double::MV_Vector_double(const MV_Vector_double& v)
    : data(allocate<double>(v.size, "Error:  Null pointer in MV_Vector_double(const MV_Vector&); \n")),
      size(v.size)
{
    copyElements(data, v.data, v.size);
}

MV_Vector_double::~MV_Vector_double()
{
    if (data && !isReference) release(data, size);
}

MV_Vector_double& MV_Vector_double::newsize(int n)
{
    if (isReference) fatalErrorOnStandardError("MV_Vector::newsize can't operator on references.\n", kExitInputError);
    if (n == size) return *this;
    double* fresh = allocate<double>(n, "Error : NULL pointer in operator= \n");
    release(data, size);
    data = fresh;
    size = n;
    return *this;
}

MV_Vector_double& MV_Vector_double::operator=(const MV_Vector_double& v)
{
    if (isReference) {
        if (v.size != size) fatalErrorOnStandardError("MV_VectorRef::operator=  non-conformant assignment.\n", kExitInputError);
        copyElements(data, v.data, size);
        return *this;
    }
    if (v.size != size) {
        // The source may be a view into the old storage: copy before freeing.
        double* fresh = allocate<double>(v.size, "Error : NULL pointer in operator= \n");
        copyElements(fresh, v.data, v.size);
        release(data, size);
        data = fresh;
        size = v.size;
        return *this;
    }
    copyElements(data, v.data, size);
    return *this;
}

MV_Vector_double& MV_Vector_double::operator-=(const MV_Vector_double& v)
{
    if (v.size != size) {
        fatalErrorOnStandardOutput("Incompatible vector lengths in -.\n", kExitInputError);
    }
    const int n = size;
    if (n <= 0) return *this;
    double* y = data;
    const double* x = v.data;
    if (overlaps(y, x, n) && y != x) {
        // Element by element in order on one thread, so no thread reads an
        // element that another thread is changing.
        for (int i = 0; i < n; ++i) y[i] -= x[i];
        return *this;
    }
#pragma omp parallel for schedule(static) if (n >= kParallelLoopThreshold)
    for (int i = 0; i < n; ++i) y[i] -= x[i];
    return *this;
}

// ---------------------------------------------------------------------------
// MV_Vector_int

MV_Vector_int::MV_Vector_int(int n)
    : data(allocate<int>(n, "Error: NULL pointer in MV_Vector_int(int) constructor \n"
                            "       Most likely out of memory... \n")),
      size(n)
{
}

MV_Vector_int::~MV_Vector_int()
{
    if (data && !isReference) release(data, size);
}

MV_Vector_int& MV_Vector_int::newsize(int n)
{
    if (isReference) fatalErrorOnStandardError("MV_Vector::newsize can't operator on references.\n", kExitInputError);
    if (n == size) return *this;
    int* fresh = allocate<int>(n, "Error : NULL pointer in operator= \n");
    release(data, size);
    data = fresh;
    size = n;
    return *this;
}
