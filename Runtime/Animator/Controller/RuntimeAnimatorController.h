#pragma once
// What an Animator plays: anything that hands out a controller constant, its
// animation set bindings, a clip list and the texts of its name IDs. The
// authored AnimatorController and the AnimatorOverrideController that swaps
// some of a controller's clips implement it.
//
// Users (animators, override controllers) link their controller user list
// into GetUserList(); they are told "OnDidModifyAnimatorController" whenever
// what they bound may have changed and before the controller goes. The
// controller links itself into the user list of every clip it plays, so a
// modified clip tells it ("OnDidModifyMotion").

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/CoreServices/Containers/UserList.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <vector>

struct AnimationSetBindings;
struct ControllerConstant;

typedef std::vector<PPtr<AnimationClip>> AnimationClipList;

class RuntimeAnimatorController : public NamedObject
{
    REGISTER_DERIVED_CLASS(RuntimeAnimatorController, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    RuntimeAnimatorController(MemoryLabel label, ObjectCreationMode mode);

    // Null without a constant.
    virtual const ControllerConstant* GetControllerConstant() = 0;
    // Null before they are built (or without a constant).
    virtual const AnimationSetBindings* GetAnimationSetBindings() = 0;
    // The clips the animation set's slots follow, in order.
    virtual AnimationClipList GetAnimationClips() const = 0;
    // One entry of GetAnimationClips, without copying the list where the
    // controller keeps it; null for a slot out of range or a clip that is gone.
    virtual AnimationClip* GetAnimationClipInSlot(size_t slot) const
    {
        const AnimationClipList clips = GetAnimationClips();
        return slot < clips.size() ? static_cast<AnimationClip*>(clips[slot]) : nullptr;
    }
    // The text behind a name ID; empty for an ID the controller does not hold.
    virtual EngineString StringFromID(uint32_t id) const = 0;
    // Links the controller two-way with the user list of every clip it plays.
    virtual void RebuildClipDependencies();
    virtual AnimationClipList GetDependentClips() const = 0;

    // Sends "OnDidModifyAnimatorController" to every user.
    void NotifyUsers();
    UserList& GetUserList() { return m_Users; }
    const UserList& GetDependencyList() const { return m_Dependencies; }

    // The sources the animation set reads of a clip list (empty for a clip that does not resolve).
    static std::vector<struct AnimationSetClipSource> ResolveClipSources(const AnimationClipList& clips);

protected:
    ~RuntimeAnimatorController() override;

    UserList m_Users;
    UserList m_Dependencies;
};
