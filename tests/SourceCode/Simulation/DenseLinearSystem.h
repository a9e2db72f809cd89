#pragma once
// A reference linear system for the model tests (of the direct kind: the
// wells need no block handlers): the whole Jacobian of the
// AD residual as one dense matrix, solved by Gaussian elimination with
// partial pivoting.  Independent of the block system: it reads the compact
// numbering from the level records and the wells' placement from the
// facility manager, as the block system must.
//
// Equations and unknowns: every block of every range contributes, in range
// order, its unknowns (the status row's count) and as many equations, the
// first rows of its place in the stride numbering: cell i from i * u, a
// well's blocks from its first unknown, then its connections.  Column g of
// the matrix is compact unknown g; the solution of J x = r goes to the
// stride position of every unknown.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Formulations/Facility.h"
#include "Formulations/LevelRecord.h"
#include "Layout/GlobalCounts.h"
#include "Formulations/LinearSystem.h"
#include "Wells/FacilityManager.h"
#include "Wells/Well.h"
#include "ovrix/AD.h"

namespace simulation_test {

class DenseLinearSystem : public LinearSystem {
public:
    DenseLinearSystem()
        : LinearSystem(0, GlobalCounts::nb, GlobalCounts::equationsPerCell, GlobalCounts::unknownsPerCell)
    {
    }

    void initialize(const ConnectionGraph&, const int*, const std::uint8_t*, int nFacilityUnknowns, int,
                    std::vector<LevelRecord>& levelRecords) override
    {
        levels_ = &levelRecords;
        nUnknowns = nCells * nEquations + nFacilityUnknowns;
        solution.assign(static_cast<std::size_t>(nUnknowns), 0.0);
        ++initializations;
    }
    void attachFacilities(const FacilityList& wells) override { facilities_ = wells; }

    int factorize(int, ovrix::ADvector_T& residual, const double*) override
    {
        ++factorizations;
        collectUnknowns();
        const std::size_t n = stride_.size();
        for (std::int64_t s : stride_)
            if (s < 0 || s >= static_cast<std::int64_t>(residual.size())) return kLinearSolveSchurFailure;
        matrix_.assign(n * n, 0.0);
        rhs_.assign(n, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            const ovrix::ADscalar& row = residual[static_cast<std::size_t>(stride_[i])];
            rhs_[i] = row.value;
            for (const ovrix::ADentry& e : row.derivatives)
                for (int s = 0; s < 4; ++s) {
                    const std::uint64_t g = e.block * 4 + static_cast<std::uint64_t>(s);
                    if (e.v[s] == 0.0) continue;
                    if (g >= n) return kLinearSolveSchurFailure;
                    matrix_[i * n + g] = e.v[s];
                }
        }
        return kLinearSolveSuccess;
    }

    int solve(int& iterations) override
    {
        iterations = 1;
        std::vector<double> x;
        if (!eliminate(stride_.size(), x)) return kLinearSolveBreakdown;
        std::fill(solution.begin(), solution.end(), 0.0);
        for (std::size_t g = 0; g < x.size(); ++g) solution[static_cast<std::size_t>(stride_[g])] = x[g];
        return kLinearSolveSuccess;
    }

    // The well rows alone, the cells' unknowns held: the same elimination
    // over the wells' unknowns; the cells' entries of the solution are 0.
    int solveForFacilitySolution(ovrix::ADvector_T& residual) override
    {
        ++facilitySolves;
        if (facilityResult != kLinearSolveSuccess) return facilityResult;
        collectUnknowns();
        const std::int64_t firstWellRow = static_cast<std::int64_t>(nCells) * nEquations;
        std::vector<std::size_t> wells;
        for (std::size_t g = 0; g < stride_.size(); ++g)
            if (stride_[g] >= firstWellRow) wells.push_back(g);
        const std::size_t n = wells.size();
        std::vector<std::size_t> position(stride_.size(), n);
        for (std::size_t k = 0; k < n; ++k) position[wells[k]] = k;
        matrix_.assign(n * n, 0.0);
        rhs_.assign(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const ovrix::ADscalar& row = residual[static_cast<std::size_t>(stride_[wells[k]])];
            rhs_[k] = row.value;
            for (const ovrix::ADentry& e : row.derivatives)
                for (int s = 0; s < 4; ++s) {
                    const std::uint64_t g = e.block * 4 + static_cast<std::uint64_t>(s);
                    if (g < position.size() && position[g] < n) matrix_[k * n + position[g]] = e.v[s];
                }
        }
        std::vector<double> x;
        if (!eliminate(n, x)) return kLinearSolveBreakdown;
        std::fill(solution.begin(), solution.end(), 0.0);
        for (std::size_t k = 0; k < n; ++k) solution[static_cast<std::size_t>(stride_[wells[k]])] = x[k];
        return kLinearSolveSuccess;
    }

    void writeMatrix(const std::string&) override {}

    int facilitySolves = 0;
    // Result of the next facility solves (a failure is returned at once).
    int facilityResult = kLinearSolveSuccess;

    int initializations = 0;
    int factorizations = 0;

private:
    // Gaussian elimination with partial pivoting of the n x n system in
    // matrix_ / rhs_; false when it is singular.
    bool eliminate(std::size_t n, std::vector<double>& x)
    {
        std::vector<double>& a = matrix_;
        std::vector<double>& b = rhs_;
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t pivot = k;
            for (std::size_t i = k + 1; i < n; ++i)
                if (std::fabs(a[i * n + k]) > std::fabs(a[pivot * n + k])) pivot = i;
            if (!(std::fabs(a[pivot * n + k]) > 0.0)) return false;
            if (pivot != k) {
                for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[pivot * n + j]);
                std::swap(b[k], b[pivot]);
            }
            for (std::size_t i = k + 1; i < n; ++i) {
                const double f = a[i * n + k] / a[k * n + k];
                if (f == 0.0) continue;
                for (std::size_t j = k; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
                b[i] -= f * b[k];
            }
        }
        x.assign(n, 0.0);
        for (std::size_t k = n; k-- > 0;) {
            double sum = b[k];
            for (std::size_t j = k + 1; j < n; ++j) sum -= a[k * n + j] * x[j];
            x[k] = sum / a[k * n + k];
        }
        return true;
    }

    // stride_[g]: stride position of compact unknown g (and of its
    // equation).
    void collectUnknowns()
    {
        stride_.clear();
        // Stride start of every level-0 block and level-1 connection.
        std::vector<std::int64_t> blockStart(static_cast<std::size_t>((*levels_)[0].blockCount()), -1);
        std::vector<std::int64_t> connectionStart(levels_->size() > 1 ? (*levels_)[1].blockCount() : 0, -1);
        const int u = nEquations;
        for (int i = 0; i < nCells; ++i) blockStart[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(i) * u;
        if (facilities_) {
            std::size_t block = static_cast<std::size_t>(nCells);
            std::size_t connection = 0;
            for (std::size_t i = 0; i < facilities_->size(); ++i) {
                const Facility* w = &(*facilities_)[i];
                std::int64_t next = w->firstUnknown;
                for (int b = 0; b < w->blockCount; ++b, next += w->unknownsPerBlock)
                    if (block + b < blockStart.size()) blockStart[block + b] = next;
                for (int c = 0; c < w->connectionCount; ++c, next += w->unknownsPerConnection)
                    if (connection + c < connectionStart.size()) connectionStart[connection + c] = next;
                block += static_cast<std::size_t>(w->blockCount);
                connection += static_cast<std::size_t>(w->connectionCount);
            }
        }
        std::size_t total = 0;
        for (const LevelRecord& record : *levels_)
            for (std::uint64_t b = 0; b < record.blockCount(); ++b)
                total += record.layout.unknownsPerStatus[static_cast<std::size_t>(record.status[b])];
        stride_.assign(total, -1);
        for (std::size_t L = 0; L < levels_->size(); ++L) {
            const LevelRecord& record = (*levels_)[L];
            const std::vector<std::int64_t>& start = L == 0 ? blockStart : connectionStart;
            for (std::uint64_t b = 0; b < record.blockCount(); ++b) {
                const std::uint64_t count = record.layout.unknownsPerStatus[static_cast<std::size_t>(record.status[b])];
                for (std::uint64_t k = 0; k < count; ++k) {
                    const std::uint64_t g = record.offset[b] + k;
                    if (g < total && b < start.size() && start[b] >= 0) stride_[g] = start[b] + static_cast<std::int64_t>(k);
                }
            }
        }
    }

    std::vector<LevelRecord>* levels_ = nullptr;
    std::optional<FacilityList> facilities_;
    std::vector<std::int64_t> stride_;
    std::vector<double> matrix_;
    std::vector<double> rhs_;
};

} // namespace simulation_test
