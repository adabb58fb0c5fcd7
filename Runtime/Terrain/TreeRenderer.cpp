/*
 * Keeps a spatial partition of one terrain's trees plus a lasting mesh renderer per tree and
 * submesh, and refreshes both for a camera each frame. m_Renderers, m_Nodes and m_Bounds grow in
 * step, and m_Ranges maps a tree index to its slice of them. Render culls the partition into mesh
 * trees, leaf batches and single billboards, queues the billboard meshes on the camera, and writes
 * fade, bend and tint into the mesh trees' property blocks. CollectTreeRenderers hands out the
 * nodes of the trees the last Render kept, so it belongs after Render. An inert renderer leaves
 * all of these empty.
 */
#include "Runtime/Terrain/TreeRenderer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/CoreServices/Math/PerlinNoise.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/Meshes/Components/MeshIntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Managers/RenderSettings.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Managers/ScriptMapper.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeImposterAtlas.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

// Defined here so that the header needs only a forward declaration; the constructor and destructor
// must therefore stay in this file, where the type is complete.
struct TreeRenderer::PropertyBlocks
{
    // Filled once per Render by SetupBillboardProperties and set on every billboard renderer
    // queued in that call.
    MaterialPropertyBlock billboard;
    // Scratch block, cleared and refilled for each submesh of each mesh tree.
    MaterialPropertyBlock working;
};

namespace
{
// Yields null when there is no script mapper.
Shader* FindTreeShader(const char* name)
{
    ScriptMapper* mapper = GetScriptMapper();
    return mapper ? mapper->FindShader(name) : nullptr;
}

// Rotates the local +Z axis into world space; the transform's scale plays no part.
Vector3f ForwardOf(const Transform& transform)
{
    return RotateVectorByQuat(transform.GetRotation(), Vector3f(0, 0, 1));
}

// Does nothing for a null material or a shader without _MainTex, so callers may pass the result of
// GetBillboardMaterial unchecked.
void SetMainTexture(Material* material, RenderTexture* texture)
{
    static const FastPropertyName kMainTex("_MainTex");
    if (material && material->HasProperty(kMainTex))
        material->SetTexture(kMainTex, texture);
}
} // namespace

// Leaves m_Database null when no prototype has a material, which is what IsInert tests. In that
// case the atlas, the partition and the billboard material are not made either, so public methods
// that use them must check IsInert first.
TreeRenderer::TreeRenderer(TreeDatabase& database, const Vector3f& position, int lightmapIndex)
    : m_Properties(std::make_unique<PropertyBlocks>())
{
    bool anyMaterial = false;
    for (const TreeDatabase::Prototype& prototype : database.GetPrototypes())
        anyMaterial = anyMaterial || !prototype.materials.empty();
    if (!anyMaterial)
        return;
    m_Database = &database;
    m_TerrainSize = database.GetOwner().GetHeightmap().GetSize();
    m_TerrainPosition = position;
    m_LightmapIndex = lightmapIndex;
    // Made before the billboard material, which takes its texture from the atlas below.
    m_Atlas = std::make_unique<TreeImposterAtlas>(database);

    Shader* shader = FindTreeShader("Hidden/TerrainEngine/BillboardTree");
    if (!shader)
    {
        // Static, so the error is logged once per run, not once per terrain or camera.
        static bool logged = false;
        if (!logged)
        {
            logged = true;
            ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse "
                        "shader in Graphics settings.");
        }
        shader = FindTreeShader("Diffuse");
    }
    if (Material* material = Material::CreateMaterial(shader, kHideAndDontSave))
    {
        // Kept as an ID and resolved at each use, so no pointer to the material is held that could
        // go stale.
        m_BillboardMaterial = material->GetInstanceID();
        SetMainTexture(material, m_Atlas->GetTexture());
    }
    if (!database.GetInstances().empty() && !database.GetPrototypes().empty())
    {
        m_Root = TreeBinaryTree::Build(database, m_TerrainPosition, m_TerrainSize, kLeafLimit);
        // Goes through the trees in index order, because CreateMeshRenderers appends the range
        // entry for the tree it is given.
        for (int tree = 0, count = int(database.GetInstances().size()); tree < count; ++tree)
            CreateMeshRenderers(tree);
    }
}

TreeRenderer::~TreeRenderer()
{
    // The batch list points at leaves owned by m_Root, so it is emptied before the partition is
    // freed.
    m_Batches.clear();
    m_Root.reset();
    if (m_BillboardMesh)
        DestroyObjectByInstanceID(m_BillboardMesh->GetInstanceID());
    if (m_BillboardMaterial != 0)
        DestroyObjectByInstanceID(m_BillboardMaterial);
    DestroyMeshRenderers();
    m_Atlas.reset();
}

Material* TreeRenderer::GetBillboardMaterial() const
{
    return dynamic_object_cast<Material>(Object::IDToPointer(m_BillboardMaterial));
}

// Bump allocator over fixed chunks. The size is rounded up to a multiple of kAlign: with an
// alignment of 16, a request for 100 bytes takes 112. A block never spans two chunks; if the rest
// of the current chunk is too small it stays unused. Returns null only for a request larger than a
// whole chunk. Earlier blocks never move, since growing m_Arena moves the chunk pointers and not
// the chunks.
void* TreeRenderer::ArenaAllocate(size_t size)
{
    constexpr size_t kAlign = alignof(std::max_align_t);
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > kArenaChunkSize)
        return nullptr;
    // m_ArenaUsed starts out equal to the chunk size, so the first request opens a chunk without a
    // special case for an empty arena.
    if (m_ArenaUsed + size > kArenaChunkSize)
    {
        // Chunks of new[] are aligned for any type: the renderers sit at multiples of kAlign.
        m_Arena.push_back(std::unique_ptr<unsigned char[]>(new unsigned char[kArenaChunkSize]));
        m_ArenaUsed = 0;
    }
    void* block = m_Arena.back().get() + m_ArenaUsed;
    m_ArenaUsed += size;
    return block;
}

// The renderers were made with placement new, so their destructors have to be called by hand, and
// before m_Arena frees the memory under them. Nodes and bounds go with them, because each node
// holds a pointer to a renderer.
void TreeRenderer::DestroyMeshRenderers()
{
    for (MeshIntermediateRenderer* renderer : m_Renderers)
        renderer->~MeshIntermediateRenderer();
    m_Renderers.clear();
    m_Arena.clear();
    // Marks the missing chunk as full, so the next allocation opens a new one.
    m_ArenaUsed = kArenaChunkSize;
    m_Nodes.clear();
    m_Bounds.clear();
    m_Ranges.clear();
}

// Appends exactly one entry to m_Ranges on every path, even for a tree with a bad prototype index
// or no mesh. It must therefore be called with tree equal to the current size of m_Ranges, or
// ranges and trees fall out of step.
void TreeRenderer::CreateMeshRenderers(int tree)
{
    m_Ranges.emplace_back();
    const TreeInstance& instance = m_Database->GetInstances()[size_t(tree)];
    const std::vector<TreeDatabase::Prototype>& prototypes = m_Database->GetPrototypes();
    if (instance.index < 0 || size_t(instance.index) >= prototypes.size())
        return;
    const TreeDatabase::Prototype& prototype = prototypes[size_t(instance.index)];
    Mesh* mesh = prototype.mesh;
    if (!mesh)
        return;
    // The matrix holds only the position; the width and height scales reach the shader as _Scale
    // in Render.
    Matrix4x4f matrix;
    matrix.SetTranslate(TreeBinaryTree::WorldPosition(*m_Database, tree, m_TerrainPosition, m_TerrainSize));
    const AABB& meshBounds = mesh->GetBounds();
    const Vector3f c = meshBounds.GetCenter(), e = meshBounds.GetExtent();
    const float w = instance.widthScale, h = instance.heightScale;
    // Since the matrix is unscaled, the scales go into the local bounds. The centre is raised so
    // that the bottom stays put: with c.y = 5, e.y = 5 and h = 2 the centre becomes 10 and the
    // extent 10, so the box spans 0 to 20 instead of 0 to 10.
    const AABB local(Vector3f(c.x, c.y + e.y * (h - 1), c.z), Vector3f(e.x * w, e.y * h, e.z * w));
    // A submesh without a material, or a material without a submesh, gets no renderer.
    const int n = int(std::min<size_t>(prototype.materials.size(), mesh->GetSubMeshCount()));
    TreeRange& range = m_Ranges.back();
    range.first = int(m_Nodes.size());
    range.count = 0;
    for (int i = 0; i < n; ++i)
    {
        void* block = ArenaAllocate(sizeof(MeshIntermediateRenderer));
        if (!block)
            break;
        Material* material = dynamic_object_cast<Material>(Object::IDToPointer(prototype.materials[size_t(i)]));
        auto* renderer = ::new (block) MeshIntermediateRenderer();
        renderer->Initialize(matrix, mesh, local, material, 0, true, true, i);
        m_Renderers.push_back(renderer);
        SceneNode node;
        node.renderer = renderer;
        node.layer = 0;
        m_Nodes.push_back(node);
        m_Bounds.push_back(renderer->GetWorldAABB());
        ++range.count;
    }
    // Restores the "no renderers" form that GetTreeRange promises.
    if (range.count == 0)
        range.first = -1;
}

// An index outside the list gives the same answer as a tree without renderers.
void TreeRenderer::GetTreeRange(int tree, int& first, int& count) const
{
    first = -1;
    count = 0;
    if (tree >= 0 && size_t(tree) < m_Ranges.size())
    {
        first = m_Ranges[size_t(tree)].first;
        count = m_Ranges[size_t(tree)].count;
    }
}

// Call it after the tree has been appended to the database. The partition is built anew when there
// is none yet or when it refuses the tree; existing mesh renderers are kept in both cases.
void TreeRenderer::InsertLastTree()
{
    if (IsInert() || m_Database->GetInstances().empty())
        return;
    if (!m_Root || !TreeBinaryTree::InsertLastTree(*m_Root, m_TerrainPosition, m_TerrainSize, kLeafLimit))
    {
        // These pointers would dangle once the old partition is replaced.
        m_Batches.clear();
        m_Root = TreeBinaryTree::Build(*m_Database, m_TerrainPosition, m_TerrainSize, kLeafLimit);
    }
    // Ranges index trees: any tree added without a renderer since the last build gets its entry first.
    while (m_Ranges.size() < m_Database->GetInstances().size())
        CreateMeshRenderers(int(m_Ranges.size()));
}

// Needed when trees were removed or reordered, since ranges and mesh trees are stored by tree
// index. The leaf limit applies to this build only; a later rebuild from InsertLastTree uses
// kLeafLimit again.
void TreeRenderer::Rebuild(int leafLimit)
{
    if (IsInert())
        return;
    m_Batches.clear();
    if (m_Database->GetInstances().empty())
        m_Root.reset();
    else
        m_Root = TreeBinaryTree::Build(*m_Database, m_TerrainPosition, m_TerrainSize, leafLimit);
    DestroyMeshRenderers();
    // The old indices may no longer name the same trees, so nothing is collected until the next
    // Render.
    m_MeshTrees.clear();
    for (int tree = 0, count = int(m_Database->GetInstances().size()); tree < count; ++tree)
        CreateMeshRenderers(tree);
}

// Nodes and bounds are appended in pairs, so entry i of one belongs to entry i of the other if
// both arrays came in with equal lengths.
void TreeRenderer::CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) const
{
    for (int tree : m_MeshTrees)
    {
        if (tree < 0 || size_t(tree) >= m_Ranges.size())
            continue;
        const TreeRange& range = m_Ranges[size_t(tree)];
        for (int i = 0; i < range.count; ++i)
        {
            nodes.push_back(m_Nodes[size_t(range.first + i)]);
            bounds.push_back(m_Bounds[size_t(range.first + i)]);
        }
    }
}

// Smoothstep from 1 at the billboard distance down to 0 at the end of the cross-fade. With 50 and
// 5, a tree at distance 51 (d2 = 2601) has f = 0.8 and returns 0.896; at 52.5 it returns 0.5. A
// cross-fade of about zero returns 1 at every distance, which also avoids the division.
float TreeRenderer::FadeFactor(float billboardDistance, float crossFadeLength, float d2)
{
    if (std::fabs(crossFadeLength) < 1e-6f)
        return 1.0f;
    float f = std::clamp((billboardDistance + crossFadeLength - std::sqrt(d2)) / crossFadeLength, 0.0f, 1.0f);
    return 3 * f * f - 2 * f * f * f;
}

// Joins two rotations: a flutter driven by noise and wind.w, and a steady lean along the
// horizontal wind. A bend amount of 0 gives no rotation, but wind is still filled in.
void TreeRenderer::ComputeBending(const AABB& box, float bendAmount, float time, Matrix4x4f& bend, Vector4f& wind)
{
    wind = EvaluateWindZones(box);
    // Horizontal and at right angles to the wind, so a positive turn about it tips the tree's top
    // the way the wind blows.
    Vector3f axis(wind.z, 0, -wind.x);
    float length = Magnitude(axis);
    if (length > 1e-5f)
        axis = axis / length;
    else
        length = 0;
    const Vector3f& p = box.GetCenter();
    // The noise is sampled by position as well as time, so trees in different places sway out of
    // step.
    const float n1 = (PerlinNoise2D(p.z * 0.22f - time * 4.3f, p.z * 9.005f) + 0.69f) / 1.483f;
    const float n2 = (PerlinNoise2D(p.x * 0.22f - time * 4.7f, p.x * 9.005f) + 0.69f) / 1.483f * 0.7f;
    // 0.017453292 turns degrees into radians.
    const float k = bendAmount * 0.017453292f * wind.w;
    const Quaternionf q1 = EulerToQuaternion(Vector3f(k * n2, 0, k * n1 * 0.5f));
    // The lean is 7 degrees per unit of bend amount and wind length; a quaternion takes half the
    // angle. An amount of 2 with a length of 0.5 leans by 7 degrees, so half is 3.5 degrees in
    // radians.
    const float half = bendAmount * 7 * 0.017453292f * length * 0.5f;
    const float s = std::sin(half);
    const Quaternionf q2(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
    QuaternionToMatrix4x4(q2 * q1, bend);
}

// Writes to the global shader properties, so the values stay in force until something sets them
// again. Uses the first four lights in the order given; the pointers must not be null.
void TreeRenderer::SetLights(const std::vector<Light*>& lights) const
{
    static const FastPropertyName kDirections[4] = {
        FastPropertyName("_TerrainTreeLightDirections0"), FastPropertyName("_TerrainTreeLightDirections1"),
        FastPropertyName("_TerrainTreeLightDirections2"), FastPropertyName("_TerrainTreeLightDirections3")};
    static const FastPropertyName kColors[4] = {
        FastPropertyName("_TerrainTreeLightColors0"), FastPropertyName("_TerrainTreeLightColors1"),
        FastPropertyName("_TerrainTreeLightColors2"), FastPropertyName("_TerrainTreeLightColors3")};
    PropertySheet& globals = GetGlobalProperties();
    const bool linear = QueryActiveColorSpace() == kLinearColorSpace;
    const size_t used = std::min<size_t>(4, lights.size());
    for (size_t i = 0; i < used; ++i)
    {
        const Light& light = *lights[i];
        GameObject* object = light.GetGameObjectPtr();
        const Transform* transform = object ? object->GetTransformPtr() : nullptr;
        const Vector3f f = transform ? ForwardOf(*transform) : Vector3f(0, 0, 1);
        // Negated, so the vector points toward the light and not along its rays.
        globals.SetVector(kDirections[i], Vector4f(-f.x, -f.y, -f.z, 0));
        const ColorRGBAf& c = light.GetColor();
        const float intensity = light.GetIntensity();
        ColorRGBAf colour(c.r * intensity, c.g * intensity, c.b * intensity, c.a * intensity);
        if (linear)
        {
            // The sRGB curve, applied after the intensity: 0.5 becomes about 0.214. Products of 1
            // and above use a plain power instead, which still gives 1 at 1. Alpha is not
            // converted.
            auto toLinear = [](float v) {
                return v <= 0.04045f ? v / 12.92f : (v < 1 ? std::pow((v + 0.055f) / 1.055f, 2.4f) : std::pow(v, 2.4f));
            };
            colour = ColorRGBAf(toLinear(colour.r), toLinear(colour.g), toLinear(colour.b), colour.a);
        }
        globals.SetVector(kColors[i], Vector4f(colour.r, colour.g, colour.b, colour.a));
    }
    // Blackens the slots without a light, which would otherwise keep colours from an earlier call.
    for (size_t i = used; i < 4; ++i)
        globals.SetVector(kColors[i], Vector4f(0, 0, 0, 0));
    if (RenderSettings* settings = GetRenderSettings())
        settings->SetupAmbient();
}

// Reads the atlas camera's matrix and angles, so it must run after the atlas has been updated for
// this camera. The spare w components carry scalars: the lean term in up, the pitch term in
// position.
void TreeRenderer::SetupBillboardProperties(const Camera& camera)
{
    static const FastPropertyName kRight("_TreeBillboardCameraRight");
    static const FastPropertyName kUp("_TreeBillboardCameraUp");
    static const FastPropertyName kFront("_TreeBillboardCameraFront");
    static const FastPropertyName kPos("_TreeBillboardCameraPos");
    static const FastPropertyName kDistances("_TreeBillboardDistances");
    MaterialPropertyBlock& block = m_Properties->billboard;
    block.Clear();
    float first = 0, second = 0;
    m_Atlas->GetAngleTerms(first, second);
    const Matrix4x4f& m = m_Atlas->GetCameraMatrix();
    const Vector4f c0 = m.GetColumn(0), c1 = m.GetColumn(1), c2 = m.GetColumn(2);
    const float right[4] = {c0.x, c0.y, c0.z, 0};
    const float up[4] = {c1.x, c1.y, c1.z, second};
    const float front[4] = {c2.x, c2.y, c2.z, 0};
    const Vector3f p = camera.GetPosition();
    const float position[4] = {p.x, p.y, p.z, first};
    const float distances[4] = {m_SqrTreeDistance, 0, 0, 0};
    block.AddVector(kRight.index, right);
    block.AddVector(kUp.index, up);
    block.AddVector(kFront.index, front);
    block.AddVector(kPos.index, position);
    block.AddVector(kDistances.index, distances);
}

void TreeRenderer::Render(Camera& camera, const std::vector<Light*>& lights, float bb, float td, float cf, int,
                          int layer)
{
    if (IsInert() || !m_Root)
        return;
    // Render texture support can change while running; the atlas fixes its own support when made,
    // so it is replaced and its texture bound again.
    if (RenderTexture::IsEnabled() != m_Atlas->IsSupported())
    {
        m_Atlas = std::make_unique<TreeImposterAtlas>(*m_Database);
        SetMainTexture(GetBillboardMaterial(), m_Atlas->GetTexture());
    }
    const bool billboards = m_Atlas->IsSupported();
    if (!billboards)
    {
        // Without billboards the trees end at the billboard distance, with no band in which to
        // fade.
        td = bb;
        cf = 0;
    }
    // Keeps billboard distance plus cross-fade within the tree distance. For 50, 5000 and 5 the
    // stored squares are 25000000 for the tree distance and 3025 for the billboard start, which is
    // 55 squared.
    bb = std::min(bb, td);
    cf = std::clamp(cf, 0.0f, std::max(td - bb, 0.0f));
    m_SqrTreeDistance = td * td;
    m_CrossFadeLength = cf;
    m_SqrBillboardStart = (bb + cf) * (bb + cf);

    const Vector3f cameraPosition = camera.GetPosition();
    GameObject* cameraObject = camera.GetGameObjectPtr();
    const Transform* cameraTransform = cameraObject ? cameraObject->GetTransformPtr() : nullptr;
    const Vector3f forward = cameraTransform ? ForwardOf(*cameraTransform) : Vector3f(0, 0, 1);
    Plane planes[6];
    float baseDistance = 0;
    camera.CalculateFrustumPlanes(planes, camera.GetWorldToClipMatrix(), camera.GetFar(), baseDistance, false);

    // A copy, because m_Batches is emptied and passed to Cull to be filled again while last
    // frame's leaves are still needed.
    const std::vector<TreeBinaryTree*> previous = m_Batches;
    for (TreeBinaryTree* leaf : previous)
        if (leaf->GetBatchState() == 1)
            leaf->SetBatchState(-1);
    m_Batches.clear();
    m_MeshTrees.clear();
    std::vector<int> singles;
    TreeCullState state;
    state.database = m_Database;
    state.atlas = m_Atlas.get();
    state.terrainPosition = m_TerrainPosition;
    state.terrainSize = m_TerrainSize;
    state.sqrTreeDistance = m_SqrTreeDistance;
    state.sqrBillboardStart = m_SqrBillboardStart;
    state.meshTrees = &m_MeshTrees;
    state.batches = &m_Batches;
    TreeBinaryTree::Cull(state, *m_Root, planes, cameraPosition, singles);
    for (TreeBinaryTree* leaf : previous)
        if (leaf->GetBatchState() == -1)
            leaf->ReleaseBatch();

    std::vector<TreeInstance>& instances = m_Database->GetInstances();
    // Nearest first; the stable sort keeps trees at equal distance in Cull's order, so they do not
    // swap from frame to frame on that account.
    std::stable_sort(singles.begin(), singles.end(), [&](int a, int b) {
        return instances[size_t(a)].temporaryDistance < instances[size_t(b)].temporaryDistance;
    });

    SetLights(lights);

    Material* billboardMaterial = GetBillboardMaterial();
    if (billboards)
    {
        // Update returns true only for a new texture; cells re-rendered into the same texture need
        // no new binding.
        if (m_Atlas->Update(camera))
            SetMainTexture(billboardMaterial, m_Atlas->GetTexture());
        SetupBillboardProperties(camera);
    }
    // Billboard meshes are drawn with an identity matrix, so their vertices count as world
    // positions.
    const Matrix4x4f identity;
    auto queueBillboards = [&](Mesh* mesh) {
        MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(identity, mesh, billboardMaterial, layer, true,
                                                                         true, 0, &camera.GetIntermediateRenderers());
        if (renderer)
            renderer->SetPropertyBlock(m_Properties->billboard);
    };
    for (TreeBinaryTree* leaf : m_Batches)
        if (leaf->GetBillboardMesh())
            queueBillboards(leaf->GetBillboardMesh());
    if (billboards && !singles.empty())
    {
        // Made on first need, then refilled in later frames, hence marked dynamic. The destructor
        // destroys it.
        if (!m_BillboardMesh)
        {
            m_BillboardMesh = TreeBinaryTree::CreateBillboardMesh(nullptr);
            if (m_BillboardMesh)
                m_BillboardMesh->MarkDynamic();
        }
        if (m_BillboardMesh)
        {
            TreeBinaryTree::BuildBillboardMesh(*m_BillboardMesh, *m_Database, m_Atlas.get(), m_TerrainPosition,
                                               m_TerrainSize, singles.data(), singles.size(), true);
            queueBillboards(m_BillboardMesh);
        }
    }

    // Keeps only trees nearer than the end of the cross-fade. Both sides are squared distances, so
    // no root is needed; a tree exactly at the limit is dropped, and so is one whose distance is
    // NaN. CollectTreeRenderers sees this trimmed list.
    m_MeshTrees.erase(
        std::remove_if(m_MeshTrees.begin(), m_MeshTrees.end(),
                       [&](int tree) { return !(instances[size_t(tree)].temporaryDistance < m_SqrBillboardStart); }),
        m_MeshTrees.end());

    const TimeManager* timeManager = GetTimeManager();
    const float time = timeManager ? float(timeManager->GetTimeSinceLevelLoad()) : 0.0f;
    // Stays 1 without billboards, which leaves the squash plane's offset below unscaled.
    float upTerm = 1.0f;
    if (billboards)
    {
        float first = 0;
        m_Atlas->GetAngleTerms(first, upTerm);
    }
    static const FastPropertyName kBendTree("_TerrainEngineBendTree");
    static const FastPropertyName kColor("_Color");
    static const FastPropertyName kCutoff("_Cutoff");
    static const FastPropertyName kScale("_Scale");
    static const FastPropertyName kSquashPlaneNormal("_SquashPlaneNormal");
    static const FastPropertyName kSquashAmount("_SquashAmount");
    static const FastPropertyName kWind("_Wind");
    const std::vector<TreeDatabase::Prototype>& prototypes = m_Database->GetPrototypes();
    MaterialPropertyBlock& block = m_Properties->working;
    for (int tree : m_MeshTrees)
    {
        if (size_t(tree) >= m_Ranges.size())
            continue;
        const TreeRange& range = m_Ranges[size_t(tree)];
        const TreeInstance& instance = instances[size_t(tree)];
        if (range.count == 0 || instance.index < 0 || size_t(instance.index) >= prototypes.size())
            continue;
        const TreeDatabase::Prototype& prototype = prototypes[size_t(instance.index)];
        Mesh* mesh = prototype.mesh;
        if (!mesh)
            continue;
        const float F = FadeFactor(bb, cf, instance.temporaryDistance);
        // Runs from 1 for a full mesh tree to 0.04 at the end of the fade, so the tree never
        // becomes completely flat; F = 0.5 gives 0.52.
        const float squash = F + (1 - F) * 0.04f;
        // A tree that has begun to fade neither casts nor receives shadows.
        const bool complete = F >= 1;
        const float w = instance.widthScale, h = instance.heightScale;
        const Vector3f e = prototype.bounds.GetExtent();
        // Serves only to sample wind and noise; culling uses the bounds made in
        // CreateMeshRenderers.
        const AABB box(TreeBinaryTree::WorldPosition(*m_Database, tree, m_TerrainPosition, m_TerrainSize),
                       Vector3f(e.x * w, e.y * h, e.z * w));
        Matrix4x4f bend;
        Vector4f wind;
        // Scaling the bend by F straightens a tree as it fades, down to no bend at F = 0.
        ComputeBending(box, F * prototype.bendFactor, time, bend, wind);
        // Multiplies two byte colours. The + 1 lets 255 leave the other colour unchanged: 200 with
        // 255 gives 200, 200 with 127 gives 100.
        const ColorRGBAf tint(float((int(instance.color.r) * (int(instance.lightmapColor.r) + 1)) >> 8) / 255.0f,
                              float((int(instance.color.g) * (int(instance.lightmapColor.g) + 1)) >> 8) / 255.0f,
                              float((int(instance.color.b) * (int(instance.lightmapColor.b) + 1)) >> 8) / 255.0f,
                              float((int(instance.color.a) * (int(instance.lightmapColor.a) + 1)) >> 8) / 255.0f);
        // The smallest of all the lists indexed below, so a prototype with fewer colours or
        // cutoffs than materials stays in range.
        const int count = std::min({range.count, int(prototype.materials.size()), int(prototype.colors.size()),
                                    int(prototype.cutoffFactors.size()), int(mesh->GetSubMeshCount())});
        for (int i = 0; i < count; ++i)
        {
            block.Clear();
            block.AddMatrix(kBendTree.index, bend.m_Data);
            const ColorRGBAf& c = prototype.colors[size_t(i)];
            block.AddColor(kColor.index, ColorRGBAf(c.r * tint.r, c.g * tint.g, c.b * tint.b, c.a * tint.a));
            // A higher factor lowers the cutoff: 1 gives 0.5 and 1.25 gives 0.4.
            block.AddFloat(kCutoff.index, 0.5f / prototype.cutoffFactors[size_t(i)]);
            const float scale[4] = {w, h, w, 1};
            block.AddVector(kScale.index, scale);
            // The w component is half the scaled tree width times the lean term: a width of 4 at
            // scale 1.5 with a term of 1 gives 3.
            const float squashNormal[4] = {forward.x, forward.y, forward.z, prototype.treeWidth * w / 2 * upTerm};
            block.AddVector(kSquashPlaneNormal.index, squashNormal);
            block.AddFloat(kSquashAmount.index, squash);
            const float windVector[4] = {wind.x, wind.y, wind.z, wind.w};
            block.AddVector(kWind.index, windVector);

            SceneNode& node = m_Nodes[size_t(range.first + i)];
            // The layer is stored in both the node and the renderer, so both are updated;
            // CollectTreeRenderers copies the node.
            node.layer = layer;
            MeshIntermediateRenderer* renderer = m_Renderers[size_t(range.first + i)];
            renderer->SetLayer(layer);
            renderer->SetCastShadows(complete);
            renderer->SetReceiveShadows(complete);
            // Only the sign of the terrain's index matters here. It is read every frame, so
            // SetLightmapIndex takes effect at the next Render.
            renderer->SetLightmapIndex(m_LightmapIndex >= 0 ? 254 : -1);
            renderer->SetPropertyBlock(block);
        }
    }
}
