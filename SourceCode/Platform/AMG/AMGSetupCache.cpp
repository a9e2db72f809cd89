/*
 * Serves hierarchies from a fixed array searched by key, with a use counter choosing which slot to
 * recycle; no method locks, so callers must hold mutex() throughout.
 */
#include "AMGSetupCache.h"

namespace amg {

SetupCache& SetupCache::instance()
{
    static SetupCache cache;
    return cache;
}

RugeStuebenAMG* SetupCache::find(const void* key)
{
    for (Entry& e : entries_)
        if (e.key == key && key != nullptr) {
            e.lastUse = ++clock_;
            return &e.amg;
        }
    return nullptr;
}

RugeStuebenAMG& SetupCache::acquire(const void* key)
{
    if (RugeStuebenAMG* kept = find(key)) return *kept;
    // Free slots have lastUse 0 and used ones at least 1, so free ones go first: with 3, 0, 5, 0
    // the second slot is taken.
    Entry* oldest = &entries_[0];
    for (Entry& e : entries_)
        if (e.lastUse < oldest->lastUse) oldest = &e;
    oldest->key = key;
    oldest->lastUse = ++clock_;
    // The slot is reused in place, so references handed out for the evicted key now see this one's
    // hierarchy.
    oldest->amg = RugeStuebenAMG();
    oldest->cycles = KeptCycles();
    return oldest->amg;
}

void SetupCache::release(const void* key)
{
    for (Entry& e : entries_)
        if (e.key == key && key != nullptr) {
            e.key = nullptr;
            e.lastUse = 0;
            e.amg = RugeStuebenAMG();
            e.cycles = KeptCycles();
        }
}

KeptCycles* SetupCache::keptCycles(const void* key)
{
    for (Entry& e : entries_)
        if (e.key == key && key != nullptr) return &e.cycles;
    return nullptr;
}

}  // namespace amg
