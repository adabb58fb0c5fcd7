#pragma once
// The camera-facing ribbon of line and trail renderers: two vertices per
// point, in the space of the camera being rendered, half the width either
// side of the point across both the line and the view ray.
//
//   LineParameters& line = ...;                    // widths and colours stored
//   line.outVertices = chunk;                      // 2 x count LineVertex
//   line.bounds = &box;                            // grown by every point
//   line.cameraMatrix = worldToCamera;
//   Build3DLine(line, worldPoints, count);
//
// The vertices then draw as a triangle strip with the camera-to-world matrix
// as the world matrix.

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <array>
#include <vector>

// Position, colour and the first texture coordinate, as the streaming buffer
// lays out those three channels.
struct LineVertex
{
    Vector3f position;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(LineVertex) == 24, "the streaming buffer's layout of position, colour and uv0");

// The channels the ribbon fills: position, colour and uv0.
constexpr uint32_t kLineChannels = 13;
// Below this many points a renderer keeps its scratch on the stack.
constexpr int kLineStackPoints = 167;

// The world points of one draw: on the stack for a short line, on the heap for a long one.
class LinePoints
{
public:
    explicit LinePoints(int count)
    {
        if (count >= kLineStackPoints)
        {
            m_Heap.resize(size_t(count));
            m_Points = m_Heap.data();
        }
    }
    LinePoints(const LinePoints&) = delete;
    LinePoints& operator=(const LinePoints&) = delete;
    Vector3f* Get() { return m_Points; }

private:
    std::array<Vector3f, kLineStackPoints - 1> m_Stack;
    std::vector<Vector3f> m_Heap;
    Vector3f* m_Points = m_Stack.data();
};

struct LineParameters
{
    // Scratch of one build.
    LineVertex* outVertices = nullptr;
    MinMaxAABB* bounds = nullptr;
    // Five colours from the first point to the last, or null for the two below.
    const ColorRGBA32* colorTable = nullptr;
    ColorRGBA32 startColor;
    ColorRGBA32 endColor;
    Matrix4x4f cameraMatrix = Matrix4x4f::identity;
    float startWidth = 1.0f;
    float endWidth = 1.0f;

    static const char* GetTypeString() { return "LineParameters"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(startWidth, "startWidth", kMetaFlagClassBit11);
        transfer.Transfer(endWidth, "endWidth", kMetaFlagClassBit11);
        transfer.Transfer(startColor, "m_StartColor", kMetaFlagClassBit11);
        transfer.Transfer(endColor, "m_EndColor", kMetaFlagClassBit11);
    }
};

// Writes 2 x count vertices (count >= 2) and grows the bounds by the points.
void Build3DLine(LineParameters& parameters, const Vector3f* points, int count);

class ChannelAssignments;
class MaterialPropertyBlock;

// Builds the ribbon of the points (world space, count >= 2) for the camera
// being rendered into the streaming buffer and draws it; the bounds grow by
// the points. False, with nothing drawn, without a current camera or a chunk.
bool DrawRibbon(LineParameters& parameters, const Vector3f* points, int count, MinMaxAABB& bounds,
                const MaterialPropertyBlock* properties, const ChannelAssignments& channels);
