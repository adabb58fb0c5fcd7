// Levels of detail (the registry's masks, groups claiming renderers), the
// scene filter, and the occlusion glue against a small fake runtime.

#include "Runtime/CoreServices/Memory/StackOrTempBlock.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/OcclusionCulling/OcclusionModule.h"
#include "Runtime/RenderingCore/LODGroup.h"
#include "Runtime/RenderingCore/LevelOfDetailRegistry.h"
#include "Runtime/RenderingCore/OcclusionPortal.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/Settings/SceneSettings.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"
#include "Tests/Rendering/RenderingTestSupport.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tools/DataBuilder/Occlusion/OcclusionBaker.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Level end distances (1.6667, 3.3333 and 10 for a world size of 1) are
// reached where the camera's distance times the screen factor meets them: an
// orthographic camera's factor is twice its size, so the size sets the distance.
LODParameters OrthographicAt(float distance)
{
    LODParameters parameters;
    parameters.isOrthographic = true;
    // The halved distance is doubled again by the screen factor, and both steps are exact in
    // floating point, so a test can ask for the very value stored as a level's end.
    // OrthographicAt(5.0f) gives size 2.5 and factor 5, which lies between 3.3333 and 10 and so
    // picks the third level.
    parameters.orthographicSize = distance * 0.5f;
    return parameters;
}

// Fixture for tests that build levels of detail out of real scene objects. MakeRenderer supplies
// cubes, MakeGroup lists them in levels and registers the group, and MaskAt asks the registry
// which levels a camera would draw. Renderers share one mesh, which the fixture owns through made.
class LODTest : public CameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        lod = &GetLevelOfDetailRegistry();
        // The registry outlives a single test, so bias and maximum level are set to known values
        // here. The expected distances depend on them: a level of height 0.6 on a group of size 1
        // ends at 1 / 0.6 = 1.6667 only with a bias of 1.
        lod->SetLODBias(1.0f);
        lod->SetMaximumLODLevel(0);
    }
    void TearDown() override
    {
        // The base class tears down first, while the shared mesh still exists, because renderers
        // made by the test refer to that mesh by instance ID. Only afterwards are the objects in
        // made destroyed.
        CameraTest::TearDown();
        for (Object* object : made)
            DestroyObjectImmediateChecked(object, true);
        // Put back for tests outside this fixture, which use the same registry but do not run this
        // SetUp.
        lod->SetMaximumLODLevel(0);
    }

    // An inactive game object with a Transform at the position.
    static GameObject* NewGameObject(const char* name, const Vector3f& position)
    {
        GameObject* gameObject = static_cast<GameObject*>(
            Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->SetName(name);
        auto* transform = static_cast<Transform*>(
            Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        gameObject->AttachComponent(*transform);
        transform->SetPosition(position);
        // Handed back inactive so that the caller can attach a renderer or a group before calling
        // Activate. MakeGroup depends on this order, since activation is what registers its group.
        return gameObject;
    }

    // A mesh renderer of a unit cube's bounds at the position, registered in the scene.
    Renderer* MakeRenderer(const char* name, const Vector3f& position = Vector3f(0, 0, 0),
                           GameObject** owner = nullptr)
    {
        GameObject* gameObject = NewGameObject(name, position);
        auto* renderer = static_cast<MeshRenderer*>(
            Object::CreateByClassID(ClassID(MeshRenderer), 0, kMemBaseObject, kCreateObjectDefault));
        renderer->Reset();
        renderer->SetSharedMesh(UnitCube()->GetInstanceID());
        gameObject->AttachComponent(*renderer);
        gameObject->Activate();
        // Runs the per-frame renderer update right away, so a test can cull or list the renderer
        // next without stepping a frame itself.
        UpdateAllRenderersForFrame();
        // The owner is optional. Tests ask for it when they need to attach something else to the
        // same game object, such as a portal or a light, or to deactivate it.
        if (owner)
            *owner = gameObject;
        return renderer;
    }

    // A group on its own game object, its levels listing the renderers given per level.
    LODGroup* MakeGroup(const char* name, const std::vector<std::pair<float, std::vector<Renderer*>>>& levels)
    {
        // The group's object stays at the origin, so for a perspective camera on the z axis the
        // distance to the group is simply the camera's z.
        GameObject* gameObject = NewGameObject(name, Vector3f(0, 0, 0));
        auto* group =
            static_cast<LODGroup*>(Object::CreateByClassID(ClassID(LODGroup), 0, kMemBaseObject, kCreateObjectDefault));
        group->Reset();
        LODGroup::LODArray array;
        for (const auto& level : levels)
        {
            // A level's place in the list is its number, and its mask bit is 1 shifted by that
            // number: the third entry is level 2 with mask 4. Levels therefore have to be given
            // finest first, with falling heights.
            LOD entry;
            entry.screenRelativeHeight = level.first;
            for (Renderer* renderer : level.second)
            {
                LODRenderer listed;
                // The group refers to its renderers by instance ID, not by pointer, so a listed
                // renderer may be destroyed before the group is.
                listed.renderer.SetInstanceID(renderer->GetInstanceID());
                entry.renderers.push_back(listed);
            }
            array.push_back(entry);
        }
        // Set before the object is activated, so that registration already finds the complete
        // levels and can claim their renderers.
        group->SetLODArray(array);
        gameObject->AttachComponent(*group);
        // Activation finishes loading the group, which registers it.
        gameObject->Activate();
        return group;
    }

    // A mesh of a unit cube's corners, for the renderers' bounds.
    Mesh* UnitCube()
    {
        // Made on first use and then shared. It goes into made exactly once, so TearDown destroys
        // it once however many renderers use it.
        if (m_Cube)
            return m_Cube;
        m_Cube = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        m_Cube->Reset();
        Vector3f corners[8];
        // The three low bits of i choose the sign on x, y and z: i = 5 (binary 101) gives (0.5,
        // -0.5, 0.5).
        for (int i = 0; i < 8; ++i)
            corners[i] = Vector3f(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
        m_Cube->SetVertices(corners, 8);
        // Two triangles are enough, because only the bounds matter here. The six corners they use
        // already reach both ends of each axis: 1 and 5 on x, 2 and 6 on y, 4 to 6 on z.
        const uint32_t triangles[] = {0, 1, 2, 4, 5, 6};
        m_Cube->SetTriangles(triangles, 6, 0);
        made.push_back(m_Cube);
        return m_Cube;
    }

    const SceneNode& NodeOf(const Renderer& renderer)
    {
        // Looked up through the renderer's present handle on each call. Handles change when nodes
        // move, as they do when occlusion data makes renderers static, so call this again after
        // such a change instead of keeping the reference.
        return GetSceneRendererRegistry().GetNode(renderer.GetSceneHandle());
    }

    uint8_t MaskAt(const LODGroup& group, const LODParameters& camera)
    {
        // ComputeMasks fills one mask and one fade for each record, so both buffers take their
        // size from the record count at the time of the call. The group's own index then picks its
        // entry, and its fade is left in lastFade for the test to check.
        std::vector<uint8_t> masks(size_t(lod->GetRecordCount()));
        std::vector<float> fades(masks.size());
        lod->ComputeMasks(camera, masks.data(), fades.data());
        lastFade = fades[size_t(group.GetLODGroupIndex())];
        return masks[size_t(group.GetLODGroupIndex())];
    }

    LevelOfDetailRegistry* lod = nullptr;
    float lastFade = 0.0f;
    // Objects the fixture itself destroys in TearDown. So far only the shared mesh is entered;
    // renderers and groups are not.
    std::vector<Object*> made;
    Mesh* m_Cube = nullptr;
};
} // namespace

// Follows one group of three levels through every way its mask is chosen: by distance, by a
// perspective camera, by the maximum level, by a transition band and by force. The ends follow
// from size over height: 1 / 0.6, 1 / 0.3 and 1 / 0.1.
TEST_F(LODTest, LevelsEndWhereTheScreenFactorMeetsTheirDistances)
{
    Renderer* fine = MakeRenderer("Fine");
    Renderer* middle = MakeRenderer("Middle");
    Renderer* coarse = MakeRenderer("Coarse");
    LODGroup* group = MakeGroup("Group", {{0.6f, {fine}}, {0.3f, {middle}}, {0.1f, {coarse}}});
    // Index 0 is kept for groups that are not registered, so a live group must have a higher one.
    ASSERT_GT(group->GetLODGroupIndex(), 0);
    // A reference into the registry, read again further down for the exact ends. It stays usable
    // because no group is added or removed within this test.
    const LODRecord& record = lod->GetRecord(group->GetLODGroupIndex());
    EXPECT_NEAR(record.distance[0], 1.6667f, 0.0001f);
    EXPECT_NEAR(record.distance[1], 3.3333f, 0.0001f);
    EXPECT_NEAR(record.distance[2], 10.0f, 0.0001f);
    // Each renderer's node names its group and the level that lists it.
    EXPECT_EQ(NodeOf(*fine).lodGroupIndex, group->GetLODGroupIndex());
    EXPECT_EQ(NodeOf(*fine).lodIndexMask, 1u);
    EXPECT_EQ(NodeOf(*coarse).lodIndexMask, 4u);

    // An end belongs to the next level, not to the one it closes: at exactly distance[0] the mask
    // is already 2, and at exactly distance[2] nothing is left to draw. The ends are taken from
    // the record instead of typed in, as a rounded 1.6667 could fall on either side.
    const struct
    {
        float distance;
        uint8_t mask;
    } cases[] = {{1.0f, 1}, {record.distance[0], 2}, {5.0f, 4}, {record.distance[2], 0}, {11.0f, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(MaskAt(*group, OrthographicAt(c.distance)), c.mask) << c.distance;
        if (c.mask)
        {
            EXPECT_EQ(lastFade, 1.0f) << "no transition band: no fade";
        }
    }
    // A perspective camera: factor 2 tan(fov / 2) = 1 at this field of view.
    LODParameters perspective;
    // atan(0.5) is half the angle, about 26.57 degrees, so the field of view is about 53.13. With
    // a factor of 1 the camera's distance is compared with the ends as it is: 5 falls in level 2,
    // and 12 is past the last end at 10.
    perspective.fieldOfView = 2.0f * std::atan(0.5f) * 180.0f / 3.1415927f;
    perspective.position = Vector3f(0.0f, 0.0f, 5.0f);
    EXPECT_EQ(MaskAt(*group, perspective), 4);
    perspective.position = Vector3f(0.0f, 0.0f, 12.0f);
    EXPECT_EQ(MaskAt(*group, perspective), 0) << "beyond the last level nothing draws";

    // The maximum level skips the finer ones.
    lod->SetMaximumLODLevel(1);
    // At 0.5 level 0 would draw with mask 1. With the maximum level at 1 that level is left out
    // and level 1 takes its place, hence mask 2.
    EXPECT_EQ(MaskAt(*group, OrthographicAt(0.5f)), 2);
    lod->SetMaximumLODLevel(0);

    // A transition band draws two levels at once near an end, fading.
    group->SetScreenRelativeTransitionHeight(0.1f);
    // The band of 0.1 under the height 0.6 reaches down to 0.5, which in distances is 2 - 1.6667 =
    // 0.3333.
    const float fade = lod->GetRecord(group->GetLODGroupIndex()).fadeDistance;
    EXPECT_NEAR(fade, 1.0f / 0.5f - 1.0f / 0.6f, 0.0001f);
    // Half the band before level 0 ends, so levels 0 and 1 both draw (1 | 2 = 3) and the fade
    // stands about midway.
    EXPECT_EQ(MaskAt(*group, OrthographicAt(record.distance[0] - fade * 0.5f)), 3);
    EXPECT_NEAR(lastFade, 0.5f, 0.01f);

    // Forcing a level draws only it; past the count is refused.
    group->ForceLOD(2);
    // The camera is close enough for level 0, yet the forced level 2 gives mask 4. Forcing -1
    // returns the choice to the distance. With three levels the last valid number is 2, so 3 only
    // logs the error.
    EXPECT_EQ(MaskAt(*group, OrthographicAt(1.0f)), 4);
    group->ForceLOD(-1);
    EXPECT_EQ(MaskAt(*group, OrthographicAt(1.0f)), 1);
    group->ForceLOD(3);
    EXPECT_EQ(CountLogEntries(LogType_Error, "SetLODs: Attempting to force a LOD outside the number available LODs"), 1);
}

TEST_F(LODTest, ADisabledGroupHidesItsRenderersAndRemovalMovesTheLastRecord)
{
    Renderer* a = MakeRenderer("A");
    Renderer* b = MakeRenderer("B");
    Renderer* c = MakeRenderer("C");
    LODGroup* first = MakeGroup("First", {{0.5f, {a}}});
    LODGroup* second = MakeGroup("Second", {{0.5f, {b}}});
    LODGroup* third = MakeGroup("Third", {{0.5f, {c}}});
    // Taken before anything is disabled, because the removal below gives the third group a new
    // index.
    const int firstIndex = first->GetLODGroupIndex();
    const int thirdIndex = third->GetLODGroupIndex();
    // The move can only be seen if the first record is not the last one: removing the last record
    // leaves no hole to fill.
    ASSERT_LT(firstIndex, thirdIndex);

    // Disabled: index 0, whose mask is always 0, so the filter drops its renderer.
    first->SetEnabled(false);
    EXPECT_EQ(first->GetLODGroupIndex(), 0);
    EXPECT_EQ(NodeOf(*a).lodGroupIndex, 0);
    // Only the group index is cleared. The node keeps its level bit, so what hides the renderer is
    // the empty mask at index 0.
    EXPECT_EQ(NodeOf(*a).lodIndexMask, 1u);
    // Removing the first moved the last (third) record into its slot.
    EXPECT_EQ(third->GetLODGroupIndex(), firstIndex);
    EXPECT_EQ(NodeOf(*c).lodGroupIndex, firstIndex);
    EXPECT_EQ(lod->GetRecord(firstIndex).group, third);
    (void)thirdIndex;

    SceneCullingParameters parameters;
    parameters.cullingMask = ~0u;
    // Sized after the removal, so there is one entry for each record still present. At distance
    // 0.5 both remaining groups are well before their only end at 1 / 0.5 = 2 and draw level 0.
    std::vector<uint8_t> masks(size_t(lod->GetRecordCount()));
    std::vector<float> fades(masks.size());
    lod->ComputeMasks(OrthographicAt(0.5f), masks.data(), fades.data());
    parameters.lodMasks = masks.data();
    parameters.lodGroupCount = masks.size();
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    dynamic_array<int> visible(kMemTempAlloc);
    // Every node is entered as visible without any frustum test, so whatever is missing afterwards
    // was dropped by the filter.
    for (int i = 0; i < scene.GetNodeCount(); ++i)
        visible.push_back(i);
    // The filter shortens the list in place. Its entries index both the node array and the bounds
    // array, which is why each is passed from its element 0.
    FilterVisibleNodes(visible, &scene.GetNode(0), &scene.GetNodeBounds(0), parameters);
    auto kept = [&](Renderer* renderer) {
        // A renderer's scene handle is its node's index, so it can be searched for directly in the
        // list.
        return std::find(visible.begin(), visible.end(), renderer->GetSceneHandle()) != visible.end();
    };
    EXPECT_FALSE(kept(a));
    EXPECT_TRUE(kept(b));
    EXPECT_TRUE(kept(c));

    first->SetEnabled(true);
    // Enabling registers the group anew. It may get a different index from the one it had, so the
    // test only asks that it is above 0 and that the renderer's node follows it.
    EXPECT_GT(first->GetLODGroupIndex(), 0);
    EXPECT_EQ(NodeOf(*a).lodGroupIndex, first->GetLODGroupIndex());
    (void)second;
}

TEST_F(LODTest, ARendererListedByTwoGroupsStaysWithTheFirst)
{
    Renderer* shared = MakeRenderer("Shared");
    LODGroup* first = MakeGroup("First", {{0.5f, {shared}}});
    LODGroup* second = MakeGroup("Second", {{0.5f, {shared}}});
    // Groups claim renderers when they register, so the order in which MakeGroup runs decides the
    // owner. The later group leaves the claim alone and logs the warning.
    EXPECT_EQ(shared->GetLODGroup(), first);
    EXPECT_EQ(NodeOf(*shared).lodGroupIndex, first->GetLODGroupIndex());
    EXPECT_EQ(CountLogEntries(LogType_Warning,
                              "Renderer 'Shared' is registered with more than one LODGroup ('Second' and 'First')."),
              1);
    (void)second;
    // A destroyed renderer leaves its group's claims.
    DestroyObjectImmediateChecked(&shared->GetGameObject(), true);
    // Emptying the levels makes the group let go of what it lists, which must also work when the
    // listed renderer is already gone.
    LODGroup::LODArray none;
    first->SetLODArray(none);
    EXPECT_EQ(first->GetLODCount(), 0);
}

TEST_F(LODTest, ScriptLevelsAreLimitedClampedAndMustFall)
{
    LODGroup* group = MakeGroup("Group", {{0.5f, {}}, {0.25f, {}}});
    // The heights fall evenly from 0.9 to 0.1, so the order is valid and only the count of nine is
    // at fault. The first group of levels set here stays in force until the clamped pair below.
    LODGroup::LODArray nine(9);
    for (size_t i = 0; i < nine.size(); ++i)
        nine[i].screenRelativeHeight = 0.9f - 0.1f * float(i);
    group->SetLODs(nine);
    EXPECT_EQ(CountLogEntries(LogType_Warning,
                              "SetLODs: Attempting to set more then the maximum number of LODS (8) clamping"),
              1);
    EXPECT_EQ(group->GetLODCount(), 8);

    LODGroup::LODArray equal(2);
    equal[0].screenRelativeHeight = equal[1].screenRelativeHeight = 0.6f;
    group->SetLODs(equal);
    EXPECT_EQ(CountLogEntries(LogType_Error, "SetLODs: Attempting to set LOD where the screen relative size is "
                                             "greater then or equal to a higher detail LOD level."),
              1);
    // An array with equal heights is refused as a whole, so the eight levels set before are still
    // there.
    EXPECT_EQ(group->GetLODCount(), 8);

    // Heights are limited to the range 0 to 1: 1.5 becomes 1 and -0.2 becomes 0. The two still
    // fall after that, so the order check lets them through.
    LODGroup::LODArray clamped(2);
    clamped[0].screenRelativeHeight = 1.5f;
    clamped[1].screenRelativeHeight = -0.2f;
    group->SetLODs(clamped);
    ASSERT_EQ(group->GetLODCount(), 2);
    EXPECT_EQ(group->GetLOD(0).screenRelativeHeight, 1.0f);
    EXPECT_EQ(group->GetLOD(1).screenRelativeHeight, 0.0f);

    // A stored group of twelve levels keeps eight.
    LODGroup::LODArray twelve(12);
    // SetLODArray takes the place of SetLODs here, the way stored data comes in, and
    // CheckConsistency is called before the count is read.
    group->SetLODArray(twelve);
    group->CheckConsistency();
    EXPECT_EQ(group->GetLODCount(), 8);
}

namespace
{
// The scene filter's own cases.
struct FilterCase
{
    // One box and the settings it is filtered with. The text names the case in a failure, layer
    // selects both the mask bit and the entry of layerCullDistances that receives distance, and
    // kept is the expected outcome.
    const char* what;
    int layer;
    uint8_t removalPending;
    int mode;
    float distance;
    Vector3f centre;
    bool kept;
};
} // namespace

TEST(SceneFilter, LayersRemovalsAndLayerDistances)
{
    const FilterCase cases[] = {
        {"a visible node", 0, 0, kCullDistanceNone, 0.0f, Vector3f(0, 0, 5), true},
        {"a layer outside the mask", 3, 0, kCullDistanceNone, 0.0f, Vector3f(0, 0, 5), false},
        {"pending removal", 0, 1, kCullDistanceNone, 0.0f, Vector3f(0, 0, 5), false},
        {"spherical, distance 0 never culls", 0, 0, kCullDistanceSpherical, 0.0f, Vector3f(0, 0, 500), true},
        // The box reaches back to 9.5, but its centre at 10 decides.
        {"spherical, the centre beyond", 0, 0, kCullDistanceSpherical, 9.8f, Vector3f(0, 0, 10), false},
        {"spherical, the centre within", 0, 0, kCullDistanceSpherical, 10.5f, Vector3f(0, 0, 10), true},
        {"planar, beyond the layer's far plane", 0, 0, kCullDistancePlanar, 8.0f, Vector3f(0, 0, 10), false},
        {"planar, before it", 0, 0, kCullDistancePlanar, 12.0f, Vector3f(0, 0, 10), true},
    };
    // Gives the node a renderer pointer that is not null without making a renderer. It points to a
    // plain int, so nothing this test runs may call through it.
    static int anchor = 0;
    for (const FilterCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        SceneCullingParameters parameters;
        // Every layer except 3 is in the mask, which is what the second case runs into.
        parameters.cullingMask = ~(1u << 3);
        parameters.layerCullDistanceMode = c.mode;
        parameters.layerCullDistances[c.layer] = c.distance;
        // Planes 0-5 with the far plane looking back along +z; the eye at the origin.
        parameters.cullingPlaneCount = 6;
        // Planes 0 to 4 ask for z + 1000 to be positive, which each case meets with ease, so they
        // never decide the outcome.
        for (int i = 0; i < 5; ++i)
            parameters.cullingPlanes[i] = Plane(Vector3f(0, 0, 1), 1000.0f);
        parameters.cullingPlanes[5] = Plane(Vector3f(0, 0, -1), 1000.0f);
        SceneNode node;
        node.renderer = reinterpret_cast<RendererBase*>(&anchor);
        node.layer = c.layer;
        node.removalPending = c.removalPending;
        const AABB box(c.centre, Vector3f(0.5f, 0.5f, 0.5f));
        dynamic_array<int> visible(kMemTempAlloc);
        FrustumCullBoxes(parameters, &box, 1, visible);
        // Each case must first pass the frustum, even the box at z 500, or the filter's own
        // decision could not be told apart from an earlier one. This step also puts the box's
        // index 0 in the list that the filter shortens.
        ASSERT_EQ(visible.size(), 1u);
        FilterVisibleNodes(visible, &node, &box, parameters);
        EXPECT_EQ(visible.size() == 1, c.kept);
    }
}

TEST(SceneFilter, SmallWorkingArraysStayOnTheStack)
{
    // One index per box plus alignment slack: 499 boxes fit in 1999 bytes.
    EXPECT_TRUE(StackOrTempBlock(499 * 4 + 3).IsOnStack());
    // One box more needs 500 * 4 + 3 = 2003 bytes, which is past what the stack block holds, yet a
    // usable block must still come back.
    StackOrTempBlock large(500 * 4 + 3);
    EXPECT_FALSE(large.IsOnStack());
    EXPECT_NE(large.Get(), nullptr);
}

namespace
{
// Baked data of the test's own: the runtime's tables.
struct FakeVisibilityData
{
    int staticCount = 0;
    // For each baked object, its position in the level's renderer list. Gates count on from there:
    // with one renderer, user index 1 in gateUsers means portal 0.
    std::vector<int> userIndices;
    int gateCount = 0;
    std::vector<int> gateUsers;
};
} // namespace

namespace
{
// The fake's index list. Entries belong to the caller; the record only points at them. The count
// is stored as given and limited to the capacity when it is read through IndexListCount.
struct FakeRecord
{
    int* entries = nullptr;
    int capacity = 0;
    int count = 0;
};

// Records live in the caller's buffers as the runtime builds them there.
class FakeOcclusionRuntime : public OcclusionServices
{
public:
    int GetStaticObjectCount(const VisibilityData* data) override { return Data(data).staticCount; }
    int GetObjectUserIndex(const VisibilityData* data, int object) override
    {
        return Data(data).userIndices[size_t(object)];
    }
    int GetGateCount(const VisibilityData* data) override { return Data(data).gateCount; }
    int GetGateUserIndex(const VisibilityData* data, int gate) override { return Data(data).gateUsers[size_t(gate)]; }
    // One bit for each gate, rounded up to whole 32-bit words: 2 gates need 4 bytes, 33 need 8,
    // and none need 0.
    size_t GetGateStateBytes(const VisibilityData* data) override { return size_t((Data(data).gateCount + 31) / 32 * 4); }
    int GetClusterCount(const VisibilityData*) override { return 4; }
    void SetVisibilityResultClusterList(VisibilityResult*, IndexList*) override {}
    VisibilityQuery* CreateVisibilityQuery(void* buffer, const VisibilityData*) override
    {
        // The raw buffer itself serves as the handle, without alignment, because no method of the
        // fake looks inside a query. The visibility camera is handled the same way.
        return static_cast<VisibilityQuery*>(buffer);
    }
    // Keeps the caller's own words instead of a copy, so a test sees a portal open or close its
    // gate by reading gates afterwards.
    void SetQueryGateStates(VisibilityQuery*, uint32_t* words, size_t) override { gates = words; }
    VisibilityCamera* CreateVisibilityCamera(void* buffer) override { return static_cast<VisibilityCamera*>(buffer); }
    void SetVisibilityCameraTransform(VisibilityCamera*, const float*, const float*, int, int) override {}
    void SetVisibilityCameraClipPlanes(VisibilityCamera*, const float* planes, int count) override
    {
        extraPlanes.assign(planes, planes + count * 4);
    }
    IndexList* CreateIndexList(void* buffer, int* entries, int capacity, int count) override
    {
        // The handle returned is the aligned address, so the other methods can cast it straight
        // back to FakeRecord. The caller's buffer needs room for the record plus the bytes skipped
        // to align it.
        auto* record = new (Align(buffer)) FakeRecord{entries, capacity, count};
        return reinterpret_cast<IndexList*>(record);
    }
    int IndexListCount(const IndexList* list) override
    {
        const auto* record = reinterpret_cast<const FakeRecord*>(list);
        return std::min(record->count, record->capacity);
    }
    void SetIndexListCount(IndexList* list, int count) override { reinterpret_cast<FakeRecord*>(list)->count = count; }
    OcclusionBuffer* CreateOcclusionBuffer(void* buffer) override { return static_cast<OcclusionBuffer*>(buffer); }
    VisibilityResult* CreateVisibilityResult(void* buffer, IndexList* objects, OcclusionBuffer* output) override
    {
        buffer = Align(buffer);
        // The result is a row of pointers: word 0 holds the object list that QueryCameraVisibility
        // fills, and word 2 the output buffer that GetVisibilityResultOutputBuffer returns. Change
        // the positions here and in both readers together.
        auto* words = static_cast<void**>(buffer);
        words[0] = objects;
        words[2] = output;
        return static_cast<VisibilityResult*>(buffer);
    }
    OcclusionBuffer* GetVisibilityResultOutputBuffer(VisibilityResult* result) override
    {
        return static_cast<OcclusionBuffer*>(reinterpret_cast<void**>(result)[2]);
    }
    int QueryCameraVisibility(VisibilityQuery*, int, VisibilityResult* result, const VisibilityCamera*, float, float,
                              int, int) override
    {
        // Counted before the answer is looked at, so failed queries count too. With any answer but
        // done the lists are left untouched, and the code under test must not read them as a
        // result.
        ++cameraQueries;
        if (answer != kVisibilityQueryDone)
            return answer;
        auto* objects = static_cast<FakeRecord*>(reinterpret_cast<void**>(result)[0]);
        objects->count = 0;
        for (int object : visibleObjects)
            if (objects->count < objects->capacity)
                objects->entries[objects->count++] = object;
        return answer;
    }
    int TestBoxVisibility(const OcclusionBuffer*, const float* minimum, const float*, int) override
    {
        // Everything beyond z = 20 is hidden.
        return minimum[2] > 20.0f ? 0 : 1;
    }
    int QuerySphereVisibility(VisibilityQuery*, IndexList* output, int, const float*, int, IndexList*,
                              IndexList*) override
    {
        // Every candidate is in a visible cell: the list stays as it is.
        ++sphereQueries;
        (void)output;
        return kVisibilityQueryDone;
    }
    int BuildShadowCasterBuffer(ShadowCasterBuffer*, const VisibilityData*, VisibilityResult*, const float* direction,
                                const float*, int, IndexList* visibleBoxes, const float*) override
    {
        // Direction and candidate count are copied out, since the pointers are the caller's and
        // the tests compare them after the call has returned.
        lightDirection.assign(direction, direction + 3);
        candidatesSeen = IndexListCount(visibleBoxes);
        return kVisibilityQueryDone;
    }
    int CullStaticCastersInSlice(VisibilityQuery*, ShadowCasterBuffer*, IndexList* output, int, int) override
    {
        auto* record = reinterpret_cast<FakeRecord*>(output);
        record->count = 0;
        for (int object : casterObjects)
            record->entries[record->count++] = object;
        return kVisibilityQueryDone;
    }
    int CullBoxesAgainstShadowCasterBuffer(ShadowCasterBuffer*, IndexList* output, const float* boxes,
                                           int count) override
    {
        // Boxes nearer than z = 20 can shadow what the camera sees.
        auto* record = reinterpret_cast<FakeRecord*>(output);
        record->count = 0;
        // Each box takes six floats, and the third is the z compared with 20. What is written out
        // is the box's position in the array passed in, not a scene handle.
        for (int i = 0; i < count; ++i)
            if (boxes[i * 6 + 2] < 20.0f)
                record->entries[record->count++] = i;
        return kVisibilityQueryDone;
    }

    // As the runtime does: the caller's raw address moved up to the record's alignment.
    static void* Align(void* raw)
    {
        // Rounds up to the next multiple and leaves an aligned address as it is; the mask works
        // only for powers of two. With an alignment of 16, for example, 0x1003 + 15 = 0x1012,
        // which is masked to 0x1010.
        const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
        return reinterpret_cast<void*>((address + kRecordAlignment - 1) & ~uintptr_t(kRecordAlignment - 1));
    }

    static const FakeVisibilityData& Data(const VisibilityData* data)
    {
        return *reinterpret_cast<const FakeVisibilityData*>(data);
    }

    // The stored bytes are the address of the test's data.
    VisibilityData* LoadOcclusionData(const void* bytes, size_t size) override
    {
        // Bytes of any other size than a pointer give null, which ValidateOcclusionData then
        // reports as 1, its value for bad data.
        FakeVisibilityData* data = nullptr;
        if (size == sizeof(data))
            std::memcpy(&data, bytes, sizeof(data));
        return reinterpret_cast<VisibilityData*>(data);
    }
    int ValidateOcclusionData(const VisibilityData* data) override { return data ? 0 : 1; }
    // Does nothing, because the data is a local of the test's body. By the time TearDown clears
    // the registry that local is gone, so a release must not touch it.
    void ReleaseOcclusionData(VisibilityData*) override {}
    size_t GetOcclusionDataSize(const VisibilityData*) override { return 0; }

    // What the next camera queries answer. Tests change it between frames to play a failure or a
    // camera outside the baked volume.
    int answer = kVisibilityQueryDone;
    std::vector<int> visibleObjects;
    std::vector<float> extraPlanes;
    uint32_t* gates = nullptr;
    int cameraQueries = 0;
    int sphereQueries = 0;
    std::vector<int> casterObjects;
    std::vector<float> lightDirection;
    // Starts at -1 so that a caster buffer that was never built can be told from one built with no
    // candidates.
    int candidatesSeen = -1;
};

// A scene settings of the test's own over the runtime the test installs.
class LevelOcclusionTest : public LODTest
{
protected:
    virtual void InstallRuntime() = 0;
    void SetUp() override
    {
        LODTest::SetUp();
        // The runtime goes in before the settings are made, so that it is in place for anything
        // they load.
        InstallRuntime();
        settings = CreateManagerInSlot<SceneSettings>(kManagerSlotSceneSettings);
    }
    void TearDown() override
    {
        // Taken apart in the reverse order of use. The registry drops its occlusion data first,
        // while runtime and settings still exist; the slot is emptied before the settings are
        // destroyed, so it never points at a dead object; and the runtime is removed last.
        GetSceneRendererRegistry().ClearOcclusionData();
        SetManagerInSlot(kManagerSlotSceneSettings, nullptr);
        LODTest::TearDown();
        DestroyObjectImmediateChecked(settings, true);
        OcclusionServices::Install(nullptr);
    }

    SceneSettings* settings = nullptr;
};

// The fake runtime reads the test's data.
class OcclusionGlueTest : public LevelOcclusionTest
{
protected:
    void InstallRuntime() override { OcclusionServices::Install(&runtime); }

    FakeOcclusionRuntime runtime;
};
} // namespace

namespace
{
// The scene settings as a level stores them.
struct StoredSceneSettings
{
    std::vector<UInt8> occlusionBytes;
    std::vector<TableClassPPtr<ClassID(Renderer)>> renderers;
    std::vector<TableClassPPtr<ClassID(OcclusionPortal)>> portals;

    static const char* GetTypeString() { return "SceneSettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The streamed binary form holds the values in the order of these calls, and SceneSettings
        // reads them back itself. Order and types must therefore agree with what it reads.
        transfer.Transfer(occlusionBytes, "m_PVSData");
        transfer.Transfer(renderers, "m_PVSObjectsArray");
        transfer.Transfer(portals, "m_PVSPortalsArray");
    }
};
} // namespace

// Loads the level's settings holding the bytes and references, then lets the registry set up.
void LoadOcclusionBytes(SceneSettings& settings, const std::vector<UInt8>& occlusionBytes,
                        const std::vector<Object*>& renderers, const std::vector<Object*>& portals)
{
    // The settings get their content the way a loaded level gives it: the stored form is written
    // to memory, read back by the settings' own transfer, and finished as loaded from disk. A null
    // renderer or portal is written as instance ID 0, which keeps its place in the list.
    StoredSceneSettings stored;
    stored.occlusionBytes = occlusionBytes;
    for (Object* renderer : renderers)
        stored.renderers.emplace_back().SetInstanceID(renderer ? renderer->GetInstanceID() : 0);
    for (Object* portal : portals)
        stored.portals.emplace_back().SetInstanceID(portal ? portal->GetInstanceID() : 0);
    // Without the serialized-file flag references travel as instance IDs.
    ByteVector bytes(kMemTempAlloc);
    MemoryCacheWriter writer(bytes);
    StreamedBinaryWrite<false> write(0);
    write.GetCache().Open(&writer);
    write.Transfer(stored, "Base");
    // Writing must be finished before the reader below takes the size of bytes. On failure the
    // assertion leaves only this helper, and the calling test carries on with its settings
    // unloaded.
    ASSERT_TRUE(write.GetCache().FinishWriting());
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(0);
    read.GetCache().Open(&memory, 0, bytes.size());
    settings.TransferWithStreamedBinaryRead(read);
    read.GetCache().Finish();
    settings.FinishLoading(kDidLoadFromDisk);
    // Applied at once, so that callers can check static nodes, handles and gates straight after
    // loading, before any camera culls.
    GetSceneRendererRegistry().UpdateOcclusionDataIfNeeded();
}

// The fake runtime's bytes are the address of the test's data.
void LoadOcclusion(SceneSettings& settings, FakeVisibilityData& data, const std::vector<Object*>& renderers,
                   const std::vector<Object*>& portals)
{
    // Only the address is stored, not the tables, so data has to stay alive as long as the test
    // culls with it, and changes to it are seen by the next load.
    std::vector<UInt8> bytes(sizeof(FakeVisibilityData*));
    FakeVisibilityData* address = &data;
    std::memcpy(bytes.data(), &address, sizeof(address));
    LoadOcclusionBytes(settings, bytes, renderers, portals);
}

TEST_F(OcclusionGlueTest, StaticNodesFollowTheDataAndTheCameraCullsThroughTheQuery)
{
    Renderer* near = MakeRenderer("Near", Vector3f(0, 0, 10));
    Renderer* hidden = MakeRenderer("Hidden", Vector3f(1, 0, 12));
    Renderer* dynamic = MakeRenderer("Dynamic", Vector3f(0, 0, 30));
    // Object 0 is the renderer list's entry 1 (hidden), object 1 entry 0 (near), object 2 has no renderer.
    FakeVisibilityData data;
    data.staticCount = 3;
    data.userIndices = {1, 0, 2};
    LoadOcclusion(*settings, data, {near, hidden, nullptr}, {});
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    ASSERT_EQ(scene.GetStaticNodeCount(), 3);
    EXPECT_EQ(hidden->GetSceneHandle(), 0);
    EXPECT_EQ(near->GetSceneHandle(), 1);
    EXPECT_EQ(scene.GetNode(2).renderer, nullptr) << "a placeholder keeps object 2's index";
    // Static nodes fill the front of the registry, one for each baked object with the placeholder
    // included, so a dynamic node cannot have a handle below 3.
    EXPECT_GE(dynamic->GetSceneHandle(), 3);

    // The query sees object 1 (near) only; the dynamic box lies behind the occluder (z > 20).
    runtime.visibleObjects = {1};
    Camera& camera = MakeCamera("Eye");
    CameraCullResults results;
    camera.Cull(results);
    ASSERT_TRUE(results.isValid);
    EXPECT_EQ(runtime.cameraQueries, 1);
    EXPECT_TRUE(results.sceneCullParameters.useOcclusionCulling);
    // The two others drop out in different ways: the hidden static box is not in the query's list,
    // while the dynamic one fails the box test, its front face being at 29.5.
    ASSERT_EQ(results.visibleNodes.size(), 1u);
    EXPECT_EQ(results.visibleNodes[0].renderer, static_cast<RendererBase*>(near));

    // Outside the baked volume: that frame culls without occlusion and says so in its flags.
    runtime.answer = kVisibilityQueryOutsideVolume;
    CameraCullResults outside;
    camera.Cull(outside);
    EXPECT_FALSE(outside.sceneCullParameters.occlusionDataPresent);
    EXPECT_FALSE(outside.sceneCullParameters.useOcclusionCulling);
    // All three renderers lie in the frustum and come back once occlusion is off. The placeholder
    // has no renderer and is not counted.
    EXPECT_EQ(outside.visibleNodes.size(), 3u);

    // Eight culling planes: the runtime's camera gets the last two.
    SceneCullingParameters& parameters = outside.sceneCullParameters;
    parameters.cullingPlaneCount = 8;
    parameters.cullingPlanes[6] = Plane(Vector3f(1, 0, 0), 6.0f);
    parameters.cullingPlanes[7] = Plane(Vector3f(0, 1, 0), 7.0f);
    // The frame these parameters come from gave up on occlusion, so query and result are filled in
    // by hand. The result belongs to the earlier results object, which has to stay alive for this
    // call.
    parameters.visibilityQuery = scene.GetVisibilityQuery();
    parameters.visibilityResult = results.occlusionQuery.result;
    dynamic_array<int> lists[kCullListCount];
    CullNodeListsWithOcclusion(parameters, lists);
    // Four floats for each plane, the normal and then the distance. Planes 0 to 5 are not passed
    // on.
    EXPECT_EQ(runtime.extraPlanes, (std::vector<float>{1, 0, 0, 6, 0, 1, 0, 7}));
}

TEST_F(OcclusionGlueTest, DataNamingObjectsTheLevelLacksLeavesTheLevelWithoutOcclusion)
{
    Renderer* one = MakeRenderer("One");
    // Two objects name one renderer: one object would have no node.
    FakeVisibilityData data;
    data.staticCount = 2;
    data.userIndices = {0, 0};
    LoadOcclusion(*settings, data, {one}, {});
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    EXPECT_EQ(scene.GetStaticNodeCount(), 0);
    EXPECT_EQ(scene.GetOcclusionData(), nullptr);
    // The renderer is back as an ordinary dynamic node, the only one in the registry.
    EXPECT_EQ(scene.GetNodeCount(), 1) << "no placeholder stays";
    EXPECT_EQ(CountLogEntries(LogType_Warning, "The level's occlusion data does not match its renderers; the level is "
                                               "culled without occlusion."),
              1);

    // An object whose user index names no renderer gets no node: also refused.
    data.userIndices = {0, 7};
    // Object 0 is matched this time, but 7 lies past the one-entry list, and a single unmatched
    // object is enough to refuse all of the data.
    LoadOcclusion(*settings, data, {one}, {});
    EXPECT_EQ(scene.GetStaticNodeCount(), 0);
}

TEST_F(OcclusionGlueTest, PortalsOpenAndCloseTheirGates)
{
    Renderer* one = MakeRenderer("One");
    GameObject* door = nullptr;
    MakeRenderer("Door", Vector3f(0, 0, 0), &door);
    auto* portal = static_cast<OcclusionPortal*>(
        Object::CreateByClassID(ClassID(OcclusionPortal), 0, kMemBaseObject, kCreateObjectDefault));
    door->AttachComponent(*portal);
    FakeVisibilityData data;
    data.staticCount = 1;
    data.userIndices = {0};
    data.gateCount = 2;
    data.gateUsers = {1, 5};  // gate 0 is portal 0 (after the one renderer), gate 1 names nothing
    LoadOcclusion(*settings, data, {one}, {portal});
    ASSERT_NE(runtime.gates, nullptr);
    EXPECT_EQ(portal->GetPortalIndex(), 0);
    // The whole word is compared, so this also shows that gate 1 stays closed: its user index 5
    // minus one renderer would be portal 4, which the level does not have.
    EXPECT_EQ(runtime.gates[0], 1u) << "an open portal opens its gate";

    portal->SetOpen(false);
    EXPECT_EQ(runtime.gates[0], 0u);
    portal->SetOpen(true);
    EXPECT_EQ(runtime.gates[0], 1u);

    // Inactive: closing stores false but the gate stays open.
    door->Deactivate(kNormalDeactivate);
    portal->SetOpen(false);
    // The portal remembers the request even though it does not pass it on to the gate while its
    // object is inactive.
    EXPECT_FALSE(portal->GetStoredOpen());
    EXPECT_EQ(runtime.gates[0], 1u);

    // Index 2 is past the one portal and past the two gates as well, so it is refused whichever
    // count is checked.
    GetSceneRendererRegistry().SetPortalState(2, true);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Invalid portal index"), 1);
}

TEST_F(OcclusionGlueTest, LightsAndShadowCastersAreCulledThroughTheCamerasQuery)
{
    Renderer* staticBox = MakeRenderer("Static", Vector3f(0, 0, 8));
    Renderer* nearBox = MakeRenderer("Near", Vector3f(0, 0, 10));
    Renderer* farBox = MakeRenderer("Far", Vector3f(0, 0, 24));
    FakeVisibilityData data;
    data.staticCount = 1;
    data.userIndices = {0};
    LoadOcclusion(*settings, data, {staticBox}, {});
    runtime.visibleObjects = {0};
    runtime.casterObjects = {0};

    // Two point lights: one in front of the occluder (z 10), one behind it (z 40).
    Light* lights[2];
    for (int i = 0; i < 2; ++i)
    {
        GameObject* holder = nullptr;
        // The lamps sit on objects that also carry a cube, so the scene has two more dynamic
        // boxes, at z 10 and z 40.
        MakeRenderer(i == 0 ? "Lamp" : "Hidden Lamp", Vector3f(0, 0, i == 0 ? 10.0f : 40.0f), &holder);
        lights[i] = static_cast<Light*>(Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
        lights[i]->Reset();
        lights[i]->SetType(kLightPoint);
        lights[i]->SetRange(3.0f);
        holder->AttachComponent(*lights[i]);
    }
    UpdateAllRenderersForFrame();
    Camera& camera = MakeCamera("Eye");
    CameraCullResults results;
    camera.Cull(results);
    ASSERT_TRUE(results.sceneCullParameters.useOcclusionCulling);
    EXPECT_EQ(runtime.sphereQueries, 1);
    ASSERT_EQ(results.lights.lights.size(), 1u);
    // The fake's sphere query drops nothing and the second lamp is within the far plane, so it is
    // the box test that removes it: a range of 3 around z 40 starts at 37, beyond 20.
    EXPECT_EQ(results.lights.lights[0].light, lights[0]);

    // The casters: the static object the runtime names, and the dynamic boxes nearer than z 20.
    SceneCullingParameters parameters = results.sceneCullParameters;
    parameters.lightDirection = Vector3f(0, -1, 0);
    dynamic_array<int> casters[kCullListCount];
    for (dynamic_array<int>& list : casters)
        list = dynamic_array<int>(kMemTempAlloc);
    CullShadowCastersWithOcclusion(parameters, results.visibleIndices, casters);
    EXPECT_EQ(runtime.lightDirection, (std::vector<float>{0, -1, 0}));
    EXPECT_EQ(runtime.candidatesSeen, int(results.visibleIndices[kCullListDynamic].size()));
    ASSERT_EQ(casters[kCullListStatic].size(), 1u);
    EXPECT_EQ(casters[kCullListStatic][0], 0);
    std::vector<RendererBase*> dynamicCasters;
    // Caster indices count within the dynamic list, not the whole registry, so the renderer has to
    // be looked up through that list's nodes. The far box at z 24 starts at 23.5 and is left out,
    // while the near one starts at 9.5.
    for (int index : casters[kCullListDynamic])
        dynamicCasters.push_back(parameters.renderers[kCullListDynamic].nodes[index].renderer);
    EXPECT_NE(std::find(dynamicCasters.begin(), dynamicCasters.end(), static_cast<RendererBase*>(nearBox)),
              dynamicCasters.end());
    EXPECT_EQ(std::find(dynamicCasters.begin(), dynamicCasters.end(), static_cast<RendererBase*>(farBox)),
              dynamicCasters.end());
}

TEST_F(OcclusionGlueTest, AFailedQueryCullsThatFrameWithoutOcclusionAndWarnsOncePerLevel)
{
    Renderer* seen = MakeRenderer("Seen", Vector3f(0, 0, 10));
    Renderer* other = MakeRenderer("Other", Vector3f(1, 0, 12));
    FakeVisibilityData data;
    data.staticCount = 2;
    data.userIndices = {0, 1};
    runtime.visibleObjects = {0};
    Camera& camera = MakeCamera("Eye");
    for (const int code : {2, 3, 6, 7})
    {
        // Each code in a level of its own: the warning comes once per level.
        LoadOcclusion(*settings, data, {seen, other}, {});
        runtime.answer = code;
        // Three frames with the same failure must produce one warning, not three. The code is part
        // of the text, so warnings from the other codes do not disturb the count.
        for (int frame = 0; frame < 3; ++frame)
        {
            CameraCullResults results;
            camera.Cull(results);
            EXPECT_FALSE(results.sceneCullParameters.useOcclusionCulling) << code;
            EXPECT_FALSE(results.sceneCullParameters.useLightOcclusionCulling) << code;
            EXPECT_EQ(results.visibleNodes.size(), 2u) << "the query's lists are no answer: " << code;
        }
        const std::string text = "The occlusion culling query failed (code " + std::to_string(code) +
                                 "): cameras cull without occlusion while it fails.";
        EXPECT_EQ(CountLogEntries(LogType_Warning, text), 1) << code;
        runtime.answer = kVisibilityQueryDone;
        // The level has not been loaded again, so this shows that a failure lasts only for its own
        // frame: the next good answer brings occlusion back, and only object 0 is seen.
        CameraCullResults fine;
        camera.Cull(fine);
        EXPECT_TRUE(fine.sceneCullParameters.useOcclusionCulling);
        EXPECT_EQ(fine.visibleNodes.size(), 1u);
    }
    // Outside the baked volume is no failure to tell of.
    runtime.answer = kVisibilityQueryOutsideVolume;
    LoadOcclusion(*settings, data, {seen, other}, {});
    CameraCullResults outside;
    camera.Cull(outside);
    EXPECT_EQ(CountLogEntries(LogType_Warning, "The occlusion culling query failed (code 5)"), 0);
}

namespace
{
// The glue over the real runtime: four rooms baked around unit crates,
// A holding the cameras, B through a doorway, C behind a door whose gate an
// OcclusionPortal keeps, D behind a solid wall.
class RealOcclusionGlueTest : public LevelOcclusionTest
{
protected:
    void InstallRuntime() override { CreateOcclusionModule(); }

    static databuilder::BakeBox Box(float x0, float y0, float z0, float x1, float y1, float z1)
    {
        return {{x0, y0, z0}, {x1, y1, z1}};
    }
    static databuilder::BakeBox CrateAt(const Vector3f& p)
    {
        return Box(p.x - 0.5f, p.y - 0.5f, p.z - 0.5f, p.x + 0.5f, p.y + 0.5f, p.z + 0.5f);
    }
    std::vector<UInt8> BakeRooms(const std::vector<Vector3f>& crates)
    {
        databuilder::OcclusionBakeDescription scene;
        // The rooms in the order A, B, C, D. A spans 0 to 10 on x and z, B adjoins it on the +x
        // side, C on the +z side and D on the -x side.
        scene.cells = {Box(0, 0, 0, 10, 4, 10), Box(10, 0, 0, 20, 4, 10), Box(0, 0, 10, 10, 4, 20), Box(-10, 0, 0, 0, 4, 10)};
        // Slabs 0.2 thick, centred on the rooms' borders. Where A meets B and C, two wall pieces
        // and one above leave an opening 2 wide and 3 high: z 4 to 6 towards B and x 4 to 6
        // towards C. The wall to D at x 0 has no opening.
        scene.occluders = {Box(-10, -0.1f, 0, 20, 0.1f, 20), Box(-10, 3.9f, 0, 20, 4.1f, 20),
                           Box(9.9f, 0, 0, 10.1f, 4, 4),     Box(9.9f, 0, 6, 10.1f, 4, 10),
                           Box(9.9f, 3, 4, 10.1f, 4, 6),     Box(0, 0, 9.9f, 4, 4, 10.1f),
                           Box(6, 0, 9.9f, 10, 4, 10.1f),    Box(4, 3, 9.9f, 6, 4, 10.1f),
                           Box(-0.1f, 0, 0, 0.1f, 4, 10),    Box(-10, 0, -0.1f, 20, 4, 0.1f),
                           Box(-10.1f, 0, 0, -9.9f, 4, 10),  Box(-10, 0, 9.9f, 0, 4, 10.1f),
                           Box(10, 0, 9.9f, 20, 4, 10.1f),   Box(9.9f, 0, 10, 10.1f, 4, 20),
                           Box(0, 0, 19.9f, 10, 4, 20.1f),   Box(-0.1f, 0, 10, 0.1f, 4, 20),
                           Box(19.9f, 0, 0, 20.1f, 4, 10)};
        // Fills the opening to C exactly. If it were smaller than the gap between the wall pieces,
        // C could be seen past a closed door.
        scene.gates = {Box(4, 0, 9.9f, 6, 3, 10.1f)};
        for (const Vector3f& crate : crates)
            scene.objects.push_back(CrateAt(crate));
        scene.cellsPerTile = 2;
        databuilder::OcclusionBakeResult result;
        std::string error;
        EXPECT_TRUE(databuilder::BakeOcclusion(scene, result, &error)) << error;
        return std::vector<UInt8>(result.block.begin(), result.block.end());
    }
    bool Sees(const CameraCullResults& results, const Renderer* renderer)
    {
        for (const VisibleNode& node : results.visibleNodes)
            if (node.renderer == static_cast<const RendererBase*>(renderer))
                return true;
        return false;
    }
};
} // namespace

TEST_F(RealOcclusionGlueTest, BakedRoomsHideTheCratesBehindWallsAndClosedDoors)
{
    // One crate for each room, in the order A, B, C, D. The baked objects and the renderer list
    // below use the same order, so object i belongs to crates[i].
    const std::vector<Vector3f> places = {{6.5f, 1, 7}, {14.5f, 1, 5}, {5, 1, 12.5f}, {-4.5f, 1, 5}};
    // Made in the reverse order, so that the set-up must move each to its object's index.
    Renderer* crates[4];
    for (int i = 3; i >= 0; --i)
        crates[i] = MakeRenderer(("Crate " + std::to_string(i)).c_str(), places[size_t(i)]);
    GameObject* door = nullptr;
    // The door's own cube is not in the renderer list handed to the settings, so it stays dynamic
    // and the static count is 4.
    MakeRenderer("Door", Vector3f(5, 1.5f, 10), &door);
    auto* portal = static_cast<OcclusionPortal*>(
        Object::CreateByClassID(ClassID(OcclusionPortal), 0, kMemBaseObject, kCreateObjectDefault));
    door->AttachComponent(*portal);
    // Closed before loading, so the set-up has to take the gate's first state from the portal and
    // not assume it is open.
    portal->SetOpen(false);
    LoadOcclusionBytes(*settings, BakeRooms(places), {crates[0], crates[1], crates[2], crates[3]}, {portal});
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    ASSERT_EQ(scene.GetStaticNodeCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(crates[i]->GetSceneHandle(), i);
    ASSERT_NE(scene.GetVisibilityQuery(), nullptr);
    EXPECT_EQ(portal->GetPortalIndex(), 0);

    // From A, looking along +z at the door, B's doorway to the right.
    Camera& camera = MakeCameraAt("Eye", Vector3f(5, 2, 1));
    CameraCullResults closed;
    camera.Cull(closed);
    ASSERT_TRUE(closed.sceneCullParameters.useOcclusionCulling);
    EXPECT_TRUE(Sees(closed, crates[0]));
    EXPECT_FALSE(Sees(closed, crates[2])) << "behind the closed door";
    EXPECT_FALSE(Sees(closed, crates[3])) << "behind the wall";

    portal->SetOpen(true);
    CameraCullResults open;
    camera.Cull(open);
    EXPECT_TRUE(Sees(open, crates[2])) << "through the open door";
    EXPECT_FALSE(Sees(open, crates[3]));

    // Outside the baked volume: that frame culls without occlusion, and that is no failure.
    portal->SetOpen(false);
    // The rooms begin at z 0, so z -30 is outside each of them, and the camera still looks along
    // +z towards them.
    camera.GetGameObject().GetTransform().SetPosition(Vector3f(5, 2, -30));
    CameraCullResults outside;
    camera.Cull(outside);
    EXPECT_FALSE(outside.sceneCullParameters.useOcclusionCulling);
    EXPECT_TRUE(Sees(outside, crates[0]));
    EXPECT_TRUE(Sees(outside, crates[2]));
    EXPECT_EQ(CountLogEntries(LogType_Warning, "The occlusion culling query failed"), 0);
}
