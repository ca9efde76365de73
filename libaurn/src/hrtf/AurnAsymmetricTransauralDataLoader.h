#pragma once

#include "hrtf/AurnTransauralData.h"

namespace Aurn
{

/// An asymmetric transaural set read from an SDIF "b2t" file: one "HRTF" frame per pair of
/// loudspeaker positions ("XCAR" or "XAED" of two rows), with its filters, its two time
/// differences and optional condition values.
class AsymmetricTransauralDataLoader : public TransauralData
{
public:
    /// Loads the file and builds the pair tree; a failure leaves the constructor.
    explicit AsymmetricTransauralDataLoader(const velomdsp::File& file);
    ~AsymmetricTransauralDataLoader() override;

    /// "no file specified " for an empty path, "cant find file " or "invalid file extension "
    /// followed by the path, otherwise the "b2t" file is read. A NaN or an infinity in a
    /// position, a time difference or a filter is refused as "invalid file " followed by the path;
    /// a refused file leaves the set as it was.
    void LoadFromFile(const velomdsp::File& file) override;

protected:
    void loadFromB2T(const velomdsp::File& file);
};

} // namespace Aurn
