#pragma once

#include "geometry/VelomDspCartesianVector.h"

namespace Aurn
{

/// The library's named defaults and bounds: scene, room model, listener, engine configuration and
/// the external's attributes. Every user takes a value from here by name.
namespace DefaultParameters
{
constexpr float DefaultSampleRate = 44100.0f; // Hz
/// (0, 1, 0): one metre in front of the listener.
inline const velomdsp::CartesianVector DefaultSourcePosition{0.0f, 1.0f, 0.0f};

constexpr float SceneDefaultFreqLow = 177.0f;  // Hz
constexpr float SceneDefaultFreqHigh = 5657.0f; // Hz
constexpr float DefaultDecayTime = 1.995f;      // s
constexpr float DefaultRelativeDecayLow = 1.0f;
constexpr float DefaultRelativeDecayMedium = 1.0f;
constexpr float DefaultRelativeDecayHigh = 0.5f;
constexpr float DefaultReverbCrossoverFrequencyLow = 250.0f;  // Hz
constexpr float DefaultReverbCrossoverFrequencyHigh = 8000.0f; // Hz
constexpr float DefaultReverbGain = 0.0f;
/// The largest gain a message may set on the audio path (reverb send, early reflection gains):
/// +60 dB, a linear factor of 1000. Larger or non-finite values are refused.
constexpr float MaxGaindB = 60.0f;
constexpr float MaxLinearGain = 1000.0f;
constexpr bool DefaultReverbInfinite = false;
constexpr bool DefaultReverbAirAbsorption = true;
constexpr bool DefaultDoppler = false;
constexpr float DefaultAirRolloffFrequency = 10000.0f; // Hz
constexpr float DopplerMaxDelay = 250.0f;              // ms
constexpr float DefaultDistribution = 0.5f;
constexpr float MinDistribution = 0.1f;
constexpr float MaxDistribution = 0.9f;
constexpr float DefaultEarlyStart = 22.22f; // ms
constexpr float DefaultEarlyEnd = 39.71f;   // ms
constexpr float DefaultEarlyDistr = 0.5f;
constexpr float DefaultEarlyShape = 0.5f;
constexpr float DefaultEarlyWidth = 30.0f; // degrees
constexpr float MinEarlyWidth = 10.0f;     // degrees
constexpr float MaxEarlyWidth = 180.0f;    // degrees
constexpr float MinEarlyShape = 0.0f;
constexpr float MaxEarlyShape = 1.0f;
constexpr float DefaultClusterStart = 42.47f; // ms
constexpr float DefaultClusterEnd = 105.64f;  // ms
constexpr float DefaultClusterDistr = 0.5f;
constexpr float DefaultReverbStart = 95.37f; // ms
constexpr float DefaultReverbDistr = 0.5f;
constexpr float DefaultReverbModalDensity = 0.86f;
constexpr float MinDecayTime = 0.1f;     // s
constexpr float MinDecayTimeLow = 0.1f;  // s
constexpr float MinDecayTimeMed = 0.1f;  // s
constexpr float MinDecayTimeHigh = 0.1f; // s
constexpr float DefaultHeadRadius = 0.0875f;                // m
constexpr float DefaultTorsoRadius = 0.169f;                // m
constexpr float DefaultNeckHeight = 0.053f;                 // m
constexpr float DefaultHRTFMeasurementSphereRadius = 2.08f; // m
constexpr float maxSourceDistance = 100.0f;                 // m
constexpr float sourceReferenceDistance = 1.0f;             // m
constexpr float MinRadius = 0.2f;                           // m
constexpr float MinPanRev = 0.0f;
constexpr float MaxPanRev = 1.0f;
constexpr float DefaultPanRev = 0.0f;
constexpr float DefaultYaw = 0.0f;
constexpr float DefaultPitch = 0.0f;
constexpr float MinAperture = 0.17453292f; // rad, 10 degrees
constexpr float MaxAperture = 3.1415927f;  // rad, 180 degrees
constexpr float DefaultLoudSpeakersAngleForTransaural = 30.0f; // degrees
constexpr float DefaultFactSourcePresence = 90.0f;
constexpr float DefaultFactSourceWarmth = 30.0f;
constexpr float DefaultFactSourceBrillance = 30.0f;
constexpr float DefaultFactRoomPresence = 48.0f;
constexpr float DefaultFactRunningReverberance = 34.0f;
constexpr float DefaultFactEnvelopment = 24.0f;
constexpr float DefaultFactRoomReverberance = 65.0f;
constexpr float DefaultFactHeaviness = 25.0f;
constexpr float DefaultFactLiveness = 35.0f;
constexpr float DefaultSpeakerDelayForTimeAlignment = 0.0f; // ms
constexpr float MinSpeakerDelayForTimeAlignment = 0.0f;     // ms
constexpr float MaxSpeakerDelayForTimeAlignment = 100.0f;   // ms
constexpr unsigned MinNumInternalChannels = 2;
constexpr unsigned MaxNumInternalChannels = 32;
constexpr unsigned DefaultNumInternalChannels = 8;
constexpr unsigned MinNumCascades = 1;
constexpr unsigned MaxNumCascades = 8;
constexpr unsigned MaxNumReverbs = 16;
} // namespace DefaultParameters

} // namespace Aurn
