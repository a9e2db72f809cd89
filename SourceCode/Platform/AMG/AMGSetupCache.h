#pragma once
// Hierarchies of the library-style entry points (AMG1R5.h, SAMG.h).
//
// Those entries take plain arrays and keep nothing visible between calls,
// yet a later call may ask to reuse the set-up of an earlier one.  Each
// set-up is therefore kept here under the address of the caller's value
// array (stable for the caller's matrix copy).  At most kMaxSetups are kept;
// acquiring a new key beyond that drops the least recently used one.
// Callers that free their value array should release its key.
//
// Threading: the entries lock the cache for the whole call, so concurrent
// calls are serialised.

#include "RugeStuebenAMG.h"

#include <mutex>

namespace amg {

constexpr int kMaxSetups = 4;

// The cycles the first cycling call after a set-up ran, with the controls
// that call passed (AMG1R5.h: a reusing call with the same controls runs
// as many).  count -1: none recorded yet.
struct KeptCycles {
    int count = -1;
    int cycleControl = 0;
    double tolerance = 0.0;
};

class SetupCache {
public:
    static SetupCache& instance();

    std::mutex& mutex() { return mutex_; }
    // The hierarchy kept for key, or nullptr.  Marks it as recently used.
    RugeStuebenAMG* find(const void* key);
    // The hierarchy of key, a new empty one if there was none.
    RugeStuebenAMG& acquire(const void* key);
    void release(const void* key);
    // The cycle record of key's hierarchy, nullptr when none is kept; a
    // new or released hierarchy has none recorded.
    KeptCycles* keptCycles(const void* key);

private:
    struct Entry {
        const void* key = nullptr;
        RugeStuebenAMG amg;
        KeptCycles cycles;
        long lastUse = 0;
    };
    std::mutex mutex_;
    Entry entries_[kMaxSetups];
    long clock_ = 0;
};

}  // namespace amg
