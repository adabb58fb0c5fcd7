#pragma once
// ParticleSystemRenderer: draws the particles of the ParticleSystem on its
// game object as quads facing the camera, stretched along their motion, or
// lying in a horizontal or upright plane. The quads are built on the CPU in
// view space and drawn through the device's streaming buffer, at most 5333
// particles a chunk; or as copies of up to four meshes, in chunks of at most
// 65536 vertices and 32000 indices. It also draws the particles of every
// descendant system that has no renderer of its own, in world space.
//
//   renderer->SetRenderMode(kParticleRenderStretched);
//   RenderParticleSystem(*system, *renderer, channels, view);  // what Render does with the current camera

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/Meshes/Mesh.h"

class Camera;
class ParticleSystem;
struct BatchInstanceData;

enum ParticleRenderMode
{
    kParticleRenderBillboard = 0,
    kParticleRenderStretched = 1,
    kParticleRenderHorizontal = 2,
    kParticleRenderVertical = 3,
    kParticleRenderMesh = 4,
};

enum ParticleSortMode
{
    kParticleSortNone = 0,
    kParticleSortByDistance = 1,
    kParticleSortYoungestFirst = 2,
    kParticleSortOldestFirst = 3,
};

// The vertex of every quad: position in view space, normal in world space,
// the tile's texture coordinate, and in the tangent slot the next tile's
// coordinate and the blend between the two.
struct ParticleVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    Vector2f uv;
    float nextUV[2];
    float blend;
    float unused;
};
static_assert(sizeof(ParticleVertex) == 52, "particle vertices are 52 bytes");

// What a draw needs of the camera.
struct ParticleRenderView
{
    Matrix4x4f view = Matrix4x4f::identity;  // world to view
    bool orthographic = false;
    // The viewport's width at the far plane, and that plane's distance.
    float farPlaneWidth = 1.0f;
    float farClip = 1.0f;
    Vector3f cameraVelocity = Vector3f(0, 0, 0);  // world space
};

class ParticleSystemRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleSystemRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kMaxQuadParticles = 5333;
    static constexpr int kMaxMeshChunkVertices = 65536;
    static constexpr int kMaxMeshChunkIndices = 32000;
    static constexpr int kMaxMeshes = 4;

    ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Reset() override;
    void CheckConsistency() override;
    void UpdateLocalAABB() override;
    void UpdateSceneRegistration() override;
    // The system of this game object hears of it too (culling).
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    float GetSortingFudge() const override { return m_SortingFudge; }
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    // Renderers handed over together share quad chunks of at most 5333 particles.
    void RenderBatch(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels) override
    {
        RenderMultiple(entries, count, channels);
    }
    static void RenderMultiple(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels);

    // Resolves the four mesh references; a mesh is used only when it has
    // exactly one sub-mesh, whose triangles are copied as a list.
    void UpdateCachedMeshes();
    // Empties every slot that holds the mesh.
    void OnMeshDeleted(const Mesh* mesh);
    // The meshes mesh particles are drawn with: slots in order up to the first empty one.
    int GetCachedMeshCount() const;
    Mesh* GetCachedMesh(int slot) const { return m_Slots[slot].mesh; }
    const dynamic_array<uint16_t>& GetCachedIndices(int slot) const { return m_Slots[slot].indices; }

    // The system's bounds in the renderer's space (after the system's frame).
    void SetLocalBounds(const Vector3f& min, const Vector3f& max);

    int GetRenderMode() const { return m_RenderMode; }
    void SetRenderMode(int mode) { m_RenderMode = mode; }
    float GetMaxParticleSize() const { return m_MaxParticleSize; }
    void SetMaxParticleSize(float size) { m_MaxParticleSize = size; }
    float GetCameraVelocityScale() const { return m_CameraVelocityScale; }
    void SetCameraVelocityScale(float scale) { m_CameraVelocityScale = scale; }
    float GetVelocityScale() const { return m_VelocityScale; }
    void SetVelocityScale(float scale) { m_VelocityScale = scale; }
    float GetLengthScale() const { return m_LengthScale; }
    void SetLengthScale(float scale) { m_LengthScale = scale; }
    float GetNormalDirection() const { return m_NormalDirection; }
    int GetSortMode() const { return m_SortMode; }
    void SetSortMode(int mode) { m_SortMode = mode; }
    PPtr<Mesh> GetMesh(int slot = 0) const { return m_Mesh[slot]; }
    // Stores the reference and rebuilds the mesh cache.
    void SetMesh(PPtr<Mesh> mesh, int slot = 0);

protected:
    ~ParticleSystemRenderer() override;

private:
    int m_RenderMode;
    float m_MaxParticleSize;
    float m_CameraVelocityScale;
    float m_VelocityScale;
    float m_LengthScale;
    float m_SortingFudge;
    float m_NormalDirection;
    int m_SortMode;
    PPtr<Mesh> m_Mesh[kMaxMeshes];
    struct MeshSlot
    {
        Mesh* mesh = nullptr;
        // Only the first slot of a mesh is on its list of users.
        IntrusiveListNode<Object> user;
        dynamic_array<uint16_t> indices;
    };
    MeshSlot m_Slots[kMaxMeshes];
    Vector3f m_LocalMin;
    Vector3f m_LocalMax;
};

// Draws the particles of the system and of its descendants without a
// renderer of their own with the renderer's settings for the given view:
// sorted, limited in size, in chunks of the streaming buffer. With a shared
// chunk the quads are written there (room for CountRenderedParticles) and
// nothing is drawn.
void RenderParticleSystem(ParticleSystem& system, ParticleSystemRenderer& renderer,
                          const ChannelAssignments& channels, const ParticleRenderView& view,
                          ParticleVertex* sharedChunk = nullptr);
// The particles a renderer on the system's game object draws: its own and,
// depth first, those of every descendant system without a renderer.
size_t CountRenderedParticles(ParticleSystem& system);
// The bounds of the system and of the descendants it draws, in the
// renderer's space (the system's position and rotation).
void CalculateRendererBounds(ParticleSystem& system, Vector3f& min, Vector3f& max);
// Renderers handed over together with one pass set-up: runs of quad
// renderers whose particles fit one chunk are drawn as one; mesh particles
// and larger systems draw alone.
void RenderParticleRenderers(const BatchInstanceData* entries, size_t count, const ChannelAssignments& channels,
                             const ParticleRenderView& view);
// The view of the current camera and device.
ParticleRenderView CurrentParticleRenderView(const Camera& camera);
