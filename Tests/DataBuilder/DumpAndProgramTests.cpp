// The dump command and the data builder program.

#include "Tests/DataBuilder/BuilderTestClasses.h"
#include "Tests/DataBuilder/DataBuilderTestSupport.h"
#include "Tools/DataBuilder/AssetFileDump.h"

#include <cstdio>
#include <sys/wait.h>

namespace
{
const char* const kDescription = R"({"files": [
    {"path": "level0", "byteOrder": "big", "objects": [
        {"name": "text", "class": "TextAsset", "fields": {"m_Name": "Readme", "m_Points": [[1, 2, 3]], "m_Target": "@shared"}},
        {"name": "go", "class": "GameObject", "layout": [
            {"name": "m_Colour", "type": "ColorRGBA32", "value": [1, 2, 3, 4]},
            {"name": "m_Data", "type": "vector<UInt8>", "value": {"hex": "deadbeef"}}]}]},
    {"path": "sharedassets0.assets", "typeTrees": false, "objects": [
        {"name": "shared", "class": "TextAsset", "fields": {"m_Script": "x = 1"}}]}]})";

// For the program, which has no code for TextAsset: layouts only.
const char* const kLayoutDescription = R"({"files": [
    {"path": "level0", "objects": [
        {"name": "go", "class": "GameObject", "layout": [
            {"name": "m_Colour", "type": "ColorRGBA32", "value": [1, 2, 3, 4]},
            {"name": "m_Shared", "type": "PPtr<TextAsset>", "value": "@shared"}]}]},
    {"path": "sharedassets0.assets", "objects": [
        {"name": "shared", "class": "TextAsset", "layout": [{"name": "m_Name", "type": "string", "value": "s"}]}]}]})";

struct ProgramResult
{
    int status;
    std::string output;
};

ProgramResult RunProgram(const std::string& arguments)
{
    ProgramResult result{-1, std::string()};
    FILE* pipe = popen((std::string(ZARVO_DATABUILDER_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}
} // namespace

TEST_F(DataBuilderTest, DumpShowsTheFileAsTheEngineReadsIt)
{
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(kDescription, m_Folder)) << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    std::string text;
    ASSERT_TRUE(databuilder::DumpAssetFile(PathOf("level0"), text)) << text;
    EXPECT_TRUE(Contains(text, "format 9")) << text;
    EXPECT_TRUE(Contains(text, "Byte order: big-endian")) << text;
    EXPECT_TRUE(Contains(text, "Engine version: \"4.6.3d1\"")) << text;
    EXPECT_TRUE(Contains(text, "Base TextAsset")) << text;
    EXPECT_TRUE(Contains(text, "file 1: \"sharedassets0.assets\"")) << text;
    EXPECT_TRUE(Contains(text, "path ID 1: class 49 (TextAsset), type 49")) << text;
    EXPECT_TRUE(Contains(text, "m_Name (string) = \"Readme\"")) << text;
    EXPECT_TRUE(Contains(text, "[0] (Vector3f) = {x: 1, y: 2, z: 3}")) << text;
    EXPECT_TRUE(Contains(text, "m_Target (PPtr<Object>) = path ID 1 of file 1 \"sharedassets0.assets\"")) << text;
    EXPECT_TRUE(Contains(text, "the engine reads it in its own layout (streamed) without complaint")) << text;
    EXPECT_TRUE(Contains(text, "m_Colour (ColorRGBA) = rgba(1, 2, 3, 4)")) << text;
    EXPECT_TRUE(Contains(text, "m_Data (vector) [4] = de ad be ef")) << text;

    // Without type trees the class's own layout shows the fields.
    text.clear();
    ASSERT_TRUE(databuilder::DumpAssetFile(PathOf("sharedassets0.assets"), text)) << text;
    EXPECT_TRUE(Contains(text, "Type trees: 0")) << text;
    EXPECT_TRUE(Contains(text, "m_Script (string) = \"x = 1\"")) << text;
    EXPECT_TRUE(Contains(text, "m_Count (int) = 3")) << text;

    // A refused file is reported with the engine's messages.
    std::vector<UInt8> bytes = ReadFile(PathOf("level0"));
    bytes[20 + 8 + 4 + 3] = 0x7F;  // the type-tree count
    std::ofstream(PathOf("damaged"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
    text.clear();
    EXPECT_FALSE(databuilder::DumpAssetFile(PathOf("damaged"), text));
    EXPECT_TRUE(Contains(text, "The engine refuses this file:")) << text;
    EXPECT_TRUE(Contains(text, "because it is corrupted.")) << text;
}

TEST_F(DataBuilderTest, TheProgramBuildsDataFoldersAndDumpsFiles)
{
    WriteText("game.json", kLayoutDescription);
    const ProgramResult built = RunProgram("build " + PathOf("game.json") + " " + PathOf("Game_Data"));
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(std::filesystem::exists(PathOf("Game_Data/level0")));
    EXPECT_TRUE(std::filesystem::exists(PathOf("Game_Data/sharedassets0.assets")));

    const ProgramResult dumped = RunProgram("dump " + PathOf("Game_Data/level0"));
    EXPECT_EQ(dumped.status, 0) << dumped.output;
    EXPECT_TRUE(Contains(dumped.output, "m_Colour (ColorRGBA) = rgba(1, 2, 3, 4)")) << dumped.output;

    const ProgramResult single = RunProgram("file " + PathOf("game.json") + " sharedassets0.assets " + PathOf("one.assets"));
    EXPECT_EQ(single.status, 0) << single.output;
    EXPECT_TRUE(std::filesystem::exists(PathOf("one.assets")));

    WriteText("wrong.json", R"({"files": [{"path": "f", "objects": [{"class": "Nothing"}]}]})");
    const ProgramResult wrong = RunProgram("build " + PathOf("wrong.json") + " " + PathOf("Wrong_Data"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(Contains(wrong.output, "no class is named \"Nothing\"")) << wrong.output;
    EXPECT_FALSE(std::filesystem::exists(PathOf("Wrong_Data")));

    EXPECT_EQ(RunProgram("dump " + PathOf("game.json")).status, 1);
    EXPECT_EQ(RunProgram("bogus").status, 2);
    const ProgramResult types = RunProgram("types");
    EXPECT_EQ(types.status, 0);
    EXPECT_TRUE(Contains(types.output, "Vector3f\n")) << types.output;
}

TEST(DataBuilderDecode, AStoredScalarWiderThanAnyScalarIsRefused)
{
    // A damaged type tree gave a float a size of hundreds of megabytes; the
    // decoder once copied that many bytes into an eight-byte buffer.
    TypeTree root;
    root.m_Type = "Quaternionf";
    root.m_Name = "Base";
    root.m_ByteSize = 8;
    for (const char* name : {"x", "w"})
    {
        TypeTree& child = root.AddChild();
        child.m_Type = "float";
        child.m_Name = name;
        child.m_ByteSize = 4;
    }
    root.children.back().m_ByteSize = 838860804;
    const UInt8 bytes[16] = {};
    databuilder::ValueReader reader(bytes, sizeof(bytes), 0, false);
    databuilder::SerializedValue value;
    EXPECT_FALSE(databuilder::DecodeValue(root, reader, value));
    EXPECT_TRUE(reader.Failed());
    EXPECT_NE(reader.GetError().find("'w' of type 'float' has a size of 838860804 bytes"), std::string::npos)
        << reader.GetError();
}
