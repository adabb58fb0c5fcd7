/*
 * Turns the live particles of a system into vertices each time its renderer draws, either as quads
 * built in view space or as copies of up to four meshes. Render and RenderMultiple first wait for
 * the update jobs, because these write the same particle stores, then take the current camera's
 * view and end in RenderParticleSystem. There the particles of child systems without a renderer of
 * their own are gathered, sorted if asked, given colours, sizes and sheet frames, and written into
 * the device's streaming vertex buffer. A chunk of that buffer is requested, filled, released and
 * only then drawn. The renderer also keeps cached index lists of its meshes, which are rebuilt
 * when a mesh is set and dropped when it is deleted.
 */
#include "Runtime/Particles/ParticleSystemRenderer.h"

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Particles/Curves/MinMaxCurve.h"
#include "Runtime/Particles/Curves/MinMaxGradient.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

IMPLEMENT_CLASS_INIT_ONLY(ParticleSystemRenderer)
IMPLEMENT_OBJECT_SERIALIZE(ParticleSystemRenderer)

namespace
{
// Chunks requested with this mask are written through ParticleVertex pointers, so the mask and the
// layout of that struct have to change together.
constexpr uint32_t kQuadChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                   (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                                   (1u << kShaderChannelTangent);

// Sort keys are whole numbers: depth or age in units of 1/40000, saturated
// to the int range (a particle far away or very old must not wrap around).
int SortKey(float value)
{
    // A depth of 2.5 becomes key 100000; values beyond about 53687 units leave the int range and
    // saturate below.
    const float scaled = value * 40000.0f;
    // Only a NaN differs from itself. Casting one to int is undefined, so it gets the neutral key
    // 0.
    if (!(scaled == scaled))
        return 0;
    // INT_MAX rounds up to 2147483648 as a float, so the test has to be >= : that value itself no
    // longer fits an int.
    if (scaled >= static_cast<float>(INT_MAX))
        return INT_MAX;
    if (scaled <= static_cast<float>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(scaled);
}

// The arrays that travel with the particles when they are sorted (null when absent).
struct RenderArrays
{
    // Each array is indexed by particle, in step with the store's own arrays.
    ColorRGBA32* colors = nullptr;
    float* sizes = nullptr;
    float* frames = nullptr;
};

// Orders the store in place: a key per particle, a sort of the keys, then swaps that carry out the
// resulting permutation. The matrix must take particle positions to view space. When no children
// are gathered, the store passed in is the system's live one, so its particles really change
// slots.
void SortParticles(ParticleStore& particles, const Matrix4x4f& matrix, int mode, const RenderArrays& along)
{
    const size_t count = particles.GetParticleCount();
    std::vector<std::pair<int, uint32_t>> keys(count);
    // Row 2 alone yields view-space z. It is negative in front of the camera, so ascending keys
    // put the farthest particle first and blending works back to front.
    const Vector4f row = matrix.GetRow(2);
    for (size_t i = 0; i < count; ++i)
    {
        int key = 0;
        // The lifetime array counts down, so the difference is the age. Ages 0.5 and 2 give keys
        // 20000 and 80000 for youngest first; negated, the older one gets -80000 and comes first.
        const float age = particles.initialLifetime[i] - particles.lifetime[i];
        if (mode == kParticleSortByDistance)
        {
            const Vector3f& p = particles.position[i];
            key = SortKey(row.x * p.x + row.y * p.y + row.z * p.z + row.w);
        }
        else if (mode == kParticleSortYoungestFirst)
            key = SortKey(age);
        else
            key = SortKey(-age);
        keys[i] = {key, static_cast<uint32_t>(i)};
    }
    // Only the keys are compared and std::sort is not stable, so particles with equal keys may end
    // up in either order.
    std::sort(keys.begin(), keys.end(),
              [](const std::pair<int, uint32_t>& a, const std::pair<int, uint32_t>& b) { return a.first < b.first; });
    // Slot i takes particle keys[i].second: follow each cycle of the permutation.
    std::vector<uint32_t> where(count);  // where each original particle is now
    // The two tables are inverses of each other and must be updated together after each swap.
    std::vector<uint32_t> at(count);     // which original particle each slot holds
    for (size_t i = 0; i < count; ++i)
        where[i] = at[i] = static_cast<uint32_t>(i);
    for (size_t i = 0; i < count; ++i)
    {
        // If the sorted order wants particles 2, 0, 1: slot 0 swaps with slot 2, leaving 2, 1, 0.
        // Slot 1 then wants particle 0, found in slot 2 through the table, and that swap leaves 2,
        // 0, 1. Slot 2 is already right.
        const uint32_t wanted = keys[i].second;
        const uint32_t from = where[wanted];
        if (from == i)
            continue;
        // Slots before i are final, so the source slot is always after i and no finished slot is
        // disturbed.
        particles.SwapParticles(i, from);
        if (along.colors)
            std::swap(along.colors[i], along.colors[from]);
        if (along.sizes)
            std::swap(along.sizes[i], along.sizes[from]);
        if (along.frames)
            std::swap(along.frames[i], along.frames[from]);
        // Read before at[i] is overwritten: this is the particle that the swap has just moved to
        // the other slot.
        const uint32_t displaced = at[i];
        at[from] = displaced;
        where[displaced] = from;
        at[i] = wanted;
        where[wanted] = static_cast<uint32_t>(i);
    }
}

// The defaults describe a texture used whole, without a sheet.
struct TileGrid
{
    int tilesX = 1;
    int tilesY = 1;
    bool animated = false;
};

// Finds the texture rectangle of the tile at a frame position in 0 to 1, moved on by offset tiles.
// Both tile counts must be at least 1 when the grid is animated, since they are used as divisors.
void TileCorners(const TileGrid& grid, float frame01, float& u0, float& u1, float& v0, float& v1, int offset)
{
    if (!grid.animated)
    {
        u0 = 0.0f, u1 = 1.0f, v0 = 0.0f, v1 = 1.0f;
        return;
    }
    // Multiplied as floats, so large tile counts cannot overflow an int.
    const float frames = static_cast<float>(grid.tilesX) * static_cast<float>(grid.tilesY);
    const float scaled = frame01 * frames;
    // Frames past the sheet (a frame position of 1 or a NaN) take the last tile.
    long long f = scaled >= 0.0f ? static_cast<long long>(std::min(scaled, frames - 1.0f)) : 0;
    // With 4 by 2 tiles and position 0.6, the scaled value 4.8 gives tile 4: column 0, row 1, so u
    // runs from 0 to 0.25 and v from 0 to 0.5. The offset is added after the clamp, so the tile
    // after the last lies one row past the sheet.
    f += offset;
    const long long column = f % grid.tilesX;
    const long long row = f / grid.tilesX;
    u0 = static_cast<float>(column) / static_cast<float>(grid.tilesX);
    u1 = u0 + 1.0f / static_cast<float>(grid.tilesX);
    // Rows are counted from the top of the sheet while v grows upwards, hence the subtraction from
    // 1.
    v1 = 1.0f - static_cast<float>(row) / static_cast<float>(grid.tilesY);
    v0 = v1 - 1.0f / static_cast<float>(grid.tilesY);
}
} // namespace

ParticleSystemRenderer::ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode, kRendererParticleSystem), m_RenderMode(0), m_MaxParticleSize(0.5f),
      m_CameraVelocityScale(0.0f), m_VelocityScale(0.0f), m_LengthScale(2.0f), m_SortingFudge(0.0f),
      m_NormalDirection(1.0f), m_SortMode(0), m_LocalMin(0, 0, 0), m_LocalMax(0, 0, 0)
{
    // UpdateCachedMeshes hands these users to the meshes, so their owner is set once here, before
    // a slot can be listed.
    for (MeshSlot& slot : m_Slots)
        slot.user.SetOwner(this);
}

ParticleSystemRenderer::~ParticleSystemRenderer() = default;

// The slots hold raw mesh pointers. This callback is what clears them when a mesh goes away;
// without it they would dangle.
void ParticleSystemRenderer::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(ParticleSystemRenderer), kOnDidModifyMeshDelete,
        [](Object* receiver, int, MessageData& data) {
            static_cast<ParticleSystemRenderer*>(receiver)->OnMeshDeleted(static_cast<Mesh*>(data.GetObject()));
        },
        ClassID(Mesh));
}

void ParticleSystemRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Has to follow the base class call: the mesh references were read by Transfer, and the cached
    // pointers and indices are derived from them.
    UpdateCachedMeshes();
}

// A slot outside the range is ignored. All slots are rebuilt, not just this one, because which
// slot registers with a mesh depends on the slots before it.
void ParticleSystemRenderer::SetMesh(PPtr<Mesh> mesh, int slot)
{
    if (slot < 0 || slot >= kMaxMeshes)
        return;
    m_Mesh[slot] = mesh;
    UpdateCachedMeshes();
}

// Rebuilds each slot from its mesh reference. A slot whose mesh is missing or has more or fewer
// than one submesh stays empty, and GetCachedMeshCount stops there, so later slots are then not
// drawn.
void ParticleSystemRenderer::UpdateCachedMeshes()
{
    for (int i = 0; i < kMaxMeshes; ++i)
    {
        MeshSlot& slot = m_Slots[i];
        // Leaves the old mesh's user list before the pointer is replaced, so a slot is never
        // listed with a mesh it no longer holds.
        slot.user.RemoveFromList();
        slot.mesh = nullptr;
        slot.indices.clear();
        Mesh* mesh = m_Mesh[i];
        // Mesh particles draw one list of triangles a mesh.
        if (!mesh || mesh->GetSubMeshCount() != 1)
            continue;
        slot.mesh = mesh;
        const int topology = mesh->GetSubMesh(0).topology;
        const uint16_t* indices = mesh->GetSubMeshIndexPointer(0);
        // Without an index pointer the count is 0, which makes the copy below an empty range.
        const uint32_t count = indices ? mesh->GetSubMeshStoredIndexCount(0) : 0;
        std::vector<uint16_t> triangles;
        // A trailing partial triangle is dropped: 8 indices give 6. Topologies other than the two
        // handled here leave the list empty, and the slot keeps its mesh but has nothing to draw.
        if (topology == kPrimitiveTriangles)
            triangles.assign(indices, indices + (count - count % 3));
        else if (topology == kPrimitiveTriangleStripDeprecated && count > 0)
            AppendDestripified(indices, static_cast<int>(count), triangles);
        // A damaged mesh may name vertices it does not have: such a triangle is left out.
        const uint32_t vertexCount = mesh->GetVertexCount();
        for (size_t t = 0; t + 3 <= triangles.size(); t += 3)
        {
            // When drawn, an index is shifted by the particle's first vertex, so one past the mesh
            // would reach into the next particle's vertices or beyond the chunk.
            if (triangles[t] >= vertexCount || triangles[t + 1] >= vertexCount || triangles[t + 2] >= vertexCount)
                continue;
            slot.indices.push_back(triangles[t]);
            slot.indices.push_back(triangles[t + 1]);
            slot.indices.push_back(triangles[t + 2]);
        }
        // A mesh used in several slots is registered by the first of them only. One deletion
        // message is enough, as OnMeshDeleted clears each slot that holds the mesh.
        bool listed = false;
        for (int j = 0; j < i; ++j)
            listed = listed || m_Slots[j].mesh == mesh;
        if (!listed)
            mesh->AddObjectUser(slot.user);
    }
}

// Compares pointers only and empties the slots; the serialized references in m_Mesh stay as they
// are.
void ParticleSystemRenderer::OnMeshDeleted(const Mesh* mesh)
{
    for (MeshSlot& slot : m_Slots)
    {
        if (slot.mesh != mesh)
            continue;
        slot.user.RemoveFromList();
        slot.mesh = nullptr;
        slot.indices.clear();
    }
}

// Counts the unbroken run of usable meshes from slot 0, so callers may index 0 to count - 1
// without checks. With meshes in slots 0 and 2 only, the result is 1; a mesh without vertices ends
// the run too.
int ParticleSystemRenderer::GetCachedMeshCount() const
{
    int count = 0;
    while (count < kMaxMeshes && m_Slots[count].mesh && m_Slots[count].mesh->GetVertexCount() > 0)
        ++count;
    return count;
}

template <class TransferFunction>
void ParticleSystemRenderer::Transfer(TransferFunction& transfer)
{
    // The base class fields come first. The names below are the keys of the saved data, so
    // renaming one loses the stored value.
    Super::Transfer(transfer);
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_MaxParticleSize, "m_MaxParticleSize");
    transfer.Transfer(m_CameraVelocityScale, "m_CameraVelocityScale");
    transfer.Transfer(m_VelocityScale, "m_VelocityScale");
    transfer.Transfer(m_LengthScale, "m_LengthScale");
    transfer.Transfer(m_SortingFudge, "m_SortingFudge");
    transfer.Transfer(m_NormalDirection, "m_NormalDirection");
    transfer.Transfer(m_SortMode, "m_SortMode");
    // The array is stored as four separate fields, and the first has no digit in its name.
    transfer.Transfer(m_Mesh[0], "m_Mesh");
    transfer.Transfer(m_Mesh[1], "m_Mesh1");
    transfer.Transfer(m_Mesh[2], "m_Mesh2");
    transfer.Transfer(m_Mesh[3], "m_Mesh3");
}

// Repeats the constructor's defaults, so a changed default must be changed in both places. The
// mesh references are not touched.
void ParticleSystemRenderer::Reset()
{
    Super::Reset();
    m_RenderMode = 0;
    m_MaxParticleSize = 0.5f;
    m_CameraVelocityScale = 0.0f;
    m_VelocityScale = 0.0f;
    m_LengthScale = 2.0f;
    m_SortingFudge = 0.0f;
    m_NormalDirection = 1.0f;
    m_SortMode = 0;
    m_LocalMin = m_LocalMax = Vector3f(0, 0, 0);
}

void ParticleSystemRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    // Written as a negated comparison so that a NaN is replaced by 0 as well as a negative size.
    if (!(m_MaxParticleSize >= 0.0f))
        m_MaxParticleSize = 0.0f;
    // Clamps to [0, 1], with NaN becoming 0. RenderParticleSystem turns this range into an angle
    // from 0 to 90 degrees.
    m_NormalDirection = m_NormalDirection >= 0.0f ? std::min(m_NormalDirection, 1.0f) : 0.0f;
}

// Both corners are stored before the change is announced, so UpdateLocalAABB cannot pick up half
// of an update.
void ParticleSystemRenderer::SetLocalBounds(const Vector3f& min, const Vector3f& max)
{
    m_LocalMin = min;
    m_LocalMax = max;
    BoundsChanged();
}

// The box comes from the corners last given to SetLocalBounds; the particles themselves are not
// looked at here.
void ParticleSystemRenderer::UpdateLocalAABB()
{
    MinMaxAABB box(m_LocalMin, m_LocalMax);
    m_TransformInfo.localAABB = AABB(box);
}

void ParticleSystemRenderer::UpdateSceneRegistration()
{
    GameObject* gameObject = GetGameObjectPtr();
    const bool hasSystem = gameObject && gameObject->QueryComponent<ParticleSystem>() != nullptr;
    // Set before the base class registers the renderer, so that it works with the current flag. A
    // renderer whose game object has no particle system is never visible.
    m_Visible = hasSystem;
    if (hasSystem)
        BoundsChanged();
    Super::UpdateSceneRegistration();
}

ParticleRenderView CurrentParticleRenderView(const Camera& camera)
{
    ParticleRenderView view;
    // The matrix is the one the device holds now, while the other values come from the camera. The
    // call is therefore only meaningful once the camera's view has been set on the device.
    view.view = Matrix4x4f(GetGfxDevice().GetViewMatrix());
    view.orthographic = camera.GetOrthographic();
    view.farPlaneWidth = camera.GetFarPlaneWidth();
    view.farClip = camera.GetFar();
    view.cameraVelocity = camera.GetVelocity();
    return view;
}

namespace
{
// Returns null both for a component without a game object and for one whose game object has no
// particle system.
ParticleSystem* SystemOf(const Component& component)
{
    GameObject* gameObject = component.GetGameObjectPtr();
    return gameObject ? gameObject->QueryComponent<ParticleSystem>() : nullptr;
}

// Calls visit for every descendant system a renderer of the given system
// draws: depth first in child order, stopping at game objects with a
// renderer of their own (what lies below them is theirs).
template <class Visit>
void ForEachDrawnChild(const ParticleSystem& system, Visit&& visit)
{
    const GameObject* gameObject = system.GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    if (!transform)
        return;
    // An explicit stack replaces recursion. Children are pushed last to first, so the first child
    // is popped, and visited, first.
    std::vector<const Transform*> pending;
    for (int i = transform->GetChildrenCount() - 1; i >= 0; --i)
        pending.push_back(transform->GetChild(i));
    while (!pending.empty())
    {
        const Transform* child = pending.back();
        pending.pop_back();
        GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr;
        // Skipping here happens before the children are pushed, so the whole branch below is left
        // out.
        if (!childObject || childObject->QueryComponent<ParticleSystemRenderer>())
            continue;
        if (ParticleSystem* childSystem = childObject->QueryComponent<ParticleSystem>())
            visit(*childSystem);
        // Reached even when the object has no particle system: a plain object in between does not
        // hide the systems below it.
        for (int i = child->GetChildrenCount() - 1; i >= 0; --i)
            pending.push_back(child->GetChild(i));
    }
}

// The system's transform without scale: particles are never scaled.
Matrix4x4f PositionAndRotation(const ParticleSystem& system)
{
    const GameObject* gameObject = system.GetGameObjectPtr();
    // Uses the transform as it stands now, so locally simulated particles follow a move made after
    // the update. The matrix captured for the update serves only when there is no transform.
    if (const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr)
        return transform->GetLocalToWorldMatrixNoScale();
    return system.GetState().localToWorld;
}

// Copies the system's particles and those of its drawn descendants into
// gathered (sized by the caller) in world space, and fills their render data.
void GatherChildParticles(ParticleSystem& system, ParticleStore& gathered, ColorRGBA32* colors, float* sizes,
                          dynamic_array<float>& frames, size_t capacity, bool swapRedBlue)
{
    // The next free slot in gathered, never above capacity, so the subtraction below cannot wrap
    // around.
    size_t at = 0;
    auto gather = [&](ParticleSystem& source) {
        ParticleStore& from = source.GetParticleStore();
        const size_t count = from.GetParticleCount();
        // A source that does not fit is skipped whole. The caller sizes the store with
        // CountRenderedParticles, which walks the same systems.
        if (count == 0 || count > capacity - at)
            return;
        gathered.AppendFrom(from, at, gathered.HasRotationAxis(), false);
        // Systems simulated in world space need no conversion. For the others the position gets
        // rotation and translation, while velocities and axes are directions and only rotate.
        if (source.GetSettings().moveWithTransform)
        {
            const Matrix4x4f toWorld = PositionAndRotation(source);
            for (size_t i = at; i < at + count; ++i)
            {
                gathered.position[i] = toWorld.MultiplyPoint3(gathered.position[i]);
                gathered.velocity[i] = toWorld.MultiplyVector3(gathered.velocity[i]);
                gathered.extraVelocity[i] = toWorld.MultiplyVector3(gathered.extraVelocity[i]);
                if (gathered.HasRotationAxis())
                    gathered.rotationAxis[i] = toWorld.MultiplyVector3(gathered.rotationAxis[i]);
            }
        }
        // Done per source rather than once at the end, because each system's own colour, size and
        // sheet modules apply to its range.
        FillRenderData(source, gathered, colors, sizes, frames, capacity, at, at + count, swapRedBlue);
        at += count;
    };
    // The renderer's own system comes first, then its descendants in the order of the walk.
    gather(system);
    ForEachDrawnChild(system, gather);
}

// What stays the same for all quads of one draw, worked out once by RenderParticleSystem so that
// WriteQuads only does work per particle.
struct QuadSettings
{
    int mode = kParticleRenderBillboard;
    TileGrid grid;
    Matrix4x4f modelView;
    Matrix4x4f viewRotation;
    Matrix4x4f inverseView;
    // Weights of the two parts of a normal: along the quad's facing direction, and out towards the
    // corner. They are the sine and cosine of one angle.
    float towards = 1.0f;
    float outwards = 0.0f;
    // In view space and already multiplied by the renderer's camera velocity scale.
    Vector3f cameraVelocity;
    float maxSize = 0.0f;
    bool orthographic = false;
    float farClip = 1.0f;
    float lengthScale = 2.0f;
    float velocityScale = 0.0f;
    // The axes are in view space, where corners are built; the normal and facing directions are in
    // world space, as the written normals are.
    Vector3f axisA, axisB;
    Vector3f planeNormal, facing;
};

// The size limit of a particle at view-space depth z.
float LimitedSize(float size, float z, float maxSize, bool orthographic, float farClip)
{
    // In perspective the limit shrinks with nearness to match the view's width. With a far plane
    // 200 wide at 1000 and a maximum of 0.5, maxSize is 100; at z = -10 the limit is 1, half of
    // the 2 units visible there. An orthographic view is equally wide at each depth.
    const float limit = orthographic ? maxSize : -z * maxSize / farClip;
    return std::min(size, limit);
}

// Writes four vertices for each particle in [first, end), starting at out, which needs room for
// them all. The arrays in data are indexed by particle, not by position in the chunk. Positions
// come out in view space and normals in world space.
void WriteQuads(ParticleVertex* out, const ParticleStore& particles, const RenderArrays& data, size_t first,
                size_t end, const QuadSettings& q)
{
    const int mode = q.mode;
    // Relies on the order of the mode values: billboard and stretched come before the plane modes.
    const Vector3f base = mode <= kParticleRenderStretched ? q.facing * q.towards : q.planeNormal * q.towards;
    const float tiles = static_cast<float>(q.grid.tilesX) * static_cast<float>(q.grid.tilesY);
    for (size_t i = first; i < end; ++i, out += 4)
    {
        const Vector3f c = q.modelView.MultiplyPoint3(particles.position[i]);
        const float unlimited = data.sizes[i];
        // Half the limited size, used as the distance factor for the corners. The unlimited size
        // is kept for the length of stretched quads.
        const float h = LimitedSize(unlimited, c.z, q.maxSize, q.orthographic, q.farClip) * 0.5f;
        const float theta = particles.rotation[i];
        Vector3f corner[4];
        Vector3f direction[4];
        if (mode == kParticleRenderBillboard)
        {
            // At angle 0 the corners are (-1, 1), (1, 1), (1, -1) and (-1, -1), so multiplying by
            // half the size gives a square with sides of the full size. A growing angle turns it
            // clockwise on screen.
            const float s = std::sin(theta), g = std::cos(theta);
            const Vector3f a(s - g, s + g, 0.0f), b(s + g, g - s, 0.0f);
            direction[0] = a, direction[1] = b, direction[2] = -a, direction[3] = -b;
            for (int v = 0; v < 4; ++v)
            {
                corner[v] = c + direction[v] * h;
                // The offsets are the square root of 2 long. They are scaled to unit length for
                // the normals only after the corner has used the full length.
                direction[v] = direction[v] * 0.70710677f;
            }
        }
        else if (mode == kParticleRenderStretched)
        {
            const Vector3f v =
                q.viewRotation.MultiplyVector3(particles.velocity[i] + particles.extraVelocity[i]) - q.cameraVelocity;
            // A particle that hardly moves relative to the camera keeps the tail on its centre, so
            // the quad has no length and covers nothing. This also avoids a division by a speed
            // near 0.
            Vector3f tail = c;
            Vector3f side(1.0f, 0.0f, 0.0f);
            const float speed2 = SqrMagnitude(v);
            if (speed2 > 0.00001f)
            {
                const float speed = std::sqrt(speed2);
                // The streak is size times length scale plus speed times velocity scale long. Size
                // 0.5, length scale 2, speed 4 and velocity scale 0.1 give 1 + 0.4 = 1.4. The size
                // limit narrows the streak but does not shorten it.
                tail = c - v * (unlimited * q.lengthScale / speed + q.velocityScale);
                // The eye is at the origin of view space, so this cross product is perpendicular
                // to the plane through the eye and the streak. Its x and y give the width
                // direction on screen. A streak pointing straight at the eye gives zero and the
                // quad collapses.
                const Vector3f across = Cross(tail, c);
                side = NormalizeOrDefault(Vector3f(across.x, across.y, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
            }
            corner[0] = c + side * h, corner[1] = tail + side * h, corner[2] = tail - side * h,
            corner[3] = c - side * h;
            direction[0] = direction[1] = side, direction[2] = direction[3] = -side;
        }
        else
        {
            // The added 45 degrees make the four directions point at corners instead of edge
            // centres. They have unit length, so here the size is the quad's diagonal: size 2
            // gives sides of about 1.41.
            const float s = std::sin(theta + 0.7853982f), g = std::cos(theta + 0.7853982f);
            const Vector3f a = q.axisA * g + q.axisB * s, b = q.axisB * g - q.axisA * s;
            direction[0] = a, direction[1] = b, direction[2] = -a, direction[3] = -b;
            for (int v = 0; v < 4; ++v)
                corner[v] = c + direction[v] * h;
        }
        // Without an animated sheet the frames array may be null, so it must not be read.
        const float frame01 = q.grid.animated ? data.frames[i] : 0.0f;
        float u0, u1, v0, v1, n0, n1, m0, m1;
        TileCorners(q.grid, frame01, u0, u1, v0, v1, 0);
        TileCorners(q.grid, frame01, n0, n1, m0, m1, 1);
        // The fraction tells how far the particle is from its tile towards the next one. Position
        // 0.6 on 8 tiles is 4.8: tile 4, next tile 5, blend 0.8.
        const float blend = q.grid.animated ? frame01 * tiles - std::floor(frame01 * tiles) : 0.0f;
        // Corners 0 and 1 take the upper edge of the tile. On a stretched quad they are the head
        // and tail of one side, so u runs from head to tail.
        const float us[4] = {u0, u1, u1, u0}, vs[4] = {v1, v1, v0, v0};
        const float nus[4] = {n0, n1, n1, n0}, nvs[4] = {m1, m1, m0, m0};
        for (int v = 0; v < 4; ++v)
        {
            ParticleVertex& vertex = out[v];
            vertex.position = corner[v];
            // With full weight on the facing part, all four normals are equal and the quad is lit
            // as flat. A share of the corner direction fans them out, which shades it as if
            // rounded.
            vertex.normal = q.inverseView.MultiplyVector3(direction[v] * q.outwards) + base;
            vertex.color = data.colors[i];
            vertex.uv = Vector2f(us[v], vs[v]);
            vertex.nextUV[0] = nus[v];
            vertex.nextUV[1] = nvs[v];
            vertex.blend = blend;
            vertex.unused = 0.0f;
        }
    }
}

// Draws the chunk just released with view and world matrices set to identity
// (the vertices are in view space) and puts both back.
void DrawViewSpaceChunk(StreamingVertexBuffer& buffer, const ChannelAssignments& channels)
{
    GfxDevice& device = GetGfxDevice();
    // Copied into local matrices, because the device's own are overwritten by the next two calls.
    const Matrix4x4f savedView(device.GetViewMatrix());
    const Matrix4x4f savedWorld(device.GetWorldMatrix());
    device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
    device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());
    buffer.DrawChunk(channels);
    device.SetWorldMatrix(savedWorld.GetPtr());
    device.SetViewMatrix(savedView.GetPtr());
}

// One mesh as mesh particles read it: missing normals, coordinates and
// tangents zero, missing colours white.
struct MeshSource
{
    // Each array is as long as the mesh has vertices, so the writing loop needs no tests for
    // missing channels.
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    std::vector<ColorRGBA32> colors;
    std::vector<Vector2f> uvs;
    std::vector<Vector4f> tangents;
    // Points into the renderer's slot and is not owned; it is valid only until the cached meshes
    // are rebuilt.
    const dynamic_array<uint16_t>* indices = nullptr;
};

// Fills in the defaults first and then overwrites those channels the mesh really has.
void ReadMeshSource(const Mesh& mesh, MeshSource& out)
{
    const uint32_t count = mesh.GetVertexCount();
    const uint32_t channels = mesh.GetAvailableChannels();
    out.positions.assign(count, Vector3f(0, 0, 0));
    out.normals.assign(count, Vector3f(0, 0, 0));
    out.colors.assign(count, ColorRGBA32(255, 255, 255, 255));
    out.uvs.assign(count, Vector2f(0, 0));
    out.tangents.assign(count, Vector4f(0, 0, 0, 0));
    mesh.GetVertices(out.positions.data());
    if (channels & (1u << kShaderChannelNormal))
        mesh.GetNormals(out.normals.data());
    if (channels & (1u << kShaderChannelColor))
        mesh.GetColors32(out.colors.data());
    if (channels & (1u << kShaderChannelTexCoord0))
        mesh.CopyUvChannel(0, out.uvs.data());
    if (channels & (1u << kShaderChannelTangent))
    {
        const StridedPointer tangents = mesh.GetTangentBegin();
        if (tangents.data)
            for (uint32_t v = 0; v < count; ++v)
                out.tangents[v] = tangents.At<Vector4f>(v);
    }
}

// Added to a particle's seed before the random pick of its mesh; another value would hand
// particles different meshes.
constexpr uint32_t kMeshParticleSeedOffset = static_cast<uint32_t>(-1135456673);

// Copies a mesh for each particle into as many chunks as needed and draws them one by one. Sizes
// must already be limited, since no camera data arrives here. Vertices stay in the particles' own
// space, and the model matrix is set as the world matrix for drawing.
void GenerateMeshParticles(ParticleSystemRenderer& renderer, const ParticleStore& particles,
                           const RenderArrays& data, const ChannelAssignments& channels, const Matrix4x4f& model)
{
    MeshSource sources[ParticleSystemRenderer::kMaxMeshes];
    const int meshCount = renderer.GetCachedMeshCount();
    // Each mesh is read once per draw, however many particles use it.
    for (int m = 0; m < meshCount; ++m)
    {
        ReadMeshSource(*renderer.GetCachedMesh(m), sources[m]);
        sources[m].indices = &renderer.GetCachedIndices(m);
    }
    if (meshCount == 0)
        return;
    // Normals and tangents are optional: they are written only if the shader channels ask for
    // them. Tangents bring normals along, and the writing loop follows the same two flags.
    const uint32_t needed = channels.GetSourceMask();
    const bool withTangents = (needed & (1u << kShaderChannelTangent)) != 0;
    const bool withNormals = withTangents || (needed & (1u << kShaderChannelNormal)) != 0;
    uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
    if (withNormals)
        mask |= 1u << kShaderChannelNormal;
    if (withTangents)
        mask |= 1u << kShaderChannelTangent;
    const size_t stride = static_cast<size_t>(GetDefaultVertexStride(mask));

    const size_t count = particles.GetParticleCount();
    std::vector<uint8_t> chosen(count);
    for (size_t i = 0; i < count; ++i)
    {
        // Depends on the particle's seed alone, so a particle keeps its mesh from one draw to the
        // next while the mesh count stays the same.
        const float r = GenerateRandom(particles.randomSeed[i] + kMeshParticleSeedOffset);
        int m = 0;
        // Splits [0, 1] evenly. With three meshes, 0.5 is above 1/3 but not above 2/3 and picks
        // mesh 1. The first condition keeps a value of 1 at the last mesh.
        while (m + 1 < meshCount && r > static_cast<float>(m + 1) / static_cast<float>(meshCount))
            ++m;
        chosen[i] = static_cast<uint8_t>(m);
    }

    GfxDevice& device = GetGfxDevice();
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    size_t next = 0;
    while (next < count)
    {
        // As many particles as fit with their meshes; at least one.
        size_t end = next;
        size_t vertices = 0, indices = 0;
        while (end < count)
        {
            const MeshSource& source = sources[chosen[end]];
            const size_t v = vertices + source.positions.size();
            const size_t n = indices + source.indices->size();
            // The limits count only from the second particle on. The first is always taken, so the
            // outer loop moves forward each time.
            if (end > next && (v > ParticleSystemRenderer::kMaxMeshChunkVertices ||
                               n > ParticleSystemRenderer::kMaxMeshChunkIndices))
                break;
            vertices = v, indices = n;
            ++end;
        }
        // One mesh alone past the 16-bit index range cannot be drawn.
        if (vertices > ParticleSystemRenderer::kMaxMeshChunkVertices || indices == 0)
        {
            // Skips just this group, which also covers particles whose mesh has no usable
            // triangles; the particles after it are still tried.
            next = end;
            continue;
        }
        void* memory = nullptr;
        uint16_t* indexOut = nullptr;
        if (!buffer.GetChunk(mask, static_cast<int>(vertices), static_cast<int>(indices), kChunkIndexedTriangles,
                             &memory, &indexOut) ||
            !indexOut)
        {
            // The request can hand out vertices and still give no index memory. The chunk must
            // then be returned empty before leaving.
            if (buffer.IsChunkLent())
                buffer.ReleaseChunk(0, 0);
            return;
        }
        uint8_t* out = static_cast<uint8_t*>(memory);
        // Number of vertices already written to this chunk, by which the next particle's indices
        // are shifted.
        uint32_t vertexBase = 0;
        for (size_t i = next; i < end; ++i)
        {
            const MeshSource& source = sources[chosen[i]];
            Vector3f axis = particles.HasRotationAxis() ? particles.rotationAxis[i] : Vector3f(0, 1, 0);
            // An axis of almost no length cannot be normalized, so it falls back to up, as when
            // the store has no axes.
            axis = Magnitude(axis) > 0.00001f ? Normalize(axis) : Vector3f(0, 1, 0);
            Matrix3x3f turn;
            turn.SetAxisAngle(axis, particles.rotation[i]);
            const float size = data.sizes[i];
            // Size goes only into this matrix. Normals and tangents use the pure rotation and so
            // keep their length.
            Matrix4x4f placed = Matrix4x4f::identity;
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    placed.Get(row, column) = turn.Get(row, column) * size;
            placed.SetPosition(particles.position[i]);
            const ColorRGBA32 color = data.colors[i];
            for (size_t v = 0; v < source.positions.size(); ++v)
            {
                // The channels follow in the order position, normal, colour, coordinates, tangent,
                // matching the layout requested by the mask. They are packed bytes, hence memcpy
                // instead of typed writes.
                uint8_t* vertex = out;
                const Vector3f position = placed.MultiplyPoint3(source.positions[v]);
                std::memcpy(vertex, &position, sizeof(position));
                vertex += sizeof(Vector3f);
                if (withNormals)
                {
                    const Vector3f normal = turn.MultiplyVector3(source.normals[v]);
                    std::memcpy(vertex, &normal, sizeof(normal));
                    vertex += sizeof(Vector3f);
                }
                // A mesh without colours was read as white, which leaves the particle's colour
                // unchanged.
                const ColorRGBA32 tinted = MultiplyColor32(color, source.colors[v]);
                std::memcpy(vertex, &tinted, sizeof(tinted));
                vertex += sizeof(ColorRGBA32);
                std::memcpy(vertex, &source.uvs[v], sizeof(Vector2f));
                vertex += sizeof(Vector2f);
                if (withTangents)
                {
                    const Vector4f& t = source.tangents[v];
                    const Vector3f turned = turn.MultiplyVector3(Vector3f(t.x, t.y, t.z));
                    // The w part is the sign that gives the bitangent its side, so it is carried
                    // over unrotated.
                    const Vector4f tangent(turned.x, turned.y, turned.z, t.w);
                    std::memcpy(vertex, &tangent, sizeof(tangent));
                }
                // Steps by the stride of the mask, not by the bytes written, so the two need not
                // be added up to agree.
                out += stride;
            }
            // For the second particle of a 24-vertex mesh, index 5 becomes 29. The chunk's vertex
            // limit keeps the sum within 16 bits.
            for (uint16_t index : *source.indices)
                *indexOut++ = static_cast<uint16_t>(vertexBase + index);
            vertexBase += static_cast<uint32_t>(source.positions.size());
        }
        buffer.ReleaseChunk(static_cast<int>(vertices), static_cast<int>(indices));
        // Identity for gathered particles and for world-space simulation, otherwise the system's
        // position and rotation.
        device.SetWorldMatrix(model.GetPtr());
        buffer.DrawChunk(channels);
        next = end;
    }
}
} // namespace

// Uses the same walk as GatherChildParticles. The buffers are sized by this number, so both have
// to visit the same systems.
size_t CountRenderedParticles(ParticleSystem& system)
{
    size_t count = system.GetParticleCount();
    ForEachDrawnChild(system, [&](ParticleSystem& child) { count += child.GetParticleCount(); });
    return count;
}

// Gives one box in the renderer's space, without scale, around the system and its drawn
// descendants. It relies on the bounds already stored in each system's state, which are in that
// system's simulation space.
void CalculateRendererBounds(ParticleSystem& system, Vector3f& min, Vector3f& max)
{
    const Matrix4x4f toRenderer = [&] {
        Matrix4x4f inverse;
        InvertAffineMatrix(PositionAndRotation(system), inverse);
        return inverse;
    }();
    bool top = true;
    MinMaxAABB total;
    auto add = [&](ParticleSystem& source) {
        const ParticleSystemRunState& state = source.GetState();
        AABB box(MinMaxAABB(state.boundsMin, state.boundsMax));
        // The renderer's own system: a local simulation is already in its space.
        if (&source != &system || !source.GetSettings().moveWithTransform)
        {
            // A local child goes to world space first and then to the renderer's space; a
            // world-space system needs only the second step.
            if (source.GetSettings().moveWithTransform)
                box = TransformAABBByMatrix(box, PositionAndRotation(source));
            box = TransformAABBByMatrix(box, toRenderer);
        }
        // The renderer's own box is taken even without particles, so the total always starts from
        // a real box. Children without particles are left out and cannot stretch it.
        if (top)
            total = MinMaxAABB(box.GetMin(), box.GetMax());
        else if (source.GetParticleCount() > 0)
            total.Encapsulate(box);
        top = false;
    };
    add(system);
    ForEachDrawnChild(system, add);
    min = total.GetMin();
    max = total.GetMax();
}

void ParticleSystemRenderer::Render(int, const ChannelAssignments& channels)
{
    // Must come before the particles are counted, since the jobs may still be adding or removing
    // some.
    ParticleSystem::SyncJobs();
    ParticleSystem* system = SystemOf(*this);
    RenderManager* manager = GetRenderManagerPtr();
    Camera* camera = manager ? manager->GetCurrentCameraPtr() : nullptr;
    if (!system || !camera || CountRenderedParticles(*system) == 0)
        return;
    RenderParticleSystem(*system, *this, channels, CurrentParticleRenderView(*camera));
}

void ParticleSystemRenderer::RenderMultiple(const BatchInstanceData* entries, size_t count,
                                            const ChannelAssignments& channels)
{
    ParticleSystem::SyncJobs();
    RenderManager* manager = GetRenderManagerPtr();
    Camera* camera = manager ? manager->GetCurrentCameraPtr() : nullptr;
    if (camera)
        RenderParticleRenderers(entries, count, channels, CurrentParticleRenderView(*camera));
}

// Collects neighbouring quad renderers into one shared chunk and one draw call. The order of the
// entries is kept, as anything that cannot join first forces out what was collected before it.
void RenderParticleRenderers(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels,
                             const ParticleRenderView& view)
{
    constexpr size_t kMaxQuadParticles = ParticleSystemRenderer::kMaxQuadParticles;
    GfxDevice& device = GetGfxDevice();

    struct Member
    {
        ParticleSystemRenderer* renderer;
        ParticleSystem* system;
        // Counted when the renderer is queued. It also tells where the next member starts in the
        // chunk, so it must equal the number of particles written later.
        size_t particles;
    };
    std::vector<Member> batch;
    size_t total = 0;
    auto flush = [&] {
        // A lone renderer goes through the ordinary path, which applies no batch set-up and draws
        // its own chunk.
        if (batch.size() == 1)
            RenderParticleSystem(*batch[0].system, *batch[0].renderer, channels, view);
        else if (batch.size() > 1)
        {
            // The first renderer's properties serve the whole batch, so the entries passed in must
            // agree on them.
            if (const MaterialPropertyBlock* block = batch[0].renderer->GetCustomProperties())
                device.SetMaterialProperties(*block);
            StreamingVertexBuffer& buffer = device.GetDynamicVBO();
            void* memory = nullptr;
            uint16_t* indices = nullptr;
            if (buffer.GetChunk(kQuadChannels, static_cast<int>(total * 4), 0, kChunkQuads, &memory, &indices))
            {
                ParticleVertex* out = static_cast<ParticleVertex*>(memory);
                for (const Member& member : batch)
                {
                    // With a target pointer the call only writes vertices; releasing and drawing
                    // the chunk is left to this function.
                    RenderParticleSystem(*member.system, *member.renderer, channels, view, out);
                    out += member.particles * 4;
                }
                buffer.ReleaseChunk(static_cast<int>(total * 4), 0);
                DrawViewSpaceChunk(buffer, channels);
                // Each particle is a quad of two triangles and four vertices.
                device.AddBatchingStats(static_cast<int>(total * 2), static_cast<int>(total * 4),
                                        static_cast<int>(batch.size()));
            }
        }
        batch.clear();
        total = 0;
    };
    for (size_t i = 0; i < count; ++i)
    {
        // The cast is unchecked: each entry must refer to a particle system renderer.
        ParticleSystemRenderer* renderer = static_cast<ParticleSystemRenderer*>(entries[i].renderer);
        ParticleSystem* system = SystemOf(*renderer);
        const size_t particles = system ? CountRenderedParticles(*system) : 0;
        if (particles == 0)
            continue;
        const int mode = renderer->GetRenderMode();
        const bool quads = mode >= kParticleRenderBillboard && mode <= kParticleRenderVertical;
        // Mesh particles and renderers past a chunk draw by themselves.
        if (!quads || particles > kMaxQuadParticles)
        {
            // Draws the collected batch first, otherwise this renderer would appear before entries
            // that precede it.
            flush();
            RenderParticleSystem(*system, *renderer, channels, view);
            continue;
        }
        // Done before the new renderer is added, so a shared chunk never exceeds the limit for one
        // chunk.
        if (total + particles > kMaxQuadParticles)
            flush();
        batch.push_back({renderer, system, particles});
        total += particles;
    }
    // The last batch is still waiting when the loop ends.
    flush();
}

void RenderParticleSystem(ParticleSystem& system, ParticleSystemRenderer& renderer,
                          const ChannelAssignments& channels, const ParticleRenderView& view,
                          ParticleVertex* sharedChunk)
{
    const int mode = renderer.GetRenderMode();
    // A mode outside the table draws nothing.
    if (mode < kParticleRenderBillboard || mode > kParticleRenderMesh)
        return;
    const size_t count = CountRenderedParticles(system);
    if (count == 0)
        return;
    if (mode == kParticleRenderMesh)
    {
        // A shared chunk holds quads only, so mesh particles cannot be written into it.
        if (sharedChunk || renderer.GetCachedMeshCount() == 0)
            return;
        // Meshes turn about an axis per particle. The stores of this system and its drawn children
        // get that array before particles are gathered from them.
        if (!system.GetParticleStore().HasRotationAxis())
            system.GetParticleStore().EnsureRotationAxis();
        ForEachDrawnChild(system, [](ParticleSystem& child) {
            if (!child.GetParticleStore().HasRotationAxis())
                child.GetParticleStore().EnsureRotationAxis();
        });
    }

    const bool swapRedBlue = GetGraphicsCaps().needsToSwizzleVertexColors;
    // The total exceeds the system's own count only when a drawn descendant has particles.
    // Otherwise the live store is used directly, without a copy.
    const bool gathering = count > system.GetParticleCount();
    ParticleStore gathered;
    std::vector<ColorRGBA32> colors(count);
    std::vector<float> sizes(count);
    dynamic_array<float> frames;
    const int sortMode = renderer.GetSortMode();
    // Other values of the sort mode leave the particles in store order.
    const bool sorting = sortMode >= kParticleSortByDistance && sortMode <= kParticleSortOldestFirst;
    Matrix4x4f model = Matrix4x4f::identity;
    ParticleStore* particles = &system.GetParticleStore();
    if (gathering)
    {
        // GatherChildParticles copies the axes only if the target store has them.
        if (mode == kParticleRenderMesh)
            gathered.EnsureRotationAxis();
        gathered.Resize(count);
        GatherChildParticles(system, gathered, colors.data(), sizes.data(), frames, count, swapRedBlue);
        particles = &gathered;
        if (sorting)
        {
            // The colours, sizes and frames were filled while gathering, so they must move along
            // with the particles. Gathered positions are in world space, and the view matrix alone
            // gives their depth.
            RenderArrays along{colors.data(), sizes.data(), frames.empty() ? nullptr : frames.data()};
            SortParticles(gathered, view.view, sortMode, along);
        }
    }
    else
    {
        if (system.GetSettings().moveWithTransform)
            model = PositionAndRotation(system);
        // Sorted before the render data is filled, so no arrays have to travel. The model matrix
        // brings local positions to world space first.
        if (sorting)
            SortParticles(*particles, view.view * model, sortMode, RenderArrays());
        FillRenderData(system, *particles, colors.data(), sizes.data(), frames, count, 0, count, swapRedBlue);
    }
    RenderArrays data{colors.data(), sizes.data(), frames.empty() ? nullptr : frames.data()};
    const Matrix4x4f modelView = view.view * model;
    // The largest width allowed at the far plane; LimitedSize scales it down for nearer particles.
    const float maxSize = renderer.GetMaxParticleSize() * view.farPlaneWidth;

    if (mode == kParticleRenderMesh)
    {
        // WriteQuads applies this limit itself, but GenerateMeshParticles has no view to work
        // with, so mesh sizes are cut here.
        for (size_t i = 0; i < count; ++i)
        {
            const float z = modelView.MultiplyPoint3(particles->position[i]).z;
            sizes[i] = LimitedSize(sizes[i], z, maxSize, view.orthographic, view.farClip);
        }
        GenerateMeshParticles(renderer, *particles, data, channels, model);
        return;
    }

    QuadSettings q;
    q.mode = mode;
    // The sheet layout of the renderer's own system serves the gathered children's particles as
    // well.
    if (system.GetUVModule().GetEnabled() && data.frames)
    {
        q.grid.animated = true;
        q.grid.tilesX = system.GetUVModule().tilesX;
        q.grid.tilesY = system.GetUVModule().tilesY;
    }
    q.modelView = modelView;
    // The view's rotation and its inverse (normals are in world space).
    q.viewRotation = modelView;
    // Without the translation the matrix only rotates, as velocities require.
    q.viewRotation.SetPosition(Vector3f(0, 0, 0));
    InvertAffineMatrix(view.view, q.inverseView);
    q.inverseView.SetPosition(Vector3f(0, 0, 0));
    // Maps 0 to 1 onto a quarter turn. A value of 1 makes normals face straight out of the quad,
    // 0.5 weighs both parts with about 0.71, and 0 points them fully at the corners.
    const float phi = renderer.GetNormalDirection() * 1.5707964f;
    q.towards = std::sin(phi);
    q.outwards = std::cos(phi);
    q.cameraVelocity = view.view.MultiplyVector3(view.cameraVelocity) * renderer.GetCameraVelocityScale();
    q.maxSize = maxSize;
    q.orthographic = view.orthographic;
    q.farClip = view.farClip;
    q.lengthScale = renderer.GetLengthScale();
    q.velocityScale = renderer.GetVelocityScale();
    // Axes of the plane quads, in view space.
    q.axisA = Vector3f(1, 0, 0), q.axisB = Vector3f(0, 1, 0);
    if (mode == kParticleRenderHorizontal)
    {
        // The texture's u grows against the first axis, so world -x makes it run along +x. The
        // cross product of the two axes is world up.
        q.axisA = view.view.MultiplyVector3(Vector3f(-1, 0, 0));
        q.axisB = view.view.MultiplyVector3(Vector3f(0, 0, 1));
    }
    else if (mode == kParticleRenderVertical)
    {
        const Vector3f z = view.view.GetAxisZ();
        // A cross product with world up is always horizontal, so the quads stand upright. If the
        // two vectors are parallel the product vanishes and world x is used.
        q.axisA = view.view.MultiplyVector3(NormalizeOrDefault(Cross(Vector3f(0, 1, 0), z), Vector3f(1, 0, 0)));
        q.axisB = view.view.MultiplyVector3(Vector3f(0, 1, 0));
    }
    // Needs the final axes, so it follows the choice by mode. Turned back to world space, because
    // that is where normals are written.
    q.planeNormal = q.inverseView.MultiplyVector3(Cross(q.axisA, q.axisB));
    q.facing = q.inverseView.MultiplyVector3(Vector3f(0, 0, 1));

    if (sharedChunk)
    {
        WriteQuads(sharedChunk, *particles, data, 0, count, q);
        return;
    }
    StreamingVertexBuffer& buffer = GetGfxDevice().GetDynamicVBO();
    // A single system may exceed one chunk. The particles are already sorted as a whole, so
    // drawing the chunks in sequence keeps their order.
    for (size_t start = 0; start < count; start += ParticleSystemRenderer::kMaxQuadParticles)
    {
        const size_t chunk = std::min<size_t>(count - start, ParticleSystemRenderer::kMaxQuadParticles);
        void* memory = nullptr;
        uint16_t* indices = nullptr;
        // When no chunk can be had, the remaining particles are not drawn; chunks drawn earlier
        // stay.
        if (!buffer.GetChunk(kQuadChannels, static_cast<int>(chunk * 4), 0, kChunkQuads, &memory, &indices))
            return;
        WriteQuads(static_cast<ParticleVertex*>(memory), *particles, data, start, start + chunk, q);
        buffer.ReleaseChunk(static_cast<int>(chunk * 4), 0);
        DrawViewSpaceChunk(buffer, channels);
    }
}

// The base class is told first, then the system, which can catch up if it was culled while unseen.
// A game object without a particle system is simply passed over.
void ParticleSystemRenderer::RendererBecameVisible()
{
    Renderer::RendererBecameVisible();
    if (ParticleSystem* system = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<ParticleSystem>() : nullptr)
        system->OnRendererVisible();
}

// Lets a system that can be computed from its emissions stop updating until it is seen again.
void ParticleSystemRenderer::RendererBecameInvisible()
{
    Renderer::RendererBecameInvisible();
    if (ParticleSystem* system = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<ParticleSystem>() : nullptr)
        system->OnRendererInvisible();
}
