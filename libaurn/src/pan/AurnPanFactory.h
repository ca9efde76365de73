/*
 * Declares the creator functions, one per panner class, that turn an input count and an output
 * count into a Pan made with new, which the caller then owns. The definitions shown live either
 * beside their class or in the stubs file, and each one forwards to a class's Create or wraps a
 * constructor, so this header is the single list that a dispatcher needs. Pan is only
 * forward-declared, so including this header brings in no panner definition.
 */
#pragma once

namespace Aurn
{

class Pan;

/// The per-class creators behind Pan::Create: each applies its class's own count test and
/// returns a new instance, or a new NullPanning with the asked counts.
namespace PanClasses
{
Pan* CreateBinauralPanningDirect(unsigned numInputs, unsigned numOutputs);
Pan* CreateBinauralPanningITD(unsigned numInputs, unsigned numOutputs);
Pan* CreateBinauralPanningIACC(unsigned numInputs, unsigned numOutputs);
Pan* CreateBinauralPanningNearfield(unsigned numInputs, unsigned numOutputs);
// Defined in the stubs file, where it always yields a silent NullPanning with the asked counts.
Pan* CreateBinauralPanningSphericalHarmonics(unsigned numInputs, unsigned numOutputs);
Pan* CreateBinauralPanningSphericalHeadModel(unsigned numInputs, unsigned numOutputs);
Pan* CreateBinauralPanningSnowmanModel(unsigned numInputs, unsigned numOutputs);
Pan* CreateBinauralPanningContinuous(unsigned numInputs, unsigned numOutputs);
Pan* CreateStereoXYPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateStereoMSPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateStereoABPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateSurroundPanning(unsigned numInputs, unsigned numOutputs);
// Forwards to RecursivePanning::Create: 4 to 8 or 12 outputs give a RecursivePanning, and any
// other count, such as 9, gives a NullPanning.
Pan* CreateRecursivePanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateAngularPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateVbap2DPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateVbip2DPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateVbapPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateVbipPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateDbapPanning2D(unsigned numInputs, unsigned numOutputs);
Pan* CreateDbapPanning3D(unsigned numInputs, unsigned numOutputs);
Pan* CreateAmbisonicPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateHOA2DPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateHOA3DPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateVDbapPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateNFCHOAPanning2D(unsigned numInputs, unsigned numOutputs);
Pan* CreateNFCHOAPanning3D(unsigned numInputs, unsigned numOutputs);
Pan* CreateSPCAmplitudePanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateKnnPanning(unsigned numInputs, unsigned numOutputs);
Pan* CreateSubwoofersPanning(unsigned numInputs, unsigned numOutputs);
// Forwards to ReverbPanning::Create, which builds a ReverbPanning for any counts.
Pan* CreateReverbPanning(unsigned numInputs, unsigned numOutputs);
} // namespace PanClasses

} // namespace Aurn
