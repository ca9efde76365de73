// Damaged and hostile SOFA files (the shared test data's sofa/malformed and hostile folders)
// loaded into a binaural engine after a good set: each is refused with its message, quickly, by
// a reading process that stays small, and the good set plays on bit for bit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "hrtf/AurnHrtf.h"
#include "support/SofaReaderProgram.h"
#include "text/VelomDspException.h"

namespace hrtf_sofa_hostile_test
{

namespace
{

using namespace enginetest;

const std::string goodSet = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

std::vector<std::string> sofaFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sofa") == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string neither(const std::string& path)
{
    return path + " is neither SimpleFreeFieldHRIR nor SimpleFreeFieldSOS (";
}

/// The message the file must be refused with: exactly, or (ending in "(") as a prefix of a
/// message that ends in ")".
std::string expectedRefusal(const std::string& path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "hrir-no-data.sofa" || name == "hrir-no-data-classic.sofa")
        return "Could not read data samples in file " + path + " occured when loading " + path +
               " (Data.IR holds no data)";
    if (name == "big-declared.sofa")
        return neither(path) + "'Data.IR' declares more data than the file holds)";
    // Damaged files: netCDF's or HDF5's own error, or the reading process's end.
    return neither(path);
}

/// A binaural engine with the good set, a source to the front left, and then the load of file
/// (when given); what it renders of an impulse.
Signals renderAfter(const std::string& file, std::string& refusal, double& seconds)
{
    EngineSetup setup;
    setup.speakers = 2;
    setup.pan = Pan::Binaural;
    auto engine = makeEngine(setup);
    connect(*engine);
    plainSources(*engine);
    engine->SetSourcePosition(0, velomdsp::CartesianVector(-1.0f, 1.0f, 0.2f));
    EXPECT_TRUE(engine->LoadHrtfFile(velomdsp::File(goodSet.c_str())));
    if (!file.empty())
    {
        const auto start = std::chrono::steady_clock::now();
        try
        {
            engine->LoadHrtfFile(velomdsp::File(file.c_str()));
            refusal = "loaded";
        }
        catch (const velomdsp::Exception& e)
        {
            refusal = e.GetMessage().Str();
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return run(*engine, impulse(*engine, 0, 4096), setup.blockSize);
}

TEST(SofaHostileFiles, EachIsRefusedQuicklyAndTheGoodSetPlaysOn)
{
    const std::string data = VELOM_TESTDATA_DIR;
    std::vector<std::string> files = sofaFilesIn(data + "/sofa/malformed");
    const std::vector<std::string> hostile = sofaFilesIn(data + "/hostile");
    files.insert(files.end(), hostile.begin(), hostile.end());
    if (files.empty() || hostile.empty())
        GTEST_SKIP() << data << "/sofa/malformed or " << data << "/hostile is absent: the shared test-data folder is not here";
    if (access(goodSet.c_str(), R_OK) != 0)
        GTEST_SKIP() << goodSet << " is absent (Debian package libmysofa1)";

    std::string unused;
    double none = 0.0;
    const Signals reference = renderAfter("", unused, none);
    ASSERT_GT(energy(reference, 0, 4096), 0.0);
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        std::string refusal;
        double seconds = 0.0;
        const Signals played = renderAfter(file, refusal, seconds);
        const std::string expected = expectedRefusal(file);
        if (expected.back() == '(')
        {
            EXPECT_EQ(refusal.rfind(expected, 0), 0u) << refusal;
            EXPECT_GT(refusal.size(), expected.size() + 1) << refusal;
            EXPECT_EQ(refusal.back(), ')') << refusal;
        }
        else
        {
            EXPECT_EQ(refusal, expected);
        }
        EXPECT_LT(seconds, 10.0);
        EXPECT_TRUE(played == reference) << "the good set no longer plays as it did";
    }
    // The largest reading process (and every other child of this test) stayed under 1 GB.
    rusage children = {};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 1024L * 1024L) << "kB";
}

} // namespace

} // namespace hrtf_sofa_hostile_test
