/*
 * Works out which renderers can throw a shadow into the shadowed part of the view, and into which
 * cascades. SetupShadowCullData turns a camera into planes, matrices and an optional stable-fit
 * sphere; CullShadowCasters filters the scene's renderers by a volume built from them and the
 * light; CollectShadowCasterParts turns the surviving indices into drawable parts. For cascades,
 * SetupShadowCascades sets the split distances and CullCastersByCascade clears the mask bits of
 * cascades a caster misses. These steps share one ShadowCullData, which holds plain pointers to
 * the camera and the scene parameters, so both must outlive its use.
 */
#include "Runtime/Rendering/Shadows/ShadowCulling.h"

#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Sphere.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Leaves sceneCullParameters as it was, so a fresh struct filled here makes CullShadowCasters
// return at once. viewDirection must be of unit length for shadowDistance to count in world units.
void SetupLightCullData(const Matrix4x4f& worldToClip, const Vector3f& eye, const Vector3f& viewDirection,
                        float nearClip, float farClip, uint32_t cullingMask, float shadowDistance, ShadowCullData& out)
{
    out.nearClip = nearClip;
    out.farClip = farClip;
    out.cullingMask = cullingMask;
    out.eyePosition = eye;
    out.viewDirection = viewDirection;
    out.shadowDistance = shadowDistance;
    out.projectionNear = nearClip;
    out.worldToClip = worldToClip;
    ExtractProjectionPlanes(worldToClip, out.cameraPlanes);
    for (int i = 0; i < 6; ++i)
        out.shadowPlanes[i] = out.cameraPlanes[i];
    // The far shadow plane faces the eye at the shadow distance along the view.
    out.shadowPlanes[5].normal = -viewDirection;
    // A point's signed distance is then shadowDistance minus its depth from the eye. With the eye
    // at z = 10 looking along +z and a shadow distance of 50 this is 60, so z = 55 gives 5 and z =
    // 65 gives -5.
    out.shadowPlanes[5].distance = Dot(viewDirection, eye) + shadowDistance;
    out.shadowSphereValid = false;
}

bool IsObjectWithinShadowRange(const ShadowCullData& data, const AABB& bounds)
{
    if (!data.shadowSphereValid)
        return TestPlanesAABB(&data.shadowPlanes[5], 1, bounds);
    const float radiusSq = data.shadowSphereRadius * data.shadowSphereRadius;
    if (SqrMagnitude(bounds.GetCenter() - data.shadowSphereCenter) < radiusSq)
        return true;
    return IntersectAABBSphere(bounds, Sphere(data.shadowSphereCenter, data.shadowSphereRadius));
}

namespace
{
// Null without quality settings; callers then fall back to projection 0, shadow distance 0 and one
// cascade.
const QualitySetting* CurrentQuality()
{
    const QualitySettings* quality = GetQualitySettings();
    return quality ? &quality->GetCurrent() : nullptr;
}

bool StableFit()
{
    return GetShadowProjection() == 1;
}

Vector3f LightPosition(const Light& light)
{
    return light.GetWorldPosition();
}


inline float ProjectedExtent(const Vector3f& normal, const Vector3f& extent)
{
    return std::fabs(normal.x) * extent.x + std::fabs(normal.y) * extent.y + std::fabs(normal.z) * extent.z;
}

// True when even the corner farthest along the normal has a negative distance, so a box that
// touches the plane is not behind it.
inline bool BoxBehind(const Plane& plane, const AABB& box)
{
    return Dot(plane.normal, box.m_Center) + plane.distance + ProjectedExtent(plane.normal, box.m_Extent) < 0.0f;
}

// Conservative: a box outside the volume but not wholly behind any single plane still passes. With
// a count of 0 every box passes.
bool BoxInsidePlanes(const AABB& box, const Plane* planes, int count)
{
    for (int i = 0; i < count; ++i)
        if (BoxBehind(planes[i], box))
            return false;
    return true;
}
} // namespace

int GetShadowProjection()
{
    const QualitySetting* quality = CurrentQuality();
    return quality ? quality->shadowProjection : 0;
}

Quaternionf GetLightRotation(const Light& light)
{
    const GameObject* gameObject = light.GetGameObjectPtr();
    const Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    return transform ? transform->GetRotation() : Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
}

float GetShadowDistance(const Camera& camera)
{
    const QualitySetting* quality = CurrentQuality();
    const float distance = quality ? quality->shadowDistance : 0.0f;
    return std::min(camera.GetFar(), distance);
}

// Share of the shadow distance by which the sphere's centre sits in front of the camera. A 60
// degree field of view gives 0.4 * (1 - 60 / 180) = 0.267; 180 degrees or more gives 0, a sphere
// centred on the camera.
float GetSphereOffsetFactor(const Camera& camera)
{
    const float x = 1.0f - camera.GetFov() / 180.0f;
    if (x < 0.0f)
        return 0.0f;
    if (x > 1.0f)
        return 0.4f;
    return 0.4f * x;
}

// Writes centre and radius only in stable fit, so the values the caller put there stand when this
// returns false.
bool CalculateShadowSphere(const Camera& camera, float shadowDistance, Vector3f& centre, float& radius)
{
    if (!StableFit())
        return false;
    const float k = GetSphereOffsetFactor(camera);
    // Camera space looks along -z. Offset and radius add up to the shadow distance, so the
    // sphere's far end lies exactly there: at 60 degrees and 150 the centre is 40 ahead and the
    // radius 110.
    centre = camera.GetCameraToWorldMatrix().MultiplyPoint3(Vector3f(0.0f, 0.0f, -k * shadowDistance));
    radius = (1.0f - k) * shadowDistance;
    return true;
}

void SetupShadowCullData(Camera& camera, const Vector3f& eye, Shader* replacementShader, int replacementTag,
                         bool hasReplacementTag, const SceneCullingParameters& parameters, ShadowCullData& out)
{
    const Rectf viewport = camera.GetScreenViewportRect(false);
    out.viewWidth = viewport.width;
    out.viewHeight = viewport.height;
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    Vector3f forward = -cameraToWorld.GetAxisZ();
    const float length = Magnitude(forward);
    forward = length > 0.0f ? forward / length : Vector3f::zero;

    out.camera = &camera;
    out.eyePosition = eye;
    out.viewDirection = forward;
    out.nearClip = camera.GetNear();
    out.farClip = camera.GetFar();
    out.cullingMask = camera.GetCullingMask();
    out.shadowDistance = GetShadowDistance(camera);
    out.projectionNear = camera.GetProjectionNear();
    out.projectionFar = camera.GetProjectionFar();
    out.shadowFarRatio = out.projectionFar != 0.0f ? out.shadowDistance / out.projectionFar : 0.0f;

    out.cameraWorldToClip = camera.GetWorldToClipMatrix();
    out.worldToClip = out.cameraWorldToClip;
    InvertMatrix4x4Full(out.worldToClip, out.clipToWorld);

    // An oblique or otherwise custom projection does not bound the view as a
    // plain perspective does: cull with one built from the field of view.
    const float ratio = out.projectionNear != 0.0f ? out.projectionFar / out.projectionNear : 0.0f;
    // In a plain perspective each near corner, moved away from the eye by far / near, lands on its
    // far corner; with 0.5 and 100 the factor is 200. The error allowed is a tenth of the
    // near-to-far edge, as 0.01 compares squares, and one failing corner ends the loop.
    bool plain = true;
    for (int corner = 0; corner < 4 && plain; ++corner)
    {
        const float x = corner & 1 ? 1.0f : -1.0f;
        const float y = corner & 2 ? 1.0f : -1.0f;
        Vector3f nearCorner, farCorner;
        out.clipToWorld.PerspectiveMultiplyPoint3(Vector3f(x, y, -1.0f), nearCorner);
        out.clipToWorld.PerspectiveMultiplyPoint3(Vector3f(x, y, 1.0f), farCorner);
        const Vector3f scaled = eye + (nearCorner - eye) * ratio;
        plain = SqrMagnitude(scaled - farCorner) <= 0.01f * SqrMagnitude(farCorner - nearCorner);
    }
    if (!plain)
    {
        out.worldToClip = camera.GetProjectionMatrixNearFar(camera.GetNear(), camera.GetFar()) *
                          camera.GetWorldToCameraMatrix();
        // Inverted again because CalculateShadowCasterCullingPlanes takes the frustum corners from
        // this matrix, and they must match the planes extracted below.
        InvertMatrix4x4Full(out.worldToClip, out.clipToWorld);
    }

    ExtractProjectionPlanes(out.worldToClip, out.shadowPlanes);
    out.farPlaneOffset = Dot(forward, camera.GetCameraToWorldMatrix().GetPosition());
    // The extracted near and far planes give way to ones square to the view. With an offset of 10,
    // near 0.3 and shadow distance 50, their distances are -10.3 and 60.
    out.shadowPlanes[4] = Plane(forward, -out.farPlaneOffset - camera.GetNear());
    out.shadowPlanes[5] = Plane(-forward, out.farPlaneOffset + out.shadowDistance);
    for (int i = 0; i < 6; ++i)
        out.cameraPlanes[i] = out.shadowPlanes[i];
    out.cameraPlanes[5].distance = out.farPlaneOffset + camera.GetFar();

    out.shadowSphereCenter = Vector3f::zero;
    out.shadowSphereRadius = 1e15f;
    out.shadowSphereValid = CalculateShadowSphere(camera, out.shadowDistance, out.shadowSphereCenter,
                                                  out.shadowSphereRadius);
    out.shadowSphereRadiusSq = out.shadowSphereRadius * out.shadowSphereRadius;

    const float* distances = camera.GetLayerCullDistances();
    for (int i = 0; i < ShadowCullData::kNumLayers; ++i)
        out.layerCullDistances[i] = distances[i];
    out.layerCullSpherical = camera.GetLayerCullSpherical();
    out.replacementShader = replacementShader;
    out.replacementTag = replacementTag;
    out.hasReplacementTag = hasReplacementTag;
    out.sceneCullParameters = &parameters;
}

void CalculateShadowFadeParams(const Camera& camera, float strength, Vector4f& fade, Vector4f& centreAndType)
{
    const float distance = GetShadowDistance(camera);
    Vector3f centre = camera.GetCameraToWorldMatrix().GetPosition();
    float radius = distance;
    const bool sphere = CalculateShadowSphere(camera, distance, centre, radius);
    fade.x = 1.0f - strength;
    if (radius <= 0.0f)
    {
        // A shadow distance of 0 would divide by zero in the other branch; slope 0 and offset 1
        // mean fully faded at every distance.
        fade.y = std::numeric_limits<float>::infinity();
        fade.z = 0.0f;
        fade.w = 1.0f;
    }
    else
    {
        fade.y = camera.GetFar() / distance;
        // The fade at distance r is fade.z * r + fade.w, 0 at the start and 1 at the radius.
        // Without a sphere, a distance of 150 starts it at 120, so fade.z is 1/30 and fade.w is
        // -4; with a sphere of radius 110 it starts at 80 and fade.w is -2.67.
        const float fadeStart = radius - 0.2f * distance;
        fade.z = 1.0f / (radius - fadeStart);
        fade.w = -fadeStart * fade.z;
    }
    centreAndType = Vector4f(centre.x, centre.y, centre.z, sphere ? 1.0f : 0.0f);
}

namespace
{
// Clip-space direction of each frustum plane: left, right, bottom, top, near, far.
const Vector3f kPlaneDirections[6] = {Vector3f(-1, 0, 0), Vector3f(1, 0, 0), Vector3f(0, -1, 0),
                                      Vector3f(0, 1, 0),  Vector3f(0, 0, -1), Vector3f(0, 0, 1)};
// The sides in their cyclic order: left, bottom, right, top.
const int kSideOrder[4] = {0, 2, 1, 3};

// Collects the bounding planes of the caster volume in out, which must have room for ten. Further
// planes are dropped, which only loosens the volume, so casters are kept rather than lost.
struct CasterPlaneBuilder
{
    const Plane* frustum;
    const Matrix4x4f& clipToWorld;
    Vector3f eye;
    float nearScale;
    float farScale;
    int lightType;
    Vector3f lightVector;
    Plane* out;
    int count = 0;

    bool Full() const { return count >= 10; }
    void Add(const Plane& plane)
    {
        if (!Full())
            out[count++] = plane;
    }

    // Moves the corner along its ray from the eye, so one inverse matrix serves shorter frusta:
    // with farScale 0.15 a far corner 1000 deep ends up 150 deep.
    Vector3f ClipToWorld(const Vector3f& clip) const
    {
        Vector3f world;
        clipToWorld.PerspectiveMultiplyPoint3(clip, world);
        const float scale = clip.z < 0.0f ? nearScale : farScale;
        return eye + (world - eye) * scale;
    }

    // The sum of two plane directions is the middle of the edge they share; the third, taken off
    // and added, gives its ends. Left, top and far give (-1, 1, -1) and (-1, 1, 1).
    void AddEdge(int a, int b, int third)
    {
        const Vector3f sum = kPlaneDirections[a] + kPlaneDirections[b];
        const Vector3f p0 = ClipToWorld(sum - kPlaneDirections[third]);
        const Vector3f p1 = ClipToWorld(sum + kPlaneDirections[third]);
        Vector3f normal;
        if (lightType == kLightDirectional)
        {
            Vector3f edge = p1 - p0;
            const float length = Magnitude(edge);
            edge = length > 0.0f ? edge / length : Vector3f::zero;
            // The plane holds both the edge and the light's direction, so it sweeps the edge along
            // the light. An edge nearly parallel to the light gives no reliable normal and adds no
            // plane.
            const Vector3f cross = Cross(edge, lightVector);
            const float crossLength = Magnitude(cross);
            if (crossLength < 0.001f)
                return;
            normal = cross / crossLength;
        }
        else
        {
            normal = Cross(p1 - p0, lightVector - p0);
            const float length = Magnitude(normal);
            if (length <= 0.0f)
                return;
            normal /= length;
        }
        // The cross product can point either way; the frustum normals point inwards, so their sum
        // shows which side is inside.
        if (Dot(normal, frustum[a].normal + frustum[b].normal) < 0.0f)
            normal = -normal;
        Add(Plane(normal, -Dot(normal, p0)));
    }
};
} // namespace

int CalculateShadowCasterCullingPlanes(const Plane planes[6], const Matrix4x4f& clipToWorld, const Vector3f& eye,
                                       float nearScale, float farScale, int lightType, const Vector3f& lightVector,
                                       const bool skip[6], Plane out[10])
{
    Plane moved[6];
    bool faces[6];
    bool usable[6];
    for (int i = 0; i < 6; ++i)
    {
        moved[i] = planes[i];
        const float s = Dot(planes[i].normal, lightVector);
        if (lightType == kLightDirectional)
        {
            // Light travelling against the inward normal comes from the plane's inner side, so a
            // caster behind the plane cannot shadow the view and the plane stays. For light
            // straight down (0, -1, 0), a floor with normal (0, 1, 0) has s = -1 and stays; a
            // ceiling has s = 1 and goes, as casters above it still matter.
            faces[i] = s < 0.0f;
            usable[i] = true;
        }
        else
        {
            // The light's signed distance from the plane. With light and receiver both in front, a
            // caster between them is in front too, so the plane bounds the volume.
            const float t = s + planes[i].distance;
            faces[i] = t > -0.01f;
            usable[i] = t >= 0.01f;
            if (t < 0.0f)
                moved[i].distance -= t;
        }
    }
    CasterPlaneBuilder builder{moved, clipToWorld, eye, nearScale, farScale, lightType, lightVector, out};
    for (int i = 0; i < 6 && !builder.Full(); ++i)
        if (faces[i] && !skip[i])
            builder.Add(moved[i]);
    // Neighbours in kSideOrder share an edge. Where a kept side meets a dropped one, that edge is
    // on the frustum's outline as a directional light sees it, and a plane through it along the
    // light closes the gap the dropped side leaves.
    for (int k = 0; k < 4 && !builder.Full(); ++k)
    {
        const int i = kSideOrder[k];
        const int j = kSideOrder[(k + 1) % 4];
        if (!skip[i] && faces[i] != faces[j] && usable[i] && usable[j])
            builder.AddEdge(i, j, 5);
    }
    for (int capIndex : {4, 5})
    {
        if (skip[capIndex])
            continue;
        for (int k = 0; k < 4 && !builder.Full(); ++k)
        {
            const int j = kSideOrder[k];
            const int third = kSideOrder[(k + 1) % 4];
            if (faces[capIndex] != faces[j] && usable[capIndex] && usable[j])
                builder.AddEdge(capIndex, j, third);
        }
    }
    return builder.count;
}

// With occlusion culling for a directional light, the lists must hold the camera's visible
// renderers on entry, since they are handed on as such. On return they hold indices into the
// scene's renderer arrays; without scene parameters they stay as they were.
void CullShadowCasters(const Light& light, const ShadowCullData& data, bool excludeLightmapped,
                       dynamic_array<int>* lists)
{
    if (!data.sceneCullParameters)
        return;
    const int type = light.GetType();
    const Vector3f lightVector = type == kLightDirectional ? light.GetForward() : LightPosition(light);
    const bool noSkip[6] = {};
    Plane volume[10];
    const float farScale = data.projectionFar != 0.0f ? data.shadowDistance / data.projectionFar : 0.0f;
    const int planeCount = CalculateShadowCasterCullingPlanes(data.shadowPlanes, data.clipToWorld, data.eyePosition, 1.0f,
                                                              farScale, type, lightVector, noSkip, volume);

    SceneCullingParameters parameters = *data.sceneCullParameters;
    for (int i = 0; i < planeCount; ++i)
        parameters.cullingPlanes[i] = volume[i];
    parameters.cullingPlaneCount = planeCount;
    if (type == kLightDirectional)
        parameters.lightDirection = RotateVectorByQuat(GetLightRotation(light), Vector3f(0.0f, 0.0f, -1.0f));
    if (parameters.useOcclusionCulling && type == kLightDirectional && data.occlusionResults)
    {
        // Copied first because lists is also the output of the call below.
        dynamic_array<int> cameraVisible[kCullListCount];
        for (int list = 0; list < kCullListCount; ++list)
        {
            cameraVisible[list] = dynamic_array<int>(kMemTempAlloc);
            cameraVisible[list].assign(lists[list].begin(), lists[list].end());
        }
        CullShadowCastersWithOcclusion(parameters, cameraVisible, lists);
    }
    else
        CullNodeListsWithoutOcclusion(parameters, lists);

    const uint32_t layerMask = data.cullingMask & light.GetCullingMask();
    const Vector3f position = LightPosition(light);
    Plane spotPlanes[6];
    Matrix4x4f spotWorldToClip;
    if (type == kLightSpot)
    {
        Matrix4x4f projection;
        projection.SetPerspectiveCotan(light.GetCotanHalfSpotAngle(), 0.0001f, light.GetRange());
        Matrix4x4f flip;
        // The light shines along its local +z while the projection looks along -z, so z is
        // mirrored in between.
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        spotWorldToClip = projection * flip * light.GetWorldToLocalMatrix();
        ExtractProjectionPlanes(spotWorldToClip, spotPlanes);
    }
    for (int list = 0; list < kCullListCount; ++list)
    {
        const RendererCullingList& renderers = parameters.renderers[list];
        // Compacts in place: kept never passes i, so each index is read before its slot can be
        // written over, and the order is kept.
        size_t kept = 0;
        for (size_t i = 0; i < lists[list].size(); ++i)
        {
            const int index = lists[list][i];
            const SceneNode& node = renderers.nodes[index];
            const AABB& bounds = renderers.bounds[index];
            RendererBase* renderer = node.renderer;
            if (!renderer || !renderer->GetCastShadows())
                continue;
            if (excludeLightmapped && renderer->GetLightmapIndex() != kNoLightmapIndex)
                continue;
            const int layer = node.layer & 31;
            if ((layerMask & (1u << layer)) == 0)
                continue;
            // 0 means no limit for the layer. The spherical test goes by the box's centre, the
            // flat one by the whole box, so a box straddling the limit plane stays; limit 100 and
            // offset 10 give that plane a distance of 110.
            const float limit = data.layerCullDistances[layer];
            if (limit != 0.0f)
            {
                if (data.layerCullSpherical)
                {
                    if (SqrMagnitude(bounds.GetCenter() - data.eyePosition) > limit * limit)
                        continue;
                }
                else if (BoxBehind(Plane(-data.viewDirection, limit + data.farPlaneOffset), bounds))
                    continue;
            }
            if (type == kLightPoint && !IntersectAABBSphere(bounds, Sphere(position, light.GetRange())))
                continue;
            if (type == kLightSpot)
            {
                if (!BoxInsidePlanes(bounds, spotPlanes, 6))
                    continue;
                // The planes are taken into the renderer's own space, where the local box can fit
                // a turned object tighter than the world box does; the simpler world test runs
                // first.
                const TransformInfo& info = renderer->GetTransformInfo();
                Plane localPlanes[6];
                ExtractProjectionPlanes(spotWorldToClip * info.worldMatrix, localPlanes);
                if (!BoxInsidePlanes(info.localAABB, localPlanes, 6))
                    continue;
            }
            lists[list][kept++] = index;
        }
        lists[list].resize_uninitialized(kept);
    }
}

// Appends to casters and parts without clearing them. Each caster owns the parts from firstPart up
// to but not including endPart, and points into the scene's node and bounds arrays, which must not
// move while it is in use.
void CollectShadowCasterParts(const Light& light, const ShadowCullData& data, const dynamic_array<int>* lists,
                              MinMaxAABB& visibleCasterBounds, dynamic_array<ShadowCasterData>& casters,
                              dynamic_array<ShadowCasterPartData>& parts)
{
    if (!data.sceneCullParameters)
        return;
    const bool directional = light.GetType() == kLightDirectional;
    for (int list = 0; list < kCullListCount; ++list)
    {
        const RendererCullingList& renderers = data.sceneCullParameters->renderers[list];
        for (int index : lists[list])
        {
            const SceneNode& node = renderers.nodes[index];
            RendererBase* renderer = node.renderer;
            if (!renderer)
                continue;
            const uint32_t first = uint32_t(parts.size());
            const int materialCount = renderer->GetMaterialCount();
            for (int m = 0; m < materialCount; ++m)
            {
                Material* material = PPtr<Material>::DereferenceChecked(renderer->GetMaterial(m));
                if (!material)
                    continue;
                Shader* shader = nullptr;
                int subShader = 0;
                if (!data.replacementShader)
                {
                    shader = material->GetShader();
                    subShader = shader ? shader->GetActiveSubShaderIndex() : -1;
                }
                else if (!data.hasReplacementTag)
                    shader = data.replacementShader;
                else
                {
                    // The replacement's sub-shader is chosen by the value the material's own
                    // shader has for the tag; a material without the tag, or with a value the
                    // replacement lacks, adds no part.
                    Shader* own = material->GetShader();
                    RuntimeShader* runtime = own ? own->GetRuntimeShader() : nullptr;
                    const ShaderTagID value = runtime ? runtime->GetTag(data.replacementTag, true) : -1;
                    if (value == -1)
                        continue;
                    subShader = data.replacementShader->GetSubShaderWithTagValue(data.replacementTag, value);
                    if (subShader == -1)
                        continue;
                    shader = data.replacementShader;
                }
                if (!shader || subShader < 0 || !shader->GetShadowCasterPassForSubShader(subShader))
                    continue;
                ShadowCasterPartData part;
                part.subMeshIndex = renderer->GetSubsetIndex(m);
                part.subShaderIndex = subShader;
                part.shader = shader;
                part.material = material;
                parts.push_back(part);
            }
            if (parts.size() == first)
                continue;
            ShadowCasterData caster;
            caster.node = &node;
            caster.worldBounds = &renderers.bounds[index];
            caster.firstPart = first;
            caster.endPart = uint32_t(parts.size());
            // Stands for a single cascade without stable fit, where CullCastersByCascade returns
            // before it touches the mask.
            caster.cascadeMask = 1;
            casters.push_back(caster);
            if (directional && BoxInsidePlanes(*caster.worldBounds, data.cameraPlanes, 6))
                visibleCasterBounds.Encapsulate(*caster.worldBounds);
        }
    }
}

// count must be 1, 2 or 4; SetupShadowCascades rounds down to these, so 3 becomes 2. With four,
// each slice is twice as deep as the one before, so 0 to 150 splits at 10, 30 and 70; with two it
// splits at 50.
void CalculateCascadeSplits(float zNear, float zFar, int count, float distances[5], float fractions[5])
{
    fractions[0] = 0.0f;
    fractions[count] = 1.0f;
    if (count == 2)
        fractions[1] = 1.0f / 3.0f;
    else if (count == 4)
    {
        fractions[1] = 1.0f / 15.0f;
        fractions[2] = 3.0f / 15.0f;
        fractions[3] = 7.0f / 15.0f;
    }
    distances[0] = zNear;
    distances[count] = zFar;
    for (int i = 1; i < count; ++i)
        distances[i] = zNear + fractions[i] * (zFar - zNear);
}

void SetupShadowCascades(const Light& light, ShadowCullData& data, Matrix4x4f matrices[4])
{
    data.resolutionShift = std::clamp(3 - light.GetShadowResolution(), 0, 3);
    const bool perspective = !data.camera || !data.camera->GetOrthographic();
    if (light.GetType() == kLightDirectional && perspective)
    {
        const QualitySetting* quality = CurrentQuality();
        int count = GetGraphicsCaps().shadowFlagA && quality ? quality->shadowCascades : 1;
        count = count >= 4 ? 4 : (count >= 2 ? 2 : 1);
        data.cascadeCount = count;
        CalculateCascadeSplits(data.nearClip, data.shadowDistance, count, data.splitDistances, data.splitFractions);
        // Entries past the last cascade keep rising beyond the shadow distance, so the distances
        // stay in ascending order: two cascades ending at 100 are followed by 110 and 121.
        for (int i = count + 1; i <= ShadowCullData::kMaxCascades; ++i)
        {
            data.splitDistances[i] = data.splitDistances[i - 1] * 1.1f;
            data.splitFractions[i] = data.splitFractions[i - 1] * 1.1f;
        }
    }
    else
    {
        data.cascadeCount = 1;
        data.splitDistances[0] = data.nearClip;
        data.splitDistances[1] = data.shadowDistance;
        data.splitFractions[0] = 0.0f;
        data.splitFractions[1] = 1.0f;
    }
    // No squared distance is below minus infinity, so a sphere that is not filled in later
    // contains nothing.
    for (Vector4f& sphere : data.cascadeSpheres)
        sphere = Vector4f(0.0f, 0.0f, 0.0f, -std::numeric_limits<float>::infinity());
    for (int i = data.cascadeCount; i < ShadowCullData::kMaxCascades; ++i)
        std::fill(matrices[i].GetPtr(), matrices[i].GetPtr() + 16, 0.0f);
}

void CullCastersByCascade(dynamic_array<ShadowCasterData>& casters, const ShadowCascadeInfo* cascades, int count,
                          const Quaternionf& lightRotation, const Vector3f& lightDirection, const ShadowCullData& data)
{
    const bool stable = StableFit();
    if (!stable && count <= 1)
        return;
    // The conjugate undoes the light's unit rotation. In this space the light runs along z, so x
    // and y are enough to compare positions, however far up the light a caster is.
    const Quaternionf toLight = Conjugate(lightRotation);
    Vector3f sphereCentres[ShadowCullData::kMaxCascades];
    Plane volumes[ShadowCullData::kMaxCascades][10];
    int volumeCounts[ShadowCullData::kMaxCascades] = {};
    for (int i = 0; i < count; ++i)
    {
        if (!cascades[i].valid)
            continue;
        if (stable)
            sphereCentres[i] = RotateVectorByQuat(toLight, cascades[i].splitSphereCenter);
        if (count > 1)
        {
            Plane planes[6];
            for (int p = 0; p < 6; ++p)
                planes[p] = data.shadowPlanes[p];
            planes[4].distance += cascades[i].cascadeNear - data.nearClip;
            // The distance was offset plus shadow distance, so this leaves offset plus the
            // cascade's end: 160 + (30 - 150) = 40 for an offset of 10.
            planes[5].distance += cascades[i].cascadeFar - data.shadowDistance;
            // The four sides and the outer ends of the first and last cascade belong to the volume
            // CullShadowCasters has already tested, so only the cuts between cascades are asked
            // for.
            bool skip[6] = {true, true, true, true, i == 0, i == count - 1};
            const float nearScale = data.projectionNear != 0.0f ? cascades[i].cascadeNear / data.projectionNear : 1.0f;
            const float farScale = data.projectionFar != 0.0f ? cascades[i].cascadeFar / data.projectionFar : 1.0f;
            volumeCounts[i] = CalculateShadowCasterCullingPlanes(planes, data.clipToWorld, data.eyePosition, nearScale,
                                                                 farScale, kLightDirectional, lightDirection, skip,
                                                                 volumes[i]);
        }
    }
    // Cascade i owns bit i, so four cascades start from 15 and the tests only clear bits. The bit
    // of an invalid cascade stays set, as both tests pass it over.
    const uint32_t all = (1u << count) - 1u;
    for (ShadowCasterData& caster : casters)
    {
        caster.cascadeMask = all;
        const AABB& bounds = *caster.worldBounds;
        if (stable)
        {
            const float radius = Magnitude(bounds.GetExtent());
            const Vector3f centre = RotateVectorByQuat(toLight, bounds.GetCenter());
            for (int i = 0; i < count; ++i)
            {
                if (!cascades[i].valid)
                    continue;
                const float dx = centre.x - sphereCentres[i].x;
                const float dy = centre.y - sphereCentres[i].y;
                // Compares two circles seen along the light: cascade radius 10 and caster radius 2
                // reach 12, so offsets of 9 and 9 miss, as 144 < 162.
                const float reach = cascades[i].splitSphereRadius + radius;
                if (reach * reach < dx * dx + dy * dy)
                    caster.cascadeMask &= ~(1u << i);
            }
        }
        if (count > 1)
            for (int i = 0; i < count; ++i)
                if (cascades[i].valid && (caster.cascadeMask & (1u << i)) &&
                    !BoxInsidePlanes(bounds, volumes[i], volumeCounts[i]))
                    caster.cascadeMask &= ~(1u << i);
    }
}
