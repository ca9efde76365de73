// The self-reporting exception and the console log, read back from standard error.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "StderrCapture.h"
#include "text/VelomDspConsoleLog.h"
#include "text/VelomDspException.h"

namespace exception_test
{

using velomdsp::ConsoleLog;
using velomdsp::Exception;
using velomdsp::String;
using velomdsp::UnknownException;
using velomdsp::testing::EchoedReport;
using velomdsp::testing::StderrCapture;

// Each case builds an Exception whose last argument is false, so the process goes on, and compares
// three things: what its constructor wrote to standard error, what what() returns and what GetLine
// returns. The report names only the part of the file after the last slash, so "dir/c.cpp" becomes
// "c.cpp". An empty message still gives its indented line. The largest unsigned long is printed in
// full. Without a location the file and line are left out. Percent signs come out as they stand.
TEST(ExceptionReport, Texts)
{
    const struct
    {
        const char* message;
        const char* file;
        unsigned long line;
        bool withLocation;
        // The exact text expected on standard error, passed through EchoedReport before the
        // comparison.
        const char* report;
    } cases[] = {
        {"bad thing", "src/text/VelomDspString", 913, true,
         "Exception occured in : VelomDspString at line 913 : \n  bad thing\n\n"},
        {"", "dir/c.cpp", 7, true, "Exception occured in : c.cpp at line 7 : \n  \n\n"},
        {"no slash", "Unit", 18446744073709551615ul, true,
         "Exception occured in : Unit at line 18446744073709551615 : \n  no slash\n\n"},
        {"out of memory occured in f()", "", 0, false, "Exception occured : out of memory occured in f()\n\n"},
        {"100% sure %s %n", "", 0, false, "Exception occured : 100% sure %s %n\n\n"},
    };
    for (const auto& c : cases)
    {
        // A fresh capture for each case, made before the exception, so that it holds only the
        // report written by this case's constructor.
        StderrCapture capture;
        const Exception e(String(c.message), c.file, c.line, c.withLocation, false);
        EXPECT_EQ(capture.Text(), EchoedReport(c.report)) << c.message;
        EXPECT_STREQ(e.what(), c.message);
        EXPECT_EQ(e.GetLine(), c.line);
    }
}

// GetFileName keeps what follows the last slash, so a path ending in a slash gives an empty name
// and a path with no slash gives the whole text.
TEST(ExceptionReport, FileNameIsTheLastPathComponent)
{
    StderrCapture capture;
    EXPECT_STREQ(Exception(String("m"), "/a/b/c.cpp", 1, true, false).GetFileName().C_Str(), "c.cpp");
    EXPECT_STREQ(Exception(String("m"), "", 1, true, false).GetFileName().C_Str(), "");
    EXPECT_STREQ(Exception(String("m"), "dir/", 1, true, false).GetFileName().C_Str(), "");
    EXPECT_STREQ(Exception(String("m"), "plain", 1, true, false).GetFileName().C_Str(), "plain");
}

// Each constructor writes its own report, so the expected text joins four reports in the order of
// construction. An exception built from another keeps the inner message but reports its own
// location. One built from a standard exception takes its what(). UnknownException always carries
// "unknown exception".
TEST(ExceptionReport, MadeFromOtherExceptions)
{
    StderrCapture capture;
    const Exception first(String("inner"), "First", 10, true, false);
    const Exception second(first, "x/Second", 20, true, false);
    const Exception fromStd(std::length_error("too long"), "Third", 30, false, false);
    const UnknownException unknown("Fourth", 40, true, false);
    EXPECT_EQ(capture.Text(), EchoedReport("Exception occured in : First at line 10 : \n  inner\n\n") +
                                  EchoedReport("Exception occured in : Second at line 20 : \n  inner\n\n") +
                                  EchoedReport("Exception occured : too long\n\n") +
                                  EchoedReport("Exception occured in : Fourth at line 40 : \n  unknown exception\n\n"));
    EXPECT_STREQ(second.what(), "inner");
    EXPECT_STREQ(fromStd.what(), "too long");
    EXPECT_STREQ(unknown.what(), "unknown exception");
}

// Only construction reports. Throwing, catching and copying the exception must add nothing, so
// exactly one report is expected.
TEST(ExceptionReport, ThrowingAndCatchingWriteNothingMore)
{
    StderrCapture capture;
    try
    {
        throw UnknownException("Unit", 1, false, false);
    }
    catch (const Exception& e)
    {
        const Exception copy(e);
        EXPECT_STREQ(copy.what(), "unknown exception");
    }
    EXPECT_EQ(capture.Text(), EchoedReport("Exception occured : unknown exception\n\n"));
}

TEST(ExceptionReportDeath, ExitProcessEndsWithStatusOne)
{
    // The last argument true makes the constructor end the process with status 1. EXPECT_EXIT runs
    // it in a child and looks for the report on the child's standard error.
    EXPECT_EXIT(Exception(String("fatal"), "Unit", 5, true, true), ::testing::ExitedWithCode(1),
                "Exception occured in : Unit at line 5 : \n  fatal");
}

// Print adds a line feed even to text that already ends in one, hence the two line feeds for
// "two\n". The stream overload prints the stream's contents, with "%d" left as it is.
TEST(ConsoleLogPrint, AddsExactlyOneLineFeed)
{
    StderrCapture capture;
    ConsoleLog::Print(String("hello"));
    ConsoleLog::Print(String("two\n"));
    std::ostringstream stream;
    stream << "as is %d";
    ConsoleLog::Print(stream);
    // The log echo adds a line feed only where the text has none.
    EXPECT_EQ(capture.Text(), EchoedReport("hello\n") + EchoedReport("two\n\n") + EchoedReport("as is %d\n"));
}

// The memory wrappers must hand back usable blocks through a grow, and the test expects a reported
// floating point precision of 32.
TEST(Platform, MemoryWrappersAndPrecision)
{
    void* p = velomdsp::Malloc(16);
    ASSERT_NE(p, nullptr);
    p = velomdsp::Realloc(p, 64);
    ASSERT_NE(p, nullptr);
    velomdsp::Free(p);
    EXPECT_EQ(velomdsp::ApiInfos::GetFloatingPointPrecision(), 32);
}

} // namespace exception_test
