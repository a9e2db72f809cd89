#include "Input/FluidKeywords.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Layout/PhaseIndices.h"
#include "Input/TokenConversion.h"

namespace {

FluidData& fluidOf(SimulatorInputReader& reader) { return deckRegion(reader).fluid; }

// Overwrites the front of `target` with `record`, growing it when the record
// is longer; entries past the record keep their values.
void overwriteFront(std::vector<double>& target, const std::vector<double>& record)
{
    if (target.size() < record.size()) target.resize(record.size(), 0.0);
    for (std::size_t i = 0; i < record.size(); ++i) target[i] = record[i];
}

// One record of reals into a fresh vector.
std::vector<double> readRealRecord(SimulatorInputReader& reader)
{
    std::vector<double> values;
    reader.stream >> values;
    return values;
}

// ---- Table columns -----------------------------------------------------------

// A column of a keyword table given as one record of rows of `width` values
// (values left over after the last whole row are not a row).
struct TableColumn {
    int index;          // position within a row
    const char* name;   // "water saturation", ...
};

// Ends the run when the record is no whole number of rows: a value missing
// or one too many shifts every later row, and the rest would be dropped.
void refusePartialRow(const SimulatorInputReader& reader, const std::vector<double>& values, int width)
{
    const std::size_t over = values.size() % static_cast<std::size_t>(width);
    if (over == 0) return;
    std::ostringstream what;
    what << "the table's record holds " << values.size() << " values, which are no whole number of rows of " << width
         << " (" << values.size() / width << " rows and " << over << (over > 1 ? " values" : " value")
         << " over); a value is missing or one too many.";
    reader.stream.refuse(0, what.str());
}

// Ends the run at the first row whose value in `column` falls below the row
// before it (or, `strict`, does not rise above it): the table look-ups
// search that column as an ascending abscissa, and an unsorted table would
// be read at the wrong rows.
void refuseUnsortedColumn(const SimulatorInputReader& reader, const std::vector<double>& values, int width,
                          TableColumn column, bool strict)
{
    const std::size_t rows = values.size() / static_cast<std::size_t>(width);
    for (std::size_t r = 1; r < rows; ++r) {
        const double previous = values[(r - 1) * width + column.index];
        const double value = values[r * width + column.index];
        if (strict ? value > previous : value >= previous) continue;
        std::ostringstream what;
        what << "row " << r + 1 << " gives the " << column.name << " " << value << ", "
             << (value < previous ? "below" : "equal to") << " the " << previous << " of row " << r << "; the "
             << column.name << "s of the table must " << (strict ? "rise" : "not fall") << " from row to row.";
        reader.stream.refuse(0, what.str());
    }
}

// One warning for the relative permeabilities above 1 in `column`: the
// first such row and how many there are; the values are used as given.
void warnOfRelativePermeabilityAboveOne(const SimulatorInputReader& reader, const std::vector<double>& values,
                                        TableColumn column)
{
    const std::size_t rows = values.size() / 4;
    std::size_t first = rows;
    std::size_t count = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        if (!(values[r * 4 + column.index] > 1.0)) continue;
        if (count++ == 0) first = r;
    }
    if (count == 0) return;
    Logger::instance().channel(kErrorLevel)
        << "Warning: " << reader.stream.place() << ": row " << first + 1 << " gives the " << column.name << " "
        << values[first * 4 + column.index] << ", above 1 (" << count << (count > 1 ? " such rows" : " such row")
        << " in all); it is used as given.\n";
}

// The saturation table of SWOF and SGOF: the saturations must not fall, and
// relative permeabilities above 1 draw a warning.
void checkSaturationTable(const SimulatorInputReader& reader, const std::vector<double>& values, const char* phase)
{
    const std::string saturation = std::string(phase) + " saturation";
    const std::string kr = std::string(phase) + " relative permeability";
    refusePartialRow(reader, values, 4);
    refuseUnsortedColumn(reader, values, 4, {0, saturation.c_str()}, false);
    warnOfRelativePermeabilityAboveOne(reader, values, {1, kr.c_str()});
    warnOfRelativePermeabilityAboveOne(reader, values, {2, "oil relative permeability"});
}

// ---- SWOF, SGOF, COREY ------------------------------------------------------

// Builds one Corey table from the six parameters starting at `first`.
void buildCoreyTable(RelPermTable& table, const std::vector<double>& p, std::size_t first)
{
    const double rows = p[first + 5];
    // A table needs at least one row; a count beyond the int range cannot be
    // allocated either.
    if (!(rows >= 1.0) || rows >= static_cast<double>(std::numeric_limits<int>::max())) {
        fatalError(kExitInputError, "COREY keyword: the number of table rows must be at least 1, you have specified ",
                   p[first + 5], ". Exit...\n");
    }
    table.resize(static_cast<int>(rows));
    table.makeCoreyTable(p[first], p[first + 1], p[first + 2], p[first + 3], p[first + 4]);
}

// ---- JFUNC ------------------------------------------------------------------

// Converts a row of per-cell scaling values into `target` (replacing what an
// earlier JFUNC of the region stored), then applies the non-negativity check
// and the count rule against the region's cell count.  A value that is not
// a number ends the run with `message` (JFUNC's messages go to the screen
// itself, whatever the verbosity).
void readJfuncScaling(const SimulatorInputReader& reader, const std::vector<std::string>& row,
                      std::vector<double>& target, int cellCount, const char* message)
{
    target.clear();
    target.reserve(row.size());
    for (const std::string& word : row) {
        double v = 0.0;
        if (!parseRealToken(word, v, false, true)) fatalErrorOnStandardOutput(message, kExitInputError);
        target.push_back(v);
    }
    checkPositiveInput(target, &reader.stream);
    readKeywordArray(target, cellCount, &reader.stream);
}

bool isDefaultWord(const std::string& w) { return w == "*" || w == "1*"; }

// Tables that belong to a phase (PVT keywords) or whose layout follows the
// phases (COREY) need the phase positions that MODEL sets; read before it
// they would be stored for phase -1 and lost.
void requireModelBefore(const char* keyword)
{
    if (oilPhaseIndex >= 0) return;
    fatalError(std::string(keyword) + " keyword: MODEL must come before " + keyword + ". Exit...\n",
               kExitInputError);
}

}  // namespace

void readSwof(SimulatorInputReader& reader)
{
    const std::vector<double> values = readRealRecord(reader);
    checkSaturationTable(reader, values, "water");
    fluidOf(reader).waterOilTable.loadRows(values);
}

void readSgof(SimulatorInputReader& reader)
{
    const std::vector<double> values = readRealRecord(reader);
    checkSaturationTable(reader, values, "gas");
    fluidOf(reader).gasOilTable.loadRows(values);
}

void readCorey(SimulatorInputReader& reader)
{
    requireModelBefore("COREY");
    FluidData& fluid = fluidOf(reader);
    const std::vector<double> record = readRealRecord(reader);
    std::vector<double>& p = fluid.coreyParameters;
    if (p.size() < 12) p.resize(12, 0.0);
    overwriteFront(p, record);
    requireParameterCount(record.size(), "COREY", 5, &reader.stream);
    checkPositiveInput(p, &reader.stream);

    if (gasPhaseIndex < 0) {
        buildCoreyTable(fluid.waterOilTable, p, 0);
    } else {
        buildCoreyTable(fluid.gasOilTable, p, 0);
        if (p[6] != 0.0) buildCoreyTable(fluid.waterOilTable, p, 6);
    }
}

void readJfunc(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    const int cellCount = deckRegion(reader).grid.nb;
    std::vector<std::vector<std::string>> rows;
    reader.stream >> rows;

    static constexpr const char* kKeywordError = "Input JFUNC keyword error!\n";
    static constexpr const char* kWaterOilError = "Input water-oil J-function scaling parameters error!\n";
    static constexpr const char* kGasOilError = "Input gas-oil J-function scaling parameters error!\n";
    if (rows.size() < 2) fatalErrorOnStandardOutput(kKeywordError, kExitInputError);
    static constexpr const char* kFirstInputError =
        "The first input of JFUNC keyword should be either WATER, GAS, or BOTH, terminated by a slash(/) !\n";
    if (rows[0].size() != 1) fatalErrorOnStandardOutput(kFirstInputError, kExitInputError);

    const std::string& phase = rows[0][0];
    std::size_t k = 0;
    if (phase == "WATER") {
        fluid.jfuncGiven = true;
        fluid.jfuncPhase = "WATER";
        readJfuncScaling(reader, rows[1], fluid.jfuncWaterOil, cellCount, kWaterOilError);
        k = 2;
    } else if (phase == "GAS") {
        fluid.jfuncGiven = true;
        fluid.jfuncPhase = "GAS";
        readJfuncScaling(reader, rows[1], fluid.jfuncGasOil, cellCount, kGasOilError);
        k = 2;
    } else if (phase == "BOTH" || isDefaultWord(phase)) {
        fluid.jfuncGiven = true;
        fluid.jfuncPhase = "BOTH";
        if (rows.size() < 3) fatalErrorOnStandardOutput(kKeywordError, kExitInputError);
        readJfuncScaling(reader, rows[1], fluid.jfuncWaterOil, cellCount, kWaterOilError);
        readJfuncScaling(reader, rows[2], fluid.jfuncGasOil, cellCount, kGasOilError);
        k = 3;
    } else {
        fatalErrorOnStandardOutput(kFirstInputError, kExitInputError);
    }

    if (rows.size() > k + 1) fatalErrorOnStandardOutput(kKeywordError, kExitInputError);
    if (rows.size() == k) return;

    // The exponents row: porosity power, permeability power, [direction].
    // A row whose tokens all vanish ("0*", "2*3*4") gives no porosity power.
    const std::vector<std::string>& last = rows[k];
    if (last.empty() || !parseRealToken(last[0], fluid.jfuncPorosityPower, true, true))
        fatalErrorOnStandardOutput("Input the power of porosity term error!\n", kExitInputError);
    // A row of one word has no permeability power to read.
    if (last.size() < 2 || !parseRealToken(last[1], fluid.jfuncPermeabilityPower, true, true))
        fatalErrorOnStandardOutput("Input the power of permeability term error!\n", kExitInputError);
    if (last.size() > 3) fatalErrorOnStandardOutput("Input JFUNC keywork error!\n", kExitInputError);
    if (last.size() == 3) {
        const std::string& dir = last[2];
        if (dir == "X" || dir == "Y" || dir == "Z" || dir == "XZ" || dir == "YZ" || dir == "XYZ")
            fluid.jfuncDirection = dir;
        else if (!(dir == "XY" || isDefaultWord(dir)))
            fatalErrorOnStandardOutput("Input the permeability direction error!\n", kExitInputError);
    }
}

// ---- Black-oil phase data ---------------------------------------------------

void readDensity(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    std::vector<double> v{fluid.oilPvt.surfaceDensity, fluid.waterPvt.surfaceDensity,
                          fluid.gasPvt.surfaceDensity};
    reader.stream >> v;
    fluid.oilPvt.setProperty("SurfaceDensity", v[0]);
    fluid.gasPvt.setProperty("SurfaceDensity", v[2]);
    fluid.waterPvt.setProperty("SurfaceDensity", v[1]);
}

// The PVT tables are looked up by pressure, which must rise from row to row;
// the oil table is also searched by its gas-oil ratio (the bubble point of
// a cell's oil), which must not fall.
void readPvdo(SimulatorInputReader& reader)
{
    requireModelBefore("PVDO");
    const std::vector<double> values = readRealRecord(reader);
    refusePartialRow(reader, values, 3);
    refuseUnsortedColumn(reader, values, 3, {0, "pressure"}, true);
    fluidOf(reader).oilPvt.setTable(values, "PVDO");
}

void readPvto(SimulatorInputReader& reader)
{
    requireModelBefore("PVTO");
    const std::vector<double> values = readRealRecord(reader);
    refusePartialRow(reader, values, 4);
    refuseUnsortedColumn(reader, values, 4, {1, "pressure"}, true);
    refuseUnsortedColumn(reader, values, 4, {0, "gas-oil ratio"}, false);
    fluidOf(reader).oilPvt.setTable(values, "PVTO");
}

void readPvdg(SimulatorInputReader& reader)
{
    requireModelBefore("PVDG");
    const std::vector<double> values = readRealRecord(reader);
    refusePartialRow(reader, values, 3);
    refuseUnsortedColumn(reader, values, 3, {0, "pressure"}, true);
    fluidOf(reader).gasPvt.setTable(values, "PVDG");
}

void readPvtg(SimulatorInputReader& reader)
{
    requireModelBefore("PVTG");
    const std::vector<double> values = readRealRecord(reader);
    refusePartialRow(reader, values, 4);
    refuseUnsortedColumn(reader, values, 4, {0, "pressure"}, true);
    fluidOf(reader).gasPvt.setTable(values, "PVTG");
}

void readPvtw(SimulatorInputReader& reader)
{
    requireModelBefore("PVTW");
    const std::vector<double> values = readRealRecord(reader);
    // The water table takes all five constants from the record.
    requireParameterCount(values.size(), "PVTW", 5, &reader.stream);
    fluidOf(reader).waterPvt.setTable(values, "PVTW");
}

void readScond(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    std::vector<double> v{fluid.pres_sc, fluid.temp_sc, fluid.grav};
    reader.stream >> v;
    checkPositiveInput(v, &reader.stream);
    fluid.pres_sc = v[0];
    fluid.temp_sc = v[1];
    fluid.grav = v[2];
}

// ---- Components and equation of state ---------------------------------------

void readComps(SimulatorInputReader& reader)
{
    std::vector<std::string> words;
    reader.stream >> words;
    fluidOf(reader).componentNames = std::move(words);
}

void readWosys(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    region.fluid.nc = 2;
    region.fluid.np = 2;
    const int n = checkedCount(2 * static_cast<std::int64_t>(region.grid.nb), "WOSYS: 2 * nb");
    region.grid.ZMF.assign(static_cast<std::size_t>(n), 1.0);
}

void readEos(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    std::vector<std::string> words;
    reader.stream >> words;
    requireParameterCount(words, "EOS", 1, &reader.stream);

    const std::string& type = words[0];
    if (type == "RK") fluid.components.eosType = kRedlichKwongEos;
    else if (type == "SRK") fluid.components.eosType = kSoaveRedlichKwongEos;
    else if (type == "PR") fluid.components.eosType = kPengRobinsonEos;
    else {
        fatalError(kExitInputError, "EOS type is specified incorrectly. Please use RK, SRK or PR.\n");
    }
    fluid.components.nc = fluid.nc;

    if (words.size() > 1 && !parseRealToken(words[1], fluid.eosTolerance, true, true)) {
        fatalError(kExitInputError, "EOS tolerance is specified incorrectly. Exit...\n");
    }
    if (words.size() > 2 && !parseRealToken(words[2], fluid.eosSsiTolerance, true, true)) {
        fatalError(kExitInputError, "EOS SSI tolerance is specified incorrectly. Exit...\n");
    }
    if (words.size() > 3 && !parseIntToken(words[3], fluid.eosMaxIterations, true, true)) {
        fatalError(kExitInputError, "EOS maximum iterations number is specified incorrectly. Exit...\n");
    }
}

void readZcrit(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    ComponentData& cd = fluid.components;
    if (cd.pcrit.empty() || cd.tcrit.empty()) {
        fatalError(kExitInputError, "PCRIT and TCRIT keywords need to specified before ZCRIT. \n");
    }
    reader.stream >> cd.zcrit;
    const int nc = fluid.nc;
    readKeywordArray(cd.zcrit, nc, &reader.stream);

    // Every component needs its critical temperature and a positive critical
    // pressure: the critical volume divides by it.
    const std::size_t n = nc > 0 ? static_cast<std::size_t>(nc) : 0;
    if (cd.pcrit.size() < n || cd.tcrit.size() < n) {
        fatalError(kExitInputError, "ZCRIT keyword: PCRIT and TCRIT must give a value for each of the ", nc,
                   " components (PCRIT gives ", static_cast<int>(cd.pcrit.size()), ", TCRIT gives ",
                   static_cast<int>(cd.tcrit.size()), "). Exit...\n");
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!(cd.pcrit[i] > 0.0)) {
            fatalError(kExitInputError, "ZCRIT keyword: the critical pressure of component ", static_cast<int>(i + 1),
                       " is ", cd.pcrit[i], "; it must be greater than zero. Exit...\n");
        }
    }

    cd.vcrit.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        cd.vcrit[i] = cd.zcrit[i] * kCriticalVolumeGasConstant * cd.tcrit[i] / cd.pcrit[i];
    cd.nc = nc;
}

void readBic(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    const std::vector<double> values = readRealRecord(reader);
    const std::int64_t nc = fluid.nc;
    const std::int64_t expected = nc * (nc - 1) / 2;
    if (static_cast<std::int64_t>(values.size()) != expected) {
        fatalError(kExitInputError, "BIC is specified incorrectly. You need to identify ",
                   static_cast<long long>(expected), "entries.\n");
    }
    const std::size_t n = static_cast<std::size_t>(nc);
    std::vector<double>& bic = fluid.components.bic;
    bic.assign(n * n, 0.0);
    std::size_t next = 0;
    for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            bic[i * n + j] = values[next];
            bic[j * n + i] = values[next];
            ++next;
        }
    }
    fluid.components.nc = fluid.nc;
}

void readDiffuse(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    region.controls.diffusion = true;
    const int n = checkedCount(static_cast<std::int64_t>(region.fluid.np) * region.fluid.nc, "DIFFUSE: np * nc");
    std::vector<double>& d = region.fluid.diffusionCoefficients;
    d.assign(static_cast<std::size_t>(n), 0.0);
    reader.stream >> d;
    checkPositiveInput(d, &reader.stream);
}

void readKvalmeth(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    std::istream& in = reader.stream.input();
    double leading[10];
    for (int i = 0; i < 10; ++i) {
        // Ten plain numbers straight from the stream; a word, a default
        // marker or the record's end in their place is refused.
        if (!readStreamReal(in, leading[i])) {
            fatalError(kExitInputError, "KVALMETH keyword: value ", i + 1,
                       " is not a number; ten numbers are expected. Exit...\n");
        }
    }
    checkPositiveInput(std::vector<double>(leading, leading + 10), &reader.stream);
    fluid.setKvalueSettings(std::span<const double, 10>(leading, 10));
    reader.stream >> fluid.kvalueData;
}

// ---- Compositional-space tabulation -----------------------------------------

void readCsat(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    FluidData& fluid = region.fluid;
    std::vector<double>& p = fluid.csatParameters;
    if (p.size() < 13) p.resize(13, 0.0);
    const double temperature = region.grid.TEMP.empty() ? -1.0 : region.grid.TEMP[0];
    p[4] = temperature;
    p[5] = temperature;
    const std::vector<double> record = readRealRecord(reader);
    overwriteFront(p, record);
    requireParameterCount(record.size(), "CSAT", 4, &reader.stream);
    checkPositiveInput(p, &reader.stream);
    fluid.isCSAT = true;
    fluid.fillCsatSettings();
}

void readAcspSimplexes(SimulatorInputReader& reader)
{
    FluidData& fluid = fluidOf(reader);
    std::vector<int> values;
    reader.stream >> values;
    const int k = fluid.nc - fluid.np + 1;
    if (k < 1) {
        fatalError(kExitInputError, "ACSP_SIMPLEXES keyword: a simplex has NC - NP + 1 = ", k,
                   " vertices (NC = ", fluid.nc, ", NP = ", fluid.np, "); it must have at least 1. Exit...\n");
    }
    const std::size_t size = static_cast<std::size_t>(k);
    for (std::size_t first = 0; first + size <= values.size(); first += size)
        fluid.simplexTable.emplace_back(values.begin() + first, values.begin() + first + size);
}

void addFluidKeywords(DeckKeywordList& list)
{
    list.add("COMPS", readComps);
    list.add("COREY", readCorey);
    list.add("JFUNC", readJfunc);
    list.add("WOSYS", readWosys);
    list.add("DENSITY", readDensity);
    list.add("SGOF", readSgof);
    list.add("SWOF", readSwof);
    list.add("PVDO", readPvdo);
    list.add("PVTO", readPvto);
    list.add("PVTG", readPvtg);
    list.add("PVDG", readPvdg);
    list.add("PVTW", readPvtw);
    list.add("SCOND", readScond);
    list.add("CSAT", readCsat);
    list.add("ACSP_SIMPLEXES", readAcspSimplexes);
    list.add("KVALMETH", readKvalmeth);
    list.add("EOS", readEos);
    list.add("PCRIT", readComponentArray<&ComponentData::pcrit>);
    list.add("TCRIT", readComponentArray<&ComponentData::tcrit>);
    list.add("ACF", readComponentArray<&ComponentData::acf>);
    list.add("MW", readComponentArray<&ComponentData::mw>);
    list.add("ZCRIT", readZcrit);
    list.add("VCRIT", readComponentArray<&ComponentData::vcrit>);
    list.add("BIC", readBic);
    list.add("DIFFUSE", readDiffuse);
    list.add("SSHIFT", readComponentArray<&ComponentData::sshift>);
}
