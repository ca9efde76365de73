#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "decoder/AurnDecoder.h"
#include "dsp/VelomDspEqualizer.h"
#include "dsp/VelomDspHLShelf.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "engine/AurnAurnConfiguration.h"
#include "engine/AurnAurnomatorInfos.h"
#include "engine/AurnEngineQueryRecords.h"
#include "engine/AurnReverbVoice.h"
#include "engine/AurnSourceVoice.h"
#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "pan/AurnPan.h"
#include "utils/VelomDspRealtimeGuard.h"

namespace Aurn
{

struct HrtfHeaderInfos;
class SpeakersAlignment;

/// The rendering engine: one block from the source signals (one input per mono source, two per
/// stereo source) to the loudspeaker channels, with a source voice per source, a reverb voice
/// and a bus per room, the decoder from pan channels to speakers, the speaker alignment and the
/// per-speaker equaliser. Indices are 0-based and not checked.
///
/// Threads. Process runs on the audio thread and never allocates, throws or waits. Every other
/// operation takes the engine's control mutex, so control calls are serialised whatever thread
/// they come from. Moves of targets (positions, gains, delays, filters, switches) are written
/// straight into the stages, whose setters are safe against a running block. Replacements
/// (layouts, panner and decoder settings, sets read from files, Clear, rate and block-size
/// changes) take the structure guard, which Process only tries once per block: a block that
/// finds it taken is silent and counted (GetNumSkippedBlocks). Whatever can be prepared is
/// prepared before the guard is taken.
class LowLevelAurnomator : public velomdsp::SignalProcessing
{
public:
    /// Throws velomdsp::Exception "unsupported configuration" when AurnConfiguration::IsSupported
    /// refuses the values. sourceModes is read in mixed mode only (one entry per source).
    LowLevelAurnomator(unsigned int numSources, unsigned int numSpeakers, unsigned int numInternals,
                       unsigned int numReverbs, const Pan::Type& panType, unsigned int numPan,
                       const Decoder::Type& decoderType, unsigned int numCascades,
                       const AurnConfiguration::Mode& mode, const SourceVoice::SourceMode* sourceModes,
                       bool earlyAsDirect);
    ~LowLevelAurnomator() override;

    // Block operations.
    /// Calls longer than the maximum block size are rendered in pieces of at most that size.
    void Process(float** out, const float** in, unsigned long n) noexcept override;
    /// The framework's Configure; a smaller block size is applied first as well, so that no
    /// delay line is sized for the new rate at the old, larger block on the way.
    void Configure(float samplerate, unsigned int blockSize, bool force) override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;

    // Operations added, in this order.
    virtual void GetGeneralInfo(AurnomatorInfos::GeneralInfo& info) const;
    /// The frame count of the next blocks (at most the maximum block size); buffers are sized by
    /// SetMaxBlockSize alone.
    virtual void changeBufferSize(unsigned int n, bool force);

    // Per source.
    /// A source switched off or on starts again from silence.
    void EnableSource(unsigned int source, bool on);
    /// Sparse panning (the default) or the dense form that goes through every pan channel of
    /// every source; both render the same samples. The dense form is kept for comparison.
    void SetSparsePanning(bool on);
    bool IsSourceEnabled(unsigned int source) const;
    void SetSourcePosition(unsigned int source, const velomdsp::CartesianVector& position);
    /// Doppler delay, clamped to 0..250 ms and smoothed.
    void SetDelay(unsigned int source, float ms);
    void SourceEnableDoppler(unsigned int source, bool on);
    void SourceEnableAirAbsorption(unsigned int source, bool on);
    /// Clamped to [0, 1].
    void SetSourcePanRev(unsigned int source, float proportion);
    float GetSourcePanRev(unsigned int source) const;
    void SetEarlyWidth(unsigned int source, float degrees);
    void SetSourceRoomId(unsigned int source, unsigned int room);
    unsigned int GetSourceRoomId(unsigned int source) const;
    void SetReverbSendGain(unsigned int source, float dB);
    void SetDirectParameter(unsigned int source, const velomdsp::HLShelf::Parameters& p);
    void SetRoomParameter(unsigned int source, const velomdsp::HLShelf::Parameters& p);
    void SetEarlyParameter(unsigned int source, const velomdsp::HLShelf::Parameters& p);
    void SetClusterParameter(unsigned int source, const velomdsp::HLShelf::Parameters& p);
    void GetDirectParameter(unsigned int source, velomdsp::HLShelf::Parameters& p) const;
    void GetRoomParameter(unsigned int source, velomdsp::HLShelf::Parameters& p) const;
    void GetEarlyParameter(unsigned int source, velomdsp::HLShelf::Parameters& p) const;
    void GetClusterParameter(unsigned int source, velomdsp::HLShelf::Parameters& p) const;
    void SetOmniSpreadFactor(unsigned int source, float factor);
    void SetDirectionalSpreadFactor(unsigned int source, float* xyz);
    void PrintSourceInfos(unsigned int source, velomdsp::StringArray& lines) const;

    // Per room.
    /// A room switched off or on starts again from silence.
    void EnableReverb(unsigned int room, bool on);
    bool IsReverbEnabled(unsigned int room) const;
    void SetDecayTime(unsigned int room, float seconds);
    void SetRelativeDecayLow(unsigned int room, float factor);
    void SetRelativeDecayMedium(unsigned int room, float factor);
    void SetRelativeDecayHigh(unsigned int room, float factor);
    void SetReverbFreqLow(unsigned int room, float hz);
    void SetReverbFreqHigh(unsigned int room, float hz);
    void SetReverbInfinite(unsigned int room, bool on);
    void SetReverbAirAbsorption(unsigned int room, bool on);
    void SetReverbAirAbsorptionRollOff(unsigned int room, float hz);
    void SetReverbDelays(unsigned int room, const velomdsp::Vector<float>& ms);
    /// Every source assigned to the room gets the gains (the first x values).
    void SetEarlyGains(unsigned int room, const velomdsp::Vector<float>& gains);
    void SetEarlyDelays(unsigned int room, const velomdsp::Vector<float>& ms);
    void SetClusterDelays(unsigned int room, const velomdsp::Vector<float>& ms);
    /// From the room's first source; an empty list when no source is assigned to it.
    void GetEarlyDelays(unsigned int room, velomdsp::Vector<float>& ms) const;
    void GetClusterDelays(unsigned int room, velomdsp::Vector<float>& ms) const;
    void GetRoomInfo(unsigned int room, AurnomatorInfos::RoomInfo& info) const;
    void PrintRoomInfos(unsigned int room, velomdsp::StringArray& lines) const;

    // Per output.
    void SetOutputDelay(unsigned int output, float ms);
    void SetOutputFilterType(unsigned int output, unsigned int cell, const velomdsp::BiquadCookbook::Type& type);
    void SetOutputFilterFreq(unsigned int output, unsigned int cell, float hz);
    /// Clamped to [1, 25].
    void SetOutputFilterQ(unsigned int output, unsigned int cell, float q);
    /// Clamped to [-30, 30] dB.
    void SetOutputFilterdBGain(unsigned int output, unsigned int cell, float dB);
    void EnableSpeakersEqualizer(bool on);
    void EnableSpeakersTimeAlignment(bool on);

    // Layout, panning and decoding.
    /// Every panner and the decoder get the layout, even when one of them refuses it; the first
    /// refusal is thrown afterwards. The alignment keeps its own layout. The layout has one point
    /// per speaker, or one per pan channel when a panner other than the Ambisonics encoders feeds
    /// a decoder that takes loudspeaker feeds (Decoder::TakesFeeds).
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& positions);
    void GetLoudspeakersPositions(velomdsp::CartesianArray& positions) const;
    void SetInterpolationTime(float ms);
    void SetListenerHeadRadius(float metres);
    void SetListenerTorsoRadius(float metres);
    void SetListenerNeckHeight(float metres);
    void SetITDType(const velomdsp::String& name);
    void SetEncodingNormalization(const velomdsp::String& name);
    void SetHoaComputationMode(const velomdsp::String& name);
    void UseHighPassFiltersForNFC(bool on);
    void SetSpeakersRadiusForNFCFilters(float metres);
    void SetSpreadMode(const velomdsp::String& name);
    bool SupportsOmniSpread() const;
    /// All voices get the set, or none: false when the pan type is not binaural or the set is
    /// refused; a loader's exception passes out. Either way nothing changes.
    bool LoadHrtfFile(const velomdsp::File& file);
    /// A copy of the header of the binaural set in use, taken under the control lock (the next
    /// load frees the set's own); null unless the pan type is binaural.
    std::shared_ptr<const HrtfHeaderInfos> GetHrtfHeaderInfos() const;
    bool LoadTransauralFile(const velomdsp::File& file);
    void SetDecodingNormalization(const velomdsp::String& name);
    void SetDecoderMethod(const velomdsp::String& name);
    void SetDecoderType(const velomdsp::String& name);
    void SetDecoderCrossover(float hz);
    unsigned int GetNumInternalChannels() const { return numInternals; }

    // Information.
    void PrintGeneralInfo(velomdsp::StringArray& lines) const;
    /// A copy of the header of the transaural set in use, taken under the control lock, so that
    /// it stays whole whatever loads follow on other threads; null without a transaural decoder.
    std::shared_ptr<const HrtfHeaderInfos> GetTransauralInfo() const;
    /// False, leaving the record untouched, unless the decoder is an Ambisonics decoder.
    bool GetHOADecoderInfos(HOADecoder::HOADecoderInfos& infos) const;
    /// False unless the first source is panned by an Ambisonics encoder.
    bool GetHOAPanningInfos(HOAEncodingInfos& infos) const;

    // Read by tests and benchmarks.
    /// Blocks rendered silent because a replacement held the structure guard.
    unsigned long GetNumSkippedBlocks() const { return skippedBlocks.load(); }
    unsigned int GetNumSources() const { return numSources; }
    unsigned int GetNumReverbs() const { return numReverbs; }
    Pan::Type GetPanType() const { return panType; }
    Decoder::Type GetDecoderType() const { return decoderType; }
    SourceVoice& GetSourceVoice(unsigned int source) const { return *sourceVoices[source]; }
    ReverbVoice& GetReverbVoice(unsigned int room) const { return *reverbVoices[room]; }
    Decoder& GetDecoder() const { return *decoder; }
    SpeakersAlignment& GetAlignment() const { return *alignment; }
    velomdsp::MultiEqualizer& GetEqualizer() { return equalizer; }
    bool IsSpeakersEqualizerEnabled() const { return equalizerEnabled.load(); }
    bool IsSpeakersTimeAlignmentEnabled() const { return timeAlignmentEnabled.load(); }

protected:
    /// (Re)creates what depends on the pan type and count, the decoder type, the speaker count
    /// and the equaliser cells; the constructor's last step.
    void changeConfiguration(const Pan::Type& panType, unsigned int numPan, const Decoder::Type& decoderType,
                             unsigned int numSpeakers, unsigned int numCascades, bool earlyAsDirect, bool force);

private:
    using ControlLock = std::lock_guard<std::mutex>;

    void release();
    void processBlock(float** out, const float** in, unsigned long n) noexcept;
    void processSourcesAndReverbs(velomdsp::AudioBuffer& mix, const float** in, unsigned long n) noexcept;
    void getGeneralInfo(AurnomatorInfos::GeneralInfo& info) const;
    void getEarlyDelays(unsigned int room, velomdsp::Vector<float>& ms) const;
    void getClusterDelays(unsigned int room, velomdsp::Vector<float>& ms) const;
    /// The first source assigned to the room, or the source count when there is none.
    unsigned int firstSourceOf(unsigned int room) const;
    /// Returns once no block that began before the call is still running.
    void waitForRunningBlocks() const;
    /// Switches a source or reverb voice on or off without a silent block: it is cleared only
    /// while out of rendering.
    template <typename Voice> void switchVoice(Voice& voice, bool on);
    /// f(reverberation of room r), under the control mutex.
    template <typename F> void withReverb(unsigned int r, F&& f);
    /// f(panner) for every panner of every source, under the control mutex and the structure
    /// guard (the rooms' diffuse panners are not told).
    template <typename F> void replaceInSourcePanners(F&& f);
    /// f(decoder), under the control mutex and the structure guard.
    template <typename F> void replaceInDecoder(F&& f);
    void applyLayout(const velomdsp::CartesianArray& positions);
    /// When every source's cluster panner is the same fixed matrix (or the binaural diffuse
    /// panner's fixed filters), the sources add their
    /// clusters into one bus that the engine pans once per block; otherwise each voice pans its
    /// own. Called whenever the panners are rebuilt.
    void shareClusterPanning(const Pan::Type& type, unsigned int panChannels);

    velomdsp::Vector<SourceVoice*> sourceVoices;
    velomdsp::Vector<ReverbVoice*> reverbVoices;
    velomdsp::Vector<velomdsp::AudioBuffer*> roomBuses;
    Pan::Type panType;
    Decoder::Type decoderType;
    Decoder* decoder = nullptr;
    velomdsp::AudioBuffer panBus;
    /// Where each source voice in turn pans its block (lent to every voice).
    velomdsp::AudioBuffer panScratch;
    /// The summed clusters of the sources and their panner; null when each voice pans its own.
    velomdsp::AudioBuffer clusterMix;
    std::unique_ptr<Pan> clusterPanner;
    velomdsp::CartesianArray speakerPositions;
    velomdsp::Vector<RoomIRParameters> roomParameters;
    SpeakersAlignment* alignment = nullptr;
    velomdsp::MultiEqualizer equalizer;
    unsigned int numSources;
    unsigned int numCascades;
    unsigned int numPan;
    unsigned int numReverbs;
    unsigned int numInternals;
    std::atomic<bool> timeAlignmentEnabled{false};
    std::atomic<bool> equalizerEnabled{true};
    AurnConfiguration::Mode sourceMode;
    velomdsp::Vector<SourceVoice::SourceMode> sourceModes;
    velomdsp::AudioBufferReference inputView;
    velomdsp::AudioBufferReference outputView;
    velomdsp::AudioBufferReference sourceInputView;
    std::unique_ptr<std::atomic<unsigned int>[]> roomAssignment;

    /// Frames of the blocks now rendered.
    unsigned int blockFrames;
    /// Channel pointers of one piece of a long call, and the rooms that have a source this block.
    velomdsp::Vector<float*> outputPieces;
    velomdsp::Vector<const float*> inputPieces;
    velomdsp::Vector<unsigned char> roomHasSource;

    mutable std::mutex controlMutex;
    velomdsp::RealtimeGuard structureGuard;
    std::atomic<unsigned long> skippedBlocks{0};
    std::atomic<unsigned long> blocksBegun{0};
    std::atomic<unsigned long> blocksEnded{0};
};

} // namespace Aurn
