// SOFA loads from several control threads at once: netCDF is not thread-safe, so every load
// holds the interface's process-wide lock; each thread must still get its own correct set.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hrtf/AurnHrtf.h"
#include "sofa/SOFAException.h"
#include "sofa/SOFASimpleFreeFieldHRIR.h"
#include "support/SofaLoadSupport.h"

namespace hrtf_sofa_threads_test
{

namespace
{

// Compares two loaded sets exactly: the point counts first, then each point's coefficients, ITD
// and position by index, then the header's SOFA attribute values. Exact equality is used because
// both sets are read from the same file, so any load disturbed by another thread shows up as a
// mismatch.
bool samePoints(const Aurn::Hrtf& a, const Aurn::Hrtf& b)
{
    if (a.GetPoints().size() != b.GetPoints().size())
        return false;
    for (std::size_t i = 0; i < a.GetPoints().size(); ++i)
    {
        const Aurn::HrtfPoint& p = a.GetPoints()[i];
        const Aurn::HrtfPoint& q = b.GetPoints()[i];
        if (!(p.coefficients == q.coefficients) || p.itd != q.itd || p.position.x != q.position.x ||
            p.position.y != q.position.y || p.position.z != q.position.z)
            return false;
    }
    return a.GetHrtfHeaderInfos().sofaAttributeValues == b.GetHrtfHeaderInfos().sofaAttributeValues;
}

/// Puts the SOFA interface's report switch back as it was found when the test ends.
class ReportsRestorer
{
public:
    // Captures the switch at construction so the destructor can restore it. Without this, the loop
    // below would leave reports off for the tests that run after this one.
    ReportsRestorer() : logged(sofa::Exception::IsLoggedToCerr()) {}
    ~ReportsRestorer() { sofa::Exception::LogToCerr(logged); }
    ReportsRestorer(const ReportsRestorer&) = delete;
    ReportsRestorer& operator=(const ReportsRestorer&) = delete;

private:
    const bool logged;
};

TEST(SofaThreads, FourConcurrentLoadsGetTheirOwnSets)
{
    const std::vector<std::string> paths = sofatest::MakeSofas(
        {{sofatest::Fixture("hrir"), "threads_hrir"}, {sofatest::Fixture("sos"), "threads_sos"}});
    // The reference sets are loaded on this thread before any worker starts, so the comparisons
    // read data that no thread writes.
    const Aurn::Hrtf hrir{velomdsp::File(paths[0].c_str())};
    const Aurn::Hrtf sos{velomdsp::File(paths[1].c_str())};
    // The invalid file is the hrir fixture with its license attribute line removed, so the
    // validity check on it must return false.
    const std::string invalid = sofatest::MakeSofa(
        sofatest::Replace(sofatest::Fixture("hrir"), ":License = \"CC0\" ;", ""), "threads_invalid");

    const ReportsRestorer restorer;
    for (const bool reports : {true, false})
    {
        sofa::Exception::LogToCerr(reports);
        std::vector<int> good(4, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            // Captures t by value because the loop variable changes as the loop goes on.
            // Everything else is captured by reference and outlives the threads because of the
            // joins.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 2; ++round)
                {
                    // Alternates the files between threads and rounds. In round 0, threads 0 and 2
                    // load hrir and threads 1 and 3 load sos; round 1 swaps them. Each round adds
                    // 1 for a matching set and 1 for rejecting the invalid file, so 2 rounds give
                    // the expected 4.
                    const bool wantSos = (t + round) % 2 == 1;
                    const Aurn::Hrtf set{velomdsp::File((wantSos ? paths[1] : paths[0]).c_str())};
                    good[static_cast<std::size_t>(t)] += samePoints(set, wantSos ? sos : hrir) ? 1 : 0;
                    // A silent validity test beside the loads.
                    good[static_cast<std::size_t>(t)] += sofa::IsValidSimpleFreeFieldHRIRFile(invalid) ? 0 : 1;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(good[static_cast<std::size_t>(t)], 4) << "thread " << t;
        EXPECT_EQ(sofa::Exception::IsLoggedToCerr(), reports);
    }
}

} // namespace

} // namespace hrtf_sofa_threads_test
