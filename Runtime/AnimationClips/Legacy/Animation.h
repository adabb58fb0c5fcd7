#pragma once
// The legacy Animation component: one AnimationState per legacy clip of its
// list, advanced once per update pass by the LegacyAnimationUpdater (in the
// frame pass, or in every fixed step when it animates physics), with plays
// queued behind the running states and layers whose states are kept in step.
//
//   Animation& animation = ...;            // on a game object, clips listed
//   animation.Play("Walk", Animation::kStopSameLayer);
//   animation.CrossFadeNamed("Run", 0.3f, Animation::kStopSameLayer);
//   AnimationState* run = animation.GetState("Run");
//
// States are built lazily from the clip list: every operation that looks at
// states by name or index builds them first. Animation events fire from
// inside the pass and may call any operation here, on this component or
// another; the pass re-reads the state list after every state.

#include "Runtime/AnimationClips/Legacy/AnimationState.h"
#include "Runtime/AnimationClips/Legacy/LegacyCurveBinder.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <set>
#include <vector>

class AnimationClip;
class Renderer;
class Transform;

class Animation : public Behaviour
{
    REGISTER_DERIVED_CLASS(Animation, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Play modes: 4 reaches every layer, anything else the played state's
    // layer only; Play and PlayDefaultAnimation queue on 1.
    enum PlayMode
    {
        kStopSameLayer = 0,
        kQueuePlay = 1,
        kStopAll = 4,
    };
    enum DirtyBits
    {
        kRebindCurves = 1,
        kResortStates = 2,
    };
    // A play waiting in the queue for the running states to end.
    struct QueuedPlay
    {
        int playMode = 0;
        int reserved = 0;
        float fadeLength = 0;
        AnimationState* state = nullptr;
    };
    typedef std::vector<AnimationState*> States;

    Animation(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    // Collects the renderers it culls by, and plays the default clip when it
    // plays automatically (loaded, instantiated or activated in a playing world).
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- States.
    void BuildAnimationStates();
    void ReleaseAnimationStates();
    // The clip when it is legacy; null (with a warning for a clip of another kind) otherwise.
    AnimationClip* GetClipIfLegacy(AnimationClip* clip);
    const States& GetStates() const { return m_States; }
    // After BuildAnimationStates.
    int GetStateCount();
    AnimationState* GetStateAtIndex(int index);
    // The first state of the name, after BuildAnimationStates; null when none.
    AnimationState* GetState(const EngineString& name);
    bool HasState(const AnimationState* state) const;

    // ---- Playback.
    // Always true, found or not.
    bool Play(const EngineString& name, int mode);
    void CrossFadeNamed(const EngineString& name, float fadeLength, int mode);
    void CrossFade(AnimationState& state, float fadeLength, int mode, bool clearQueue);
    AnimationState* CloneAnimationState(AnimationState& state);
    AnimationState* QueueCrossFade(AnimationState& state, float fadeLength, int queueMode, int playMode);
    // The clone that plays later (or at once with a queue mode other than 0); null when the name has no state.
    AnimationState* QueueCrossFadeNamed(const EngineString& name, float fadeLength, int queueMode, int playMode);
    // Fades the state towards weight over fadeLength, touching no other state.
    bool Blend(AnimationState& state, float weight, float fadeLength);
    void BlendNamed(const EngineString& name, float weight, float fadeLength);
    // Plays the state of "m_Animation"; false when there is no default clip or no state plays it.
    bool PlayDefaultAnimation(int mode);
    void Stop();
    // The state of the name and the clones made from it; their queued plays are dropped.
    void StopNamed(const EngineString& name);
    void Rewind();
    void RewindNamed(const EngineString& name);
    // Poses the hierarchy from the states as they stand: no time passes, no event fires.
    void Sample();
    bool IsAnyStateEnabled() const;
    // The state of the name, or a clone made from it, is enabled.
    bool IsPlaying(const EngineString& name);

    // ---- Clips at run time.
    // Adds clip under name; frames other than the defaults (or a loop frame)
    // add a copy cut to [first, last] frames of the clip's sample rate.
    static constexpr int kDefaultFirstFrame = -2147483647 - 1;
    static constexpr int kDefaultLastFrame = 2147483647;
    void AddClip(AnimationClip& clip, const EngineString& name, int firstFrame = kDefaultFirstFrame,
                 int lastFrame = kDefaultLastFrame, bool addLoopFrame = false);
    void RemoveClip(AnimationClip& clip);
    void RemoveClipNamed(const EngineString& name);

    // ---- The update.
    void RunUpdatePass(double time);
    void UpdateAnimationFromManager(double time) { RunUpdatePass(time); }
    void SyncLayer(int layer);
    // Duplicates are ignored; the set stays sorted.
    void AddSyncedLayer(int layer) { m_SyncedLayers.insert(layer); }
    const std::set<int>& GetSyncedLayers() const { return m_SyncedLayers; }
    void ProcessQueue(bool& needsSample);
    // (longest time left of every enabled state, of the enabled states of the layer).
    std::pair<float, float> GetQueueTimes(int layer) const;
    const std::vector<QueuedPlay>& GetQueue() const { return m_Queue; }
    // Samples the states' curves onto the animated objects: binds again when
    // a target went or the states changed, then blends by layer and weight.
    void BlendStates();
    // Binds every state's curves to the hierarchy again (as after a target went).
    void RebindCurves();

    // ---- What the last binding found.
    const LegacyBoundCurves& GetBoundCurves() const { return m_BoundCurves; }
    const std::vector<Transform*>& GetAffectedTransforms() const { return m_AffectedTransforms; }
    int GetTransformChannelMask() const { return m_TransformChannelMask; }

    // ---- Stored settings.
    int GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int mode);
    bool GetPlayAutomatically() const { return m_PlayAutomatically; }
    void SetPlayAutomatically(bool play) { m_PlayAutomatically = play; }
    bool GetAnimatePhysics() const { return m_AnimatePhysics; }
    void SetAnimatePhysics(bool animatePhysics);
    int GetCullingType() const { return m_CullingType; }
    // 2 and 3 cull as 1 (by the visibility of the hierarchy's renderers); 0 always animates.
    void SetCullingType(int type);

    // ---- Culling by renderer visibility.
    bool GetVisible() const { return m_Visible; }
    // Listed while visible (with culling); a component that joins the list is brought to the current time at once.
    void SetVisible(bool visible);
    void CheckRendererVisibleState();
    void CollectContainedRenderers(Transform& transform);
    void ClearContainedRenderers();
    void RemoveContainedRenderer(Renderer* renderer);
    const std::vector<Renderer*>& GetContainedRenderers() const { return m_ContainedRenderers; }
    static void OnRendererEvent(void* userData, Object* sender, int eventKind);
    PPtr<AnimationClip> GetClip() const { return m_Animation; }
    void SetClip(PPtr<AnimationClip> clip) { m_Animation = clip; }
    const std::vector<PPtr<AnimationClip>>& GetClips() const { return m_Animations; }
    void SetClips(const std::vector<PPtr<AnimationClip>>& clips) { m_Animations = clips; }
    int GetDirtyMask() const { return m_DirtyMask; }
    IntrusiveListNode<Animation>& GetManagerNode() { return m_ManagerNode; }

protected:
    ~Animation() override;

private:
    void CheckBoundCurves();
    void ClearBoundCurves();
    void InsertClipCurveIDs(LegacyCurveKeyTable& lookup, AnimationClip& clip);
    // next: the clip's first entry in m_CurveIndices, moved past its curves.
    void BindStateCurves(AnimationClip& clip, AnimationState& state, size_t& next);
    // Higher layers first; within a layer the byte-wise greater name first.
    void SortStates();
    // False when more than 32 states are active: the general path blends them.
    bool UpdateActiveStateMasks();
    void BlendFastPath();
    // The fast path with one active state: its values written as evaluated.
    void BlendOneState();
    void BlendFullPath();
    void BlendAdditiveStates();
    void NotifyAffectedTransforms();
    void DeleteState(size_t index);
    // Deletes at once, or marks for the end of the running pass (whose walk
    // and firing state must stay valid).
    void DeleteOrMarkState(size_t index);
    void DeleteMarkedStates();
    void RunStatesAndQueue(double time);
    // The hierarchy's renderers again, and whether one is seen.
    void RecollectRenderers();
    void LogStateNotFound(const EngineString& name) const;
    void LogStateNotAttached(const AnimationState& state) const;

    int m_WrapMode;
    bool m_PlayAutomatically;
    bool m_AnimatePhysics;
    bool m_Visible;
    int m_CullingType;
    States m_States;
    AnimationState* m_ActiveStates[32];
    int m_ActiveStateCount;
    int m_DirtyMask;
    IntrusiveListNode<Animation> m_ManagerNode;
    std::set<int> m_SyncedLayers;
    PPtr<AnimationClip> m_Animation;
    std::vector<PPtr<AnimationClip>> m_Animations;
    std::vector<QueuedPlay> m_Queue;
    LegacyBoundCurves m_BoundCurves;
    // Scratch of RebindCurves, kept for its storage: empty between rebinds.
    LegacyCurveKeyTable m_CurveKeys;
    // The key index of every curve of the states' clips, in the order met.
    std::vector<int> m_CurveIndices;
    // Each bound target once, for the check before every blend; the check
    // looks again only once objects were destroyed since it last looked.
    std::vector<std::pair<InstanceID, Object*>> m_BoundTargets;
    uint64_t m_TargetsCheckedAt = 0;
    std::vector<Transform*> m_AffectedTransforms;
    int m_TransformChannelMask = 0;
    bool m_Blending = false;
    int m_PassDepth = 0;
    std::vector<Renderer*> m_ContainedRenderers;
};
