/*
 * Holds the panners' name vocabulary, the factory that turns a type and subtype into a concrete
 * panner, the base class's default behaviour and the silent NullPanning. A request by name is
 * resolved through the name maps to enum values, then build and createByType pick a creator in
 * PanClasses. Create catches any failure and falls back to a NullPanning, then stamps the type and
 * subtype onto whatever it returns. Most base setters are no-ops, so each panner overrides only
 * what it supports and other calls are ignored. The string overloads resolve a name and forward to
 * the virtual value overload, so overriding the value form covers both.
 */
#include "pan/AurnPan.h"

#include <cmath>
#include <memory>

#include "math/VelomDspArray.h"
#include "pan/AurnPanFactory.h"
#include "pan/AurnPanOSCReceiver.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{
// Unit reported by every exception thrown in this file.
const char* const UnitName = "AurnPan";

// Indexed by Type value, so the order must match the enum exactly: 23 entries (NumTypes), with
// "null" at index 22 (Null). GetTypeName and GetListOfAvailablePanType read it directly.
const char* const TypeNames[Pan::NumTypes] = {
    "binaural", "xy",      "ms",     "ab",      "surround", "panr",     "angular",  "vbap2d",
    "vbip2d",   "vbap",    "vbip",   "dbap",    "dbap3d",   "bformat",  "hoa2d",    "hoa3d",
    "vdbap",    "nfchoa2d", "nfchoa3d", "spcap", "knn",      "subwoofers", "null"};

// Indexed by SubType value: eight entries, Direct (0) to Continuous (7).
const char* const SubTypeNames[] = {"direct",        "early",       "diffuse",
                                    "nearfield",     "sphericalharmonics", "sphericalheadmodel",
                                    "snowmanmodel",  "continuous"};
} // namespace

// Vocabulary -------------------------------------------------------------------------------------

const std::map<velomdsp::String, Pan::Type>& Pan::panTypeMap()
{
    // Lookups are exact and case-sensitive, so only the spellings listed here are accepted;
    // "Hoa3d", for example, is not found and gives Null. Several aliases share one type: "hoa" and
    // "ambisonic" give HOA3D, "dbap2d" gives Dbap, "lfe" gives Subwoofers. As a function-local
    // static, the map is built once on first use.
    static const std::map<velomdsp::String, Type> map = {
        {"binaural", Binaural},   {"Binaural", Binaural},   {"xy", XY},
        {"XY", XY},               {"ms", MS},               {"MS", MS},
        {"ab", AB},               {"AB", AB},               {"surround", Surround},
        {"panr", Panr},           {"angular", Angular},     {"vbap2d", Vbap2D},
        {"vbap2D", Vbap2D},       {"vbip2d", Vbip2D},       {"vbip2D", Vbip2D},
        {"vbap", Vbap},           {"VBAP", Vbap},           {"vbap3d", Vbap},
        {"vbap3D", Vbap},         {"vbip", Vbip},           {"VBIP", Vbip},
        {"vbip3d", Vbip},         {"vbip3D", Vbip},         {"dbap", Dbap},
        {"DBAP", Dbap},           {"dbap2d", Dbap},         {"dbap2D", Dbap},
        {"dbap3d", Dbap3D},       {"dbap3D", Dbap3D},       {"bformat", BFormat},
        {"b-format", BFormat},    {"B-format", BFormat},    {"B-Format", BFormat},
        {"hoa2d", HOA2D},         {"HOA2D", HOA2D},         {"hoa2D", HOA2D},
        {"hoa3d", HOA3D},         {"HOA3D", HOA3D},         {"hoa3D", HOA3D},
        {"hoa", HOA3D},           {"ambisonic", HOA3D},     {"vdbap", VDbap},
        {"nfchoa2d", NFCHOA2D},   {"nfchoa2D", NFCHOA2D},   {"nfchoa3d", NFCHOA3D},
        {"NFCHOA", NFCHOA3D},     {"NFC-HOA", NFCHOA3D},    {"nfchoa", NFCHOA3D},
        {"nfc-hoa", NFCHOA3D},    {"nfchoa3D", NFCHOA3D},   {"spcap", SPCAP},
        {"knn", KNN},             {"KNN", KNN},             {"subwoofers", Subwoofers},
        {"subwoofer", Subwoofers}, {"lfe", Subwoofers},     {"LFE", Subwoofers},
    };
    return map;
}

const std::map<velomdsp::String, Pan::SubType>& Pan::panSubTypeMap()
{
    // "sh" and "snowman" are short aliases. Lookup is exact, as for the type map.
    static const std::map<velomdsp::String, SubType> map = {
        {"direct", Direct},
        {"early", Early},
        {"diffuse", Diffuse},
        {"nearfield", Nearfield},
        {"sphericalharmonics", SphericalHarmonics},
        {"sh", SphericalHarmonics},
        {"sphericalheadmodel", SphericalHeadModel},
        {"snowmanmodel", SnowmanModel},
        {"snowman", SnowmanModel},
        {"continuous", Continuous},
    };
    return map;
}

const std::map<velomdsp::String, Pan::SpreadingMode>& Pan::spreadTypeMap()
{
    // "xyz" is an alias of directional.
    static const std::map<velomdsp::String, SpreadingMode> map = {
        {"omni", Omni},
        {"xyz", Directional},
        {"directional", Directional},
    };
    return map;
}

Pan::Type Pan::GetType(const velomdsp::String& name)
{
    const auto& map = panTypeMap();
    const auto found = map.find(name);
    // An unknown name gives Null, which Create turns into a NullPanning.
    return found == map.end() ? Null : found->second;
}

Pan::SubType Pan::GetSubType(const velomdsp::String& name)
{
    const auto& map = panSubTypeMap();
    const auto found = map.find(name);
    // An unknown subtype name falls back to Direct, so the direct variant of the type is built
    // rather than failing.
    return found == map.end() ? DefaultSubType : found->second;
}

Pan::SpreadingMode Pan::GetSpreadMode(const velomdsp::String& name)
{
    const auto& map = spreadTypeMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultSpreadingMode : found->second;
}

velomdsp::String Pan::GetTypeName(const Type& t)
{
    // Bounds check against the enum, so a value cast from an out-of-range int (say 40) gives
    // "null" instead of reading past the table. Null itself also lands here and gives the same
    // name.
    if (t < Binaural || t > Subwoofers)
        return TypeNames[Null];
    return TypeNames[t];
}

velomdsp::String Pan::GetSubTypeName(const SubType& s)
{
    // Same guard for the eight subtype names.
    if (s < Direct || s > Continuous)
        return "null";
    return SubTypeNames[s];
}

velomdsp::String Pan::GetSpreadModeName(const SpreadingMode& mode)
{
    switch (mode)
    {
    case Omni: return "omni";
    case Directional: return "directional";
    }
    // Reached only for a value outside the enum. The recursion ends at once because the default,
    // Omni, is handled in the switch.
    return GetSpreadModeName(DefaultSpreadingMode);
}

void Pan::GetListOfAvailablePanType(velomdsp::StringArray& names)
{
    names.Clear();
    // Clearing and then resizing leaves exactly NumTypes entries, the last being "null".
    names.Resize(NumTypes);
    for (unsigned t = 0; t < NumTypes; ++t)
        names[t] = TypeNames[t];
}

velomdsp::String Pan::GetListOfAvailablePanType(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfAvailablePanType(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

bool Pan::IsAmbisonicPanningType(const Type& t)
{
    // BFormat (first order) counts as ambisonic alongside the HOA and near-field HOA types.
    return t == BFormat || t == HOA2D || t == HOA3D || t == NFCHOA2D || t == NFCHOA3D;
}

bool Pan::IsBinauralPanningType(const Type& t)
{
    return t == Binaural;
}

bool Pan::SupportsConfiguration(const Type& t, unsigned numSpeakers)
{
    const unsigned n = numSpeakers;
    switch (t)
    {
    case Binaural:
    case XY:
    case MS:
    case AB: return n == 2;
    case Surround:
    case BFormat: return n == 3 || n == 4;
    // Panr serves 4 to 8 loudspeakers, or exactly 12.
    case Panr: return (n >= 4 && n <= 8) || n == 12;
    case Angular:
    case SPCAP:
    case Subwoofers: return n >= 1;
    case Vbap2D:
    case Vbip2D:
    case KNN: return n >= 2;
    case Vbap:
    case Vbip:
    case Dbap:
    case Dbap3D:
    case VDbap: return n >= 3;
    case HOA2D: return velomdsp::SphericalHarmonic::IsValidNumberOfComponents(n, 2);
    case HOA3D: return velomdsp::SphericalHarmonic::IsValidNumberOfComponents(n, 3);
    // The near-field filters exist for orders up to 40 only.
    case NFCHOA2D:
        // A 2-D count must be 2N + 1 with N at most 40: 81 channels (order 40) passes, 83 (order
        // 41) fails.
        return velomdsp::SphericalHarmonic::IsValidNumberOfComponents(n, 2) &&
               velomdsp::SphericalHarmonic::NumberOfComponentsToOrder(n, 2) <= 40;
    case NFCHOA3D:
        // A 3-D count must be (N + 1)^2 with N at most 40: 1681 = 41^2 (order 40) passes, 1764 =
        // 42^2 (order 41) fails.
        return velomdsp::SphericalHarmonic::IsValidNumberOfComponents(n, 3) &&
               velomdsp::SphericalHarmonic::NumberOfComponentsToOrder(n, 3) <= 40;
    case Null: return false;
    }
    // Reached only for a value outside the enum.
    return false;
}

// Factory ----------------------------------------------------------------------------------------

namespace
{
// Maps each type to its creator. Only Binaural looks at the subtype; every other type ignores it
// here. Null gets a NullPanning.
Pan* createByType(unsigned numInputs, unsigned numOutputs, Pan::Type type, Pan::SubType subType)
{
    using namespace PanClasses;
    switch (type)
    {
    case Pan::Binaural:
        switch (subType)
        {
        case Pan::Early: return CreateBinauralPanningITD(numInputs, numOutputs);
        case Pan::Diffuse: return CreateBinauralPanningIACC(numInputs, numOutputs);
        case Pan::Nearfield: return CreateBinauralPanningNearfield(numInputs, numOutputs);
        case Pan::SphericalHarmonics: return CreateBinauralPanningSphericalHarmonics(numInputs, numOutputs);
        case Pan::SphericalHeadModel: return CreateBinauralPanningSphericalHeadModel(numInputs, numOutputs);
        case Pan::SnowmanModel: return CreateBinauralPanningSnowmanModel(numInputs, numOutputs);
        case Pan::Continuous: return CreateBinauralPanningContinuous(numInputs, numOutputs);
        // Direct, and any subtype not listed, gives the direct binaural panner.
        default: return CreateBinauralPanningDirect(numInputs, numOutputs);
        }
    case Pan::XY: return CreateStereoXYPanning(numInputs, numOutputs);
    case Pan::MS: return CreateStereoMSPanning(numInputs, numOutputs);
    case Pan::AB: return CreateStereoABPanning(numInputs, numOutputs);
    case Pan::Surround: return CreateSurroundPanning(numInputs, numOutputs);
    case Pan::Panr: return CreateRecursivePanning(numInputs, numOutputs);
    case Pan::Angular: return CreateAngularPanning(numInputs, numOutputs);
    case Pan::Vbap2D: return CreateVbap2DPanning(numInputs, numOutputs);
    case Pan::Vbip2D: return CreateVbip2DPanning(numInputs, numOutputs);
    case Pan::Vbap: return CreateVbapPanning(numInputs, numOutputs);
    case Pan::Vbip: return CreateVbipPanning(numInputs, numOutputs);
    case Pan::Dbap: return CreateDbapPanning2D(numInputs, numOutputs);
    case Pan::Dbap3D: return CreateDbapPanning3D(numInputs, numOutputs);
    case Pan::BFormat: return CreateAmbisonicPanning(numInputs, numOutputs);
    case Pan::HOA2D: return CreateHOA2DPanning(numInputs, numOutputs);
    case Pan::HOA3D: return CreateHOA3DPanning(numInputs, numOutputs);
    case Pan::VDbap: return CreateVDbapPanning(numInputs, numOutputs);
    case Pan::NFCHOA2D: return CreateNFCHOAPanning2D(numInputs, numOutputs);
    case Pan::NFCHOA3D: return CreateNFCHOAPanning3D(numInputs, numOutputs);
    case Pan::SPCAP: return CreateSPCAmplitudePanning(numInputs, numOutputs);
    case Pan::KNN: return CreateKnnPanning(numInputs, numOutputs);
    case Pan::Subwoofers: return CreateSubwoofersPanning(numInputs, numOutputs);
    case Pan::Null: break;
    }
    // Reached for Null and for any value outside the enum.
    return new NullPanning(numInputs, numOutputs);
}

// The zero-input check runs first, so a diffuse request without sources is still silent. The
// diffuse check then applies to every type except Binaural, including Null: Create(2, 8, Null,
// Diffuse) yields a reverberation panner.
Pan* build(unsigned numInputs, unsigned numOutputs, Pan::Type type, Pan::SubType subType)
{
    // A panner without sources can only be silent.
    if (numInputs == 0)
        return new NullPanning(numInputs, numOutputs);
    // The diffuse role of every type but binaural is the reverberation panner.
    if (subType == Pan::Diffuse && type != Pan::Binaural)
        return PanClasses::CreateReverbPanning(numInputs, numOutputs);
    return createByType(numInputs, numOutputs, type, subType);
}
} // namespace

Pan* Pan::Create(unsigned numInputs, unsigned numOutputs, const Type& type, const SubType& subType)
{
    Pan* panner = nullptr;
    // Any exception from a creator or constructor, whatever its type, ends here rather than
    // reaching the caller.
    try
    {
        panner = build(numInputs, numOutputs, type, subType);
    }
    catch (...)
    {
        // The exception has written its report; the caller gets a silent panner.
        panner = nullptr;
    }
    // Also covers a creator that returned null without throwing.
    if (panner == nullptr)
        panner = new NullPanning(numInputs, numOutputs);
    // Type and subtype are stamped after construction, so constructors run with the base values
    // (Null, Direct). A creator that fell back to a NullPanning is reported as null/direct rather
    // than as the requested type, which lets the caller use GetType to see whether the request was
    // honoured.
    if (dynamic_cast<NullPanning*>(panner) != nullptr)
    {
        panner->type = Null;
        panner->subType = Direct;
    }
    else
    {
        panner->type = type;
        panner->subType = subType;
    }
    return panner;
}

Pan* Pan::Create(unsigned numInputs, unsigned numOutputs, const velomdsp::String& typeName,
                 const velomdsp::String& subTypeName)
{
    // Both names are resolved first: an unknown type name gives Null and therefore a NullPanning,
    // while an unknown subtype name gives Direct.
    return Create(numInputs, numOutputs, GetType(typeName), GetSubType(subTypeName));
}

// The base ---------------------------------------------------------------------------------------

Pan::Pan(unsigned numInputs, unsigned numOutputs)
    : velomdsp::SignalProcessing(numInputs, numOutputs), sourcePositions(numInputs), sourceMuteFlags(numInputs),
      type(Null), subType(Direct), oscReceiver(std::make_unique<PanOSCReceiver>(*this))
{
}

// Defined here, where PanOSCReceiver is a complete type, because the header only forward-declares
// it and the unique_ptr must see the full type to delete it.
Pan::~Pan() = default;

void Pan::checkSourceIndex(unsigned index, const char* operation) const
{
    // The index is unsigned, so a negative value from a caller wraps to a large number and is
    // rejected here.
    if (index >= numInputs)
        throw velomdsp::Exception(velomdsp::String(operation) + " : source index " + index + " out of range (" +
                                      numInputs + " sources)",
                                  UnitName, __LINE__, true, false);
}

void Pan::checkLayout(const velomdsp::CartesianArray& layout, const char* operation) const
{
    // Extra positions beyond numOutputs pass and are never checked. The message numbers
    // loudspeakers from 1.
    if (layout.size() < numOutputs)
        throw velomdsp::Exception(velomdsp::String(operation) + " : " + layout.size() +
                                      " loudspeaker positions for " + numOutputs + " loudspeakers",
                                  UnitName, __LINE__, true, false);
    for (unsigned i = 0; i < numOutputs; ++i)
        if (!std::isfinite(layout[i].x) || !std::isfinite(layout[i].y) || !std::isfinite(layout[i].z))
            throw velomdsp::Exception(velomdsp::String(operation) + " : loudspeaker " + (i + 1) +
                                          " has a position that is not a finite number",
                                      UnitName, __LINE__, true, false);
}

void Pan::SetSourcePositions(const velomdsp::CartesianArray& positions, bool applyAtOnce)
{
    // The count is checked before any source is touched, so too few positions change nothing.
    if (positions.size() < numInputs)
        throw velomdsp::Exception(velomdsp::String("SetSourcePositions : ") + positions.size() + " positions for " +
                                      numInputs + " sources",
                                  UnitName, __LINE__, true, false);
    for (unsigned i = 0; i < numInputs; ++i)
        SetSourcePosition(i, positions[i], applyAtOnce, false);
}

void Pan::SetLoudspeakerPositions(const velomdsp::Vector<float>& xyz)
{
    // After conversion, the layout overload applies its own checks.
    SetLoudspeakerPositions(velomdsp::CartesianArray::FromXYZArray(xyz));
}

// No-op defaults: a panner that does not override one of these silently ignores the call.
void Pan::SetInterpolationTime(float) {}
void Pan::SetSpreadMode(const velomdsp::String&) {}
void Pan::SetSpreadMode(const SpreadingMode&) {}
void Pan::SetOmniSpreadFactor(float) {}
void Pan::SetOmniSpreadFactor(unsigned, float) {}
void Pan::SetDirectionalSpreadFactor(unsigned, float, float, float) {}
void Pan::SetDirectionalSpreadFactor(float, float, float) {}

bool Pan::SupportsOmniSpread() const
{
    // No spread support unless a panner says otherwise.
    return false;
}

void Pan::SetEncodingNormalization(const velomdsp::SphericalHarmonic::Normalization&) {}

void Pan::SetEncodingNormalization(const velomdsp::String& name)
{
    // The name is resolved, then the virtual value form is called, so an override of the value
    // form also serves names.
    SetEncodingNormalization(velomdsp::SphericalHarmonic::GetNormalization(name));
}

void Pan::UseHighPassFiltersForNFC(bool) {}
void Pan::SetSpeakersRadiusForNFCFilters(float) {}
void Pan::SetHoaComputationMode(const velomdsp::HoaEncodingVector::Mode&) {}
void Pan::SetHoaComputationMode(const velomdsp::String&) {}

bool Pan::LoadHrtfFromFile(const velomdsp::File&)
{
    return false;
}

const HrtfHeaderInfos* Pan::GetHrtfHeaderInfos() const
{
    return nullptr;
}

void Pan::SetListenerHeadRadius(float) {}
void Pan::SetListenerTorsoRadius(float) {}
void Pan::SetListenerNeckHeight(float) {}
void Pan::SetITDType(const InterauralTimeDifference::Type&) {}

void Pan::SetITDType(const velomdsp::String& name)
{
    SetITDType(InterauralTimeDifference::GetType(name));
}

void Pan::SetListenerPosition(const velomdsp::CartesianVector&) {}

void Pan::SetListenerPosition(float x, float y, float z)
{
    // Forwards to the virtual vector form, which is the only one a panner needs to override.
    SetListenerPosition(velomdsp::CartesianVector(x, y, z));
}

void Pan::SetListenerPosition(const float* xyz)
{
    // Reads three floats, so xyz must point to at least three values.
    SetListenerPosition(velomdsp::CartesianVector(xyz[0], xyz[1], xyz[2]));
}

void Pan::SetListenerYaw(float) {}
void Pan::SetITDLatencyMode(const InterauralTimeDifference::LatencyMode&) {}

void Pan::SetITDLatencyMode(const velomdsp::String& name)
{
    SetITDLatencyMode(InterauralTimeDifference::GetLatencyMode(name));
}

void Pan::PrintInfos(velomdsp::StringArray& lines)
{
    // Clearing first leaves exactly these two lines. A subclass that appends its own lines must
    // call this first.
    lines.Clear();
    lines.PushBack(velomdsp::String("panning type : ") + GetTypeName(type));
    lines.PushBack(velomdsp::String("panning subtype : ") + GetSubTypeName(subType));
}

void Pan::ProcessOSCMessageOrBundle(const char* data, int size)
{
    // oscReceiver is created in the constructor, so it is set on every constructed panner.
    oscReceiver->ProcessPacket(data, size);
}

bool Pan::MarkActiveOutputs(unsigned char*)
{
    // False means "cannot tell": callers must treat every output as possibly written.
    return false;
}

void Pan::ProcessAddingToOutputs(float** out, const float** in, unsigned long n, const unsigned*, unsigned)
{
    // Ignores the list and adds into every output, matching the default MarkActiveOutputs, under
    // which every output counts as active.
    ProcessAdding(out, in, n);
}

// The silent panner ------------------------------------------------------------------------------

NullPanning::NullPanning(unsigned numInputs, unsigned numOutputs) : Pan(numInputs, numOutputs) {}

NullPanning::~NullPanning() = default;

void NullPanning::Process(float** out, const float**, unsigned long n)
{
    // Process overwrites its outputs, so each one is zeroed. The inputs are never read.
    for (unsigned j = 0; j < numOutputs; ++j)
        velomdsp::Array::Fill(out[j], 0.0f, n);
}

// Adding silence changes nothing, so nothing is done.
void NullPanning::ProcessAdding(float**, const float**, unsigned long) {}
void NullPanning::SetSourcePosition(unsigned, const velomdsp::CartesianVector&, bool, bool) {}
void NullPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}
void NullPanning::SetInterpolationTime(float) {}

bool NullPanning::Is2DPanner() const
{
    return false;
}

bool NullPanning::MarkActiveOutputs(unsigned char*)
{
    // Returns true with no flag set: the next block writes no output, so a caller can skip this
    // panner entirely.
    return true;
}

// Consistent with MarkActiveOutputs: no output is touched.
void NullPanning::ProcessAddingToOutputs(float**, const float**, unsigned long, const unsigned*, unsigned) {}

} // namespace Aurn
