#pragma once
// Input-file readers: walk a keyword file keyword by keyword, follow INCLUDE
// into further files and hand every other keyword to processKeyword.
//
// A keyword handler reads the keyword's data through the reader's `stream`,
// which designates the file on top of the file stack (the included file
// while inside an INCLUDE).
//
// File names: INCLUDE names (and the other file names of the input) are
// relative to the directory of the main input file at every nesting depth;
// a name that is an absolute path ("/...") is used as it stands
// (resolvePath).
//
// Nesting: a file may not be included while it is being read already (a
// file that includes itself, directly or through others, would be read
// without end), and at most kMaxIncludeDepth included files may be open at
// once below the main file.  Either is a fatal input error that names the
// chain of files (exit code 1).

#include <cstddef>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Input/KeywordStream.h"

// Everything up to and including the last '/'; empty when there is none.
std::string directoryOfPath(const std::string& path);
// Looking backwards from the end, the first '/' or '.' decides: a '.' cuts
// the path there, a '/' returns the whole path; a path with neither gives
// an empty string.
std::string removeExtension(const std::string& path);
// Everything after the last '/'; empty when the path holds no '/'.
std::string fileNameOfPath(const std::string& path);

inline constexpr std::size_t kMaxIncludeDepth = 64;

class InputFileReader : public KeywordNames {
public:
    InputFileReader() { stream.setKeywordNames(this); }
    InputFileReader(const InputFileReader&) = delete;
    InputFileReader& operator=(const InputFileReader&) = delete;
    // Closes every file still open, from the top of the stack down.
    virtual ~InputFileReader();

    // Reads all keywords of the main file and of every file it includes.
    virtual void readAll();
    // Opens the main input file and remembers its directory.  A file that
    // cannot be opened ends the process with exit code -1.
    virtual void open(const std::string& path);
    // True when the keyword (upper-cased) was recognised and its data read.
    // The base recognises nothing.
    virtual bool processKeyword(const std::string& keyword);
    // Upper-cases the keyword and handles it: INCLUDE here, every other
    // keyword through processKeyword; an unknown one is reported, and the
    // first of a run of unknown lines (an unknown keyword and its data
    // lines, each met as a keyword line) draws one warning naming it.
    virtual void readKeyword(const std::string& keyword);

    // Reads the include file name and pushes the included file.  A file that
    // cannot be opened ends the process with exit code 1.
    void include();

    // True for INCLUDE, END and the keywords the reader's table knows; the
    // record readers refuse a record that runs into one of them.
    bool isKeywordName(std::string_view upperCased) const override;
    // The unknown keywords met so far, one entry per run of unknown lines:
    // "NAME (file F, line L)".  readAll lists them once more in one warning
    // at the end of the input.
    const std::vector<std::string>& unknownKeywords() const { return unknownKeywords_; }

    // inputDirectory + name, or the name itself when it is an absolute path.
    std::string resolvePath(const std::string& name) const;

    // Path of the file being read (top of the stack); empty when none.
    const std::string& currentFileName() const;
    // Number of files open (main file and the chain of included files).
    std::size_t openFileCount() const { return fileStack_.size(); }

    // The file being read; keyword handlers read their data through it.
    KeywordStream stream;
    // Directory of the main input file with its trailing '/', empty when the
    // path has none.  Set by open.
    std::string inputDirectory;

protected:
    struct OpenFile {
        std::unique_ptr<std::ifstream> in;
        std::string path;
    };
    // Pops (and closes) the top file and reports it at level 2.
    void popFile();
    // Ends the run when `path` is a file on the stack already or would be
    // nested deeper than kMaxIncludeDepth.
    void refuseIncludeCycleOrDepth(const std::string& path) const;

    // Ends the run on a line of numbers met where a keyword is expected
    // (`line` as read, blanks kept): a table row or record given after the
    // '/' that closed the keyword before it.  A line that only looks like a
    // word passes.
    void refuseNumbersInPlaceOfKeyword(const std::string& line);
    // The keywords a table of the reader recognises (beyond INCLUDE, END).
    virtual bool tableKnows(std::string_view) const { return false; }

    std::deque<OpenFile> fileStack_;
    // True from an unknown keyword line until the next known keyword.
    bool skippingUnknown_ = false;
    // The keyword line as read (blanks kept), for the messages about it.
    std::string keywordLine_;
    // The last keyword handled, its file and where its line starts.
    std::string previousKeyword_;
    std::string previousKeywordFile_;
    std::streamoff previousKeywordOffset_ = -1;
    std::vector<std::string> unknownKeywords_;
};
