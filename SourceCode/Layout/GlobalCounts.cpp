/*
 * Turns the component and phase counts into the column layout of the property row and then names
 * its columns. setCellPropertyLayout has to run before buildOutputVariableNames, which takes the
 * row width and first columns from the shared static counts. A new layout leaves the old names in
 * place until they are built again.
 */
#include "Layout/GlobalCounts.h"

#include <cstdio>

void setCellPropertyLayout(int nc, int np, int nb)
{
    GlobalCountValues& counts = GlobalCountsSetup::counts();
    counts.nb = nb;
    counts.nc = nc;
    counts.np = np;

    CellPropertyColumns& L = GlobalCountsSetup::columns();
    // Each group starts where the previous one ends.
    L.PRES = 0;
    // For nc = 3 and np = 2 this gives DENSITY 2, COMP_MOLES 8, XCP 11, SAT 17, FUG 19, ZC 25,
    // GAMMA 30, PV 33, ENERGY_TOT 41 and a width of 42.
    L.TEMP = L.PRES + 1;
    L.DENSITY = L.TEMP + 1;
    L.MASS_DENSITY = L.DENSITY + np;
    L.MOBILITY = L.MASS_DENSITY + np;
    L.COMP_MOLES = L.MOBILITY + np;
    L.XCP = L.COMP_MOLES + nc;
    L.SAT = L.XCP + np * nc;
    L.FUG = L.SAT + np;
    L.ZC = L.FUG + np * nc;
    L.NU = L.ZC + nc;
    L.GAMMA = L.NU + np;
    // GAMMA has nc columns for all phases but one, so with np = 1 it is empty and PV starts at the
    // same column; np = 0 would move PV backwards.
    L.PV = L.GAMMA + nc * (np - 1);
    L.PC_COEF = L.PV + 1;
    L.PC = L.PC_COEF + np;
    L.DENSITY_TOT = L.PC + np;
    L.ENTHALPY = L.DENSITY_TOT + 1;
    L.ENERGY_TOT = L.ENTHALPY + np;
    const int width = L.ENERGY_TOT + 1;

    counts.propertyCount = width;
    // Starting values that the single setters may replace later; phaseStatusCount and
    // wellBlockStatus keep what they had.
    counts.unknownsPerCell = width;
    counts.equationsPerCell = nc;
    counts.levelCount = 2;
    counts.linkVariableCount = np + 1;
    L.QM = 0;
    L.QP = 1;
}

void GlobalCountsSetup::setActiveCellCount(int nb) { counts().nb = nb; }
// Changes the count alone: columns and row width stay as last computed, and the same holds for
// setPhaseCount.
void GlobalCountsSetup::setComponentCount(int nc) { counts().nc = nc; }
void GlobalCountsSetup::setPhaseCount(int np) { counts().np = np; }
void GlobalCountsSetup::setLevelCount(int levels) { counts().levelCount = levels; }
void GlobalCountsSetup::setLinkVariableCount(int count) { counts().linkVariableCount = count; }
void GlobalCountsSetup::setUnknownsPerCell(int unknowns) { counts().unknownsPerCell = unknowns; }
void GlobalCountsSetup::setEquationsPerCell(int equations) { counts().equationsPerCell = equations; }
void GlobalCountsSetup::setPhaseStatusCount(int statuses) { counts().phaseStatusCount = statuses; }
void GlobalCountsSetup::setWellBlockStatus(int status) { counts().wellBlockStatus = status; }

void GlobalCountsSetup::reset()
{
    // Assigning in place keeps the public const references bound to the same storage. The output
    // names are not cleared.
    counts() = GlobalCountValues();
    columns() = CellPropertyColumns();
}

namespace {

std::string formatName(const char* format, int a)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a);
    return buffer;
}

std::string formatName(const char* format, int a, int b)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

void buildOutputVariableNames()
{
    using L = CellPropertyLayout;
    const int np = GlobalCounts::np;
    const int nc = GlobalCounts::nc;
    auto& names = outputVariableNames;
    // Resizing keeps strings already present, so the code below has to name every column again.
    names.resize(static_cast<std::size_t>(GlobalCounts::propertyCount));

    names[L::PRES] = "PRES";
    names[L::TEMP] = "TEMP";

    struct Group {
        int first;
        const char* format;
    };
    const Group phaseGroups[] = {
        {L::DENSITY, "DENSITY_%d"}, {L::MASS_DENSITY, "MASS_DENSITY_%d"},
        {L::MOBILITY, "MOBILITY_%d"}, {L::SAT, "SAT_%d"},
        {L::NU, "NU_%d"}, {L::PC_COEF, "PC_COEF_%d"},
        {L::PC, "PC_%d"}, {L::ENTHALPY, "ENTHALPY_%d"},
    };
    // Names count from 1 while columns count from 0: SAT_1 is column L::SAT.
    for (const Group& g : phaseGroups)
        for (int p = 0; p < np; ++p) names[g.first + p] = formatName(g.format, p + 1);

    const Group componentGroups[] = {{L::COMP_MOLES, "COMP_MOLES_%d"}, {L::ZC, "ZC_%d"}};
    for (const Group& g : componentGroups)
        for (int k = 0; k < nc; ++k) names[g.first + k] = formatName(g.format, k + 1);

    // Phase-major, as in the row: with nc = 3, p = 1 and k = 2 name column XCP + 5 "XCP_p2_c3".
    for (int p = 0; p < np; ++p)
        for (int k = 0; k < nc; ++k)
            names[L::XCP + p * nc + k] = formatName("XCP_p%d_c%d", p + 1, k + 1);

    // Every fugacity column is named with its running number, so that no
    // column keeps a name left from an earlier, larger layout.
    for (int i = 0; i < np * nc; ++i) names[L::FUG + i] = formatName("FUG_%d", i + 1);

    for (int i = 0; i < nc * (np - 1); ++i) names[L::GAMMA + i] = formatName("GAMMA_%d", i + 1);

    names[L::PV] = "PV";
    names[L::DENSITY_TOT] = "DENSITY_TOT";
    names[L::ENERGY_TOT] = "ENERGY_TOT";
}
