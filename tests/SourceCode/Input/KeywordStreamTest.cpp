// Lexer and record readers: text -> tokens -> values.
#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Input/KeywordStream.h"
#include "OutputCapture.h"

namespace {

using Tokens = std::vector<std::string>;

struct TokenizeCase {
    const char* text;
    Tokens tokens;
};

TEST(Tokenize, GoldenTable)
{
    const std::vector<TokenizeCase> cases = {
        {"1 2 3", {"1", "2", "3"}},
        {"1,2,,3", {"1", "2", "3"}},
        {" \t1\t, 2 ,", {"1", "2"}},
        {"", {}},
        {" , \t ", {}},
        {"3*2.5", {"2.5", "2.5", "2.5"}},
        {"3*", {"*", "*", "*"}},
        {"*5", {"5"}},
        {"*", {"*"}},
        {"**", {"*"}},
        {"*5*", {"*", "*", "*", "*", "*"}},
        {"2.5*7", {"7", "7"}},
        {"+2*x", {"x", "x"}},
        {"2*3*4", {}},
        {"3*4*", {}},
        {"0*7", {}},
        {"-2*7", {}},
        {"a*b", {}},
        {"2*0.25, 3*, 4", {"0.25", "0.25", "*", "*", "*", "4"}},
        {"'my file' x", {"'my", "file'", "x"}},
        {"1 2*a 3", {"1", "a", "a", "3"}},
        // A token opened by a double quote keeps blanks, commas, '/' and
        // '*' up to its closing quote; the quotes go.
        {"\"out dir/h,1*2.txt\" 3", {"out dir/h,1*2.txt", "3"}},
        {"x \"/abs/path\"", {"x", "/abs/path"}},
        {"\"unclosed a b", {"unclosed a b"}},
        {"\"\" 1", {"", "1"}},
    };
    for (const TokenizeCase& c : cases) {
        Tokens tokens = {"stale"};
        KeywordStream::tokenizeRecord(c.text, tokens);
        EXPECT_EQ(tokens, c.tokens) << "record text: [" << c.text << "]";
    }
}

TEST(SplitString, StarDelimiterAddsTrailingMarker)
{
    Tokens parts;
    KeywordStream::splitString("3*", parts, "*");
    EXPECT_EQ(parts, (Tokens{"3", "*"}));
    KeywordStream::splitString("*5*", parts, "*");
    EXPECT_EQ(parts, (Tokens{"5", "*"}));
    KeywordStream::splitString("a, b,,c", parts, ", ");
    EXPECT_EQ(parts, (Tokens{"a", "b", "c"}));
    KeywordStream::splitString("", parts, "*");
    EXPECT_TRUE(parts.empty());
    // Only the exact delimiter set "*" adds the marker.
    KeywordStream::splitString("3*", parts, "*,");
    EXPECT_EQ(parts, (Tokens{"3"}));
}

TEST(UpperCase, OnlyLatinLowerCaseLettersChange)
{
    std::string s = "abc xyz-019_AZ\t\xe9";
    KeywordStream::convertToUpperCase(s);
    EXPECT_EQ(s, "ABC XYZ-019_AZ\t\xe9");
    std::string big(200000, 'q');
    KeywordStream::convertToUpperCase(big);
    EXPECT_EQ(big, std::string(200000, 'Q'));
}

struct WordRecordCase {
    const char* input;
    Tokens words;
    const char* rest;  // what the stream holds afterwards
};

TEST(WordRecord, GoldenTable)
{
    const std::vector<WordRecordCase> cases = {
        {"prod1, inj1 /", {"PROD1", "INJ1"}, ""},
        {"1 2 -- note\n3 / next", {"1", "2", "3"}, " next"},
        {"  -- leading comment\n # another\n a # c\n b/", {"A", "B"}, ""},
        {"\"dir/sub/file.txt\" x/", {"DIR/SUB/FILE.TXT", "X"}, ""},
        {"\"a -- note\n b\" /", {"A", "B"}, ""},
        {"-5 -2.5e-3 /", {"-5", "-2.5E-3"}, ""},
        {"a\r\nb\r\n/\r\n", {"A", "B"}, "\r\n"},
        {"/ tail", {}, " tail"},
        {"'it s' /", {"'IT", "S'"}, ""},
        {"2*w, 2* /", {"W", "W", "*", "*"}, ""},
    };
    for (const WordRecordCase& c : cases) {
        std::istringstream in(c.input);
        KeywordStream ks(&in);
        Tokens words = {"stale"};
        ks >> words;
        EXPECT_EQ(words, c.words) << "input: [" << c.input << "]";
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.rest) << "input: [" << c.input << "]";
    }
}

TEST(ReadRecord, RawTextKeepsCaseAndDropsQuotes)
{
    std::istringstream in("Ab -- c\n\"x/Y\"\r\n'q'/rest");
    KeywordStream ks(&in);
    std::string text = "stale";
    ks.readRecord(text);
    EXPECT_EQ(text, "Ab  x/Y  'q'");
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "rest");
}

TEST(KeywordLine, StopsAtLineEndSlashOrEnd)
{
    struct Case {
        const char* input;
        const char* line;
        const char* rest;
    };
    const std::vector<Case> cases = {
        {"WELSPECS -- wells\nX", "WELSPECS -- wells", "X"},
        {"DIMENS 10 10 3 /\n", "DIMENS 10 10 3 ", "\n"},
        {"TSTEP\r\n1 /", "TSTEP", "\n1 /"},
        {"TAB\t\n", "TAB\t", ""},
        {"/\n", "", "\n"},
        {"LAST", "LAST", ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        KeywordStream ks(&in);
        std::string line = "stale";
        ks.readKeywordLine(line);
        EXPECT_EQ(line, c.line) << c.input;
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

TEST(SkipCommentsAndSpaces, StopsAtNextItem)
{
    struct Case {
        const char* input;
        const char* rest;
        bool atEnd;
    };
    const std::vector<Case> cases = {
        {"  -- c\n # d\r\n\t-5 x", "-5 x", false},
        {"-x", "-x", false},
        {"\n\r\n  \t", "", true},
        {"# only a comment", "", true},
        {"-- c1\n--c2\r\nKEY", "KEY", false},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        skipCommentsAndSpaces(in);
        EXPECT_EQ(atEndOfInput(in), c.atEnd) << c.input;
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.rest) << c.input;
    }
    std::istringstream in("  \n -- not skipped by the blank-only variant");
    skipSpaces(in);
    EXPECT_EQ(in.peek(), '-');
}

using Table = std::vector<std::vector<std::string>>;

TEST(TableReader, GoldenTable)
{
    struct Case {
        const char* input;
        Table rows;
    };
    const std::vector<Case> cases = {
        {"A 1 /\nB 2 /\n/\n", {{"A", "1"}, {"B", "2"}}},
        {"/\nNEXT", {}},
        {"a 1 / -- note\n# note 2\n  b, 2*x/\n  \t/", {{"A", "1"}, {"B", "X", "X"}}},
        {"A 1 /\r\nB 2 /\r\n/\r\n", {{"A", "1"}, {"B", "2"}}},
        // A row whose '/' stands on the next line keeps the line end in its
        // last token, and that '/' no longer closes the table.
        {"A 1\n/\nB 2 /\n/\n", {{"A", "1\n"}, {"B", "2"}}},
        // A table that the end of input closes after a complete row.
        {"A 1 /\n", {{"A", "1"}}},
        // A '/' between double quotes does not end a row: a quoted file
        // name stays whole, without its quotes.
        {"\"a/b\" 1 /\n/\n", {{"A/B", "1"}}},
        {"HIST \"output/hist 2.txt\" /\n/\n", {{"HIST", "OUTPUT/HIST 2.TXT"}}},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        KeywordStream ks(&in);
        Table target(5, {"stale"});
        ks >> target;
        EXPECT_EQ(target, c.rows) << c.input;
    }
}

TEST(TableReader, QuotedNamesKeepTheirCaseAndSlashes)
{
    std::istringstream in("MAKEHIST \"output/Hist.txt\" 1 /\nR \"/abs/My Dir/f\" /\nu plain /x /\n/\n");
    KeywordStream ks(&in);
    Table rows;
    readTableKeepCase(ks, rows);
    // Unquoted, a '/' still ends the row.
    EXPECT_EQ(rows, (Table{{"MAKEHIST", "output/Hist.txt", "1"}, {"R", "/abs/My Dir/f"}, {"u", "plain"},
                           {"x"}}));
}

// A '/' inside a word ends its record as every '/' does: the rest of a path
// written without quotes was read as the next record (MAKEHIST
// nodir/HISTORY.TXT wrote HISTORY.TXT).  Refused, naming the word.
TEST(TableReaderDeathTest, SlashInsideAWordIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool table : {true, false}) {
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                std::istringstream in("\n nodir/HISTORY.TXT /\n/\n");
                KeywordStream ks(&in);
                ks.setFileName("opt.txt");
                ks.setKeyword("MAKEHIST");
                Table rows;
                Tokens words;
                if (table)
                    readTableKeepCase(ks, rows);
                else
                    readRecordKeepCase(ks, words);
            },
            testing::ExitedWithCode(1),
            "ERROR! File opt\\.txt, line 2, keyword MAKEHIST: the '/' in 'nodir/HISTORY\\.TXT' ends the record "
            "there, and the rest of the word would be read as more data or the next keyword; a name that holds a "
            "'/' must stand in double quotes \\(\"nodir/HISTORY\\.TXT\"\\)\\. Exit\\.\\.\\.\n")
            << table;
    }
}

TEST(TableReader, RowsAreRawText)
{
    std::istringstream in("  \"q r\" -- c /\n/");
    KeywordStream ks(&in);
    std::vector<std::string> rows;
    ks.readTableRecords(rows);
    EXPECT_EQ(rows, (std::vector<std::string>{"\"q r\" -- c "}));
}

TEST(WordReaders, UpperCaseAndCaseKept)
{
    std::istringstream in("  prod1/ Deck.TXT\n /  ");
    KeywordStream ks(&in);
    std::string word;
    ks >> word;
    EXPECT_EQ(word, "PROD1/");
    ks.readWord(word);
    EXPECT_EQ(word, "Deck.TXT");
    ks >> word;
    EXPECT_EQ(word, "/");
    // Only blanks left: the target is left unchanged.
    ks >> word;
    EXPECT_EQ(word, "/");
    ks.readWord(word);
    EXPECT_EQ(word, "/");
}

TEST(WordReaders, QuotedNameKeepsItsBlanks)
{
    std::istringstream in("  \"My Deck/case 1.txt\"/\nnext \"open\n");
    KeywordStream ks(&in);
    std::string word;
    ks.readWord(word);
    EXPECT_EQ(word, "My Deck/case 1.txt");
    // What follows the closing quote is left for the reader.
    ks >> word;
    EXPECT_EQ(word, "/");
    ks.readWord(word);
    EXPECT_EQ(word, "next");
    // A quote left open ends at its line.
    ks.readWord(word);
    EXPECT_EQ(word, "open");
}

TEST(IntegerTokens, GoldenTable)
{
    struct Case {
        const char* token;
        int value;
    };
    const std::vector<Case> cases = {
        {"0", 0},          {"42", 42},        {"-7", -7},        {"+3", 3},
        {"010", 10},       {"08", 8},         {"-009", -9},      {"0x1A", 26},
        {"0X1f", 31},      {"-0x10", -16},    {"0x", 0},         {"0xg", 0},
        {"12abc", 12},     {"1e3", 1},        {"2.9", 2},        {"abc", 0},
        {"*", 0},          {"", 0},           {"-", 0},          {"2147483647", 2147483647},
        {"2147483648", 2147483647},           {"99999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},     {"-99999999999", -2147483647 - 1},
        {"0x7fffffffff", 2147483647},
    };
    for (const Case& c : cases) EXPECT_EQ(recordTokenToInt(c.token), c.value) << "token: [" << c.token << "]";
}

TEST(RealTokens, GoldenTable)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* token;
        double value;
    };
    const std::vector<Case> cases = {
        {"1.5D3", 1500.0},  {"2.d-1", 0.2},       {"1.5d+2", 150.0},   {"3D0", 3.0},
        {"2.5e-1", 0.25},   {"-3E2", -300.0},     {"+.5", 0.5},        {"5.", 5.0},
        {"010", 10.0},      {"1e", 1.0},          {"1d+", 1.0},        {"1.5x", 1.5},
        {"1.5D3x", 1500.0}, {"abc", 0.0},         {"*", 0.0},          {"", 0.0},
        {".", 0.0},         {"-", 0.0},           {"1e400", inf},      {"-1D400", -inf},
        {"1D-400", 0.0},    {"0x10", 0.0},        {"inf", 0.0},        {"nan", 0.0},
        {"123456789012345678901234567890123456789012345678901234567890123456789e-60", 1.2345678901234568e8},
    };
    for (const Case& c : cases) {
        const double v = recordTokenToReal(c.token);
        if (std::isinf(c.value))
            EXPECT_EQ(v, c.value) << c.token;
        else
            EXPECT_DOUBLE_EQ(v, c.value) << "token: [" << c.token << "]";
    }
    EXPECT_TRUE(std::signbit(recordTokenToReal("-0")));
}

TEST(NumericRecords, RepeatsDefaultsAndLengths)
{
    {
        std::istringstream in("3*1.5 /");
        KeywordStream ks(&in);
        std::vector<double> v;
        ks >> v;
        EXPECT_EQ(v, (std::vector<double>{1.5, 1.5, 1.5}));
    }
    {
        std::istringstream in("2* /");
        KeywordStream ks(&in);
        std::vector<double> v;
        ks >> v;
        EXPECT_EQ(v, (std::vector<double>{0.0, 0.0}));
    }
    {
        // A longer vector keeps its length and its tail.
        std::istringstream in("-- c\n 1 2 / /");
        KeywordStream ks(&in);
        std::vector<int> v = {9, 9, 9, 9, 9};
        ks >> v;
        EXPECT_EQ(v, (std::vector<int>{1, 2, 9, 9, 9}));
        // A record of '/' alone leaves any vector unchanged.
        ks >> v;
        EXPECT_EQ(v, (std::vector<int>{1, 2, 9, 9, 9}));
    }
    {
        std::istringstream in("010 08 0x1A 2*-3 /\n1.5D3, 2.d-1 2.5e-1 \"7\" /");
        KeywordStream ks(&in);
        std::vector<int> i;
        std::vector<double> d;
        ks >> i >> d;
        EXPECT_EQ(i, (std::vector<int>{10, 8, 26, -3, -3}));
        EXPECT_EQ(d, (std::vector<double>{1500.0, 0.2, 0.25, 7.0}));
    }
}

TEST(NumericRecords, LargeRecordMatchesSerialConversion)
{
    // Long enough for the parallel conversion loop.
    std::string text;
    const int n = 50000;
    for (int k = 0; k < n; ++k) text += std::to_string(k) + "D-3 ";
    text += "2*7 /";
    std::istringstream in(text);
    KeywordStream ks(&in);
    std::vector<double> v;
    ks >> v;
    ASSERT_EQ(v.size(), static_cast<std::size_t>(n + 2));
    for (int k = 0; k < n; ++k) ASSERT_DOUBLE_EQ(v[k], k * 1e-3) << k;
    EXPECT_EQ(v[n], 7.0);
    EXPECT_EQ(v[n + 1], 7.0);
}

TEST(NumericRecords, RepeatsAcrossConversionChunksLandInPlace)
{
    // Parts of one, three and two values (a value, N*V, N* defaults), and
    // quoted and comma-separated ones, over many thousand parts: the values
    // are converted in chunks of parts, each starting at its own element.
    std::string text;
    std::vector<double> expected;
    const int parts = 20011;
    for (int k = 0; k < parts; ++k) {
        switch (k % 5) {
        case 0: text += std::to_string(k) + " "; expected.push_back(k); break;
        case 1: text += "3*" + std::to_string(k) + ".5, "; expected.insert(expected.end(), 3, k + 0.5); break;
        case 2: text += "2* "; expected.insert(expected.end(), 2, 0.0); break;
        case 3: text += "\"" + std::to_string(k) + "\"\t"; expected.push_back(k); break;
        default: text += "1*-" + std::to_string(k) + "e-2 "; expected.push_back(-(k / 100.0)); break;
        }
    }
    text += "/";
    std::istringstream in(text);
    KeywordStream ks(&in);
    std::vector<double> v;
    ks >> v;
    ASSERT_EQ(v.size(), expected.size());
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], expected[i]) << i;
}

TEST(RealTokens, SameBitsAsTheCLibrary)
{
    // Decimal texts of every length and exponent range, subnormal and
    // overflowing ones included, give the C library's double bit for bit.
    std::mt19937_64 random(7);
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    for (int n = 0; n < 200000; ++n) {
        std::string t = random() % 4 == 0 ? "-" : (random() % 8 == 0 ? "+" : "");
        const int whole = static_cast<int>(random() % 25);
        for (int i = 0; i < whole; ++i) t += static_cast<char>('0' + random() % 10);
        if (random() % 2) {
            t += '.';
            const int fraction = static_cast<int>(random() % 25);
            for (int i = 0; i < fraction; ++i) t += static_cast<char>('0' + random() % 10);
        }
        t += static_cast<char>('0' + random() % 10);
        if (random() % 2) {
            t += "eE"[random() % 2];
            if (random() % 2) t += "+-"[random() % 2];
            t += std::to_string(random() % 2 ? random() % 40 : random() % 400);
        }
        const double expected = strtod_l(t.c_str(), nullptr, c);
        const double v = recordTokenToReal(t);
        ASSERT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << t;
    }
    freelocale(c);
}

// The end of input inside a record (a missing '/') is a fatal input error
// that names the keyword and the file.
void readRecordWithoutSlash(const char* text, bool table)
{
    dup2(2, 1);  // the message goes to standard output; the test reads stderr
    std::istringstream in(text);
    KeywordStream ks(&in);
    ks.setFileName("deck.txt");
    ks.setKeyword("PERMX");
    if (table) {
        std::vector<std::vector<std::string>> t;
        ks >> t;
    } else {
        std::vector<double> v;
        ks >> v;
    }
}

TEST(RecordEndOfInputDeathTest, MissingSlashEndsWithExitCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* message =
        "ERROR! The input ends inside a record of keyword PERMX in file deck\\.txt: the record's closing '/' is missing";
    EXPECT_EXIT(readRecordWithoutSlash("1 2 3\n", false), testing::ExitedWithCode(1), message);
    // Also inside a comment and inside quotes.
    EXPECT_EXIT(readRecordWithoutSlash("1 2 -- no slash", false), testing::ExitedWithCode(1), message);
    EXPECT_EXIT(readRecordWithoutSlash("1 \"2 / 3", false), testing::ExitedWithCode(1), message);
    // A table row cut off by the end of input.
    EXPECT_EXIT(readRecordWithoutSlash("A 1 /\nB 2", true), testing::ExitedWithCode(1), message);
}

TEST(RecordEndOfInputDeathTest, MessageWithoutContext)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            std::istringstream in("x");
            KeywordStream ks(&in);
            std::vector<std::string> w;
            ks >> w;
        },
        testing::ExitedWithCode(1), "ERROR! The input ends inside a record: the record's closing '/' is missing");
}

// Repeat counts are handed over unexpanded: a record's values, repeats
// expanded, are counted against the stream's limit before any is formed.
TEST(RecordValueLimit, RecordsUpToTheLimitAreRead)
{
    std::istringstream in("998*0.5 2*7 /\n999*1 * /\n500*A 500*B /\n A 400*1 /\n B 2*2 596*3 /\n\n");
    KeywordStream ks(&in);
    ks.setRecordValueLimit(1000);
    std::vector<double> d;
    std::vector<int> i;
    std::vector<std::string> w;
    std::vector<std::vector<std::string>> t;
    ks >> d >> i >> w >> t;
    ASSERT_EQ(d.size(), 1000u);
    EXPECT_EQ(d[997], 0.5);
    EXPECT_EQ(d[998], 7.0);
    EXPECT_EQ(d[999], 7.0);
    ASSERT_EQ(i.size(), 1000u);
    EXPECT_EQ(i[998], 1);
    EXPECT_EQ(i[999], 0);
    ASSERT_EQ(w.size(), 1000u);
    EXPECT_EQ(w[499], "A");
    EXPECT_EQ(w[500], "B");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].size() + t[1].size(), 1000u);
}

TEST(RecordValueLimit, HugeRepeatCountIsCheapUntilRefused)
{
    // The default limit lets 2^20 values through; they are filled, not
    // formed as tokens.
    std::istringstream in("1048575*0.25 1 /");
    KeywordStream ks(&in);
    EXPECT_EQ(ks.recordValueLimit(), kDefaultRecordValueLimit);
    std::vector<double> v;
    ks >> v;
    ASSERT_EQ(v.size(), kDefaultRecordValueLimit);
    EXPECT_EQ(v[1048574], 0.25);
    EXPECT_EQ(v.back(), 1.0);
    EXPECT_EQ(KeywordStream::countRecordTokens("2147483647*0.2 2147483647*0.2 3*"), 4294967297u);
}

// Reads one record (or table) of the given kind with a limit of 1000 values.
void readOverLimit(const char* text, int kind)
{
    dup2(2, 1);  // the message goes to standard output; the test reads stderr
    std::istringstream in(text);
    KeywordStream ks(&in);
    ks.setFileName("deck.txt");
    ks.setKeyword("PORO");
    if (kind != 4) ks.setRecordValueLimit(1000);
    std::vector<double> d;
    std::vector<int> i;
    std::vector<std::string> w;
    std::vector<std::vector<std::string>> t;
    switch (kind) {
    case 0: ks >> d; break;
    case 1: ks >> i; break;
    case 2: ks >> w; break;
    case 3: ks >> t; break;
    default: ks >> d; break;
    }
}

TEST(RecordValueLimitDeathTest, MoreValuesThanTheLimitEndWithExitCode1)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string message = "ERROR! A record of keyword PORO in file deck\\.txt holds more than 1000 values once "
                                "its repeat counts are expanded, more than the keyword can use\\. Exit";
    EXPECT_EXIT(readOverLimit("999*0.5 2*7 /", 0), testing::ExitedWithCode(1), message);
    EXPECT_EXIT(readOverLimit("1001*1 /", 1), testing::ExitedWithCode(1), message);
    EXPECT_EXIT(readOverLimit("500*A 501*B /", 2), testing::ExitedWithCode(1), message);
    // A table counts all its rows together.
    EXPECT_EXIT(readOverLimit("A 500*1 /\nB 500*2 /\n\n", 3), testing::ExitedWithCode(1), message);
    // The largest repeat count under the default limit.
    EXPECT_EXIT(readOverLimit("2147483647*0.2 /", 4), testing::ExitedWithCode(1),
                "holds more than 1048576 values once its repeat counts are expanded");
}


// Numeric records read every token whole: the values a record accepts, and
// the tokens it refuses.
TEST(RecordTokens, WholeTokenConversion)
{
    int i = -1;
    double d = -1.0;
    for (const char* ok : {"0", "-7", "+3", "010", "0x1A", "-0x10", "2147483647", "-2147483648", "*"})
        EXPECT_TRUE(convertRecordToken(ok, i)) << ok;
    EXPECT_TRUE(convertRecordToken("0x1A", i));
    EXPECT_EQ(i, 26);
    for (const char* bad : {"12abc", "1e3", "2.9", "abc", "", "-", "0x", "0xg", "2147483648", "-2147483649",
                            "99999999999", "1O", "O1"}) {
        i = 5;
        EXPECT_FALSE(convertRecordToken(bad, i)) << bad;
        EXPECT_EQ(i, 5) << bad;
    }
    for (const char* ok : {"1.5D3", "2.d-1", "-3E2", "+.5", "5.", "010", "1D-400", "*", "-0"})
        EXPECT_TRUE(convertRecordToken(ok, d)) << ok;
    EXPECT_TRUE(convertRecordToken("1.5D3", d));
    EXPECT_EQ(d, 1500.0);
    for (const char* bad : {"1O.0", "abc", "1.5x", "1e", "1d+", ".", "-", "", "1e400", "-1D400", "0x10", "inf",
                            "nan", "1.0.0", "1,5"}) {
        d = 5.0;
        EXPECT_FALSE(convertRecordToken(bad, d)) << bad;
        EXPECT_EQ(d, 5.0) << bad;
    }
}

// What a test reads of a keyword's data.
enum class DataKind { Reals, Integers, Words, Table };

// Reads the data of keyword `keyword` (line 1 of a file-like stream named
// "deck.txt"; the data start on line 2) as `kind`, with the error style and
// the keyword names given.
void readDataOf(const std::string& keyword, const std::string& text, DataKind kind,
                InputErrorStyle style = InputErrorStyle::Deck, const KeywordNames* names = nullptr)
{
    trux_test::stdoutToStderr();
    std::istringstream in(keyword + "\n" + text);
    KeywordStream ks(&in);
    ks.setFileName("deck.txt");
    ks.setErrorStyle(style);
    ks.setKeywordNames(names);
    ks.markKeywordStart();
    std::string line;
    ks.readKeywordLine(line);
    ks.setKeyword(line);
    std::vector<int> i;
    std::vector<double> d;
    std::vector<std::string> w;
    std::vector<std::vector<std::string>> t;
    switch (kind) {
    case DataKind::Reals: ks >> d; break;
    case DataKind::Integers: ks >> i; break;
    case DataKind::Words: ks >> w; break;
    case DataKind::Table: ks >> t; break;
    }
}

// One numeric record of PERMZ.
void readRefusedRecord(const std::string& text, bool integers, InputErrorStyle style)
{
    readDataOf("PERMZ", text, integers ? DataKind::Integers : DataKind::Reals, style);
}

TEST(RecordTokensDeathTest, TokenThatIsNoNumberNamesTokenFileAndLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* record;
        bool integers;
        const char* message;
    };
    const Case cases[] = {
        {"15.0 1O.0 /", false, "File deck.txt, line 2, keyword PERMZ: '1O.0' is not a number."},
        {"abc /", false, "line 2, keyword PERMZ: 'abc' is not a number."},
        {"1 2\n3\n 4 x5 /", false, "line 4, keyword PERMZ: 'x5' is not a number."},
        {"1 -- a comment\n2\r\n3*nan /", false, "line 4, keyword PERMZ: 'nan' is not a number."},
        {"1\n2*3*4 /", false, "line 3, keyword PERMZ: '2\\*3\\*4' is not a number."},
        {"1e400 /", false, "'1e400' lies outside the range of a real number."},
        {"1 12abc /", true, "line 2, keyword PERMZ: '12abc' is not a number; an integer is expected."},
        {"1.5 /", true, "'1\\.5' is not a whole number; an integer is expected."},
        {"99999999999 /", true, "'99999999999' lies outside the range of a 32-bit integer."},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(readRefusedRecord(c.record, c.integers, InputErrorStyle::Deck), testing::ExitedWithCode(1),
                    std::string("ERROR! .*") + c.message + " Exit\\.\\.\\.\n")
            << c.record;
    }
    // The optimisation input file's errors begin "Error: " and end the run
    // with exit code -1.
    EXPECT_EXIT(readRefusedRecord("nan nan /", true, InputErrorStyle::Optimization), testing::ExitedWithCode(255),
                "Error: File deck\\.txt, line 2, keyword PERMZ: 'nan' is not a number; an integer is expected\\.\n");
}

// The words that stand for keyword names in the tests below.
struct TestKeywordNames : KeywordNames {
    bool isKeywordName(std::string_view w) const override { return w == "COMPDAT" || w == "DX" || w == "FAULTS"; }
};

// The data of keyword K as a numeric record (kind 0), a word record (1) or
// a table (2), with the names above.
void readKeywordData(const std::string& text, int kind)
{
    static const TestKeywordNames names;
    const DataKind kinds[] = {DataKind::Reals, DataKind::Words, DataKind::Table};
    readDataOf("K", text, kinds[kind], InputErrorStyle::Deck, &names);
}

TEST(RecordRunIntoKeywordDeathTest, RefusedNamingBothKeywordsAndTheLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* text;
        int kind;
        const char* line;
    };
    const Case cases[] = {
        // DIMENS-like record without its '/', then DX and its value.
        {" 5 5 1\n\nDX\n 100.0 /", 0, "4"},
        // A well list without the empty row that closes it.
        {" INJ G 1 1 /\n PROD G 5 5 /\n\ncompdat -- perforations\n INJ 1 1 1 1 OPEN /\n/\n", 2, "5"},
        {" WORD\r\nDX\r\n 1 /", 1, "3"},
        // A record that the end of input cuts off after the keyword.
        {" 1 2\nDX\n 100.0", 0, "3"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(readKeywordData(c.text, c.kind), testing::ExitedWithCode(1),
                    std::string("ERROR! File deck\\.txt, line 1, keyword K: the data of K run into the keyword "
                                "(COMPDAT|DX) on line ") +
                        c.line + ": the '/' that closes K is missing before that line\\. Exit")
            << c.text;
    }
}

TEST(RecordRunIntoKeyword, KeywordNameAsTheLastDataOfARecordIsData)
{
    // "FAULTS /" in a table of mapping words, and a name before the '/' on
    // its own line: the record ends there.
    std::istringstream in("LOGPARS /\nFAULTS /\n/\nFAULTS\n/\n");
    TestKeywordNames names;
    KeywordStream ks(&in);
    ks.setKeywordNames(&names);
    std::vector<std::vector<std::string>> t;
    std::vector<std::string> w;
    ks >> t >> w;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1], Tokens{"FAULTS"});
    EXPECT_EQ(w, Tokens{"FAULTS"});
}

TEST(KeywordStreamPlaces, LinesOfKeywordsAndOfTheStream)
{
    std::istringstream in("-- head\r\n\r\nA\r\n 1 2 /\rB\n 3\n 4 /\n");
    KeywordStream ks(&in);
    EXPECT_EQ(ks.keywordLine(), 0);
    EXPECT_EQ(ks.place(), "");
    ks.setFileName("f.txt");
    std::string line;
    std::vector<double> v;
    skipCommentsAndSpaces(in);
    ks.markKeywordStart();
    ks.readKeywordLine(line);
    ks.setKeyword(line);
    EXPECT_EQ(ks.keywordLine(), 3);
    ks >> v;
    EXPECT_EQ(ks.currentLine(), 4);
    skipCommentsAndSpaces(in);
    ks.markKeywordStart();
    ks.readKeywordLine(line);
    ks.setKeyword(line);
    EXPECT_EQ(ks.keywordLine(), 5);
    EXPECT_EQ(ks.place(), "File f.txt, line 5, keyword B");
    EXPECT_EQ(ks.place(9), "File f.txt, line 9, keyword B");
    ks >> v;
    EXPECT_EQ(ks.recordLineAt(1), 6);
    EXPECT_EQ(ks.recordLineAt(4), 7);
    // Counting again from an earlier position gives the same lines.
    EXPECT_EQ(ks.keywordLine(), 5);
    EXPECT_EQ(ks.lineAt(0), 1);
}

}  // namespace
