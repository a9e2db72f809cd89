#include "Platform/AMG/RugeStuebenAMG.h"

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

using namespace trux_test;

namespace {

AMGMatrixView view(const SparseMatrix& m)
{
    AMGMatrixView v;
    v.nRows = m.n;
    v.rowStarts = m.rowStarts.data();
    v.columns = m.columns.data();
    v.values = m.values.data();
    return v;
}

TEST(RugeStuebenAMGTest, Smoke)
{
    for (int n : {10, 20, 40}) {
        SparseMatrix a = poisson(n, n, n);
        RugeStuebenAMG amg;
        ASSERT_EQ(amg.setup(view(a)), AMGSetupStatus::Ok);
        std::vector<double> b(a.n, 1.0), x(a.n, 0.0);
        AMGSolveReport r = amg.solve(b.data(), x.data(), 1e-8, 100);
        auto c = amg.complexities();
        printf("n=%d levels=%d cycles=%d rel=%g opc=%g gc=%g\n", a.n, amg.levels(), r.cycles,
               a.residualNorm(b, x) / norm2(b), c.operatorComplexity, c.gridComplexity);
        EXPECT_EQ(r.status, AMGSolveStatus::Converged);
    }
}

}  // namespace
