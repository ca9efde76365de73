// Lists, their resizing, and the back-trace that names a caller.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ElementSamples.h"
#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspBacktrace.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspStringArray.h"

namespace vector_test
{

using velomdsp::Backtrace;
using velomdsp::CartesianVector;
using velomdsp::Demangling;
using velomdsp::ResizeVector;
using velomdsp::ReserveVector;
using velomdsp::String;
using velomdsp::StringArray;
using velomdsp::Vector;
using velomdsp::VectorBoolean;

using velomdsp::testing::Sample;

// An empty fixture, so that TYPED_TEST_SUITE runs each test once per type in ListElementTypes.
template <typename T> class ResizeTable : public ::testing::Test
{
};
TYPED_TEST_SUITE(ResizeTable, velomdsp::testing::ListElementTypes);

TYPED_TEST(ResizeTable, GrowShrinkAndReserve)
{
    using T = TypeParam;
    Vector<T> list;
    ResizeVector(list, 5);
    for (int i = 0; i < 5; ++i)
        list[i] = Sample<T>(i);

    const T* before = list.data();
    // Resizing to the current size must keep the same buffer pointer.
    ResizeVector(list, 5); // same size: nothing at all
    EXPECT_EQ(list.data(), before);
    ASSERT_EQ(list.size(), 5u);

    const auto capacity = list.capacity();
    // Shrinking keeps capacity and storage, so the first three elements stay at their old
    // addresses.
    ResizeVector(list, 3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.capacity(), capacity);
    EXPECT_EQ(list.data(), before);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list[i] == Sample<T>(i));

    ResizeVector(list, 8);
    ASSERT_EQ(list.size(), 8u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list[i] == Sample<T>(i));
    for (int i = 3; i < 8; ++i)
        EXPECT_TRUE(list[i] == T()) << "new element " << i << " is not value-initialised";

    ReserveVector(list, 100);
    EXPECT_GE(list.capacity(), 100u);
    EXPECT_EQ(list.size(), 8u);

    // A std::vector resizes the same way.
    std::vector<T> plain(2, Sample<T>(1));
    // From {s1, s1}, growing to 4 gives {s1, s1, T(), T()}.
    ResizeVector(plain, 4);
    EXPECT_TRUE(plain[1] == Sample<T>(1));
    EXPECT_TRUE(plain[3] == T());
}

TYPED_TEST(ResizeTable, CopiesAreIndependent)
{
    using T = TypeParam;
    Vector<T> list(3);
    for (int i = 0; i < 3; ++i)
        list[i] = Sample<T>(i);
    // Copy construction and copy assignment must each copy deeply, which is checked by changing
    // list[0] afterwards.
    Vector<T> copy(list);
    Vector<T> assigned;
    assigned = list;
    list[0] = Sample<T>(4);
    for (const Vector<T>* v : {&copy, &assigned})
    {
        ASSERT_EQ(v->size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE((*v)[i] == Sample<T>(i));
    }
    assigned = *&assigned; // self-assignment
    EXPECT_EQ(assigned.size(), 3u);
    list.PushBack(Sample<T>(2));
    EXPECT_EQ(list.Size(), 4u);
    EXPECT_TRUE(list[3] == Sample<T>(2));
}

TEST(VectorOperations, CopyFrom)
{
    const float source[] = {1.f, 2.f, 3.f};
    Vector<float> v;
    v.CopyFrom(source, 3);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], 3.f);
    // A null source with count 0 empties the vector.
    v.CopyFrom(nullptr, 0); // reads nothing
    EXPECT_TRUE(v.empty());
    const unsigned int values[] = {7, 8};
    Vector<unsigned int> u(5);
    // CopyFrom replaces the whole content: a vector of size 5 becomes exactly {7, 8}.
    u.CopyFrom(values, 2);
    EXPECT_EQ(u, (std::vector<unsigned int>{7, 8}));
}

namespace
{

// Counts destructor runs, so the test can check that ResizeAndDelete deletes exactly the pointers
// it drops.
struct Counted
{
    static int destroyed;
    ~Counted() { ++destroyed; }
};
int Counted::destroyed = 0;

} // namespace

TEST(VectorOperations, ResizeAndDeleteDeletesOnlyTheTail)
{
    Vector<Counted*> owned(4);
    for (int i = 0; i < 4; ++i)
        owned[i] = new Counted;
    Counted::destroyed = 0;
    // Growing deletes nothing and fills the two new slots with null.
    owned.ResizeAndDelete(6);
    EXPECT_EQ(Counted::destroyed, 0);
    ASSERT_EQ(owned.size(), 6u);
    EXPECT_EQ(owned[4], nullptr);
    EXPECT_EQ(owned[5], nullptr);
    owned[5] = new Counted;
    owned.ResizeAndDelete(2); // 2, 3 and 5; the null entry 4 is skipped
    EXPECT_EQ(Counted::destroyed, 3);
    ASSERT_EQ(owned.size(), 2u);
    // Shrinking to 0 deletes entries 0 and 1, taking the count from 3 to 5.
    owned.ResizeAndDelete(0);
    EXPECT_EQ(Counted::destroyed, 5);
    EXPECT_TRUE(owned.empty());
}

TEST(VectorOperations, VectorBooleanFlags)
{
    VectorBoolean flags(3);
    ASSERT_EQ(flags.Size(), 3u);
    for (unsigned long i = 0; i < 3; ++i)
        EXPECT_FALSE(flags[i]);
    flags.Fill(true);
    flags.Resize(5);
    // Fill touched only the three existing flags, so the two added by Resize(5) are 0.
    EXPECT_EQ(flags.GetFlags(), (std::vector<short>{1, 1, 1, 0, 0}));
    flags.Set(4, true);
    flags.Fill(false);
    EXPECT_EQ(flags.GetFlags(), (std::vector<short>{0, 0, 0, 0, 0}));
    VectorBoolean empty;
    empty.Fill(true);
    EXPECT_EQ(empty.Size(), 0u);
    static_assert(sizeof(short) == 2);
}

TEST(CartesianVectorValue, DefaultIsOrigin)
{
    const CartesianVector v;
    EXPECT_EQ(v.x, 0.f);
    EXPECT_EQ(v.y, 0.f);
    EXPECT_EQ(v.z, 0.f);
    // CartesianVector must be exactly three floats with no virtual table, so it can be copied as
    // raw memory.
    static_assert(sizeof(CartesianVector) == 3 * sizeof(float));
    static_assert(!std::has_virtual_destructor_v<CartesianVector>);
    static_assert(std::is_trivially_copyable_v<CartesianVector>);
}

} // namespace vector_test

// Named from the stack: exported, never inlined, never a tail call, and outside the file's own
// namespace so that the names the tests expect are the plain ones.
[[gnu::noinline]] velomdsp::String AskingFunction()
{
    velomdsp::String name = velomdsp::Backtrace::GetCallerFunctionName();
    // The empty asm after the call keeps the call a real call, so this function's frame is still
    // on the stack when it returns.
    asm volatile("");
    return name;
}

[[gnu::noinline]] velomdsp::String CallingFunction(int)
{
    // The caller seen from AskingFunction is this function, so the expected result is its own
    // signature.
    velomdsp::String name = AskingFunction();
    asm volatile("");
    return name;
}

[[gnu::noinline]] velomdsp::StringArray StackHere()
{
    velomdsp::StringArray frames;
    // Three frames counted from GetStack itself: frames[0] is GetStack and frames[1] is StackHere.
    velomdsp::Backtrace::GetStack(frames, 3);
    asm volatile("");
    return frames;
}

namespace vector_test
{

namespace
{

// c++filt as the independent demangler.
std::string cxxfilt(const std::string& symbol)
{
    // The symbol is passed to the shell in single quotes; if the command cannot run, the result is
    // empty.
    FILE* pipe = popen(("c++filt '" + symbol + "'").c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    // Trailing newlines are removed so the text compares equal to Demangle's result.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

TEST(Backtraces, CallerOfTheAskingFunction)
{
    // The same mangled name is checked both against c++filt and against the literal text.
    EXPECT_EQ(CallingFunction(0).Str(), cxxfilt("_Z15CallingFunctioni"));
    EXPECT_STREQ(CallingFunction(0).C_Str(), "CallingFunction(int)");
}

TEST(Backtraces, GetStackStartsWithItself)
{
    const StringArray frames = StackHere();
    ASSERT_EQ(frames.Size(), 3u);
    EXPECT_STREQ(frames[0].C_Str(), "velomdsp::Backtrace::GetStack(velomdsp::StringArray&, unsigned int)");
    EXPECT_STREQ(frames[1].C_Str(), "StackHere()");
    StringArray deep;
    Backtrace::GetStack(deep, 200);
    ASSERT_GE(deep.Size(), 3u);
    // The limit of 200 is above the real depth, so fewer frames than the limit come back.
    EXPECT_LT(deep.Size(), 200u);
    // The entry already in the array checks that GetStack replaces the content instead of
    // appending to it.
    StringArray none;
    none.PushBack(String("old"));
    Backtrace::GetStack(none, 0); // one frame taken, and the outermost taken is dropped
    EXPECT_EQ(none.Size(), 0u);
}

TEST(Backtraces, DemangleAgreesWithCxxFilt)
{
    for (const char* symbol : {"_ZN8velomdsp11StringArray6ResizeEm", "_ZN8velomdsp6VectorIfE8CopyFromEPKfm",
                               "_ZNK8velomdsp6String9SubStringEmm", "_Z1fv"})
    {
        const std::string expected = cxxfilt(symbol);
        // Empty output means c++filt could not be run, so the test is skipped rather than compared
        // with nothing.
        if (expected.empty())
            GTEST_SKIP() << "c++filt is not installed";
        EXPECT_EQ(Demangling::Demangle(String(symbol)).Str(), expected);
    }
    // Names that are not mangled come back unchanged, and so does the empty string.
    EXPECT_STREQ(Demangling::Demangle(String("main")).C_Str(), "main");
    EXPECT_STREQ(Demangling::Demangle(String("printf")).C_Str(), "printf");
    EXPECT_STREQ(Demangling::Demangle(String("")).C_Str(), "");
    // Longer than any fixed buffer: not cut.
    std::string mangled = "_ZN";
    for (int i = 0; i < 250; ++i)
        mangled += "40" + std::string(39, 'a') + static_cast<char>('b' + i % 20);
    mangled += "Ev";
    const std::string readable = Demangling::Demangle(String(mangled)).Str();
    EXPECT_GT(readable.size(), 10000u);
    EXPECT_TRUE(readable == cxxfilt(mangled)) << "the long name differs from c++filt's";
}

} // namespace vector_test
