/*
 * Answers the interface name and its versions as fixed texts, each version built from integer
 * parts joined by dots.
 */
#include "sofa/SOFAApiInfos.h"

#include "sofa/SOFAString.h"

namespace sofa
{

std::string ApiInfos::GetAPIName()
{
    return "SOFA reader";
}

std::string ApiInfos::GetAPIVersion()
{
    return String::Int2String(1) + "." + String::Int2String(0) + "." + String::Int2String(4);
}

std::string ApiInfos::GetSpecificationsVersion()
{
    return String::Int2String(1) + "." + String::Int2String(0);
}

} // namespace sofa
