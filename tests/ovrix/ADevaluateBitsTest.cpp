// Random term lists of one to twelve terms, evaluated by assignment and by
// compound assignment into fresh targets of random capacity and into
// targets that are among the operands, on every evaluation path; plus
// in-place sums of scalars and single terms. The bits of every result (value,
// entries) and the capacity left in its target are hashed; the hashes were
// taken from the evaluation code before its few-term and in-place-sum
// internals were reworked, so any change of a bit or of the storage shows.
// (NaN compare as NaN, whatever their sign and payload.)
// The derivative values include signed zeros, infinities, NaN, subnormals
// and values of very different magnitude; blocks are clustered (dense
// path) or spread apart (tree merge).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ovrix/AD.h"

using namespace ovrix;

namespace {

struct PathGuard
{
    explicit PathGuard(ADcombinePath p) { ADworkspace::forceCombinePath(p); }
    ~PathGuard() { ADworkspace::forceCombinePath(ADcombinePath::automatic); }
};

void mix(std::uint64_t& h, const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 0x100000001b3ULL;
    }
}

// A NaN is hashed as one canonical NaN: which of two NaN operands an
// addition passes on (and so the sign and payload of the result) is up to
// the compiler's operand order, which C++ leaves free.
void mixDouble(std::uint64_t& h, double v)
{
    if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
    mix(h, &v, sizeof v);
}

void mixScalar(std::uint64_t& h, const ADscalar& x)
{
    mixDouble(h, x.value);
    const std::uint64_t n = x.derivatives.size(), c = x.derivatives.capacity();
    mix(h, &n, sizeof n);
    mix(h, &c, sizeof c);
    for (const ADentry& e : x.derivatives) {
        mix(h, &e.block, sizeof e.block);
        for (double v : e.v) mixDouble(h, v);
    }
}

class Generator
{
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    double value()
    {
        const int kind = uniform(0, 99);
        if (kind < 3) return 0.0;
        if (kind < 5) return -0.0;
        if (kind < 6) return std::numeric_limits<double>::infinity();
        if (kind < 7) return -std::numeric_limits<double>::infinity();
        if (kind < 8) return std::numeric_limits<double>::quiet_NaN();
        if (kind < 9) return -std::numeric_limits<double>::quiet_NaN();
        if (kind < 10) return 1e-310 * uniform(-3, 3);
        if (kind < 20) return static_cast<double>(uniform(-4, 4));
        const double m = std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
        return std::ldexp(m, uniform(-60, 60));
    }

    double coefficient()
    {
        const int kind = uniform(0, 99);
        if (kind < 3) return 0.0;
        if (kind < 5) return -0.0;
        if (kind < 12) return 1.0;
        if (kind < 18) return -1.0;
        if (kind < 19) return std::numeric_limits<double>::infinity();
        const double m = std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
        return std::ldexp(m, uniform(-30, 30));
    }

    // A derivative of one to six entries: clustered blocks or spread ones.
    void fill(ADscalar& x)
    {
        x = value();
        const int n = uniform(1, 6);
        const bool spread = uniform(0, 2) == 0;
        std::uint64_t b = static_cast<std::uint64_t>(uniform(0, spread ? 200 : 12));
        x.derivatives.prepareOverwrite(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double v[4] = {value(), value(), value(), value()};
            adPushDerivativeBlock(x.derivatives, b, v);
            b += static_cast<std::uint64_t>(spread ? uniform(1, 300) : uniform(1, 3));
        }
    }

private:
    std::mt19937_64 rng_;
};

std::uint64_t runCases(ADcombinePath path, std::uint64_t seed, int cases)
{
    PathGuard guard(path);
    Generator g(seed);
    std::vector<ADscalar> pool(12);
    for (ADscalar& s : pool) g.fill(s);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int c = 0; c < cases; ++c) {
        if (g.uniform(0, 9) == 0) g.fill(pool[g.uniform(0, 11)]);
        for (ADscalar& s : pool)  // sums keep adding blocks: keep the pool small
            if (s.derivatives.size() > 24) g.fill(s);
        const int op = g.uniform(0, 9);
        ADscalar fresh(0.0, static_cast<std::size_t>(g.uniform(0, 8)));
        if (g.uniform(0, 3) == 0) g.fill(fresh);
        ADscalar& target = g.uniform(0, 4) == 0 ? pool[g.uniform(0, 11)] : fresh;
        if (op == 8) {  // in-place sum of a scalar
            const ADscalar& y = pool[g.uniform(0, 11)];
            if (g.uniform(0, 1)) target += y;
            else target -= y;
        } else if (op == 9) {  // in-place sum of a single term
            const ADscalar& y = pool[g.uniform(0, 11)];
            const double f = g.coefficient();
            if (g.uniform(0, 1)) target += f * y;
            else target -= f * y;
        } else {
            const int k = g.uniform(1, 12);
            const int form = op % 3;  // =, +=, -=
            if (k == 1) {
                const double f = g.coefficient();
                const ADscalar& s = pool[g.uniform(0, 11)];
                if (form == 0) target = f * s;
                else if (form == 1) target += f * s + 0.0;
                else target -= f * s + 0.0;
            } else {
                const double f0 = g.coefficient(), f1 = g.coefficient();
                const ADscalar& s0 = pool[g.uniform(0, 11)];
                const ADscalar& s1 = pool[g.uniform(0, 11)];
                ADexpression e = f0 * s0 + f1 * s1;
                for (int j = 2; j < k; ++j) {
                    const double f = g.coefficient();
                    e = std::move(e) + f * pool[g.uniform(0, 11)];
                }
                if (form == 0) target = std::move(e);
                else if (form == 1) target += std::move(e);
                else target -= std::move(e);
            }
        }
        mixScalar(h, target);
    }
    adReleaseArena();
    return h;
}

}  // namespace

TEST(ADevaluateBits, RandomTermListsKeepTheirBitsOnEveryPath)
{
    struct Case
    {
        ADcombinePath path;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {ADcombinePath::automatic, 0x204000ffdbe4c816ULL},
        {ADcombinePath::dense, 0x2690abc536391f54ULL},
        {ADcombinePath::tree, 0x5bd1df82b7f0b775ULL},
        {ADcombinePath::denseAccumulator, 0x2690abc536391f54ULL},
    };
    for (const Case& c : cases) {
        const std::uint64_t h = runCases(c.path, 20261217, 50000);
        if (h != c.hash) std::printf("now: path %d hash 0x%016llxULL\n", static_cast<int>(c.path), (unsigned long long)h);
        EXPECT_EQ(h, c.hash) << "path " << static_cast<int>(c.path);
    }
}
