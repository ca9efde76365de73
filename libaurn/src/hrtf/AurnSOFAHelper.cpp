/*
 * Reads the listener position and every source position of an opened SOFA file into the system's
 * axes. Each getter first asks the file for the coordinate type and units, then checks the
 * variable's dimensions, then reads the values. The type and units are turned back into names for
 * SOFAAdaptation, which checks them again and throws on any pair it does not take.
 */
#include "hrtf/AurnSOFAHelper.h"

#include <vector>

#include "hrtf/AurnSOFAAdaptation.h"
#include "text/VelomDspException.h"

namespace Aurn
{

velomdsp::CartesianVector SOFAHelper::ConvertSofaToAurnOrientation(double a, double b, double c,
                                                                   const sofa::Coordinates::Type& coordinates,
                                                                   const sofa::Units::Type& units)
{
    const double values[3] = {a, b, c};
    return SOFAAdaptation::ConvertSofaToAurnOrientation(values, sofa::Coordinates::GetName(coordinates),
                                                        sofa::Units::GetName(units));
}

velomdsp::CartesianVector SOFAHelper::GetListenerPosition(const sofa::File& file)
{
    // Starting from the count values, these hold no real type until the file's first read sets
    // them.
    sofa::Coordinates::Type coordinates = sofa::Coordinates::kNumCoordinatesTypes;
    sofa::Units::Type units = sofa::Units::kNumUnitsTypes;
    if (!file.GetListenerPosition(coordinates, units))
        throw velomdsp::Exception("couldnt retrieve ListenerPosition:Type or :Units ", __FILE__, __LINE__, true,
                                  false);
    std::vector<std::size_t> dims;
    file.GetVariableDimensions(dims, "ListenerPosition");
    // Only a single row is taken. An empty dimension list or one row per measurement throws.
    if (dims.empty() || dims[0] != 1)
        throw velomdsp::Exception("ListenerPosition is [M C] which is not yet supported", __FILE__, __LINE__, true,
                                  false);
    double values[3] = {};
    // Read as 1 row of 3 values, into the zeroed array.
    if (!file.GetListenerPosition(values, 1, 3))
        throw velomdsp::Exception("ListenerPosition is [M C] which is not yet supported", __FILE__, __LINE__, true,
                                  false);
    return ConvertSofaToAurnOrientation(values[0], values[1], values[2], coordinates, units);
}

void SOFAHelper::GetSourcePositions(velomdsp::CartesianArray& out, const sofa::File& file)
{
    sofa::Coordinates::Type coordinates = sofa::Coordinates::kNumCoordinatesTypes;
    sofa::Units::Type units = sofa::Units::kNumUnitsTypes;
    if (!file.GetSourcePosition(coordinates, units))
        throw velomdsp::Exception("couldnt retrieve SourcePosition or :Units ", __FILE__, __LINE__, true, false);
    std::vector<std::size_t> dims;
    file.GetVariableDimensions(dims, "SourcePosition");
    if (dims.size() != 2)
        throw velomdsp::Exception("unexpected dimensionality for SourcePosition", __FILE__, __LINE__, true, false);
    const std::size_t m = file.GetNumMeasurements();
    // The variable must be exactly M rows of three. For example, M = 1550 needs dims [1550 3],
    // values then holds 4650 doubles, and row i sits at 3i to 3i+2.
    if (dims[0] != m || dims[1] != 3)
        throw velomdsp::Exception("unexpected dimensions for SourcePosition", __FILE__, __LINE__, true, false);
    std::vector<double> values(m * 3);
    if (!file.GetSourcePosition(values.data(), m, 3))
        throw velomdsp::Exception("unexpected dimensions for SourcePosition", __FILE__, __LINE__, true, false);
    // out is sized to M before the loop, so every entry is overwritten with a converted position.
    velomdsp::ResizeVector(out, m);
    for (std::size_t i = 0; i < m; ++i)
        out[i] = ConvertSofaToAurnOrientation(values[3 * i], values[3 * i + 1], values[3 * i + 2], coordinates, units);
}

} // namespace Aurn
