#pragma once
// Direct solver of the coarsest level: dense LU with partial pivoting.
//
// A pivot column whose largest remaining magnitude is at most 1e-13 times
// the matrix's largest entry is taken as singular: it is not eliminated and
// its solution component is set to 0, so a singular coarsest matrix (for
// instance a pure-Neumann pressure operator) still gives a finite
// correction.  Factor once per set-up; solve allocates nothing.

#include "AMGMatrix.h"

namespace amg {

class DenseLU {
public:
    void factor(const CsrMatrix& a);
    // x = A^-1 b (b and x may be the same array).
    void solve(const double* b, double* x);
    int size() const { return n_; }

private:
    int n_ = 0;
    Vector<double> lu_;  // row-major, unit lower and upper factors
    Vector<int> pivot_;  // row exchanged with row k at step k
    Vector<unsigned char> singular_;
    Vector<int> last_;  // factor scratch: last possibly non-zero column per row
    Vector<double> work_;
};

}  // namespace amg
