#pragma once
// A controller that plays another controller's state machines with some of
// its clips replaced: "m_Controller" is the base, "m_Clips" the (original,
// override) pairs. Its animation set is built on first request from the
// base's constant and the effective clips, and cleared when the base, a pair
// or a clip changes; its users are told before the set they bound is freed.

#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"
#include "Runtime/Animator/Controller/RuntimeAnimatorController.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"

struct AnimationClipOverride
{
    PPtr<AnimationClip> m_OriginalClip;
    PPtr<AnimationClip> m_OverrideClip;

    static const char* GetTypeString() { return "AnimationClipOverride"; }
    static constexpr bool MightContainPPtr() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 2 * 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_OriginalClip, "m_OriginalClip");
        transfer.Transfer(m_OverrideClip, "m_OverrideClip");
    }
};

class AnimatorOverrideController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorOverrideController, RuntimeAnimatorController)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef dynamic_array<AnimationClipOverride> Overrides;

    AnimatorOverrideController(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass() {}

    void FinishLoading(ObjectLoadMode loadMode) override;

    const ControllerConstant* GetControllerConstant() override;
    const AnimationSetBindings* GetAnimationSetBindings() override;
    // The base's clips, each replaced by its override where that resolves.
    AnimationClipList GetAnimationClips() const override;
    EngineString StringFromID(uint32_t id) const override;
    // The base's clips, each replaced by its stored override (a null or destroyed one too).
    AnimationClipList GetDependentClips() const override;

    void BuildAnimationSet();
    // Tells the users, then frees the set.
    void ClearAnimationSet();
    // The base, a pair or a clip changed: the set goes and the users are told.
    void OnSourcesChanged();

    RuntimeAnimatorController* GetController() const { return m_Controller; }
    PPtr<RuntimeAnimatorController> GetControllerReference() const { return m_Controller; }
    void SetController(PPtr<RuntimeAnimatorController> controller);
    const Overrides& GetOverrides() const { return m_Clips; }

    // The script calls: the base's clips, the override list, and clips by name or by original.
    AnimationClipList GetOriginalClips() const;
    AnimationClipList GetOverrideClips() const { return GetDependentClips(); }
    AnimationClip* GetClipByName(const char* name, bool effective) const;
    AnimationClip* GetClip(const AnimationClip* original, bool effective) const;
    void SetClipByName(const char* name, AnimationClip* clip);
    void SetClip(const AnimationClip* original, AnimationClip* clip);

protected:
    ~AnimatorOverrideController() override;

private:
    // The first base clip of the name; null when none resolves.
    AnimationClip* FindOriginal(const char* name) const;
    void LinkToController();

    PPtr<RuntimeAnimatorController> m_Controller;
    Overrides m_Clips;
    AnimationSetBindings* m_AnimationSet = nullptr;
    LabelledHeapAllocator m_Allocator;
    UserList m_ControllerUser;
    bool m_Notifying = false;
};
