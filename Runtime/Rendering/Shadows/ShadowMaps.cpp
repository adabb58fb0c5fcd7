/*
 * Builds the shadow map of one light and hands shaders what they need to read it. RenderShadowMaps
 * drives the work: it picks a size and format, fits them to a memory budget, culls casters, then
 * draws them per cube face, for the spot cone or per cascade. A setup step puts the light's
 * projection and view on the device first, because RenderShadowCasters draws with whatever
 * matrices are current. The results travel in the returned pool texture, the matrices array and
 * the cascade fields of ShadowCullData. SetShadowParameters and SetCascadedShadowShaderParams copy
 * such values into shader parameters, and the keyword functions choose the matching shader
 * variants.
 */
#include "Runtime/Rendering/Shadows/ShadowMaps.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Memory/StackOrTempBlock.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Lighting/SphericalHarmonics.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/RenderingCore/DeviceHelpers.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/RenderLoopKeywords.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Shaders/ShaderSystem.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Null when there are no quality settings, so callers test the pointer before reading it.
const QualitySetting* CurrentQuality()
{
    const QualitySettings* quality = GetQualitySettings();
    return quality ? &quality->GetCurrent() : nullptr;
}


// Scales x, y and z by 0.5 and adds 0.5: clip space to texture space.
Matrix4x4f TextureBias()
{
    Matrix4x4f bias;
    bias.SetIdentity();
    for (int i = 0; i < 3; ++i)
    {
        // The offset sits in the fourth column, so it is multiplied by w and survives the
        // perspective divide: x / w of -1 becomes 0, and 1 becomes 1. This lets the same matrix
        // serve orthographic cascades and the spot light's perspective.
        bias.Get(i, i) = 0.5f;
        bias.Get(i, 3) = 0.5f;
    }
    return bias;
}

// The planes go into a global property, so each face, cascade or spot setup overwrites the last
// one's values and must call this before its casters are drawn.
void SetShadowProjectionParams(float zNear, float zFar)
{
    static const FastPropertyName name("_ShadowProjectionParams");
    GetGlobalProperties().SetVector(name, Vector4f(0.0f, zNear, zFar, 0.0f));
}

// Rows of each cube face's rotation (+x, -x, +y, -y, +z, -z); the third is minus the face direction.
const float kCubeFaceRows[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

} // namespace

// Turns the light's size on screen, or the view's size for a directional light, into a power of
// two, then applies the resolution shift and the limits. Reads data.resolutionShift, so
// SetupShadowCascades has to run first.
int GetShadowMapSize(const VisibleLight& visible, const ShadowCullData& data)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    const bool large = caps.videoMemoryMB >= kLargeVideoMemoryMB;
    const float lightWidth = visible.screenRect.width * data.viewWidth;
    const float lightHeight = visible.screenRect.height * data.viewHeight;
    int maximum = 0;
    int base = 0;
    int minimum = 0;
    switch (visible.type)
    {
    case kLightSpot:
        maximum = std::min(large ? 2048 : 1024, caps.maxRenderTextureSize);
        base = int(2.0f * std::max(lightWidth, lightHeight));
        minimum = 16;
        break;
    case kLightDirectional:
        maximum = std::min(large ? 4096 : 2048, caps.maxRenderTextureSize);
        // A 1920 x 1080 view gives 1920 * 3.8 = 7296, rounded up to 8192 below; a shift of 1 makes
        // it 4096, which is also the cap with large video memory.
        base = int(float(int(std::max(data.viewWidth, data.viewHeight))) * 3.8f);
        minimum = 32;
        break;
    case kLightPoint:
        maximum = std::min(large ? 1024 : 512, caps.maxCubeMapSize);
        base = int(std::max(lightWidth, lightHeight));
        minimum = 16;
        break;
    default:
        return 128;
    }
    // A negative base would become a huge number in the unsigned conversion, hence the max with 0.
    int size = int(NextPowerOfTwo(uint32_t(std::max(base, 0))));
    // The shift halves the size up to three times, so at most to an eighth.
    size >>= std::clamp(data.resolutionShift, 0, 3);
    // The minimum is applied before the maximum, so the device's limit wins if the two conflict.
    size = std::max(size, minimum);
    return std::min(size, maximum);
}

// Allows 30 percent of the video memory left after textures and render textures. With 1024 MB in
// total and 100 MB held, that is 0.3 * (1048576 - 102400), or 283852 KB. The result is negative
// when more is held than the device reports.
int64_t GetShadowMapMemoryBudgetKB()
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    int64_t heldBytes = 0;
    if (IsGfxDevice())
    {
        const GfxDeviceStats& stats = GetGfxDevice().GetFrameStats();
        heldBytes = int64_t(stats.GetDrawStats().usedTextureBytes) + stats.GetRenderLoopStats().renderTextureBytes;
    }
    const int64_t totalKB = int64_t(caps.videoMemoryMB * 1024.0);
    return int64_t(0.3 * double(totalKB - heldBytes / 1024));
}

// Fits an orthographic light camera around one slice of the view. Width and height come from the
// slice, by the rule of the shadow projection mode, while depth comes from the caster bounds, so
// casters outside the slice still land between the planes. Returns false with out.valid cleared
// when the slice has no shadowed range or nothing to fit; the other fields may then keep the
// caller's values. Reads splitFractions at cascade and cascade + 1.
bool SetupDirectionalShadowCascade(const ShadowCullData& data, int cascade, int cascadeWidth, int cascadeHeight,
                                   const MinMaxAABB& receiverBounds, const MinMaxAABB& casterBounds,
                                   const Quaternionf& lightRotation, ShadowCascadeInfo& out)
{
    const Camera* camera = data.camera;
    const int projection = GetShadowProjection();
    const bool stable = projection == 1;
    const float projectionNear = data.projectionNear;
    const float projectionFar = data.projectionFar;

    float distanceFactor = 1.0f;
    Matrix4x4f viewToClip;
    Matrix4x4f clipToView;
    if (stable && camera)
    {
        viewToClip = camera->GetProjectionMatrixNearFar(projectionNear, projectionFar);
        InvertMatrix4x4Full(viewToClip, clipToView);
        Vector3f corner;
        clipToView.PerspectiveMultiplyPoint3(Vector3f(1.0f, 1.0f, 1.0f), corner);
        // Length of the view ray to the far corner per unit of depth, so a corner at depth d lies
        // r * d from the eye.
        const float r = projectionFar != 0.0f ? Magnitude(corner) / projectionFar : 0.0f;
        // Solves for the depth at which the frustum's corners touch a sphere centred k *
        // shadowDistance along the view axis with radius (1 - k) * shadowDistance. With k = 0 and
        // r = 1.25 the factor is 0.8: for a shadow distance of 100 the range ends at depth 80,
        // where the corners are 100 away. As k is at most 0.4, the root's argument stays positive.
        const float k = GetSphereOffsetFactor(*camera);
        if (r > 0.0f)
            distanceFactor = (k + std::sqrt(k * k + r * r * ((1.0f - k) * (1.0f - k) - k * k))) / (r * r);
    }
    const float range = projectionFar - projectionNear;
    // The end of the shadow range as a fraction of the way from near to far plane: near 1, far 101
    // and a distance of 51 give 0.5.
    const float f = range != 0.0f ? (distanceFactor * data.shadowDistance - projectionNear) / range : 0.0f;
    // Written as a negated comparison so that a NaN is rejected too, along with a range that ends
    // at or before the near plane.
    if (!(f > 0.00001f))
    {
        out.valid = false;
        return false;
    }

    // The corners are in view space for the stable fit and in world space otherwise. The slice
    // inherits that space, and the branches that measure it further down depend on it.
    Vector3f corners[8];
    if (stable && camera)
        GetFrustumCornersFromMatrix(clipToView, corners);
    else
        GetFrustumCornersFromMatrix(data.clipToWorld, corners);
    // The split fractions divide the shadowed part, not the whole frustum. With f = 0.5, fractions
    // 0.2 and 0.4 become 0.1 and 0.2, which is depth 11 to 21 for near 1 and range 100.
    const float nearFraction = f * data.splitFractions[cascade];
    const float farFraction = f * data.splitFractions[cascade + 1];
    Vector3f slice[8];
    GetFrustumSliceCorners(corners, nearFraction, farFraction, slice);
    out.cascadeNear = projectionNear + nearFraction * range;
    out.cascadeFar = projectionNear + farFraction * range;

    const Vector3f right = RotateVectorByQuat(lightRotation, Vector3f(1.0f, 0.0f, 0.0f));
    const Vector3f up = RotateVectorByQuat(lightRotation, Vector3f(0.0f, 1.0f, 0.0f));
    const Vector3f forward = RotateVectorByQuat(lightRotation, Vector3f(0.0f, 0.0f, 1.0f));

    std::vector<Vector3f> clipped;
    if (projection == 0)
    {
        // Close fit shrinks the slice to the part that matters for the receivers. With no points
        // left, the extents below would stay infinite, so the cascade gets finite placeholder
        // matrices and is marked invalid.
        FrustumBoxIntersectionPoints(slice, forward, receiverBounds, clipped);
        if (clipped.empty())
        {
            out.lightToWorld.SetIdentity();
            out.projection.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f);
            out.valid = false;
            return false;
        }
    }

    const Vector3f casterCentre = casterBounds.GetCenter();
    const float casterRadius = Magnitude(casterBounds.GetMax() - casterBounds.GetMin()) * 0.5f;
    // A provisional origin behind the casters. The box corners lie within casterRadius of its
    // centre, so their depths fall between 0.2 and 2.2 radii, in front of the origin.
    const Vector3f origin = casterCentre - forward * (1.2f * casterRadius);
    out.lightToWorld.SetPositionAndAxes(origin, right, up, forward);

    Vector3f boxCorners[8];
    casterBounds.GetCorners(boxCorners);
    float zMin = std::numeric_limits<float>::infinity();
    float zMax = -zMin;
    for (const Vector3f& point : boxCorners)
    {
        const float z = TransformPointToLocal(out.lightToWorld, point).z;
        zMin = std::min(zMin, z);
        zMax = std::max(zMax, z);
    }
    const float zMid = (zMin + zMax) * 0.5f;
    const float zHalf = (zMax - zMin) * 0.5f;

    float minX = std::numeric_limits<float>::infinity(), maxX = -minX;
    float minY = minX, maxY = -minX;
    // Measures along right and up from origin, the same frame as the provisional lightToWorld, so
    // the midpoint of these extents can be transformed back to world space with that matrix.
    auto grow = [&](const Vector3f& world) {
        const Vector3f relative = world - origin;
        const float x = Dot(relative, right);
        const float y = Dot(relative, up);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    };
    if (projection == 0)
    {
        for (const Vector3f& point : clipped)
            grow(point);
    }
    else if (stable && camera)
    {
        Vector3f centre;
        float radius = 0.0f;
        // The sphere is computed in view space, so its radius does not depend on where the camera
        // stands or looks. The map's extent therefore stays constant as the camera turns, which
        // the close fit cannot offer.
        BoundingSphereOfFrustumSlice(slice, centre, radius);
        // Replaces the far depth set above with the far end of the sphere, capped at the shadow
        // distance. The absolute value makes this work for a view space that looks down negative
        // z.
        out.cascadeFar = std::min(std::fabs(centre.z) + radius, data.shadowDistance);
        // The centre leaves view space here, because the light axes and the split sphere are in
        // world space.
        const Vector3f worldCentre = camera->GetCameraToWorldMatrix().MultiplyPoint3(centre);
        out.splitSphereCenter = worldCentre;
        out.splitSphereRadius = radius;
        const Vector3f relative = worldCentre - origin;
        const float x = Dot(relative, right);
        const float y = Dot(relative, up);
        minX = x - radius;
        maxX = x + radius;
        minY = y - radius;
        maxY = y + radius;
    }
    else
    {
        for (const Vector3f& point : slice)
            grow(point);
    }
    const float width = maxX - minX;
    const float height = maxY - minY;

    // Uses the depth midpoint of the casters, so the final near and far planes can be placed
    // symmetrically around them.
    Vector3f centre = out.lightToWorld.MultiplyPoint3(Vector3f((minX + maxX) * 0.5f, (minY + maxY) * 0.5f, zMid));
    if (cascadeWidth > 0 && cascadeHeight > 0 && width > 0.0f && height > 0.0f)
    {
        // Whole texels: a camera that moves does not make the shadow's edges crawl.
        const float a = std::fmod(Dot(centre, right), width / float(cascadeWidth));
        const float b = std::fmod(Dot(centre, up), height / float(cascadeHeight));
        centre -= right * a + up * b;
    }

    // The eye sits 1.1 half depths behind the centre. With zHalf = 10 the casters span depths 1 to
    // 21 and the planes are at 1 and 22, so changing one of these three factors means changing the
    // others.
    out.lightToWorld.SetPositionAndAxes(centre - forward * (1.1f * zHalf), right, up, forward);
    out.lightNear = 0.1f * zHalf;
    out.lightFar = 2.2f * zHalf;
    out.projection.SetOrtho(-width * 0.5f, width * 0.5f, -height * 0.5f, height * 0.5f, out.lightNear, out.lightFar);

    // The projection expects a view space that looks down negative z, while lightToWorld looks
    // along positive z. The flip is made on a copy, so out.lightToWorld keeps the light's own
    // axes.
    Matrix4x4f flipped = out.lightToWorld;
    flipped.Get(0, 2) = -flipped.Get(0, 2);
    flipped.Get(1, 2) = -flipped.Get(1, 2);
    flipped.Get(2, 2) = -flipped.Get(2, 2);
    InvertMatrix4x4Full(flipped, out.worldToView);
    out.viewProjection = out.projection * out.worldToView;
    // Maps into the full 0 to 1 texture range, as if the cascade owned the whole map.
    // RenderShadowMaps adds the cascade's place in the atlas afterwards.
    out.shadowMatrix = TextureBias() * out.viewProjection;
    out.valid = true;
    return true;
}

// Draws the casters whose mask has this bit, sorted so that parts sharing pass state can be
// batched. The caller sets projection, view, target and viewport beforehand. View and world
// matrices are put back on every exit, since drawing may change them; the projection is not
// touched here.
void RenderShadowCasters(int bit, const dynamic_array<ShadowCasterData>& casters,
                         const dynamic_array<ShadowCasterPartData>& parts, const ShadowCullData& data)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f savedView(device.GetViewMatrix());
    const Matrix4x4f savedWorld(device.GetWorldMatrix());
    device.SetInverseScale(1.0f);

    // One part to draw. It stores indices instead of pointers, so casters and parts must not
    // change until the drawing loop is done.
    struct Entry
    {
        uint32_t key;
        uint32_t hash;
        uint32_t caster;
        uint32_t part;
    };
    // Counts first, so the scratch block is allocated once. The fill loop below must use the same
    // mask test, or it would write past the block's end.
    size_t count = 0;
    for (const ShadowCasterData& caster : casters)
        if (caster.cascadeMask & (1u << bit))
            count += caster.endPart - caster.firstPart;
    if (count == 0)
    {
        device.SetViewMatrix(savedView.GetPtr());
        device.SetWorldMatrix(savedWorld.GetPtr());
        return;
    }
    StackOrTempBlock list(count * sizeof(Entry));
    Entry* entries = static_cast<Entry*>(list.Get());
    // Without scratch memory nothing is drawn for this cascade or face.
    if (!entries)
    {
        device.SetViewMatrix(savedView.GetPtr());
        device.SetWorldMatrix(savedWorld.GetPtr());
        return;
    }
    size_t filled = 0;
    for (size_t c = 0; c < casters.size(); ++c)
    {
        const ShadowCasterData& caster = casters[c];
        if (!(caster.cascadeMask & (1u << bit)))
            continue;
        RendererBase* renderer = caster.node->renderer;
        const TransformInfo& info = renderer->GetTransformInfo();
        Vector3f clip;
        // Depth is taken in the main camera's clip space, not the light's, so a caster gets the
        // same key in every cascade.
        data.worldToClip.PerspectiveMultiplyPoint3(caster.worldBounds->GetCenter(), clip);
        const float z = std::clamp(clip.z, 0.0f, 1.0f);
        const uint32_t sortValue = uint32_t(uint16_t(renderer->GetDistanceSortingOrder()));
        // Bits 0 to 13 hold the depth, bits 14 and 15 the transform type and bits 16 to 31 the
        // sorting order. Depth 0.5, type 2 and order 1 give 8191 + (6 << 14) = 106495. A negative
        // order wraps in the 16-bit cast, so -1 sorts as 65535.
        const uint32_t key =
            (uint32_t(z * 16383.0f) & 0x3fffu) | ((sortValue * 4u | (uint32_t(info.transformType) & 3u)) << 14);
        for (uint32_t p = caster.firstPart; p < caster.endPart; ++p)
            entries[filled++] = Entry{key, parts[p].material->GetShadowCasterHash(), uint32_t(c), p};
    }
    // The material hash comes first to place equal pass states next to each other; the key only
    // orders parts within one hash.
    std::sort(entries, entries + filled, [](const Entry& a, const Entry& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
    });
    // Counts parts rather than renderers, including those skipped below for want of a pass.
    device.GetFrameStats().GetWritableRenderLoopStats().shadowCasters += int32_t(filled);

    RenderLoopBatch batch;
    const VertexChannelBinding* channels = nullptr;
    bool started = false;
    uint32_t previousKey = 0, previousHash = 0, previousCustom = 0;
    for (size_t i = 0; i < filled; ++i)
    {
        const Entry& entry = entries[i];
        const ShadowCasterData& caster = casters[entry.caster];
        const ShadowCasterPartData& part = parts[entry.part];
        RendererBase* renderer = caster.node->renderer;
        if (const MaterialPropertyBlock* block = renderer->GetCustomProperties())
            part.material->ApplyCustomProperties(*block, *part.shader, part.subShaderIndex);
        const uint32_t custom = renderer->GetCustomPropertiesHash();
        // The low 14 bits are left out of the comparison, so casters that differ only in depth
        // share a batch. A change in sorting order, transform type, material hash or custom
        // properties starts a new one.
        if (!started || (entry.key >> 14) != (previousKey >> 14) || entry.hash != previousHash ||
            custom != previousCustom)
        {
            // Queued draws belong to the pass that is still set, so they must go out before the
            // next pass replaces it.
            batch.Flush();
            // The subshader index was collected for part.shader and means nothing for another
            // shader. If the material's shader has changed, channels becomes null and the parts of
            // this run are skipped.
            channels = part.shader == part.material->GetShader() ? part.material->SetShadowCasterPass(part.subShaderIndex)
                                                                   : nullptr;
            started = true;
            previousKey = entry.key;
            previousHash = entry.hash;
            previousCustom = custom;
        }
        if (!channels)
            continue;
        const TransformInfo& info = renderer->GetTransformInfo();
        batch.Add(renderer, part.subMeshIndex, *channels, info.worldMatrix,
                  info.transformType);
    }
    // No state change follows the last run, so it is flushed here, before the matrices are
    // restored.
    batch.Flush();
    device.SetViewMatrix(savedView.GetPtr());
    device.SetWorldMatrix(savedWorld.GetPtr());
}

// Puts a 90 degree camera for one cube face on the device and returns projection * view without
// the texture bias, because the caller extracts culling planes from it. An index outside 0 to 5 is
// clamped.
Matrix4x4f SetupPointShadowFace(const Vector3f& position, float range, int face)
{
    const float (&rows)[3][3] = kCubeFaceRows[std::clamp(face, 0, 5)];
    Matrix4x4f rotation;
    rotation.SetIdentity();
    rotation.SetRows(Vector3f(rows[0][0], rows[0][1], rows[0][2]), Vector3f(rows[1][0], rows[1][1], rows[1][2]),
                     Vector3f(rows[2][0], rows[2][1], rows[2][2]));
    Matrix4x4f translation;
    translation.SetTranslate(-position);
    const Matrix4x4f view = rotation * translation;
    // The near plane is 0.01 from a range of 1 upwards and shrinks with smaller lights: a range of
    // 0.5 gives 0.005. The far plane lies one percent beyond the range.
    const float zNear = std::min(0.01f, range * 0.01f);
    const float zFar = range * 1.01f;
    Matrix4x4f projection;
    projection.SetPerspective(90.0f, 1.0f, zNear, zFar);
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(projection.GetPtr());
    device.SetViewMatrix(view.GetPtr());
    // Derives its planes from the device's matrices, so both must be set before this call.
    SetWorldClipPlanesFromDevice(device);
    SetShadowProjectionParams(zNear, zFar);
    return projection * view;
}

// Sets up the device for a spot light's single view and returns the matrix from world to shadow
// texture space, with the bias included, unlike the cube face version. The light's local space
// looks along positive z, hence the flip.
Matrix4x4f SetupSpotShadowCamera(const Light& light)
{
    Matrix4x4f flip;
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    const Matrix4x4f view = flip * light.GetWorldToLocalMatrix();
    const float range = light.GetRange();
    // The near plane scales with the light: a range of 25 puts it at 1.
    const float zNear = range * 0.04f;
    Matrix4x4f projection;
    projection.SetPerspectiveCotan(light.GetCotanHalfSpotAngle(), zNear, range);
    GfxDevice& device = GetGfxDevice();
    device.SetProjectionMatrix(projection.GetPtr());
    device.SetViewMatrix(view.GetPtr());
    SetWorldClipPlanesFromDevice(device);
    device.GetBuiltinParamValues().SetVectorParam(kShaderVecLightShadowBias,
                                                  Vector4f(light.GetShadowSettings().m_Bias, 0.0f, 0.0f, 0.0f));
    SetShadowProjectionParams(zNear, range);
    return TextureBias() * projection * view;
}

// Returns null when there is nothing to shadow, the device cannot do it, or no map can be had. A
// map that was obtained is released here on a later failure; a returned one is not, so that is
// left to the caller. Spot and directional lights get their matrices written; the cube path leaves
// them as SetupShadowCascades did. The map remains the active render target.
RenderTexture* RenderShadowMaps(ShadowCullData& data, const VisibleLight& visible, const MinMaxAABB& receiverBounds,
                                Matrix4x4f matrices[4])
{
    if (!receiverBounds.IsValid() || !visible.light || !data.sceneCullParameters || !IsGfxDevice())
        return nullptr;
    const Light& light = *visible.light;
    const int type = light.GetType();
    if (type != kLightDirectional && type != kLightSpot && type != kLightPoint)
        return nullptr;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    GfxDevice& device = GetGfxDevice();
    const bool cube = type == kLightPoint;
    if (cube && !caps.hasRenderToCubemap)
        return nullptr;

    // Fills the cascade count and resolution shift that the size and height below are computed
    // from, so it cannot move further down.
    SetupShadowCascades(light, data, matrices);
    const int size = GetShadowMapSize(visible, data);
    int width = size;
    // Two cascades lie side by side: a size of 2048 makes a 2048 x 1024 map with two square
    // halves.
    int height = data.cascadeCount == 2 ? size / 2 : size;
    // Cube maps keep their values in a colour format. The spot exception has to agree with the
    // native keyword test in SetShadowsKeywords, or the shader would sample the map the wrong way.
    int format = caps.hasNativeShadowMap ? kRTFormatShadowMap : kRTFormatDepthTexture;
    if (cube)
        format = kRTFormatARGB32;
    else if (type == kLightSpot && caps.noNativeSpotShadowMaps)
        format = kRTFormatDepthTexture;

    const int64_t budget = GetShadowMapMemoryBudgetKB();
    const int64_t depthBytes = 4;
    // A format that the device supports as a depth surface costs no colour memory. A cube pays
    // colour for six faces but depth once: at 512 with 4-byte colour that is 512 * 512 * 28 bytes,
    // or 7168 KB.
    const int64_t colorBytes =
        (format == kRTFormatShadowMap && caps.hasNativeShadowMap) || (format == kRTFormatDepthTexture && caps.hasNativeDepthTexture)
            ? 0
            : GetRenderTextureFormatBytesPerPixel(format);
    const int64_t faces = cube ? 6 : 1;
    if (!FitShadowMapToBudget(budget, width, height,
                              [&](int w, int h) { return int64_t(w) * h * (colorBytes * faces + depthBytes); }))
        return nullptr;

    RenderTexture* map = GetTemporaryRenderTexturePool().GetTempBuffer(
        width, height, 2, format, cube ? TemporaryRenderTexturePool::kFlagCubeMap : 0, 0, 1);
    if (!map)
        return nullptr;
    // Bilinear filtering is kept for the native format, where the hardware filters comparison
    // results. Averaging plain stored depths would yield a depth that belongs to no surface.
    const bool filtered = format == kRTFormatShadowMap &&
                          (caps.shadowFlagA || light.GetShadowType() == kShadowSoft) && !caps.shadowMapsUnfiltered;
    map->SetFilterMode(filtered ? kTexFilterBilinear : kTexFilterNearest);
    if (!map->IsCreated() && !map->Create())
    {
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
        return nullptr;
    }

    const CameraCullResults* results = data.sceneCullParameters->results;
    dynamic_array<int> lists[kCullListCount];
    // Works on copies, because culling for this light rewrites the lists and the camera's own
    // results must stay intact for other uses.
    for (int list = 0; list < kCullListCount; ++list)
    {
        lists[list] = dynamic_array<int>(kMemTempAlloc);
        if (results)
            lists[list].assign(results->visibleIndices[list].begin(), results->visibleIndices[list].end());
    }
    CullShadowCasters(light, data, data.sceneCullParameters->excludeLightmappedShadowCasters, lists);
    dynamic_array<ShadowCasterData> casters(kMemTempAlloc);
    dynamic_array<ShadowCasterPartData> parts(kMemTempAlloc);
    casters.reserve(64);
    parts.reserve(64);
    MinMaxAABB visibleCasterBounds;
    CollectShadowCasterParts(light, data, lists, visibleCasterBounds, casters, parts);
    if (casters.empty())
    {
        GetTemporaryRenderTexturePool().ReleaseTempBuffer(map);
        return nullptr;
    }
    // Casters must be filled even when the scene is drawn in wireframe. The saved state is
    // restored on each of the three exits below, and a new exit would need to do the same.
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(false);

    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (cube)
    {
        const Vector3f position = light.GetWorldPosition();
        const float range = light.GetRange();
        device.GetBuiltinParamValues().SetVectorParam(kShaderVecLightPositionRange,
                                                      Vector4f(position.x, position.y, position.z, 1.0f / range));
        for (int face = 0; face < 6; ++face)
        {
            RenderTexture::SetActive(map, 0, face);
            device.Clear(kGfxClearAll, white, 1.0f, 0);
            const Matrix4x4f viewProjection = SetupPointShadowFace(position, range, face);
            Plane planes[6];
            ExtractProjectionPlanes(viewProjection, planes);
            // Only the four side planes: the faces meet at the light, and the range is the caster cull's.
            for (ShadowCasterData& caster : casters)
                caster.cascadeMask = IntersectAABBPlanes(*caster.worldBounds, planes, 4) ? 1u : 0u;
            // Every face rewrites the casters' masks to bit 0 and draws with bit 0, so the masks
            // hold just the current face's result and must be set before this call.
            RenderShadowCasters(0, casters, parts, data);
        }
        device.SetWireframe(wireframe);
        return map;
    }

    RenderTexture::SetActive(map);
    device.Clear(kGfxClearAll, white, 1.0f, 0);
    if (type == kLightSpot)
    {
        // The spot path leaves the masks as CollectShadowCasterParts filled them and draws those
        // with bit 0.
        matrices[0] = SetupSpotShadowCamera(light);
        RenderShadowCasters(0, casters, parts, data);
        device.SetWireframe(wireframe);
        return map;
    }

    // The bounds stay invalid when no caster is in view, although casters outside it may still
    // throw shadows in. The receivers' bounds then give the cascades a depth range.
    const MinMaxAABB casterBounds = visibleCasterBounds.IsValid() ? visibleCasterBounds : receiverBounds;
    const Quaternionf rotation = GetLightRotation(light);
    const Vector3f direction = RotateVectorByQuat(rotation, Vector3f(0.0f, 0.0f, 1.0f));

    // One cascade fills the map, two use 2 x 1 cells and four use 2 x 2.
    const int columns = data.cascadeCount == 1 ? 1 : 2;
    const int rows = data.cascadeCount == 4 ? 2 : 1;
    const int cascadeWidth = width / columns;
    const int cascadeHeight = height / rows;
    ShadowCascadeInfo cascades[ShadowCullData::kMaxCascades];
    // Sets up the whole array before anything is drawn, since CullCastersByCascade needs all the
    // cascades to narrow the masks.
    for (int i = 0; i < data.cascadeCount; ++i)
    {
        ShadowCascadeInfo& info = cascades[i];
        info = ShadowCascadeInfo();
        info.shadowMatrix.SetIdentity();
        info.splitSphereCenter = Vector3f::zero;
        info.splitSphereRadius = -1e9f;
        SetupDirectionalShadowCascade(data, i, cascadeWidth, cascadeHeight, receiverBounds, casterBounds, rotation,
                                      info);
        matrices[i] = info.shadowMatrix;
        const Vector3f& c = info.splitSphereCenter;
        // The w component holds the squared radius, so a shader can compare it with a squared
        // distance: a radius of 5 is stored as 25.
        data.cascadeSpheres[i] = Vector4f(c.x, c.y, c.z, info.splitSphereRadius * info.splitSphereRadius);
    }
    CullCastersByCascade(casters, cascades, data.cascadeCount, rotation, direction, data);

    const float bias = light.GetShadowSettings().m_Bias;
    for (int i = 0; i < data.cascadeCount; ++i)
    {
        const ShadowCascadeInfo& info = cascades[i];
        if (!info.valid)
        {
            // A skipped cascade draws nothing, and its cell keeps the clear value.
            matrices[i].SetIdentity();
            continue;
        }
        device.SetProjectionMatrix(info.projection.GetPtr());
        device.SetViewMatrix(info.worldToView.GetPtr());
        SetWorldClipPlanesFromDevice(device);
        // Read back from the device instead of info.projection, as the device may hold the matrix
        // in its own clip convention. This entry scales depth into clip space, so it converts the
        // light's bias as well: an entry of -0.1 and a bias of 0.05 give 0.005.
        const float projection22 = Matrix4x4f(device.GetProjectionMatrix()).Get(2, 2);
        device.GetBuiltinParamValues().SetVectorParam(kShaderVecLightShadowBias,
                                                      Vector4f(-projection22 * bias, 1.0f, 0.0f, 0.0f));
        SetShadowProjectionParams(info.lightNear, info.lightFar);
        const int column = i % columns;
        const int row = i / columns;
        Matrix4x4f atlas;
        atlas.SetIdentity();
        atlas.Get(0, 0) = 1.0f / float(columns);
        atlas.Get(1, 1) = 1.0f / float(rows);
        atlas.Get(0, 3) = float(column) / float(columns);
        atlas.Get(1, 3) = float(row) / float(rows);
        // Squeezes the cascade's 0 to 1 range into its cell. Cascade 3 of 4 is in column 1, row 1,
        // so both axes are halved and moved by 0.5, covering 0.5 to 1. This must match the
        // viewport set below.
        matrices[i] = atlas * info.shadowMatrix;
        int x = column * cascadeWidth;
        int y = row * cascadeHeight;
        int w = cascadeWidth;
        int h = cascadeHeight;
        if (data.cascadeCount == 1)
        {
            // The outer ring keeps the clear value, so lookups clamped to the edge read "lit".
            x += 1;
            y += 1;
            w -= 2;
            h -= 2;
        }
        device.SetViewport(x, y, w, h);
        RenderShadowCasters(i, casters, parts, data);
    }
    device.SetWireframe(wireframe);
    return map;
}

// Leaves exactly one of the screen, cube and depth keywords enabled; screen takes precedence over
// the light's type. The native keyword is cleared up front because the cube branch never touches
// it.
void SetShadowsKeywords(int lightType, int shadowType, bool screen, bool softAllowed)
{
    using namespace RenderLoopKeywords;
    const DeviceCapabilities& caps = GetGraphicsCaps();
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    keywords.Disable(ShadowsNative);
    keywords.Disable(ShadowsOff);
    if (shadowType == kShadowSoft && softAllowed)
        keywords.Enable(ShadowsSoft);
    else
        keywords.Disable(ShadowsSoft);
    // Matches SetupDirectionalShadowCascade, which computes split spheres only for the stable fit.
    if (lightType == kLightDirectional && shadowType != kShadowNone && GetShadowProjection() == 1)
        keywords.Enable(ShadowsSplitSpheres);
    else
        keywords.Disable(ShadowsSplitSpheres);
    if (screen)
    {
        keywords.Enable(ShadowsScreen);
        keywords.Disable(ShadowsCube);
        keywords.Disable(ShadowsDepth);
        if (caps.hasNativeShadowMap && !caps.shadowFlagA)
            keywords.Enable(ShadowsNative);
    }
    else if (lightType == kLightPoint)
    {
        keywords.Enable(ShadowsCube);
        keywords.Disable(ShadowsDepth);
        keywords.Disable(ShadowsScreen);
    }
    else
    {
        keywords.Enable(ShadowsDepth);
        keywords.Disable(ShadowsCube);
        keywords.Disable(ShadowsScreen);
        if (caps.hasNativeShadowMap && !(lightType == kLightSpot && caps.noNativeSpotShadowMaps))
            keywords.Enable(ShadowsNative);
    }
}

// The counterpart of SetShadowsKeywords: it turns off every keyword that function can enable, so
// nothing from the previous light stays behind. A keyword added there belongs in this list too.
void SetNoShadowsKeywords()
{
    using namespace RenderLoopKeywords;
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    keywords.Enable(ShadowsOff);
    for (int keyword : {ShadowsDepth, ShadowsScreen, ShadowsCube, ShadowsSoft, ShadowsSplitSpheres, ShadowsNative})
        keywords.Disable(keyword);
}

// Gives one answer for all light types, so a device that cannot render to cube maps reports no
// shadow support even for spot and directional lights.
bool CheckShadowsSupported()
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    return caps.hasRenderToTexture && caps.shaderCaps >= 20 && caps.SupportsRenderTextureFormat(kRTFormatDepthTexture) &&
           caps.hasRenderToCubemap && caps.npotRT != kNPOTNone;
}

// Also false when there are no quality settings or the shadow distance is zero.
bool AreSoftShadowsEnabled()
{
    const QualitySetting* quality = CurrentQuality();
    return !GetGraphicsCaps().softShadowsUnavailable && quality && quality->shadows == 2 &&
           quality->shadowDistance > 0.0f;
}

// Publishes the per-cascade values. It starts at matrix 1 because SetShadowParameters writes
// matrix 0, so cascaded lights need both calls.
void SetCascadedShadowShaderParams(const Matrix4x4f matrices[4], const float splitDistances[5],
                                   const Vector4f cascadeSpheres[4])
{
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    for (int i = 1; i < 4; ++i)
        values.SetMatrixParam(BuiltinShaderMatrixParam(kShaderMatWorldToShadow + i), matrices[i]);
    // Five boundaries become four near and far pairs: 0, 10, 25, 50, 100 give near values 0, 10,
    // 25, 50 and far values 10, 25, 50, 100.
    values.SetVectorParam(kShaderVecLightSplitsNear,
                          Vector4f(splitDistances[0], splitDistances[1], splitDistances[2], splitDistances[3]));
    values.SetVectorParam(kShaderVecLightSplitsFar,
                          Vector4f(splitDistances[1], splitDistances[2], splitDistances[3], splitDistances[4]));
    for (int i = 0; i < 4; ++i)
        values.SetVectorParam(BuiltinShaderVectorParam(kShaderVecShadowSplitSpheres0 + i), cascadeSpheres[i]);
    values.SetVectorParam(kShaderVecShadowSplitSqRadii, Vector4f(cascadeSpheres[0].w, cascadeSpheres[1].w,
                                                                 cascadeSpheres[2].w, cascadeSpheres[3].w));
}

// Binds the map, the first matrix, the fade values and the sampling offsets for one light. The
// texture is bound globally by reference, so it has to stay alive while shaders use it.
void SetShadowParameters(RenderTexture& texture, const Matrix4x4f& worldToShadow, const Light& light,
                         const Camera& camera)
{
    static const FastPropertyName shadowMap("_ShadowMapTexture");
    GetGlobalProperties().SetTexture(shadowMap, &texture);
    BuiltinShaderParamValues& values = GetGfxDevice().GetBuiltinParamValues();
    values.SetMatrixParam(kShaderMatWorldToShadow, worldToShadow);
    if (light.GetType() == kLightPoint)
    {
        const Vector3f& position = light.GetWorldPosition();
        values.SetVectorParam(kShaderVecLightPositionRange,
                              Vector4f(position.x, position.y, position.z, 1.0f / light.GetRange()));
    }
    Vector4f fade, centreAndType;
    CalculateShadowFadeParams(camera, light.GetShadowSettings().m_Strength, fade, centreAndType);
    values.SetVectorParam(kShaderVecLightmapFade, fade);
    values.SetVectorParam(kShaderVecLightShadowData, fade);
    values.SetVectorParam(kShaderVecShadowFadeCenterAndType, centreAndType);
    // Half a texel in texture coordinates, so the four offsets reach the corners of a texel-sized
    // square around the lookup. A width of 1024 gives about 0.00049. The max avoids a division by
    // zero.
    const float x = 0.5f / float(std::max(texture.GetWidth(), 1));
    const float y = 0.5f / float(std::max(texture.GetHeight(), 1));
    const Vector4f offsets[4] = {Vector4f(-x, -y, 0, 0), Vector4f(x, -y, 0, 0), Vector4f(-x, y, 0, 0),
                                 Vector4f(x, y, 0, 0)};
    for (int i = 0; i < 4; ++i)
        values.SetVectorParam(BuiltinShaderVectorParam(kShaderVecShadowOffsets0 + i), offsets[i]);
}
