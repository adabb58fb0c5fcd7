// A stored TerrainData, or with the first byte's bit 2 set a stored WindZone
// (its wind then asked for on boxes near, inside and far from it, and the
// record written back), or with bit 3 a stored Tree (told it is about to be
// drawn, alone and on a game object with a mesh renderer, and written back). The first byte's low two bits pick the reader (native
// or swapped byte order, or the type-tree checked reader with the code's own
// tree); the rest is the record. The data then finishes loading (its physics
// height field and tree prototypes made), is asked for heights, normals,
// steepness, patch errors and bounds across and beyond its heightmap, has a
// block of heights written and its delayed patches recomputed, has its trees
// validated, stood on the heights, added and removed; its detail layers are
// listed, read and written over rectangles reaching past the map and its stored
// patches built into detail meshes; its alpha maps are
// written and read and its base map rebuilt; its trees are drawn by tree
// renderers on the null device, with its stored prototypes and with prefabs
// that lack a mesh, a renderer or materials beside a whole one (culled
// from a camera, extended by one tree, rebuilt, collected); and it is
// written back. Records
// whose base map would blend more than 64K layer texels, or whose alpha maps
// are larger than 64 x 64, are read and dropped (the seeds are small).

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/WindZone.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
void WriteBack(Object& object);

void CheckTrees(const TreeDatabase& trees)
{
    const int prototypes = int(trees.GetTreePrototypes().size());
    for (const TreeInstance& tree : trees.GetInstances())
        if (tree.index < 0 || tree.index >= prototypes || !(tree.position.x >= 0 && tree.position.x <= 1) ||
            !(tree.position.z >= 0 && tree.position.z <= 1))
            std::abort();
}

void Query(TerrainData& data)
{
    Heightmap& heightmap = data.GetHeightmap();
    if (heightmap.GetSamples().size() != size_t(heightmap.GetWidth()) * size_t(heightmap.GetHeight()) ||
        heightmap.GetPrecomputedError().size() != size_t(heightmap.GetPatchCount()))
        std::abort();
    const float points[] = {-0.5f, 0, 0.3f, 0.999f, 1, 1.5f, std::nanf("")};
    for (float x : points)
        for (float z : points)
        {
            heightmap.GetInterpolatedHeight(x, z);
            heightmap.GetInterpolatedNormal(x, z);
            heightmap.GetSteepness(x, z);
        }
    heightmap.GetHeight(-3, heightmap.GetHeight() + 5);
    heightmap.CalculateNormalSobel(heightmap.GetWidth(), -1);
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
    {
        const int n = 1 << (heightmap.GetLevels() - level);
        heightmap.GetPatchBounds(n - 1, n - 1, level);
        heightmap.GetMaximumHeightError(0, n - 1, level);
    }
    float heights[4 * 3];
    heightmap.GetHeights(heightmap.GetWidth() - 2, heightmap.GetHeight() - 3, 4, 3, heights);

    float block[5 * 4];
    for (int i = 0; i < 20; ++i)
        block[i] = float(i) / 19.0f;
    heightmap.SetHeights(1, 2, 5, 4, block, true);
    std::vector<int> recomputed;
    heightmap.RecomputeInvalidPatches(recomputed);
    if (recomputed.empty())
        std::abort();

    float height = 0;
    GetTerrainInterface().GetInterpolatedHeight(data, Vector3f(0, 0, 0), Vector3f(1, 0, 1), height);
    dynamic_array<TerrainTreeInstance> trees(kMemTempAlloc);
    GetTerrainInterface().GetTreeInstances(data, trees);

    SplatDatabase& splats = data.GetSplatDatabase();
    const size_t layers = size_t(splats.GetAlphamapLayers());
    if (splats.GetAlphamapTextureCount() < int((layers + 3) / 4))
        std::abort();
    if (layers > 0)
    {
        std::vector<float> weights(2 * 3 * layers, 0.5f);
        splats.SetAlphamaps(1, 2, 2, 3, weights.data());
        splats.GetAlphamaps(0, 0, 2, 3, weights.data());
    }
    splats.GetAlphamapTexture(-1);
    splats.GetAlphamapTexture(splats.GetAlphamapTextureCount());
    splats.RecalculateBasemapIfDirty();

    // Stored patches may hold fewer counts than their layers need, or layers past the prototypes.
    DetailDatabase& details = data.GetDetailDatabase();
    const int map = details.GetResolution();
    if (details.GetPatches().size() == size_t(details.GetPatchCount()) * size_t(details.GetPatchCount()) &&
        map <= 256)
    {
        std::vector<int> cells(size_t(map + 4) * size_t(map + 4), 3);
        int layersSeen[256];
        details.GetSupportedLayers(-2, -2, map + 4, map + 4, layersSeen);
        details.GetDetailLayer(-2, -2, map + 4, map + 4, 0, cells.data());
        // The stored patches built into meshes of every kind: the first
        // prototype given the billboard template, the rest as stored (their
        // references do not resolve here, so their templates stay empty).
        details.RefreshPrototypes();
        if (!details.GetDetailPrototypes().empty())
            DetailDatabase::SetBillboardTemplate(details.GetDetailPrototypes()[0]);
        for (int patch = 0; patch < std::min(details.GetPatchCount(), 2); ++patch)
            for (int kind = kDetailBillboard; kind <= kDetailWavingMesh; ++kind)
                if (Mesh* mesh = details.BuildPatchMesh(patch, patch, data.GetHeightmap().GetSize(), -1, kind, 1.0f))
                    DestroyObjectByInstanceID(mesh->GetInstanceID());
        if (!details.GetDetailPrototypes().empty())
        {
            details.SetLayers(1, 1, map, map, 0, cells.data());
            details.SetLayers(map, 0, 4, 4, 0, cells.data());
        }
    }

    TreeDatabase& database = data.GetTreeDatabase();
    CheckTrees(database);
    database.RecalculateTreePositions();
    TreeInstance tree;
    tree.position = Vector3f(0.5f, 3, 0.5f);
    tree.index = int(database.GetTreePrototypes().size()) - 1;
    database.AddTree(tree);
    database.RemoveTrees(Vector2f(0.5f, 0.5f), 0.25f, -1);
    CheckTrees(database);
}
// What the tree renderers hold of a tree must name one of its render nodes.
void DrawTrees(TreeDatabase& database, Camera& camera)
{
    TreeRenderer renderer(database, Vector3f(3, -2, 7), 0);
    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    const std::vector<Light*> lights;
    for (float distance : {0.0f, 40.0f, 5000.0f})
    {
        camera.GetIntermediateRenderers().Clear(0);
        renderer.Render(camera, lights, 20, distance, 5, 50, 3);
        nodes.clear();
        bounds.clear();
        renderer.CollectTreeRenderers(nodes, bounds);
        if (nodes.size() != bounds.size() || nodes.size() > renderer.GetRenderNodeCount())
            std::abort();
    }
    TreeInstance tree;
    tree.position = Vector3f(0.25f, 0, 0.75f);
    tree.index = int(database.GetTreePrototypes().size()) - 1;
    if (database.AddTree(tree))
        renderer.InsertLastTree();
    renderer.Rebuild(TreeRenderer::kLeafLimit);
    renderer.Render(camera, lights, 50, 5000, 5, 50, 0);
    for (int i = 0, count = int(database.GetInstances().size()); i < count; ++i)
    {
        int first = 0, n = 0;
        renderer.GetTreeRange(i, first, n);
        if (n < 0 || (n > 0 && (first < 0 || size_t(first + n) > renderer.GetRenderNodeCount())))
            std::abort();
    }
}

// Prefabs of every kind a tree prototype can point at: none, one without a
// mesh, one without a renderer, one whose renderer has no materials, and a
// whole one (two sub-meshes, one material).
struct TreePrefabs
{
    std::vector<GameObject*> objects;
    InstanceID mesh = 0;
    InstanceID material = 0;
    InstanceID shader = 0;

    TreePrefabs()
    {
        auto* shape = NewResetObject<Mesh>();
        const Vector3f corners[] = {Vector3f(-1, 0, -1), Vector3f(1, 0, -1), Vector3f(0, 4, 1)};
        shape->SetVertices(corners, 3);
        shape->SetSubMeshCount(2, false);
        const uint32_t triangle[] = {0, 1, 2};
        shape->SetTriangles(triangle, 3, 0);
        shape->SetTriangles(triangle, 3, 1);
        shape->RecalculateBounds();
        mesh = shape->GetInstanceID();
        Material* paint = Material::CreateMaterialFromShaderText(
            "Shader \"Fuzz/Tree\" { Properties { _Color (\"Tint\", Color) = (1, 1, 1, 1) } SubShader { Pass { } } }",
            kHideAndDontSave);
        material = paint ? paint->GetInstanceID() : 0;
        shader = paint && paint->GetShader() ? paint->GetShader()->GetInstanceID() : 0;
        objects.push_back(CreateGameObject("Bare", "Transform", nullptr));
        objects.push_back(CreateGameObject("Unrendered", "Transform", "MeshFilter", nullptr));
        objects.push_back(CreateGameObject("Unpainted", "Transform", "MeshFilter", "MeshRenderer", nullptr));
        objects.push_back(CreateGameObject("Whole", "Transform", "MeshFilter", "MeshRenderer", nullptr));
        for (GameObject* object : objects)
            if (MeshFilter* filter = object->QueryComponent<MeshFilter>())
                filter->SetSharedMesh(shape);
        objects[2]->QueryComponent<Renderer>()->SetMaterialCount(0);
        objects[3]->QueryComponent<Renderer>()->SetMaterial(paint, 0);
    }
    ~TreePrefabs()
    {
        for (GameObject* object : objects)
            DestroyObjectImmediateChecked(object, false);
        DestroyObjectByInstanceID(mesh);
        for (InstanceID id : {material, shader})
            if (id != 0)
                DestroyObjectByInstanceID(id);
    }
};

void DrawTerrainTrees(TerrainData& data)
{
    static GfxDeviceNull device;
    if (!IsGfxDevice())
        SetGfxDevice(&device);
    GameObject* eye = CreateGameObject("Eye", "Transform", "Camera", nullptr);
    eye->GetTransform().SetPosition(Vector3f(10, 5, -20));
    Camera& camera = *eye->QueryComponent<Camera>();
    TreeDatabase& database = data.GetTreeDatabase();
    // As stored: prototypes whose prefabs resolve to nothing here leave the renderer inert.
    DrawTrees(database, camera);
    {
        TreePrefabs prefabs;
        std::vector<TreePrototype> prototypes(prefabs.objects.size() + 1);
        for (size_t i = 0; i < prefabs.objects.size(); ++i)
            prototypes[i + 1].prefab = prefabs.objects[i];
        database.SetTreePrototypes(prototypes);
        DrawTrees(database, camera);
        // The prototypes' material copies go before the prefabs do.
        database.SetTreePrototypes({});
    }
    DestroyObjectImmediateChecked(eye, false);
}

// A stored Tree has nothing but its component fields; told it is drawn, it
// finds no renderer alone, and writes the wind into one on a game object.
void QueryTree(Tree& tree, StoredRecordReader reader, const uint8_t* data, size_t size)
{
    tree.OnWillRenderObject();
    WriteBack(tree);
    GameObject* holder = CreateGameObject("Tree", "Transform", "MeshFilter", "MeshRenderer", "Tree", nullptr);
    if (Tree* placed = holder->QueryComponent<Tree>())
    {
        ReadStoredRecord(*placed, reader, data, size);
        MessageData message;
        holder->SendMessage(kOnWillRenderObject, message);
        placed->OnWillRenderObject();
    }
    DestroyObjectImmediateChecked(holder, false);
}

void WriteBack(Object& object)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    object.TransferWithStreamedBinaryWrite(write);
    write.GetCache().FinishWriting();
}

// Any stored values are the zone's: the wind is whatever they make it, never a crash.
void QueryWind(WindZone& zone)
{
    zone.CheckConsistency();
    zone.AddToManager();
    const AABB boxes[] = {AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(30, 5, -7), Vector3f(0, 0, 0)),
                          AABB(Vector3f(1e30f, 0, 0), Vector3f(1, 1, 1))};
    for (const AABB& box : boxes)
    {
        zone.EvaluateWind(box, 12.5f);
        EvaluateWindZones(box);
    }
    zone.RemoveFromManager();
    WriteBack(zone);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const StoredRecordReader readers[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = readers[data[0] & 3];
    if (data[0] & 8)
    {
        auto* tree = NewResetObject<Tree>();
        ReadStoredRecord(*tree, reader, data + 1, size - 1);
        QueryTree(*tree, reader, data + 1, size - 1);
        DestroyOneObject(tree);
        return 0;
    }
    if (data[0] & 4)
    {
        auto* zone = NewResetObject<WindZone>();
        ReadStoredRecord(*zone, reader, data + 1, size - 1);
        QueryWind(*zone);
        DestroyOneObject(zone);
        return 0;
    }
    auto* terrain = NewResetObject<TerrainData>();
    ReadStoredRecord(*terrain, reader, data + 1, size - 1);
    // The base map blends every layer into every texel: keep a run's work
    // within the fuzzer's time (stored resolutions are clamped to 2048 already).
    SplatDatabase& splats = terrain->GetSplatDatabase();
    const size_t work = size_t(splats.GetBaseMapResolution()) * size_t(splats.GetBaseMapResolution()) *
                        std::max<size_t>(1, splats.GetSplatPrototypes().size());
    if (work > (size_t(1) << 16) || splats.GetSplatPrototypes().size() > 16 || splats.GetAlphamapResolution() > 64)
    {
        DestroyOneObject(terrain);
        return 0;
    }
    terrain->CheckConsistency();
    terrain->FinishLoading(kDidLoadFromDisk);
    Query(*terrain);
    DrawTerrainTrees(*terrain);
    WriteBack(*terrain);
    // The alpha textures the repair made are assets of their own: they go with the run.
    std::vector<InstanceID> alphaTextures;
    for (const auto& texture : terrain->GetSplatDatabase().GetAlphaTextures())
        alphaTextures.push_back(texture.GetInstanceID());
    DestroyOneObject(terrain);
    for (InstanceID id : alphaTextures)
        if (Object* texture = Object::IDToPointer(id))
            DestroyOneObject(texture);
    return 0;
}
