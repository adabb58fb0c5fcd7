// The dump command and the data builder program.

#include "Tests/DataBuilder/BuilderTestClasses.h"
#include "Tests/DataBuilder/DataBuilderTestSupport.h"
#include "Tools/DataBuilder/AssetFileDump.h"
#include "Tools/DataBuilder/WebStreamWriter.h"

#include <fstream>

#include <cstdio>
#include <sys/wait.h>

namespace
{
// Two files that between them cover the dump's cases. The first is big-endian and holds one object
// given by "fields" and one by an explicit "layout". Its "@shared" names an object of the second
// file, so it must list that file as an external one. The second has no type trees, so its fields
// can only be shown from the class itself. The expected strings in the dump test repeat these
// values, so change both together.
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
    // The program's exit code, or -1 if the pipe could not be opened or the program did not exit
    // normally.
    int status;
    // Standard output and standard error together, in the order they arrived.
    std::string output;
};

// Runs the program through the shell and waits for it to end. The arguments are joined into one
// command line, so the shell splits them at spaces and interprets special characters; callers pass
// text that is already in that form.
ProgramResult RunProgram(const std::string& arguments)
{
    // Exit codes are never negative, so -1 cannot be mistaken for one if the early return is
    // taken.
    ProgramResult result{-1, std::string()};
    // Joining standard error to the pipe lets the tests look for error messages in the same text
    // as normal output.
    FILE* pipe = popen((std::string(ZARVO_DATABUILDER_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t got;
    // Reads to the end of the output before closing; closing early could stop the program with a
    // broken pipe and change its status. The buffer has no terminator, so the length is passed on.
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code, and WEXITSTATUS has a meaning only after a
    // normal exit. A program ended by a signal is therefore reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}
} // namespace

// Calls the builder and the dump directly instead of starting the program, so the classes linked
// into the test, TextAsset among them, are available.
TEST_F(DataBuilderTest, DumpShowsTheFileAsTheEngineReadsIt)
{
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(kDescription, m_Folder)) << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    std::string text;
    // The text also carries the complaint when the dump fails, which is why it is streamed into
    // each message.
    ASSERT_TRUE(databuilder::DumpAssetFile(PathOf("level0"), text)) << text;
    EXPECT_TRUE(Contains(text, "format 9")) << text;
    EXPECT_TRUE(Contains(text, "Byte order: big-endian")) << text;
    EXPECT_TRUE(Contains(text, "Engine version: \"4.6.3d1\"")) << text;
    EXPECT_TRUE(Contains(text, "Base TextAsset")) << text;
    // This entry exists because of the "@shared" reference, and its number is the one the m_Target
    // line below refers to.
    EXPECT_TRUE(Contains(text, "file 1: \"sharedassets0.assets\"")) << text;
    EXPECT_TRUE(Contains(text, "path ID 1: class 49 (TextAsset), type 49")) << text;
    EXPECT_TRUE(Contains(text, "m_Name (string) = \"Readme\"")) << text;
    EXPECT_TRUE(Contains(text, "[0] (Vector3f) = {x: 1, y: 2, z: 3}")) << text;
    EXPECT_TRUE(Contains(text, "m_Target (PPtr<Object>) = path ID 1 of file 1 \"sharedassets0.assets\"")) << text;
    EXPECT_TRUE(Contains(text, "the engine reads it in its own layout (streamed) without complaint")) << text;
    // The description says ColorRGBA32 but the dump prints ColorRGBA, so the type name here
    // differs from the input on purpose.
    EXPECT_TRUE(Contains(text, "m_Colour (ColorRGBA) = rgba(1, 2, 3, 4)")) << text;
    // Eight hex digits make four bytes, hence the count of 4.
    EXPECT_TRUE(Contains(text, "m_Data (vector) [4] = de ad be ef")) << text;

    // Without type trees the class's own layout shows the fields.
    text.clear();
    ASSERT_TRUE(databuilder::DumpAssetFile(PathOf("sharedassets0.assets"), text)) << text;
    EXPECT_TRUE(Contains(text, "Type trees: 0")) << text;
    EXPECT_TRUE(Contains(text, "m_Script (string) = \"x = 1\"")) << text;
    // The description never mentions m_Count, so this checks that a field left out of it is still
    // written, with a value from elsewhere.
    EXPECT_TRUE(Contains(text, "m_Count (int) = 3")) << text;

    // A refused file is reported with the engine's messages.
    std::vector<UInt8> bytes = ReadFile(PathOf("level0"));
    // The index comes to 35. The file is big-endian, so the last byte of the count is its lowest,
    // and a count below 256 becomes 127, far more than this file has. In a little-endian file the
    // same byte would be the highest one.
    bytes[20 + 8 + 4 + 3] = 0x7F;  // the type-tree count
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the dump opens it.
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

    // The "file" command picks one described file by its path and writes it to a place of the
    // caller's choosing, with no data folder around it.
    const ProgramResult single = RunProgram("file " + PathOf("game.json") + " sharedassets0.assets " + PathOf("one.assets"));
    EXPECT_EQ(single.status, 0) << single.output;
    EXPECT_TRUE(std::filesystem::exists(PathOf("one.assets")));

    WriteText("wrong.json", R"({"files": [{"path": "f", "objects": [{"class": "Nothing"}]}]})");
    const ProgramResult wrong = RunProgram("build " + PathOf("wrong.json") + " " + PathOf("Wrong_Data"));
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(Contains(wrong.output, "no class is named \"Nothing\"")) << wrong.output;
    // A refused description must not leave even an empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(PathOf("Wrong_Data")));

    // A JSON file is not an asset file, so a known command fails with 1. An unknown command gives
    // 2, which lets callers tell failed work from a wrong command line.
    EXPECT_EQ(RunProgram("dump " + PathOf("game.json")).status, 1);
    EXPECT_EQ(RunProgram("bogus").status, 2);
    const ProgramResult types = RunProgram("types");
    EXPECT_EQ(types.status, 0);
    // The line break in the needle requires the name to end its line.
    EXPECT_TRUE(Contains(types.output, "Vector3f\n")) << types.output;
}

TEST_F(DataBuilderTest, TheProgramDumpsStreamedWebFilesHeaderAndDirectory)
{
    // The sizes, 300 and 2, differ so that the dump's size line can be matched to one entry.
    const std::vector<databuilder::WebStreamFileContent> files = {{"CAB-one", std::vector<std::uint8_t>(300, 9)},
                                                                  {"CAB-two", {1, 2}}};
    for (bool compressed : {false, true})
    {
        std::vector<std::uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(databuilder::WriteWebStreamFile(files, compressed, bytes, error)) << error;
        const std::string path = PathOf(compressed ? "bundle.web" : "bundle.raw");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        const ProgramResult dumped = RunProgram("dump " + path);
        EXPECT_EQ(dumped.status, 0) << dumped.output;
        EXPECT_TRUE(Contains(dumped.output, compressed ? "ZarvoWeb (LZMA)" : "ZarvoRaw (plain)")) << dumped.output;
        EXPECT_TRUE(Contains(dumped.output, "Directory: 2 files")) << dumped.output;
        EXPECT_TRUE(Contains(dumped.output, "CAB-two: offset ")) << dumped.output;
        // Only CAB-two can match: the other entry's size is 300, and the line break rules out
        // longer numbers that begin with 2.
        EXPECT_TRUE(Contains(dumped.output, ", size 2\n")) << dumped.output;

        // A directory entry past the payload is refused with the reader's message.
        std::vector<std::uint8_t> damaged = bytes;
        // Only the plain form is cut, because there a missing last byte shortens the payload
        // itself. Cutting the compressed form would damage the LZMA data instead and test a
        // different failure.
        if (!compressed)
        {
            damaged.resize(damaged.size() - 1);
            // Opening for output empties the file first, so the byte that was cut off does not
            // survive from the earlier write.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                                        static_cast<std::streamsize>(damaged.size()));
            const ProgramResult refused = RunProgram("dump " + path);
            EXPECT_EQ(refused.status, 1);
            EXPECT_TRUE(Contains(refused.output, "Invalid Zarvo Web File (Can't read Directory).")) << refused.output;
        }
    }
}

TEST(DataBuilderDecode, AStoredScalarWiderThanAnyScalarIsRefused)
{
    // A damaged type tree gave a float a size of hundreds of megabytes; the
    // decoder once copied that many bytes into an eight-byte buffer.
    TypeTree root;
    root.m_Type = "Quaternionf";
    root.m_Name = "Base";
    // Two floats of four bytes each, so the tree is consistent until one child's size is changed
    // below.
    root.m_ByteSize = 8;
    for (const char* name : {"x", "w"})
    {
        TypeTree& child = root.AddChild();
        child.m_Type = "float";
        child.m_Name = name;
        child.m_ByteSize = 4;
    }
    // Changes only 'w', the last child, to 800 MiB plus 4 bytes. 'x' stays valid, so decoding has
    // to get past it and the error has to name 'w'.
    root.children.back().m_ByteSize = 838860804;
    // Far shorter than the claimed size, so a read would fail for lack of data too. Checking the
    // message below shows that the size itself was the reason.
    const UInt8 bytes[16] = {};
    databuilder::ValueReader reader(bytes, sizeof(bytes), 0, false);
    databuilder::SerializedValue value;
    EXPECT_FALSE(databuilder::DecodeValue(root, reader, value));
    // The failure is recorded in the reader as well as returned, and the reader holds the message.
    EXPECT_TRUE(reader.Failed());
    EXPECT_NE(reader.GetError().find("'w' of type 'float' has a size of 838860804 bytes"), std::string::npos)
        << reader.GetError();
}

TEST_F(DataBuilderTest, AFailedBuildLeavesTheDataFolderAsItWas)
{
    namespace fs = std::filesystem;
    WriteText("game.json", kLayoutDescription);
    ASSERT_EQ(RunProgram("build " + PathOf("game.json") + " " + PathOf("Game_Data")).status, 0);
    // Stands for a file the builder did not make, which both failed and successful builds must
    // leave alone.
    WriteText("Game_Data/output_log.txt", "kept");
    const std::vector<UInt8> before = ReadFile(PathOf("Game_Data/level0"));

    struct Case
    {
        const char* what;
        // A std::string, unlike its neighbours, because some descriptions are joined from pieces
        // at run time.
        std::string description;
        const char* error;
    };
    // The missing initial value makes this source fail to compile, while Mover.cs compiles, so the
    // two script cases fail at different steps.
    WriteText("Broken.cs", "public class Broken : ZarvoEngine.MonoBehaviour { int x = ; }");
    WriteText("Mover.cs", "public class Mover : ZarvoEngine.MonoBehaviour {}");
    // Ends inside an open string: each case adds its source file's name and then closes the
    // string, the lists and the objects.
    const std::string scripts = R"(, "scripts": {"assemblies": [{"name": "Assembly-CSharp.dll", "sources": [")";
    // The cases fail at different stages, from checking paths and references to compiling scripts
    // and looking up their classes. The last one misspells Mover on purpose, so compilation
    // succeeds and only the class lookup fails.
    const Case cases[] = {
        {"a duplicate path ID",
         R"({"files": [{"path": "level0", "objects": [{"class": 4, "pathID": 2, "layout": []}, {"class": 4, "pathID": 2, "layout": []}]}]})",
         "share the path ID 2"},
        {"a missing reference",
         R"({"files": [{"path": "level0", "objects": [{"class": 1, "layout": [{"name": "m_T", "type": "PPtr<Transform>", "value": "@none"}]}]}]})",
         "no object is named 'none'"},
        {"a path leaving the folder", R"({"files": [{"path": "../../escape.bin", "objects": []}]})",
         "file '../../escape.bin': a file's path is relative to the data folder and stays inside it"},
        {"an absolute path", R"({"files": [{"path": "/tmp/escape.bin", "objects": []}]})", "stays inside it"},
        {"a compile error",
         R"({"files": [{"path": "level0", "objects": []}])" + scripts + R"(Broken.cs"]}], "managerFile": "level0"}})",
         "compiling 'Assembly-CSharp.dll' failed"},
        {"a script class the assembly lacks",
         R"({"files": [{"path": "level0", "objects": []}])" + scripts +
             R"(Mover.cs"]}], "managerFile": "level0", "classes": [{"name": "s", "file": "level0", "class": "Mvoer"}]}})",
         "the script 's' names the class 'Mvoer', which the compiled 'Assembly-CSharp.dll' does not define"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteText("bad.json", c.description);
        const ProgramResult result = RunProgram("build " + PathOf("bad.json") + " " + PathOf("Game_Data"));
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(Contains(result.output, c.error)) << result.output;
        EXPECT_EQ(ReadFile(PathOf("Game_Data/level0")), before);
        // The good build described no scripts, so a Managed folder here could only come from a
        // failed one.
        EXPECT_FALSE(fs::exists(PathOf("Game_Data/Managed")));
        EXPECT_FALSE(fs::exists(PathOf("escape.bin")));
        // The same description is also built into a folder that does not exist yet, which must
        // then not appear.
        EXPECT_EQ(RunProgram("build " + PathOf("bad.json") + " " + PathOf("New_Data")).status, 1);
        EXPECT_FALSE(fs::exists(PathOf("New_Data")));
    }
    // Nothing of the failed builds is left beside the folder, and the folder's own files stay.
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_Folder))
        entries.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. Sorting is by character code, so names with capitals
    // come before "bad.json" in the expected list.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"Broken.cs", "Game_Data", "Mover.cs", "bad.json", "game.json"}));
    EXPECT_EQ(ReadFile(PathOf("Game_Data/output_log.txt")), (std::vector<UInt8>{'k', 'e', 'p', 't'}));

    // A good build replaces what it makes and keeps the rest.
    const ProgramResult rebuilt = RunProgram("build " + PathOf("game.json") + " " + PathOf("Game_Data"));
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.output;
    // Equal bytes also show that building the same description twice gives the same file.
    EXPECT_EQ(ReadFile(PathOf("Game_Data/level0")), before);
    EXPECT_TRUE(fs::exists(PathOf("Game_Data/output_log.txt")));
}

TEST_F(DataBuilderTest, HelpGoesToStandardOutputAndNamesTheDescriptionFormat)
{
    for (const char* option : {"--help", "-h"})
    {
        // RunProgram is not used because it merges the two streams, and help printed to standard
        // error would pass unnoticed. Here standard error is thrown away, so only standard output
        // can satisfy the checks.
        FILE* pipe = popen((std::string(ZARVO_DATABUILDER_PROGRAM) + " " + option + " 2>/dev/null").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            output.append(buffer, got);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << option;
        EXPECT_TRUE(Contains(output, "DataBuilder build DESCRIPTION.json DATA_FOLDER")) << output;
        EXPECT_TRUE(Contains(output, "Tools/DataBuilder/README.md")) << output;
    }
}

// Bundles in a description: the packed files go only into the bundle file,
// whose directory the dump shows; descriptions that cannot make a bundle are
// refused with the bundle named.
TEST_F(DataBuilderTest, TheProgramPacksDescribedBundlesAndRefusesBundlesItCannotMake)
{
    // The bundle's path has a folder of its own, which the build has to create. "@cutter" refers
    // to an object inside a packed file, both as a named asset and as the main asset.
    WriteText("game.json", R"({
        "files": [{"path": "CAB-ships", "objects": [{"name": "cutter", "class": "GameObject", "fields": {"m_Name": "Cutter"}}]}],
        "bundles": [{"path": "Bundles/ships.zarvo3d", "files": ["CAB-ships"], "compressed": true,
                     "assets": {"Ships/Cutter": "@cutter"}, "mainAsset": "@cutter"}]})");
    const ProgramResult built = RunProgram("build " + PathOf("game.json") + " " + PathOf("Game_Data"));
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_FALSE(std::filesystem::exists(PathOf("Game_Data/CAB-ships")));
    const ProgramResult dumped = RunProgram("dump " + PathOf("Game_Data/Bundles/ships.zarvo3d"));
    EXPECT_EQ(dumped.status, 0) << dumped.output;
    EXPECT_TRUE(Contains(dumped.output, "ZarvoWeb (LZMA)")) << dumped.output;
    EXPECT_TRUE(Contains(dumped.output, "  CAB-ships: offset ")) << dumped.output;

    struct Case
    {
        // One element of the "bundles" list, put into the surrounding description below.
        const char* bundle;
        const char* complaint;
    };
    // Each entry breaks one rule. The misspelt "compresed" shows that unknown keys are refused and
    // not ignored, and the last entry has no path by which it could be named.
    const Case cases[] = {
        {R"({"path": "b", "files": ["level0"]})", "its first file's name must begin with \"CAB\""},
        {R"({"path": "b", "files": ["CAB-missing"]})", "no file 'CAB-missing' is described"},
        {R"({"path": "b", "files": ["CAB-ships"], "assets": {"x": "@nobody"}})", "no object is named 'nobody'"},
        {R"({"path": "b", "files": ["CAB-ships"], "compresed": true})", "\"compresed\" is not a bundle key"},
        {R"({"files": ["CAB-ships"]})", "a bundle is described by an object with a \"path\""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.bundle);
        // Both level0 and CAB-ships are described here, so the first case fails for the file's
        // name and not because the file is missing.
        WriteText("wrong.json", std::string(R"({"files": [{"path": "level0"}, {"path": "CAB-ships", "objects": []}], "bundles": [)") +
                                    test.bundle + "]}");
        const ProgramResult wrong = RunProgram("build " + PathOf("wrong.json") + " " + PathOf("Wrong_Data"));
        EXPECT_EQ(wrong.status, 1);
        EXPECT_TRUE(Contains(wrong.output, test.complaint)) << wrong.output;
        EXPECT_FALSE(std::filesystem::exists(PathOf("Wrong_Data")));
    }
}

TEST_F(DataBuilderTest, LightProbesAreDescribedByTheirCornersAndTheProgramCompletesTheCells)
{
    std::string coefficients;
    // Gives each of the four probes 27 equal coefficients, its own index repeated: all 0 for the
    // first, all 3 for the last.
    for (int probe = 0; probe < 4; ++probe)
    {
        coefficients += probe ? ", [" : "[";
        for (int k = 0; k < 27; ++k)
            coefficients += (k ? ", " : "") + std::to_string(probe);
        coefficients += "]";
    }
    // Corner 0 is the origin and corners 1 to 3 lie 2 units along x, y and z. The first cell is
    // that tetrahedron. The second is an outer cell on its face 0, 1, 2, where -1 stands in place
    // of a fourth corner. There is one hull ray for each position.
    WriteText("probes.json", R"({"files": [{"path": "level0", "objects": [
        {"name": "probes", "class": "LightProbes", "lightProbes": {
            "positions": [[0, 0, 0], [2, 0, 0], [0, 2, 0], [0, 0, 2]],
            "coefficients": [)" + coefficients + R"(],
            "cells": [[0, 1, 2, 3], [0, 1, 2, -1]],
            "hullRays": [[-1, -1, -1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]]}},
        {"name": "lightmaps", "class": "LightmapSettings", "fields": {"m_LightProbes": "@probes"}}]}]})");
    const ProgramResult built = RunProgram("build " + PathOf("probes.json") + " " + PathOf("Probe_Data"));
    ASSERT_EQ(built.status, 0) << built.output;
    // Measured from corner 3 at (0, 0, 2), the edges to corners 0, 1 and 2 are (0, 0, -2), (2, 0,
    // -2) and (0, 2, -2). With these as columns, the inverse's first row is -0.5, -0.5, -0.5 and
    // its second begins with 0.5.
    const ProgramResult dumped = RunProgram("dump " + PathOf("Probe_Data/level0"));
    // The inner cell's inverse of its edges (2, 2, 2 from corner 3) and its neighbour across (0, 1, 2).
    EXPECT_TRUE(Contains(dumped.output, "e00: -0.5, e01: -0.5, e02: -0.5, e03: 0, e10: 0.5")) << dumped.output;
    // Neighbour 3 lies across the face opposite corner 3, and cell 1 is the outer cell on that
    // face.
    EXPECT_TRUE(Contains(dumped.output, "neighbors[3] (int) = 1")) << dumped.output;
    // The needle stops at the minus sign, so it checks that the outer cell's fourth index is
    // negative without fixing its value.
    EXPECT_TRUE(Contains(dumped.output, "indices[3] (int) = -")) << dumped.output;

    // A corner that names no probe.
    std::string zeros = "0";
    // Starts at 1 because the string already holds the first zero, giving 27 in all.
    for (int k = 1; k < 27; ++k)
        zeros += ", 0";
    // The single probe has its full set of coefficients, so the fault left to find is the cell's
    // use of corners 1, 2 and 3, which do not exist.
    WriteText("bad.json", R"({"files": [{"path": "level0", "objects": [
        {"name": "probes", "class": "LightProbes", "lightProbes": {
            "positions": [[0, 0, 0]], "coefficients": [[)" + zeros + R"(]], "cells": [[0, 1, 2, 3]]}}]}]})");
    const ProgramResult refused = RunProgram("build " + PathOf("bad.json") + " " + PathOf("Bad_Data"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.output, "lightProbes: every corner of \"cells\" is a probe")) << refused.output;
}
