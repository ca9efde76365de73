/*
 * Implements the decoders' vocabulary, their factory and the defaults of the base class. Names
 * become types through a static map that accepts aliases and case variants, while TypeNames keeps
 * one canonical name per type in enum order for the reverse direction. Create dispatches on the
 * type (and, for transaural, on the subtype) to the per-class creators, and falls back to a
 * pass-through NullDecoder both for types with no class and when construction throws. The optional
 * operations of the base are no-ops or refusals for subclasses to override; each name setter
 * converts its name and calls the value form, so a subclass need override only the value form.
 */
#include "decoder/AurnDecoder.h"

#include "hrtf/AurnHrtf.h"

namespace Aurn
{

namespace
{
// The order must follow the Type values 0 to 10, because GetTypeName indexes this array by the
// enum value; for example BFormat2UHJ = 7 reads "bformat2uhj".
const char* const TypeNames[Decoder::NumTypes] = {"null",     "transaural",  "bformat",     "ms",
                                                  "hoa2d",    "hoa3d",       "surround",    "bformat2uhj",
                                                  "uhj2bformat", "trans2bin", "virtualhoa3d"};

// Whether n is a complete set of components for some order in two dimensions, as SphericalHarmonic
// counts them.
bool isValid2D(unsigned n)
{
    return velomdsp::SphericalHarmonic::IsValidNumberOfComponents(n, 2);
}

bool isValid3D(unsigned n)
{
    return velomdsp::SphericalHarmonic::IsValidNumberOfComponents(n, 3);
}
} // namespace

// Vocabulary -------------------------------------------------------------------------------------

const std::map<velomdsp::String, Decoder::Type>& Decoder::decoderTypeMap()
{
    // A function-local static, built once on the first call (the language makes that first
    // initialization thread-safe). Several names share one type, so the reverse lookup uses
    // TypeNames instead.
    static const std::map<velomdsp::String, Type> map = {
        {"null", Null},
        {"passthrough", Null},
        {"bypass", Null},
        {"transaural", Transaural},
        {"trans", Transaural},
        {"bformat", BFormat},
        {"ms", MS},
        {"MS", MS},
        {"hoa2d", HOA2D},
        {"hoa2D", HOA2D},
        {"hoa3d", HOA3D},
        {"hoa3D", HOA3D},
        {"hoa", HOA3D},
        {"ambisonic", HOA3D},
        {"surround", Surround},
        {"bformat2uhj", BFormat2UHJ},
        {"uhj2bformat", UHJ2BFormat},
        {"trans2bin", Trans2Bin},
        {"virtualhoa3d", VirtualHOA3D},
    };
    return map;
}

const std::map<velomdsp::String, Decoder::SubType>& Decoder::decoderSubTypeMap()
{
    // The empty name maps to NullSubType, which createTransaural treats as the shuffler-symmetric
    // canceller.
    static const std::map<velomdsp::String, SubType> map = {
        {"null", NullSubType},
        {"", NullSubType},
        {"shufflersymmetric", ShufflerSymmetric},
        {"shufflerSymmetric", ShufflerSymmetric},
        {"shufflerasymmetric", ShufflerAsymmetric},
        {"shufflerAsymmetric", ShufflerAsymmetric},
        {"recursiveasymmetric", RecursiveAsymmetric},
        {"recursiveAsymmetric", RecursiveAsymmetric},
        {"recursivesymmetric", RecursiveSymmetric},
        {"recursiveSymmetric", RecursiveSymmetric},
        {"feedforwardasymmetric", FeedforwardAsymmetric},
        {"feedforwardAsymmetric", FeedforwardAsymmetric},
        {"feedforwardsymmetric", FeedforwardSymmetric},
        {"feedforwardSymmetric", FeedforwardSymmetric},
        {"leastsquares", LeastSquares},
        {"leastSquares", LeastSquares},
        {"recursivesymmetricbiquads", RecursiveSymmetricBiquads},
        {"recursiveSymmetricBiquads", RecursiveSymmetricBiquads},
    };
    return map;
}

Decoder::Type Decoder::GetType(const velomdsp::String& name)
{
    const auto& map = decoderTypeMap();
    const auto found = map.find(name);
    // An unknown name gives Null, so a decoder created from it passes signals through.
    return found == map.end() ? Null : found->second;
}

velomdsp::String Decoder::GetTypeName(Type type)
{
    // The range test keeps a value cast from an out-of-range int from indexing past TypeNames;
    // Null itself also returns "null".
    if (type < Transaural || type > VirtualHOA3D)
        return TypeNames[Null];
    return TypeNames[type];
}

void Decoder::GetListOfAvailableDecoderType(velomdsp::StringArray& names)
{
    names.Clear();
    // The array holds NumTypes names, "null" included.
    for (const char* name : TypeNames)
        names.PushBack(name);
}

velomdsp::String Decoder::GetListOfAvailableDecoderType(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfAvailableDecoderType(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

// Factory ----------------------------------------------------------------------------------------

namespace
{
Decoder* createTransaural(unsigned in, unsigned out, Decoder::SubType subType)
{
    using namespace DecoderClasses;
    switch (subType)
    {
    // NullSubType falls through to the shuffler-symmetric creator, the same canceller as
    // DefaultSubType.
    case Decoder::NullSubType:
    case Decoder::ShufflerSymmetric: return CreateTransauralDecoderShufflerSymmetric(in, out);
    case Decoder::ShufflerAsymmetric: return CreateTransauralDecoderShufflerAsymmetric(in, out);
    case Decoder::RecursiveAsymmetric: return CreateTransauralDecoderRecursiveAsymmetric(in, out);
    case Decoder::RecursiveSymmetric: return CreateTransauralDecoderRecursiveSymmetric(in, out);
    case Decoder::FeedforwardAsymmetric: return CreateTransauralDecoderFeedforwardAsymmetric(in, out);
    case Decoder::FeedforwardSymmetric: return CreateTransauralDecoderFeedforwardSymmetric(in, out);
    case Decoder::LeastSquares: return CreateTransauralDecoderLeastSquares(in, out);
    case Decoder::RecursiveSymmetricBiquads: return CreateTransauralDecoderRecursiveSymmetricBiquads(in, out);
    }
    // Reached only for subtype values outside the enum.
    return new NullDecoder(in, out);
}

Decoder* createSurround(unsigned in, unsigned out)
{
    using namespace DecoderClasses;
    // Only these six unequal count pairs have a converter; equal counts and anything else fall to
    // the pass-through below.
    if (in == 2 && out == 3)
        return CreateLtRt2LRSDecoder(in, out);
    if (in == 2 && out == 4)
        return CreateLtRt2LCRSDecoder(in, out);
    if (in == 3 && out == 2)
        return CreateLRS2LtRtDecoder(in, out);
    if (in == 3 && out == 4)
        return CreateLRS2LCRSDecoder(in, out);
    if (in == 4 && out == 2)
        return CreateLCRS2LtRtDecoder(in, out);
    if (in == 4 && out == 3)
        return CreateLCRS2LRSDecoder(in, out);
    return new NullDecoder(in, out);
}

Decoder* createByType(unsigned in, unsigned out, Decoder::Type type, Decoder::SubType subType)
{
    using namespace DecoderClasses;
    switch (type)
    {
    case Decoder::Transaural: return createTransaural(in, out, subType);
    case Decoder::BFormat: return CreateAmbisonicDecoder(in, out);
    case Decoder::MS: return CreateMSDecoder(in, out);
    case Decoder::HOA2D: return CreateHOA2DDecoder(in, out);
    case Decoder::HOA3D: return CreateHOA3DDecoder(in, out);
    case Decoder::Surround: return createSurround(in, out);
    case Decoder::BFormat2UHJ: return CreateBformat2UHJDecoder(in, out);
    case Decoder::UHJ2BFormat: return CreateUHJ2BformatDecoder(in, out);
    case Decoder::Trans2Bin: return CreateTransauralToBinaural(in, out);
    case Decoder::VirtualHOA3D: return CreateVirtualAmbisonicDecoding(in, out);
    // Null, and type values outside the enum, both reach the pass-through below.
    case Decoder::Null: break;
    }
    return new NullDecoder(in, out);
}
} // namespace

Decoder* Decoder::Create(unsigned numInputs, unsigned numOutputs, const Type& type, const SubType& subType)
{
    // The creators and constructors may throw; catching everything keeps the promise that Create
    // never returns null.
    try
    {
        return createByType(numInputs, numOutputs, type, subType);
    }
    catch (...)
    {
        // The exception has written its report; the caller gets a pass-through decoder.
        return new NullDecoder(numInputs, numOutputs);
    }
}

bool Decoder::SupportsConfiguration(const Type& type, unsigned in, unsigned out)
{
    switch (type)
    {
    case Null: return in == out;
    case Transaural:
    case MS: return in == 2 && out == 2;
    // Only the input count is tested; any output count is accepted.
    case BFormat: return in == 3 || in == 4;
    // Needs at least 4 outputs, no fewer outputs than inputs, and a complete 2-D component set.
    case HOA2D: return out >= 4 && out >= in && isValid2D(in);
    case HOA3D:
    // Unlike HOA2D, the output count may be below the input count as long as it is at least 4.
    case VirtualHOA3D: return out >= 4 && isValid3D(in);
    // Equal counts pass the test and are passed through: the factory has no converter for them.
    case Surround: return in >= 2 && in <= 4 && out >= 2 && out <= 4;
    // Output counts the encoder does not make are passed through by the factory.
    case BFormat2UHJ: return in == 3 || in == 4;
    // Two or three inputs give 3 outputs; four inputs give 3 or 4.
    case UHJ2BFormat: return ((in == 2 || in == 3) && out == 3) || (in == 4 && (out == 3 || out == 4));
    case Trans2Bin: return in >= 2 && out == 2;
    }
    // Reached only for a type value outside the enum.
    return false;
}

bool Decoder::TakesFeeds(const Type& type)
{
    return type == Surround || type == UHJ2BFormat || type == Trans2Bin;
}

// The facade -------------------------------------------------------------------------------------

Decoder::Decoder(unsigned numInputs, unsigned numOutputs) : velomdsp::SignalProcessing(numInputs, numOutputs) {}

Decoder::~Decoder() = default;

velomdsp::String Decoder::GetInputDescription(int index) const
{
    // The sign is tested before the unsigned cast so a negative index cannot wrap to a large one;
    // index 0 gives "input #1".
    if (index < 0 || static_cast<unsigned>(index) >= numInputs)
        return "";
    return velomdsp::String("input #") + static_cast<unsigned>(index + 1);
}

velomdsp::String Decoder::GetOutputDescription(int index) const
{
    if (index < 0 || static_cast<unsigned>(index) >= numOutputs)
        return "dumpout";
    return velomdsp::String("speaker #") + static_cast<unsigned>(index + 1);
}

void Decoder::SetLoudspeakerPositions(const velomdsp::Vector<float>& xyz)
{
    // The flat list is turned into positions and handed to the pure virtual layout form, so each
    // subclass overrides one form only.
    SetLoudspeakerPositions(velomdsp::CartesianArray::FromXYZArray(xyz));
}

void Decoder::PrintInfos(velomdsp::StringArray& lines) const
{
    lines.Clear();
    // Cleared first so the caller's list holds this single line.
    lines.PushBack("no info available for this type of decoding");
}

// Only decoders with a decoding matrix override this and the other setters below.
void Decoder::SetDecodingNormalization(const velomdsp::SphericalHarmonic::Normalization&) {}

void Decoder::SetDecodingNormalization(const velomdsp::String& name)
{
    SetDecodingNormalization(velomdsp::SphericalHarmonic::GetNormalization(name));
}

void Decoder::SetDecoderMethod(const HOADecodingMatrix::DecoderMethod&) {}

void Decoder::SetDecoderMethod(const velomdsp::String& name)
{
    SetDecoderMethod(HOADecodingMatrix::GetDecoderMethod(name));
}

void Decoder::SetDecoderType(const HOADecodingMatrix::HOADecoderType&) {}

void Decoder::SetDecoderType(const velomdsp::String& name)
{
    SetDecoderType(HOADecodingMatrix::GetHOADecoderType(name));
}

void Decoder::SetDecoderCrossover(float) {}

bool Decoder::SaveDecoderMatrixAsMatFile(const velomdsp::File&) const
{
    return false;
}

bool Decoder::LoadFromFile(const velomdsp::File& file)
{
    std::unique_ptr<HrtfData> set = ReadFilterSet(file);
    // InstallFilterSet runs only when reading produced a set, so with the base ReadFilterSet this
    // returns false.
    return set != nullptr && InstallFilterSet(set);
}

std::unique_ptr<HrtfData> Decoder::ReadFilterSet(const velomdsp::File&) const
{
    return nullptr;
}

bool Decoder::InstallFilterSet(std::unique_ptr<HrtfData>&)
{
    return false;
}

// The pass-through decoder -----------------------------------------------------------------------

NullDecoder::NullDecoder(unsigned numInputs, unsigned numOutputs) : Decoder(numInputs, numOutputs) {}

NullDecoder::~NullDecoder() = default;

void NullDecoder::Process(float** out, const float** in, unsigned long n)
{
    Bypass(out, in, n);
}

// Positions are ignored: the pass-through has no layout to compute.
void NullDecoder::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

} // namespace Aurn
