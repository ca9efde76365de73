#pragma once

#include "hrtf/AurnHrtf.h"

namespace Aurn
{

/// Filters that correct a far-field HRTF for sources close to the head, one point per measured
/// position, read from SDIF "near" files. The near-field binaural panner compares a source's
/// distance with GetMaxDistance and takes the filters of the nearest point.
class NearfieldCompensationFilters : public HrtfData
{
public:
    /// An empty set: architecture NearfieldCompensationFilter, BiquadCells, no points.
    NearfieldCompensationFilters();
    ~NearfieldCompensationFilters() override;

    /// Reads a "near" file (any case) and builds the tree; an empty path does nothing; any other
    /// name throws "invalid file extension " followed by the path. A failed load leaves the set
    /// as it was, empty or loaded, and still searchable.
    void LoadFromFile(const velomdsp::File& file) override;

    /// The largest distance of a point from the origin; 0 for an empty set.
    float GetMaxDistance() const;

protected:
    void loadFromNear(const velomdsp::File& file);
};

} // namespace Aurn
