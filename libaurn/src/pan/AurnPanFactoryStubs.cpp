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

Pan* CreateBinauralPanningNearfield(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateBinauralPanningSphericalHarmonics(unsigned numInputs, unsigned numOutputs)
{
    return silent(numInputs, numOutputs);
}
Pan* CreateBinauralPanningContinuous(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateStereoXYPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateStereoMSPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateStereoABPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateSurroundPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateRecursivePanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateDbapPanning2D(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateDbapPanning3D(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateAmbisonicPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateHOA2DPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateHOA3DPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateVDbapPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateNFCHOAPanning2D(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateNFCHOAPanning3D(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateSPCAmplitudePanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateKnnPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }
Pan* CreateSubwoofersPanning(unsigned numInputs, unsigned numOutputs) { return silent(numInputs, numOutputs); }

} // namespace Aurn::PanClasses
