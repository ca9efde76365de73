#pragma once

#include <memory>
#include <vector>

#include "dsp/VelomDspBiquadCascade.h"
#include "dsp/VelomDspSignalProcessing.h"
#include "filters/AurnFadedSectionCascade.h"

namespace Aurn
{

/// The near-field compensation filter of one Ambisonics order n (1..40): the ratio of the
/// near-field terms of a source at distance r and of loudspeakers at radius R,
///   H_n(s) = prod_k (s - q_k c / (2 r)) / (s - q_k c / (2 R)),
/// q_k the roots of the order-n Bessel polynomial, bilinear-transformed at 2 fs into ceil(n/2)
/// second-order sections. Zeros follow r, poles follow R; at r = R the filter is the identity,
/// and at DC it is (R / r)^n. Distances below 0.2 m count as 0.2 m. Message thread only.
class NFCHOAFilterModeling
{
public:
    static constexpr double SpeedOfSound = 343.2; // m/s
    static constexpr unsigned MaxOrder = 40;

    /// Throws velomdsp::Exception for order 0 or above 40.
    explicit NFCHOAFilterModeling(unsigned order);

    /// Stores max(d, 0.2) when it differs and marks that side for redesign.
    void SetSourceDistance(double metres);
    void SetSpeakerRadius(double metres);
    void SetSamplerate(double fs);
    /// Redesigns the marked sides; true when the coefficients changed.
    bool update();

    /// Fills 3 ceil(n/2) values for the term x = fs (4 / c) d.
    void computeSecondOrderCoefficients(std::vector<double>& sections, double x) const;

    unsigned GetOrder() const { return order; }
    double GetSourceDistance() const { return sourceDistance; }
    double GetSpeakerRadius() const { return speakerRadius; }
    double GetSourceTerm() const { return sourceTerm; }
    double GetRadiusTerm() const { return radiusTerm; }
    const velomdsp::CascadeCoefficients& GetCoefficients() const { return coefficients; }
    unsigned GetNumSections() const { return (order + 1) / 2; }

private:
    double term(double d) const;
    void updateCascadeTaps();

    unsigned order;
    bool sourceChanged = true;
    bool radiusChanged = true;
    double sourceDistance = 1.0;
    double speakerRadius = 1.5;
    double fs = 44100.0;
    double sourceTerm = 0.0;
    double radiusTerm = 0.0;
    std::vector<double> rootReal;
    std::vector<double> rootSquaredModulus;
    std::vector<double> radiusSections;
    std::vector<double> sourceSections;
    velomdsp::CascadeCoefficients coefficients;
};

/// The near-field compensation filters of orders 1..N on one signal: output 0 is the input,
/// output n the input through the order-n filter (crossfading on a change, starting from the
/// running filter's state). Coefficients are sent only when a design changed.
class NFCHOAFilterBank : public velomdsp::SignalProcessing
{
public:
    /// N up to 40 (NFCHOAFilterModeling throws above).
    explicit NFCHOAFilterBank(unsigned order);
    ~NFCHOAFilterBank() override;

    /// When input 0 is active: output 0 a copy, output n the order-n filter.
    void Process(float** out, const float** in, unsigned long n) override;
    /// Redesigns both sides of every order at the new rate.
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    void Clear() override;

    void SetSourceDistance(double metres);
    void SetSpeakerRadius(double metres);
    /// Sends the designs that changed to their cascades (at once when immediate).
    void updateFilters(bool immediate);

    unsigned GetOrder() const { return order; }
    const NFCHOAFilterModeling& GetModeling(unsigned n) const { return *models[n]; }
    FadedSectionCascade& GetCascade(unsigned n) { return *cascades[n]; }

private:
    unsigned order;
    std::vector<std::unique_ptr<NFCHOAFilterModeling>> models;   // entry 0 empty
    std::vector<std::unique_ptr<FadedSectionCascade>> cascades; // entry 0 empty
};

} // namespace Aurn
