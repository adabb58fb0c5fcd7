// The data builder program bakes a level's "occlusion" into its scene
// settings, and its dump shows what the runtime reads of the stored block.

#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{
// The status is the program's exit code, or -1 when it could not be started or did not exit
// normally. The output holds standard output and standard error together.
struct ProgramResult
{
    int status;
    std::string output;
};

// The arguments go to the shell unquoted, so paths in them must contain no spaces or shell
// characters.
ProgramResult RunDataBuilder(const std::string& arguments)
{
    ProgramResult result{-1, std::string()};
    // popen starts a shell, so a missing program usually shows as exit status 127 and not as a
    // null pipe.
    FILE* pipe = popen((std::string(ZARVO_DATABUILDER_PROGRAM) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t got;
    // The pipe is read to its end before pclose; a program with much to say could otherwise block
    // on a full pipe or be stopped by the closed one.
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, so the code has to be extracted. A program
    // ended by a signal has none and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A file that cannot be opened gives an empty string, so callers must rule out an empty result
// before comparing two files.
std::string ReadAll(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// A game object with a transform, and a box mesh renderer when it has a scale.
std::string Thing(const std::string& name, const std::string& position, const std::string& scale, bool renderer)
{
    // The parts are named after the thing with one letter added: "table" gets the transform
    // "tableT", the filter "tableF" and the renderer "tableR". An "@" in front of a name refers to
    // that object, which is how the scene lists "@tableR".
    std::string components = "[4, \"@" + name + "T\"]";
    std::string objects;
    if (renderer)
    {
        components += ", [33, \"@" + name + "F\"], [23, \"@" + name + "R\"]";
        objects += R"(, {"name": ")" + name + R"(F", "class": "MeshFilter", "fields": {"m_GameObject": "@)" + name +
                   R"(", "m_Mesh": "@box"}})";
        objects += R"(, {"name": ")" + name + R"(R", "class": "MeshRenderer", "fields": {"m_GameObject": "@)" + name + R"("}})";
    }
    // The objects are joined by commas with no comma at either end, so the caller supplies the
    // separators.
    return R"({"name": ")" + name + R"(", "class": "GameObject", "fields": {"m_Name": ")" + name +
           R"(", "m_Component": [)" + components + R"(]}}, {"name": ")" + name +
           R"(T", "class": "Transform", "fields": {"m_GameObject": "@)" + name + R"(", "m_LocalPosition": )" + position +
           R"(, "m_LocalScale": )" + scale + "}}" + objects;
}

// Two rooms, a wall of three boxes around a doorway with a portal in it, a
// table in one room and whatever `extra` adds.
std::string Description(const std::string& cells, const std::string& extra = "")
{
    // The box mesh spans -0.5 to 0.5, so a scale is also a size. The walls at x = 10 cover z 0 to
    // 4 and 6 to 10, and the top piece covers y 3 to 4 between them. That leaves y 0 to 3, z 4 to
    // 6, which the portal of height 3 and width 2 fills exactly. A non-empty extra must begin with
    // a comma.
    return R"({"files": [{"path": "level0", "objects": [
        {"name": "box", "class": "Mesh", "mesh": {"vertices": [[-0.5, -0.5, -0.5], [0.5, -0.5, -0.5], [0.5, 0.5, 0.5], [-0.5, 0.5, 0.5]],
                                                 "subMeshes": [[0, 1, 2, 0, 2, 3]]}},
        )" + Thing("wallLeft", "[10, 2, 2]", "[0.2, 4, 4]", true) + ", " +
           Thing("wallRight", "[10, 2, 8]", "[0.2, 4, 4]", true) + ", " +
           Thing("wallTop", "[10, 3.5, 5]", "[0.2, 1, 2]", true) + ", " + Thing("table", "[3, 0.5, 3]", "[2, 1, 1]", true) +
           ", " + Thing("doorway", "[10, 1.5, 5]", "[1, 1, 1]", false) + extra + R"(,
        {"name": "door", "class": "OcclusionPortal", "fields": {"m_GameObject": "@doorway", "m_Center": [0, 0, 0], "m_Size": [0.4, 3, 2]}},
        {"name": "scene", "class": "SceneSettings", "occlusion": {"cells": )" + cells + R"(,
            "occluders": ["@wallLeft", "@wallRight", "@wallTop"], "objects": ["@tableR"]}}]}]})";
}

// The rooms share the plane x = 10; cells that only touch do not count as overlapping.
const char* const kRooms = R"([{"min": [0, 0, 0], "max": [10, 4, 10]}, {"min": [10, 0, 0], "max": [20, 4, 10]}])";

class OcclusionBakeEndToEnd : public ::testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = m_Folder.Path() + "/" + name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the builder reads it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // GoogleTest creates a new fixture for each test, so the tests do not share a folder object.
    TempFolder m_Folder{"occlusionbake"};
};
} // namespace

TEST_F(OcclusionBakeEndToEnd, BuildWritesTheSceneSettingsAndDumpReadsThem)
{
    const std::string description = Write("level.json", Description(kRooms));
    const std::string first = m_Folder.Path() + "/first", second = m_Folder.Path() + "/second";
    const ProgramResult built = RunDataBuilder("build " + description + " " + first);
    ASSERT_EQ(built.status, 0) << built.output;
    ASSERT_EQ(RunDataBuilder("build " + description + " " + second).status, 0);
    const std::string level = ReadAll(first + "/level0");
    ASSERT_FALSE(level.empty());
    // This holds only while nothing that varies between runs, such as a time or the output path,
    // reaches the file.
    EXPECT_EQ(ReadAll(second + "/level0"), level) << "the same description gives the same bytes";

    const ProgramResult dump = RunDataBuilder("dump " + first + "/level0");
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_NE(dump.output.find("status 0 (usable)"), std::string::npos) << dump.output;
    // Two rooms in one tile; the table is the one object, the portal the one gate.
    EXPECT_NE(dump.output.find("tiles 1 (of 1 tile-tree nodes), cells 2, portals "), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("clusters 2, objects 1, gates 1"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("m_PVSObjectsArray"), std::string::npos);
}

TEST_F(OcclusionBakeEndToEnd, ErrorsNameWhatIsWrong)
{
    // The rooms end at x = 20, so a lamp at x = 40 lies in neither of them.
    std::string text = Description(kRooms, ", " + Thing("lamp", "[40, 1, 1]", "[1, 1, 1]", true));
    const std::string listed = R"("objects": ["@tableR"])";
    // The scene lists only the table, so the lamp's renderer has to be added for the bake to place
    // it.
    text.replace(text.find(listed), listed.size(), R"("objects": ["@tableR", "@lampR"])");
    const ProgramResult lost = RunDataBuilder("build " + Write("lamp.json", text) + " " + m_Folder.Path() + "/lamp");
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.output.find("'lampR'"), std::string::npos) << lost.output;
    EXPECT_NE(lost.output.find("outside every cell"), std::string::npos) << lost.output;

    // The second room now starts at x = 9 and shares the slab from 9 to 10 with the first.
    const std::string overlapping = R"([{"min": [0, 0, 0], "max": [10, 4, 10]}, {"min": [9, 0, 0], "max": [20, 4, 10]}])";
    const ProgramResult overlap =
        RunDataBuilder("build " + Write("overlap.json", Description(overlapping)) + " " + m_Folder.Path() + "/overlap");
    EXPECT_EQ(overlap.status, 1);
    EXPECT_NE(overlap.output.find("cell 0 ([0, 0, 0] to [10, 4, 10]) and cell 1 ([9, 0, 0] to [20, 4, 10]) overlap"),
              std::string::npos)
        << overlap.output;

    std::string wrongKey = Description(kRooms);
    // The 11 characters replaced are the nine letters of the key and its two quotes.
    wrongKey.replace(wrongKey.find("\"occluders\""), 11, "\"occluder\"");
    const ProgramResult typo = RunDataBuilder("build " + Write("typo.json", wrongKey) + " " + m_Folder.Path() + "/typo");
    EXPECT_EQ(typo.status, 1);
    EXPECT_NE(typo.output.find("occluder"), std::string::npos) << typo.output;
}
