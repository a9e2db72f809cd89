#include "Input/Connection.h"

#include <algorithm>

Connection::Connection(const Connection& other)
    : direction(other.direction), multiplier(other.multiplier)
{
    resize(other.size);
    std::copy_n(other.cells.get(), size, cells.get());
    std::copy_n(other.transCoefficients.get(), size, transCoefficients.get());
    std::copy_n(other.diffCoefficients.get(), size, diffCoefficients.get());
}

Connection& Connection::operator=(const Connection& other)
{
    if (this != &other) {
        Connection copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Connection::resize(int n)
{
    cells.reset();
    transCoefficients.reset();
    diffCoefficients.reset();
    size = n > 0 ? n : 0;
    if (size == 0) return;
    const auto count = static_cast<std::size_t>(size);
    cells = std::make_unique<int[]>(count);
    transCoefficients = std::make_unique<ovrix::ADscalar[]>(count);
    diffCoefficients = std::make_unique<ovrix::ADscalar[]>(count);
}
