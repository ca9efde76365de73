#pragma once

#include <cstdint>
#include <memory>

#include "pan/AurnVbap2DPanning.h"

namespace Aurn
{

/// Vector-base panning over loudspeakers on a sphere (VBAP and VBIP, 3-D). The layout is
/// triangulated into non-overlapping loudspeaker triplets; a direction takes the gains of the
/// triplet that encloses it best. A layout whose loudspeakers all lie within 1 degree of the
/// horizontal is panned by the horizontal pair law instead. Starts from the default layout of its
/// loudspeaker count.
///
/// Triangulations are shared: panners given the same coordinates use one immutable triplet list,
/// computed once on the message thread that first asks for it.
class VectorBasedPanning : public AmplitudePanning
{
public:
    struct LoudSpeaker
    {
        unsigned index;
        float x;
        float y;
        float z;
    };

    struct Matrix3D
    {
        /// Row k = (l(k+1) x l(k+2)) / D with D = l1 . (l2 x l3), indices cyclic; all zero when D is
        /// exactly 0. Row k . p is then the gain of lk in p = g1 l1 + g2 l2 + g3 l3.
        void createInverseFrom(const LoudSpeaker& l1, const LoudSpeaker& l2, const LoudSpeaker& l3);
        float m[3][3] = {};
    };

    struct Triplet
    {
        Matrix3D inverse;
        /// Layout indices, ascending.
        std::uint16_t speakers[3] = {0, 0, 0};
    };

    using TripletList = velomdsp::Vector<Triplet>;

    /// A triangulation with its inverse matrices laid out for the gain search: element (r, k) of
    /// every triplet's matrix side by side, rows[(3r + k) x Stride(count) + t] for triplet t, each
    /// row padded with zeros to whole runs.
    struct TripletTable
    {
        static constexpr unsigned long Run = 64;
        static unsigned long Stride(unsigned long count) { return (count + Run - 1) / Run * Run; }
        TripletList list;
        velomdsp::Vector<float> rows;
    };

    /// The leaves compute the sources' rows once their normalisation exists.
    VectorBasedPanning(unsigned numInputs, unsigned numOutputs);
    ~VectorBasedPanning() override;

    /// Copies the first numOutputs points, triangulates them (unless flat), then recomputes every
    /// source. Throws velomdsp::Exception, changing nothing, for fewer points or a point that is
    /// not finite.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& layout) override;
    using Pan::SetLoudspeakerPositions;
    bool Is2DPanner() const override;
    /// The two lines of every panner, then one line per triplet.
    void PrintInfos(velomdsp::StringArray& lines) override;
    void convert(const velomdsp::CartesianVector& position, float* gains, unsigned sourceIndex) override;
    /// The leaf's normalisation of the numOutputs gains.
    virtual void normalizeGains(float* gains) = 0;

    bool IsFlatLayout() const { return flatLayout; }
    const TripletList& GetTriplets() const;

    /// The triangulation of a layout, without the shared store.
    static TripletList ChooseTriplets(const velomdsp::Vector<LoudSpeaker>& speakers);
    /// The shared triangulation of a layout: computed on the first request, kept while a panner
    /// holds it.
    static std::shared_ptr<const TripletList> GetSharedTriplets(const velomdsp::Vector<LoudSpeaker>& speakers);
    /// The same with the search layout; the list above is this table's.
    static std::shared_ptr<const TripletTable> GetSharedTable(const velomdsp::Vector<LoudSpeaker>& speakers);
    /// True when every loudspeaker lies within 1 degree of the horizontal (one at the origin
    /// counts as 0 degrees).
    static bool IsFlat(const velomdsp::Vector<LoudSpeaker>& speakers);

protected:
    /// Adds max(g, 0) of the chosen triplet's three gains for p.
    void addGains(const velomdsp::CartesianVector& p, float* gains) const;

private:
    void applyLayout(const velomdsp::CartesianArray& layout);

    bool tripletsStale;
    std::shared_ptr<const TripletList> triplets;
    /// The search layout of triplets (owned with it), nullptr for a flat layout.
    const float* tripletRows = nullptr;
    velomdsp::Vector<LoudSpeaker> loudspeakers;
    bool flatLayout;
    /// The horizontal law for a flat layout.
    LoudspeakerPairs pairs;
};

/// Amplitude law: the squared gains sum to 1.
class VbapPanning : public VectorBasedPanning
{
public:
    VbapPanning(unsigned numInputs, unsigned numOutputs);
    /// At least 3 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);
    void normalizeGains(float* gains) override;
};

/// Intensity law: the solved gains are intensities; their square roots sum in square to 1.
class VbipPanning : public VectorBasedPanning
{
public:
    VbipPanning(unsigned numInputs, unsigned numOutputs);
    /// At least 3 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);
    void normalizeGains(float* gains) override;
};

} // namespace Aurn
