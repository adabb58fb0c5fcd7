// The OffMeshLink component over the level's mesh: its run-time link follows
// its activation, area and (with auto-update) its transforms, and the
// navigation manager keeps it in its registry while it owns one.

#include "Tests/Navigation/NavigationObjectSupport.h"

#include "Runtime/Navigation/Components/OffMeshLink.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

using namespace navtest;

namespace
{
class OffMeshLinkTest : public NavigationObjectTest
{
protected:
    void SetUp() override
    {
        NavigationObjectTest::SetUp();
        // Two floors 2 apart: x 0..4 and 6..10, z 0..4.
        asset = NewNavMesh(WriteSet(SetOf(10.0f, {MapTile({"####  ####", "####  ####", "####  ####", "####  ####"})})));
        settings = NewObject<NavMeshSettings>();
        SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
        settings->SetNavMesh(asset);
        settings->FinishLoading(kDefaultAwakeFromLoad);
        ASSERT_NE(GetNavMeshManager()->GetCrowd(), nullptr);
        mesh = asset->GetTiledNavMesh();

        start = NewGameObject("Ledge");
        AddComponent<Transform>(*start)->SetPosition(Vector3f(3.5f, 0, 2));
        end = NewGameObject("Landing");
        AddComponent<Transform>(*end)->SetPosition(Vector3f(6.5f, 0, 2));
        holder = NewGameObject("Jump", false);
        AddComponent<Transform>(*holder);
        link = AddComponent<OffMeshLink>(*holder);
        link->SetStartTransform(&start->GetTransform());
        link->SetEndTransform(&end->GetTransform());
        link->SetNavMeshLayer(2);
        link->FinishLoading(kDefaultAwakeFromLoad);
    }
    void TearDown() override
    {
        DestroyOneObject(link);
        for (GameObject* gameObject : {holder, start, end})
        {
            DestroyOneObject(gameObject->GetTransformPtr());
            DestroyOneObject(gameObject);
        }
        DestroyOneObject(settings);
        DestroyOneObject(asset);
        NavigationObjectTest::TearDown();
    }

    size_t Registered() const { return GetNavMeshManager()->GetOffMeshLinks().size(); }

    NavMesh* asset = nullptr;
    NavMeshSettings* settings = nullptr;
    TiledNavMesh* mesh = nullptr;
    GameObject* start = nullptr;
    GameObject* end = nullptr;
    GameObject* holder = nullptr;
    OffMeshLink* link = nullptr;
};
} // namespace

TEST_F(OffMeshLinkTest, ARuntimeLinkFollowsActivationAndArea)
{
    // Not before its game object is active.
    EXPECT_EQ(link->GetRuntimeLinkRef(), 0u);
    holder->Activate();
    const PolyRef first = link->GetRuntimeLinkRef();
    ASSERT_NE(first, 0u);
    ASSERT_NE(mesh->GetDynamicOffMeshLink(first), nullptr);
    EXPECT_EQ(mesh->GetDynamicOffMeshLink(first)->userId, std::uint32_t(link->GetInstanceID()));
    EXPECT_EQ(Registered(), 1u);
    EXPECT_FALSE(link->GetOccupied());

    // Deactivated: off the mesh and out of the manager; activated again: both back.
    link->SetActivated(false);
    EXPECT_EQ(link->GetRuntimeLinkRef(), 0u);
    EXPECT_EQ(mesh->GetDynamicOffMeshLink(first), nullptr);
    EXPECT_EQ(Registered(), 0u);
    link->SetActivated(true);
    ASSERT_NE(link->GetRuntimeLinkRef(), 0u);
    EXPECT_EQ(Registered(), 1u);

    // "Not Walkable" and areas past 31 make no link; a walkable one does again.
    for (std::uint32_t area : {1u, 32u, 4000000000u})
    {
        link->SetNavMeshLayer(area);
        EXPECT_EQ(link->GetRuntimeLinkRef(), 0u) << area;
    }
    link->SetNavMeshLayer(3);
    EXPECT_NE(link->GetRuntimeLinkRef(), 0u);

    // Disabled, it has none, whoever asks for a refresh; enabled again, it has.
    link->SetEnabled(false);
    EXPECT_EQ(link->GetRuntimeLinkRef(), 0u);
    EXPECT_FALSE(link->Refresh());
    link->SetActivated(false);
    link->SetActivated(true);
    GetNavMeshManager()->Update();
    EXPECT_EQ(link->GetRuntimeLinkRef(), 0u);
    link->SetEnabled(true);
    EXPECT_NE(link->GetRuntimeLinkRef(), 0u);

    // Its game object going inactive takes the link away.
    const PolyRef last = link->GetRuntimeLinkRef();
    holder->Deactivate(kNormalDeactivate);
    EXPECT_EQ(link->GetRuntimeLinkRef(), 0u);
    EXPECT_EQ(mesh->GetDynamicOffMeshLink(last), nullptr);
    EXPECT_EQ(Registered(), 0u);
}

TEST_F(OffMeshLinkTest, AutoUpdateRebuildsOnlyWhenAnEndMovesOffItsPlace)
{
    link->SetAutoUpdatePositions(true);
    holder->Activate();
    const PolyRef first = link->GetRuntimeLinkRef();
    ASSERT_NE(first, 0u);
    NavMeshManager& manager = *GetNavMeshManager();

    // Within the attach radius (tile 0's walkable radius, 0.5): the same link.
    end->GetTransform().SetPosition(Vector3f(6.8f, 0, 2));
    manager.Update();
    EXPECT_EQ(link->GetRuntimeLinkRef(), first);
    // Farther: built again where the end is now, also in a paused frame.
    time->SetTimeScale(0.0f);
    time->Update();
    end->GetTransform().SetPosition(Vector3f(8.5f, 0, 3));
    manager.Update();
    const PolyRef moved = link->GetRuntimeLinkRef();
    ASSERT_NE(moved, 0u);
    const DynamicOffMeshLink* record = mesh->GetDynamicOffMeshLink(moved);
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->end[0], 8.5f);
    EXPECT_FLOAT_EQ(record->end[2], 3.0f);
    if (moved != first)
    {
        EXPECT_EQ(mesh->GetDynamicOffMeshLink(first), nullptr);
    }

    // Without auto-update a move changes nothing until UpdatePositions.
    link->SetAutoUpdatePositions(false);
    end->GetTransform().SetPosition(Vector3f(9.5f, 0, 1));
    manager.Update();
    EXPECT_FLOAT_EQ(mesh->GetDynamicOffMeshLink(link->GetRuntimeLinkRef())->end[0], 8.5f);
    EXPECT_TRUE(link->Refresh());
    EXPECT_FLOAT_EQ(mesh->GetDynamicOffMeshLink(link->GetRuntimeLinkRef())->end[0], 9.5f);
}

TEST_F(OffMeshLinkTest, ANewMeshDropsTheLinkAndTheNextRefreshBuildsItThere)
{
    holder->Activate();
    ASSERT_NE(link->GetRuntimeLinkRef(), 0u);
    NavMesh* next = NewNavMesh(WriteSet(SetOf(10.0f, {MapTile({"##########", "##########"})})));
    settings->SetNavMesh(next);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_EQ(link->GetRuntimeLinkRef(), 0u);
    EXPECT_TRUE(link->IsDirty());
    GetNavMeshManager()->Update();
    const PolyRef ref = link->GetRuntimeLinkRef();
    ASSERT_NE(ref, 0u);
    EXPECT_NE(next->GetTiledNavMesh()->GetDynamicOffMeshLink(ref), nullptr);
    DestroyOneObject(next);
    EXPECT_EQ(link->GetRuntimeLinkRef(), 0u);
}

TEST_F(OffMeshLinkTest, ABakedLinkSteersItsStoredConnection)
{
    NavMeshTileDescription tile = SquareTile(0, 0, 10.0f, 2);
    NavMeshOffMeshConnectionDescription connection;
    connection.start = Vector3f(2, 0, 2);
    connection.end = Vector3f(8, 0, 8);
    connection.area = 2;
    tile.offMeshConnections.push_back(connection);
    NavMesh* baked = NewNavMesh(WriteSet(SetOf(10.0f, {tile})));
    settings->SetNavMesh(baked);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    TiledNavMesh& bakedMesh = *baked->GetTiledNavMesh();
    const PolyRef ref = bakedMesh.GetOffMeshConnectionRef(0, 0);
    ASSERT_NE(ref, 0u);

    GameObject* door = NewGameObject("Door", false);
    AddComponent<Transform>(*door);
    OffMeshLink* stored = AddComponent<OffMeshLink>(*door);
    stored->SetStoredPolyRef(ref);
    stored->SetActivated(false);
    stored->SetCostOverride(4.0f);
    stored->FinishLoading(kDefaultAwakeFromLoad);
    // Bound to its connection, which takes its activation; no run-time link, no registry.
    std::uint32_t userId = 0;
    int linkType = 0, activated = -1;
    ASSERT_TRUE(bakedMesh.GetOffMeshLinkInfo(ref, &userId, &linkType, &activated));
    EXPECT_EQ(userId, std::uint32_t(stored->GetInstanceID()));
    EXPECT_EQ(activated, 0);
    EXPECT_EQ(stored->GetConnectionRef(), ref);
    door->Activate();
    EXPECT_EQ(stored->GetRuntimeLinkRef(), 0u);
    EXPECT_EQ(stored->GetRegistryIndex(), -1);

    stored->SetActivated(true);
    ASSERT_TRUE(bakedMesh.GetOffMeshLinkInfo(ref, &userId, &linkType, &activated));
    EXPECT_EQ(activated, 1);
    // Switched off behind its back, the connection gets the stored activation
    // again when the component is disabled.
    bakedMesh.ActivateOffMeshConnection(ref, false);
    stored->SetEnabled(false);
    ASSERT_TRUE(bakedMesh.GetOffMeshLinkInfo(ref, &userId, &linkType, &activated));
    EXPECT_EQ(activated, 1);

    DestroyOneObject(stored);
    DestroyOneObject(door->GetTransformPtr());
    DestroyOneObject(door);
    settings->SetNavMesh(asset);
    DestroyOneObject(baked);
}
