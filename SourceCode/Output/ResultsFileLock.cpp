#include "Output/ResultsFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "Common/FatalError.h"

namespace {

// The lock files this process holds, by path, with their descriptors.
std::map<std::string, int>& heldLocks()
{
    static std::map<std::string, int> locks;
    return locks;
}

// The process that claimed the locks (a forked child shares them and must
// not remove the files when it ends).
pid_t lockOwner = 0;

// At a clean end the lock files go: the lock is dropped with the name, and
// a run that opened the file meanwhile finds another file than the path
// names, and tries again (claimResultsFile).
void removeHeldLockFiles()
{
    if (::getpid() != lockOwner) return;
    for (const auto& [path, fd] : heldLocks()) {
        ::unlink(path.c_str());
        ::close(fd);
    }
    heldLocks().clear();
}

// True when `fd` is still the file that `path` names (the holder before us
// may have removed it after we opened it).
bool stillNamed(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The lock file names its holder: the process id in decimal, one line.
void writeHolder(int fd)
{
    const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0) return;
    if (::pwrite(fd, text.data(), text.size(), 0) < 0) return;
}

long holderOf(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

std::string resultsLockFileName(const std::string& resultsFile) { return resultsFile + ".lock"; }

void claimResultsFile(const std::string& resultsFile)
{
    if (resultsFile.empty()) return;
    const std::string path = resultsLockFileName(resultsFile);
    if (heldLocks().count(path) != 0) return;
    static const bool removedAtExit = (std::atexit(removeHeldLockFiles), true);
    (void)removedAtExit;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const long holder = holderOf(fd);
            ::close(fd);
            if (error == EINTR) continue;
            if (error != EWOULDBLOCK) return;
            // A process that the holder started itself (the child of a test
            // harness that re-runs a test) works under the holder's claim.
            if (holder > 0 && holder == static_cast<long>(::getppid())) return;
            fatalError("ERROR! Another run is writing the results file '" + resultsFile + "' (it holds the lock file '" +
                           path + "'): this run would overwrite its results and its log. Let that run finish, or "
                           "start this one in another folder or with another OUTPUT prefix. Exit...\n",
                       kExitInputError);
        }
        if (stillNamed(fd, path)) {
            heldLocks()[path] = fd;
            lockOwner = ::getpid();
            writeHolder(fd);
            return;
        }
        ::close(fd);
    }
}
