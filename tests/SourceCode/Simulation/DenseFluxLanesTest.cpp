// The lane kernel of the dense flux route (DenseFluxLanes.h) against the
// kernel over the dense number types (DenseFlux.h) on packs of random
// quantities: for every width the route compiles, two and three phases and
// components, packs wider than the kernel, cells missing phases, constant
// compositions of every kind, multipliers of 1 and others, both upstream
// directions and a zero potential, the values and the streamed half-edge
// derivatives must be the same bits, and the pad that rounds a half-edge up
// to whole lines must be written (zeros).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Simulation/DenseFlux.h"
#include "Simulation/DenseFluxLanes.h"

namespace {

constexpr int kCells = 12;
constexpr int kConnections = 400;

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// A pack of kCells cells of `width` unknowns with random quantities, of
// which the first V derivatives are set (some exactly 0) and the others 0;
// every composition takes a random constant code with the matching value.
template <int V>
DenseCellPack randomPack(int width, int np, int nc, std::mt19937& random)
{
    DenseCellPack pack;
    pack.size(kCells, width, np, nc);
    std::uniform_real_distribution<double> number(-2.0, 2.0);
    std::uniform_int_distribution<int> code(0, 3);
    for (int i = 0; i < kCells; ++i)
        for (int q = 0; q < pack.k; ++q) {
            double* e = pack.entry(i, q);
            const bool composition = q >= pack.x(0, 0) && q < pack.moles(0);
            const PackedConstant kind = composition ? static_cast<PackedConstant>(code(random)) : PackedConstant::kNo;
            e[0] = kind == PackedConstant::kZero ? 0.0 : kind == PackedConstant::kOne ? 1.0 : number(random);
            for (int u = 0; u < width; ++u)
                e[1 + u] = kind != PackedConstant::kNo || u >= V || random() % 5 == 0 ? 0.0 : number(random);
            pack.constantsOf(i)[q] = static_cast<std::uint8_t>(kind);
        }
    // A composition of value 0 without derivatives kept as a value.
    const int q = pack.x(np - 1, nc - 1);
    *pack.entry(0, q) = 0.0;
    pack.constantsOf(0)[q] = static_cast<std::uint8_t>(PackedConstant::kValue);
    return pack;
}

// Values and half-edge derivatives that differ between the two kernels
// over kConnections random connections.
template <int V, int NP, int NC>
int mismatches(int width, unsigned seed)
{
    std::mt19937 random(seed);
    const DenseCellPack pack = randomPack<V>(width, NP, NC, random);
    // Status s holds phase p when bit p of s is set; status 0 holds none.
    const auto present = [](int status, int phase) { return ((status >> phase) & 1) != 0; };
    std::uniform_int_distribution<int> cell(0, kCells - 1);
    std::uniform_int_distribution<int> status(0, (1 << NP) - 1);
    std::uniform_real_distribution<double> coefficient(-3.0, 3.0);
    const double dt = 0.7;
    int failures = 0;
    using Pair = ovrix::ADdense<2 * V>;
    // Both half-edges of a connection, on whole lines as the flux blocks
    // hold them; a NaN left anywhere, pad included, is a double not
    // written.
    constexpr int kStride = ConnectionFluxBlocks::halfEdgeStride(NC, V);
    alignas(64) double expected[2][kStride];
    alignas(64) double lanes[2][kStride];
    for (int j = 0; j < kConnections; ++j) {
        const int a = cell(random);
        int b = cell(random);
        if (b == a) b = (a + 1) % kCells;
        // Mostly cells holding every phase; the last connections without
        // any coefficient, whose zero potential takes the first cell
        // upstream.
        const int s0 = random() % 3 == 0 ? status(random) : (1 << NP) - 1;
        const int s1 = random() % 3 == 0 ? status(random) : (1 << NP) - 1;
        dense_flux::TwoPoint k{coefficient(random), coefficient(random), coefficient(random), coefficient(random)};
        // Many connections have a multiplier of 1.
        if (j % 2 == 0) k.multiplier = 1.0;
        if (j >= kConnections - 10) k = {1.0, 0.0, 0.0, 0.0};
        Pair flux[NC];
        dense_flux::twoPointPhaseFluxes<dense_flux::DenseNumbers<V>>(pack, present, a, b, s0, s1, k, dt, flux);
        dense_flux::BothLanes<V> laneFlux[NC];
        dense_flux::laneFluxes<V, NP, NC>(pack, present, a, b, s0, s1, k, dt, laneFlux);
        for (int h = 0; h < 2; ++h)
            for (int u = 0; u < kStride; ++u) {
                expected[h][u] = 0.0;
                lanes[h][u] = std::nan("");
            }
        for (int e = 0; e < NC; ++e)
            for (int u = 0; u < 2 * V; ++u) {
                expected[0][e * 2 * V + u] = flux[e].d[u];
                expected[1][e * 2 * V + u] = -flux[e].d[(u + V) % (2 * V)];
            }
        dense_flux::storeLaneConnection<V, NC>(lanes[0], lanes[1], laneFlux);
        _mm_sfence();
        for (int e = 0; e < NC; ++e) {
            bool same = sameBits(flux[e].value, laneFlux[e].value);
            for (int h = 0; h < 2; ++h)
                for (int u = 0; u < 2 * V; ++u)
                    same = same && sameBits(expected[h][e * 2 * V + u], lanes[h][e * 2 * V + u]);
            if (!same && ++failures <= 3)
                ADD_FAILURE() << "connection " << j << " (" << a << ", " << b << ", statuses " << s0 << ", " << s1
                              << "), flux " << e << ": value " << flux[e].value << " against " << laneFlux[e].value;
        }
        // The pad that rounds a half-edge up to whole lines is streamed too.
        bool padded = true;
        for (int h = 0; h < 2; ++h)
            for (int u = 2 * NC * V; u < kStride; ++u) padded = padded && sameBits(lanes[h][u], 0.0);
        if (!padded && ++failures <= 3) ADD_FAILURE() << "connection " << j << ": a pad double left unwritten";
    }
    return failures;
}

TEST(DenseFluxLanesTest, LaneKernelGivesTheBitsOfTheDenseNumberKernel)
{
    struct Case {
        const char* name;
        int (*run)(int, unsigned);
        int width;
    };
    const Case cases[] = {
        {"width 2, two phases", mismatches<2, 2, 2>, 2},  {"width 2 of 3, two phases", mismatches<2, 2, 2>, 3},
        {"width 3, two phases", mismatches<3, 2, 2>, 3},  {"width 3, three phases", mismatches<3, 3, 3>, 3},
        {"width 4, three phases", mismatches<4, 3, 3>, 4}, {"width 4 of 6, three phases", mismatches<4, 3, 3>, 6},
        {"width 5, three phases", mismatches<5, 3, 3>, 5}, {"width 5 of 6, three phases", mismatches<5, 3, 3>, 6},
        {"width 5, two phases", mismatches<5, 2, 2>, 5},  {"width 6, three phases", mismatches<6, 3, 3>, 6},
    };
    for (const Case& c : cases)
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            EXPECT_EQ(c.run(c.width, seed), 0);
        }
}

}  // namespace
