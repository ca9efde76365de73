#pragma once

#include <map>

#include "geometry/VelomDspCartesianVector.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

struct HrtfPoint;
class HrtfData;

/// Interaural time difference models of the binaural panners: a head-relative direction becomes
/// two per-ear delays in milliseconds. A plain value held by each binaural panner (model,
/// latency mode, head radius), and the models' vocabulary.
///
/// Every model first gives D, half the interaural difference (positive when the left ear is
/// later); the latency mode then gives the two delays: FixedLatency shares a latency of
/// max(|D|, 1) ms (left = e + D, right = e - D), NoLatency leaves the nearer ear undelayed.
/// Where a model's formula is undefined (a head of radius 0 around a source at its centre) D is
/// 0: no model gives a delay that is not finite.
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

    /// Half a millisecond per metre of path difference at 343.2 m/s: 1000 / (2 x 343.2).
    static constexpr double MillisecondsPerMetreHalf = 1000.0 / (2.0 * 343.2);

    InterauralTimeDifference() = default;

    void SetType(const Type& t) { type = t; }
    Type GetCurrentType() const { return type; }
    void SetLatencyMode(const LatencyMode& mode) { latencyMode = mode; }
    LatencyMode GetCurrentLatencyMode() const { return latencyMode; }
    void SetListenerHeadRadius(float metres) { headRadius = metres; }
    float GetListenerHeadRadius() const { return headRadius; }

    /// True for the models computed from the direction alone (0, 1, 3, 4 and 5), whose delays
    /// follow every move of a source; false for the measured model and "none".
    static bool IsAnalytic(const Type& type);

    /// D of a model, in ms (the point is read by the measured model only; values above 6 act as
    /// the measured model).
    static double ComputeHalfDifference(const Type& type, const velomdsp::CartesianVector& direction,
                                        const HrtfPoint& point, float headRadius);
    /// The two delays (ms) of a model and latency mode; any latency mode but the two gives 0.
    static void ComputeMonauralDelays(const Type& type, const velomdsp::CartesianVector& direction,
                                      const HrtfPoint& point, float headRadius, float& left, float& right,
                                      const LatencyMode& mode);
    /// With the current settings. The measured model reads the set's point nearest to the
    /// direction; without a set it writes two zeros.
    void GetMonauralDelays(const velomdsp::CartesianVector& direction, const HrtfData* set, float& left,
                           float& right) const;
    /// With the current settings and the given point.
    void GetMonauralDelays(const velomdsp::CartesianVector& direction, const HrtfPoint& point, float& left,
                           float& right) const;

private:
    Type type = DefaultItdType;
    LatencyMode latencyMode = DefaultLatencyMode;
    float headRadius = DefaultParameters::DefaultHeadRadius;
};

} // namespace Aurn
