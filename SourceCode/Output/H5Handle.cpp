#include "Output/H5Handle.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "Common/FatalError.h"
#include "Output/H5LayoutCheck.h"
#include "Output/H5WriteBehind.h"

namespace {

// Opens the library (once), switches the calling thread's automatic error
// report off and waits for the writes handed to the writer thread.
void openLibrary()
{
    static const bool initialized = [] {
        // No clean-up by the library at process exit: after a failed close
        // it would flush the broken file again and crash there.  Every
        // identifier is closed by its wrapper instead.
        H5dont_atexit();
        H5open();
        return true;
    }();
    (void)initialized;
    // The automatic error report belongs to the calling thread in a library
    // built for threads: each thread that uses it switches its own off.
    thread_local const bool reportOff = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
    (void)reportOff;
    // The writer thread may still be writing the last record.
    finishHandedWrites();
}

// Set once a close has failed: the library is not called again.
bool closeFailed = false;
// Set while the end of a run closes what the writer thread kept open: the
// run ends already with its own message and exit code, and a close that
// fails then only stops the library from being called again.
bool endingRun = false;

} // namespace

void h5Close(hid_t id, herr_t (*close)(hid_t))
{
    if (closeFailed) return;
    const bool isFile = close == &H5Fclose;
    const bool inFile = isFile || close == &H5Gclose || close == &H5Dclose;
    // The names are taken first: a failed close releases the identifier.
    const std::string fileName = inFile ? h5FileName(id) : std::string();
    const std::string path = inFile && !isFile ? h5ObjectPath(id, std::string()) : std::string();
    errno = 0;
    if (close(id) >= 0) return;
    const int systemError = errno;
    closeFailed = true;
    if (endingRun) return;
    const std::string reason = systemError != 0 ? std::string(" (") + std::strerror(systemError) + ")" : "";
    if (isFile) h5FileFailure(fileName, "close", reason);
    if (!inFile) fatalError("HDF5 error: cannot release an identifier" + reason + "\n", kExitInputError);
    const std::string kind = close == &H5Dclose ? "dataset" : "group";
    fatalError("HDF5 error: cannot close " + kind + " '" + path + "' in file '" + fileName + "'" + reason + "\n",
               kExitInputError);
}

std::string h5FileName(hid_t location)
{
    if (location < 0) return std::string();
    const ssize_t n = H5Fget_name(location, nullptr, 0);
    if (n <= 0) return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1, '\0');
    H5Fget_name(location, buffer.data(), buffer.size());
    return std::string(buffer.data());
}

std::string h5ObjectPath(hid_t location, const std::string& name)
{
    std::string base;
    if (location >= 0) {
        const ssize_t n = H5Iget_name(location, nullptr, 0);
        if (n > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(n) + 1, '\0');
            H5Iget_name(location, buffer.data(), buffer.size());
            base = buffer.data();
        }
    }
    if (!name.empty() && name.front() == '/') return name;
    if (base.empty() || name.empty()) return base.empty() ? name : base;
    if (base.back() != '/') base += '/';
    return base + name;
}

void h5Failure(hid_t location, const std::string& name, const std::string& action, const std::string& detail)
{
    fatalError("HDF5 error: cannot " + action + " '" + h5ObjectPath(location, name) + "' in file '" +
                   h5FileName(location) + "'" + detail + "\n",
               kExitInputError);
}

void h5FileFailure(const std::string& fileName, const std::string& action, const std::string& purpose)
{
    fatalError("HDF5 error: cannot " + action + " file '" + fileName + "'" + purpose + "\n", kExitInputError);
}

namespace {

// The file of the live write session (H5WriteSession), if any, and the
// datasets opened in it so far (by path), kept open until the session ends.
struct SessionFile {
    std::string name;
    H5File file;
    std::vector<std::pair<std::string, H5Dataset>> datasets;
};

// Never destroyed: a run that ends inside a session leaves its identifiers
// to the end of the process instead of closing them on the way out (the
// library is not called at exit, see h5Initialize).
SessionFile& mainThreadSessionFile()
{
    static SessionFile* const session = new SessionFile;
    return *session;
}

// The writer thread's session: the results file and its datasets, kept open
// from one record to the next (see H5WriteSession).
SessionFile& writerSessionFile()
{
    static SessionFile* const session = new SessionFile;
    return *session;
}

SessionFile& sessionFile()
{
    return onWriterThread() ? writerSessionFile() : mainThreadSessionFile();
}

// The file of the live read session (H5ReadSession), if any; its dataset
// list stays empty.
SessionFile& readSessionFile()
{
    static SessionFile* const session = new SessionFile;
    return *session;
}

H5File openFile(const std::string& fileName, unsigned flags, const char* purpose, hid_t access = H5P_DEFAULT)
{
    h5Initialize();
    H5check();
    const SessionFile& session = flags == H5F_ACC_RDWR ? sessionFile() : readSessionFile();
    if (session.file.valid() && session.name == fileName) {
        // Another reference to the session's identifier: closing it only
        // drops the reference.
        if (H5Iinc_ref(session.file) < 0) h5FileFailure(fileName, "open", purpose);
        return H5File(session.file.get());
    }
    H5File file(H5Fopen(fileName.c_str(), flags, access));
    if (!file.valid()) h5FileFailure(fileName, "open", purpose);
    return file;
}

} // namespace

H5File openFileReadOnly(const std::string& fileName)
{
    return openFile(fileName, H5F_ACC_RDONLY, " for reading");
}

H5File openFileReadWrite(const std::string& fileName)
{
    return openFile(fileName, H5F_ACC_RDWR, " for writing");
}

namespace {

// Opens `fileName` as `session`'s file; true when this call did, false when
// the session already holds that file.  A session that holds another file
// ends the run.
bool keepOpen(SessionFile& session, const std::string& fileName, const char* use, H5File (*open)(const std::string&))
{
    h5Initialize();
    if (session.file.valid()) {
        if (session.name != fileName)
            fatalError("HDF5 error: cannot keep file '" + fileName + "' open for " + use + " while '" + session.name +
                           "' is kept open\n",
                       kExitInternalError);
        return false;
    }
    session.file = open(fileName);
    session.name = fileName;
    return true;
}

// Closes the session's datasets, then its file.  The session is emptied
// before anything is closed: a failed close ends the run, and the
// identifiers must then be in no list that anyone closes again.
void closeKept(SessionFile& session)
{
    std::vector<std::pair<std::string, H5Dataset>> datasets = std::move(session.datasets);
    session.datasets.clear();
    H5File file = std::move(session.file);
    session.name.clear();
    for (auto& entry : datasets) entry.second.reset();
    file.reset();
}

// The writes kept by the live session that finishes behind.
struct KeptWrites {
    bool collecting = false;
    std::string fileName;
    std::vector<std::function<void()>> writes;
};

KeptWrites& keptWrites()
{
    static KeptWrites* const kept = new KeptWrites;
    return *kept;
}

// True when no file, group, dataset or attribute of the library is open in
// the process but those the writer thread keeps open between records.
// (Datatypes do not count: the program's are transient, of no file.)
bool noObjectsOpen()
{
    const SessionFile& held = writerSessionFile();
    const ssize_t heldCount = held.file.valid() ? 1 + static_cast<ssize_t>(held.datasets.size()) : 0;
    const unsigned kinds = H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_ATTR;
    return H5Fget_obj_count(H5F_OBJ_ALL, kinds) == heldCount;
}

// Budget of the metadata cache of the file the writer thread keeps open.
// The library's own cache starts at 2 MB and grows with its hit rate; kept
// from record to record it filled with the chunk indexes of every record
// before (1.4 MB on SPE9) and stayed allocated through the steps between.
// A smaller cache did not make the writer thread slower on SPE9 (CPU time
// 0.31-0.34 s a run for budgets of 64 KB to 2 MB), and only the smallest
// kept the 144,000-cell flood's peak at eight threads where it is with the
// file opened for every record (256 KB still left it 1 to 3 MB higher).
// Entries the record's writes need beyond it are written out and read back
// within the record.
constexpr std::size_t kKeptMetadataCacheBytes = 64 * 1024;

// File access for the writer thread's file: a metadata cache of the fixed
// budget above, which neither grows nor shrinks.
H5PropertyList keptFileAccess(const std::string& fileName)
{
    H5PropertyList access(H5Pcreate(H5P_FILE_ACCESS));
    H5AC_cache_config_t config;
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (!access.valid() || H5Pget_mdc_config(access, &config) < 0) h5FileFailure(fileName, "open", " for writing");
    config.set_initial_size = true;
    config.initial_size = kKeptMetadataCacheBytes;
    config.min_size = kKeptMetadataCacheBytes;
    config.max_size = kKeptMetadataCacheBytes;
    config.incr_mode = H5C_incr__off;
    config.flash_incr_mode = H5C_flash_incr__off;
    config.decr_mode = H5C_decr__off;
    if (H5Pset_mdc_config(access, &config) < 0) h5FileFailure(fileName, "open", " for writing");
    return access;
}

// Closes the file the writer thread keeps open between records, if any:
// before any other use of the library on the main thread, at the end of
// writing behind, and at a fatal end of the run (the end-of-run wait of
// H5WriteBehind.h, once the record in hand is written).
void closeWriterThreadFile()
{
    SessionFile& held = writerSessionFile();
    if (held.file.valid()) closeKept(held);
}

void closeWriterThreadFileAtEndOfRun()
{
    endingRun = true;
    closeWriterThreadFile();
    endingRun = false;
}

// The writer thread's start of a record: the file of the record stays open
// from the record before, or is opened now (a file kept for another name is
// closed first).
void holdOpenOnWriterThread(const std::string& fileName)
{
    SessionFile& held = writerSessionFile();
    if (held.file.valid() && held.name == fileName) return;
    if (held.file.valid()) closeKept(held);
    setWriterEndOfRun(&closeWriterThreadFileAtEndOfRun);
    const H5PropertyList access = keptFileAccess(fileName);
    held.file = openFile(fileName, H5F_ACC_RDWR, " for writing", access);
    held.name = fileName;
}

// The writer thread's end of a record: what the library holds of the file
// goes to the file, which stays open for the next record.  A run killed
// between records leaves a file that holds every record up to the last one
// and opens as after a close.  The datasets are closed: each keeps its last
// chunks in a cache of its own (a megabyte of the 36,000-cell flood's
// record), which would stay allocated through the next step; opened again
// from the file's metadata cache they read nothing from the file.
void flushOnWriterThread()
{
    SessionFile& held = writerSessionFile();
    errno = 0;
    if (H5Fflush(held.file, H5F_SCOPE_LOCAL) < 0) {
        const int systemError = errno;
        h5FileFailure(held.name, "flush",
                      systemError != 0 ? std::string(" (") + std::strerror(systemError) + ")" : std::string());
    }
    std::vector<std::pair<std::string, H5Dataset>> datasets = std::move(held.datasets);
    held.datasets.clear();
    for (auto& entry : datasets) entry.second.reset();
}

} // namespace

void h5Initialize()
{
    openLibrary();
    // Any use of the library by the main thread but the gathering of a
    // record for the writer thread starts with the file that thread keeps
    // open closed: the main thread may then open, truncate or read it, and
    // the writer thread opens it again with its next record.
    if (onWriterThread() || keptWrites().collecting) return;
    closeWriterThreadFile();
}

void finishWritingBehind()
{
    h5Initialize();
}

H5WriteSession::H5WriteSession(const std::string& fileName, bool finishBehind)
{
    KeptWrites& kept = keptWrites();
    if (finishBehind && !kept.collecting && !sessionFile().file.valid()) {
        // The file the writer thread keeps open stays open.
        openLibrary();
        kept.collecting = true;
        kept.fileName = fileName;
        behind_ = true;
        return;
    }
    owner_ = keepOpen(sessionFile(), fileName, "writing", openFileReadWrite);
}

H5WriteSession::~H5WriteSession()
{
    if (owner_) closeKept(sessionFile());
    if (!behind_) return;
    KeptWrites& kept = keptWrites();
    std::vector<std::function<void()>> writes = std::move(kept.writes);
    kept.writes.clear();
    kept.collecting = false;
    if (writes.empty()) return;
    std::function<void()> record = [fileName = std::move(kept.fileName), writes = std::move(writes)] {
        if (!onWriterThread()) {
            const H5WriteSession session(fileName);
            for (const std::function<void()>& write : writes) write();
            return;
        }
        holdOpenOnWriterThread(fileName);
        for (const std::function<void()>& write : writes) write();
        flushOnWriterThread();
    };
    // The writer thread may use the library only while this thread keeps
    // none of its objects open.
    openLibrary();
    if (noObjectsOpen()) handToWriterThread(std::move(record));
    else record();
}

bool H5WriteSession::keepForWriterThread(std::function<void()>& write)
{
    KeptWrites& kept = keptWrites();
    if (!kept.collecting) return false;
    kept.writes.push_back(std::move(write));
    return true;
}

H5ReadSession::H5ReadSession(const std::string& fileName)
    : owner_(keepOpen(readSessionFile(), fileName, "reading", openFileReadOnly))
{
}

H5ReadSession::~H5ReadSession()
{
    if (owner_) closeKept(readSessionFile());
}

H5File createFileTruncated(const std::string& fileName)
{
    h5Initialize();
    H5check();
    H5File file(H5Fcreate(fileName.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
    if (!file.valid()) h5FileFailure(fileName, "create");
    return file;
}

H5Group tryOpenGroup(hid_t location, const std::string& name)
{
    h5Initialize();
    if (location < 0) return H5Group();
    // Probe the link first: opening a missing path is an error the library
    // would otherwise record on its stack.
    if (H5Lexists(location, name.c_str(), H5P_DEFAULT) <= 0) return H5Group();
    return H5Group(H5Gopen2(location, name.c_str(), H5P_DEFAULT));
}

namespace {

// Opens a dataset.  The files opened for writing are the run's own output;
// any other file may be damaged, and the library would trust its chunk
// layout (H5LayoutCheck.h): that is checked around the open.
H5Dataset openStoredDataset(hid_t location, const std::string& name)
{
    if (!H5Helpers::openedForReading(location)) return H5Dataset(H5Dopen2(location, name.c_str(), H5P_DEFAULT));
    const H5Helpers::StoredChunks chunks = H5Helpers::requireSoundChunkDimensions(location, name);
    H5Dataset dataset(H5Dopen2(location, name.c_str(), H5P_DEFAULT));
    if (dataset.valid()) H5Helpers::requireChunksOfElements(dataset, location, name, chunks);
    return dataset;
}

} // namespace

H5Dataset tryOpenDataset(hid_t location, const std::string& name)
{
    h5Initialize();
    if (location < 0) return H5Dataset();
    SessionFile& session = sessionFile();
    if (!session.file.valid() || h5FileName(location) != session.name) return openStoredDataset(location, name);
    // In a write session a dataset is opened once; every later open hands
    // out another reference to the same identifier.
    const std::string path = h5ObjectPath(location, name);
    for (const auto& [known, dataset] : session.datasets)
        if (known == path) {
            H5Iinc_ref(dataset);
            return H5Dataset(dataset.get());
        }
    H5Dataset opened(H5Dopen2(location, name.c_str(), H5P_DEFAULT));
    if (!opened.valid()) return opened;
    H5Iinc_ref(opened);
    session.datasets.emplace_back(path, H5Dataset(opened.get()));
    return opened;
}

H5Group openGroup(hid_t location, const std::string& name)
{
    H5Group group = tryOpenGroup(location, name);
    if (!group.valid()) h5Failure(location, name, "open group");
    return group;
}

H5Dataset openDataset(hid_t location, const std::string& name)
{
    H5Dataset dataset = tryOpenDataset(location, name);
    if (!dataset.valid()) h5Failure(location, name, "open dataset");
    return dataset;
}
