#pragma once
// The mesh description the MeshCooking target reads, shared with its seed
// program: little-endian fields, each count capped so that one input stays small.
//
//   u16 point count, then x y z floats per point
//   u8 sub-mesh count, then per sub-mesh: u8 topology, u16 index count, u16 indices
//   x y z floats of a scale, u8 flags (1 convex, 2 smooth sphere collisions;
//   for the cloth: 4 tearable, 8 pressure, 16 self collision, 32 and 64 a
//   tearable and a two-way attachment)

#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct FuzzMeshPart
{
    int topology = 0;
    std::vector<uint16_t> indices;
};

struct FuzzMesh
{
    static constexpr size_t kMostPoints = 1024;
    static constexpr size_t kMostParts = 4;
    static constexpr size_t kMostIndices = 3072;

    std::vector<Vector3f> points;
    std::vector<FuzzMeshPart> parts;
    Vector3f scale = Vector3f(1, 1, 1);
    uint8_t flags = 0;

    // Reads what the bytes hold; fields past the end are left at their defaults.
    void Read(const uint8_t* data, size_t size)
    {
        size_t at = 0;
        auto take = [&](void* out, size_t count) {
            if (size - at < count)
                return false;
            std::memcpy(out, data + at, count);
            at += count;
            return true;
        };
        uint16_t pointCount = 0;
        take(&pointCount, 2);
        for (size_t i = 0; i < pointCount && i < kMostPoints; ++i)
        {
            Vector3f point;
            if (!take(&point, sizeof(point)))
                break;
            points.push_back(point);
        }
        uint8_t partCount = 0;
        take(&partCount, 1);
        for (size_t i = 0; i < partCount && i < kMostParts; ++i)
        {
            FuzzMeshPart part;
            uint8_t topology = 0;
            uint16_t indexCount = 0;
            if (!take(&topology, 1) || !take(&indexCount, 2))
                break;
            part.topology = topology;
            for (size_t j = 0; j < indexCount && j < kMostIndices; ++j)
            {
                uint16_t index;
                if (!take(&index, 2))
                    break;
                part.indices.push_back(index);
            }
            parts.push_back(part);
        }
        take(&scale, sizeof(scale));
        take(&flags, 1);
    }

    std::vector<uint8_t> Write() const
    {
        std::vector<uint8_t> out;
        auto put = [&](const void* bytes, size_t count) {
            const auto* p = static_cast<const uint8_t*>(bytes);
            out.insert(out.end(), p, p + count);
        };
        const uint16_t pointCount = static_cast<uint16_t>(points.size());
        put(&pointCount, 2);
        put(points.data(), points.size() * sizeof(Vector3f));
        const uint8_t partCount = static_cast<uint8_t>(parts.size());
        put(&partCount, 1);
        for (const FuzzMeshPart& part : parts)
        {
            const uint8_t topology = static_cast<uint8_t>(part.topology);
            const uint16_t indexCount = static_cast<uint16_t>(part.indices.size());
            put(&topology, 1);
            put(&indexCount, 2);
            put(part.indices.data(), part.indices.size() * 2);
        }
        put(&scale, sizeof(scale));
        put(&flags, 1);
        return out;
    }
};
