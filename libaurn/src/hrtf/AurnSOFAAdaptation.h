#pragma once

#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianVector.h"
#include "text/VelomDspString.h"

namespace Aurn
{

/// How a SOFA set reaches the SOFA interface, and SOFA positions in the system's axes
/// (x right, y front, z up).
class SOFAAdaptation
{
public:
    /// The text handed to the SOFA interface. An address ("http://…" ending in ".sofa", made a
    /// path under the working directory by File) comes back as it was given; a text holding
    /// "#", "?", blanks or control characters is no address. Anything else must exist as a
    /// file, else throws "couldnt find file " followed by the path.
    static velomdsp::String GetPathOrUrlForSofa(const velomdsp::File& file);

    /// Refuses (velomdsp::Exception) a local path that is no regular file, or a file larger than
    /// SetFileLimits::SofaBytes; an address passes.
    static void CheckLocalFile(const velomdsp::File& file);

    /// True when the text is taken as an OPeNDAP address.
    static bool IsAddress(const velomdsp::String& text);

    /// One SOFA position (three values) in the system's axes: cartesian (x front, y left, z up,
    /// metres) or spherical (azimuth from the front towards the left, elevation, distance).
    /// Throws "unexpected sofa units :" or "unexpected sofa coordinate format :" with the name.
    static velomdsp::CartesianVector ConvertSofaToAurnOrientation(const double* values,
                                                                  const velomdsp::String& coordinateType,
                                                                  const velomdsp::String& units);
};

} // namespace Aurn
