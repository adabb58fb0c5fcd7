#pragma once
// ShadowCullData: what a camera's cull records about the camera for its
// lights and their shadows: clip matrices, eye and view direction, the camera
// and shadow frustum planes, the stable-fit shadow sphere, the shadow distance,
// and, per light, the cascade set-up that shadow-map rendering fills in.
// Light culling reads the camera part; SetupShadowCullData (ShadowCulling.h)
// fills it for a camera, SetupLightCullData for plain values.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Vector4f.h"

#include <cstdint>

class Camera;
class Shader;
struct CameraCullResults;
struct SceneCullingParameters;

struct ShadowCullData
{
    static constexpr int kMaxCascades = 4;
    static constexpr int kNumLayers = 32;

    Camera* camera = nullptr;
    float nearClip = 0.3f;
    float farClip = 1000.0f;
    uint32_t cullingMask = 0xFFFFFFFFu;
    Vector3f eyePosition;
    Vector3f viewDirection = Vector3f(0.0f, 0.0f, 1.0f);  // unit, where the camera looks
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
    // The culling world-to-clip (the camera's, or one rebuilt from its field
    // of view when its projection is oblique), its inverse, and the camera's own.
    Matrix4x4f worldToClip;
    Matrix4x4f clipToWorld;
    Matrix4x4f cameraWorldToClip;
    float layerCullDistances[kNumLayers] = {};
    bool layerCullSpherical = false;
    // Added to a distance along the view, gives the d of a far plane there.
    float farPlaneOffset = 0.0f;
    // Left, right, bottom, top, near, far; the far plane at the camera's far clip distance.
    Plane cameraPlanes[6];
    // The same with the far plane at the shadow distance.
    Plane shadowPlanes[6];
    Vector3f shadowSphereCenter;
    float shadowSphereRadius = 0.0f;
    float shadowSphereRadiusSq = 0.0f;
    bool shadowSphereValid = false;
    float shadowDistance = 0.0f;
    float projectionNear = 0.3f;
    float projectionFar = 1000.0f;
    float shadowFarRatio = 0.0f;
    Shader* replacementShader = nullptr;
    int replacementTag = 0;
    bool hasReplacementTag = false;
    const SceneCullingParameters* sceneCullParameters = nullptr;
    // The camera's cull results when it culled through occlusion data (shadow casters follow it).
    const CameraCullResults* occlusionResults = nullptr;

    // Per light (SetupShadowCascades).
    int cascadeCount = 1;
    float splitDistances[kMaxCascades + 1] = {};
    float splitFractions[kMaxCascades + 1] = {};
    // Centre and radius squared.
    Vector4f cascadeSpheres[kMaxCascades];
    int resolutionShift = 0;
};

// Fills the camera part from a world-to-clip matrix, eye and clip distances
// (no sphere, no cascades): what light culling needs.
void SetupLightCullData(const Matrix4x4f& worldToClip, const Vector3f& eye, const Vector3f& viewDirection,
                        float nearClip, float farClip, uint32_t cullingMask, float shadowDistance,
                        ShadowCullData& out);

// True when a receiver in the box can be in shadow: in front of the far shadow
// plane, or inside the shadow sphere when there is one.
bool IsObjectWithinShadowRange(const ShadowCullData& data, const AABB& bounds);
