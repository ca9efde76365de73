// The SOFA road of the HRTF load: SimpleFreeFieldHRIR and SimpleFreeFieldSOS sets, local or
// from an OPeNDAP address, turned into HRTF sets in the system's axes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/VelomDspBiquadCascade.h"
#include "hrtf/AurnHrtf.h"
#include "hrtf/AurnSOFAAdaptation.h"
#include "hrtf/AurnSOFAHelper.h"
#include "hrtf/AurnSOFAHttpProbe.h"
#include "hrtf/AurnSOFAReading.h"
#include "hrtf/AurnSOFAReadingProcess.h"
#include "hrtf/AurnSOFASetTransfer.h"
#include "sofa/SOFAException.h"
#include "sofa/SOFANetCDFLock.h"
#include "sofa/SOFANoDataException.h"
#include "sofa/SOFASimpleFreeFieldHRIR.h"
#include "sofa/SOFASimpleFreeFieldSOS.h"
#include "text/VelomDspException.h"

namespace Aurn
{

namespace
{
[[noreturn]] void fail(const std::string& message, unsigned long line)
{
    throw velomdsp::Exception(velomdsp::String(message), __FILE__, line, true, false);
}

// Why neither convention accepted the text: netCDF's open error (or the http probe's), the
// convention it names when that is neither, else the first failing rule of the one it names.
std::string neitherCause(const sofa::ValidityCheck& hrir, const sofa::ValidityCheck& sos)
{
    if (!hrir.opened)
        return hrir.failure;
    if (hrir.conventions == "SimpleFreeFieldHRIR")
        return hrir.failure;
    if (hrir.conventions == "SimpleFreeFieldSOS")
        return sos.failure;
    return "SOFAConventions '" + hrir.conventions + "'";
}

[[noreturn]] void throwNeither(const std::string& text, const std::string& cause, unsigned long line)
{
    std::string message = text + " is neither SimpleFreeFieldHRIR nor SimpleFreeFieldSOS";
    if (!cause.empty())
        message += " (" + cause + ")";
    fail(message, line);
}

// What both readers take from the file before the data: counts, header, rate.
struct SetShape
{
    std::size_t m = 0;
    std::size_t r = 0;
    std::size_t n = 0;
    double rate = 0.0;
};

/// Runs one read of a variable; a variable that holds its fill value answers false with
/// "<variable> holds no data" in cause, which ends the refusal's text.
template <class Read>
bool readValues(Read&& read, std::string& cause)
{
    try
    {
        return read();
    }
    catch (const sofa::NoDataException& e)
    {
        cause = e.what();
        return false;
    }
}

/// The counts and the rate. A set larger than the host takes is refused from its declared
/// counts, before any of its values is read; coefficients(n) is how many values a filter of n
/// data samples keeps.
template <class Convention, class Coefficients>
SetShape readShape(const Convention& sofa, const std::string& text, std::string& cause, Coefficients coefficients)
{
    SetShape shape;
    shape.m = sofa.GetNumMeasurements();
    shape.r = sofa.GetNumReceivers();
    shape.n = sofa.GetNumDataSamples();
    const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    if (shape.m > limit || shape.r > limit || shape.n > limit)
        fail("Could not read data samples in file " + text, __LINE__);
    const std::string oversize = SOFASetTransfer::Oversize(shape.m, shape.r, coefficients(shape.n));
    if (!oversize.empty())
        fail(oversize, __LINE__);

    std::vector<std::size_t> rateDims;
    sofa.GetVariableDimensions(rateDims, "Data.SamplingRate");
    bool haveRate = false;
    if (rateDims.size() == 1 && rateDims[0] == 1)
    {
        haveRate = readValues([&] { return sofa.GetSamplingRate(shape.rate); }, cause);
    }
    else if (rateDims.size() == 1 && rateDims[0] == shape.m)
    {
        // One rate per measurement: usable when they all agree.
        std::vector<double> rates(shape.m);
        if (readValues([&] { return sofa.GetValues(rates.data(), shape.m, "Data.SamplingRate"); }, cause))
        {
            haveRate = true;
            for (const double r : rates)
                haveRate = haveRate && r == rates[0];
            shape.rate = rates[0];
        }
    }
    if (!haveRate || !std::isfinite(shape.rate) || shape.rate < 1.0 || shape.rate >= 4294967296.0)
        fail("Could not read samplerate in file " + text, __LINE__);

    // Within the bounds above the product fits easily.
    const std::uint64_t values = std::uint64_t(shape.m) * shape.r * shape.n;
    // The host's time cap grows with the data to read.
    SOFAReading::DeclareData(values * sizeof(double));
    // The data as doubles in the answer, and what netCDF and HDF5 take to read it (a compressed
    // set's chunks): the address-space limit decides whether it fits.
    SOFAReading::MakeRoom(values * 16);
    return shape;
}

void fillHeader(HrtfHeaderInfos& header, const sofa::File& sofa, const std::string& text, const SetShape& shape,
                std::uint32_t numCoefficients, Hrtfs::FilterType filterType)
{
    header.fileName = text;
    header.numCoefficients = numCoefficients;
    header.numChannels = static_cast<std::uint32_t>(shape.r);
    header.numPoints = static_cast<std::uint32_t>(shape.m);
    header.architecture = Hrtfs::Binaural;
    header.filterType = filterType;
    header.symmetrization = "";
    header.spatialInterpolation = "";
    header.originalMeasurementSet = "";
    header.interpolationSet = "";
    header.owner = sofa.GetAttributeValueAsString("Organization");
    header.subject = sofa.GetAttributeValueAsString("ListenerShortName");
    header.copyright = sofa.GetAttributeValueAsString("License");
    header.date = sofa.GetAttributeValueAsString("DateCreated");
    std::vector<std::string> names;
    std::vector<std::string> values;
    sofa.GetAllCharAttributes(names, values);
    header.sofaAttributeNames = names;
    header.sofaAttributeValues = values;
}

void checkListenerAndReceivers(const sofa::File& sofa, const std::string& text, const SetShape& shape,
                               std::string& cause)
{
    if (shape.r != 2)
        fail(text + " has R != 2, which is not (yet) supported", __LINE__);
    velomdsp::CartesianVector listener;
    try
    {
        listener = SOFAHelper::GetListenerPosition(sofa);
    }
    catch (const sofa::NoDataException& e)
    {
        cause = e.what();
        fail("couldnt retrieve ListenerPosition:Type or :Units ", __LINE__);
    }
    if (listener.x != 0.0f || listener.y != 0.0f || listener.z != 0.0f)
        fail("ListenerPosition is not [0 0 0], which is not (yet) supported", __LINE__);
}

// Finite as doubles and still finite once stored as floats.
bool allFinite(const double* values, std::size_t count)
{
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i)
        finite = finite && std::isfinite(static_cast<float>(values[i]));
    return finite;
}

bool allFinite(const std::vector<double>& values)
{
    return allFinite(values.data(), values.size());
}

// Values computed from the file's (a difference, a division) may leave the range of a float
// though every value read was within it.
bool allFinite(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

void readSourcePositions(velomdsp::CartesianArray& positions, const sofa::File& sofa, std::string& cause)
{
    try
    {
        SOFAHelper::GetSourcePositions(positions, sofa);
    }
    catch (const sofa::NoDataException& e)
    {
        cause = e.what();
        fail("couldnt retrieve SourcePosition or :Units ", __LINE__);
    }
    for (std::size_t i = 0; i < positions.size(); ++i)
    {
        const float xyz[3] = {positions[i].x, positions[i].y, positions[i].z};
        if (!allFinite(xyz, 3))
        {
            cause = "SourcePosition holds a value out of range";
            fail("couldnt retrieve SourcePosition or :Units ", __LINE__);
        }
    }
}

/// The reader's refusal: what failed, " occured when loading " and the text, then the cause
/// in parentheses when there is one.
[[noreturn]] void rethrowWrapped(const std::string& text, const std::string& cause)
{
    const std::string end = cause.empty() ? std::string() : " (" + cause + ")";
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        fail(std::string(e.what()) + " occured when loading " + text + end, __LINE__);
    }
    catch (...)
    {
        fail("unknown exception occured when loading " + text + end, __LINE__);
    }
}

/// A refusal for a file the reading process did not read: only the cause, which says why.
[[noreturn]] void throwNotRead(const std::string& text, const std::string& cause, unsigned long line)
{
    fail(text + " could not be read (" + cause + ")", line);
}

/// The decoded set, with what the host knows itself, replaces header and points.
void keepDecoded(const std::string& text, HrtfHeaderInfos& fresh, std::vector<HrtfPoint>& read, HrtfHeaderInfos& header,
                 std::vector<HrtfPoint>& points)
{
    fresh.fileName = text;
    fresh.architecture = Hrtfs::Binaural;
    fresh.symmetrization = "";
    fresh.spatialInterpolation = "";
    fresh.originalMeasurementSet = "";
    fresh.interpolationSet = "";
    header = fresh;
    points.swap(read);
}

/// An answer made in this process taken as the host takes one from the reading process.
void takeAnswer(const std::string& text, const SOFASetTransfer::Answer& answer, HrtfHeaderInfos& header,
                std::vector<HrtfPoint>& points)
{
    SOFASetTransfer::Decoder decoder;
    decoder.Take(answer.bytes.get(), answer.size);
    HrtfHeaderInfos fresh = header;
    std::vector<HrtfPoint> read;
    std::string message;
    std::string fault;
    if (decoder.Finish(fresh, read, message, fault) != SOFASetTransfer::Kind::Set)
        fail(text + " was read into a set that does not check: " + fault, __LINE__);
    keepDecoded(text, fresh, read, header, points);
}

/// A SimpleFreeFieldHRIR set read into its answer: the data straight into the answer's values.
SOFASetTransfer::Answer readSimpleFreeFieldHRIR(const std::string& text)
{
    const sofa::NetCDFLock lock;
    std::string cause;
    try
    {
        const sofa::SimpleFreeFieldHRIR sofa(text, netCDF::NcFile::read);
        if (!sofa.IsValid())
            fail(text + " is not a valid SimpleFreeFieldHRIR file.", __LINE__);
        const SetShape shape = readShape(sofa, text, cause, [](std::uint64_t n) { return n; });
        const std::uint32_t n = static_cast<std::uint32_t>(shape.n);
        HrtfHeaderInfos header;
        fillHeader(header, sofa, text, shape, n, Hrtfs::FIR);
        header.samplingRate = static_cast<std::uint32_t>(shape.rate);
        SOFASetTransfer::Answer answer = SOFASetTransfer::BeginSet(header, static_cast<std::uint32_t>(shape.m));

        // [M R N] in the file is points x channels x coefficients in the answer.
        if (!readValues([&] { return sofa.GetDataIR(answer.values, shape.m, shape.r, shape.n); }, cause) ||
            !allFinite(answer.values, shape.m * shape.r * shape.n))
            fail("Could not read data samples in file " + text, __LINE__);

        std::vector<std::size_t> delayDims;
        sofa.GetVariableDimensions(delayDims, "Data.Delay");
        if (delayDims.size() != 2)
            fail("unexpected dimensionality for Data.Delay", __LINE__);
        std::vector<double> delays(delayDims[0] * delayDims[1]);
        if (!readValues([&] { return sofa.GetDataDelay(delays.data(), delayDims[0], delayDims[1]); }, cause))
            fail("error reading Data.Delay", __LINE__);
        if (!allFinite(delays))
            fail("Could not read data delays in file " + text, __LINE__);
        for (const double d : delays)
        {
            if (d != 0.0)
                fail("Data.Delay is not 0.0 which is not (yet) supported", __LINE__);
        }

        checkListenerAndReceivers(sofa, text, shape, cause);
        velomdsp::CartesianArray positions;
        readSourcePositions(positions, sofa, cause);
        for (std::size_t i = 0; i < shape.m; ++i)
        {
            float* head = answer.heads + i * 4;
            head[0] = positions[i].x;
            head[1] = positions[i].y;
            head[2] = positions[i].z;
            head[3] = 0.0f;
        }
        return answer;
    }
    catch (...)
    {
        rethrowWrapped(text, cause);
    }
}

/// A SimpleFreeFieldSOS set read into its answer: each filter's sections turned into the
/// system's biquad cells.
SOFASetTransfer::Answer readSimpleFreeFieldSOS(const std::string& text)
{
    const sofa::NetCDFLock lock;
    std::string cause;
    try
    {
        const sofa::SimpleFreeFieldSOS sofa(text, netCDF::NcFile::read);
        if (!sofa.IsValid())
            fail(text + " is not a valid SimpleFreeFieldSOS file.", __LINE__);
        const SetShape shape = readShape(sofa, text, cause, [](std::uint64_t n) { return 4 * (n / 6) + 1; });
        const std::size_t sections = shape.n / 6;
        const std::uint32_t numCoefficients = static_cast<std::uint32_t>(4 * sections + 1);
        HrtfHeaderInfos header;
        fillHeader(header, sofa, text, shape, numCoefficients, Hrtfs::BiquadCells);
        header.samplingRate = static_cast<std::uint32_t>(shape.rate);
        SOFASetTransfer::Answer answer = SOFASetTransfer::BeginSet(header, static_cast<std::uint32_t>(shape.m));

        const std::size_t count = shape.m * shape.r * shape.n;
        const std::unique_ptr<double[]> data(new double[count]);
        if (!readValues([&] { return sofa.GetDataSOS(data.get(), shape.m, shape.r, shape.n); }, cause) ||
            !allFinite(data.get(), count))
            fail("Could not read data samples in file " + text, __LINE__);
        // Sections the exchange layout cannot carry: a0 = 0 divides by zero, b0 = 0 with another
        // numerator value would silently become a silent filter.
        for (std::size_t k = 0; k + 6 <= count; k += 6)
        {
            float s[4];
            for (int j = 0; j < 4; ++j)
                s[j] = static_cast<float>(data[k + static_cast<std::size_t>(j)]);
            if (s[3] == 0.0f || (s[0] == 0.0f && (s[1] != 0.0f || s[2] != 0.0f)))
                fail("Could not read data samples in file " + text, __LINE__);
        }

        // Delays per measurement and receiver, or one row [I R] for every measurement.
        std::vector<std::size_t> delayDims;
        sofa.GetVariableDimensions(delayDims, "Data.Delay");
        if (delayDims.size() != 2 || delayDims[1] != shape.r || (delayDims[0] != 1 && delayDims[0] != shape.m))
            fail("Could not read data delays in file " + text, __LINE__);
        std::vector<double> delays(delayDims[0] * delayDims[1]);
        if (!readValues([&] { return sofa.GetDataDelay(delays.data(), delayDims[0], delayDims[1]); }, cause) ||
            !allFinite(delays))
            fail("Could not read data delays in file " + text, __LINE__);
        const std::size_t delayRowStep = delayDims[0] == 1 ? 0 : shape.r;

        checkListenerAndReceivers(sofa, text, shape, cause);
        velomdsp::CartesianArray positions;
        readSourcePositions(positions, sofa, cause);
        const float rate = static_cast<float>(shape.rate);
        velomdsp::Vector<float> values(shape.n);
        for (std::size_t i = 0; i < shape.m; ++i)
        {
            const double* rowDelays = &delays[i * delayRowStep];
            const float d0 = static_cast<float>(rowDelays[0]);
            const float d1 = static_cast<float>(rowDelays[1]);
            const float itd = (d0 - d1) * 1000.0f / rate;
            if (!allFinite(&itd, 1))
            {
                cause = "Data.Delay holds a value out of range";
                fail("Could not read data delays in file " + text, __LINE__);
            }
            float* head = answer.heads + i * 4;
            head[0] = positions[i].x;
            head[1] = positions[i].y;
            head[2] = positions[i].z;
            head[3] = itd;
            for (std::size_t r = 0; r < 2; ++r)
            {
                const double* filter = &data[(i * shape.r + r) * shape.n];
                for (std::size_t j = 0; j < shape.n; ++j)
                    values[j] = static_cast<float>(filter[j]);
                velomdsp::CascadeCoefficients cascade;
                cascade.SetCoefficients(values);
                const velomdsp::Vector<float> flat = cascade.GetAsVelom();
                double* to = answer.values + (i * 2 + r) * numCoefficients;
                for (std::uint32_t j = 0; j < numCoefficients; ++j)
                    to[j] = j < flat.size() ? flat[j] : 0.0f;
                if (flat.size() > 0 && !allFinite(flat.data(), std::min<std::size_t>(flat.size(), numCoefficients)))
                {
                    cause = "Data.SOS holds a value out of range";
                    fail("Could not read data samples in file " + text, __LINE__);
                }
            }
        }
        return answer;
    }
    catch (...)
    {
        rethrowWrapped(text, cause);
    }
}
} // namespace

void HrtfData::loadFromSOFA(const velomdsp::File& file)
{
    // A FIFO would hold the reading process until it is killed: a local path must be a regular file.
    SOFAAdaptation::CheckLocalFile(file);
    const std::string text = SOFAAdaptation::GetPathOrUrlForSofa(file).Str();
    if (SOFAAdaptation::IsAddress(text))
    {
        // A server that answers another status refuses the address; no answer at all (an unknown
        // host, no connection, none in time) says nothing about what the address holds.
        std::string cause;
        switch (SOFAHttpProbe::Probe(text, cause))
        {
        case SOFAHttpProbe::Result::Served:
            break;
        case SOFAHttpProbe::Result::Refused:
            throwNeither(text, cause, __LINE__);
        case SOFAHttpProbe::Result::Unanswered:
            throwNotRead(text, cause, __LINE__);
        }
    }
    // The file is read in a process of its own; this one only checks the answer, as it comes.
    SOFASetTransfer::Decoder decoder;
    const SOFAReadingProcess::Outcome outcome =
        SOFAReadingProcess::Read(text, sofa::Exception::IsLoggedToCerr(), decoder);
    if (!outcome.answered)
        throwNotRead(text, outcome.cause, __LINE__);
    HrtfHeaderInfos fresh = header;
    std::vector<HrtfPoint> read;
    std::string message;
    std::string fault;
    switch (decoder.Finish(fresh, read, message, fault))
    {
    case SOFASetTransfer::Kind::Refusal:
        fail(message, __LINE__);
    case SOFASetTransfer::Kind::Malformed:
        SOFAReadingProcess::Restart();
        throwNotRead(text, "the reading process answered malformed data: " + fault, __LINE__);
    case SOFASetTransfer::Kind::Set:
        break;
    }
    keepDecoded(text, fresh, read, header, points);
}

void HrtfData::loadFromSOFAInThisProcess(const velomdsp::File& file)
{
    const std::string text = SOFAAdaptation::GetPathOrUrlForSofa(file).Str();
    takeAnswer(text, SOFAReading::ReadSet(text), header, points);
}

void HrtfData::loadFromSOFASimpleFreeFieldHRIR(const velomdsp::File& file)
{
    const std::string text = SOFAAdaptation::GetPathOrUrlForSofa(file).Str();
    takeAnswer(text, readSimpleFreeFieldHRIR(text), header, points);
}

void HrtfData::loadFromSOFASimpleFreeFieldSOS(const velomdsp::File& file)
{
    const std::string text = SOFAAdaptation::GetPathOrUrlForSofa(file).Str();
    takeAnswer(text, readSimpleFreeFieldSOS(text), header, points);
}

SOFASetTransfer::Answer SOFAReading::ReadSet(const std::string& text)
{
    const sofa::NetCDFLock lock;
    sofa::ValidityCheck hrir;
    sofa::ValidityCheck sos;
    if (sofa::IsValidSimpleFreeFieldHRIRFile(text, &hrir))
        return readSimpleFreeFieldHRIR(text);
    // A file that does not open is opened once only.
    if (hrir.opened && sofa::IsValidSimpleFreeFieldSOSFile(text, &sos))
        return readSimpleFreeFieldSOS(text);
    throwNeither(text, neitherCause(hrir, sos), __LINE__);
}

} // namespace Aurn
