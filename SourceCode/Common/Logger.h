#pragma once
// Process-wide logger.
//
// Every message of the program goes through the one LogChannel of the
// Logger.  A message is written as
//
//     Logger::instance().channel(level) << "text " << value << std::endl;
//
// `channel` decides, from the file and screen verbosity levels, whether the
// following insertions reach the main log file, standard output, both or
// neither.  The routing stays as set until the next `channel` call, so one
// message (from its `channel` call to its end of line) must be composed on
// one thread while no other thread uses the logger.  The logger takes no lock.
//
// Verbosity levels: 0 errors, warnings and announcements; higher levels carry
// more detail (the deck's VERBOSE words SILENT 0, BRIEF 1, ALL 2, DEBUG 3).
// A file level of 0 sends nothing to the file; a screen level of 0 still
// shows messages of level 0.
//
// A message that no sink takes costs the `channel` call and two flag tests
// per insertion: nothing is formatted or allocated for it.
//
// The logger never ends the process and throws nothing of its own; files that
// cannot be opened are reported on standard output and logging goes on
// without them.

#include <fstream>
#include <ios>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Verbosity levels of the logger's channels (the VERBOSE words SILENT,
// BRIEF, ALL, DEBUG).  Level 0 carries errors, warnings and announcements.
enum LogLevel : int {
    kErrorLevel = 0,
    kBriefLevel = 1,
    kAllLevel = 2,
    kDebugLevel = 3,
};

class Logger;

// The routing channel of the logger: forwards insertions to the main log
// file and/or to standard output according to the flags that the last
// Logger::channel call set.
class LogChannel {
public:
    LogChannel() = default;
    LogChannel(const LogChannel&) = delete;
    LogChannel& operator=(const LogChannel&) = delete;

    // Values and manipulators that take an argument (std::setw,
    // std::setprecision, std::setfill, ...): reach the file when a file is
    // open and the file is routed, the screen when the screen is routed.
    template <class T>
    LogChannel& operator<<(const T& value)
    {
        if (toFile_ && isOpen_) file_ << value;
        if (toScreen_) std::cout << value;
        return *this;
    }

    // Format flag manipulators (std::left, std::scientific, ...).
    LogChannel& operator<<(std::ios_base& (*manip)(std::ios_base&))
    {
        if (toFile_ && isOpen_) manip(file_);
        if (toScreen_) manip(std::cout);
        return *this;
    }
    LogChannel& operator<<(std::ios& (*manip)(std::ios&))
    {
        if (toFile_ && isOpen_) manip(file_);
        if (toScreen_) manip(std::cout);
        return *this;
    }

    // Stream functions (std::endl: line end and flush, std::flush, ...).
    // Applied to the file stream whenever the file is routed; a failure state
    // that this leaves on a closed stream is cleared by the next open().
    LogChannel& operator<<(std::ostream& (*func)(std::ostream&))
    {
        if (toFile_) func(file_);
        if (toScreen_) func(std::cout);
        return *this;
    }

    // Replaces the float-field flags (fixed, scientific or neither = general
    // notation; only that part of `flags` is used) and sets the precision on
    // every routed sink.  The file stream keeps its format across reopenings.
    void setFloatFormat(std::ios_base::fmtflags flags, int precision);

    // Opens `path` as the main log file.  Without keep the file is emptied.
    // With keep the log written so far continues under `path`: the file
    // opened last is renamed to `path` (an existing file there is replaced)
    // and opened for appending.  Keep-opening the file opened last (same
    // path, or the same file under another name) keeps its content and
    // appends.  A file that cannot be opened is reported on standard output.
    void open(const std::string& path, bool keep);

    // Closes the file if one is open; with deleteFile the file opened last is
    // deleted (also when it was not open any more).  A file whose writes or
    // close failed is noted in the logger's unwrittenFiles.
    void close(bool deleteFile);

    bool isOpen() const { return isOpen_; }
    bool toFile() const { return toFile_; }
    bool toScreen() const { return toScreen_; }
    // Path of the file opened last; it stays after the file is closed.
    const std::string& path() const { return path_; }

private:
    friend class Logger;

    // Closes an open file; notes it when a write or the close failed.
    void closeFile();

    bool toFile_ = false;
    bool toScreen_ = false;
    std::string referenceName_;
    std::ofstream file_;
    bool isOpen_ = false;
    std::string path_;
};

// Narrow access to the three members of the simulator's current input data
// that log naming needs: the run's output prefix, the directory put in front
// of every main log file name, and the Jacobian dump request/index (-1 not
// requested, 0 requested, then the extra-file index once the dump file is
// open).  The input-data library installs its accessors with
// Logger::setDataAccess; until then the logger uses its own defaults (empty
// prefix, empty directory, an index of -1 held by the logger), so it works
// standalone.  Every pointer must be non-null.
struct LogDataAccess {
    const std::string& (*outputPrefix)();
    const std::string& (*logDirectory)();
    int& (*debugJacobianIndex)();
};

class Logger {
public:
    // The one logger of the process, created on first use (on the main
    // thread, outside any parallel region).  At process exit its main log
    // file is closed.
    static Logger& instance() { return theLogger_ ? *theLogger_ : create(); }

    // Routes the channel for a message of the given level and returns it.
    LogChannel& channel(int level)
    {
        mainChannel_.toFile_ = fileLevel_ >= level && fileLevel_ != 0;
        mainChannel_.toScreen_ = screenLevel_ >= level;
        return mainChannel_;
    }
    // The channel of a message that ends the run at the error level: to the
    // main log whenever it is open, whatever the file level (a stretch of
    // the run that is kept quiet sets the file level to 0, and a failure
    // there reached the screen only), and to the screen.
    LogChannel& endOfRunChannel()
    {
        mainChannel_.toFile_ = true;
        mainChannel_.toScreen_ = screenLevel_ >= kErrorLevel;
        return mainChannel_;
    }
    // Routes the channel with separate file and screen thresholds; shared
    // printing routines pass getMessageFileLevel() and getMessageScreenLevel().
    LogChannel& channel(int fileThreshold, int screenThreshold)
    {
        mainChannel_.toFile_ = fileLevel_ >= fileThreshold && fileLevel_ != 0;
        mainChannel_.toScreen_ = screenLevel_ >= screenThreshold;
        return mainChannel_;
    }

    void setScreenLevel(int level) { screenLevel_ = level; }
    void setFileLevel(int level) { fileLevel_ = level; }
    int getScreenLevel() const { return screenLevel_; }
    int getFileLevel() const { return fileLevel_; }

    // Level pair at which shared printing and reporting routines write.
    int getMessageFileLevel() const { return messageFileLevel_; }
    int getMessageScreenLevel() const { return messageScreenLevel_; }
    // Saves the message pair (one level of saving only) and sets it.
    void pushLevelPair(int fileLevel, int screenLevel);
    // Restores the saved message pair.
    void popLevelPair();

    // Index of the extra log file of that name, opening (and emptying) it if
    // it is not open yet; -1 when it cannot be opened.
    int openExtraFile(const std::string& fileName);
    // Stream of an extra file by the index openExtraFile returned; nullptr for
    // an index that names no open extra file.  Writes to it are not levelled.
    std::ofstream* extraStream(int index);
    // Closes and forgets every extra file; with closeMain also closes the
    // main log file (without deleting it).
    void closeAll(bool closeMain);
    // Files of the logger (main log or extra files) whose writes or close
    // failed, as they were closed, in the order of closing.  The end of a
    // successful run checks it before it says so.
    const std::vector<std::string>& unwrittenFiles() const { return unwrittenFiles_; }
    // Forgets the noted files (a process that runs again from the start).
    void clearUnwrittenFiles() { unwrittenFiles_.clear(); }

    // The channel's reference name: files named after the logger are written
    // only once name() differs from it.
    std::string& referenceName() { return mainChannel_.referenceName_; }
    // Output base name; other components append their suffixes to it.
    const std::string& name() const { return name_; }

    // Log naming from the current input data.
    void setDataAccess(const LogDataAccess& access);
    const LogDataAccess& dataAccess() const { return access_; }
    // name := referenceName followed by the output prefix.
    void setLogName();
    // Moves the main log to logDirectory + fileName (see LogChannel::open).
    // With keep and a file level of 0 the current log is closed and deleted
    // instead.  With keep the opening is announced at level 0.
    void openLogFile(const std::string& fileName, bool keep);
    // When the Jacobian dump is requested (index 0 or more: requested, or the
    // index of an earlier opening), finds the extra file
    // "<name>.jacobian_debug.txt" by its name, opening (and emptying) it when
    // it is not open, and stores its index; -1 when it cannot be opened.
    // Called by every run initialisation, after the extra files were closed.
    void openJacobianDebugFile();

private:
    // The channel notes its unwritten main log files here.
    friend class LogChannel;

    Logger();
    ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    static Logger& create();
    void shutdown();

    static Logger* theLogger_;
    // Closes an extra file; notes it when a write or the close failed.
    void closeExtraFile(std::size_t index);

    std::string name_;
    std::vector<std::string> unwrittenFiles_;
    int lastExtraIndex_ = -1;
    std::vector<std::string> extraNames_;
    std::vector<std::unique_ptr<std::ofstream>> extraStreams_;
    LogChannel mainChannel_;
    int screenLevel_ = 1;
    int fileLevel_ = 1;
    int messageFileLevel_ = 1;
    int messageScreenLevel_ = 1;
    int savedMessageFileLevel_ = 1;
    int savedMessageScreenLevel_ = 1;

    LogDataAccess access_;
    int ownDebugJacobianIndex_ = -1;
};
