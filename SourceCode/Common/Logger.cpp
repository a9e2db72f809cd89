#include "Common/Logger.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string& emptyString()
{
    static const std::string empty;
    return empty;
}

int& defaultDebugJacobianIndex();

const LogDataAccess defaultAccess{&emptyString, &emptyString, &defaultDebugJacobianIndex};

// True when both names denote the same file: the same string, or two
// existing paths to one file.
bool sameFile(const std::string& a, const std::string& b)
{
    if (a == b) return true;
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    const bool same = fs::equivalent(fs::path(a), fs::path(b), ec);
    return !ec && same;
}

} // namespace

// ---------------------------------------------------------------------------
// LogChannel

void LogChannel::setFloatFormat(std::ios_base::fmtflags flags, int precision)
{
    const std::ios_base::fmtflags field = flags & std::ios_base::floatfield;
    if (toFile_) {
        file_.setf(field, std::ios_base::floatfield);
        file_.precision(precision);
    }
    if (toScreen_) {
        std::cout.setf(field, std::ios_base::floatfield);
        std::cout.precision(precision);
    }
}

void LogChannel::closeFile()
{
    if (!file_.is_open()) return;
    const bool written = !file_.fail() && !file_.flush().fail();
    file_.close();
    if (!written || file_.fail()) Logger::instance().unwrittenFiles_.push_back(path_);
}

void LogChannel::open(const std::string& path, bool keep)
{
    closeFile();
    // Stream functions applied while no file was open leave a failure state.
    file_.clear();

    if (keep) {
        // Continue the log written so far under the new path.  Keep-opening
        // the file opened last just appends to it.
        if (!sameFile(path_, path)) {
            // unlink, not remove: a directory of that name is never deleted.
            ::unlink(path.c_str());
            std::error_code ec;
            if (!path_.empty()) fs::rename(fs::path(path_), fs::path(path), ec);
        }
        file_.open(path, std::ios_base::out | std::ios_base::app);
    } else {
        file_.open(path, std::ios_base::out | std::ios_base::trunc);
    }

    isOpen_ = true;
    path_ = path;
    if (!file_.is_open()) {
        std::cout << "could not open log file '" << path << "' for output\n";
        isOpen_ = false;
    }
}

void LogChannel::close(bool deleteFile)
{
    closeFile();
    isOpen_ = false;
    if (deleteFile && !path_.empty()) ::unlink(path_.c_str());
}

// ---------------------------------------------------------------------------
// Logger

namespace {
int& defaultDebugJacobianIndex()
{
    static int index = -1;
    return index;
}
} // namespace

Logger::Logger() : access_(defaultAccess) {}

Logger* Logger::theLogger_ = nullptr;

Logger& Logger::create()
{
    // The logger object itself stays valid until the very end of the
    // process, so that messages written by other objects' exit-time clean-up
    // still reach standard output; at exit its files are closed.
    theLogger_ = new Logger;
    std::atexit([] { theLogger_->shutdown(); });
    return *theLogger_;
}

void Logger::shutdown()
{
    mainChannel_.close(false);
    name_.clear();
    // Flush whatever the extra files still hold.
    for (auto& stream : extraStreams_)
        if (stream) stream->close();
}

void Logger::closeExtraFile(std::size_t index)
{
    std::ofstream* stream = extraStreams_[index].get();
    if (stream == nullptr || !stream->is_open()) return;
    const bool written = !stream->fail() && !stream->flush().fail();
    stream->close();
    if (!written || stream->fail()) unwrittenFiles_.push_back(extraNames_[index]);
}

void Logger::pushLevelPair(int fileLevel, int screenLevel)
{
    savedMessageFileLevel_ = messageFileLevel_;
    savedMessageScreenLevel_ = messageScreenLevel_;
    messageFileLevel_ = fileLevel;
    messageScreenLevel_ = screenLevel;
}

void Logger::popLevelPair()
{
    messageFileLevel_ = savedMessageFileLevel_;
    messageScreenLevel_ = savedMessageScreenLevel_;
}

int Logger::openExtraFile(const std::string& fileName)
{
    for (int i = 0; i <= lastExtraIndex_; ++i)
        if (extraNames_[i] == fileName) return i;

    auto stream = std::make_unique<std::ofstream>(fileName, std::ios_base::out | std::ios_base::trunc);
    if (!stream->is_open()) {
        std::cout << "could not open file " << fileName << " for logging\n";
        return -1;
    }
    extraStreams_.push_back(std::move(stream));
    extraNames_.push_back(fileName);
    return ++lastExtraIndex_;
}

std::ofstream* Logger::extraStream(int index)
{
    if (index < 0 || index > lastExtraIndex_) return nullptr;
    return extraStreams_[index].get();
}

void Logger::closeAll(bool closeMain)
{
    for (std::size_t i = 0; i < extraStreams_.size(); ++i) closeExtraFile(i);
    extraStreams_.clear();
    extraNames_.clear();
    lastExtraIndex_ = -1;
    if (closeMain) mainChannel_.close(false);
}

void Logger::setDataAccess(const LogDataAccess& access)
{
    access_ = access;
}

void Logger::setLogName()
{
    name_ = mainChannel_.referenceName_ + access_.outputPrefix();
}

void Logger::openLogFile(const std::string& fileName, bool keep)
{
    if (keep && fileLevel_ == 0) {
        mainChannel_.close(true);
        return;
    }
    const std::string path = access_.logDirectory() + fileName;
    mainChannel_.open(path, keep);
    if (keep) channel(kErrorLevel) << "File open for log " << path << std::endl;
}

void Logger::openJacobianDebugFile()
{
    int& index = access_.debugJacobianIndex();
    if (index < 0) return;
    // The index of an earlier opening is not trusted: every simulation first
    // closes all extra files, after which other files may take that index.
    // The dump file is found by its name (or opened afresh), so the stored
    // index always names it.
    index = openExtraFile(name_ + ".jacobian_debug.txt");
}
