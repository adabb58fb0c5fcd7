#pragma once
// RectTransform: the Transform of user-interface objects. Besides the pose it
// keeps a rectangle placed in the parent's rectangle by two anchors (fractions
// of the parent), an anchored position, a size delta and a pivot:
//
//   rect->SetAnchorMin(Vector2f(0, 0));
//   rect->SetAnchorMax(Vector2f(1, 1));   // stretches over the parent
//   rect->SetSizeDelta(Vector2f(0, 0));
//   Rectf r = rect->GetRect();            // in its own space: the origin is the pivot
//
// The local position always sits on the pivot point; a script that moves the
// local position moves the anchored position instead. A rectangle change is
// pushed down to RectTransform children and announced with
// "OnRectTransformDimensionsChange", deepest first, to every object whose
// rectangle changed.

#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/Scene/Transform/Transform.h"

// The change-mask bit of a position the layout itself wrote (the bit loading uses too).
constexpr int kLayoutPositionChange = kFinishLoadingChange;

class RectTransform : public Transform
{
    REGISTER_DERIVED_CLASS(RectTransform, Transform)
    DECLARE_OBJECT_SERIALIZE()
public:
    // What UpdateRect reports.
    enum UpdateResult
    {
        kLocalPositionUpdated = 1,
        kRectUpdated = 2,
    };

    RectTransform(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();

    void FinishLoading(ObjectLoadMode loadMode) override;
    void Reset() override;
    void ResetForNewInstance() override;
    void SetTransformChangeInterest(uint32_t mask) override;
    void Deactivate(DeactivationMode mode) override;

    // The cached rectangle; computed first when all four values are 0.
    Rectf GetRect();

    const Vector2f& GetAnchorMin() const { return m_AnchorMin; }
    const Vector2f& GetAnchorMax() const { return m_AnchorMax; }
    const Vector2f& GetAnchoredPosition() const { return m_AnchoredPosition; }
    const Vector2f& GetSizeDelta() const { return m_SizeDelta; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    // Values within the float tolerance of the stored ones change nothing.
    void SetAnchorMin(const Vector2f& value);
    void SetAnchorMax(const Vector2f& value);
    void SetAnchoredPosition(const Vector2f& value);
    void SetSizeDelta(const Vector2f& value);
    void SetPivot(const Vector2f& value);

    // The rectangle in the parent's space (a parent without a rectangle counts as an empty one).
    Rectf GetRectInParentSpace();
    // Where the pivot lies in the parent; z is the local position's.
    Vector3f GetPivotPositionInParent();

    // Brings the local position and the cached rectangle in line; UpdateResult bits.
    int UpdateRect();
    // UpdateRect, and on a rectangle change the children's and the message.
    void UpdateRectAndNotify();
    // The RectTransform children of t whose rectangle changed, deepest first.
    static void UpdateChildRects(Transform& t);

    // What a re-parent that keeps the world pose records before the parent changes ...
    void GetPositionAndRect(Vector3f& worldPosition, Rectf& rect);
    // ... and restores after: the size and the world position stay.
    void KeepRectAfterReparent(const Vector3f& worldPosition, const Rectf& rect);

    void OnTransformChanged(int mask);
    // Asks the scripts to apply the values their layout code drives.
    void SendReapplyDrivenProperties();

protected:
    ~RectTransform() override;

private:
    void StoreIfChanged(Vector2f& field, const Vector2f& value);

    Rectf m_Rect;
    Vector2f m_AnchorMin;
    Vector2f m_AnchorMax;
    Vector2f m_AnchoredPosition;
    Vector2f m_SizeDelta;
    Vector2f m_Pivot;
};
