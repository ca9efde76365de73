// "SdifTypes.STYP" in the working folder replaces the built-in predefined types at the library's
// first initialisation. Initialisation happens once per process, so this program is its own.
#include "SdifTestSupport.h"

using namespace sdiftest;

namespace
{

class TypesFile : public ::testing::Environment
{
public:
    void SetUp() override
    {
        EnterWorkFolder(false);
        WriteFile("SdifTypes.STYP", "SDIF\n\n1TYP\n{\n"
                                    "  1MTD XCAR {x, y, z}\n"
                                    "  1MTD XITD {ITD}\n"
                                    "  1FTD HRTF\n  {\n    XCAR Position;\n    XITD Delay;\n  }\n"
                                    "}\n\nENDF\n");
        SdifGenInitCond("");
    }
    void TearDown() override { LeaveWorkFolder(); }
};
const auto* const typesFile = ::testing::AddGlobalTestEnvironment(new TypesFile);

TEST(SdifTypesFile, ReplacesThePredefinedTypes)
{
    SdifFileT* predefined = SdifGetPredefinedTypesFile();
    ASSERT_NE(predefined, nullptr);
    EXPECT_EQ(SdifFLastError(predefined), nullptr) << Messages(predefined);
    EXPECT_EQ(predefined->MatrixTypesTable->NbOfData, 2u);
    EXPECT_EQ(predefined->FrameTypesTable->NbOfData, 1u);
    EXPECT_STREQ(predefined->TextStreamName, "SdifTypes.STYP");

    // A file without a "1TYP" chunk reads its "HRTF" frames through the predefined types; the
    // built-in "1GAI" is gone.
    SdifTestWriter w;
    w.Header()
        .AddFrame(Frame::Of("HRTF", 0, 1, {Matrix::Of("XCAR", 0x0004, 1, 3, {1, 2, 3}), Matrix::Of("XITD", 0x0004, 1, 1, {0.5})}))
        .AddFrame(Frame::Of("1GAI", 0, 1, {Matrix::Of("1GAI", 0x0004, 1, 1, {1})}));
    SdifFileT* file = OpenBytes("typed.sdif", w.Bytes());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(SdifFReadGeneralHeader(file), 16u);
    SdifFReadAllASCIIChunks(file);
    SdifFReadFrameHeader(file);
    for (int m = 0; m < 2; ++m)
    {
        SdifFReadMatrixHeader(file);
        SdifFSkipMatrixData(file);
    }
    EXPECT_EQ(SdifFLastError(file), nullptr) << Messages(file);
    ASSERT_EQ(SdifFGetSignature(file, nullptr), 1);
    ErrorCapture errors;
    SdifFReadFrameHeader(file);
    EXPECT_EQ(Tags(file), std::vector<int>{eUnDefined});
    EXPECT_STREQ(SdifFLastError(file)->UserMess, "Frame Type '1GAI' (0x31474149)");
    SdifFClose(file);
}

} // namespace
