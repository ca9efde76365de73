#pragma once

#include <map>
#include <memory>

#include "dsp/VelomDspSignalProcessing.h"
#include "math/VelomDspVector.h"
#include "text/VelomDspString.h"

namespace velomdsp
{

/// The base of every one-channel filter: a block of one input and one output with an order, a
/// coefficient list and a memory list. The crossfading filters drive two filters of one kind only
/// through the operations declared here (set coefficients, take the state of the other filter,
/// process one channel), so their set and their order are part of the contract.
///
/// Threads: Process runs on the audio thread; the setters belong to whoever owns the filter (a
/// crossfading pair hands them over on its audio thread at the start of a block).
class Filter : public SignalProcessing
{
public:
    /// FIR realisations. Both are served by the time-domain filter.
    enum FIRImplementation
    {
        TimeDomain = 0,
        FFTConvolution = 1
    };
    static const FIRImplementation DefaultFIRImplementation; // TimeDomain

    /// "timedomain", "direct" -> 0; "fftconvolution", "fft" -> 1.
    static std::map<String, FIRImplementation> firImplementationMap;
    static void initFIRImplementationMap();
    /// Exact, case-sensitive look-up; an unknown name gives TimeDomain.
    static FIRImplementation GetFIRImplementation(const String& name);

    Filter();
    ~Filter() override;

    /// Filters channel 0 when input 0 and output 0 are connected; otherwise zeros into every
    /// connected output.
    void Process(float** out, const float** in, unsigned long n) override;

    // Operations every filter adds, in this order.
    /// One channel; out may be in.
    virtual void Process(float* out, const float* in, unsigned long n) = 0;
    virtual void SetCoefficients(const float* coefficients) = 0;
    virtual void SetState(const Filter& other) = 0;
    virtual void SetOrder(unsigned int order) = 0;
    virtual void ClearTaps() = 0;
    virtual bool IsStable() const = 0;
    virtual bool IsMinimumPhase() const = 0;
    virtual void GetCoefficients(Vector<float>& out) const = 0;
    virtual unsigned int GetOrder() const;
    virtual unsigned int GetNumCoefficients() const = 0;
    virtual void GetMemory(Vector<float>& out) const;

    /// True when the polynomial c[0] + c[1] z^-1 + ... has every root inside the unit circle.
    bool DurbinStepDownRecursion(const Vector<float>& coefficients) const;

    /// The same test on n values: the list is divided by its leading value first (the
    /// step-down recursion reads a monic polynomial), so a scaled polynomial gives the same
    /// answer; a leading 0 and any non-finite value answer false, an empty list true.
    static bool HasRootsInsideUnitCircle(const float* coefficients, unsigned long n);

protected:
    unsigned int order;
    Vector<float> coefficients;
    Vector<float> memory;
};

/// sum over k < n of h[k] * newest[-k]: taps against a history read backwards from its newest
/// sample. Summed in vector lanes (SimdFir), fused multiply-adds where the processor has them.
float ReverseDotProduct(const float* h, const float* newest, unsigned long n) noexcept;

/// Direct-form FIR over a circular history of order + 1 samples; the newest input is weighted by
/// h[0]. A new filter outputs silence until coefficients are set.
class FirTimeDomain : public Filter
{
public:
    explicit FirTimeDomain(unsigned int order);
    ~FirTimeDomain() override;

    using Filter::Process;
    void Process(float** out, const float** in, unsigned long n) override;
    void Process(float* out, const float* in, unsigned long n) override;
    /// Reads order + 1 taps.
    void SetCoefficients(const float* coefficients) override;
    /// Takes the history and write position of another FirTimeDomain of the same order.
    void SetState(const Filter& other) override;
    /// Growing keeps the history and the write position; shrinking restarts at 0 with a
    /// cleared history (a kept position could lie beyond the new length).
    void SetOrder(unsigned int order) override;
    void ClearTaps() override;
    void Clear() override;
    bool IsStable() const override { return true; }
    bool IsMinimumPhase() const override;
    void GetCoefficients(Vector<float>& out) const override;
    unsigned int GetNumCoefficients() const override { return order + 1; }

    unsigned int GetWritePosition() const { return writePosition; }

    /// One output sample of the convolution over a circular history whose newest sample sits
    /// at q (shared with the FIR with gliding taps).
    static float Convolve(const float* h, const float* history, unsigned int q, unsigned int length) noexcept
    {
        return ReverseDotProduct(h, history + q, q + 1) +
               ReverseDotProduct(h + q + 1, history + length - 1, length - 1 - q);
    }

private:
    unsigned int writePosition;
    // The history unrolled before each stretch of input (see SimdFir::Process).
    Vector<float> scratch;
};

/// A FIR that owns its implementation, chosen by Filter::FIRImplementation (always the
/// time-domain filter). Everything but the selector lives in the implementation.
class Fir : public Filter
{
public:
    Fir(unsigned int order, const FIRImplementation& selector);
    ~Fir() override;

    /// Keeps order and coefficients and clears the history when the selector changes; the new
    /// implementation is built before the old one goes, so a failure leaves the filter as it was.
    void SetImplementationMethod(const FIRImplementation& selector);
    FIRImplementation GetImplementationMethod() const { return selector; }

    void Process(float** out, const float** in, unsigned long n) override;
    void Process(float* out, const float* in, unsigned long n) override;
    void SetCoefficients(const float* coefficients) override;
    /// other is a Fir: the implementation takes the state of other's implementation.
    void SetState(const Filter& other) override;
    void SetOrder(unsigned int order) override;
    void ClearTaps() override;
    void Clear() override;
    void SetSamplerate(float samplerate) override;
    void SetMaxBlockSize(unsigned int blockSize) override;
    bool IsStable() const override;
    bool IsMinimumPhase() const override;
    void GetCoefficients(Vector<float>& out) const override;
    unsigned int GetOrder() const override;
    unsigned int GetNumCoefficients() const override;
    /// The implementation's history.
    void GetMemory(Vector<float>& out) const override;

    const FirTimeDomain& GetImplementation() const { return *implementation; }
    FirTimeDomain& GetImplementation() { return *implementation; }

private:
    std::unique_ptr<FirTimeDomain> implementation;
    FIRImplementation selector;
};

/// new T(args...), an allocation failure thrown as Exception naming caller.
template <typename T, typename... Args>
T* NewFilterObject(const char* caller, Args&&... args)
{
    try
    {
        return new T(std::forward<Args>(args)...);
    }
    catch (...)
    {
        ThrowStorageFailure(String(caller));
    }
}

/// Resizes a list of owned objects: the ones beyond count are deleted, new ones come from
/// make(index). When making one fails, the new ones are deleted again and the failure passes on.
template <typename T, typename Make>
void ResizeOwnedList(Vector<T*>& list, unsigned long count, Make&& make)
{
    const unsigned long old = list.size();
    if (count <= old)
    {
        list.ResizeAndDelete(count);
        return;
    }
    ResizeVector(list, count);
    try
    {
        for (unsigned long i = old; i < count; ++i)
            list[i] = make(i);
    }
    catch (...)
    {
        list.ResizeAndDelete(old);
        throw;
    }
}

} // namespace velomdsp
