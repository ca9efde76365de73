// Storage failures become Exceptions with the agreed texts, and leave the object unchanged.
//
// AddressSanitizer's operator new aborts instead of throwing, so this program brings its own
// (FailingAllocations.h), told to fail the next allocation where a test needs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ElementSamples.h"
#include "StderrCapture.h"
#include "geometry/VelomDspCartesianVector.h"
#include "math/VelomDspBacktrace.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspStringArray.h"

// Last: it defines the replacement operators, after every header that allocates inline.
#include "FailingAllocations.h"

// A failed malloc returns null here too when the program runs outside ctest.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

// And under ThreadSanitizer, whose allocator otherwise ends the process on a request it cannot
// serve (the options given in TSAN_OPTIONS still apply on top of this one).
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}

using velomdsp::Backtrace;
using velomdsp::CartesianVector;
using velomdsp::Exception;
using velomdsp::ResizeVector;
using velomdsp::ReserveVector;
using velomdsp::String;
using velomdsp::StringArray;
using velomdsp::Vector;
using velomdsp::testing::EchoedReport;
using velomdsp::testing::StderrCapture;

// The functions that ask for storage; their names must appear in the messages.
template <typename T> [[gnu::noinline]] void GrowList(std::vector<T>& list, unsigned long count)
{
    // The empty asm statement after the call means the call is not the last thing this function
    // does, so it cannot be compiled as a tail jump that drops GrowList's frame, whose name the
    // failure messages must carry.
    ResizeVector(list, count);
    asm volatile("");
}

template <typename T> [[gnu::noinline]] void ReserveList(std::vector<T>& list, unsigned long count)
{
    ReserveVector(list, count);
    asm volatile("");
}

[[gnu::noinline]] void AppendToArray(StringArray& array, const String& s)
{
    array.PushBack(s);
    asm volatile("");
}

[[gnu::noinline]] String NameWithoutMemory()
{
    // The caller lookup itself is made to meet a failing allocation; failing stops again right
    // after it, so the returned String and any later allocations work normally.
    velomtest::FailNextAllocation();
    String name = Backtrace::GetCallerFunctionName();
    velomtest::StopFailingAllocations();
    asm volatile("");
    return name;
}

namespace
{

// Returns the what() text of whatever the standard library throws, so the tests compare against
// the platform's own wording instead of a fixed string; it returns "no exception" when nothing is
// thrown.
template <typename F> std::string libraryText(F&& operation)
{
    try
    {
        operation();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

// Runs operation, which must throw an Exception; returns its message and the stderr report.
template <typename F> std::pair<std::string, std::string> failure(F&& operation)
{
    // Captures stderr for the whole call, because the library echoes its report there as well as
    // throwing.
    StderrCapture capture;
    std::string message = "no exception";
    try
    {
        operation();
    }
    catch (const Exception& e)
    {
        message = e.what();
    }
    catch (...)
    {
        // Any other exception type is reported as this text, so the message comparisons fail
        // visibly instead of the exception escaping the test.
        message = "an exception other than velomdsp::Exception";
    }
    // Drop the sanitizer's own "==pid==WARNING: ... failed to allocate" lines.
    std::string report;
    // The capture is split into lines, each kept with its newline (end + 1), and lines starting
    // with "==" are dropped. For example, "==12==WARNING x\nException occured : y\n\n" becomes
    // "Exception occured : y\n\n".
    const std::string text = capture.Text();
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 2, "==") != 0)
            report.append(text, start, end - start);
        start = end;
    }
    return {message, report};
}

using velomdsp::testing::Sample;

template <typename T> class ResizeFailure : public ::testing::Test
{
};
TYPED_TEST_SUITE(ResizeFailure, velomdsp::testing::ListElementTypes);

} // namespace

TYPED_TEST(ResizeFailure, MessagesNameTheCallerAndTheListStays)
{
    using T = TypeParam;
    Vector<T> list;
    // The list is filled through GrowList and its storage address is saved, so that later checks
    // can show no failed request moved or changed it.
    GrowList<T>(list, 3);
    for (int i = 0; i < 3; ++i)
        list[i] = Sample<T>(i);
    const T* storage = list.data();
    const std::string caller = "GrowList<";
    const std::string reserver = "ReserveList<";

    // Half of max_size passes the length check but cannot be allocated, so this exercises the
    // out-of-memory path rather than the length error.
    const auto outOfMemory = failure([&] { GrowList<T>(list, list.max_size() / 2); });
    EXPECT_EQ(outOfMemory.first.rfind("out of memory occured in void GrowList<", 0), 0u) << outOfMemory.first;
    EXPECT_NE(outOfMemory.first.find("(std::vector<"), std::string::npos) << outOfMemory.first;
    EXPECT_EQ(outOfMemory.second, EchoedReport("Exception occured : " + outOfMemory.first + "\n\n"));

    // One element beyond max_size makes std::vector throw its length error. Its text depends on
    // the platform and is taken from libraryText, so that the expected message can be assembled
    // from it.
    const std::string lengthText = libraryText([] { std::vector<T> v; v.resize(v.max_size() + 1); });
    const auto tooLong = failure([&] { GrowList<T>(list, list.max_size() + 1); });
    EXPECT_EQ(tooLong.first.rfind("exception " + lengthText + " occured in void " + caller, 0), 0u) << tooLong.first;

    const std::string reserveText = libraryText([] { std::vector<T> v; v.reserve(v.max_size() + 1); });
    const auto reserveTooLong = failure([&] { ReserveList<T>(list, list.max_size() + 1); });
    EXPECT_EQ(reserveTooLong.first.rfind("exception " + reserveText + " occured in void " + reserver, 0), 0u)
        << reserveTooLong.first;
    const auto reserveOutOfMemory = failure([&] { ReserveList<T>(list, list.max_size() / 2); });
    EXPECT_EQ(reserveOutOfMemory.first.rfind("out of memory occured in void " + reserver, 0), 0u)
        << reserveOutOfMemory.first;

    // After four failed requests the list still has the same size, the same storage address and
    // the same elements.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.data(), storage);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list[i] == Sample<T>(i));

    // PushBack is called directly on the Vector rather than through a named wrapper function. The
    // message is therefore the bare "out of memory occured", and the report names the
    // implementation file instead of a caller.
    velomtest::FailNextAllocation();
    const auto pushBack = failure([&] { list.PushBack(Sample<T>(9)); });
    EXPECT_EQ(pushBack.first, "out of memory occured");
    EXPECT_EQ(pushBack.second,
              EchoedReport("Exception occured in : VelomDspVectorImplementation at line 963 : \n  out of memory occured\n\n"));
    EXPECT_EQ(list.size(), 3u);
}

TEST(ListFailure, MembersNameThemselves)
{
    Vector<float> list(2);
    // Only the requested size matters here: the allocation fails, the message names the member
    // with its full signature, and the list keeps its 2 elements.
    const auto copyFrom = failure([&] { list.CopyFrom(nullptr, list.max_size() / 2); });
    EXPECT_EQ(copyFrom.first, "out of memory occured in velomdsp::Vector<float>::CopyFrom(float const*, unsigned long)");
    EXPECT_EQ(list.size(), 2u);

    velomtest::FailNextAllocation();
    const auto copy = failure([&] { Vector<float> other(list); });
    EXPECT_EQ(copy.first, "out of memory occured in velomdsp::Vector<float>::Vector(velomdsp::Vector<float> const&)");

    velomdsp::VectorBoolean flags(2);
    flags.Fill(true);
    // A count of a quarter of the largest unsigned long cannot be allocated; GetFlags must still
    // return the two flags as {1, 1}.
    const auto flagResize = failure([&] { flags.Resize(static_cast<unsigned long>(-1) / 4); });
    EXPECT_EQ(flagResize.first, "out of memory occured in velomdsp::VectorBoolean::Resize(unsigned long)");
    EXPECT_EQ(flags.GetFlags(), (std::vector<short>{1, 1}));
}

TEST(StringArrayFailure, ResizeNamesItselfAndKeepsTheArray)
{
    StringArray array;
    array.PushBack(String("a"));
    array.PushBack(String("b"));
    std::vector<String> probe;
    // Half of a std::vector<String>'s max_size serves as a count that is too big to allocate.
    const auto result = failure([&] { array.Resize(probe.max_size() / 2); });
    EXPECT_EQ(result.first, "out of memory occured in velomdsp::StringArray::Resize(unsigned long)");
    EXPECT_EQ(result.second,
              EchoedReport("Exception occured : out of memory occured in velomdsp::StringArray::Resize(unsigned long)\n\n"));
    ASSERT_EQ(array.Size(), 2u);
    EXPECT_STREQ(array[0].C_Str(), "a");
    EXPECT_STREQ(array[1].C_Str(), "b");
}

TEST(StringArrayFailure, AppendingSplittingAndSizingAreConverted)
{
    StringArray array;
    array.PushBack(String("kept"));
    velomtest::FailNextAllocation();
    // Because the failing PushBack sits inside the noinline AppendToArray, the message names that
    // function with its parameter list.
    const auto pushBack = failure([&] { AppendToArray(array, String("x")); });
    EXPECT_EQ(pushBack.first, "out of memory occured in AppendToArray(velomdsp::StringArray&, velomdsp::String const&)");
    ASSERT_EQ(array.Size(), 1u);

    velomtest::FailNextAllocation();
    // Only the prefix of the message is checked, since the test does not fix which function is
    // named. The target array must still hold just "kept", so a failed split leaves no partial
    // result.
    const auto split = failure([&] { StringArray::SplitString(array, "p,q,r", String(",")); });
    EXPECT_EQ(split.first.rfind("out of memory occured in ", 0), 0u) << split.first;
    ASSERT_EQ(array.Size(), 1u);
    EXPECT_STREQ(array[0].C_Str(), "kept");

    std::vector<String> probe;
    const auto sized = failure([&] { StringArray huge(probe.max_size() / 2); });
    EXPECT_EQ(sized.first.rfind("out of memory occured in ", 0), 0u) << sized.first;
}

TEST(StringFailure, AppendAndResizeReportTheirLines)
{
    const std::string allocationText = libraryText([] { throw std::bad_alloc(); });
    // Each append form is paired with the source line its report is expected to name; the char
    // append and += share one line.
    const struct
    {
        int line;
        void (*append)(String&);
    } appends[] = {
        {1013, [](String& s) { s.Append('!'); }},
        {1037, [](String& s) { s.Append("!"); }},
        {1061, [](String& s) { s.Append(String("!")); }},
        {1013, [](String& s) { s += '!'; }},
    };
    for (const auto& a : appends)
    {
        // Append under a failing allocator until an append needs storage.
        String s(std::string(20, 'x'));
        std::string before;
        std::pair<std::string, std::string> result{"no exception", ""};
        // The String may have spare capacity, so a given append need not allocate. The loop fails
        // the next allocation and appends again until an append throws, up to 10000 tries.
        // `before` holds the content just before the attempt that threw.
        for (int i = 0; i < 10000 && result.first == "no exception"; ++i)
        {
            before = s.Str();
            result = failure([&] {
                velomtest::FailNextAllocation();
                a.append(s);
                velomtest::StopFailingAllocations();
            });
        }
        // The StopFailingAllocations inside the lambda is skipped when the append throws, so
        // failing is stopped here.
        velomtest::StopFailingAllocations();
        EXPECT_EQ(result.first, allocationText);
        EXPECT_EQ(result.second, EchoedReport("Exception occured in : VelomDspString at line " +
                                              std::to_string(a.line) + " : \n  " + allocationText + "\n\n"));
        // The failed append must leave the string exactly as it was before that attempt.
        EXPECT_EQ(s.Str(), before);
    }

    String s("abc");
    const std::string lengthText = libraryText([] { std::string t; t.resize(t.max_size() + 1, 'x'); });
    // One character beyond std::string's max_size makes the resize throw the library's length
    // error; the string must keep "abc".
    const auto resize = failure([&] { s.Resize(s.Str().max_size() + 1, 'x'); });
    EXPECT_EQ(resize.first, lengthText);
    EXPECT_EQ(resize.second,
              EchoedReport("Exception occured in : VelomDspString at line 913 : \n  " + lengthText + "\n\n"));
    EXPECT_STREQ(s.C_Str(), "abc");
}

TEST(CallerLookup, GivesTheEmptyTextWhenMemoryRunsOut)
{
    // The capture shows that the lookup prints nothing to stderr when its own allocation fails.
    StderrCapture capture;
    EXPECT_STREQ(NameWithoutMemory().C_Str(), "");
    EXPECT_EQ(capture.Text(), "");
}
