// SOFA HRTF sets: the loader on ncgen-made fixtures (conversions, header, every refusal), the
// built-in set through a SOFA file and Debian's MIT KEMAR file, real files against mysofa2json,
// and OPeNDAP addresses served by a responder on 127.0.0.1.
#include <gtest/gtest.h>

#include <netcdf.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/VelomDspBiquadCascade.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnHrtfInfo.h"
#include "hrtf/AurnKemar.h"
#include "hrtf/AurnSOFAAdaptation.h"
#include "hrtf/AurnSOFAHelper.h"
#include "hrtf/AurnSOFAHttpProbe.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"
#include "sofa/SOFAException.h"
#include "sofa/SOFASimpleFreeFieldHRIR.h"
#include "support/LargeSofaSet.h"
#include "support/SofaLoadSupport.h"

// netCDF's DAP client leaks what it read of a data response that broke off; that is not ours to
// mend. Leaks in our own code stay reported.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this function, when it is linked in, to get extra suppression rules, one
    // per line. Each "leak:" rule drops a report whose stack holds a frame from the named shared
    // library, so leaks inside netCDF and HDF5 are hidden. A leak whose frames are all our own
    // still fails the run.
    return "leak:libnetcdf.so\nleak:libhdf5_serial.so\n";
}

namespace
{

using sofaload::LoadError;
using sofatest::Fixture;
using sofatest::MakeSofa;
using sofatest::Replace;

// Pi to double precision, used to turn SOFA degrees into radians and back.
constexpr double pi = 3.14159265358979323846;

// A position kept in double precision, so expected values carry no float rounding and the
// tolerances cover only the loader's own rounding.
struct Xyz
{
    double x, y, z;
};

// SOFA positions in the system's axes (x right, y front, z up), in double precision.
Xyz fromSofa(const double* v, bool spherical)
{
    // Cartesian SOFA has x to the front and y to the left. So SOFA (1, 0, 0) becomes (0, 1, 0)
    // here, and SOFA (0, 1, 0) becomes (-1, 0, 0): the left is the negative x.
    if (!spherical)
        return {-v[1], v[0], v[2]};
    // A spherical v holds azimuth and elevation in degrees, then the distance in metres; the
    // azimuth grows from the front toward the left.
    const double az = v[0] * pi / 180.0, el = v[1] * pi / 180.0, d = v[2];
    // Worked example: (30, 45, 2) gives x = -2 · 0.7071 · 0.5 ≈ -0.7071, y = 2 · 0.7071 · 0.8660 ≈
    // 1.2247 and z = 2 · 0.7071 ≈ 1.4142. An azimuth of 90 gives x = -d, the left.
    return {-d * std::cos(el) * std::sin(az), d * std::cos(el) * std::cos(az), d * std::sin(el)};
}

// Checks each axis on its own against the same absolute tolerance; trace goes with any failure to
// tell which point or case failed.
void expectPosition(const velomdsp::CartesianVector& p, const Xyz& e, double tolerance, const std::string& trace)
{
    EXPECT_NEAR(p.x, e.x, tolerance) << trace;
    EXPECT_NEAR(p.y, e.y, tolerance) << trace;
    EXPECT_NEAR(p.z, e.z, tolerance) << trace;
}

// Builds the loader's wrapped refusal: the inner message, then the text that was being loaded.
// Tests pass "T" as that text and let withText put the real path in later.
std::string wrapped(const std::string& message, const std::string& text)
{
    return message + " occured when loading " + text;
}

// Builds the refusal for a file that matches neither supported convention; cause goes in
// parentheses, such as a convention name, a rule or a netCDF error.
std::string neither(const std::string& text, const std::string& cause)
{
    return text + " is neither SimpleFreeFieldHRIR nor SimpleFreeFieldSOS (" + cause + ")";
}

// Data.IR of the "hrir" fixture, [M R N].
constexpr double hrirFixtureIr[3][2][8] = {
    {{1, 0.5, 0.25, 0.125, 0, 0, 0, -1}, {-1, 2, 3, 4, 5, 6, 7, 8}},
    {{0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008}, {1e-10, -1e-10, 2.5e-5, 0, 0, 0, 0, 9}},
    {{0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, {-0.7, 0.1, -0.2, 0.4, -0.8, 1.6, -3.2, 6.4}}};

// Loads the "hrir" fixture through Aurn::Hrtf. It then checks the header fields, the attribute
// list, the printed header, and each point's position and coefficients against the fixture's own
// values.
TEST(SofaLoad, HrirFixtureHeaderPointsAndConversions)
{
    // MakeSofa turns the CDL fixture into a SOFA file under the given name and returns its path,
    // which the header's fileName must echo unchanged.
    const std::string path = MakeSofa(Fixture("hrir"), "load_hrir");
    const Aurn::Hrtf set{velomdsp::File(path.c_str())};
    const Aurn::HrtfHeaderInfos& h = set.GetHrtfHeaderInfos();
    EXPECT_EQ(h.fileName.Str(), path);
    EXPECT_EQ(h.owner.Str(), "Test Lab");
    EXPECT_EQ(h.subject.Str(), "dummy");
    EXPECT_EQ(h.copyright.Str(), "CC0");
    EXPECT_EQ(h.date.Str(), "2024-01-02 03:04:05");
    EXPECT_EQ(h.architecture, Aurn::Hrtfs::Binaural);
    EXPECT_EQ(h.filterType, Aurn::Hrtfs::FIR);
    EXPECT_EQ(h.numCoefficients, 8u);
    EXPECT_EQ(h.numChannels, 2u);
    EXPECT_EQ(h.numPoints, 3u);
    EXPECT_EQ(h.samplingRate, 48000u);
    EXPECT_TRUE(h.symmetrization.IsEmpty());
    EXPECT_TRUE(h.interpolationSet.IsEmpty());
    EXPECT_TRUE(h.isSofaFile());
    // Sixteen attribute names come back. The loop below checks that they are in strictly ascending
    // order, which is why APIName comes first and Version last.
    ASSERT_EQ(h.sofaAttributeNames.Size(), 16u);
    EXPECT_EQ(h.sofaAttributeNames[0].Str(), "APIName");
    EXPECT_EQ(h.sofaAttributeValues[0].Str(), "ncgen");
    EXPECT_EQ(h.sofaAttributeNames[15].Str(), "Version");
    for (unsigned long i = 1; i < h.sofaAttributeNames.Size(); ++i)
        EXPECT_LT(h.sofaAttributeNames[i - 1].Str(), h.sofaAttributeNames[i].Str());
    // Print writes the header as lines. The owner field must come out under the attribute's own
    // name, with "Organization" at the very start of some line.
    velomdsp::StringArray lines;
    h.Print(lines);
    bool printsOrganization = false;
    for (unsigned long i = 0; i < lines.Size(); ++i)
        printsOrganization = printsOrganization || lines[i].Str().find("Organization") == 0;
    EXPECT_TRUE(printsOrganization);

    // The fixture's SourcePosition rows, as azimuth, elevation and distance; fromSofa turns each
    // row into the expected position.
    const double sources[3][3] = {{0, 0, 1.5}, {90, 0, 1.5}, {30, 45, 2}};
    const auto& ir = hrirFixtureIr;
    ASSERT_EQ(set.GetPoints().size(), 3u);
    for (unsigned int i = 0; i < 3; ++i)
    {
        const Aurn::HrtfPoint& p = set.GetPoints()[i];
        EXPECT_EQ(p.index, i);
        // Data.Delay is zero in this fixture, so every point's itd is exactly 0.
        EXPECT_EQ(p.itd, 0.0f);
        EXPECT_EQ(p.numChannels, 2u);
        EXPECT_EQ(p.numCoefficients, 8u);
        // The 1e-6 tolerance allows for positions being stored as float after the conversion in
        // double.
        expectPosition(p.position, fromSofa(sources[i], true), 1e-6, "point " + std::to_string(i));
        for (unsigned int r = 0; r < 2; ++r)
            for (unsigned int j = 0; j < 8; ++j)
                EXPECT_EQ(p.coefficients[r * 8 + j], static_cast<float>(ir[i][r][j]));
    }
    // (90, 0, 1.5) is to the left: the system's negative x.
    EXPECT_NEAR(set.GetPoints()[1].position.x, -1.5f, 1e-6f);
    // Point 1 at about (-1.5, 0, 0) lies 0.5 from (-1, 0, 0). Point 0 at (0, 1.5, 0) lies about
    // 1.80 away and point 2 about 1.89 away.
    EXPECT_EQ(set.GetNearestHrtfPoint(velomdsp::CartesianVector(-1, 0, 0)).index, 1u);
}

// Calls the conversion directly for each coordinate type and unit spelling. It then checks that
// wrong units, or an unknown type, raise a velomdsp::Exception with the exact text shown.
TEST(SofaLoad, PositionConversions)
{
    struct Case
    {
        const char* type;
        const char* units;
        double v[3];
        Xyz expected;
    };
    // "metre" and "meters" are both accepted, and so are the spherical units with or without
    // spaces and plurals. A negative distance, (0, 0, -1), lands behind at (0, -1, 0); azimuth -90
    // lands on the right at (1, 0, 0); azimuth 180 lands behind.
    const Case cases[] = {
        {"cartesian", "metre", {1, 0, 0}, {0, 1, 0}},
        {"cartesian", "meters", {0, 1, 0}, {-1, 0, 0}},
        {"cartesian", "metre", {0, 0, 1}, {0, 0, 1}},
        {"spherical", "degree, degree, metre", {90, 0, 1}, {-1, 0, 0}},
        {"spherical", "degree, degree, metre", {0, 0, 2}, {0, 2, 0}},
        {"spherical", "degrees,degrees,meters", {0, 90, 1}, {0, 0, 1}},
        {"spherical", "degree, degree, metre", {0, 0, -1}, {0, -1, 0}},
        {"spherical", "degree, degree, metre", {-90, 0, 1}, {1, 0, 0}},
        {"spherical", "degree, degree, metre", {180, 0, 1}, {0, -1, 0}},
    };
    for (const Case& c : cases)
    {
        const velomdsp::CartesianVector p = Aurn::SOFAAdaptation::ConvertSofaToAurnOrientation(c.v, c.type, c.units);
        expectPosition(p, c.expected, 1e-6, std::string(c.type) + " " + std::to_string(c.v[0]));
    }
    const double v[3] = {0, 0, 1};
    // Returns the exception's message, or "converted" when nothing is thrown, so each refusal
    // compares as one string.
    const auto message = [&](const char* type, const char* units) {
        try
        {
            Aurn::SOFAAdaptation::ConvertSofaToAurnOrientation(v, type, units);
            return std::string("converted");
        }
        catch (const velomdsp::Exception& e)
        {
            return e.GetMessage().Str();
        }
    };
    // Units are checked against the type. Spherical units with a cartesian type are refused, and
    // so is the reverse. The type "polar" is refused as an unexpected coordinate format.
    EXPECT_EQ(message("cartesian", "degree, degree, metre"), "unexpected sofa units :degree, degree, metre");
    EXPECT_EQ(message("spherical", "metre"), "unexpected sofa units :metre");
    EXPECT_EQ(message("polar", "metre"), "unexpected sofa coordinate format :polar");
}

// Loads the SimpleFreeFieldSOS fixture, which has two points. It checks the header, the itds
// derived from Data.Delay, and the coefficients laid out flat from the second-order sections.
TEST(SofaLoad, SosFixtureSectionsAndItds)
{
    const std::string path = MakeSofa(Fixture("sos"), "load_sos");
    const Aurn::Hrtf set{velomdsp::File(path.c_str())};
    const Aurn::HrtfHeaderInfos& h = set.GetHrtfHeaderInfos();
    EXPECT_EQ(h.filterType, Aurn::Hrtfs::BiquadCells);
    // N counts six values per section, so N = 12 means two sections. The flat layout holds one
    // overall gain and four values per section: 1 + 4 · 2 = 9.
    EXPECT_EQ(h.numCoefficients, 9u); // N = 12: two sections
    EXPECT_EQ(h.date.Str(), "2024-05-06");
    EXPECT_EQ(h.subject.Str(), "");
    ASSERT_EQ(set.GetPoints().size(), 2u);
    // The receivers' delays give the itd in these numbers: (10 - 4) / 48000 · 1000 = 0.125. For
    // the second point, (0 - 2.4) / 48000 · 1000 = -0.05.
    EXPECT_FLOAT_EQ(set.GetPoints()[0].itd, 0.125f); // delays (10, 4) at 48000 Hz
    EXPECT_FLOAT_EQ(set.GetPoints()[1].itd, -0.05f);
    // Tolerance 0: these cartesian positions convert exactly, with SOFA (1, 0, 0) giving the front
    // and (0, 1, 0) the left.
    expectPosition(set.GetPoints()[0].position, {0, 1, 0}, 0, "front");
    expectPosition(set.GetPoints()[1].position, {-1, 0, 0}, 0, "left");

    // The flat layout in closed form: product of b0/a0, then b1/b0, b2/b0, a1/a0, a2/a0.
    const double sos[2][2][12] = {{{2, 1, 0.5, 1, -0.5, 0.25, 4, -2, 1, 2, 0.2, 0.1}, {1, 0, 0, 1, 0, 0, 0.5, 0.25, 0.125, 0.5, 0.1, -0.1}},
                                  {{3, 0, 0, 3, 0.3, 0, 1, 1, 1, 1, 0, 0}, {-1, 0.5, 0, 2, 0, 0.5, 1, 0, -1, 4, 0.4, 0.04}}};
    for (int i = 0; i < 2; ++i)
        for (int r = 0; r < 2; ++r)
        {
            const double* s = sos[i][r];
            // Worked example for point 0, receiver 0: the gain is (2 / 1) · (4 / 2) = 4. Section 0
            // then gives 0.5, 0.25, -0.5, 0.25, and section 1 gives -0.5, 0.25, 0.1, 0.05.
            std::vector<double> flat{(s[0] / s[3]) * (s[6] / s[9])};
            for (int k = 0; k < 2; ++k)
            {
                const double* q = s + 6 * k;
                flat.insert(flat.end(), {q[1] / q[0], q[2] / q[0], q[4] / q[3], q[5] / q[3]});
            }
            // The relative 1e-6 covers the float storage, and the 1e-9 floor covers results of
            // zero, such as b1 / b0 = 0 / 1.
            for (int j = 0; j < 9; ++j)
                EXPECT_NEAR(set.GetPoints()[static_cast<std::size_t>(i)].coefficients[static_cast<unsigned long>(r * 9 + j)],
                            flat[static_cast<std::size_t>(j)], 1e-6 * std::fabs(flat[static_cast<std::size_t>(j)]) + 1e-9)
                    << i << " " << r << " " << j;
        }
}

// One load case: a fixture's name, the text replacements applied to its CDL in order, and the
// expected outcome.
struct LoadCase
{
    const char* name;
    const char* fixture;
    // Pairs of (text found, text put in its place). An empty replacement deletes the found text.
    std::vector<std::pair<std::string, std::string>> mutations;
    // "loaded", or the message with T for the text handed to the SOFA interface
    std::string message;
};

// Replaces each T that stands alone with text. A lone T is at the start or after a space, and at
// the end or before a space. A T inside a word, such as "Type", is kept. Example: "T has R != 2"
// becomes "/dir/f.sofa has R != 2".
std::string withText(std::string message, const std::string& text)
{
    for (std::size_t at = message.find('T'); at != std::string::npos; at = message.find('T', at))
    {
        const bool alone = (at == 0 || message[at - 1] == ' ') && (at + 1 == message.size() || message[at + 1] == ' ');
        if (alone)
        {
            message.replace(at, 1, text);
            // Skips past the inserted text, so a T inside the path itself is never replaced.
            at += text.size();
        }
        else
        {
            ++at;
        }
    }
    return message;
}

// Each case mutates a fixture's CDL, and all files are made in one call. Each load must give the
// expected refusal text or "loaded". Several loaded cases are then opened again to check the value
// they were read as.
TEST(SofaRefusals, RefusalsAndMendsTable)
{
    // The data of Data.IR, left out where the variable is too large to write.
    const std::string irData = " Data.IR =\n  1, 0.5, 0.25, 0.125, 0, 0, 0, -1,\n  -1, 2, 3, 4, 5, 6, 7, 8,\n"
                               "  0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008,\n"
                               "  1e-10, -1e-10, 2.5e-5, 0, 0, 0, 0, 9,\n  0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3,\n"
                               "  -0.7, 0.1, -0.2, 0.4, -0.8, 1.6, -3.2, 6.4 ;\n";
    // The checks after the loop pick loaded cases by their index here, so inserting a case shifts
    // them. A rate must be positive, finite, below 4294967296 (2^32) and, when given per
    // measurement, equal throughout; 44100.9 loads. A zero a0, or a zero b0 with b1 = 1, is
    // refused, while a section with all three b values zero loads.
    const std::vector<LoadCase> cases = {
        {"hrir_delay", "hrir", {{"Data.Delay = 0, 0 ;", "Data.Delay = 0, 1 ;"}},
         wrapped("Data.Delay is not 0.0 which is not (yet) supported", "T")},
        {"hrir_delay_nan", "hrir", {{"Data.Delay = 0, 0 ;", "Data.Delay = 0, NaN ;"}},
         wrapped("Could not read data delays in file T", "T")},
        {"hrir_delay_m", "hrir",
         {{"double Data.Delay(I, R) ;", "double Data.Delay(M, R) ;"}, {"Data.Delay = 0, 0 ;", "Data.Delay = 0, 0, 0, 0, 0, 0 ;"}},
         "loaded"},
        {"listener_off", "hrir", {{"ListenerPosition = 0, 0, 0 ;", "ListenerPosition = 0, 0, 0.001 ;"}},
         wrapped("ListenerPosition is not [0 0 0], which is not (yet) supported", "T")},
        {"listener_mc", "hrir",
         {{"double ListenerPosition(I, C) ;", "double ListenerPosition(M, C) ;"},
          {"ListenerPosition = 0, 0, 0 ;", "ListenerPosition = 0, 0, 0, 0, 0, 0, 0, 0, 0 ;"}},
         wrapped("ListenerPosition is [M C] which is not yet supported", "T")},
        {"receivers_3", "hrir",
         {{"R = 2 ;", "R = 3 ;"},
          {"ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;", "ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0, 0, 0, 0 ;"},
          {"-3.2, 6.4 ;", "-3.2, 6.4,\n  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ;"},
          {"Data.Delay = 0, 0 ;", "Data.Delay = 0, 0, 0 ;"}},
         wrapped("T has R != 2, which is not (yet) supported", "T")},
        {"rates_equal", "hrir",
         {{"double Data.SamplingRate(I) ;", "double Data.SamplingRate(M) ;"},
          {"Data.SamplingRate = 48000 ;", "Data.SamplingRate = 44100, 44100, 44100 ;"}},
         "loaded"},
        {"rates_unequal", "hrir",
         {{"double Data.SamplingRate(I) ;", "double Data.SamplingRate(M) ;"},
          {"Data.SamplingRate = 48000 ;", "Data.SamplingRate = 44100, 48000, 44100 ;"}},
         wrapped("Could not read samplerate in file T", "T")},
        {"rate_zero", "hrir", {{"Data.SamplingRate = 48000 ;", "Data.SamplingRate = 0 ;"}},
         wrapped("Could not read samplerate in file T", "T")},
        {"rate_negative", "hrir", {{"Data.SamplingRate = 48000 ;", "Data.SamplingRate = -1 ;"}},
         wrapped("Could not read samplerate in file T", "T")},
        {"rate_nan", "hrir", {{"Data.SamplingRate = 48000 ;", "Data.SamplingRate = NaN ;"}},
         wrapped("Could not read samplerate in file T", "T")},
        {"rate_huge", "hrir", {{"Data.SamplingRate = 48000 ;", "Data.SamplingRate = 4294967296 ;"}},
         wrapped("Could not read samplerate in file T", "T")},
        {"rate_fraction", "hrir", {{"Data.SamplingRate = 48000 ;", "Data.SamplingRate = 44100.9 ;"}}, "loaded"},
        {"ir_nan", "hrir", {{"-1, 2, 3, 4, 5, 6, 7, 8,", "-1, 2, 3, NaN, 5, 6, 7, 8,"}},
         wrapped("Could not read data samples in file T", "T")},
        {"ir_infinite", "hrir", {{"-1, 2, 3, 4, 5, 6, 7, 8,", "-1, 2, 3, Infinity, 5, 6, 7, 8,"}},
         wrapped("Could not read data samples in file T", "T")},
        {"ir_huge", "hrir", {{"N = 8 ;", "N = 50000000 ;"}, {irData, ""}},
         neither("T", "'Data.IR' declares more data than the file holds")},
        {"strings", "hrir",
         {{":Organization = \"Test Lab\" ;", "string :Organization = \"Test Lab\" ;"},
          {"SourcePosition:Type = \"spherical\" ;", "string SourcePosition:Type = \"spherical\" ;"},
          {"SourcePosition:Units = \"degree, degree, metre\" ;", "string SourcePosition:Units = \"degree, degree, metre\" ;"},
          {":DatabaseName = \"fixtures\" ;", "string :DatabaseName = \"fixtures\" ;"},
          {":SOFAConventions = \"SimpleFreeFieldHRIR\" ;", "string :SOFAConventions = \"SimpleFreeFieldHRIR\" ;"}},
         "loaded"},
        {"sos_delay_row", "sos",
         {{"double Data.Delay(M, R) ;", "double Data.Delay(I, R) ;"}, {"Data.Delay = 10, 4, 0, 2.4 ;", "Data.Delay = 10, 4 ;"}},
         "loaded"},
        {"sos_a0_zero", "sos", {{"3, 0, 0, 3, 0.3, 0,", "3, 0, 0, 0, 0.3, 0,"}},
         wrapped("Could not read data samples in file T", "T")},
        {"sos_b0_zero", "sos", {{"3, 0, 0, 3, 0.3, 0,", "0, 1, 0, 3, 0.3, 0,"}},
         wrapped("Could not read data samples in file T", "T")},
        {"sos_zero_section", "sos", {{"3, 0, 0, 3, 0.3, 0,", "0, 0, 0, 3, 0.3, 0,"}}, "loaded"},
        {"sos_nan", "sos", {{"3, 0, 0, 3, 0.3, 0,", "3, 0, NaN, 3, 0.3, 0,"}},
         wrapped("Could not read data samples in file T", "T")},
        {"sos_delay_nan", "sos", {{"Data.Delay = 10, 4, 0, 2.4 ;", "Data.Delay = 10, 4, NaN, 2.4 ;"}},
         wrapped("Could not read data delays in file T", "T")},
        // Within a float's range as read, out of it once converted or computed.
        {"position_huge", "hrir", {{"30, 45, 2 ;", "30, 45, 1e39 ;"}},
         wrapped("couldnt retrieve SourcePosition or :Units ", "T") + " (SourcePosition holds a value out of range)"},
        {"sos_position_huge", "sos", {{"1, 0, 0,\n  0, 1, 0 ;", "1, 0, 1e175,\n  0, 1, 0 ;"}},
         wrapped("couldnt retrieve SourcePosition or :Units ", "T") + " (SourcePosition holds a value out of range)"},
        {"sos_itd_huge", "sos", {{"Data.Delay = 10, 4, 0, 2.4 ;", "Data.Delay = 3e38, -3e38, 0, 2.4 ;"}},
         wrapped("Could not read data delays in file T", "T") + " (Data.Delay holds a value out of range)"},
        {"sos_gain_huge", "sos", {{"3, 0, 0, 3, 0.3, 0,", "3e38, 0, 0, 1e-30, 0.3, 0,"}},
         wrapped("Could not read data samples in file T", "T") + " (Data.SOS holds a value out of range)"},
        {"sos_r3", "sos",
         {{"R = 2 ;", "R = 3 ;"},
          {"ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;", "ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0, 0, 0, 0 ;"},
          {"0.4, 0.04 ;", "0.4, 0.04,\n  1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0 ;"},
          {"Data.Delay = 10, 4, 0, 2.4 ;", "Data.Delay = 10, 4, 0, 0, 2.4, 0 ;"}},
         wrapped("T has R != 2, which is not (yet) supported", "T")},
        // the "neither" causes
        {"named_other", "hrir", {{":SOFAConventions = \"SimpleFreeFieldHRIR\" ;", ":SOFAConventions = \"GeneralFIR\" ;"}},
         neither("T", "SOFAConventions 'GeneralFIR'")},
        {"unnamed", "hrir", {{":SOFAConventions = \"SimpleFreeFieldHRIR\" ;", ""}},
         neither("T", "SOFAConventions ''")},
        {"hrir_rule", "hrir", {{":License = \"CC0\" ;", ""}}, neither("T", "Missing SOFA attribute : License")},
        {"hrir_units", "hrir", {{"Data.SamplingRate:Units = \"hertz\" ;", "Data.SamplingRate:Units = \"Hz\" ;"}},
         neither("T", "invalid 'Data.SamplingRate:Units'")},
        {"sos_rule", "sos", {{"N = 12 ;", "N = 13 ;"}}, neither("T", "invalid 'N' (should be a multiple of 6)")},
        {"sos_room", "sos", {{":RoomType = \"free field\" ;", ":RoomType = \"free-field\" ;"}},
         neither("T", "invalid 'RoomType'")},
    };
    // Pairs of (CDL, file name). Replacements apply one after another, so a later pair may match
    // text an earlier one put in.
    std::vector<std::pair<std::string, std::string>> files;
    for (const LoadCase& c : cases)
    {
        std::string cdl = Fixture(c.fixture);
        for (const auto& m : c.mutations)
            cdl = Replace(cdl, m.first, m.second);
        files.emplace_back(cdl, std::string("table_") + c.name);
    }
    // MakeSofas returns the paths in the order given, so paths[i] belongs to cases[i].
    const std::vector<std::string> paths = sofatest::MakeSofas(files);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Every lone T is replaced by the file's path. The path appears both in the inner message
        // and after "occured when loading".
        const std::string expected = withText(cases[i].message, paths[i]);
        // LoadError gives "loaded" when the set loads, and the refusal's text otherwise.
        EXPECT_EQ(LoadError(velomdsp::File(paths[i].c_str())), expected) << cases[i].name;
    }

    // Loaded cases that carry a value worth checking.
    const Aurn::Hrtf equalRates{velomdsp::File(paths[6].c_str())};
    EXPECT_EQ(equalRates.GetHrtfHeaderInfos().samplingRate, 44100u);
    // paths[12] is rate_fraction: 44100.9 is truncated to 44100, not rounded to 44101.
    const Aurn::Hrtf fraction{velomdsp::File(paths[12].c_str())};
    EXPECT_EQ(fraction.GetHrtfHeaderInfos().samplingRate, 44100u);
    // paths[16] is strings: attributes stored with netCDF's string type read the same as char
    // ones. Its spherical positions still convert, putting point 1 at x = -1.5.
    const Aurn::Hrtf strings{velomdsp::File(paths[16].c_str())};
    EXPECT_EQ(strings.GetHrtfHeaderInfos().owner.Str(), "Test Lab");
    EXPECT_NEAR(strings.GetPoints()[1].position.x, -1.5f, 1e-6f);
    // paths[17] is sos_delay_row: one Data.Delay row (10, 4), declared over I, applies to both
    // points, so each gets 0.125.
    const Aurn::Hrtf delayRow{velomdsp::File(paths[17].c_str())};
    EXPECT_FLOAT_EQ(delayRow.GetPoints()[0].itd, 0.125f);
    EXPECT_FLOAT_EQ(delayRow.GetPoints()[1].itd, 0.125f);
    // paths[20] is sos_zero_section: point 1's first section has b0 = b1 = b2 = 0, so the overall
    // gain, a product that includes that b0, is 0.
    const Aurn::Hrtf zeroSection{velomdsp::File(paths[20].c_str())};
    EXPECT_EQ(zeroSection.GetPoints()[1].coefficients[0], 0.0f);
}

// Every variable the loader reads, left unwritten in turn (netCDF then gives its fill value), is
// refused with the loader's message and the variable named at the end; so is one value left
// unwritten, and a value equal to the variable's own _FillValue when no measurement could hold
// that (here -1e30). An unwritten Data.IR declared larger than the whole file is refused the same
// way, stored plainly or deflated (HDF5 allocated no storage for either). The complete files load.
TEST(SofaUnwrittenData, UnwrittenVariablesAreRefused)
{
    // Data.IR's data exactly as it appears in the hrir CDL, so that removing this text leaves the
    // variable unwritten.
    const std::string irData = " Data.IR =\n  1, 0.5, 0.25, 0.125, 0, 0, 0, -1,\n  -1, 2, 3, 4, 5, 6, 7, 8,\n"
                               "  0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008,\n"
                               "  1e-10, -1e-10, 2.5e-5, 0, 0, 0, 0, 9,\n  0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3,\n"
                               "  -0.7, 0.1, -0.2, 0.4, -0.8, 1.6, -3.2, 6.4 ;\n";
    // Everything from the SOS data to the end of the fixture. The "sos" case below keeps only the
    // part up to the first ';', which is all of Data.SOS.
    const std::string sosData = Fixture("sos").substr(Fixture("sos").find(" Data.SOS ="));
    // Each expected message is the reader's text, then the loaded file, then the cause in
    // parentheses naming the variable.
    const std::string unwritten = " occured when loading T (";
    // ir_one_value writes "_", ncgen's CDL mark for a fill value, in place of one sample.
    // ir_fill_attribute declares a _FillValue of -1e30 and writes that value once. The reader's
    // text differs by variable; the two position variables give their "couldnt retrieve" messages.
    const std::vector<LoadCase> cases = {
        {"complete_hrir", "hrir", {}, "loaded"},
        {"complete_sos", "sos", {}, "loaded"},
        {"ir", "hrir", {{irData, ""}}, "Could not read data samples in file T" + unwritten + "Data.IR holds no data)"},
        {"ir_larger_than_file", "hrir", {{"N = 8 ;", "N = 4096 ;"}, {irData, ""}},
         "Could not read data samples in file T" + unwritten + "Data.IR holds no data)"},
        {"ir_larger_than_file_deflated", "hrir",
         {{"N = 8 ;", "N = 4096 ;"},
          {"double Data.IR(M, R, N) ;", "double Data.IR(M, R, N) ;\n\t\tData.IR:_DeflateLevel = 1 ;"},
          {irData, ""}},
         "Could not read data samples in file T" + unwritten + "Data.IR holds no data)"},
        {"ir_one_value", "hrir", {{"-1, 2, 3, 4, 5, 6, 7, 8,", "-1, 2, _, 4, 5, 6, 7, 8,"}},
         "Could not read data samples in file T" + unwritten + "Data.IR holds no data)"},
        {"ir_fill_attribute", "hrir",
         {{"double Data.IR(M, R, N) ;", "double Data.IR(M, R, N) ;\n\t\tData.IR:_FillValue = -1e30 ;"},
          {"1, 0.5, 0.25, 0.125,", "1, 0.5, 0.25, -1e30,"}},
         "Could not read data samples in file T" + unwritten + "Data.IR holds no data)"},
        {"rate", "hrir", {{"Data.SamplingRate = 48000 ;", ""}},
         "Could not read samplerate in file T" + unwritten + "Data.SamplingRate holds no data)"},
        {"delay", "hrir", {{"Data.Delay = 0, 0 ;", ""}}, "error reading Data.Delay" + unwritten + "Data.Delay holds no data)"},
        {"listener", "hrir", {{"ListenerPosition = 0, 0, 0 ;", ""}},
         "couldnt retrieve ListenerPosition:Type or :Units " + unwritten + "ListenerPosition holds no data)"},
        {"source", "hrir", {{"SourcePosition =\n  0, 0, 1.5,\n  90, 0, 1.5,\n  30, 45, 2 ;", ""}},
         "couldnt retrieve SourcePosition or :Units " + unwritten + "SourcePosition holds no data)"},
        {"sos", "sos", {{sosData.substr(0, sosData.find(";") + 1), ""}},
         "Could not read data samples in file T" + unwritten + "Data.SOS holds no data)"},
        {"sos_delay", "sos", {{"Data.Delay = 10, 4, 0, 2.4 ;", ""}},
         "Could not read data delays in file T" + unwritten + "Data.Delay holds no data)"},
        {"sos_rate", "sos", {{"Data.SamplingRate = 48000 ;", ""}},
         "Could not read samplerate in file T" + unwritten + "Data.SamplingRate holds no data)"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const LoadCase& c : cases)
    {
        std::string cdl = Fixture(c.fixture);
        for (const auto& m : c.mutations)
            cdl = Replace(cdl, m.first, m.second);
        files.emplace_back(cdl, std::string("unwritten_") + c.name);
    }
    const std::vector<std::string> paths = sofatest::MakeSofas(files);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(LoadError(velomdsp::File(paths[i].c_str())), withText(cases[i].message, paths[i])) << cases[i].name;
    // 3 x 2 x 4096 doubles are more than the file holds.
    struct stat larger = {};
    ASSERT_EQ(stat(paths[3].c_str(), &larger), 0);
    // 3 · 2 · 4096 eight-byte values make 196608 bytes. A smaller file cannot hold them, which
    // shows that paths[3] stores no Data.IR at all.
    EXPECT_LT(larger.st_size, 3 * 2 * 4096 * 8) << "the file holds the declared Data.IR: no case";

    // The SOFA interface's own readers refuse them too.
    const sofa::SimpleFreeFieldHRIR direct(paths[2], netCDF::NcFile::read);
    // Room for M · R · N = 3 · 2 · 8 values.
    std::vector<double> values(3 * 2 * 8);
    try
    {
        direct.GetDataIR(values.data(), 3, 2, 8);
        ADD_FAILURE() << "an unwritten Data.IR was read";
    }
    catch (const sofa::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Data.IR holds no data");
    }
}

// Data.IR stored in chunks of two measurements: the third measurement is alone in a partial last
// chunk. With the first chunk written and the last never, the set is refused as holding no data:
// its declared fill (0, an ordinary value) passes for data, and only the count of chunks HDF5 holds
// tells. Written in full, the same file loads as written.
TEST(SofaLoad, APartialLastChunkNeverWrittenHoldsNoData)
{
    const std::string declaration = "\tdouble Data.IR(M, R, N) ;";
    // Chunks of 2 · 2 · 8 split the three measurements into a full chunk for measurements 0 and 1
    // and a partial chunk for measurement 2. The fill is 0, a value real samples hold too, so
    // values alone cannot show what was never written.
    std::string cdl = Replace(Fixture("hrir"), declaration,
                              declaration + "\n\t\tData.IR:_ChunkSizes = 2, 2, 8 ;\n\t\tData.IR:_FillValue = 0. ;");
    // Removes the data from "Data.IR =" to its ';', so the file starts with Data.IR declared but
    // unwritten.
    const std::size_t data = cdl.find("\n Data.IR =");
    ASSERT_NE(data, std::string::npos);
    cdl.erase(data, cdl.find(';', data) + 1 - data);
    const std::string path = MakeSofa(cdl, "partial_last_chunk");
    // Opens the file for writing with the netCDF C API and checks that Data.IR is chunked by 2
    // along M. It then writes count measurements from first, taken from hrirFixtureIr, whose [M R
    // N] layout is contiguous in the same order.
    const auto write = [&](std::size_t first, std::size_t count) {
        int id = 0, var = 0;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(id, "Data.IR", &var), NC_NOERR);
        int storage = 0;
        std::size_t chunks[3] = {};
        EXPECT_EQ(nc_inq_var_chunking(id, var, &storage, chunks), NC_NOERR);
        EXPECT_EQ(storage, NC_CHUNKED);
        EXPECT_EQ(chunks[0], 2u);
        const std::size_t start[3] = {first, 0, 0};
        const std::size_t extent[3] = {count, 2, 8};
        EXPECT_EQ(nc_put_vara_double(id, var, start, extent, &hrirFixtureIr[first][0][0]), NC_NOERR);
        EXPECT_EQ(nc_close(id), NC_NOERR);
    };
    // Writes measurements 0 and 1, which fill the first chunk only. The partial chunk for
    // measurement 2 stays unwritten and would read as 0.
    write(0, 2);
    EXPECT_EQ(LoadError(velomdsp::File(path.c_str())),
              wrapped("Could not read data samples in file " + path, path) + " (Data.IR holds no data)");
    // Writes measurement 2 into the last chunk. Every value must now come back as hrirFixtureIr
    // narrowed to float.
    write(2, 1);
    const Aurn::Hrtf set{velomdsp::File(path.c_str())};
    ASSERT_EQ(set.GetPoints().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t r = 0; r < 2; ++r)
            for (std::size_t j = 0; j < 8; ++j)
                EXPECT_EQ(set.GetPoints()[i].coefficients[r * 8 + j], static_cast<float>(hrirFixtureIr[i][r][j]))
                    << i << " " << r << " " << j;
}

// Debian's KEMAR set as CDL at full precision (ncdump), cut to its first `keep` measurements so
// that ncgen makes each copy quickly.
std::string kemarCdl(const std::string& path, std::size_t keep)
{
    // ncdump -p 9,17 prints floats with 9 significant digits and doubles with 17, so ncgen reads
    // each value back exactly into the copy.
    std::string cdl = sofaload::CommandOutput(std::string(VELOM_NCDUMP) + " -p 9,17 '" + path + "'");
    // The cut below counts 2 · 512 values per measurement, so it depends on N being 512.
    if (cdl.find("\tN = 512 ;") == std::string::npos)
        throw std::runtime_error("the KEMAR set no longer has 512 samples");
    // M shrinks to keep; the loop then cuts the variables listed in cuts to match.
    cdl = Replace(cdl, "\tM = 710 ;", "\tM = " + std::to_string(keep) + " ;");
    // Data.IR keeps keep · 2 · 512 values and SourcePosition keeps keep · 3. With keep = 24, that
    // is 24576 and 72.
    const std::pair<std::string, std::size_t> cuts[] = {{"Data.IR", keep * 2 * 512}, {"SourcePosition", keep * 3}};
    for (const auto& cut : cuts)
    {
        const std::size_t data = cdl.find("\n " + cut.first + " =");
        const std::size_t end = data == std::string::npos ? data : cdl.find(';', data);
        std::size_t at = data;
        // Walks to the cut.second-th comma after the section start, which is the comma after the
        // last value kept. It stops early if the ';' comes first.
        for (std::size_t i = 0; i < cut.second && at < end; ++i)
            at = cdl.find(',', at + 1);
        // Throws if the section is missing or has too few values, rather than return a CDL whose
        // sizes disagree.
        if (end == std::string::npos || at >= end)
            throw std::runtime_error("the KEMAR CDL has fewer values of " + cut.first);
        // Replaces the rest of the values, from that comma up to the ';', with a space, leaving
        // "value ;".
        cdl.replace(at, end - at, " ");
    }
    return cdl;
}

// Fill values declared on a copy of Debian's KEMAR set. An ordinary number (0, 1, -999, the rate)
// marks nothing: the copy loads as written, equal to the KEMAR set itself where nothing was
// edited. What no measurement could hold (NaN, a magnitude of 1e30 or more, netCDF's default
// fill, which marks whatever is declared) and a variable never written (with an ordinary fill
// netCDF reads it as that fill) are refused, the variable named as the cause.
TEST(SofaUnwrittenData, DeclaredFillValuesOnTheKemarSet)
{
    const std::string kemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    if (!sofaload::Exists(kemar))
        GTEST_SKIP() << kemar << " is absent (Debian package libmysofa1)";
    // 24 measurements keep ncgen quick for the fifteen copies. Each copy's points are compared
    // with the same points of the full file.
    constexpr std::size_t keep = 24;
    const std::string cdl = kemarCdl(kemar, keep);
    // netCDF's default double fill, written with the digits ncdump prints. A value equal to it
    // counts as unwritten even when another _FillValue is declared, as ir_0_default_written shows.
    const std::string defaultFill = "9.9692099683868690e+36";
    const std::string unwritten = " occured when loading T (";
    struct FillCase
    {
        const char* name;
        const char* variable; // declares the fill
        std::string fill;
        std::string first;    // the variable's first value written as this ("" keeps it)
        bool written;         // false: the variable's data left out
        std::string message;  // "loaded", or the message with T for the file
    };
    // These fills load: an ordinary fill whose value is also written, such as ir_0 writing 0 or
    // ir_1 writing 1, and a fill equal to the data, 44100 for a set at 44100 Hz. NaN, 1e30, -1e30
    // and the default fill are refused even when written as data.
    const std::vector<FillCase> cases = {
        {"delay_0", "Data.Delay", "0.", "", true, "loaded"},
        {"listener_0", "ListenerPosition", "0.", "", true, "loaded"},
        {"source_0", "SourcePosition", "0.", "", true, "loaded"},
        {"ir_0", "Data.IR", "0.", "0", true, "loaded"},
        {"rate_44100", "Data.SamplingRate", "44100.", "", true, "loaded"},
        {"ir_1", "Data.IR", "1.", "1", true, "loaded"},
        {"ir_minus_999", "Data.IR", "-999.", "-999", true, "loaded"},
        {"source_nan", "SourcePosition", "NaN", "NaN", true,
         "couldnt retrieve SourcePosition or :Units " + unwritten + "SourcePosition holds no data)"},
        {"delay_1e30", "Data.Delay", "1e30", "1e30", true,
         "error reading Data.Delay" + unwritten + "Data.Delay holds no data)"},
        {"listener_minus_1e30", "ListenerPosition", "-1e30", "-1e30", true,
         "couldnt retrieve ListenerPosition:Type or :Units " + unwritten + "ListenerPosition holds no data)"},
        {"ir_default", "Data.IR", defaultFill, defaultFill, true,
         "Could not read data samples in file T" + unwritten + "Data.IR holds no data)"},
        {"ir_0_default_written", "Data.IR", "0.", defaultFill, true,
         "Could not read data samples in file T" + unwritten + "Data.IR holds no data)"},
        {"delay_0_unwritten", "Data.Delay", "0.", "", false,
         "error reading Data.Delay" + unwritten + "Data.Delay holds no data)"},
        {"listener_0_unwritten", "ListenerPosition", "0.", "", false,
         "couldnt retrieve ListenerPosition:Type or :Units " + unwritten + "ListenerPosition holds no data)"},
        {"source_minus_999_unwritten", "SourcePosition", "-999.", "", false,
         "couldnt retrieve SourcePosition or :Units " + unwritten + "SourcePosition holds no data)"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const FillCase& c : cases)
    {
        const std::string name = c.variable;
        // Finds the variable's declaration, "\tdouble Name(", so its fill attribute can go on the
        // next line.
        const std::size_t declared = cdl.find("\tdouble " + name + "(");
        ASSERT_NE(declared, std::string::npos) << name;
        std::string edited = cdl;
        // Inserts at the start of the line after the declaration. The position comes from the
        // unedited cdl, which edited still matches up to that point.
        edited.insert(cdl.find('\n', declared) + 1, "\t\t" + name + ":_FillValue = " + c.fill + " ;\n");
        // The data section begins with a newline, a space, the name and " =", which no declaration
        // or attribute line matches.
        const std::size_t data = edited.find("\n " + name + " =");
        ASSERT_NE(data, std::string::npos) << name;
        // An unwritten case erases the whole data section up to its ';'.
        if (!c.written)
            edited.erase(data, edited.find(';', data) + 1 - data);
        else if (!c.first.empty())
        {
            // data points at the newline, so data + 1 + 1 + name.size() + 2 is just past the "=".
            // The first character after it that is not a space or newline starts the first value.
            const std::size_t value = edited.find_first_not_of(" \n", data + name.size() + 4);
            // Replaces the first value, up to the next comma or space, with c.first. For
            // ir_minus_999, the set's first sample becomes -999.
            edited.replace(value, edited.find_first_of(", ", value) - value, c.first);
        }
        files.emplace_back(edited, std::string("kemar_fill_") + c.name);
    }
    const std::vector<std::string> paths = sofatest::MakeSofas(files);

    // The full KEMAR set, loaded once as the reference for every copy that loads.
    const Aurn::Hrtf original{velomdsp::File(kemar.c_str())};
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const FillCase& c = cases[i];
        SCOPED_TRACE(c.name);
        std::unique_ptr<Aurn::Hrtf> copy;
        std::string message = "loaded";
        try
        {
            // A refusal throws velomdsp::Exception. Its message must match the case's message with
            // T replaced by the copy's path.
            copy = std::make_unique<Aurn::Hrtf>(velomdsp::File(paths[i].c_str()));
        }
        catch (const velomdsp::Exception& e)
        {
            message = e.GetMessage().Str();
        }
        EXPECT_EQ(message, withText(c.message, paths[i]));
        // Only copies that load and were expected to load go on to the point-by-point comparison.
        if (copy == nullptr || c.message != "loaded")
            continue;
        EXPECT_EQ(copy->GetHrtfHeaderInfos().samplingRate, 44100u);
        ASSERT_EQ(copy->GetPoints().size(), keep);
        std::size_t mismatches = 0;
        for (std::size_t p = 0; p < keep; ++p)
        {
            const Aurn::HrtfPoint& got = copy->GetPoints()[p];
            const Aurn::HrtfPoint& want = original.GetPoints()[p];
            // Positions and itds are compared exactly, since the copy holds the same values at
            // full precision; each differing point counts once.
            mismatches += got.position.x != want.position.x || got.position.y != want.position.y ||
                          got.position.z != want.position.z || got.itd != want.itd;
            for (std::size_t j = 0; j < want.coefficients.size(); ++j)
            {
                // Only coefficient 0 of point 0 was edited, and only when the fill sits on
                // Data.IR. Its expected value is c.first read as a float.
                const bool edited = p == 0 && j == 0 && std::string(c.variable) == "Data.IR";
                const float expected = edited ? std::stof(c.first) : want.coefficients[j];
                mismatches += got.coefficients[j] != expected;
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// A file that declares more data than it holds is refused before anything of that size is read.
// Here Data.IR was never written and declares more than the file could hold even deflated: stored
// plainly or deflated, it is refused alike.
TEST(SofaLoad, DeclaredSizesTheFileCannotHoldAreRefused)
{
    // N = 4000000 makes Data.IR 3 · 2 · 4000000 eight-byte values, 192 MB. Renaming the data
    // section gives it a name found only there.
    std::string cdl = Replace(Replace(Fixture("hrir"), "N = 8 ;", "N = 4000000 ;"), " Data.IR =\n", " Data.IR_unused =\n");
    // Drops everything from the renamed data up to Data.SamplingRate's data, so Data.IR is
    // declared but never written.
    cdl = cdl.substr(0, cdl.find(" Data.IR_unused")) + cdl.substr(cdl.find(" Data.SamplingRate ="));
    const std::string deflated =
        Replace(cdl, "double Data.IR(M, R, N) ;", "double Data.IR(M, R, N) ;\n\t\tData.IR:_DeflateLevel = 1 ;");
    const std::pair<std::string, std::string> forms[] = {{"declared_large", cdl}, {"declared_large_deflated", deflated}};
    for (const auto& form : forms)
    {
        SCOPED_TRACE(form.first);
        const std::string path = MakeSofa(form.second, form.first);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(LoadError(velomdsp::File(path.c_str())),
                  neither(path, "'Data.IR' declares more data than the file holds"));
        // The ten-second ceiling shows the refusal comes from the declared size, not from reading
        // 192 MB.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
        const sofa::SimpleFreeFieldHRIR direct(path, netCDF::NcFile::read);
        // FileHoldsVariable is false for the unwritten Data.IR and true for the written
        // SourcePosition.
        EXPECT_FALSE(direct.FileHoldsVariable("Data.IR"));
        EXPECT_TRUE(direct.FileHoldsVariable("SourcePosition"));
        // The validity check called on its own also rejects the file.
        EXPECT_FALSE(sofa::IsValidSimpleFreeFieldHRIRFile(path));
    }
}

// An optional variable that no reader takes may declare more than the file holds: the file loads.
TEST(SofaLoad, AnUnreadVariableDeclaredLargerThanTheFileLoads)
{
    // Adds a dimension T of 4000000 and a variable RoomTemperature over it, declared but never
    // written.
    std::string cdl = Replace(Fixture("hrir"), "N = 8 ;", "N = 8 ;\n\tT = 4000000 ;");
    cdl = Replace(cdl, "\tdouble Data.Delay(I, R) ;", "\tdouble Data.Delay(I, R) ;\n\tdouble RoomTemperature(T) ;");
    const std::string path = MakeSofa(cdl, "unread_large");
    const sofa::SimpleFreeFieldHRIR direct(path, netCDF::NcFile::read);
    // Confirms the premise: if the file held RoomTemperature's data, the case would test nothing.
    ASSERT_FALSE(direct.FileHoldsVariable("RoomTemperature")) << "the file holds the variable: no case";
    // The loader does not read RoomTemperature, so its declared size does not refuse the file.
    EXPECT_EQ(LoadError(velomdsp::File(path.c_str())), "loaded");
}

/// The value a large set holds at (point, receiver, sample).
double largeValue(std::size_t i, std::size_t r, std::size_t j)
{
    // The index i · 2048 + r · 1024 + j is the flat [M R N] position when n is 1024, so
    // neighbouring values differ. The sine keeps every value within ±0.5. Example: (77, 1, 513)
    // gives index 159233.
    return std::sin(0.001 * double(i * 2048 + r * 1024 + j)) * 0.5;
}

/// A set of m points of n samples in the format given, holding largeValue.
std::string makeLargeSet(const std::string& name, int format, int level, std::size_t m, std::size_t n)
{
    const std::string path = sofatest::ScratchDir() + "/" + name + ".sofa";
    // Hands the format, deflate level, sizes, a position generator and the value generator to
    // WriteLargeSofaSet.
    sofaload::WriteLargeSofaSet(
        path, format, level, m, n,
        [](std::size_t i, double* xyz) {
            // Point i sits at azimuth i mod 360 and elevation i mod 90, all at 1.5 m. For example,
            // point 511 is at (151, 61).
            xyz[0] = double(i % 360);
            xyz[1] = double(i % 90);
            xyz[2] = 1.5;
        },
        largeValue);
    return path;
}

// Sets of a few MB in each form a large set comes in load with a time limit far shorter than
// their read takes: only a reader that makes no progress is stopped. The reading program's
// answer reaches the host in pieces of 128 KB every 0.1 s, so that each read lasts at least
// 6.4 s whatever the machine, against a limit of 4 s that leaves the reader and the relay room
// for the delays of two busy processors. Their values arrive as the file holds them.
TEST(SofaRealSets, LargeSetsLoadWithAShortTimeLimit)
{
    // 512 · 2 · 1024 values, 8 MiB at eight bytes each.
    constexpr std::size_t m = 512;
    constexpr std::size_t n = 1024;
    const struct
    {
        const char* name;
        int format;
        int level;
    } forms[] = {{"large_netcdf4", NC_NETCDF4, 0}, {"large_classic", NC_64BIT_OFFSET, 0}, {"large_deflated", NC_NETCDF4, 1}};
    // Keeps the settings changed below to this scope. AMissingReadingProgramRefusesEveryLoad shows
    // a program set inside such a scope no longer applies after it.
    const sofaload::ReaderSettingsRestorer restorer;
    const std::string program = sofatest::ScratchDir() + "/paced-reader";
    // Writes a bash wrapper that runs the real reading program with its descriptor 3 fed into a
    // Python relay. The relay reads up to 128 KB, gathers more while data arrives within 0.01 s,
    // and writes the whole piece through descriptor 3. It then sleeps 0.1 s and repeats until its
    // input ends.
    std::ofstream(program) << "#!/bin/bash\nexec '" << sofaload::ReaderProgram() << "' \"$@\" 3> >(exec python3 -S -c '\n"
                           << "import os, time\n"
                           << "import select\n"
                           << "ended = False\n"
                           << "while not ended:\n"
                           << "    piece = os.read(0, 131072)\n"
                           << "    ended = not piece\n"
                           << "    while len(piece) < 131072 and not ended and select.select([0], [], [], 0.01)[0]:\n"
                           << "        more = os.read(0, 131072 - len(piece))\n"
                           << "        ended = not more\n"
                           << "        piece += more\n"
                           << "    while piece:\n"
                           << "        piece = piece[os.write(3, piece):]\n"
                           << "    time.sleep(0.1)\n"
                           << "')\n";
    // The wrapper must be executable to be run as the reading program.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    Aurn::SOFAReadingProcess::SetProgram(program);
    // A 4 s limit against at least 6.4 s of reading: the load can succeed only if the limit
    // measures lack of progress, not the whole read.
    constexpr double limit = 4.0;
    Aurn::SOFAReadingProcess::SetTimeLimit(limit);
    for (const auto& form : forms)
    {
        SCOPED_TRACE(form.name);
        const std::string path = makeLargeSet(form.name, form.format, form.level, m, n);
        // A fresh reading process each time: its start is part of the read.
        Aurn::SOFAReadingProcess::Restart();
        const auto start = std::chrono::steady_clock::now();
        try
        {
            const Aurn::Hrtf set{velomdsp::File(path.c_str())};
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // 6.4 s at 0.1 s a piece is 64 pieces of 128 KB, 8 MiB in all. A read under 6.3 s
            // means the relay did not pace the answer.
            EXPECT_GT(seconds, 6.3) << "the answer was not paced: no case";
            ASSERT_EQ(set.GetPoints().size(), m);
            // Checks the first, an inner and the last point. For each receiver, it checks the
            // first, an inner and the last sample.
            for (const std::size_t i : {std::size_t(0), std::size_t(77), m - 1})
            {
                const Aurn::HrtfPoint& point = set.GetPoints()[i];
                for (std::size_t r = 0; r < 2; ++r)
                    for (const std::size_t j : {std::size_t(0), std::size_t(513), n - 1})
                        EXPECT_EQ(point.coefficients[r * n + j], static_cast<float>(largeValue(i, r, j))) << i;
            }
        }
        catch (const velomdsp::Exception& e)
        {
            ADD_FAILURE() << e.GetMessage().Str();
        }
    }
}

// Without the reading program every SOFA load is refused, naming where it was looked for.
TEST(SofaLoad, AMissingReadingProgramRefusesEveryLoad)
{
    // A valid fixture, so the only possible cause of refusal is the missing program.
    const std::string path = MakeSofa(Fixture("hrir"), "without_reader");
    const std::string absent = sofatest::ScratchDir() + "/no-such-reader";
    std::string message;
    {
        // The restorer's scope ends before the second load, which must load with the usual program
        // again.
        const sofaload::ReaderSettingsRestorer restorer;
        Aurn::SOFAReadingProcess::SetProgram(absent);
        message = LoadError(velomdsp::File(path.c_str()));
    }
    // The refusal names the file, then the path where the program was looked for.
    EXPECT_EQ(message, path + " could not be read (no SOFA reading program at " + absent + ")");
    EXPECT_EQ(LoadError(velomdsp::File(path.c_str())), "loaded");
}

TEST(SofaLoad, PathsAndAddresses)
{
    // Used to check that a name that is not an address becomes a path under the working directory.
    const std::string cwd = velomdsp::File::GetCurrentWorkingDirectoryAsString().Str();
    const std::string missing = sofatest::ScratchDir() + "/absent.sofa";
    // A missing local file is refused as not found, naming its full path.
    EXPECT_EQ(LoadError(velomdsp::File(missing.c_str())), "couldnt find file " + missing);
    // Not addresses: taken as local names under the working directory.
    for (const char* name : {"http://127.0.0.1:9/x.SOFA", "http://127.0.0.1:9/a#b.sofa", "http://127.0.0.1:9/a?b.sofa",
                             "http://127.0.0.1:9/a b.sofa", "http://127.0.0.1:9/a\tb.sofa", "https://127.0.0.1:9/x.sofa"})
    {
        // None of these names counts as an address: one has an upper-case extension, and the
        // others hold '#', '?', a space or a tab, or use https. Each becomes a path under the
        // working directory and is refused as a missing file.
        const velomdsp::File file(name);
        EXPECT_EQ(LoadError(file), "couldnt find file " + file.GetFullPathName().Str()) << name;
        EXPECT_FALSE(Aurn::SOFAAdaptation::IsAddress(name)) << name;
    }
    // An address made a path under the working directory comes back as given.
    const velomdsp::File address("http://127.0.0.1:9/sets/x.sofa");
    EXPECT_EQ(address.GetFullPathName().Str().rfind(cwd, 0), 0u);
    EXPECT_EQ(Aurn::SOFAAdaptation::GetPathOrUrlForSofa(address).Str(), "http://127.0.0.1:9/sets/x.sofa");

    // A file starting with "CDF" but holding nothing netCDF can read. netCDF's "Unknown file
    // format" becomes the cause in the neither refusal.
    const std::string garbage = sofatest::ScratchDir() + "/garbage.sofa";
    {
        std::ofstream(garbage) << "CDF but not really\n";
    }
    EXPECT_EQ(LoadError(velomdsp::File(garbage.c_str())), neither(garbage, "NetCDF: Unknown file format"));
}

// The built-in set written as a SimpleFreeFieldSOS file loads back to the built-in set.
TEST(SofaLoad, BuiltInSetThroughASosFile)
{
    // The default constructor gives the built-in set, the reference for every point below.
    const Aurn::Hrtf builtIn;
    const Aurn::HrtfInfoBinauralBiquadFullSphere grid;
    // The built-in records, one per grid point and in grid order, recordLength floats each.
    const unsigned int m = Aurn::Kemar::hrtf_2b_KEMAR_44100_numRecords;
    const unsigned int length = Aurn::Kemar::hrtf_2b_KEMAR_44100_recordLength;
    // mirror[g] is the grid point that mirrors g, found ring by ring as the ring's first point
    // plus the mirrored place within the ring. The second ear's data comes from that point's
    // record.
    std::vector<unsigned int> mirror(m);
    for (int ring = 0; ring < grid.numRings; ++ring)
    {
        const unsigned int r = static_cast<unsigned int>(ring);
        for (unsigned int l = 0; l < grid.pointsPerRing[r]; ++l)
            mirror[grid.firstPoint[r] + l] = grid.firstPoint[r] + grid.GetMirroredPoint(r, l);
    }
    // Takes the SOS fixture's header, grown to 710 measurements of 36 values (six sections), with
    // a new database name. The next statement drops all of its data.
    std::string cdl = Replace(Replace(Replace(Fixture("sos"), "M = 2 ;", "M = 710 ;"), "N = 12 ;", "N = 36 ;"),
                              ":DatabaseName = \"fixtures\" ;", ":DatabaseName = \"built-in\" ;");
    // Keeps everything up to and including "data:\n", which is 6 characters; the data is written
    // below.
    cdl = cdl.substr(0, cdl.find("data:\n") + 6);
    cdl = Replace(cdl, "SourcePosition:Type = \"cartesian\" ;", "SourcePosition:Type = \"spherical\" ;");
    cdl = Replace(cdl, "SourcePosition:Units = \"metre\" ;", "SourcePosition:Units = \"degree, degree, metre\" ;");
    // Room for five values at up to 17 significant digits, with their separators.
    char number[192];
    std::string positions = " SourcePosition =", sections = " Data.SOS =", delays = " Data.Delay =";
    for (unsigned int g = 0; g < m; ++g)
    {
        const velomdsp::CartesianVector& p = builtIn.GetPoints()[g].position;
        // Turns each built-in position back into SOFA azimuth, elevation and distance. This
        // inverts fromSofa: azimuth = atan2(-x, y) and elevation = asin(z / d).
        const double d = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
        const double azimuth = std::atan2(-double(p.x), double(p.y)) * 180.0 / pi;
        const double elevation = std::asin(double(p.z) / d) * 180.0 / pi;
        // %.17g writes each double so it reads back exactly. Every entry after the first starts
        // with a comma.
        std::snprintf(number, sizeof number, "%s %.17g, %.17g, %.17g", g ? "," : "", azimuth, elevation, d);
        positions += number;
        for (unsigned int ear = 0; ear < 2; ++ear)
        {
            // Ear 0 takes record g, and ear 1 takes the mirrored point's record.
            const unsigned int record = ear == 0 ? g : mirror[g];
            const bool first = g == 0 && ear == 0;
            // A record holds a delay value at rec[0], the overall gain at rec[1], and then four
            // values per section.
            const float* rec = Aurn::Kemar::hrtf_2b_KEMAR_44100 + record * length;
            // The delay is written as rec[0] · 44.1. With the division by the rate and the factor
            // of 1000 traced in the SOS fixture, the loaded itd becomes the difference of the two
            // records' rec[0] values.
            std::snprintf(number, sizeof number, "%s %.9g", first ? "" : ",", double(rec[0]) * 44.1);
            delays += number;
            for (unsigned int k = 0; k < 6; ++k)
            {
                // c points at section k's four values, after rec[0] and rec[1].
                const float* c = rec + 1 + 1 + 4 * k;
                // The first section carries the record's gain as b0, and later sections use b0 =
                // 1. The product of the b0/a0 ratios then returns rec[1], and b1/b0 and b2/b0
                // return c[0] and c[1].
                const double gain = k == 0 ? rec[1] : 1.0;
                std::snprintf(number, sizeof number, "%s %.9g, %.9g, %.9g, 1, %.9g, %.9g",
                              (first && k == 0) ? "" : ",", gain, gain * c[0], gain * c[1], double(c[2]),
                              double(c[3]));
                sections += number;
            }
        }
    }
    // Appends the data: positions, sections, the rate, delays, then the fixed listener, receiver
    // and emitter values, and the closing brace.
    cdl += positions + " ;\n" + sections + " ;\n Data.SamplingRate = 44100 ;\n" + delays +
           " ;\n ListenerPosition = 0, 0, 0 ;\n ListenerUp = 0, 0, 1 ;\n ListenerView = 1, 0, 0 ;\n"
           " ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;\n EmitterPosition = 0, 0, 0 ;\n}\n";
    const std::string path = MakeSofa(cdl, "builtin_sos");
    const Aurn::Hrtf loaded{velomdsp::File(path.c_str())};
    ASSERT_EQ(loaded.GetPoints().size(), m);
    // Six sections give 1 + 4 · 6 = 25 values per receiver.
    EXPECT_EQ(loaded.GetHrtfHeaderInfos().numCoefficients, 25u);
    for (unsigned int g = 0; g < m; ++g)
    {
        const Aurn::HrtfPoint& a = loaded.GetPoints()[g];
        const Aurn::HrtfPoint& b = builtIn.GetPoints()[g];
        // A tolerance of 1e-6 per axis covers the degree round trip through float positions.
        expectPosition(a.position, {b.position.x, b.position.y, b.position.z}, 1e-6, "point " + std::to_string(g));
        EXPECT_NEAR(a.itd, b.itd, 1e-5) << g;
        ASSERT_EQ(a.coefficients.size(), b.coefficients.size());
        for (std::size_t j = 0; j < a.coefficients.size(); ++j)
            EXPECT_NEAR(a.coefficients[j], b.coefficients[j], 1e-6 * std::fabs(b.coefficients[j]) + 1e-30)
                << g << " " << j;
    }
}

// Debian's MIT KEMAR file holds the measurements of the built-in grid at 1.4 m, in grid order.
TEST(SofaLoad, DebianMitKemarFileOnTheBuiltInGrid)
{
    const std::string path = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    if (!sofaload::Exists(path))
        GTEST_SKIP() << path << " is absent (Debian package libmysofa1)";
    const Aurn::Hrtf set{velomdsp::File(path.c_str())};
    const Aurn::Hrtf builtIn;
    ASSERT_EQ(set.GetPoints().size(), 710u);
    EXPECT_EQ(set.GetHrtfHeaderInfos().samplingRate, 44100u);
    for (unsigned int g = 0; g < 710; ++g)
    {
        const velomdsp::CartesianVector& b = builtIn.GetPoints()[g].position;
        // Each of the 710 points must equal the built-in direction scaled by 1.4, within 1e-5.
        // That holds only if both sets are in the same order.
        expectPosition(set.GetPoints()[g].position, {1.4 * b.x, 1.4 * b.y, 1.4 * b.z}, 1e-5, std::to_string(g));
    }
}

// A real file against mysofa2json: every coefficient, position, the rate and the text attributes.
void compareWithMysofa(const std::string& path)
{
    // mysofa2json prints the file as JSON. Its Attributes and Variables are read below.
    const std::string json = sofaload::CommandOutput("/usr/bin/mysofa2json '" + path + "'");
    const sofaload::Json root = sofaload::JsonReader(json).Read();
    const Aurn::Hrtf set{velomdsp::File(path.c_str())};
    const Aurn::HrtfHeaderInfos& h = set.GetHrtfHeaderInfos();
    const sofaload::Json& vars = root["Variables"];

    std::vector<std::pair<std::string, std::string>> attributes;
    for (const auto& a : root["Attributes"].members)
    {
        // netCDF keeps its own "_NCProperties" hidden; libmysofa reads HDF5 and lists it.
        if (a.first != "_NCProperties")
            attributes.emplace_back(a.first, a.second.text);
    }
    // Sorted by name, the order the header keeps its attribute lists in.
    std::sort(attributes.begin(), attributes.end());
    ASSERT_EQ(h.sofaAttributeNames.Size(), attributes.size());
    for (std::size_t i = 0; i < attributes.size(); ++i)
    {
        EXPECT_EQ(h.sofaAttributeNames[i].Str(), attributes[i].first);
        EXPECT_EQ(h.sofaAttributeValues[i].Str(), attributes[i].second) << attributes[i].first;
    }
    // The first rate value, truncated to an unsigned integer as the loader does with 44100.9.
    EXPECT_EQ(h.samplingRate, static_cast<std::uint32_t>(vars["Data.SamplingRate"]["Values"].numbers.at(0)));

    const std::vector<double>& ir = vars["Data.IR"]["Values"].numbers;
    const std::size_t n = h.numCoefficients;
    ASSERT_EQ(ir.size(), set.GetPoints().size() * 2 * n);
    const sofaload::Json& source = vars["SourcePosition"];
    // SourcePosition's Type attribute decides whether fromSofa treats each row as spherical.
    const bool spherical = source["Attributes"]["Type"].text == "spherical";
    const std::vector<double>& positions = source["Values"].numbers;
    ASSERT_EQ(positions.size(), set.GetPoints().size() * 3);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < set.GetPoints().size(); ++i)
    {
        const Aurn::HrtfPoint& p = set.GetPoints()[i];
        expectPosition(p.position, fromSofa(&positions[3 * i], spherical), 1e-5, std::to_string(i));
        // Compares both receivers' rows, 2 · n values per point, in the same flat order as
        // Data.IR.
        for (std::size_t j = 0; j < 2 * n; ++j)
        {
            const double expected = ir[i * 2 * n + j];
            // Counts each mismatch rather than report it, so a bad file gives one failure, not
            // thousands.
            if (std::fabs(p.coefficients[j] - expected) > 1e-6 * std::fabs(expected) + 1e-30)
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// A real file loaded through the reading process equals, bit for bit, what the SOFA interface
// and the position helper read in this process: the set loads exactly as it did in process.
void compareWithDirectRead(const std::string& path)
{
    const Aurn::Hrtf set{velomdsp::File(path.c_str())};
    // The in-process SOFA reader, opened on the same file the reading process loaded.
    const sofa::SimpleFreeFieldHRIR direct(path, netCDF::NcFile::read);
    ASSERT_TRUE(direct.IsValid());
    // M, R and N as the file declares them; the per-point checks below assume R is 2.
    const std::size_t m = direct.GetNumMeasurements(), r = direct.GetNumReceivers(), n = direct.GetNumDataSamples();
    std::vector<double> ir(m * r * n);
    ASSERT_TRUE(direct.GetDataIR(ir.data(), m, r, n));
    velomdsp::CartesianArray positions;
    // The source positions as the position helper computes them, compared exactly with the loaded
    // ones.
    Aurn::SOFAHelper::GetSourcePositions(positions, direct);
    double rate = 0.0;
    ASSERT_TRUE(direct.GetSamplingRate(rate));
    std::vector<std::string> names, values;
    // The char attributes, as names and values, in the order the header must also hold them.
    direct.GetAllCharAttributes(names, values);

    const Aurn::HrtfHeaderInfos& h = set.GetHrtfHeaderInfos();
    EXPECT_EQ(h.samplingRate, static_cast<std::uint32_t>(rate));
    EXPECT_EQ(h.owner.Str(), direct.GetAttributeValueAsString("Organization"));
    EXPECT_EQ(h.copyright.Str(), direct.GetAttributeValueAsString("License"));
    ASSERT_EQ(h.sofaAttributeNames.Size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ(h.sofaAttributeNames[i].Str(), names[i]);
        EXPECT_EQ(h.sofaAttributeValues[i].Str(), values[i]);
    }
    ASSERT_EQ(set.GetPoints().size(), m);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < m; ++i)
    {
        const Aurn::HrtfPoint& p = set.GetPoints()[i];
        mismatches += p.position.x != positions[i].x || p.position.y != positions[i].y || p.position.z != positions[i].z;
        // A loaded HRIR point has itd 0, an index equal to its place, and 2 · n coefficients. Each
        // of these that differs counts once.
        mismatches += p.itd != 0.0f || p.index != i || p.coefficients.size() != 2 * n;
        // The bound on coefficients.size() keeps the loop inside a row shorter than 2 · n.
        for (std::size_t j = 0; j < 2 * n && j < p.coefficients.size(); ++j)
            mismatches += p.coefficients[j] != static_cast<float>(ir[i * 2 * n + j]);
    }
    EXPECT_EQ(mismatches, 0u);
}

// Compares each of the three real files that is present. The test is skipped only when none is
// found.
TEST(SofaRealSets, IntactSetsEqualTheirDirectReadBitForBit)
{
    const std::string kemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    const std::vector<std::string> files = {kemar, sofaload::TestDataDir() + "/Pulse.sofa",
                                            sofaload::TestDataDir() + "/FHK_HRIR_L2354.sofa"};
    int compared = 0;
    for (const std::string& path : files)
    {
        if (!sofaload::Exists(path))
            continue;
        SCOPED_TRACE(path);
        compareWithDirectRead(path);
        ++compared;
    }
    if (compared == 0)
        GTEST_SKIP() << "no intact set found (libmysofa1's data, the shared test-data folder)";
}

TEST(SofaRealSets, RealFilesAgreeWithMysofa2json)
{
    compareWithMysofa("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa");
}

TEST(SofaRealSets, PulseAgreesWithMysofa2json)
{
    const std::string path = sofaload::TestDataDir() + "/Pulse.sofa";
    if (!sofaload::Exists(path))
        GTEST_SKIP() << path << " is absent: the shared test-data folder is not here";
    compareWithMysofa(path);
}

TEST(SofaRealSets, FhkAgreesWithMysofa2json)
{
    const std::string path = sofaload::TestDataDir() + "/FHK_HRIR_L2354.sofa";
    if (!sofaload::Exists(path))
        GTEST_SKIP() << path << " is absent: the shared test-data folder is not here";
    compareWithMysofa(path);
}

TEST(SofaLoad, OtherConventionIsRefusedWithItsName)
{
    // A file of another convention; the refusal quotes that convention's name.
    const std::string path = sofaload::TestDataDir() + "/testfile.sofa";
    if (!sofaload::Exists(path))
        GTEST_SKIP() << path << " is absent: the shared test-data folder is not here";
    EXPECT_EQ(LoadError(velomdsp::File(path.c_str())), neither(path, "SOFAConventions 'GeneralFIR-E'"));
}

// OPeNDAP addresses, all on 127.0.0.1.
class SofaHttp : public testing::Test
{
protected:
    void SetUp() override
    {
        // The folder the responder serves; each fixture is made in it under the name requested.
        folder = sofatest::ScratchDir() + "/served";
        // mkdir leaves an existing folder in place, so SetUp works for every test in turn.
        mkdir(folder.c_str(), 0700);
        hrirPath = MakeSofa(Fixture("hrir"), "served/hrir");
        sosPath = MakeSofa(Fixture("sos"), "served/sos");
    }
    // Restores the timeouts a test may lower. They are in milliseconds: 300 and 600 appear in
    // messages as 0.3 s and 0.6 s.
    void TearDown() override { Aurn::SOFAHttpProbe::SetTimeouts(10000, 30000); }

    // The served folder, plus the local paths of the two fixtures, so remote loads can be compared
    // with local ones.
    std::string folder, hrirPath, sosPath;
};

// A port nothing listens on, or one that accepts connections and never answers.
int boundSocket(bool listening, int& port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then reads which port it chose.
    address.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    // A bound socket that is not listening refuses connections. A listening one completes them,
    // but nothing accepts or answers.
    if (listening)
        listen(s, 8);
    return s;
}

// Serves the two fixtures over HTTP. Loading by address must give the same header and points as
// loading the file itself.
TEST_F(SofaHttp, ServedSetsEqualTheirLocalLoads)
{
    // The "normal" responder answers each request; Address gives the URL of a file in the folder.
    const sofaload::Responder responder(folder, "normal");
    const std::string hrir = responder.Address("hrir.sofa");
    const Aurn::Hrtf remote{velomdsp::File(hrir.c_str())};
    const Aurn::Hrtf local{velomdsp::File(hrirPath.c_str())};
    const Aurn::HrtfHeaderInfos& r = remote.GetHrtfHeaderInfos();
    // fileName holds the address, not a local path.
    EXPECT_EQ(r.fileName.Str(), hrir);
    EXPECT_TRUE(r.isSofaFile());
    EXPECT_EQ(r.owner.Str(), "Test Lab");
    EXPECT_EQ(r.samplingRate, 48000u);
    EXPECT_TRUE(r.sofaAttributeNames == local.GetHrtfHeaderInfos().sofaAttributeNames);
    EXPECT_TRUE(r.sofaAttributeValues == local.GetHrtfHeaderInfos().sofaAttributeValues);
    ASSERT_EQ(remote.GetPoints().size(), local.GetPoints().size());
    for (std::size_t i = 0; i < local.GetPoints().size(); ++i)
    {
        EXPECT_TRUE(remote.GetPoints()[i].coefficients == local.GetPoints()[i].coefficients) << i;
        EXPECT_EQ(remote.GetPoints()[i].position.x, local.GetPoints()[i].position.x);
        EXPECT_EQ(remote.GetPoints()[i].position.z, local.GetPoints()[i].position.z);
    }
    velomdsp::StringArray lines;
    r.Print(lines);
    // The first printed line names the address.
    EXPECT_NE(lines[0].Str().find(hrir), std::string::npos);

    const Aurn::Hrtf sos{velomdsp::File(responder.Address("sos.sofa").c_str())};
    ASSERT_EQ(sos.GetPoints().size(), 2u);
    EXPECT_FLOAT_EQ(sos.GetPoints()[0].itd, 0.125f);
    EXPECT_FLOAT_EQ(sos.GetPoints()[1].itd, -0.05f);

    // A file the server does not hold.
    const std::string absent = responder.Address("absent.sofa");
    // A file a working server does not hold is refused as no SOFA set, with the HTTP status as the
    // cause.
    EXPECT_EQ(LoadError(velomdsp::File(absent.c_str())), neither(absent, "HTTP status 404"));
}

// A listening socket whose queue of connections is full: the system drops further connection
// requests, so a connection to it waits until its timeout. The queue of length 0 holds one
// connection (filler); the socket's TCP_INFO counts the queue (tcpi_unacked) and its length
// (tcpi_sacked), and the queue is full once the count passes the length.
bool fullSocket(int& s, int& port, int& filler)
{
    s = boundSocket(false, port);
    // Backlog 0 still admits one connection.
    listen(s, 0);
    filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The filler's connection takes that place, and no one ever accepts it.
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Polls every millisecond for up to ten seconds until the socket reports its queue full.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            return false;
        if (info.tcpi_unacked > info.tcpi_sacked)
            return true;
        usleep(1000);
    }
    return false;
}

// An address that gives no answer could not be read, with the cause: the connection refused, or
// the timeout that ran out, with its limit (no connection, no answer, an answer begun and never
// finished); it is no wrong kind of file. A server that answers an error status refuses the
// address as no SOFA set.
TEST_F(SofaHttp, UnreachableAndFailingServersAreRefused)
{
    int port = 0;
    // Binding and then closing frees the port, so a connection to it is refused at once.
    const int closed = boundSocket(false, port);
    close(closed);
    const std::string closedAddress = "http://127.0.0.1:" + std::to_string(port) + "/hrir.sofa";
    std::string message = LoadError(velomdsp::File(closedAddress.c_str()));
    EXPECT_EQ(message.rfind(closedAddress + " could not be read (", 0), 0u) << message;
    // "onnect" matches the cause whether it is written with "Connect" or "connect".
    EXPECT_NE(message.find("onnect"), std::string::npos) << message;
    EXPECT_EQ(message.back(), ')') << message;

    {
        // The "notfound" responder answers with status 404.
        const sofaload::Responder notFound(folder, "notfound");
        const std::string address = notFound.Address("hrir.sofa");
        EXPECT_EQ(LoadError(velomdsp::File(address.c_str())), neither(address, "HTTP status 404"));
    }

    // A connection limit of 300 ms and an answer limit of 600 ms, shown in the messages below as
    // 0.3 s and 0.6 s.
    Aurn::SOFAHttpProbe::SetTimeouts(300, 600);
    // This socket accepts connections but never answers, so the 600 ms answer limit runs out.
    const int silent = boundSocket(true, port);
    const std::string silentAddress = "http://127.0.0.1:" + std::to_string(port) + "/hrir.sofa";
    auto start = std::chrono::steady_clock::now();
    message = LoadError(velomdsp::File(silentAddress.c_str()));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(silent);
    EXPECT_EQ(message, silentAddress + " could not be read (the server did not answer within 0.6 s)");
    // Five seconds bounds the whole load, well above 0.6 s.
    EXPECT_LT(seconds, 5.0);

    int full = -1;
    int filler = -1;
    // If the queue never fills, the case tests nothing, and the test fails.
    EXPECT_TRUE(fullSocket(full, port, filler)) << "the connection queue did not fill: no case";
    const std::string fullAddress = "http://127.0.0.1:" + std::to_string(port) + "/hrir.sofa";
    start = std::chrono::steady_clock::now();
    message = LoadError(velomdsp::File(fullAddress.c_str()));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(filler);
    close(full);
    // The connection never completes, so the 300 ms connection limit ends the load.
    EXPECT_EQ(message, fullAddress + " could not be read (no connection to the server within 0.3 s)");
    EXPECT_LT(seconds, 5.0);

    {
        // The "stall" responder starts an answer and never finishes it.
        const sofaload::Responder stalling(folder, "stall");
        const std::string address = stalling.Address("hrir.sofa");
        start = std::chrono::steady_clock::now();
        message = LoadError(velomdsp::File(address.c_str()));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(message, address + " could not be read (the server did not finish its answer within 0.6 s)");
        EXPECT_LT(seconds, 5.0);
    }
    // Back to the default limits, so the break-off case below runs under them rather than the
    // short ones.
    Aurn::SOFAHttpProbe::SetTimeouts(10000, 30000);

    // The "breakoff" responder ends its answer partway. Any refusal that names the address passes.
    const sofaload::Responder breaking(folder, "breakoff");
    const std::string address = breaking.Address("hrir.sofa");
    message = LoadError(velomdsp::File(address.c_str()));
    EXPECT_NE(message, "loaded");
    EXPECT_NE(message.find(address), std::string::npos) << message;
}

// A refusal quotes the file, and a file's text may hold a zero byte, which the host takes in no
// message: the reading side writes it as "?", so the refusal still crosses as itself.
TEST(SofaAnswers, ARefusalQuotingAZeroByteCrossesAsARefusal)
{
    // A refusal with a zero byte inside the quoted convention name.
    const std::string message = std::string("x.sofa is neither (SOFAConventions 'Simple") + '\0' + "Free')";
    Aurn::HrtfHeaderInfos header;
    std::vector<Aurn::HrtfPoint> points;
    std::string decoded;
    std::string fault;
    // Decode must classify the encoded refusal as a Refusal. It must also give the text with the
    // zero byte written as '?'; fault explains any failure.
    EXPECT_EQ(Aurn::SOFASetTransfer::Decode(Aurn::SOFASetTransfer::EncodeRefusal(message).Copy(), header, points, decoded, fault),
              Aurn::SOFASetTransfer::Kind::Refusal)
        << fault;
    EXPECT_EQ(decoded, "x.sofa is neither (SOFAConventions 'Simple?Free')");
}

} // namespace
