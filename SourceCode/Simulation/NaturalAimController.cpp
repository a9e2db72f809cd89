/*
 * Swaps selected entries of one cell's property row for step-start or re-evaluated ones while
 * fluxes and wells are computed, then puts the saved ones back. The treatment reads the current
 * row and the backup, and parks in savedProperties each entry that the restoration will copy back.
 * Treatment and restoration share nothing else, so they must be called in pairs with the same
 * level and component flags. A different level or flag set would copy back entries this treatment
 * never saved.
 */
#include "Simulation/NaturalAimController.h"

#include "Fluids/Fluid.h"
#include "Formulations/LevelRecord.h"
#include "Formulations/NonlinearFormulation.h"
#include "Layout/GlobalCounts.h"

namespace {

using ovrix::ADscalar;

// The three rows of one cell that a treatment works on.
struct CellRows {
    ADscalar* row;          // level-0 property row
    const double* old;      // step-start values (backup set)
    ADscalar* saved;        // savedProperties row
};

// Saves the entry and gives it its step-start value without derivatives.
inline void freeze(CellRows& r, int column)
{
    // The save must come first, since the next two statements overwrite the value and the
    // derivatives it has to preserve.
    r.saved[column] = r.row[column];
    r.row[column].value = r.old[column];
    r.row[column].clearDerivatives();
}

inline void save(CellRows& r, int column)
{
    r.saved[column] = r.row[column];
}

inline void restore(CellRows& r, int column)
{
    r.row[column] = r.saved[column];
}

// Removes every derivative with respect to unknown u and above (entries are
// sorted by block; a partly kept block keeps its slots below u mod 4).
void dropDerivativesFrom(ADscalar& x, std::uint64_t u)
{
    ovrix::ADderivatives& d = x.derivatives;
    // With u = 10 the block is 2 and the slot 2: blocks 0 and 1 stay whole, block 2 keeps v[0] and
    // v[1], and everything later goes. With u = 8 the slot is 0, so block 2 is dropped entirely
    // instead of being kept as four zeros.
    const std::uint64_t block = u / 4;
    const std::size_t slot = static_cast<std::size_t>(u % 4);
    std::size_t keep = 0;
    const std::size_t n = d.size();
    while (keep < n && d[keep].block < block) ++keep;
    if (keep < n && d[keep].block == block && slot != 0) {
        for (std::size_t s = slot; s < 4; ++s) d[keep].v[s] = 0.0;
        ++keep;
    }
    d.setSize(keep);
}

CellRows rowsOf(LevelRecordSet& levels, const std::vector<LevelBackup>& backup, ovrix::ADvector_T& saved,
                int cell)
{
    // Rows lie one after another with propertyCount entries each, and the same offset serves the
    // records, the backup and the saved set, so all three must share that width.
    const std::size_t w = static_cast<std::size_t>(GlobalCounts::propertyCount);
    const std::size_t base = static_cast<std::size_t>(cell) * w;
    return CellRows{&levels.levels[0].variables[base], &backup[0].values[base], &saved[base]};
}

inline bool flagSet(const std::uint8_t* flags, int component)
{
    // Null flags count as no component being implicit, so the caller's loop then freezes all of
    // them.
    return flags != nullptr && flags[component] != 0;
}

} // namespace

void NaturalAimController::performCellTreatment(int level, int cell, const std::uint8_t* componentFlags,
                                                Fluid& fluid)
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    CellRows r = rowsOf(*levels, *backup, savedProperties, cell);
    const LevelRecord& record = levels->levels[0];
    const int status = record.status[static_cast<std::size_t>(cell)];
    const std::vector<int>& present = formulation->statusPhases[static_cast<std::size_t>(status)];

    if (level <= np) {
        for (int j = 0; j < np * nc; ++j) freeze(r, L::XCP + j);
        for (int k = 0; k < nc; ++k) freeze(r, L::ZC + k);
        // The cell's first unknown that is not implicit.
        const std::uint64_t u = record.offset[static_cast<std::size_t>(cell)] + static_cast<std::uint64_t>(level);
        // With offset 20 and level 2, u is 22: mass densities keep derivatives for unknowns 20 and
        // 21 and lose those from 22 on. Their values stay current, unlike the densities.
        for (int p = 0; p < np; ++p) {
            freeze(r, L::DENSITY + p);
            save(r, L::MASS_DENSITY + p);
            dropDerivativesFrom(r.row[L::MASS_DENSITY + p], u);
        }
        if (level == 1 || present.size() == 1) {
            for (int p = 0; p < np; ++p) {
                r.row[L::MOBILITY + p] = r.old[L::MOBILITY + p];
                r.row[L::PC + p] = r.old[L::PC + p];
            }
            return;
        }
        // The relative permeabilities are written straight into the mobility columns and divided
        // in place below. Only present phases are divided, because only they get a viscosity.
        fluid.computeRelPerms(&r.row[L::SAT], &r.row[L::MOBILITY]);
        for (int p : present) {
            double viscosity = 0.0;
            fluid.phaseProperties[static_cast<std::size_t>(p)]->computeViscosity(r.row, viscosity);
            r.row[L::MOBILITY + p] *= 1.0 / viscosity;
        }
        fluid.saturationFunctions->computeCapillaryPressures(&r.row[L::SAT], &r.row[L::PC]);
        // Only the coefficient's value is used, so the scaling adds no derivatives of its own to
        // the capillary pressures.
        if (fluid.jFunctionEnabled)
            for (int p = 0; p < np; ++p) r.row[L::PC + p] *= r.row[L::PC_COEF + p].value;
        return;
    }

    for (int k = 0; k < nc; ++k) {
        if (flagSet(componentFlags, k)) continue;
        freeze(r, L::ZC + k);
        for (int p = 0; p < np; ++p) freeze(r, L::XCP + p * nc + k);
    }
    // Both densities must be saved before computeCellDensity runs, as the restoration brings back
    // the entries from before the re-evaluation.
    for (int p = 0; p < np; ++p) {
        save(r, L::DENSITY + p);
        save(r, L::MASS_DENSITY + p);
    }
    fluid.computeEOSCoefficients(&r.row[L::PRES], &r.row[L::TEMP]);
    for (int p : present) fluid.phaseProperties[static_cast<std::size_t>(p)]->computeCellDensity(r.row, nullptr);
    fluid.computeRockFluidProperties(r.row, present);
}

void NaturalAimController::restoreCellTreatment(int level, int cell, const std::uint8_t* componentFlags,
                                                Fluid& fluid)
{
    using L = CellPropertyLayout;
    const int nc = GlobalCounts::nc;
    const int np = GlobalCounts::np;
    CellRows r = rowsOf(*levels, *backup, savedProperties, cell);
    // The branches mirror those of the treatment. The densities are restored outside them because
    // both kinds of treatment save both density columns for every phase.
    if (level <= np) {
        for (int j = 0; j < np * nc; ++j) restore(r, L::XCP + j);
        for (int k = 0; k < nc; ++k) restore(r, L::ZC + k);
    } else {
        for (int k = 0; k < nc; ++k) {
            if (flagSet(componentFlags, k)) continue;
            restore(r, L::ZC + k);
            for (int p = 0; p < np; ++p) restore(r, L::XCP + p * nc + k);
        }
    }
    for (int p = 0; p < np; ++p) {
        restore(r, L::DENSITY + p);
        restore(r, L::MASS_DENSITY + p);
    }
}
