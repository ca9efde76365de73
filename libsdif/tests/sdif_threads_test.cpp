// The SDIF library across threads: the one-time initialisation raced by eight threads, loads on
// threads that come and go (the predefined types outlive the thread that built them), the
// per-thread signature texts, and the error-output flag while files are read concurrently.
#include "SdifTestSupport.h"

#include <atomic>
#include <thread>

using namespace sdiftest;

namespace
{

// Environment set up before any test runs; it only enters the work folder and leaves the library
// uninitialised, so the first test can race the initialisation.
class Folder : public ::testing::Environment
{
public:
    // No initialisation here: the first test races it.
    void SetUp() override { EnterWorkFolder(false); }
    void TearDown() override { LeaveWorkFolder(); }
};
// Registering at namespace scope makes Google Test run SetUp before the first test and TearDown
// after the last; the pointer is kept only so the call can happen at static initialisation.
const auto* const folder = ::testing::AddGlobalTestEnvironment(new Folder);

// Builds a measurement file of `points` "HRTF" frames with a matching "NumPoints" info. Each frame
// has an "XAED" position with azimuth equal to its index, an ITD of 0.1 and a 2 × 3 "XIIR" matrix
// (fir is false), so each frame holds three matrices.
std::string MeasurementBytes(int points)
{
    MeasurementFile m;
    m.infos = {{"NumPoints", std::to_string(points)}};
    for (int i = 0; i < points; ++i)
    {
        MeasurementPoint p;
        p.azimuth = i;
        p.itd = 0.1;
        p.coefficients = {{1, 2, 3}, {4, 5, 6}};
        m.points.push_back(p);
    }
    m.fir = false;
    return MakeMeasurementFile(m);
}

/// Reads a measurement file through the loaders' calling order; answers the count of frames,
/// or -1 when an error was recorded.
int Load(const std::string& path)
{
    // Called before each open, so whichever thread loads first performs the library's one-time
    // initialisation.
    SdifGenInitCond("");
    SdifFileT* file = SdifFOpenNamed(path.c_str(), eReadFile);
    if (!file)
        return -1;
    int frames = 0;
    // Only a complete 16-byte general header leads on to the chunks and frames; otherwise the
    // count stays 0 and only the error status decides the answer.
    if (SdifFReadGeneralHeader(file) == 16)
    {
        SdifFReadAllASCIIChunks(file);
        // After the ASCII chunks, a pending signature means a frame follows. With none, result
        // starts at eEof and the loop is skipped.
        int result = file->CurrSignature ? 1 : eEof;
        while (!SdifFLastError(file) && result != eEof)
        {
            SdifFReadFrameHeader(file);
            // Frames are counted as their headers are read, so a file of 20 points answers 20 when
            // no error is recorded.
            ++frames;
            for (SdifUInt4 m = 0; m < SdifFCurrNbMatrix(file); ++m)
            {
                SdifFReadMatrixHeader(file);
                size_t bytes = 0;
                for (SdifUInt4 r = 0; r < SdifFCurrNbRow(file); ++r)
                {
                    // The row byte counts are summed because the padding after a matrix depends on
                    // how many data bytes were read.
                    bytes += SdifFReadOneRow(file);
                    // Column indexes run from 1 to the column count inclusive.
                    for (SdifUInt4 c = 1; c <= SdifFCurrNbCol(file); ++c)
                        SdifFCurrOneRowCol(file, c);
                }
                SdifFReadPadding(file, SdifFPaddingCalculate(file->Stream, bytes));
            }
            // Fetches the next frame's signature; eEof ends the loop, and so does any recorded
            // error.
            result = SdifFGetSignature(file, nullptr);
        }
    }
    // The error status is taken before SdifFClose, since the file handle is not used after
    // closing.
    const bool failed = SdifFLastError(file) != nullptr;
    SdifFClose(file);
    return failed ? -1 : frames;
}

TEST(SdifThreads, EightThreadsInitialiseOnce)
{
    // The predefined types are still null only if nothing in the process has initialised the
    // library yet, so this test must make the first call.
    ASSERT_EQ(SdifGetPredefinedTypesFile(), nullptr) << "this test must run first";
    std::atomic<int> ready{0};
    std::vector<SdifFileT*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // A spin barrier: no thread calls SdifGenInitCond until all eight have started, so the
            // calls overlap as much as possible.
            ready.fetch_add(1);
            while (ready.load() < 8)
                std::this_thread::yield();
            SdifGenInitCond("");
            seen[static_cast<size_t>(i)] = SdifGetPredefinedTypesFile();
        });
    for (auto& t : threads)
        t.join();
    // Every thread must see the same predefined-types object, which shows that the initialisation
    // produced a single one.
    for (SdifFileT* predefined : seen)
        EXPECT_EQ(predefined, seen.front());
    ASSERT_NE(seen.front(), nullptr);
    // The built-in set is expected to declare 43 matrix types and 27 frame types, and to load
    // without an error.
    EXPECT_EQ(seen.front()->MatrixTypesTable->NbOfData, 43u);
    EXPECT_EQ(seen.front()->FrameTypesTable->NbOfData, 27u);
    EXPECT_EQ(SdifFLastError(seen.front()), nullptr);
}

TEST(SdifThreads, LoadsOutliveTheThreadOfTheFirstLoad)
{
    const std::string path = WriteFile("threads.hrtf", MeasurementBytes(20));
    int first = 0;
    // The first load runs on a thread that ends before the others start, so the later loads use
    // predefined types built by a thread that no longer exists.
    std::thread([&] { first = Load(path); }).join();
    EXPECT_EQ(first, 20);
    int second = 0, third = 0;
    std::thread b([&] {
        for (int i = 0; i < 5; ++i)
            second += Load(path);
    });
    std::thread c([&] {
        for (int i = 0; i < 5; ++i)
            third += Load(path);
    });
    b.join();
    c.join();
    // Five loads of 20 frames each give 100; a failed load adds -1 instead of 20 and lowers the
    // sum.
    EXPECT_EQ(second, 100);
    EXPECT_EQ(third, 100);
}

// The first text is overwritten when the ninth call on the same thread reuses its buffer, so it
// then reads "1IDS".
TEST(SdifThreads, SignatureTextsArePerThread)
{
    SdifGenInitCond("");
    const char* first = SdifSignatureToString(e1NVT);
    for (int i = 0; i < 7; ++i)
        SdifSignatureToString(e1TYP);
    const char* ninth = SdifSignatureToString(e1IDS);
    EXPECT_EQ(first, ninth);
    EXPECT_STREQ(first, "1IDS");
    const char* other = nullptr;
    std::string otherText;
    // The other thread's 22 conversions must neither share this thread's first buffer nor
    // overwrite its text.
    std::thread([&] {
        other = SdifSignatureToString(eSDIF);
        for (int i = 0; i < 20; ++i)
            SdifSignatureToString(e1NVT + static_cast<SdifSignature>(i));
        otherText = SdifSignatureToString(eSDIF);
    }).join();
    EXPECT_NE(other, first);
    EXPECT_EQ(otherText, "SDIF");
    EXPECT_STREQ(first, "1IDS");
}

// One thread keeps switching error output off and on while four readers each make 10 rounds,
// loading the good file and reading the bad one's frame header.
TEST(SdifThreads, ErrorFlagAndRingUnderConcurrentFiles)
{
    SdifGenInitCond("");
    ErrorCapture errors;
    // A file whose frame type is undeclared: every load records error 6.
    SdifTestWriter w;
    w.Header().AddFrame(Frame::Of("HRTF", 0, 1, {Matrix::Of("XCAR", 0x0004, 1, 3, {1, 2, 3})}));
    const std::string bad = WriteFile("undeclared.sdif", w.Bytes());
    const std::string good = WriteFile("threads2.hrtf", MeasurementBytes(8));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread toggler([&] {
        while (!stop.load())
        {
            SdifDisableErrorOutput();
            SdifEnableErrorOutput();
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
            {
                // Any good load that does not return exactly 8 frames counts as wrong.
                if (Load(good) != 8)
                    wrong.fetch_add(1);
                SdifFileT* file = SdifFOpenNamed(bad.c_str(), eReadFile);
                SdifFReadGeneralHeader(file);
                SdifFReadAllASCIIChunks(file);
                SdifFReadFrameHeader(file);
                const SdifErrorT* last = SdifFLastError(file);
                // Each bad read must record the eUnDefined tag with the message naming the
                // undeclared frame type. A missing error, a wrong tag or a wrong message counts as
                // wrong.
                if (!last || last->Tag != eUnDefined || std::string(last->UserMess) != "Frame Type 'HRTF' (0x48525446)")
                    wrong.fetch_add(1);
                SdifFClose(file);
            }
        });
    for (auto& r : readers)
        r.join();
    // The toggler checks the stop flag only at the top of its loop, so it always stops just after
    // enabling output.
    stop.store(true);
    toggler.join();
    SdifEnableErrorOutput();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
