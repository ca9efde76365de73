// The decoder facade: its vocabularies, the name forms of its setters, the factory, the
// configuration test and the pass-through decoder.

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "PanTestSupport.h"
#include "decoder/AurnDecoder.h"
#include "decoder/AurnHOADecodingMatrix.h"
#include "decoder/AurnTransauralDecoderLeastSquares.h"
#include "decoder/AurnTransauralDecoderRecursiveAsymmetric.h"
#include "decoder/AurnTransauralDecoderRecursiveSymmetric.h"
#include "decoder/AurnTransauralDecoderRecursiveSymmetricBiquads.h"
#include "decoder/AurnTransauralToBinaural.h"

namespace decoder_facade_test
{

using Aurn::Decoder;
using Aurn::HOADecodingMatrix;
using Aurn::NullDecoder;
using aurntest::Channels;

namespace
{

struct NameCase
{
    const char* name;
    int value;
};

// The type map holds synonyms, so it has 19 names for only 11 values (0 to 10), while the
// canonical list further down has one name per value. Lookup is exact, not case-folded. "MS" and
// "hoa2D" are accepted only because they are map entries of their own, while "Passthrough" and
// "HOA" are not.
TEST(DecoderVocabulary, TypeNames)
{
    const NameCase names[] = {{"null", 0},        {"passthrough", 0}, {"bypass", 0},     {"transaural", 1},
                              {"trans", 1},       {"bformat", 2},     {"ms", 3},         {"MS", 3},
                              {"hoa2d", 4},       {"hoa2D", 4},       {"hoa3d", 5},      {"hoa3D", 5},
                              {"hoa", 5},         {"ambisonic", 5},   {"surround", 6},   {"bformat2uhj", 7},
                              {"uhj2bformat", 8}, {"trans2bin", 9},   {"virtualhoa3d", 10}};
    // Comparing the map's size with the table's row count means every entry the map holds is
    // checked, so no synonym can go untested.
    EXPECT_EQ(Decoder::decoderTypeMap().size(), std::size(names));
    for (const NameCase& c : names)
        EXPECT_EQ(Decoder::GetType(c.name), c.value) << c.name;
    // An unknown name, including a capitalised spelling of a known one and the empty string, gives
    // Null rather than an error.
    for (const char* unknown : {"Passthrough", "HOA", "binaural", ""})
        EXPECT_EQ(Decoder::GetType(unknown), Decoder::Null) << unknown;
    EXPECT_STREQ(Decoder::GetTypeName(Decoder::Null).C_Str(), "null");
    // VirtualHOA3D is value 10, so 11 is one past the last type, and naming it falls back to
    // "null".
    EXPECT_STREQ(Decoder::GetTypeName(static_cast<Decoder::Type>(11)).C_Str(), "null");
    EXPECT_STREQ(Decoder::GetTypeName(Decoder::Trans2Bin).C_Str(), "trans2bin");
    // The listing has one canonical name per value, in value order, with the synonyms left out.
    // That is why the array form below has 11 entries and the map has 19.
    EXPECT_STREQ(Decoder::GetListOfAvailableDecoderType(" ").C_Str(),
                 "null transaural bformat ms hoa2d hoa3d surround bformat2uhj uhj2bformat trans2bin virtualhoa3d");
    velomdsp::StringArray list;
    Decoder::GetListOfAvailableDecoderType(list);
    EXPECT_EQ(list.Size(), 11u);
}

TEST(DecoderVocabulary, AmbisonicsTypesAndMethods)
{
    const NameCase types[] = {{"basic", 0},      {"Basic", 0},        {"inphase", 1},      {"InPhase", 1},
                              {"maxre", 2},      {"MaxRe", 2},        {"basicmaxre", 3},   {"BasicMaxRe", 3},
                              {"maxreinphase", 4}, {"MaxReInPhase", 4}, {"inphasemaxre", 5}, {"InPhaseMaxRe", 5}};
    // Each of the six HOA types has a lower-case and a CamelCase spelling, which gives the map its
    // 12 entries.
    EXPECT_EQ(HOADecodingMatrix::hoaDecoderTypeMap().size(), std::size(types));
    for (const NameCase& c : types)
        EXPECT_EQ(HOADecodingMatrix::GetHOADecoderType(c.name), c.value) << c.name;
    // Only the two listed spellings match, so the upper-case "MAXRE" is unknown and falls back to
    // Basic, the default type.
    EXPECT_EQ(HOADecodingMatrix::GetHOADecoderType("MAXRE"), HOADecodingMatrix::Basic);
    // Projection and pseudoinverse each have two names, and energypreserving has one, so the
    // method map has five entries for three values.
    const NameCase methods[] = {{"projection", 0}, {"sampling", 0}, {"pseudoinverse", 1}, {"modematching", 1},
                                {"energypreserving", 2}};
    EXPECT_EQ(HOADecodingMatrix::hoaDecoderMethodsMap().size(), std::size(methods));
    for (const NameCase& c : methods)
        EXPECT_EQ(HOADecodingMatrix::GetDecoderMethod(c.name), c.value) << c.name;
    // An unknown method name falls back to EnergyPreserving, the default reported below, not to
    // value 0. "Projection" is unknown only because of its capital letter.
    EXPECT_EQ(HOADecodingMatrix::GetDecoderMethod("Projection"), HOADecodingMatrix::EnergyPreserving);

    // Out-of-range values are named as the defaults: type 7 as "basic" and method 5 as
    // "energypreserving".
    EXPECT_STREQ(HOADecodingMatrix::GetHOADecoderTypeName(static_cast<HOADecodingMatrix::HOADecoderType>(7)).C_Str(),
                 "basic");
    EXPECT_STREQ(HOADecodingMatrix::GetHOADecoderTypeName(HOADecodingMatrix::MaxReInPhase).C_Str(), "maxreinphase");
    EXPECT_STREQ(HOADecodingMatrix::GetDecoderMethodName(static_cast<HOADecodingMatrix::DecoderMethod>(5)).C_Str(),
                 "energypreserving");
    EXPECT_STREQ(HOADecodingMatrix::GetDecoderMethodName(HOADecodingMatrix::PseudoInverse).C_Str(), "pseudoinverse");
    // As with the decoder types, the listings give one canonical name per value, in value order,
    // joined by the separator passed in.
    EXPECT_STREQ(HOADecodingMatrix::GetListOfAvailableDecoderType(" ").C_Str(),
                 "basic inphase maxre basicmaxre maxreinphase inphasemaxre");
    EXPECT_STREQ(HOADecodingMatrix::GetListOfAvailableDecoderMethod(",").C_Str(),
                 "projection,pseudoinverse,energypreserving");
    EXPECT_STREQ(HOADecodingMatrix::GetDefaultDecoderType().C_Str(), "basic");
    EXPECT_STREQ(HOADecodingMatrix::GetDefaultDecoderMethod().C_Str(), "energypreserving");
}

// Overrides the three value-form setters to record what they receive, so the test can see which
// value each name-form setter of Decoder passes on. The using declarations bring Decoder's other
// overloads of these names into scope, because declaring an override would otherwise hide the
// string forms and the calls in the test would not compile.
class RecordingDecoder : public NullDecoder
{
public:
    RecordingDecoder() : NullDecoder(2, 2) {}
    using Decoder::SetDecoderMethod;
    using Decoder::SetDecoderType;
    using Decoder::SetDecodingNormalization;
    void SetDecodingNormalization(const velomdsp::SphericalHarmonic::Normalization& n) override { normalization = n; }
    void SetDecoderMethod(const HOADecodingMatrix::DecoderMethod& m) override { method = m; }
    void SetDecoderType(const HOADecodingMatrix::HOADecoderType& t) override { type = t; }
    // A field still at -1 shows that its setter was never reached, because -1 is outside every
    // enum range checked here.
    int normalization = -1;
    int method = -1;
    int type = -1;
};

// Each name-form setter looks its name up and calls the value form. An unknown name gives that
// setting's default: EnergyPreserving, Basic or SN3D.
TEST(DecoderFacade, NameFormsCallTheValueForms)
{
    RecordingDecoder d;
    // "modematching" is a synonym that maps to PseudoInverse (value 1).
    d.SetDecoderMethod(velomdsp::String("modematching"));
    EXPECT_EQ(d.method, HOADecodingMatrix::PseudoInverse);
    d.SetDecoderMethod(velomdsp::String("nothing"));
    EXPECT_EQ(d.method, HOADecodingMatrix::EnergyPreserving);
    d.SetDecoderType(velomdsp::String("InPhase"));
    EXPECT_EQ(d.type, HOADecodingMatrix::InPhase);
    d.SetDecoderType(velomdsp::String("nothing"));
    EXPECT_EQ(d.type, HOADecodingMatrix::Basic);
    d.SetDecodingNormalization(velomdsp::String("FuMa"));
    EXPECT_EQ(d.normalization, velomdsp::SphericalHarmonic::FuMa);
    d.SetDecodingNormalization(velomdsp::String("nothing"));
    EXPECT_EQ(d.normalization, velomdsp::SphericalHarmonic::SN3D);
}

TEST(DecoderFacade, DefaultsAndDescriptions)
{
    // Three inputs and two outputs. The defaults of the base class are checked: a single info
    // line, and false from both file operations when the path does not exist.
    NullDecoder d(3, 2);
    velomdsp::StringArray lines;
    d.PrintInfos(lines);
    ASSERT_EQ(lines.Size(), 1u);
    EXPECT_STREQ(lines[0].C_Str(), "no info available for this type of decoding");
    EXPECT_FALSE(d.LoadFromFile(velomdsp::File(velomdsp::String("/nonexistent"))));
    EXPECT_FALSE(d.SaveDecoderMatrixAsMatFile(velomdsp::File(velomdsp::String("/nonexistent"))));
    // Descriptions count from 1, so index 0 is "input #1". An input index outside 0 to 2,
    // including -1, gives the empty string.
    EXPECT_STREQ(d.GetInputDescription(0).C_Str(), "input #1");
    EXPECT_STREQ(d.GetInputDescription(2).C_Str(), "input #3");
    EXPECT_STREQ(d.GetInputDescription(3).C_Str(), "");
    EXPECT_STREQ(d.GetInputDescription(-1).C_Str(), "");
    EXPECT_STREQ(d.GetOutputDescription(1).C_Str(), "speaker #2");
    // The index equal to the output count is described as "dumpout".
    EXPECT_STREQ(d.GetOutputDescription(2).C_Str(), "dumpout");
}

/// Every factory result passes the pan channels through for now: input i to output i.
void expectPassThrough(Decoder& d)
{
    // Shared check for the factory tests: the decoder is configured, then fed noise, and every
    // output is compared with the input of the same index.
    const unsigned long n = 48;
    d.Configure(44100.0f, 64, true);
    Channels in(d.GetNumInputs(), n);
    in.Noise(9);
    Channels out(d.GetNumOutputs(), n);
    // The outputs are prefilled with 5, so an output left untouched is caught. Every output past
    // the inputs must actively be written to zero.
    out.Fill(5.0f);
    d.Process(out.out(), in.in(), n);
    // Output j must equal input j where j is below the input count and must be zero otherwise, and
    // surplus inputs are dropped. For example, 3 inputs into 5 outputs leaves outputs 3 and 4
    // silent.
    for (unsigned j = 0; j < d.GetNumOutputs(); ++j)
        for (unsigned long t = 0; t < n; ++t)
            ASSERT_EQ(out.data[j][t], j < d.GetNumInputs() ? in.data[j][t] : 0.0f) << "output " << j;
}

TEST(DecoderFactory, EveryTypeGivesADecoderWithTheAskedCounts)
{
    // Not yet: every decoder class but the pass-through one; each row gives a NullDecoder.
    struct Case
    {
        unsigned in;
        unsigned out;
        int type;
        int subtype;
    };
    // The matrix surround and UHJ converters are in matrix_decoders_test.cpp, the Ambisonics
    // decoders (types 2, 4, 5, 10) in ambisonics_test.cpp.
    const Case cases[] = {{2, 2, 1, 9}, {3, 2, 3, 1}, {3, 3, 6, 1},
                          {3, 5, 7, 1}, {2, 4, 0, 1}, {4, 2, 12, 1}, {0, 3, 2, 1},
                          {3, 0, 0, 1}, {5, 3, 4, 1}, {15, 8, 5, 1}, {9, 3, 10, 1}};
    // Every row, including an unknown type (12), transaural with subtype 9, and zero inputs or
    // zero outputs, must give a NullDecoder with exactly the counts asked for.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.in << " x " << c.out << " type " << c.type << " subtype " << c.subtype);
        std::unique_ptr<Decoder> d(Decoder::Create(c.in, c.out, static_cast<Decoder::Type>(c.type),
                                                   static_cast<Decoder::SubType>(c.subtype)));
        // Create must return an object even for unknown types and zero counts, because the checks
        // that follow dereference it.
        ASSERT_NE(d, nullptr);
        const auto& decoder = *d;
        // typeid applied to a reference to a polymorphic object gives its dynamic type, so a
        // subclass of NullDecoder would fail this check.
        EXPECT_EQ(typeid(decoder), typeid(NullDecoder));
        EXPECT_EQ(d->GetNumInputs(), c.in);
        EXPECT_EQ(d->GetNumOutputs(), c.out);
        // A position array of 7 entries, matching neither count, must be accepted without
        // disturbing the pass-through that follows.
        d->SetLoudspeakerPositions(velomdsp::Vector<float>(7));
        expectPassThrough(*d);
    }
}

// Trans2Bin builds TransauralToBinaural for 2 or 4 inputs and a NullDecoder for 1. Each transaural
// subtype builds its own canceller class only at 2×2, and other counts fall back to a NullDecoder
// with the counts asked for.
TEST(DecoderFactory, TransauralToBinauralAndTheCancellersOfTheirOwnFiles)
{
    struct Case
    {
        unsigned in;
        unsigned out;
        Decoder::Type type;
        Decoder::SubType subtype;
        // Holding a reference is enough, because the objects that typeid returns last until the
        // program ends.
        const std::type_info& made;
    };
    const Case cases[] = {
        {4, 2, Decoder::Trans2Bin, Decoder::DefaultSubType, typeid(Aurn::TransauralToBinaural)},
        {2, 2, Decoder::Trans2Bin, Decoder::DefaultSubType, typeid(Aurn::TransauralToBinaural)},
        {1, 2, Decoder::Trans2Bin, Decoder::DefaultSubType, typeid(NullDecoder)},
        {2, 2, Decoder::Transaural, Decoder::RecursiveAsymmetric, typeid(Aurn::TransauralDecoderRecursiveAsymmetric)},
        {2, 2, Decoder::Transaural, Decoder::RecursiveSymmetric, typeid(Aurn::TransauralDecoderRecursiveSymmetric)},
        {2, 2, Decoder::Transaural, Decoder::LeastSquares, typeid(Aurn::TransauralDecoderLeastSquares)},
        {2, 2, Decoder::Transaural, Decoder::RecursiveSymmetricBiquads,
         typeid(Aurn::TransauralDecoderRecursiveSymmetricBiquads)},
        {2, 3, Decoder::Transaural, Decoder::LeastSquares, typeid(NullDecoder)},
        {3, 2, Decoder::Transaural, Decoder::RecursiveSymmetricBiquads, typeid(NullDecoder)},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Decoder> d(Decoder::Create(c.in, c.out, c.type, c.subtype));
        const Decoder& decoder = *d;
        EXPECT_EQ(typeid(decoder), c.made) << c.in << " x " << c.out << " type " << c.type << " " << c.subtype;
        EXPECT_EQ(d->GetNumInputs(), c.in);
        EXPECT_EQ(d->GetNumOutputs(), c.out);
    }
}

TEST(DecoderFactory, SupportsConfiguration)
{
    struct Case
    {
        Decoder::Type type;
        unsigned in;
        unsigned out;
        bool supported;
    };
    // The rows sit on both sides of each type's limits. Surround accepts any count from 2 to 4 on
    // both sides and refuses 1 or 5 on either side. BFormat2UHJ accepts 3 or 4 inputs with any
    // tested output count, and Trans2Bin accepts 2 or 8 inputs but not 1. Type 11 is refused.
    const Case cases[] = {
        {Decoder::Null, 4, 4, true},          {Decoder::Null, 4, 2, false},
        {Decoder::Transaural, 2, 2, true},    {Decoder::Transaural, 2, 3, false},
        {Decoder::BFormat, 3, 9, true},       {Decoder::BFormat, 4, 1, true},
        {Decoder::BFormat, 5, 8, false},      {Decoder::MS, 2, 2, true},
        {Decoder::MS, 3, 2, false},           {Decoder::HOA2D, 5, 4, false},
        {Decoder::HOA2D, 5, 5, true},         {Decoder::HOA2D, 3, 3, false},
        {Decoder::HOA2D, 6, 8, false},        {Decoder::HOA3D, 1, 4, true},
        {Decoder::HOA3D, 16, 4, true},        {Decoder::HOA3D, 15, 8, false},
        {Decoder::HOA3D, 4, 3, false},        {Decoder::VirtualHOA3D, 9, 4, true},
        {Decoder::VirtualHOA3D, 9, 3, false}, {Decoder::Surround, 2, 3, true},
        {Decoder::Surround, 2, 4, true},      {Decoder::Surround, 3, 2, true},
        {Decoder::Surround, 3, 4, true},      {Decoder::Surround, 4, 2, true},
        {Decoder::Surround, 4, 3, true},      {Decoder::Surround, 3, 3, true}, // passed through by the factory
        {Decoder::Surround, 2, 2, true},      {Decoder::Surround, 4, 4, true},
        {Decoder::Surround, 4, 5, false},     {Decoder::Surround, 1, 2, false},
        {Decoder::Surround, 5, 2, false},     {Decoder::Surround, 2, 1, false},
        {Decoder::BFormat2UHJ, 3, 2, true},   {Decoder::BFormat2UHJ, 4, 2, true},
        {Decoder::BFormat2UHJ, 3, 3, true},   {Decoder::BFormat2UHJ, 4, 3, true},
        {Decoder::BFormat2UHJ, 4, 4, true},   {Decoder::BFormat2UHJ, 3, 4, true}, // the outputs are not tested
        {Decoder::BFormat2UHJ, 4, 5, true},   {Decoder::BFormat2UHJ, 3, 1, true},
        {Decoder::BFormat2UHJ, 2, 2, false},  {Decoder::BFormat2UHJ, 5, 2, false},
        {Decoder::UHJ2BFormat, 4, 2, false},  {Decoder::UHJ2BFormat, 3, 4, false},
        {Decoder::UHJ2BFormat, 2, 3, true},   {Decoder::UHJ2BFormat, 3, 3, true},
        {Decoder::UHJ2BFormat, 4, 3, true},   {Decoder::UHJ2BFormat, 4, 4, true},
        {Decoder::UHJ2BFormat, 2, 4, false},  {Decoder::Trans2Bin, 2, 2, true},
        {Decoder::Trans2Bin, 8, 2, true},     {Decoder::Trans2Bin, 1, 2, false},
        {static_cast<Decoder::Type>(11), 2, 2, false},
    };
    // The failure message names the type through GetTypeName, so a row with an unknown type prints
    // "null".
    for (const Case& c : cases)
        EXPECT_EQ(Decoder::SupportsConfiguration(c.type, c.in, c.out), c.supported)
            << Decoder::GetTypeName(c.type) << " " << c.in << " x " << c.out;
}

// The count test and the factory are independent: accepted counts that no class of the type
// converts are built as the pass-through, which carries the first min(in, out) channels.
TEST(DecoderFactory, AcceptedCountsWithoutAConverterPassThrough)
{
    struct Case
    {
        Decoder::Type type;
        unsigned in;
        unsigned out;
    };
    const Case cases[] = {
        {Decoder::Surround, 3, 3},    {Decoder::Surround, 2, 2},    {Decoder::Surround, 4, 4},
        {Decoder::BFormat2UHJ, 3, 4}, {Decoder::BFormat2UHJ, 4, 5}, {Decoder::BFormat2UHJ, 3, 1},
        {Decoder::BFormat2UHJ, 4, 8},
    };
    // Each row passes SupportsConfiguration, yet Create still returns a NullDecoder with the asked
    // counts. BFormat2UHJ at 4×8 is not in the table above, so the assert also widens what is
    // checked as accepted.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << Decoder::GetTypeName(c.type).C_Str() << " " << c.in << " x " << c.out);
        ASSERT_TRUE(Decoder::SupportsConfiguration(c.type, c.in, c.out));
        // Only DefaultSubType is asked for here, so no subtype can account for the class that gets
        // built.
        std::unique_ptr<Decoder> d(Decoder::Create(c.in, c.out, c.type, Decoder::DefaultSubType));
        const Decoder& decoder = *d;
        EXPECT_EQ(typeid(decoder), typeid(NullDecoder));
        EXPECT_EQ(d->GetNumInputs(), c.in);
        EXPECT_EQ(d->GetNumOutputs(), c.out);
    }
}

} // namespace

} // namespace decoder_facade_test
