/*
 * Keeps the enabled lights in a circular list and, for each culling call, turns that list into an
 * ordered set of visible light records. CullLights drops the lights that cannot contribute, splits
 * the rest into directional and local ones, and tests a bounding sphere per local light against
 * the culling planes and, if asked, the occlusion data. Records are then appended group by group:
 * directional lights with the main one first, on-screen spots, on-screen points, off-screen spots,
 * off-screen points. The list holds plain pointers to nodes inside the lights, so a light must be
 * removed before it is destroyed.
 */
#include "Runtime/Rendering/Lighting/LightManager.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/FrustumGeometry.h"
#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Sphere.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Scene/Settings/Services/OcclusionServices.h"

#include <algorithm>
#include <cmath>

namespace
{
// Null before CreateLightManager and after DestroyLightManager, which is why CullLights tests the
// pointer it gets.
LightManager* s_LightManager = nullptr;

// The node must be linked, because both neighbours are dereferenced unchecked. Clearing next
// afterwards is what makes IsLinked false again.
void Unlink(LightListNode& node)
{
    node.prev->next = node.next;
    node.next->prev = node.prev;
    node.next = nullptr;
    node.prev = nullptr;
}

// Lights stay in the list while not on screen only for vertex-lit rendering,
// so the rectangle of a light thinner than this is nothing worth drawing.
constexpr float kMinScreenRectSize = 0.00001f;

// The new last record; null when memory ran out (the failure is logged).
VisibleLight* Append(VisibleLightList& list)
{
    // Growth that fails leaves the size as it was, so comparing sizes detects it. The returned
    // pointer holds only until the list reallocates; CullLights reserves the full size beforehand.
    const size_t before = list.lights.size();
    list.lights.emplace_back();
    return list.lights.size() > before ? &list.lights.back() : nullptr;
}

// A local light that passed the plane test, named by its index so that its sphere and its Light
// can both be looked up.
struct Candidate
{
    int light;   // index into the culled arrays
    // 1 for a light at full strength, falling towards 0 as an off-screen light's sphere lies
    // further outside the planes.
    float fade;
};
} // namespace

// ---- The manager.

LightManager::LightManager()
{
    // An empty list is the head pointing at itself, so linking and unlinking never meet a null
    // neighbour and need no special case for the ends.
    m_Head.next = &m_Head;
    m_Head.prev = &m_Head;
}

LightManager::~LightManager()
{
    // Lights outliving the manager must not point into it.
    while (m_Head.next != &m_Head)
        Unlink(*m_Head.next);
}

// Appends at the tail. A light that is already linked is taken out first, so adding it twice moves
// it to the end instead of breaking the ring. List order matters: it settles ties for the main
// directional light.
void LightManager::AddLight(Light& light)
{
    LightListNode& node = light.GetListNode();
    if (node.IsLinked())
        Unlink(node);
    node.prev = m_Head.prev;
    node.next = &m_Head;
    m_Head.prev->next = &node;
    m_Head.prev = &node;
}

void LightManager::RemoveLight(Light& light)
{
    LightListNode& node = light.GetListNode();
    if (node.IsLinked())
        Unlink(node);
}

std::vector<Light*> LightManager::GetLights(int type, int layer) const
{
    std::vector<Light*> result;
    // A layer outside 0..31 gives an empty mask that matches no light, and it avoids an undefined
    // shift. Layer 3 gives 8.
    const uint32_t layerBit = layer >= 0 && layer < 32 ? 1u << layer : 0u;
    for (LightListNode* n = Begin(); n != End(); n = n->next)
        if (n->light->GetType() == type && (n->light->GetCullingMask() & layerBit) != 0)
            result.push_back(n->light);
    return result;
}

// Walks the whole list, so the cost grows with the number of lights; CullLights calls it once to
// size its arrays.
int LightManager::CountLights() const
{
    int count = 0;
    for (LightListNode* n = Begin(); n != End(); n = n->next)
        ++count;
    return count;
}

void CreateLightManager()
{
    if (!s_LightManager)
        s_LightManager = ZARVO_NEW(LightManager, kMemRenderer)();
}

// The destructor unlinks the lights still in the list. Nulling the pointer lets CreateLightManager
// build a new manager later.
void DestroyLightManager()
{
    ZARVO_DELETE(s_LightManager, kMemRenderer);
    s_LightManager = nullptr;
}

LightManager* GetLightManagerPtr()
{
    return s_LightManager;
}

// ---- Culling inputs.

float GetDirectionalLightImportance(const Light& light)
{
    // Zero keeps a light from becoming the main one, since CullLights only accepts an importance
    // above 0.
    if (light.GetRenderMode() == kLightRenderModeNotImportant || light.GetType() == kLightArea ||
        (light.GetActuallyLightmapped() && light.GetLightmappingMode() == kLightmappingBakedOnly))
        return 0.0f;
    const ColorRGBAf& c = light.GetColor();
    // Luminance of the stored colour times the intensity. The factor for shadows outweighs
    // brightness: a white shadowed light of intensity 1 scores 16, while a white one without
    // shadows at the maximum intensity of 8 scores 8.
    float importance = (0.3f * c.r + 0.59f * c.g + 0.11f * c.b) * light.GetIntensity();
    if (light.GetShadowType() != kShadowNone)
        importance *= 16.0f;
    return importance;
}

namespace
{
// The five points of a spot light's cone: the apex, then the square at its range.
void GetSpotPoints(const Light& light, Vector3f out[5])
{
    GetPyramidPoints(light.GetRange(), light.GetCotanHalfSpotAngle(), light.GetLocalToWorldMatrix(), out);
}
} // namespace

// Returns the light volume's bounding rectangle in viewport units, 0..1 across the view. The
// volume is the five-point pyramid for a spot light and the cube around the range for other types.
Rectf CalculateLightScreenRect(const Light& light, const ShadowCullData& data)
{
    // The volume's corners, and its faces as corner indices.
    static const int kCubeFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                         {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    // The indices follow the order of GetSpotPoints, 0 being the apex and 1 to 4 the far square;
    // -1 ends a triangle early.
    static const int kPyramidFaces[5][4] = {{1, 2, 3, 4}, {0, 1, 2, -1}, {0, 2, 3, -1}, {0, 3, 4, -1}, {0, 4, 1, -1}};
    Vector3f points[8];
    int pointCount;
    const int(*faces)[4];
    int faceCount;
    if (light.GetType() == kLightSpot)
    {
        GetSpotPoints(light, points);
        pointCount = 5;
        faces = kPyramidFaces;
        faceCount = 5;
    }
    else
    {
        const Vector3f c = light.GetWorldPosition();
        const float r = light.GetRange();
        // The bits of i pick the signs, and kCubeFaces depends on that numbering: i = 5 (binary
        // 101) is +r in x, -r in y and +r in z.
        for (int i = 0; i < 8; ++i)
            points[i] = c + Vector3f((i & 1) ? r : -r, (i & 2) ? r : -r, (i & 4) ? r : -r);
        pointCount = 8;
        faces = kCubeFaces;
        faceCount = 6;
    }

    Plane nearPlane;
    // The normal points along the view, so points in front of the near plane have a positive
    // distance.
    nearPlane.SetNormalAndPosition(data.viewDirection,
                                   data.eyePosition + data.viewDirection * data.projectionNear);
    // Slightly away from the eye, so points on the near plane project safely.
    nearPlane.distance -= 0.0001f * std::fabs(nearPlane.distance);

    MinMaxAABB bounds;
    bool allInFront = true;
    for (int i = 0; i < pointCount && allInFront; ++i)
        allInFront = nearPlane.GetDistanceToPoint(points[i]) >= 0.0f;
    if (allInFront)
    {
        // Nothing to clip: the faces' vertices are the corners themselves.
        for (int i = 0; i < pointCount; ++i)
        {
            Vector3f projected;
            data.worldToClip.PerspectiveMultiplyPoint3(points[i], projected);
            bounds.Encapsulate(projected);
        }
    }
    else
    {
        // A corner behind the eye would project mirrored, and one level with it would divide by
        // zero. Each face is therefore cut at the near plane first and only the remaining vertices
        // are measured.
        for (int f = 0; f < faceCount; ++f)
        {
            Vector3f polygon[4];
            int count = 0;
            for (int k = 0; k < 4 && faces[f][k] >= 0; ++k)
                polygon[count++] = points[faces[f][k]];
            // Cutting a convex polygon with one plane adds at most one vertex, so four corners
            // become at most five.
            Vector3f clipped[8];
            Vector3f cuts[4];
            int clippedCount = 0;
            int cutCount = 0;
            ClipPolygonByPlane(polygon, count, nearPlane, clipped, clippedCount, cuts, cutCount);
            for (int v = 0; v < clippedCount; ++v)
            {
                Vector3f projected;
                data.worldToClip.PerspectiveMultiplyPoint3(clipped[v], projected);
                bounds.Encapsulate(projected);
            }
        }
    }
    // Clip space runs from -1 to 1, so whatever lies outside the view is cut away here.
    bounds.m_Min.x = FloatMax(bounds.m_Min.x, -1.0f);
    bounds.m_Min.y = FloatMax(bounds.m_Min.y, -1.0f);
    bounds.m_Max.x = FloatMin(bounds.m_Max.x, 1.0f);
    bounds.m_Max.y = FloatMin(bounds.m_Max.y, 1.0f);
    if (!(bounds.m_Min.x < bounds.m_Max.x) && !(bounds.m_Min.y < bounds.m_Max.y))
        return Rectf();
    // Maps -1..1 to 0..1: clip x from -0.5 to 0.5 gives a left edge of 0.25 and a width of 0.5.
    return Rectf((bounds.m_Min.x + 1.0f) * 0.5f, (bounds.m_Min.y + 1.0f) * 0.5f,
                 (bounds.m_Max.x - bounds.m_Min.x) * 0.5f, (bounds.m_Max.y - bounds.m_Min.y) * 0.5f);
}

void VisibleLightList::Clear()
{
    lights.clear();
    hasMainLight = false;
    for (int& count : counts)
        count = 0;
}

namespace
{
// The light's own mode counts only once it has actually been lightmapped; until then it is treated
// as realtime. Area lights are baked whatever their settings say.
int LightmappingInForce(const Light& light)
{
    if (light.GetType() == kLightArea)
        return kLightmappingBakedOnly;
    return light.GetActuallyLightmapped() ? light.GetLightmappingMode() : kLightmappingRealtimeOnly;
}

// Fills only what all light types share. The screen, fade, bounds and shadow range fields are left
// to the callers. The record points at the light without owning it.
void FillCommon(VisibleLight& out, Light& light)
{
    out.light = &light;
    out.shadowSlot = nullptr;
    out.lightmappingForRender = LightmappingInForce(light);
    out.cullingMask = light.GetCullingMask();
    out.hasCookie = light.GetCookie() != nullptr;
    out.renderMode = light.GetRenderMode();
    out.type = light.GetType();
}

// Box, plane reach and shadow relevance of a point or spot light.
void FillLocalLight(VisibleLight& out, Light& light, const Plane& eyePlane, const ShadowCullData& data,
                    bool shadowsPossible, const Vector3f& center, float radius)
{
    FillCommon(out, light);
    // Depth of the sphere's centre along the view direction, measured from the eye.
    const float centerDistance = eyePlane.GetDistanceToPoint(center);
    // The nearest depth the light reaches, compared below with the shadow distance and, for spots,
    // the far plane.
    float t;
    if (light.GetType() == kLightSpot)
    {
        Vector3f p[5];
        GetSpotPoints(light, p);
        MinMaxAABB box;
        float minDistance = kInfinity;
        float maxDistance = -kInfinity;
        for (const Vector3f& point : p)
        {
            const float d = eyePlane.GetDistanceToPoint(point);
            minDistance = std::min(minDistance, d);
            maxDistance = std::max(maxDistance, d);
            box.Encapsulate(point);
        }
        // The margins of a thousandth make a light that just touches a plane count as reaching it:
        // a near clip of 0.3 is tested as 0.3003.
        out.reachesNearPlane = minDistance <= 1.001f * data.nearClip;
        out.reachesFarPlane = maxDistance >= 0.999f * data.farClip;
        // Sphere and corners each give a nearest depth, and the larger is the tighter one. A spot
        // at depth 10 with radius 12 that faces away from the eye has -2 from its sphere but 10
        // from its apex, so 10 is used.
        t = std::max(centerDistance - radius, minDistance);
        if (data.farClip < t)
        {
            out.onScreen = 0;
            out.screenRect = Rectf();
        }
        out.bounds = AABB(box);
    }
    else
    {
        t = centerDistance - radius;
        // The radius is widened for the two plane tests, so they lean towards reporting contact:
        // radius 10 at depth 12.5 gives 12.5 - 12.7 = -0.2, which reaches the near plane.
        out.reachesNearPlane = centerDistance - 1.27f * radius <= 1.001f * data.nearClip;
        out.reachesFarPlane = centerDistance + 1.27f * radius >= 0.999f * data.farClip;
        out.bounds = AABB(center, Vector3f(radius, radius, radius));
    }
    bool within = t < data.shadowDistance && shadowsPossible;
    // The cheap sphere against sphere test comes first, and the finer test on the bounds runs only
    // for lights that overlap the shadow sphere.
    if (within && data.shadowSphereValid)
    {
        if (Magnitude(center - data.shadowSphereCenter) > radius + data.shadowSphereRadius)
            within = false;
        else
            within = IsObjectWithinShadowRange(data, out.bounds);
    }
    out.withinShadowRange = within;
    // A lightmapped light in auto mode counts as on screen only within shadow range. Its record
    // stays in the list and in its group's count; just the flag and the rectangle are cleared.
    if (out.lightmappingForRender == kLightmappingAuto && !within)
    {
        out.onScreen = 0;
        out.screenRect = Rectf();
    }
}
} // namespace

namespace
{
// The on-screen candidates the camera's occlusion buffer does not hide, then
// those the runtime's sphere query finds in the camera's visible cells.
void CullCandidatesWithOcclusion(const LightCullingPlanes& planes, const dynamic_array<Sphere>& spheres,
                                 dynamic_array<Candidate>& onScreen)
{
    OcclusionServices& runtime = OcclusionServices::Get();
    const OcclusionBuffer* buffer = runtime.GetVisibilityResultOutputBuffer(planes.visibilityResult);
    // Holds positions in onScreen, not sphere indices; they are translated when entries is filled.
    dynamic_array<int> kept(kMemTempAlloc);
    kept.reserve(onScreen.size());
    for (size_t i = 0; i < onScreen.size(); ++i)
    {
        const Sphere& sphere = spheres[size_t(onScreen[i].light)];
        const float minimum[3] = {sphere.center.x - sphere.radius, sphere.center.y - sphere.radius,
                                  sphere.center.z - sphere.radius};
        const float maximum[3] = {sphere.center.x + sphere.radius, sphere.center.y + sphere.radius,
                                  sphere.center.z + sphere.radius};
        // Without an occlusion buffer every candidate passes on to the sphere query.
        if (!buffer || runtime.TestBoxVisibility(buffer, minimum, maximum, 0) != 0)
            kept.push_back(int(i));
    }
    dynamic_array<float> packed(kMemTempAlloc);
    // All spheres are packed, not only the kept ones, because the entries index the full array.
    // Each takes four floats, so sphere 2 occupies floats 8 to 11.
    packed.resize_uninitialized(spheres.size() * 4);
    for (size_t i = 0; i < spheres.size(); ++i)
    {
        packed[i * 4 + 0] = spheres[i].center.x;
        packed[i * 4 + 1] = spheres[i].center.y;
        packed[i * 4 + 2] = spheres[i].center.z;
        packed[i * 4 + 3] = spheres[i].radius;
    }
    // The kept entries name spheres; the list is both the candidates and the output.
    dynamic_array<int> entries(kMemTempAlloc);
    entries.reserve(kept.size());
    for (int i : kept)
        entries.push_back(onScreen[size_t(i)].light);
    alignas(16) uint8_t listMemory[kIndexListBytes + kRecordAlignment - 1];
    IndexList* list =
        runtime.CreateIndexList(listMemory, entries.data(), int(entries.size()), int(entries.size()));
    // If no index list could be made, the query is skipped and all kept entries count as visible.
    int count = int(entries.size());
    if (list)
    {
        runtime.QuerySphereVisibility(planes.visibilityQuery, list, 0, packed.data(), int(spheres.size()),
                                      runtime.GetVisibilityResultClusterList(planes.visibilityResult), list);
        // The query has overwritten entries with its answer. Clamping the count keeps the loop
        // below inside that array.
        count = std::clamp(runtime.IndexListCount(list), 0, int(entries.size()));
    }
    dynamic_array<Candidate> visible(kMemTempAlloc);
    visible.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
    {
        // The runtime answers with sphere indices; one it did not get back names nothing.
        const int sphere = entries[size_t(i)];
        for (const Candidate& candidate : onScreen)
            if (candidate.light == sphere)
            {
                visible.push_back(candidate);
                break;
            }
    }
    // Lights found hidden are not moved to the off-screen candidates, so they get no record at
    // all.
    onScreen.swap(visible);
}
} // namespace

void CullLights(const LightCullingPlanes& planes, const ShadowCullData& data, VisibleLightList& out)
{
    // Cleared before the manager is looked up, so a call without a manager yields an empty list
    // and not the previous results.
    out.Clear();
    LightManager* manager = GetLightManagerPtr();
    if (!manager)
        return;

    // A plane through the eye facing along the view, so distances to it are view depths.
    Plane eyePlane(data.viewDirection, -Dot(data.viewDirection, data.eyePosition));
    const bool shadowsPossible = data.nearClip < data.shadowDistance;

    const int n = manager->CountLights();
    dynamic_array<Sphere> spheres(kMemTempAlloc);
    dynamic_array<Light*> localLights(kMemTempAlloc);
    dynamic_array<Light*> directional(kMemTempAlloc);
    dynamic_array<Candidate> onScreen(kMemTempAlloc);
    dynamic_array<Candidate> offScreen(kMemTempAlloc);
    spheres.reserve(n);
    localLights.reserve(n);
    directional.reserve(n);
    onScreen.reserve(n);
    offScreen.reserve(n);

    for (LightListNode* node = manager->Begin(); node != manager->End(); node = node->next)
    {
        Light& light = *node->light;
        const int type = light.GetType();
        if (type == kLightArea)
            continue;
        // The light is already contained in the lightmaps, so it needs no realtime record.
        if (light.GetActuallyLightmapped() && light.GetLightmappingMode() == kLightmappingBakedOnly)
            continue;
        if ((light.GetCullingMask() & data.cullingMask) == 0 || light.GetIntensity() < 0.01f ||
            !light.IsValidToRender())
            continue;
        if (type == kLightDirectional)
            directional.push_back(&light);
        else if (type == kLightSpot || type == kLightPoint)
        {
            // The sphere sits at the spot's apex and must reach the rim of the cone's far end,
            // which is further away than the range: range 10 with a 60 degree angle gives 10 / cos
            // 30° = 11.55.
            const float radius = type == kLightSpot ? light.GetRange() * light.GetInvCosHalfSpotAngle()
                                                    : light.GetRange();
            // Pushed together with the light below, so one index names the same light in both
            // arrays; every Candidate relies on this.
            spheres.push_back(Sphere(light.GetWorldPosition(), radius));
            localLights.push_back(&light);
        }
        else
            ErrorStringObject("Unsupported light type", light.GetInstanceID());
    }

    for (size_t i = 0; i < spheres.size(); ++i)
    {
        const float radius = spheres[i].radius;
        // How far the centre lies outside the planes. Below one radius the sphere still touches
        // the view. Between one and two radii the light is kept off screen and fades out: with
        // radius 10, a distance of 15 gives 0.5, and from 20 on the light is dropped.
        const float x = SmallestDistanceBehindPlanes(spheres[i].center, planes.planes, planes.count);
        if (x < radius)
            onScreen.push_back({static_cast<int>(i), 1.0f});
        else if (x < 2.0f * radius)
            offScreen.push_back({static_cast<int>(i), 1.0f - (x - radius) / radius});
    }

    if (planes.useOcclusionCulling && planes.visibilityResult && !onScreen.empty())
        CullCandidatesWithOcclusion(planes, spheres, onScreen);

    // Candidates may later move from onScreen to offScreen, but the sum stays the same, so this
    // covers every record.
    out.lights.reserve(directional.size() + onScreen.size() + offScreen.size());

    // The brightest directional light is the main one; the earlier one wins a tie.
    int mainIndex = -1;
    // Together with the strict comparison this leaves mainIndex at -1 when no directional light
    // has an importance above 0.
    float best = 0.0f;
    for (size_t i = 0; i < directional.size(); ++i)
    {
        const float importance = GetDirectionalLightImportance(*directional[i]);
        if (importance > best)
        {
            best = importance;
            mainIndex = static_cast<int>(i);
        }
    }
    auto addDirectional = [&](Light& light) {
        VisibleLight* added = Append(out);
        if (!added)
            return;
        VisibleLight& record = *added;
        FillCommon(record, light);
        record.withinShadowRange = 1;
        record.onScreen = 1;
        // A directional light has no position or range, so its bounds are infinite and its
        // rectangle covers the whole view.
        record.bounds = AABB(Vector3f::zero, Vector3f::infinityVec);
        record.screenRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
        record.offScreen = 0;
        record.fade = 1.0f;
    };
    // The list was just cleared, so adding the main light first puts it at index 0.
    if (mainIndex >= 0)
    {
        addDirectional(*directional[mainIndex]);
        out.hasMainLight = true;
    }
    for (size_t i = 0; i < directional.size(); ++i)
        if (static_cast<int>(i) != mainIndex)
            addDirectional(*directional[i]);
    out.counts[kDirectionalLights] = static_cast<int>(directional.size());

    auto addLocal = [&](Light& light, const Sphere& sphere, bool visible, float fade, const Rectf& rect) {
        VisibleLight* record = Append(out);
        if (!record)
            return false;
        record->onScreen = visible;
        record->offScreen = !visible;
        record->fade = fade;
        record->screenRect = rect;
        // Must come after the assignments above, because it may clear onScreen and screenRect
        // again for lights beyond the far plane or out of shadow range.
        FillLocalLight(*record, light, eyePlane, data, shadowsPossible, sphere.center, sphere.radius);
        return true;
    };
    // One pass per type keeps spots ahead of points, so the group counts are enough to tell where
    // each group begins.
    for (int pass = 0; pass < 2; ++pass)
    {
        const int wanted = pass == 0 ? kLightSpot : kLightPoint;
        const size_t candidateCount = onScreen.size();
        for (size_t c = 0; c < candidateCount; ++c)
        {
            Light& light = *localLights[onScreen[c].light];
            if (light.GetType() != wanted)
                continue;
            const Rectf rect = CalculateLightScreenRect(light, data);
            // The sphere touched the view but the tighter volume covers no area in either
            // direction, so the light joins the off-screen candidates at full strength.
            if (rect.width <= 0.0f && rect.height <= 0.0f)
            {
                offScreen.push_back({onScreen[c].light, 1.0f});
                continue;
            }
            if (!(rect.width > kMinScreenRectSize && rect.height > kMinScreenRectSize))
                continue;
            if (addLocal(light, spheres[onScreen[c].light], true, 1.0f, rect))
                ++out.counts[pass == 0 ? kOnScreenSpotLights : kOnScreenPointLights];
        }
    }

    // Runs after the on-screen passes because those may still have added candidates to offScreen.
    for (int pass = 0; pass < 2; ++pass)
    {
        const int wanted = pass == 0 ? kLightSpot : kLightPoint;
        for (const Candidate& candidate : offScreen)
        {
            Light& light = *localLights[candidate.light];
            if (light.GetType() != wanted)
                continue;
            if (addLocal(light, spheres[candidate.light], false, candidate.fade, Rectf()))
                ++out.counts[pass == 0 ? kOffScreenSpotLights : kOffScreenPointLights];
        }
    }
}
