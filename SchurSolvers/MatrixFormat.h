#pragma once
// Base of the transposed-system library's matrices (the Jacobian container
// and CSRMatrixFormat).
//
// The matrix mode says which operator the object stands for: in mode 0 the
// matrix A it stores, in mode 1 its transpose.  Adjoint systems are solved by
// storing the ordinary Jacobian and setting mode 1, so every product and
// residual works with A^T without transposing data.  A new matrix has mode
// NOT_SET; a product or residual in any mode other than 0 or 1 writes
// "matrixMode not set, it is = <mode>" and ends the process (exit code 1).
//
// In every product the input x comes first and the output y second; y is
// overwritten.  op(A) has `rows` rows in mode 0 and `columns` rows in mode 1.
//
// The destructor is not virtual: objects are destroyed through their own
// class (it is protected, so deleting through the base does not compile).

namespace schur {

enum MatrixMode : int {
    NOT_SET = -1,
    // The object stands for the matrix it stores.
    kApplyAsStored = 0,
    // The object stands for the transpose of what it stores.
    kApplyTransposed = 1,
};

class MatrixFormat {
public:
    virtual void setMatrixMode(int mode);
    // y := op(A) x, op chosen by matrixMode.
    virtual void multiply(const double* x, double* y);
    // r := b - op(A) x over the rows of op(A).
    virtual void residual(double* r, const double* b, const double* x);
    // y := A x.
    virtual void multiplyPlain(const double* x, double* y) = 0;
    // y := A^T x.
    virtual void multiplyTransposed(const double* x, double* y) = 0;
    // Bytes held by the object's own arrays.
    virtual double memoryUsage() = 0;
    // Writes the object's memory to standard output.
    virtual void printMemory() = 0;

    int rows = 0;
    int columns = 0;
    int matrixMode = NOT_SET;

protected:
    MatrixFormat() = default;
    MatrixFormat(const MatrixFormat&) = default;
    MatrixFormat& operator=(const MatrixFormat&) = default;
    ~MatrixFormat() = default;
};

}  // namespace schur
