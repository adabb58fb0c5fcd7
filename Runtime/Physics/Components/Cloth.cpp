/*
 * Keeps a kit cloth in step with an engine mesh and a set of checked parameters. SetupMeshData
 * welds the mesh into simulation arrays and picks the arrays to draw, FillClothDesc cooks them and
 * hands the kit their addresses and counters, and ProcessMeshData later reads the counters back
 * and extends the drawn data for torn vertices. The three share the processed, engine and render
 * counts, so they must run in that order, and the arrays handed over must keep their storage while
 * the kit cloth exists. FixedUpdate feeds the acceleration. Cleanup releases the cloth and zeroes
 * the counts for the next build.
 */
#include "Runtime/Physics/Components/Cloth.h"

#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/CoreServices/Math/Xorshift128.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Cooking/MemoryStream.h"
#include "Runtime/Physics/Cooking/MeshCooking.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS_HAS_INIT(Cloth)
IMPLEMENT_OBJECT_SERIALIZE(Cloth)

namespace
{
// One generator for every cloth's random acceleration, seeded again after
// each level load so that a level plays the same way every time.
Xorshift128 s_ClothRandom(1);

void SeedClothRandom()
{
    s_ClothRandom.SetSeed(1);
}

// The kit's default wake-up interval.
constexpr float kClothWakeCounter = NxClothDesc::kNxClothWakeCounter;

// Logs and clamps instead of failing, so a setter carries on with the corrected value: -0.5 comes
// back as 0.
float CheckAtLeastZero(float value)
{
    if (value < 0)
    {
        ErrorString("value must be greater than or equal to 0");
        return 0;
    }
    return value;
}

float CheckAboveZero(float value)
{
    if (value <= 0)
    {
        ErrorString("value must be greater than 0");
        return 0;
    }
    return value;
}

// The setters nest this around a lower-bound check, so a value meets both limits in one expression
// and logs at most one message: 2 passes the lower check and comes back from here as 1.
float CheckAtMostOne(float value)
{
    if (value > 1)
    {
        ErrorString("value must be smaller than or equal to 1");
        return 1;
    }
    return value;
}
} // namespace

// The view pointers start at the object's own simulation arrays, so the render getters can
// dereference them before a mesh has been set up. Because they point into this object, a
// memberwise copy would still refer to the source's arrays.
Cloth::Cloth(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_BendingStiffness(0), m_StretchingStiffness(1), m_Damping(0), m_Thickness(0.2f),
      m_UseGravity(true), m_SelfCollision(false), m_ExternalAcceleration(0, 0, 0), m_RandomAcceleration(0, 0, 0),
      m_ViewPositions(&m_Positions), m_ViewNormals(&m_Normals), m_ViewIndices(&m_Indices)
{
}

Cloth::~Cloth()
{
    // A virtual call in a destructor stays in this class, so this runs Cloth::Cleanup even for a
    // derived cloth.
    Cleanup();
}

void Cloth::InitializeClass()
{
    SeedClothRandom();
    GetGlobalCallbacks().levelLoaded.Register(&SeedClothRandom);
}

template <class TransferFunction>
void Cloth::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_BendingStiffness, "m_BendingStiffness");
    transfer.Transfer(m_StretchingStiffness, "m_StretchingStiffness");
    transfer.Transfer(m_Damping, "m_Damping");
    transfer.Transfer(m_Thickness, "m_Thickness");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    transfer.Transfer(m_SelfCollision, "m_SelfCollision");
    // The two bools before this leave the stream off a four-byte boundary; the padding puts the
    // vectors that follow back on one. Data already saved depends on this place and on the order
    // of the fields.
    transfer.Align();
    transfer.Transfer(m_ExternalAcceleration, "m_ExternalAcceleration");
    transfer.Transfer(m_RandomAcceleration, "m_RandomAcceleration");
}

// Writes the fields directly rather than through the setters, so an existing kit cloth keeps its
// old values until FinishLoading runs ApplyParameters.
void Cloth::Reset()
{
    Super::Reset();
    m_BendingStiffness = 0;
    m_StretchingStiffness = 1;
    m_Damping = 0;
    m_Thickness = 0.2f;
    m_UseGravity = true;
    m_SelfCollision = false;
    m_ExternalAcceleration = Vector3f(0, 0, 0);
    m_RandomAcceleration = Vector3f(0, 0, 0);
}

// ---- Parameters.

void Cloth::ChangeClothFlag(uint32_t flag, bool on)
{
    // Without a kit cloth there is nothing to change: the caller has stored the value already, and
    // FillClothDesc derives the same flags from the fields when the cloth is built.
    if (!m_Cloth)
        return;
    const NxU32 flags = m_Cloth->getFlags();
    m_Cloth->setFlags(on ? (flags | flag) : (flags & ~flag));
}

void Cloth::SetBendingStiffness(float value)
{
    value = CheckAtMostOne(CheckAtLeastZero(value));
    // Dirty is only ever raised here, not cleared, so a later setter with an unchanged value
    // cannot hide an earlier change before FixedUpdate sees it.
    if (value != m_BendingStiffness)
        m_ParametersDirty = true;
    m_BendingStiffness = value;
    if (!m_Cloth)
        return;
    // Zero is expressed by switching the bending flag off, and the coefficient is passed on only
    // when positive. A value of -0.5 is logged, stored as 0 and clears the flag; 2 is stored as 1
    // and sets it.
    if (value > 0)
        m_Cloth->setBendingStiffness(value);
    ChangeClothFlag(NX_CLF_BENDING, value > 0);
}

void Cloth::SetStretchingStiffness(float value)
{
    value = CheckAtMostOne(CheckAboveZero(value));
    if (value != m_StretchingStiffness)
        m_ParametersDirty = true;
    m_StretchingStiffness = value;
    if (m_Cloth)
        m_Cloth->setStretchingStiffness(value);
}

void Cloth::SetDamping(float value)
{
    value = CheckAtMostOne(CheckAtLeastZero(value));
    if (value != m_Damping)
        m_ParametersDirty = true;
    m_Damping = value;
    if (!m_Cloth)
        return;
    // As with bending, zero damping clears the flag and leaves the kit's coefficient at its last
    // positive value.
    if (value > 0)
        m_Cloth->setDampingCoefficient(value);
    ChangeClothFlag(NX_CLF_DAMPING, value > 0);
}

void Cloth::SetThickness(float value)
{
    value = CheckAboveZero(value);
    if (value != m_Thickness)
        m_ParametersDirty = true;
    m_Thickness = value;
    if (m_Cloth)
    {
        m_Cloth->setThickness(value);
        // One thickness serves both contacts with other shapes and the cloth's contacts with
        // itself; FillClothDesc pairs them the same way.
        m_Cloth->setSelfCollisionThickness(value);
    }
}

void Cloth::SetUseGravity(bool value)
{
    if (value != m_UseGravity)
        m_ParametersDirty = true;
    m_UseGravity = value;
    ChangeClothFlag(NX_CLF_GRAVITY, value);
}

void Cloth::SetSelfCollision(bool value)
{
    if (value != m_SelfCollision)
        m_ParametersDirty = true;
    m_SelfCollision = value;
    ChangeClothFlag(NX_CLF_SELFCOLLISION, value);
}

// Nothing goes to the kit here. FixedUpdate adds this to a random draw and passes the sum on each
// step, so the change arrives with the next one.
void Cloth::SetExternalAcceleration(const Vector3f& value)
{
    if (value != m_ExternalAcceleration)
        m_ParametersDirty = true;
    m_ExternalAcceleration = value;
}

void Cloth::SetRandomAcceleration(const Vector3f& value)
{
    if (value != m_RandomAcceleration)
        m_ParametersDirty = true;
    m_RandomAcceleration = value;
}

// Sends each stored value back through its own setter, which checks values that were loaded
// without a check and brings an existing kit cloth up to date.
void Cloth::ApplyParameters()
{
    SetThickness(m_Thickness);
    SetBendingStiffness(m_BendingStiffness);
    SetStretchingStiffness(m_StretchingStiffness);
    SetDamping(m_Damping);
    SetExternalAcceleration(m_ExternalAcceleration);
    SetRandomAcceleration(m_RandomAcceleration);
    SetUseGravity(m_UseGravity);
    SetSelfCollision(m_SelfCollision);
}

// ---- Life.

void Cloth::FinishLoading(ObjectLoadMode loadMode)
{
    // A kit cloth that already exists when loading finishes takes the loaded fields here; a new
    // one gets them through its description instead.
    if (m_Cloth)
        ApplyParameters();
    Super::FinishLoading(loadMode);
    GameObject* gameObject = GetGameObjectPtr();
    // Three outcomes: an inactive object gives up its kit cloth, an existing cloth is kept and
    // marked dirty, and otherwise one is created. The mark is needed because ApplyParameters
    // compares each field with itself, so values in range never raise it, and the next FixedUpdate
    // would not wake the cloth.
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        Cleanup();
    else if (m_Cloth)
        m_ParametersDirty = true;
    else
        Create();
    // Create may just have made a cloth for a disabled or unseen component, so the pause is
    // applied again here.
    if (IsPaused())
        Pause();
}

// Releases the kit cloth instead of putting it to sleep. The parameters stay in the fields, ready
// for the next build.
void Cloth::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    Cleanup();
}

void Cloth::SetEnabled(bool enabled)
{
    if (GetEnabled() == enabled)
        return;
    Super::SetEnabled(enabled);
    ApplyPauseState();
}

// Being disabled and being out of view are separate reasons to pause, and IsPaused joins them. A
// disabled cloth that comes into view therefore stays asleep until it is enabled as well.
void Cloth::SetPausedByVisibility(bool paused)
{
    if (m_PausedByVisibility == paused)
        return;
    m_PausedByVisibility = paused;
    ApplyPauseState();
}

void Cloth::ApplyPauseState()
{
    if (!m_Cloth)
        return;
    if (IsPaused())
        Pause();
    else
        Resume();
}

void Cloth::Pause()
{
    // Only a cloth that was awake is marked. One that had come to rest by itself stays unmarked,
    // so a later Resume does not stir it.
    if (m_Cloth && !m_Cloth->isSleeping())
    {
        m_PausedByComponent = true;
        m_Cloth->putToSleep();
    }
}

void Cloth::Resume()
{
    // Wakes only what Pause put to sleep; without the mark this does nothing, which makes repeated
    // calls harmless.
    if (!m_PausedByComponent)
        return;
    m_PausedByComponent = false;
    if (m_Cloth)
        m_Cloth->wakeUp(kClothWakeCounter);
}

void Cloth::Cleanup()
{
    if (m_Cloth)
    {
        // The mesh is fetched before the release because the cloth cannot be asked for it
        // afterwards, and it is released second because the cloth uses it.
        NxClothMesh* mesh = m_Cloth->getClothMesh();
        m_ClothScene->releaseCloth(*m_Cloth);
        if (mesh && GetPhysicsSDK())
            GetPhysicsSDK()->releaseClothMesh(*mesh);
        // With the pointer null, a second Cleanup skips the release, as happens when a deactivated
        // cloth is destroyed.
        m_Cloth = nullptr;
        m_ClothScene = nullptr;
    }
    m_PausedByComponent = false;
    // The engine counts are cleared too, since SetupMeshData takes the old engine vertex count
    // into account when it sizes the arrays.
    m_ProcessedVertexCount = m_EngineVertexCount = m_RenderVertexCount = 0;
    m_ProcessedIndexCount = m_EngineIndexCount = m_RenderIndexCount = 0;
    m_ParentCount = 0;
}

void Cloth::FixedUpdate()
{
    if (m_Cloth)
    {
        // A fresh draw is made each step. With an external x of 3 and a random x of 1, the x
        // handed over lies between 2 and 4.
        m_Cloth->setExternalAcceleration(
            ToNx(m_ExternalAcceleration + RandomPointInBox(s_ClothRandom, m_RandomAcceleration)));
        // A sleeping cloth would not show a changed parameter, so a change wakes it. A cloth
        // paused by this component is left asleep, and Resume wakes it later.
        if (m_ParametersDirty && !m_PausedByComponent)
            m_Cloth->wakeUp(kClothWakeCounter);
    }
    // Cleared even when paused or without a cloth: Resume wakes the cloth by itself, and the kit
    // has already been given the changed values by the setters.
    m_ParametersDirty = false;
}

// Each call advances the generator shared by all cloths, so an extra call, or another order of
// calls, changes what the others draw next.
Vector3f Cloth::RandomClothAcceleration(const Vector3f& halfExtents)
{
    return RandomPointInBox(s_ClothRandom, halfExtents);
}

// ---- The simulation mesh.

bool Cloth::SetupMeshData(bool worldSpace, bool keepRemap, int tearCapacity)
{
    Mesh* mesh = m_Mesh;
    // Returns false with the counts and layout untouched when there is no mesh, so a caller must
    // check the result before cooking.
    if (!mesh)
        return false;
    std::vector<uint16_t> remap;
    // Fills the welded points, their triangles and the remap, which gives the simulation vertex
    // for each mesh vertex.
    if (!ExtractCollisionData(*mesh, m_Positions, m_Indices, remap))
        return false;
    const uint32_t welded = static_cast<uint32_t>(m_Positions.size());
    const uint32_t indexCount = static_cast<uint32_t>(m_Indices.size());
    const uint32_t meshVertices = mesh->GetVertexCount();
    m_ProcessedVertexCount = welded;
    m_ProcessedIndexCount = indexCount;
    const uint32_t channels = mesh->GetAvailableChannels();
    auto has = [&](int channel) { return (channels & (1u << channel)) != 0; };

    // Seams: welded duplicates that differ in what is drawn.
    bool seams = false;
    if (!keepRemap && welded < meshVertices)
    {
        const StridedPointer uv0 = mesh->GetUvBegin(0), uv1 = mesh->GetUvBegin(1), colours = mesh->GetColorBegin();
        for (uint32_t i = welded; i < meshVertices && !seams; ++i)
        {
            const uint32_t other = remap[i];
            // The first of a welded group is the vertex its simulation vertex came from.
            uint32_t first = 0;
            while (remap[first] != other)
                ++first;
            // The comparison is bytewise, so the smallest difference in a channel counts as a
            // seam. One seam is enough to choose the separate render layout for the whole mesh.
            if (has(kShaderChannelTexCoord0) &&
                std::memcmp(&uv0.At<Vector2f>(i), &uv0.At<Vector2f>(first), sizeof(Vector2f)) != 0)
                seams = true;
            if (has(kShaderChannelTexCoord1) &&
                std::memcmp(&uv1.At<Vector2f>(i), &uv1.At<Vector2f>(first), sizeof(Vector2f)) != 0)
                seams = true;
            if (has(kShaderChannelColor) &&
                std::memcmp(&colours.At<ColorRGBA32>(i), &colours.At<ColorRGBA32>(first), sizeof(ColorRGBA32)) != 0)
                seams = true;
        }
    }
    // With keepRemap the remap is kept whether or not there are seams, but no render arrays are
    // built below: the views stay on the simulation arrays.
    const bool remapped = seams || keepRemap;
    if (!remapped)
        remap.clear();
    m_Remap = remap;

    // Room for tearing, within what 16-bit indices name.
    const int capacity = std::max(tearCapacity, 1);
    // With 100 welded points and a tear capacity of 3 there is room for 300 vertices. With 40000
    // points and a capacity of 2, the 80000 asked for is cut to 65536, the number of vertices a
    // 16-bit index can name.
    const uint32_t vertexCapacity =
        std::min<uint32_t>(std::max({welded, m_EngineVertexCount, welded * capacity}), kMaxClothVertices);
    const uint32_t indexCapacity = std::max(indexCount, indexCount * capacity);
    // From here the array sizes mean capacity, not content. The used part is given by the counts,
    // which is why cooking reads m_ProcessedVertexCount and not size().
    m_Positions.resize(vertexCapacity);
    m_Normals.assign(vertexCapacity, Vector3f(0, 0, 0));
    m_Indices.resize(indexCapacity, 0);
    // A cloth without room for tearing has no parent list, and FillClothDesc then leaves the
    // parent buffers out of the description.
    if (capacity < 2)
        m_Parents.clear();
    else
        m_Parents.assign(vertexCapacity, 0);
    m_ParentCount = 0;

    if (!remapped || keepRemap)
    {
        m_RenderPositions.clear();
        m_RenderNormals.clear();
        m_RenderIndices.clear();
        m_ViewPositions = &m_Positions;
        m_ViewNormals = &m_Normals;
        m_ViewIndices = &m_Indices;
        m_RenderVertexCount = welded;
        m_RenderIndexCount = indexCount;
    }
    else
    {
        std::vector<uint16_t> triangles;
        ExtractMeshTriangles(*mesh, triangles);
        m_RenderIndices = triangles;
        // The mesh's own triangles come first and the room for torn ones follows. With 600 indices
        // in both lists and a capacity of 2, this gives 1200.
        m_RenderIndices.resize((capacity - 1) * indexCount + triangles.size(), 0);
        // A drawn vertex is needed for each mesh vertex, plus one for each vertex tearing may add:
        // 120 mesh vertices welded to 100, with a capacity of 2, give 220.
        const uint32_t renderCapacity =
            std::min<uint32_t>(meshVertices + (capacity - 1) * welded, kMaxClothVertices + meshVertices);
        m_RenderPositions.assign(renderCapacity, Vector3f(0, 0, 0));
        m_RenderNormals.assign(renderCapacity, Vector3f(0, 0, 0));
        m_ViewPositions = &m_RenderPositions;
        m_ViewNormals = &m_RenderNormals;
        m_ViewIndices = &m_RenderIndices;
        m_RenderVertexCount = meshVertices;
        m_RenderIndexCount = static_cast<uint32_t>(triangles.size());
    }

    // Normals.
    if (has(kShaderChannelNormal))
    {
        std::vector<Vector3f> normals(meshVertices);
        mesh->GetNormals(normals.data());
        // Normals of welded vertices are not averaged: the last mesh vertex of a group overwrites
        // the earlier ones.
        if (!m_Remap.empty())
            for (uint32_t i = 0; i < meshVertices; ++i)
                m_Normals[m_Remap[i]] = normals[i];
        else
            std::copy(normals.begin(), normals.begin() + welded, m_Normals.begin());
    }
    else
        WarningString("Cloth simulation requires normals!");

    // What is drawn besides positions and normals, one per render vertex.
    const size_t renderSize = m_ViewPositions->size();
    m_Uv0.clear();
    m_Uv1.clear();
    m_Colors.clear();
    m_Tangents.clear();
    if (!keepRemap)
    {
        const uint32_t count = m_RenderVertexCount;
        if (has(kShaderChannelTexCoord0))
        {
            m_Uv0.assign(renderSize, Vector2f(0, 0));
            for (uint32_t i = 0; i < count; ++i)
                m_Uv0[i] = mesh->GetUvBegin(0).At<Vector2f>(i);
        }
        if (has(kShaderChannelTexCoord1))
        {
            m_Uv1.assign(renderSize, Vector2f(0, 0));
            for (uint32_t i = 0; i < count; ++i)
                m_Uv1[i] = mesh->GetUvBegin(1).At<Vector2f>(i);
        }
        if (has(kShaderChannelColor))
        {
            m_Colors.assign(renderSize, ColorRGBA32(255, 255, 255, 255));
            mesh->GetColors32(m_Colors.data());
            std::fill(m_Colors.begin() + count, m_Colors.end(), ColorRGBA32(255, 255, 255, 255));
        }
        if (has(kShaderChannelTangent))
        {
            m_Tangents.assign(renderSize, Vector4f(0, 0, 0, 0));
            for (uint32_t i = 0; i < count; ++i)
                m_Tangents[i] = mesh->GetTangentBegin().At<Vector4f>(i);
        }
    }

    if (worldSpace)
    {
        Transform& transform = GetGameObject().GetTransform();
        Matrix4x4f toWorld;
        transform.GetLocalToWorldMatrix(toWorld);
        for (uint32_t i = 0; i < welded; ++i)
        {
            m_Positions[i] = toWorld.MultiplyPoint3(m_Positions[i]);
            m_Normals[i] = toWorld.MultiplyVector3(m_Normals[i]);
        }
        for (Vector4f& tangent : m_Tangents)
        {
            // The zero vector is the fallback for tangents without a direction, such as those in
            // the spare room for torn vertices. The w component is copied unturned.
            const Vector3f turned =
                NormalizeOrDefault(toWorld.MultiplyVector3(Vector3f(tangent.x, tangent.y, tangent.z)), Vector3f(0, 0, 0));
            tangent = Vector4f(turned.x, turned.y, turned.z, tangent.w);
        }
        // Matches the processed count, so a ProcessMeshData call before the kit has written finds
        // no torn vertices.
        m_EngineVertexCount = welded;
    }
    return true;
}

// Needs SetupMeshData to have run. The processed counts limit the cooked mesh to real points and
// triangles and leave out the spare room. Returns null when there is no SDK or cooking fails, and
// FillClothDesc passes that null on in desc.clothMesh.
NxClothMesh* Cloth::CookClothMesh(bool tearable)
{
    NxClothMeshDesc desc;
    desc.numVertices = m_ProcessedVertexCount;
    desc.numTriangles = m_ProcessedIndexCount / 3;
    desc.pointStrideBytes = sizeof(Vector3f);
    desc.triangleStrideBytes = 3 * sizeof(uint16_t);
    desc.points = m_Positions.data();
    desc.triangles = m_Indices.data();
    desc.flags = NX_MF_16_BIT_INDICES | (tearable ? NX_CLOTH_MESH_TEARABLE : 0);
    MemoryStream stream(nullptr, 0);
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    if (!sdk || !NxCookClothMesh(desc, stream))
    {
        ErrorString("Failed cooking cloth");
        return nullptr;
    }
    return sdk->createClothMesh(stream);
}

void Cloth::FillClothDesc(NxClothDesc& desc, bool tearable)
{
    NxMeshData& data = desc.meshData;
    // The kit receives raw addresses into the vectors and of the member counters. Resizing one of
    // these vectors while the kit cloth exists would leave it writing to freed memory; m_Remap may
    // grow because it is not handed over.
    data.verticesPosBegin = m_Positions.data();
    data.verticesNormalBegin = m_Normals.empty() ? nullptr : m_Normals.data();
    data.verticesPosByteStride = data.verticesNormalByteStride = sizeof(Vector3f);
    // The maximum is the full capacity, including the room for tearing, while the counter tells
    // how much of it is in use.
    data.maxVertices = static_cast<NxU32>(m_Positions.size());
    data.numVerticesPtr = &m_EngineVertexCount;
    data.indicesBegin = m_Indices.data();
    data.indicesByteStride = sizeof(uint16_t);
    data.maxIndices = static_cast<NxU32>(m_Indices.size());
    data.numIndicesPtr = &m_EngineIndexCount;
    if (!m_Parents.empty())
    {
        data.parentIndicesBegin = m_Parents.data();
        data.parentIndicesByteStride = sizeof(uint16_t);
        data.maxParentIndices = static_cast<NxU32>(m_Parents.size());
        data.numParentIndicesPtr = &m_ParentCount;
    }
    data.flags = NX_MDF_16_BIT_INDICES;
    desc.collisionGroup = static_cast<NxCollisionGroup>(GetGameObject().GetLayer());
    desc.clothMesh = CookClothMesh(tearable);
    desc.bendingStiffness = m_BendingStiffness;
    desc.stretchingStiffness = m_StretchingStiffness;
    desc.dampingCoefficient = m_Damping;
    desc.thickness = m_Thickness;
    desc.selfCollisionThickness = m_Thickness;
    desc.userData = this;
    // Sets or clears each bit explicitly, so a flag the description has on by default is switched
    // off when the field says so.
    auto set = [&](NxU32 flag, bool on) { desc.flags = on ? (desc.flags | flag) : (desc.flags & ~flag); };
    set(NX_CLF_BENDING, m_BendingStiffness > 0);
    set(NX_CLF_DAMPING, m_Damping > 0);
    set(NX_CLF_GRAVITY, m_UseGravity);
    set(NX_CLF_SELFCOLLISION, m_SelfCollision);
}

void Cloth::ProcessMeshData()
{
    const bool remapped = m_ViewPositions == &m_RenderPositions;
    // Clamped to the array size, because the count is written from outside and is used as an index
    // limit below.
    const uint32_t engineVertices = std::min<uint32_t>(m_EngineVertexCount, static_cast<uint32_t>(m_Positions.size()));
    // For example, five mesh vertices with the remap 0, 1, 2, 3, 0 weld to four. A tear makes
    // simulation vertex 4 with parent 0: base is 5, so render vertex 5 copies what render vertex 0
    // draws with, and the remap becomes 0, 1, 2, 3, 0, 4.
    if (engineVertices > m_ProcessedVertexCount)
    {
        // Vertices made by tearing: each takes what its parent draws with.
        const uint32_t made = engineVertices - m_ProcessedVertexCount;
        const uint32_t base = remapped ? static_cast<uint32_t>(m_Remap.size()) : m_ProcessedVertexCount;
        const uint32_t room = static_cast<uint32_t>(m_ViewPositions->size());
        uint32_t added = 0;
        for (uint32_t k = 0; k < made && base + k < room; ++k, ++added)
        {
            const uint32_t simulated = m_ProcessedVertexCount + k;
            const uint32_t parentIndex = simulated < m_Parents.size() ? m_Parents[simulated] : 0;
            uint32_t from = 0;
            if (remapped)
            {
                // The parent's first render vertex.
                auto found = std::find(m_Remap.begin(), m_Remap.end(), static_cast<uint16_t>(parentIndex));
                from = found != m_Remap.end() ? static_cast<uint32_t>(found - m_Remap.begin()) : 0;
                // Added straight away, so that a later vertex in this loop whose parent is this
                // one finds it, and the redirection below can look it up.
                m_Remap.push_back(static_cast<uint16_t>(simulated));
            }
            else
                from = parentIndex;
            const uint32_t to = base + k;
            if (from < m_Uv0.size() && to < m_Uv0.size())
                m_Uv0[to] = m_Uv0[from];
            if (from < m_Uv1.size() && to < m_Uv1.size())
                m_Uv1[to] = m_Uv1[from];
            if (from < m_Colors.size() && to < m_Colors.size())
                m_Colors[to] = m_Colors[from];
            if (from < m_Tangents.size() && to < m_Tangents.size())
                m_Tangents[to] = m_Tangents[from];
        }
        m_RenderVertexCount += added;
        // Counts the vertices that found no room as well, so they are not tried again on the next
        // call.
        m_ProcessedVertexCount = engineVertices;
    }
    const uint32_t engineIndices = std::min<uint32_t>(m_EngineIndexCount, static_cast<uint32_t>(m_Indices.size()));
    if (remapped)
    {
        // Triangles whose simulation vertex changed by tearing draw through
        // the render vertex of the new one, keeping what they drew with.
        const uint32_t shared = std::min(m_ProcessedIndexCount, m_RenderIndexCount);
        // Relies on the simulation and render lists holding the same triangle corners at the same
        // positions.
        for (uint32_t j = 0; j < shared; ++j)
        {
            const uint16_t simulated = m_Indices[j];
            const uint16_t drawn = m_RenderIndices[j];
            if (drawn < m_Remap.size() && m_Remap[drawn] == simulated)
                continue;
            auto found = std::find(m_Remap.begin(), m_Remap.end(), simulated);
            // No entry exists when the render arrays had no room for the new vertex; the corner
            // then keeps its old render vertex.
            if (found == m_Remap.end())
                continue;
            // To continue the example, a corner drawn through render vertex 4 now names simulation
            // vertex 4, but the remap gives 0 for it. It is redirected to render vertex 5, which
            // takes the UVs and colours of 4 in place of those from the parent's first render
            // vertex, so the right side of the seam is kept.
            const uint16_t to = static_cast<uint16_t>(found - m_Remap.begin());
            m_RenderIndices[j] = to;
            if (drawn < m_Uv0.size() && to < m_Uv0.size())
                m_Uv0[to] = m_Uv0[drawn];
            if (drawn < m_Uv1.size() && to < m_Uv1.size())
                m_Uv1[to] = m_Uv1[drawn];
            if (drawn < m_Colors.size() && to < m_Colors.size())
                m_Colors[to] = m_Colors[drawn];
            if (drawn < m_Tangents.size() && to < m_Tangents.size())
                m_Tangents[to] = m_Tangents[drawn];
        }
        const uint32_t renderVertices = std::min<uint32_t>(m_RenderVertexCount, static_cast<uint32_t>(m_Remap.size()));
        for (uint32_t i = 0; i < renderVertices && i < m_RenderPositions.size(); ++i)
        {
            // Runs after the remap has grown, so new render vertices get their place in the same
            // call. Vertices along a seam share one simulation vertex and so stay together.
            m_RenderPositions[i] = m_Positions[m_Remap[i]];
            m_RenderNormals[i] = m_Normals[m_Remap[i]];
        }
        // Triangles the kit appended name simulation vertices: draw them
        // through the render vertex of each.
        for (uint32_t j = m_ProcessedIndexCount; j < engineIndices && m_RenderIndexCount < m_RenderIndices.size(); ++j)
        {
            auto found = std::find(m_Remap.begin(), m_Remap.end(), m_Indices[j]);
            m_RenderIndices[m_RenderIndexCount++] =
                found != m_Remap.end() ? static_cast<uint16_t>(found - m_Remap.begin()) : 0;
        }
        // Never lowered, so a call that finds a smaller engine count does not append the same
        // triangles twice.
        m_ProcessedIndexCount = std::max(m_ProcessedIndexCount, engineIndices);
    }
    else if (engineIndices > 0)
    {
        // The drawn list is the simulation list here, so the kit has already rewritten the indices
        // in place and only the counts follow. An engine count of zero leaves the counts from
        // SetupMeshData standing.
        m_ProcessedIndexCount = engineIndices;
        m_RenderIndexCount = engineIndices;
    }
}
