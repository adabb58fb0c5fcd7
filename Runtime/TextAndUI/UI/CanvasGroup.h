#pragma once
// CanvasGroup: fades and gates a whole sub-tree of user-interface elements.
// Its alpha multiplies into every element below it, unless a group further
// down ignores the groups above it. Interactable and blocks-raycasts are kept
// for the scripts' event handling. Whatever may change the combined alpha is
// announced to the sub-tree as "OnCanvasGroupChanged".
//
//   float a = GroupAlpha(element, canvasTransform, 1.0f);  // the groups between them

#include "Runtime/Mono/Behaviours/Behaviour.h"

class Canvas;
class Transform;

class CanvasGroup : public Behaviour
{
    REGISTER_DERIVED_CLASS(CanvasGroup, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    CanvasGroup(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;
    // Brings the alpha into 0..1 (the setter keeps what it is given).
    void CheckConsistency() override;
    void AddToManager() override { NotifyGroupChanged(); }
    void RemoveFromManager() override { NotifyGroupChanged(); }

    float GetAlpha() const { return m_Alpha; }
    bool GetInteractable() const { return m_Interactable; }
    bool GetBlocksRaycasts() const { return m_BlocksRaycasts; }
    bool GetIgnoreParentGroups() const { return m_IgnoreParentGroups; }
    void SetAlpha(float alpha);
    void SetInteractable(bool value);
    void SetBlocksRaycasts(bool value);
    void SetIgnoreParentGroups(bool value);

    // "OnCanvasGroupChanged" to the game object and every descendant, while it is active.
    void NotifyGroupChanged();

protected:
    ~CanvasGroup() override;

private:
    float m_Alpha;
    bool m_Interactable;
    bool m_BlocksRaycasts;
    bool m_IgnoreParentGroups;
};

// The product of the enabled groups from start up to (not including) stop,
// times inherited; a group that ignores its parents ends the walk without it.
float GroupAlpha(Transform* start, Transform* stop, float inherited);
