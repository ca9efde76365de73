/*
 * Turns the names of decoder weightings and methods into enumeration values and back, and builds
 * an Ambisonics decoding matrix from a loudspeaker layout. A new layout or a new normalisation
 * both lead to computeDecodingMatrix. That method fills the re-encoding matrix Y from the
 * channel-normalised encoder. It then derives the per-channel factors to the orthonormal harmonics
 * and builds all three candidate matrices, along with the conditioning, the singular-value counts
 * and the regularity factor. Finally it copies the candidate for the current method into
 * decodingMatrix. The 2-D and 3-D subclasses set the channel count and the normalisation rules.
 */
#include "decoder/AurnHOADecodingMatrix.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "math/VelomDspLU.h"
#include "math/VelomDspMatlabFile.h"

namespace Aurn
{

namespace
{
// Indexed directly by HOADecoderType value, so the order must follow the enumeration;
// GetListOfDecoderType also lists the names in this order.
const char* const TypeNames[] = {"basic", "inphase", "maxre", "basicmaxre", "maxreinphase", "inphasemaxre"};
// Indexed directly by DecoderMethod value, in enumeration order.
const char* const MethodNames[] = {"projection", "pseudoinverse", "energypreserving"};
} // namespace

const std::map<velomdsp::String, HOADecodingMatrix::HOADecoderType>& HOADecodingMatrix::hoaDecoderTypeMap()
{
    // A function-local static is built once on first call, and that initialisation is thread-safe
    // in C++11. Lookups are case-sensitive, so only the lowercase and the capitalised spellings
    // are found; "MAXRE" falls back to the default.
    static const std::map<velomdsp::String, HOADecoderType> map = {
        {"basic", Basic},
        {"Basic", Basic},
        {"inphase", InPhase},
        {"InPhase", InPhase},
        {"maxre", MaxRe},
        {"MaxRe", MaxRe},
        {"basicmaxre", BasicMaxRe},
        {"BasicMaxRe", BasicMaxRe},
        {"maxreinphase", MaxReInPhase},
        {"MaxReInPhase", MaxReInPhase},
        {"inphasemaxre", InPhaseMaxRe},
        {"InPhaseMaxRe", InPhaseMaxRe},
    };
    return map;
}

const std::map<velomdsp::String, HOADecodingMatrix::DecoderMethod>& HOADecodingMatrix::hoaDecoderMethodsMap()
{
    // "sampling" and "modematching" are aliases accepted on input only; GetDecoderMethodName
    // always returns the canonical name.
    static const std::map<velomdsp::String, DecoderMethod> map = {
        {"projection", Projection},
        {"sampling", Projection},
        {"pseudoinverse", PseudoInverse},
        {"modematching", PseudoInverse},
        {"energypreserving", EnergyPreserving},
    };
    return map;
}

HOADecodingMatrix::HOADecoderType HOADecodingMatrix::GetHOADecoderType(const velomdsp::String& name)
{
    const auto& map = hoaDecoderTypeMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultHOADecoderType : found->second;
}

HOADecodingMatrix::DecoderMethod HOADecodingMatrix::GetDecoderMethod(const velomdsp::String& name)
{
    const auto& map = hoaDecoderMethodsMap();
    const auto found = map.find(name);
    return found == map.end() ? DefaultHOADecoderMethod : found->second;
}

velomdsp::String HOADecodingMatrix::GetHOADecoderTypeName(const HOADecoderType& type)
{
    // The range check keeps the array index in bounds; a cast value such as HOADecoderType(7)
    // prints as "basic".
    if (type < Basic || type > InPhaseMaxRe)
        return TypeNames[DefaultHOADecoderType];
    return TypeNames[type];
}

velomdsp::String HOADecodingMatrix::GetDecoderMethodName(const DecoderMethod& method)
{
    if (method < Projection || method > EnergyPreserving)
        return MethodNames[DefaultHOADecoderMethod];
    return MethodNames[method];
}

void HOADecodingMatrix::GetListOfDecoderType(velomdsp::StringArray& names)
{
    names.Clear();
    for (const char* name : TypeNames)
        names.PushBack(name);
}

velomdsp::String HOADecodingMatrix::GetListOfAvailableDecoderType(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfDecoderType(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

void HOADecodingMatrix::GetListOfDecoderMethod(velomdsp::StringArray& names)
{
    names.Clear();
    for (const char* name : MethodNames)
        names.PushBack(name);
}

velomdsp::String HOADecodingMatrix::GetListOfAvailableDecoderMethod(const velomdsp::String& separator)
{
    velomdsp::StringArray names;
    GetListOfDecoderMethod(names);
    return velomdsp::StringArray::Flatten(names, separator);
}

velomdsp::String HOADecodingMatrix::GetDefaultDecoderType()
{
    return GetHOADecoderTypeName(DefaultHOADecoderType);
}

velomdsp::String HOADecodingMatrix::GetDefaultDecoderMethod()
{
    return GetDecoderMethodName(DefaultHOADecoderMethod);
}

// Decoding matrices -------------------------------------------------------------------------------

using velomdsp::SphericalHarmonic;

namespace
{
// Works on a copy and leaves the argument unchanged.
velomdsp::Matrix<double> scaled(const velomdsp::Matrix<double>& m, double factor)
{
    velomdsp::Matrix<double> r(m);
    for (double& v : r.data)
        v *= factor;
    return r;
}
} // namespace

// The channel encoder starts in SN2D or SN3D and follows SetNormalization. The orthonormal encoder
// stays fixed at N2D or N3D, so the ratio between the two encoders gives c_k.
HOADecodingMatrix::HOADecodingMatrix(unsigned order_, unsigned dimension_)
    : order(order_), normalization(dimension_ == 2 ? SphericalHarmonic::SN2D : SphericalHarmonic::SN3D),
      method(EnergyPreserving), dimension(dimension_)
{
    encoder = std::make_unique<velomdsp::HoaEncodingVector>(order, dimension, normalization,
                                                            velomdsp::HoaEncodingVector::Precise);
    orthonormalEncoder = std::make_unique<velomdsp::HoaEncodingVector>(
        order, dimension, dimension_ == 2 ? SphericalHarmonic::N2D : SphericalHarmonic::N3D,
        velomdsp::HoaEncodingVector::Precise);
}

HOADecodingMatrix::~HOADecodingMatrix() = default;

void HOADecodingMatrix::SetLoudspeakerPositions(const velomdsp::CartesianArray& positions)
{
    // An empty array keeps the previous layout and all previously computed matrices.
    if (positions.empty())
        return;
    // Skips self-assignment when the member itself is passed back in, for example via
    // GetLoudspeakerPositions().
    if (&positions != &speakerPositions)
        speakerPositions = positions;
    computeDecodingMatrix();
}

void HOADecodingMatrix::fillReencodingMatrix()
{
    const unsigned long L = speakerPositions.size();
    if (L == 0)
        return;
    const unsigned K = GetNumHoaComponents();
    // Resizes only when the shape changes, so repeated updates with the same counts keep the
    // storage.
    if (reencodingMatrix.numRows != K || reencodingMatrix.numColumns != L)
        reencodingMatrix.Resize(K, L);
    velomdsp::Vector<double> harmonics;
    for (unsigned long l = 0; l < L; ++l)
    {
        encoder->GetRealSphericalHarmonics<double>(harmonics, speakerPositions[l]);
        for (unsigned k = 0; k < K; ++k)
            reencodingMatrix(k, l) = k < harmonics.size() ? harmonics[k] : 0.0;
    }
}

// Each ratio is taken where the channel is largest, which keeps the division far from a zero of
// that harmonic.
void HOADecodingMatrix::computeOrthonormalFactors()
{
    // Directions where no harmonic up to a high order vanishes; each channel's factor is read
    // where its harmonic is largest.
    static const double directions[][3] = {
        {0.267, 0.535, 0.802}, {-0.61, 0.33, -0.72}, {0.91, -0.24, 0.33}, {-0.13, -0.95, 0.28}, {0.45, 0.12, -0.885}};
    const unsigned K = GetNumHoaComponents();
    velomdsp::ResizeVector(toOrthonormal, K);
    std::fill(toOrthonormal.begin(), toOrthonormal.end(), 0.0);
    std::vector<double> largest(K, 0.0);
    velomdsp::Vector<double> channel, orthonormal;
    for (const auto& d : directions)
    {
        // The table entries are only roughly unit length, so they are normalised before encoding.
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const velomdsp::CartesianVector p(static_cast<float>(d[0] / r), static_cast<float>(d[1] / r),
                                          static_cast<float>(d[2] / r));
        encoder->GetRealSphericalHarmonics<double>(channel, p);
        orthonormalEncoder->GetRealSphericalHarmonics<double>(orthonormal, p);
        for (unsigned k = 0; k < K && k < channel.size() && k < orthonormal.size(); ++k)
            if (std::abs(channel[k]) > largest[k])
            {
                largest[k] = std::abs(channel[k]);
                toOrthonormal[k] = orthonormal[k] / channel[k];
            }
    }
    // A channel below 1e-9 at all five directions gets c_k = 0. Its row is then zero in Yo, in the
    // projection and in the energy-preserving matrix, and levelCompensation skips it.
    for (unsigned k = 0; k < K; ++k)
        if (largest[k] < 1e-9)
            toOrthonormal[k] = 0.0; // a channel the normalisation leaves silent
}

double HOADecodingMatrix::LevelCompensation(const velomdsp::Vector<float>* weights) const
{
    // Maps the method to the power p: energy-preserving 1, projection 2, pseudo-inverse 0, which
    // returns 1.
    return levelCompensation(method == EnergyPreserving ? 1 : (method == Projection ? 2 : 0), weights);
}

double HOADecodingMatrix::levelCompensation(int power, const velomdsp::Vector<float>* weights) const
{
    // Before the first layout toOrthonormal is empty, so every gain is 1.
    if (power == 0 || toOrthonormal.empty())
        return 1.0;
    double withY = 0.0, withYo = 0.0;
    for (unsigned long k = 0; k < toOrthonormal.size(); ++k)
    {
        const double c2 = toOrthonormal[k] * toOrthonormal[k];
        if (c2 == 0.0)
            continue;
        const double w = weights && k < weights->size() ? (*weights)[k] : 1.0;
        // Example with SN3D order 1, c = (1, √3, √3, √3), null weights and p = 1: withY = 1 +
        // 3·(1/3) = 2 and withYo = 4, giving g = √0.5. With p = 2, withY = 4/3 and g = 1/√3.
        withY += w * w / (power == 1 ? c2 : c2 * c2);
        withYo += w * w;
    }
    // Returns 1 when every channel was skipped or every weight is zero.
    return withYo > 0.0 ? std::sqrt(withY / withYo) : 1.0;
}

void HOADecodingMatrix::computeDecodingMatrix()
{
    const unsigned long L = speakerPositions.size();
    if (L == 0)
        return;
    // Y must be filled before C is applied, because Yo is Y with row k scaled by c_k.
    computeReencodingMatrix();
    computeOrthonormalFactors();
    const velomdsp::Matrix<double>& Y = reencodingMatrix;
    const unsigned long K = Y.numRows;
    orthonormalReencodingMatrix = Y;
    for (unsigned long k = 0; k < K; ++k)
        for (unsigned long l = 0; l < L; ++l)
            orthonormalReencodingMatrix(k, l) *= toOrthonormal[k];
    const velomdsp::Matrix<double>& Yo = orthonormalReencodingMatrix;

    // Projection (sampling), from the orthonormal harmonics: C Yo / L, at the level of the
    // projection of Y.
    const double projectionLevel = levelCompensation(2, nullptr);
    const double energyLevel = levelCompensation(1, nullptr);
    // Yo scaled by g_P / L, then each row multiplied by c_k again, gives g_P C Yo / L.
    projectionMatrix = scaled(Yo, projectionLevel / static_cast<double>(L));
    for (unsigned long k = 0; k < K; ++k)
        for (unsigned long l = 0; l < L; ++l)
            projectionMatrix(k, l) *= toOrthonormal[k];

    // One decomposition of Y serves the conditioning and the pseudo-inverse. A wide Y (fewer
    // channels than loudspeakers) is decomposed transposed, so that there are min(K, L) singular
    // values, as many as Y has.
    const bool transposed = K < L;
    svd.reset();
    svd = std::make_unique<velomdsp::SVD<double>>(transposed ? velomdsp::Matrix<double>::Transpose(Y) : Y);
    const velomdsp::Vector<double>& s = svd->singularValues;
    const double s1 = s.empty() ? 0.0 : s[0];
    // The cut-off is relative to the largest singular value: with s1 = 2 it is 2e-5. With no
    // singular values it is 0.
    const double tolerance = s1 * 1e-5;
    const double countTolerance = tolerance >= 0.0 ? tolerance : svd->defaultThreshold;
    // smin becomes the smallest singular value above the cut-off; if none qualifies it stays s1
    // and the ratio is 1.
    double smin = s1;
    bool found = false;
    for (double v : s)
        if (v > tolerance && (!found || v < smin))
        {
            smin = v;
            found = true;
        }
    // Example: s1 = 2 and smin = 0.02 give a ratio of 100, which is 40 dB. A zero s1 gives a ratio
    // of 0, and the epsilon floor keeps log10 finite.
    const double ratio = smin > 0.0 ? s1 / smin : 0.0;
    double db = 20.0 * std::log10(std::max(ratio, 2.220446049250313e-16));
    if (db > 240.0)
        db = 240.0;
    // Clamps to at least −120 dB; the negated comparison also turns a NaN into −120.
    if (!(db >= -120.0))
        db = -120.0;
    conditioning = db;
    totalSingularValues = static_cast<unsigned>(s.size());
    significantSingularValues = 0;
    // Counts singular values above the cut-off; this count shows how many of the total Y actually
    // uses.
    for (double v : s)
        if (v > countTolerance)
            ++significantSingularValues;

    // Pseudo-inverse (mode matching), K x L like Y: pinv(Y)^T, which is pinv(Y^T).
    velomdsp::Matrix<double> pinv;
    // The same 1e-5 s1 cut-off as the conditioning. The SVD of Y^T yields pinv(Y^T), which is
    // already K x L; otherwise pinv(Y) is L x K and is transposed.
    svd->GetPseudoInverse(pinv, tolerance >= 0.0 ? tolerance : -1.0);
    pseudoInverseMatrix = transposed ? pinv : velomdsp::Matrix<double>::Transpose(pinv);

    // Energy preserving, from the orthonormal harmonics: U V^T of Yo with every singular value
    // replaced by 1, in Yo's shape, then C and the level of the energy-preserving matrix of Y.
    const velomdsp::SVD<double> orthonormalSvd(transposed ? velomdsp::Matrix<double>::Transpose(Yo) : Yo);
    const velomdsp::Matrix<double> UVt =
        orthonormalSvd.matrixU * velomdsp::Matrix<double>::Transpose(orthonormalSvd.matrixV);
    energyPreservingMatrix = transposed ? velomdsp::Matrix<double>::Transpose(UVt) : UVt;
    // Applies C and g_E row by row, giving g_E C U V^T in the K x L shape.
    for (unsigned long k = 0; k < K; ++k)
        for (unsigned long l = 0; l < L; ++l)
            energyPreservingMatrix(k, l) *= toOrthonormal[k] * energyLevel;

    // Regularity of the layout.
    const velomdsp::Matrix<double> gram = scaled(Y * velomdsp::Matrix<double>::Transpose(Y), 1.0 / static_cast<double>(L));
    // The determinant of this Gram matrix is zero exactly when the rows of Y are linearly
    // dependent.
    regularityFactor = velomdsp::Determinant(gram);

    // All three candidates are always computed; an unknown method keeps the previous
    // decodingMatrix.
    switch (method)
    {
    case EnergyPreserving: decodingMatrix = energyPreservingMatrix; break;
    case PseudoInverse: decodingMatrix = pseudoInverseMatrix; break;
    case Projection: decodingMatrix = projectionMatrix; break;
    default: break;
    }
}

bool HOADecodingMatrix::SaveDecoderMatrixAsMatFile(const velomdsp::File& file) const
{
    // Element-wise conversion to single precision, in the same shape and element order.
    velomdsp::Matrix<float> single(decodingMatrix.numRows, decodingMatrix.numColumns);
    for (unsigned long i = 0; i < decodingMatrix.numElements; ++i)
        single.data[i] = static_cast<float>(decodingMatrix.data[i]);
    return velomdsp::MatlabFile::AppendToMatFile(file, single, "decoder_m", true);
}

// The constructor's SetNormalization runs computeDecodingMatrix, which returns at once because
// there is no layout yet.
HOADecodingMatrix2D::HOADecodingMatrix2D(unsigned order_) : HOADecodingMatrix(order_, 2)
{
    SetNormalization(DefaultNormalization);
}

HOADecodingMatrix2D::~HOADecodingMatrix2D() = default;

void HOADecodingMatrix2D::SetNormalization(SphericalHarmonic::Normalization value)
{
    // A normalisation not valid in 2-D resets the value to SN2D rather than keeping the previous
    // one. The encoder and matrices are refreshed either way.
    normalization = SphericalHarmonic::IsValidNormalizationFor2D(value) ? value : SphericalHarmonic::SN2D;
    encoder->SetNormalization(normalization);
    computeDecodingMatrix();
}

unsigned HOADecodingMatrix2D::GetNumHoaComponents() const
{
    // For example, order 3 gives 7 channels.
    return 2 * order + 1;
}

void HOADecodingMatrix2D::computeReencodingMatrix()
{
    fillReencodingMatrix();
}

HOADecodingMatrix3D::HOADecodingMatrix3D(unsigned order_) : HOADecodingMatrix(order_, 3)
{
    SetNormalization(DefaultNormalization);
}

HOADecodingMatrix3D::~HOADecodingMatrix3D() = default;

void HOADecodingMatrix3D::SetNormalization(SphericalHarmonic::Normalization value)
{
    // Unlike 2-D, an invalid value keeps the previous normalisation, but the encoder and matrix
    // are still refreshed.
    if (SphericalHarmonic::IsValidNormalizationFor3D(value))
        normalization = value;
    encoder->SetNormalization(normalization);
    computeDecodingMatrix();
}

unsigned HOADecodingMatrix3D::GetNumHoaComponents() const
{
    // For example, order 3 gives 16 channels.
    return (order + 1) * (order + 1);
}

void HOADecodingMatrix3D::computeReencodingMatrix()
{
    fillReencodingMatrix();
}

} // namespace Aurn
