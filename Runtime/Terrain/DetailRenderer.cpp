/*
 * Draws a terrain's grass and detail meshes around a camera. Render turns the camera position into
 * a range of patch indices, takes each patch's mesh from a cache or has the DetailDatabase build
 * it, tests it against the view distance and frustum, and queues what is visible. The caches carry
 * the state between frames: each use stamps an entry with the frame number, and entries with an
 * old stamp can be dropped at the end of Render. An entry owns its mesh, so the mesh is released
 * before the entry is erased. A built entry is never refreshed in place, so changed layers show
 * only after ReleaseDirtyPatches.
 */
#include "Runtime/Terrain/DetailRenderer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Memory/MemoryPool.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr int kDetailNodePoolChunk = 16384;
// Largest request in bytes that goes to the pool. A map node holds the tree's links besides the
// key and the PatchEntry, so fields added to PatchEntry can push nodes past this limit and onto
// the heap.
constexpr size_t kDetailNodeBlock = 96;

// Indexed by render kind, so the order must follow the kind constants. Kind 0 is the billboard,
// the one Render leaves out when its shader is not supported.
const char* const kDetailShaderNames[DetailPatchRenderer::kKindCount] = {
    "Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
    "Hidden/TerrainEngine/Details/Vertexlit",
    "Hidden/TerrainEngine/Details/WavingDoublePass",
};

MemoryPool& DetailNodePool()
{
    // Outlives every renderer: entries come and go as the camera moves.
    static MemoryPool pool(false, "DetailPatchNode", int(kDetailNodeBlock), kDetailNodePoolChunk, kMemRenderer);
    return pool;
}

// Null also when there is no script mapper yet; the constructor treats both cases as a missing
// shader.
Shader* FindDetailShader(const char* name)
{
    ScriptMapper* mapper = GetScriptMapper();
    return mapper ? mapper->FindShader(name) : nullptr;
}

// v with its length brought to 1; zero when it is too short to have a direction.
Vector3f NormalizedOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    // The threshold keeps a zero or tiny vector from being divided by its length, which would give
    // NaN or a random direction.
    return length > 0.00001f ? v / length : Vector3f(0, 0, 0);
}
} // namespace

void* AllocateDetailPatchNode(size_t size)
{
    if (size <= kDetailNodeBlock)
        if (void* block = DetailNodePool().Allocate(size))
            return block;
    return ::operator new(size);
}

void FreeDetailPatchNode(void* block, size_t size)
{
    if (size <= kDetailNodeBlock)
        DetailNodePool().Deallocate(block);
    else
        ::operator delete(block);
}

// Makes one material for each kind, owned by this renderer. A missing detail shader is replaced by
// "Diffuse", and a kind whose material cannot be created keeps ID 0, which the destructor skips.
DetailPatchRenderer::DetailPatchRenderer(TerrainData& data, const Vector3f& position, int lightmapIndex)
    : m_Data(&data), m_LightmapIndex(lightmapIndex), m_Position(position)
{
    static const FastPropertyName kCutoff("_Cutoff");
    bool missing = false;
    for (int kind = 0; kind < kKindCount; ++kind)
    {
        Shader* shader = FindDetailShader(kDetailShaderNames[kind]);
        if (!shader)
        {
            shader = FindDetailShader("Diffuse");
            missing = true;
        }
        if (Material* material = Material::CreateMaterial(shader, kHideAndDontSave))
        {
            material->SetFloat(kCutoff, 0.375f);
            m_Materials[kind] = material->GetInstanceID();
        }
    }
    // Static, so the error appears once in the process however many renderers are created.
    static bool logged = false;
    if (missing && !logged)
    {
        logged = true;
        ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader "
                    "in Graphics settings.");
    }
}

DetailPatchRenderer::~DetailPatchRenderer()
{
    for (InstanceID& material : m_Materials)
        if (material != 0)
            DestroyObjectByInstanceID(material);
    ReleaseAllPatches();
}

// Resolved by ID on each call, so no pointer is kept across frames; Render checks for null before
// it sets the atlas.
Material* DetailPatchRenderer::GetMaterial(int kind) const
{
    return dynamic_object_cast<Material>(Object::IDToPointer(m_Materials[kind]));
}

// Destroys the mesh but leaves built set, so the caller must also erase the entry. Otherwise
// GetPatchEntry would take it for finished and never build it again.
void DetailPatchRenderer::Release(PatchEntry& entry)
{
    if (entry.mesh)
        DestroyObjectByInstanceID(entry.mesh->GetInstanceID());
    entry.mesh = nullptr;
}

void DetailPatchRenderer::ReleaseAllPatches()
{
    for (PatchCache& cache : m_Caches)
    {
        for (auto& [key, entry] : cache)
            Release(entry);
        cache.clear();
    }
}

// Erasing is what triggers the rebuild: the next GetPatchEntry for that patch inserts a fresh
// entry with built false. The patch is identified by the coordinates stored in the entry, not
// worked out from the key.
void DetailPatchRenderer::ReleaseDirtyPatches()
{
    TerrainData* data = m_Data;
    if (!data)
        return;
    const DetailDatabase& details = data->GetDetailDatabase();
    for (PatchCache& cache : m_Caches)
        for (auto it = cache.begin(); it != cache.end();)
        {
            if (details.PatchNeedsRebuild(it->second.x, it->second.y))
            {
                Release(it->second);
                it = cache.erase(it);
            }
            else
                ++it;
        }
}

// Finds or creates the cache entry and builds its mesh on first use. Needs a live m_Data and the
// m_TerrainSize of this frame, both of which Render sees to. The returned reference stays valid
// while other entries are added, as std::map does not move its nodes.
DetailPatchRenderer::PatchEntry& DetailPatchRenderer::GetPatchEntry(int x, int y, int kind, float density)
{
    TerrainData* data = m_Data;
    DetailDatabase& details = data->GetDetailDatabase();
    // The key is the patch's row-major number: with 16 patches a side, patch (3, 2) has key 35.
    PatchEntry& entry = m_Caches[kind][x + y * details.GetPatchCount()];
    if (!entry.built)
    {
        // The density is baked into the mesh: a later change reaches only meshes built afterwards.
        entry.mesh = details.BuildPatchMesh(x, y, m_TerrainSize, m_LightmapIndex, kind, density);
        // Remembering that a patch gave no mesh saves trying the same build again each frame.
        entry.empty = entry.mesh == nullptr;
        entry.x = x;
        entry.y = y;
        entry.built = true;
    }
    entry.lastUsedFrame = m_Frame;
    return entry;
}

// Takes the world's up into camera space, drops its depth part and brings it back, which leaves
// the up direction within the screen plane. For a level camera looking along +z, backward is (0,
// 0, -1) and up (0, 1, 0), so their cross product is the right vector (1, 0, 0).
void DetailPatchRenderer::CameraVectors(const Camera& camera, Vector3f& up, Vector3f& right)
{
    const Matrix4x4f worldToCamera = camera.GetWorldToCameraMatrix();
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    Vector3f localUp = worldToCamera.MultiplyVector3(Vector3f(0, 1, 0));
    localUp.z = 0;
    up = NormalizedOrZero(cameraToWorld.MultiplyVector3(localUp));
    // Camera space looks down its -z: its +z is the camera's backward direction.
    const Vector3f backward = cameraToWorld.MultiplyVector3(Vector3f(0, 0, 1));
    right = NormalizedOrZero(Cross(backward, up));
}

void DetailPatchRenderer::Render(Camera& camera, float viewDistance, int layer, float density,
                                 bool collectUnusedPatches)
{
    TerrainData* data = m_Data;
    if (!data)
        return;
    DetailDatabase& details = data->GetDetailDatabase();
    // Limits density to 0 to 1; NaN fails the comparison and becomes 0.
    density = density >= 0.0f ? std::min(density, 1.0f) : 0.0f;
    // The time is accumulated rather than computed from the clock, so a change of strength alters
    // the pace from here on without a jump in the wave. At strength 0.5 one second adds 0.025.
    if (const TimeManager* time = GetTimeManager())
        m_WavingTime += time->GetDeltaTime() * details.GetWavingGrassStrength() * 0.05f;
    ++m_Frame;
    m_TerrainSize = data->GetHeightmap().GetSize();
    const int P = details.GetPatchCount();
    // The code below divides by the terrain's width and length and indexes P * P patches, so an
    // empty or inconsistent terrain ends the frame here.
    if (P <= 0 || details.GetPatches().size() < size_t(P) * size_t(P) || m_TerrainSize.x <= 0 || m_TerrainSize.z <= 0)
        return;

    // Must come before the atlas is bound and before a mesh is built: a refresh rewrites the
    // template UVs and may create the atlas.
    details.RefreshPrototypesWhenDirty();
    static const FastPropertyName kMainTex("_MainTex");
    for (int kind = 0; kind < kKindCount; ++kind)
        if (Material* material = GetMaterial(kind))
            if (material->HasProperty(kMainTex))
                material->SetTexture(kMainTex, details.GetAtlas());

    // Camera position relative to the terrain, the space in which the patch meshes' bounds are
    // given.
    const Vector3f c = camera.GetPosition() - m_Position;
    const float D = viewDistance;
    const float D2 = D * D;
    // Floats far outside the grid (or NaN) are clamped before they become indices.
    auto cellOf = [&](float value, float size) {
        // Gives the nearest patch boundary. With 16 patches over 160 units, 47 gives floor(4.7 +
        // 0.5) = 5; a distance of 25 gives a reach of ceil(2.5) + 1 = 4, so patches 1 to 9 are
        // candidates. The extra 1 covers the rounding.
        const double v = std::floor(double(value) * P / size + 0.5);
        return int(std::clamp(std::isnan(v) ? 0.0 : v, -1e6, 1e6));
    };
    auto reachOf = [&](float size) {
        const double r = std::ceil(double(D) * P / size) + 1.0;
        return int(std::clamp(std::isnan(r) ? 0.0 : r, 0.0, 1e6));
    };
    const int cx = cellOf(c.x, m_TerrainSize.x), cz = cellOf(c.z, m_TerrainSize.z);
    const int rx = reachOf(m_TerrainSize.x), rz = reachOf(m_TerrainSize.z);
    // For a camera far outside, the range shrinks to the border patches; the distance test then
    // rejects those that are too far away.
    const int x0 = std::clamp(cx - rx, 0, P - 1), x1 = std::clamp(cx + rx, 0, P - 1);
    const int z0 = std::clamp(cz - rz, 0, P - 1), z1 = std::clamp(cz + rz, 0, P - 1);

    Plane planes[6];
    float baseDistance = 0;
    camera.CalculateFrustumPlanes(planes, camera.GetWorldToClipMatrix(), camera.GetFar(), baseDistance, false);
    Material* billboardMaterial = GetMaterial(kDetailBillboard);
    Shader* billboardShader = billboardMaterial ? billboardMaterial->GetShader() : nullptr;
    const bool billboards = billboardShader && billboardShader->IsSupported();

    // Distance is measured to the nearest point of the bounds in terrain space, but the frustum
    // planes are in world space, so the box is moved by m_Position for that test.
    auto visibility = [&](PatchEntry& entry, bool inRange) {
        entry.visible = false;
        if (!inRange || entry.empty || !entry.mesh)
            return;
        const AABB& bounds = entry.mesh->GetBounds();
        if (CalculateSqrDistance(c, bounds) > D2)
            return;
        entry.visible = IntersectAABBFrustum(AABB(bounds.GetCenter() + m_Position, bounds.GetExtent()), planes);
    };
    // When collecting, only patches in reach are visited, so the rest keep an old stamp and are
    // dropped below. Otherwise the whole grid is visited, and the meshes of distant patches are
    // built and kept but stay invisible.
    const int zFrom = collectUnusedPatches ? z0 : 0, zTo = collectUnusedPatches ? z1 : P - 1;
    const int xFrom = collectUnusedPatches ? x0 : 0, xTo = collectUnusedPatches ? x1 : P - 1;
    // Entries that the loop below does not visit would otherwise keep last frame's flag and be
    // queued again.
    for (PatchCache& cache : m_Caches)
        for (auto& [key, entry] : cache)
            entry.visible = false;
    for (int z = zFrom; z <= zTo; ++z)
        for (int x = xFrom; x <= xTo; ++x)
        {
            if (details.PatchHasNoObjects(x, z))
                continue;
            const bool inRange = x >= x0 && x <= x1 && z >= z0 && z <= z1;
            for (int kind = billboards ? 0 : 1; kind < kKindCount; ++kind)
                visibility(GetPatchEntry(x, z, kind, density), inRange);
        }

    // The quads turn to face the camera's up and right.
    Vector3f up, right;
    CameraVectors(camera, up, right);

    Matrix4x4f model;
    model.SetTranslate(m_Position);
    static const FastPropertyName kMaxDistanceSqr("_maxDistanceSqr");
    static const FastPropertyName kCameraPosition("_CameraPosition");
    static const FastPropertyName kWaveAndDistance("_WaveAndDistance");
    static const FastPropertyName kWavingTint("_WavingTint");
    static const FastPropertyName kCameraRight("_CameraRight");
    static const FastPropertyName kCameraUp("_CameraUp");
    for (int kind = 0; kind < kKindCount; ++kind)
    {
        Material* material = GetMaterial(kind);
        MaterialPropertyBlock block;
        block.AddFloat(kMaxDistanceSqr.index, D2);
        // The fourth component is the inverse squared view distance, or 0 when the distance is 0,
        // to avoid a division by zero.
        const float cameraPosition[4] = {c.x, c.y, c.z, D2 > 0 ? 1.0f / D2 : 0.0f};
        block.AddVector(kCameraPosition.index, cameraPosition);
        // Packed as time, speed, amount and squared distance; lit meshes get an amount of 0.
        const float wave[4] = {m_WavingTime, details.GetWavingGrassSpeed() * 0.4f,
                               kind == kDetailLitMesh ? 0.0f : details.GetWavingGrassAmount() * 6.0f, D2};
        block.AddVector(kWaveAndDistance.index, wave);
        block.AddColor(kWavingTint.index, details.GetWavingGrassTint());
        const float rightVector[4] = {right.x, right.y, right.z, 0};
        block.AddVector(kCameraRight.index, rightVector);
        const float upVector[4] = {up.x, up.y, up.z, 0};
        block.AddVector(kCameraUp.index, upVector);
        // All patches of one kind share the property block, since its values depend on the frame
        // and the kind but not on the patch.
        for (auto& [key, entry] : m_Caches[kind])
        {
            if (!entry.visible)
                continue;
            MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(
                model, entry.mesh, material, layer, false, true, 0, &camera.GetIntermediateRenderers());
            if (!renderer)
                continue;
            renderer->SetPropertyBlock(block);
            renderer->SetLightmapIndex(m_LightmapIndex);
        }
    }

    // Runs after queueing. A visible entry was stamped in this call, so no mesh that has just been
    // queued is destroyed here.
    if (collectUnusedPatches)
        for (PatchCache& cache : m_Caches)
            for (auto it = cache.begin(); it != cache.end();)
            {
                if (it->second.lastUsedFrame < m_Frame)
                {
                    Release(it->second);
                    it = cache.erase(it);
                }
                else
                    ++it;
            }
}
