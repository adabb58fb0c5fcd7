#pragma once
// Camera queries for the tests: a camera looking from an eye at a target,
// the records of one query in memory of their own (query, camera, lists,
// result, depth buffer, gate bits), and the tests' own ray caster, which
// knows only the description's boxes: pixel-centre rays through the camera's
// inverse clip matrix that stop at the first occluder (or closed gate).

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Query/CameraQuery.h"
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tests/OcclusionCulling/TestSupport/Views.h"
#include "Tools/DataBuilder/Occlusion/OcclusionBaker.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace occltest
{
// The records of a camera query, each in memory of its own at a raw address
// off its boundary, as a caller's would be.
class CameraQuery
{
public:
    CameraQuery(const VisibilityData* data, int objectCapacity = 256, int clusterCapacity = 256, bool output = true)
        : m_Query(new unsigned char[occlusion::kVisibilityQueryBytes + 8]),
          m_Camera(new unsigned char[occlusion::kVisibilityCameraBytes]),
          m_Lists(new unsigned char[3 * occlusion::kIndexListBytes]),
          m_Result(new unsigned char[occlusion::kVisibilityResultBytes]),
          objectEntries(std::size_t(objectCapacity > 0 ? objectCapacity : 1), -7),
          clusterEntries(std::size_t(clusterCapacity > 0 ? clusterCapacity : 1), -7)
    {
        query = CreateVisibilityQuery(m_Query.get() + 3, data);
        camera = CreateVisibilityCamera(m_Camera.get() + 1);
        objects = objectCapacity >= 0 ? CreateIndexList(m_Lists.get() + 1, objectEntries.data(), objectCapacity, 0) : nullptr;
        clusters = clusterCapacity >= 0
                       ? CreateIndexList(m_Lists.get() + occlusion::kIndexListBytes + 1, clusterEntries.data(), clusterCapacity, 0)
                       : nullptr;
        if (output)
        {
            m_Buffer.reset(new unsigned char[occlusion::kOcclusionBufferBytes]);
            buffer = CreateOcclusionBuffer(m_Buffer.get() + 5);
        }
        result = CreateVisibilityResult(m_Result.get() + 1, objects, buffer);
        if (clusters)
            SetVisibilityResultClusterList(result, clusters);
        if (data && GetGateCount(data) > 0)
        {
            gateWords.assign(GetGateStateBytes(data) / 4, 0);
            InitGateStates(&gates, gateWords.data(), GetGateStateBytes(data), 1);
            SetQueryGateStates(m_Query.get() + 3, &gates);
        }
    }

    void Look(const occlusion::Vec3& eye, const occlusion::Vec3& target, float farZ = 100.0f)
    {
        SetCamera(LookAtClip(eye, target, 60.0f, 0.1f, farZ), eye);
    }
    void SetCamera(const occlusion::Matrix& clip, const occlusion::Vec3& eye)
    {
        this->clip = clip;
        this->eye = eye;
        SetVisibilityCameraTransform(camera, clip.m, &eye.x, 0, 1);
    }
    void SetGate(int gate, bool open) { SetGateState(&gates, gate, open); }

    int Run(int flags, int job = 0, int jobs = 1, float expansion = 0.0f, float lodScale = -1.0f,
            const LevelOfDetailParameters* parameters = nullptr)
    {
        return QueryCameraVisibility(m_Query.get() + 3, flags, m_Result.get() + 1, m_Camera.get() + 1, expansion, lodScale,
                                     parameters, job, jobs);
    }

    std::set<int> Objects() const { return Entries(objects, objectEntries); }
    std::set<int> Clusters() const { return Entries(clusters, clusterEntries); }
    float Depth(int x, int y) const { return buffer->depthArray[occlusion::PixelIndex(x, y)]; }
    void* RawQuery() { return m_Query.get() + 3; }
    void* RawResult() { return m_Result.get() + 1; }
    void* RawCamera() { return m_Camera.get() + 1; }
    void* RawBuffer() { return m_Buffer.get() + 5; }

private:
    static std::set<int> Entries(const IndexList* list, const std::vector<int>& entries)
    {
        std::set<int> out;
        if (list)
            for (int i = 0; i < IndexListCount(list); ++i)
                out.insert(entries[std::size_t(i)]);
        return out;
    }

    std::unique_ptr<unsigned char[]> m_Query, m_Camera, m_Lists, m_Result, m_Buffer;

public:
    std::vector<int> objectEntries, clusterEntries;
    std::vector<std::uint32_t> gateWords;
    GateStates gates = {};
    VisibilityQuery* query = nullptr;
    VisibilityCamera* camera = nullptr;
    IndexList* objects = nullptr;
    IndexList* clusters = nullptr;
    OcclusionBuffer* buffer = nullptr;
    VisibilityResult* result = nullptr;
    occlusion::Matrix clip = occlusion::IdentityMatrix();
    occlusion::Vec3 eye = {0, 0, 0};
};

// Where the ray through a pixel centre meets a box: [entry, exit] in the
// parameter that runs 0 at the eye to 1 at the far plane; false when it misses.
inline bool RayHitsBox(const occlusion::Vec3& eye, const occlusion::Vec3& direction, const databuilder::BakeBox& box,
                       float& entry, float& exit)
{
    entry = -1e30f;
    exit = 1e30f;
    for (int a = 0; a < 3; ++a)
    {
        if (direction[a] == 0.0f)
        {
            if (eye[a] < box.min[a] || eye[a] > box.max[a])
                return false;
            continue;
        }
        float t0 = (box.min[a] - eye[a]) / direction[a], t1 = (box.max[a] - eye[a]) / direction[a];
        if (t0 > t1)
            std::swap(t0, t1);
        entry = std::max(entry, t0);
        exit = std::min(exit, t1);
    }
    return entry <= exit;
}

struct CasterRay
{
    occlusion::Vec3 direction;  // to the far-plane point
    float nearT;                // where the ray crosses the near plane
    float occluderT;            // the first occluder along it (1 when none before the far plane)
};

inline CasterRay CastPixel(const occlusion::Matrix& clip, const occlusion::Vec3& eye,
                           const std::vector<databuilder::BakeBox>& occluders, int x, int y)
{
    using namespace occlusion;
    Matrix inverse;
    InvertMatrix(inverse, clip);
    auto unproject = [&](float u, float v, float z) {
        float h[4];
        TransformPoint4(inverse, {u, v, z}, h);
        return Vec3{h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    };
    const float u = (float(x) + 0.5f) / 64.0f - 1.0f, v = (float(y) + 0.5f) / 64.0f - 1.0f;
    CasterRay ray;
    ray.direction = unproject(u, v, 1.0f) - eye;
    const Vec3 nearPoint = unproject(u, v, 0.0f);
    ray.nearT = Length(nearPoint - eye) / Length(ray.direction);
    ray.occluderT = 1.0f;
    for (const databuilder::BakeBox& o : occluders)
    {
        float entry, exit;
        if (RayHitsBox(eye, ray.direction, o, entry, exit) && exit >= 0.0f)
            ray.occluderT = std::min(ray.occluderT, std::max(entry, 0.0f));
    }
    return ray;
}

// The objects some pixel-centre ray of the rectangle reaches before its first
// occluder (closed gates count as occluders), between the near and far planes.
inline std::set<int> CasterSees(const databuilder::OcclusionBakeDescription& scene, const occlusion::Matrix& clip,
                                const occlusion::Vec3& eye, const std::vector<int>& closedGates,
                                occlusion::PixelRect rect = {0, 0, 128, 128})
{
    std::vector<databuilder::BakeBox> occluders = scene.occluders;
    for (int g : closedGates)
        occluders.push_back(scene.gates[std::size_t(g)]);
    std::set<int> seen;
    for (int y = rect.y0; y < rect.y1; ++y)
        for (int x = rect.x0; x < rect.x1; ++x)
        {
            const CasterRay ray = CastPixel(clip, eye, occluders, x, y);
            for (std::size_t i = 0; i < scene.objects.size(); ++i)
            {
                float entry, exit;
                if (RayHitsBox(eye, ray.direction, scene.objects[i], entry, exit) && entry <= ray.occluderT &&
                    exit >= ray.nearT)
                    seen.insert(int(i));
            }
        }
    return seen;
}

inline bool Includes(const std::set<int>& all, const std::set<int>& some)
{
    return std::includes(all.begin(), all.end(), some.begin(), some.end());
}
} // namespace occltest
