// The flux residual of bench/ad_flux, assembled on small grids, must keep
// its bits: the hashes below were taken from the evaluation code before its
// few-term and in-place-sum internals were reworked. They cover the model's
// AD properties, the residual values and derivative entries of three
// assembly forms (one expression, staged, compound assignment of general
// expressions), and the derivative capacities after a first and a repeated
// assembly. The grids mix connections that take the dense path and
// connections that take the tree merge; 4, 6 and 8 unknowns per cell put a
// cell into one or two derivative blocks.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "bench/ad_flux/FluxModel.h"

using namespace adflux;

namespace {

struct Case
{
    int nx, ny, nz, nvar;
    std::uint64_t model, expr, staged, compound, capacities;
};

struct Hashes
{
    std::uint64_t model, expr, staged, compound, capacities;
};

void mixCapacities3(const std::vector<ADscalar>& R, std::uint64_t& cap)
{
    const std::uint64_t c = capacityHash(R);
    hashBytes(cap, &c, sizeof c);
}

Hashes compute(int nx, int ny, int nz, int nvar)
{
    const Model m = build(nx, ny, nz, nvar);
    Hashes h{};
    std::vector<ADscalar> props = m.lam;
    props.insert(props.end(), m.rho.begin(), m.rho.end());
    props.insert(props.end(), m.p.begin(), m.p.end());
    h.model = residualHash(props);
    std::vector<ADscalar> R(static_cast<std::size_t>(m.ncell) * nph);
    ADscalar F, Phi;
    std::uint64_t cap = 0xcbf29ce484222325ULL;
    auto mixCapacities = [&] {
        const std::uint64_t c = capacityHash(R);
        hashBytes(cap, &c, sizeof c);
    };
    // Fresh targets, then repeated passes into targets that have their sizes.
    assembleAD(m, R, F);
    mixCapacities();
    assembleAD(m, R, F);
    mixCapacities();
    h.expr = residualHash(R);
    std::vector<ADscalar> R2(R.size());
    assembleADStaged(m, R2, F, Phi);
    mixCapacities3(R2, cap);
    assembleADStaged(m, R2, F, Phi);
    h.staged = residualHash(R2);
    std::vector<ADscalar> R3(R.size());
    assembleADCompound(m, R3, Phi);
    mixCapacities3(R3, cap);
    assembleADCompound(m, R3, Phi);
    h.compound = residualHash(R3);
    const std::uint64_t c2 = capacityHash(R2), c3 = capacityHash(R3);
    hashBytes(cap, &c2, sizeof c2);
    hashBytes(cap, &c3, sizeof c3);
    h.capacities = cap;
    return h;
}

}  // namespace

TEST(ADfluxResidual, BitsAndStorageStayFixed)
{
    const Case cases[] = {
        {9, 7, 4, 4, 0x0a574fca34c8cf47ULL, 0x032855a6dd0074e3ULL, 0x9e46d055c20f7692ULL, 0xf729a5a51dfa9592ULL, 0xad665dad9c4ba7adULL},
        {9, 7, 4, 6, 0x53d31ef8fe336772ULL, 0x94ed2d57bff98167ULL, 0xca1d9dad5ecde6dbULL, 0xc4112ce8cbbbac5bULL, 0x388d6395582dfe6dULL},
        {9, 7, 4, 8, 0xa0758f59e162f6ebULL, 0xe29555f4641acb89ULL, 0x5355ecc81e659d2eULL, 0xc1c372400c513e2eULL, 0x8af71c3fb91a357dULL},
        {70, 3, 2, 4, 0xe96adec86db12b25ULL, 0x383a23321961030bULL, 0xc8222286118c0777ULL, 0xe53fe362e4cbbdf7ULL, 0xa696001d789ffe01ULL},
        {70, 3, 2, 6, 0x32f43b90477d07bfULL, 0x48b6cad90ea98c65ULL, 0x74d4d698e52895c1ULL, 0x9aac0b670552d841ULL, 0x344fd66dd2881c31ULL},
        {70, 3, 2, 8, 0x317176a3a64f30fdULL, 0xe5bc0df2cbaab9e5ULL, 0xdfad0ae7b5661f89ULL, 0x764ac742918a9b09ULL, 0x09a04335ffbc87a5ULL},
        {20, 6, 3, 4, 0x6d88ca1315b7aa87ULL, 0x851ba8cc321cf447ULL, 0xb0c2a1b753fb542dULL, 0xa40f932961fdaa2dULL, 0x81d1e738862c591dULL},
        {20, 6, 3, 6, 0xc728161d5caedbafULL, 0xe6ca92c9a8987ad3ULL, 0xdc51fc476ceda445ULL, 0x96553e400e438045ULL, 0x49b38320694d33fdULL},
        {20, 6, 3, 8, 0x7ab920ef838f364fULL, 0xa7877f4e3365def2ULL, 0x4db833633b18b0fdULL, 0xf8dad59ca316dffdULL, 0xe027607d5352a309ULL},
    };
    for (const Case& c : cases) {
        const Hashes h = compute(c.nx, c.ny, c.nz, c.nvar);
        if (h.model == c.model && h.expr == c.expr && h.staged == c.staged && h.compound == c.compound &&
            h.capacities == c.capacities)
            continue;
        std::printf("now:    {%d, %d, %d, %d, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL, 0x%016llxULL},\n", c.nx,
                    c.ny, c.nz, c.nvar, (unsigned long long)h.model, (unsigned long long)h.expr,
                    (unsigned long long)h.staged, (unsigned long long)h.compound, (unsigned long long)h.capacities);
        SCOPED_TRACE(testing::Message() << "grid " << c.nx << "x" << c.ny << "x" << c.nz << ", " << c.nvar << " unknowns");
        EXPECT_EQ(h.model, c.model);
        EXPECT_EQ(h.expr, c.expr);
        EXPECT_EQ(h.staged, c.staged);
        EXPECT_EQ(h.compound, c.compound);
        EXPECT_EQ(h.capacities, c.capacities);
    }
}
