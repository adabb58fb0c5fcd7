// The NavMesh asset: building from its blob, its height provider over
// terrain, triangulation and its stored form in both byte orders.

#include "Tests/Navigation/NavigationObjectSupport.h"

#include "Runtime/CoreServices/Modules/TerrainInterface.h"
#include "Runtime/Navigation/Assets/NavMeshHeightProvider.h"
#include "Runtime/Navigation/Assets/NavMeshHit.h"
#include "Runtime/Navigation/Assets/NavMeshPath.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshSwap.h"

#include <cstring>

using namespace navtest;

namespace
{
// Builds NavMesh assets from blobs written out of tile descriptions, then checks what they offer:
// the tiled mesh, the query, the height provider, the triangulation and the stored form. An asset
// gets its blob and its heightmaps first and is created or finished loading afterwards, because
// the build reads both. Two things are shared beyond the asset: the captured log, which keeps
// growing within a test until it is cleared, and the registered terrain interface, which
// FlatTerrain sets and clears. The tests destroy the objects they make by hand.
class NavMeshAssetTest : public NavigationObjectTest
{
};

// A terrain of one height over x and z in [0, size): what the terrain module will answer.
class FlatTerrain : public TerrainInterface
{
public:
    // Registers itself as the terrain interface, so declaring one in a scope is enough to give the
    // provider a terrain. Keep one alive at a time: the destructor sets the interface to null and
    // does not restore an earlier one.
    FlatTerrain(float height, float size) : m_Height(height), m_Size(size) { SetTerrainInterface(this); }
    ~FlatTerrain() override { SetTerrainInterface(nullptr); }
    // Works relative to the terrain's position and adds that position's y to the height. The range
    // is half open: with size 4 a local x of 0 is inside and 4 is outside. Outside, height stays
    // unwritten and the call returns false.
    bool GetInterpolatedHeight(Object&, const Vector3f& terrainPosition, const Vector3f& point, float& height) override
    {
        ++asked;
        const float x = point.x - terrainPosition.x, z = point.z - terrainPosition.z;
        if (x < 0 || z < 0 || x >= m_Size || z >= m_Size)
            return false;
        height = terrainPosition.y + m_Height;
        return true;
    }
    // Counts the questions before the range check, so points off the terrain count too.
    int asked = 0;

private:
    float m_Height;
    float m_Size;
};

// A set of two entries whose first names no slot (reference 0): slot 0 stays empty.
std::vector<unsigned char> SetWithoutSlotZero()
{
    std::vector<unsigned char> blob =
        WriteSet(SetOf(4.0f, {SquareTile(0, 0, 4.0f, 2), SquareTile(1, 0, 4.0f, 2)}));
    // The first entry starts right after the set header with its reference, so zeroing those bytes
    // unnames the slot and leaves the entry's size and tile data intact.
    const PolyRef none = 0;
    std::memcpy(blob.data() + sizeof(NavMeshSetHeader), &none, sizeof(none));
    return blob;
}

// What a NavMesh of the other byte order stores: its name, the blob written in
// that order, its terrains.
struct StoredNavMesh
{
    // The bytes written from these fields are read back into a real NavMesh, so the transfer names
    // and their order have to match what that asset reads.
    EngineString name = EngineString("Level NavMesh");
    std::vector<unsigned char> blob;
    std::vector<HeightmapData> heightmaps;

    static const char* GetTypeString() { return "NavMesh"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(blob, "m_MeshData");
        transfer.Transfer(heightmaps, "m_Heightmaps");
    }
};

// The settings reduced to their one reference, written in the other byte order and read back into
// a NavMeshSettings.
struct StoredSettings
{
    PPtr<NavMesh> navMesh;
    static const char* GetTypeString() { return "NavMeshSettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(navMesh, "m_NavMesh");
    }
};

} // namespace

TEST_F(NavMeshAssetTest, BlobsThatDoNotLoadAndSetsWithoutTilesBuildNothing)
{
    std::vector<unsigned char> damaged = WriteSet(SetOf(4.0f, {SquareTile(0, 0, 4.0f, 2)}));
    // Inverts the first byte of the set's magic, so the blob is refused at its header although the
    // tile behind it is whole.
    damaged[0] ^= 0xFF;
    NavMesh* broken = NewNavMesh(damaged);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Creating NavMesh failed"), 1);
    EXPECT_EQ(broken->GetTiledNavMesh(), nullptr);
    EXPECT_EQ(broken->GetQuery(), nullptr);
    EXPECT_EQ(broken->GetHeightProvider(), nullptr);

    // Drops the error of the broken blob, so that the empty log below speaks for the next two
    // assets: a set without tiles and an empty blob build nothing, but are no errors.
    CapturedLog().clear();
    NavMesh* empty = NewNavMesh(WriteSet(SetOf(4.0f, {})));
    EXPECT_TRUE(CapturedLog().empty());
    EXPECT_EQ(empty->GetTiledNavMesh(), nullptr);
    EXPECT_EQ(empty->GetQuery(), nullptr);
    NavMesh* none = NewNavMesh({});
    EXPECT_EQ(none->GetQuery(), nullptr);
    EXPECT_TRUE(CapturedLog().empty());

    // Every query answers its empty result without a mesh.
    NavMeshPath path;
    NavMeshHit hit;
    EXPECT_EQ(broken->CalculatePath(path, Vector3f(1, 0, 1), Vector3f(2, 0, 2), QueryFilter()), 0);
    EXPECT_FALSE(broken->SamplePosition(hit, Vector3f(1, 0, 1), 2.0f, QueryFilter()));
    // The failed sample leaves the hit marked as no hit.
    EXPECT_EQ(hit.hit, 0);
    EXPECT_FALSE(broken->Raycast(hit, Vector3f(1, 0, 1), Vector3f(2, 0, 2), QueryFilter()));
    EXPECT_FALSE(broken->FindClosestEdge(hit, Vector3f(1, 0, 1), QueryFilter()));
    DestroyOneObject(broken);
    DestroyOneObject(empty);
    DestroyOneObject(none);
}

TEST_F(NavMeshAssetTest, AnEmptySlotZeroGivesUnitExtentsAndNoCrowd)
{
    NavMesh* asset = NewNavMesh(SetWithoutSlotZero());
    ASSERT_NE(asset->GetQuery(), nullptr);
    // The second entry still loads. Slot 0 can be asked for, but its tile has a null header, which
    // code that reads tile 0 must check before using it.
    EXPECT_EQ(asset->GetTiledNavMesh()->GetTileCount(), 1);
    EXPECT_EQ(asset->GetTiledNavMesh()->GetTile(0)->header, nullptr);
    // The extents fall back to 1 on every axis, since slot 0 has no tile to take them from; the
    // next test shows the extents with a tile there.
    EXPECT_EQ(asset->GetQueryExtents(), Vector3f(1, 1, 1));
    EXPECT_EQ(asset->GetHeightProvider(), nullptr);
    // The manager accepts the mesh and the null provider, yet makes no crowd for them.
    GetNavMeshManager()->SetNavMesh(asset->GetTiledNavMesh(), asset->GetHeightProvider());
    EXPECT_EQ(GetNavMeshManager()->GetCrowd(), nullptr);
    DestroyOneObject(asset);
}

TEST_F(NavMeshAssetTest, AProviderComesWithTerrainOrWithoutDetailHeights)
{
    NavMeshTileDescription detailed = SquareTile(0, 0, 4.0f, 2);
    detailed.walkableClimb = 0.5f;
    NavMeshTileDescription flat = detailed;
    flat.detailHeights = false;
    // A provider is expected when there is a heightmap record or when the tile lacks detail
    // heights. A detailed tile without terrain needs none.
    struct Case
    {
        NavMeshTileDescription tile;
        bool heightmap;
        bool provider;
    } cases[] = {{detailed, false, false}, {detailed, true, true}, {flat, false, true}};
    for (const Case& c : cases)
    {
        NavMesh* asset = NewObject<NavMesh>();
        // Assembled step by step, because the heightmap record has to be in place before Create
        // decides whether to make a provider.
        asset->Reset();
        const std::vector<unsigned char> blob = WriteSet(SetOf(4.0f, {c.tile}));
        asset->SetMeshData(blob.data(), blob.size());
        if (c.heightmap)
            asset->GetHeightmaps().push_back(HeightmapData());
        asset->Create();
        EXPECT_EQ(asset->GetQueryExtents(), Vector3f(0.5f, 2.0f, 0.5f));
        // An assertion, since the block below dereferences the provider when one is wanted.
        ASSERT_EQ(asset->GetHeightProvider() != nullptr, c.provider);
        if (c.provider)
        {
            // The range is the climb with a margin of a twentieth: 0.5 * 1.05 = 0.525.
            EXPECT_FLOAT_EQ(static_cast<const NavMeshHeightProvider*>(asset->GetHeightProvider())->GetVerticalRange(),
                            0.525f);
            // The query must use the asset's own provider, or its heights would differ from those
            // the asset hands out.
            EXPECT_EQ(asset->GetQuery()->GetHeightProvider(), asset->GetHeightProvider());
        }
        DestroyOneObject(asset);
    }
}

TEST_F(NavMeshAssetTest, TheProviderTakesTheNearerHeightAndTheTerrainsOnATie)
{
    NavMeshTileDescription tile = SquareTile(0, 0, 4.0f, 1);
    tile.walkableClimb = 1.0f;  // probes 1.05 above the point
    NavMesh* asset = NewObject<NavMesh>();
    asset->Reset();
    const std::vector<unsigned char> blob = WriteSet(SetOf(4.0f, {tile}));
    asset->SetMeshData(blob.data(), blob.size());
    // A terrain record of an object that exists: the provider resolves it.
    NavMesh* terrainData = NewObject<NavMesh>();
    HeightmapData heightmap;
    heightmap.terrainData = terrainData;
    asset->GetHeightmaps().push_back(heightmap);
    asset->Create();
    const HeightProvider* provider = asset->GetHeightProvider();
    ASSERT_NE(provider, nullptr);
    const NavMeshTile* meshTile = asset->GetTiledNavMesh()->GetTile(0);
    const float p[3] = {2.0f, 0.0f, 2.0f};
    // Starts at a value that no case expects, so a height of 0 below shows that the provider wrote
    // it.
    float h = -1.0f;

    // No terrain module: the detail height alone.
    EXPECT_EQ(provider->GetHeight(meshTile, meshTile->polys, p, &h), NavStatusSuccess);
    EXPECT_FLOAT_EQ(h, 0.0f);
    // Distances from the probe at 1.05, where the detail height 0 is 1.05 away: 0.5 is 0.55 away
    // and wins, 3 is 1.95 away and loses, 2.1 is 1.05 away and wins the tie, -0.5 is 1.55 away and
    // loses.
    struct Case
    {
        float terrain;
        float want;
    } cases[] = {{0.5f, 0.5f}, {3.0f, 0.0f}, {2.1f, 2.1f}, {-0.5f, 0.0f}};
    // The probe stands at 1.05: 0.5 is nearer than the detail's 0, 3 farther,
    // 2.1 as far (a tie, the terrain's), -0.5 farther.
    for (const Case& c : cases)
    {
        // Lives for one pass of the loop, so its destructor has cleared the interface before the
        // next terrain registers.
        FlatTerrain terrain(c.terrain, 4.0f);
        EXPECT_EQ(provider->GetHeight(meshTile, meshTile->polys, p, &h), NavStatusSuccess);
        EXPECT_FLOAT_EQ(h, c.want) << c.terrain;
        // One heightmap record means one question to the terrain for one height.
        EXPECT_EQ(terrain.asked, 1);
    }
    // Off the polygon's triangles and off the terrain: nothing, and the point's own height.
    FlatTerrain terrain(0.5f, 4.0f);
    // 9 lies beyond the 4 units of both the tile and the terrain, and the y of 0.25 differs from
    // both their heights, so the fallback can be told apart.
    const float off[3] = {9.0f, 0.25f, 9.0f};
    EXPECT_EQ(provider->GetHeight(meshTile, meshTile->polys, off, &h), NavStatusFailure);
    EXPECT_FLOAT_EQ(h, 0.25f);
    DestroyOneObject(asset);
    DestroyOneObject(terrainData);
}

TEST_F(NavMeshAssetTest, TriangulateFansEveryPolygonAtItsSurface)
{
    NavMeshTileDescription tile;
    tile.boundsMin = Vector3f(0, 0, 0);
    tile.boundsMax = Vector3f(4, 0, 4);
    NavMeshPolygonDescription hexagon;
    hexagon.vertices = {Vector3f(1, 0, 0), Vector3f(0, 0, 2), Vector3f(1, 0, 4),
                        Vector3f(3, 0, 4), Vector3f(4, 0, 2), Vector3f(3, 0, 0)};
    hexagon.area = 5;
    tile.polygons.push_back(hexagon);
    NavMesh* asset = NewNavMesh(WriteSet(SetOf(4.0f, {tile})));
    dynamic_array<Vector3f> vertices(kMemTempAlloc);
    dynamic_array<std::int32_t> indices(kMemTempAlloc), areas(kMemTempAlloc);
    // A leftover vertex: Triangulate has to clear its outputs, or the count below would be 7.
    vertices.push_back(Vector3f(9, 9, 9));
    asset->Triangulate(vertices, indices, areas);
    ASSERT_EQ(vertices.size(), 6u);
    // A polygon of n vertices gives n - 2 triangles that share its first vertex, so the six here
    // give four. The areas are stored per triangle, hence four times 5.
    EXPECT_EQ(std::vector<std::int32_t>(indices.begin(), indices.end()),
              (std::vector<std::int32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
    EXPECT_EQ(std::vector<std::int32_t>(areas.begin(), areas.end()), (std::vector<std::int32_t>{5, 5, 5, 5}));

    // On a ramp each vertex takes the surface's height, polygon by polygon.
    NavMesh* level = NewNavMesh(WriteSet(RampLevel()));
    level->Triangulate(vertices, indices, areas);
    // Eleven quads of four vertices and two triangles. Vertices are not shared between polygons,
    // so neighbours repeat theirs.
    EXPECT_EQ(vertices.size(), 4u * 11u);
    EXPECT_EQ(areas.size(), 2u * 11u);
    bool sawTop = false;
    for (const Vector3f& v : vertices)
    {
        // The expected profile: 0 up to x = 6, rising to 1 at x = 8, level until just before 12,
        // then 0 again. At x = 7 it gives (7 - 6) / 2 = 0.5.
        const float want = v.x <= 6 || v.x >= 12 ? 0.0f : (v.x >= 8 ? 1.0f : (v.x - 6) / 2);
        EXPECT_NEAR(v.y, want, 1e-4f) << v.x;
        sawTop = sawTop || v.y == 1.0f;
    }
    // Guards the loop against passing on low vertices alone.
    EXPECT_TRUE(sawTop);
    NavMesh* none = NewNavMesh({});
    // The arrays still hold the ramp, so this also shows that an asset without a mesh empties
    // them.
    none->Triangulate(vertices, indices, areas);
    EXPECT_TRUE(vertices.empty() && indices.empty() && areas.empty());
    DestroyOneObject(asset);
    DestroyOneObject(level);
    DestroyOneObject(none);
}

TEST_F(NavMeshAssetTest, StoredMeshesOfEitherByteOrderBuild)
{
    const NavMeshTileSetDescription set = SetOf(4.0f, {SquareTile(0, 0, 4.0f, 2), SquareTile(1, 0, 4.0f, 2)});
    NavMesh* native = NewNavMesh(WriteSet(set));
    HeightmapData heightmap;
    // Three different components, so that mixed up or unconverted ones would show.
    heightmap.position = Vector3f(1, 2, 3);
    native->GetHeightmaps().push_back(heightmap);
    native->SetName("Level NavMesh");
    const ByteVector bytes = WriteObject(*native);

    NavMesh* read = NewObject<NavMesh>();
    ReadObject(*read, bytes);
    read->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_STREQ(read->GetName(), "Level NavMesh");
    EXPECT_EQ(read->GetMeshData().size(), native->GetMeshData().size());
    ASSERT_EQ(read->GetHeightmaps().size(), 1u);
    EXPECT_EQ(read->GetHeightmaps()[0].position, Vector3f(1, 2, 3));
    ASSERT_NE(read->GetTiledNavMesh(), nullptr);
    EXPECT_EQ(read->GetTiledNavMesh()->GetTileCount(), 2);

    // Stored for the other byte order, blob included: converted while read.
    StoredNavMesh stored;
    // The blob is a byte array with a byte order of its own, so it is written big as well;
    // swapping the fields around it would not convert the integers inside.
    stored.blob = WriteSet(set, NavMeshByteOrder::Big);
    stored.heightmaps.push_back(heightmap);
    NavMesh* swapped = NewObject<NavMesh>();
    ReadObjectSwapped(*swapped, WriteValueSwapped(stored));
    swapped->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_TRUE(CapturedLog().empty());
    // Converting must give the native blob byte for byte, not just one that loads.
    EXPECT_EQ(std::vector<std::uint8_t>(swapped->GetMeshData().begin(), swapped->GetMeshData().end()),
              std::vector<std::uint8_t>(native->GetMeshData().begin(), native->GetMeshData().end()));
    EXPECT_EQ(swapped->GetHeightmaps()[0].position, Vector3f(1, 2, 3));
    ASSERT_NE(swapped->GetTiledNavMesh(), nullptr);

    // A damaged one says so, and then that it did not build.
    stored.blob.resize(stored.blob.size() - 3);
    NavMesh* damaged = NewObject<NavMesh>();
    ReadObjectSwapped(*damaged, WriteValueSwapped(stored));
    damaged->FinishLoading(kDefaultAwakeFromLoad);
    // Two entries and no more, which relies on the log having been empty after the previous read.
    ASSERT_EQ(CapturedLog().size(), 2u);
    // Searching backwards from position 0 matches at the start or not at all, so this is a prefix
    // test and more text may follow.
    EXPECT_EQ(CapturedLog()[0].text.rfind("!dtNavMeshSetSwapEndian (&data[0], data.size ())\n", 0), 0u);
    EXPECT_EQ(CapturedLog()[1].text.rfind("Creating NavMesh failed\n", 0), 0u);
    EXPECT_EQ(damaged->GetTiledNavMesh(), nullptr);

    // The settings' reference travels both ways too.
    NavMeshSettings* settings = NewObject<NavMeshSettings>();
    settings->SetNavMesh(native);
    NavMeshSettings* copy = NewObject<NavMeshSettings>();
    ReadObject(*copy, WriteObject(*settings, kNoTransferInstructionFlags), kNoTransferInstructionFlags);
    EXPECT_EQ(copy->GetNavMesh(), native);
    StoredSettings storedSettings;
    // The copy still refers to the native mesh, so finding the swapped one afterwards proves that
    // this read replaced it.
    storedSettings.navMesh = swapped;
    ReadObjectSwapped(*copy, WriteValueSwapped(storedSettings, kNoTransferInstructionFlags),
                      kNoTransferInstructionFlags);
    EXPECT_EQ(copy->GetNavMesh(), swapped);
    DestroyOneObject(copy);
    DestroyOneObject(settings);
    DestroyOneObject(native);
    DestroyOneObject(read);
    DestroyOneObject(swapped);
    DestroyOneObject(damaged);
}
