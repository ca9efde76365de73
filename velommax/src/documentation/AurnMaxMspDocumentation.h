#pragma once

#include "text/VelomDspString.h"

#include <map>

namespace Aurn
{

/// The documented externals of the product family, by object name.
class MaxMspExternal
{
public:
    /// Types range over 0 .. NumTypes - 1, one per row of AurnMaxMspExternalList.h.
    enum Type
    {
#define AURN_EXTERNAL(type, name, object, digest, seeAlso, description) name = type,
#define AURN_UNDOCUMENTED_EXTERNAL(type, name, object) name = type,
#define AURN_EMBEDDED_NAME(object, name)
#include "documentation/AurnMaxMspExternalList.h"
#undef AURN_EXTERNAL
#undef AURN_UNDOCUMENTED_EXTERNAL
#undef AURN_EMBEDDED_NAME
    };
    static constexpr int NumTypes = 150;

    /// Fills the name map unless it already holds entries.
    static void initExternalMap();
    /// The name's type; 0 (logged as "unknwon external : <name>") for a name not in the map.
    static Type GetExternal(const velomdsp::String& name);
    /// True when the name is in the map (type set).
    static bool Find(const velomdsp::String& name, Type& type);

    static std::map<velomdsp::String, Type> externalMap;
};

/// The documentation texts of one external.
class MaxMspExternalDocumentation
{
public:
    virtual ~MaxMspExternalDocumentation() = default;
    virtual MaxMspExternal::Type GetType() const = 0;
    virtual velomdsp::String GetClassDescription() const = 0;
    virtual velomdsp::String GetClassDigest() const = 0;
    virtual velomdsp::String GetClassSeeAlso() const = 0;

    /// A new documentation object of the type's class (owned by the caller), or null.
    static MaxMspExternalDocumentation* create(int type);

    static velomdsp::String GetClassDescriptionAsString(const velomdsp::String& name);
    static velomdsp::String GetClassDigestAsString(const velomdsp::String& name);
    static velomdsp::String GetClassSeeAlsoAsString(const velomdsp::String& name);
};

/// One documentation class per documented type, named after its object (a trailing tilde
/// reads "Tilda"), e.g. External::LowLevelAurnTilda for aurn.aurn_~; each returns constant texts.
namespace External
{

#define AURN_EXTERNAL(type, name, object, digest, seeAlso, description)                                         \
    class name : public MaxMspExternalDocumentation                                                             \
    {                                                                                                           \
    public:                                                                                                     \
        MaxMspExternal::Type GetType() const override { return MaxMspExternal::name; }                          \
        velomdsp::String GetClassDescription() const override;                                                  \
        velomdsp::String GetClassDigest() const override;                                                       \
        velomdsp::String GetClassSeeAlso() const override;                                                      \
    };
#define AURN_UNDOCUMENTED_EXTERNAL(type, name, object)
#define AURN_EMBEDDED_NAME(object, name)
#include "documentation/AurnMaxMspExternalList.h"
#undef AURN_EXTERNAL
#undef AURN_UNDOCUMENTED_EXTERNAL
#undef AURN_EMBEDDED_NAME

} // namespace External

/// Descriptions of shared messages and attributes.
class MaxMspDocumentation
{
public:
    /// Fills the message map unless it already holds entries.
    static void initMessageMap();
    /// The message's description; "" (reported on standard error) for a name not in the map.
    static velomdsp::String GetMethodDescriptionAsString(const velomdsp::String& name);

    static std::map<velomdsp::String, velomdsp::String> messageMap;

    static const velomdsp::String LoudspeakersMessageDescription;
    static const velomdsp::String LoudspeakerMessageDescription;
    static const velomdsp::String SpeakersMessageDescription;
    static const velomdsp::String SpeakerMessageDescription;
    static const velomdsp::String OpenMessageDescription;
    static const velomdsp::String WCloseMessageDescription;
    static const velomdsp::String InfoMessageDescription;
    static const velomdsp::String ClearMessageDescription;
    static const velomdsp::String SourcespositionsAttributeDescription;
    static const velomdsp::String SpeakerspositionsAttributeDescription;
    static const velomdsp::String InterpolationtimeAttributeDescription;
    static const velomdsp::String NumInternalsAttributeDescription;
    static const velomdsp::String PanTypeAttributeDescription;
    // Set for the family; read by no class of this library.
    static const velomdsp::String ListenerMessageDescription;
    static const velomdsp::String SourceMessageDescription;
    static const velomdsp::String NumChannelsAttributeDescription;
    static const velomdsp::String OutputFormatAttributeDescription;
    static const velomdsp::String WindowTileAttributeDescription;
    static const velomdsp::String SourcePresenceAttributeDescription;
    static const velomdsp::String SourceBrillanceAttributeDescription;
    static const velomdsp::String SourceWarmthAttributeDescription;
    static const velomdsp::String RoomPresenceAttributeDescription;
    static const velomdsp::String RunningReverberanceAttributeDescription;
    static const velomdsp::String EnvelopmentAttributeDescription;
    static const velomdsp::String LateReverberanceAttributeDescription;
    static const velomdsp::String LivenessAttributeDescription;
    static const velomdsp::String HeavinessAttributeDescription;
};

} // namespace Aurn
