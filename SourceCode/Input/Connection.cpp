/*
 * Gives a connection's stencil arrays one common, fresh length.
 */
#include "Input/Connection.h"

void Connection::resize(int n)
{
    // A negative n becomes 0.
    size = n > 0 ? n : 0;
    cells.assign(size);
    transCoefficients.assign(size);
    diffCoefficients.assign(size);
}
