/*
 * Reads lines of the form "key = value" into two parallel lists and converts the text only when a
 * value is asked for. Further reads append to the same lists, and the first occurrence of a key
 * decides. Lookups go through find, and the getValue overloads leave the caller's variable
 * untouched when it returns null, so callers set their defaults beforehand. Malformed lines are
 * reported and skipped, while an unreadable file, a bad boolean or an absent required key goes to
 * fatalError.
 */
#include "LinearSolvers/ReadData.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "Common/FatalError.h"
#include "Common/Logger.h"

namespace {

// The name a stream read without a file goes by in the reader's messages.
const char* const kStreamSource = "parameter stream";

bool endsKey(char c)
{
    return c == ' ' || c == '\t' || c == '#' || c == '=';
}

// Unlike a key, a value may contain '=': "a = b=c" stores "b=c".
bool endsValue(char c)
{
    return c == ' ' || c == '\t' || c == '#';
}

std::size_t skip(const std::string& line, std::size_t pos, char c)
{
    while (pos < line.size() && line[pos] == c) ++pos;
    return pos;
}

// The longest leading part of `text` that reads as a decimal floating-point
// number (sign, digits, point, exponent), or "" when it has no digit.
std::string floatingPrefix(const std::string& text)
{
    // The text is cut before conversion because strtod alone would also accept hexadecimal, "inf"
    // and "nan". Here "0x10" gives "0", and "inf" gives an empty string.
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    bool digits = false;
    // The cast matters: std::isdigit is undefined for negative char values.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
        digits = true;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            ++pos;
            digits = true;
        }
    }
    // A sign or point alone, as in "-.", is not a number.
    if (!digits) return std::string();
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        // The exponent is tried with a second index and accepted only if a digit follows, so
        // "1.5e+" yields "1.5" and "2.5E-3abc" yields "2.5E-3".
        std::size_t e = pos + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) {
            while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
            pos = e;
        }
    }
    return text.substr(0, pos);
}

} // namespace

ReadData::ReadData(const std::string& fileName)
{
    openAndRead(fileName);
}

ReadData::ReadData(std::istream& in)
{
    readLines(in, kStreamSource);
}

ReadData::~ReadData()
{
    LogChannel& log = Logger::instance().channel(kDebugLevel);
    log << "entered ReadData::~ReadData()\n";
    log << "ReadData object destroyed\n\n";
}

void ReadData::readStream(std::istream& in)
{
    readLines(in, kStreamSource);
}

// Adds to what was read before: a key already present keeps its earlier value.
void ReadData::readFile(const std::string& fileName)
{
    openAndRead(fileName);
}

void ReadData::openAndRead(const std::string& fileName)
{
    std::ifstream in(fileName);
    if (!in) fatalError("couldn't open file: " + fileName + "\n", kExitInputError);
    readLines(in, fileName);
}

void ReadData::readLines(std::istream& in, const std::string& source)
{
    std::string line;
    while (std::getline(in, line)) {
        // Files with CRLF line ends leave a '\r' that would otherwise become part of the value, or
        // a key of its own on a blank line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // For "  tol = 1e-6 # x" the key spans positions 2 to 5 and the value 8 to 12, ends
        // excluded. A line that is blank or starts with '#' yields neither part and is passed over
        // silently.
        std::size_t pos = skip(line, 0, ' ');
        const std::size_t keyStart = pos;
        while (pos < line.size() && !endsKey(line[pos])) ++pos;
        const std::size_t keyEnd = pos;
        pos = skip(line, pos, ' ');
        // The '=' is optional and may be repeated: "n 4", "n=4" and "n == 4" all store 4.
        pos = skip(line, pos, '=');
        pos = skip(line, pos, ' ');
        const std::size_t valueStart = pos;
        while (pos < line.size() && !endsValue(line[pos])) ++pos;
        const bool hasKey = keyEnd > keyStart;
        const bool hasValue = pos > valueStart;
        if (hasKey && hasValue) {
            // Both lists grow together, as find uses one index for the two.
            keys_.emplace_back(line, keyStart, keyEnd - keyStart);
            values_.emplace_back(line, valueStart, pos - valueStart);
        } else if (hasKey) {
            // The key stays unpaired: pairing it with the next line's value
            // would shift every later key.
            std::string key(line, keyStart, keyEnd - keyStart);
            std::cout << source << ": the key " << key << " has no value; it keeps its default\n";
            // A key that already has a value keeps it and is not listed here. Once listed, it
            // stays without a value even if a later line supplies one, so the first occurrence
            // decides in both cases. As find also returns null for listed keys, the second test
            // prevents duplicates.
            if (!find(key) && std::find(keysWithoutValue_.begin(), keysWithoutValue_.end(), key) ==
                                  keysWithoutValue_.end())
                keysWithoutValue_.push_back(std::move(key));
        } else if (hasValue) {
            std::cout << source << ": the value " << line.substr(valueStart, pos - valueStart)
                      << " has no key; the line is ignored\n";
        }
    }
}

// The pointer refers into values_, so it is good only until another read appends to that list.
const std::string* ReadData::find(const std::string& key) const
{
    if (std::find(keysWithoutValue_.begin(), keysWithoutValue_.end(), key) != keysWithoutValue_.end())
        return nullptr;
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return &values_[i];
    return nullptr;
}

int ReadData::toInt(const std::string& text)
{
    // Base 0 takes the base from the prefix: "0x1F" is 31 and "010" is 8, not 10. Conversion stops
    // at the first character that does not fit, so "3.7" gives 3 and plain words give 0.
    const long long v = std::strtoll(text.c_str(), nullptr, 0);
    // The wider type makes the limits testable; 3000000000 becomes INT_MAX instead of wrapping.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double ReadData::toDouble(const std::string& text)
{
    const std::string prefix = floatingPrefix(text);
    return prefix.empty() ? 0.0 : std::strtod(prefix.c_str(), nullptr);
}

float ReadData::toFloat(const std::string& text)
{
    const std::string prefix = floatingPrefix(text);
    // strtof rounds once, straight to float, rather than first to double and then again.
    return prefix.empty() ? 0.0f : std::strtof(prefix.c_str(), nullptr);
}

void ReadData::getValue(const std::string& key, std::string& value) const
{
    if (const std::string* v = find(key)) value = *v;
}

void ReadData::getValue(const std::string& key, int& value) const
{
    if (const std::string* v = find(key)) value = toInt(*v);
}

void ReadData::getValue(const std::string& key, short& value) const
{
    // Values beyond the range of short keep their low 16 bits instead of being clamped: 70000
    // becomes 4464.
    if (const std::string* v = find(key))
        value = static_cast<short>(static_cast<unsigned short>(static_cast<unsigned int>(toInt(*v))));
}

void ReadData::getValue(const std::string& key, char& value) const
{
    // Stored values have at least one character, so index 0 exists; the rest of the text is
    // ignored.
    if (const std::string* v = find(key)) value = (*v)[0];
}

void ReadData::getValue(const std::string& key, float& value) const
{
    if (const std::string* v = find(key)) value = toFloat(*v);
}

void ReadData::getValue(const std::string& key, double& value) const
{
    if (const std::string* v = find(key)) value = toDouble(*v);
}

void ReadData::getValue(const std::string& key, bool& value) const
{
    const std::string* v = find(key);
    if (!v) return;
    // The comparison is exact and case-sensitive: "Yes" or "1" ends in the error branch.
    if (*v == "yes" || *v == "true") {
        value = true;
    } else if (*v == "no" || *v == "false") {
        value = false;
    } else {
        fatalError("value " + *v + " was assigned to\nboolean variable " + key + "\nexiting ...\n",
                   kExitInputError);
    }
}

void ReadData::getRequiredValue(const std::string& key, int& value) const
{
    const std::string* v = find(key);
    // A key written without a value also counts as not found. The dereference below relies on
    // fatalError not returning.
    if (!v)
        fatalError("error in input data file\nvariable " + key + " was not found in data file\n",
                   kExitInputError);
    value = toInt(*v);
}

void ReadData::printValue(const std::string& key, const std::string& value)
{
    std::cout << "  " << key << " = " << value << "\n\n";
}

void ReadData::printValue(const std::string& key, int value)
{
    std::cout << "  " << key << " = " << value << "\n\n";
}

void ReadData::printValue(const std::string& key, unsigned int value)
{
    std::cout << "  " << key << " = " << value << "\n\n";
}

void ReadData::printValue(const std::string& key, long value)
{
    std::cout << "  " << key << " = " << value << "\n\n";
}

void ReadData::printValue(const std::string& key, char value)
{
    std::cout << "  " << key << " = " << value << "\n\n";
}

// Uses the stream's current precision, by default six significant digits: 0.123456789 prints as
// 0.123457.
void ReadData::printValue(const std::string& key, float value)
{
    std::cout << "  " << key << " = " << value << "\n\n";
}

void ReadData::printValue(const std::string& key, double value)
{
    std::cout << "  " << key << " = " << value << "\n\n";
}

void ReadData::printValue(const std::string& key, bool value)
{
    // Prints words that the boolean getValue accepts, where the stream's default would be 1 or 0.
    std::cout << "  " << key << " = " << (value ? "yes" : "no") << "\n\n";
}
