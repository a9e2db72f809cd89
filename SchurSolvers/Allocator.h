#pragma once
// The transposed-system library's process-wide registry of named arrays.
//
// Every library object that owns large work arrays (the Jacobian container,
// the solvers and preconditioners) registers one class under its name and
// keeps the returned id.  It allocates each int or double array through the
// registry, under that class and a name, into one of its own pointer
// members; the registry writes the new array's address into that member and
// remembers the member's address, its count and its name.  Clearing the
// class frees every array of it at once.  The element counts give each
// owner its memory report: 1 byte per bool, 4 per int, 8 per double element.
//
// Ownership: the registry owns its bookkeeping only.  The arrays are plain
// heap arrays held in the owners' members and freed only by clearClass; an
// owner that never clears its class leaves them allocated.  After clearing,
// the owners' members still hold the freed addresses until they allocate
// again.
//
// Ids are 1, 2, 3, ... in registration order over the whole process; a name
// may be registered any number of times, each time as a new class.  Records
// are only ever appended, so a record reference stays valid for the whole
// run.  A look-up of an id never issued ends the process (exit code 1).
//
// The registry exists from its first use to process exit, where it writes
// "~destructor Allocator()"; a run of the program that never uses the
// library has none and writes no such line.  It is not synchronised: main
// thread only.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace schur {

struct AllocatorClass {
    std::string name;

    // One entry per registered array of each kind: its name, the address of
    // the owner's pointer member that holds it, its element count when first
    // registered.  The library registers no bool arrays; the lists take part
    // in clearing and in the memory figure all the same.
    std::vector<std::string> boolNames;
    std::vector<bool**> boolPointers;
    std::vector<std::int64_t> boolCounts;
    std::vector<std::string> intNames;
    std::vector<int**> intPointers;
    std::vector<std::int64_t> intCounts;
    std::vector<std::string> doubleNames;
    std::vector<double**> doublePointers;
    std::vector<std::int64_t> doubleCounts;

    // Bytes of the registered arrays: 1 per bool, 4 per int and 8 per
    // double element.
    double memoryUsage() const;
};

class Allocator {
public:
    // The registry; the first call creates it.
    static Allocator& instance();

    // Appends a class record named `name`; returns its id (lastID + 1).
    std::uint64_t registerClass(const char* name);

    // The record of class `id`; an id never issued writes
    // "Allocator::classWithID_(<id>), find failed" and ends the process with
    // exit code 1.
    AllocatorClass& classWithID_(std::uint64_t id);

    // Allocates `n` uninitialised elements into `array` and registers the
    // member under `name` in `record`.  A member already registered in the
    // record has its current array freed and replaced; its entry keeps the
    // first name and count.  A negative count allocates and records 0.
    // Counts are 64-bit here and in the records: a Krylov workspace of ten
    // million rows has more than 2^31 elements.
    void allocateIntArray(AllocatorClass& record, int*& array, std::int64_t n, const char* name = "int_array");
    void allocateDoubleArray(AllocatorClass& record, double*& array, std::int64_t n,
                             const char* name = "double_array");

    // Frees the array every registered member holds now and empties the
    // record's lists (the record stays, under its id).  At
    // libraryVerboseLevel kAllocatorReportLevel it writes the class and each
    // freed array to standard output.
    void clearClass(AllocatorClass& record);

    // In registration order; ids[k] belongs to classes[k].
    std::deque<AllocatorClass> classes;
    std::vector<std::uint64_t> ids;
    // Last id issued, 0 before the first registration.
    std::uint64_t lastID = 0;

    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

private:
    Allocator() = default;
    // Writes "~destructor Allocator()"; frees no registered array.
    ~Allocator();
};

}  // namespace schur
