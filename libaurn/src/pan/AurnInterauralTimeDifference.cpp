#include "pan/AurnInterauralTimeDifference.h"

namespace Aurn
{

const std::map<velomdsp::String, InterauralTimeDifference::Type>& InterauralTimeDifference::itdTypeMap()
{
    static const std::map<velomdsp::String, Type> map = {
        {"basic", Basic},
        {"BasicModel", Basic},
        {"SphericalHeadBasicModel", Basic},
        {"woodworth", Woodworth},
        {"WoodworthModel", Woodworth},
        {"SphericalHeadWoodworthModel", Woodworth},
        {"measurement", Measurement},
        {"ITDFromMeasurement", Measurement},
        {"larcherjot", LarcherJot},
        {"LarcherJotModel", LarcherJot},
        {"Woodworth3d", LarcherJot},
        {"woodworth3d", LarcherJot},
        {"woodworth3D", LarcherJot},
        {"savioja", Savioja},
        {"SaviojaModel", Savioja},
        {"miller", Miller},
        {"MillerModel", Miller},
        {"none", None},
        {"NoITD", None},
    };
    return map;
}

const std::map<velomdsp::String, InterauralTimeDifference::LatencyMode>& InterauralTimeDifference::latencyModeMap()
{
    static const std::map<velomdsp::String, LatencyMode> map = {
        {"FixedLatency", FixedLatency},
        {"fixedlatency", FixedLatency},
        {"NoLatency", NoLatency},
        {"nolatency", NoLatency},
    };
    return map;
}

InterauralTimeDifference::Type InterauralTimeDifference::GetType(const velomdsp::String& name)
{
    const auto& map = itdTypeMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultItdType : found->second;
}

InterauralTimeDifference::LatencyMode InterauralTimeDifference::GetLatencyMode(const velomdsp::String& name)
{
    const auto& map = latencyModeMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultLatencyMode : found->second;
}

velomdsp::String InterauralTimeDifference::GetTypeName(const Type& type)
{
    switch (type)
    {
    case Basic: return "basic";
    case Woodworth: return "woodworth";
    case Measurement: return "measurement";
    case LarcherJot: return "larcherjot";
    case Savioja: return "savioja";
    case Miller: return "miller";
    case None: return "none";
    case NoModel: return "";
    }
    return GetTypeName(DefaultItdType);
}

velomdsp::String InterauralTimeDifference::GetDefaultTypeName()
{
    return GetTypeName(DefaultItdType);
}

void InterauralTimeDifference::GetListOfAvailableITDType(velomdsp::StringArray& names)
{
    names.Clear();
    for (int t = Basic; t <= None; ++t)
        names.PushBack(GetTypeName(static_cast<Type>(t)));
}

velomdsp::String InterauralTimeDifference::GetListOfAvailableITDType(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfAvailableITDType(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

} // namespace Aurn
