// The navigation manager and the settings managers: the crowd that a level's
// mesh brings, paused frames, the registries, NavMeshSettings and the layers.

#include "Tests/Navigation/NavigationObjectSupport.h"

#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"

using namespace navtest;

namespace
{
// Both fixtures add nothing to their base; they exist because TEST_F takes the suite's name from
// the fixture class.
class NavMeshManagerTest : public NavigationObjectTest
{
};

class NavMeshLayersTest : public NavigationObjectTest
{
};

// An ordinary agent for the tests that need one to move or to hold a filter. The braces zero the
// fields that are not set here.
CrowdAgentParams Walker()
{
    CrowdAgentParams params{};
    params.radius = 0.3f;
    params.height = 2.0f;
    params.maxAcceleration = 8.0f;
    params.maxSpeed = 3.5f;
    params.avoidancePriority = 50;
    params.updateFlags = kCrowdObstacleAvoidance | kCrowdAutoBraking;
    params.avoidanceType = 4;
    params.walkableMask = 0xFFFFFFFFu;
    return params;
}

// The least an element needs for NavMeshRegistry: a place for its own position. Keeping the index
// in the element lets the registry find it without a search, and -1 means that it is not
// registered.
struct RegistryEntry
{
    int index = -1;
    int GetRegistryIndex() const { return index; }
    void SetRegistryIndex(int i) { index = i; }
};

// The layers as a file stores them, with names of its own.
struct StoredLayers
{
    NavMeshLayerData layers[NavMeshLayers::kLayerCount];
    // The type name is that of the real class, so the bytes written from this struct can be read
    // into a NavMeshLayers.
    static const char* GetTypeString() { return "NavMeshLayers"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        char name[32];
        for (int area = 0; area < NavMeshLayers::kLayerCount; ++area)
        {
            // The first three layers and the rest have separate numbering, so area 7 is stored as
            // "User Layer 4". These keys have to match the ones the type tree test expects.
            if (area < 3)
                std::snprintf(name, sizeof(name), "Built-in Layer %d", area);
            else
                std::snprintf(name, sizeof(name), "User Layer %d", area - 3);
            transfer.Transfer(layers[area], name);
        }
    }
};
} // namespace

TEST_F(NavMeshManagerTest, AMeshWithATileInSlotZeroMakesTheCrowd)
{
    NavMeshManager& manager = *GetNavMeshManager();
    EXPECT_EQ(manager.GetCrowd(), nullptr);
    EXPECT_EQ(manager.GetNavMeshQuery(), nullptr);
    manager.Update();  // nothing to do, at once

    NavMesh* first = NewNavMesh(WriteSet(RampLevel()));
    manager.SetNavMesh(first->GetTiledNavMesh(), first->GetHeightProvider());
    CrowdManager* crowd = manager.GetCrowd();
    ASSERT_NE(crowd, nullptr);
    EXPECT_EQ(crowd->GetAgentCapacity(), 4);
    EXPECT_EQ(crowd->GetMaxPathIterations(), 100);
    // The largest radius is tile 0's walkable radius (0.5) × 10.
    EXPECT_FLOAT_EQ(crowd->GetQueryExtents()[0], 10.0f);
    // Both extents follow from the largest radius of 5: twice it sideways gives 10, and one and a
    // half times it in height gives 7.5.
    EXPECT_FLOAT_EQ(crowd->GetQueryExtents()[1], 7.5f);
    EXPECT_EQ(manager.GetNavMesh(), first->GetTiledNavMesh());
    // The manager hands out the crowd's own query and not a second one, so it comes and goes with
    // the crowd.
    EXPECT_EQ(manager.GetNavMeshQuery(), crowd->GetNavMeshQuery());
    const ObstacleAvoidanceParams base = ObstacleAvoidanceParams::Defaults();
    // Divisions, rings and depth for each of the five avoidance sets. The loop also checks two
    // fields that must keep their defaults in all of them.
    const int samples[5][3] = {{7, 3, 3}, {5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    for (int set = 0; set < 5; ++set)
    {
        const ObstacleAvoidanceParams& params = crowd->GetObstacleAvoidanceParams(set);
        EXPECT_EQ(params.divisions, samples[set][0]) << set;
        EXPECT_EQ(params.rings, samples[set][1]) << set;
        EXPECT_EQ(params.depth, samples[set][2]) << set;
        EXPECT_EQ(params.velocityBias, base.velocityBias);
        EXPECT_EQ(params.horizonTime, base.horizonTime);
    }

    // The next level's mesh: the same crowd, on it.
    NavMesh* second = NewNavMesh(WriteSet(SetOf(4.0f, {SquareTile(0, 0, 4.0f, 2)})));
    manager.SetNavMesh(second->GetTiledNavMesh(), nullptr);
    // The same pointer, so whoever holds the crowd across a change of mesh keeps a valid one.
    EXPECT_EQ(manager.GetCrowd(), crowd);
    EXPECT_EQ(manager.GetNavMesh(), second->GetTiledNavMesh());
    // Another asset going leaves it alone; its own mesh going takes the crowd along first.
    DestroyOneObject(first);
    EXPECT_EQ(manager.GetCrowd(), crowd);
    DestroyOneObject(second);
    EXPECT_EQ(manager.GetCrowd(), nullptr);

    // No mesh: no crowd, and an update that does nothing.
    manager.SetNavMesh(nullptr, nullptr);
    EXPECT_EQ(manager.GetCrowd(), nullptr);
    manager.Update();
}

TEST_F(NavMeshManagerTest, APausedFrameMovesNobody)
{
    NavMesh* asset = NewNavMesh(WriteSet(RampLevel()));
    NavMeshManager& manager = *GetNavMeshManager();
    manager.SetNavMesh(asset->GetTiledNavMesh(), asset->GetHeightProvider());
    CrowdManager& crowd = *manager.GetCrowd();
    int agent = -1;
    const float start[3] = {1, 0, 1}, target[3] = {5, 0, 3};
    ASSERT_TRUE(crowd.AddAgent(agent, start, Walker()));
    PolyRef ref;
    float nearest[3];
    // The move request needs a polygon and a point on it, so the target is first snapped to the
    // mesh within the crowd's own search extents.
    crowd.GetNavMeshQuery()->FindNearestPoly(target, crowd.GetQueryExtents(), QueryFilter(), &ref, nearest);
    ASSERT_TRUE(crowd.RequestMoveTarget(agent, ref, nearest));

    // The player loop's navigation hook runs the manager.
    ASSERT_NE(GetPlayerLoopHooks().NavigationUpdate, nullptr);
    // A time scale of 0 gives a delta time of 0, which the assertion below confirms. The hook
    // still runs, but the request stays pending, which shows that the crowd was not advanced.
    time->SetTimeScale(0.0f);
    time->Update();
    ASSERT_EQ(time->GetDeltaTime(), 0.0f);
    GetPlayerLoopHooks().NavigationUpdate();
    EXPECT_EQ(crowd.GetMoveRequestCount(), 1);
    time->SetTimeScale(1.0f);
    // Ten frames at normal speed are enough to take up the request and move the agent from x = 1
    // past 1.2.
    for (int i = 0; i < 10; ++i)
    {
        time->Update();
        GetPlayerLoopHooks().NavigationUpdate();
    }
    EXPECT_EQ(crowd.GetMoveRequestCount(), 0);
    EXPECT_GT(crowd.GetAgent(agent)->npos[0], 1.2f);
    // The crowd reference above is dead after this, as the manager drops its crowd along with the
    // mesh.
    DestroyOneObject(asset);
    EXPECT_EQ(manager.GetCrowd(), nullptr);
}

TEST(NavMeshRegistry, RemovingAnyEntryKeepsEveryIndexItsPosition)
{
    RegistryEntry entries[5];
    NavMeshRegistry<RegistryEntry> registry;
    for (RegistryEntry& entry : entries)
        registry.Add(entry);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entries[i].index, i);
    registry.Remove(entries[1]);
    registry.Remove(entries[1]);  // no longer there: nothing happens
    EXPECT_EQ(entries[1].index, -1);
    ASSERT_EQ(registry.size(), 4u);
    // The last entry fills the hole: 0 1 2 3 4 becomes 0 4 2 3, so entry 4 must now know its
    // position as 1.
    EXPECT_EQ(&registry[1], &entries[4]);
    // Going on from 0 4 2 3, removing 3 leaves 0 4 2 and removing 2 leaves 0 4; both were last, so
    // nothing else moves.
    registry.Remove(entries[3]);
    registry.Remove(entries[2]);
    ASSERT_EQ(registry.size(), 2u);
    for (size_t i = 0; i < registry.size(); ++i)
        EXPECT_EQ(registry[i].index, int(i));
    // Entry 4 moves to the front here. The removal after it works only if its stored index was
    // updated again.
    registry.Remove(entries[0]);
    registry.Remove(entries[4]);
    EXPECT_TRUE(registry.empty());
}

TEST_F(NavMeshManagerTest, TheLevelsSettingsHandTheirMeshToTheManager)
{
    NavMesh* asset = NewNavMesh(WriteSet(RampLevel()));
    NavMeshSettings* settings = NewObject<NavMeshSettings>();
    // The settings are found through their manager slot, so GetNavMeshSettings depends on this
    // step.
    SetManagerInSlot(kManagerSlotNavMeshSettings, settings);
    ASSERT_EQ(GetNavMeshSettings(), settings);
    NavMeshManager& manager = *GetNavMeshManager();

    // The mesh is set first because FinishLoading is the step after which the manager is expected
    // to have it.
    settings->SetNavMesh(asset);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    ASSERT_NE(manager.GetCrowd(), nullptr);
    EXPECT_EQ(manager.GetNavMesh(), asset->GetTiledNavMesh());
    EXPECT_EQ(settings->GetTiledNavMesh(), asset->GetTiledNavMesh());
    // The asset finishes loading after the level's managers: the crowd stays on it.
    CrowdManager* crowd = manager.GetCrowd();
    asset->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_EQ(manager.GetCrowd(), crowd);
    EXPECT_EQ(manager.GetNavMesh(), asset->GetTiledNavMesh());
    // The ramp level has no stored connection to bind.
    EXPECT_FALSE(settings->BindOffMeshConnection(1, 5));
    // Masked, because with a mesh present the failure may carry further detail bits. Without a
    // mesh, below, the status must be the bare failure.
    EXPECT_EQ(settings->SetOffMeshConnectionActivated(1, false) & NavStatusFailure, NavStatusFailure);

    // A level without a mesh: no crowd, and nothing to reach through the settings.
    settings->SetNavMesh(nullptr);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_EQ(manager.GetCrowd(), nullptr);
    EXPECT_EQ(settings->GetTiledNavMesh(), nullptr);
    EXPECT_FALSE(settings->BindOffMeshConnection(1, 5));
    EXPECT_EQ(settings->SetOffMeshConnectionActivated(1, true), NavStatusFailure);

    // The crowd goes with the settings.
    settings->SetNavMesh(asset);
    settings->FinishLoading(kDefaultAwakeFromLoad);
    ASSERT_NE(manager.GetCrowd(), nullptr);
    // The asset is still alive here, so it is the settings going that removes the crowd.
    DestroyOneObject(settings);
    EXPECT_EQ(manager.GetCrowd(), nullptr);
    EXPECT_EQ(GetNavMeshSettings(), nullptr);
    DestroyOneObject(asset);
}

TEST_F(NavMeshLayersTest, DefaultsNamesAndTheirStoredForm)
{
    // Three rows for the built-in layers and a fourth that stands for each layer from 3 on. In
    // editType, bit 1 frees the name for editing and bit 2 the cost: "Default" with 2 has a fixed
    // name and an open cost, and a user layer with 3 has both open.
    struct Default
    {
        const char* name;
        float cost;
        int editType;
    } defaults[] = {{"Default", 1.0f, 2}, {"Not Walkable", 1.0f, 0}, {"Jump", 2.0f, 2}, {"", 1.0f, 3}};
    for (int area = 0; area < NavMeshLayers::kLayerCount; ++area)
    {
        const Default& d = defaults[area < 3 ? area : 3];
        EXPECT_EQ(layers->GetLayer(area).name, d.name) << area;
        EXPECT_EQ(layers->GetLayerCost(area), d.cost) << area;
        EXPECT_EQ(layers->GetLayer(area).editType, d.editType) << area;
    }
    EXPECT_EQ(layers->GetNavMeshLayerFromName("Jump"), 2);
    // The lookup is case-sensitive, and an unknown name gives -1.
    EXPECT_EQ(layers->GetNavMeshLayerFromName("jump"), -1);
    EXPECT_EQ(layers->GetNavMeshLayerFromName("Not Walkable"), 1);

    TypeTree tree;
    BuildObjectTypeTree(*layers, tree);
    ASSERT_EQ(tree.children.size(), size_t(NavMeshLayers::kLayerCount));
    int area = 0;
    for (const TypeTree& entry : tree.children)
    {
        const std::string name = area < 3 ? "Built-in Layer " + std::to_string(area)
                                          : "User Layer " + std::to_string(area - 3);
        EXPECT_EQ(entry.m_Name, name.c_str());
        EXPECT_EQ(entry.m_Type, "NavMeshLayerData");
        ASSERT_EQ(entry.children.size(), 3u);
        const int edit = defaults[area < 3 ? area : 3].editType;
        auto field = entry.children.begin();
        EXPECT_EQ(field->m_Name, "name");
        EXPECT_EQ(field->m_Type, "string");
        // The flag marks a field as locked, so it is set when the edit bit is clear. For "Jump",
        // with 2, the name carries it and the cost does not.
        EXPECT_EQ(field->m_MetaFlag & kMetaFlagClassBit4, (edit & 1) ? 0u : kMetaFlagClassBit4) << area;
        ++field;
        EXPECT_EQ(field->m_Name, "cost");
        EXPECT_EQ(field->m_MetaFlag & kMetaFlagClassBit4, (edit & 2) ? 0u : kMetaFlagClassBit4) << area;
        ++field;
        EXPECT_EQ(field->m_Name, "editType");
        // Both bits are expected on editType whatever the layer, unlike the two fields before it.
        EXPECT_EQ(field->m_MetaFlag & 0x11u, 0x11u);
        ++area;
    }

    // Names are data: a file's own are kept.
    StoredLayers stored;
    stored.layers[0].name = "Ground";
    stored.layers[7].name = "Water";
    stored.layers[7].cost = 5.0f;
    ByteVector bytes = WriteValue(stored);
    ReadObject(*layers, bytes);
    EXPECT_EQ(layers->GetNavMeshLayerFromName("Ground"), 0);
    EXPECT_EQ(layers->GetNavMeshLayerFromName("Water"), 7);
    // The built-in name is gone, so reading replaced the names and did not add to them.
    EXPECT_EQ(layers->GetNavMeshLayerFromName("Default"), -1);
    EXPECT_EQ(layers->GetLayerCost(7), 5.0f);
}

TEST_F(NavMeshLayersTest, CostsOutsideTheLayersAreRefusedAndNewOnesReachTheCrowd)
{
    // Just past the end, just before the start, far out, and the lowest int. The last is written
    // as a subtraction because 2147483648 does not fit an int.
    for (int area : {32, -1, 1000, -2147483647 - 1})
    {
        // Emptied before each call, so the count of 1 belongs to that call alone: the write and
        // the read must each log once.
        CapturedLog().clear();
        layers->SetLayerCost(area, 9.0f);
        EXPECT_EQ(CountLogEntries(LogType_Error, "Index out of bounds"), 1) << area;
        CapturedLog().clear();
        EXPECT_EQ(layers->GetLayerCost(area), 0.0f);
        EXPECT_EQ(CountLogEntries(LogType_Error, "Index out of bounds"), 1) << area;
    }
    // No layer may hold the refused 9, which rules out a bad index being clamped or wrapped onto a
    // valid one.
    for (int area = 0; area < NavMeshLayers::kLayerCount; ++area)
        EXPECT_NE(layers->GetLayerCost(area), 9.0f);

    NavMesh* asset = NewNavMesh(WriteSet(RampLevel()));
    GetNavMeshManager()->SetNavMesh(asset->GetTiledNavMesh(), nullptr);
    CrowdManager& crowd = *GetNavMeshManager()->GetCrowd();
    int a = -1, b = -1;
    const float pa[3] = {1, 0, 1}, pb[3] = {3, 0, 3};
    // The agents join before the cost changes, so the new value has to be pushed into filters that
    // already exist, and into those of both agents.
    ASSERT_TRUE(crowd.AddAgent(a, pa, Walker()));
    ASSERT_TRUE(crowd.AddAgent(b, pb, Walker()));
    layers->SetLayerCost(3, 4.5f);
    EXPECT_EQ(layers->GetLayerCost(3), 4.5f);
    EXPECT_EQ(crowd.GetAgentFilter(a)->GetAreaCost(3), 4.5f);
    EXPECT_EQ(crowd.GetAgentFilter(b)->GetAreaCost(3), 4.5f);
    DestroyOneObject(asset);
}
