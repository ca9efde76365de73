/*
 * Base layer of the headphone panners: it keeps each source's absolute position plus the
 * listener's position, yaw and head radius, turns each absolute position into a head-relative one
 * with ToRelative, and hands the result to the subclass's setSourceRelativePosition. Any listener
 * or ITD change re-runs repositionAll, which forces each source through SetSourcePosition again.
 * Installing a set runs PrepareHrtf, CommitHrtf and RepositionSources in that order. Here
 * PrepareHrtf refuses everything, so only overriding panners accept a set.
 */
#include "pan/AurnBinauralPanning.h"

#include <cmath>

#include "hrtf/AurnHrtf.h"
#include "utils/AurnDefaultParameters.h"

namespace Aurn
{

namespace
{
bool isFinite(const velomdsp::CartesianVector& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
} // namespace

BinauralPanning::BinauralPanning(unsigned numSources, unsigned numOutputs)
    : Pan(numSources, numOutputs), relativePositions(numSources), listenerPosition(0.0f, 0.0f, 0.0f), yaw(0.0f),
      headRadius(DefaultParameters::DefaultHeadRadius)
{
    for (unsigned i = 0; i < numSources; ++i)
        sourcePositions[i] = DefaultParameters::DefaultSourcePosition;
    itd.SetListenerHeadRadius(headRadius);
}

BinauralPanning::~BinauralPanning() = default;

void BinauralPanning::SetFilterCrossFadeTime(float) {}
void BinauralPanning::SetCrossFadeType(const velomdsp::String&) {}
void BinauralPanning::SetFIRFiltersImplementationMethod(const velomdsp::Filter::FIRImplementation&) {}

// Returning null makes InstallHrtf report false, so this base takes no set.
std::unique_ptr<BinauralPanning::PreparedHrtf> BinauralPanning::PrepareHrtf(const std::shared_ptr<const HrtfData>&)
{
    return nullptr;
}

void BinauralPanning::CommitHrtf(PreparedHrtf&) {}

void BinauralPanning::RepositionSources() { repositionAll(); }

// The commit must replace the set before repositioning, since repositioning reads the set for the
// new filters.
bool BinauralPanning::InstallHrtf(const std::shared_ptr<const HrtfData>& set)
{
    std::unique_ptr<PreparedHrtf> prepared = PrepareHrtf(set);
    if (prepared == nullptr)
        return false;
    CommitHrtf(*prepared);
    RepositionSources();
    return true;
}

bool BinauralPanning::LoadHrtfFromFile(const velomdsp::File& file)
{
    // Panners that take no sets return false before the file is read at all.
    if (!UsesHrtfSets())
        return false;
    std::shared_ptr<const HrtfData> set = std::make_shared<const Hrtf>(file);
    return InstallHrtf(set);
}

bool BinauralPanning::IsAcceptedHrtfSet(const HrtfData& set)
{
    const HrtfHeaderInfos& header = set.GetHrtfHeaderInfos();
    // A one-channel set, or one with no points, is refused before its sizes are checked.
    if (header.architecture != Hrtfs::Binaural || header.numChannels != 2 || set.GetPoints().empty())
        return false;
    const std::uint32_t c = header.numCoefficients;
    bool sized = false;
    // Biquad cascades need 4n + 1 coefficients: 9 passes since (9 - 1) % 4 is 0, and 7 fails. An
    // unknown filter type leaves sized false.
    if (header.filterType == Hrtfs::BiquadCells)
        sized = c >= 5 && (c - 1) % 4 == 0;
    else if (header.filterType == Hrtfs::FIR)
        sized = c >= 1;
    if (!sized)
        return false;
    // Every point must carry both filters.
    for (const HrtfPoint& p : set.GetPoints())
        if (p.coefficients.size() < 2ul * c)
            return false;
    return true;
}

const std::shared_ptr<const HrtfData>& BinauralPanning::GetBuiltInHrtf()
{
    // Built on the first call only; later calls and every panner share the same object.
    static const std::shared_ptr<const HrtfData> builtIn = std::make_shared<const Hrtf>();
    return builtIn;
}

velomdsp::String BinauralPanning::GetOutputDescription(int index) const
{
    // With two outputs, index 2 gives "dumpout". With more outputs, an index past 1 but inside the
    // count gives an empty name.
    if (index < 0 || static_cast<unsigned>(index) >= numOutputs)
        return "dumpout";
    if (index == 0)
        return "left";
    if (index == 1)
        return "right";
    return "";
}

velomdsp::CartesianVector BinauralPanning::ToRelative(const velomdsp::CartesianVector& position) const
{
    velomdsp::CartesianVector r(position.x - listenerPosition.x, position.y - listenerPosition.y,
                                position.z - listenerPosition.z);
    // Zero yaw skips the trigonometry. Example: listener at (1, 0, 0), source at (1, 1, 0) and yaw
    // pi/2 give r = (0, 1, 0), then x = -1 and y = 0, so (-1, 0, 0); z is never turned.
    if (yaw != 0.0f)
    {
        const float c = std::cos(yaw);
        const float s = std::sin(yaw);
        const float x = c * r.x - s * r.y;
        const float y = s * r.x + c * r.y;
        r.x = x;
        r.y = y;
    }
    return r;
}

void BinauralPanning::SetSourcePosition(unsigned index, const velomdsp::CartesianVector& position, bool immediate,
                                        bool force)
{
    checkSourceIndex(index, "SetSourcePosition");
    // A NaN or infinite component leaves both stored positions and the subclass untouched.
    if (!isFinite(position))
        return;
    // The absolute position is kept so that listener changes can recompute the relative one later.
    sourcePositions[index] = position;
    relativePositions[index] = ToRelative(position);
    setSourceRelativePosition(index, relativePositions[index], immediate, force);
}

void BinauralPanning::SetLoudspeakerPositions(const velomdsp::CartesianArray&) {}

void BinauralPanning::repositionAll()
{
    for (unsigned i = 0; i < numInputs; ++i)
        SetSourcePosition(i, sourcePositions[i], false, true);
}

void BinauralPanning::SetListenerHeadRadius(float metres)
{
    // An unchanged radius returns early, sparing a forced re-position of every source.
    if (!std::isfinite(metres) || metres == headRadius)
        return;
    headRadius = metres;
    itd.SetListenerHeadRadius(metres);
    repositionAll();
}

void BinauralPanning::SetITDType(const InterauralTimeDifference::Type& type)
{
    if (type == itd.GetCurrentType())
        return;
    itd.SetType(type);
    repositionAll();
}

void BinauralPanning::SetListenerPosition(const velomdsp::CartesianVector& position)
{
    if (!isFinite(position))
        return;
    listenerPosition = position;
    repositionAll();
}

void BinauralPanning::SetListenerYaw(float degrees)
{
    if (!std::isfinite(degrees))
        return;
    // The factor is pi/180: 90 degrees become about 1.5708 radians.
    yaw = degrees * 0.017453292f;
    repositionAll();
}

void BinauralPanning::SetITDLatencyMode(const InterauralTimeDifference::LatencyMode& mode)
{
    if (mode == itd.GetCurrentLatencyMode())
        return;
    itd.SetLatencyMode(mode);
    repositionAll();
}

bool BinauralPanning::Is2DPanner() const { return false; }

} // namespace Aurn
