#pragma once
// Per-thread scratch memory of the automatic differentiation: the arena from
// which expression terms are taken and the buffers in which expressions are
// evaluated. Each thread owns one workspace in thread-local storage; no lock
// is ever taken. Every field starts empty (all zero), so a thread that never
// ran the set-up still works: its buffers are obtained on first use.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ovrix/ADscalar.h"

namespace ovrix {

// One term of an expression: coefficient times the derivative vector of one
// scalar (referenced, never copied).
struct ADterm
{
    double coef;
    const ADderivatives* d;
    ADterm* next;
};

// Plain growable buffer without constructor or destructor, so that the
// workspace needs no dynamic initialisation and thread-local access is a
// plain load. Capacity grows to exactly what is asked; it never shrinks.
template <class T>
struct ADrawVector
{
    T* p_bob;
    T* p_eob;
    T* p_eos;

    std::size_t size() const noexcept { return static_cast<std::size_t>(p_eos - p_bob); }
    std::size_t capacity() const noexcept { return static_cast<std::size_t>(p_eob - p_bob); }
    T* begin() noexcept { return p_bob; }
    T* end() noexcept { return p_eos; }

    // Room for n elements, old contents may be lost; size becomes 0.
    void prepareOverwrite(std::size_t n)
    {
        if (capacity() < n) {
            std::free(p_bob);
            p_bob = static_cast<T*>(std::malloc(n * sizeof(T)));
            OVRIX_CHECK(p_bob != nullptr);
            p_eob = p_bob + n;
        }
        p_eos = p_bob;
    }
    void setSize(std::size_t n) noexcept { p_eos = p_bob + n; }
    void copyFrom(const T* src, std::size_t n)
    {
        if (src == p_bob) {
            p_eos = p_bob + n;
            return;
        }
        prepareOverwrite(n);
        if (n) std::memcpy(static_cast<void*>(p_bob), src, n * sizeof(T));
        p_eos = p_bob + n;
    }
    void release() noexcept
    {
        std::free(p_bob);
        p_bob = p_eob = p_eos = nullptr;
    }
};

struct ADdenseBlock
{
    double v[4];
};

// Input slot of the tree merge: coefficient and read position in one
// term's derivative vector.
struct ADtreeInput
{
    double coef;
    const ADentry* pos;
    const ADentry* end;
};

// Node of the tree merge. State 0 empty, 1 holds the left child's entry,
// 2 the right child's, 3 the sum of both, 4 or more a leaf holding the
// current entry of the input with that number.
struct ADtreeNode
{
    std::int32_t state;
    std::uint64_t block;
    double v[4];
};

// Chunk of the term arena. Chunks are chained; a full chunk continues in
// the next one (allocated on demand, twice as large), so terms already
// handed out never move.
struct ADarenaChunk
{
    ADarenaChunk* next;
    ADterm* begin;
    ADterm* end;
};

// Evaluation path override, used by tests to exercise every path:
// `dense` and `tree` force the choice for three or more terms;
// `denseAccumulator` also keeps few-term dense evaluations on the
// accumulator instead of the equivalent scan.
enum class ADcombinePath : int
{
    automatic = 0,
    dense = 1,
    tree = 2,
    denseAccumulator = 3
};

struct ADworkspace
{
    // term arena
    ADterm* cursor;
    ADterm* arenaEnd;
    ADarenaChunk* arenaFirst;
    ADarenaChunk* arenaCurrent;

    ADrawVector<ADentry> evaluation;     // expression of a compound assignment
    ADrawVector<ADdenseBlock> dense;     // dense accumulator
    ADrawVector<ADentry> merge;          // pairwise / tree merges, saved tails
    ADrawVector<ADtreeInput> treeInput;  // tree input table
    std::uint64_t treeLeaves;
    std::uint64_t treeNodes;
    ADrawVector<ADtreeNode> treeNode;    // tree node table

    // statistics of the expression being evaluated
    std::uint64_t statLo;
    std::uint64_t statSpan;
    std::uint64_t statEntries;
    std::uint64_t statTerms;

    ADcombinePath forcedPath;

    // Sets up the workspace of every thread of the OpenMP team: arena of
    // 1000 terms, evaluation vector and merge buffer of 100 entries, dense
    // accumulator of 32,000 blocks, tree tables for 500 terms.
    static void initialize();
    // Sets up the calling thread's workspace only.
    static void initializeThisThread();

    // Test hook: forces the dense or tree path for expressions of three or
    // more terms on the calling thread.
    static void forceCombinePath(ADcombinePath p);

    static constexpr std::size_t arenaTerms = 1000;
    static constexpr std::size_t denseBlocks = 32000;
    static constexpr std::size_t treeTerms = 500;
    static constexpr std::size_t bufferEntries = 100;
    // Dense accumulation is chosen while span <= denseFactor * entries.
    static constexpr std::uint64_t denseFactor = 13;
};

extern thread_local constinit ADworkspace adWorkspace;

// Slow path of taking a term: moves to the next arena chunk, allocating it
// when there is none.
ADterm* adArenaNextChunk(ADworkspace& ws);

inline ADterm* adTakeTerm()
{
    ADworkspace& ws = adWorkspace;
    ADterm* t = ws.cursor;
    if (t == ws.arenaEnd) [[unlikely]]
        t = adArenaNextChunk(ws);
    ws.cursor = t + 1;
    return t;
}

// Returns the cursor to the start of the arena: every term of the thread is
// released.
inline void adReleaseArena()
{
    ADworkspace& ws = adWorkspace;
    ADarenaChunk* c = ws.arenaFirst;
    if (c) {
        ws.cursor = c->begin;
        ws.arenaEnd = c->end;
        ws.arenaCurrent = c;
    }
}

// Number of terms currently taken on the calling thread.
std::size_t adArenaTermsInUse();

}  // namespace ovrix
