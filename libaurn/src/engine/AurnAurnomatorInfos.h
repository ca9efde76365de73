#pragma once

#include <iosfwd>

#include "dsp/VelomDspHLShelf.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace Aurn
{

/// The room description the engine keeps per room: where early reflections, cluster and late
/// reverberation begin and end (ms), how they are distributed, and the modal density.
class RoomIRParameters
{
public:
    RoomIRParameters();
    RoomIRParameters(float earlyStart, float earlyEnd, float earlyDistribution, float earlyShape, float clusterStart,
                     float clusterEnd, float clusterDistribution, float reverbStart, float reverbModalDensity);

    float earlyStart;
    float earlyEnd;
    float earlyDistribution;
    float earlyShape;
    float clusterStart;
    float clusterEnd;
    float clusterDistribution;
    float reverbStart;
    float reverbModalDensity;
};

/// The state of one source as its voice reports it.
class SourceDspParameters
{
public:
    float dopplerDelay = 0.0f; // ms
    float distance = 0.0f;     // m
    velomdsp::HLShelf::Parameters directParameters;
    velomdsp::HLShelf::Parameters roomParameters;
    velomdsp::HLShelf::Parameters earlyParameters;
    velomdsp::HLShelf::Parameters clusterParameters;
    float reverbGain = 0.0f; // dB
};

/// The records behind the engine's "info" texts.
namespace AurnomatorInfos
{

class GeneralInfo
{
public:
    void Print(std::ostream& stream) const;
    /// Empties the array and fills it with one entry per line.
    void Print(velomdsp::StringArray& lines) const;

    unsigned int numSources = 0;
    unsigned int numSpeakers = 0;
    unsigned int numPanChannels = 0;
    unsigned int numInternals = 0;
    unsigned int numReverbs = 0;
    unsigned int numCascades = 0;
    unsigned int numProcessedReverbs = 0;
    unsigned int numProcessedSources = 0;
    unsigned int numProcessedCascades = 0;
    unsigned int numThreads = 0;
    float sourceLoad = 0.0f; // percent
    float reverbLoad = 0.0f; // percent
    velomdsp::String sourceMode;
    velomdsp::String panType;
    velomdsp::String decoderType;
};

class SourceInfo
{
public:
    void Print(std::ostream& stream) const;
    void Print(velomdsp::StringArray& lines) const;

    velomdsp::HLShelf::Parameters directParameters;
    velomdsp::HLShelf::Parameters roomParameters;
    velomdsp::HLShelf::Parameters earlyParameters;
    velomdsp::HLShelf::Parameters clusterParameters;
    float reverbGain = 0.0f; // dB
};

class RoomInfo
{
public:
    /// Sizes the three delay lists to n.
    void Resize(unsigned int n);
    void Print(std::ostream& stream) const;
    void Print(velomdsp::StringArray& lines) const;

    velomdsp::Vector<float> earlyDelays;   // ms
    velomdsp::Vector<float> clusterDelays; // ms
    velomdsp::Vector<float> reverbDelays;  // ms
    float decayTime = 0.0f;                // s
    float relativeDecayLow = 0.0f;
    float relativeDecayHigh = 0.0f;
    bool infinite = false;
    bool airAbsorption = false;
    bool enabled = false;
};

} // namespace AurnomatorInfos

} // namespace Aurn
