// Writes the seed corpus of the sdif_file fuzz target with the test writer, one file per seed,
// into the folder named on the command line (scripts/fuzz runs it into
// libsdif/tests/fuzz/seeds/sdif_file; the same bytes every time).
//
// Usage: sdif_make_fuzz_seeds <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "SdifTestWriter.h"

using namespace sdiftest;

namespace
{

// Builds a measurement file of count points whose info entries agree with it (NumPoints is count,
// FiltersLength is 3 to match the three coefficients per row). With count 3 the azimuths are 0, 15
// and 30 and the elevations 10, 9 and 8.
MeasurementFile Points(bool fir, uint32_t dataType, int count)
{
    MeasurementFile m;
    m.fir = fir;
    m.dataType = dataType;
    m.infos = {{"Author", "seed"}, {"SamplingRate", "44100"}, {"NumChannels", "2"},
               {"NumPoints", std::to_string(count)}, {"FiltersLength", "3"},
               {"FiltersType", fir ? "FIR" : "BiquadCells"}};
    for (int i = 0; i < count; ++i)
    {
        MeasurementPoint p;
        p.azimuth = 15.0 * i;
        p.elevation = 10.0 - i;
        // Only the non-FIR (BiquadCells) form carries an ITD, 0.05 per point index.
        if (!fir)
            p.itd = 0.05 * i;
        // Odd points are marked cartesian, so every seed of two or more points mixes both forms.
        p.cartesian = i % 2 == 1;
        p.x = 1;
        p.y = i;
        p.coefficients = {{1, 0.5, 0.25}, {-1, -0.5, -0.25}};
        // Only point 1 carries a condition vector, so the seeds cover points both with and without
        // one.
        if (i == 1)
            p.condition = std::vector<double>{1, 2};
        m.points.push_back(p);
    }
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2; a failed write exits with 1.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<std::pair<std::string, std::string>> seeds;

    seeds.emplace_back("fir_float4.sdif", MakeMeasurementFile(Points(true, 0x0004, 3)));
    seeds.emplace_back("iir_float8.sdif", MakeMeasurementFile(Points(false, 0x0008, 2)));

    SdifTestWriter plain;
    plain.Header();
    seeds.emplace_back("header.sdif", plain.Bytes());

    // One seed where every chunk is in the intermediate form, with a frame of unknown size.
    SdifTestWriter intermediate;
    intermediate.Header(3, 1, "12345678")
        .NameValueChunk({{"TableName", "HrtfInfos"}, {"Owner", "a b"}}, ChunkForm::Intermediate)
        .TypesChunk(MeasurementTypes(), ChunkForm::Intermediate)
        .StreamIDChunk("1 Source:left ear;\n2 Source:right ear;", ChunkForm::Intermediate);
    Frame unknown = Frame::Of("HRTF", 0.5, 2, {Matrix::Of("XAED", 0x0004, 1, 3, {0, 0, 1}),
                                                Matrix::Of("XFIR", 0x0004, 2, 2, {1, 2, 3, 4})});
    unknown.unknownSize = true;
    intermediate.AddFrame(unknown);
    seeds.emplace_back("intermediate.sdif", intermediate.Bytes());

    SdifTestWriter types;
    types.Header().StreamIDChunk("1 Source:a b;\n").TypesChunk("1MTD 1GAI {Weight}\n1FTD 1GAI {1TRC Tracks;}");
    // One frame per listed data-type code, each holding the same 2×2 matrix of the 1GAI type
    // declared just above.
    const uint32_t dataTypes[] = {0x0004, 0x0008, 0x0101, 0x0102, 0x0104, 0x0201, 0x0202, 0x0204, 0x0301};
    uint32_t id = 0;
    for (uint32_t t : dataTypes)
        types.AddFrame(Frame::Of("1GAI", id, id, {Matrix::Of("1GAI", t, 2, 2, {1, 2, 3, 65})}));
    seeds.emplace_back("data_types.sdif", types.Bytes());

    SdifTestWriter cut;
    // A two-point FIR file cut to 180 bytes, so reading it has to cope with input that ends early.
    cut.Raw(MakeMeasurementFile(Points(true, 0x0004, 2))).Truncate(180);
    seeds.emplace_back("truncated.sdif", cut.Bytes());

    for (const auto& [name, bytes] : seeds)
    {
        const std::string path = folder + "/" + name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        // A failed open, short write or failed close stops the run at once; the files written
        // before it are kept.
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        {
            std::fprintf(stderr, "sdif_make_fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
