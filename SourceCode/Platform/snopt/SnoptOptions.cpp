// Options of the SQP kit: the option table, the parser of option lines and
// the specs-file reader.  Options are stored in the caller's integer and
// real workspaces at fixed slots (SnoptWorkspace.h).

#include "SnoptWorkspace.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace snopt {

namespace {

// Decides both how the text after the option's words is read and which workspace takes the value:
// Real goes to rw, the other kinds to iw.
enum class Kind { Integer, Real, Flag, YesNo };

struct OptionSpec {
    const char* words;  // lower case, single blanks
    Kind kind;
    int slot;           // integer slot for Integer/Flag/YesNo, real slot for Real
    int flagValue;      // the value a Flag stores
};

// Words must be written exactly as normalized produces them, or no line will match. Opposite flags
// share a slot, so the later of "maximize" and "minimize" wins.
const OptionSpec kOptions[] = {
    {"maximize", Kind::Flag, kDirectionSlot, kMaximize},
    {"minimize", Kind::Flag, kDirectionSlot, kMinimize},
    {"major iterations limit", Kind::Integer, kMajorIterationsSlot, 0},
    {"minor iterations limit", Kind::Integer, kMinorIterationsSlot, 0},
    {"derivative option", Kind::Integer, kDerivativeOptionSlot, 0},
    {"derivative linesearch", Kind::Flag, kLinesearchSlot, 1},
    {"nonderivative linesearch", Kind::Flag, kLinesearchSlot, 0},
    {"hessian frequency", Kind::Integer, kHessianFrequencySlot, 0},
    {"minor print level", Kind::Integer, kMinorPrintLevelSlot, 0},
    {"major print level", Kind::Integer, kMajorPrintLevelSlot, 0},
    {"scale option", Kind::Integer, kScaleOptionSlot, 0},
    {"scale print", Kind::Flag, kScalePrintSlot, 1},
    {"solution", Kind::YesNo, kSolutionSlot, 0},
    {"system information", Kind::YesNo, kSystemInformationSlot, 0},
    {"verify level", Kind::Integer, kVerifyLevelSlot, 0},
    {"total real workspace", Kind::Integer, kTotalRealSlot, 0},
    {"total integer workspace", Kind::Integer, kTotalIntegerSlot, 0},
    {"total character workspace", Kind::Integer, kTotalCharacterSlot, 0},
    {"infinite bound", Kind::Real, kInfiniteBoundSlot, 0},
    {"major optimality tolerance", Kind::Real, kMajorOptimalitySlot, 0},
    {"major feasibility tolerance", Kind::Real, kMajorFeasibilitySlot, 0},
    {"minor feasibility tolerance", Kind::Real, kMinorFeasibilitySlot, 0},
    {"difference interval", Kind::Real, kDifferenceIntervalSlot, 0},
    {"central difference interval", Kind::Real, kCentralDifferenceSlot, 0},
};

// Lower case, comment ("*" onwards) removed, runs of blanks and tabs as one
// blank, no blank at either end.
std::string normalized(const char* text)
{
    std::string out;
    for (const char* c = text; *c != '\0' && *c != '*' && *c != '\n' && *c != '\r'; ++c) {
        const bool blank = *c == ' ' || *c == '\t';
        if (blank) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // values other than EOF.
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The option whose words begin the line (the longest such), and the rest of
// the line after them.
const OptionSpec* matchOption(const std::string& line, std::string& rest)
{
    const OptionSpec* best = nullptr;
    std::size_t bestLength = 0;
    for (const OptionSpec& o : kOptions) {
        const std::size_t k = std::strlen(o.words);
        if (line.compare(0, k, o.words) != 0) continue;
        // The words must end at a blank or at the end of the line, so "solutions yes" does not
        // match "solution".
        if (line.size() > k && line[k] != ' ') continue;
        if (k > bestLength) {
            best = &o;
            bestLength = k;
        }
    }
    // Skips the blank after the words: "major iterations limit 50" matches 22 characters, and the
    // rest from position 23 is "50". When nothing matches, rest is left alone.
    if (best != nullptr) rest = line.size() > bestLength ? line.substr(bestLength + 1) : std::string();
    return best;
}

// Accepts the text only if all of it is a decimal integer: "50" passes, while "50 60" and "1e3"
// fail at the first character left over. On failure value is unchanged.
bool wholeInteger(const std::string& text, int& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // errno catches numbers too large for long, and the range test catches those that fit a 64-bit
    // long but not an int.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Accepts the text only if strtod consumes all of it, so "1.5e-8" passes and "1d-6" fails at the
// "d".
bool wholeReal(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

} // namespace

// Clears the option slots of both workspaces, then writes the nonzero defaults and the marker that
// workspacesUsable looks for. Both arrays need at least kSlotCount entries. Calling it again
// discards options set earlier, and the unit slots return to 0.
void setDefaultOptions(int* iw, double* rw)
{
    for (int k = 0; k < kSlotCount; ++k) {
        iw[k] = 0;
        rw[k] = 0.0;
    }
    iw[kMarkerSlot] = kInitializedMarker;
    iw[kDirectionSlot] = kMinimize;
    iw[kMajorIterationsSlot] = 1000;
    iw[kMinorIterationsSlot] = 500;
    iw[kDerivativeOptionSlot] = 1;
    iw[kLinesearchSlot] = 1;
    iw[kHessianFrequencySlot] = 999999;
    iw[kMajorPrintLevelSlot] = 1;
    iw[kMinorPrintLevelSlot] = 1;
    iw[kScaleOptionSlot] = 1;
    iw[kSolutionSlot] = 1;
    iw[kVerifyLevelSlot] = 0;
    rw[kInfiniteBoundSlot] = 1e20;
    rw[kMajorOptimalitySlot] = 1e-6;
    rw[kMajorFeasibilitySlot] = 1e-6;
    rw[kMinorFeasibilitySlot] = 1e-6;
    rw[kDifferenceIntervalSlot] = 1.5e-8;
    rw[kCentralDifferenceSlot] = 6e-6;
}

// Parses one line and stores its value. A value that cannot be read gives false and leaves the
// workspaces as they were, because it is parsed into a local first.
bool applyOptionLine(const char* text, int* iw, double* rw)
{
    std::string rest;
    const OptionSpec* o = matchOption(normalized(text), rest);
    if (o == nullptr) return false;
    switch (o->kind) {
    case Kind::Flag:
        iw[o->slot] = o->flagValue;
        return true;
    case Kind::YesNo:
        if (rest != "yes" && rest != "no") return false;
        iw[o->slot] = rest == "yes" ? 1 : 0;
        return true;
    case Kind::Integer: {
        int v = 0;
        if (!wholeInteger(rest, v)) return false;
        iw[o->slot] = v;
        return true;
    }
    case Kind::Real: {
        double v = 0.0;
        if (!wholeReal(rest, v)) return false;
        rw[o->slot] = v;
        return true;
    }
    }
    return false;
}

// The value comes as an argument, so text after the option's words is refused: "Major iterations
// limit 50" fails here. Options of another kind are refused too, which keeps an integer from going
// to a slot number meant for rw.
bool applyIntegerOption(const char* text, int value, int* iw)
{
    std::string rest;
    const OptionSpec* o = matchOption(normalized(text), rest);
    if (o == nullptr || o->kind != Kind::Integer || !rest.empty()) return false;
    iw[o->slot] = value;
    return true;
}

bool applyRealOption(const char* text, double value, double* rw)
{
    std::string rest;
    const OptionSpec* o = matchOption(normalized(text), rest);
    if (o == nullptr || o->kind != Kind::Real || !rest.empty()) return false;
    rw[o->slot] = value;
    return true;
}

// Reads back through the same table that the option entries use. Text after the option's words is
// ignored, and value is untouched when the option is unknown.
bool storedOption(const char* option, const int* iw, const double* rw, double& value)
{
    std::string rest;
    const OptionSpec* o = matchOption(normalized(option), rest);
    if (o == nullptr) return false;
    if (o->kind == Kind::Real) value = rw[o->slot];
    else value = iw[o->slot];
    return true;
}

// Reads one Begin/End block and applies each option as it is met, so options before a bad line or
// a missing End stay set. The file is not closed or rewound: a further call goes on after the last
// line read.
int readSpecs(std::FILE* file, int* iw, double* rw)
{
    char buffer[4096];
    std::string line;
    bool begun = false;
    int errors = 0;
    // Whole lines of any length: a long line is read in pieces.
    const auto nextLine = [&]() {
        line.clear();
        while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
            line += buffer;
            // fgets keeps the newline, so a piece without one means that the line was longer than
            // the buffer or that the file has ended.
            if (!line.empty() && line.back() == '\n') return true;
        }
        // Returns a last line that has no newline at its end; false means that nothing was left to
        // read.
        return !line.empty();
    };
    while (nextLine()) {
        const std::string text = normalized(line.c_str());
        if (text.empty()) continue;
        if (!begun) {
            // Before Begin only these two words matter and other lines are skipped. "Endrun" here
            // means that there is no further block to read.
            if (text.compare(0, 6, "endrun") == 0) return kSpecsEndrunFirst;
            if (text.compare(0, 5, "begin") == 0) begun = true;
            continue;
        }
        // Two lines not understood give 134 + 2 = 136. The test looks at three letters only, so
        // "Endrun" also closes an open block.
        if (text.compare(0, 3, "end") == 0) return errors == 0 ? kSpecsRead : kSpecsEndrunFirst + errors;
        if (!applyOptionLine(text.c_str(), iw, rw)) ++errors;
    }
    return begun ? kSpecsEndMissing : kSpecsBeginMissing;
}

} // namespace snopt
