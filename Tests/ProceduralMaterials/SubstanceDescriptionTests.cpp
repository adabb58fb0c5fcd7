// The data builder's "substance" descriptions: an archive written from the
// described graphs loads with the package the engine's writer made, the dump
// lists its graphs, and descriptions the engine would refuse are refused; a
// material of it takes its inputs from the graph and bakes its textures.

#include "Platform/Substance/SubstancePackage.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/DataBuilder/DataBuilderTestSupport.h"
#include "Tools/DataBuilder/AssetFileDump.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/SerializedValue.h"
#include "Tools/DataBuilder/Substance/SubstanceDescription.h"

namespace
{
// Builds on the data builder's fixture, which supplies the folder, the paths and the object store
// that these tests use. The base is set up first, then the "substance" descriptions are installed.
// gtest makes a new fixture for each test, so the installation runs once per test and has to bear
// being repeated within a process.
class SubstanceDescriptionTest : public DataBuilderTest
{
protected:
    void SetUp() override
    {
        DataBuilderTest::SetUp();
        databuilder::InstallSubstanceDescriptions();
    }
};

// Output sizes are exponents of two, so the default [6, 6] stands for 64 x 64 and the maximum 12
// for 4096. The levels node reads the gradient through "sources": [0], an index into the same
// output's node list. The seed's maximum gives a single component on purpose: the test below
// checks what the remaining ones become.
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
    // The graphs go in as the value of the object's "substance" key. The tail closes the object,
    // the object list, the file, the file list and the root, in that order.
    ASSERT_TRUE(builder.LoadDescriptionText(std::string(R"({"files": [{"path": "sharedassets0.assets", "objects": [
        {"name": "rock", "class": "SubstanceArchive", "substance": )") + kRockGraphs + "}]}]}",
                                            m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    std::string text;
    ASSERT_TRUE(databuilder::DumpAssetFile(PathOf("sharedassets0.assets"), text)) << text;
    EXPECT_NE(text.find("graph \"rock\""), std::string::npos) << text;
    // The description gives no mip count, so 0 is what reaches the package.
    EXPECT_NE(text.find("output 10 \"diffuse\" format 17 mips 0"), std::string::npos) << text;
    // Node 1 takes its source 0 from node 0. The searched text stops before a closing bracket, so
    // parameters printed after the five described ones do not matter.
    EXPECT_NE(text.find("1: levels s0=0 (0.25,0.75,1,0,1"), std::string::npos) << text;

    CreateObjectStore();
    // Objects are numbered from 1 in the order they are described, so the archive, alone in its
    // file, is object 1.
    auto* archive = dynamic_object_cast<SubstanceArchive>(
        PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor("sharedassets0.assets", 1)));
    ASSERT_NE(archive, nullptr);
    EXPECT_STREQ(archive->GetName(), "rock");
    substance::Package package;
    std::string error;
    // The bytes are read back with the engine's own reader, so the checks below cover the write,
    // the load and the package format together.
    ASSERT_TRUE(substance::ReadPackage(archive->GetPackageData(), archive->GetPackageSize(), package, &error)) << error;
    ASSERT_EQ(package.graphs.size(), 1u);
    EXPECT_EQ(package.graphs[0].inputs[0].maximum[1], 12.0f);
    EXPECT_EQ(package.graphs[0].inputs[1].maximum[0], 1000.0f);
    EXPECT_EQ(package.graphs[0].inputs[1].maximum[1], 1.0f) << "unset range components are 0 to 1";
    EXPECT_EQ(package.graphs[0].outputs[0].nodes[1].parameters[1], 0.75f);
}

TEST_F(SubstanceDescriptionTest, DescriptionsTheEngineWouldRefuseAreRefusedWithTheReason)
{
    // Each description has one thing wrong, and its reason is a fragment of the error expected. In
    // the third case levels is the sole node, index 0, so its source 0 is itself and not an
    // earlier node. In the fourth an input and an output share UID 3, which shows that the two
    // kinds draw on one set of UIDs.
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
        // The text is searched for and not compared whole, so the wording around the reason can
        // change without breaking the test.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.description << ": " << error;
    }
}

namespace
{
// A whole archive object, unlike kRockGraphs, ready to stand in an object list. The size exponent
// 2 makes 4 x 4 outputs, small enough to count their bytes by hand. No node refers to "light", and
// it has neither a range nor a list of outputs, so the material test can check what is filled in
// for it.
const char* const kSmallRock = R"({"name": "rock", "class": "SubstanceArchive", "substance": {"graphs": [{"prototype": "rock",
    "inputs": [{"uid": 1, "identifier": "$outputsize", "type": 8, "default": [2, 2], "maximum": [12, 12]},
               {"uid": 2, "identifier": "$randomseed", "type": 4, "maximum": [1000]},
               {"uid": 3, "identifier": "light", "type": 0, "default": [0.5]}],
    "outputs": [{"uid": 10, "identifier": "diffuse", "format": 0, "nodes": [
        {"kind": "gradient", "parameters": [0, 0, 0, 1, 1, 1, 1, 1, 1]},
        {"kind": "levels", "sources": [0], "parameters": [0, 1, 1, 0, 1]}]},
                {"uid": 11, "identifier": "packed", "format": 17, "nodes": [{"kind": "constant"}]}]}]}})";

// The baked bytes a described texture is written with.
std::vector<UInt8> BakedBytesOf(databuilder::DataBuilder& builder, const char* name)
{
    // Stays empty if the object or its field is not found, which the caller notices by the size.
    std::vector<UInt8> bytes;
    databuilder::BuilderObject* object = builder.FindObject(name);
    if (!object)
        return bytes;
    // The type tree holds the names and the value holds the data, so the two are walked in step:
    // child i describes item i. The index has to advance for every child, matching or not.
    size_t i = 0;
    for (const TypeTree& child : object->typeTree.children)
    {
        if (child.m_Name == "m_BakedData" && i < object->value.items.size())
        {
            const databuilder::SerializedValue& field = object->value.items[i];
            // The field is either the array itself or a wrapper with the array as its first item.
            // A field without items is taken as it is, so items[0] is not read from an empty list.
            const databuilder::SerializedValue& array =
                field.kind == databuilder::SerializedValue::kArray || field.items.empty() ? field : field.items[0];
            // An array keeps its contents as one block of bytes or as an integer per item; both
            // forms give the same result here.
            if (array.usesBytes)
                bytes.assign(array.bytes.begin(), array.bytes.end());
            else
                for (const databuilder::SerializedValue& item : array.items)
                    bytes.push_back(UInt8(item.integer));
        }
        ++i;
    }
    return bytes;
}

// Puts the archive before the material, which makes them objects 1 and 2 of the file. The argument
// is the JSON object that becomes the material's "substance" value.
std::string ProceduralDescription(const std::string& material)
{
    return std::string(R"({"files": [{"path": "sharedassets0.assets", "objects": [)") + kSmallRock +
           R"(, {"name": "rockMaterial", "class": "ProceduralMaterial", "substance": )" + material + "}]}]}";
}
} // namespace

TEST_F(SubstanceDescriptionTest, AMaterialTakesItsGraphsInputsAndBakesItsTextures)
{
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescriptionText(
        ProceduralDescription(R"({"package": "rock", "loadingBehavior": 3, "flags": 4096, "bake": true,
            "values": {"$randomseed": [7], "light": [0.25]},
            "textures": [{"name": "rock_diffuse", "output": "diffuse", "type": 1}]})"),
        m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    CreateObjectStore();
    auto* material = dynamic_object_cast<ProceduralMaterial>(
        PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor("sharedassets0.assets", 2)));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetPrototypeName(), "rock");
    EXPECT_EQ(material->GetLoadingBehavior(), 3);
    EXPECT_TRUE(material->GetFlags() & kProceduralReadable);
    // The material keeps the exponent: 2 here, and 4 pixels in the baked parameters below.
    EXPECT_EQ(material->GetWidth(), 2);
    EXPECT_NE(static_cast<SubstanceArchive*>(material->GetSubstancePackage()), nullptr);
    ASSERT_EQ(material->GetInputs().size(), 3u);
    // The described value replaces the graph's default of 0.5.
    EXPECT_EQ(material->GetInputFloat("light"), 0.25f);
    EXPECT_EQ(material->GetInputs()[1].internalType, 4);
    // An integer input's value is held as a float too, so the seed 7 reads back as 7.0.
    EXPECT_EQ(material->GetInputs()[1].value.scalar[0], 7.0f);
    EXPECT_TRUE(material->GetInputs()[2].flags & kSubstanceInputClamp);
    // With no outputs named for "light", a change to it counts as altering both of the graph's
    // outputs, including the one that has no texture here.
    EXPECT_EQ(material->GetInputs()[2].alteredTexturesUID, (std::set<unsigned>{10, 11}));

    ProceduralTexture* texture = material->GetGeneratedTexture("rock_diffuse");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetSubstanceMaterial(), material);
    EXPECT_EQ(texture->GetOutputType(), 1);
    EXPECT_EQ(texture->GetFormat(), 1) << "RAW, as the output's pixels are";
    // The output's UID 10 fills both halves: 10 * 2^32 + 10 = 42949672970.
    EXPECT_EQ(texture->GetSubstanceTextureUID(), UInt64(10) << 32 | 10u) << "package and linked UID";
    const TextureParameters& baked = texture->GetBakedParameters();
    EXPECT_EQ(baked.width, 4);
    EXPECT_EQ(baked.height, 4);
    EXPECT_EQ(baked.mipLevels, 3);
    EXPECT_EQ(baked.textureFormat, kTexFormatRGBA32);
    // Loading uploaded the whole baked chain; a readable material's texture keeps its copy.
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kBakedUploaded);
    EXPECT_EQ(texture->GetDataWidth(), 4);
    EXPECT_EQ(texture->CountDeviceMipmaps(), 3);
    EXPECT_EQ(texture->GetUploadedFormat(), kTexFormatRGBA32);
    ColorRGBA32 corner[1];
    ASSERT_TRUE(texture->GetPixels32(0, 0, 1, 1, corner)) << "the baked pixels answer scripts";

    // The stored pixels are the engine's: level 0 of a gradient, then its 2 x 2 averages.
    const std::vector<UInt8> stored = BakedBytesOf(builder, "rock_diffuse");
    // Three levels of 16, 4 and 1 texels at four bytes each: 21 * 4 = 84 bytes. The size is
    // checked before the indexing below relies on it.
    ASSERT_EQ(stored.size(), size_t(4 * 4 + 2 * 2 + 1) * 4);
    // Texel 15 is the last of level 0, in the corner opposite texel 0, so their red values differ
    // if the gradient runs across the image.
    EXPECT_NE(stored[0], stored[15 * 4]) << "a gradient";
    EXPECT_EQ(stored[stored.size() - 1], 255) << "opaque";
    EXPECT_EQ(texture->GetBakedData(), stored);
    EXPECT_EQ(corner[0].r, stored[0]);

    // A device reload of a texture that let its copy go reads the pixels from the file again.
    material->SetFlags(0);
    texture->UploadBakedData();
    EXPECT_TRUE(texture->GetBakedData().empty()) << "not readable: the copy goes";
    texture->UnloadFromGfxDevice(false);
    texture->UploadToGfxDevice();
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kBakedUploaded);
    EXPECT_EQ(texture->GetDataWidth(), 4);
}

TEST_F(SubstanceDescriptionTest, MaterialDescriptionsThatCannotBeMadeAreRefusedWithTheReason)
{
    // All of these fail while the description is loaded, before a folder is written. The archive
    // is the same valid one each time, so the fault lies in the material. A loading behaviour of 6
    // is the first value past the accepted range.
    const struct
    {
        const char* description;
        const char* reason;
    } cases[] = {
        {R"({"package": "stone", "textures": []})", "no SubstanceArchive 'stone'"},
        {R"({"package": "rock", "prototype": "sand", "textures": []})", "no graph 'sand'"},
        {R"({"package": "rock", "values": {"dark": [1]}, "textures": []})", "no input 'dark'"},
        {R"({"package": "rock", "textures": [{"name": "t", "output": "normal"}]})", "no output 'normal'"},
        {R"({"package": "rock", "bake": true, "textures": [{"name": "t", "output": "diffuse", "format": 0}]})",
         "cannot hold the pixels of output 'diffuse'"},
        {R"({"package": "rock", "loadingBehavior": 6, "textures": []})", "0 to 5"},
        {R"({"package": "rock", "bake": "yes", "textures": []})", "true or false"},
    };
    for (const auto& c : cases)
    {
        // A new builder for each case keeps one case's error text and objects out of the next.
        databuilder::DataBuilder builder;
        EXPECT_FALSE(builder.LoadDescriptionText(ProceduralDescription(c.description), m_Folder)) << c.description;
        EXPECT_NE(builder.GetErrorText().find(c.reason), std::string::npos) << c.description << ": " << builder.GetErrorText();
    }
}
