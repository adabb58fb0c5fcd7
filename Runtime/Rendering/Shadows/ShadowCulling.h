#pragma once
// Shadow culling: the camera's ShadowCullData (at cull time), and per
// shadow-casting light the renderers that can cast into view with the
// shadow-caster passes that draw them, the cascade splits of a directional
// light and which cascades each caster reaches.
//
//   SetupShadowCascades(light, data, matrices);
//   CullShadowCasters(light, data, excludeLightmapped, lists);        // the camera's five lists, copied
//   CollectShadowCasterParts(light, data, lists, visibleBounds, casters, parts);
//
// Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Rendering/Shadows/ShadowCullData.h"

class Camera;
class Light;
class Material;
class RendererBase;
class Shader;
struct CameraCullParameters;
struct SceneNode;

// One renderer that casts into the light's shadow map.
struct ShadowCasterData
{
    const SceneNode* node = nullptr;
    const AABB* worldBounds = nullptr;
    uint32_t firstPart = 0;
    uint32_t endPart = 0;
    // Bit i: draw into cascade i (or cube face i of a point light).
    uint32_t cascadeMask = 0;
};

// One material slot of a caster, drawn with its shader's shadow-caster pass.
struct ShadowCasterPartData
{
    int subMeshIndex = 0;
    int subShaderIndex = 0;
    Shader* shader = nullptr;
    Material* material = nullptr;
};

// One cascade of a directional light, built on the stack.
struct ShadowCascadeInfo
{
    bool valid = false;
    Matrix4x4f lightToWorld;
    Matrix4x4f worldToView;
    Matrix4x4f projection;
    Matrix4x4f viewProjection;
    Matrix4x4f shadowMatrix;
    Vector3f splitSphereCenter;
    float splitSphereRadius = -1e9f;
    float cascadeNear = 0.0f;
    float cascadeFar = 0.0f;
    float lightNear = 0.0f;
    float lightFar = 0.0f;
};

// The current quality level's shadow projection: 0 close fit, 1 stable fit.
int GetShadowProjection();
// The rotation of the light's transform (identity without one).
Quaternionf GetLightRotation(const Light& light);

// The smaller of the camera's far plane and the quality level's shadow distance.
float GetShadowDistance(const Camera& camera);
// 0 at a field of view of 180 or more, 0.4 at 0.
float GetSphereOffsetFactor(const Camera& camera);
// Stable fit only: the sphere the shadow range fits in; false with close fit.
bool CalculateShadowSphere(const Camera& camera, float shadowDistance, Vector3f& centre, float& radius);

void SetupShadowCullData(Camera& camera, const Vector3f& eye, Shader* replacementShader, int replacementTag,
                         bool hasReplacementTag, const SceneCullingParameters& parameters, ShadowCullData& out);

// _LightShadowData, and the fade centre and type (zarvo_ShadowFadeCenterAndType).
void CalculateShadowFadeParams(const Camera& camera, float strength, Vector4f& fade, Vector4f& centreAndType);

// The volume holding every point that can cast a shadow into the frustum
// planes; at most 10 planes, returned in out; skip marks planes not to use.
int CalculateShadowCasterCullingPlanes(const Plane planes[6], const Matrix4x4f& clipToWorld, const Vector3f& eye,
                                       float nearScale, float farScale, int lightType, const Vector3f& lightVector,
                                       const bool skip[6], Plane out[10]);

// Culls the scene for the light into the five lists (kCullListCount).
void CullShadowCasters(const Light& light, const ShadowCullData& data, bool excludeLightmapped,
                       dynamic_array<int>* lists);
// The casters with their shadow-caster parts; the bounds of the directional
// light's casters in view grow visibleCasterBounds.
void CollectShadowCasterParts(const Light& light, const ShadowCullData& data, const dynamic_array<int>* lists,
                              MinMaxAABB& visibleCasterBounds, dynamic_array<ShadowCasterData>& casters,
                              dynamic_array<ShadowCasterPartData>& parts);

void CalculateCascadeSplits(float zNear, float zFar, int count, float distances[5], float fractions[5]);
// Cascade count, splits and resolution shift; zeroes the matrices past the count.
void SetupShadowCascades(const Light& light, ShadowCullData& data, Matrix4x4f matrices[4]);
// Narrows each caster's cascade mask to the cascades it can reach.
void CullCastersByCascade(dynamic_array<ShadowCasterData>& casters, const ShadowCascadeInfo* cascades, int count,
                          const Quaternionf& lightRotation, const Vector3f& lightDirection, const ShadowCullData& data);
