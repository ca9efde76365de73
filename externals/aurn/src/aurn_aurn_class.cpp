// Class set-up of aurn.aurn_~: messages, documentation, signal and parameter attributes.
#include "aurn_aurn.h"

#include "decoder/AurnDecoder.h"
#include "documentation/AurnMaxMspDocumentation.h"
#include "dsp/VelomDspEqualizer.h"
#include "dsp/VelomDspMaxMspAutoMute.h"
#include "engine/AurnAurnConfiguration.h"
#include "max/VelomMaxCommonSymbols.h"
#include "max/VelomMaxMessages.h"
#include "max/VelomMaxTextForms.h"
#include "pan/AurnAmplitudePanning.h"
#include "pan/AurnPan.h"
#include "utils/AurnDefaultParameters.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// Holds the registered class. It stays null until aurn_aurn_setup has built and registered every
// method and attribute, and the setup checks it so that a second call registers nothing.
t_class* aurn_aurn_class = nullptr;

namespace
{

using namespace velommax;
namespace DP = Aurn::DefaultParameters;

// Casts any handler pointer to the host's generic method type so that handlers with their own
// signatures can go through one registration API. The host calls each handler with the argument
// layout declared when it was registered (A_GIMME, A_DEFSYM, A_CANT and so on), so that
// declaration has to match the handler's real parameters.
template <typename F> method asMethod(F f)
{
    return reinterpret_cast<method>(f);
}

// Chooses which getter and setter registerAttribute installs for a row. A null accessor leaves the
// host's default in place, and that default reads or writes the field at the row's offset
// directly.
enum class Access
{
    Host,      // the host's default accessors
    Set,       // aurn_aurn_attr_set
    SetAndGet, // aurn_aurn_attr_set and aurn_aurn_attr_get_ptr
    // Installs set_automute_attr, which clamps the threshold to 0..500 seconds, stores it and
    // passes it on to the engine.
    AutoMute,
    // Installs set_downsampling2x_attr, which refuses to change the value while DSP is running.
    DownSampling
};

// Element type of an attribute, turned into the host's type symbol by typeName.
enum class Kind
{
    Long,
    Float,
    Symbol
};

/// One row of the attribute table.
struct AttributeRow
{
    const char* name;
    Kind kind;
    // When non-zero, the attribute is an array with room for this many elements, and countOffset
    // is used.
    long capacity;    // 0: a single value
    // Byte offset of the long that holds the current element count. The per-source rows point this
    // at numsources itself, so those arrays show as many values as there are sources.
    long countOffset; // arrays: the count field
    // Byte offset of the value, or of the first array element, from the start of the object.
    long offset;
    // When set, incoming values are clipped to this range and the bounds are published as minvalue
    // and maxvalue.
    std::optional<std::pair<double, double>> range;
    std::string defaultText; // empty: no default
    // True adds dontreset = 1 to the attribute.
    bool dontReset;
    // Passed to the host unconditionally, as category is, so every row needs a non-null label and
    // category. style and units may be null, in which case they are left out.
    const char* label;
    const char* category;
    const char* style;
    const char* units;
    // Space-separated choices for an enum-style attribute. An empty string adds no enumvals.
    std::string enumvals;
    std::string description;
    Access access;
};

// Long maps to "long" and Float to "float32". Every other value falls through to "symbol".
const char* typeName(Kind k)
{
    switch (k)
    {
    case Kind::Long:
        return "long";
    case Kind::Float:
        return "float32";
    default:
        return "symbol";
    }
}

// Formats a range bound in the attribute's own type. Long bounds go through static_cast<long>, so
// 1.0 becomes "1", while float bounds keep their float form.
std::string rangeText(Kind k, double v)
{
    if (k == Kind::Long)
        return long2string(static_cast<long>(v)).C_Str();
    return float2string<float>(static_cast<float>(v)).C_Str();
}

// Default text for a long attribute. For arrays (capacity > 0) it is built by longarray2str from v
// and capacity; for a single value it is just v.
std::string longDefault(long v, long capacity)
{
    return capacity ? longarray2str(v, static_cast<unsigned>(capacity)).C_Str() : long2string(v).C_Str();
}

// The float counterpart of longDefault, using floatarray2str for arrays and float2string for
// single values.
std::string floatDefault(float v, long capacity)
{
    return capacity ? floatarray2str(v, static_cast<unsigned>(capacity)).C_Str() : float2string<float>(v).C_Str();
}

// Turns one table row into a class attribute. It picks accessors from row.access, creates a single
// or array attribute at row.offset, adds it to the class and installs the accessors, and only then
// attaches the clip filter and the metadata. The metadata calls look the attribute up by name, so
// they have to come after class_addattr.
void registerAttribute(t_class* c, const AttributeRow& row)
{
    // Both stay null for Access::Host, which keeps the host's default field access.
    method getter = nullptr, setter = nullptr;
    switch (row.access)
    {
    case Access::Host:
        break;
    case Access::Set:
        setter = asMethod(aurn_aurn_attr_set);
        break;
    case Access::SetAndGet:
        setter = asMethod(aurn_aurn_attr_set);
        getter = asMethod(aurn_aurn_attr_get_ptr);
        break;
    case Access::AutoMute:
        setter = asMethod(set_automute_attr);
        break;
    case Access::DownSampling:
        setter = asMethod(set_downsampling2x_attr);
        break;
    }
    t_symbol* type = gensym(typeName(row.kind));
    // An array attribute also needs the count offset, so the host knows how many elements are
    // currently valid.
    t_object* attr = row.capacity
                         ? attr_offset_array_new(row.name, type, row.capacity, 0, nullptr, nullptr, row.countOffset,
                                                 row.offset)
                         : attr_offset_new(row.name, type, 0, nullptr, nullptr, row.offset);
    class_addattr(c, attr);
    class_attr_accessors(c, row.name, getter, setter);
    if (row.range)
    {
        // Both clip flags are on, so values below first or above second are clamped to the bound
        // rather than rejected.
        attr_addfilter_clip(attr, row.range->first, row.range->second, 1, 1);
        class_attr_addattr_parse(c, row.name, "minvalue", type, 0, rangeText(row.kind, row.range->first).c_str());
        class_attr_addattr_parse(c, row.name, "maxvalue", type, 0, rangeText(row.kind, row.range->second).c_str());
    }
    // An empty defaultText means no default attribute is added, as with numpan.
    if (!row.defaultText.empty())
        class_attr_addattr_parse(c, row.name, "default", type, 0, row.defaultText.c_str());
    if (row.dontReset)
        class_attr_addattr_parse(c, row.name, "dontreset", gensym("long"), 0, "1");
    t_symbol* sym = gensym("symbol");
    class_attr_addattr_parse(c, row.name, "label", sym, 0, row.label);
    if (row.style)
        class_attr_addattr_parse(c, row.name, "style", sym, 0, row.style);
    if (row.units)
        class_attr_addattr_parse(c, row.name, "units", sym, 0, row.units);
    class_attr_addattr_parse(c, row.name, "category", sym, 0, row.category);
    if (!row.enumvals.empty())
        class_attr_addattr_parse(c, row.name, "enumvals", sym, 0, row.enumvals.c_str());
    if (!row.description.empty())
        class_attr_addattr_parse(c, row.name, "description", sym, 0, row.description.c_str());
}

// Both macros give byte offsets as long, the type the attribute API takes. AURN_HEADER offsets are
// measured inside the header struct but used as offsets into the whole object, so they only reach
// the right fields while the header is the first member of aurn_aurn_t.
#define AURN_FIELD(f) static_cast<long>(offsetof(aurn_aurn_t, f))
#define AURN_HEADER(f) static_cast<long>(offsetof(velommax::_VelomMspObject, f))

// Registers the four switches that sit in the shared header and are read by the perform routine.
// mute and bypass use the host's default accessors and are passed to Perform on every block.
// automute and downsampling2x need custom setters because changing them has to reach the engine.
void registerSignalAttributes(t_class* c)
{
    const AttributeRow rows[] = {
        {"mute", Kind::Long, 0, 0, AURN_HEADER(mute), std::pair{0.0, 1.0}, "0", false, "mute dsp", "options", "onoff",
         nullptr, "", "muting disables processing and writes zeros to every output", Access::Host},
        {"bypass", Kind::Long, 0, 0, AURN_HEADER(bypass), std::pair{0.0, 1.0}, "0", false, "bypass dsp", "options",
         "onoff", nullptr, "",
         "bypassing copies input i to output i: with more outputs than inputs the extra outputs stay at zero, with "
         "more inputs the extra inputs are dropped",
         Access::Host},
        {"automute", Kind::Float, 0, 0, AURN_HEADER(automute),
         std::pair{0.0, static_cast<double>(velomdsp::MaxMspAutoMute::MaxThreshold)},
         floatDefault(velomdsp::MaxMspAutoMute::DefaultThreshold, 0), false, "threshold for auto-muting", "options",
         nullptr, "sec", "", "inlets that carried only zeros for this many seconds are switched off; 0 disables",
         Access::AutoMute},
        {"downsampling2x", Kind::Long, 0, 0, AURN_HEADER(downsampling2x), std::pair{0.0, 1.0}, "0", false,
         "downsampling dsp", "options", "onoff", nullptr, "",
         "processing at half the host rate between an anti-aliasing decimator and interpolator",
         Access::DownSampling},
    };
    for (const AttributeRow& row : rows)
        registerAttribute(c, row);
}

// Registers the engine's parameter attributes. Most of them store through aurn_aurn_attr_set.
// early_width, pan_rev and the three numeric output filter arrays also read back through
// aurn_aurn_attr_get_ptr.
void registerParameterAttributes(t_class* c)
{
    using Aurn::Aurnomator;
    using velomdsp::MonoEqualizer;
    // Used as the enumvals of outputfilterstype.
    const std::string filterTypes = "Null LowPass HighPass BandPass BandPassPeak Notch AllPass PeakingEQ LowShelf "
                                    "HighShelf";
    // Count attributes are clipped to 1 up to their compile-time maximum and marked dontreset.
    // Per-source arrays count through numsources, per-room arrays through numreverbs, delays
    // through numspeakers, and output filter arrays through outputfilters_count. The position
    // arrays hold xyz triples, so their capacity is 3 times the maximum and they keep their own
    // counts. Rows whose range is nullopt, such as reverbid, panning and decoding, get no
    // clipping.
    const AttributeRow rows[] = {
        {"numsources", Kind::Long, 0, 0, AURN_FIELD(numsources), std::pair{1.0, double(aurnext::MaxSources)},
         longDefault(Aurnomator::DefaultNumSources, 0), true, "number of sources", "options", nullptr, nullptr, "", "",
         Access::Set},
        {"numspeakers", Kind::Long, 0, 0, AURN_FIELD(numspeakers), std::pair{1.0, double(aurnext::MaxSpeakers)},
         longDefault(Aurnomator::DefaultNumOutputs, 0), true, "number of speakers", "options", nullptr, nullptr, "",
         "", Access::Set},
        {"numreverbs", Kind::Long, 0, 0, AURN_FIELD(numreverbs), std::pair{1.0, double(aurnext::MaxRooms)},
         longDefault(Aurnomator::DefaultNumReverb, 0), true, "number of reverbs", "options", nullptr, nullptr, "", "",
         Access::Set},
        {"numinternals", Kind::Long, 0, 0, AURN_FIELD(numinternals),
         std::pair{double(DP::MinNumInternalChannels), double(DP::MaxNumInternalChannels)},
         longDefault(DP::DefaultNumInternalChannels, 0), true, "number of internal channels for FDN", "options",
         nullptr, nullptr, "", Aurn::MaxMspDocumentation::NumInternalsAttributeDescription.C_Str(), Access::Set},
        {"numcascades", Kind::Long, 0, 0, AURN_FIELD(numcascades),
         std::pair{double(DP::MinNumCascades), double(aurnext::MaxCascades)},
         longDefault(Aurnomator::DefaultNumCascadesForOutputEqualizer, 0), true,
         "number of cascaded filters for output EQ", "options", nullptr, nullptr, "", "", Access::Set},
        {"panning", Kind::Symbol, 0, 0, AURN_FIELD(panning), std::nullopt, "angular", true, "panning type", "options",
         "enum", nullptr, Aurn::Pan::GetListOfAvailablePanType(" ").C_Str(),
         Aurn::MaxMspDocumentation::PanTypeAttributeDescription.C_Str(), Access::Set},
        {"numpan", Kind::Long, 0, 0, AURN_FIELD(numpan), std::pair{1.0, double(aurnext::MaxSources)}, "", false,
         "number of panning channels", "options", nullptr, nullptr, "", "", Access::Set},
        {"decoding", Kind::Symbol, 0, 0, AURN_FIELD(decoding), std::nullopt, "null", true, "decoder type", "options",
         "enum", nullptr, Aurn::Decoder::GetListOfAvailableDecoderType(" ").C_Str(), "", Access::Set},
        {"speakerseq", Kind::Long, 0, 0, AURN_FIELD(speakerseq), std::pair{0.0, 1.0}, "0", false,
         "speakers equalization", "options", "onoff", nullptr, "", "", Access::Set},
        {"speakerstimealignment", Kind::Long, 0, 0, AURN_FIELD(speakerstimealignment), std::pair{0.0, 1.0}, "0", false,
         "speakers time alignment", "options", "onoff", nullptr, "", "", Access::Set},
        {"sourcespositions", Kind::Float, 3 * aurnext::MaxSources, AURN_FIELD(sourcespositions_count),
         AURN_FIELD(sourcespositions), std::nullopt, "", false, "sources positions", "options", nullptr, "xyz", "",
         Aurn::MaxMspDocumentation::SourcespositionsAttributeDescription.C_Str(), Access::Set},
        {"speakerspositions", Kind::Float, 3 * aurnext::MaxSpeakers, AURN_FIELD(speakerspositions_count),
         AURN_FIELD(speakerspositions), std::nullopt, "", false, "speakers positions", "options", nullptr, "xyz", "",
         Aurn::MaxMspDocumentation::SpeakerspositionsAttributeDescription.C_Str(), Access::Set},
        {"sourcemute", Kind::Long, aurnext::MaxSources, AURN_FIELD(numsources), AURN_FIELD(sourcemute),
         std::pair{0.0, 1.0}, longDefault(0, aurnext::MaxSources), false, "source mute", "sources", nullptr, nullptr,
         "", "", Access::Set},
        {"sourceairabsorption", Kind::Long, aurnext::MaxSources, AURN_FIELD(numsources),
         AURN_FIELD(sourceairabsorption), std::pair{0.0, 1.0}, longDefault(1, aurnext::MaxSources), false,
         "source air absorption", "sources", nullptr, nullptr, "", "", Access::Set},
        {"doppler", Kind::Long, aurnext::MaxSources, AURN_FIELD(numsources), AURN_FIELD(doppler), std::pair{0.0, 1.0},
         longDefault(DP::DefaultDoppler ? 1 : 0, aurnext::MaxSources), false, "source doppler", "sources", nullptr,
         nullptr, "", "", Access::Set},
        {"reverbid", Kind::Long, aurnext::MaxSources, AURN_FIELD(numsources), AURN_FIELD(reverbid), std::nullopt,
         longDefault(1, aurnext::MaxSources), true, "index of reverb associated with source", "sources", nullptr,
         nullptr, "", "", Access::Set},
        {"early_width", Kind::Float, aurnext::MaxSources, AURN_FIELD(numsources), AURN_FIELD(early_width),
         std::pair{double(DP::MinEarlyWidth), double(DP::MaxEarlyWidth)},
         floatDefault(DP::DefaultEarlyWidth, aurnext::MaxSources), false, "early width", "sources", nullptr, "deg", "",
         "", Access::SetAndGet},
        {"roomactive", Kind::Long, aurnext::MaxRooms, AURN_FIELD(numreverbs), AURN_FIELD(roomactive),
         std::pair{0.0, 1.0}, longDefault(1, aurnext::MaxRooms), false, "room active", "reverbs", nullptr, nullptr, "",
         "", Access::Set},
        {"roomairabsorption", Kind::Long, aurnext::MaxRooms, AURN_FIELD(numreverbs), AURN_FIELD(roomairabsorption),
         std::pair{0.0, 1.0}, longDefault(DP::DefaultReverbAirAbsorption ? 1 : 0, aurnext::MaxRooms), false,
         "room air absorption", "reverbs", nullptr, nullptr, "", "", Access::Set},
        {"roomairrolloff", Kind::Float, aurnext::MaxRooms, AURN_FIELD(numreverbs), AURN_FIELD(roomairrolloff),
         std::pair{20.0, 20000.0}, floatDefault(DP::DefaultAirRolloffFrequency, aurnext::MaxRooms), false,
         "room air absorption rolloff", "reverbs", nullptr, "Hz", "", "", Access::Set},
        {"infinite", Kind::Long, aurnext::MaxRooms, AURN_FIELD(numreverbs), AURN_FIELD(infinite), std::pair{0.0, 1.0},
         longDefault(DP::DefaultReverbInfinite ? 1 : 0, aurnext::MaxRooms), false, "infinite reverb", "reverbs",
         nullptr, nullptr, "", "", Access::Set},
        {"reverbfreqlow", Kind::Float, aurnext::MaxRooms, AURN_FIELD(numreverbs), AURN_FIELD(reverbfreqlow),
         std::pair{20.0, 20000.0}, floatDefault(DP::DefaultReverbCrossoverFrequencyLow, aurnext::MaxRooms), false,
         "reverb low crossover freq", "reverbs", nullptr, "Hz", "", "", Access::Set},
        {"reverbfreqhigh", Kind::Float, aurnext::MaxRooms, AURN_FIELD(numreverbs), AURN_FIELD(reverbfreqhigh),
         std::pair{20.0, 20000.0}, floatDefault(DP::DefaultReverbCrossoverFrequencyHigh, aurnext::MaxRooms), false,
         "reverb high crossover freq", "reverbs", nullptr, "Hz", "", "", Access::Set},
        {"delays", Kind::Float, aurnext::MaxSpeakers, AURN_FIELD(numspeakers), AURN_FIELD(delays),
         std::pair{double(DP::MinSpeakerDelayForTimeAlignment), double(DP::MaxSpeakerDelayForTimeAlignment)},
         floatDefault(DP::DefaultSpeakerDelayForTimeAlignment, aurnext::MaxSpeakers), false, "output delays",
         "output", nullptr, "msec", "", "", Access::Set},
        {"outputfiltersfreq", Kind::Float, aurnext::MaxCells, AURN_FIELD(outputfilters_count),
         AURN_FIELD(outputfiltersfreq), std::pair{20.0, 20000.0}, floatDefault(MonoEqualizer::DefaultFreq, aurnext::MaxCells),
         false, "output filters freq", "output", nullptr, "Hz", "", "", Access::SetAndGet},
        {"outputfiltersQ", Kind::Float, aurnext::MaxCells, AURN_FIELD(outputfilters_count), AURN_FIELD(outputfiltersQ),
         std::pair{1.0, 25.0}, floatDefault(MonoEqualizer::DefaultQ, aurnext::MaxCells), false, "output filters Q",
         "output", nullptr, nullptr, "", "", Access::SetAndGet},
        {"outputfiltersgain", Kind::Float, aurnext::MaxCells, AURN_FIELD(outputfilters_count),
         AURN_FIELD(outputfiltersgain), std::pair{-30.0, 30.0},
         floatDefault(MonoEqualizer::DefaultdBGain, aurnext::MaxCells), false, "output filters gain", "output", nullptr,
         "dB", "", "", Access::SetAndGet},
        {"outputfilterstype", Kind::Symbol, aurnext::MaxCells, AURN_FIELD(outputfilters_count),
         AURN_FIELD(outputfilterstype), std::nullopt,
         symarray2str(velomdsp::BiquadCookbook::GetFilterTypeName(velomdsp::BiquadCookbook::Null),
                      static_cast<unsigned>(aurnext::MaxCells))
             .C_Str(),
         false, "output filters type", "output", nullptr, nullptr, filterTypes, "filter type for speakers equalizer",
         Access::Set},
        {"pan_rev", Kind::Float, aurnext::MaxSources, AURN_FIELD(numsources), AURN_FIELD(pan_rev),
         std::pair{double(DP::MinPanRev), double(DP::MaxPanRev)}, floatDefault(DP::DefaultPanRev, aurnext::MaxSources),
         false, "pan/rev proportion", "sources", nullptr, nullptr, "", "", Access::SetAndGet},
        {"stereo", Kind::Long, 0, 0, AURN_FIELD(stereo), std::pair{0.0, 1.0}, "0", true, "stereo source as input",
         "options", "onoff", nullptr, "", "", Access::Set},
        {"parallel", Kind::Long, 0, 0, AURN_FIELD(parallel), std::pair{0.0, 1.0}, "0", true, "multithreading",
         "options", "onoff", nullptr, "", "", Access::Set},
        {"interpolationtime", Kind::Float, 0, 0, AURN_FIELD(interpolationtime),
         std::pair{0.0, double(Aurn::AmplitudePanning::MaxInterpolationTime)},
         floatDefault(Aurn::AmplitudePanning::DefaultInterpolationTime, 0), false, "interpolation time for panning",
         "options", nullptr, nullptr, "", Aurn::MaxMspDocumentation::InterpolationtimeAttributeDescription.C_Str(),
         Access::Set},
    };
    for (const AttributeRow& row : rows)
        registerAttribute(c, row);
}

// Adds a hidden symbol attribute that carries documentation text for the host. The opaque-user
// flags keep the patcher from getting or setting it, and invisible keeps it out of the inspector.
// The text itself travels as the attribute's label.
void documentationAttribute(t_class* c, const char* name, long offset, const std::string& label)
{
    t_object* attr = attr_offset_new(name, gensym("symbol"), ATTR_GET_OPAQUE_USER | ATTR_SET_OPAQUE_USER, nullptr,
                                     nullptr, offset);
    class_addattr(c, attr);
    class_attr_addattr_parse(c, name, "invisible", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "category", gensym("symbol"), 0, "documentation");
    class_attr_addattr_parse(c, name, "label", gensym("symbol"), 0, label.c_str());
}

// Builds the version string shown through the externalversion attribute, with the build date taken
// from __DATE__. snprintf truncates anything beyond the 128-byte buffer.
std::string versionText()
{
    char text[128];
    std::snprintf(text, sizeof text, "%d.%d.%d (Build %s) (%d bits float)", 4, 7, 7, __DATE__, 32);
    return text;
}

// Binds the message names to their handlers. load/read and loadtrans/readtrans are alias pairs
// that share one handler and take an optional symbol (A_DEFSYM). source, room, channel and the
// speaker messages receive their raw atom lists.
void registerMessages(t_class* c)
{
    using Aurn::MaxMspDocumentation;
    class_addmethod(c, asMethod(aurn_aurn_load), "load", A_DEFSYM, 0);
    class_addmethod(c, asMethod(aurn_aurn_load), "read", A_DEFSYM, 0);
    class_addmethod(c, asMethod(aurn_aurn_loadtrans), "loadtrans", A_DEFSYM, 0);
    class_addmethod(c, asMethod(aurn_aurn_loadtrans), "readtrans", A_DEFSYM, 0);
    AddMethodGimme(c, asMethod(aurn_aurn_source), "source");
    AddMethodGimme(c, asMethod(aurn_aurn_room), "room");
    AddMethodGimme(c, asMethod(aurn_aurn_channel), "channel");
    // A_CANT makes dumpout callable only from code, not as a message from the patcher.
    class_addmethod(c, asMethod(object_obex_dumpout), "dumpout", A_CANT, 0);
    // Each alias is registered on its own and gets the description stored under its own name.
    for (const char* name : {"loudspeakers", "speakers"})
    {
        AddMethodGimme(c, asMethod(aurn_aurn_loudspeakers), name);
        class_doc_method(c, name, MaxMspDocumentation::GetMethodDescriptionAsString(name).C_Str());
    }
    for (const char* name : {"loudspeaker", "speaker"})
    {
        AddMethodGimme(c, asMethod(aurn_aurn_loudspeaker), name);
        class_doc_method(c, name, MaxMspDocumentation::GetMethodDescriptionAsString(name).C_Str());
    }
    // These argument descriptions are attached to the "speaker" name only, not to "loudspeaker".
    class_doc_method_arg(c, "speaker", "speaker index", "int");
    class_doc_method_arg(c, "speaker", "name of the property", "symbol");
    class_doc_method_arg(c, "speaker", "value", "list of int or float or symbol");
    AddMethodGimme(c, asMethod(aurn_aurn_postinfo), "info");
    class_doc_method(c, "info", MaxMspDocumentation::GetMethodDescriptionAsString("info").C_Str());
    AddMethodNoArgument(c, asMethod(aurn_aurn_clear), "clear");
    class_doc_method(c, "clear", MaxMspDocumentation::GetMethodDescriptionAsString("clear").C_Str());
}

} // namespace

// Builds the class once. It creates the class with an A_GIMME constructor, then adds documentation
// and signal attributes, the shared and MSP methods, the messages and the parameter attributes.
// class_dspinit and class_register come last, and only after them is the global set, so a
// half-built class is never published.
extern "C" void aurn_aurn_setup(void)
{
    if (aurn_aurn_class)
        return;
    InitCommonSymbols();
    t_class* c = class_new("aurn.aurn_~", asMethod(aurn_aurn_new), asMethod(aurn_aurn_free), sizeof(aurn_aurn_t),
                           nullptr, A_GIMME, 0);
    // Lets the constructor receive the object's creation dictionary.
    AddClassFlagNewDictionary(c);

    using Aurn::MaxMspExternalDocumentation;
    documentationAttribute(c, "classdigest", AURN_HEADER(classdigest),
                           MaxMspExternalDocumentation::GetClassDigestAsString("aurn.aurn_~").C_Str());
    documentationAttribute(c, "classdescription", AURN_HEADER(classdescription),
                           MaxMspExternalDocumentation::GetClassDescriptionAsString("aurn.aurn_~").C_Str());
    documentationAttribute(c, "classseealso", AURN_HEADER(classseealso),
                           MaxMspExternalDocumentation::GetClassSeeAlsoAsString("aurn.aurn_~").C_Str());
    documentationAttribute(c, "externalversion", AURN_HEADER(externalversion), versionText());

    registerSignalAttributes(c);

    AddCommonMethods(c);
    AddResetMethod(c);
    AddMspMethods(c);
    AddDspChainMethod(c, asMethod(aurn_aurn_dsp));
    AddPostDspInletsStatus(c, asMethod(post_dsp_inlets_outlets_status));
    AddAssistMethod(c, asMethod(aurn_aurn_assist));
    AddDumpMethod(c);

    registerMessages(c);
    registerParameterAttributes(c);

    // Adds the standard MSP class methods. The class must have them before it is registered as a
    // signal object.
    class_dspinit(c);
    class_register(gensym("box"), c);
    aurn_aurn_class = c;
}
