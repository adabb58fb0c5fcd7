/*
 * Holds a line's points, widths and colours and, at each draw, hands world-space copies of the
 * points to DrawRibbon, which builds and draws the strip. The setters for points, space and width
 * only store values and mark the bounds as changed; UpdateTransformInfo later rebuilds the local
 * and world boxes from the points. Visibility follows the point count, since a ribbon needs at
 * least two points, so each path that changes the count sets it again.
 */
#include "Runtime/Meshes/Components/LineRenderer.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <vector>

IMPLEMENT_CLASS_HAS_INIT(LineRenderer)

LineRenderer::LineRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererLine), m_Positions(kMemRenderer), m_UseWorldSpace(false)
{
    // A new object has no points, so it starts hidden until Reset, FinishLoading or SetVertexCount
    // sets the visibility again.
    m_Visible = false;
}

void LineRenderer::InitializeClass()
{
    // Transfer asks only for "m_UseWorldSpace"; this rename lets data that stores the flag as
    // "m_WorldSpace" still fill it.
    RegisterFieldRename("LineRenderer", "m_WorldSpace", "m_UseWorldSpace");
}

template <class TransferFunction>
void LineRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Positions, "m_Positions", kMetaFlagClassBit11);
    transfer.Transfer(m_Parameters, "m_Parameters", kMetaFlagClassBit11);
    transfer.Transfer(m_UseWorldSpace, "m_UseWorldSpace");
    // The bool before this takes one byte, so the stream is padded here to keep whatever follows
    // aligned.
    transfer.Align();
}

IMPLEMENT_OBJECT_SERIALIZE(LineRenderer)

void LineRenderer::Reset()
{
    Super::Reset();
    m_UseWorldSpace = true;
    // The default line is one unit long along z. Two points are the fewest Render draws, which is
    // why the line can be made visible below.
    m_Positions.clear();
    m_Positions.push_back(Vector3f(0, 0, 0));
    m_Positions.push_back(Vector3f(0, 0, 1));
    m_Parameters.startColor = m_Parameters.endColor = ColorRGBA32(255, 255, 255, 255);
    SetVisible(true);
}

void LineRenderer::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    SetVisible(m_Positions.size() > 1);
    if ((loadMode & kDidLoadFromDisk) == 0)
        BoundsChanged();
}

void LineRenderer::UpdateSceneRegistration()
{
    Super::UpdateSceneRegistration();
    if (m_BoundsDirty)
        BoundsChanged();
}

void LineRenderer::SetPosition(int index, const Vector3f& position)
{
    SetPendingSceneUpdate(true);
    if (index < 0 || size_t(index) >= m_Positions.size())
        ErrorStringObject("LineRenderer.SetPosition index out of bounds!", GetInstanceID());
    else
        m_Positions[size_t(index)] = position;
    BoundsChanged();
}

void LineRenderer::SetVertexCount(int count)
{
    if (count < 0)
    {
        ErrorStringObject("LineRenderer.SetVertexCount: Vertex count can't be set to negative value!", GetInstanceID());
        count = 0;
    }
    SetPendingSceneUpdate(true);
    // Growing adds points at the origin, and shrinking drops them from the end. Going from two
    // points to three leaves index 2 at (0, 0, 0), which also counts in the bounds until
    // SetPosition moves it.
    m_Positions.resize(size_t(count), Vector3f(0, 0, 0));
    SetVisible(m_Positions.size() > 1);
    BoundsChanged();
}

void LineRenderer::SetUseWorldSpace(bool worldSpace)
{
    // The stored points are not converted, only read differently. For an unrotated, unscaled
    // object at (5, 0, 0), the point (0, 0, 1) goes from world (0, 0, 1) to (5, 0, 1) when the
    // flag is turned off.
    m_UseWorldSpace = worldSpace;
    SetPendingSceneUpdate(true);
    BoundsChanged();
}

void LineRenderer::SetWidth(float start, float end)
{
    m_Parameters.startWidth = start;
    m_Parameters.endWidth = end;
    BoundsChanged();
}

void LineRenderer::SetColors(const ColorRGBAf& start, const ColorRGBAf& end)
{
    // Colours take no part in the bounds, so nothing is marked as changed here.
    m_Parameters.startColor = ColorRGBA32::FromColorRGBAf(start);
    m_Parameters.endColor = ColorRGBA32::FromColorRGBAf(end);
}

void LineRenderer::UpdateTransformInfo()
{
    Transform& transform = GetTransform();
    // The matrix has to be refreshed before the boxes, because the local-space branch below uses
    // it to place the world box.
    if (m_TransformDirty)
    {
        m_TransformInfo.invScale = 1.0f;
        m_TransformInfo.transformType = transform.CalculateLocalToWorldMatrixCached(m_TransformInfo.worldMatrix);
    }
    if (!m_BoundsDirty)
        return;
    // The default points (0, 0, 0) and (0, 0, 1) give centre (0, 0, 0.5) and extent (0, 0, 0.5).
    // Without points the box stays invalid, and a zero box at the origin takes its place.
    MinMaxAABB box;
    for (const Vector3f& point : m_Positions)
        box.Encapsulate(point);
    // The widths stay out: the ribbon's sides depend on the camera.
    const AABB points = box.IsValid() ? AABB(box.GetCenter(), box.GetExtent()) : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    if (m_UseWorldSpace)
    {
        m_TransformInfo.worldAABB = points;
        m_TransformInfo.localAABB = TransformAABBByMatrix(points, transform.GetWorldToLocalMatrix());
    }
    else
    {
        m_TransformInfo.localAABB = points;
        m_TransformInfo.worldAABB = TransformAABBByMatrix(points, m_TransformInfo.worldMatrix);
    }
}

void LineRenderer::Render(int, const ChannelAssignments& channels)
{
    const int count = int(m_Positions.size());
    if (count < 2)
        return;
    // The scratch owns the memory behind the pointer, so it must live until DrawRibbon has
    // returned.
    LinePoints scratch(count);
    Vector3f* points = scratch.Get();
    if (m_UseWorldSpace)
        std::copy(m_Positions.begin(), m_Positions.end(), points);
    else
    {
        Matrix4x4f localToWorld;
        GetTransform().GetLocalToWorldMatrix(localToWorld);
        for (int i = 0; i < count; ++i)
            points[i] = localToWorld.MultiplyPoint3(m_Positions[size_t(i)]);
    }
    // DrawRibbon needs a box to grow, but this one is dropped afterwards; the renderer's own
    // bounds come from UpdateTransformInfo.
    MinMaxAABB drawn;
    DrawRibbon(m_Parameters, points, count, drawn, m_CustomProperties, channels);
}
