/*
 * Reads the well keywords of the deck into the well options of the working region. Each reader
 * takes its records from the reader's stream, checks the row length before indexing, converts the
 * tokens and ends the run on bad input. Wells are created by WELSPECS, and the COMPDAT, control,
 * stream and segment readers look them up by name, so WELSPECS has to come first. WELSEGS also
 * needs the perforations of COMPDAT. Grid sizes and the component count are taken from the same
 * region and must be set before the keywords that use them.
 */
#include "Input/WellKeywords.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Common/ChoiceRefusal.h"
#include "Common/FatalError.h"
#include "Common/Logger.h"
#include "Layout/PhaseIndices.h"
#include "Input/TokenConversion.h"

namespace {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// The record of `name` in the working region, or the end of the run with
// "<keyword> keyword: Well <name> has not been specified in WELSPECS.".
WellSpecRecord& knownWell(SimulatorInputReader& reader, const char* keyword, const std::string& name)
{
    auto& specs = deckRegion(reader).wellOptions.wellSpecs;
    auto it = specs.find(name);
    if (it == specs.end()) {
        fatalError(kExitInputError, keyword, " keyword: Well ", name, " has not been specified in WELSPECS. Exit...\n");
    }
    return it->second;
}

// Conversions that end the run with "<prefix><name><suffix>" after the
// converter's own line.
struct WellMessage {
    const char* prefix;
    // A reference, so the string has to outlive the message object; the callers pass locals or
    // well names that stay alive through the call.
    const std::string& name;
    const char* suffix;
};

// Both flags go straight to the converter: the first decides whether a default marker is accepted,
// the second whether negative values are refused.
void readInt(const std::string& token, int& target, bool allowDefault, bool nonNegative, const WellMessage& m)
{
    if (!parseIntToken(token, target, allowDefault, nonNegative))
        fatalError(kExitInputError, m.prefix, m.name, m.suffix);
}

void readReal(const std::string& token, double& target, bool allowDefault, bool nonNegative, const WellMessage& m)
{
    if (!parseRealToken(token, target, allowDefault, nonNegative))
        fatalError(kExitInputError, m.prefix, m.name, m.suffix);
}

// 0-based full-grid index of the 1-based cell (i, j, k).
int fullGridCell(const GridData& g, int i, int j, int k)
{
    // The products are formed in 64 bits so that large grids do not overflow halfway. In a grid
    // with nx = 10 and ny = 5, cell (3, 2, 4) becomes 2 + 10 + 150 = 162.
    const std::int64_t nx = g.nx, ny = g.ny;
    return static_cast<int>((i - 1) + (j - 1) * nx + (k - 1) * nx * ny);
}

bool inRange(int v, int n) { return v >= 1 && v <= n; }

// Refuses the cells (i, j, k1 ... k2) that lie outside the grid; layers are
// checked only when the range is not empty.  `owner` names the well or
// record in the message.
void checkCells(const GridData& g, const char* keyword, const std::string& owner, int i, int j, int k1, int k2)
{
    int badK = 0;
    bool bad = !inRange(i, g.nx) || !inRange(j, g.ny);
    if (k1 <= k2) {
        if (!inRange(k1, g.nz)) {
            bad = true;
            badK = k1;
        } else if (!inRange(k2, g.nz)) {
            bad = true;
            badK = k2;
        } else {
            badK = k1;
        }
    } else {
        badK = k1;
    }
    if (!bad) return;
    // The owner text runs straight into the word "cell", so a caller that passes one ends it with
    // a space.
    fatalError(kExitInputError, keyword, " keyword: ", owner, "cell ", i, " ", j, " ", badK,
               " lies outside the grid of ", g.nx, " x ", g.ny, " x ", g.nz, " cells. Exit...\n");
}

}  // namespace

// ---- Option-word parsers ----------------------------------------------------

void parseWellStatus(const std::string& word, int& status)
{
    // The words are compared exactly, including case.
    if (word == "OPEN") {
        status = WellStatus::kOpen;
    } else if (word == "SHUT") {
        status = WellStatus::kShut;
    } else {
        refuseChoice(word, RefusalHeading::Colon, {"OPEN\n", "SHUT\n"});
    }
}

void parsePerforationDirection(const std::string& word, int& direction)
{
    static constexpr DeckOptionWord options[] = {{"X", CompletionRecord::kDirectionX},
                                                 {"Y", CompletionRecord::kDirectionY},
                                                 {"Z", CompletionRecord::kDirectionZ}};
    parseOptionWord(word, options, direction);
}

// LRAT and RESV are recognised here as words, yet readWconprod then refuses them with a message of
// its own that names the well.
void parseProducerControl(const std::string& word, int& code)
{
    static constexpr DeckOptionWord options[] = {{"BHP", kBhpControl},         {"GRAT", kGasRateControl},
                                                 {"ORAT", kOilRateControl},    {"WRAT", kWaterRateControl},
                                                 {"LRAT", kLiquidRateControl}, {"RESV", kReservoirRateControl}};
    parseOptionWord(word, options, code);
}

void parseInjectedPhase(const std::string& word, int& phase)
{
    static constexpr DeckOptionWord options[] = {{"WATER", InjectedFluid::kWater},
                                                 {"GAS", InjectedFluid::kGas},
                                                 {"STEAM-GAS", InjectedFluid::kSteamGas},
                                                 {"OIL", InjectedFluid::kOil}};
    parseOptionWord(word, options, phase);
}

void parseInjectorControl(const std::string& word, int phase, int& code)
{
    // The code of RATE is the rate control of the injected phase.
    int rateCode = code;
    // The phase has to be parsed before this call. A phase outside the four leaves rateCode at the
    // code passed in.
    switch (phase) {
    case InjectedFluid::kWater: rateCode = kWaterRateControl; break;
    case InjectedFluid::kGas:
    case InjectedFluid::kSteamGas: rateCode = kGasRateControl; break;
    case InjectedFluid::kOil: rateCode = kOilRateControl; break;
    default: break;
    }
    // This table cannot be static like the others, because the code for RATE depends on the phase
    // of the current row.
    const DeckOptionWord options[] = {{"BHP", kBhpControl}, {"RATE", rateCode}};
    parseOptionWord(word, options, code);
}

// One word sets two values, which is why this parser searches its own table. In terms, A counts 1
// and V counts 2, so HFAV gives 3; friction is 1 for each word containing F.
void parsePressureDropTerms(const std::string& word, int& terms, int& friction)
{
    struct Entry {
        const char* word;
        int terms;
        int friction;
    };
    static const Entry entries[] = {{"H", 0, 0}, {"HF", 0, 1}, {"HFA", 1, 1}, {"HFV", 2, 1}, {"HFAV", 3, 1}};
    for (const Entry& e : entries) {
        if (word == e.word) {
            terms = e.terms;
            friction = e.friction;
            return;
        }
    }
    refuseChoice(word, RefusalHeading::Capitalised, {"\tH\n", "\tHF\n", "\tHFA\n", "\tHFV\n", "\tHFAV\n"});
}

void parseSegmentFlowModel(const std::string& word, int& model)
{
    if (word == "HO") {
        model = SegmentData::kHomogeneousFlow;
    } else if (word == "DF") {
        model = SegmentData::kDriftFluxFlow;
    } else {
        refuseChoice(word, RefusalHeading::Capitalised, {"\tHO\n", "\tDF\n"});
    }
}

void parseSegmentAccumulation(const std::string& word, int& mode)
{
    if (word == "NOACCU") {
        mode = SegmentData::kNoAccumulation;
    } else if (word == "ACCU") {
        mode = SegmentData::kAccumulation;
    } else {
        refuseChoice(word, RefusalHeading::Capitalised, {"\tNOACCU\n", "\tACCU\n"});
    }
}

// Unlike the parsers above, this one reports a bad word and returns false, which lets
// readSegmentRows end the run with a message that names the well.
bool parseSegmentFlowPath(const std::string& word, int& path)
{
    if (word == "TUBING") {
        path = SegmentRecord::kTubing;
        return true;
    }
    if (word == "ANNULUS") {
        path = SegmentRecord::kAnnulus;
        return true;
    }
    writeChoiceRefusal(word, RefusalHeading::Capitalised, {"\tTUBING\n", "\tANNULUS\n"});
    return false;
}

// The phase indices are read at the time of the call, so the table is rebuilt each time. An index
// can be negative for a phase that the fluid model lacks, and readPseudowells checks for that.
void parsePhaseIndex(const std::string& word, int& index)
{
    const DeckOptionWord options[] = {{"WATER", waterPhaseIndex}, {"GAS", gasPhaseIndex}, {"OIL", oilPhaseIndex}};
    parseOptionWord(word, options, index);
}

bool parseRateConditions(const std::string& word)
{
    if (word == "STC" || word == "STANDARD_CONDITIONS") return true;
    if (word == "RC" || word == "RESERVOIR_CONDITIONS") return false;
    // No return follows, so this function relies on refuseChoice not coming back.
    refuseChoice(word, RefusalHeading::Capitalised, {"\tSTC or STANDARD_CONDITIONS\n", "\tRC or RESERVOIR_CONDITIONS\n"});
}

// ---- Perforations -----------------------------------------------------------

CompletionRecord defaultPerforation()
{
    return CompletionRecord{};
}

// Status is left out on purpose of the comparison: rows that agree in the rest are the same
// perforation, and readCompdat then updates only its status. The real values must match exactly,
// so a changed skin makes a second perforation.
bool samePerforation(const CompletionRecord& a, const CompletionRecord& b)
{
    return a.ijk == b.ijk && a.wellIndex == b.wellIndex && a.diameter == b.diameter && a.skin == b.skin &&
           a.kh == b.kh && a.cell == b.cell && a.segment == b.segment && a.direction == b.direction;
}

// ---- WELSPECS ---------------------------------------------------------------

void readWelspecs(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    Table rows;
    reader.stream >> rows;
    for (const Row& row : rows) {
        WellSpecRecord spec;
        // The count is checked before row[0] to row[4] are touched; this order matters in each
        // reader, since the rows are indexed without further checks.
        requireParameterCount(row, "WELSPECS", 5, &reader.stream);
        spec.name = row[0];
        spec.secondName = row[1];
        const std::string& name = spec.name;
        int i = 0, j = 0;
        readInt(row[2], i, false, true, {"WELSPECS keyword: Well ", name, " I location is specified incorrectly. Exit...\n"});
        readInt(row[3], j, false, true, {"Well ", name, " J location is specified incorrectly. Exit...\n"});
        readReal(row[4], spec.refDepth, true, true,
                 {"WELSPECS keyword: Well ", name, " reference BHP depth is specified incorrectly. Exit...\n"});
        const GridData& g = region.grid;
        // Only the column is checked here, because WELSPECS gives no layer; the layers come with
        // COMPDAT.
        if (!inRange(i, g.nx) || !inRange(j, g.ny)) {
            fatalError(kExitInputError, "WELSPECS keyword: Well ", name, " location ", i, " ", j,
                       " lies outside the grid of ", g.nx, " x ", g.ny, " columns. Exit...\n");
        }
        spec.location = {i, j};
        // Naming a well again replaces its whole record, so perforations and controls read earlier
        // for it are lost. The name refers into spec, and the map entry is found before the
        // assignment moves spec away.
        region.wellOptions.wellSpecs[name] = std::move(spec);
    }
}

// ---- COMPDAT ----------------------------------------------------------------

void readCompdat(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    const GridData& g = region.grid;
    Table rows;
    reader.stream >> rows;
    for (const Row& row : rows) {
        // Five columns are required and the later ones are optional, each guarded by the row
        // length. Columns 7 and 12 are not read.
        requireParameterCount(row, "COMPDAT", 5, &reader.stream);
        const std::string& name = row[0];
        WellSpecRecord& well = knownWell(reader, "COMPDAT", name);
        const std::size_t n = row.size();
        constexpr const char* tail = " is specified incorrectly. Exit...\n";

        // Each row starts from a fresh record, so optional values never carry over from the row
        // before.
        CompletionRecord p = defaultPerforation();
        int k1 = 0, k2 = 0, s = 0, d = 0;
        readInt(row[1], p.ijk[0], false, true, {"COMPDAT keyword: I for well ", name, tail});
        readInt(row[2], p.ijk[1], false, true, {"COMPDAT keyword: J for well ", name, tail});
        readInt(row[3], k1, false, true, {"COMPDAT keyword: K1 for well ", name, tail});
        readInt(row[4], k2, false, true, {"COMPDAT keyword: K2 for well ", name, tail});
        if (n >= 6 && row[5] != "*") parseWellStatus(row[5], p.status);
        if (n >= 8) readReal(row[7], p.wellIndex, true, true, {"COMPDAT keyword: WI for well ", name, tail});
        if (n >= 9) readReal(row[8], p.diameter, true, true, {"COMPDAT keyword: Diameter for well ", name, tail});
        if (n >= 10) readReal(row[9], p.kh, true, true, {"COMPDAT keyword: Kh for well ", name, tail});
        if (n >= 11) readReal(row[10], p.skin, true, true, {"COMPDAT keyword: Skin for well ", name, tail});
        if (n >= 13) parsePerforationDirection(row[12], p.direction);
        // The deck counts segments from 1 and the record from 0. Without this column s stays 0,
        // the first segment; a deck value of 0 becomes -1, which WELSEGS later reports as not
        // specified.
        if (n >= 14) {
            int number = 0;
            readInt(row[13], number, false, true, {"COMPDAT keyword: Segment No. for well ", name, tail});
            s = number - 1;
        }
        if (n >= 15) readInt(row[14], d, false, true, {"COMPDAT keyword: Segment increment for well ", name, tail});

        // This has to precede the loop, since fullGridCell does no range check and would return an
        // index outside the grid or of another cell.
        checkCells(g, "COMPDAT", "Well " + name + " perforation ", p.ijk[0], p.ijk[1], k1, k2);

        for (int k = k1; k <= k2; ++k) {
            p.ijk[2] = k;
            p.cell = fullGridCell(g, p.ijk[0], p.ijk[1], k);
            // With segment number 3, an increment of 2 and K1 = 5, layer 7 gets 2 + 2 * 2 = 6,
            // which is segment 7 in the deck's counting.
            p.segment = s + (k - k1) * d;
            // Repeating a row opens or shuts existing perforations rather than adding them twice.
            auto same = std::find_if(well.completions.begin(), well.completions.end(),
                                     [&p](const CompletionRecord& c) { return samePerforation(c, p); });
            if (same != well.completions.end())
                same->status = p.status;
            else
                well.completions.push_back(p);
        }
        // The flag is raised for each row read, even when the layer range was empty or the row
        // repeated existing data.
        well.completionsChanged = true;
    }
}

// ---- WCONPROD, WCONINJE, WELLSTRE -------------------------------------------

namespace {

// Clears the targets and the control of a well before a control record.
void resetControls(WellSpecRecord& well, double bhp)
{
    well.oilRate = 0.0;
    well.gasRate = 0.0;
    well.waterRate = 0.0;
    well.injectionRate = 0.0;
    // This value stands when the control record defaults its BHP column: 100 for producers and
    // 6895 for injectors.
    well.targetBhp = bhp;
    well.controlMode = kNoControl;
    well.status = WellStatus::kOpen;
}

}  // namespace

// Each row replaces the previous control of its well completely. The reset must come first,
// because a default marker leaves a target as it is, and without the reset an old rate would
// survive.
void readWconprod(SimulatorInputReader& reader)
{
    Table rows;
    reader.stream >> rows;
    for (const Row& row : rows) {
        requireParameterCount(row, "WCONPROD", 9, &reader.stream);
        const std::string& name = row[0];
        WellSpecRecord& well = knownWell(reader, "WCONPROD", name);
        constexpr const char* tail = " is specified incorrectly. Exit...\n";

        resetControls(well, 100.0);
        well.wellType = kProducerSign;
        parseWellStatus(row[1], well.status);
        parseProducerControl(row[2], well.controlMode);
        if (well.controlMode == kLiquidRateControl || well.controlMode == kReservoirRateControl) {
            // No target is read for these controls and the wells cannot
            // apply them: the well would run on a zero rate target.
            fatalError(kExitInputError, "WCONPROD keyword: Control ", row[2], " of well ", name,
                       " is not supported; a producer is controlled by BHP, GRAT, ORAT or WRAT. Exit...\n");
        }
        // This must follow the parsing of the control word, which would otherwise set the mode
        // again. buildWellControls then lists only the shut entry for the well. An unsupported
        // control is refused above even when the well is shut.
        if (well.status == WellStatus::kShut) well.controlMode = kNoControl;
        readReal(row[3], well.oilRate, true, true, {"WCONPROD keyword: Oil target rate for well ", name, tail});
        readReal(row[4], well.waterRate, true, true, {"WCONPROD keyword: Water target rate for well ", name, tail});
        readReal(row[5], well.gasRate, true, true, {"WCONPROD keyword: Gas target rate for well ", name, tail});
        // The BHP sits in the ninth column, hence the required count of nine; columns 7 and 8 are
        // not read.
        readReal(row[8], well.targetBhp, true, true, {"WCONPROD keyword: Target BHP for well ", name, tail});
        well.controlsChanged = true;
    }
}

// Follows the same reset and parse order as readWconprod, with the injected phase read before the
// control word because the meaning of RATE depends on it.
void readWconinje(SimulatorInputReader& reader)
{
    Table rows;
    reader.stream >> rows;
    for (const Row& row : rows) {
        requireParameterCount(row, "WCONINJE", 7, &reader.stream);
        const std::string& name = row[0];
        WellSpecRecord& well = knownWell(reader, "WCONINJE", name);
        constexpr const char* tail = " is specified incorrectly. Exit...\n";

        resetControls(well, 6895.0);
        well.wellType = kInjectorSign;
        well.injectedFluid = InjectedFluid::kGas;
        // A negative temperature marks that none was given, and buildWellControls then falls back
        // to the temperature of the first cell. It is reset here so that a value from an earlier
        // row does not linger.
        well.injectionTemperature = -1.0;
        parseInjectedPhase(row[1], well.injectedFluid);
        parseWellStatus(row[2], well.status);
        parseInjectorControl(row[3], well.injectedFluid, well.controlMode);
        if (well.status == WellStatus::kShut) well.controlMode = kNoControl;
        double rate = 0.0;
        readReal(row[4], rate, true, true, {"WCONINJE keyword: Target rate for well ", name, tail});
        // Rates are positive in the deck and negative in the record: 1000 is stored as -1000.
        // buildWellControls tests this sign to see whether a BHP injector has a rate target.
        well.injectionRate = -rate;
        readReal(row[6], well.targetBhp, true, true, {"WCONINJE keyword: Target BHP for well ", name, tail});
        // The temperature column may be absent, but when present it must hold a number, since
        // defaults are not accepted here.
        if (row.size() >= 8)
            readReal(row[7], well.injectionTemperature, false, true,
                     {"WCONINJE keyword: Injection temperature for well ", name, tail});
        well.controlsChanged = true;
    }
}

void readWellstre(SimulatorInputReader& reader)
{
    // The component count fixes how many columns a row needs, so the fluid model has to be read
    // before this keyword.
    const int nc = deckRegion(reader).fluid.nc;
    Table rows;
    reader.stream >> rows;
    for (const Row& row : rows) {
        requireParameterCount(row, "WELLSTRE", nc + 1, &reader.stream);
        const std::string& name = row[0];
        WellSpecRecord& well = knownWell(reader, "WELLSTRE", name);
        // The clamp keeps a negative count from turning into a huge unsigned size. Old entries
        // need no clearing, as the loop overwrites all nc of them.
        well.injectionComposition.resize(static_cast<std::size_t>(std::max(nc, 0)), 0.0);
        // The fractions are stored as read; their sum is neither checked nor scaled here.
        for (int c = 0; c < nc; ++c)
            readReal(row[static_cast<std::size_t>(c) + 1], well.injectionComposition[static_cast<std::size_t>(c)],
                     false, true, {"WELLSTRE keyword: Z_inj ", name, " is specified incorrectly. Exit...\n"});
    }
}

// ---- WELSEGS ----------------------------------------------------------------

namespace {

// Floor of a segment's length in its inclination (a segment of no length
// counts as vertical).
constexpr double kShortestSegmentLength = 1e-12;

// The message of WELSEGS rows of `name` that cannot be read: `rows` is
// "Segments" or "Connections".
std::string undefinedRows(const std::string& name, const char* rows)
{
    return "Problems in WELLSEGS keyword for well " + name + ": " + rows + " not properly defined\n";
}

// Every perforation must feed one of the well's n segments.
void checkPerforationSegments(const WellSpecRecord& well, int n)
{
    // Segment indices are 0-based, so 0 to n - 1 are accepted. The first offending perforation
    // ends the run and is quoted by its cell.
    for (const CompletionRecord& c : well.completions) {
        const char* what = nullptr;
        if (c.segment < 0)
            what = " is not specified. Exit...\n";
        else if (c.segment >= n)
            what = " is greater than total number of segments. Exit...\n";
        if (what == nullptr) continue;
        fatalError(kExitInputError, "WELSEGS: Segment number for perforation ", c.ijk[0], " ", c.ijk[1], " ", c.ijk[2],
                   what);
    }
}

// The one segment of a well whose WELSEGS gives no segment rows: at the
// reference depth, or at the depth of the first perforation's cell.
void singleSegment(const InputRegion& region, WellSpecRecord& well)
{
    double depth = well.refDepth;
    // Written as a negated comparison so that NaN is treated like a missing depth too.
    if (!(depth > kNoReferenceDepth)) {
        // front() needs at least one perforation, which readWelsegs has ensured before it calls
        // this function.
        const int cell = well.completions.front().cell;
        const std::vector<double>& depths = region.grid.DEPTH;
        if (cell < 0 || static_cast<std::size_t>(cell) >= depths.size()) {
            fatalError(kExitInputError, "WELSEGS keyword: Well ", well.name,
                       " has no reference depth and no DEPTH value for the cell of its first perforation. Exit...\n");
        }
        depth = depths[static_cast<std::size_t>(cell)];
    }
    SegmentRecord seg;
    seg.length = 0.001;
    seg.depth = depth;
    seg.flowPath = SegmentRecord::kTubing;
    seg.diameter = 0.004;
    seg.roughness = 0.0;
    seg.outerDiameter = 0.0;
    seg.temperature = 273.15;
    seg.auxiliaryValue = 0.0;
    // Half of pi, the angle readSegmentRows gets from acos(0) for a segment whose depth does not
    // change along its length.
    seg.inclination = 1.5707963267948966;
    // Replaces the nodes left by an earlier WELSEGS of the same well with this single one.
    well.segments.nodes.assign(1, seg);
}

// Values of a segment row that a default marker takes from the row before.
struct SegmentRowValues {
    int first = 0;
    int last = 0;
    double length = 0.0;
    double depth = 0.0;
    double step = 0.0;
    double diameter = 0.0;
    double roughness = 0.0;
};

// The nodes must already be resized to n, because rows write into them by index. Where rows
// overlap, the later one wins.
void readSegmentRows(const Table& rows, WellSpecRecord& well, int n)
{
    const std::string& name = well.name;
    std::vector<SegmentRecord>& nodes = well.segments.nodes;
    // Declared outside the loop so that a default marker, which leaves its target untouched, picks
    // up the value of the previous row.
    SegmentRowValues v;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        if (row.size() < 7) fatalError(kExitInputError, undefinedRows(name, "Segments"));
        // The first row has no row before it to take a default from.
        const bool dflt = r > 0;
        if (!parseIntToken(row[0], v.first, dflt, true) || !parseIntToken(row[1], v.last, dflt, true) ||
            !parseRealToken(row[2], v.length, dflt, true) || !parseRealToken(row[3], v.depth, dflt, true) ||
            !parseRealToken(row[4], v.step, dflt, true) || !parseRealToken(row[5], v.diameter, dflt, true) ||
            !parseRealToken(row[6], v.roughness, dflt, true))
            fatalError(kExitInputError, undefinedRows(name, "Segments"));
        // These four start afresh in each row, so a default in columns 9 to 11 means the value set
        // here and not that of the row before.
        int path = SegmentRecord::kTubing;
        double outer = 0.0, temperature = 273.15, auxiliary = 0.0;
        if (row.size() >= 8 && !parseSegmentFlowPath(row[7], path))
            fatalError(kExitInputError, undefinedRows(name, "Segments"));
        if ((row.size() >= 9 && !parseRealToken(row[8], outer, true, true)) ||
            (row.size() >= 10 && !parseRealToken(row[9], temperature, true, true)) ||
            (row.size() >= 11 && !parseRealToken(row[10], auxiliary, true, true)))
            fatalError(kExitInputError, undefinedRows(name, "Segments"));
        // A row with an empty range sets no segment, yet its values stay in v and still serve as
        // defaults for the next row.
        if (v.first > v.last) continue;
        // As first does not exceed last here, checking the two ends covers the whole range and
        // keeps the index into nodes valid.
        if (v.first < 1 || v.last > n) {
            fatalError(kExitInputError, "WELSEGS keyword: Segment row ", v.first, " ", v.last, " of well ", name,
                       " names segments outside 1 to ", n, ". Exit...\n");
        }
        // An annulus needs an outer diameter beyond its inner one: its flow
        // area and hydraulic diameter would not be positive otherwise.
        if (path == SegmentRecord::kAnnulus && !(outer > v.diameter)) {
            fatalError(kExitInputError, "WELSEGS keyword: Segment row ", v.first, " ", v.last, " of well ", name,
                       " is an annulus whose outer diameter ", outer, " does not exceed its inner diameter ",
                       v.diameter, ". Exit...\n");
        }
        // The angle from the vertical: a length of 10 with a depth step of 5 gives acos(0.5),
        // about 1.047. The cap at 1 keeps acos defined when the step exceeds the length, and the
        // floor avoids dividing by zero.
        const double inclination = std::acos(std::min(1.0, v.step / std::max(v.length, kShortestSegmentLength)));
        for (int l = v.first - 1; l <= v.last - 1; ++l) {
            SegmentRecord& seg = nodes[static_cast<std::size_t>(l)];
            seg.length = v.length;
            seg.diameter = v.diameter;
            seg.roughness = v.roughness;
            seg.flowPath = path;
            seg.outerDiameter = outer;
            seg.temperature = temperature;
            seg.auxiliaryValue = auxiliary;
            // The depth in the row belongs to its first segment. Segments 2 to 4 with depth 1000
            // and step 5 lie at 1000, 1005 and 1010.
            seg.depth = v.depth + (l - (v.first - 1)) * v.step;
            seg.inclination = inclination;
        }
    }
}

// Turns deck segment numbers into 0-based node pairs, with deck number 0 becoming -1. Earlier
// pairs of the well are dropped first, so a repeated keyword does not add to them.
void readConnectionRows(const Table& rows, WellSpecRecord& well, int n)
{
    const std::string& name = well.name;
    auto& pairs = well.segments.nodePairs;
    pairs.clear();
    if (rows.empty()) {
        // Without rows the segments form one chain starting at -1: for n = 3 the pairs are (-1,
        // 0), (0, 1) and (1, 2).
        for (int i = 0; i < n; ++i) pairs.emplace_back(i - 1, i);
        return;
    }
    int first = 0, last = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        if (row.size() < 2) fatalError(kExitInputError, undefinedRows(name, "Connections"));
        const bool dflt = r > 0;
        // The step is reset in each row and does not carry over, unlike first and last.
        int step = 0;
        if (!parseIntToken(row[0], first, dflt, true) || !parseIntToken(row[1], last, dflt, true) ||
            (row.size() >= 3 && !parseIntToken(row[2], step, true, false)))
            fatalError(kExitInputError, undefinedRows(name, "Connections"));
        // Kept in 64 bits so that subtracting and stepping cannot overflow for large deck numbers.
        const std::int64_t a = std::int64_t{first} - 1, b = std::int64_t{last} - 1;
        // Without a step the row is one direct connection: 1 4 gives the single pair (0, 3).
        std::int64_t s = step != 0 ? step : b - a;
        if (s == 0) {
            fatalError(kExitInputError, "WELSEGS keyword: Connection row ", first, " ", last, " of well ", name,
                       " connects a segment to itself. Exit...\n");
        }
        // Every pair moves both members by s towards b, so the row ends
        // after at most |b - a| / |s| + 1 pairs; each pair is checked first.
        for (std::int64_t p = a, q = a + s; s * (q - b) <= 0; p += s, q += s) {
            // Checking both members before the pair is stored also ends a very long row at its
            // first bad number, before the list can grow large.
            for (std::int64_t m : {p, q}) {
                if (m < -1 || m > n - 1) {
                    fatalError(kExitInputError, "WELSEGS keyword: Connection row ", first, " ", last, " of well ", name,
                               " names segment ", m + 1, " outside 0 to ", n, ". Exit...\n");
                }
            }
            pairs.emplace_back(static_cast<int>(p), static_cast<int>(q));
        }
    }
}

}  // namespace

// Reads three records in a fixed order: the head line, the segment rows and the connection rows.
// Empty segment rows select the single default segment, and empty connection rows select the plain
// chain.
void readWelsegs(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    Row head;
    reader.stream >> head;
    requireParameterCount(head, "WELSEGS", 1, &reader.stream);
    const std::string& name = head[0];
    WellSpecRecord& well = knownWell(reader, "WELSEGS", name);
    if (well.completions.empty()) {
        fatalError(kExitInputError, "WELSEGS: Keyword should be specified after COMPDAT keyword for well ", name,
                   " . Exit...\n");
    }
    SegmentData& segs = well.segments;
    segs.hasSegments = true;
    // Columns 2 to 5 of the head are not read here. An absent option leaves the setting that the
    // well already has.
    if (head.size() >= 6) parsePressureDropTerms(head[5], segs.pressureDropFlag1, segs.pressureDropFlag2);
    if (head.size() >= 7) parseSegmentFlowModel(head[6], segs.flowModel);
    if (head.size() >= 8) parseSegmentAccumulation(head[7], segs.accumulation);

    Table segmentRows;
    reader.stream >> segmentRows;
    int n = 1;
    // The connection record is still read after this branch, so the stream stays in step even for
    // a single segment.
    if (segmentRows.empty()) {
        checkPerforationSegments(well, 1);
        singleSegment(region, well);
    } else {
        const Row& lastRow = segmentRows.back();
        // The segment count is the last segment number of the final row, so that row has to reach
        // the highest segment. It cannot be a default, as the count is needed before the rows are
        // read.
        if (lastRow.size() < 2 || !parseIntToken(lastRow[1], n, false, true))
            fatalError(kExitInputError, undefinedRows(well.name, "Segments"));
        // Done before the nodes are resized. It also refuses n = 0, because the well has at least
        // one perforation and no segment index can then be valid.
        checkPerforationSegments(well, n);
        segs.nodes.resize(static_cast<std::size_t>(n));
        readSegmentRows(segmentRows, well, n);
    }

    Table connectionRows;
    reader.stream >> connectionRows;
    readConnectionRows(connectionRows, well, n);

    Logger::instance().channel(kBriefLevel) << "-- Well " << well.name << " has " << segs.nodes.size() << " nodes and "
                                  << segs.nodePairs.size() << " connections\n";
}

// ---- PSEUDOWELLS, WELL_RATES_AT ---------------------------------------------

void readPseudowells(SimulatorInputReader& reader)
{
    InputRegion& region = deckRegion(reader);
    const GridData& g = region.grid;
    const int nc = region.fluid.nc;
    // Pseudowells have no name, so the whole message goes into the prefix and this string fills
    // the name's place. It must live as long as bhpMessage, which refers to it.
    const std::string none;
    Table rows;
    reader.stream >> rows;
    for (const Row& row : rows) {
        // Four cell numbers, two reals and the phase word come before the nc fractions, which
        // makes nc + 7 columns.
        requireParameterCount(row, "PSEUDOWELLS", nc + 7, &reader.stream);
        int i = 0, j = 0, k1 = 0, k2 = 0;
        PseudoWellRecord rec;
        readInt(row[0], i, false, true, {"PSEUDOWELLS keyword: I is specified incorrectly. Exit...\n", none, ""});
        readInt(row[1], j, false, true, {"PSEUDOWELLS keyword: J is specified incorrectly. Exit...\n", none, ""});
        readInt(row[2], k1, false, true, {"PSEUDOWELLS keyword: K1 is specified incorrectly. Exit...\n", none, ""});
        readInt(row[3], k2, false, true, {"PSEUDOWELLS keyword: K2 is specified incorrectly. Exit...\n", none, ""});
        const WellMessage bhpMessage{"PSEUDOWELLS keyword: BHP is specified incorrectly. Exit...\n", none, ""};
        readReal(row[4], rec.bhp, false, true, bhpMessage);
        // The second real is the cell temperature.
        readReal(row[5], rec.bhp2, false, true, bhpMessage);
        parsePhaseIndex(row[6], rec.phase);
        // A known phase word can still map to a negative index when the model lacks that phase, so
        // this is tested apart from the spelling.
        if (rec.phase < 0) {
            fatalError(kExitInputError, "PSEUDOWELLS keyword: Phase ", row[6],
                       " is not a phase of the fluid model; MODEL must come before PSEUDOWELLS and include it."
                       " Exit...\n");
        }
        rec.composition.resize(static_cast<std::size_t>(std::max(nc, 0)));
        for (int c = 0; c < nc; ++c)
            readReal(row[static_cast<std::size_t>(c) + 7], rec.composition[static_cast<std::size_t>(c)], false, true,
                     {"PSEUDOWELLS keyword: Cell Composition is specified incorrectly. Exit...\n", none, ""});
        checkCells(g, "PSEUDOWELLS", none, i, j, k1, k2);
        // One record is stored for each layer, differing only in its cell: layers 3 to 5 give
        // three. Rows add to the list without a search for duplicates, unlike in COMPDAT.
        for (int k = k1; k <= k2; ++k) {
            rec.cell = fullGridCell(g, i, j, k);
            region.wellOptions.pseudoWells.push_back(rec);
        }
    }
}

void readWellRatesAt(SimulatorInputReader& reader)
{
    std::string word;
    // The keyword takes a single word and not a table of rows, and the choice applies to all wells
    // of the region.
    reader.stream >> word;
    deckRegion(reader).wellOptions.wellRateUseSTC = parseRateConditions(word);
}

// Ties each keyword to its reader. The order of these calls does not express the order needed in
// the deck, where WELSPECS precedes the keywords that look up a well.
void addWellKeywords(DeckKeywordList& list)
{
    list.add("COMPDAT", readCompdat);
    list.add("WELSPECS", readWelspecs);
    list.add("PSEUDOWELLS", readPseudowells);
    list.add("WCONPROD", readWconprod);
    list.add("WCONINJE", readWconinje);
    list.add("WELLSTRE", readWellstre);
    list.add("WELL_RATES_AT", readWellRatesAt);
    list.add("WELSEGS", readWelsegs);
}
