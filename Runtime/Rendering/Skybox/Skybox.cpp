/*
 * Draws the sky around a camera, as six separately textured quads or as one cube, and serializes
 * the material reference of the behaviour. RenderSkybox saves the device matrices, centres a
 * scaled cube on the camera, replaces the projection unless the camera is stereo, and picks the
 * path by the material's pass count. Both paths read the same corner table, whose face order has
 * to match the pass order of a six-pass material.
 */
#include "Runtime/Rendering/Skybox/Skybox.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <cmath>
#include <cstring>

IMPLEMENT_CLASS(Skybox)

const SkyboxVertex kSkyboxVertices[24] = {
    // +z
    {-1, 1, 1, 0, 1}, {1, 1, 1, 1, 1}, {1, -1, 1, 1, 0}, {-1, -1, 1, 0, 0},
    // -z
    {1, 1, -1, 0, 1}, {-1, 1, -1, 1, 1}, {-1, -1, -1, 1, 0}, {1, -1, -1, 0, 0},
    // +x
    {1, 1, 1, 0, 1}, {1, 1, -1, 1, 1}, {1, -1, -1, 1, 0}, {1, -1, 1, 0, 0},
    // -x
    {-1, 1, -1, 0, 1}, {-1, 1, 1, 1, 1}, {-1, -1, 1, 1, 0}, {-1, -1, -1, 0, 0},
    // +y
    {-1, 1, -1, 0, 1}, {1, 1, -1, 1, 1}, {1, 1, 1, 1, 0}, {-1, 1, 1, 0, 0},
    // -y
    {-1, -1, 1, 0, 1}, {1, -1, 1, 1, 1}, {1, -1, -1, 1, 0}, {-1, -1, -1, 0, 0},
};

Skybox::Skybox(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}

template <class TransferFunction>
void Skybox::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_CustomSkybox, "m_CustomSkybox", kMetaFlagClassBit11);
}

IMPLEMENT_OBJECT_SERIALIZE(Skybox)

Material* Skybox::GetMaterial() const
{
    return m_CustomSkybox.Get();
}

void Skybox::SetMaterial(Material* material)
{
    m_CustomSkybox = material;
}

namespace
{
constexpr uint32_t kPositionAndUV = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);

// One face as a quad of the streaming buffer, drawn with the face's pass;
// a face without a chunk is skipped.
void DrawFace(GfxDevice& device, Material& material, int subShader, int face)
{
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // Four vertices and no indices: in a quad chunk the corners alone describe the face.
    if (!buffer.GetChunk(kPositionAndUV, 4, 0, kChunkQuads, &vertices, &indices))
        return;
    // The default layout puts the position (3 floats) before the first texture coordinate (2 floats).
    std::memcpy(vertices, &kSkyboxVertices[face * 4], sizeof(SkyboxVertex) * 4);
    buffer.ReleaseChunk(4, 0);
    // The face number doubles as the pass number, so pass 0 draws +z and pass 5 draws -y.
    const VertexChannelBinding* binding = material.SetPass(face, subShader);
    if (!binding)
        return;
    ChannelAssignments channels;
    static_cast<VertexChannelBinding&>(channels) = *binding;
    buffer.DrawChunk(channels);
}
} // namespace

void RenderSkybox(Material* material, const Camera& camera)
{
    if (!material || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    DeviceMatrixSnapshot saved(device);

    // Centring the cube on the camera cancels the view's translation, so the sky does not shift as
    // the camera moves.
    const Vector3f position = camera.GetCameraToWorldMatrix().GetPosition();
    Matrix4x4f world;
    if (camera.GetStereoEnabled())
    {
        // Both eyes keep their own projections: the cube only has to stay inside the far plane.
        const float scale = camera.GetFar() * 0.99f / std::sqrt(3.0f);
        // A corner lies sqrt(3) times the scale from the centre: with a far plane of 1000 the
        // scale is about 571.6 and the corners sit at 990.
        world.SetScale(Vector3f(scale, scale, scale));
        world.SetPosition(position);
        device.SetWorldMatrix(world.GetPtr());
    }
    else
    {
        // The far plane goes to infinity, so the cube far beyond the far clip still draws.
        const float nearPlane = camera.GetNear() * 0.01f;
        Matrix4x4f projection =
            camera.GetOrthographic() ? Matrix4x4f::identity : camera.GetImplicitProjectionMatrix(nearPlane);
        // For a perspective camera the depth at distance d becomes 0.999999 - 1.999999 * nearPlane
        // / d: -1 at the near plane and just under 1 at infinity, so distance alone cannot push
        // the cube past the far clip.
        projection.Get(2, 2) = -0.999999f;
        projection.Get(2, 3) = -1.999999f * nearPlane;
        projection.Get(3, 2) = -1.0f;
        device.SetProjectionMatrix(projection.GetPtr());
        const float scale = camera.GetFar() * 10.0f;
        world.SetScale(Vector3f(scale, scale, scale));
        world.SetPosition(position);
        device.SetWorldMatrix(world.GetPtr());
    }

    Shader* shader = material->GetShader();
    const int subShader = shader ? shader->GetActiveSubShaderIndex() : 0;
    const int passCount = material->GetPassCount();
    if (passCount == 6)
    {
        for (int face = 0; face < 6; ++face)
            DrawFace(device, *material, subShader, face);
    }
    else
    {
        for (int pass = 0; pass < passCount; ++pass)
        {
            if (!material->SetPass(pass, subShader))
                continue;
            device.ImmediateBegin(kPrimitiveQuads);
            for (const SkyboxVertex& corner : kSkyboxVertices)
            {
                // The corner's position doubles as its direction from the cube's centre, so the
                // table's u and v go unused here. The coordinate is set before the vertex that
                // carries it.
                device.ImmediateTexCoordAll(corner.x, corner.y, corner.z);
                device.ImmediateVertex(corner.x, corner.y, corner.z);
            }
            device.ImmediateEnd();
        }
    }
    // The snapshot restores only when told to, so a return added after it is taken must call this
    // first.
    saved.Restore();
}
