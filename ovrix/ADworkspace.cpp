#include "ovrix/ADworkspace.h"

#include <omp.h>

namespace ovrix {

// One workspace per thread.  It has no destructor, by design: thread-local
// access then needs no guard and no registration, and the OpenMP threads
// keep theirs until the process ends.  The main thread's storage is freed at
// exit (below); a std::thread that evaluates AD expressions keeps its arena
// chunks and buffers (about 24 KB after first use, more if its expressions
// grew them) after it ends, until the process ends.  The leak checker of the
// sanitizer builds is told so (tests/sanitizer/lsan.supp).
thread_local constinit ADworkspace adWorkspace{};

namespace {

ADarenaChunk* newChunk(std::size_t terms)
{
    void* mem = std::malloc(sizeof(ADarenaChunk) + terms * sizeof(ADterm));
    OVRIX_CHECK(mem != nullptr);
    ADarenaChunk* c = static_cast<ADarenaChunk*>(mem);
    c->next = nullptr;
    c->begin = reinterpret_cast<ADterm*>(static_cast<char*>(mem) + sizeof(ADarenaChunk));
    c->end = c->begin + terms;
    return c;
}

template <class T>
void sizeBuffer(ADrawVector<T>& b, std::size_t n)
{
    b.prepareOverwrite(n);
    b.setSize(n);
}

void releaseWorkspace(ADworkspace& ws)
{
    for (ADarenaChunk* c = ws.arenaFirst; c;) {
        ADarenaChunk* next = c->next;
        std::free(c);
        c = next;
    }
    ws.arenaFirst = ws.arenaCurrent = nullptr;
    ws.cursor = ws.arenaEnd = nullptr;
    ws.evaluation.release();
    ws.dense.release();
    ws.merge.release();
    ws.treeInput.release();
    ws.treeNode.release();
}

// The main thread's storage goes back at process exit.
void releaseMainWorkspace() { releaseWorkspace(adWorkspace); }

const int exitHandlerRegistered = (std::atexit(releaseMainWorkspace), 0);

}  // namespace

ADterm* adArenaNextChunk(ADworkspace& ws)
{
    ADarenaChunk* c = ws.arenaCurrent;
    ADarenaChunk* next;
    if (!c) {
        next = ws.arenaFirst ? ws.arenaFirst : newChunk(ADworkspace::arenaTerms);
        ws.arenaFirst = next;
    } else if (c->next) {
        next = c->next;
    } else {
        next = newChunk(2 * static_cast<std::size_t>(c->end - c->begin));
        c->next = next;
    }
    ws.arenaCurrent = next;
    ws.arenaEnd = next->end;
    return next->begin;
}

std::size_t adArenaTermsInUse()
{
    const ADworkspace& ws = adWorkspace;
    std::size_t n = 0;
    for (const ADarenaChunk* c = ws.arenaFirst; c; c = c->next) {
        if (c == ws.arenaCurrent) return n + static_cast<std::size_t>(ws.cursor - c->begin);
        n += static_cast<std::size_t>(c->end - c->begin);
    }
    return n;
}

void ADworkspace::initializeThisThread()
{
    (void)exitHandlerRegistered;
    ADworkspace& ws = adWorkspace;
    if (!ws.arenaFirst) ws.arenaFirst = newChunk(arenaTerms);
    ws.arenaCurrent = ws.arenaFirst;
    ws.cursor = ws.arenaFirst->begin;
    ws.arenaEnd = ws.arenaFirst->end;
    sizeBuffer(ws.evaluation, bufferEntries);
    sizeBuffer(ws.dense, denseBlocks);
    sizeBuffer(ws.treeInput, treeTerms + 4);
    ws.treeLeaves = treeTerms;
    ws.treeNodes = 2 * treeTerms;
    sizeBuffer(ws.treeNode, 2 * treeTerms);
    sizeBuffer(ws.merge, bufferEntries);
}

void ADworkspace::initialize()
{
#pragma omp parallel
    {
        initializeThisThread();
    }
}

void ADworkspace::forceCombinePath(ADcombinePath p) { adWorkspace.forcedPath = p; }

}  // namespace ovrix
