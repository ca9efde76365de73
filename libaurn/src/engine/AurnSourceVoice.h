#pragma once

#include <atomic>
#include <memory>

#include "dsp/VelomDspHLShelf.h"
#include "geometry/VelomDspCartesianVector.h"
#include "pan/AurnPan.h"
#include "utils/VelomDspAudioBuffer.h"
#include "utils/VelomDspCacheHints.h"
#include "utils/VelomDspCacheLines.h"
#include "utils/VelomDspRamp.h"

namespace Aurn
{

class Source;
class Early;
class Cluster;
class SourceDspParameters;

/// Renders one source of the engine: source stage (air absorption, Doppler), direct and room
/// filters, early reflections and cluster, up to three panners into the pan channels, and the
/// send of its cluster to its room's bus.
///
/// Threads: process runs on the audio thread; every other operation on the engine's control
/// thread, serialised by the engine. Setters reach stages whose own setters are safe against a
/// running process; Clear, SetSamplerate, SetMaxBlockSize and initializePanType run only while
/// the voice is out of rendering.
class SourceVoice
{
public:
    /// The input format of one source.
    enum SourceMode : int
    {
        Mono = 0,
        Stereo = 1
    };

    SourceVoice(unsigned int numPan, unsigned int numInternals, const Pan::Type& type, const SourceMode& mode,
                bool earlyAsDirect);
    /// The same, panning into a scratch the caller lends (see SetPanScratch) from the start.
    SourceVoice(unsigned int numPan, unsigned int numInternals, const Pan::Type& type, const SourceMode& mode,
                bool earlyAsDirect, velomdsp::AudioBuffer* panScratch);
    ~SourceVoice();
    SourceVoice(const SourceVoice&) = delete;
    SourceVoice& operator=(const SourceVoice&) = delete;

    /// Builds the three panners anew and places them.
    void initializePanType(const Pan::Type& type, unsigned int numPan, bool earlyAsDirect);

    /// One block of input.GetNumSamples() frames (at most the maximum block size): adds (or, with
    /// add false, writes) the panned source into mix and its cluster send into roomBus.
    void process(velomdsp::AudioBuffer& mix, velomdsp::AudioBuffer& roomBus, velomdsp::AudioBuffer& input,
                 bool add) noexcept;
    /// Cache hints for the delay-line memory the next block will read and write (Doppler, early
    /// taps, cluster lines): an engine that runs its voices one after another gathers them right
    /// after a voice's block, for a next block of n frames, and issues them some time before
    /// running that voice again. Audio thread.
    void GatherCacheHints(unsigned long n) noexcept;
    void IssueCacheHints() const noexcept { nextBlockHints.Issue(); }

    /// Moves the source's panners and both early virtual sources.
    void SetPosition(const velomdsp::CartesianVector& position);
    const velomdsp::CartesianVector& GetPosition() const { return position; }
    /// Places the two early virtual sources degrees apart around the source.
    void SetEarlyWidth(float degrees);
    float GetEarlyWidth() const { return earlyWidth; }
    /// Copies the first min(x, size) gains; the list keeps its x entries. A list with a gain whose
    /// magnitude is above DefaultParameters::MaxLinearGain (or NaN) changes nothing.
    void SetEarlyGains(const velomdsp::Vector<float>& gains);
    float GetEarlyGain(unsigned int i) const { return earlyGains[i].load(std::memory_order_relaxed); }
    void SetPanRev(float proportion);
    float GetPanRev() const { return panRev.load(std::memory_order_relaxed); }
    /// The reverb send moves to the gain over 30 ms; a gain above DefaultParameters::MaxGaindB
    /// (+60 dB) or NaN changes nothing.
    void SetReverbSendGain(float dB);
    void GetParameters(SourceDspParameters& record) const;

    /// The four shelving filters of the voice.
    enum FilterPath : int
    {
        DirectPath = 0,
        RoomPath = 1,
        EarlyPath = 2,
        ClusterPath = 3
    };
    /// The filter crossfades to the parameters.
    void SetFilterParameters(FilterPath path, const velomdsp::HLShelf::Parameters& p);
    /// The parameters last given (the filter reaches them within its crossfade). Kept here, on
    /// the control side: the filter's own state belongs to the audio thread.
    const velomdsp::HLShelf::Parameters& GetFilterParameters(FilterPath path) const { return filterParameters[path]; }

    void Clear();
    void SetMaxBlockSize(unsigned int blockSize);
    void SetSamplerate(float samplerate);
    /// The frame count of the next blocks; buffers are sized by SetMaxBlockSize only.
    void changeBufferSize(unsigned int n, bool force);

    /// Sparse panning (the default) clears and mixes only the pan channels the panners reach;
    /// the dense form goes through every channel. Both give the same samples, bit for bit.
    void SetSparsePanning(bool on) { sparsePanning.store(on, std::memory_order_relaxed); }
    bool IsSparsePanning() const { return sparsePanning.load(std::memory_order_relaxed); }
    /// With a bus, the voice adds its diffuse cluster signal into it (numInternals channels)
    /// instead of panning it: the engine pans the sum of its sources' clusters once, which is
    /// possible when every cluster panner is the same fixed matrix. Null (the default): the
    /// voice's own cluster panner. Set while the voice is out of rendering.
    void SetClusterBus(velomdsp::AudioBuffer* bus) { clusterBus = bus; }
    /// With a scratch, the voice pans into it instead of a buffer of its own, which it then gives
    /// up: an engine lends one scratch to all its voices, which it runs one after the other, and
    /// keeps it at the voices' pan channel count and maximum block size. Its contents between
    /// blocks mean nothing. Null (the default): the voice's own buffer. Set while the voice is out
    /// of rendering.
    void SetPanScratch(velomdsp::AudioBuffer* scratch);

    bool IsEnabled() const { return enabled.load(); }
    void SetEnabled(bool on) { enabled.store(on); }

    SourceMode GetSourceMode() const { return sourceFormat; }
    unsigned int GetNumInputs() const { return sourceFormat == Stereo ? 2u : 1u; }
    Pan::Type GetPanType() const { return panType; }
    unsigned int GetNumPanChannels() const { return numPan; }
    bool IsEarlyAsDirect() const { return earlyAsDirect; }

    /// Null for a stereo source.
    Pan* GetDirectPanner() const { return directPanner; }
    Pan* GetEarlyPanner() const { return earlyPanner; }
    Pan* GetClusterPanner() const { return clusterPanner; }
    /// The direct panner of a mono source, the early panner of a stereo one.
    Pan* GetMainPanner() const { return directPanner != nullptr ? directPanner : earlyPanner; }
    /// Each present panner in turn: direct, early, cluster.
    template <typename F> void ForEachPanner(F&& f) const
    {
        if (directPanner != nullptr)
            f(*directPanner);
        f(*earlyPanner);
        f(*clusterPanner);
    }

    Source& GetSource() const { return *source; }
    Early& GetEarly() const { return *early; }
    Cluster& GetCluster() const { return *cluster; }
    velomdsp::MultiFadedHLShelf& GetDirectFilter() const { return *directFilter; }
    velomdsp::MultiFadedHLShelf& GetRoomFilter() const { return *roomFilter; }
    velomdsp::MultiFadedHLShelf& GetEarlyFilter() const { return *earlyFilter; }
    velomdsp::MultiFadedHLShelf& GetClusterFilter() const { return *clusterFilter; }

    // The last block's intermediate signals (read by tests).
    const velomdsp::AudioBuffer& GetEarlyMixBuffer() const { return earlyMix; }
    const velomdsp::AudioBuffer& GetClusterBuffer() const { return clusterBuffer; }
    const velomdsp::AudioBuffer& GetFilteredClusterBuffer() const { return filteredCluster; }
    float GetReverbSendGain() const { return sendRamp.GetValue(); }

    /// For an engine that renders its voices one after the other, on the audio thread while it
    /// renders voice i: asks for the memory of voices i + 1 to i + 3 at three depths, so that
    /// each voice's state arrives from memory during the work on the one before it instead of
    /// one dependent miss after the other. Only a hint: the voices render the same either way.
    static void PrefetchAhead(SourceVoice* const* voices, unsigned int count, unsigned int i) noexcept
    {
        if (i + 3 < count)
            __builtin_prefetch(&voices[i + 3]->cacheLines, 0, 3);
        if (i + 2 < count)
            voices[i + 2]->cacheLines.PrefetchList();
        if (i + 1 < count)
            voices[i + 1]->cacheLines.Prefetch();
    }
    /// The lines of the voice's own state that a block reads (gathered when it is configured).
    const velomdsp::CacheLines& GetCacheLines() const { return cacheLines; }

private:
    /// Gathers cacheLines anew; after every configuration call that may move the state.
    void collectCacheLines();
    void release();
    void placeEarlySources();
    void resizeBuffers(unsigned int frames);
    /// The buffer the panners write: the lent scratch or the voice's own.
    velomdsp::AudioBuffer& pans() noexcept { return panScratch != nullptr ? *panScratch : panBuffer; }
    /// The pan channels the panners may write this block into activeChannels; false when a
    /// panner cannot tell.
    bool collectActiveChannels() noexcept;
    void panDense(velomdsp::AudioBuffer& mix, bool add, unsigned long n) noexcept;
    void panSparse(velomdsp::AudioBuffer& mix, unsigned long n) noexcept;
    void addClusterToBus(unsigned long n) noexcept;

    velomdsp::CartesianVector position;
    unsigned int blockSize;
    unsigned int maxBlockSize;
    float samplerate;
    Pan* directPanner = nullptr;
    Pan* earlyPanner = nullptr;
    Pan* clusterPanner = nullptr;
    Pan::Type panType;
    std::atomic<float> panRev;
    unsigned int numPan;
    unsigned int numInternals;
    std::atomic<bool> enabled{true};
    velomdsp::Ramp sendRamp;
    std::unique_ptr<std::atomic<float>[]> earlyGains;
    float earlyWidth;
    /// cos and sin of half the early width, and the width they were taken for.
    float earlyCos = 1.0f;
    float earlySin = 0.0f;
    float earlyTrigWidth = 0.0f;
    Source* source = nullptr;
    Early* early = nullptr;
    Cluster* cluster = nullptr;
    velomdsp::AudioBuffer sourceOutput;
    velomdsp::MultiFadedHLShelf* directFilter = nullptr;
    velomdsp::MultiFadedHLShelf* roomFilter = nullptr;
    velomdsp::AudioBuffer directBuffer;
    velomdsp::AudioBuffer roomBuffer;
    velomdsp::AudioBuffer earlyTaps;
    velomdsp::MultiFadedHLShelf* earlyFilter = nullptr;
    velomdsp::MultiFadedHLShelf* clusterFilter = nullptr;
    velomdsp::AudioBuffer earlyMix;
    velomdsp::AudioBuffer clusterBuffer;
    velomdsp::AudioBuffer filteredCluster;
    SourceMode sourceFormat;
    velomdsp::AudioBuffer panBuffer;
    velomdsp::AudioBuffer* panScratch = nullptr;
    std::atomic<bool> sparsePanning{true};
    velomdsp::AudioBuffer* clusterBus = nullptr;
    velomdsp::Vector<unsigned char> channelFlags;
    velomdsp::Vector<unsigned> activeChannels;
    unsigned numActiveChannels = 0;
    float inverseRoot;
    bool earlyAsDirect;
    velomdsp::HLShelf::Parameters filterParameters[4];
    velomdsp::CacheLines cacheLines;
    // Last: the hints are read and written at the end of a block, and need no place in the
    // lines gathered for the voice (collectCacheLines stops where they start).
    velomdsp::CacheHints nextBlockHints;
};

} // namespace Aurn
