#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "decoder/AurnDecoder.h"
#include "dsp/VelomDspFilter.h"
#include "geometry/VelomDspCartesianVector.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "math/VelomDspVector.h"
#include "room/AurnHandoff.h"

namespace Aurn
{

class HrtfData;
class TransauralData;

/// The base of the two-loudspeaker crosstalk cancellers: 2 inputs (a binaural pair, 0 left,
/// 1 right) to 2 loudspeakers (0 left, 1 right), whatever counts the constructor is given.
///
/// Every canceller reads its filters from a transaural set (of its own kind) for the set entry
/// nearest to the two loudspeakers. The base owns the set, the loudspeaker positions, the loading
/// rules and the one path by which any change reaches the audio thread:
///
///   - Control side (LoadFromFile, SetLoudspeakerPositions): the set is read and checked, and the
///     leaf builds a whole new Network for it (filters, delay lines, coefficients), sized for the
///     present rate and block size. All reading and allocation happen here.
///   - The network is handed over through one pending slot (Handoff): a newer network replaces a
///     pending one that was not taken yet.
///   - Audio side: at the start of its next block the decoder takes the network, warms it up on
///     the last 5 ms of input when it asks for it (recursive filters: their states settle into
///     states of their own coefficients), copies the running network's filter and delay states
///     into it when both are of the same kind and order (Network::Matches), runs old and new side
///     by side for a 5 ms linear crossfade and then keeps the new one. Nothing is cleared after
///     an update.
///   - The network the fade retires goes back through the slot and is deleted on the control side
///     at its next update (or with the decoder).
///
/// A leaf therefore provides (see the "for leaves" sections below):
///   - getExpectedHrtfTypeInHrtfFiles, getExpectedNumberOfFiltersInHrtfFiles and, when it differs
///     from BiquadCells-or-FIR, CanProcessThisTypeOfFilter;
///   - readSet: the set of its kind read from a file (loader exceptions pass through);
///   - buildNetwork: a new Network for a set and a loudspeaker pair (control side, may allocate
///     and throw; it must not touch the decoder);
///   - its Create, and where needed overrides of the loading hooks (refusesEmptyName,
///     checksTypeInFile, acceptSet) and of GetSpeakersPositions.
///
/// Threads: LoadFromFile, SetLoudspeakerPositions and the queries run on one control thread at a
/// time; Process on the audio thread, which never allocates, frees, throws or waits.
/// SetSamplerate, SetMaxBlockSize and Clear run while no block is processed. Blocks longer than
/// the largest block size are processed in pieces of it.
class TransauralDecoder : public Decoder
{
public:
    /// One complete canceller: everything the audio thread runs for a set entry and loudspeaker
    /// pair. Made by a leaf's buildNetwork, configured by the base before it is handed over.
    class Network
    {
    public:
        /// kind tells the leaf's network layout apart (a leaf's own number, e.g. its subtype);
        /// type and order are those of the set's filters.
        Network(int kind, Hrtfs::FilterType type, unsigned int order);
        virtual ~Network();
        Network(const Network&) = delete;
        Network& operator=(const Network&) = delete;

        /// Control side, before the hand-over and while no block is processed: rate and the
        /// longest piece Process will be given.
        virtual void Configure(float samplerate, unsigned int maxBlockSize) = 0;
        /// Audio side: n <= the configured block size; the outputs never share memory with the
        /// inputs or with each other.
        virtual void Process(float* outL, float* outR, const float* inL, const float* inR, unsigned long n) noexcept = 0;
        /// Audio side, called only when Matches(old): take old's filter and delay states.
        virtual void TakeStateFrom(const Network& old) noexcept = 0;
        /// Resets every filter and delay state (while no block is processed).
        virtual void Clear() = 0;
        /// Whether the decoder runs the network over its recent input before the state copy (by
        /// default for biquad networks, whose states from other coefficients would ring).
        virtual bool WantsWarmUp() const { return type == Hrtfs::BiquadCells; }

        /// Same kind, filter type and order.
        bool Matches(const Network& other) const
        {
            return kind == other.kind && type == other.type && order == other.order;
        }
        int GetKind() const { return kind; }
        Hrtfs::FilterType GetType() const { return type; }
        unsigned int GetOrder() const { return order; }

    private:
        int kind;
        Hrtfs::FilterType type;
        unsigned int order;
    };

    /// A loaded set: exactly one of the two is present (points: one loudspeaker direction per
    /// entry, symmetric sets and binaural HRTF sets; pairs: one loudspeaker pair per entry).
    struct FilterSet
    {
        FilterSet();
        FilterSet(FilterSet&&) noexcept;
        FilterSet& operator=(FilterSet&&) noexcept;
        ~FilterSet();

        std::unique_ptr<HrtfData> points;
        std::unique_ptr<TransauralData> pairs;

        bool IsEmpty() const { return points == nullptr && pairs == nullptr; }
        /// Null for an empty set.
        const HrtfHeaderInfos* Header() const;
    };

    /// Crossfade between the outgoing and the incoming network, in milliseconds.
    static constexpr float FadeTime = 5.0f;

    TransauralDecoder(unsigned numInputs, unsigned numOutputs);
    ~TransauralDecoder() override;

    /// Silence while an input lacks a cord or before the first network; otherwise the running
    /// network, crossfaded into a newly taken one.
    void Process(float** out, const float** in, unsigned long n) final;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;
    /// "left" and "right"; out of range: empty input, "dumpout" output.
    velomdsp::String GetInputDescription(int index) const override;
    velomdsp::String GetOutputDescription(int index) const override;

    /// Keeps the first two points as the left and the right loudspeaker and, with a set loaded,
    /// hands over a network for them. Fewer than two points throw velomdsp::Exception naming the
    /// count and change nothing.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Decoder::SetLoudspeakerPositions;
    /// The set's header lines (or "no hrtf info available") and the two loudspeaker lines.
    void PrintInfos(velomdsp::StringArray& lines) const override;
    /// Reads and checks the set (see the loading hooks), builds its network and hands it over.
    /// A refused set answers false, a failed read throws; either way nothing changes.
    bool LoadFromFile(const velomdsp::File& file) override;

    // Operations added to those of the decoder, in this order.
    /// The loaded set's header; null without a set.
    virtual const HrtfHeaderInfos* GetHrtfHeaderInfos() const;
    /// Does nothing (every canceller filters in the time domain).
    virtual void SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation& method);
    /// Converts the name (Filter::GetFIRImplementation) and calls the value form.
    virtual void SetFIRFiltersImplementationMethod(const velomdsp::String& name);
    /// BiquadCells and FIR.
    virtual bool CanProcessThisTypeOfFilter(const Hrtfs::FilterType& type) const;
    /// The loudspeaker positions of the set entry in use; zero without a set. The default: for a
    /// set of points the points nearest to the left and to the right loudspeaker, for a set of
    /// pairs the nearest pair's two positions.
    virtual void GetSpeakersPositions(velomdsp::CartesianVector& left, velomdsp::CartesianVector& right) const;
    virtual unsigned getExpectedNumberOfFiltersInHrtfFiles() const = 0;
    virtual Hrtfs::Architecture getExpectedHrtfTypeInHrtfFiles() const = 0;

    /// Filter type and order of the last accepted set (BiquadCells and 0 before one).
    Hrtfs::FilterType GetFilterType() const { return filterType; }
    unsigned int GetFilterOrder() const { return filterOrder; }
    const velomdsp::CartesianVector& GetLeftPosition() const { return left; }
    const velomdsp::CartesianVector& GetRightPosition() const { return right; }
    const FilterSet& GetFilterSet() const { return set; }

    /// Audio-side counters for tests and benchmarks: networks taken and fades completed.
    std::uint64_t GetNumNetworksTaken() const { return networksTaken.load(std::memory_order_relaxed); }
    bool IsFading() const { return fading.load(std::memory_order_relaxed); }

protected:
    /// False for an empty path; true when the file is an SDIF measurement file whose "DataType"
    /// is the expected architecture; otherwise throws "unexpected hrtf type in " + path.
    bool checkHrtfTypeInFile(const velomdsp::File& file) const;

    // For leaves: loading hooks -------------------------------------------------------------------

    /// The set of the leaf's kind read from the file; a loader failure throws.
    virtual FilterSet readSet(const velomdsp::File& file) const = 0;
    /// A new network for the set and the loudspeaker pair (control side). May throw; nothing in
    /// the decoder has changed then.
    virtual std::unique_ptr<Network> buildNetwork(const FilterSet& set, const velomdsp::CartesianVector& left,
                                                  const velomdsp::CartesianVector& right) const = 0;
    /// True: an empty path answers false before anything is read (the feed-forward cancellers).
    virtual bool refusesEmptyName() const { return false; }
    /// True: checkHrtfTypeInFile runs before the read (every canceller but the symmetric shuffler).
    virtual bool checksTypeInFile() const { return true; }
    /// Whether a read set is taken: the expected architecture, a processable filter type, the
    /// expected filters per point and, for biquads, a count 4N + 1 with N >= 1. May throw instead
    /// of answering false (the symmetric shuffler).
    virtual bool acceptSet(const HrtfHeaderInfos& header) const;

    // For leaves: helpers --------------------------------------------------------------------------

    /// Filter order of a set's filters: biquad (coefficients - 1) / 2, FIR coefficients - 1.
    static unsigned int orderOf(const HrtfHeaderInfos& header);
    /// Filter k of a set entry whose list holds numFilters filters of numCoefficients values one
    /// after the other; throws velomdsp::Exception when the list is shorter than that or empty.
    static const float* filterOf(const velomdsp::Vector<float>& list, unsigned int numCoefficients,
                                 unsigned int numFilters, unsigned int k);
    /// Control side: configures the network for the present rate and block size and hands it over.
    void publish(std::unique_ptr<Network> network);
    /// Control side: the load steps of LoadFromFile after the read (accept, build, replace, hand
    /// over), for leaves that read their set in their own way.
    bool installSet(FilterSet fresh);

private:
    struct Slot
    {
        std::unique_ptr<Network> incoming;
        std::unique_ptr<Network> retired;
    };

    void processPiece(float** out, const float** in, unsigned long n) noexcept;
    void takeIncoming() noexcept;
    void warmUp(Network& network) noexcept;
    void remember(const float* l, const float* r, unsigned long n) noexcept;
    unsigned long fadeLength() const;
    void sizeBuffers();
    /// Gives every network, running, fading, retired or waiting, the current rate and block size.
    void configureNetworks();

    FilterSet set;
    velomdsp::CartesianVector left;
    velomdsp::CartesianVector right;
    Hrtfs::FilterType filterType = Hrtfs::BiquadCells;
    unsigned int filterOrder = 0;

    Handoff<Slot> slot;
    // Audio side.
    std::unique_ptr<Network> running;
    std::unique_ptr<Network> outgoing;
    std::unique_ptr<Network> finished;
    unsigned long fadePosition = 0;
    unsigned long fadeSamples = 1;
    std::atomic<std::uint64_t> networksTaken{0};
    std::atomic<bool> fading{false};
    /// Copies of the inputs and the outgoing network's outputs, one largest block each.
    velomdsp::Vector<float> inLeft, inRight, oldLeft, oldRight;
    /// The last fade length of input, oldest first, for warming up an incoming network.
    velomdsp::Vector<float> historyLeft, historyRight;
};

} // namespace Aurn
