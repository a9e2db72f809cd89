// Derivatives of a converged flash by the implicit-function rule.
//
// The flash equations R(v, u) = 0 (InverseFunction::eval) tie the
// independent variables v (P, T, the overall fractions but the last), whose
// derivatives the row carries, to the flash unknowns u (phase compositions
// and phase fractions).  With local AD variables seeded on v and u, eval
// gives A = dR/dv and B = dR/du; then
//   C = du/dv = -B^-1 A,   D = du/d(global unknowns) = C G,
// with G = dv/d(global unknowns) read from the row.  Only the global
// unknowns on which some independent depends (the dependency set, e of them)
// take part, so every matrix is small: G nInd x e, A nUnk x nInd,
// B nUnk x nUnk, C nUnk x nInd, D nUnk x e, all row-major in the fluid's
// work storage.

#include <algorithm>
#include <cmath>

#include "Common/DenseBlock.h"
#include "Fluids/Fluid.h"
#include "Fluids/InverseFunction.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;

int Fluid::compute_dz(ADscalar* row, const std::vector<int>& phases)
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    const int present = static_cast<int>(phases.size());
    if (present == 0) return kFlashDerivativesDone;  // no phase, nothing to differentiate
    InverseFunction::setContext(this, &phases, nc * np);

    // Unknowns: the compositions of the present phases, then the fractions
    // of every present phase but the last.
    flashUnknownMap.resize(static_cast<std::size_t>((nc + 1) * present - 1));
    for (int s = 0; s < present; ++s)
        for (int c = 0; c < nc; ++c) flashUnknownMap[static_cast<std::size_t>(s * nc + c)] = L::XCP + phases[s] * nc + c;
    for (int k = 0; k + 1 < present; ++k) flashUnknownMap[static_cast<std::size_t>(nc * present + k)] = L::NU + phases[k];

    const int result = computeFlashDerivatives(row, independentVariableMap, flashUnknownMap);
    if (result != kFlashDerivativesDone) return result;

    // The last present phase's fraction closes the sum.
    lastFractionWork = 1.0;
    for (int k = 0; k + 1 < present; ++k) lastFractionWork -= row[L::NU + phases[k]];
    row[L::NU + phases[present - 1]] = lastFractionWork;
    return kFlashDerivativesDone;
}

int Fluid::computeFlashDerivatives(ADscalar* row, const std::vector<int>& independentMap,
                                   const std::vector<int>& unknownMap)
{
    const int nInd = static_cast<int>(independentMap.size());
    const int nUnk = static_cast<int>(unknownMap.size());
    const std::size_t ni = static_cast<std::size_t>(nInd);
    const std::size_t nu = static_cast<std::size_t>(nUnk);

    // Seed the local variables: independents 0 .. nInd-1, unknowns after.
    residualWork.resize(nu);
    independentWork.resize(ni);
    unknownWork.resize(nu);
    for (std::size_t f = 0; f < nu; ++f) residualWork[f] = 0.0;
    for (int k = 0; k < nInd; ++k) {
        ADscalar& v = independentWork[static_cast<std::size_t>(k)];
        v = row[independentMap[static_cast<std::size_t>(k)]].value;
        v.makeIndependent(static_cast<std::uint64_t>(k));
    }
    for (int m = 0; m < nUnk; ++m) {
        ADscalar& u = unknownWork[static_cast<std::size_t>(m)];
        u = row[unknownMap[static_cast<std::size_t>(m)]].value;
        u.makeIndependent(static_cast<std::uint64_t>(nInd + m));
    }
    // A phase without a cubic root has no fugacities to differentiate.
    if (InverseFunction::eval(residualWork, independentWork, unknownWork) != 0) return kFlashEOSSolveFailed;

    // Dependency set: every global unknown with a non-zero (or NaN)
    // derivative in some independent of the row, ascending, once.
    dependencyWork.clear();
    for (int k = 0; k < nInd; ++k) {
        for (const ovrix::ADentry& e : row[independentMap[static_cast<std::size_t>(k)]].derivatives)
            for (int s = 0; s < 4; ++s)
                if (!(e.v[s] == 0.0)) dependencyWork.push_back(static_cast<long long>(e.block * 4 + s));
    }
    std::sort(dependencyWork.begin(), dependencyWork.end());
    dependencyWork.erase(std::unique(dependencyWork.begin(), dependencyWork.end()), dependencyWork.end());
    const int e = static_cast<int>(dependencyWork.size());
    if (e == 0) return kFlashDerivativesDone;  // nothing to carry: the unknowns keep their derivatives
    const std::size_t ne = static_cast<std::size_t>(e);

    // Dense matrices G, A, B, C, D in the work storage, zeroed.
    const std::size_t sizeG = ni * ne, sizeA = nu * ni, sizeB = nu * nu, sizeC = nu * ni, sizeD = nu * ne;
    const std::size_t total = sizeG + sizeA + sizeB + sizeC + sizeD;
    if (workValues.size() < total) workValues.resize(total);
    if (workIndices.size() < 2 * nu) workIndices.resize(2 * nu);
    std::fill(workValues.begin(), workValues.begin() + static_cast<std::ptrdiff_t>(total), 0.0);
    double* G = workValues.data();
    double* A = G + sizeG;
    double* B = A + sizeA;
    double* C = B + sizeB;
    double* D = C + sizeC;

    for (int k = 0; k < nInd; ++k) {
        for (const ovrix::ADentry& en : row[independentMap[static_cast<std::size_t>(k)]].derivatives) {
            for (int s = 0; s < 4; ++s) {
                if (en.v[s] == 0.0) continue;
                const long long g = static_cast<long long>(en.block * 4 + s);
                const auto j = std::lower_bound(dependencyWork.begin(), dependencyWork.end(), g) - dependencyWork.begin();
                G[static_cast<std::size_t>(k) * ne + static_cast<std::size_t>(j)] = en.v[s];
            }
        }
    }
    for (int f = 0; f < nUnk; ++f) {
        for (const ovrix::ADentry& en : residualWork[static_cast<std::size_t>(f)].derivatives) {
            for (int s = 0; s < 4; ++s) {
                const long long l = static_cast<long long>(en.block * 4 + s);
                if (l < nInd) A[static_cast<std::size_t>(f) * ni + static_cast<std::size_t>(l)] = en.v[s];
                else if (l < nInd + nUnk)
                    B[static_cast<std::size_t>(f) * nu + static_cast<std::size_t>(l - nInd)] = en.v[s];
            }
        }
    }

    // A singular dR/du has no implicit derivatives: the caller rejects the
    // step, and the row keeps what it had (the inversion leaves B partly
    // transformed, so nothing is built from it).
    if (invertDenseBlock(nUnk, B, nUnk, workIndices.data()) == 0) return kFlashJacobianSingular;
    denseSmallKernel(nUnk, nInd, nUnk, -1.0, C, B, A);
    denseSmallKernel(nUnk, e, nInd, 1.0, D, C, G);

    // Every index of the dependency set is written, zeros included.
    dependencyIndexWork.resize(ne);
    for (std::size_t j = 0; j < ne; ++j) dependencyIndexWork[j] = static_cast<int>(dependencyWork[j]);
    for (int m = 0; m < nUnk; ++m)
        ovrix::adGatherDenseColumns(row[unknownMap[static_cast<std::size_t>(m)]].derivatives,
                                    dependencyIndexWork.data(), D + static_cast<std::size_t>(m) * ne, ne);
    return kFlashDerivativesDone;
}
