#pragma once
// Keyword-file lexer and record readers.
//
// Both input files of TRUX (the optimisation input file and the simulator deck
// with its included files) share one text format:
//   - a keyword stands alone on its line (blanks removed, upper-cased);
//   - its data follow as records that end with '/' outside double quotes, or
//     as tables of '/'-terminated rows closed by an empty row;
//   - comments run from "#" or "--" to the end of the line;
//   - tokens are separated by blanks, tabs or commas; N*V repeats V N times
//     and N* gives N default markers "*";
//   - '\n' and '\r' both end a line, so CRLF files read like LF files.
//
// KeywordStream is the handle through which every keyword handler reads its
// data.  It designates (never owns) the input stream being read, and carries
// the name of the file and of the keyword being read so that a fatal input
// error can name them.
//
// Typical handler code:
//
//     std::vector<double> values;
//     reader.stream >> values;          // one record of reals
//     std::vector<std::string> words;
//     reader.stream >> words;           // one record of words, upper-cased
//     std::string fileName;
//     reader.stream.readWord(fileName); // one word, case kept

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Advances `in` past blanks (' ', '\t', '\n', '\r') and comment lines ("#" or
// "--" to the end of the line), leaving it at the first character of the next
// item or at the end of input (eofbit set then).
void skipCommentsAndSpaces(std::istream& in);
// Blank-only variant: advances past ' ', '\t', '\n' and '\r'.
void skipSpaces(std::istream& in);
// True when nothing is left to read in `in` (sets eofbit then).
bool atEndOfInput(std::istream& in);

// Conversion of one token of a numeric record.  No error is ever raised:
//  - integers: optional sign, then "0x"/"0X" and hexadecimal digits, or
//    decimal digits (leading zeros included: "010" is 10); conversion stops at
//    the first character that does not fit; no digits give 0; values beyond
//    the 32-bit range give the nearest limit;
//  - reals: optional sign, digits with an optional decimal point, an optional
//    exponent introduced by 'e', 'E', 'd' or 'D' with an optional sign;
//    conversion stops at the first character that does not fit; no number
//    gives 0.0; magnitudes beyond the double range give +-infinity.
// The default marker "*" therefore becomes 0 / 0.0.
int recordTokenToInt(std::string_view token);
double recordTokenToReal(std::string_view token);

// Whole-token conversion, as the numeric record readers apply it: true when
// the whole token is one number of the target type (the default marker "*"
// gives 0), false for anything else ("1O.0", "abc", "12abc", "1.5" as an
// integer) and for a number the type cannot hold (an integer beyond the
// 32-bit range, a real beyond the double range).  `value` is written only
// on success.
bool convertRecordToken(std::string_view token, int& value);
bool convertRecordToken(std::string_view token, double& value);

// Tells the record readers which words are keyword names of the file being
// read: a record or table row that holds such a name alone on one of its
// lines, with more of the record on later lines, has run into the next
// keyword and its data (its own closing '/' is missing).  The input-file
// readers implement it.
class KeywordNames {
public:
    virtual bool isKeywordName(std::string_view upperCased) const = 0;

protected:
    ~KeywordNames() = default;
};

// How the input errors that the stream itself finds are written and which
// exit code they end with: the deck's ("ERROR! ... Exit...", exit code 1)
// or the optimisation input file's ("Error: ...", exit code -1).
enum class InputErrorStyle { Deck, Optimization };

// Most values that one record, or one table with all its rows, may hold
// once its repeat counts are expanded, unless the reader allows more
// (KeywordStream::setRecordValueLimit).  A repeat count costs nothing until
// it is expanded, so "2147483647*0.2" would otherwise ask for billions of
// values from a few bytes of input.
inline constexpr std::size_t kDefaultRecordValueLimit = std::size_t(1) << 20;

class KeywordStream {
public:
    KeywordStream() = default;
    explicit KeywordStream(std::istream* in) : in_(in) {}
    // Designates another stream (or none); the handle never owns it.
    KeywordStream& operator=(std::istream* in)
    {
        if (in != in_) {
            keywordOffset_ = -1;
            lineCacheOffset_ = 0;
            lineCacheLine_ = 1;
        }
        in_ = in;
        return *this;
    }

    // The designated stream.  Handlers that read single values straight from
    // the stream use input().
    std::istream* get() const { return in_; }
    std::istream& input() const { return *in_; }

    // Names used in fatal input errors: the file being read and the keyword
    // whose data are being read.  Set by the input-file readers.
    void setFileName(std::string fileName) { fileName_ = std::move(fileName); }
    void setKeyword(std::string keyword) { keyword_ = std::move(keyword); }
    const std::string& fileName() const { return fileName_; }
    const std::string& keyword() const { return keyword_; }

    // ---- places and input errors ---------------------------------------
    // Notes the current position as the start of the keyword line about to
    // be read (the input-file readers call it before readKeywordLine), so
    // that messages can give the keyword's line.
    void markKeywordStart();
    // Line (1-based) of the keyword whose data are being read; 0 when not
    // known (no keyword marked, or a stream that cannot tell its position).
    long long keywordLine() const;
    // Where the marked keyword line starts (-1 when not known), and the line
    // of such a position of the designated stream (0 when not known).
    std::streamoff keywordOffset() const { return keywordOffset_; }
    long long lineAt(std::streamoff offset) const { return lineAtOffset(offset); }
    // Line of the current position of the stream (after the last character
    // read); 0 when not known.
    long long currentLine() const;
    // Line of the character of the last record's text at `offset` (the text
    // that readRecord returned last, read from this stream just before).
    long long recordLineAt(std::size_t offset) const;
    // "File F, line L, keyword K" for line `line` (the keyword's line when
    // `line` is 0), each part present when known.
    std::string place(long long line = 0) const;
    // Ends the run with an input error of the stream's style:
    //   Deck:          "ERROR! <place>: <what> Exit...\n", exit code 1
    //   Optimization:  "Error: <place>: <what>\n", exit code -1
    // `what` is a sentence without its line end ("'1O.0' is not a number.").
    [[noreturn]] void refuse(long long line, const std::string& what) const;

    void setErrorStyle(InputErrorStyle style) { errorStyle_ = style; }
    InputErrorStyle errorStyle() const { return errorStyle_; }
    // The keyword names of the file (none by default: no record is checked
    // for a keyword it ran into).  Not owned.
    void setKeywordNames(const KeywordNames* names) { keywordNames_ = names; }

    // Most values one record (or one table) of the current keyword may hold,
    // repeats expanded; more is a fatal input error naming the keyword and
    // the file (exit code 1).  kDefaultRecordValueLimit until set; the deck
    // reader raises it with the size of the grid.
    void setRecordValueLimit(std::size_t limit) { recordValueLimit_ = limit; }
    std::size_t recordValueLimit() const { return recordValueLimit_; }
    // Ends the run when `count` values exceed the limit.
    void checkRecordValueCount(std::size_t count) const;

    // ---- lexer ---------------------------------------------------------
    // Clears `line` and fills it with the keyword line: every character up to
    // the end of the line, a '/' (consumed) or the end of input; blanks kept.
    void readKeywordLine(std::string& line);
    // Clears `text` and fills it with one record: the text up to the next '/'
    // outside double quotes (consumed).  Quotes are dropped; comments and
    // line ends become one blank each.  The caller has already skipped blanks
    // and comments.  Input that ends before the record's '/' is a fatal input
    // error naming the keyword and the file (exit code 1); so is a line of the
    // record that holds nothing but a keyword name of the file and is followed
    // by more of the record (it ran into the next keyword).
    void readRecord(std::string& text);
    // Clears `parts` and fills it with the maximal runs of characters of `s`
    // not in `delimiters`; with the delimiter set "*" and `s` ending in '*',
    // one more part "*" is appended.
    static void splitString(const std::string& s, std::vector<std::string>& parts,
                            const std::string& delimiters);
    // Clears `tokens` and fills them with the tokens of a record text: split
    // at ", \t", then N*V gives N copies of V, N* gives N markers "*", a lone
    // part is kept (a leading '*' is lost), three or more '*' parts vanish.
    // A token that opens with a double quote (records lose their quotes, table
    // rows keep them) runs to the closing quote with its blanks, commas, '/'
    // and '*', and is kept without the quotes.
    static void tokenizeRecord(std::string_view text, std::vector<std::string>& tokens);
    // Number of tokens that tokenizeRecord would give, without forming
    // them (saturates at SIZE_MAX).
    static std::size_t countRecordTokens(std::string_view text);
    // Upper-cases 'a' to 'z' in place.
    static void convertToUpperCase(std::string& s);
    // Clears `rows` and fills them with the raw rows of one table (leading
    // blanks and tabs removed, neither upper-cased nor split); a '/' between
    // double quotes does not end a row, and the quotes stay.  A row that
    // the end of input cuts off before its '/', or that holds a keyword name
    // of the file alone on a line before more of the row, is a fatal input
    // error.
    void readTableRecords(std::vector<std::string>& rows);

    // A text buffer that the record readers reuse from record to record:
    // reading a deck of large records allocates (and touches) its memory
    // once, not once per record.
    std::string& recordText() { return recordText_; }

    // ---- word readers --------------------------------------------------
    // One whitespace-delimited word, case kept (file names), or a
    // double-quoted name with its blanks (quotes dropped).  At the end of
    // input the target is left unchanged.
    KeywordStream& readWord(std::string& word);

private:
    // The message of a record that the end of input cuts off.
    std::string unclosedRecordMessage() const;
    // " of keyword K in file F", each part present when known.
    std::string recordPlace() const;
    // Ends the run when the '/' just read, which ended a record or a table
    // row, stands inside a word (a path without its quotes): `before` is the
    // record's text before it.
    void refuseSlashInsideWord(std::string_view before) const;
    // Line of the stream position `offset`; 0 when not known.
    long long lineAtOffset(std::streamoff offset) const;
    // Ends the run when one of the lines of `text` (their starts in
    // `lineStarts`, offsets into the text) holds nothing but a keyword name
    // of the file and a later line holds more text.  The text was read just before: its last line is the
    // stream's current line.
    void refuseRunIntoKeyword(std::string_view text, const std::vector<std::size_t>& lineStarts) const;

    std::istream* in_ = nullptr;
    std::string fileName_;
    std::string keyword_;
    std::size_t recordValueLimit_ = kDefaultRecordValueLimit;
    std::string recordText_;
    // Offsets in the last record's text where its lines start (0 first).
    std::vector<std::size_t> recordLineStarts_;
    std::streamoff keywordOffset_ = -1;
    // The last line count, resumed by the next one further on: the lines
    // of a whole file are counted once however many messages it draws.
    mutable std::streamoff lineCacheOffset_ = 0;
    mutable long long lineCacheLine_ = 1;
    InputErrorStyle errorStyle_ = InputErrorStyle::Deck;
    const KeywordNames* keywordNames_ = nullptr;
};

// One whitespace-delimited word, upper-cased.  A '/' written directly after
// the word is part of it.  At the end of input the target is left unchanged.
KeywordStream& operator>>(KeywordStream& ks, std::string& word);
// Upper-cased copy ('a' to 'z' only), for option words of records read with
// their case kept.
std::string upperCased(std::string word);
// One record, or one table (rows split into tokens), with the case the user
// wrote: for keywords whose data carry file names or output prefixes, which
// the upper-casing readers above would change.
void readRecordKeepCase(KeywordStream& ks, std::vector<std::string>& tokens);
void readTableKeepCase(KeywordStream& ks, std::vector<std::vector<std::string>>& table);
// One record of integers / reals.  The vector grows to the token count (new
// elements 0) and is never shortened; element i takes token i.  A record
// holding only '/' leaves the vector unchanged.  A repeat N*V converts V
// once and fills N elements.
// Every record and table reader refuses more values than the stream's
// record value limit (checkRecordValueCount) before forming any of them.
KeywordStream& operator>>(KeywordStream& ks, std::vector<int>& values);
KeywordStream& operator>>(KeywordStream& ks, std::vector<double>& values);
// One record of words, upper-cased; the target holds exactly the tokens.
KeywordStream& operator>>(KeywordStream& ks, std::vector<std::string>& words);
// One table; the target holds exactly one token vector per row, upper-cased.
KeywordStream& operator>>(KeywordStream& ks, std::vector<std::vector<std::string>>& table);
