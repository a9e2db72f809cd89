#pragma once
// Dense vectors of the linear solvers.
//
// A vector either owns its storage (`isReference` 0, an array of exactly
// `size` elements freed on destruction) or is a reference (`isReference` 1):
// a view of a stretch of another vector's storage that frees nothing and must
// not outlive that storage.  A view can be made directly from the three
// public fields or with MV_VectorRef.  Elements are accessed through `data`
// without bounds checks; newly allocated storage is not initialised.
//
// Copies and the element-wise subtraction run as OpenMP parallel loops and
// are therefore called from serial code.  Every failure writes one message
// (to standard error, the length mismatch of -= to standard output) and ends
// the process with exit code 1.

class MV_Vector_double {
public:
    double* data = nullptr;
    int size = 0;
    int isReference = 0;

    MV_Vector_double() = default;
    explicit MV_Vector_double(int n);
    // Owning copy of source[0 .. n-1].
    MV_Vector_double(const double* source, int n);
    // Owning copy, also of a reference.
    MV_Vector_double(const MV_Vector_double& v);
    ~MV_Vector_double();

    // Resizes an owning vector: the same size keeps storage and contents,
    // another size gives fresh uninitialised storage.  Refused for references.
    MV_Vector_double& newsize(int n);

    // Owning target: takes v's size (storage kept when equal) and its
    // elements.  Reference target: sizes must agree.  Overlapping ranges are
    // copied as through a temporary.
    MV_Vector_double& operator=(const MV_Vector_double& v);
    // Element-wise subtraction; sizes must agree.
    MV_Vector_double& operator-=(const MV_Vector_double& v);
};

// A view of n elements starting at `start`, inside storage owned elsewhere.
// Copying a view gives another view of the same elements; assignment copies
// elements (sizes must agree).
class MV_VectorRef : public MV_Vector_double {
public:
    MV_VectorRef(double* start, int n)
    {
        data = start;
        size = n;
        isReference = 1;
    }
    MV_VectorRef(const MV_VectorRef& v) : MV_VectorRef(v.data, v.size) {}
    MV_VectorRef& operator=(const MV_VectorRef& v)
    {
        MV_Vector_double::operator=(v);
        return *this;
    }
    MV_VectorRef& operator=(const MV_Vector_double& v)
    {
        MV_Vector_double::operator=(v);
        return *this;
    }
};

class MV_Vector_int {
public:
    int* data = nullptr;
    int size = 0;
    int isReference = 0;

    MV_Vector_int() = default;
    explicit MV_Vector_int(int n);
    MV_Vector_int(const MV_Vector_int&) = delete;
    MV_Vector_int& operator=(const MV_Vector_int&) = delete;
    ~MV_Vector_int();

    // Same rules as MV_Vector_double::newsize.
    MV_Vector_int& newsize(int n);
};
