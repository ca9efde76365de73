#pragma once

#include <map>

#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace Aurn
{

/// Ambisonics decoding matrices: the vocabulary of their weightings and computation methods.
class HOADecodingMatrix
{
public:
    /// The weighting of the decoder's orders.
    enum HOADecoderType : int
    {
        Basic = 0,
        InPhase = 1,
        MaxRe = 2,
        BasicMaxRe = 3,
        MaxReInPhase = 4,
        InPhaseMaxRe = 5
    };

    /// How the decoding matrix is computed.
    enum DecoderMethod : int
    {
        Projection = 0,
        PseudoInverse = 1,
        EnergyPreserving = 2
    };

    static constexpr HOADecoderType DefaultHOADecoderType = Basic;
    static constexpr DecoderMethod DefaultHOADecoderMethod = EnergyPreserving;

    /// Unknown names give basic.
    static HOADecoderType GetHOADecoderType(const velomdsp::String& name);
    /// Unknown names give energypreserving.
    static DecoderMethod GetDecoderMethod(const velomdsp::String& name);
    /// The canonical name; the default's for a value outside the enumeration.
    static velomdsp::String GetHOADecoderTypeName(const HOADecoderType& type);
    static velomdsp::String GetDecoderMethodName(const DecoderMethod& method);
    /// The six weighting names in value order.
    static void GetListOfDecoderType(velomdsp::StringArray& names);
    static velomdsp::String GetListOfAvailableDecoderType(const velomdsp::String& separator);
    /// "projection", "pseudoinverse", "energypreserving".
    static void GetListOfDecoderMethod(velomdsp::StringArray& names);
    static velomdsp::String GetListOfAvailableDecoderMethod(const velomdsp::String& separator);
    static velomdsp::String GetDefaultDecoderType();
    static velomdsp::String GetDefaultDecoderMethod();

    /// The name maps, complete before the first lookup returns.
    static const std::map<velomdsp::String, HOADecoderType>& hoaDecoderTypeMap();
    static const std::map<velomdsp::String, DecoderMethod>& hoaDecoderMethodsMap();
};

} // namespace Aurn
