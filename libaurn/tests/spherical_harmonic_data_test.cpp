/*
 * Checks that building a SphericalHarmonicManager from a text file named set.shb, a missing path,
 * a .wav name or an empty path throws nothing and leaves an empty set: no basis data, zero
 * channels, order and bins, and SN3D, SH_COEFF and Binaural as the rest.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "hrtf/AurnSphericalHarmonicData.h"

TEST(SphericalHarmonicManager, LoadsNothingAndThrowsNothing)
{
    char pattern[] = "/tmp/aurn-shb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string existing = folder + "/set.shb";
    // The text is no .shb layout, so even the existing file must read as nothing.
    std::ofstream(existing) << "not a defined layout";

    for (const std::string& path : {existing, folder + "/missing.shb", folder + "/other.wav", std::string()})
    {
        SCOPED_TRACE(path);
        std::unique_ptr<Aurn::SphericalHarmonicManager> set;
        ASSERT_NO_THROW(set = std::make_unique<Aurn::SphericalHarmonicManager>(velomdsp::File(path.c_str())));
        EXPECT_EQ(set->GetSphericalBasisLeft().numElements, 0u);
        EXPECT_TRUE(set->GetSphericalBasisLeft().data.empty());
        EXPECT_EQ(set->GetSphericalBasisRight().numElements, 0u);
        EXPECT_TRUE(set->GetSphericalBasisRight().data.empty());
        EXPECT_EQ(set->numChannels, 0u);
        EXPECT_EQ(set->order, 0u);
        EXPECT_EQ(set->numFrequencyBins, 0u);
        EXPECT_EQ(set->normalization, velomdsp::SphericalHarmonic::SN3D);
        EXPECT_EQ(set->filterType, Aurn::Hrtfs::SH_COEFF);
        EXPECT_EQ(set->architecture, Aurn::Hrtfs::Binaural);
    }
    std::filesystem::remove_all(folder);
}
