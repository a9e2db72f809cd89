/*
 * Makes failed writes visible by flushing and closing streams and testing their state afterwards,
 * since buffered data may fail no earlier than that. Failures end the run through fatalError() or,
 * in closeOrRemoveWrittenFile(), remove the file and are left to the caller.
 */
#include "Common/WrittenFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Common/FatalError.h"
#include "Common/Logger.h"

std::string unwrittenFileMessage(const std::string& fileName, int systemError)
{
    std::string message = "ERROR! Could not write file '" + fileName + "'";
    if (systemError != 0) message += std::string(" (") + std::strerror(systemError) + ")";
    return message + ". Exit...\n";
}

void checkWrittenFile(std::ostream& out, const std::string& fileName)
{
    // errno is cleared first so that only a failure of this flush gives the
    // reason.
    errno = 0;
    if (out.good()) out.flush();
    if (!out.fail()) return;
    fatalError(unwrittenFileMessage(fileName, errno), kExitInputError);
}

void closeWrittenFile(std::ofstream& out, const std::string& fileName)
{
    checkWrittenFile(out, fileName);
    errno = 0;
    out.close();
    if (out.fail()) fatalError(unwrittenFileMessage(fileName, errno), kExitInputError);
}

bool closeOrRemoveWrittenFile(std::ofstream& out, const std::string& fileName)
{
    if (out.good()) out.flush();
    const bool written = !out.fail();
    out.close();
    if (written && !out.fail()) return true;
    ::unlink(fileName.c_str());
    return false;
}

bool canCreateFile(const std::string& fileName)
{
    // O_EXCL makes the call succeed only if it created the file itself, so the unlink below cannot
    // remove one that was there before.
    const int created = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (created >= 0) {
        ::close(created);
        ::unlink(fileName.c_str());
        return true;
    }
    // Any other error, such as a missing directory, means that the file cannot be created.
    if (errno != EEXIST) return false;
    const int existing = ::open(fileName.c_str(), O_WRONLY | O_APPEND);
    if (existing < 0) return false;
    ::close(existing);
    return true;
}

void checkLogFilesWritten()
{
    // The writes were lost earlier, so errno no longer tells why; 0 leaves the reason out.
    const std::vector<std::string>& unwritten = Logger::instance().unwrittenFiles();
    if (!unwritten.empty()) fatalError(unwrittenFileMessage(unwritten.front(), 0), kExitInputError);
}
