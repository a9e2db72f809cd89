/*
 * Applies a stored matrix or its transpose, as matrixMode says, and forms residuals from that
 * product. multiply hands over to the derived class's product, and residual goes through multiply,
 * so an unset mode is caught there too.
 */
#include "SchurSolvers/MatrixFormat.h"

#include <string>

#include "Common/FatalError.h"
#include "Common/ParallelLoop.h"

namespace schur {

void MatrixFormat::setMatrixMode(int mode) { matrixMode = mode; }

void MatrixFormat::multiply(const double* x, double* y)
{
    switch (matrixMode) {
    case kApplyAsStored:
        multiplyPlain(x, y);
        return;
    case kApplyTransposed:
        multiplyTransposed(x, y);
        return;
    default:
        fatalErrorOnStandardOutput("matrixMode not set, it is = " + std::to_string(matrixMode) + "\n",
                                   kExitInputError);
    }
}

void MatrixFormat::residual(double* r, const double* b, const double* x)
{
    // r holds the product first, so it must not overlap b or x.
    multiply(x, r);
    // A rectangular matrix in mode 1 gives a product of `columns` entries.
    const int length = matrixMode == kApplyTransposed ? columns : rows;
#pragma omp parallel for schedule(static) if (length >= kParallelLoopThreshold)
    for (int i = 0; i < length; ++i) r[i] = b[i] - r[i];
}

}  // namespace schur
