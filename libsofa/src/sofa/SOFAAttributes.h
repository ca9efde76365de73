#pragma once

#include <array>
#include <string>

namespace sofa
{

/// The 31 global attributes of a SOFA file: their names, which are required, their defaults,
/// and a record of one text per attribute.
class Attributes
{
public:
    enum Type
    {
        kConventions = 0,
        kVersion,
        kSOFAConventions,
        kSOFAConventionsVersion,
        kDataType,
        kRoomType,
        kTitle,
        kDateCreated,
        kDateModified,
        kAPIName,
        kAPIVersion,
        kAuthorContact,
        kOrganization,
        kLicense,
        kApplicationName,
        kApplicationVersion,
        kComment,
        kHistory,
        kReferences,
        kOrigin,
        kRoomShortName,
        kRoomDescription,
        kRoomLocation,
        kListenerShortName,
        kListenerDescription,
        kSourceShortName,
        kSourceDescription,
        kReceiverShortName,
        kReceiverDescription,
        kEmitterShortName,
        kEmitterDescription,
        kNumAttributes
    };

    /// Every text at its default.
    Attributes();

    void ResetToDefault();
    /// Stores the value; a type outside 0 to 30 is ignored.
    void Set(int type, const std::string& value);
    /// The stored text; empty for a type outside 0 to 30.
    std::string Get(int type) const;

    /// The attribute's name; empty outside 0 to 30.
    static std::string GetName(int type);
    /// True for types 0 to 13.
    static bool IsRequired(int type);
    /// The default text; empty for the types without one.
    static std::string GetDefaultValue(int type);

private:
    std::array<std::string, kNumAttributes> values;
};

} // namespace sofa
