#include "Fluids/EquilibriumResiduals.h"

using ovrix::ADscalar;

int assembleEquilibriumResiduals(int n, const int* list, int nc, const ADscalar* x, const ADscalar* f,
                                 const ADscalar* beta, const double* z, const int* mask, ADscalar* rows)
{
    const auto admitted = [&](int j, int i) { return mask == nullptr || mask[list[j] * nc + i] != 0; };
    int row = 0;
    // Fugacity equalities against the first listed phase admitted for i.
    for (int i = 0; i < nc; ++i) {
        int first = -1;
        for (int j = 0; j < n; ++j) {
            if (!admitted(j, i)) continue;
            if (first < 0) {
                first = j;
                continue;
            }
            rows[row++] = f[list[first] * nc + i] - f[list[j] * nc + i];
        }
    }
    // Material balances; a component no listed phase admits has no unknowns
    // and so no row.
    for (int i = 0; i < nc; ++i) {
        bool any = false;
        for (int j = 0; j < n; ++j) any = any || admitted(j, i);
        if (!any) continue;
        ADscalar& r = rows[row++];
        r = z[i];
        for (int j = 0; j < n; ++j)
            if (admitted(j, i)) r -= x[list[j] * nc + i] * beta[list[j]];
    }
    // Equal composition sums of every listed phase and the reference.
    for (int k = 1; k < n; ++k) {
        ADscalar& r = rows[row++];
        r = 0.0;
        for (int i = 0; i < nc; ++i) {
            if (admitted(0, i)) r += x[list[0] * nc + i];
            if (admitted(k, i)) r -= x[list[k] * nc + i];
        }
    }
    return row;
}
