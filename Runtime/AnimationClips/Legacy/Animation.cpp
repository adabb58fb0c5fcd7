/*
 * Plays legacy clips on a game object by holding one state per clip, plus clones for queued plays,
 * and blending them. States are built from the clip list when first needed; play, fade and queue
 * calls then change their weights and flags. An update pass evens out synced layers, advances each
 * enabled state, starts queued plays that are due and blends the result. Whether the component is
 * updated depends on its node being in one of the updater's lists, which follows from its enabled,
 * active and visible condition. During a pass, states to be removed are marked and deleted later,
 * and needed rebinding or sorting collects in m_DirtyMask.
 */
#include "Runtime/AnimationClips/Legacy/Animation.h"

#include "Runtime/AnimationClips/Generic/AnimationBindingRegistry.h"
#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Clip/ClipCutting.h"
#include "Runtime/AnimationClips/Legacy/LegacyAnimationUpdater.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <limits>
#include <tuple>

IMPLEMENT_CLASS_HAS_INIT(Animation)
IMPLEMENT_OBJECT_SERIALIZE(Animation)

namespace
{
// Gives 0 without a time manager, so states can be built even then.
double CurrentAnimationTime()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetCurTime() : 0.0;
}

// Blending skips states at or below this weight.
constexpr float kSampledWeight = 0.0001f;
} // namespace

// Visibility starts out false: in play, a culled component stays off the updater's lists until one
// of its renderers is found visible.
Animation::Animation(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_WrapMode(0), m_PlayAutomatically(true), m_AnimatePhysics(false), m_Visible(false),
      m_CullingType(0), m_ActiveStates(), m_ActiveStateCount(0), m_DirtyMask(0), m_ManagerNode(this)
{
}

Animation::~Animation()
{
    // The renderers hold this component as callback data, so they must let go of it before it is
    // destroyed.
    ClearContainedRenderers();
    ReleaseAnimationStates();
    m_ManagerNode.RemoveFromList();
}

// Sets up what all Animation components share. The renames let data stored under the older field
// names load into the present ones; m_AnimateOnlyIfVisible is the name Transfer reads for version
// 2.
void Animation::InitializeClass()
{
    SetClipChangedCallback(AnimationState::OnClipChanged);
    LegacyAnimationUpdater::Create();
    CreateLegacyCurveBinder();
    CreateAnimationBindingRegistry();
    RegisterFieldRename("Animation", "m_PlayFixedFrameRate", "m_AnimatePhysics");
    RegisterFieldRename("Animation", "m_AnimateIfVisible", "m_AnimateOnlyIfVisible");
}

void Animation::CleanupClass()
{
    // Cleared first, so a clip change during the teardown no longer reaches the states.
    SetClipChangedCallback(nullptr);
    LegacyAnimationUpdater::Destroy();
    DestroyLegacyCurveBinder();
    DestroyAnimationBindingRegistry();
}

// Puts four settings back to the constructor's values; clip references and states already built
// are not touched here.
void Animation::Reset()
{
    Super::Reset();
    m_WrapMode = 0;
    m_PlayAutomatically = true;
    m_AnimatePhysics = false;
    m_CullingType = 0;
}

template <class TransferFunction>
void Animation::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The order of the transfers is the order of the stored data, so moving one changes the
    // format.
    transfer.SetVersion(3);
    transfer.Transfer(m_Animation, "m_Animation", kMetaFlagClassBit11);
    transfer.Transfer(m_Animations, "m_Animations", kMetaFlagClassBit11);
    transfer.Transfer(m_WrapMode, "m_WrapMode");
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        // Before the culling type there was only a visibility flag.
        if (transfer.IsOldVersion(2))
        {
            // Read into a local and translated: a set flag becomes culling type 1, a clear one 0.
            bool animateOnlyIfVisible = false;
            transfer.Transfer(animateOnlyIfVisible, "m_AnimateOnlyIfVisible");
            m_CullingType = animateOnlyIfVisible ? 1 : 0;
        }
    }
    transfer.Transfer(m_PlayAutomatically, "m_PlayAutomatically", kMetaFlagClassBit11);
    transfer.Transfer(m_AnimatePhysics, "m_AnimatePhysics");
    // The two bools take one byte each; the padding puts the culling type back on an aligned
    // position.
    transfer.Align();
    transfer.Transfer(m_CullingType, "m_CullingType");
    // Both visibility kinds of older data cull the same way.
    if constexpr (TransferFunction::IsReading())
        if (m_CullingType == 2 || m_CullingType == 3)
            m_CullingType = 1;
}

// ---- States

void Animation::BuildAnimationStates()
{
    // Does nothing once a state exists, so AddClip and RemoveClip have to keep states and clips in
    // step themselves. If all clips are missing or not legacy, the list stays empty and the next
    // call tries again.
    if (!m_States.empty() || m_Animations.empty())
        return;
    const double now = CurrentAnimationTime();
    for (const PPtr<AnimationClip>& reference : m_Animations)
    {
        AnimationClip* clip = GetClipIfLegacy(reference);
        if (!clip)
            continue;
        auto* state = new AnimationState();
        m_States.push_back(state);
        // The clip's own wrap mode wins, and 0 means it has none: with a component mode of 2, a
        // clip with 0 gets 2 and a clip with 1 keeps 1.
        state->Init(clip->GetName(), clip, now, clip->GetWrapMode() != 0 ? clip->GetWrapMode() : m_WrapMode, false);
    }
    // Has to wait for the states: collecting renderers ends in AddToManager, which in play refuses
    // a component without any.
    if (m_CullingType == 1)
        RecollectRenderers();
    m_DirtyMask |= kRebindCurves;
    // Earlier attempts in play failed for lack of states. If the renderers above already listed
    // the node, it is merely taken out and put in again.
    AddToManager();
}

// Deletes every state along with the queue, whose entries point at states.
void Animation::ReleaseAnimationStates()
{
    States states;
    // The member is emptied before the first delete, so code reached from a state's destructor
    // does not find deleted states in it.
    states.swap(m_States);
    m_Queue.clear();
    m_ActiveStateCount = 0;
    for (AnimationState* state : states)
        delete state;
}

// The index must be valid. List slot, queue entries and active states may all point at the state,
// so each lets go before the delete.
void Animation::DeleteState(size_t index)
{
    AnimationState* state = m_States[index];
    m_States.erase(m_States.begin() + static_cast<std::ptrdiff_t>(index));
    // A queued play of a state that is gone is never started.
    m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                                 [state](const QueuedPlay& play) { return play.state == state; }),
                  m_Queue.end());
    // The active states may include this one, so the whole set is dropped.
    m_ActiveStateCount = 0;
    delete state;
}

// Outside a pass the state is deleted at once. During a pass, RunStatesAndQueue holds pointers to
// states, possibly to this one, so it is stopped and marked instead and goes later.
void Animation::DeleteOrMarkState(size_t index)
{
    if (m_PassDepth == 0)
    {
        DeleteState(index);
        return;
    }
    AnimationState* state = m_States[index];
    state->Stop();
    state->SetFlag(AnimationState::kMarkedForDestruction, true);
    // The queue lets go right away; otherwise ProcessQueue could start the marked state later in
    // the same pass.
    m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                                 [state](const QueuedPlay& play) { return play.state == state; }),
                  m_Queue.end());
}

// Picks up states that were marked after the pass had gone by them.
void Animation::DeleteMarkedStates()
{
    // Counts down because an erase shifts the entries behind it, which have been visited already.
    for (size_t i = m_States.size(); i-- > 0;)
        if (m_States[i]->HasFlag(AnimationState::kMarkedForDestruction))
        {
            DeleteState(i);
            m_DirtyMask |= kResortStates;
        }
}

// Filter for clips used by this component: null stays null in silence, while a clip that is not
// legacy is refused with a warning.
AnimationClip* Animation::GetClipIfLegacy(AnimationClip* clip)
{
    if (!clip)
        return nullptr;
    if (clip->GetAnimationType() == AnimationClip::kLegacy)
        return clip;
    WarningStringObject(Format("The AnimationClip '%s' used by the Animation component '%s' must be marked as Legacy.",
                               clip->GetName(), GetName()),
                        clip->GetInstanceID());
    return nullptr;
}

int Animation::GetStateCount()
{
    BuildAnimationStates();
    return static_cast<int>(m_States.size());
}

// Any index out of range, negative ones included, gives null.
AnimationState* Animation::GetStateAtIndex(int index)
{
    BuildAnimationStates();
    return index >= 0 && index < static_cast<int>(m_States.size()) ? m_States[static_cast<size_t>(index)] : nullptr;
}

AnimationState* Animation::GetState(const EngineString& name)
{
    // Queued clones carry a suffix in their name, so asking for "walk" finds the original and not
    // "walk - Queued Clone".
    BuildAnimationStates();
    // A state marked during a pass is already gone for everyone but the pass.
    for (AnimationState* state : m_States)
        if (state->GetName() == name && !state->HasFlag(AnimationState::kMarkedForDestruction))
            return state;
    return nullptr;
}

// Compares pointers alone and does not look into the state passed in.
bool Animation::HasState(const AnimationState* state) const
{
    return std::find(m_States.begin(), m_States.end(), state) != m_States.end();
}

// ---- Loading and culling

void Animation::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Dropped in any case, so that callbacks do not stay on renderers that are no longer of
    // interest.
    ClearContainedRenderers();
    // Without states this is left to BuildAnimationStates, which collects the renderers once it
    // has made some.
    if (m_CullingType == 1 && !m_States.empty())
        RecollectRenderers();
    GameObject* gameObject = GetGameObjectPtr();
    // Playing by itself takes all of this together: the setting, a load that brings the object to
    // life, an active game object and a playing application.
    if (m_PlayAutomatically && (loadMode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad |
                                            kActivateAwakeFromLoad)) != 0 &&
        gameObject && gameObject->IsActiveInHierarchy() && IsApplicationPlaying())
        PlayDefaultAnimation(kStopAll);
}

// Undoes what the old type set up before storing the new one. Types 2 and 3 are folded into 1, as
// on loading.
void Animation::SetCullingType(int type)
{
    if (type == 2 || type == 3)
        type = 1;
    // Leaving type 1 removes the renderer callbacks. Leaving type 0 takes the node off its list,
    // since listing will depend on visibility from then on.
    if (m_CullingType == 1)
        ClearContainedRenderers();
    else if (m_CullingType == 0)
        RemoveFromManager();
    m_CullingType = type;
    if (type == 1)
    {
        // Ends in SetVisible, which in play lists the node again if a renderer is visible. Without
        // states, BuildAnimationStates does this later.
        if (!m_States.empty())
            RecollectRenderers();
    }
    else if (type == 0 && !m_ManagerNode.IsInList())
        AddToManager();
}

void Animation::RecollectRenderers()
{
    // Without this, renderers found again would get the callback twice.
    ClearContainedRenderers();
    GameObject* gameObject = GetGameObjectPtr();
    if (Transform* transform = gameObject ? gameObject->QueryComponent<Transform>() : nullptr)
        CollectContainedRenderers(*transform);
    // Works from the fresh list; when that is empty, the component counts as not visible.
    CheckRendererVisibleState();
}

// Stores the flag and, in play, works out anew whether the component belongs in an updater list.
void Animation::SetVisible(bool visible)
{
    m_Visible = visible;
    if (!IsApplicationPlaying())
        return;
    // AddToManager takes the node out before it may put it back, so the earlier condition is kept
    // to tell a new entry from a mere relisting. A new entry is updated at once, without waiting
    // for the next regular update.
    const bool wasListed = m_ManagerNode.IsInList();
    AddToManager();
    if (m_ManagerNode.IsInList() && !wasListed)
        UpdateAnimationFromManager(CurrentAnimationTime());
}

void Animation::CheckRendererVisibleState()
{
    const bool visible = std::any_of(m_ContainedRenderers.begin(), m_ContainedRenderers.end(),
                                     [](const Renderer* renderer) { return renderer->IsVisibleInScene(); });
    SetVisible(visible);
}

// Goes through the whole hierarchy below the transform, taking at most one renderer from each game
// object.
void Animation::CollectContainedRenderers(Transform& transform)
{
    GameObject* gameObject = transform.GetGameObjectPtr();
    if (auto* renderer = gameObject ? static_cast<Renderer*>(gameObject->FindComponentDerivedFrom(ClassID(Renderer)))
                                    : nullptr)
    {
        m_ContainedRenderers.push_back(renderer);
        // Paired with the removal in ClearContainedRenderers, which must pass the same function
        // and the same pointer.
        renderer->AddEventCallback(OnRendererEvent, this);
    }
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            CollectContainedRenderers(*child);
}

void Animation::ClearContainedRenderers()
{
    // The pointers are still good here, because a renderer about to be destroyed is taken off the
    // list by its own event.
    for (Renderer* renderer : m_ContainedRenderers)
        renderer->RemoveEventCallback(OnRendererEvent, this);
    m_ContainedRenderers.clear();
}

void Animation::RemoveContainedRenderer(Renderer* renderer)
{
    // Order does not matter, so the last entry fills the gap: taking A out of A, B, C leaves C, B.
    // A renderer that is not listed is ignored.
    auto found = std::find(m_ContainedRenderers.begin(), m_ContainedRenderers.end(), renderer);
    if (found == m_ContainedRenderers.end())
        return;
    *found = m_ContainedRenderers.back();
    m_ContainedRenderers.pop_back();
}

// Static, as a callback needs; the component comes back through userData.
void Animation::OnRendererEvent(void* userData, Object* sender, int eventKind)
{
    auto* animation = static_cast<Animation*>(userData);
    switch (eventKind)
    {
        case 0:
            // One visible renderer is enough, so no scan of the others is needed.
            animation->SetVisible(true);
            break;
        case 1:
            // Another renderer may still be visible, so the whole list decides.
            animation->CheckRendererVisibleState();
            break;
        case kWillDestroyEvent:
            // Must come before the check, which would otherwise ask the dying renderer whether it
            // is visible.
            animation->RemoveContainedRenderer(static_cast<Renderer*>(static_cast<Component*>(sender)));
            animation->CheckRendererVisibleState();
            break;
        default:
            break;
    }
}

// ---- Managers

void Animation::AddToManager()
{
    // Taking the node out first makes this a fresh decision on each call, with the node in one
    // list at most. Every early return below leaves it in none.
    m_ManagerNode.RemoveFromList();
    LegacyAnimationUpdater* updater = GetLegacyAnimationUpdater();
    if (!updater)
        return;
    GameObject* gameObject = GetGameObjectPtr();
    const bool active = gameObject && gameObject->IsActiveInHierarchy();
    // In play, the enabled flag, culling, activity and states all count. Outside play, an active
    // game object is enough, and the frame list is used whatever the physics setting is.
    if (IsApplicationPlaying())
    {
        if (!GetEnabled() || (m_CullingType != 0 && !m_Visible))
            return;
        if (active && !m_States.empty())
            (m_AnimatePhysics ? updater->GetFixedList() : updater->GetFrameList()).push_back(m_ManagerNode);
    }
    else if (active)
        updater->GetFrameList().push_back(m_ManagerNode);
}

void Animation::RemoveFromManager()
{
    m_ManagerNode.RemoveFromList();
}

// Moves a listed node to the other list. A node that is not listed needs no move, since
// AddToManager reads the setting when it lists it.
void Animation::SetAnimatePhysics(bool animatePhysics)
{
    m_AnimatePhysics = animatePhysics;
    LegacyAnimationUpdater* updater = GetLegacyAnimationUpdater();
    if (!m_ManagerNode.IsInList() || !updater)
        return;
    m_ManagerNode.RemoveFromList();
    (animatePhysics ? updater->GetFixedList() : updater->GetFrameList()).push_back(m_ManagerNode);
}

void Animation::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    // This mode leaves playback and bound curves as they are.
    if (mode == 1)
        return;
    Stop();
    if (!m_BoundCurves.empty())
    {
        // A blend that deactivates its own game object (an animated active
        // flag) still walks the records: they go at the next blend instead.
        if (!m_Blending)
            ClearBoundCurves();
        // Set whether or not the records went just now, so the curves are bound anew after the
        // deactivation.
        m_DirtyMask |= kRebindCurves;
    }
}

// ---- Playback

void Animation::LogStateNotFound(const EngineString& name) const
{
    ErrorStringObject(Format("The animation state %s could not be played because it couldn't be found!\nPlease attach "
                             "an animation clip with the name '%s' or call this function only for existing animations.",
                             name.c_str(), name.c_str()),
                      GetInstanceID());
}

void Animation::LogStateNotAttached(const AnimationState& state) const
{
    ErrorStringObject(Format("The animation state %s could not be played because it is not attached to the animation "
                             "component!\nYou have to provide an animation state that is attached to the same "
                             "animation component.",
                             state.GetName().c_str()),
                      GetInstanceID());
}

// Modes other than kQueuePlay switch at once, as a fade of length 0. The result is true in every
// case, even for an unknown name, which is logged as an error.
bool Animation::Play(const EngineString& name, int mode)
{
    if (mode != kQueuePlay)
        CrossFadeNamed(name, 0, mode);
    else if (AnimationState* state = GetState(name))
        QueueCrossFade(*state, 0, 0, kStopSameLayer);
    else
        LogStateNotFound(name);
    return true;
}

void Animation::CrossFadeNamed(const EngineString& name, float fadeLength, int mode)
{
    if (AnimationState* state = GetState(name))
        CrossFade(*state, fadeLength, mode, true);
    else
        LogStateNotFound(name);
}

// Brings the played state to weight 1 and the others in reach to 0. The reach is the played
// state's layer, or all layers when mode has the kStopAll bit.
void Animation::CrossFade(AnimationState& played, float fadeLength, int mode, bool clearQueue)
{
    const bool allLayers = (mode & kStopAll) != 0;
    const int layer = played.GetLayer();
    bool found = false;
    for (AnimationState* state : m_States)
    {
        if (!allLayers && state->GetLayer() != layer)
            continue;
        if (state == &played)
        {
            state->SetEnabled(true);
            // Fades of 0.001 or less count as none: 0.3 sets a target to move towards, 0 sets the
            // weight right now.
            if (fadeLength > 0.001f)
                state->SetWeightTarget(1, fadeLength, false);
            else
                state->SetWeightTargetImmediate(1, false);
            state->SetFadeOutLength(fadeLength);
            found = true;
        }
        else if (fadeLength > 0.001f)
            state->SetWeightTarget(0, fadeLength, true);
        else
        {
            // Without a fade, the other states are cut off at once, weight included.
            state->Stop();
            state->SetWeight(0);
        }
    }
    // ProcessQueue passes false here, so starting one queued play does not throw away those behind
    // it.
    if (clearQueue)
    {
        // After an erase the next entry sits at the same index, so i moves on just for entries
        // that stay.
        for (size_t i = 0; i < m_Queue.size();)
        {
            AnimationState* clone = m_Queue[i].state;
            if (allLayers || clone->GetLayer() == layer)
            {
                clone->Stop();
                // Marked and not deleted, because this can run from an event callback in the
                // middle of a pass; a later pass removes the clone.
                clone->SetFlag(AnimationState::kQueuedClone | AnimationState::kMarkedForDestruction, true);
                m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(i));
            }
            else
                ++i;
        }
    }
    // A played state from elsewhere was not met in the loop; the states in reach have been faded
    // or stopped all the same.
    if (!found)
        LogStateNotAttached(played);
}

// Makes a second state for the same clip, so that the original can go on playing while the copy
// waits or fades in. Gives null if the source does not belong to this component.
AnimationState* Animation::CloneAnimationState(AnimationState& source)
{
    BuildAnimationStates();
    if (!HasState(&source))
        return nullptr;
    auto* clone = new AnimationState();
    // The suffix keeps GetState from finding the clone under the original's name.
    clone->Init(source.GetName() + " - Queued Clone", source.GetClip(), CurrentAnimationTime(), source.GetWrapMode(), true);
    // StopNamed and IsPlaying find the clone through this name.
    clone->SetParentName(source.GetName());
    clone->SetLayer(source.GetLayer());
    clone->ShareCurves(source);
    // The clone uses its source's curves, so bits raised while setting it up are dropped and the
    // list is just sorted again.
    clone->ClearDirtyBits();
    m_States.push_back(clone);
    m_DirtyMask |= kResortStates;
    return clone;
}

// Plays a clone and not the state itself. The returned clone belongs to the component and can be
// deleted by a later pass.
AnimationState* Animation::QueueCrossFade(AnimationState& state, float fadeLength, int queueMode, int playMode)
{
    AnimationState* clone = CloneAnimationState(state);
    if (!clone)
    {
        LogStateNotAttached(state);
        return nullptr;
    }
    clone->SetFlag(AnimationState::kQueuedClone, true);
    // A nonzero queue mode starts the clone now and clears the queued plays in reach; 0 leaves it
    // waiting for ProcessQueue.
    if (queueMode != 0)
        CrossFade(*clone, fadeLength, playMode, true);
    else
        m_Queue.push_back(QueuedPlay{playMode, 0, fadeLength, clone});
    return clone;
}

AnimationState* Animation::QueueCrossFadeNamed(const EngineString& name, float fadeLength, int queueMode,
                                               int playMode)
{
    if (AnimationState* state = GetState(name))
        return QueueCrossFade(*state, fadeLength, queueMode, playMode);
    LogStateNotFound(name);
    return nullptr;
}

// Unlike CrossFade, this leaves the other states and the queue alone, so weights add to what is
// already playing.
bool Animation::Blend(AnimationState& state, float weight, float fadeLength)
{
    if (!HasState(&state))
    {
        LogStateNotAttached(state);
        return false;
    }
    state.SetEnabled(true);
    state.SetWeightTarget(weight, fadeLength, false);
    state.SetFadeOutLength(fadeLength);
    return true;
}

void Animation::BlendNamed(const EngineString& name, float weight, float fadeLength)
{
    if (AnimationState* state = GetState(name))
        Blend(*state, weight, fadeLength);
    else
        LogStateNotFound(name);
}

bool Animation::PlayDefaultAnimation(int mode)
{
    AnimationClip* clip = m_Animation;
    if (!clip)
        return false;
    BuildAnimationStates();
    // Compares the clip and not the name. States are built just before, so the default clip is
    // found if it is also in the clip list and legacy.
    auto found = std::find_if(m_States.begin(), m_States.end(),
                              [clip](const AnimationState* state) { return state->GetClip() == clip; });
    if (found == m_States.end())
    {
        LogString("Default clip could not be found in attached animations list.");
        return false;
    }
    if (mode == kQueuePlay)
        QueueCrossFade(**found, 0, 0, kStopSameLayer);
    else
        CrossFade(**found, 0, mode, true);
    return true;
}

void Animation::Stop()
{
    for (AnimationState* state : m_States)
        state->Stop();
    // Queued plays would otherwise start in the next pass, as nothing is left for them to wait
    // for.
    m_Queue.clear();
}

// A clone answers to its parent's name, so stopping "walk" also stops "walk - Queued Clone".
void Animation::StopNamed(const EngineString& name)
{
    for (AnimationState* state : m_States)
        if (state->HasFlag(AnimationState::kClone) ? state->GetParentName() == name : state->GetName() == name)
            state->Stop();
    // Queue entries are made from clones, so the parent's name is enough here.
    m_Queue.erase(std::remove_if(m_Queue.begin(), m_Queue.end(),
                                 [&name](const QueuedPlay& play) { return play.state->GetParentName() == name; }),
                  m_Queue.end());
}

// Sets times alone; enabled flags and weights stay, so a playing state goes on from the start.
void Animation::Rewind()
{
    for (AnimationState* state : m_States)
        state->SetTime(0);
}

void Animation::RewindNamed(const EngineString& name)
{
    // GetState would build the states, which is needless: new ones have nothing to rewind.
    if (m_States.empty())
        return;
    if (AnimationState* state = GetState(name))
        state->SetTime(0);
}

// Blends the states as they stand, without advancing time or touching the queue.
void Animation::Sample()
{
    bool needsSample = false;
    for (AnimationState* state : m_States)
    {
        // Changes made since the last pass have to be in the mask before BlendStates runs, so they
        // are gathered from disabled states too.
        m_DirtyMask |= state->GetDirtyBits();
        state->ClearDirtyBits();
        if (state->GetClip() && state->GetEnabled() && state->GetWeight() > kSampledWeight)
            needsSample = true;
    }
    if (needsSample)
        BlendStates();
}

bool Animation::IsAnyStateEnabled() const
{
    return std::any_of(m_States.begin(), m_States.end(), [](const AnimationState* s) { return s->GetEnabled(); });
}

// Also true while a clone of the named state plays, even if the original is off.
bool Animation::IsPlaying(const EngineString& name)
{
    if (AnimationState* state = GetState(name); state && state->GetEnabled())
        return true;
    return std::any_of(m_States.begin(), m_States.end(), [&name](const AnimationState* s) {
        return s->HasFlag(AnimationState::kClone) && s->GetEnabled() && s->GetParentName() == name;
    });
}

// ---- Clips at run time

void Animation::AddClip(AnimationClip& source, const EngineString& name, int firstFrame, int lastFrame,
                        bool addLoopFrame)
{
    AnimationClip* clip = GetClipIfLegacy(&source);
    if (!clip)
        return;
    // A cut or a new name would alter the source clip, so both work on a copy; otherwise the clip
    // itself is listed.
    const bool cut = addLoopFrame || firstFrame != kDefaultFirstFrame || lastFrame != kDefaultLastFrame;
    if (cut || name != clip->GetName())
    {
        auto* copy = static_cast<AnimationClip*>(
            Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
        if (!copy)
            return;
        copy->Reset();
        CopySerialized(*clip, *copy);
        // Has to follow CopySerialized, which brings the source's name along with its other data.
        copy->SetName(name.c_str());
        if (cut)
        {
            // The full curves came with the copy and must make room for the cut ones.
            copy->ClearCurves();
            const float rate = clip->GetSampleRate();
            // Frames become seconds through the sample rate: frames 15 to 45 at 30 per second cut
            // from 0.5 to 1.5.
            CutAnimationClip(*clip, *copy, static_cast<float>(firstFrame) / rate, static_cast<float>(lastFrame) / rate,
                             addLoopFrame);
            // The cut curves are new: the copy's range and users learn of them.
            copy->NotifyClipChanged();
        }
        clip = copy;
    }

    // A listed clip of the same name is replaced in place, so adding under a name twice does not
    // list it twice. Empty references are passed over.
    auto entry = std::find_if(m_Animations.begin(), m_Animations.end(), [&name](const PPtr<AnimationClip>& reference) {
        AnimationClip* listed = reference;
        return listed && name == listed->GetName();
    });
    if (entry != m_Animations.end())
        *entry = PPtr<AnimationClip>(clip);
    else
        m_Animations.push_back(PPtr<AnimationClip>(clip));

    // States not built yet will take in the new clip when BuildAnimationStates makes them.
    if (m_States.empty())
        return;
    m_DirtyMask |= kRebindCurves;
    // The old state of this name gives way to the new one. A state already marked is on its way
    // out and is skipped.
    for (size_t i = 0; i < m_States.size(); ++i)
        if (m_States[i]->GetName() == name && !m_States[i]->HasFlag(AnimationState::kMarkedForDestruction))
        {
            DeleteOrMarkState(i);
            break;
        }
    auto* state = new AnimationState();
    // May move the list's storage during a pass, which is why RunStatesAndQueue goes by index.
    m_States.push_back(state);
    state->Init(name, clip, CurrentAnimationTime(), clip->GetWrapMode() != 0 ? clip->GetWrapMode() : m_WrapMode, false);
}

// Matches the clip itself, so every listing of it goes, and with it the clones, which play the
// same clip.
void Animation::RemoveClip(AnimationClip& clip)
{
    bool removed = false;
    for (size_t i = m_Animations.size(); i-- > 0;)
        if (static_cast<AnimationClip*>(m_Animations[i]) == &clip)
        {
            m_Animations.erase(m_Animations.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    // A clip that was not listed leaves the states as they are.
    if (!removed)
        return;
    // Runs backwards because outside a pass each hit is erased at once, while during a pass it
    // stays in the list, marked.
    for (size_t i = m_States.size(); i-- > 0;)
        if (m_States[i]->GetClip() == &clip && !m_States[i]->HasFlag(AnimationState::kMarkedForDestruction))
            DeleteOrMarkState(i);
    m_DirtyMask |= kRebindCurves;
}

// Goes by name in both lists: first the clips, then the states called the same.
void Animation::RemoveClipNamed(const EngineString& name)
{
    bool removed = false;
    for (size_t i = m_Animations.size(); i-- > 0;)
    {
        AnimationClip* listed = m_Animations[i];
        if (listed && name == listed->GetName())
        {
            m_Animations.erase(m_Animations.begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
        }
    }
    if (!removed)
        return;
    for (size_t i = m_States.size(); i-- > 0;)
        if (m_States[i]->GetName() == name && !m_States[i]->HasFlag(AnimationState::kMarkedForDestruction))
            DeleteOrMarkState(i);
    m_DirtyMask |= kRebindCurves;
}

// Overrides the mode of each existing state, even where the clip brought its own.
void Animation::SetWrapMode(int mode)
{
    m_WrapMode = mode;
    for (AnimationState* state : m_States)
        state->SetWrapMode(mode);
}

// ---- The update

void Animation::RunUpdatePass(double time)
{
    // A counter and not a flag, since an event callback can lead into another pass. While it is
    // above zero, removed states are just marked; the outermost pass deletes what is left.
    ++m_PassDepth;
    RunStatesAndQueue(time);
    --m_PassDepth;
    if (m_PassDepth == 0)
        DeleteMarkedStates();
}

void Animation::RunStatesAndQueue(double time)
{
    // Runs before the advance, so that the states of a synced layer move on from a common
    // position.
    for (int layer : m_SyncedLayers)
        SyncLayer(layer);

    // States for which AdvanceStateTime returned true in this pass; they take part in one last
    // blend below.
    std::vector<AnimationState*> stopped;
    bool needsSample = false;
    // Goes by index and reads the size again each time, because event callbacks may add or remove
    // states.
    for (size_t i = 0; i < m_States.size();)
    {
        AnimationState* state = m_States[i];
        if (state->GetEnabled() && state->AdvanceStateTime(time, this))
        {
            // The event callbacks of the advance may have taken the state away.
            if (i < m_States.size() && m_States[i] == state &&
                !state->HasFlag(AnimationState::kMarkedForDestruction))
                stopped.push_back(state);
        }
        // A callback may have shortened the list.
        if (i >= m_States.size())
            break;
        // Read again, as the slot may hold another state after the callbacks.
        state = m_States[i];
        if (state->GetClip() && state->GetEnabled() && state->GetWeight() > kSampledWeight)
            needsSample = true;
        m_DirtyMask |= state->GetDirtyBits();
        state->ClearDirtyBits();
        if (state->HasFlag(AnimationState::kMarkedForDestruction))
        {
            // The state is deleted in the next line, so no pointer to it may stay behind for the
            // final sample.
            stopped.erase(std::remove(stopped.begin(), stopped.end(), state), stopped.end());
            DeleteState(i);
            m_DirtyMask |= kResortStates;
            // The next state has moved into this slot, so the index stays.
            continue;
        }
        ++i;
    }

    // Runs after the advance, so the remaining times are current, and before the blend, so a play
    // started now is already part of it.
    ProcessQueue(needsSample);

    if (!stopped.empty())
    {
        // Prepare, blend and restore belong together in this order. BlendStates can reach outside
        // code through an active flag; with the pass depth above zero, RemoveClip marks the states
        // held here and does not delete them.
        for (AnimationState* state : stopped)
            state->PrepareFinalSample();
        BlendStates();
        for (AnimationState* state : stopped)
            state->RestoreAfterFinalSample();
    }
    else if (needsSample)
        BlendStates();
}

// Starts a queued play once what it waits for has no more time left than its fade length, so that
// the fade can end together with the old clip. Both times are kept between entries, with -1 for
// not known.
void Animation::ProcessQueue(bool& needsSample)
{
    float allTime = -1;
    float layerTime = -1;
    int cachedLayer = -1;
    for (size_t i = 0; i < m_Queue.size();)
    {
        // A copy, since the entry is erased before its play starts.
        const QueuedPlay play = m_Queue[i];
        const int layer = play.state->GetLayer();
        bool start;
        if (play.playMode == kStopAll)
        {
            if (allTime < 0)
            {
                std::tie(allTime, layerTime) = GetQueueTimes(layer);
                cachedLayer = layer;
            }
            // With a fade of 0.3, a remaining time of 0.5 keeps waiting and 0.25 starts.
            start = allTime <= play.fadeLength;
        }
        else
        {
            // The layer's time holds for one layer, so an entry on another layer needs a new
            // count.
            if (cachedLayer != layer || layerTime < 0)
            {
                std::tie(allTime, layerTime) = GetQueueTimes(layer);
                cachedLayer = layer;
            }
            start = layerTime <= play.fadeLength;
        }
        if (!start)
        {
            ++i;
            continue;
        }
        m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(i));
        CrossFade(*play.state, play.fadeLength, play.playMode, false);
        // The play just started now counts as running, so the times are taken again. A second
        // queued play on the layer therefore waits for this one and does not start along with it.
        allTime = layerTime = -1;
        needsSample = true;
    }
}

// Gives the longest remaining time among enabled states, over all layers and within the given one.
std::pair<float, float> Animation::GetQueueTimes(int layer) const
{
    constexpr float kForever = std::numeric_limits<float>::infinity();
    // Starting at 0 means that with nothing playing a queued play starts at once, and the result
    // cannot be the caller's -1.
    float all = 0;
    float inLayer = 0;
    for (const AnimationState* state : m_States)
    {
        if (!state->GetEnabled())
            continue;
        const int mode = state->GetWrapMode();
        // States in other wrap modes count as endless, so plays queued behind them wait until they
        // are stopped or disabled.
        if (mode != AnimationState::kWrapDefault && mode != AnimationState::kWrapOnce)
        {
            all = kForever;
            if (state->GetLayer() == layer)
                inLayer = kForever;
            continue;
        }
        // The end of the clip's range less the current time: 2.0 less 1.5 leaves 0.5.
        const float remaining = state->GetClipRange().second - static_cast<float>(state->GetTime());
        all = std::max(all, remaining);
        if (state->GetLayer() == layer)
            inLayer = std::max(inLayer, remaining);
    }
    return {all, inLayer};
}

// Brings a layer's enabled states to one normalised time and speed, averaged by weight. Take
// lengths 2 and 1, weights 0.75 and 0.25, times 1 and 0, speeds 1: the common time is 0.375 and
// the speed 0.625, so the states go to times 0.75 and 0.375 with speeds 1.25 and 0.625.
void Animation::SyncLayer(int layer)
{
    float sumWeight = 0;
    float sumSpeed = 0;
    float sumTime = 0;
    for (const AnimationState* state : m_States)
    {
        // A state without length has no place in the normalised sums.
        const float length = state->GetLength();
        if (!state->GetEnabled() || state->GetLayer() != layer || length == 0)
            continue;
        // A negative weight would pull the average outside the range of the states.
        const float weight = std::max(state->GetWeight(), 0.0f);
        sumWeight += weight;
        sumSpeed += weight * (state->GetSpeed() / length);
        sumTime += weight * (static_cast<float>(state->GetTime()) / length);
    }
    // With next to no weight there is no meaningful average, and the divisions below would be by
    // zero or close to it.
    if (sumWeight <= 0.0001f)
        return;
    const float speed = sumSpeed / sumWeight;
    const float normalizedTime = sumTime / sumWeight;
    // Uses the same conditions as the sums, so that just the states that went into the average are
    // changed.
    for (AnimationState* state : m_States)
    {
        const float length = state->GetLength();
        if (!state->GetEnabled() || state->GetLayer() != layer || length == 0)
            continue;
        // Scaling by its own length makes each state take the same time for one run, which keeps
        // them in step until the next sync.
        state->SetEffectiveSpeed(length * speed);
        state->SetTime(length * normalizedTime);
    }
}
