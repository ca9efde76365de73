/*
 * Checks an open netCDF file against the SOFA rules shared by all conventions, and reads its
 * counts, data type, global attributes and listener and source positions. IsValid runs the rule
 * methods in a fixed order. Each rule method throws sofa::Exception through SOFA_THROW at its
 * first broken rule, so the caller gets one message naming the earliest failure, and any of them
 * that returns at all returns true. The position checks wrap the file's variables in Listener,
 * Source, Receiver and Emitter objects and compare their lengths with the dimensions M, R, E and
 * C. IsValid and several readers hold a NetCDFLock during their netCDF calls.
 */
#include "sofa/SOFAFile.h"

#include <netcdf.h>

#include "sofa/SOFAEmitter.h"
#include "sofa/SOFAException.h"
#include "sofa/SOFAListener.h"
#include "sofa/SOFANcUtils.h"
#include "sofa/SOFANetCDFLock.h"
#include "sofa/SOFAPositionVariable.h"
#include "sofa/SOFAReceiver.h"
#include "sofa/SOFASource.h"

namespace sofa
{

namespace
{
// Built once at load time and passed to HasVariableType: every data, rate, delay and frequency
// variable checked here must have this double type.
const netCDF::NcType doubleType(NC_DOUBLE);

// The variables whose values a reader of the file takes: the data, its delays and rate, and the
// positions. Only these must fit in the file; an optional variable nobody reads may declare
// whatever it likes.
const char* const readVariables[] = {"Data.IR",          "Data.SOS",         "Data.Real",      "Data.Imag",
                                     "Data.Delay",       "Data.SamplingRate", "SourcePosition", "ListenerPosition",
                                     "ReceiverPosition", "EmitterPosition"};
} // namespace

// The body adds nothing to NetCDFFile's construction, so SOFA rules are checked only when IsValid
// is called.
File::File(const std::string& path, netCDF::NcFile::FileMode mode) : NetCDFFile(path, mode) {}

File::~File() = default;

std::size_t File::GetNumMeasurements() const
{
    // Each count is the length of the dimension with that letter, read through
    // NetCDFFile::GetDimension.
    return GetDimension("M");
}

std::size_t File::GetNumReceivers() const
{
    return GetDimension("R");
}

std::size_t File::GetNumEmitters() const
{
    return GetDimension("E");
}

std::size_t File::GetNumDataSamples() const
{
    return GetDimension("N");
}

bool File::IsFIRDataType() const
{
    // An exact comparison of the DataType text, so "fir" or an absent attribute matches none of
    // the three type tests.
    return GetAttributeValueAsString("DataType") == "FIR";
}

bool File::IsTFDataType() const
{
    return GetAttributeValueAsString("DataType") == "TF";
}

bool File::IsSOSDataType() const
{
    return GetAttributeValueAsString("DataType") == "SOS";
}

void File::GetGlobalAttributes(Attributes& attributes) const
{
    const NetCDFLock lock;
    // Resetting first means that attributes the file lacks keep their defaults rather than values
    // left over from an earlier call.
    attributes.ResetToDefault();
    for (int type = 0; type < Attributes::kNumAttributes; ++type)
    {
        const std::string name = Attributes::GetName(type);
        // Only attributes present in the file overwrite their defaults, and the loop visits them
        // in the order of the Attributes enumeration.
        if (HasAttribute(name))
            attributes.Set(type, GetAttributeValueAsString(name));
    }
}

// Shared by both coordinate getters. The outputs are written only after the variable passes
// IsValid(true), so on false the caller's values stay as they were.
bool File::get(Coordinates::Type& coordinates, Units::Type& units, const std::string& name) const
{
    const NetCDFLock lock;
    const PositionVariable variable(getVariable(name));
    if (!variable.IsValid(true))
        return false;
    coordinates = variable.GetCoordinates();
    units = variable.GetUnits();
    return true;
}

bool File::GetListenerPosition(Coordinates::Type& coordinates, Units::Type& units) const
{
    return get(coordinates, units, "ListenerPosition");
}

bool File::GetSourcePosition(Coordinates::Type& coordinates, Units::Type& units) const
{
    return get(coordinates, units, "SourcePosition");
}

bool File::GetListenerPosition(double* values, std::size_t d1, std::size_t d2) const
{
    // Reads straight through GetValues, and the result is that call's answer for the given d1 x d2
    // shape.
    return GetValues(values, d1, d2, "ListenerPosition");
}

bool File::GetSourcePosition(double* values, std::size_t d1, std::size_t d2) const
{
    return GetValues(values, d1, d2, "SourcePosition");
}

bool File::IsValid() const
{
    const NetCDFLock lock;
    // A file that NetCDFFile does not accept gives false here before any SOFA rule runs; every
    // later failure is thrown instead.
    if (!NetCDFFile::IsValid())
        return false;
    // The return values are ignored because each check throws on failure. The order fixes which
    // message the caller sees: attributes, conventions, dimensions, the four position groups, and
    // then the data variables.
    hasSOFARequiredAttributes();
    hasSOFAConvention();
    SOFADimensionsAreValid();
    checkListenerVariables();
    checkSourceVariables();
    checkReceiverVariables();
    checkEmitterVariables();
    checkDimensions();
    checkDataVariable();
    // Last: a variable that is read and declared larger than the whole file was never written
    // (or the file was cut short); reading it would only allocate for fill values.
    for (const char* name : readVariables)
    {
        if (!FileHoldsVariable(name))
            SOFA_THROW("'" + std::string(name) + "' declares more data than the file holds");
    }
    return true;
}

bool File::hasSOFARequiredAttributes() const
{
    // Throws for the first required attribute the file lacks, in enumeration order, so only one
    // missing name is reported even when several are absent.
    for (int type = 0; type < Attributes::kNumAttributes; ++type)
    {
        if (Attributes::IsRequired(type) && !HasAttribute(Attributes::GetName(type)))
            SOFA_THROW("Missing SOFA attribute : " + Attributes::GetName(type));
    }
    return true;
}

bool File::hasSOFAConvention() const
{
    // The comparison is exact: "sofa" or an absent attribute fails.
    if (GetAttributeValueAsString("Conventions") != "SOFA")
        SOFA_THROW("invalid SOFA Conventions");
    return true;
}

bool File::SOFADimensionsAreValid() const
{
    const std::size_t m = GetDimension("M");
    const std::size_t n = GetDimension("N");
    const std::size_t r = GetDimension("R");
    const std::size_t e = GetDimension("E");
    const std::size_t i = GetDimension("I");
    const std::size_t c = GetDimension("C");
    // Example: I=1, C=3, M=1250, R=2, E=1, N=256 passes, while C=2 or M=0 throws. The message does
    // not say which dimension failed.
    if (i != 1 || c != 3 || m < 1 || r < 1 || e < 1 || n < 1)
        SOFA_THROW("invalid SOFA dimension(s)");
    return true;
}

void File::checkPositionDimensions() const
{
    // Tested one at a time in the order I, C, M, so the message names the first bad dimension.
    if (GetDimension("I") != 1)
        SOFA_THROW("invalid SOFA dimension : I");
    if (GetDimension("C") != 3)
        SOFA_THROW("invalid SOFA dimension : C");
    if (GetDimension("M") < 1)
        SOFA_THROW("invalid SOFA dimension : M");
}

bool File::checkListenerVariables() const
{
    checkPositionDimensions();
    const std::size_t m = GetDimension("M");
    const Listener listener(getVariable("ListenerPosition"), getVariable("ListenerUp"), getVariable("ListenerView"));
    if (!listener.IsValid())
        SOFA_THROW("invalid 'Listener' variables");
    // ListenerPosition may be 1 x 3 (one position for all measurements) or M x 3. With M=1250,
    // [1,3] and [1250,3] pass and [3,1250] fails.
    if (!listener.ListenerPositionHasDimensions(1, 3) && !listener.ListenerPositionHasDimensions(m, 3))
        SOFA_THROW("invalid 'ListenerPosition' dimensions");
    // ListenerUp and ListenerView are optional here: their shape is tested only when present, with
    // the same two accepted shapes as the position.
    if (listener.HasListenerUp() && !listener.ListenerUpHasDimensions(1, 3) && !listener.ListenerUpHasDimensions(m, 3))
        SOFA_THROW("invalid 'ListenerUp' dimensions");
    if (listener.HasListenerView() && !listener.ListenerViewHasDimensions(1, 3) &&
        !listener.ListenerViewHasDimensions(m, 3))
        SOFA_THROW("invalid 'ListenerView' dimensions");
    return true;
}

bool File::checkSourceVariables() const
{
    checkPositionDimensions();
    const std::size_t m = GetDimension("M");
    const Source source(getVariable("SourcePosition"), getVariable("SourceUp"), getVariable("SourceView"));
    if (!source.IsValid())
        SOFA_THROW("invalid 'Source' variables");
    if (!source.SourcePositionHasDimensions(1, 3) && !source.SourcePositionHasDimensions(m, 3))
        SOFA_THROW("invalid 'SourcePosition' dimensions");
    // Same pattern as the listener: the optional up and view variables are shape-checked only when
    // present, as 1 x 3 or M x 3.
    if (source.HasSourceUp() && !source.SourceUpHasDimensions(1, 3) && !source.SourceUpHasDimensions(m, 3))
        SOFA_THROW("invalid 'SourceUp' dimensions");
    if (source.HasSourceView() && !source.SourceViewHasDimensions(1, 3) && !source.SourceViewHasDimensions(m, 3))
        SOFA_THROW("invalid 'SourceView' dimensions");
    return true;
}

bool File::checkReceiverVariables() const
{
    checkPositionDimensions();
    const std::size_t r = GetDimension("R");
    // R is tested before the receiver objects are built, so a zero receiver count throws before
    // any variable is looked at.
    if (r < 1)
        SOFA_THROW("invalid SOFA dimension : R");
    const std::size_t m = GetDimension("M");
    const Receiver receiver(getVariable("ReceiverPosition"), getVariable("ReceiverUp"), getVariable("ReceiverView"));
    if (!receiver.IsValid())
        SOFA_THROW("invalid 'Receiver' variables");
    // Receiver variables put R first: R x 3 x 1 or R x 3 x M. With R=2 and M=1250, [2,3,1] and
    // [2,3,1250] pass.
    if (!receiver.ReceiverPositionHasDimensions(r, 3, 1) && !receiver.ReceiverPositionHasDimensions(r, 3, m))
        SOFA_THROW("invalid 'ReceiverPosition' dimensions");
    if (receiver.HasReceiverUpVariable() && !receiver.ReceiverUpHasDimensions(r, 3, 1) &&
        !receiver.ReceiverUpHasDimensions(r, 3, m))
        SOFA_THROW("invalid 'ReceiverUp' dimensions");
    if (receiver.HasReceiverViewVariable() && !receiver.ReceiverViewHasDimensions(r, 3, 1) &&
        !receiver.ReceiverViewHasDimensions(r, 3, m))
        SOFA_THROW("invalid 'ReceiverView' dimensions");
    return true;
}

bool File::checkEmitterVariables() const
{
    checkPositionDimensions();
    const std::size_t e = GetDimension("E");
    if (e < 1)
        SOFA_THROW("invalid SOFA dimension : E");
    const std::size_t m = GetDimension("M");
    const Emitter emitter(getVariable("EmitterPosition"), getVariable("EmitterUp"), getVariable("EmitterView"));
    if (!emitter.IsValid())
        SOFA_THROW("invalid 'Emitter' variables");
    // Emitter variables use E x 3 x 1 or E x 3 x M, the receiver pattern with E in place of R.
    if (!emitter.EmitterPositionHasDimensions(e, 3, 1) && !emitter.EmitterPositionHasDimensions(e, 3, m))
        SOFA_THROW("invalid 'EmitterPosition' dimensions");
    if (emitter.HasEmitterUpVariable() && !emitter.EmitterUpHasDimensions(e, 3, 1) &&
        !emitter.EmitterUpHasDimensions(e, 3, m))
        SOFA_THROW("invalid 'EmitterUp' dimensions");
    if (emitter.HasEmitterViewVariable() && !emitter.EmitterViewHasDimensions(e, 3, 1) &&
        !emitter.EmitterViewHasDimensions(e, 3, m))
        SOFA_THROW("invalid 'EmitterView' dimensions");
    return true;
}

bool File::checkDimensions() const
{
    // Each dimension is tested alone so the message names it; C is not part of this check.
    if (GetDimension("I") != 1)
        SOFA_THROW("invalid SOFA dimension : I");
    if (GetDimension("M") < 1)
        SOFA_THROW("invalid SOFA dimension : M");
    if (GetDimension("R") < 1)
        SOFA_THROW("invalid SOFA dimension : R");
    if (GetDimension("N") < 1)
        SOFA_THROW("invalid SOFA dimension : N");
    return true;
}

bool File::checkDataVariable() const
{
    const std::string type = GetAttributeValueAsString("DataType");
    // The dispatch uses the exact DataType text. Any other value, including an empty or absent
    // attribute, falls through to the throw at the end.
    if (type == "FIR")
        return checkFirDataType();
    if (type == "TF")
        return checkTFDataType();
    if (type == "SOS")
        return checkSOSDataType();
    SOFA_THROW("invalid 'DataType'");
}

bool File::checkFirDataType() const
{
    // FIR and SOS files share one check that differs only in the name of the data variable.
    return checkImpulseData("Data.IR");
}

bool File::checkSOSDataType() const
{
    return checkImpulseData("Data.SOS");
}

bool File::checkImpulseData(const std::string& dataName) const
{
    const std::size_t i = GetDimension("I");
    const std::size_t m = GetDimension("M");
    const std::size_t r = GetDimension("R");
    const std::size_t n = GetDimension("N");

    const netCDF::NcVar data = getVariable(dataName);
    // A missing variable and one of the wrong type throw different messages, so the isNull test
    // must come before the type test.
    if (data.isNull())
        SOFA_THROW("missing '" + dataName + "' variable");
    if (!HasVariableType(doubleType, dataName))
        SOFA_THROW("invalid '" + dataName + "' variable");
    const PositionVariable dataShape(data);
    // The data must be M x R x N, for example 1250 x 2 x 256.
    if (!dataShape.HasDimensions(m, r, n))
        SOFA_THROW("invalid dimensions for '" + dataName + "'");

    const netCDF::NcVar rate = getVariable("Data.SamplingRate");
    if (rate.isNull())
        SOFA_THROW("missing 'Data.SamplingRate' variable");
    if (!HasVariableType(doubleType, "Data.SamplingRate"))
        SOFA_THROW("invalid 'Data.SamplingRate' variable");
    std::vector<std::size_t> rateDims;
    GetVariableDimensions(rateDims, "Data.SamplingRate");
    // The rate needs exactly one dimension, whose length is I (always 1 after the earlier checks)
    // or M. With M=1 the two cases coincide.
    if (rateDims.size() != 1 || (rateDims[0] != i && rateDims[0] != m))
        SOFA_THROW("invalid dimensions for 'Data.SamplingRate'");
    const netCDF::NcVarAtt rateUnits = NcUtils::GetAttribute(rate, "Units");
    // Units must first be a valid units attribute and then name a frequency unit. Both failures
    // give the same message.
    if (!Units::IsValid(rateUnits))
        SOFA_THROW("invalid 'Data.SamplingRate:Units'");
    if (!Units::IsFrequencyUnit(NcUtils::GetText(rateUnits)))
        SOFA_THROW("invalid 'Data.SamplingRate:Units'");

    const netCDF::NcVar delay = getVariable("Data.Delay");
    if (delay.isNull())
        SOFA_THROW("missing 'Data.Delay' variable");
    if (!HasVariableType(doubleType, "Data.Delay"))
        SOFA_THROW("invalid 'Data.Delay' variable");
    const PositionVariable delayShape(delay);
    if (!delayShape.HasDimensions(i, r) && !delayShape.HasDimensions(m, r))
        SOFA_THROW("invalid dimensions for 'Data.Delay'");
    return true;
}

bool File::checkTFDataType() const
{
    const std::size_t m = GetDimension("M");
    const std::size_t r = GetDimension("R");
    const std::size_t n = GetDimension("N");
    // Data.Real and Data.Imag must both be double and M x R x N. The loop throws for the first
    // that fails, Real before Imag.
    for (const char* name : {"Data.Real", "Data.Imag"})
    {
        const std::string text(name);
        if (!HasVariableType(doubleType, text))
            SOFA_THROW("invalid '" + text + "' variable");
        if (!PositionVariable(getVariable(text)).HasDimensions(m, r, n))
            SOFA_THROW("invalid dimensions for '" + text + "'");
    }
    // The frequency variable is named "N", like the dimension, and must hold exactly N values in
    // one dimension.
    const netCDF::NcVar frequencies = getVariable("N");
    if (frequencies.isNull())
        SOFA_THROW("missing 'N' variable");
    if (!HasVariableType(doubleType, "N"))
        SOFA_THROW("invalid 'N' variable");
    std::vector<std::size_t> dims;
    GetVariableDimensions(dims, "N");
    if (dims.size() != 1 || dims[0] != n)
        SOFA_THROW("invalid dimensions for 'N'");
    const netCDF::NcVarAtt units = NcUtils::GetAttribute(frequencies, "Units");
    if (!Units::IsValid(units) || !Units::IsFrequencyUnit(NcUtils::GetText(units)))
        SOFA_THROW("invalid 'N:Units'");
    // Only the presence of a text LongName is required; its content is not checked.
    if (!NcUtils::IsText(NcUtils::GetAttribute(frequencies, "LongName")))
        SOFA_THROW("invalid 'LongName'");
    return true;
}

bool File::hasDatabaseName() const
{
    // Any non-text or absent DatabaseName attribute throws.
    if (!NcUtils::IsText(getAttribute("DatabaseName")))
        SOFA_THROW("missing 'DatabaseName' global attribute");
    return true;
}

bool File::checkSimpleFreeFieldAttributes(const std::string& conventions, const std::string& dataType) const
{
    Attributes attributes;
    GetGlobalAttributes(attributes);
    // The values come through GetGlobalAttributes, so an absent attribute compares as its default
    // text.
    if (attributes.Get(Attributes::kSOFAConventions) != conventions)
        SOFA_THROW("Not a '" + conventions + "' SOFAConvention");
    if (attributes.Get(Attributes::kDataType) != dataType)
        SOFA_THROW("invalid 'DataType'");
    if (attributes.Get(Attributes::kRoomType) != "free field")
        SOFA_THROW("invalid 'RoomType'");
    return true;
}

bool File::checkSimpleFreeFieldListener() const
{
    checkPositionDimensions();
    const std::size_t m = GetDimension("M");
    const Listener listener(getVariable("ListenerPosition"), getVariable("ListenerUp"), getVariable("ListenerView"));
    if (!listener.IsValid())
        SOFA_THROW("invalid 'Listener' variables");
    if (!listener.ListenerPositionHasDimensions(1, 3) && !listener.ListenerPositionHasDimensions(m, 3))
        SOFA_THROW("invalid 'ListenerPosition' dimensions");
    // Unlike checkListenerVariables, ListenerUp is mandatory here. ListenerView's shape is tested
    // without a presence check, as 1 x 3 or M x 3.
    if (!listener.HasListenerUp())
        SOFA_THROW("missing 'ListenerUp' variable");
    if (!listener.ListenerUpHasDimensions(1, 3) && !listener.ListenerUpHasDimensions(m, 3))
        SOFA_THROW("invalid 'ListenerUp' dimensions");
    if (!listener.ListenerViewHasDimensions(1, 3) && !listener.ListenerViewHasDimensions(m, 3))
        SOFA_THROW("invalid 'ListenerView' dimensions");
    return true;
}

bool File::isSamplingRateScalar() const
{
    // Both conditions must hold: a scalar of any other type is rejected too.
    return VariableIsScalar("Data.SamplingRate") && HasVariableType(doubleType, "Data.SamplingRate");
}

bool File::getSamplingRate(double& rate) const
{
    const NetCDFLock lock;
    // A non-scalar rate throws rather than returning false. Otherwise the single value is read
    // into rate, and the result is GetValues's answer.
    if (!isSamplingRateScalar())
        SOFA_THROW("'Data.SamplingRate' is not a scalar");
    return GetValues(&rate, 1, "Data.SamplingRate");
}

} // namespace sofa
