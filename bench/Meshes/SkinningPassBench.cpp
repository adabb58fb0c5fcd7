// The frame's skinning pass over 100 visible skinned renderers of 10,000
// vertices each (four bones per vertex, normals and tangents), with the skin
// jobs spread over one worker and over one worker per processor but one. The
// peer is the same skinning done by the kernel alone, one mesh after another
// on the calling thread: what the pass adds (preparing each renderer's record,
// the bone matrices, mapping its buffer, the jobs) shows against it with one
// worker, and what the workers win shows with all of them.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/SkinMeshInfo.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kRenderers = 100;
constexpr int kVertexCount = 10000;
constexpr int kBoneCount = 8;

// hardware_concurrency may return 0 when the count is unknown; the maximum turns that, and a
// single processor, into 1. Eight processors give 7. Both the registration and main call this, and
// the names match only because they get the same number.
int AllWorkers()
{
    return std::max(1, int(std::thread::hardware_concurrency()) - 1);
}

// Each benchmark builds its own scene, and the constructor and destructor install and remove the
// global registry and device, so two scenes must not be alive at once.
struct Scene
{
    // The device is installed by address, so it has to stay a live member until the destructor has
    // uninstalled it.
    GfxDeviceNull device;
    Mesh* mesh = nullptr;
    std::vector<Transform*> bones;
    std::vector<SkinnedMeshRenderer*> renderers;

    Scene()
    {
        StartSceneManagers();
        BuildMessageDispatchSupport();
        CreateSceneRendererRegistry();
        SetGfxDevice(&device);

        mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        std::vector<Vector3f> positions(kVertexCount), normals(kVertexCount);
        std::vector<Vector4f> tangents(kVertexCount);
        std::vector<BoneInfluence> skin(kVertexCount);
        std::vector<uint32_t> triangles;
        for (int v = 0; v < kVertexCount; ++v)
        {
            // The vertices form a 100 x 100 grid with a slight ripple in z: vertex 250 lands at
            // (50, 2, 0.5).
            positions[size_t(v)] = Vector3f(float(v % 100), float(v / 100), 0.1f * float(v % 7));
            normals[size_t(v)] = Vector3f(0, 0.6f, 0.8f);
            tangents[size_t(v)] = Vector4f(1, 0, 0, v % 2 ? 1.0f : -1.0f);
            for (int k = 0; k < 4; ++k)
            {
                skin[size_t(v)].weight[k] = 0.25f;
                // Steps of 3 modulo 8 give four different bones: vertex 6 uses 6, 1, 4 and 7.
                skin[size_t(v)].boneIndex[k] = (v + k * 3) % kBoneCount;
            }
        }
        // Triangles share no vertices. The last one starts at 9,996, so there are 3,333 of them
        // and vertex 9,999 belongs to none.
        for (uint32_t v = 0; v + 2 < uint32_t(kVertexCount); v += 3)
            triangles.insert(triangles.end(), {v, v + 1, v + 2});
        mesh->SetVertices(positions.data(), kVertexCount);
        mesh->SetNormals(normals.data(), kVertexCount);
        mesh->SetTangents(tangents.data(), kVertexCount);
        mesh->SetTriangles(triangles.data(), int(triangles.size()), 0);
        std::vector<Matrix4x4f> poses(kBoneCount);
        // With identity bind poses a bone's skinning matrix is just its world matrix, which lets
        // the peer below fill its poses straight from the bone transforms.
        for (Matrix4x4f& pose : poses)
            pose.SetIdentity();
        mesh->SetBindposes(poses.data(), kBoneCount);
        mesh->SetBoneWeights(skin.data(), kVertexCount);
        mesh->RecalculateBounds();

        std::vector<PPtr<Transform>> boneReferences;
        for (int b = 0; b < kBoneCount; ++b)
        {
            GameObject* bone = CreateGameObject(("bone" + std::to_string(b)).c_str(), "Transform", nullptr);
            Transform& transform = *bone->QueryComponent<Transform>();
            transform.SetPosition(Vector3f(float(b), 0.5f * float(b), 0));
            // The quaternion is not of unit length as written, so it is normalised first: for bone
            // 5, (0.5, 0, 0, 1) becomes about (0.447, 0, 0, 0.894).
            transform.SetRotation(NormalizeQuaternion(Quaternionf(0.1f * float(b), 0, 0, 1)));
            bones.push_back(&transform);
            boneReferences.emplace_back(&transform);
        }
        for (int r = 0; r < kRenderers; ++r)
        {
            // The component names form a variable argument list, and the null pointer marks its
            // end.
            GameObject* owner = CreateGameObject("skinned", "Transform", "SkinnedMeshRenderer", nullptr);
            auto& renderer = *owner->QueryComponent<SkinnedMeshRenderer>();
            renderer.SetBones(boneReferences);
            renderer.SetMesh(mesh->GetInstanceID());
            // No culling runs here, so each renderer is told directly that it is visible, which
            // the pass over visible renderers depends on.
            renderer.BecameVisible();
            renderers.push_back(&renderer);
        }
    }

    // Teardown runs from users to what they use: the renderers go before the bones and the mesh
    // they refer to, then the registry, and the device last.
    ~Scene()
    {
        for (SkinnedMeshRenderer* renderer : renderers)
            DestroyGameObjectHierarchy(renderer->GetGameObject());
        for (Transform* bone : bones)
            DestroyGameObjectHierarchy(bone->GetGameObject());
        DestroyOneObject(mesh);
        DestroySceneRendererRegistry();
        SetGfxDevice(nullptr);
    }
};

// Replaces the global scheduler, so it is called before the scene is built and no job of the scene
// can be under way. The new scheduler stays in place until the next call.
void UseWorkers(int workers)
{
    DestroyJobScheduler();
    CreateJobScheduler(workers);
}

void BM_SkinningPass(benchmark::State& state)
{
    UseWorkers(int(state.range(0)));
    Scene scene;
    std::vector<SkinnedMeshRenderer*> skinned;
    // One untimed pass collects the renderers it skinned, so the check below can show that all 100
    // take part; it also keeps first-pass work out of the timing.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true, &skinned);
    if (skinned.size() != size_t(kRenderers))
    {
        state.SkipWithError("not every renderer was skinned");
        return;
    }
    for (auto _ : state)
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    // An iteration skins 100 x 10,000 = 1,000,000 vertices, the same count as the peer reports.
    state.SetItemsProcessed(int64_t(state.iterations()) * kRenderers * kVertexCount);
}

// The same vertices through the vector kernel, one mesh after another, with
// the records made once: no renderer, no buffer, no job.
void BM_PeerKernelInALoop(benchmark::State& state)
{
    UseWorkers(1);
    Scene scene;
    // The whole record is built from stream 0, so this relies on positions, normals and tangents
    // being interleaved there with one stride.
    const StreamInfo& stream = scene.mesh->GetVertexData().GetStream(0);
    std::vector<uint8_t> destination(size_t(kVertexCount) * stream.stride);
    SkinMeshInfo info;
    info.boneCount = kBoneCount;
    info.Allocate();
    for (int b = 0; b < kBoneCount; ++b)
        scene.bones[size_t(b)]->GetLocalToWorldMatrix(info.cachedPose[b]);
    info.bonesPerVertex = 4;
    // The argument has to match bonesPerVertex above, since the record's skin pointer does not say
    // how many influences each vertex has.
    info.compactSkin = scene.mesh->GetSkinCache(4);
    info.inVertices = scene.mesh->GetVertexData().GetDataPtr() + stream.offset;
    info.outVertices = destination.data();
    info.inStride = info.outStride = int(stream.stride);
    // The channel offsets count from the start of a vertex; the stream's own offset is already in
    // inVertices and must not be added again.
    info.normalOffset = scene.mesh->GetVertexData().GetChannel(kShaderChannelNormal).offset;
    info.tangentOffset = scene.mesh->GetVertexData().GetChannel(kShaderChannelTangent).offset;
    info.skinNormals = info.skinTangents = true;
    info.vertexCount = kVertexCount;
    for (auto _ : state)
    {
        // One record and one destination stand in for all the renderers and are overwritten each
        // time. The generic kernel runs only when the vector one returns false.
        for (int r = 0; r < kRenderers; ++r)
            if (!SkinVerticesSSE(info))
                SkinVerticesGeneric(info);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRenderers * kVertexCount);
}

// Wall-clock time is used because the workers' share would not show in the calling thread's CPU
// time. It also adds "/real_time" to the names.
BENCHMARK(BM_SkinningPass)->Arg(1)->Arg(AllWorkers())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerKernelInALoop)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // Rebuilds the registered name from the same worker count; with eight processors it is
    // "BM_SkinningPass/7/real_time".
    const std::string all = "BM_SkinningPass/" + std::to_string(AllWorkers()) + "/real_time";
    // The third pair sets the pass against itself on one worker, which shows the gain from more
    // workers apart from the cost of the pass.
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_SkinningPass/1/real_time", "BM_PeerKernelInALoop/real_time", "the kernel alone in a loop"},
         {all, "BM_PeerKernelInALoop/real_time", "the kernel alone in a loop"},
         {all, "BM_SkinningPass/1/real_time", "the pass on one worker"}},
        true);
}
