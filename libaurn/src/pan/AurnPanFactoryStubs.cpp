// Creators of the panner classes that this library does not provide yet: each serves a silent
// NullPanning with the asked counts. A class that arrives replaces its entry here by its own
// creator next to the class.
#include "pan/AurnPan.h"
#include "pan/AurnPanFactory.h"

namespace Aurn::PanClasses
{

namespace
{
Pan* silent(unsigned numInputs, unsigned numOutputs)
{
    return new NullPanning(numInputs, numOutputs);
}
} // namespace

Pan* CreateBinauralPanningSphericalHarmonics(unsigned numInputs, unsigned numOutputs)
{
    return silent(numInputs, numOutputs);
}

} // namespace Aurn::PanClasses
