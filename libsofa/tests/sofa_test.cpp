// The SOFA reading interface: exception and its report, vocabularies, the netCDF view, position
// variables, the file checks and the simple free-field conventions, on files made by ncgen.
#include <gtest/gtest.h>

#include <netcdf.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sofa/SOFAApiInfos.h"
#include "sofa/SOFAAttributes.h"
#include "sofa/SOFAClassicHeader.h"
#include "sofa/SOFACoordinates.h"
#include "sofa/SOFAEmitter.h"
#include "sofa/SOFAException.h"
#include "sofa/SOFAFile.h"
#include "sofa/SOFAListener.h"
#include "sofa/SOFANcUtils.h"
#include "sofa/SOFANetCDFFile.h"
#include "sofa/SOFAPositionVariable.h"
#include "sofa/SOFASimpleFreeFieldHRIR.h"
#include "sofa/SOFASimpleFreeFieldSOS.h"
#include "sofa/SOFAString.h"
#include "sofa/SOFAUnits.h"
#include "support/SofaFixtures.h"

namespace
{

using sofatest::Fixture;
using sofatest::MakeSofa;
using sofatest::Replace;

// The report switch as a test found it, restored whatever the test does.
class SwitchGuard
{
public:
    // The switch is read at construction and written back by the destructor, which also runs when
    // an ASSERT returns early from the test.
    SwitchGuard() : was(sofa::Exception::IsLoggedToCerr()) {}
    ~SwitchGuard() { sofa::Exception::LogToCerr(was); }

private:
    bool was;
};

TEST(SofaException, ReportNamesTheSourceFileAndIndentsTheMessage)
{
    // The report goes to standard error when the exception is constructed, before any throw. It
    // names only the base name of the source path, puts the message on the next line after an
    // eight-space indent, and what() keeps the bare message.
    const SwitchGuard guard;
    sofa::Exception::LogToCerr(true);
    testing::internal::CaptureStderr();
    const sofa::Exception e("Missing SOFA attribute : Title", "/some/where/SOFAFile.cpp", 42);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, "Exception occured (in file SOFAFile.cpp at line 42) : \n"
                      "        Missing SOFA attribute : Title\n");
    EXPECT_STREQ(e.what(), "Missing SOFA attribute : Title");

    testing::internal::CaptureStderr();
    const sofa::Exception bare("x", "plain.cpp", 7);
    report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, "Exception occured (in file plain.cpp at line 7) : \n        x\n");

    // A throw site of the interface names its own file, whatever the line.
    testing::internal::CaptureStderr();
    try
    {
        SOFA_THROW("invalid 'DataType'");
    }
    catch (const sofa::Exception& thrown)
    {
        // __LINE__ - 4 points at the SOFA_THROW line four lines above, so the macro must record
        // the line it is written on.
        EXPECT_EQ(thrown.GetLine(), static_cast<std::uint64_t>(__LINE__ - 4));
    }
    report = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests a prefix, which leaves the line number unmatched. The next check
    // covers the tail of the report.
    EXPECT_EQ(report.rfind("Exception occured (in file sofa_test.cpp at line ", 0), 0u) << report;
    EXPECT_NE(report.find(") : \n        invalid 'DataType'\n"), std::string::npos) << report;

    // With the switch off, the exception is still built with its message but writes nothing.
    sofa::Exception::LogToCerr(false);
    EXPECT_FALSE(sofa::Exception::IsLoggedToCerr());
    testing::internal::CaptureStderr();
    const sofa::Exception silent("quiet", "a/b.cpp", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(silent.what(), "quiet");
}

TEST(SofaString, Int2StringAndApiInfos)
{
    EXPECT_EQ(sofa::String::Int2String(0), "0");
    EXPECT_EQ(sofa::String::Int2String(-12), "-12");
    EXPECT_EQ(sofa::String::Int2String(1234567), "1234567");
    // The extremes are included because INT_MIN has no positive int counterpart, yet it must still
    // print whole.
    EXPECT_EQ(sofa::String::Int2String(INT_MIN), "-2147483648");
    EXPECT_EQ(sofa::String::Int2String(INT_MAX), "2147483647");
    EXPECT_EQ(sofa::ApiInfos::GetAPIName(), "SOFA reader");
    EXPECT_EQ(sofa::ApiInfos::GetAPIVersion(), "1.0.4");
    EXPECT_EQ(sofa::ApiInfos::GetSpecificationsVersion(), "1.0");
    EXPECT_EQ(sofa::SimpleFreeFieldHRIR::GetConventionVersion(), "1.0");
}

TEST(SofaUnits, AcceptedTextsAndNearMisses)
{
    // The 24 spherical forms.
    int spherical = 0;
    for (const char* degree : {"degree", "degrees"})
        for (const char* metre : {"metre", "metres", "meter", "meters"})
            for (const char* sep : {", ", ",", " "})
            {
                const std::string text = std::string(degree) + sep + degree + sep + metre;
                EXPECT_EQ(sofa::Units::GetType(text), sofa::Units::kSphericalUnits) << text;
                ++spherical;
            }
    EXPECT_EQ(spherical, 24);

    struct Case
    {
        const char* text;
        sofa::Units::Type type;
    };
    // Case is folded but spacing is not. A leading or trailing space, a doubled space, a missing
    // separator, mixed separators (", " then ",") and mixed degree spellings all miss.
    const Case cases[] = {
        {"metre", sofa::Units::kMeter},
        {"Metre", sofa::Units::kMeter},
        {"METERS", sofa::Units::kMeter},
        {"metres", sofa::Units::kMeter},
        {"cubic metre", sofa::Units::kCubicMeter},
        {"Cubic Meters", sofa::Units::kCubicMeter},
        {"hertz", sofa::Units::kHertz},
        {"HERTZ", sofa::Units::kHertz},
        {"Hertz", sofa::Units::kHertz},
        {"samples", sofa::Units::kSamples},
        {"kelvin", sofa::Units::kKelvin},
        {"degree kelvin", sofa::Units::kKelvin},
        {"Degrees Kelvin", sofa::Units::kKelvin},
        {"Degrees, Degrees, Meters", sofa::Units::kSphericalUnits},
        {"degree, degree, metre", sofa::Units::kSphericalUnits},
        // near misses
        {"Hz", sofa::Units::kNumUnitsTypes},
        {" hertz", sofa::Units::kNumUnitsTypes},
        {"hertz ", sofa::Units::kNumUnitsTypes},
        {"degree,  degree, metre", sofa::Units::kNumUnitsTypes},
        {"degree, degrees, metre", sofa::Units::kNumUnitsTypes},
        {"degrees, degree, metre", sofa::Units::kNumUnitsTypes},
        {"degree, degree,metre", sofa::Units::kNumUnitsTypes},
        {"degree degree, metre", sofa::Units::kNumUnitsTypes},
        {"m", sofa::Units::kNumUnitsTypes},
        {"meter ", sofa::Units::kNumUnitsTypes},
        {"", sofa::Units::kNumUnitsTypes},
        {"cubic  metre", sofa::Units::kNumUnitsTypes},
        {"radian", sofa::Units::kNumUnitsTypes},
    };
    // Each text is checked three ways: its type, IsValid agreeing with "type is not none", and
    // IsFrequencyUnit holding for hertz only.
    for (const Case& c : cases)
    {
        EXPECT_EQ(sofa::Units::GetType(c.text), c.type) << '"' << c.text << '"';
        EXPECT_EQ(sofa::Units::IsValid(c.text), c.type != sofa::Units::kNumUnitsTypes) << c.text;
        EXPECT_EQ(sofa::Units::IsFrequencyUnit(c.text), c.type == sofa::Units::kHertz) << c.text;
    }
    EXPECT_EQ(sofa::Units::GetName(sofa::Units::kSphericalUnits), "degree, degree, metre");
    EXPECT_EQ(sofa::Units::GetName(sofa::Units::kMeter), "metre");
    EXPECT_EQ(sofa::Units::GetName(sofa::Units::kCubicMeter), "cubic metre");
    EXPECT_EQ(sofa::Units::GetName(sofa::Units::kHertz), "hertz");
    EXPECT_EQ(sofa::Units::GetName(sofa::Units::kSamples), "samples");
    EXPECT_EQ(sofa::Units::GetName(sofa::Units::kKelvin), "kelvin");
    EXPECT_EQ(sofa::Units::GetName(sofa::Units::kNumUnitsTypes), "");
    // -1 falls to the default branch like any other value outside the enum.
    EXPECT_EQ(sofa::Units::GetName(-1), "");
    // A default-constructed NcVarAtt is null, so the attribute overload answers false without
    // reading any text.
    EXPECT_FALSE(sofa::Units::IsValid(netCDF::NcVarAtt()));
}

TEST(SofaCoordinates, ExactNames)
{
    // Unlike units, coordinate names match exactly: capitals and a trailing space both fail, and
    // indices past 1 name nothing.
    EXPECT_EQ(sofa::Coordinates::GetType("cartesian"), sofa::Coordinates::kCartesian);
    EXPECT_EQ(sofa::Coordinates::GetType("spherical"), sofa::Coordinates::kSpherical);
    EXPECT_EQ(sofa::Coordinates::GetType("Cartesian"), sofa::Coordinates::kNumCoordinatesTypes);
    EXPECT_EQ(sofa::Coordinates::GetType("spherical "), sofa::Coordinates::kNumCoordinatesTypes);
    EXPECT_EQ(sofa::Coordinates::GetType(""), sofa::Coordinates::kNumCoordinatesTypes);
    EXPECT_EQ(sofa::Coordinates::GetName(0), "cartesian");
    EXPECT_EQ(sofa::Coordinates::GetName(1), "spherical");
    EXPECT_EQ(sofa::Coordinates::GetName(2), "");
    EXPECT_EQ(sofa::Coordinates::GetName(7), "");
    EXPECT_FALSE(sofa::Coordinates::IsValid(netCDF::NcVarAtt()));
}

TEST(SofaAttributes, RecordDefaultsAndRange)
{
    sofa::Attributes record;
    // A fresh record holds the built-in defaults. Title starts empty, while License and the
    // convention fields start filled.
    EXPECT_EQ(record.Get(sofa::Attributes::kTitle), "");
    EXPECT_EQ(record.Get(sofa::Attributes::kLicense), "No license provided, ask the author for permission.");
    EXPECT_EQ(record.Get(sofa::Attributes::kVersion), "1.0");
    EXPECT_EQ(record.Get(sofa::Attributes::kConventions), "SOFA");
    EXPECT_EQ(record.Get(sofa::Attributes::kSOFAConventions), "SimpleFreeFieldHRIR");
    EXPECT_EQ(record.Get(sofa::Attributes::kSOFAConventionsVersion), "1.0");
    EXPECT_EQ(record.Get(sofa::Attributes::kDataType), "FIR");
    EXPECT_EQ(record.Get(sofa::Attributes::kRoomType), "free field");
    EXPECT_EQ(record.Get(sofa::Attributes::kAPIName), "SOFA reader");
    EXPECT_EQ(record.Get(sofa::Attributes::kAPIVersion), "1.0.4");
    int withDefault = 0;
    // 31 is the number of kinds the name lookup knows (GetName(31) is empty below), and 9 of them
    // carry a non-empty default.
    for (int t = 0; t < 31; ++t)
        withDefault += record.Get(t).empty() ? 0 : 1;
    EXPECT_EQ(withDefault, 9);

    // Kind 13 is License, which is required; indices outside 0..30 are never required.
    EXPECT_TRUE(sofa::Attributes::IsRequired(13));
    EXPECT_FALSE(sofa::Attributes::IsRequired(14));
    EXPECT_FALSE(sofa::Attributes::IsRequired(40));
    EXPECT_FALSE(sofa::Attributes::IsRequired(-1));
    EXPECT_EQ(sofa::Attributes::GetName(0), "Conventions");
    EXPECT_EQ(sofa::Attributes::GetName(13), "License");
    EXPECT_EQ(sofa::Attributes::GetName(30), "EmitterDescription");
    EXPECT_EQ(sofa::Attributes::GetName(31), "");
    EXPECT_EQ(sofa::Attributes::GetName(-1), "");
    EXPECT_EQ(sofa::Attributes::GetDefaultValue(6), "");

    // Set with an index out of range is silently ignored, and Get of that index stays empty.
    record.Set(31, "ignored");
    record.Set(-1, "ignored");
    EXPECT_EQ(record.Get(31), "");
    record.Set(sofa::Attributes::kTitle, "A title");
    EXPECT_EQ(record.Get(sofa::Attributes::kTitle), "A title");
    // ResetToDefault drops the set Title and brings back its empty default.
    record.ResetToDefault();
    EXPECT_EQ(record.Get(sofa::Attributes::kTitle), "");
}

// A plain netCDF file with the shapes and types the view's edge cases need.
const char* const viewCdl = R"(netcdf view {
dimensions:
	M = 2 ;
	two = 2 ;
	three = 3 ;
	one = 1 ;
variables:
	double d32(three, two) ;
	double d23(two, three) ;
		d23:Units = "metre" ;
	float f23(two, three) ;
	double d11(one, one) ;
	double d1(one) ;
	double d0 ;
	double d2(two) ;
// global attributes:
		:Text = "some text" ;
		:Number = 3.5 ;
		string :Str = "string text" ;
		string :Strs = "a", "b" ;
		:Alpha = "first" ;
data:
 d32 = 1, 2, 3, 4, 5, 6 ;
 d23 = 1, 2, 3, 4, 5, 6 ;
 f23 = 1, 2, 3, 4, 5, 6 ;
 d11 = 1 ;
 d1 = 44100 ;
 d0 = 5 ;
 d2 = 7, 8 ;
}
)";

TEST(SofaNetCDFFile, AbsentItemsAndShapes)
{
    const std::string path = MakeSofa(viewCdl, "view");
    const sofa::NetCDFFile file(path, netCDF::NcFile::read);
    // The view opens any netCDF file, not only SOFA ones, and keeps the path exactly as given.
    EXPECT_TRUE(file.IsValid());
    EXPECT_EQ(file.GetFilename(), path);

    // Dimension names are case sensitive. Any absent name, the empty one included, reads as length
    // 0 instead of throwing.
    EXPECT_EQ(file.GetDimension("M"), 2u);
    EXPECT_EQ(file.GetDimension("m"), 0u);
    EXPECT_EQ(file.GetDimension("N"), 0u);
    EXPECT_EQ(file.GetDimension(""), 0u);

    // Number exists but is numeric, so its text reads empty. Strs holds two strings and also reads
    // empty: only a single text or string value counts.
    EXPECT_TRUE(file.HasAttribute("Number"));
    EXPECT_EQ(file.GetAttributeValueAsString("Number"), "");
    EXPECT_EQ(file.GetAttributeValueAsString("Text"), "some text");
    EXPECT_EQ(file.GetAttributeValueAsString("text"), "");
    EXPECT_EQ(file.GetAttributeValueAsString("Str"), "string text");
    EXPECT_EQ(file.GetAttributeValueAsString("Strs"), "");
    EXPECT_FALSE(file.HasAttribute(""));
    EXPECT_FALSE(file.HasAttribute("Absent"));

    // Both outputs start stale to show the call replaces rather than appends. Only the three
    // text-valued attributes come back, ordered by name (Alpha, Str, Text) rather than as
    // declared.
    std::vector<std::string> names{"stale"}, values{"stale", "more"};
    file.GetAllCharAttributes(names, values);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Str", "Text"}));
    EXPECT_EQ(values, (std::vector<std::string>{"first", "string text", "some text"}));

    // An absent variable and a variable without dimensions both leave the vector empty.
    std::vector<std::size_t> dims{9, 9};
    file.GetVariableDimensions(dims, "d32");
    EXPECT_EQ(dims, (std::vector<std::size_t>{3, 2}));
    file.GetVariableDimensions(dims, "absent");
    EXPECT_TRUE(dims.empty());
    file.GetVariableDimensions(dims, "d0");
    EXPECT_TRUE(dims.empty());

    // Scalar means exactly one dimension of length 1. d1 passes; d11 (two dimensions), d0 (none)
    // and d2 (length 2) do not.
    EXPECT_TRUE(file.VariableIsScalar("d1"));
    EXPECT_FALSE(file.VariableIsScalar("d11"));
    EXPECT_FALSE(file.VariableIsScalar("d0"));
    EXPECT_FALSE(file.VariableIsScalar("d2"));
    EXPECT_FALSE(file.VariableIsScalar(""));

    // The type test is exact, so a float variable is not taken as a double.
    EXPECT_TRUE(file.HasVariableType(netCDF::NcType(NC_DOUBLE), "d23"));
    EXPECT_FALSE(file.HasVariableType(netCDF::NcType(NC_DOUBLE), "f23"));
    EXPECT_TRUE(file.HasVariableType(netCDF::NcType(NC_FLOAT), "f23"));
    EXPECT_FALSE(file.HasVariableType(netCDF::NcType(NC_DOUBLE), "absent"));

    // Each refused read leaves the buffer at -1. The lengths must match the variable's shape in
    // count and order, and the type must be double; d32 is 3 x 2, not 2 x 3.
    double values6[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_FALSE(file.GetValues(values6, 2, 3, "d32"));
    EXPECT_FALSE(file.GetValues(values6, 2, 3, "f23"));
    EXPECT_FALSE(file.GetValues(values6, 2, 3, 1, "d23"));
    EXPECT_FALSE(file.GetValues(values6, 6, "d23"));
    for (double v : values6)
        EXPECT_EQ(v, -1.0);
    // d23 read as 2 x 3 gives 1 to 6 in row-major order.
    EXPECT_TRUE(file.GetValues(values6, 2, 3, "d23"));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(values6[i], i + 1.0);
    double rate = 0;
    // A one-dimensional variable of length 1 reads through the single-length overload.
    EXPECT_TRUE(file.GetValues(&rate, 1, "d1"));
    EXPECT_EQ(rate, 44100.0);
}

TEST(SofaNetCDFFile, OpenFailuresAndAttributeLookup)
{
    // A missing path and a file that is not netCDF both throw at construction.
    EXPECT_THROW(sofa::NetCDFFile("/nonexistent/folder/x.sofa", netCDF::NcFile::read), std::exception);
    const std::string garbage = sofatest::ScratchDir() + "/garbage.sofa";
    {
        std::ofstream(garbage) << "not a netCDF file\n";
    }
    EXPECT_THROW(sofa::NetCDFFile(garbage, netCDF::NcFile::read), std::exception);

    const sofa::NetCDFFile file(MakeSofa(viewCdl, "view_atts"), netCDF::NcFile::read);
    // Probe only lifts the protected getVariable into view. The const NetCDFFile is reached
    // through a Probe reference to call it.
    struct Probe : sofa::NetCDFFile
    {
        using sofa::NetCDFFile::getVariable;
    };
    const netCDF::NcVar d23 = static_cast<const Probe&>(file).getVariable("d23");
    ASSERT_FALSE(d23.isNull());
    // Attribute lookup is case sensitive. An empty name or a null variable gives a null attribute,
    // not a throw.
    EXPECT_FALSE(sofa::NcUtils::GetAttribute(d23, "Units").isNull());
    EXPECT_TRUE(sofa::NcUtils::GetAttribute(d23, "units").isNull());
    EXPECT_TRUE(sofa::NcUtils::GetAttribute(d23, "").isNull());
    EXPECT_TRUE(sofa::NcUtils::GetAttribute(netCDF::NcVar(), "Units").isNull());
    // An empty variable name gives a null variable.
    EXPECT_TRUE(static_cast<const Probe&>(file).getVariable("").isNull());
}

// Variables for the position-variable cases: name, type, lengths and attributes.
const char* const positionCdl = R"(netcdf positions {
dimensions:
	I = 1 ;
	C = 3 ;
	M = 2 ;
variables:
	double cartMeters(I, C) ;
		cartMeters:Type = "cartesian" ;
		cartMeters:Units = "meters" ;
	double cartCubic(I, C) ;
		cartCubic:Type = "cartesian" ;
		cartCubic:Units = "cubic metre" ;
	double cartSpherical(I, C) ;
		cartSpherical:Type = "cartesian" ;
		cartSpherical:Units = "degree, degree, metre" ;
	double sphMetres(I, C) ;
		sphMetres:Type = "spherical" ;
		sphMetres:Units = "degrees,degrees,metres" ;
	double sphMetre(I, C) ;
		sphMetre:Type = "spherical" ;
		sphMetre:Units = "metre" ;
	double capSpherical(I, C) ;
		capSpherical:Type = "Spherical" ;
		capSpherical:Units = "degree, degree, metre" ;
	double capMetre(I, C) ;
		capMetre:Type = "cartesian" ;
		capMetre:Units = "Metre" ;
	float floatPos(I, C) ;
		floatPos:Type = "cartesian" ;
		floatPos:Units = "metre" ;
	double oneDim(C) ;
		oneDim:Type = "cartesian" ;
		oneDim:Units = "metre" ;
	double threeDims(I, C, I) ;
		threeDims:Type = "cartesian" ;
		threeDims:Units = "metre" ;
	double bare(I, C) ;
	double numericType(I, C) ;
		numericType:Type = 1 ;
		numericType:Units = "metre" ;
	double stringAtts(M, C) ;
		string stringAtts:Type = "spherical" ;
		string stringAtts:Units = "degree, degree, metre" ;
	double transposed(C, I) ;
		transposed:Type = "cartesian" ;
		transposed:Units = "metre" ;
data:
 cartMeters = 0, 0, 0 ; cartCubic = 0, 0, 0 ; cartSpherical = 0, 0, 0 ; sphMetres = 0, 0, 0 ;
 sphMetre = 0, 0, 0 ; capSpherical = 0, 0, 0 ; capMetre = 0, 0, 0 ; floatPos = 0, 0, 0 ;
 oneDim = 0, 0, 0 ; threeDims = 0, 0, 0 ; bare = 0, 0, 0 ; numericType = 0, 0, 0 ;
 stringAtts = 0, 0, 0, 0, 0, 0 ; transposed = 0, 0, 0 ;
}
)";

// Inherits the file constructor and exposes getVariable by name, so each case can build its
// PositionVariable from a single file.
struct PositionProbe : sofa::NetCDFFile
{
    using sofa::NetCDFFile::NetCDFFile;
    netCDF::NcVar Var(const std::string& name) const { return getVariable(name); }
};

// Parts of a netCDF-4 variable that were never written read as its fill value, and an ordinary
// declared fill (0) passes for data: the variable holds no data when HDF5 holds fewer of its
// records than the unlimited dimension counts, or fewer chunks than its extent needs (a partial
// last chunk counts as one). Written in full, the same variables read as written, zeros included.
// ncgen declares each variable without its data, then netCDF writes the first measurements, then
// all.
TEST(SofaNetCDFFile, PartlyWrittenVariablesHoldNoData)
{
    // Each case edits the HRIR fixture so that one variable can be left partly written: an
    // unlimited M for the records case, and an explicit chunk layout for the two chunk cases.
    struct Partial
    {
        const char* name;
        std::string cdl;
        const char* variable;
        std::vector<std::size_t> shape;
    };
    const std::string hrir = Fixture("hrir");
    const std::vector<Partial> cases = {
        {"records", Replace(hrir, "\tM = 3 ;", "\tM = UNLIMITED ;"), "SourcePosition", {3, 3}},
        {"chunks", Replace(hrir, "\tdouble Data.IR(M, R, N) ;", "\tdouble Data.IR(M, R, N) ;\n\t\tData.IR:_ChunkSizes = 1, 2, 8 ;"),
         "Data.IR", {3, 2, 8}},
        // Two measurements a chunk: the third is alone in a partial last chunk.
        {"partial_last_chunk",
         Replace(hrir, "\tdouble Data.IR(M, R, N) ;", "\tdouble Data.IR(M, R, N) ;\n\t\tData.IR:_ChunkSizes = 2, 2, 8 ;"),
         "Data.IR", {3, 2, 8}},
    };
    for (const Partial& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string variable = c.variable;
        std::string cdl = c.cdl;
        // The fill value is inserted on the line right after this variable's declaration, so it
        // attaches to this variable and to no other.
        const std::size_t declared = cdl.find("\tdouble " + variable + "(");
        cdl.insert(cdl.find('\n', declared) + 1, "\t\t" + variable + ":_FillValue = 0. ;\n");
        // Data lines begin with a space. Erasing through the next ';' removes this variable's
        // whole data block, so ncgen writes none of it.
        const std::size_t data = cdl.find("\n " + variable + " =");
        ASSERT_NE(data, std::string::npos);
        cdl.erase(data, cdl.find(';', data) + 1 - data);
        const std::string path = MakeSofa(cdl, std::string("partly_") + c.name);

        // count is the product of the shape: 3 x 3 = 9 for SourcePosition, and 3 x 2 x 8 = 48 for
        // Data.IR.
        std::size_t count = 1;
        for (const std::size_t length : c.shape)
            count *= length;
        std::vector<double> written(count);
        // Every third value is 0, the declared fill, so the final read must return zeros that were
        // written, not take them as missing. For example i = 1 gives 0.5 and i = 3 gives 0.
        for (std::size_t i = 0; i < count; ++i)
            written[i] = i % 3 == 0 ? 0.0 : 0.5 * static_cast<double>(i);
        // Writes the first given number of measurements along the leading dimension through the
        // netCDF C calls, starting at the first element of written.
        const auto write = [&](std::size_t measurements) {
            int id = 0, var = 0;
            ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
            ASSERT_EQ(nc_inq_varid(id, c.variable, &var), NC_NOERR);
            std::vector<std::size_t> start(c.shape.size(), 0), extent = c.shape;
            extent[0] = measurements;
            EXPECT_EQ(nc_put_vara_double(id, var, start.data(), extent.data(), written.data()), NC_NOERR);
            EXPECT_EQ(nc_close(id), NC_NOERR);
        };
        // The rank picks the two- or three-length overload, and the buffer is reset to -1 before
        // each read.
        const auto read = [&](std::vector<double>& values) {
            const sofa::NetCDFFile file(path, netCDF::NcFile::read);
            values.assign(count, -1.0);
            return c.shape.size() == 2 ? file.GetValues(values.data(), c.shape[0], c.shape[1], c.variable)
                                       : file.GetValues(values.data(), c.shape[0], c.shape[1], c.shape[2], c.variable);
        };
        std::vector<double> values;
        // Two of three measurements leave one record short, one of three chunks unwritten, or the
        // partial last chunk unwritten. Each read must then throw "<name> holds no data".
        write(2);
        try
        {
            read(values);
            ADD_FAILURE() << variable << " was read";
        }
        catch (const sofa::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), variable + " holds no data");
        }
        // Writing all three completes the variable, and the read then returns written exactly,
        // zeros included.
        write(3);
        ASSERT_TRUE(read(values));
        EXPECT_EQ(values, written);
    }
}

TEST(SofaPositionVariable, TypesShapesAndUnitPairs)
{
    const PositionProbe file(MakeSofa(positionCdl, "positions"), netCDF::NcFile::read);
    struct Case
    {
        const char* name;
        bool valid;        // IsValid(true)
        bool shapeOnly;    // IsValid(false)
        sofa::Coordinates::Type coordinates;
        sofa::Units::Type units;
    };
    using C = sofa::Coordinates;
    using U = sofa::Units;
    // IsValid(true) also checks the Type and Units pair: cartesian needs a metre unit and
    // spherical needs the spherical triple, so cubic metre and crossed pairs fail. Units match
    // whatever their case (capMetre) but Type does not (capSpherical). IsValid(false) keeps the
    // shape-only test: a double of rank 2 or more, as stringAtts over M and threeDims show, so
    // floatPos, oneDim and absent fail.
    const Case cases[] = {
        {"cartMeters", true, true, C::kCartesian, U::kMeter},
        {"cartCubic", false, true, C::kCartesian, U::kCubicMeter},
        {"cartSpherical", false, true, C::kCartesian, U::kSphericalUnits},
        {"sphMetres", true, true, C::kSpherical, U::kSphericalUnits},
        {"sphMetre", false, true, C::kSpherical, U::kMeter},
        {"capSpherical", false, true, C::kNumCoordinatesTypes, U::kSphericalUnits},
        {"capMetre", true, true, C::kCartesian, U::kMeter},
        {"floatPos", false, false, C::kCartesian, U::kMeter},
        {"oneDim", false, false, C::kCartesian, U::kMeter},
        {"threeDims", true, true, C::kCartesian, U::kMeter},
        {"bare", false, true, C::kNumCoordinatesTypes, U::kNumUnitsTypes},
        {"numericType", false, true, C::kNumCoordinatesTypes, U::kMeter},
        {"stringAtts", true, true, C::kSpherical, U::kSphericalUnits},
        {"absent", false, false, C::kNumCoordinatesTypes, U::kNumUnitsTypes},
    };
    for (const Case& c : cases)
    {
        const sofa::PositionVariable variable(file.Var(c.name));
        EXPECT_EQ(variable.IsValid(true), c.valid) << c.name;
        EXPECT_EQ(variable.IsValid(false), c.shapeOnly) << c.name;
        EXPECT_EQ(variable.GetCoordinates(), c.coordinates) << c.name;
        EXPECT_EQ(variable.GetUnits(), c.units) << c.name;
    }
    // HasDimensions needs the exact count and order: threeDims matches only (1, 3, 1), transposed
    // only (3, 1), and the absent variable matches nothing.
    const sofa::PositionVariable three(file.Var("threeDims"));
    EXPECT_TRUE(three.HasDimensions(1, 3, 1));
    EXPECT_FALSE(three.HasDimensions(1, 3));
    const sofa::PositionVariable transposed(file.Var("transposed"));
    EXPECT_FALSE(transposed.HasDimensions(1, 3));
    EXPECT_TRUE(transposed.HasDimensions(3, 1));
    const sofa::PositionVariable absent(file.Var("absent"));
    EXPECT_FALSE(absent.HasDimensions(1, 3));

    // Objects: up without view is invalid; view without up is not examined.
    const netCDF::NcVar none;
    struct ObjectCase
    {
        const char* position;
        const char* up;
        const char* view;
        bool valid;
        bool hasUp;
        bool hasView;
    };
    // hasUp follows the shape-only test (bare counts, floatPos does not). hasView needs valid Type
    // and Units (sphMetres, not cartCubic or bare). A given up variable must be a valid vector and
    // must come with a valid view. Without up, a bad view does not spoil a valid position.
    // Listener and Emitter answer alike.
    const ObjectCase objects[] = {
        {"cartMeters", "bare", nullptr, false, true, false},
        {"cartMeters", nullptr, "cartCubic", true, false, false},
        {"cartMeters", nullptr, "sphMetres", true, false, true},
        {"cartMeters", "bare", "sphMetres", true, true, true},
        {"cartMeters", "bare", "bare", false, true, false},
        {"cartMeters", "floatPos", "sphMetres", false, false, true},
        {"cartCubic", nullptr, nullptr, false, false, false},
        {nullptr, nullptr, nullptr, false, false, false},
    };
    for (const ObjectCase& o : objects)
    {
        // A null name becomes the default, null NcVar.
        const auto var = [&](const char* name) { return name != nullptr ? file.Var(name) : none; };
        const sofa::Listener listener(var(o.position), var(o.up), var(o.view));
        const std::string trace = std::string(o.position ? o.position : "-") + "/" + (o.up ? o.up : "-") + "/" +
                                  (o.view ? o.view : "-");
        EXPECT_EQ(listener.IsValid(), o.valid) << trace;
        EXPECT_EQ(listener.HasListenerUp(), o.hasUp) << trace;
        EXPECT_EQ(listener.HasListenerView(), o.hasView) << trace;
        const sofa::Emitter emitter(var(o.position), var(o.up), var(o.view));
        EXPECT_EQ(emitter.IsValid(), o.valid) << trace;
        EXPECT_EQ(emitter.HasEmitterViewVariable(), o.hasView) << trace;
    }
    // An object of three null variables answers false to every dimension query rather than
    // throwing.
    const sofa::Listener empty(none, none, none);
    EXPECT_FALSE(empty.ListenerPositionHasDimensions(1, 3));
    EXPECT_FALSE(empty.ListenerUpHasDimensions(1, 3));
    EXPECT_FALSE(empty.ListenerViewHasDimensions(1, 3));
}

// The message of a file check: the convention's IsValid (or File's), with reports off.
template <class Checked>
std::string checkMessage(const std::string& path)
{
    // Turns one check into text: "valid", "not open" for a false answer, or the thrown
    // sofa::Exception's message. Other exception types reach the test itself.
    try
    {
        const Checked file(path, netCDF::NcFile::read);
        return file.IsValid() ? "valid" : "not open";
    }
    catch (const sofa::Exception& e)
    {
        return e.what();
    }
}

// A text edit of a CDL fixture with the message its check should give. The optional second
// replacement usually adjusts the data that the first edit reshapes.
struct Mutation
{
    const char* from; // "@Name" renames the variable Name (declaration, attributes and data)
    const char* to;
    const char* message;
    // Empty means no second edit.
    const char* dataFrom = "";
    const char* dataTo = "";
};

std::string mutated(const std::string& base, const Mutation& m)
{
    std::string text = base;
    // "@Name" goes through sofatest::Rename, so to holds the new name, not replacement text. An
    // empty from leaves the fixture as it is for the baseline row.
    if (m.from[0] == '@')
        text = sofatest::Rename(text, m.from + 1, m.to);
    else if (m.from[0] != '\0')
        text = Replace(text, m.from, m.to);
    if (m.dataFrom[0] != '\0')
        text = Replace(text, m.dataFrom, m.dataTo);
    return text;
}

std::vector<std::string> makeCases(const std::string& base, const std::vector<Mutation>& cases, const std::string& stem)
{
    std::vector<std::pair<std::string, std::string>> files;
    // Every file is built in one MakeSofas call, named stem plus index. The tests pair paths[i]
    // with cases[i].
    for (std::size_t i = 0; i < cases.size(); ++i)
        files.emplace_back(mutated(base, cases[i]), stem + std::to_string(i));
    return sofatest::MakeSofas(files);
}

// Rules of the convention alone: the shared checks pass these files.
bool conventionOnly(const std::string& message)
{
    // These messages come from the convention's own rules, so for such rows File::IsValid alone
    // should answer "valid". rfind with position 0 is a prefix test, which lets "Not a" cover any
    // convention name.
    return message.rfind("missing 'DatabaseName'", 0) == 0 || message.rfind("Not a", 0) == 0 ||
           message == "invalid 'RoomType'" || message == "invalid number of emitters" ||
           message == "missing 'ListenerUp' variable";
}

// One open per case: the shared checks (File::IsValid) and the convention's on the same file.
std::pair<std::string, std::string> bothMessages(const std::string& path)
{
    // One open serves both answers. An exception from opening, such as netCDF's open error, gives
    // its text to both.
    try
    {
        const sofa::SimpleFreeFieldHRIR file(path, netCDF::NcFile::read);
        std::string shared;
        try
        {
            // The qualified call skips the virtual override and runs only the shared checks.
            shared = file.File::IsValid() ? "valid" : "not open";
        }
        catch (const sofa::Exception& e)
        {
            shared = e.what();
        }
        try
        {
            // Then the full convention check runs on the same object.
            return {shared, file.IsValid() ? "valid" : "not open"};
        }
        catch (const sofa::Exception& e)
        {
            return {shared, e.what()};
        }
    }
    catch (const std::exception& e)
    {
        return {e.what(), e.what()};
    }
}

void runHrirTable(const std::vector<Mutation>& table, const std::string& stem)
{
    const SwitchGuard guard;
    // Reports are off for the whole table, and the guard restores the switch afterwards.
    sofa::Exception::LogToCerr(false);
    const std::string hrir = Fixture("hrir");
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        Mutation m = table[i];
        std::string cdl;
        // A dataFrom of "@ListenerView" is a marker, not an edit. It is cleared and ListenerView
        // is renamed as well, so the row removes up and view together.
        if (std::string(m.dataFrom) == "@ListenerView")
        {
            // up and view both removed
            m.dataFrom = "";
            cdl = sofatest::Rename(mutated(hrir, m), "ListenerView", "ListenerViewX");
        }
        else
        {
            cdl = mutated(hrir, m);
        }
        files.emplace_back(cdl, stem + std::to_string(i));
    }
    // All mutated files are made first, then each is checked by index.
    const std::vector<std::string> paths = sofatest::MakeSofas(files);
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const Mutation& m = table[i];
        // Rows whose message comes from the convention expect the shared check to pass. Every
        // other row expects the same message from both checks.
        const std::string expectedFile = conventionOnly(m.message) ? "valid" : m.message;
        // Without an up vector the convention asks for one.
        const std::string convention = std::string(m.to) == "ListenerUpX" ? "missing 'ListenerUp' variable" : m.message;
        const auto found = bothMessages(paths[i]);
        EXPECT_EQ(found.first, expectedFile) << m.from << " -> " << m.to;
        EXPECT_EQ(found.second, convention) << m.from << " -> " << m.to;
    }
}

TEST(SofaChecks, HrirAttributeAndConventionRules)
{
    // Rows that drop two attributes show the order of the required checks: without Title and
    // Version the report names Version, and without Title and License it names Title. Title only
    // has to exist (a number passes), while Conventions must be the text "SOFA" exactly, with
    // string type also accepted. An extra dimension is tolerated, I = 2 is not, and E = 2 gets
    // doubled emitter data so that only the emitter count fails.
    const std::vector<Mutation> cases = {
        {"", "", "valid"},
        // required attributes, in their order
        {":Conventions = \"SOFA\" ;", "", "Missing SOFA attribute : Conventions"},
        {":Title = \"Test set\" ;\n\t\t:DateCreated", ":DateCreated", "Missing SOFA attribute : Version",
         ":Version = \"1.0\" ;", ""},
        {":Title = \"Test set\" ;", "", "Missing SOFA attribute : Title", ":License = \"CC0\" ;", ""},
        {":License = \"CC0\" ;", "", "Missing SOFA attribute : License"},
        {":APIName = \"ncgen\" ;", "", "Missing SOFA attribute : APIName"},
        {":Title = \"Test set\" ;", ":Title = 7 ;", "valid"},
        {":Conventions = \"SOFA\" ;", ":Conventions = \"sofa\" ;", "invalid SOFA Conventions"},
        {":Conventions = \"SOFA\" ;", ":Conventions = 1 ;", "invalid SOFA Conventions"},
        {":Conventions = \"SOFA\" ;", "string :Conventions = \"SOFA\" ;", "valid"},
        {"I = 1 ;", "I = 2 ;", "invalid SOFA dimension(s)"},
        {"E = 1 ;", "E = 1 ; F = 1 ;", "valid"},
        // rules of the convention
        {":DatabaseName = \"fixtures\" ;", "", "missing 'DatabaseName' global attribute"},
        {":DatabaseName = \"fixtures\" ;", ":DatabaseName = 3 ;", "missing 'DatabaseName' global attribute"},
        {":DatabaseName = \"fixtures\" ;", "string :DatabaseName = \"fixtures\" ;", "valid"},
        {":SOFAConventions = \"SimpleFreeFieldHRIR\" ;", ":SOFAConventions = \"simplefreefieldhrir\" ;",
         "Not a 'SimpleFreeFieldHRIR' SOFAConvention"},
        {":SOFAConventions = \"SimpleFreeFieldHRIR\" ;", ":SOFAConventions = \"GeneralFIR\" ;",
         "Not a 'SimpleFreeFieldHRIR' SOFAConvention"},
        {":SOFAConventions = \"SimpleFreeFieldHRIR\" ;", "string :SOFAConventions = \"SimpleFreeFieldHRIR\" ;",
         "valid"},
        {":RoomType = \"free field\" ;", ":RoomType = \"free-field\" ;", "invalid 'RoomType'"},
        {":RoomType = \"free field\" ;", ":RoomType = \"reverberant\" ;", "invalid 'RoomType'"},
        {"E = 1 ;", "E = 2 ;", "invalid number of emitters", "EmitterPosition = 0, 0, 0 ;",
         "EmitterPosition = 0, 0, 0, 0, 0, 0 ;"},
        {"@ListenerUp", "ListenerUpX", "missing 'ListenerUp' variable", "@ListenerView", ""},
    };
    runHrirTable(cases, "hrir_attr_");
}

TEST(SofaChecks, HrirVariableRules)
{
    const std::vector<Mutation> cases = {
        {"", "", "valid"},
        // listener
        {"@ListenerUp", "ListenerUpX", "valid"},
        {"@ListenerView", "ListenerViewX", "invalid 'Listener' variables"},
        {"ListenerPosition:Units = \"metre\" ;", "ListenerPosition:Units = \"Hz\" ;", "invalid 'Listener' variables"},
        {"ListenerPosition:Type = \"cartesian\" ;", "ListenerPosition:Type = \"spherical\" ;",
         "invalid 'Listener' variables"},
        {"double ListenerPosition(I, C) ;", "double ListenerPosition(I, C, I) ;",
         "invalid 'ListenerPosition' dimensions"},
        {"double ListenerUp(I, C) ;", "double ListenerUp(C, I) ;", "invalid 'ListenerUp' dimensions"},
        {"double ListenerView(I, C) ;", "double ListenerView(C, I) ;", "invalid 'ListenerView' dimensions"},
        {"ListenerView:Type = \"cartesian\" ;", "ListenerView:Type = \"polar\" ;", "invalid 'Listener' variables"},
        {"double ListenerPosition(I, C) ;", "float ListenerPosition(I, C) ;", "invalid 'Listener' variables"},
        // source
        {"SourcePosition:Units = \"degree, degree, metre\" ;", "SourcePosition:Units = \"metre\" ;",
         "invalid 'Source' variables"},
        {"double SourcePosition(M, C) ;", "double SourcePosition(M, C, I) ;", "invalid 'SourcePosition' dimensions"},
        {"double SourcePosition(M, C) ;", "double SourceUp(M, C) ;\n\tdouble SourcePosition(M, C) ;",
         "invalid 'Source' variables"},
        {"double SourcePosition(M, C) ;",
         "double SourcePosition(M, C) ;\n\tdouble SourceUp(I, C) ;\n\tdouble SourceView(C, I) ;\n\t\t"
         "SourceView:Type = \"cartesian\" ;\n\t\tSourceView:Units = \"metre\" ;",
         "invalid 'SourceView' dimensions"},
        {"double SourcePosition(M, C) ;", "double SourcePosition(M, C) ;\n\tdouble SourceUp(I, C, I) ;\n\t"
         "double SourceView(I, C) ;\n\t\tSourceView:Type = \"cartesian\" ;\n\t\tSourceView:Units = \"metre\" ;",
         "invalid 'SourceUp' dimensions"},
        // receivers and emitters
        {"double ReceiverPosition(R, C, I) ;", "double ReceiverPosition(R, C, I) ;\n\tdouble ReceiverUp(R, C) ;\n\t"
         "double ReceiverView(R, C, I) ;\n\t\tReceiverView:Type = \"cartesian\" ;\n\t\tReceiverView:Units = \"metre\" ;",
         "invalid 'ReceiverUp' dimensions"},
        {"double EmitterPosition(E, C, I) ;", "double EmitterPosition(E, C, I) ;\n\tdouble EmitterUp(E, C, I) ;\n\t"
         "double EmitterView(E, C) ;\n\t\tEmitterView:Type = \"cartesian\" ;\n\t\tEmitterView:Units = \"metre\" ;",
         "invalid 'EmitterView' dimensions"},
        {"ReceiverPosition:Units = \"metre\" ;", "", "invalid 'Receiver' variables"},
        {"double ReceiverPosition(R, C, I) ;", "double ReceiverPosition(R, C) ;",
         "invalid 'ReceiverPosition' dimensions"},
        {"double ReceiverPosition(R, C, I) ;", "double ReceiverPosition(R, C, M) ;", "valid",
         "ReceiverPosition = 0, 0.09, 0, 0, -0.09, 0 ;",
         "ReceiverPosition = 0,0,0, 0.09,0.09,0.09, 0,0,0, 0,0,0, -0.09,-0.09,-0.09, 0,0,0 ;"},
        {"EmitterPosition:Type = \"cartesian\" ;", "EmitterPosition:Type = 0 ;", "invalid 'Emitter' variables"},
        {"double EmitterPosition(E, C, I) ;", "double EmitterPosition(E, I, C) ;",
         "invalid 'EmitterPosition' dimensions"},
        {"E = 1 ;", "", "invalid SOFA dimension(s)", "double EmitterPosition(E, C, I) ;",
         "double EmitterPosition(C, I) ;"},
        // data
        {":DataType = \"FIR\" ;", ":DataType = \"fir\" ;", "invalid 'DataType'"},
        {":DataType = \"FIR\" ;", ":DataType = 1 ;", "invalid 'DataType'"},
        {"@Data.IR", "Data.IRX", "missing 'Data.IR' variable"},
        {"double Data.IR(M, R, N) ;", "float Data.IR(M, R, N) ;", "invalid 'Data.IR' variable"},
        {"double Data.IR(M, R, N) ;", "double Data.IR(R, M, N) ;", "invalid dimensions for 'Data.IR'"},
        {"@Data.SamplingRate", "Data.SamplingRateX", "missing 'Data.SamplingRate' variable"},
        {"double Data.SamplingRate(I) ;", "int Data.SamplingRate(I) ;", "invalid 'Data.SamplingRate' variable"},
        {"double Data.SamplingRate(I) ;", "double Data.SamplingRate(R) ;",
         "invalid dimensions for 'Data.SamplingRate'", "Data.SamplingRate = 48000 ;",
         "Data.SamplingRate = 48000, 48000 ;"},
        {"double Data.SamplingRate(I) ;", "double Data.SamplingRate(I, I) ;",
         "invalid dimensions for 'Data.SamplingRate'"},
        {"double Data.SamplingRate(I) ;", "double Data.SamplingRate(M) ;", "valid", "Data.SamplingRate = 48000 ;",
         "Data.SamplingRate = 48000, 48000, 48000 ;"},
        {"Data.SamplingRate:Units = \"hertz\" ;", "Data.SamplingRate:Units = \"Hz\" ;",
         "invalid 'Data.SamplingRate:Units'"},
        {"Data.SamplingRate:Units = \"hertz\" ;", "Data.SamplingRate:Units = \"samples\" ;",
         "invalid 'Data.SamplingRate:Units'"},
        {"Data.SamplingRate:Units = \"hertz\" ;", "Data.SamplingRate:Units = 1 ;",
         "invalid 'Data.SamplingRate:Units'"},
        {"Data.SamplingRate:Units = \"hertz\" ;", "", "invalid 'Data.SamplingRate:Units'"},
        {"Data.SamplingRate:Units = \"hertz\" ;", "Data.SamplingRate:Units = \"Hertz\" ;", "valid"},
        {"Data.SamplingRate:Units = \"hertz\" ;", "Data.SamplingRate:Units = \"HERTZ\" ;", "valid"},
        {"Data.SamplingRate:Units = \"hertz\" ;", "string Data.SamplingRate:Units = \"hertz\" ;", "valid"},
        {"@Data.Delay", "Data.DelayX", "missing 'Data.Delay' variable"},
        {"double Data.Delay(I, R) ;", "float Data.Delay(I, R) ;", "invalid 'Data.Delay' variable"},
        {"double Data.Delay(I, R) ;", "double Data.Delay(R, I) ;", "invalid dimensions for 'Data.Delay'"},
        {"double Data.Delay(I, R) ;", "double Data.Delay(M, R) ;", "valid", "Data.Delay = 0, 0 ;",
         "Data.Delay = 0, 0, 0, 0, 0, 0 ;"},
    };
    runHrirTable(cases, "hrir_var_");
}

TEST(SofaChecks, SosConventionAndDataType)
{
    const SwitchGuard guard;
    // The expected throws below would otherwise print reports.
    sofa::Exception::LogToCerr(false);
    const std::string sos = Fixture("sos");
    // The N = 10 row also shortens the data so that only the multiple-of-6 rule can fail. A
    // DataType of "TF" fails in File's checks (Data.Real missing) before the convention's DataType
    // test is reached.
    const std::vector<Mutation> cases = {
        {"", "", "valid"},
        {"N = 12 ;", "N = 10 ;", "invalid 'N' (should be a multiple of 6)",
         "2, 1, 0.5, 1, -0.5, 0.25,   4, -2, 1, 2, 0.2, 0.1,", "2, 1, 0.5, 1, -0.5, 0.25,   4, -2, 1, 2,"},
        {"@Data.SOS", "Data.SOSX", "missing 'Data.SOS' variable"},
        {"double Data.SOS(M, R, N) ;", "float Data.SOS(M, R, N) ;", "invalid 'Data.SOS' variable"},
        {"double Data.SOS(M, R, N) ;", "double Data.SOS(M, N, R) ;", "invalid dimensions for 'Data.SOS'"},
        {":SOFAConventions = \"SimpleFreeFieldSOS\" ;", ":SOFAConventions = \"SimpleFreeFieldHRIR\" ;",
         "Not a 'SimpleFreeFieldSOS' SOFAConvention"},
        {"double Data.Delay(M, R) ;", "double Data.Delay(I, R) ;", "valid", "Data.Delay = 10, 4, 0, 2.4 ;",
         "Data.Delay = 10, 4 ;"},
        {":DataType = \"SOS\" ;", ":DataType = \"TF\" ;", "invalid 'Data.Real' variable"},
    };
    const std::vector<std::string> paths = makeCases(sos, cases, "sos_case_");
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(checkMessage<sofa::SimpleFreeFieldSOS>(paths[i]), cases[i].message) << cases[i].from;
    // The HRIR class refuses a valid SOS file by its DataType, and each free function accepts only
    // its own convention.
    EXPECT_EQ(checkMessage<sofa::SimpleFreeFieldHRIR>(paths[0]), "'DataType' shall be FIR");
    EXPECT_FALSE(sofa::IsValidSimpleFreeFieldHRIRFile(paths[0]));
    EXPECT_TRUE(sofa::IsValidSimpleFreeFieldSOSFile(paths[0]));
    // An HRIR fixture fails the SOS check at DataType, which is tested before the SOFAConventions
    // name.
    EXPECT_EQ(checkMessage<sofa::SimpleFreeFieldSOS>(MakeSofa(Fixture("hrir"), "hrir_for_sos")),
              "'DataType' shall be SOS");
}

// A "TF" file: the shared checks accept it once its frequency variable is right.
TEST(SofaChecks, TransferFunctionData)
{
    const SwitchGuard guard;
    sofa::Exception::LogToCerr(false);
    const std::string hrir = Fixture("hrir");
    // The FIR fixture becomes TF by swapping Data.IR for Data.Real and Data.Imag and adding a
    // frequency variable on the N dimension, with hertz units and a LongName.
    std::string tf = Replace(hrir, ":DataType = \"FIR\" ;", ":DataType = \"TF\" ;");
    tf = Replace(tf, "double Data.IR(M, R, N) ;",
                 "double Data.Real(M, R, N) ;\n\tdouble Data.Imag(M, R, N) ;\n\tdouble N(N) ;\n\t\tN:Units = \"hertz\" ;"
                 "\n\t\tN:LongName = \"frequency\" ;");
    // The old IR data becomes Data.Real's, and the N values and Data.Imag's line are inserted
    // ahead of it.
    tf = Replace(tf, " Data.IR =", " N = 0, 1, 2, 3, 4, 5, 6, 7 ;\n Data.Imag = 0 ;\n Data.Real =");
    // LongName must be present as text. N needs hertz units, double type and one dimension. Real
    // and Imag must be doubles over (M, R, N).
    const Mutation cases[] = {
        {"", "", "valid"},
        {"\t\tN:LongName = \"frequency\" ;", "", "invalid 'LongName'"},
        {"\t\tN:LongName = \"frequency\" ;", "\t\tN:LongName = 1 ;", "invalid 'LongName'"},
        {"N:Units = \"hertz\" ;", "N:Units = \"metre\" ;", "invalid 'N:Units'"},
        {"double N(N) ;", "float N(N) ;", "invalid 'N' variable"},
        {"double Data.Imag(M, R, N) ;", "double Data.Imag(M, N, R) ;", "invalid dimensions for 'Data.Imag'"},
        {"double Data.Real(M, R, N) ;", "float Data.Real(M, R, N) ;", "invalid 'Data.Real' variable"},
        {"double Data.Real(M, R, N) ;", "double Data.Real(M, N, R) ;", "invalid dimensions for 'Data.Real'"},
        {"double Data.Imag(M, R, N) ;", "int Data.Imag(M, R, N) ;", "invalid 'Data.Imag' variable"},
        {"double N(N) ;", "double N(N, I) ;", "invalid dimensions for 'N'"},
        {"@N", "NX", "missing 'N' variable"},
    };
    const std::vector<Mutation> table(std::begin(cases), std::end(cases));
    const std::vector<std::string> paths = makeCases(tf, table, "tf_case_");
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(checkMessage<sofa::File>(paths[i]), table[i].message) << table[i].from << " -> " << table[i].to;
    // The same valid TF file fails the HRIR convention at its DataType test.
    EXPECT_EQ(checkMessage<sofa::SimpleFreeFieldHRIR>(paths[0]), "'DataType' shall be FIR");
}

// The object checks, reachable from a derived class only.
struct CheckAccess : sofa::File
{
    // A member pointer formed through the derived class may name File's protected checks. Its type
    // is still a pointer to a File member, so it fits Expect::check.
    static constexpr auto listener = &CheckAccess::checkListenerVariables;
    static constexpr auto source = &CheckAccess::checkSourceVariables;
    static constexpr auto receiver = &CheckAccess::checkReceiverVariables;
    static constexpr auto emitter = &CheckAccess::checkEmitterVariables;
    static constexpr auto dimensions = &CheckAccess::checkDimensions;
    static constexpr auto all = &CheckAccess::SOFADimensionsAreValid;
};

// The dimension re-tests each object check starts with, which a whole-file check never reaches
// (its dimension test fails first).
TEST(SofaChecks, ObjectChecksRetestTheirDimensions)
{
    struct Probe : sofa::File
    {
        using sofa::File::File;
        // Calls one check through its member pointer on this file. A false answer and a throw are
        // told apart as "false" and the message.
        std::string Run(bool (sofa::File::*check)() const) const
        {
            try
            {
                return (this->*check)() ? "valid" : "false";
            }
            catch (const sofa::Exception& e)
            {
                return e.what();
            }
        }
    };
    const SwitchGuard guard;
    sofa::Exception::LogToCerr(false);
    // Each file holds dimensions only, with no variables: either I = 2, C = 4, or one of M, R, E
    // or N left out.
    const std::vector<std::pair<std::string, std::string>> dims = {
        {"I = 2 ; C = 3 ; M = 1 ; R = 1 ; E = 1 ; N = 1 ;", "I"},
        {"I = 1 ; C = 4 ; M = 1 ; R = 1 ; E = 1 ; N = 1 ;", "C"},
        {"I = 1 ; C = 3 ; R = 1 ; E = 1 ; N = 1 ;", "M"},
        {"I = 1 ; C = 3 ; M = 1 ; E = 1 ; N = 1 ;", "R"},
        {"I = 1 ; C = 3 ; M = 1 ; R = 1 ; N = 1 ;", "E"},
        {"I = 1 ; C = 3 ; M = 1 ; R = 1 ; E = 1 ;", "N"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < dims.size(); ++i)
        files.emplace_back("netcdf d {\ndimensions:\n\t" + dims[i].first + "\n}\n", "dims_" + std::to_string(i));
    const std::vector<std::string> paths = sofatest::MakeSofas(files);
    const std::string prefix = "invalid SOFA dimension : ";
    struct Expect
    {
        bool (sofa::File::*check)() const;
        const char* name;
        const char* answers[6]; // per file: I, C, M, R, E, N
    };
    const char* const v = "invalid 'Listener' variables";
    // Each object check first re-tests I, C and M. Receiver also re-tests R and emitter also
    // re-tests E; past those, the check fails on its missing variables. checkDimensions passes
    // both the C = 4 file and the file without E. SOFADimensionsAreValid gives its one generic
    // message for all six files.
    const Expect expectations[] = {
        {CheckAccess::listener, "listener", {"I", "C", "M", v, v, v}},
        {CheckAccess::source, "source", {"I", "C", "M", "invalid 'Source' variables", "invalid 'Source' variables",
                                    "invalid 'Source' variables"}},
        {CheckAccess::receiver, "receiver", {"I", "C", "M", "R", "invalid 'Receiver' variables", "invalid 'Receiver' variables"}},
        {CheckAccess::emitter, "emitter", {"I", "C", "M", "invalid 'Emitter' variables", "E", "invalid 'Emitter' variables"}},
        {CheckAccess::dimensions, "dimensions", {"I", "valid", "M", "R", "valid", "N"}},
        {CheckAccess::all, "all", {"(s)", "(s)", "(s)", "(s)", "(s)", "(s)"}},
    };
    for (std::size_t f = 0; f < paths.size(); ++f)
    {
        const Probe file(paths[f], netCDF::NcFile::read);
        for (const Expect& e : expectations)
        {
            // A one-letter answer names the dimension after the shared prefix, "(s)" stands for
            // the whole-file message, and any other answer is taken verbatim.
            std::string expected = e.answers[f];
            if (expected.size() == 1)
                expected = prefix + expected;
            else if (expected == "(s)")
                expected = "invalid SOFA dimension(s)";
            EXPECT_EQ(file.Run(e.check), expected) << e.name << " on " << dims[f].first;
        }
    }
}

TEST(SofaConventions, ReadersAndSamplingRate)
{
    const std::string path = MakeSofa(Fixture("hrir"), "hrir_read");
    const sofa::SimpleFreeFieldHRIR file(path, netCDF::NcFile::read);
    ASSERT_TRUE(file.IsValid());
    // The fixture's M = 3, R = 2, E = 1 and N = 8.
    EXPECT_EQ(file.GetNumMeasurements(), 3u);
    EXPECT_EQ(file.GetNumReceivers(), 2u);
    EXPECT_EQ(file.GetNumEmitters(), 1u);
    EXPECT_EQ(file.GetNumDataSamples(), 8u);
    EXPECT_TRUE(file.IsFIRDataType());
    EXPECT_FALSE(file.IsSOSDataType());
    double rate = 0;
    EXPECT_TRUE(file.GetSamplingRate(rate));
    EXPECT_EQ(rate, 48000.0);
    std::vector<double> ir(48, -5);
    // The same 48 values requested as 2 x 3 x 8 are refused, and the buffer keeps its -5.
    EXPECT_FALSE(file.GetDataIR(ir.data(), 2, 3, 8));
    EXPECT_EQ(ir[0], -5.0);
    EXPECT_TRUE(file.GetDataIR(ir.data(), 3, 2, 8));
    EXPECT_EQ(ir[0], 1.0);
    // In row-major order, index 8 starts receiver 2 of measurement 1 (8 samples per row), and 47
    // is the last of 3 x 2 x 8.
    EXPECT_EQ(ir[8], -1.0);
    EXPECT_EQ(ir[47], 6.4);
    double delay[2] = {-1, -1};
    EXPECT_TRUE(file.GetDataDelay(delay, 1, 2));
    EXPECT_EQ(delay[1], 0.0);

    sofa::Attributes attributes;
    // Values come from the file: APIName reads "ncgen", not the record's default, and Comment is
    // absent and reads empty.
    file.GetGlobalAttributes(attributes);
    EXPECT_EQ(attributes.Get(sofa::Attributes::kOrganization), "Test Lab");
    EXPECT_EQ(attributes.Get(sofa::Attributes::kAPIName), "ncgen");
    EXPECT_EQ(attributes.Get(sofa::Attributes::kComment), "");

    sofa::Coordinates::Type coordinates = sofa::Coordinates::kNumCoordinatesTypes;
    sofa::Units::Type units = sofa::Units::kNumUnitsTypes;
    EXPECT_TRUE(file.GetSourcePosition(coordinates, units));
    EXPECT_EQ(coordinates, sofa::Coordinates::kSpherical);
    EXPECT_EQ(units, sofa::Units::kSphericalUnits);
    double source[9];
    // With 3 values per measurement, source[3] is the first coordinate of measurement 2.
    EXPECT_TRUE(file.GetSourcePosition(source, 3, 3));
    EXPECT_EQ(source[3], 90.0);
    // ListenerPosition is (I, C) = 1 x 3, so a 3 x 3 read is refused.
    EXPECT_FALSE(file.GetListenerPosition(source, 3, 3));

    // Rates of lengths (M): valid, but not a scalar.
    std::string cdl = Replace(Fixture("hrir"), "double Data.SamplingRate(I) ;", "double Data.SamplingRate(M) ;");
    cdl = Replace(cdl, "Data.SamplingRate = 48000 ;", "Data.SamplingRate = 44100, 44100, 44100 ;");
    // Rates per measurement pass IsValid, but GetSamplingRate demands lengths (1) and throws.
    // GetValues at length 3 still reads them.
    const sofa::SimpleFreeFieldHRIR perMeasurement(MakeSofa(cdl, "hrir_rate_m"), netCDF::NcFile::read);
    EXPECT_TRUE(perMeasurement.IsValid());
    const SwitchGuard guard;
    // Reports go off only here, before the one expected throw.
    sofa::Exception::LogToCerr(false);
    try
    {
        perMeasurement.GetSamplingRate(rate);
        ADD_FAILURE() << "a rate per measurement is not a scalar";
    }
    catch (const sofa::Exception& e)
    {
        EXPECT_STREQ(e.what(), "'Data.SamplingRate' is not a scalar");
    }
    double rates[3] = {};
    EXPECT_TRUE(perMeasurement.GetValues(rates, 3, "Data.SamplingRate"));
    EXPECT_EQ(rates[2], 44100.0);

    // No listener position at all: the outputs stay as they were.
    cdl = sofatest::Rename(Fixture("hrir"), "ListenerPosition", "ListenerPositionX");
    // Opened as a plain File, so no convention rule stands between it and the getter.
    const sofa::File noListener(MakeSofa(cdl, "no_listener"), netCDF::NcFile::read);
    // The outputs start at values the file does not hold, to show that the failed call leaves them
    // as they were.
    coordinates = sofa::Coordinates::kSpherical;
    units = sofa::Units::kKelvin;
    EXPECT_FALSE(noListener.GetListenerPosition(coordinates, units));
    EXPECT_EQ(coordinates, sofa::Coordinates::kSpherical);
    EXPECT_EQ(units, sofa::Units::kKelvin);
}

TEST(SofaConventions, ValidityFunctionsAreSilentAndRestoreTheSwitch)
{
    const SwitchGuard guard;
    const std::string valid = MakeSofa(Fixture("hrir"), "hrir_silent");
    const std::string invalid = MakeSofa(Replace(Fixture("hrir"), ":License = \"CC0\" ;", ""), "hrir_invalid");
    const std::string missing = sofatest::ScratchDir() + "/absent.sofa";
    // Each pass sets the switch, and both passes must print nothing and end with the switch where
    // that pass set it.
    for (bool on : {true, false})
    {
        sofa::Exception::LogToCerr(on);
        testing::internal::CaptureStderr();
        sofa::ValidityCheck check;
        EXPECT_TRUE(sofa::IsValidSimpleFreeFieldHRIRFile(valid, &check));
        EXPECT_TRUE(check.opened);
        EXPECT_EQ(check.conventions, "SimpleFreeFieldHRIR");
        EXPECT_EQ(check.failure, "");
        // The same check object is reused, and each call overwrites all three of its fields.
        EXPECT_FALSE(sofa::IsValidSimpleFreeFieldHRIRFile(invalid, &check));
        EXPECT_TRUE(check.opened);
        EXPECT_EQ(check.failure, "Missing SOFA attribute : License");
        // The check pointer is optional. The SOS test refuses the HRIR file too.
        EXPECT_FALSE(sofa::IsValidSimpleFreeFieldSOSFile(invalid));
        // A missing file is never opened, and failure holds the first line of the open error.
        EXPECT_FALSE(sofa::IsValidSimpleFreeFieldHRIRFile(missing, &check));
        EXPECT_FALSE(check.opened);
        EXPECT_EQ(check.failure, "No such file or directory");
        EXPECT_FALSE(sofa::IsValidSimpleFreeFieldSOSFile(missing));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(sofa::Exception::IsLoggedToCerr(), on);
    }
}

// Classic-format files made by ncgen in each of its three classic kinds, then one declaration
// of the header raised beyond the file (a count, a name's length): netCDF would allocate and
// read what it declares; the open refuses it first. Offsets follow the published grammar:
// "CDF" version, the record count, the dimension list's tag and count, and every name as a
// length, then its bytes padded to four, then (for an attribute) its type and value count.
const char* const classicCdl = R"(netcdf classic {
dimensions:
	M = 2 ;
	N = 3 ;
variables:
	double Data(M, N) ;
		Data:Units = "metre" ;
		Data:Scale = 1.5, 2.5 ;
	short Index(N) ;
		Index:Comment = "three" ;
// global attributes:
		:Conventions = "SOFA" ;
		:Title = "classic" ;
data:
 Data = 1, 2, 3, 4, 5, 6 ;
 Index = 1, 2, 3 ;
}
)";

// The same in the 64-bit data format (CDF-5) with the types only it has: attributes of 64-bit
// integers (8 bytes a value) before others, and an unsigned 64-bit variable. ncgen 4.9.0 writes an
// int64 variable of this format as int, so none is declared.
const char* const cdf5Cdl = R"(netcdf cdf5 {
dimensions:
	M = 2 ;
	N = 3 ;
variables:
	double Data(M, N) ;
		Data:Offsets = -1LL, 4294967296LL ;
		Data:Mask = 18446744073709551615ULL ;
		Data:Units = "metre" ;
		Data:Scale = 1.5, 2.5 ;
	short Index(N) ;
		Index:Comment = "three" ;
	uint64 Ids(N) ;
		Ids:First = 1ULL ;
		Ids:Step = 2LL ;
		Ids:Units = "count" ;
// global attributes:
		:Conventions = "SOFA" ;
		int64 :Serial = 7LL ;
		uint64 :Counts = 1ULL, 2ULL, 3ULL ;
		:Title = "classic" ;
data:
 Data = 1, 2, 3, 4, 5, 6 ;
 Index = 1, 2, 3 ;
 Ids = 1, 2, 18446744073709551615 ;
}
)";

TEST(SofaClassicHeader, DeclarationsBeyondTheFileAreRefusedBeforeNetCDFReadsThem)
{
    struct Kind
    {
        const char* ncgenKind;
        int width; // bytes of a count: 8 in the 64-bit data format
        const char* cdl;
        const char* stem;
    };
    // The classic CDL is written in all three kinds, and the 64-bit-data kind once more with the
    // types only it has. width is the size of a count, and of the record count.
    const Kind kinds[] = {{"classic", 4, classicCdl, "classic"},
                          {"64-bit-offset", 4, classicCdl, "64-bit-offset"},
                          {"64-bit-data", 8, classicCdl, "64-bit-data"},
                          {"64-bit-data", 8, cdf5Cdl, "64-bit-data-int64"}};
    struct Raise
    {
        const char* what;
        const char* name; // a name in the header; "" for the dimension count
        int fromName;     // where the word lies from the name's first byte, in counts (-1: before it)
    };
    // Each raise locates one header word: the dimension count at a fixed offset, a value count
    // past an attribute's name, or a name's length just before the name.
    const Raise raises[] = {
        {"the dimension count", "", 0},
        {"a global attribute's value count", "Title", 1},
        {"a variable attribute's value count", "Comment", 1},
        {"a name's length", "Conventions", -1},
    };
    for (const Kind& kind : kinds)
    {
        const std::string base = sofatest::ScratchDir() + "/classic_" + kind.stem;
        {
            std::ofstream(base + ".cdl") << kind.cdl;
        }
        // The ncgen path comes from the VELOM_NCGEN build macro, and the file paths are
        // single-quoted for the shell.
        const std::string command =
            std::string(VELOM_NCGEN) + " -k " + kind.ncgenKind + " -o '" + base + ".nc' '" + base + ".cdl'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string intact = sofatest::ReadText(base + ".nc");
        ASSERT_EQ(intact.compare(0, 3, "CDF"), 0);
        // The intact file has nothing oversized, so the answer is empty, and it opens and reads
        // its Title back.
        EXPECT_EQ(sofa::ClassicHeader::FindOversizedEntry(base + ".nc"), "") << kind.stem;
        {
            const sofa::NetCDFFile file(base + ".nc", netCDF::NcFile::read);
            EXPECT_EQ(file.GetAttributeValueAsString("Title"), "classic");
        }
        for (const Raise& raise : raises)
        {
            std::size_t at = 0;
            // For example, width 4 puts the dimension count at byte 12 and width 8 at byte 16.
            if (raise.name[0] == '\0')
                at = 4 + kind.width + 4; // magic, record count, the list's tag
            else
            {
                const std::string name = raise.name;
                const std::size_t named = intact.find(name);
                ASSERT_NE(named, std::string::npos);
                // Names are padded to a multiple of four: Title (5) and Comment (7) take 8 bytes,
                // and Conventions (11) takes 12.
                const std::size_t padded = (name.size() + 3) / 4 * 4;
                // A name's length sits one count-width before the name. A value count follows the
                // padded name and the attribute's 4-byte type.
                at = raise.fromName < 0 ? named - kind.width : named + padded + 4; // after the type
            }
            std::string bomb = intact;
            // All width bytes of the word are overwritten, so the declared count far exceeds what
            // the file holds.
            for (int i = 0; i < kind.width; ++i)
                bomb[at + i] = static_cast<char>(i == 0 ? 0x7f : (i == kind.width - 1 ? 0xf0 : 0xff));
            // &raise - raises is the row's index, which gives each raised file its own name.
            const std::string path = base + "_" + std::to_string(&raise - raises) + ".nc";
            {
                std::ofstream(path, std::ios::binary) << bomb;
            }
            SCOPED_TRACE(std::string(kind.stem) + ": " + raise.what);
            // The header scan must name the excess, and opening must throw with "the header
            // declares" in its message.
            EXPECT_NE(sofa::ClassicHeader::FindOversizedEntry(path).find("more than the file holds"),
                      std::string::npos);
            const auto start = std::chrono::steady_clock::now();
            try
            {
                const sofa::NetCDFFile file(path, netCDF::NcFile::read);
                ADD_FAILURE() << "opened";
            }
            catch (const sofa::Exception& e)
            {
                EXPECT_NE(std::string(e.what()).find("the header declares"), std::string::npos) << e.what();
            }
            // The one-second bound shows the refusal comes before netCDF acts on the declared
            // size.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }
        // Cut inside a count: netCDF would read the missing bytes as zeros.
        const std::size_t title = intact.find("Title");
        const std::string cut = base + "_cut.nc";
        {
            std::ofstream(cut, std::ios::binary) << intact.substr(0, title + 8 + 4 + 2);
        }
        EXPECT_EQ(sofa::ClassicHeader::FindOversizedEntry(cut), "the file ends inside its header") << kind.stem;
    }
}

} // namespace
