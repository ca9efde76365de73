#include "decoder/AurnHOADecodingMatrix.h"

namespace Aurn
{

namespace
{
const char* const TypeNames[] = {"basic", "inphase", "maxre", "basicmaxre", "maxreinphase", "inphasemaxre"};
const char* const MethodNames[] = {"projection", "pseudoinverse", "energypreserving"};
} // namespace

const std::map<velomdsp::String, HOADecodingMatrix::HOADecoderType>& HOADecodingMatrix::hoaDecoderTypeMap()
{
    static const std::map<velomdsp::String, HOADecoderType> map = {
        {"basic", Basic},
        {"Basic", Basic},
        {"inphase", InPhase},
        {"InPhase", InPhase},
        {"maxre", MaxRe},
        {"MaxRe", MaxRe},
        {"basicmaxre", BasicMaxRe},
        {"BasicMaxRe", BasicMaxRe},
        {"maxreinphase", MaxReInPhase},
        {"MaxReInPhase", MaxReInPhase},
        {"inphasemaxre", InPhaseMaxRe},
        {"InPhaseMaxRe", InPhaseMaxRe},
    };
    return map;
}

const std::map<velomdsp::String, HOADecodingMatrix::DecoderMethod>& HOADecodingMatrix::hoaDecoderMethodsMap()
{
    static const std::map<velomdsp::String, DecoderMethod> map = {
        {"projection", Projection},
        {"sampling", Projection},
        {"pseudoinverse", PseudoInverse},
        {"modematching", PseudoInverse},
        {"energypreserving", EnergyPreserving},
    };
    return map;
}

HOADecodingMatrix::HOADecoderType HOADecodingMatrix::GetHOADecoderType(const velomdsp::String& name)
{
    const auto& map = hoaDecoderTypeMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultHOADecoderType : found->second;
}

HOADecodingMatrix::DecoderMethod HOADecodingMatrix::GetDecoderMethod(const velomdsp::String& name)
{
    const auto& map = hoaDecoderMethodsMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultHOADecoderMethod : found->second;
}

velomdsp::String HOADecodingMatrix::GetHOADecoderTypeName(const HOADecoderType& type)
{
    if (type < Basic || type > InPhaseMaxRe)
        return TypeNames[DefaultHOADecoderType];
    return TypeNames[type];
}

velomdsp::String HOADecodingMatrix::GetDecoderMethodName(const DecoderMethod& method)
{
    if (method < Projection || method > EnergyPreserving)
        return MethodNames[DefaultHOADecoderMethod];
    return MethodNames[method];
}

void HOADecodingMatrix::GetListOfDecoderType(velomdsp::StringArray& names)
{
    names.Clear();
    for (const char* name : TypeNames)
        names.PushBack(name);
}

velomdsp::String HOADecodingMatrix::GetListOfAvailableDecoderType(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfDecoderType(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

void HOADecodingMatrix::GetListOfDecoderMethod(velomdsp::StringArray& names)
{
    names.Clear();
    for (const char* name : MethodNames)
        names.PushBack(name);
}

velomdsp::String HOADecodingMatrix::GetListOfAvailableDecoderMethod(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfDecoderMethod(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

velomdsp::String HOADecodingMatrix::GetDefaultDecoderType()
{
    return GetHOADecoderTypeName(DefaultHOADecoderType);
}

velomdsp::String HOADecodingMatrix::GetDefaultDecoderMethod()
{
    return GetDecoderMethodName(DefaultHOADecoderMethod);
}

} // namespace Aurn
