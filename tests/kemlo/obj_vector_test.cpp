// obj_vector_unbounded: constructed slots up to capacity, reuse of element
// storage, exact sizing and growth.
#include "kemlo/containers/obj_vector_unbounded.h"
#include "kemlo/containers/pod_vector_unbounded.h"

#include <gtest/gtest.h>

#include "SanitizerBuild.h"

#include <string>
#include <vector>

namespace {

// Counts constructions, assignments and destructions, and owns a heap buffer
// (a pod vector) the way an AD scalar owns its derivative storage: copy
// construction takes the source's capacity, copy assignment reuses its own
// buffer when it is large enough.
struct Counts {
  // values counts the constructor that takes a value and a storage size. Assignments neither
  // create nor destroy an element, so they play no part in live().
  int defaults = 0, copies = 0, values = 0, assigns = 0, destroys = 0;
  std::vector<const void*> destroyed;  // addresses in destruction order
};
// Shared by all elements in the program. Tests either rely on the reset in SetUp or take a
// snapshot and compare differences.
Counts counts;

struct Elem {
  double value = 0.0;
  kemlo::pod_vector_unbounded<double> storage;

  // Leaves storage without a buffer, so a null storage.p_bob marks a slot that was default
  // constructed and not assigned since.
  Elem() { ++counts.defaults; }
  // Capacity and size of storage are both n, with each entry set to v, so a check of any entry
  // shows where the element came from.
  explicit Elem(double v, std::size_t n) : value(v), storage(n, n) {
    ++counts.values;
    for (std::size_t i = 0; i < n; ++i) storage[i] = v;
  }
  Elem(const Elem& o) : value(o.value), storage(o.storage) { ++counts.copies; }
  Elem& operator=(const Elem& o) {
    ++counts.assigns;
    value = o.value;
    storage = o.storage;
    return *this;
  }
  ~Elem() {
    ++counts.destroys;
    counts.destroyed.push_back(this);
  }
};

using Vec = kemlo::obj_vector_unbounded<Elem>;

// Temporaries and prototypes count as well as vector slots, so the number is meaningful for a leak
// check only once they are gone.
int live() { return counts.defaults + counts.copies + counts.values - counts.destroys; }

class ObjVector : public testing::Test {
 protected:
  void SetUp() override { counts = Counts{}; }
  // Runs after the test body has returned, when its local vectors and elements are already
  // destroyed.
  void TearDown() override { EXPECT_EQ(live(), 0) << "every constructed slot is destroyed"; }
};
using ObjVectorDeath = ObjVector;

// The condition goes into a regular expression, so its parentheses must arrive escaped. The line
// number is left open.
std::string report(const char* condition_regex) {
  return std::string("Assertion failed: ") + condition_regex +
         ", file kemlo/containers/detail/IMPL_obj_vector_unbounded, line [0-9]+";
}

TEST_F(ObjVector, DefaultConstructedHasZeroElementBuffer) {
  const Vec v;
  // Unlike the pod vector, an empty object vector holds a real buffer of zero elements, with all
  // three pointers at its start.
  EXPECT_NE(v.p_bob, nullptr);
  EXPECT_EQ(v.p_eos, v.p_bob);
  EXPECT_EQ(v.p_eob, v.p_bob);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), 0u);
}

// With a preparation, it sees the whole fresh buffer once, before anything
// is constructed in it; what it writes there is overwritten by the slots.
TEST_F(ObjVector, FillConstruction) {
  // The capacity is the larger of n and reserve: 3 with 8 gives 8, while 5 with 2 gives 5.
  struct Case { std::size_t n, reserve, capacity; };
  for (const bool prepared : {false, true})
  for (const Case c : {Case{3, 0, 3}, Case{3, 8, 8}, Case{5, 2, 5}, Case{0, 0, 0}, Case{0, 4, 4}}) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " reserve " << c.reserve << " prepared " << prepared);
    const Elem proto(2.5, 6);
    // Taken after proto is built, so its own construction stays out of the differences.
    const Counts before = counts;
    int calls = 0;
    // Stays at -1 if prepare is not called, which tells that case apart from a call that saw 0
    // constructed slots.
    int constructedBefore = -1;
    const void* seenBuffer = nullptr;
    std::size_t seenBytes = 0;
    const auto prepare = [&](void* buffer, std::size_t bytes) {
      ++calls;
      constructedBefore = counts.defaults + counts.copies - before.defaults - before.copies;
      seenBuffer = buffer;
      seenBytes = bytes;
      // Fills the raw memory with a nonzero pattern, so a slot left unconstructed would fail the
      // value and storage checks below.
      for (std::size_t k = 0; k < bytes; ++k) static_cast<unsigned char*>(buffer)[k] = 0xA5;
    };
    {
      // Both branches are temporaries of type Vec, so the chosen one is built directly in v and no
      // extra copy disturbs the counts.
      const Vec v = prepared ? Vec(c.n, proto, c.reserve, prepare) : Vec(c.n, proto, c.reserve);
      EXPECT_NE(v.p_bob, nullptr);
      EXPECT_EQ(v.size(), c.n);
      EXPECT_EQ(v.capacity(), c.capacity);
      EXPECT_EQ(counts.copies - before.copies, int(c.n));
      // Only the first n slots copy proto. The rest are default constructed and so allocate no
      // storage.
      EXPECT_EQ(counts.defaults - before.defaults, int(c.capacity - c.n));
      for (std::size_t i = 0; i < c.n; ++i) {
        EXPECT_EQ(v[i].value, 2.5);
        EXPECT_EQ(v[i].storage.capacity(), 6u);
        EXPECT_EQ(v[i].storage[5], 2.5);
      }
      for (std::size_t i = c.n; i < c.capacity; ++i) {
        // Goes through p_bob because v[i] aborts for an index at or above size().
        EXPECT_EQ(v.p_bob[i].value, 0.0);
        EXPECT_EQ(v.p_bob[i].storage.p_bob, nullptr);
      }
      EXPECT_EQ(calls, prepared ? 1 : 0);
      if (prepared) {
        EXPECT_EQ(constructedBefore, 0);
        EXPECT_EQ(seenBuffer, static_cast<const void*>(v.p_bob));
        EXPECT_EQ(seenBytes, c.capacity * sizeof(Elem));
      }
    }
    // v has just gone out of scope: its spare slots are destroyed too, while proto is still alive
    // and not counted.
    EXPECT_EQ(counts.destroys - before.destroys, int(c.capacity));
  }
}

TEST_F(ObjVector, CopyConstructionDefaultConstructsTheTail) {
  Vec src;
  src.assign(10, Elem(1.0, 4));
  src.assign(3, Elem(7.0, 2));  // capacity 10, size 3; spare slots keep their storage
  ASSERT_EQ(src.capacity(), 10u);
  // A spare slot of the source still owns a buffer of 4. The copy must not take it over, which the
  // null check on the tail below confirms.
  ASSERT_EQ(src.p_bob[5].storage.capacity(), 4u);
  const int defaults_before = counts.defaults, copies_before = counts.copies;
  const Vec copy(src);
  EXPECT_EQ(copy.capacity(), 10u);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_NE(copy.p_bob, src.p_bob);
  EXPECT_EQ(counts.copies - copies_before, 3);
  // Slots 3 to 9 exist in the copy because every slot up to the capacity must be constructed, even
  // beyond size().
  EXPECT_EQ(counts.defaults - defaults_before, 7);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy[i].value, 7.0);
    EXPECT_EQ(copy[i].storage.size(), 2u);
    EXPECT_EQ(copy[i].storage.capacity(), 4u);  // the source element's capacity
  }
  for (std::size_t i = 3; i < 10; ++i) {
    EXPECT_EQ(copy.p_bob[i].value, 0.0);
    EXPECT_EQ(copy.p_bob[i].storage.p_bob, nullptr);
  }
}

TEST_F(ObjVector, CopyOfEmptyVectorHasZeroElementBuffer) {
  const Vec src;
  const Vec copy(src);
  EXPECT_NE(copy.p_bob, nullptr);
  // Each empty vector owns a separate buffer, so both can release theirs.
  EXPECT_NE(copy.p_bob, src.p_bob);
  EXPECT_EQ(copy.capacity(), 0u);
}

TEST_F(ObjVector, DestructionDestroysEverySlotLastFirst) {
  const Elem* first;
  {
    Vec v(2, Elem(1.0, 1), 5);
    // Kept beyond the vector's life for comparing addresses; it is not dereferenced afterwards.
    first = v.p_bob;
    // The temporary prototype is already destroyed here, so the list will hold just the five
    // slots.
    counts.destroyed.clear();
  }
  ASSERT_EQ(counts.destroyed.size(), 5u);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(counts.destroyed[k], first + (4 - k));
}

TEST_F(ObjVector, PushBackGrowth) {
  Vec v;
  v.push_back(Elem(0.0, 1));
  // The first growth of an empty vector gives 16 slots.
  EXPECT_EQ(v.capacity(), 16u);
  for (int i = 1; i < 16; ++i) v.push_back(Elem(double(i), 1));
  EXPECT_EQ(v.capacity(), 16u);
  const int copies = counts.copies, defaults = counts.defaults, destroys = counts.destroys;
  // A named element outlives the checks. A temporary would add one to the destructions counted
  // below. Its construction goes into values, which is not compared here.
  const Elem x(16.0, 1);
  v.push_back(x);
  EXPECT_EQ(v.capacity(), 32u);
  EXPECT_EQ(v.size(), 17u);
  EXPECT_EQ(counts.copies - copies, 16);               // live elements moved by copy
  // The new element is assigned to slot 16 after default construction, which is why it adds no
  // copy.
  EXPECT_EQ(counts.defaults - defaults, 16);           // slots 16..31
  EXPECT_EQ(counts.destroys - destroys, 16);           // every old slot
  for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(v[i].value, double(i));
}

TEST_F(ObjVector, PushBackGrowthFromCapacity) {
  struct Case { std::size_t capacity, grown; };
  // Growth takes the larger of doubling and adding 16: from 1 that is 17, from 16 both give 32,
  // and from 40 doubling gives 80.
  for (const Case c : {Case{1, 17}, Case{16, 32}, Case{40, 80}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
    Vec v(c.capacity, Elem(1.0, 1));
    v.push_back(Elem(2.0, 1));
    EXPECT_EQ(v.capacity(), c.grown);
    EXPECT_EQ(v.size(), c.capacity + 1);
    EXPECT_EQ(v.back().value, 2.0);
  }
}

TEST_F(ObjVector, PushBackOfOwnElementWhileGrowing) {
  Vec v(16, Elem(3.0, 2));
  // The argument refers to a slot of the full buffer that this call replaces, so it has to be read
  // before the old slots are destroyed.
  v.push_back(v[0]);
  EXPECT_EQ(v.capacity(), 32u);
  EXPECT_EQ(v[16].value, 3.0);
  EXPECT_EQ(v[16].storage.size(), 2u);
  EXPECT_EQ(v[16].storage[1], 3.0);
}

TEST_F(ObjVector, AssignWithinCapacityReusesElementStorage) {
  Vec v;
  v.assign(6, Elem(1.0, 8));
  std::vector<const double*> buffers;
  // The addresses of the six element buffers, compared after each later assignment.
  for (std::size_t i = 0; i < 6; ++i) buffers.push_back(v[i].storage.p_bob);
  const Elem* slots = v.p_bob;

  const int defaults = counts.defaults, copies = counts.copies;
  // The temporary uses the value constructor, so neither counter below moves unless the vector
  // itself constructs a slot.
  v.assign(4, Elem(2.0, 3));
  EXPECT_EQ(v.p_bob, slots);
  EXPECT_EQ(v.capacity(), 6u);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(counts.defaults - defaults, 0);
  EXPECT_EQ(counts.copies - copies, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].value, 2.0);
    // Three values fit into the 8 already held, so the element's assignment keeps its buffer and
    // capacity.
    EXPECT_EQ(v[i].storage.p_bob, buffers[i]);
    EXPECT_EQ(v[i].storage.capacity(), 8u);
  }
  // Growing again within the capacity reaches the spare slots' buffers.
  v.assign(6, Elem(3.0, 8));
  // Slots 4 and 5 were outside the size in between but stayed constructed, so their first buffers
  // are still there.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(v[i].storage.p_bob, buffers[i]);
}

TEST_F(ObjVector, AssignAboveCapacityReallocatesExactly) {
  Vec v(2, Elem(1.0, 5), 3);  // capacity 3, size 2
  const int copies = counts.copies, defaults = counts.defaults, destroys = counts.destroys;
  const Elem x(4.0, 1);
  // Seven exceeds the capacity of 3, so a buffer of exactly 7 is made: two live elements copied,
  // five slots default constructed, and x then assigned to all of them.
  v.assign(7, x);
  EXPECT_EQ(v.capacity(), 7u);
  EXPECT_EQ(v.size(), 7u);
  EXPECT_EQ(counts.copies - copies, 2);           // the live elements
  EXPECT_EQ(counts.defaults - defaults, 5);       // slots 2..6
  EXPECT_EQ(counts.destroys - destroys, 3);       // every old slot
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(v[i].value, 4.0);
    EXPECT_EQ(v[i].storage.size(), 1u);
  }
  // The copied elements kept their storage capacity through the assignment.
  EXPECT_EQ(v[0].storage.capacity(), 5u);
  // Slot 6 had no storage before the assignment, so it got exactly the one entry of x.
  EXPECT_EQ(v[6].storage.capacity(), 1u);
}

TEST_F(ObjVector, AssignOfOwnElement) {
  Vec v;
  v.assign(3, Elem(5.0, 2));
  // Makes this element differ from its neighbours, so the results show that it was the one copied.
  v[1].value = 6.0;
  v.assign(3, v[1]);  // within capacity: the slot that is x stays as it is
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(v[i].value, 6.0);
  v.assign(9, v[2]);  // reallocation: x is read before the old buffer goes
  EXPECT_EQ(v.capacity(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(v[i].value, 6.0);
    EXPECT_EQ(v[i].storage.size(), 2u);
  }
}

TEST_F(ObjVector, ClearKeepsConstructedSlotsAndTheirBuffers) {
  Vec v;
  for (int i = 0; i < 3; ++i) v.push_back(Elem(double(i), 8));
  std::vector<const double*> buffers;
  for (std::size_t i = 0; i < 3; ++i) buffers.push_back(v[i].storage.p_bob);
  const int destroys = counts.destroys;
  v.clear();
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), 16u);
  EXPECT_EQ(counts.destroys, destroys);  // nothing destroyed by clear
  // Each push assigns into a slot that clear left constructed, and 4 values fit into its buffer of
  // 8.
  for (int i = 0; i < 3; ++i) v.push_back(Elem(10.0 + i, 4));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(v[i].storage.p_bob, buffers[i]) << "slot " << i << " reuses its buffer";
    EXPECT_EQ(v[i].storage.capacity(), 8u);
    EXPECT_EQ(v[i].storage.size(), 4u);
    EXPECT_EQ(v[i].value, 10.0 + double(i));
  }
}

TEST_F(ObjVectorDeath, IndexAtSizeAbortsEvenWithRoom) {
  // Slot 3 is constructed and within the capacity of 10, yet access is checked against the size.
  Vec v(3, Elem(1.0, 1), 10);
  EXPECT_DEATH(v[3], report("\\(\\(p_bob != 0\\) && \\(_i < size\\(\\) \\)\\)"));
  const Vec empty;
  // The buffer pointer is not null here, so it is the size part of the check that fails.
  EXPECT_DEATH(empty[0], "IMPL_obj_vector_unbounded");
}

TEST_F(ObjVectorDeath, FrontAndBackOfEmptyAbort) {
  // Four constructed slots but no element, so p_eos equals p_bob.
  Vec v(0, Elem(1.0, 1), 4);
  EXPECT_DEATH(v.back(), report("\\(\\(p_bob != 0\\) && \\(p_eos != p_bob\\)\\)"));
  EXPECT_DEATH(v.front(), "IMPL_obj_vector_unbounded");
}

TEST_F(ObjVectorDeath, ImpossibleAllocationAborts) {
  trux_test::letDeathTestAllocationsFail();
  // Read at run time, so the compiler cannot treat the request as an oversized constant.
  volatile std::size_t shift = 60;
  const std::size_t huge = std::size_t(1) << shift;
  Vec v;
  // An Elem holds a double and at least three pointers, 32 bytes on a 64-bit platform. 2^60 of
  // them need 2^65 bytes or more, which does not fit in a size_t.
  EXPECT_DEATH(v.assign(huge, Elem()),
               "Assertion failed: \\(p_buffer != 0\\), file kemlo/memory/allocators/obj_buffer_alloc, line [0-9]+");
}

}  // namespace
