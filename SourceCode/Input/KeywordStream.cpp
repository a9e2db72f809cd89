#include "Input/KeywordStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <istream>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "Common/FatalError.h"
#include "Common/LargeArrays.h"
#include "Common/Logger.h"
#include "Common/ParallelLoop.h"
#include "Input/RealScan.h"

namespace {

constexpr int kEof = std::char_traits<char>::eof();


inline bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isLineEnd(int c) { return c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Whitespace as the C library's isspace in the classic locale.
inline bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Next character of `in`, extracted; eofbit set at the end of input.
inline int nextChar(std::streambuf* sb, std::istream& in)
{
    const int c = sb->sbumpc();
    if (c == kEof) in.setstate(std::ios::eofbit);
    return c;
}
// Next character of `in`, not extracted; eofbit set at the end of input.
inline int peekChar(std::streambuf* sb, std::istream& in)
{
    const int c = sb->sgetc();
    if (c == kEof) in.setstate(std::ios::eofbit);
    return c;
}

// Extracts characters up to and including the next line end, or to the end
// of input.  Returns false at the end of input.
bool skipRestOfLine(std::streambuf* sb, std::istream& in)
{
    for (;;) {
        const int c = nextChar(sb, in);
        if (c == kEof) return false;
        if (isLineEnd(c)) return true;
    }
}

// Decimal integer prefix as atoi reads it (repeat counts), saturated.
long long leadingDecimal(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > std::numeric_limits<int>::max()) v = std::numeric_limits<int>::max();
    }
    return negative ? -v : v;
}

// Calls emit(token, count) for the tokens that one delimiter-free part of a
// record gives: `count` copies of `token` (count 0 for a part of three or
// more '*'-separated runs, which gives no token).  A repeat is handed
// over as one call, so that nothing is formed before the caller has checked
// the size of the record.
template <class Emit>
void expandPart(std::string_view part, Emit&& emit)
{
    const std::size_t star = part.find('*');
    if (star == std::string_view::npos) {
        emit(part, std::size_t(1));
        return;
    }
    // Split at '*' into maximal runs of other characters; a trailing '*'
    // adds the part "*".
    std::string_view sub[2];
    int n = 0;
    std::size_t i = 0;
    while (i < part.size()) {
        while (i < part.size() && part[i] == '*') ++i;
        if (i == part.size()) break;
        std::size_t j = i;
        while (j < part.size() && part[j] != '*') ++j;
        // Three or more parts give no token; the part is handed over with
        // a count of 0, so that a numeric record can refuse it.
        if (n == 2) return emit(part, std::size_t(0));
        sub[n++] = part.substr(i, j - i);
        i = j;
    }
    if (part.back() == '*') {
        if (n == 2) return emit(part, std::size_t(0));
        sub[n++] = "*";
    }
    if (n == 1) {
        emit(sub[0], std::size_t(1));
        return;
    }
    const long long count = leadingDecimal(sub[0]);
    if (count > 0) emit(sub[1], static_cast<std::size_t>(count));
}

// Calls expandPart for every part of a record text (split at ", \t") from
// offset `from` on (the start of a part, or 0), as long as the part starts
// before offset `to`; `start(i)` is called first with the offset i of each
// part, so that a later pass can resume the walk there.
template <class Start, class Emit>
void forEachRecordPartIn(std::string_view text, std::size_t from, std::size_t to, Start&& start, Emit&& emit)
{
    const auto isDelimiter = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
    std::size_t i = from;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && isDelimiter(text[i])) ++i;
        if (i == n || i >= to) break;
        start(i);
        if (text[i] == '"') {
            // A double-quoted token (table rows keep their quotes): blanks,
            // commas, '/' and '*' inside it are its own; the quotes go.
            const std::size_t close = text.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? n : close;
            emit(text.substr(i + 1, end - i - 1), std::size_t{1});
            i = close == std::string_view::npos ? n : close + 1;
            continue;
        }
        std::size_t j = i;
        while (j < n && !isDelimiter(text[j])) ++j;
        expandPart(text.substr(i, j - i), emit);
        i = j;
    }
}

template <class Emit>
void forEachRecordPart(std::string_view text, Emit&& emit)
{
    forEachRecordPartIn(text, 0, text.size(), [](std::size_t) {}, emit);
}

inline std::size_t saturatingAdd(std::size_t a, std::size_t b)
{
    return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Skipping blanks and comments

void skipSpaces(std::istream& in)
{
    std::streambuf* sb = in.rdbuf();
    int c = peekChar(sb, in);
    while (c != kEof && isBlank(c)) {
        sb->sbumpc();
        c = peekChar(sb, in);
    }
    if (c == kEof) Logger::instance().channel(kAllLevel) << "Omit Empty space EOF FOUND\n";
}

void skipCommentsAndSpaces(std::istream& in)
{
    std::streambuf* sb = in.rdbuf();
    for (;;) {
        skipSpaces(in);
        int c = peekChar(sb, in);
        if (c == kEof) break;
        bool comment = false;
        if (c == '#') {
            comment = true;
        } else if (c == '-') {
            sb->sbumpc();
            comment = peekChar(sb, in) == '-';
            sb->sungetc();
            in.clear(in.rdstate() & ~std::ios::eofbit);
        }
        if (!comment) break;
        if (!skipRestOfLine(sb, in)) break;
    }
    if (atEndOfInput(in)) Logger::instance().channel(kAllLevel) << "EAT COMMENTS AND SPACES EOF FOUND\n";
}

bool atEndOfInput(std::istream& in)
{
    std::streambuf* sb = in.rdbuf();
    return sb == nullptr || peekChar(sb, in) == kEof;
}

// ---------------------------------------------------------------------------
// Numeric conversion of record tokens

int recordTokenToInt(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Magnitude limit: 2^31 for negative values, 2^31 - 1 otherwise.
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t v = 0;
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hexValue(s[i + 2]) >= 0) {
        for (i += 2; i < s.size() && hexValue(s[i]) >= 0; ++i) {
            v = v * 16 + hexValue(s[i]);
            if (v > limit) v = limit;
        }
    } else {
        for (; i < s.size() && isDigit(s[i]); ++i) {
            v = v * 10 + (s[i] - '0');
            if (v > limit) v = limit;
        }
    }
    return static_cast<int>(negative ? -v : v);
}

namespace {

// The value of the real `r` found in `s` (dExponent scan).
double realValue(std::string_view s, const RealExtent& r)
{
    // The common number (no exponent, or an 'e' one) converted in place:
    // std::from_chars rounds correctly as the C library does and gives the
    // same double; it reads no '+' and no 'd' exponent, and a magnitude
    // beyond the double range is left to the C library as well.
    const std::size_t start = s[r.start] == '+' ? r.start + 1 : r.start;
    const bool dExponent =
        r.exponentAt != std::string_view::npos && (s[r.exponentAt] == 'd' || s[r.exponentAt] == 'D');
    if (!dExponent) {
        double v = 0.0;
        const std::from_chars_result result = std::from_chars(s.data() + start, s.data() + r.end, v);
        if (result.ec == std::errc() && result.ptr == s.data() + r.end) return v;
    }
    return convertReal(s, r);
}

// The magnitude of a whole integer token (sign, then "0x" and hexadecimal
// digits or decimal digits, nothing else); false for any other token and for
// a magnitude beyond `limit`.
bool wholeIntegerMagnitude(std::string_view s, std::size_t i, std::int64_t limit, std::int64_t& v)
{
    v = 0;
    const bool hex = i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
    if (hex) i += 2;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        const int d = hex ? hexValue(s[i]) : (isDigit(s[i]) ? s[i] - '0' : -1);
        if (d < 0) return false;
        v = v * (hex ? 16 : 10) + d;
        if (v > limit) return false;
    }
    return true;
}

}  // namespace

double recordTokenToReal(std::string_view s)
{
    RealExtent r;
    if (!findLeadingReal(s, true, r)) return 0.0;
    return realValue(s, r);
}

bool convertRecordToken(std::string_view s, int& value)
{
    if (s == "*") {
        value = 0;
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::int64_t limit = negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1;
    std::int64_t v = 0;
    if (!wholeIntegerMagnitude(s, i, limit, v)) return false;
    value = static_cast<int>(negative ? -v : v);
    return true;
}

bool convertRecordToken(std::string_view s, double& value)
{
    if (s == "*") {
        value = 0.0;
        return true;
    }
    RealExtent r;
    if (!findLeadingReal(s, true, r) || r.start != 0 || r.end != s.size()) return false;
    const double v = realValue(s, r);
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

// ---------------------------------------------------------------------------
// Lexer

void KeywordStream::markKeywordStart()
{
    keywordOffset_ = -1;
    if (in_ == nullptr) return;
    const std::ios::iostate state = in_->rdstate();
    in_->clear();
    keywordOffset_ = in_->tellg();
    in_->clear(state);
}

long long KeywordStream::lineAtOffset(std::streamoff offset) const
{
    if (in_ == nullptr || offset < 0) return 0;
    std::istream& in = *in_;
    const std::ios::iostate state = in.rdstate();
    in.clear();
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) {
        in.clear(state);
        return 0;
    }
    std::streamoff from = 0;
    long long line = 1;
    if (offset >= lineCacheOffset_) {
        from = lineCacheOffset_;
        line = lineCacheLine_;
    }
    in.seekg(from);
    std::streambuf* sb = in.rdbuf();
    std::streamoff at = from;
    for (; at < offset; ++at) {
        const int c = sb->sbumpc();
        if (c == kEof) break;
        // "\r\n" is one line end, so is a '\r' alone.
        if (c == '\n' || (c == '\r' && sb->sgetc() != '\n')) ++line;
    }
    lineCacheOffset_ = at;
    lineCacheLine_ = line;
    in.clear();
    in.seekg(here);
    in.clear(state);
    return line;
}

long long KeywordStream::keywordLine() const { return lineAtOffset(keywordOffset_); }

long long KeywordStream::currentLine() const
{
    if (in_ == nullptr) return 0;
    const std::ios::iostate state = in_->rdstate();
    in_->clear();
    const std::streamoff here = in_->tellg();
    in_->clear(state);
    return lineAtOffset(here);
}

long long KeywordStream::recordLineAt(std::size_t offset) const
{
    const long long last = currentLine();
    if (last <= 0) return 0;
    const auto later = std::upper_bound(recordLineStarts_.begin(), recordLineStarts_.end(), offset);
    return last - static_cast<long long>(recordLineStarts_.end() - later);
}

std::string KeywordStream::place(long long line) const
{
    std::string text;
    if (!fileName_.empty()) text += "File " + fileName_;
    const long long at = line > 0 ? line : keywordLine();
    if (at > 0) text += (text.empty() ? "Line " : ", line ") + std::to_string(at);
    if (!keyword_.empty()) text += (text.empty() ? "Keyword " : ", keyword ") + keyword_;
    return text;
}

void KeywordStream::refuse(long long line, const std::string& what) const
{
    const std::string where = place(line);
    const std::string lead = where.empty() ? std::string() : where + ": ";
    // The message names its place itself.
    if (!where.empty()) clearFatalErrorContext();
    if (errorStyle_ == InputErrorStyle::Optimization)
        fatalError("Error: " + lead + what + "\n", kExitInternalError);
    fatalError("ERROR! " + lead + what + " Exit...\n", kExitInputError);
}

void KeywordStream::refuseRunIntoKeyword(std::string_view text, const std::vector<std::size_t>& lineStarts) const
{
    if (keywordNames_ == nullptr) return;
    const auto isDelimiter = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Table rows keep their comments: a line's text ends where one begins.
    const auto textEnd = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (text[i] == '#' || (text[i] == '-' && i + 1 < to && text[i + 1] == '-')) return i;
        return to;
    };
    const std::size_t lines = lineStarts.size();
    // A keyword name alone on the record's last line of text is data
    // ("FAULTS /" in a table of mapping words); one that is followed by
    // further lines of the record has swallowed them as its own data.
    std::size_t lastWithText = 0;
    for (std::size_t k = lines; k-- > 0;) {
        const std::size_t end = textEnd(lineStarts[k], k + 1 < lines ? lineStarts[k + 1] : text.size());
        std::size_t i = lineStarts[k];
        while (i < end && isDelimiter(text[i])) ++i;
        if (i < end) {
            lastWithText = k;
            break;
        }
    }
    for (std::size_t k = 0; k < lastWithText; ++k) {
        const std::size_t lineEnd = k + 1 < lines ? lineStarts[k + 1] : text.size();
        std::size_t i = lineStarts[k];
        while (i < lineEnd && isDelimiter(text[i])) ++i;
        // Keyword names begin with a letter; lines of numbers are passed at
        // their first character.
        if (i == lineEnd || !isLetter(text[i])) continue;
        const std::size_t end = textEnd(i, lineEnd);
        std::size_t j = i;
        while (j < end && !isDelimiter(text[j])) ++j;
        std::size_t rest = j;
        while (rest < end && isDelimiter(text[rest])) ++rest;
        if (rest != end) continue;
        std::string word(text.substr(i, j - i));
        convertToUpperCase(word);
        if (!keywordNames_->isKeywordName(word)) continue;
        const long long line = currentLine() - static_cast<long long>(lines - 1 - k);
        std::string what = keyword_.empty() ? "the record runs into the keyword " + word
                                            : "the data of " + keyword_ + " run into the keyword " + word;
        if (line > 0) what += " on line " + std::to_string(line);
        what += ": the '/' that closes ";
        what += keyword_.empty() ? std::string("the record") : keyword_;
        what += " is missing before that line.";
        refuse(0, what);
    }
}

void KeywordStream::refuseSlashInsideWord(std::string_view before) const
{
    // A word character on both sides of the '/' that just ended a record:
    // a path written without its quotes ("nodir/HISTORY.TXT"), whose rest
    // would be read as the next record or keyword.
    const auto isWordChar = [](int c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    };
    if (before.empty() || !isWordChar(static_cast<unsigned char>(before.back()))) return;
    std::streambuf* sb = in_->rdbuf();
    if (!isWordChar(sb->sgetc())) return;
    std::size_t start = before.size();
    while (start > 0 && isWordChar(static_cast<unsigned char>(before[start - 1]))) --start;
    std::string word(before.substr(start));
    word.push_back('/');
    for (int c = sb->sgetc(); c != kEof && !isBlank(c) && c != '/'; c = sb->snextc()) word.push_back(static_cast<char>(c));
    refuse(currentLine(), "the '/' in '" + word +
                              "' ends the record there, and the rest of the word would be read as more data or the "
                              "next keyword; a name that holds a '/' must stand in double quotes (\"" + word + "\").");
}

std::string KeywordStream::recordPlace() const
{
    std::string place;
    if (!keyword_.empty()) place += " of keyword " + keyword_;
    if (!fileName_.empty()) place += " in file " + fileName_;
    return place;
}

std::string KeywordStream::unclosedRecordMessage() const
{
    return "ERROR! The input ends inside a record" + recordPlace() + ": the record's closing '/' is missing. Exit...\n";
}

void KeywordStream::readKeywordLine(std::string& line)
{
    line.clear();
    std::istream& in = *in_;
    std::streambuf* sb = in.rdbuf();
    for (;;) {
        const int c = nextChar(sb, in);
        if (c == kEof || c == '/' || isLineEnd(c)) break;
        line.push_back(static_cast<char>(c));
    }
    if (atEndOfInput(in)) Logger::instance().channel(kAllLevel) << "HERE EOF FOUND\n";
}

void KeywordStream::readRecord(std::string& text)
{
    text.clear();
    recordLineStarts_.clear();
    recordLineStarts_.push_back(0);
    std::istream& in = *in_;
    std::streambuf* sb = in.rdbuf();
    bool quoted = false;
    // A line end ends one of the record's lines ("\r\n" once); the next
    // line starts at the text's end.
    const auto endLine = [&](int lineEnd) {
        text.push_back(' ');
        if (lineEnd == '\n' || sb->sgetc() != '\n') recordLineStarts_.push_back(text.size());
    };
    const auto unclosed = [&]() {
        refuseRunIntoKeyword(text, recordLineStarts_);
        fatalError(kExitInputError, unclosedRecordMessage());
    };
    for (;;) {
        const int c = nextChar(sb, in);
        if (c == kEof) unclosed();
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '#' || (c == '-' && sb->sgetc() == '-')) {
            int lineEnd = kEof;
            do lineEnd = nextChar(sb, in);
            while (lineEnd != kEof && !isLineEnd(lineEnd));
            if (lineEnd == kEof) unclosed();
            endLine(lineEnd);
        } else if (c == '/') {
            if (!quoted) {
                refuseSlashInsideWord(text);
                refuseRunIntoKeyword(text, recordLineStarts_);
                return;
            }
            text.push_back('/');
        } else if (isLineEnd(c)) {
            endLine(c);
        } else {
            text.push_back(static_cast<char>(c));
        }
    }
}

void KeywordStream::splitString(const std::string& s, std::vector<std::string>& parts,
                                const std::string& delimiters)
{
    parts.clear();
    std::size_t i = s.find_first_not_of(delimiters);
    while (i != std::string::npos) {
        const std::size_t j = s.find_first_of(delimiters, i);
        parts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = s.find_first_not_of(delimiters, j);
    }
    if (delimiters == "*" && !s.empty() && s.back() == '*') parts.emplace_back("*");
}

void KeywordStream::tokenizeRecord(std::string_view text, std::vector<std::string>& tokens)
{
    tokens.clear();
    forEachRecordPart(text, [&tokens](std::string_view token, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) tokens.emplace_back(token);
    });
}

std::size_t KeywordStream::countRecordTokens(std::string_view text)
{
    std::size_t total = 0;
    forEachRecordPart(text, [&total](std::string_view, std::size_t count) { total = saturatingAdd(total, count); });
    return total;
}

void KeywordStream::checkRecordValueCount(std::size_t count) const
{
    if (count <= recordValueLimit_) return;
    fatalError(kExitInputError, "ERROR! A record", recordPlace(), " holds more than ", recordValueLimit_,
               " values once its repeat counts are expanded, more than the keyword can use. Exit...\n");
}

void KeywordStream::convertToUpperCase(std::string& s)
{
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(s.size());
    char* p = s.data();
#pragma omp parallel for schedule(static) if (n >= 16 * kParallelLoopThreshold)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c >= 'a' && c <= 'z') p[i] = static_cast<char>(c - 'a' + 'A');
    }
}

void KeywordStream::readTableRecords(std::vector<std::string>& rows)
{
    rows.clear();
    std::istream& in = *in_;
    std::streambuf* sb = in.rdbuf();
    if (peekChar(sb, in) == '/') {
        sb->sbumpc();
        return;
    }
    std::string row;
    for (;;) {
        row.clear();
        bool closed = false;
        // A '/' between double quotes (a file name) does not end the row;
        // the quotes stay in the row for the tokenizer.
        bool quoted = false;
        for (;;) {
            const int c = nextChar(sb, in);
            if (c == kEof) break;
            if (c == '"') quoted = !quoted;
            if (c == '/' && !quoted) {
                closed = true;
                refuseSlashInsideWord(row);
                break;
            }
            row.push_back(static_cast<char>(c));
        }
        // The row's lines, for a keyword that it may have run into.
        recordLineStarts_.clear();
        recordLineStarts_.push_back(0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i] == '\n' || (row[i] == '\r' && (i + 1 == row.size() || row[i + 1] != '\n')))
                recordLineStarts_.push_back(i + 1);
        }
        refuseRunIntoKeyword(row, recordLineStarts_);
        skipCommentsAndSpaces(in);
        const std::size_t first = row.find_first_not_of(" \t");
        if (first == std::string::npos) return;
        // A row cut off by the end of input has lost its '/'.
        if (!closed && row.find_first_not_of(" \t\n\r") != std::string::npos)
            fatalError(kExitInputError, unclosedRecordMessage());
        if (!closed) return;
        rows.push_back(row.substr(first));
    }
}

KeywordStream& KeywordStream::readWord(std::string& word)
{
    std::istream& in = *in_;
    in >> std::ws;
    std::streambuf* sb = in.rdbuf();
    if (sb != nullptr && peekChar(sb, in) == '"') {
        // A double-quoted name may hold blanks; it ends at its closing quote
        // (or at the end of its line), and the quotes are dropped.
        sb->sbumpc();
        std::string w;
        for (;;) {
            const int c = nextChar(sb, in);
            if (c == kEof || c == '"' || isLineEnd(c)) break;
            w.push_back(static_cast<char>(c));
        }
        word = std::move(w);
        return *this;
    }
    std::string w;
    if (in >> w) word = std::move(w);
    return *this;
}

// ---------------------------------------------------------------------------
// Record readers

KeywordStream& operator>>(KeywordStream& ks, std::string& word)
{
    std::string w;
    if (ks.input() >> w) {
        KeywordStream::convertToUpperCase(w);
        word = std::move(w);
    }
    return ks;
}

namespace {

// Where the conversion of a record's values may resume: the offset of a
// part in the record text and the element its first value goes to.
struct RecordChunk {
    std::size_t textOffset;
    std::size_t firstElement;
    // Text offset of the chunk's first token that is no number of the
    // record's type; npos when there is none.
    std::size_t firstRefused = std::string_view::npos;
};

// Why a numeric record refuses `token` (convertRecordToken failed), as a
// sentence naming it.
template <class T>
std::string refusedTokenReason(std::string_view token)
{
    const std::string quoted = "'" + std::string(token) + "'";
    if constexpr (std::is_same_v<T, int>) {
        std::size_t i = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
        const bool hex = i + 2 < token.size() && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X');
        if (hex) i += 2;
        const std::size_t digitsFrom = i;
        while (i < token.size() && (hex ? hexValue(token[i]) >= 0 : isDigit(token[i]))) ++i;
        if (i == token.size() && i > digitsFrom) return quoted + " lies outside the range of a 32-bit integer.";
        RealExtent r;
        if (findLeadingReal(token, true, r) && r.start == 0 && r.end == token.size())
            return quoted + " is not a whole number; an integer is expected.";
        return quoted + " is not a number; an integer is expected.";
    } else {
        RealExtent r;
        if (findLeadingReal(token, true, r) && r.start == 0 && r.end == token.size())
            return quoted + " lies outside the range of a real number.";
        return quoted + " is not a number.";
    }
}

// Parts per chunk of the conversion: the chunks are converted in parallel.
constexpr std::size_t kPartsPerChunk = 4096;

// One record of numbers in two passes over its text, which the stream's
// reused buffer holds: the first counts the values (refusing too many
// before anything is formed) and notes where every kPartsPerChunk-th part
// starts; the second converts each chunk's parts straight into `values`.
// Nothing per token is allocated.
template <class T>
void readNumericRecord(KeywordStream& ks, std::vector<T>& values)
{
    skipCommentsAndSpaces(ks.input());
    std::string& text = ks.recordText();
    ks.readRecord(text);
    std::vector<RecordChunk> chunks;
    std::size_t parts = 0;
    std::size_t total = 0;
    forEachRecordPartIn(
        text, 0, text.size(),
        [&](std::size_t at) {
            if (parts++ % kPartsPerChunk == 0) chunks.push_back(RecordChunk{at, total});
        },
        [&](std::string_view, std::size_t count) { total = saturatingAdd(total, count); });
    ks.checkRecordValueCount(total);
    if (values.size() < total) {
        reserveLarge(values, total);
        values.resize(total, T(0));
    }
    T* out = values.data();
    const std::string_view record = text;
    RecordChunk* chunk = chunks.data();
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(chunks.size());
#pragma omp parallel for schedule(static) if (n > 1 && parts >= kParallelLoopThreshold)
    for (std::ptrdiff_t c = 0; c < n; ++c) {
        const std::size_t end = c + 1 < n ? chunk[c + 1].textOffset : record.size();
        std::size_t next = chunk[c].firstElement;
        std::size_t& refused = chunk[c].firstRefused;
        forEachRecordPartIn(
            record, chunk[c].textOffset, end, [](std::size_t) {},
            [&](std::string_view token, std::size_t count) {
                T v{};
                if (!convertRecordToken(token, v) && refused == std::string_view::npos)
                    refused = static_cast<std::size_t>(token.data() - record.data());
                std::fill_n(out + next, count, v);
                next += count;
            });
    }
    // A token that is no number would run the keyword on a value the deck
    // does not hold: the first one ends the run, named with its line.
    for (std::ptrdiff_t c = 0; c < n; ++c) {
        const std::size_t at = chunk[c].firstRefused;
        if (at == std::string_view::npos) continue;
        std::size_t to = at;
        while (to < record.size() && record[to] != ' ' && record[to] != ',' && record[to] != '\t') ++to;
        std::string_view token = record.substr(at, to - at);
        ks.refuse(ks.recordLineAt(at), refusedTokenReason<T>(token));
    }
}

// Ends the run when the rows of a table, repeats expanded, hold more values
// than the stream allows.
void checkTableValueCount(const KeywordStream& ks, const std::vector<std::string>& rows)
{
    std::size_t total = 0;
    for (const std::string& row : rows) total = saturatingAdd(total, KeywordStream::countRecordTokens(row));
    ks.checkRecordValueCount(total);
}

}  // namespace

KeywordStream& operator>>(KeywordStream& ks, std::vector<int>& values)
{
    readNumericRecord(ks, values);
    return ks;
}

KeywordStream& operator>>(KeywordStream& ks, std::vector<double>& values)
{
    readNumericRecord(ks, values);
    return ks;
}

KeywordStream& operator>>(KeywordStream& ks, std::vector<std::string>& words)
{
    skipCommentsAndSpaces(ks.input());
    std::string text;
    ks.readRecord(text);
    ks.checkRecordValueCount(KeywordStream::countRecordTokens(text));
    KeywordStream::convertToUpperCase(text);
    KeywordStream::tokenizeRecord(text, words);
    return ks;
}

KeywordStream& operator>>(KeywordStream& ks, std::vector<std::vector<std::string>>& table)
{
    skipCommentsAndSpaces(ks.input());
    std::vector<std::string> rows;
    ks.readTableRecords(rows);
    checkTableValueCount(ks, rows);
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(rows.size());
    table.resize(rows.size());
#pragma omp parallel for schedule(static) if (m >= 256)
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        KeywordStream::convertToUpperCase(rows[i]);
        KeywordStream::tokenizeRecord(rows[i], table[i]);
    }
    return ks;
}

std::string upperCased(std::string word)
{
    KeywordStream::convertToUpperCase(word);
    return word;
}

void readRecordKeepCase(KeywordStream& ks, std::vector<std::string>& tokens)
{
    skipCommentsAndSpaces(ks.input());
    std::string text;
    ks.readRecord(text);
    ks.checkRecordValueCount(KeywordStream::countRecordTokens(text));
    KeywordStream::tokenizeRecord(text, tokens);
}

void readTableKeepCase(KeywordStream& ks, std::vector<std::vector<std::string>>& table)
{
    skipCommentsAndSpaces(ks.input());
    std::vector<std::string> rows;
    ks.readTableRecords(rows);
    checkTableValueCount(ks, rows);
    table.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) KeywordStream::tokenizeRecord(rows[i], table[i]);
}
