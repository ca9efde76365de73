#pragma once

#include "geometry/VelomDspCartesianArray.h"
#include "geometry/VelomDspCartesianVector.h"
#include "sofa/SOFACoordinates.h"
#include "sofa/SOFAFile.h"
#include "sofa/SOFAUnits.h"

namespace Aurn
{

/// The listener and source positions of a SOFA file in the system's axes. Throws
/// velomdsp::Exception on a position the loader cannot use.
class SOFAHelper
{
public:
    static velomdsp::CartesianVector ConvertSofaToAurnOrientation(double a, double b, double c,
                                                                  const sofa::Coordinates::Type& coordinates,
                                                                  const sofa::Units::Type& units);
    /// The one listener position ([I C] only).
    static velomdsp::CartesianVector GetListenerPosition(const sofa::File& file);
    /// One position per measurement ([M C] only).
    static void GetSourcePositions(velomdsp::CartesianArray& out, const sofa::File& file);
};

} // namespace Aurn
