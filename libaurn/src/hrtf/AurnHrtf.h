#pragma once

#include <cstdint>
#include <vector>

#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "geometry/VelomDspCartesianVector.h"
#include "geometry/VelomDspKdTree.h"
#include "hrtf/AurnHrtfHeaderInfos.h"
#include "math/VelomDspVector.h"

struct SdifFileS;

namespace Aurn
{

class HrtfInfo;

/// One measured direction of a set.
struct HrtfPoint
{
    /// Direction in the system's axes (x right, y front, z up).
    velomdsp::CartesianVector position;
    /// Interaural time difference in milliseconds: delay of channel 0 minus delay of channel 1.
    float itd = 0.0f;
    /// Coefficients of one filter.
    std::uint32_t numCoefficients = 0;
    /// Filters of the point (2 for a binaural set: channel 0 the left ear, 1 the right ear).
    std::uint32_t numChannels = 0;
    /// numChannels * numCoefficients values, channel after channel.
    velomdsp::Vector<float> coefficients;
    /// The point's place in its set.
    std::uint32_t index = 0;
};

/// A list of measured directions, each with its filters and interaural time difference,
/// searchable by direction. Built and filled by a subclass's load, read-only afterwards.
class HrtfData
{
public:
    HrtfData();
    HrtfData(const HrtfData&) = delete;
    HrtfData& operator=(const HrtfData&) = delete;
    virtual ~HrtfData();

    virtual void LoadFromFile(const velomdsp::File& file) = 0;

    const HrtfHeaderInfos& GetHrtfHeaderInfos() const { return header; }
    /// The header's point count.
    unsigned int GetNumPoints() const { return header.numPoints; }
    const std::vector<HrtfPoint>& GetPoints() const { return points; }

    /// The stored point nearest to the direction (Euclidean distance, through the k-d tree).
    /// A set without points or tree answers GetEmptyPoint().
    const HrtfPoint& GetNearestHrtfPoint(const velomdsp::CartesianVector& direction) const;

    /// Position (0, 0, 0), ITD 0, no coefficients, no channels, index 4294967295: the answer of
    /// a search that finds nothing.
    static const HrtfPoint& GetEmptyPoint();

protected:
    /// Builds the tree over the point positions in list order; nothing for an empty list.
    void buildKdTree();

    /// The header of a binaural biquad set on the grid: two channels, one filter per record after
    /// its delay, the grid's points.
    void setGridHeader(const HrtfInfo& grid, std::uint32_t samplingRate);

    /// Fills the points from records laid out on the grid: records[g] is the record of grid point
    /// g, a delay followed by numCoefficients values of the left ear's filter. The right ear of a
    /// point is the left ear of its mirrored point and the ITD the difference of their delays.
    /// The header gives the counts.
    void fillFromGridRecords(const HrtfInfo& grid, const std::vector<const float*>& records);

    // Readers shared by the subclasses.
    /// The points and header of an SDIF measurement file ("hrtf", "near", "b2t"). A NaN or an
    /// infinity in a position, a delay or a filter is refused as "invalid file " followed by the
    /// path. The set changes only when the whole file was read; the tree is left to the caller.
    void loadFromHRTF(const velomdsp::File& file);
    /// Opens an SDIF measurement file once (velomdsp::RegularFile::Open, whose refusals it throws)
    /// and reads its checked header into fresh, with the full path as its file name. The handle
    /// answered stands at the first frame and reads the descriptor opened here, never the path
    /// again; the caller closes it (SdifFileGuard). Throws "couldnt find file ", "invalid file ",
    /// "couldnt open file " or "invalid header " followed by the path.
    static SdifFileS* openSdifSet(const velomdsp::File& file, HrtfHeaderInfos& fresh);

public:
    /// openSdifSet for the transaural loaders, which share the measurement-file layout.
    static SdifFileS* openSdifSetOf(const velomdsp::File& file, HrtfHeaderInfos& fresh)
    {
        return openSdifSet(file, fresh);
    }

protected:
    /// A SimpleFreeFieldHRIR (FIR) or SimpleFreeFieldSOS (biquad) set from a local file or an
    /// OPeNDAP address, read by the SOFA reading program in a process of its own
    /// (SOFAReadingProcess) and checked here before it replaces header and points: this process
    /// never opens the file with netCDF. A reading process that dies, is killed or answers
    /// malformed data refuses the file with "<text> could not be read (<cause>)". Control
    /// threads only. Does not build the tree.
    void loadFromSOFA(const velomdsp::File& file);
    /// The reading itself, in this process (the reading program's answer, SOFAReading::ReadSet,
    /// decoded as the host decodes it): holds the process-wide netCDF lock for the whole load.
    void loadFromSOFAInThisProcess(const velomdsp::File& file);
    void loadFromSOFASimpleFreeFieldHRIR(const velomdsp::File& file);
    void loadFromSOFASimpleFreeFieldSOS(const velomdsp::File& file);

    std::vector<HrtfPoint> points;
    HrtfHeaderInfos header;
    velomdsp::KdTree<3u> tree;
};

/// A binaural HRTF set: the built-in KEMAR set, or one read from a file.
class Hrtf : public HrtfData
{
public:
    /// The built-in set.
    Hrtf();
    /// The set of the file (see LoadFromFile); a load failure leaves the constructor.
    explicit Hrtf(const velomdsp::File& file);
    ~Hrtf() override;

    /// Reads the set named by the file, chosen by its extension:
    ///   "coll"  Max coll text on the full-sphere grid (a NaN or an infinity among its numbers or
    ///           in a difference of delays throws "invalid hrtf file : " followed by the path);
    ///   "hrtf"  SDIF;
    ///   "sofa"  SOFA (also an "http://" address);
    ///   a path ending in "kemar" (any case), an empty path or File::NonExistent: the built-in set;
    /// anything else throws "invalid hrtf file : " followed by the path.
    void LoadFromFile(const velomdsp::File& file) override;

    /// Every position in point order.
    void GetPointsPositions(velomdsp::CartesianArray& positions) const;

    /// Replaces header and points with the built-in set; does not build the tree.
    void LoadDefault();

protected:
    void loadFromColl(const velomdsp::File& file, const HrtfInfo* grid);
};

} // namespace Aurn
