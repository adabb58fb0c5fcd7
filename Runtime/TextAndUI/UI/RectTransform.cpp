/*
 * Computes a rectangle from anchors, anchored position, size delta and pivot, and keeps the local
 * position on the pivot point. A changed field flows through StoreIfChanged to
 * UpdateRectAndNotify, which recomputes the rectangle, walks down the children and then sends the
 * dimensions message. In the other direction, a move made outside the layout arrives as a
 * transform-changed message and OnTransformChanged turns it into an anchored position. The
 * layout's own moves carry kLayoutPositionChange, so the two directions do not feed each other.
 * LayoutServices records the world layout before a parent change and restores it afterwards.
 */
#include "Runtime/TextAndUI/UI/RectTransform.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/GameObjects/RectTransformServices.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

IMPLEMENT_CLASS_HAS_INIT(RectTransform)
IMPLEMENT_OBJECT_SERIALIZE(RectTransform)

namespace
{
// Gives null both for a null transform and for a plain one, so callers need a single check for "no
// rectangle here".
RectTransform* AsRectTransform(Transform* t)
{
    return t && t->IsDerivedFrom(ClassID(RectTransform)) ? static_cast<RectTransform*>(t) : nullptr;
}

void SendDimensionsChange(Transform& t)
{
    if (GameObject* go = t.GetGameObjectPtr())
    {
        MessageData data;
        go->SendMessage(kOnRectTransformDimensionsChange, data);
    }
}

// The scene reaches the layout through this when it re-parents or merges transforms.
class LayoutServices : public RectTransformServices
{
public:
    // On false the output is left untouched, so the caller must look at the result before reading
    // it.
    bool GetAnchoredPosition(Transform& t, Vector2f& anchoredPosition) override
    {
        RectTransform* rect = AsRectTransform(&t);
        if (!rect)
            return false;
        anchoredPosition = rect->GetAnchoredPosition();
        return true;
    }
    void SetAnchoredPositionAndUpdateDimensions(Transform& t, const Vector2f& anchoredPosition) override
    {
        // Goes through the setter, so the children and the message follow, but only when the value
        // differs from the stored one by more than the tolerance.
        if (RectTransform* rect = AsRectTransform(&t))
            rect->SetAnchoredPosition(anchoredPosition);
    }
    void RecordWorldLayout(Transform& t, Vector3f& worldPosition, Rectf& rect) override
    {
        if (RectTransform* layout = AsRectTransform(&t))
            layout->GetPositionAndRect(worldPosition, rect);
        else
            RectTransformServices::RecordWorldLayout(t, worldPosition, rect);
    }
    // Expects the values that RecordWorldLayout took while the old parent was still in place.
    void RestoreWorldLayout(Transform& t, const Vector3f& worldPosition, const Rectf& rect) override
    {
        if (RectTransform* layout = AsRectTransform(&t))
            layout->KeepRectAfterReparent(worldPosition, rect);
    }
};
LayoutServices s_LayoutServices;
} // namespace

RectTransform::RectTransform(MemoryLabel label, ObjectCreationMode mode)
    : Transform(label, mode), m_Rect(0.0f, 0.0f, 0.0f, 0.0f), m_AnchorMin(0.5f, 0.5f), m_AnchorMax(0.5f, 0.5f),
      m_AnchoredPosition(0.0f, 0.0f), m_SizeDelta(100.0f, 100.0f), m_Pivot(0.5f, 0.5f)
{
    // The layout follows every move of its own transform.
    SetChangeListenerFlagInternal(static_cast<uint8_t>(kTransformChangeListenerBit));
}

RectTransform::~RectTransform() = default;

void RectTransform::InitializeClass()
{
    // Data stored under the key m_Position is read into m_AnchoredPosition.
    RegisterFieldRename("RectTransform", "m_Position", "m_AnchoredPosition");
    // The message's integer is the change mask; without this callback a moved or re-parented
    // transform would keep its old anchored position and rectangle.
    RegisterMessageCallback(
        ClassID(RectTransform), kOnTransformChanged,
        [](Object* receiver, int, MessageData& data) {
            static_cast<RectTransform*>(receiver)->OnTransformChanged(static_cast<int>(data.data));
        },
        kIntMessageParameter);
    RectTransformServices::Install(&s_LayoutServices);
}

void RectTransform::CleanupClass()
{
    // Uninstalls only its own object, so services installed by someone else in the meantime stay
    // in place.
    if (&RectTransformServices::Get() == &s_LayoutServices)
        RectTransformServices::Install(nullptr);
}

// The strings are the stored keys, so a renamed field needs an entry like the one in
// InitializeClass. m_Rect is not stored because it is derived from these five fields and the
// parent.
template <class TransferFunction>
void RectTransform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AnchorMin, "m_AnchorMin");
    transfer.Transfer(m_AnchorMax, "m_AnchorMax");
    transfer.Transfer(m_AnchoredPosition, "m_AnchoredPosition");
    transfer.Transfer(m_SizeDelta, "m_SizeDelta");
    transfer.Transfer(m_Pivot, "m_Pivot");
}

void RectTransform::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Transfer writes the fields directly, past the setters, so the rectangle has to be derived
    // here.
    UpdateRectAndNotify();
    SendReapplyDrivenProperties();
}

// Restores the constructor's defaults. Under a parent without a rectangle they give (-50, -50,
// 100, 100) around the pivot.
void RectTransform::Reset()
{
    Super::Reset();
    m_AnchorMin = Vector2f(0.5f, 0.5f);
    m_AnchorMax = Vector2f(0.5f, 0.5f);
    m_AnchoredPosition = Vector2f(0.0f, 0.0f);
    m_SizeDelta = Vector2f(100.0f, 100.0f);
    m_Pivot = Vector2f(0.5f, 0.5f);
}

void RectTransform::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // A rect added to a sprite takes the sprite's size in world units, its
    // pivot where the sprite's own pivot lies, so the sprite stays put.
    GameObject* gameObject = GetGameObjectPtr();
    const Object* found = gameObject ? gameObject->FindComponentExactClass(ClassID(SpriteRenderer)) : nullptr;
    if (!found)
        return;
    const Sprite* sprite = static_cast<const SpriteRenderer*>(found)->GetSprite();
    // The value is used as pixels per unit: 64 pixels at 100 give 0.64 units.
    const float pixelsToUnits = sprite ? sprite->GetPixelsToUnits() : 0.0f;
    // A damaged ratio would give an endless size: such a sprite counts as none.
    if (!sprite || !(pixelsToUnits > 0.0f) || !IsFinite(pixelsToUnits))
    {
        SetSizeDelta(Vector2f(1.0f, 1.0f));
        return;
    }
    const Rectf& pixels = sprite->GetRect();
    const Vector2f size(pixels.width / pixelsToUnits, pixels.height / pixelsToUnits);
    SetSizeDelta(size);
    // The pivot below divides by both sides, so an empty sprite keeps the pivot it has.
    if (size.x == 0.0f || size.y == 0.0f)
        return;
    const AABB bounds = sprite->GetBounds();
    const Vector3f minimum = bounds.GetCenter() - bounds.GetExtent();
    // The bounds are relative to the sprite's own origin, so the negated minimum is the distance
    // from the lower left corner to it. Bounds from -0.5 to 1.5 with a width of 2 give a pivot x
    // of 0.25.
    SetPivot(Vector2f(-minimum.x / size.x, -minimum.y / size.y));
}

// The requested mask is ignored and the constructor's listener flag set again, so a caller cannot
// switch off the changes OnTransformChanged depends on.
void RectTransform::SetTransformChangeInterest(uint32_t)
{
    SetChangeListenerFlagInternal(static_cast<uint8_t>(kTransformChangeListenerBit));
}

void RectTransform::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    // Only the removal of this single component is announced to the hierarchy; the driven
    // properties are reapplied in every mode.
    if (mode == kWillDestroySingleComponentDeactivate)
    {
        MessageData data;
        SendMessageToHierarchy(kOnRectTransformRemoved, data);
    }
    SendReapplyDrivenProperties();
}

Rectf RectTransform::GetRect()
{
    // Four zeros double as "not computed yet", so a truly empty rectangle is recomputed on each
    // call. UpdateRect may move the transform, which is why this getter is not const; it sends no
    // dimensions message.
    if (m_Rect.x == 0.0f && m_Rect.y == 0.0f && m_Rect.width == 0.0f && m_Rect.height == 0.0f)
        UpdateRect();
    return m_Rect;
}

// Shared by the five setters. Both components must be within the tolerance to skip the update;
// otherwise the whole value is stored, not just the component that differs.
void RectTransform::StoreIfChanged(Vector2f& field, const Vector2f& value)
{
    if (FloatsNearlyEqual(field.x, value.x) && FloatsNearlyEqual(field.y, value.y))
        return;
    field = value;
    UpdateRectAndNotify();
}

void RectTransform::SetAnchorMin(const Vector2f& value) { StoreIfChanged(m_AnchorMin, value); }
void RectTransform::SetAnchorMax(const Vector2f& value) { StoreIfChanged(m_AnchorMax, value); }
void RectTransform::SetAnchoredPosition(const Vector2f& value) { StoreIfChanged(m_AnchoredPosition, value); }
void RectTransform::SetSizeDelta(const Vector2f& value) { StoreIfChanged(m_SizeDelta, value); }
void RectTransform::SetPivot(const Vector2f& value) { StoreIfChanged(m_Pivot, value); }

Rectf RectTransform::GetRectInParentSpace()
{
    Rectf parent(0.0f, 0.0f, 0.0f, 0.0f);
    if (RectTransform* p = AsRectTransform(GetParent()))
        parent = p->GetRect();
    // The anchors become two points in the parent's rectangle, and the size delta is added to the
    // span between them. For a parent (-50, -50, 100, 100), anchors 0 and 1, a size delta of -20,
    // pivot 0.5 and no offset, x is -50 + 10 = -40 and the width 100 - 20 = 80.
    const Vector2f a0(parent.x + m_AnchorMin.x * parent.width, parent.y + m_AnchorMin.y * parent.height);
    const Vector2f a1(parent.x + m_AnchorMax.x * parent.width, parent.y + m_AnchorMax.y * parent.height);
    return Rectf(a0.x + m_AnchoredPosition.x - m_Pivot.x * m_SizeDelta.x,
                 a0.y + m_AnchoredPosition.y - m_Pivot.y * m_SizeDelta.y, (a1.x - a0.x) + m_SizeDelta.x,
                 (a1.y - a0.y) + m_SizeDelta.y);
}

namespace
{
// Pivot (0, 0) is the rectangle's minimum corner and (1, 1) the opposite one; z is passed through,
// as the layout works in x and y only.
Vector3f PivotIn(const Rectf& r, const Vector2f& pivot, float z)
{
    return Vector3f(pivot.x * r.width + r.x, pivot.y * r.height + r.y, z);
}
} // namespace

Vector3f RectTransform::GetPivotPositionInParent()
{
    return PivotIn(GetRectInParentSpace(), m_Pivot, GetLocalPosition().z);
}

// Does not touch the children or send the dimensions message; callers use the result bits to
// decide on that.
int RectTransform::UpdateRect()
{
    const Rectf r = GetRectInParentSpace();
    const Vector3f p = PivotIn(r, m_Pivot, GetLocalPosition().z);
    int result = 0;
    if (p != GetLocalPosition())
    {
        SetLocalPositionWithoutNotification(p);
        // The layout bit makes OnTransformChanged ignore this move; without it the position just
        // derived would be fed back into the anchored position.
        SendTransformChanged(kPositionChanged | kLayoutPositionChange);
        result |= kLocalPositionUpdated;
    }
    // Taking the pivot point away puts the origin on the pivot: a width of 100 with pivot 0.5
    // starts at x = -50.
    const Rectf local(r.x - p.x, r.y - p.y, r.width, r.height);
    if (local != m_Rect)
    {
        m_Rect = local;
        result |= kRectUpdated;
    }
    return result;
}

void RectTransform::UpdateChildRects(Transform& t)
{
    // Handlers may change the hierarchy: the count is read afresh at each step.
    for (int i = 0; i < t.GetChildrenCount(); ++i)
    {
        RectTransform* child = AsRectTransform(t.ResolveChildAt(size_t(i)));
        // A child's layout depends on its parent's rectangle alone, so an unchanged rectangle ends
        // the walk on that branch, even if the child itself moved. A plain transform ends it too.
        if (!child || (child->UpdateRect() & kRectUpdated) == 0)
            continue;
        UpdateChildRects(*child);
        SendDimensionsChange(*child);
    }
}

void RectTransform::UpdateRectAndNotify()
{
    if ((UpdateRect() & kRectUpdated) == 0)
        return;
    UpdateChildRects(*this);
    SendDimensionsChange(*this);
}

void RectTransform::GetPositionAndRect(Vector3f& worldPosition, Rectf& rect)
{
    worldPosition = GetPosition();
    rect = GetRect();
}

// The fields are written directly instead of through the setters, so the tolerance drops no small
// correction and no dimensions message goes out between the steps.
void RectTransform::KeepRectAfterReparent(const Vector3f& worldPosition, const Rectf& rect)
{
    UpdateRect();
    // Width is anchor span plus size delta, so adding the difference restores the size exactly. If
    // the new parent stretches a recorded width of 100 to 160, the size delta drops by 60.
    m_SizeDelta += Vector2f(rect.width - m_Rect.width, rect.height - m_Rect.height);
    UpdateRect();
    // Measured after the size is settled, when the second UpdateRect has put the transform where
    // the new parent's layout wants it.
    const Vector3f d = worldPosition - GetPosition();
    Transform* parent = GetParent();
    const Matrix4x4f m = (parent ? parent : static_cast<Transform*>(this))->GetWorldToLocalMatrix();
    // Only the rotation part: a translation does not move a difference.
    m_AnchoredPosition.x += m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
    m_AnchoredPosition.y += m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
    if ((UpdateRect() & kRectUpdated) == 0)
        return;
    UpdateChildRects(*this);
    SendDimensionsChange(*this);
}

// Tells three cases apart: a new parent means a new rectangle, a move by the layout or a sibling
// reorder means nothing, and an outside move becomes an anchored position.
void RectTransform::OnTransformChanged(int mask)
{
    if (mask & kParentChanged)
    {
        UpdateRectAndNotify();
        return;
    }
    if ((mask & kPositionChanged) == 0 || (mask & (kLayoutPositionChange | kSiblingOrderChanged)) != 0)
        return;
    const Vector3f p = GetPivotPositionInParent();
    const Vector3f& local = GetLocalPosition();
    // Shifts the anchored position by the gap between the actual position and the one the layout
    // expects. With the pivot expected at x = 10 and a script setting 25, it grows by 15, and the
    // UpdateRect that follows finds the position already right.
    SetAnchoredPosition(m_AnchoredPosition + Vector2f(local.x - p.x, local.y - p.y));
}

void RectTransform::SendReapplyDrivenProperties()
{
    // Loading and deactivation both come through here, so a missing script runtime or managed
    // method quietly ends the call.
    if (!GetMonoManager())
        return;
    ManagedCall call("ZarvoEngine.dll", "ZarvoEngine", "RectTransform", "SendReapplyDrivenProperties");
    if (!call.method)
        return;
    call.arguments.AddObject(Scripting::ScriptingWrapperFor(this));
    call.context = GetInstanceID();
    call.Invoke();
}
