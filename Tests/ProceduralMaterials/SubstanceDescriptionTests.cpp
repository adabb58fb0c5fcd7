// The data builder's "substance" descriptions: an archive written from the
// described graphs loads with the package the engine's writer made, the dump
// lists its graphs, and descriptions the engine would refuse are refused.

#include "Platform/Substance/SubstancePackage.h"
#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Tests/DataBuilder/DataBuilderTestSupport.h"
#include "Tools/DataBuilder/AssetFileDump.h"
#include "Tools/DataBuilder/Substance/SubstanceDescription.h"

namespace
{
class SubstanceDescriptionTest : public DataBuilderTest
{
protected:
    void SetUp() override
    {
        DataBuilderTest::SetUp();
        databuilder::InstallSubstanceDescriptions();
    }
};

const char* const kRockGraphs = R"({"graphs": [{"prototype": "rock",
    "inputs": [{"uid": 1, "identifier": "$outputsize", "type": 8, "default": [6, 6], "maximum": [12, 12]},
               {"uid": 2, "identifier": "$randomseed", "type": 4, "maximum": [1000]}],
    "outputs": [{"uid": 10, "identifier": "diffuse", "format": 17, "nodes": [
        {"kind": "gradient", "parameters": [0, 0, 0, 0, 1, 1, 1, 1, 1]},
        {"kind": "levels", "sources": [0], "parameters": [0.25, 0.75, 1, 0, 1]}]}]}]})";
} // namespace

TEST_F(SubstanceDescriptionTest, AnArchiveHoldsThePackageOfItsGraphsAndTheDumpListsThem)
{
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(std::string(R"({"files": [{"path": "sharedassets0.assets", "objects": [
        {"name": "rock", "class": "SubstanceArchive", "substance": )") + kRockGraphs + "}]}]}",
                                            m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    std::string text;
    ASSERT_TRUE(databuilder::DumpAssetFile(PathOf("sharedassets0.assets"), text)) << text;
    EXPECT_NE(text.find("graph \"rock\""), std::string::npos) << text;
    EXPECT_NE(text.find("output 10 \"diffuse\" format 17 mips 0"), std::string::npos) << text;
    EXPECT_NE(text.find("1: levels s0=0 (0.25,0.75,1,0,1"), std::string::npos) << text;

    CreateObjectStore();
    auto* archive = dynamic_object_cast<SubstanceArchive>(
        PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor("sharedassets0.assets", 1)));
    ASSERT_NE(archive, nullptr);
    EXPECT_STREQ(archive->GetName(), "rock");
    substance::Package package;
    std::string error;
    ASSERT_TRUE(substance::ReadPackage(archive->GetPackageData(), archive->GetPackageSize(), package, &error)) << error;
    ASSERT_EQ(package.graphs.size(), 1u);
    EXPECT_EQ(package.graphs[0].inputs[0].maximum[1], 12.0f);
    EXPECT_EQ(package.graphs[0].inputs[1].maximum[0], 1000.0f);
    EXPECT_EQ(package.graphs[0].inputs[1].maximum[1], 1.0f) << "unset range components are 0 to 1";
    EXPECT_EQ(package.graphs[0].outputs[0].nodes[1].parameters[1], 0.75f);
}

TEST_F(SubstanceDescriptionTest, DescriptionsTheEngineWouldRefuseAreRefusedWithTheReason)
{
    const struct
    {
        const char* description;
        const char* reason;
    } cases[] = {
        {R"({"graphs": []})", "non-empty array"},
        {R"({"graphs": [{"prototype": "a", "outputs": [{"uid": 3, "identifier": "o", "nodes": [{"kind": "swirl"}]}]}]})",
         "\"kind\" is one of constant, gradient"},
        {R"({"graphs": [{"prototype": "a", "outputs": [{"uid": 3, "identifier": "o", "nodes": [
            {"kind": "levels", "sources": [0]}]}]}]})", "not an earlier one"},
        {R"({"graphs": [{"prototype": "a", "inputs": [{"uid": 3, "identifier": "i"}],
            "outputs": [{"uid": 3, "identifier": "o", "nodes": [{"kind": "constant"}]}]}]})", "the UID 3 of another"},
        {R"({"graphs": [{"prototype": "a", "outputs": [{"uid": 3, "identifier": "o", "format": 7,
            "nodes": [{"kind": "constant"}]}]}]})", "unsupported format 7"},
        {R"({"graphs": [{"prototype": "a", "colour": 1}]})", "colour"},
    };
    for (const auto& c : cases)
    {
        substance::Package package;
        std::string error;
        EXPECT_FALSE(databuilder::ParseSubstanceDescription(json::parse(c.description), package, &error))
            << c.description;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.description << ": " << error;
    }
}
