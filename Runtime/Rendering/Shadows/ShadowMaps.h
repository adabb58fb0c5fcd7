#pragma once
// Shadow maps: the size and memory budget of a light's map, the light
// cameras of a directional light's cascades, the drawing of the casters with
// their shadow-caster passes, the shadow keywords and the cascade parameters
// the lighting shaders read.
//
//   Matrix4x4f matrices[4];
//   RenderTexture* map = RenderShadowMaps(data, visibleLight, receiverBounds, matrices);
//   ... the lighting passes sample it ...
//   GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
//
// Directional lights only so far: spot and point lights make no map. Main
// thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Rendering/Shadows/ShadowCulling.h"

#include <cstdint>

class RenderTexture;
struct VisibleLight;

// Video memory counts as large from this many megabytes.
constexpr float kLargeVideoMemoryMB = 480.0f;

// The side of the light's map in texels (before two cascades halve its height).
int GetShadowMapSize(const VisibleLight& light, const ShadowCullData& data);

// Kilobytes a shadow map may take: 30% of the video memory the device does
// not hold yet (negative when it holds more than it has).
int64_t GetShadowMapMemoryBudgetKB();
// Halves width and height while bytesOf(width, height) / 1024 is not below the
// budget; false when a side falls to 4 or less first.
template <class Estimate>
bool FitShadowMapToBudget(int64_t budgetKB, int& width, int& height, Estimate bytesOf)
{
    while (int64_t(bytesOf(width, height)) / 1024 >= budgetKB)
    {
        width /= 2;
        height /= 2;
        if (width <= 4 || height <= 4)
            return false;
    }
    return true;
}

// Cascade i of a directional light; false (and an invalid record) when its
// slice starts beyond the shadow distance or, with close fit, misses the receivers.
bool SetupDirectionalShadowCascade(const ShadowCullData& data, int cascade, int cascadeWidth, int cascadeHeight,
                                   const MinMaxAABB& receiverBounds, const MinMaxAABB& casterBounds,
                                   const Quaternionf& lightRotation, ShadowCascadeInfo& out);

// The light's shadow map over the receivers, with the world-to-shadow-map
// matrices of its cascades; null when nothing is to be drawn or no map fits.
RenderTexture* RenderShadowMaps(ShadowCullData& data, const VisibleLight& light, const MinMaxAABB& receiverBounds,
                                Matrix4x4f matrices[4]);

// Makes cube face `face` of a point light (0..5: +x, -x, +y, -y, +z, -z) the
// device's camera and sets "_ShadowProjectionParams"; its projection x view.
Matrix4x4f SetupPointShadowFace(const Vector3f& position, float range, int face);

// Makes the spot light's cone the device's camera, with its bias; the shadow matrix.
Matrix4x4f SetupSpotShadowCamera(const Light& light);

// Draws the casters whose cascade mask has bit b with their shadow-caster passes.
void RenderShadowCasters(int bit, const dynamic_array<ShadowCasterData>& casters,
                         const dynamic_array<ShadowCasterPartData>& parts, const ShadowCullData& data);

void SetShadowsKeywords(int lightType, int shadowType, bool screen, bool softAllowed);
void SetNoShadowsKeywords();

// The device can draw shadows at all (what SystemInfo.supportsShadows reports).
bool CheckShadowsSupported();
bool AreSoftShadowsEnabled();

void SetCascadedShadowShaderParams(const Matrix4x4f matrices[4], const float splitDistances[5],
                                   const Vector4f cascadeSpheres[4]);

class Camera;
class Light;
// The texture and values shaders read a shadow from: the map or collected
// texture (the global "_ShadowMapTexture"), the world-to-shadow matrix, the
// point light's position and range, the fade and the sample offsets.
void SetShadowParameters(RenderTexture& texture, const Matrix4x4f& worldToShadow, const Light& light,
                         const Camera& camera);
