// The keyword = value reader: line syntax, lookups, conversions and the
// fatal conditions.

#include "LinearSolvers/ReadData.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

// ReadData with nothing of its own.
class PlainData : public ReadData {
public:
    PlainData() = default;
    explicit PlainData(const std::string& fileName) : ReadData(fileName) {}
    explicit PlainData(std::istream& in) : ReadData(in) {}
    void printParameters() override {}
    void setDefaults() override {}
};

PlainData fromText(const std::string& text)
{
    std::istringstream in(text);
    return PlainData(in);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const ReadData& d)
{
    Pairs p;
    for (std::size_t i = 0; i < d.keys().size(); ++i) p.emplace_back(d.keys()[i], d.values()[i]);
    return p;
}

TEST(ReadData, LineSyntax)
{
    const struct {
        const char* name;
        const char* text;
        Pairs pairs;
    } cases[] = {
        {"comments and blank lines only", "# a comment\n\n   \n  # another = 5\n", {}},
        {"leading blanks", "   key = 5\n", {{"key", "5"}}},
        {"no blanks and a note", "key=5#note\n", {{"key", "5"}}},
        {"blanks only between", "key 5\n", {{"key", "5"}}},
        {"double equals", "key == 5\n", {{"key", "5"}}},
        {"equals without blanks before", "key= 5\n", {{"key", "5"}}},
        {"further words ignored", "key = 5 6 seven\n", {{"key", "5"}}},
        {"comment after the value", "key = 5 # five\n", {{"key", "5"}}},
        {"value holding an equals sign", "key = a=b\n", {{"key", "a=b"}}},
        {"brackets in a key", "pardiso_iparm[10] = 13\n", {{"pardiso_iparm[10]", "13"}}},
        {"tab between key and equals", "key\t= 5\nnext = 6\n", {{"next", "6"}}},
        {"line beginning with a tab", "\tkey = 5\n", {}},
        {"tab ends a value", "key = 5\t6\n", {{"key", "5"}}},
        {"key without value", "key =\nnext = 6\n", {{"next", "6"}}},
        {"value without key", "= 5\nnext = 6\n", {{"next", "6"}}},
        {"carriage returns", "a = 1\r\nb = 2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"last line without line feed", "a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
        {"file order kept", "b = 2\na = 1\nb = 3\n", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pairsOf(fromText(c.text)), c.pairs) << c.name;
}

TEST(ReadData, LongKeysAndValuesAreKeptWhole)
{
    const std::string key(400, 'k');
    const std::string value(1000, '7');
    const PlainData d = fromText(key + " = " + value + "\n");
    std::string v;
    d.getValue(key, v);
    EXPECT_EQ(v, value);
}

TEST(ReadData, LookupsFirstOccurrenceCaseSensitive)
{
    const PlainData d = fromText("Alpha = 1\nalpha = 2\nalpha = 3\n");
    int v = -7;
    d.getValue("alpha", v);
    EXPECT_EQ(v, 2);
    d.getValue("ALPHA", v);
    EXPECT_EQ(v, 2);  // not held: unchanged
    d.getValue("Alpha", v);
    EXPECT_EQ(v, 1);

    const PlainData empty = fromText("# nothing\n");
    std::string s = "kept";
    double x = 2.5;
    bool b = true;
    empty.getValue("alpha", s);
    empty.getValue("alpha", x);
    empty.getValue("alpha", b);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(x, 2.5);
    EXPECT_TRUE(b);
}

TEST(ReadData, IntegerConversions)
{
    const std::pair<const char*, int> cases[] = {
        {"010", 8},           {"0x1A", 26},          {"0X1a", 26},          {"12abc", 12},
        {"abc", 0},           {"-5", -5},            {"+7", 7},             {"0", 0},
        {"0x", 0},            {"09", 0},             {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},                   {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},                    {"1.9", 1},
    };
    for (auto [text, expected] : cases) {
        const PlainData d = fromText(std::string("v = ") + text + "\n");
        int v = -1;
        d.getValue("v", v);
        EXPECT_EQ(v, expected) << text;
        int r = -1;
        d.getRequiredValue("v", r);
        EXPECT_EQ(r, expected) << text;
    }
}

TEST(ReadData, ShortKeepsTheLow16Bits)
{
    const std::pair<const char*, short> cases[] = {
        {"70000", 4464}, {"-1", -1}, {"32767", 32767}, {"32768", -32768}, {"65536", 0}};
    for (auto [text, expected] : cases) {
        short v = 99;
        fromText(std::string("v = ") + text + "\n").getValue("v", v);
        EXPECT_EQ(v, expected) << text;
    }
}

TEST(ReadData, FloatingPointConversions)
{
    const std::pair<const char*, double> cases[] = {
        {"1.5e3", 1500.0}, {"2.5abc", 2.5},  {".5", 0.5},     {"5.", 5.0},      {"-3.25E-2", -0.0325},
        {"1e", 1.0},       {"1e+", 1.0},     {"inf", 0.0},    {"nan", 0.0},     {"0x10", 0.0},
        {"abc", 0.0},      {"+4", 4.0},      {"1e308", 1e308}, {"7e-3x", 7e-3},
    };
    for (auto [text, expected] : cases) {
        const PlainData d = fromText(std::string("v = ") + text + "\n");
        double v = -1;
        d.getValue("v", v);
        EXPECT_EQ(v, expected) << text;
        float f = -1;
        d.getValue("v", f);
        EXPECT_EQ(f, static_cast<float>(expected)) << text;
    }
    float f = 0;
    fromText("v = 0.1\n").getValue("v", f);
    EXPECT_EQ(f, 0.1f);
}

TEST(ReadData, TextCharAndBoolValues)
{
    const PlainData d =
        fromText("name = PARDISO_TRANSPOSE\nletter = xyz\nt = true\ny = yes\nn = no\nf = false\n");
    std::string s;
    d.getValue("name", s);
    EXPECT_EQ(s, "PARDISO_TRANSPOSE");
    char c = ' ';
    d.getValue("letter", c);
    EXPECT_EQ(c, 'x');
    for (auto [key, expected] : {std::pair{"t", true}, {"y", true}, {"n", false}, {"f", false}}) {
        bool b = !expected;
        d.getValue(key, b);
        EXPECT_EQ(b, expected) << key;
    }
}

using ReadDataFileTest = trux_test::TempDirTest;

TEST_F(ReadDataFileTest, FilesAppend)
{
    trux_test::writeFile("first.txt", "a = 1\n");
    trux_test::writeFile("second.txt", "b = 2\na = 3\n");
    PlainData d("first.txt");
    d.readFile("second.txt");
    EXPECT_EQ(pairsOf(d), (Pairs{{"a", "1"}, {"b", "2"}, {"a", "3"}}));
    std::istringstream more("c = 4\n");
    d.readStream(more);
    EXPECT_EQ(d.keys().size(), 4u);
}

TEST(ReadData, PrintedEntriesReadBack)
{
    const std::string sheet = trux_test::captureStdout([] {
        ReadData::printValue("pardiso_mtype", 11);
        ReadData::printValue("name", std::string("PARDISO"));
        ReadData::printValue("flag", true);
        ReadData::printValue("other", false);
        ReadData::printValue("x", 2.5);
        ReadData::printValue("c", 'q');
        ReadData::printValue("u", 7u);
        ReadData::printValue("l", -9L);
        ReadData::printValue("f", 0.5f);
    });
    EXPECT_EQ(sheet.substr(0, 24), "  pardiso_mtype = 11\n\n  ");
    const PlainData d = fromText(sheet);
    EXPECT_EQ(pairsOf(d), (Pairs{{"pardiso_mtype", "11"},
                                 {"name", "PARDISO"},
                                 {"flag", "yes"},
                                 {"other", "no"},
                                 {"x", "2.5"},
                                 {"c", "q"},
                                 {"u", "7"},
                                 {"l", "-9"},
                                 {"f", "0.5"}}));
}

TEST(ReadData, DestructorMessagesAtLevelThree)
{
    trux_test::resetLogger();
    Logger::instance().setScreenLevel(3);
    const std::string out = trux_test::captureStdout([] { PlainData d; });
    Logger::instance().setScreenLevel(1);
    EXPECT_EQ(out, "entered ReadData::~ReadData()\nReadData object destroyed\n\n");
    EXPECT_EQ(trux_test::captureStdout([] { PlainData d; }), "");
}

using ReadDataDeathTest = trux_test::TempDirTest;

TEST_F(ReadDataDeathTest, MissingFileEndsTheRun)
{
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            PlainData d("no_such_dir/no_such_file");
        },
        ::testing::ExitedWithCode(1), "^couldn't open file: no_such_dir/no_such_file\n$");
}

TEST_F(ReadDataDeathTest, MissingRequiredValueEndsTheRun)
{
    const PlainData d = fromText("a = 1\n");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            int v = 0;
            d.getRequiredValue("b", v);
        },
        ::testing::ExitedWithCode(1),
        "^error in input data file\nvariable b was not found in data file\n$");
}

TEST_F(ReadDataDeathTest, BoolOtherThanTheFourWordsEndsTheRun)
{
    const PlainData d = fromText("flag = TRUE\n");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            bool b = false;
            d.getValue("flag", b);
        },
        ::testing::ExitedWithCode(1),
        "^value TRUE was assigned to\nboolean variable flag\nexiting ...\n$");
}

} // namespace
