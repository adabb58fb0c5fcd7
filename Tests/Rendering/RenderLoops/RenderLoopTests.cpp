// The render loops' queues, orders and renderable calls, and the camera's
// render entry (messages, re-entry, the camera's shader values), on a device
// that records what reaches it.

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/RenderLoops/CameraRenderable.h"
#include "Runtime/Rendering/RenderLoops/RenderLoop.h"
#include "Runtime/Rendering/RenderLoops/PrePassRenderLoop.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/Rendering/RenderLoops/RenderObjectSorter.h"
#include "Runtime/Rendering/Projector/Projector.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Rendering/RenderingTestSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// A renderer of the test's own: materials by instance ID, subset i + 10, at a place in the world.
class TestRenderer : public RendererBase
{
public:
    TestRenderer(std::vector<InstanceID> materials, const Vector3f& center)
        : RendererBase(kRendererMesh), m_Materials(std::move(materials))
    {
        // The bounds are written straight into the transform info and both dirty flags are
        // cleared. Since UpdateTransformInfo is overridden to do nothing, no scene transform is
        // needed to place the renderer.
        m_TransformInfo.worldAABB = AABB(center, Vector3f(0.5f, 0.5f, 0.5f));
        m_TransformDirty = false;
        m_BoundsDirty = false;
    }
    void UpdateTransformInfo() override {}
    int GetMaterialCount() const override { return int(m_Materials.size()); }
    MaterialReference GetMaterial(int index) const override { return m_Materials[size_t(index)]; }
    // The offset of 10 keeps subset and material index apart, so code that passes one where the
    // other belongs shows up: material 2 must arrive as subset 12, not 2.
    int GetSubsetIndex(int materialIndex) const override { return materialIndex + 10; }
    int16_t GetDistanceSortingOrder() const override { return m_Order; }
    int GetLayer() const override { return m_Layer; }
    void Render(int subsetIndex, const ChannelAssignments&) override { drawnSubsets.push_back(subsetIndex); }

    std::vector<InstanceID> m_Materials;
    int16_t m_Order = 0;
    int m_Layer = 0;
    std::vector<int> drawnSubsets;
};

// Logs its own number into a list that several renderables share, so the list shows both who was
// called and in what order. The list is held by reference and must outlive the renderable. The
// number is only a label: the queue that counts is the one given to AddCameraRenderable, and a
// test has to pass the same value to both.
class RecordingRenderable : public CameraRenderable
{
public:
    RecordingRenderable(std::vector<int>& calls, int queue) : m_Calls(calls), m_Queue(queue) {}
    void RenderRenderable(const CameraCullResults&) override { m_Calls.push_back(m_Queue); }

private:
    std::vector<int>& m_Calls;
    int m_Queue;
};

// Runs each test against a recording device that belongs to the fixture, and keeps a list of the
// shaders and materials made so that TearDown can destroy them.
class RenderLoopTest : public CameraTest
{
protected:
    void SetUp() override
    {
        CameraTest::SetUp();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // Objects go first, while the device and the shader system they were created under are
        // still in place. The list is in creation order, so a shader is destroyed before the
        // materials made from it.
        for (Object* object : made)
            DestroyObjectImmediateChecked(object, true);
        CameraTest::TearDown();
        CleanupShaderSystem();
        // The device is a member of this fixture and dies with it, so the global pointer has to be
        // dropped last, after the cleanup above has finished with the device.
        SetGfxDevice(nullptr);
    }

    // Creates an empty shader object and then gives it its source text. The fixture owns the
    // result through the made list, so callers must not destroy it.
    Shader* MakeShader(const char* text)
    {
        Shader* shader =
            static_cast<Shader*>(Object::CreateByClassID(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetScriptChecked(EngineString(text), false);
        made.push_back(shader);
        return shader;
    }
    // Passes queue on as the material's custom render queue. Tests that leave it at -1 expect the
    // material's objects among the opaque ones.
    Material* MakeMaterial(Shader* shader, int queue = -1)
    {
        Material* material = Material::CreateMaterial(shader, kHideFlagsNone);
        material->SetCustomRenderQueue(queue);
        made.push_back(material);
        return material;
    }

    RecordingGfxDevice device;
    std::vector<Object*> made;
};

const char* const kOpaqueShader =
    "Shader \"Solid\" { SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { Color (1, 1, 1, 1) } } }";
// It has no RenderType tag at all, so a replacement render that matches on RenderType has nothing
// to compare and must leave its objects out.
const char* const kUntaggedShader = "Shader \"Plain\" { SubShader { Pass { Color (1, 1, 1, 1) } } }";
// The opaque sub-shader comes second on purpose. A match for an opaque material must give index 1,
// which cannot be confused with index 0, the one used when no tag is asked for.
const char* const kReplacementShader =
    "Shader \"Replace\" { SubShader { Tags { \"RenderType\" = \"Transparent\" } Pass { Color (0, 0, 1, 1) } }\n"
    "SubShader { Tags { \"RenderType\" = \"Opaque\" } Pass { Color (0, 1, 0, 1) } } }";

// Builds by hand what culling would deliver for one renderer. The node points at the renderer,
// which must outlive it, but has its own transform info, so a test can spoil the node's values and
// leave the renderer as it was.
VisibleNode NodeOf(RendererBase& renderer)
{
    VisibleNode node;
    node.renderer = &renderer;
    node.transformInfo = renderer.GetTransformInfo();
    return node;
}

// Packs both indices into one number per object, in list order, so a single comparison checks
// which materials are there, their subsets and their order. Material 2 with subset 12 gives 212,
// and material 0 with subset 10 gives plain 10.
std::vector<int> MaterialIndices(const dynamic_array<RenderObjectData>& objects)
{
    std::vector<int> indices;
    for (const RenderObjectData& object : objects)
        indices.push_back(object.materialIndex * 100 + object.subsetIndex);
    return indices;
}
} // namespace

TEST_F(RenderLoopTest, MaterialsBecomeRenderObjectsSplitAtQueue2500)
{
    Camera& camera = MakeCamera("Eye");
    Shader* shader = MakeShader(kOpaqueShader);
    // A shader text that failed to compile would make the later expectations fail for the wrong
    // reason, so the test stops here instead.
    ASSERT_NE(shader->GetRuntimeShader(), nullptr);
    // The queues sit on both sides of the split: 2500 is the last opaque one and 2501 the first
    // transparent one. Material 2, at 2000, follows a transparent material, which shows that the
    // split keeps each object's own material index.
    TestRenderer three({MakeMaterial(shader, 2500)->GetInstanceID(), MakeMaterial(shader, 2501)->GetInstanceID(),
                        MakeMaterial(shader, 2000)->GetInstanceID()},
                       Vector3f(0, 0, 10));
    CameraCullResults results;
    results.visibleNodes.push_back(NodeOf(three));
    results.isValid = true;

    CameraRenderLoop& loop = camera.GetRenderLoop();
    // BeginRender has to come before each BuildRenderObjects, as it starts the two lists afresh.
    // The second half of this test reuses the loop and relies on that.
    loop.BeginRender();
    loop.BuildRenderObjects(results);
    // Three materials, three objects, each with its own subset; 2500 is still opaque.
    EXPECT_EQ(MaterialIndices(loop.opaqueObjects), (std::vector<int>{10, 212}));
    EXPECT_EQ(MaterialIndices(loop.transparentObjects), (std::vector<int>{111}));
    EXPECT_EQ(loop.opaqueObjects[0].queue, 2500);
    // With no replacement shader in the results, no sub-shader is forced, and -1 says so.
    EXPECT_EQ(loop.opaqueObjects[0].subShaderIndex, -1);
    // The sort distance is the negated square of the distance: the centre is 10 units ahead, so
    // -(10 * 10) = -100. Larger values are therefore nearer. The view depth beside it stays a
    // plain, positive 10.
    EXPECT_FLOAT_EQ(loop.opaqueObjects[0].sortDistance, -100.0f);
    EXPECT_FLOAT_EQ(loop.opaqueObjects[0].viewDepth, 10.0f);

    // A node with a non-finite inverse scale is skipped; the queues start empty again.
    TestRenderer broken({MakeMaterial(shader)->GetInstanceID()}, Vector3f(0, 0, 5));
    results.visibleNodes.clear();
    results.visibleNodes.push_back(NodeOf(broken));
    results.visibleNodes[0].transformInfo.invScale = std::numeric_limits<float>::infinity();
    loop.BeginRender();
    loop.BuildRenderObjects(results);
    EXPECT_TRUE(loop.opaqueObjects.empty());
    EXPECT_TRUE(loop.transparentObjects.empty());
}

TEST_F(RenderLoopTest, AReplacementTagDropsShadersWithoutItAndPicksTheMatchingSubShader)
{
    Camera& camera = MakeCamera("Eye");
    Shader* replacement = MakeShader(kReplacementShader);
    TestRenderer tagged({MakeMaterial(MakeShader(kOpaqueShader))->GetInstanceID()}, Vector3f(0, 0, 5));
    TestRenderer untagged({MakeMaterial(MakeShader(kUntaggedShader))->GetInstanceID()}, Vector3f(0, 0, 6));
    CameraCullResults results;
    results.visibleNodes.push_back(NodeOf(tagged));
    results.visibleNodes.push_back(NodeOf(untagged));
    results.isValid = true;
    // The shader, the tag and the flag are separate fields, and the flag decides whether the tag
    // is looked at. The second half of the test clears only the flag and leaves the other two set.
    results.replacementShader = replacement;
    results.replacementTag = GetShaderTagID("RenderType");
    results.hasReplacementTag = true;

    CameraRenderLoop& loop = camera.GetRenderLoop();
    loop.BeginRender();
    loop.BuildRenderObjects(results);
    ASSERT_EQ(loop.opaqueObjects.size(), 1u);
    EXPECT_EQ(loop.opaqueObjects[0].visibleNode->renderer, &tagged);
    // The tagged material is Opaque, which the replacement shader has in its second sub-shader,
    // hence 1.
    EXPECT_EQ(loop.opaqueObjects[0].subShaderIndex, 1);
    EXPECT_EQ(loop.opaqueObjects[0].shader, replacement);

    // Without a tag every material draws with sub-shader 0.
    results.hasReplacementTag = false;
    loop.BeginRender();
    loop.BuildRenderObjects(results);
    ASSERT_EQ(loop.opaqueObjects.size(), 2u);
    EXPECT_EQ(loop.opaqueObjects[1].subShaderIndex, 0);
}

TEST(RenderObjectSorter, EqualDistancesOrderByDistanceSortingOrderOppositeWays)
{
    RenderObjectData objects[3];
    for (int i = 0; i < 3; ++i)
    {
        objects[i].queue = 2000;
        objects[i].sortDistance = -4.0f;
    }
    // Queue and distance are equal, so only these values can decide. Opaque orders put the highest
    // first: 5, 2, -1, which is objects 2, 0, 1. Transparent orders put the lowest first: -1, 2,
    // 5, which is objects 1, 0, 2.
    objects[0].distanceSortingOrder = 2;
    objects[1].distanceSortingOrder = -1;
    objects[2].distanceSortingOrder = 5;
    struct Case
    {
        RenderObjectOrder order;
        std::vector<uint32_t> expected;
    } cases[] = {
        {kOrderForwardOpaque, {2, 0, 1}},
        {kOrderForwardTransparent, {1, 0, 2}},
        {kOrderVertexLitOpaque, {2, 0, 1}},
        {kOrderVertexLitTransparent, {1, 0, 2}},
    };
    for (const Case& c : cases)
    {
        dynamic_array<RenderPassEntry> entries;
        for (uint32_t i = 0; i < 3; ++i)
            entries.push_back(RenderPassEntry{i, 0});
        SortRenderPassEntries(entries, objects, c.order);
        std::vector<uint32_t> order;
        for (const RenderPassEntry& entry : entries)
            order.push_back(entry.objectIndex);
        EXPECT_EQ(order, c.expected) << "order " << c.order;
    }
    // A nearer transparent object draws later; a nearer opaque one earlier.
    objects[1].sortDistance = -1.0f;
    dynamic_array<RenderPassEntry> entries;
    for (uint32_t i = 0; i < 3; ++i)
        entries.push_back(RenderPassEntry{i, 0});
    SortRenderPassEntries(entries, objects, kOrderForwardTransparent);
    EXPECT_EQ(entries[2].objectIndex, 1u);
    SortRenderPassEntries(entries, objects, kOrderForwardOpaque);
    EXPECT_EQ(entries[0].objectIndex, 1u);
}

namespace
{
// The sort tests' keys: a repeatable pick among values that straddle zero and
// each field's range.
struct KeyValues
{
    uint32_t seed;

    // Steps a linear congruential generator and returns a value from 0 to n - 1; n must be above
    // zero. The unsigned arithmetic wraps by definition, so a given seed yields the same sequence
    // everywhere. The low 8 bits are dropped because in such a generator they repeat after very
    // short cycles.
    int Pick(int n)
    {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    }
    // Both zeros are in the list because they compare equal as floats yet differ in their bits. A
    // sort that builds its keys from the bits must still treat them as a tie.
    float Distance()
    {
        static const float values[] = {-3.5f, -0.0f, 0.0f, 2.0f, -1e30f, 7.25f};
        return values[Pick(6)];
    }
    // The two ends of the 16-bit range are included because -32768 has no positive counterpart in
    // 16 bits, so a descending key made by negating in that width would go wrong.
    int16_t SmallSigned()
    {
        static const int16_t values[] = {-32768, -1, 0, 1, 32767};
        return values[Pick(5)];
    }
    // Zero is listed twice to come up in two picks out of five, as only objects with batch 0 are
    // ordered by their material index in the pass orders.
    int32_t Batch()
    {
        static const int32_t values[] = {0, 0, 5, -7, 2147483647};
        return values[Pick(5)];
    }
};
} // namespace

// Every key of the four orders, each with values that straddle zero and the
// field's range, against the orders written out key by key: with every key
// varying, with a few (keys that fit two words), with the distance alone (one word).
TEST_F(RenderLoopTest, PassOrdersFollowEveryKeyInTurn)
{
    // The two shaders share one text and differ as objects, so the orders can tell them apart only
    // by instance ID.
    Shader* shaders[2] = {MakeShader(kOpaqueShader), MakeShader(kOpaqueShader)};
    Material* materials[2] = {MakeMaterial(shaders[0]), MakeMaterial(shaders[1])};
    const int kCount = 400;
    std::vector<RenderObjectData> objects(kCount);
    KeyValues values{12345};
    // A missing shader or material counts as ID 0, so null takes a definite place in the order.
    auto id = [](const Object* object) { return object ? object->GetInstanceID() : 0; };
    enum Varying
    {
        kEveryKey,
        kOrdersAndDistance,
        kDistanceOnly,
    };
    for (Varying varying : {kEveryKey, kOrdersAndDistance, kDistanceOnly})
    for (RenderObjectOrder order :
         {kOrderForwardOpaque, kOrderForwardTransparent, kOrderVertexLitOpaque, kOrderVertexLitTransparent})
    {
        for (RenderObjectData& object : objects)
        {
            // Resets the fields left by the previous round. The early continues below depend on
            // this: whatever they skip must be the same for all 400 objects, or a key meant to be
            // constant would vary.
            object = RenderObjectData();
            object.queue = 2000;
            object.shader = shaders[0];
            object.material = materials[0];
            object.sortDistance = values.Distance();
            if (varying == kDistanceOnly)
                continue;
            object.sortingOrder = values.SmallSigned();
            object.distanceSortingOrder = values.SmallSigned();
            if (varying == kOrdersAndDistance)
                continue;
            object.sortingLayer = uint16_t(values.Pick(2) ? 0 : 65535);
            object.queue = int16_t(values.Pick(2) ? 2000 : -5);
            object.lightmapIndex = uint16_t(values.Pick(2) ? 255 : 3);
            object.staticBatchIndex = values.Batch();
            object.materialIndex = uint16_t(values.Pick(3));
            // One pick in three leaves the shader null, and the line below does the same for the
            // material, so the sort also has to place objects that lack either.
            object.shader = values.Pick(3) ? shaders[values.Pick(2)] : nullptr;
            object.material = values.Pick(3) ? materials[values.Pick(2)] : nullptr;
        }
        const bool transparent = order == kOrderForwardTransparent || order == kOrderVertexLitTransparent;
        const bool vertexLit = order == kOrderVertexLitOpaque || order == kOrderVertexLitTransparent;
        const uint32_t firstFlag = vertexLit ? kVertexLitFirstPassFlag : kForwardFirstPassFlag;
        // The keys that group draws by render state. False sorts before true, so entries carrying
        // the first-pass flag lead. Static batches run upwards in the vertex-lit orders and
        // downwards in the forward ones, widened to 64 bits before negation. The material index
        // counts only for batch 0, and the vertex-lit orders ignore the shader.
        auto state = [&](const RenderPassEntry& e) {
            const RenderObjectData& o = objects[e.objectIndex];
            return std::make_tuple((e.passWord & firstFlag) == 0, o.lightmapIndex,
                                   vertexLit ? int64_t(o.staticBatchIndex) : -int64_t(o.staticBatchIndex),
                                   o.staticBatchIndex == 0 ? o.materialIndex : 0, vertexLit ? 0 : id(o.shader),
                                   id(o.material), PassIndexOf(e.passWord));
        };
        // The reference order, one key group at a time. Layer, sorting order and queue come first.
        // Transparent entries then compare distance before state, as blending depends on depth
        // order, while opaque ones compare state first and distance after it. The object index
        // settles what is left, so no two entries tie: two passes of one object already differ in
        // state.
        auto less = [&](const RenderPassEntry& a, const RenderPassEntry& b) {
            const RenderObjectData& oa = objects[a.objectIndex];
            const RenderObjectData& ob = objects[b.objectIndex];
            auto head = [](const RenderObjectData& o) {
                return std::make_tuple(o.sortingLayer, o.sortingOrder, o.queue);
            };
            if (head(oa) != head(ob))
                return head(oa) < head(ob);
            // Negating both parts turns the opaque order round: near before far, and a high
            // distance sorting order before a low one. The order is widened to int first, so that
            // -32768 can be negated.
            auto distance = [&](const RenderObjectData& o) {
                return transparent ? std::make_tuple(o.sortDistance, int(o.distanceSortingOrder))
                                   : std::make_tuple(-o.sortDistance, -int(o.distanceSortingOrder));
            };
            if (transparent && distance(oa) != distance(ob))
                return distance(oa) < distance(ob);
            if (state(a) != state(b))
                return state(a) < state(b);
            if (!transparent && distance(oa) != distance(ob))
                return distance(oa) < distance(ob);
            return a.objectIndex < b.objectIndex;
        };
        dynamic_array<RenderPassEntry> entries;
        // Each object gets a pass 0 entry with the first-pass flag, and about half also get a pass
        // 1 entry without it, which makes 400 to 800 entries. The word holds the flag and the pass
        // index together.
        for (uint32_t i = 0; i < uint32_t(kCount); ++i)
            for (uint32_t pass : {0u, 1u})
                if (pass == 0 || values.Pick(2))
                    entries.push_back(RenderPassEntry{i, pass | (pass == 0 ? firstFlag : 0u)});
        // The copy must be taken before the call below, which sorts the entries in place.
        std::vector<RenderPassEntry> expected(entries.begin(), entries.end());
        std::stable_sort(expected.begin(), expected.end(), less);
        SortRenderPassEntries(entries, objects.data(), order);
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(entries[i].objectIndex == expected[i].objectIndex &&
                        entries[i].passWord == expected[i].passWord)
                << "varying " << varying << ", order " << order << ", position " << i;
    }
}

// The deferred loop's queue: sorting layer, sorting order, queue, lightmap,
// static batch descending, material, near to far, distance sorting order
// descending, each key deciding only where the ones before it tie, and
// objects equal in all of them kept in their order.
TEST_F(RenderLoopTest, TheDeferredOrderFollowsEveryKeyInTurn)
{
    Material* materials[2] = {MakeMaterial(MakeShader(kOpaqueShader)), MakeMaterial(MakeShader(kOpaqueShader))};
    KeyValues values{777};
    // The first round varies each key. The second varies only distance and distance sorting order,
    // which leaves many objects equal and so puts the kept order of ties to the test.
    for (bool everyKey : {true, false})
    {
        dynamic_array<RenderObjectData> queue;
        for (int i = 0; i < 300; ++i)
        {
            RenderObjectData object;
            object.queue = 2000;
            object.material = materials[0];
            object.sortDistance = values.Distance();
            object.distanceSortingOrder = values.SmallSigned();
            // Which object this was, to find it again.
            object.materialIndex = uint16_t(i);
            if (everyKey)
            {
                object.sortingLayer = uint16_t(values.Pick(2) ? 0 : 65535);
                object.sortingOrder = values.SmallSigned();
                object.queue = int16_t(values.Pick(2) ? 2000 : -5);
                object.lightmapIndex = uint16_t(values.Pick(2) ? 255 : 3);
                object.staticBatchIndex = values.Batch();
                object.material = values.Pick(3) ? materials[values.Pick(2)] : nullptr;
            }
            queue.push_back(object);
        }
        auto keys = [](const RenderObjectData& o) {
            // Negative zero equals zero in this comparison, so both become the same key and tie.
            const float distance = o.sortDistance == 0.0f ? 0.0f : o.sortDistance;
            return std::make_tuple(o.sortingLayer, o.sortingOrder, o.queue, o.lightmapIndex,
                                   -int64_t(o.staticBatchIndex), o.material ? o.material->GetInstanceID() : 0,
                                   -distance, -int(o.distanceSortingOrder));
        };
        std::vector<RenderObjectData> expected(queue.begin(), queue.end());
        // The sort has to be stable for the reference to be exact. In the second round there are 5
        // distinct distances, the two zeros being one, and 5 sorting orders: 25 different keys for
        // 300 objects, so ties are certain.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const RenderObjectData& a, const RenderObjectData& b) { return keys(a) < keys(b); });
        SortDeferredObjects(queue);
        ASSERT_EQ(queue.size(), expected.size());
        // The material index is no key in the deferred order, so it can serve as the object's
        // original position. Comparing it checks that the very same object stands here, not just
        // one with equal keys.
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(queue[i].materialIndex, expected[i].materialIndex) << "every key " << everyKey << ", position " << i;
    }
}

TEST_F(RenderLoopTest, RenderablesAreCalledWithinTheirPassAndNeverFrom5000)
{
    std::vector<int> calls;
    RecordingRenderable low(calls, 1000), opaque(calls, 2500), first(calls, 2501), last(calls, 4999),
        beyond(calls, 5000);
    RenderManager& manager = GetRenderManager();
    manager.AddCameraRenderable(&low, 1000);
    manager.AddCameraRenderable(&opaque, 2500);
    manager.AddCameraRenderable(&first, 2501);
    manager.AddCameraRenderable(&last, 4999);
    manager.AddCameraRenderable(&beyond, 5000);
    CameraCullResults results;

    // The range takes in its start and leaves out its end: this pass still calls 2500, while 2501
    // waits for the transparent pass below.
    RenderableCaller opaquePass(results, 0, kQueueTransparentFirst);
    // Advance calls the waiting renderables that are due by the given queue and tells whether it
    // called any. The 1000 one is due by 2000; the same call again finds nothing new and returns
    // false. Finish then calls what remains in the range, here 2500.
    EXPECT_TRUE(opaquePass.Advance(2000));
    EXPECT_EQ(calls, (std::vector<int>{1000}));
    EXPECT_FALSE(opaquePass.Advance(2000));
    opaquePass.Finish();
    EXPECT_EQ(calls, (std::vector<int>{1000, 2500}));

    calls.clear();
    RenderableCaller transparentPass(results, kQueueTransparentFirst, kQueueEnd);
    transparentPass.Finish();
    EXPECT_EQ(calls, (std::vector<int>{2501, 4999}));
    // The manager is global and holds pointers to these locals, so they must be taken out before
    // the function returns.
    for (CameraRenderable* renderable : {&low, &opaque, &first, &last, &beyond})
        manager.RemoveCameraRenderable(renderable);
}

TEST_F(RenderLoopTest, TheCameraSetsItsDepthBufferParameters)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetNear(0.3f);
    camera.SetFar(1000.0f);
    camera.SetupRender(0);
    const Vector4f& z = device.GetBuiltinParamValues().GetVectorParam(kShaderVecZBufferParams);
    // With near 0.3 and far 1000, far / near is 3333.333. The expected values are x = 1 - far /
    // near = -3332.333, y = far / near, and then z = x / far = -3.332333 and w = y / far =
    // 3.333333.
    EXPECT_NEAR(z.x, -3332.333f, 0.01f);
    EXPECT_NEAR(z.y, 3333.333f, 0.01f);
    EXPECT_NEAR(z.z, -3.332333f, 0.00001f);
    EXPECT_NEAR(z.w, 3.333333f, 0.00001f);
}

TEST_F(RenderLoopTest, RenderingWithAShaderSendsNoRenderMessagesAndReentryIsRefused)
{
    Camera& camera = MakeCamera("Eye");
    camera.SetClearFlags(kCameraClearSolidColor);
    ASSERT_TRUE(camera.StandaloneRender());
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender"}));
    EXPECT_NE(std::find(device.calls.begin(), device.calls.end(), "Clear"), device.calls.end());

    CameraMessages().clear();
    Shader* replacement = MakeShader(kReplacementShader);
    ASSERT_TRUE(camera.StandaloneRender(kRenderFlagSetRenderTarget, replacement, EngineString("RenderType")));
    // Culling still announces itself, but the pre-render and post-render messages are left out
    // when a replacement shader is passed.
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"Eye:OnPreCull"}));

    // Rendering the camera again from its own OnPostRender does nothing but warn.
    CameraMessages().clear();
    CameraMessageRecorder* recorder = camera.GetGameObject().QueryComponent<CameraMessageRecorder>();
    ASSERT_NE(recorder, nullptr);
    // The nested call is made from the last message of the outer render, when the camera still
    // counts as rendering.
    recorder->onPostRender = [&camera] { camera.StandaloneRender(); };
    // Emptied so that the warning found below can only come from this render.
    CapturedLog().clear();
    camera.StandaloneRender();
    recorder->onPostRender = nullptr;
    EXPECT_TRUE(LogContains("Attempting to render from a camera that is currently rendering. Create a copy of "
                                    "the camera (Camear.CopyFrom) if you wish to do this."));
    // One set of messages, the outer render's. Had the nested call gone through, it would have
    // added a second OnPreCull and called this handler again.
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"Eye:OnPreCull", "Eye:OnPreRender", "Eye:OnPostRender"}));
    EXPECT_FALSE(camera.IsRendering());
}

TEST_F(RenderLoopTest, DoClearFollowsTheClearFlags)
{
    Camera& camera = MakeCamera("Eye");
    const struct
    {
        int flags;
        bool clears;
    } cases[] = {{kCameraClearSkybox, true}, {kCameraClearSolidColor, true}, {kCameraClearDepth, true},
                 {kCameraClearNothing, false}};
    for (const auto& c : cases)
    {
        // The device keeps adding to its list, so without this the count for one case would
        // include the clears of those before it.
        device.calls.clear();
        camera.SetClearFlags(c.flags);
        camera.DoClear();
        EXPECT_EQ(std::count(device.calls.begin(), device.calls.end(), "Clear"), c.clears ? 1 : 0) << c.flags;
    }
}

TEST_F(RenderLoopTest, ReplacementRenderingDrawsOnlyShadersWithTheTag)
{
    Camera& camera = MakeCamera("Eye");
    // RenderNodesWithReplacement is given no camera, so the current one is set here and taken back
    // at the end of the test.
    GetRenderManager().SetCurrentCamera(&camera);
    Shader* replacement = MakeShader(kReplacementShader);
    TestRenderer tagged({MakeMaterial(MakeShader(kOpaqueShader))->GetInstanceID()}, Vector3f(0, 0, 5));
    TestRenderer untagged({MakeMaterial(MakeShader(kUntaggedShader))->GetInstanceID()}, Vector3f(0, 0, 6));
    dynamic_array<VisibleNode> nodes;
    nodes.push_back(NodeOf(tagged));
    nodes.push_back(NodeOf(untagged));

    RenderNodesWithReplacement(nodes, *replacement, EngineString("RenderType"));
    EXPECT_EQ(tagged.drawnSubsets, (std::vector<int>{10}));
    EXPECT_TRUE(untagged.drawnSubsets.empty());

    // Without a tag every object draws with the first sub-shader.
    RenderNodesWithReplacement(nodes, *replacement, EngineString());
    // The list was not emptied between the two calls, so 2 means one draw from each.
    EXPECT_EQ(tagged.drawnSubsets.size(), 2u);
    EXPECT_EQ(untagged.drawnSubsets, (std::vector<int>{10}));
    GetRenderManager().SetCurrentCamera(nullptr);
}

namespace
{
// Assembles a game object with a transform and a projector. Each part is reset before it is
// attached, the transform goes on ahead of the projector, and activation comes last, once the
// object is complete. The projector is registered with the render manager by the time it is
// returned.
Projector& MakeProjector()
{
    GameObject* go = static_cast<GameObject*>(
        Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    go->Reset();
    Transform* transform =
        static_cast<Transform*>(Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    transform->Reset();
    go->AttachComponent(*transform);
    Projector* projector =
        static_cast<Projector*>(Object::CreateByClassID(ClassID(Projector), 0, kMemBaseObject, kCreateObjectDefault));
    projector->Reset();
    go->AttachComponent(*projector);
    go->Activate();
    return *projector;
}

// Finds the queue a renderable is registered under, or -1 if it is not registered, which no queue
// used in these tests can be mistaken for.
int QueueOf(const CameraRenderable* renderable)
{
    for (const auto& [queue, registered] : GetRenderManager().GetCameraRenderables())
    {
        if (registered == renderable)
            return queue;
    }
    return -1;
}
} // namespace

TEST_F(RenderLoopTest, AProjectorRegistersAtItsMaterialsQueueAndKeepsItsFrustumSound)
{
    Projector& projector = MakeProjector();
    // Without a material there is no queue to take over, so the projector falls back to 2501, the
    // first transparent queue.
    EXPECT_EQ(QueueOf(&projector), 2501);
    // The geometry's own queue would draw the projection under what it lands on.
    for (auto [queue, expected] : {std::pair(2000, 2501), std::pair(3000, 3000)})
    {
        projector.SetMaterialID(MakeMaterial(MakeShader(kOpaqueShader), queue)->GetInstanceID());
        // Registering again brings the entry in line with the new material: 2000 is raised to
        // 2501, while 3000 is already past the opaque range and is kept.
        projector.AddToManager();
        EXPECT_EQ(QueueOf(&projector), expected) << queue;
    }
    projector.SetEnabled(false);
    EXPECT_EQ(QueueOf(&projector), -1);

    struct Case
    {
        bool orthographic;
        float zNear, zFar, fov, aspect;
        float expectedNear, expectedFar, expectedFov, expectedAspect;
    };
    // Near and far must differ by at least 0.01, and far moves while keeping its side: 1.005
    // becomes 1.01, but 1.995 below a near of 2 becomes 1.99. A perspective near plane of 0
    // becomes 0.01. Field of view and aspect are kept away from zero with their sign, so -1e-9
    // becomes -1e-8, whereas negative zero counts as positive.
    const Case cases[] = {
        {true, 1.0f, 1.005f, 60, 1, 1.0f, 1.01f, 60, 1},
        {true, 2.0f, 1.995f, 60, 1, 2.0f, 1.99f, 60, 1},
        {false, 0.0f, 100.0f, 0, -0.0f, 0.01f, 100.0f, 1e-8f, 1e-8f},
        {false, 5.0f, 5.0f, -1e-9f, 2, 5.0f, 5.01f, -1e-8f, 2},
    };
    for (const Case& c : cases)
    {
        projector.SetOrthographic(c.orthographic);
        projector.SetNearClipPlane(c.zNear);
        projector.SetFarClipPlane(c.zFar);
        projector.SetFieldOfView(c.fov);
        projector.SetAspectRatio(c.aspect);
        projector.CheckConsistency();
        EXPECT_FLOAT_EQ(projector.GetNearClipPlane(), c.expectedNear);
        EXPECT_FLOAT_EQ(projector.GetFarClipPlane(), c.expectedFar);
        EXPECT_FLOAT_EQ(projector.GetFieldOfView(), c.expectedFov);
        EXPECT_FLOAT_EQ(projector.GetAspectRatio(), c.expectedAspect);
    }
}

TEST_F(RenderLoopTest, AProjectorDrawsWhatItsFrustumHoldsButNotIgnoredLayersOrShadersThatIgnoreIt)
{
    Camera& camera = MakeCamera("Eye");
    GetRenderManager().SetCurrentCamera(&camera);
    Projector& projector = MakeProjector();  // at the origin, looking along +z
    projector.SetMaterialID(MakeMaterial(MakeShader(kOpaqueShader))->GetInstanceID());
    const InstanceID plain = MakeMaterial(MakeShader(kOpaqueShader))->GetInstanceID();
    const InstanceID ignoring = MakeMaterial(MakeShader(
        "Shader \"Glass\" { SubShader { Tags { \"IgnoreProjector\" = \"True\" } Pass { Color (1, 1, 1, 1) } } }"))
                                    ->GetInstanceID();
    // The middle material's shader ignores projectors, so of subsets 10, 11 and 12 only 10 and 12
    // may be drawn. The skip is decided per material, not for the renderer as a whole.
    TestRenderer ahead({plain, ignoring, plain}, Vector3f(0, 0, 5));
    TestRenderer behind({plain}, Vector3f(0, 0, -5));
    TestRenderer ignored({plain}, Vector3f(0, 0, 6));
    // This renderer stands inside the frustum, just behind the first one, so only its layer can
    // keep it from being drawn.
    ignored.m_Layer = 4;
    projector.SetIgnoreLayers(1u << 4);

    CameraCullResults results;
    for (TestRenderer* renderer : {&ahead, &behind, &ignored})
        results.visibleNodes.push_back(NodeOf(*renderer));
    projector.Render(results);
    EXPECT_EQ(ahead.drawnSubsets, (std::vector<int>{10, 12}));
    EXPECT_TRUE(behind.drawnSubsets.empty());
    EXPECT_TRUE(ignored.drawnSubsets.empty());

    // Neither a replacement-shader render nor a camera that does not see the projector's layer draws it.
    ahead.drawnSubsets.clear();
    Shader* replacement = MakeShader(kReplacementShader);
    results.replacementShader = replacement;
    projector.Render(results);
    // Cleared again so that the next render is stopped by the culling mask alone. The mask ~1u
    // leaves out layer 0 and keeps the other 31.
    results.replacementShader = nullptr;
    camera.SetCullingMask(~1u);
    projector.Render(results);
    EXPECT_TRUE(ahead.drawnSubsets.empty());
}

TEST(PrePassStencil, LayersLeftOutByALightTakeTheLowFourBitsInLayerOrder)
{
    LayerStencilBits layers;
    // Every light lights layers 0, 1 and 3 only: layers 2 and 4-31 are left out by some light.
    layers.Build(0x0Bu);
    // 0x0B has bits 0, 1 and 3 set, which leaves 32 - 3 = 29 layers. The count covers them all,
    // although only the first four get a stencil bit, handed out from 0x08 down to 0x01.
    EXPECT_EQ(layers.excludedLayerCount, 29);
    EXPECT_EQ(layers.BitOf(0), 0);
    EXPECT_EQ(layers.BitOf(2), 0x08);
    EXPECT_EQ(layers.BitOf(4), 0x04);
    EXPECT_EQ(layers.BitOf(5), 0x02);
    EXPECT_EQ(layers.BitOf(6), 0x01);
    EXPECT_EQ(layers.BitOf(7), 0);  // no bits left
    // A light leaving out layers 2 and 7: only layer 2 has a bit to test.
    EXPECT_EQ(layers.ExcludedBits(~((1u << 2) | (1u << 7))), 0x08);
    EXPECT_EQ(layers.ExcludedBits(~0u), 0);

    // Building again must wipe the earlier assignment: with no layer left out, layers 2, 4, 5 and
    // 6 have to lose the bits they held.
    layers.Build(~0u);
    EXPECT_EQ(layers.excludedLayerCount, 0);
    for (int layer = 0; layer < 32; ++layer)
        EXPECT_EQ(layers.BitOf(layer), 0) << layer;
}

TEST(PrePassStencil, BaseReferenceMarksDrawnUnbakedBeyondShadowsAndLayer)
{
    struct Case
    {
        bool baked, beyond;
        int layerBit, expected;
    };
    // The value is a sum of marks: 0x80 is in each result, 0x40 is added when not baked, 0x20 when
    // beyond the shadows, and the layer bit goes in unchanged. Baked and beyond with layer bit
    // 0x04 gives 0x80 + 0x20 + 0x04 = 0xA4.
    const Case cases[] = {{true, false, 0, 0x80}, {false, false, 0, 0xC0}, {false, true, 0, 0xE0},
                          {true, true, 0x04, 0xA4}, {false, false, 0x01, 0xC1}};
    for (const Case& c : cases)
        EXPECT_EQ(PrePassBaseStencilRef(c.baked, c.beyond, c.layerBit), c.expected)
            << c.baked << c.beyond << c.layerBit;
    // The volume bit stays the light passes' own.
    EXPECT_EQ(PrePassBaseStencilRef(false, true, 0x08) & kPrePassStencilVolume, 0);
}

TEST(PrePassStencil, PointLightsTallerThanAQuarterOfTheViewUseTheFinerSphere)
{
    // The limit itself belongs to the coarser mesh: 0.26 gets the finer sphere, exactly 0.25 does
    // not.
    EXPECT_STREQ(PointLightVolumeMeshName(0.26f), "icosphere.fbx");
    EXPECT_STREQ(PointLightVolumeMeshName(0.25f), "icosahedron.fbx");
    EXPECT_STREQ(PointLightVolumeMeshName(0.0f), "icosahedron.fbx");
}
