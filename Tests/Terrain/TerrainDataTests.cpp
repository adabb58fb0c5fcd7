/*
 * Checks the user list of a terrain data object and the way its parts are stored and read back.
 * The user tests add and remove objects, then destroy the data and look at what a collider still
 * holds. The storage tests write a filled object to bytes and read them into a second one, in both
 * byte orders and also through the reader that follows a stored type tree. FillParts and
 * ExpectSameParts belong together: the second repeats literal values that the first sets, so they
 * must change together.
 */
#include "Runtime/Terrain/TerrainData.h"

#include "Runtime/Physics/Components/TerrainCollider.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Terrain/TerrainTestSupport.h"

using TerrainDataTest = TerrainTest;

TEST_F(TerrainDataTest, KeepsEachUserOnceByInstanceID)
{
    TerrainData* data = NewData();
    GameObject* a = Make("A", Vector3f(0, 0, 0));
    data->AddUser(a);
    data->AddUser(a);
    // B was never added, so removing it must leave the list as it is.
    data->RemoveUser(Make("B", Vector3f(0, 0, 0)));
    EXPECT_EQ(data->GetUsers().size(), 1u);
    EXPECT_TRUE(data->HasUser(a));
    EXPECT_FALSE(data->HasUser(nullptr));
    data->AddUser(nullptr);
    EXPECT_TRUE(data->HasUser(nullptr));
    // Entry 0 is kept and never told.
    data->UpdateUsers(HeightsChanged);
    data->RemoveUser(a);
    // The entry left over is the null one.
    EXPECT_EQ(data->GetUsers().size(), 1u);
}

// The collider's shape is built on the heightmap of the data, so it has to be released when the
// data goes.
TEST_F(TerrainDataTest, DestructionTellsEveryUserFirst)
{
    TerrainData* data = NewData();
    GameObject* terrain = Make("Terrain", Vector3f(0, 0, 0), "TerrainCollider");
    auto* collider = Get<TerrainCollider>(terrain);
    collider->SetTerrainData(data->GetInstanceID());
    ASSERT_NE(collider->GetShape(), nullptr);
    EXPECT_EQ(data->GetHeightmap().GetShapes().size(), 1u);
    data->AddUser(terrain);
    DestroyOneObject(data);
    // The collider heard 256 and let its surface go.
    EXPECT_EQ(collider->GetShape(), nullptr);
}

namespace
{
// The prototype lists are assigned through their references, so no setter runs on them.
// Neighbouring fields and colour channels get different values, so a swap between them shows.
void FillParts(TerrainData& data)
{
    Heightmap& heightmap = data.GetHeightmap();
    std::vector<float> values(size_t(heightmap.GetWidth()) * heightmap.GetHeight());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i % 97) / 97.0f;
    heightmap.SetHeights(0, 0, heightmap.GetWidth(), heightmap.GetHeight(), values.data(), false);

    SplatPrototype splat;
    splat.tileSize = Vector2f(3, 4);
    data.GetSplatDatabase().GetSplatPrototypes() = {splat, splat};

    DetailDatabase& details = data.GetDetailDatabase();
    DetailPrototype detail;
    detail.noiseSpread = 4;
    details.GetDetailPrototypes() = {detail};
    // 1, 2 and 3 bytes: every padding length after the byte arrays.
    for (size_t n : {1u, 2u, 3u, 4u})
    {
        DetailPatch patch;
        patch.bounds = AABB(Vector3f(1, 2, 3), Vector3f(4, 5, 6));
        patch.layerIndices.assign(n, std::uint8_t(n));
        // Lengths 2, 5, 8 and 11 leave remainders 2, 1, 0 and 3 when divided by four, so this
        // array meets each padding length too.
        patch.numberOfObjects.assign(n * 3 - 1, std::uint8_t(7));
        details.GetPatches().push_back(patch);
    }
    TreeDatabase& trees = data.GetTreeDatabase();
    // Two prototypes, so that the tree's index of 1 names an existing one.
    trees.GetTreePrototypes().resize(2);
    TreeInstance tree;
    tree.position = Vector3f(0.25f, 0.5f, 0.75f);
    tree.color = ColorRGBA32(1, 2, 3, 4);
    tree.lightmapColor = ColorRGBA32(5, 6, 7, 8);
    tree.index = 1;
    trees.GetInstances() = {tree};
}

// The first object is the one FillParts filled. A failed ASSERT here leaves only this helper, not
// the calling test, and the sizes are asserted before the entries are indexed.
void ExpectSameParts(TerrainData& a, TerrainData& b)
{
    EXPECT_EQ(a.GetHeightmap().GetSamples(), b.GetHeightmap().GetSamples());
    EXPECT_EQ(a.GetHeightmap().GetPrecomputedError(), b.GetHeightmap().GetPrecomputedError());
    EXPECT_EQ(a.GetHeightmap().GetMinMaxPatchHeights(), b.GetHeightmap().GetMinMaxPatchHeights());
    EXPECT_EQ(a.GetHeightmap().GetScale(), b.GetHeightmap().GetScale());
    ASSERT_EQ(b.GetSplatDatabase().GetSplatPrototypes().size(), 2u);
    EXPECT_EQ(b.GetSplatDatabase().GetSplatPrototypes()[1].tileSize, Vector2f(3, 4));
    ASSERT_EQ(b.GetDetailDatabase().GetPatches().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(a.GetDetailDatabase().GetPatches()[i].layerIndices, b.GetDetailDatabase().GetPatches()[i].layerIndices);
        EXPECT_EQ(a.GetDetailDatabase().GetPatches()[i].numberOfObjects,
                  b.GetDetailDatabase().GetPatches()[i].numberOfObjects);
    }
    EXPECT_EQ(b.GetDetailDatabase().GetDetailPrototypes()[0].noiseSpread, 4);
    ASSERT_EQ(b.GetTreeDatabase().GetInstances().size(), 1u);
    const TreeInstance& tree = b.GetTreeDatabase().GetInstances()[0];
    // These fractions are exact in binary, so the floats can be compared for equality.
    EXPECT_EQ(tree.position, Vector3f(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(tree.index, 1);
    // Red first in both orders.
    EXPECT_EQ(tree.color.r, 1);
    EXPECT_EQ(tree.color.a, 4);
    EXPECT_EQ(tree.lightmapColor.r, 5);
}
} // namespace

TEST_F(TerrainDataTest, RoundTripsInBothByteOrders)
{
    TerrainData* source = NewData(65);
    FillParts(*source);

    TerrainData* native = NewData();
    const ByteVector bytes = WriteObject(*source);
    // The count of bytes read must match the size, so a field that is skipped or read twice shows
    // even where the values agree.
    EXPECT_EQ(ReadObject(*native, bytes), bytes.size());
    ExpectSameParts(*source, *native);

    ByteVector swapped(kMemTempAlloc);
    {
        MemoryCacheWriter memory(swapped);
        StreamedBinaryWrite<true> write(kReadWriteFromSerializedFile);
        write.GetCache().Open(&memory);
        source->Transfer(write);
        // Finished before the bytes are read back, since a cached writer can hold data until then.
        ASSERT_TRUE(write.GetCache().FinishWriting());
    }
    TerrainData* other = NewData();
    EXPECT_EQ(ReadObjectSwapped(*other, swapped), swapped.size());
    ExpectSameParts(*source, *other);
}

TEST_F(TerrainDataTest, TheTypeTreeMarksTheThreePartsAndTheColourWords)
{
    TerrainData* data = NewData();
    TypeTree tree;
    BuildObjectTypeTree(*data, tree);
    EXPECT_EQ(tree.m_Name, "Base");
    EXPECT_EQ(tree.m_Type, "TerrainData");
    for (const char* part : {"m_SplatDatabase", "m_DetailDatabase", "m_Heightmap"})
    {
        const TypeTree* node = tree.FindChild(part);
        ASSERT_NE(node, nullptr) << part;
        // Masked, because the node may carry other flags as well.
        EXPECT_EQ(node->m_MetaFlag & kMetaFlagHidden, kMetaFlagHidden) << part;
    }
    const TypeTree* details = tree.FindChild("m_DetailDatabase");
    EXPECT_NE(details->FindChild("WavingGrassTint"), nullptr);
    // The last child of an Array node describes one element. The trees are stored under the detail
    // database and not as a part of their own.
    const TypeTree* tree0 = details->FindChild("m_TreeInstances")->FindChild("Array")->LastChild();
    ASSERT_NE(tree0, nullptr);
    EXPECT_EQ(tree0->m_Name, "data");
    const TypeTree* color = tree0->FindChild("color");
    EXPECT_EQ(color->m_Version, 2);
    EXPECT_EQ(color->FindChild("rgba")->m_MetaFlag & kMetaFlagHidden, kMetaFlagHidden);
    const TypeTree* detail = details->FindChild("m_DetailPrototypes")->FindChild("Array")->LastChild();
    EXPECT_EQ(detail->m_Version, 2);
}

TEST_F(TerrainDataTest, AnOldDetailPrototypeDrawsItsPrototypesMeshExactlyWhereItResolves)
{
    TerrainData* source = NewData();
    GameObject* grass = Make("Grass", Vector3f(0, 0, 0));
    // The first prototype points to a live object, the second to an ID that names nothing.
    DetailPrototype withMesh, without;
    withMesh.prototype = grass;
    without.prototype = PPtr<GameObject>::FromInstanceID(-987654);
    source->GetDetailDatabase().GetDetailPrototypes() = {withMesh, without};
    // Instance IDs stored as they are: no file to name them by.
    const ByteVector bytes = WriteObject(*source, 0);
    TypeTree tree;
    // Records the layout of the object as a type tree, which the safe reader needs to find its way
    // through the bytes.
    ProxyTransfer proxy(tree, 0, source, 0);
    source->TransferWithProxyTransfer(proxy);

    // Reads the same bytes under a tree that claims the given version for the elements of the
    // prototype list. The tree is copied in each call, so a version set in one does not carry over
    // to the next, and the prototypes are returned by value.
    auto read = [&](int version) {
        TypeTree stored = tree;
        stored.FindChild("m_DetailDatabase")->FindChild("m_DetailPrototypes")->FindChild("Array")->children.back().m_Version =
            version;
        TerrainData* data = NewData();
        MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
        SafeBinaryRead reader;
        reader.Start(stored, 0, bytes.size(), 0).Open(&memory, 0, bytes.size());
        data->TransferWithSafeBinaryRead(reader);
        reader.GetCache().Finish();
        return data->GetDetailDatabase().GetDetailPrototypes();
    };
    const std::vector<DetailPrototype> old = read(1);
    ASSERT_EQ(old.size(), 2u);
    // For version 1 the flag is worked out from the prototype: 1 where it resolves and 0 where it
    // does not. Version 2 keeps the flag as stored, so the same live prototype reads back 0.
    EXPECT_EQ(old[0].usePrototypeMesh, 1);
    EXPECT_EQ(old[1].usePrototypeMesh, 0);
    const std::vector<DetailPrototype> current = read(2);
    EXPECT_EQ(current[0].usePrototypeMesh, 0);
}
