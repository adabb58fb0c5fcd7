/*
 * Builds a cube with sides of length 1 around the origin, once, in the constructor, and then
 * describes it in the form a device takes. The descriptions hold raw pointers into the cube's own
 * vectors and copy nothing. The cube must therefore outlive each use of them, and its vectors must
 * not be resized in between.
 */
#pragma once
// The draw benchmarks' mesh: a cube of 24 vertices (four per face, so each
// face has its own normal) and 36 indices, as a device's buffer takes it.

#include "Runtime/GraphicsDevice/VertexFormat.h"

#include <cstdint>
#include <vector>

struct BenchCube
{
    struct Vertex
    {
        float position[3];
        float normal[3];
    };
    std::vector<Vertex> vertices;
    std::vector<uint16_t> indices;

    BenchCube()
    {
        for (int axis = 0; axis < 3; ++axis)
            for (float side : {-0.5f, 0.5f})
            {
                const uint16_t first = static_cast<uint16_t>(vertices.size());
                for (int corner = 0; corner < 4; ++corner)
                {
                    Vertex v{};
                    v.position[axis] = side;
                    // Bit 0 of corner picks the side along the next axis and bit 1 along the one
                    // after. For axis 0, corner 2 has y = -0.5 and z = 0.5.
                    v.position[(axis + 1) % 3] = (corner & 1) ? 0.5f : -0.5f;
                    v.position[(axis + 2) % 3] = (corner & 2) ? 0.5f : -0.5f;
                    // Scales -0.5 or 0.5 to -1 or 1, a normal of unit length; Vertex v{} has
                    // zeroed the other two components.
                    v.normal[axis] = side * 2.0f;
                    vertices.push_back(v);
                }
                // Two triangles sharing the diagonal from corner 0 to corner 3. The second face
                // starts at vertex 4 and gets 4, 5, 7, 4, 7, 6.
                for (uint16_t i : {0, 1, 3, 0, 3, 2})
                    indices.push_back(static_cast<uint16_t>(first + i));
            }
    }
    VertexBufferData VertexData()
    {
        VertexBufferData data;
        data.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        data.channels[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
        data.streams[0].channelMask = 3;
        data.streams[0].stride = sizeof(Vertex);
        // The description takes a pointer to writable bytes, so this method cannot be const as
        // IndexData is. The size is 24 vertices of 24 bytes, 576 in all.
        data.buffer = reinterpret_cast<uint8_t*>(vertices.data());
        data.bufferSize = vertices.size() * sizeof(Vertex);
        data.vertexCount = static_cast<int>(vertices.size());
        return data;
    }
    IndexBufferData IndexData() const
    {
        IndexBufferData data;
        data.indices = indices.data();
        data.count = static_cast<int>(indices.size());
        return data;
    }
};
