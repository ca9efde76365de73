/*
 * Implements the filter base and the two FIR classes. Filter supplies the name look-up of FIR
 * realisations, routing of channel 0 and a root test that divides the polynomial by its leading
 * value before the step-down check. FirTimeDomain keeps taps, a circular history of order + 1
 * samples, its write position and a scratch list sized by SimdFir, and hands all of them to
 * SimdFir::Process for each block. Fir forwards every operation to an owned FirTimeDomain, so
 * SetState between two Fir objects copies between their implementations, and only the selector
 * lives in Fir itself.
 */
#include "dsp/VelomDspFilter.h"
#include "simd/VelomDspSimdFir.h"

#include <cmath>

#include "math/VelomDspArray.h"

namespace velomdsp
{

const Filter::FIRImplementation Filter::DefaultFIRImplementation = Filter::TimeDomain;
std::map<String, Filter::FIRImplementation> Filter::firImplementationMap;

void Filter::initFIRImplementationMap()
{
    firImplementationMap[String("timedomain")] = TimeDomain;
    firImplementationMap[String("direct")] = TimeDomain;
    firImplementationMap[String("fftconvolution")] = FFTConvolution;
    firImplementationMap[String("fft")] = FFTConvolution;
}

Filter::FIRImplementation Filter::GetFIRImplementation(const String& name)
{
    // The map is filled on every look-up, so it holds its four names even if nothing filled it
    // earlier; filling it again writes the same pairs.
    initFIRImplementationMap();
    const auto found = firImplementationMap.find(name);
    return found == firImplementationMap.end() ? TimeDomain : found->second;
}

Filter::Filter() : SignalProcessing(1, 1), order(0) {}

Filter::~Filter() {}

void Filter::Process(float** out, const float** in, unsigned long n)
{
    if (IsChannelConnected(0))
        Process(out[0], in[0], n);
    else
        SignalProcessing::Mute(out, n);
}

unsigned int Filter::GetOrder() const
{
    return order;
}

void Filter::GetMemory(Vector<float>& out) const
{
    // Passing memory itself as out leaves it untouched instead of assigning a list to itself.
    if (&out != &memory)
        out = memory;
}

bool Filter::DurbinStepDownRecursion(const Vector<float>& c) const
{
    return HasRootsInsideUnitCircle(c.data(), c.size());
}

bool Filter::HasRootsInsideUnitCircle(const float* c, unsigned long n)
{
    if (n == 0)
        return true;
    for (unsigned long i = 0; i < n; ++i)
        if (!std::isfinite(c[i]))
            return false;
    // A leading 0 cannot be divided out, so the test answers false instead of producing
    // infinities.
    if (c[0] == 0.0f)
        return false;
    Vector<float> monic(n);
    monic[0] = 1.0f;
    // Example: c = {2, -1} gives monic {1, -0.5}, whose root 0.5 lies inside the unit circle.
    for (unsigned long i = 1; i < n; ++i)
        monic[i] = c[i] / c[0];
    // A large c[i] over a tiny c[0] can overflow to infinity even though both values were finite,
    // hence this second check.
    for (unsigned long i = 1; i < n; ++i)
        if (!std::isfinite(monic[i]))
            return false;
    return DurbinStepDownRecusion::IsStable(monic);
}

float ReverseDotProduct(const float* h, const float* newest, unsigned long n) noexcept
{
    return SimdFir::ReverseDot(h, newest, n);
}

// FirTimeDomain

FirTimeDomain::FirTimeDomain(unsigned int order_) : writePosition(0)
{
    order = order_;
    ResizeVector(coefficients, static_cast<unsigned long>(order_) + 1);
    ResizeVector(memory, static_cast<unsigned long>(order_) + 1);
    ResizeVector(scratch, SimdFir::ScratchSize(order_ + 1));
    // Clear zeroes the history and the write position, and ClearTaps zeroes the taps, so the new
    // filter outputs silence.
    FirTimeDomain::Clear();
    FirTimeDomain::ClearTaps();
}

FirTimeDomain::~FirTimeDomain() {}

void FirTimeDomain::Process(float** out, const float** in, unsigned long n)
{
    Filter::Process(out, in, n);
}

void FirTimeDomain::Process(float* out, const float* in, unsigned long n)
{
    SimdFir::Process(out, in, n, coefficients.data(), memory.data(), order + 1, writePosition, scratch.data());
}

void FirTimeDomain::SetCoefficients(const float* c)
{
    // Reads exactly order + 1 values, so the caller's array must hold at least that many floats.
    std::copy(c, c + GetNumCoefficients(), coefficients.begin());
}

void FirTimeDomain::SetState(const Filter& other)
{
    const auto* fir = dynamic_cast<const FirTimeDomain*>(&other);
    // Another kind, the filter itself, or a different order leaves the state unchanged, so no copy
    // reads past the end of the other filter's history.
    if (fir == nullptr || fir == this || fir->order != order)
        return;
    std::copy(fir->memory.begin(), fir->memory.begin() + GetNumCoefficients(), memory.begin());
    writePosition = fir->writePosition;
}

void FirTimeDomain::SetOrder(unsigned int newOrder)
{
    if (newOrder == order)
        return;
    // Example: order 3 gives 4 taps and 4 history samples.
    const unsigned long length = static_cast<unsigned long>(newOrder) + 1;
    // Room for both lists first, so a failure leaves the filter as it was.
    ReserveVector(coefficients, length);
    ReserveVector(memory, length);
    ReserveVector(scratch, SimdFir::ScratchSize(static_cast<unsigned int>(length)));
    // Everything is reserved before order changes, so an allocation failure throws while every
    // field still holds its old value.
    const bool shrinking = newOrder < order;
    order = newOrder;
    ResizeVector(coefficients, length);
    ResizeVector(memory, length);
    ResizeVector(scratch, SimdFir::ScratchSize(static_cast<unsigned int>(length)));
    // Example: going from order 7 to 3 with write position 6 leaves a position outside the 4 new
    // samples, so the filter restarts at 0.
    if (shrinking)
        FirTimeDomain::Clear();
}

void FirTimeDomain::ClearTaps()
{
    std::fill(coefficients.begin(), coefficients.end(), 0.0f);
}

void FirTimeDomain::Clear()
{
    writePosition = 0;
    std::fill(memory.begin(), memory.end(), 0.0f);
}

bool FirTimeDomain::IsMinimumPhase() const
{
    return DurbinStepDownRecursion(coefficients);
}

void FirTimeDomain::GetCoefficients(Vector<float>& out) const
{
    if (&out != &coefficients)
        out = coefficients;
}

// Fir

Fir::Fir(unsigned int order_, const FIRImplementation& selector_)
    : implementation(NewFilterObject<FirTimeDomain>("Fir::Fir", order_)), selector(selector_)
{
}

Fir::~Fir() {}

void Fir::SetImplementationMethod(const FIRImplementation& newSelector)
{
    if (newSelector == selector)
        return;
    // The coefficients are copied out first, and the old implementation stays in place until the
    // move, so a throw from NewFilterObject leaves this filter working.
    Vector<float> saved;
    GetCoefficients(saved);
    std::unique_ptr<FirTimeDomain> replacement(
        NewFilterObject<FirTimeDomain>("Fir::SetImplementationMethod", GetOrder()));
    replacement->SetCoefficients(saved.data());
    // The replacement takes the rate and block size stored in this Fir's base, which SetSamplerate
    // and SetMaxBlockSize keep current.
    replacement->SetSamplerate(samplerate);
    replacement->SetMaxBlockSize(maxBlockSize);
    replacement->Clear();
    implementation = std::move(replacement);
    selector = newSelector;
}

void Fir::Process(float** out, const float** in, unsigned long n)
{
    implementation->Process(out, in, n);
}

void Fir::Process(float* out, const float* in, unsigned long n)
{
    implementation->Process(out, in, n);
}

void Fir::SetCoefficients(const float* c)
{
    implementation->SetCoefficients(c);
}

void Fir::SetState(const Filter& other)
{
    // Only another Fir is accepted, never this one; FirTimeDomain::SetState then applies its own
    // order check.
    if (const auto* fir = dynamic_cast<const Fir*>(&other); fir != nullptr && fir != this)
        implementation->SetState(*fir->implementation);
}

void Fir::SetOrder(unsigned int o)
{
    implementation->SetOrder(o);
}

void Fir::ClearTaps()
{
    implementation->ClearTaps();
}

void Fir::Clear()
{
    implementation->Clear();
}

void Fir::SetSamplerate(float rate)
{
    // The base is updated first so that the stored rate, which SetImplementationMethod copies,
    // matches the implementation's.
    Filter::SetSamplerate(rate);
    implementation->SetSamplerate(rate);
}

void Fir::SetMaxBlockSize(unsigned int blockSize)
{
    Filter::SetMaxBlockSize(blockSize);
    implementation->SetMaxBlockSize(blockSize);
}

bool Fir::IsStable() const
{
    return implementation->IsStable();
}

bool Fir::IsMinimumPhase() const
{
    return implementation->IsMinimumPhase();
}

void Fir::GetCoefficients(Vector<float>& out) const
{
    implementation->GetCoefficients(out);
}

unsigned int Fir::GetOrder() const
{
    return implementation->GetOrder();
}

unsigned int Fir::GetNumCoefficients() const
{
    return implementation->GetNumCoefficients();
}

void Fir::GetMemory(Vector<float>& out) const
{
    implementation->GetMemory(out);
}

} // namespace velomdsp
