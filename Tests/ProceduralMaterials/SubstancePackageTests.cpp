// The package format: written packages read back as they were; damaged and
// foreign bytes are refused with a reason, and the linker refuses them too.

#include "Platform/Substance/SubstanceEngine.h"
#include "Platform/Substance/SubstancePackage.h"
#include "Tests/ProceduralMaterials/TestSupport/SubstanceTestPackages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace substancetest;

// The round trip is judged on bytes: the package that was read is written again and must give the
// identical bytes, so a written field lost or altered on the way in shows up without comparing the
// structs one by one.
TEST(SubstancePackage, AWrittenPackageReadsBackAndDescribesItsGraphs)
{
    const std::vector<uint8_t> bytes = PackageBytes({GradientGraph(100), StoneGraph(200)});
    substance::Package read;
    std::string error;
    ASSERT_TRUE(substance::ReadPackage(bytes.data(), bytes.size(), read, &error)) << error;
    EXPECT_EQ(substance::WritePackage(read), bytes);
    ASSERT_EQ(read.graphs.size(), 2u);
    EXPECT_EQ(read.graphs[1].prototype, "stone");
    // Index 3 is the fourth input StoneGraph pushes, "picture". The order of inputs has to
    // survive, because nodes refer to inputs by position.
    EXPECT_EQ(read.graphs[1].inputs[3].type, substance::kInputImage);
    const std::string text = substance::DescribePackage(read);
    EXPECT_NE(text.find("graph \"stone\""), std::string::npos) << text;
    // The UIDs follow from the base 200: 200 + 1 is "$outputsize" and 200 + 12 is "pictured". The
    // default 5,5 is StoneGraph's log2 size, 32 x 32 pixels.
    EXPECT_NE(text.find("input 201 \"$outputsize\" type 8 default 5,5"), std::string::npos) << text;
    EXPECT_NE(text.find("output 212 \"pictured\" format 17"), std::string::npos) << text;
    EXPECT_NE(text.find("2: blend s0=0 s1=1"), std::string::npos) << text;
}

TEST(SubstancePackage, EveryTruncationAndForeignHeaderIsRefusedWithAReason)
{
    const std::vector<uint8_t> bytes = PackageBytes({StoneGraph(100)});
    substance::Package read;
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        // A fresh string for each length, so a reason left over from the previous length cannot
        // stand in for a missing one.
        std::string error;
        ASSERT_FALSE(substance::ReadPackage(bytes.data(), size, read, &error)) << size;
        ASSERT_FALSE(error.empty()) << size;
        // One package object goes through all the lengths, and a read that fails partway must
        // leave no graphs in it.
        ASSERT_TRUE(read.graphs.empty());
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    std::string error;
    EXPECT_FALSE(substance::ReadPackage(longer.data(), longer.size(), read, &error));
    EXPECT_NE(error.find("follow"), std::string::npos) << error;

    std::vector<uint8_t> foreign = bytes;
    foreign[0] = 'X';
    EXPECT_FALSE(substance::ReadPackage(foreign.data(), foreign.size(), read, &error));
    EXPECT_NE(error.find("magic"), std::string::npos) << error;
    std::vector<uint8_t> newer = bytes;
    // The version follows the four magic bytes, low byte first, so changing byte 4 alone turns it
    // into 2.
    newer[4] = 2;
    EXPECT_FALSE(substance::ReadPackage(newer.data(), newer.size(), read, &error));
    EXPECT_NE(error.find("version 2"), std::string::npos) << error;
    // Linked data is not a package, nor the other way round.
    EXPECT_FALSE(substance::ReadLinkedData(bytes.data(), bytes.size(), read, &error));
}

TEST(SubstancePackage, GraphsThatCouldNotBeEvaluatedAreRefused)
{
    struct Case
    {
        const char* what;
        std::function<void(substance::Graph&)> damage;
        const char* reason;
    };
    // The damage is done to GradientGraph, which has two inputs and two nodes: node 0 a gradient
    // without sources, node 1 levels reading node 0. A source must have a lower index than its
    // reader, so node 0 reading 1 and node 1 reading itself both fail. Input index 5 lies past the
    // two inputs, and input 0 is an integer pair, not an image.
    const Case cases[] = {
        {"a later source", [](substance::Graph& g) { g.outputs[0].nodes[0].sources[0] = 1; }, "not an earlier"},
        {"its own source", [](substance::Graph& g) { g.outputs[0].nodes[1].sources[0] = 1; }, "not an earlier"},
        {"an unknown kind", [](substance::Graph& g) { g.outputs[0].nodes[0].kind = 99; }, "unknown kind"},
        {"a missing source", [](substance::Graph& g) { g.outputs[0].nodes[1].sources[0] = -1; }, "needs"},
        {"a shared UID", [](substance::Graph& g) { g.outputs[0].uid = g.inputs[0].uid; }, "UID"},
        {"the UID 0", [](substance::Graph& g) { g.inputs[1].uid = 0; }, "UID 0"},
        {"an input type", [](substance::Graph& g) { g.inputs[1].type = 6; }, "unknown type"},
        {"an output format", [](substance::Graph& g) { g.outputs[0].format = 7; }, "format 7"},
        {"no nodes", [](substance::Graph& g) { g.outputs[0].nodes.clear(); }, "no nodes"},
        {"an input past the graph's",
         [](substance::Graph& g) { g.outputs[0].nodes[0] = MakeNode(substance::kNodeInputValue, {}, {5}); }, "input"},
        {"a value read as an image",
         [](substance::Graph& g) { g.outputs[0].nodes[0] = MakeNode(substance::kNodeImageInput, {}, {0}); }, "image"},
    };
    for (const Case& c : cases)
    {
        // Built anew for each case, so that the graph carries one damage at a time and the reason
        // can be matched to it.
        substance::Graph graph = GradientGraph(100);
        c.damage(graph);
        const std::vector<uint8_t> bytes = PackageBytes({graph});
        substance::Package read;
        std::string error;
        EXPECT_FALSE(substance::ReadPackage(bytes.data(), bytes.size(), read, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;

        SubstanceLinkerContext* context = nullptr;
        SubstanceLinkerHandle* linker = nullptr;
        ASSERT_EQ(substanceLinkerContextInit(&context, kSubstanceLinkerVersion, 19), 0u);
        ASSERT_EQ(substanceLinkerHandleInit(&linker, context), 0u);
        EXPECT_NE(substanceLinkerHandlePushAssemblyMemory(linker, bytes.data(), bytes.size()), 0u) << c.what;
        // The linker has to pass on the reader's own reason, word for word.
        EXPECT_STREQ(substanceLinkerHandleLastError(linker), error.c_str());
        const void* data = nullptr;
        size_t size = 0;
        EXPECT_NE(substanceLinkerHandleLink(linker, &data, &size), 0u) << "nothing was pushed";
        substanceLinkerHandleRelease(linker);
        substanceLinkerContextRelease(context);
    }
}

TEST(SubstancePackage, NonFiniteValuesAndOversizedCountsAreRefused)
{
    std::vector<uint8_t> bytes = PackageBytes({GradientGraph(100)});
    // The first input's default, after magic, version, graph count, name, input count, UID, name, type.
    const size_t defaultAt = 4 + 4 + 4 + (4 + 8) + 4 + 4 + (4 + 11) + 4;
    const float nan = std::nanf("");
    std::vector<uint8_t> damaged = bytes;
    // The default starts at byte 51: 12 for magic, version and count, 12 for "gradient" with its
    // length, 4 + 4, 15 for "$outputsize" with its length, and 4 for the type. 51 is no multiple
    // of four, so the float is copied in bytewise instead of stored through a float pointer.
    std::memcpy(&damaged[defaultAt], &nan, 4);
    substance::Package read;
    std::string error;
    EXPECT_FALSE(substance::ReadPackage(damaged.data(), damaged.size(), read, &error));
    EXPECT_NE(error.find("finite"), std::string::npos) << error;
    damaged = bytes;
    const uint32_t huge = 0x7FFFFFFF;
    // The graph count sits at byte 8, behind magic and version. It now claims 2147483647 graphs
    // where one follows, and the count itself must be the reason given.
    std::memcpy(&damaged[8], &huge, 4);
    EXPECT_FALSE(substance::ReadPackage(damaged.data(), damaged.size(), read, &error));
    EXPECT_NE(error.find("too many graphs"), std::string::npos) << error;
}
