#include "Input/InputFileReader.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Common/FatalError.h"
#include "Common/Logger.h"

std::string directoryOfPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string removeExtension(const std::string& path)
{
    const std::size_t at = path.find_last_of("/.");
    if (at == std::string::npos) return std::string();
    if (path[at] == '/') return path;
    return path.substr(0, at);
}

std::string fileNameOfPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

namespace {

// Opens `path` for reading; nullptr when it cannot be opened or names a
// directory (which the C++ library would "open" without complaint).
std::unique_ptr<std::ifstream> openInput(const std::string& path)
{
    std::error_code ec;
    if (path.empty() || std::filesystem::is_directory(path, ec)) return nullptr;
    auto in = std::make_unique<std::ifstream>(path);
    if (!in->is_open()) return nullptr;
    return in;
}

}  // namespace

InputFileReader::~InputFileReader()
{
    while (!fileStack_.empty()) fileStack_.pop_back();
}

void InputFileReader::open(const std::string& path)
{
    std::unique_ptr<std::ifstream> in = openInput(path);
    if (!in) {
        fatalError("Could not open file " + path + " for input!\n", kExitInternalError);
    }
    fileStack_.push_back(OpenFile{std::move(in), path});
    inputDirectory = directoryOfPath(path);
}

const std::string& InputFileReader::currentFileName() const
{
    static const std::string none;
    return fileStack_.empty() ? none : fileStack_.back().path;
}

std::string InputFileReader::resolvePath(const std::string& name) const
{
    if (!name.empty() && name.front() == '/') return name;
    return inputDirectory + name;
}

void InputFileReader::popFile()
{
    fileStack_.pop_back();
    stream = nullptr;
    Logger::instance().channel(kAllLevel) << "Finished with file\n"
                                  << "##################\n"
                                  << "Finished with all inputs: " << (fileStack_.empty() ? "yes" : "no") << "\n";
}

void InputFileReader::readAll()
{
    std::string line;
    std::string keyword;
    while (!fileStack_.empty()) {
        OpenFile& top = fileStack_.back();
        std::istream& in = *top.in;
        // A handler's failed extraction must not stall the reading of the
        // rest of the file: clear the state, the lexer sets eofbit itself.
        in.clear();
        stream = &in;
        stream.setFileName(top.path);
        stream.setKeyword(std::string());

        skipCommentsAndSpaces(in);
        if (atEndOfInput(in)) {
            popFile();
            continue;
        }
        stream.markKeywordStart();
        stream.readKeywordLine(line);
        keywordLine_ = line;
        keyword.clear();
        for (char c : line)
            if (c != ' ') keyword.push_back(c);
        // A handler starts at the first character of its data.
        skipCommentsAndSpaces(in);
        if (keyword == "END" || keyword == "end") {
            popFile();
            continue;
        }
        // A keyword is processed even when only blanks or comments follow it
        // in its file; the file is closed on the next pass.
        readKeyword(keyword);
    }
    // The warnings about unknown keywords are easily lost among the
    // messages of a long input: they are listed once more, in one line.
    if (!unknownKeywords_.empty()) {
        LogChannel& log = Logger::instance().channel(kErrorLevel);
        log << "Warning: " << unknownKeywords_.size() << " unknown keyword"
            << (unknownKeywords_.size() > 1 ? "s were skipped with their data:" : " was skipped with its data:");
        for (std::size_t i = 0; i < unknownKeywords_.size(); ++i) log << (i ? ", " : " ") << unknownKeywords_[i];
        log << ".\n";
    }
}

bool InputFileReader::isKeywordName(std::string_view upper) const
{
    return upper == "INCLUDE" || upper == "END" || tableKnows(upper);
}

namespace {

// A keyword line that starts like a number: a digit, or a sign or decimal
// point followed by one.  No keyword name does.
bool startsLikeNumber(const std::string& line)
{
    const std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    const auto digit = [&](std::size_t k) { return k < line.size() && line[k] >= '0' && line[k] <= '9'; };
    if (digit(i)) return true;
    if (line[i] == '.') return digit(i + 1);
    if (line[i] == '+' || line[i] == '-') return digit(i + 1) || (i + 1 < line.size() && line[i + 1] == '.' && digit(i + 2));
    return false;
}

}  // namespace

void InputFileReader::refuseNumbersInPlaceOfKeyword(const std::string& line)
{
    if (!startsLikeNumber(line)) return;
    std::string shown = line;
    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t')) shown.pop_back();
    shown.erase(0, shown.find_first_not_of(" \t"));
    std::string what = "the line '" + shown + "' holds numbers where a keyword is expected";
    if (!previousKeyword_.empty()) {
        what += ": is it a table row or record after the '/' that closed " + previousKeyword_;
        const long long line =
            previousKeywordFile_ == currentFileName() ? stream.lineAt(previousKeywordOffset_) : 0;
        if (line > 0)
            what += " (line " + std::to_string(line) + ")";
        else if (!previousKeywordFile_.empty())
            what += " (file " + previousKeywordFile_ + ")";
        what += "? Give the keyword's data in the form it reads, or remove the line.";
    } else {
        what += ".";
    }
    stream.setKeyword(std::string());
    stream.refuse(0, what);
}

void InputFileReader::readKeyword(const std::string& keyword)
{
    std::string upper = keyword;
    KeywordStream::convertToUpperCase(upper);
    if (upper.empty()) return;
    Logger::instance().channel(kAllLevel) << "Reading keyword ..." << upper << "...\n";
    stream.setKeyword(upper);
    if (upper == "INCLUDE") {
        skippingUnknown_ = false;
        include();
        return;
    }
    // Where this keyword starts, kept before its handler reads on.
    const std::string file = currentFileName();
    const std::streamoff offset = stream.keywordOffset();
    if (processKeyword(upper)) {
        skippingUnknown_ = false;
        previousKeyword_ = upper;
        previousKeywordFile_ = file;
        previousKeywordOffset_ = offset;
        return;
    }
    // The data lines of an unknown keyword come here one by one as keyword
    // lines; a line of numbers after a known keyword belongs to none.
    if (!skippingUnknown_) refuseNumbersInPlaceOfKeyword(keywordLine_);
    LogChannel& log = Logger::instance().channel(kErrorLevel);
    log << "****** Keyword not found ******" << upper << std::endl;
    // The warning names the keyword once, not each of its lines.
    if (!skippingUnknown_) {
        const long long line = stream.keywordLine();
        std::string at = "file " + currentFileName();
        if (line > 0) at += ", line " + std::to_string(line);
        log << "Warning: unknown keyword " << upper << " in " << at
            << ": it is skipped with every line up to the next known keyword.\n";
        unknownKeywords_.push_back(upper + " (" + at + ")");
    }
    skippingUnknown_ = true;
}

bool InputFileReader::processKeyword(const std::string&) { return false; }

void InputFileReader::include()
{
    std::string name;
    stream.readWord(name);
    if (name.empty()) {
        fatalError("ERROR! INCLUDE keyword in file " + currentFileName() +
                       ": the name of the file to include is missing. Exit...\n",
                   kExitInputError);
    }
    const std::string path = resolvePath(name);
    Logger::instance().channel(kBriefLevel) << "Include filename = " << path << "\n";
    refuseIncludeCycleOrDepth(path);
    std::unique_ptr<std::ifstream> in = openInput(path);
    if (!in) {
        fatalError("Failed to open file: " + path + "\n", kExitInputError);
    }
    fileStack_.push_back(OpenFile{std::move(in), path});
}

void InputFileReader::refuseIncludeCycleOrDepth(const std::string& path) const
{
    const auto chain = [this](const std::string& last) {
        std::string text;
        for (const OpenFile& f : fileStack_) text += f.path + " -> ";
        return text + last;
    };
    for (const OpenFile& f : fileStack_) {
        std::error_code ec;
        if (std::filesystem::equivalent(path, f.path, ec)) {
            fatalError("ERROR! INCLUDE in file " + currentFileName() + ": file " + path +
                           " is already being read, so it would include itself without end (" + chain(path) +
                           "). Exit...\n",
                       kExitInputError);
        }
    }
    if (fileStack_.size() > kMaxIncludeDepth) {
        fatalError("ERROR! INCLUDE in file " + currentFileName() + ": file " + path + " would be nested deeper than " +
                       std::to_string(kMaxIncludeDepth) + " included files (" + chain(path) + "). Exit...\n",
                   kExitInputError);
    }
}
