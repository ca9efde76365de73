/*
 * Maps object names of the product family to documentation types and texts. The X-macro list
 * AurnMaxMspExternalList.h is expanded three times here: to fill the name-to-type map, to build a
 * switch that creates a documentation object for a type, and to define every documentation class's
 * three text getters. A text lookup by name goes Find, then create, then a virtual getter through
 * a member pointer, and the created object is deleted once the text is read. A second map gives
 * descriptions of shared messages. Both maps fill on first lookup and stay as they are once they
 * hold any entry.
 */
#include "documentation/AurnMaxMspDocumentation.h"

#include "text/VelomDspConsoleLog.h"

#include <iostream>
#include <memory>

namespace Aurn
{

// Object name to type. It holds the regular names, the undocumented ones and the embedded names,
// so two names can share a type: "aurn.hoa.viewer" and "aurn.hoa.viewer.embedded" both give
// HoaViewer (60).
std::map<velomdsp::String, MaxMspExternal::Type> MaxMspExternal::externalMap;
// Holds only the nine entries set in initMessageMap; the other description constants are reached
// only by their own names.
std::map<velomdsp::String, velomdsp::String> MaxMspDocumentation::messageMap;

void MaxMspExternal::initExternalMap()
{
    // Because of this early return, any entry put into the map before the first lookup would stop
    // the whole list from being added.
    if (!externalMap.empty())
        return;
// The string argument is the key and the enumerator is the value, so each documented row adds its
// object name.
#define AURN_EXTERNAL(type, name, object, digest, seeAlso, description) externalMap[object] = name;
// Undocumented rows get a type too, so Find succeeds for them even though create has no class for
// them.
#define AURN_UNDOCUMENTED_EXTERNAL(type, name, object) externalMap[object] = name;
// Embedded names expand after the rows; operator[] overwrites, so if a name appears twice the last
// one expanded wins.
#define AURN_EMBEDDED_NAME(object, name) externalMap[object] = name;
#include "documentation/AurnMaxMspExternalList.h"
#undef AURN_EXTERNAL
#undef AURN_UNDOCUMENTED_EXTERNAL
#undef AURN_EMBEDDED_NAME
}

// Calls initExternalMap itself, so no setup call is needed first. On a miss, type keeps the value
// the caller passed in.
bool MaxMspExternal::Find(const velomdsp::String& name, Type& type)
{
    initExternalMap();
    const auto it = externalMap.find(name);
    if (it == externalMap.end())
        return false;
    type = it->second;
    return true;
}

// The Type{} returned for an unknown name is 0, the same value as the first row (OscRoute), so
// only Find tells an unknown name apart from "aurn.osc.route".
MaxMspExternal::Type MaxMspExternal::GetExternal(const velomdsp::String& name)
{
    Type type{};
    if (Find(name, type))
        return type;
    velomdsp::ConsoleLog::Print(velomdsp::String("unknwon external : ") + name);
    return Type{};
}

// The caller owns the returned object. Null comes back for the undocumented types (46, 80) and for
// any int that matches no case, including values outside 0 to 149.
MaxMspExternalDocumentation* MaxMspExternalDocumentation::create(int type)
{
    switch (type)
    {
// Each documented row becomes one case that builds External::name, whose GetType returns this same
// enumerator.
#define AURN_EXTERNAL(type, name, object, digest, seeAlso, description)                                         \
    case MaxMspExternal::name: return new External::name();
// These two expand to nothing. Undocumented types have no class to build, and embedded names reuse
// types that are already listed, which would repeat a case label.
#define AURN_UNDOCUMENTED_EXTERNAL(type, name, object)
#define AURN_EMBEDDED_NAME(object, name)
#include "documentation/AurnMaxMspExternalList.h"
#undef AURN_EXTERNAL
#undef AURN_UNDOCUMENTED_EXTERNAL
#undef AURN_EMBEDDED_NAME
    default: return nullptr;
    }
}

namespace
{

// Shared by the three AsString methods: the member pointer picks which text to read. It returns an
// empty String both for names not in the map and for undocumented types; for example
// "aurn.viewer.embedded" gives 46, create returns null, and the result is empty.
velomdsp::String lookUp(const velomdsp::String& name,
                        velomdsp::String (MaxMspExternalDocumentation::*text)() const)
{
    MaxMspExternal::Type type{};
    if (!MaxMspExternal::Find(name, type))
        return velomdsp::String();
    // Takes ownership of create's result, so the object is deleted on both the text path and the
    // null path.
    std::unique_ptr<MaxMspExternalDocumentation> documentation(MaxMspExternalDocumentation::create(type));
    // A call through a pointer to a virtual member dispatches to the derived class's override, so
    // the row's own text comes back.
    return documentation ? ((*documentation).*text)() : velomdsp::String();
}

} // namespace

// For example "aurn.hoa.viewer.embedded" finds HoaViewer and returns that row's description; an
// unknown name gives an empty String.
velomdsp::String MaxMspExternalDocumentation::GetClassDescriptionAsString(const velomdsp::String& name)
{
    return lookUp(name, &MaxMspExternalDocumentation::GetClassDescription);
}

velomdsp::String MaxMspExternalDocumentation::GetClassDigestAsString(const velomdsp::String& name)
{
    return lookUp(name, &MaxMspExternalDocumentation::GetClassDigest);
}

velomdsp::String MaxMspExternalDocumentation::GetClassSeeAlsoAsString(const velomdsp::String& name)
{
    return lookUp(name, &MaxMspExternalDocumentation::GetClassSeeAlso);
}

namespace External
{

// Each getter returns its row's literal text, building a new String on every call; the digest,
// see-also and description fields keep the order of the list's arguments.
#define AURN_EXTERNAL(type, name, object, digest, seeAlso, description)                                         \
    velomdsp::String name::GetClassDescription() const { return description; }                                 \
    velomdsp::String name::GetClassDigest() const { return digest; }                                            \
    velomdsp::String name::GetClassSeeAlso() const { return seeAlso; }
// These expand to nothing because only documented rows have a class whose getters need defining.
#define AURN_UNDOCUMENTED_EXTERNAL(type, name, object)
#define AURN_EMBEDDED_NAME(object, name)
#include "documentation/AurnMaxMspExternalList.h"
#undef AURN_EXTERNAL
#undef AURN_UNDOCUMENTED_EXTERNAL
#undef AURN_EMBEDDED_NAME

} // namespace External

// These namespace-scope constants are built during static initialization and copied into
// messageMap by initMessageMap, so a message lookup must not run before this file's static
// initialization has finished.
const velomdsp::String MaxMspDocumentation::LoudspeakersMessageDescription =
    "the <m> loudspkeakers </m> message is an alias to the <m> speakers </m> message.";

const velomdsp::String MaxMspDocumentation::LoudspeakerMessageDescription =
    "the <m> loudspkeaker </m> message is an alias to the <m> speaker </m> message.";

const velomdsp::String MaxMspDocumentation::SpeakersMessageDescription =
    "the <m> speakers </m> message is used to set the coordinates of all the speakers at once. <br/>syntax : "
    "speakers [property] [value] <br/>";

const velomdsp::String MaxMspDocumentation::SpeakerMessageDescription =
    "the <m> speaker </m> message sets one speaker property. <br/>syntax : speaker [index] [property] [value] "
    "<br/>Examples : <br/>"
    "<m> speaker 1 xyz 0. 2. 0. </m> : sets the position of speaker 1 in cartesian coordinates (x, y, z) <br/>"
    "<m> speaker 1 xy 1. 1. </m> : sets the x and y coordinates of speaker 1 <br/>"
    "<m> speaker 1 aed 30. 0. 2. </m> : sets the azimuth, elevation and distance of speaker 1 <br/>"
    "<m> speaker 1 ade 30. 2. 0. </m> : sets the azimuth, distance and elevation of speaker 1 <br/>"
    "<m> speaker 1 ad 30. 2. </m> : sets the azimuth and distance of speaker 1 (elevation 0) <br/>"
    "<m> speaker 1 ae 30. 10. </m> : sets the azimuth and elevation of speaker 1 (distance 1) <br/>"
    "<m> speaker 1 az 30. </m> : sets the azimuth of speaker 1 <br/>"
    "<m> speaker 1 azim 30. </m> : sets the azimuth of speaker 1 (same as az) <br/>"
    "<m> speaker 1 dist 2. </m> : sets the distance of speaker 1 <br/>"
    "<m> speaker 1 elev 10. </m> : sets the elevation of speaker 1 <br/>"
    "<m> speaker 1 30. 2. 0. </m> : numbers without keyword are read as azimuth, distance and elevation <br/>"
    "<m> speaker 1 aurn3 30. 2. 0. </m> : azimuth, distance and elevation with the version 3 orientation "
    "(positive azimuths to the left) <br/>";

const velomdsp::String MaxMspDocumentation::OpenMessageDescription =
    "opens the Graphical User Interface window. (or brings the window to front if it was already opened)";

const velomdsp::String MaxMspDocumentation::WCloseMessageDescription = "closes the Graphical User Interface window.";

const velomdsp::String MaxMspDocumentation::InfoMessageDescription =
    "posts information about the current state of the object in the Max window.";

const velomdsp::String MaxMspDocumentation::ClearMessageDescription =
    "clears the internal state of the object (memories of the filters and/or delay lines, internal buffers, etc.)";

const velomdsp::String MaxMspDocumentation::SourcespositionsAttributeDescription =
    "The <m> sourcespositions </m> attribute represents the position of the sources, stored as a list of 3D "
    "cartesian coordinates. <br/>Syntax : sourcespositions [list] <br/>Where [list] is a list of (3 x N)  floats "
    "N being the number of sources. The (3 x N) floats are expected as Cartesian coordinates.";

const velomdsp::String MaxMspDocumentation::SpeakerspositionsAttributeDescription =
    "The <m> speakerspositions </m> attribute represents the position of the speakers, stored as a list of 3D "
    "cartesian coordinates. <br/>Syntax : speakerspositions [list] <br/>Where [list] is a list of (3 x N)  floats "
    "N being the number of speakers. The (3 x N) floats are expected as Cartesian coordinates.";

const velomdsp::String MaxMspDocumentation::InterpolationtimeAttributeDescription =
    "Parameter changes are crossfaded in order to avoid clicks. The <m> interpolationtime </m> attribute sets the "
    "duration of this crossfade. It applies to the amplitude gains (amplitude panners), to the delay times (stereo "
    "AB) and to the filter coefficients (binaural), the latter with a superimposition crossfade.";

const velomdsp::String MaxMspDocumentation::NumInternalsAttributeDescription =
    "The <m> numinternals </m> attribute sets the number of internal channels of the feedback delay network "
    "reverberator, that is the size of its feedback matrix. It is a trade-off between processor load and echo "
    "density: 8 is a typical value, 16 suits very long reverberations or percussive sounds, and values below 6 "
    "should be avoided.";

// The names in this text are only documentation; nothing in this file reads or checks them.
const velomdsp::String MaxMspDocumentation::PanTypeAttributeDescription =
    "The <m> panning </m> attribute selects the panning technique. <br/>"
    "binaural : binaural synthesis with head-related transfer functions, for headphones (or a transaural decoder). "
    "<br/>"
    "xy : stereo coincident pair of directional microphones. <br/>"
    "ms : stereo mid-side pair, decoded to left and right. <br/>"
    "ab : stereo spaced pair of omnidirectional microphones, with time differences. <br/>"
    "surround : pair-wise amplitude panning for surround layouts. <br/>"
    "panr : recursive amplitude panning. <br/>"
    "angular : amplitude panning with gains from the angles between source and speakers. <br/>"
    "vbap2d : vector base amplitude panning over a horizontal layout. <br/>"
    "vbip2d : vector base intensity panning over a horizontal layout. <br/>"
    "vbap : vector base amplitude panning over a three-dimensional layout. <br/>"
    "vbip : vector base intensity panning over a three-dimensional layout. <br/>"
    "dbap : distance based amplitude panning over a horizontal layout, for layouts of any shape. <br/>"
    "dbap3d : distance based amplitude panning in three dimensions. <br/>"
    "bformat : first-order Ambisonics encoding; needs an Ambisonics decoder. <br/>"
    "hoa2d : higher-order Ambisonics encoding in two dimensions; needs an Ambisonics decoder. <br/>"
    "hoa3d : higher-order Ambisonics encoding in three dimensions; needs an Ambisonics decoder. <br/>"
    "vdbap : distance based amplitude panning with virtual speakers. <br/>"
    "nfchoa2d : near-field compensated higher-order Ambisonics in two dimensions; needs an Ambisonics decoder. "
    "<br/>"
    "nfchoa3d : near-field compensated higher-order Ambisonics in three dimensions; needs an Ambisonics decoder. "
    "<br/>"
    "spcap : speaker-placement correction amplitude panning. <br/>"
    "knn : panning to the nearest speakers. <br/>"
    "subwoofers : feeds the subwoofers. <br/>"
    "null : no panning. <br/>"
    "Apart from the Ambisonics types, the panners feed the speakers directly and need no decoder.";

const velomdsp::String MaxMspDocumentation::ListenerMessageDescription =
    "the <m> listener </m> message sets the position and the orientation of the listener. <br/>syntax : listener "
    "[property] [value] <br/>Examples : <br/><m> listener xyz 0. 0. 0. </m> : sets the position of the listener "
    "<br/><m> listener ypr 30. 0. 0. </m> : sets the yaw, pitch and roll of the listener <br/>";

const velomdsp::String MaxMspDocumentation::SourceMessageDescription =
    "the <m> source </m> message sets one property of a source. <br/>syntax : source [index] [property] [value] "
    "<br/>Examples : <br/><m> source 1 xyz 0. 2. 0. </m> : sets the position of source 1 in cartesian coordinates "
    "<br/><m> source 1 aed 30. 0. 2. </m> : sets the azimuth, elevation and distance of source 1 <br/>"
    "<m> source 1 mute 1 </m> : mutes source 1 <br/>";

const velomdsp::String MaxMspDocumentation::NumChannelsAttributeDescription =
    "The <m> numchannels </m> attribute sets the number of signal channels of the object. Changing it rebuilds the "
    "object's inlets or outlets.";

const velomdsp::String MaxMspDocumentation::OutputFormatAttributeDescription =
    "The <m> outputformat </m> attribute selects the coordinate format of the positions the object outputs: "
    "cartesian (xyz) or spherical (aed, ade).";

const velomdsp::String MaxMspDocumentation::WindowTileAttributeDescription =
    "The <m> windowtile </m> attribute sets the title of the object's Graphical User Interface window.";

const velomdsp::String MaxMspDocumentation::SourcePresenceAttributeDescription =
    "The <m> sourcepresence </m> perceptual factor sets how present the source sounds: the energy of the direct "
    "sound and the early reflections, which makes the source seem near or far.";

const velomdsp::String MaxMspDocumentation::SourceBrillanceAttributeDescription =
    "The <m> sourcebrillance </m> perceptual factor sets the brilliance of the source: the high-frequency energy "
    "of the direct sound and the early reflections.";

const velomdsp::String MaxMspDocumentation::SourceWarmthAttributeDescription =
    "The <m> sourcewarmth </m> perceptual factor sets the warmth of the source: the low-frequency energy of the "
    "direct sound and the early reflections.";

const velomdsp::String MaxMspDocumentation::RoomPresenceAttributeDescription =
    "The <m> roompresence </m> perceptual factor sets the presence of the room: the energy of the late "
    "reflections and of the reverberation.";

const velomdsp::String MaxMspDocumentation::RunningReverberanceAttributeDescription =
    "The <m> runningreverberance </m> perceptual factor sets the reverberance heard during continuous music: the "
    "energy of the early part of the decay.";

const velomdsp::String MaxMspDocumentation::EnvelopmentAttributeDescription =
    "The <m> envelopment </m> perceptual factor sets how much the room surrounds the listener: the energy of the "
    "early room effect relative to the direct sound.";

const velomdsp::String MaxMspDocumentation::LateReverberanceAttributeDescription =
    "The <m> latereverberance </m> perceptual factor sets the reverberance heard after the music stops: the decay "
    "time of the late reverberation.";

const velomdsp::String MaxMspDocumentation::LivenessAttributeDescription =
    "The <m> liveness </m> perceptual factor sets the liveness of the room: the decay time at high frequencies "
    "relative to the middle frequencies.";

const velomdsp::String MaxMspDocumentation::HeavinessAttributeDescription =
    "The <m> heaviness </m> perceptual factor sets the heaviness of the room: the decay time at low frequencies "
    "relative to the middle frequencies.";

// The keys are the message names the objects accept; "loudspeakers" and "loudspeaker" are aliases
// that get their own texts pointing to "speakers" and "speaker".
void MaxMspDocumentation::initMessageMap()
{
    // As with externalMap, a map that already holds any entry is left as it is, so calling this
    // more than once is harmless.
    if (!messageMap.empty())
        return;
    messageMap["loudspeakers"] = LoudspeakersMessageDescription;
    messageMap["loudspeaker"] = LoudspeakerMessageDescription;
    messageMap["speakers"] = SpeakersMessageDescription;
    messageMap["speaker"] = SpeakerMessageDescription;
    messageMap["listener"] = ListenerMessageDescription;
    messageMap["open"] = OpenMessageDescription;
    messageMap["wclose"] = WCloseMessageDescription;
    messageMap["info"] = InfoMessageDescription;
    messageMap["clear"] = ClearMessageDescription;
}

// For example "wclose" returns WCloseMessageDescription, while "close" returns an empty String and
// writes one line to standard error instead of using ConsoleLog as GetExternal does.
velomdsp::String MaxMspDocumentation::GetMethodDescriptionAsString(const velomdsp::String& name)
{
    initMessageMap();
    const auto it = messageMap.find(name);
    if (it != messageMap.end())
        return it->second;
    std::cerr << "unknwon method : " << name << std::endl;
    return velomdsp::String();
}

} // namespace Aurn
