#pragma once
// ParticleSystemRenderer: draws the particles of the ParticleSystem on its
// game object as quads facing the camera, stretched along their motion, or
// lying in a horizontal or upright plane. The quads are built on the CPU in
// view space and drawn through the device's streaming buffer, at most 5333
// particles a chunk.
//
//   renderer->SetRenderMode(kParticleRenderStretched);
//   RenderParticleSystem(*system, *renderer, channels, view);  // what Render does with the current camera

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"

class ParticleSystem;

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

    ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void UpdateLocalAABB() override;
    void UpdateSceneRegistration() override;
    float GetSortingFudge() const override { return m_SortingFudge; }
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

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
    PPtr<Mesh> m_Mesh[4];
    Vector3f m_LocalMin;
    Vector3f m_LocalMax;
};

// Draws the system's particles with the renderer's settings for the given
// view: sorted, limited in size, in chunks of the streaming buffer.
void RenderParticleSystem(ParticleSystem& system, ParticleSystemRenderer& renderer,
                          const ChannelAssignments& channels, const ParticleRenderView& view);
