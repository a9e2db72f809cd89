/*
 * Checks the vector types through their public fields data, size and isReference, mainly for who
 * owns the storage. An owning vector allocates, resizes and frees its block, while a reference
 * only points at foreign elements, writes through to them and cannot change its size. Copying a
 * reference into MV_Vector_double yields an owner, and copying a MV_VectorRef yields another view.
 * Misuse and failed allocations end the process with code 1, so those cases run in a child process
 * and are matched by their message.
 */
#include "Common/MVVector.h"

#include "CommonTestSupport.h"
#include "SanitizerBuild.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

#include <sys/resource.h>

using namespace trux_test;

namespace {

class MVVectorTest : public ::testing::Test {
protected:
    // In this style gtest starts the test binary again for the child instead of continuing after a
    // bare fork, which matters once threads exist. Code in front of an EXPECT_EXIT therefore runs
    // again in the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Writes start, start + 1 and so on through data, so filling a view changes the vector behind it.
// Size 0 writes nothing.
void fill(MV_Vector_double& v, double start)
{
    for (int i = 0; i < v.size; ++i) v.data[i] = start + i;
}

TEST_F(MVVectorTest, Construction)
{
    MV_Vector_double empty;
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0);
    EXPECT_EQ(empty.isReference, 0);

    MV_Vector_double v(7);
    EXPECT_NE(v.data, nullptr);
    EXPECT_EQ(v.size, 7);
    EXPECT_EQ(v.isReference, 0);

    double source[5] = {1, 2, 3, 4, 5};
    MV_Vector_double c(source, 5);
    // The elements are copied out of the array, so source may change or go away without affecting
    // c.
    EXPECT_NE(c.data, source);
    EXPECT_EQ(std::vector<double>(c.data, c.data + 5), std::vector<double>(source, source + 5));

    MV_Vector_int iv(4);
    EXPECT_EQ(iv.size, 4);
    EXPECT_EQ(iv.isReference, 0);
    MV_Vector_int ie;
    EXPECT_EQ(ie.data, nullptr);
}

TEST_F(MVVectorTest, CopyOfAReferenceOwnsItsStorage)
{
    MV_Vector_double base(6);
    fill(base, 10.0);
    // Covers elements 2 to 4 of base, with the values 12, 13 and 14.
    MV_VectorRef view(base.data + 2, 3);
    EXPECT_EQ(view.isReference, 1);
    {
        MV_Vector_double copy(view);
        EXPECT_EQ(copy.isReference, 0);
        EXPECT_EQ(copy.size, 3);
        EXPECT_NE(copy.data, base.data + 2);
        EXPECT_EQ(copy.data[0], 12.0);
        EXPECT_EQ(copy.data[2], 14.0);
        // If the copy still shared storage, this would show up in base.data[2], which must stay 12
        // after the block.
        copy.data[0] = -1.0;
    } // frees only its own storage
    EXPECT_EQ(base.data[2], 12.0);

    // A view copied is another view of the same elements.
    MV_VectorRef view2(view);
    EXPECT_EQ(view2.data, view.data);
    EXPECT_EQ(view2.isReference, 1);
}

TEST_F(MVVectorTest, ViewFromTheThreeFields)
{
    MV_Vector_double base(4);
    fill(base, 0.0);
    {
        MV_Vector_double view;
        // The pointer goes into the middle of the block owned by base, so it must never be freed
        // through the view. isReference = 1 is what prevents that.
        view.data = base.data + 1;
        view.size = 3;
        view.isReference = 1;
        MV_Vector_double src(3);
        fill(src, 100.0);
        // Sizes match, so the values land in base itself: elements 1 to 3 become 100, 101 and 102,
        // and element 0 keeps its 0.
        view = src;
    } // destroying the view frees nothing
    EXPECT_EQ(std::vector<double>(base.data, base.data + 4), (std::vector<double>{0, 100, 101, 102}));
}

TEST_F(MVVectorTest, Newsize)
{
    MV_Vector_double v(5);
    fill(v, 1.0);
    double* before = v.data;
    // Asking for the current size is a no-op: same block, same values. After a real change of size
    // only the size is checked, so do not count on old values surviving.
    v.newsize(5);
    EXPECT_EQ(v.data, before);
    EXPECT_EQ(v.data[4], 5.0);
    v.newsize(9);
    EXPECT_EQ(v.size, 9);
    v.newsize(0);
    EXPECT_EQ(v.size, 0);

    MV_Vector_double d;
    // Growing from the default state, where data is null, has to work like any other resize.
    d.newsize(3);
    EXPECT_EQ(d.size, 3);
    EXPECT_NE(d.data, nullptr);

    MV_Vector_int iv(3);
    int* ib = iv.data;
    iv.newsize(3);
    EXPECT_EQ(iv.data, ib);
    iv.newsize(8);
    EXPECT_EQ(iv.size, 8);
}

// In the second case the requested size equals the current one, 4, and the call still exits. The
// test for a reference thus comes before the shortcut for equal sizes.
TEST_F(MVVectorTest, NewsizeOfReferenceExits)
{
    EXPECT_EXIT(
        {
            MV_Vector_double base(4);
            MV_VectorRef view(base.data, 2);
            view.newsize(3);
        },
        testing::ExitedWithCode(1), "^MV_Vector::newsize can't operator on references\\.\n$");
    EXPECT_EXIT(
        {
            MV_Vector_int base(4);
            MV_Vector_int view;
            view.data = base.data;
            view.size = 4;
            view.isReference = 1;
            view.newsize(4);
        },
        testing::ExitedWithCode(1), "^MV_Vector::newsize can't operator on references\\.\n$");
}

TEST_F(MVVectorTest, AssignmentToOwningVector)
{
    MV_Vector_double five(5);
    fill(five, 1.0);
    MV_Vector_double three(3);
    // The target grows from 3 to 5 elements and gets a block of its own, not the pointer of the
    // source.
    three = five;
    EXPECT_EQ(three.size, 5);
    EXPECT_EQ(three.isReference, 0);
    EXPECT_NE(three.data, five.data);
    EXPECT_EQ(std::vector<double>(three.data, three.data + 5), (std::vector<double>{1, 2, 3, 4, 5}));

    // Equal sizes keep the storage.
    MV_Vector_double other(5);
    double* storage = other.data;
    // With equal sizes the values are written into the existing block, so pointers and views into
    // it stay valid.
    other = five;
    EXPECT_EQ(other.data, storage);
    EXPECT_EQ(other.data[4], 5.0);

    // Self-assignment and zero length.
    other = other;
    EXPECT_EQ(other.data[4], 5.0);
    MV_Vector_double e1, e2(0);
    e1 = e2;
    EXPECT_EQ(e1.size, 0);
    MV_Vector_double e3(e1);
    EXPECT_EQ(e3.size, 0);
    // Two empty vectors have equal lengths, so the subtraction passes the length check and changes
    // nothing.
    e1 -= e2;
}

TEST_F(MVVectorTest, AssignmentFromAViewIntoItsOwnStorage)
{
    // The source is a view into the target's storage and the size changes:
    // the values are read before the old storage goes.
    MV_Vector_double v(6);
    fill(v, 0.0);
    // Points into the block v holds now. The assignment below changes the size from 6 to 3, so
    // tail must not be read afterwards.
    MV_VectorRef tail(v.data + 2, 3);
    v = tail;
    EXPECT_EQ(v.size, 3);
    EXPECT_EQ(std::vector<double>(v.data, v.data + 3), (std::vector<double>{2, 3, 4}));
}

TEST_F(MVVectorTest, AssignmentToReferenceOfOtherSizeExits)
{
    // A view cannot be enlarged to take five values in place of three, so a differing size is
    // fatal here, where an owning target would reallocate.
    EXPECT_EXIT(
        {
            MV_Vector_double five(5);
            MV_Vector_double base(3);
            MV_VectorRef view(base.data, 3);
            view = five;
        },
        testing::ExitedWithCode(1), "^MV_VectorRef::operator=  non-conformant assignment\\.\n$");
}

// Overlapping views inside one storage behave as a copy through a temporary,
// in both directions and for short and long ranges.
TEST_F(MVVectorTest, OverlappingViewsCopyAsThroughATemporary)
{
    {
        MV_Vector_double s(6);
        fill(s, 0.0);
        MV_VectorRef lower(s.data, 5), upper(s.data + 1, 5);
        // Copying one element at a time from the front would carry the leading 0 through the whole
        // range; the right result is 0, 0, 1, 2, 3, 4.
        upper = lower; // target starts inside the source
        EXPECT_EQ(std::vector<double>(s.data, s.data + 6), (std::vector<double>{0, 0, 1, 2, 3, 4}));
    }
    {
        MV_Vector_double s(6);
        fill(s, 0.0);
        MV_VectorRef lower(s.data, 5), upper(s.data + 1, 5);
        // The mirror case: copying from the back would spread the 5. Element 5 lies outside the
        // target and keeps its value.
        lower = upper; // target starts before the source
        EXPECT_EQ(std::vector<double>(s.data, s.data + 6), (std::vector<double>{1, 2, 3, 4, 5, 5}));
    }
    for (int n : {13, 50, 5000, 100000}) {
        // The shifts run from nearly full overlap to none. For n = 13, shift 12 leaves one shared
        // element and shift 13 puts the two ranges side by side.
        for (int shift : {1, 7, 12, 13, n / 2}) {
            for (int direction : {+1, -1}) {
                // n + shift elements are exactly enough for both ranges, so a copy running too far
                // would leave the block.
                MV_Vector_double s(n + shift);
                fill(s, 0.0);
                std::vector<double> expect(s.data, s.data + n + shift);
                const int src = direction > 0 ? 0 : shift;
                const int dst = direction > 0 ? shift : 0;
                std::vector<double> temp(expect.begin() + src, expect.begin() + src + n);
                std::copy(temp.begin(), temp.end(), expect.begin() + dst);
                MV_VectorRef from(s.data + src, n), to(s.data + dst, n);
                to = from;
                // Compares the whole storage, which also catches writes outside the target range.
                // The assertion stops at the first failing combination.
                ASSERT_EQ(std::vector<double>(s.data, s.data + n + shift), expect)
                    << "n=" << n << " shift=" << shift << " direction=" << direction;
            }
        }
    }
}

TEST_F(MVVectorTest, LargeCopiesAndSubtraction)
{
    const int n = 200001;
    std::vector<double> src(n);
    std::iota(src.begin(), src.end(), 0.5);
    MV_Vector_double a(src.data(), n);
    EXPECT_EQ(std::vector<double>(a.data, a.data + n), src);
    MV_Vector_double b(a);
    EXPECT_EQ(std::vector<double>(b.data, b.data + n), src);
    MV_Vector_double c;
    c = a;
    EXPECT_EQ(std::vector<double>(c.data, c.data + n), src);
    MV_Vector_double d(n);
    for (int i = 0; i < n; ++i) d.data[i] = 2.0 * i;
    c -= d;
    // Exact comparison is justified: the values are halves and integers of modest size, which a
    // double holds without rounding. For i = 3 it is 3.5 - 6 = -2.5.
    for (int i = 0; i < n; ++i) ASSERT_EQ(c.data[i], src[i] - 2.0 * i);

    MV_Vector_double small(3);
    fill(small, 5.0);
    MV_Vector_double ones(3);
    for (int i = 0; i < 3; ++i) ones.data[i] = 1.0;
    MV_VectorRef view(small.data, 3);
    // Subtracting through a view changes small itself: 5, 6, 7 become 4, 5, 6.
    view -= ones;
    EXPECT_EQ(std::vector<double>(small.data, small.data + 3), (std::vector<double>{4, 5, 6}));
}

TEST_F(MVVectorTest, SubtractionOfOtherLengthExits)
{
    // EXPECT_EXIT compares only what the child writes to stderr, hence the call to stdoutToStderr
    // before the failing subtraction.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            MV_Vector_double four(4);
            MV_Vector_double five(5);
            four -= five;
        },
        testing::ExitedWithCode(1), "^Incompatible vector lengths in -\\.\n$");
}

// Allocation failures: the address space of the dying child is limited so
// that allocations of 2 GB and more fail (under AddressSanitizer, which
// cannot run under such a limit, its allocator refuses them instead).
TEST_F(MVVectorTest, AllocationFailuresExit)
{
    trux_test::letDeathTestAllocationsFail();
    // As doubles this is 4,000,000,000 bytes and as 4-byte ints 2,000,000,000, both above the 1
    // GiB limit set in the child.
    const int huge = 500000000;
    struct Case {
        std::function<void()> run;
        // A pattern starting with '^'. The loop below relies on that first character being there,
        // because it cuts it off.
        const char* message;
    };
    // Pretends to have a huge size without any memory behind it. Copying or assigning it must fail
    // at the allocation, before the null pointer is read, and as a reference it frees nothing.
    const auto bigView = [huge] {
        MV_Vector_double v;
        v.data = nullptr;
        v.size = huge;
        v.isReference = 1;
        return v;
    };
    const Case cases[] = {
        {[huge] { MV_Vector_double v(huge); },
         "^Error: NULL pointer in MV_Vector_double\\(int\\) constructor \n       Most likely out of memory\\.\\.\\. \n$"},
        {[huge] { MV_Vector_int v(huge); },
         "^Error: NULL pointer in MV_Vector_int\\(int\\) constructor \n       Most likely out of memory\\.\\.\\. \n$"},
        {[huge] { MV_Vector_double v(static_cast<const double*>(nullptr), huge); },
         "^Error: Null pointer in MV_Vector_double\\(double\\*, int\\) \n$"},
        {[&] { MV_Vector_double view = bigView(); MV_Vector_double copy(view); },
         "^Error:  Null pointer in MV_Vector_double\\(const MV_Vector&\\); \n$"},
        {[huge] { MV_Vector_double v(2); v.newsize(huge); }, "^Error : NULL pointer in operator= \n$"},
        {[huge] { MV_Vector_int v(2); v.newsize(huge); }, "^Error : NULL pointer in operator= \n$"},
        {[&] { MV_Vector_double view = bigView(); MV_Vector_double v(2); v = view; },
         "^Error : NULL pointer in operator= \n$"},
    };
    for (const Case& c : cases) {
        // The '^' is put in front of the allocator's warning text, so c.message + 1 skips the one
        // in the table; kept in the middle, it would stop the pattern from matching.
        EXPECT_EXIT(
            {
                if (!trux_test::kAddressSanitizerBuild) {
                    // Set inside the child, so the test process itself keeps its full address
                    // space.
                    rlimit limit{};
                    limit.rlim_cur = limit.rlim_max = 1ul << 30;
                    setrlimit(RLIMIT_AS, &limit);
                }
                c.run();
            },
            testing::ExitedWithCode(1), "^" + trux_test::failedAllocationWarning() + (c.message + 1));
    }
}

} // namespace
