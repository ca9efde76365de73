#pragma once

#include "text/VelomDspString.h"

#include <map>

namespace Aurn
{

/// The documented externals of the product family, by object name.
class MaxMspExternal
{
public:
    /// Types range over 0 .. NumTypes - 1.
    enum Type
    {
        LowLevelAurnTilda = 121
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

namespace External
{

/// aurn.aurn_~
class LowLevelAurnTilda : public MaxMspExternalDocumentation
{
public:
    MaxMspExternal::Type GetType() const override { return MaxMspExternal::LowLevelAurnTilda; }
    velomdsp::String GetClassDescription() const override;
    velomdsp::String GetClassDigest() const override;
    velomdsp::String GetClassSeeAlso() const override;
};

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
};

} // namespace Aurn
