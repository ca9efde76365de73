#pragma once

#include <map>
#include <memory>

#include "files/VelomDspFile.h"
#include "geometry/VelomDspCartesianArray.h"
#include "math/VelomDspMatrix.h"
#include "math/VelomDspSVD.h"
#include "sphericalharmonics/VelomDspHoaEncodingVector.h"
#include "sphericalharmonics/VelomDspSphericalHarmonic.h"
#include "text/VelomDspString.h"
#include "text/VelomDspStringArray.h"

namespace Aurn
{

/// A loudspeaker layout turned into an Ambisonics decoding matrix (K rows, one per HOA channel;
/// L columns, one per loudspeaker), in double precision on the message thread.
///
/// Y is the re-encoding matrix: column l holds the real harmonics of loudspeaker l in the
/// matrix's normalisation (the normalisation of the channels it decodes). Every update computes
/// the three candidates, the conditioning of Y, its singular-value counts and the regularity
/// factor det(Y Y^T / L), and selects the method's matrix:
/// - pseudo-inverse (mode matching): the transpose of pinv(Y), singular values up to 1e-5 s1
///   dropped; it decodes any normalisation alike.
/// - projection and energy-preserving: built from the orthonormal harmonics (N3D, N2D) Yo = C Y,
///   where C = diag(c_k) turns channel k of the matrix's normalisation into its orthonormal
///   value (sqrt(2n + 1) per order n from SN3D, sqrt(2) from SN2D, 1 from N3D and N2D). Built
///   from Y itself they would weight order n by an extra 1/c_k and widen the image (on a regular
///   layout max-rE would image like in-phase). Projection g_P C Yo / L, energy-preserving
///   g_E C U V^T with Yo = U S V^T.
/// The gains g_P and g_E keep the level of a configuration where it was when these matrices were
/// built from Y: for a weighting w (one weight per channel), the diffuse-field energy of a
/// regular layout (Yo Yo^T = L I) is sum w_k^2 / c_k^(2p) with Y, sum w_k^2 with Yo (p = 1
/// energy-preserving, p = 2 projection), so g = sqrt(sum w_k^2 c_k^(-2p) / sum w_k^2)
/// (`LevelCompensation`); the matrices carry the basic weighting's g, 1/sqrt(N + 1) for the
/// energy-preserving matrix of SN3D channels and sqrt((N + 1) / (2N + 1)) of SN2D channels.
/// Also the vocabulary of the decoder weightings and methods.
class HOADecodingMatrix
{
public:
    /// The weighting of the decoder's orders.
    enum HOADecoderType : int
    {
        Basic = 0,
        InPhase = 1,
        MaxRe = 2,
        BasicMaxRe = 3,
        MaxReInPhase = 4,
        InPhaseMaxRe = 5
    };

    /// How the decoding matrix is computed.
    enum DecoderMethod : int
    {
        Projection = 0,
        PseudoInverse = 1,
        EnergyPreserving = 2
    };

    static constexpr HOADecoderType DefaultHOADecoderType = Basic;
    static constexpr DecoderMethod DefaultHOADecoderMethod = EnergyPreserving;

    /// Unknown names give basic.
    static HOADecoderType GetHOADecoderType(const velomdsp::String& name);
    /// Unknown names give energypreserving.
    static DecoderMethod GetDecoderMethod(const velomdsp::String& name);
    /// The canonical name; the default's for a value outside the enumeration.
    static velomdsp::String GetHOADecoderTypeName(const HOADecoderType& type);
    static velomdsp::String GetDecoderMethodName(const DecoderMethod& method);
    /// The six weighting names in value order.
    static void GetListOfDecoderType(velomdsp::StringArray& names);
    static velomdsp::String GetListOfAvailableDecoderType(const velomdsp::String& separator);
    /// "projection", "pseudoinverse", "energypreserving".
    static void GetListOfDecoderMethod(velomdsp::StringArray& names);
    static velomdsp::String GetListOfAvailableDecoderMethod(const velomdsp::String& separator);
    static velomdsp::String GetDefaultDecoderType();
    static velomdsp::String GetDefaultDecoderMethod();

    /// The name maps, complete before the first lookup returns.
    static const std::map<velomdsp::String, HOADecoderType>& hoaDecoderTypeMap();
    static const std::map<velomdsp::String, DecoderMethod>& hoaDecoderMethodsMap();

    HOADecodingMatrix(unsigned order, unsigned dimension);
    virtual ~HOADecodingMatrix();
    HOADecodingMatrix(const HOADecodingMatrix&) = delete;
    HOADecodingMatrix& operator=(const HOADecodingMatrix&) = delete;

    virtual void SetNormalization(velomdsp::SphericalHarmonic::Normalization normalization) = 0;
    virtual unsigned GetNumHoaComponents() const = 0;
    /// Fills Y from the layout in the current normalisation; nothing without loudspeakers.
    virtual void computeReencodingMatrix() = 0;

    /// An empty array changes nothing; otherwise the points are copied and every matrix
    /// recomputed.
    void SetLoudspeakerPositions(const velomdsp::CartesianArray& positions);
    /// Recomputes every candidate and figure and selects the method's matrix; nothing without
    /// loudspeakers.
    void computeDecodingMatrix();
    /// The decoding matrix in single precision, appended as "decoder_m".
    bool SaveDecoderMatrixAsMatFile(const velomdsp::File& file) const;
    /// The level gain g of the current method for channel weights w (one per channel; null for
    /// the basic weighting, all ones): 1 for the pseudo-inverse.
    double LevelCompensation(const velomdsp::Vector<float>* weights) const;

    unsigned GetOrder() const { return order; }
    const velomdsp::CartesianArray& GetLoudspeakerPositions() const { return speakerPositions; }

    // Read by the decoders.
    unsigned order;
    velomdsp::CartesianArray speakerPositions;
    velomdsp::SphericalHarmonic::Normalization normalization;
    DecoderMethod method;
    velomdsp::Matrix<double> decodingMatrix;
    velomdsp::Matrix<double> reencodingMatrix;
    velomdsp::Matrix<double> orthonormalReencodingMatrix; // Yo = C Y
    velomdsp::Vector<double> toOrthonormal;                // c_k, K values
    velomdsp::Matrix<double> projectionMatrix;
    velomdsp::Matrix<double> pseudoInverseMatrix;
    velomdsp::Matrix<double> energyPreservingMatrix;
    double conditioning = 0.0; // dB
    unsigned totalSingularValues = 0;
    unsigned significantSingularValues = 0;
    double regularityFactor = 0.0;

protected:
    std::unique_ptr<velomdsp::SVD<double>> svd;
    std::unique_ptr<velomdsp::HoaEncodingVector> encoder;
    std::unique_ptr<velomdsp::HoaEncodingVector> orthonormalEncoder;
    unsigned dimension;
    void fillReencodingMatrix();
    /// c_k from the harmonics of both normalisations at a few fixed directions.
    void computeOrthonormalFactors();
    /// g for the power p of c_k (1 energy-preserving, 2 projection, 0 gives 1).
    double levelCompensation(int power, const velomdsp::Vector<float>* weights) const;
};

/// Decoding matrix for circular harmonics of order N: 2N + 1 rows, SN2D by default.
class HOADecodingMatrix2D : public HOADecodingMatrix
{
public:
    static constexpr velomdsp::SphericalHarmonic::Normalization DefaultNormalization =
        velomdsp::SphericalHarmonic::SN2D;
    explicit HOADecodingMatrix2D(unsigned order);
    ~HOADecodingMatrix2D() override;
    /// A normalisation that is not valid in 2-D gives SN2D.
    void SetNormalization(velomdsp::SphericalHarmonic::Normalization normalization) override;
    unsigned GetNumHoaComponents() const override;
    void computeReencodingMatrix() override;
};

/// Decoding matrix for spherical harmonics of order N: (N + 1)^2 rows in ACN order, SN3D by
/// default.
class HOADecodingMatrix3D : public HOADecodingMatrix
{
public:
    static constexpr velomdsp::SphericalHarmonic::Normalization DefaultNormalization =
        velomdsp::SphericalHarmonic::SN3D;
    explicit HOADecodingMatrix3D(unsigned order);
    ~HOADecodingMatrix3D() override;
    /// A normalisation that is not valid in 3-D is ignored.
    void SetNormalization(velomdsp::SphericalHarmonic::Normalization normalization) override;
    unsigned GetNumHoaComponents() const override;
    void computeReencodingMatrix() override;
};

} // namespace Aurn
