// The panner facade: its vocabulary, the name forms of its setters, the factory and the
// configuration test.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeindex>
#include <typeinfo>

#include "PanTestSupport.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "pan/AurnAmbisonicPanning.h"
#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnBinauralPanningDirect.h"
#include "pan/AurnBinauralPanningIACC.h"
#include "pan/AurnBinauralPanningNearfield.h"
#include "pan/AurnBinauralPanningSnowmanModel.h"
#include "pan/AurnBinauralPanningContinuous.h"
#include "pan/AurnBinauralPanningSphericalHarmonics.h"
#include "pan/AurnBinauralPanningSphericalHeadModel.h"
#include "pan/AurnBinauralPanningITD.h"
#include "pan/AurnDbapPanning.h"
#include "pan/AurnHOAPanning.h"
#include "pan/AurnInterauralTimeDifference.h"
#include "pan/AurnKnnPanning.h"
#include "pan/AurnNFCHOAPanning.h"
#include "pan/AurnPan.h"
#include "pan/AurnRecursivePanning.h"
#include "pan/AurnReverbPanning.h"
#include "pan/AurnSPCAmplitudePanning.h"
#include "pan/AurnStereoABPanning.h"
#include "pan/AurnStereoMSPanning.h"
#include "pan/AurnStereoXYPanning.h"
#include "pan/AurnSubwoofersPanning.h"
#include "pan/AurnSurroundPanning.h"
#include "pan/AurnVDbapPanning.h"
#include "pan/AurnVbap2DPanning.h"
#include "pan/AurnVbapPanning.h"
#include "support/SofaReaderProgram.h"

namespace pan_facade_test
{

using Aurn::InterauralTimeDifference;
using Aurn::NullPanning;
using Aurn::Pan;
using aurntest::Channels;

namespace
{

// Vocabulary -------------------------------------------------------------------------------------

struct NameCase
{
    // Spelling passed to a name lookup; the lookup is exact and case-sensitive, so each case and
    // spacing variant needs its own row.
    const char* name;
    // Enum value the spelling must give, as a plain int so one table serves types, subtypes and
    // ITD types.
    int value;
};

// Every spelling the type map accepts, paired with its Type value. Several spellings share a
// value: "vbap", "VBAP", "vbap3d" and "vbap3D" all give 9. The size check in the first test
// requires exactly one row per map entry, so a spelling added to the map needs a row here.
const NameCase PanTypeNames[] = {
    {"binaural", 0},   {"Binaural", 0},  {"xy", 1},        {"XY", 1},         {"ms", 2},        {"MS", 2},
    {"ab", 3},         {"AB", 3},        {"surround", 4},  {"panr", 5},       {"angular", 6},   {"vbap2d", 7},
    {"vbap2D", 7},     {"vbip2d", 8},    {"vbip2D", 8},    {"vbap", 9},       {"VBAP", 9},      {"vbap3d", 9},
    {"vbap3D", 9},     {"vbip", 10},     {"VBIP", 10},     {"vbip3d", 10},    {"vbip3D", 10},   {"dbap", 11},
    {"DBAP", 11},      {"dbap2d", 11},   {"dbap2D", 11},   {"dbap3d", 12},    {"dbap3D", 12},   {"bformat", 13},
    {"b-format", 13},  {"B-format", 13}, {"B-Format", 13}, {"hoa2d", 14},     {"HOA2D", 14},    {"hoa2D", 14},
    {"hoa3d", 15},     {"HOA3D", 15},    {"hoa3D", 15},    {"hoa", 15},       {"ambisonic", 15}, {"vdbap", 16},
    {"nfchoa2d", 17},  {"nfchoa2D", 17}, {"nfchoa3d", 18}, {"NFCHOA", 18},    {"NFC-HOA", 18},  {"nfchoa", 18},
    {"nfc-hoa", 18},   {"nfchoa3D", 18}, {"spcap", 19},    {"knn", 20},       {"KNN", 20},      {"subwoofers", 21},
    {"subwoofer", 21}, {"lfe", 21},      {"LFE", 21},
};

const char* const CanonicalTypeNames[] = {"binaural", "xy",    "ms",      "ab",       "surround", "panr",
                                          "angular",  "vbap2d", "vbip2d", "vbap",     "vbip",     "dbap",
                                          "dbap3d",   "bformat", "hoa2d", "hoa3d",    "vdbap",    "nfchoa2d",
                                          "nfchoa3d", "spcap", "knn",     "subwoofers", "null"};

// Checks a round trip for each row: name to value, then value to canonical name. For example,
// "B-Format" gives 13, and 13 prints "bformat". Equal sizes mean no map entry goes untested, given
// that the table has no duplicate rows.
TEST(PanVocabulary, EveryAcceptedTypeNameGivesItsValue)
{
    EXPECT_EQ(Pan::panTypeMap().size(), std::size(PanTypeNames));
    for (const NameCase& c : PanTypeNames)
    {
        EXPECT_EQ(Pan::GetType(c.name), c.value) << c.name;
        EXPECT_STREQ(Pan::GetTypeName(Pan::GetType(c.name)).C_Str(), CanonicalTypeNames[c.value]) << c.name;
    }
}

// Case variants, an empty string and a trailing space all fall to Null. "null" also gives Null
// even though it has no row in the accepted-name table.
TEST(PanVocabulary, UnknownAndCaseVariantNamesAreNull)
{
    for (const char* name : {"null", "Angular", "VBap", "BINAURAL", "Hoa", "Subwoofers", "", "vbap "})
        EXPECT_EQ(Pan::GetType(name), Pan::Null) << '"' << name << '"';
}

TEST(PanVocabulary, CanonicalNamesAndTheirList)
{
    for (int t = 0; t <= 22; ++t)
        EXPECT_STREQ(Pan::GetTypeName(static_cast<Pan::Type>(t)).C_Str(), CanonicalTypeNames[t]) << t;
    EXPECT_STREQ(Pan::GetTypeName(static_cast<Pan::Type>(40)).C_Str(), "null");
    EXPECT_STREQ(Pan::GetTypeName(static_cast<Pan::Type>(-1)).C_Str(), "null");

    // The string form joins all 23 canonical names in value order with the given separator, ending
    // with "null".
    EXPECT_STREQ(Pan::GetListOfAvailablePanType(" ").C_Str(),
                 "binaural xy ms ab surround panr angular vbap2d vbip2d vbap vbip dbap dbap3d bformat hoa2d hoa3d "
                 "vdbap nfchoa2d nfchoa3d spcap knn subwoofers null");
    // The pre-filled "left over" entry must be gone afterwards: a size of exactly 23 means the
    // array form replaces the contents rather than appending to them.
    velomdsp::StringArray names;
    names.PushBack("left over");
    Pan::GetListOfAvailablePanType(names);
    ASSERT_EQ(names.Size(), 23u);
    EXPECT_STREQ(names[0].C_Str(), "binaural");
    EXPECT_STREQ(names[22].C_Str(), "null");
}

TEST(PanVocabulary, SubtypesAndSpreadModes)
{
    // Ten spellings for eight subtypes: "sh" and "snowman" are extra spellings of values 4 and 6.
    const NameCase subtypes[] = {{"direct", 0},       {"early", 1},        {"diffuse", 2},
                                 {"nearfield", 3},    {"sphericalharmonics", 4}, {"sh", 4},
                                 {"sphericalheadmodel", 5}, {"snowmanmodel", 6}, {"snowman", 6},
                                 {"continuous", 7}};
    EXPECT_EQ(Pan::panSubTypeMap().size(), std::size(subtypes));
    for (const NameCase& c : subtypes)
        EXPECT_EQ(Pan::GetSubType(c.name), c.value) << c.name;
    // An unknown or mis-cased subtype falls back to Direct, not to a null value. So "Early"
    // silently becomes 0.
    EXPECT_EQ(Pan::GetSubType("Early"), Pan::Direct);
    EXPECT_EQ(Pan::GetSubType("whatever"), Pan::Direct);
    const char* canonical[] = {"direct",       "early",       "diffuse",   "nearfield", "sphericalharmonics",
                               "sphericalheadmodel", "snowmanmodel", "continuous"};
    // Values 0 to 7 print their canonical names; value 8, just past the end, prints "null".
    for (int s = 0; s < 8; ++s)
        EXPECT_STREQ(Pan::GetSubTypeName(static_cast<Pan::SubType>(s)).C_Str(), canonical[s]);
    EXPECT_STREQ(Pan::GetSubTypeName(static_cast<Pan::SubType>(8)).C_Str(), "null");

    // These four lines fix the mode chosen for each spelling, including the unknown "xyz" and the
    // capitalised "Directional". The two give different modes, so no single default covers every
    // unrecognised spelling.
    EXPECT_EQ(Pan::GetSpreadMode("omni"), Pan::Omni);
    EXPECT_EQ(Pan::GetSpreadMode("xyz"), Pan::Directional);
    EXPECT_EQ(Pan::GetSpreadMode("directional"), Pan::Directional);
    EXPECT_EQ(Pan::GetSpreadMode("Directional"), Pan::Omni);
    EXPECT_STREQ(Pan::GetSpreadModeName(Pan::Omni).C_Str(), "omni");
    EXPECT_STREQ(Pan::GetSpreadModeName(Pan::Directional).C_Str(), "directional");
    // A value outside the enum prints "omni".
    EXPECT_STREQ(Pan::GetSpreadModeName(static_cast<Pan::SpreadingMode>(5)).C_Str(), "omni");
}

TEST(PanVocabulary, InterauralTimeDifferenceNames)
{
    // Nineteen spellings for the seven named ITD types; "Woodworth3d" and its variants give 3, the
    // same value as "larcherjot".
    const NameCase types[] = {{"basic", 0},        {"BasicModel", 0},    {"SphericalHeadBasicModel", 0},
                              {"woodworth", 1},    {"WoodworthModel", 1}, {"SphericalHeadWoodworthModel", 1},
                              {"measurement", 2},  {"ITDFromMeasurement", 2}, {"larcherjot", 3},
                              {"LarcherJotModel", 3}, {"Woodworth3d", 3}, {"woodworth3d", 3},
                              {"woodworth3D", 3},  {"savioja", 4},      {"SaviojaModel", 4},
                              {"miller", 5},       {"MillerModel", 5},  {"none", 6},
                              {"NoITD", 6}};
    EXPECT_EQ(InterauralTimeDifference::itdTypeMap().size(), std::size(types));
    for (const NameCase& c : types)
        EXPECT_EQ(InterauralTimeDifference::GetType(c.name), c.value) << c.name;
    EXPECT_EQ(InterauralTimeDifference::GetType("Basic"), InterauralTimeDifference::Measurement);
    EXPECT_EQ(InterauralTimeDifference::GetType(""), InterauralTimeDifference::Measurement);

    // Latency mode accepts two exact spellings of each mode. Any other spelling, such as
    // "noLatency", gives FixedLatency.
    EXPECT_EQ(InterauralTimeDifference::GetLatencyMode("FixedLatency"), InterauralTimeDifference::FixedLatency);
    EXPECT_EQ(InterauralTimeDifference::GetLatencyMode("fixedlatency"), InterauralTimeDifference::FixedLatency);
    EXPECT_EQ(InterauralTimeDifference::GetLatencyMode("NoLatency"), InterauralTimeDifference::NoLatency);
    EXPECT_EQ(InterauralTimeDifference::GetLatencyMode("nolatency"), InterauralTimeDifference::NoLatency);
    EXPECT_EQ(InterauralTimeDifference::GetLatencyMode("noLatency"), InterauralTimeDifference::FixedLatency);

    // NoModel has an empty name and does not appear in the list of seven. An out-of-range value
    // such as 9 prints as "measurement".
    EXPECT_STREQ(InterauralTimeDifference::GetTypeName(InterauralTimeDifference::NoModel).C_Str(), "");
    EXPECT_STREQ(InterauralTimeDifference::GetTypeName(static_cast<InterauralTimeDifference::Type>(9)).C_Str(),
                 "measurement");
    EXPECT_STREQ(InterauralTimeDifference::GetDefaultTypeName().C_Str(), "measurement");
    EXPECT_STREQ(InterauralTimeDifference::GetListOfAvailableITDType(" ").C_Str(),
                 "basic woodworth measurement larcherjot savioja miller none");
    velomdsp::StringArray names;
    InterauralTimeDifference::GetListOfAvailableITDType(names);
    EXPECT_EQ(names.Size(), 7u);
}

/// Records what the value forms receive, to show that each name form reaches its value form.
class RecordingPanner : public NullPanning
{
public:
    // One input and two outputs, so index 0 is the only source; later tests rely on that
    // single-source count.
    RecordingPanner() : NullPanning(1, 2) {}
    using Pan::SetEncodingNormalization;
    using Pan::SetITDLatencyMode;
    using Pan::SetITDType;
    using Pan::SetListenerPosition;
    // Overriding one overload hides the base's other overloads in C++. The using-declarations
    // above keep the name and coordinate forms callable on this class, and those forms reach these
    // overrides through virtual dispatch.
    void SetEncodingNormalization(const velomdsp::SphericalHarmonic::Normalization& n) override { normalization = n; }
    void SetITDType(const InterauralTimeDifference::Type& t) override { itd = t; }
    void SetITDLatencyMode(const InterauralTimeDifference::LatencyMode& m) override { latency = m; }
    void SetListenerPosition(const velomdsp::CartesianVector& p) override { listener = p; }
    // Records every call with its flags instead of moving a source, so tests can see exactly which
    // indices the base visited and how.
    void SetSourcePosition(unsigned index, const velomdsp::CartesianVector& p, bool atOnce, bool force) override
    {
        calls.push_back({index, p, atOnce, force});
    }
    struct Call
    {
        unsigned index;
        velomdsp::CartesianVector p;
        bool atOnce;
        bool force;
    };
    std::vector<Call> calls;
    // The recorded fields start at -1, so a changed value shows that the matching setter was
    // actually reached.
    int normalization = -1;
    int itd = -1;
    int latency = -1;
    velomdsp::CartesianVector listener;
};

// Each name form parses its string and forwards the value. Unknown names take the parser's
// fallback: "no such" gives SN3D, and "Savioja" gives Measurement because ITD lookup is
// case-sensitive.
TEST(PanFacade, NameFormsCallTheValueForms)
{
    RecordingPanner p;
    p.SetEncodingNormalization(velomdsp::String("N3D"));
    EXPECT_EQ(p.normalization, velomdsp::SphericalHarmonic::N3D);
    p.SetEncodingNormalization(velomdsp::String("no such"));
    EXPECT_EQ(p.normalization, velomdsp::SphericalHarmonic::SN3D);
    p.SetITDType(velomdsp::String("savioja"));
    EXPECT_EQ(p.itd, InterauralTimeDifference::Savioja);
    p.SetITDType(velomdsp::String("Savioja"));
    EXPECT_EQ(p.itd, InterauralTimeDifference::Measurement);
    p.SetITDLatencyMode(velomdsp::String("nolatency"));
    EXPECT_EQ(p.latency, InterauralTimeDifference::NoLatency);
    // Three floats and a three-float array both reach the vector setter as the same coordinates in
    // x, y, z order.
    p.SetListenerPosition(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(p.listener, velomdsp::CartesianVector(1.0f, 2.0f, 3.0f));
    const float xyz[] = {4.0f, 5.0f, 6.0f};
    p.SetListenerPosition(xyz);
    EXPECT_EQ(p.listener, velomdsp::CartesianVector(4.0f, 5.0f, 6.0f));
}

TEST(PanFacade, SetSourcePositionsVisitsEverySourceWithoutForce)
{
    RecordingPanner p; // one source
    velomdsp::CartesianArray positions(3);
    positions[0] = velomdsp::CartesianVector(1.0f, 0.0f, 0.0f);
    // Three positions reach a one-source panner, and only index 0 is visited, so extra positions
    // are ignored. atOnce is passed through, while force is always false on this path.
    p.SetSourcePositions(positions, true);
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].index, 0u);
    EXPECT_EQ(p.calls[0].p, positions[0]);
    EXPECT_TRUE(p.calls[0].atOnce);
    EXPECT_FALSE(p.calls[0].force);

    // Fewer positions than sources is refused before any source changes.
    std::unique_ptr<Pan> angular(Pan::Create(3, 4, Pan::Angular, Pan::Direct));
    // An angular panner with 3 sources given only 2 positions throws. The trailing comment above
    // notes that the refusal happens before any source changes.
    EXPECT_THROW(angular->SetSourcePositions(velomdsp::CartesianArray(2), false), velomdsp::Exception);
}

TEST(PanFacade, BaseDefaults)
{
    RecordingPanner p;
    // Base defaults: no omni spread, no HOTF loading, no header information, and not a 2D panner.
    EXPECT_FALSE(p.SupportsOmniSpread());
    EXPECT_FALSE(p.LoadHrtfFromFile(velomdsp::File(velomdsp::String("/nonexistent.sofa"))));
    EXPECT_EQ(p.GetHrtfHeaderInfos(), nullptr);
    EXPECT_FALSE(p.Is2DPanner());
    // An 8-byte OSC packet passed with its length; the base parser throws instead of ignoring an
    // address it does not know.
    const char packet[8] = {'/', 'x', 0, 0, ',', 0, 0, 0};
    // Every panner parses OSC; an unknown address is refused.
    EXPECT_THROW(p.ProcessOSCMessageOrBundle(packet, 8), velomdsp::Exception);
    // PrintInfos replaces the array's contents: "old" is dropped, and exactly two lines remain,
    // giving the type and subtype names.
    velomdsp::StringArray lines;
    lines.PushBack("old");
    p.PrintInfos(lines);
    ASSERT_EQ(lines.Size(), 2u);
    EXPECT_STREQ(lines[0].C_Str(), "panning type : null");
    EXPECT_STREQ(lines[1].C_Str(), "panning subtype : direct");
}

// Factory ----------------------------------------------------------------------------------------

enum class Kind
{
    // One enumerator per concrete class the factory can return; Null stands for the silent
    // fallback used when a request cannot be built.
    Null,
    Angular,
    Vbap2D,
    Vbip2D,
    Vbap,
    Vbip,
    // The class every non-binaural diffuse request becomes, whatever type was named.
    Reverb,
    XY,
    MS,
    AB,
    Surround,
    Panr,
    Dbap,
    Dbap3D,
    VDbap,
    SPCAP,
    KNN,
    Subwoofers,
    BinauralDirect,
    // Binaural subtypes map to distinct classes: early gives the ITD class, and diffuse gives the
    // IACC class.
    BinauralEarly,
    BinauralDiffuse,
    BinauralNearfield,
    BFormat,
    HOA2D,
    HOA3D,
    NFCHOA2D,
    NFCHOA3D,
    BinauralSphericalHead,
    BinauralSnowman,
    BinauralContinuous,
    BinauralSphericalHarmonics
};

std::type_index classOf(Kind kind)
{
    switch (kind)
    {
    case Kind::Null: return typeid(Aurn::NullPanning);
    case Kind::Angular: return typeid(Aurn::AngularPanning);
    case Kind::Vbap2D: return typeid(Aurn::Vbap2DPanning);
    case Kind::Vbip2D: return typeid(Aurn::Vbip2DPanning);
    case Kind::Vbap: return typeid(Aurn::VbapPanning);
    case Kind::Vbip: return typeid(Aurn::VbipPanning);
    case Kind::Reverb: return typeid(Aurn::ReverbPanning);
    case Kind::XY: return typeid(Aurn::StereoXYPanning);
    case Kind::MS: return typeid(Aurn::StereoMSPanning);
    case Kind::AB: return typeid(Aurn::StereoABPanning);
    case Kind::Surround: return typeid(Aurn::SurroundPanning);
    case Kind::Panr: return typeid(Aurn::RecursivePanning);
    case Kind::Dbap: return typeid(Aurn::DbapPanning2D);
    case Kind::Dbap3D: return typeid(Aurn::DbapPanning3D);
    case Kind::VDbap: return typeid(Aurn::VDbapPanning);
    case Kind::SPCAP: return typeid(Aurn::SPCAmplitudePanning);
    case Kind::KNN: return typeid(Aurn::KnnPanning);
    case Kind::Subwoofers: return typeid(Aurn::SubwoofersPanning);
    case Kind::BinauralDirect: return typeid(Aurn::BinauralPanningDirect);
    case Kind::BinauralEarly: return typeid(Aurn::BinauralPanningITD);
    case Kind::BinauralDiffuse: return typeid(Aurn::BinauralPanningIACC);
    case Kind::BinauralNearfield: return typeid(Aurn::BinauralPanningNearfield);
    case Kind::BFormat: return typeid(Aurn::AmbisonicPanning);
    case Kind::HOA2D: return typeid(Aurn::HOA2DPanning);
    case Kind::HOA3D: return typeid(Aurn::HOA3DPanning);
    case Kind::NFCHOA2D: return typeid(Aurn::NFCHOAPanning2D);
    case Kind::NFCHOA3D: return typeid(Aurn::NFCHOAPanning3D);
    case Kind::BinauralSphericalHead: return typeid(Aurn::BinauralPanningSphericalHeadModel);
    case Kind::BinauralSnowman: return typeid(Aurn::BinauralPanningSnowmanModel);
    case Kind::BinauralContinuous: return typeid(Aurn::BinauralPanningContinuous);
    case Kind::BinauralSphericalHarmonics: return typeid(Aurn::BinauralPanningSphericalHarmonics);
    }
    // Reached only for a value outside the listed enumerators; typeid(void) matches no panner, so
    // such a row always fails.
    return typeid(void);
}

struct FactoryCase
{
    unsigned in;
    unsigned out;
    const char* type;
    const char* subtype;
    Kind kind;
    // Value GetType must report. It is 22 (Null) whenever the factory fell back, even though the
    // requested in and out counts are still kept.
    int storedType;
    // Value GetSubType must report; fallbacks always report 0, Direct, whatever subtype was asked
    // for.
    int storedSubType;
};

// Rows give a channel count, names and the expected result. Diffuse usually wins over type:
// "angular" with "diffuse" is Reverb yet stores type 6, and "nonsense" with "diffuse" is Reverb
// storing 22. Zero inputs always give Null. Ambisonic counts follow order: 2D needs 2N+1 outputs,
// so 7 is order 3 and 81 is order 40, while 3D needs (N+1)², so 16 is order 3 and 15 fails.
const FactoryCase FactoryCases[] = {
    {2, 8, "angular", "direct", Kind::Angular, 6, 0},
    {2, 8, "angular", "early", Kind::Angular, 6, 1},
    {2, 0, "angular", "early", Kind::Angular, 6, 1},
    {1, 1, "angular", "direct", Kind::Angular, 6, 0},
    {2, 8, "angular", "nearfield", Kind::Angular, 6, 3},
    {2, 8, "angular", "diffuse", Kind::Reverb, 6, 2},
    {2, 2, "vbap2d", "direct", Kind::Vbap2D, 7, 0},
    {2, 1, "vbap2d", "direct", Kind::Null, 22, 0},
    {2, 5, "vbip2D", "early", Kind::Vbip2D, 8, 1},
    {4, 2, "vbap", "direct", Kind::Null, 22, 0},
    {4, 3, "vbap", "direct", Kind::Vbap, 9, 0},
    {1, 8, "VBAP", "early", Kind::Vbap, 9, 1},
    {1, 8, "vbip3d", "direct", Kind::Vbip, 10, 0},
    {1, 2, "vbip", "direct", Kind::Null, 22, 0},
    {3, 8, "hoa", "diffuse", Kind::Reverb, 15, 2},
    {3, 4, "bformat", "diffuse", Kind::Reverb, 13, 2},
    {8, 2, "xy", "diffuse", Kind::Reverb, 1, 2},
    {8, 0, "vbap", "diffuse", Kind::Reverb, 9, 2},
    {8, 8, "nonsense", "diffuse", Kind::Reverb, 22, 2},
    {2, 8, "nonsense", "direct", Kind::Null, 22, 0},
    {2, 8, "null", "early", Kind::Null, 22, 0},
    // No sources: always silent.
    {0, 8, "angular", "direct", Kind::Null, 22, 0},
    {0, 8, "vbap", "direct", Kind::Null, 22, 0},
    {0, 8, "angular", "diffuse", Kind::Null, 22, 0},
    {0, 2, "binaural", "diffuse", Kind::Null, 22, 0},
    // Stereo pairs: two outputs.
    {1, 2, "xy", "nearfield", Kind::XY, 1, 3},
    {2, 3, "xy", "direct", Kind::Null, 22, 0},
    {1, 2, "ms", "direct", Kind::MS, 2, 0},
    {1, 1, "ms", "direct", Kind::Null, 22, 0},
    {1, 2, "ab", "direct", Kind::AB, 3, 0},
    {2, 2, "AB", "early", Kind::AB, 3, 1},
    {1, 4, "ab", "direct", Kind::Null, 22, 0},
    // Surround: 3 or 4; recursive: 4 to 8 or 12.
    {1, 4, "surround", "direct", Kind::Surround, 4, 0},
    {2, 3, "surround", "early", Kind::Surround, 4, 1},
    {1, 5, "surround", "direct", Kind::Null, 22, 0},
    {1, 2, "surround", "direct", Kind::Null, 22, 0},
    {1, 8, "panr", "direct", Kind::Panr, 5, 0},
    {1, 4, "panr", "direct", Kind::Panr, 5, 0},
    {1, 12, "panr", "direct", Kind::Panr, 5, 0},
    {1, 3, "panr", "direct", Kind::Null, 22, 0},
    {1, 9, "panr", "direct", Kind::Null, 22, 0},
    // Distance-based: DBAP from one loudspeaker (two build although the configuration test
    // refuses them), virtual DBAP from three.
    {1, 8, "dbap", "direct", Kind::Dbap, 11, 0},
    {1, 2, "dbap2d", "direct", Kind::Dbap, 11, 0},
    {1, 1, "DBAP", "direct", Kind::Dbap, 11, 0},
    {1, 0, "dbap", "direct", Kind::Null, 22, 0},
    {1, 8, "dbap3d", "direct", Kind::Dbap3D, 12, 0},
    {2, 1, "dbap3D", "early", Kind::Dbap3D, 12, 1},
    {1, 0, "dbap3d", "direct", Kind::Null, 22, 0},
    {1, 8, "vdbap", "direct", Kind::VDbap, 16, 0},
    {1, 3, "vdbap", "direct", Kind::VDbap, 16, 0},
    {1, 2, "vdbap", "direct", Kind::Null, 22, 0},
    // SPCAP tests the sources only; k-nearest needs two loudspeakers; subwoofers one.
    {1, 8, "spcap", "direct", Kind::SPCAP, 19, 0},
    {1, 1, "spcap", "direct", Kind::SPCAP, 19, 0},
    {1, 0, "spcap", "direct", Kind::SPCAP, 19, 0},
    {1, 8, "knn", "direct", Kind::KNN, 20, 0},
    {1, 2, "KNN", "direct", Kind::KNN, 20, 0},
    {1, 1, "knn", "direct", Kind::Null, 22, 0},
    {1, 2, "lfe", "direct", Kind::Subwoofers, 21, 0},
    {3, 1, "subwoofers", "direct", Kind::Subwoofers, 21, 0},
    {2, 4, "subwoofer", "early", Kind::Subwoofers, 21, 1},
    {1, 0, "LFE", "direct", Kind::Null, 22, 0},
    // Binaural panners: two outputs; the diffuse one needs two inputs or more.
    {1, 2, "binaural", "direct", Kind::BinauralDirect, 0, 0},
    {3, 2, "binaural", "direct", Kind::BinauralDirect, 0, 0},
    {1, 3, "binaural", "direct", Kind::Null, 22, 0},
    {1, 2, "binaural", "early", Kind::BinauralEarly, 0, 1},
    {2, 2, "binaural", "early", Kind::BinauralEarly, 0, 1},
    {2, 2, "binaural", "diffuse", Kind::BinauralDiffuse, 0, 2},
    {8, 2, "binaural", "diffuse", Kind::BinauralDiffuse, 0, 2},
    {1, 2, "binaural", "diffuse", Kind::Null, 22, 0},
    {8, 4, "binaural", "diffuse", Kind::Null, 22, 0},
    {1, 2, "binaural", "nearfield", Kind::BinauralNearfield, 0, 3},
    {3, 2, "binaural", "nearfield", Kind::BinauralNearfield, 0, 3},
    {1, 3, "binaural", "nearfield", Kind::Null, 22, 0},
    // Ambisonics encoders.
    {1, 4, "bformat", "direct", Kind::BFormat, 13, 0},
    {2, 3, "b-format", "early", Kind::BFormat, 13, 1},
    {1, 5, "bformat", "direct", Kind::Null, 22, 0},
    {1, 7, "hoa2d", "direct", Kind::HOA2D, 14, 0},
    {1, 8, "hoa2d", "direct", Kind::Null, 22, 0},
    {1, 16, "hoa3d", "direct", Kind::HOA3D, 15, 0},
    {2, 9, "ambisonic", "early", Kind::HOA3D, 15, 1},
    {1, 15, "hoa3d", "direct", Kind::Null, 22, 0},
    {1, 7, "nfchoa2d", "direct", Kind::NFCHOA2D, 17, 0},
    {1, 81, "nfchoa2d", "direct", Kind::NFCHOA2D, 17, 0},
    {1, 83, "nfchoa2d", "direct", Kind::Null, 22, 0}, // order 41: no near-field filters
    {1, 16, "nfchoa", "direct", Kind::NFCHOA3D, 18, 0},
    {1, 1, "nfchoa3d", "direct", Kind::NFCHOA3D, 18, 0},
    {1, 2, "binaural", "sphericalheadmodel", Kind::BinauralSphericalHead, 0, 5},
    {3, 2, "binaural", "sphericalheadmodel", Kind::BinauralSphericalHead, 0, 5},
    {1, 3, "binaural", "sphericalheadmodel", Kind::Null, 22, 0},
    {1, 2, "binaural", "snowman", Kind::BinauralSnowman, 0, 6},
    {2, 2, "binaural", "snowmanmodel", Kind::BinauralSnowman, 0, 6},
    {1, 4, "binaural", "snowman", Kind::Null, 22, 0},
    {1, 2, "binaural", "continuous", Kind::BinauralContinuous, 0, 7},
    {3, 2, "binaural", "continuous", Kind::BinauralContinuous, 0, 7},
    {1, 3, "binaural", "continuous", Kind::Null, 22, 0},
    {1, 2, "binaural", "sh", Kind::BinauralSphericalHarmonics, 0, 4},
    {3, 2, "binaural", "sphericalharmonics", Kind::BinauralSphericalHarmonics, 0, 4},
    {1, 3, "binaural", "sh", Kind::Null, 22, 0},
};

// Shared processing check: configures at 48 kHz with 64-frame blocks and runs three blocks, so
// state carried between calls is exercised.
void runNoiseBlock(Pan& panner, bool expectSilence)
{
    const unsigned long n = 64;
    panner.Configure(48000.0f, 64, true);
    Channels in(panner.GetNumInputs(), n);
    // Inputs get noise so that any non-silent path has a signal to pass through.
    in.Noise(3);
    Channels out(panner.GetNumOutputs(), n);
    // Outputs are pre-filled with 7, so a panner that leaves a channel unwritten fails the silence
    // check instead of passing on leftover zeros.
    out.Fill(7.0f);
    for (int block = 0; block < 3; ++block)
        panner.Process(out.out(), in.in(), n);
    for (const auto& channel : out.data)
        for (float y : channel)
        {
            // Every sample must be finite for every panner; silence is required only when the
            // factory fell back to the null panner.
            ASSERT_TRUE(std::isfinite(y));
            if (expectSilence)
            {
                ASSERT_EQ(y, 0.0f);
            }
        }
    // The adding form runs once with no expectation on its output; it only has to complete on the
    // same buffers.
    panner.ProcessAdding(out.out(), in.in(), n);
}

TEST(PanFactory, TableOfTypesSubtypesAndCounts)
{
    // Each row is built by name, then checked for class, stored type and subtype, both counts, the
    // shape of its printed information and clean processing.
    for (const FactoryCase& c : FactoryCases)
    {
        SCOPED_TRACE(testing::Message() << c.in << " x " << c.out << " " << c.type << " " << c.subtype);
        std::unique_ptr<Pan> p(Pan::Create(c.in, c.out, c.type, c.subtype));
        ASSERT_NE(p, nullptr);
        const Pan& panner = *p;
        EXPECT_EQ(std::type_index(typeid(panner)), classOf(c.kind));
        EXPECT_EQ(p->GetType(), c.storedType);
        EXPECT_EQ(p->GetSubType(), c.storedSubType);
        EXPECT_EQ(p->GetNumInputs(), c.in);
        EXPECT_EQ(p->GetNumOutputs(), c.out);
        velomdsp::StringArray lines;
        p->PrintInfos(lines);
        ASSERT_GE(lines.Size(), 2u);
        // Printed information differs by class, so the first line is checked in a different way
        // for each family of panner.
        if (c.kind == Kind::BinauralDirect)
        {
            // The direct binaural panner prints its set's header instead.
            velomdsp::StringArray header;
            p->GetHrtfHeaderInfos()->Print(header);
            EXPECT_EQ(lines.Size(), header.Size());
            // Only the first line is compared directly; the sizes must also match, so the panner
            // adds nothing to its HRTF set's header.
            EXPECT_EQ(lines[0], header[0]);
        }
        else if (c.kind == Kind::BinauralNearfield)
        {
            // The near-field binaural panner prints its set's header under a title.
            EXPECT_STREQ(lines[0].C_Str(), "HRTF INFOS : ");
        }
        else if (c.kind == Kind::NFCHOA2D || c.kind == Kind::NFCHOA3D)
        {
            // The near-field encoders print their encoding summary alone.
            ASSERT_EQ(lines.Size(), 6u);
            // Six lines, with near-field compensation reported as on in the third line, in place
            // of the generic type and subtype lines.
            EXPECT_EQ(lines[2], velomdsp::String("nfc compensation : true"));
        }
        else
        {
            // Generic format: the first two lines give the canonical type and subtype names of the
            // stored values.
            EXPECT_EQ(lines[0], velomdsp::String("panning type : ") + Pan::GetTypeName(p->GetType()));
            EXPECT_EQ(lines[1], velomdsp::String("panning subtype : ") + Pan::GetSubTypeName(p->GetSubType()));
        }
        runNoiseBlock(*p, c.kind == Kind::Null);
    }
}

TEST(PanFactory, EveryTypeAndSubtypeGivesAConsistentPanner)
{
    // Sweeps 24 types and 9 subtypes, one past each enum's end, against five output counts with
    // two inputs. Every combination must give a non-null panner that processes to finite output.
    for (int t = 0; t <= 23; ++t)
        for (int s = 0; s <= 8; ++s)
            for (unsigned out : {0u, 1u, 2u, 4u, 16u})
            {
                SCOPED_TRACE(testing::Message() << "type " << t << " subtype " << s << " outputs " << out);
                const auto type = static_cast<Pan::Type>(t);
                const auto subType = static_cast<Pan::SubType>(s);
                std::unique_ptr<Pan> p(Pan::Create(2, out, type, subType));
                ASSERT_NE(p, nullptr);
                // A fallback reports Null and Direct; anything else stores exactly the requested
                // values, even an unusual pair such as a non-binaural type with a binaural-model
                // subtype.
                const bool silent = dynamic_cast<NullPanning*>(p.get()) != nullptr;
                if (silent)
                {
                    EXPECT_EQ(p->GetType(), Pan::Null);
                    EXPECT_EQ(p->GetSubType(), Pan::Direct);
                }
                else
                {
                    EXPECT_EQ(p->GetType(), type);
                    EXPECT_EQ(p->GetSubType(), subType);
                }
                // Diffuse on any non-binaural type gives the reverb class, including Null, type 23
                // and zero outputs.
                if (subType == Pan::Diffuse && type != Pan::Binaural)
                {
                    EXPECT_NE(dynamic_cast<Aurn::ReverbPanning*>(p.get()), nullptr);
                }
                runNoiseBlock(*p, silent);
            }
}

TEST(PanFactory, ValueAndNameFormsAgree)
{
    // The name and value forms of the factory must agree on class and stored values; "sh" on
    // vbap2D stores subtype 4.
    std::unique_ptr<Pan> byName(Pan::Create(2, 8, "vbap2D", "sh"));
    std::unique_ptr<Pan> byValue(Pan::Create(2, 8, Pan::Vbap2D, Pan::SphericalHarmonics));
    const Pan &named = *byName, &valued = *byValue;
    EXPECT_EQ(typeid(named), typeid(valued));
    EXPECT_EQ(byName->GetType(), byValue->GetType());
    EXPECT_EQ(byName->GetSubType(), byValue->GetSubType());
}

TEST(PanFactory, SupportsConfiguration)
{
    struct Case
    {
        Pan::Type type;
        unsigned speakers;
        bool supported;
    };
    // Speaker-count rules per type. They differ from what the factory builds: DBAP on 1 or 2
    // speakers builds but is refused here. HOA2D accepts 1 and 83, while NFCHOA2D refuses 83.
    const Case cases[] = {
        {Pan::Binaural, 2, true},  {Pan::Binaural, 3, false}, {Pan::XY, 2, true},       {Pan::MS, 1, false},
        {Pan::AB, 2, true},        {Pan::Surround, 3, true},  {Pan::Surround, 4, true}, {Pan::Surround, 5, false},
        {Pan::Panr, 3, false},     {Pan::Panr, 4, true},      {Pan::Panr, 8, true},     {Pan::Panr, 9, false},
        {Pan::Panr, 12, true},     {Pan::Angular, 0, false},  {Pan::Angular, 1, true},  {Pan::Vbap2D, 1, false},
        {Pan::Vbap2D, 2, true},    {Pan::Vbip2D, 2, true},    {Pan::Vbap, 2, false},    {Pan::Vbap, 3, true},
        {Pan::Vbip, 3, true},      {Pan::Dbap, 2, false},     {Pan::Dbap, 3, true},     {Pan::Dbap3D, 3, true},
        {Pan::BFormat, 3, true},   {Pan::BFormat, 4, true},   {Pan::BFormat, 5, false}, {Pan::HOA2D, 7, true},
        {Pan::HOA2D, 8, false},    {Pan::HOA2D, 1, true},     {Pan::HOA3D, 16, true},   {Pan::HOA3D, 15, false},
        {Pan::NFCHOA2D, 5, true},  {Pan::NFCHOA3D, 9, true},  {Pan::NFCHOA3D, 10, false}, {Pan::NFCHOA2D, 81, true},
        {Pan::NFCHOA2D, 83, false}, {Pan::HOA2D, 83, true}, {Pan::VDbap, 2, false},
        {Pan::VDbap, 3, true},     {Pan::SPCAP, 1, true},     {Pan::SPCAP, 0, false},   {Pan::KNN, 1, false},
        {Pan::KNN, 2, true},       {Pan::Subwoofers, 1, true}, {Pan::Subwoofers, 0, false}, {Pan::Null, 2, false},
        {static_cast<Pan::Type>(40), 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pan::SupportsConfiguration(c.type, c.speakers), c.supported)
            << Pan::GetTypeName(c.type) << " on " << c.speakers;
    // Ambisonic types are exactly 13, 14, 15, 17 and 18; vdbap, value 16, lies between them and is
    // excluded.
    for (int t = 0; t <= 22; ++t)
        EXPECT_EQ(Pan::IsAmbisonicPanningType(static_cast<Pan::Type>(t)),
                  t == 13 || t == 14 || t == 15 || t == 17 || t == 18)
            << t;
    for (int t = 0; t <= 22; ++t)
        EXPECT_EQ(Pan::IsBinauralPanningType(static_cast<Pan::Type>(t)), t == 0) << t;
}

TEST(NullPanning, SilentAndIgnoresEverySetting)
{
    NullPanning p(2, 3);
    // Setters never throw on NullPanning: index 5 is out of range for two sources, the loudspeaker
    // array is empty, and the interpolation time is negative.
    p.SetSourcePosition(5, velomdsp::CartesianVector(1, 2, 3), true, true); // any index: ignored
    p.SetLoudspeakerPositions(velomdsp::CartesianArray());
    p.SetInterpolationTime(-1.0f);
    Channels in(2, 16);
    in.Fill(1.0f);
    Channels out(3, 16);
    out.Fill(0.5f);
    // The adding form adds nothing, so the 0.5 already in the last sample of the last channel
    // stays put.
    p.ProcessAdding(out.out(), in.in(), 16);
    EXPECT_EQ(out.data[2][15], 0.5f);
    // The replacing form writes zeros over the whole output, so the same sample becomes 0.
    p.Process(out.out(), in.in(), 16);
    EXPECT_EQ(out.data[2][15], 0.0f);
}

} // namespace

} // namespace pan_facade_test
