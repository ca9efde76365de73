#pragma once

#include <istream>

#include "hrtf/AurnHrtf.h"

namespace Aurn
{

/// A symmetric transaural set: one point per loudspeaker direction, each with the two filters of
/// the symmetric shuffler (2 channels of six-section biquad cascades, ITD 0).
class SymmetricTransauralDataLoader : public HrtfData
{
public:
    /// Loads the set the file names (see LoadFromFile) and builds the tree; a failure leaves the
    /// constructor.
    explicit SymmetricTransauralDataLoader(const velomdsp::File& file);
    ~SymmetricTransauralDataLoader() override;

    /// "coll": a coll text of 34 entries; "b2t": an SDIF measurement file; an empty path,
    /// File::NonExistent or a path ending in "kemar" (any case): the built-in set. Any other name
    /// throws "invalid file extension " followed by the path. A NaN or an infinity anywhere in
    /// the positions, delays or filters is refused as "invalid file " followed by the path. The
    /// set and its tree change only when the whole file was taken.
    void LoadFromFile(const velomdsp::File& file) override;

    /// The built-in set (Aurn::Kemar::hrtf_2bt_KEMAR_44100_coll); does not build the tree.
    void LoadDefault();

protected:
    void loadFromColl(const velomdsp::File& file);
    /// Entries 2e + 1 and 2e + 2 give the two filters of point e, the loudspeaker 10 (e + 1)
    /// degrees to the left; the header gives the counts.
    void loadFromColl(std::istream& stream);
};

} // namespace Aurn
