/*
 * Links a controller to the clips it depends on and to the users that bound it, and turns a clip
 * list into the sources an animation set reads. Derived classes supply the clips through
 * GetDependentClips. Messages to users travel through m_Users, while m_Dependencies holds the
 * links to clips.
 */
#include "Runtime/Animator/Controller/RuntimeAnimatorController.h"

#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

IMPLEMENT_CLASS(RuntimeAnimatorController)

RuntimeAnimatorController::RuntimeAnimatorController(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Users(this), m_Dependencies(this)
{
}

RuntimeAnimatorController::~RuntimeAnimatorController()
{
    // Must come before m_Users is cleared, or the message would reach nobody.
    NotifyUsers();
    m_Dependencies.Clear();
    m_Users.Clear();
}

void RuntimeAnimatorController::RebuildClipDependencies()
{
    const AnimationClipList clips = GetDependentClips();
    // Dropping the old links first keeps clips that have left the list from still notifying this
    // controller.
    m_Dependencies.Clear();
    for (const PPtr<AnimationClip>& reference : clips)
        if (AnimationClip* clip = reference)
            clip->AddObjectUser(m_Dependencies);
}

void RuntimeAnimatorController::NotifyUsers()
{
    MessageData data;
    m_Users.SendMessage(kOnDidModifyAnimatorController, data);
}

std::vector<AnimationSetClipSource> RuntimeAnimatorController::ResolveClipSources(const AnimationClipList& clips)
{
    std::vector<AnimationSetClipSource> sources(clips.size());
    for (size_t i = 0; i < clips.size(); ++i)
    {
        // A skipped clip keeps its default entry, so source i always belongs to clip i: three
        // clips with the second unresolved still give three sources.
        AnimationClip* clip = clips[i];
        if (clip == nullptr || clip->GetMuscleClip() == nullptr)
            continue;
        AnimationClipBindingConstant& bindings = clip->GetBindingConstant();
        // These pointers borrow the clip's own data, so the sources must not outlive it.
        sources[i].m_MuscleClip = clip->GetMuscleClip();
        sources[i].m_Bindings = bindings.genericBindings.data();
        sources[i].m_BindingCount = static_cast<uint32_t>(bindings.genericBindings.size());
        sources[i].m_PPtrCurveCount = static_cast<uint32_t>(bindings.pptrCurveMapping.size());
    }
    return sources;
}

template <class TransferFunction>
void RuntimeAnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
IMPLEMENT_OBJECT_SERIALIZE(RuntimeAnimatorController)
