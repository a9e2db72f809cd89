// Connection-list keywords TPFACONNS and MPFACONNS: an explicit list of
// cell-to-cell connections replaces the region's connection list.  Both read
// one record of reals; integer fields are the values truncated toward zero
// and every cell number is shifted down by CONNSBASE.  Listed connections
// carry no grid direction (-1), which the multiplier keywords rely on.
//
// TPFACONNS: N, then per connection a base triple (cell, cell, T) followed by
// any number of extension triples (negative marker, cell, w); coefficients
// -(T + sum w), T, w...: they sum to zero.
// MPFACONNS: N, then per connection its stencil size n and n pairs (cell,
// coefficient), stored unchanged.
//
// The record must hold every value its counts announce; counts must be
// non-negative and a TPFACONNS stencil holds at most 256 cells.

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "Common/Logger.h"
#include "Common/FatalError.h"
#include "Input/DeckKeywords.h"

namespace {

constexpr int kMaxTpfaStencil = 256;
constexpr int kNoGridDirection = -1;

// The message of a connection list that cannot be read.
std::string listProblem(const char* keyword, const char* what)
{
    return std::string("Connection list (") + keyword + ") is specified incorrectly: " + what + ". Exit...\n";
}

// A value truncated toward zero; false when it has no int value.
bool truncated(double v, int& out)
{
    const double t = std::trunc(v);
    if (!(t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max())) return false;
    out = static_cast<int>(t);
    return true;
}

// The connection count N of the first value of the record.
int connectionCount(const std::vector<double>& v, const char* keyword)
{
    int count = 0;
    if (v.empty()) fatalError(kExitInputError, listProblem(keyword, "the record holds no connection count"));
    if (!truncated(v[0], count) || count < 0)
        fatalError(kExitInputError, listProblem(keyword, "the connection count is negative or not a number"));
    return count;
}

// Cell number read at v[p], shifted by the base; `message` when it does not
// name a cell of the grid.
int cellNumber(double value, int connsBase, int nb, const char* message)
{
    int cell = 0;
    if (!truncated(value, cell) || static_cast<long long>(cell) - connsBase < 0 ||
        static_cast<long long>(cell) - connsBase >= nb) {
        fatalError(kExitInputError, message);
    }
    return cell - connsBase;
}

}  // namespace

void readTpfaConnections(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    std::vector<double> v;
    reader.stream >> v;
    const int count = connectionCount(v, "TPFA");
    // Every connection needs at least its base triple.
    if (static_cast<std::size_t>(count) > (v.size() - 1) / 3)
        fatalError(kExitInputError, listProblem("TPFA", "the record holds fewer values than its connections need"));
    grid.nconns = count;
    grid.connections.resize(static_cast<std::size_t>(count));

    const std::size_t size = v.size();
    int cells[kMaxTpfaStencil];
    double coefficients[kMaxTpfaStencil];
    std::size_t p = 1;
    for (int k = 0; k < count; ++k) {
        if (p + 2 >= size)
            fatalError(kExitInputError, listProblem("TPFA", "the record holds fewer values than its connections need"));
        const char* baseMessage =
            "Connection list is specified incorrectly: connection block number is either negative or greater than "
            "NB - 1\n";
        cells[0] = cellNumber(v[p], grid.connsBase, grid.nb, baseMessage);
        cells[1] = cellNumber(v[p + 1], grid.connsBase, grid.nb, baseMessage);
        const double t = v[p + 2];
        p += 3;
        coefficients[0] = -t;
        coefficients[1] = t;
        int s = 2;
        while (p < size && std::trunc(v[p]) < 0.0) {
            if (p + 2 >= size)
                fatalError(kExitInputError, listProblem("TPFA", "the record ends inside an extension triple"));
            if (s == kMaxTpfaStencil)
                fatalError(kExitInputError, listProblem("TPFA", "a stencil holds more than 256 cells"));
            cells[s] = cellNumber(v[p + 1], grid.connsBase, grid.nb,
                                  "Connection list (TPFA) is specified incorrectly: connection block number is "
                                  "either negative or greater than NB - 1\n");
            coefficients[s] = v[p + 2];
            coefficients[0] -= v[p + 2];
            ++s;
            p += 3;
        }
        Connection& c = grid.connections[static_cast<std::size_t>(k)];
        c.resize(s);
        for (int l = 0; l < s; ++l) {
            c.cells[l] = cells[l];
            c.transCoefficients[l] = coefficients[l];
        }
        c.direction = kNoGridDirection;
        c.multiplier = 1.0;
    }
}

void readMpfaConnections(SimulatorInputReader& reader)
{
    GridData& grid = deckRegion(reader).grid;
    std::vector<double> v;
    reader.stream >> v;
    const int count = connectionCount(v, "MPFA");
    // Every connection needs at least its stencil size.
    if (static_cast<std::size_t>(count) > v.size() - 1)
        fatalError(kExitInputError, listProblem("MPFA", "the record holds fewer values than its connections need"));
    grid.nconns = count;
    grid.connections.resize(static_cast<std::size_t>(count));

    const std::size_t size = v.size();
    std::size_t p = 1;
    for (int k = 0; k < count; ++k) {
        if (p >= size)
            fatalError(kExitInputError, listProblem("MPFA", "the record holds fewer values than its connections need"));
        int n = 0;
        if (!truncated(v[p], n) || n < 0)
            fatalError(kExitInputError, listProblem("MPFA", "a stencil size is negative or not a number"));
        ++p;
        if (static_cast<std::size_t>(n) > (size - p) / 2)
            fatalError(kExitInputError, listProblem("MPFA", "the record holds fewer values than its connections need"));
        Connection& c = grid.connections[static_cast<std::size_t>(k)];
        c.resize(n);
        c.direction = kNoGridDirection;
        c.multiplier = 1.0;
        for (int l = 0; l < n; ++l) {
            c.cells[l] = cellNumber(v[p], grid.connsBase, grid.nb,
                                    "Connection list (MPFA) is specified incorrectly: connection block number is "
                                    "either negative or greater than NB - 1\n");
            c.transCoefficients[l] = v[p + 1];
            p += 2;
        }
    }
}
