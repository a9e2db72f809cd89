#pragma once
// Keyword = value parameter files.
//
// ReadData reads lines of the form "key = value" and keeps every key and
// every value as text, in file order; a typed lookup converts a value when a
// derived parameter class asks for it.  It knows no key names: the derived
// class (ParametersForLibrarySolvers, the transposed solver's parameters)
// decides which keys it looks up, with which types and defaults.  The input
// is read once, when the object is filled; lookups never touch the file.
//
// Line syntax (one pair per line; blank = space only):
//   blanks, key, blanks, any number of '=', blanks, value, rest ignored.
//   A key ends at a blank, tab, '#', '=' or the line end; a value at a blank,
//   tab, '#' or the line end ('=' does not end a value).  '#' starts a
//   comment anywhere; a tab is never skipped.  A line that gives no key or no
//   value is dropped (no key is ever paired with a value of another line)
//   and named on standard output: "<source>: the key <key> has no value; it
//   keeps its default\n" or "<source>: the value <value> has no key; the line
//   is ignored\n", <source> being the file name (or "parameter stream").  A
//   key whose first line has no value keeps the caller's value even when a
//   later line gives it one.
//   Keys and values have any length and are kept exactly as read; keys are
//   case-sensitive.  A carriage return at the end of a line is not part of it.
//
// Lookups: the first line with exactly that key counts; a key that is not
// held leaves the caller's variable as it was.  Conversions (no error is
// reported, no range is checked):
//   int    optional sign, digits; base 16 after "0x"/"0X", 8 after a leading
//          0, else 10; stops at the first non-digit; no digits give 0; beyond
//          the 32-bit range gives the nearest limit.
//   short  the int conversion's low 16 bits.
//   char   the first character.
//   float, double   optional sign, digits with an optional point, optional
//          exponent; stops at the first character that does not fit; no
//          digits give 0 (no "inf", "nan" or hexadecimal forms).
//   bool   exactly "yes" or "true" give true, "no" or "false" false; any
//          other text ends the run (exit code 1).
//
// Fatal conditions (messages on standard output and in the main log, exit
// code 1): a file that cannot be opened, a required key that is not held, a
// bool value that is none of the four words.
//
// Owns its two lists.  One thread at a time.

#include <istream>
#include <string>
#include <vector>

class ReadData {
public:
    ReadData() = default;
    // Reads the file (ReadData's own readFile, not an override).
    explicit ReadData(const std::string& fileName);
    // Reads the stream to its end.
    explicit ReadData(std::istream& in);
    ReadData(const ReadData&) = delete;
    ReadData& operator=(const ReadData&) = delete;

    // Writes "entered ReadData::~ReadData()\n" and "ReadData object
    // destroyed\n\n" at log level 3.
    virtual ~ReadData();

    // The derived class's parameter sheet on standard output.
    virtual void printParameters() = 0;
    // Restores the derived class's built-in defaults.
    virtual void setDefaults() = 0;
    // Appends the pairs of an open stream (read to its end).
    virtual void readStream(std::istream& in);
    // Opens the file and appends its pairs: "couldn't open file: <name>\n"
    // and exit code 1 when it cannot be opened.
    virtual void readFile(const std::string& fileName);

    void getValue(const std::string& key, std::string& value) const;
    void getValue(const std::string& key, int& value) const;
    void getValue(const std::string& key, short& value) const;
    void getValue(const std::string& key, char& value) const;
    void getValue(const std::string& key, float& value) const;
    void getValue(const std::string& key, double& value) const;
    // A value other than yes/true/no/false: "value <v> was assigned to\n",
    // "boolean variable <key>\n", "exiting ...\n" and exit code 1.
    void getValue(const std::string& key, bool& value) const;
    // As getValue for an int; a key that is not held: "error in input data
    // file\n", "variable <key> was not found in data file\n", exit code 1.
    void getRequiredValue(const std::string& key, int& value) const;

    // One entry of a parameter sheet on standard output: "  key = value\n\n"
    // (numbers in the stream's current format, a bool as yes or no).  Such a
    // line reads back as the same pair.
    static void printValue(const std::string& key, const std::string& value);
    static void printValue(const std::string& key, int value);
    static void printValue(const std::string& key, unsigned int value);
    static void printValue(const std::string& key, long value);
    static void printValue(const std::string& key, char value);
    static void printValue(const std::string& key, float value);
    static void printValue(const std::string& key, double value);
    static void printValue(const std::string& key, bool value);

    const std::vector<std::string>& keys() const { return keys_; }
    const std::vector<std::string>& values() const { return values_; }

    // The conversions of the lookups, on a value text.
    static int toInt(const std::string& text);
    static double toDouble(const std::string& text);
    static float toFloat(const std::string& text);

private:
    // The value text of the first line with `key`, or null (also when that
    // line had no value).
    const std::string* find(const std::string& key) const;
    void readLines(std::istream& in, const std::string& source);
    void openAndRead(const std::string& fileName);

    std::vector<std::string> keys_;
    std::vector<std::string> values_;
    // Keys whose first line has no value.
    std::vector<std::string> keysWithoutValue_;
};
