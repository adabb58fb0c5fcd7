/*
 * Records where a moving object has been and draws that record as a ribbon. A transform message
 * raises a moved flag; the scene update drops expired points from the back, adds one at the front
 * if the object has gone far enough, and queues itself for the next pass. Drawing copies the
 * points into scratch memory and hands them to the ribbon builder. The update only grows the
 * world-space bounds; a successful draw replaces them with the extent of what was drawn, which
 * lets them shrink again.
 */
#include "Runtime/Meshes/Components/TrailRenderer.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <vector>

IMPLEMENT_CLASS_HAS_INIT(TrailRenderer)

namespace
{
void OnTrailTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<TrailRenderer*>(receiver)->TransformMoved(data.GetInt());
}

// Without a time manager points are stamped 0 and compared with 0, so they do not expire unless
// m_Time is negative.
float CurrentTime()
{
    const TimeManager* time = GetTimeManager();
    return time ? static_cast<float>(time->GetCurTime()) : 0.0f;
}
} // namespace

TrailRenderer::TrailRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererTrail),
      m_Time(0.0f),
      m_MinVertexDistance(0.0f),
      m_Autodestruct(false),
      m_Moved(false),
      m_HasBeenDrawn(false)
{
}

void TrailRenderer::InitializeClass()
{
    RegisterMessageCallback(ClassID(TrailRenderer), kOnTransformChanged, &OnTrailTransformChanged,
                            kIntMessageParameter);
}

template <class TransferFunction>
void TrailRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Time, "m_Time", kMetaFlagClassBit11);
    transfer.Transfer(m_Parameters.startWidth, "m_StartWidth", kMetaFlagClassBit11);
    transfer.Transfer(m_Parameters.endWidth, "m_EndWidth", kMetaFlagClassBit11);
    transfer.Transfer(m_Colors, "m_Colors", kMetaFlagClassBit11);
    transfer.Transfer(m_MinVertexDistance, "m_MinVertexDistance");
    transfer.Transfer(m_Autodestruct, "m_Autodestruct");
    transfer.Align();
    // Stored data says nothing of an earlier life: only a trail that will
    // destroy its object keeps counting as drawn.
    if constexpr (TransferFunction::IsReading())
        if (!m_Autodestruct)
            m_HasBeenDrawn = false;
}

IMPLEMENT_OBJECT_SERIALIZE(TrailRenderer)

void TrailRenderer::Reset()
{
    Super::Reset();
    for (int i = 0; i < 4; ++i)
        m_Colors.colors[i] = ColorRGBA32(255, 255, 255, 255);
    m_Colors.colors[4] = ColorRGBA32(255, 255, 255, 0);
    m_Time = 5.0f;
    m_MinVertexDistance = 0.1f;
    // Makes the next update record a first point even if the object never moves.
    m_Moved = true;
    m_Points.clear();
}

void TrailRenderer::TransformMoved(int changeMask)
{
    TransformChanged(changeMask);
    m_Moved = true;
}

// The wider end sets the margin, so it covers the ribbon along its whole length: widths 1 and 3
// give 1.5.
float TrailRenderer::HalfWidth() const
{
    return std::max(m_Parameters.startWidth, m_Parameters.endWidth) * 0.5f;
}

void TrailRenderer::UpdateSceneRegistration()
{
    Super::UpdateSceneRegistration();
    const float now = CurrentTime();
    // Points are ordered newest first, so the loop can stop at the first live one. With m_Time 5,
    // a point made at 10 lasts through 15 and goes once the clock is past it.
    while (!m_Points.empty() && m_Points.back().time + m_Time < now)
        m_Points.pop_back();

    GameObject* gameObject = GetGameObjectPtr();
    if (m_Moved && gameObject)
    {
        const Vector3f position = GetTransform().GetPosition();
        const float minDistance = m_MinVertexDistance;
        // The distance is measured from the last recorded point, not from the last frame, so slow
        // movement adds up. Squares are compared: a minimum of 0.1 becomes 0.01, and a step of
        // 0.05 (0.0025) adds nothing. The empty test has to come first because front() needs an
        // element.
        if (m_Points.empty() || SqrMagnitude(m_Points.front().position - position) > minDistance * minDistance)
            m_Points.push_front(TrailPoint{position, now});
        const float half = HalfWidth();
        m_TrailBounds.Encapsulate(AABB(m_Points.front().position, Vector3f(half, half, half)));
        BoundsChanged();
    }

    if (m_Points.size() < 2)
    {
        // Requires an earlier update that saw two points, so an object that has not moved yet is
        // not destroyed for having no trail.
        if (m_Autodestruct && m_HasBeenDrawn && gameObject && IsApplicationPlaying())
            ScheduleObjectDestruction(gameObject, -100.0f);
    }
    else
        m_HasBeenDrawn = true;

    // Points age even while the object stands still, so the update has to run again without a new
    // transform message.
    SetPendingSceneUpdate(true);
    m_Moved = false;
}

void TrailRenderer::UpdateTransformInfo()
{
    Transform& transform = GetTransform();
    m_TransformInfo.invScale = 1.0f;
    m_TransformInfo.transformType = transform.CalculateLocalToWorldMatrixCached(m_TransformInfo.worldMatrix);
    // Before the first point the trail is where its object is.
    m_TransformInfo.worldAABB =
        m_TrailBounds.IsValid() ? AABB(m_TrailBounds) : AABB(transform.GetPosition(), Vector3f(0, 0, 0));
    // The points are in world space, so the local box is derived from the world box rather than
    // the other way round.
    m_TransformInfo.localAABB = TransformAABBByMatrix(m_TransformInfo.worldAABB, transform.GetWorldToLocalMatrixNoScale());
}

void TrailRenderer::Render(int, const ChannelAssignments& channels)
{
    const int count = int(m_Points.size());
    if (count < 2)
        return;
    LinePoints scratch(count);
    Vector3f* points = scratch.Get();
    for (int i = 0; i < count; ++i)
        points[i] = m_Points[size_t(i)].position;
    // The ribbon starts at the object, wherever it went since the last point.
    points[0] = GetTransform().GetPosition();

    // The table points into this object's colours for the draw call only and is cleared before any
    // return.
    m_Parameters.colorTable = m_Colors.colors;
    MinMaxAABB drawn;
    const bool didDraw = DrawRibbon(m_Parameters, points, count, drawn, m_CustomProperties, channels);
    m_Parameters.colorTable = nullptr;
    if (!didDraw)
        return;
    const float half = HalfWidth();
    const MinMaxAABB widened(drawn.GetMin() - Vector3f(half, half, half), drawn.GetMax() + Vector3f(half, half, half));
    // Listeners hear of a change only when the box really differs.
    if (widened.GetMin() != m_TrailBounds.GetMin() || widened.GetMax() != m_TrailBounds.GetMax())
    {
        m_TrailBounds = widened;
        BoundsChanged();
    }
}
