#pragma once
// The legacy companion that draws the emitter's particles: one quad per
// particle, built on the processor in view space each time a camera renders
// it, into one streaming chunk. Render modes ("m_StretchParticles"):
//
//   0 camera-facing, turned by the particle's rotation   1 stretched forward along the velocity
//   2 as 0, sorted far to near                            3 stretched backward, its width facing the eye
//   4 flat in the x-z plane                               5 upright, turned to face the camera
//
// The drawn size is limited to "m_MaxParticleSize" of the view's width at the
// particle's depth; the texture may run through a grid of frames over each
// particle's life. The renderer is visible exactly while the emitter has particles.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/Meshes/Components/Renderer.h"

class Camera;
class ParticleEmitter;
struct LegacyParticle;

// Mode 2's sort, in place: far first (ascending depth), particle i moving with depths[i].
void SortLegacyParticlesFarFirst(LegacyParticle* particles, float* depths, int count);

class ParticleRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(ParticleRenderer, Renderer)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The frame table never holds more frames than this, whatever the tile counts.
    static constexpr int kMaxUVFrames = 65536;

    ParticleRenderer(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void CheckConsistency() override;
    void UpdateRenderer() override;
    void UpdateTransformInfo() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;

    // What a camera of this view sees (the device's view matrix is the camera's).
    struct View
    {
        Matrix4x4f view;
        bool orthographic = false;
        float farPlaneWidth = 1.0f;
        float farClip = 1.0f;
        Vector3f cameraVelocity = Vector3f(0, 0, 0);
        Vector3f cameraForward = Vector3f(0, 0, 1);
    };
    // Writes four vertices per particle of the emitter (position, normal,
    // colour, texture coordinate; 36 bytes each) for the view; mode 2 sorts
    // the emitter's particles. Returns the number of particles written.
    int BuildQuads(ParticleEmitter& emitter, const View& view, void* vertices, bool swapRedBlue);
    // What Render does once it has the current camera's view: the emitter's
    // quads in one chunk of the device's streaming buffer, drawn with view and
    // world set to the identity.
    void RenderForView(ParticleEmitter& emitter, const View& view, const ChannelAssignments& channels);

    // Frames from the tile counts: none for one tile, else left to right from the top row down.
    void BuildUVFrames();
    const dynamic_array<Rectf>& GetUVFrames() const { return m_UVFrames; }
    void SetUVFrames(const Rectf* frames, int count);

    int GetRenderMode() const { return m_StretchParticles; }
    void SetRenderMode(int mode) { m_StretchParticles = mode; }
    int GetUVAnimationXTile() const { return m_XTile; }
    int GetUVAnimationYTile() const { return m_YTile; }
    float GetUVAnimationCycles() const { return m_Cycles; }
    void SetUVAnimationXTile(int tiles);
    void SetUVAnimationYTile(int tiles);
    void SetUVAnimationCycles(float cycles) { m_Cycles = cycles < 0.0f ? 0.0f : cycles; }

    float m_CameraVelocityScale;
    float m_LengthScale;
    float m_VelocityScale;
    float m_MaxParticleSize;

protected:
    ~ParticleRenderer() override;

private:
    ParticleEmitter* FindEmitter() const;

    int m_StretchParticles;
    int m_XTile;
    int m_YTile;
    float m_Cycles;
    dynamic_array<Rectf> m_UVFrames;
};
