/*
 * Keeps one text per SOFA global attribute in an array indexed by the Type enum, filled with
 * defaults on construction and by ResetToDefault. Set ignores and Get answers empty for indexes
 * outside the enum. Names come from a parallel table in enum order. The first fourteen types count
 * as required, and nine of them have default texts, some taken from ApiInfos and
 * SimpleFreeFieldHRIR.
 */
#include "sofa/SOFAAttributes.h"

#include "sofa/SOFAApiInfos.h"
#include "sofa/SOFASimpleFreeFieldHRIR.h"

namespace sofa
{

namespace
{
// Indexed by Type, so the order must match the enum exactly.
const char* const names[Attributes::kNumAttributes] = {
    "Conventions",         "Version",           "SOFAConventions",     "SOFAConventionsVersion",
    "DataType",            "RoomType",          "Title",               "DateCreated",
    "DateModified",        "APIName",           "APIVersion",          "AuthorContact",
    "Organization",        "License",           "ApplicationName",     "ApplicationVersion",
    "Comment",             "History",           "References",          "Origin",
    "RoomShortName",       "RoomDescription",   "RoomLocation",        "ListenerShortName",
    "ListenerDescription", "SourceShortName",   "SourceDescription",   "ReceiverShortName",
    "ReceiverDescription", "EmitterShortName",  "EmitterDescription"};

// Guards every array access; negatives and kNumAttributes itself fall outside.
bool inRange(int type)
{
    return type >= 0 && type < Attributes::kNumAttributes;
}
} // namespace

Attributes::Attributes()
{
    ResetToDefault();
}

void Attributes::ResetToDefault()
{
    for (int type = 0; type < kNumAttributes; ++type)
        values[static_cast<std::size_t>(type)] = GetDefaultValue(type);
}

void Attributes::Set(int type, const std::string& value)
{
    if (inRange(type))
        values[static_cast<std::size_t>(type)] = value;
}

std::string Attributes::Get(int type) const
{
    return inRange(type) ? values[static_cast<std::size_t>(type)] : std::string();
}

std::string Attributes::GetName(int type)
{
    return inRange(type) ? names[type] : std::string();
}

bool Attributes::IsRequired(int type)
{
    // Relies on enum order: the required attributes are exactly types 0 to kLicense (13).
    return type >= 0 && type <= kLicense;
}

// Types without a case, such as kTitle or kComment, default to an empty text.
std::string Attributes::GetDefaultValue(int type)
{
    switch (type)
    {
    case kConventions:
        return "SOFA";
    case kVersion:
        return ApiInfos::GetSpecificationsVersion();
    case kSOFAConventions:
        return "SimpleFreeFieldHRIR";
    case kSOFAConventionsVersion:
        return SimpleFreeFieldHRIR::GetConventionVersion();
    case kDataType:
        return "FIR";
    case kRoomType:
        return "free field";
    case kAPIName:
        return ApiInfos::GetAPIName();
    case kAPIVersion:
        return ApiInfos::GetAPIVersion();
    case kLicense:
        return "No license provided, ask the author for permission.";
    default:
        return std::string();
    }
}

} // namespace sofa
