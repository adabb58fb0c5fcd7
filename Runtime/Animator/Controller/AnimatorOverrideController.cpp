/*
 * Plays a base controller's constant with substituted clips, keeping its own animation set as a
 * cache. GetAnimationSetBindings fills the cache on demand from the base's constant and the
 * effective clips, and OnSourcesChanged empties it whenever a source changes, so the next request
 * builds afresh. The constant and the names are asked of the base on each call and not kept here.
 * The link in the base's user list has to follow m_Controller, which is why both are changed
 * together.
 */
#include "Runtime/Animator/Controller/AnimatorOverrideController.h"

#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <cstring>

IMPLEMENT_CLASS_HAS_INIT(AnimatorOverrideController)

AnimatorOverrideController::AnimatorOverrideController(MemoryLabel label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_Clips(kMemDynamicArray), m_Allocator(label), m_ControllerUser(this)
{
}

AnimatorOverrideController::~AnimatorOverrideController()
{
    // Runs in the destructor body because m_Allocator, which owns the set's memory, is destroyed
    // only after the body ends.
    ClearAnimationSet();
    m_ControllerUser.Clear();
}

void AnimatorOverrideController::InitializeClass()
{
    // Both messages share one handler: a changed base and a changed clip make the set equally out
    // of date.
    const MessageHandler clear = [](Object* receiver, int, MessageData&) {
        static_cast<AnimatorOverrideController*>(receiver)->OnSourcesChanged();
    };
    RegisterMessageCallback(ClassID(AnimatorOverrideController), kOnDidModifyAnimatorController, clear, 0);
    RegisterMessageCallback(ClassID(AnimatorOverrideController), kOnDidModifyMotion, clear, 0);
}

void AnimatorOverrideController::LinkToController()
{
    // Leaves the old list before joining a new one, so repeated calls keep a single link. Without
    // a base the user stays unlinked.
    m_ControllerUser.Clear();
    if (RuntimeAnimatorController* base = m_Controller)
        base->GetUserList().AddUser(m_ControllerUser);
}

void AnimatorOverrideController::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    LinkToController();
    NotifyUsers();
}

const ControllerConstant* AnimatorOverrideController::GetControllerConstant()
{
    RuntimeAnimatorController* base = m_Controller;
    return base ? base->GetControllerConstant() : nullptr;
}

const AnimationSetBindings* AnimatorOverrideController::GetAnimationSetBindings()
{
    // A build that yields nothing leaves the pointer null, so every later request tries again
    // until a base with a constant is there.
    if (m_AnimationSet == nullptr)
        BuildAnimationSet();
    return m_AnimationSet;
}

// Keeps the size and order of the base's list and swaps entries in place. With base clips A, B, C
// and the pairs (A, X) and (B, null) the result is X, B, C.
AnimationClipList AnimatorOverrideController::GetAnimationClips() const
{
    AnimationClipList clips = GetOriginalClips();
    for (PPtr<AnimationClip>& clip : clips)
        for (const AnimationClipOverride& entry : m_Clips)
            if (entry.m_OriginalClip == clip)
            {
                if (static_cast<AnimationClip*>(entry.m_OverrideClip) != nullptr)
                    clip = entry.m_OverrideClip;
                // The first pair for a clip decides. Stopping here also prevents chains: with (A,
                // B) and (B, C), going on would match the new B and turn A into C.
                break;
            }
    return clips;
}

AnimationClipList AnimatorOverrideController::GetDependentClips() const
{
    AnimationClipList clips = GetOriginalClips();
    for (PPtr<AnimationClip>& clip : clips)
        for (const AnimationClipOverride& entry : m_Clips)
            if (entry.m_OriginalClip == clip)
            {
                // Taken over without testing whether it resolves. For clips A, B, C and the pairs
                // (A, X) and (B, null) this gives X, null, C, where GetAnimationClips keeps B.
                clip = entry.m_OverrideClip;
                break;
            }
    return clips;
}

EngineString AnimatorOverrideController::StringFromID(uint32_t id) const
{
    RuntimeAnimatorController* base = m_Controller;
    return base ? base->StringFromID(id) : EngineString();
}

AnimationClipList AnimatorOverrideController::GetOriginalClips() const
{
    RuntimeAnimatorController* base = m_Controller;
    return base ? base->GetAnimationClips() : AnimationClipList();
}

void AnimatorOverrideController::BuildAnimationSet()
{
    // A direct call may find a set in place; clearing it first frees it and tells its users before
    // the pointer is overwritten.
    ClearAnimationSet();
    RuntimeAnimatorController* base = m_Controller;
    const ControllerConstant* constant = base ? base->GetControllerConstant() : nullptr;
    // Without a base nothing plays; the pairs stay for the base to come (emptying them would lose them).
    if (constant == nullptr)
        return;
    RebuildClipDependencies();
    const AnimationClipList clips = GetAnimationClips();
    const std::vector<AnimationSetClipSource> sources = ResolveClipSources(clips);
    m_AnimationSet =
        CreateAnimationSetBindings(constant, sources.data(), static_cast<uint32_t>(sources.size()), m_Allocator);
}

void AnimatorOverrideController::ClearAnimationSet()
{
    if (m_AnimationSet == nullptr)
        return;
    // Animators bound to the set let go of it before it is freed.
    AnimationSetBindings* set = m_AnimationSet;
    // Nulled before the users are told: one that asks for the bindings during the notification
    // cannot get the set about to be freed, and a nested call returns at once instead of freeing
    // it twice.
    m_AnimationSet = nullptr;
    NotifyUsers();
    DestroyAnimationSetBindings(set, m_Allocator);
}

void AnimatorOverrideController::OnSourcesChanged()
{
    // Override controllers may name each other as base: a change goes round a cycle once.
    if (m_Notifying)
        return;
    m_Notifying = true;
    // Users are told once, before the set goes; users without a set of ours
    // (override controllers over this one) hear of it too.
    const bool hadSet = m_AnimationSet != nullptr;
    // Notifies by itself when there was a set, hence the flag taken beforehand; testing the
    // pointer afterwards could not tell the two cases apart.
    ClearAnimationSet();
    if (!hadSet)
        NotifyUsers();
    m_Notifying = false;
}

void AnimatorOverrideController::SetController(PPtr<RuntimeAnimatorController> controller)
{
    if (controller == m_Controller)
        return;
    m_ControllerUser.Clear();
    m_Controller = controller;
    LinkToController();
    // Comes last, so users that react already see the new base and its link.
    OnSourcesChanged();
}

AnimationClip* AnimatorOverrideController::FindOriginal(const char* name) const
{
    // The returned list is a temporary that the loop keeps alive to its end. Names are compared
    // exactly, including case.
    for (const PPtr<AnimationClip>& reference : GetOriginalClips())
    {
        AnimationClip* clip = reference;
        if (clip != nullptr && std::strcmp(clip->GetName(), name) == 0)
            return clip;
    }
    return nullptr;
}

// For a pair (A, X) both modes return X. For (A, null) the effective mode returns A and the other
// null. A base clip without a pair gives null in either mode.
AnimationClip* AnimatorOverrideController::GetClipByName(const char* name, bool effective) const
{
    AnimationClip* original = FindOriginal(name);
    if (original == nullptr)
        return nullptr;
    for (const AnimationClipOverride& entry : m_Clips)
        if (static_cast<AnimationClip*>(entry.m_OriginalClip) == original)
        {
            AnimationClip* replacement = entry.m_OverrideClip;
            return effective && replacement == nullptr ? original : replacement;
        }
    return nullptr;
}

// The original only supplies its name; the lookup then runs over the base's clips.
AnimationClip* AnimatorOverrideController::GetClip(const AnimationClip* original, bool effective) const
{
    return original ? GetClipByName(original->GetName(), effective) : nullptr;
}

// A name the base does not have changes nothing and notifies nobody. A null clip is stored as a
// null override, so the pair remains and the original plays. An existing pair is updated in place,
// which keeps one pair per original on this path.
void AnimatorOverrideController::SetClipByName(const char* name, AnimationClip* clip)
{
    AnimationClip* original = FindOriginal(name);
    if (original == nullptr)
        return;
    bool found = false;
    for (AnimationClipOverride& entry : m_Clips)
        if (static_cast<AnimationClip*>(entry.m_OriginalClip) == original)
        {
            entry.m_OverrideClip = clip;
            found = true;
            break;
        }
    if (!found)
        m_Clips.push_back(AnimationClipOverride{PPtr<AnimationClip>(original), PPtr<AnimationClip>(clip)});
    OnSourcesChanged();
}

void AnimatorOverrideController::SetClip(const AnimationClip* original, AnimationClip* clip)
{
    if (original != nullptr)
        SetClipByName(original->GetName(), clip);
}

template <class TransferFunction>
void AnimatorOverrideController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_Clips, "m_Clips");
}
IMPLEMENT_OBJECT_SERIALIZE(AnimatorOverrideController)
