#pragma once
// Owning wrappers of HDF5 identifiers, the opening of files, groups and
// datasets, and the one way an HDF5 failure ends the run.
//
// Every wrapper closes its identifier when it goes out of scope; wrappers
// are move-only.  The open functions either return a valid identifier or end
// the run through fatalError with a message that names the file and the
// object (exit code kExitInputError):
//   "HDF5 error: cannot <action> '<object path>' in file '<file>'\n"
// The library's own automatic error report is switched off once for the
// whole process (by h5Initialize, which every function here calls first):
// failures are reported by the program, probes of objects that may be
// missing stay silent.
//
// Closing is checked too: closing a dataset, group or file writes what the
// library still holds of it, and on a full disk that is where a write
// fails.  A failed close ends the run naming the object and the file (and
// the system's reason when it gave one):
//   "HDF5 error: cannot close file '<file>' (<reason>)\n"
//   "HDF5 error: cannot close dataset '<path>' in file '<file>' (<reason>)\n"
// The library is then in no state to be called again: from that moment the
// wrappers forget their identifiers without calling it, and since
// h5Initialize has told the library not to clean up at process exit,
// nothing calls it on the way out.  (At a normal end every identifier has
// been closed by its wrapper, so that clean-up has nothing to do.)
//
// The HDF5 library is used on the main thread, and on the writer thread
// while the main thread keeps away from it (H5WriteBehind.h).

#include <hdf5.h>

#include <functional>
#include <string>
#include <utility>

inline constexpr hid_t kInvalidHid = -1;

// Closes `id` with `close`; a failure ends the run (see above).  Does not
// call the library once an earlier close has failed.
void h5Close(hid_t id, herr_t (*close)(hid_t));

template <herr_t (*Close)(hid_t)>
class H5Object {
public:
    H5Object() = default;
    explicit H5Object(hid_t id) : id_(id) {}
    H5Object(H5Object&& other) noexcept : id_(std::exchange(other.id_, kInvalidHid)) {}
    H5Object& operator=(H5Object&& other) noexcept
    {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, kInvalidHid);
        }
        return *this;
    }
    H5Object(const H5Object&) = delete;
    H5Object& operator=(const H5Object&) = delete;
    ~H5Object() { reset(); }

    hid_t get() const { return id_; }
    operator hid_t() const { return id_; }
    bool valid() const { return id_ >= 0; }
    // Closes the identifier (checked, see above) and leaves the wrapper
    // empty; the wrapper is empty before the library is called, so a run
    // that ends inside the close never closes it a second time.
    void reset()
    {
        if (id_ >= 0) h5Close(std::exchange(id_, kInvalidHid), Close);
    }

private:
    hid_t id_ = kInvalidHid;
};

using H5File = H5Object<H5Fclose>;
using H5Group = H5Object<H5Gclose>;
using H5Dataset = H5Object<H5Dclose>;
using H5Space = H5Object<H5Sclose>;
using H5Type = H5Object<H5Tclose>;
using H5PropertyList = H5Object<H5Pclose>;

// Opens the library (once) and switches its automatic error report off;
// then waits for the writes handed to the writer thread (H5WriteBehind.h)
// and closes the file that thread keeps open between records: every use of
// the library on the main thread starts here.  (The gathering of a record
// for the writer thread, H5WriteSession with finishBehind, leaves that file
// open.)
void h5Initialize();

// The end of writing behind (the end of a run): the handed writes finish and
// the writer thread's file is closed, as by h5Initialize.
void finishWritingBehind();

// Name of the file that holds `location` (empty for an invalid identifier).
std::string h5FileName(hid_t location);
// Path of `name` below `location` ("/GROUP/NAME"; just "NAME" when the
// location has no path; the location's own path for an empty name).
std::string h5ObjectPath(hid_t location, const std::string& name);

// Ends the run: "HDF5 error: cannot <action> '<path of name>' in file
// '<file of location>'<detail>\n", exit code kExitInputError.
[[noreturn]] void h5Failure(hid_t location, const std::string& name, const std::string& action,
                            const std::string& detail = std::string());
// For a file that did not open: "HDF5 error: cannot <action> file '<file>'
// <purpose>\n" (purpose " for reading", " for writing" or empty).
[[noreturn]] void h5FileFailure(const std::string& fileName, const std::string& action,
                                const std::string& purpose = std::string());

// Files: the library's version check against these headers, then the open;
// a file that does not open ends the run ("HDF5 error: cannot open file
// '<file>' for reading\n", or "... for writing\n").
H5File openFileReadOnly(const std::string& fileName);
H5File openFileReadWrite(const std::string& fileName);

// Keeps one file open for writing while it lives: every openFileReadWrite
// of the same name meanwhile returns another reference to that open
// file's identifier, so the writers of one report step share one open, one
// metadata cache and one flush at the end instead of opening and closing
// the file each.  Likewise a dataset of that file is opened once in the
// session: later opens (openDataset, tryOpenDataset) return another
// reference to the same identifier, and the session closes them all before
// the file.  The stored datasets and values are the same either way.
// Sessions do not nest (an inner one for another file is refused; one for
// the same file just shares the outer open).  Main thread only.
//
// With `finishBehind` the session opens nothing itself: the writers of a
// record hand it their writes, each with the record's values it needs
// gathered (keepForWriterThread), and when the session ends the writes run
// in their order on the results file's writer thread, in a session of its
// own there (H5WriteBehind.h), while the caller goes on.  When any object of
// the library is open on the calling thread at that moment they run at once
// instead.  The file holds the same datasets and values either way.  Inside
// another live session it is an ordinary one.
//
// The writer thread keeps the file open from one record to the next
// (opening it read its metadata back from the file every time: half of that
// thread's work on a small grid) and flushes it at the end of every record,
// so that the file on disk holds every record written, as after a close; the
// datasets of a record are closed after its flush.  Its metadata cache has a
// small fixed budget, so that what stays allocated between records is
// bounded.  The main thread's next use of the library other than gathering a
// record closes the file (h5Initialize), before it opens, reads or truncates
// any file; so do the end of writing behind and a fatal end of the run (once
// the record in hand is written, unless a write of it failed).  While the
// file is open the library's lock on it keeps other programs from opening
// it (docs/results.md).
class H5WriteSession {
public:
    explicit H5WriteSession(const std::string& fileName, bool finishBehind = false);
    ~H5WriteSession();
    H5WriteSession(const H5WriteSession&) = delete;
    H5WriteSession& operator=(const H5WriteSession&) = delete;

    // While a session that finishes behind is live: keeps `write` (moved
    // from) for the end of that session and returns true.  Otherwise
    // returns false, and the caller writes at once.  A kept write takes
    // everything it stores with it: it runs later, on another thread.
    static bool keepForWriterThread(std::function<void()>& write);

private:
    bool owner_ = false;
    bool behind_ = false;
};
// Keeps one file open for reading while it lives: every openFileReadOnly of
// the same name meanwhile returns another reference to that open file's
// identifier, so a series of reads of one file (the replay of every stored
// step of a simulation by an adjoint sweep) opens it once instead of once
// per read.  The values read are the same either way.  Sessions do not nest
// (an inner one for another file is refused; one for the same file just
// shares the outer open).  The file is not to be written while it is kept
// open.  Main thread only.
class H5ReadSession {
public:
    explicit H5ReadSession(const std::string& fileName);
    ~H5ReadSession();
    H5ReadSession(const H5ReadSession&) = delete;
    H5ReadSession& operator=(const H5ReadSession&) = delete;

private:
    bool owner_ = false;
};

// Creates (or empties) a file ("HDF5 error: cannot create file '<file>'\n").
H5File createFileTruncated(const std::string& fileName);

// Groups and datasets below `location`; a missing one ends the run.
H5Group openGroup(hid_t location, const std::string& name);
H5Dataset openDataset(hid_t location, const std::string& name);
// Opens without reporting: an invalid wrapper when the object is missing.
H5Group tryOpenGroup(hid_t location, const std::string& name);
H5Dataset tryOpenDataset(hid_t location, const std::string& name);
