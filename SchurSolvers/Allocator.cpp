/*
 * Tracks heap arrays through the pointer members that hold them, so that one call can free all
 * arrays of a class. An owner registers a class, looks its record up by id, and passes that record
 * to the allocate calls and later to clearClass. The int and double calls share one template,
 * which tells a new member from a known one by its address.
 */
#include "SchurSolvers/Allocator.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "Common/FatalError.h"
#include "SchurSolvers/LibraryVerbosity.h"

namespace schur {

namespace {

// Allocation through `array` for the three lists of one element kind.
template <class T>
void allocateInto(std::vector<std::string>& names, std::vector<T**>& pointers, std::vector<std::int64_t>& counts,
                  T*& array, std::int64_t n, const char* name)
{
    const std::int64_t count = std::max<std::int64_t>(n, 0);
    // The key is the address of the member, not of the array, so an owner must not move its
    // members between allocating and clearing.
    const auto known = std::find(pointers.begin(), pointers.end(), &array);
    if (known != pointers.end()) {
        delete[] array;
    } else {
        // On first registration the member's old value is neither read nor freed, so it may be
        // uninitialised.
        pointers.push_back(&array);
        counts.push_back(count);
        names.emplace_back(name);
    }
    array = new T[count];
}

// Frees the arrays of one element kind and empties its lists.
template <class T>
void clearKind(const std::string& className, const char* kind, std::vector<std::string>& names,
               std::vector<T**>& pointers, std::vector<std::int64_t>& counts)
{
    for (std::size_t k = 0; k < pointers.size(); ++k) {
        if (libraryVerboseLevel == kAllocatorReportLevel)
            std::cout << "class " << className << " deleting " << kind << " pointer with name " << names[k]
                      << std::endl;
        // Reads the member at this moment, so the owner must still exist when its class is
        // cleared.
        delete[] *pointers[k];
    }
    names.clear();
    pointers.clear();
    counts.clear();
}

template <class Count>
double sumOf(const std::vector<Count>& counts)
{
    double sum = 0.0;
    for (Count c : counts) sum += static_cast<double>(c);
    return sum;
}

}  // namespace

double AllocatorClass::memoryUsage() const
{
    // For example, 10 ints and 5 doubles give 40 + 40 = 80 bytes.
    return sumOf(boolCounts) * sizeof(bool) + sumOf(intCounts) * 4.0 + sumOf(doubleCounts) * 8.0;
}

Allocator& Allocator::instance()
{
    static Allocator registry;
    return registry;
}

Allocator::~Allocator()
{
    std::cout << "~destructor Allocator()" << std::endl;
}

std::uint64_t Allocator::registerClass(const char* name)
{
    ++lastID;
    // Appending to a deque moves no existing element, so references from classWithID_ survive
    // later registrations.
    classes.emplace_back();
    classes.back().name = name;
    ids.push_back(lastID);
    return lastID;
}

AllocatorClass& Allocator::classWithID_(std::uint64_t id)
{
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end())
        fatalErrorOnStandardOutput("Allocator::classWithID_(" + std::to_string(id) + "), find failed\n",
                                   kExitInputError);
    return classes[static_cast<std::size_t>(found - ids.begin())];
}

void Allocator::allocateIntArray(AllocatorClass& record, int*& array, std::int64_t n, const char* name)
{
    allocateInto(record.intNames, record.intPointers, record.intCounts, array, n, name);
}

void Allocator::allocateDoubleArray(AllocatorClass& record, double*& array, std::int64_t n, const char* name)
{
    allocateInto(record.doubleNames, record.doublePointers, record.doubleCounts, array, n, name);
}

// The lists end up empty, so clearing the same record twice in a row frees nothing the second
// time.
void Allocator::clearClass(AllocatorClass& record)
{
    if (libraryVerboseLevel == kAllocatorReportLevel)
        std::cout << "Clearing class with name: " << record.name << std::endl;
    clearKind(record.name, "bool", record.boolNames, record.boolPointers, record.boolCounts);
    clearKind(record.name, "int", record.intNames, record.intPointers, record.intCounts);
    clearKind(record.name, "double", record.doubleNames, record.doublePointers, record.doubleCounts);
}

}  // namespace schur
