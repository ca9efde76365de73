#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
        /// The search reads the rows in blocks of this many triplets (Run is a multiple).
        static constexpr unsigned long Block = 16;
        static unsigned long Stride(unsigned long count) { return (count + Run - 1) / Run * Run; }
        /// Cells along each edge of a cube face in the direction index.
        static constexpr unsigned Cells = 16;
        TripletList list;
        velomdsp::Vector<float> rows;

        /// The direction index: for every cell of a cube map (face f, then Cells x Cells cells)
        /// the triplets in list order that can win a direction in it (near), and, for cells
        /// whose best triplet may leave a direction outside every triplet, the triplets the
        /// choice can pass through (path; not built when that is most of the list). Empty when
        /// the rows are too large or too many for the bounds it rests on.
        std::vector<std::uint32_t> nearStart;
        std::vector<std::uint16_t> near;
        std::vector<std::uint32_t> pathStart;
        std::vector<std::uint16_t> path;
        std::vector<unsigned char> hasPath;
        /// What the search reads of a cell, in one record of CellWords() words (32 bytes up to
        /// 1024 triplets): in word 0 the float bits of the largest bound of a least gain over the
        /// cell in units of the scale s (rounded up; where s times it lies below -0.01 the near
        /// list cannot decide) and above them the path flag; word 1 unused; then the bit masks of
        /// the blocks that hold the near list and the path list. The rule over any blocks that
        /// hold a list ends as over the list.
        std::vector<std::uint64_t> cells;
        unsigned long MaskWords() const { return (list.size() + 64 * Block - 1) / (64 * Block); }
        unsigned long CellWords() const { return 2 + 2 * MaskWords(); }

        /// Fills the rows and the direction index from the list.
        void Build();
        /// The triplet chosen for p (list.size() for none) with its three gains: the index
        /// where it decides, else the whole list, a vector of triplets at a time on the best
        /// instruction set of the processor. The same triplet and gain bits as SearchAll.
        unsigned long Search(float x, float y, float z, float gains[3]) const;
        /// The choice over the whole list: the first triplet whose least gain is larger than
        /// the least gain of the triplet chosen before it with no more gains below -0.01. The
        /// rule as stated, one triplet after the other: the reference Search keeps to.
        unsigned long SearchAll(float x, float y, float z, float gains[3]) const;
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
    /// Lists the chosen triplet's three outputs (none without a triplet); a flat layout's row is
    /// not listed.
    unsigned convertListed(const velomdsp::CartesianVector& position, float* zeroedGains, unsigned sourceIndex,
                           std::uint16_t* outputs) override;
    /// The leaf's normalisation of the numOutputs gains.
    virtual void normalizeGains(float* gains) = 0;
    /// The same for gains that are 0 but at the three ascending outputs listed: the same
    /// result with the same sums, skipping the zeros.
    virtual void normalizeTriplet(float* gains, const std::uint16_t* outputs) { (void)outputs; normalizeGains(gains); }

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
    /// Adds max(g, 0) of the chosen triplet's three gains for p; returns the triplet's
    /// outputs, nullptr for none.
    const std::uint16_t* addGains(const velomdsp::CartesianVector& p, float* gains) const;

private:
    void applyLayout(const velomdsp::CartesianArray& layout);

    bool tripletsStale;
    std::shared_ptr<const TripletList> triplets;
    /// The search layout of triplets (owned with the list), nullptr for a flat layout.
    const TripletTable* table = nullptr;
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
    void normalizeTriplet(float* gains, const std::uint16_t* outputs) override;
};

/// Intensity law: the solved gains are intensities; their square roots sum in square to 1.
class VbipPanning : public VectorBasedPanning
{
public:
    VbipPanning(unsigned numInputs, unsigned numOutputs);
    /// At least 3 loudspeakers, else a NullPanning.
    static Pan* Create(unsigned numInputs, unsigned numOutputs);
    void normalizeGains(float* gains) override;
    void normalizeTriplet(float* gains, const std::uint16_t* outputs) override;
};

} // namespace Aurn
