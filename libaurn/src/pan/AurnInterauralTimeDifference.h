#pragma once

#include <map>

#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace Aurn
{

/// Interaural time difference models of the binaural panners: their vocabulary (model and
/// latency mode names).
class InterauralTimeDifference
{
public:
    enum Type : int
    {
        Basic = 0,       // spherical head, straight paths
        Woodworth = 1,   // azimuth only
        Measurement = 2, // measured with the HRTF set
        LarcherJot = 3,  // Woodworth on the lateral angle
        Savioja = 4,     // Woodworth scaled by the cosine of the elevation
        Miller = 5,      // spherical head at finite distance
        None = 6,        // no interaural difference
        NoModel = 7
    };

    enum LatencyMode : int
    {
        FixedLatency = 0,
        NoLatency = 1
    };

    static constexpr Type DefaultItdType = Measurement;
    static constexpr LatencyMode DefaultLatencyMode = FixedLatency;

    /// The model of a name (case matters); any other name gives measurement.
    static Type GetType(const velomdsp::String& name);
    /// The latency mode of a name; any other name gives FixedLatency.
    static LatencyMode GetLatencyMode(const velomdsp::String& name);
    /// "basic" ... "none" for 0 to 6, the empty text for 7, "measurement" for any other value.
    static velomdsp::String GetTypeName(const Type& type);
    static velomdsp::String GetDefaultTypeName();
    /// The seven names of 0 to 6 in value order.
    static void GetListOfAvailableITDType(velomdsp::StringArray& names);
    static velomdsp::String GetListOfAvailableITDType(const velomdsp::String& separator);

    /// The name maps, complete before the first lookup returns.
    static const std::map<velomdsp::String, Type>& itdTypeMap();
    static const std::map<velomdsp::String, LatencyMode>& latencyModeMap();
};

} // namespace Aurn
