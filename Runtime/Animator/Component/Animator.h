#pragma once
// The Animator component: plays a RuntimeAnimatorController (and an optional
// Avatar) on its game object's hierarchy. It binds the controller's and the
// avatar's evaluation records once (Initialize), joins the update list of its
// update mode while it is enabled, active and holds a controller reference,
// and is advanced by the AnimatorUpdateManager's passes: a state pass
// (UpdateState in a job, then events and root motion on the main thread) and
// a pose pass (WritePose in a job, then notifications and value writes).
//
//   Animator* animator = go->QueryComponent<Animator>();
//   animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller)); // rebinds at once
//   animator->EvaluateNow(0.1f);                       // both passes on this animator alone
//   Vector3f moved = animator->GetDeltaPosition();     // root motion of the last state pass
//
// Every operation runs on the main thread; the jobs touch only the animator's
// own records and the transforms bound to it.

#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"
#include "Runtime/Animator/Component/AnimatorRecorder.h"
#include "Runtime/CoreServices/Containers/UserList.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <vector>

class AnimationClip;
class Avatar;
class Renderer;
class RuntimeAnimatorController;
class Transform;
struct AnimationSetBindings;
struct AvatarBindings;
struct AvatarConstant;
struct ClipMemorySet;
struct ClipMuscleConstant;
struct ControllerConstant;
struct ControllerMemory;
struct ControllerWorkspace;
struct EvaluationInput;
struct EvaluationMemory;
struct EvaluationOutput;
struct EvaluationWorkspace;
struct GenericBindings;
struct GotoStateInfo;
struct SkeletonPose;

// The records the animator binds for its avatar and controller; all owned but
// the avatar constant (unless made here), the controller constant and the set.
struct AnimatorBindingRecord
{
    const AvatarConstant* avatarConstant = nullptr;
    EvaluationInput* evaluationInput = nullptr;
    EvaluationOutput* evaluationOutput = nullptr;
    EvaluationMemory* evaluationMemory = nullptr;
    EvaluationWorkspace* evaluationWorkspace = nullptr;
    const ControllerConstant* controllerConstant = nullptr;
    ControllerMemory* controllerMemory = nullptr;
    ControllerWorkspace* controllerWorkspace = nullptr;
    ClipMemorySet* clipMemorySet = nullptr;
    GenericBindings* genericBindings = nullptr;
    AvatarBindings* avatarBindings = nullptr;
    const AnimationSetBindings* animationSet = nullptr;
    GotoStateInfo* gotoStates = nullptr;                 // one request per layer
    std::vector<const ClipMuscleConstant*> clipTable;    // per set slot, for the state machines
    Transform* avatarRoot = nullptr;
    uint32_t memoryBlobSize = 0;
    bool ownsAvatarConstant = false;
};

// What the state and transition queries answer; laid out as the script API's value types.
struct AnimatorStateInfo
{
    int32_t nameHash = 0;
    int32_t pathHash = 0;
    float normalizedTime = 0;
    float length = 0;
    int32_t tagHash = 0;
    int32_t loop = 0;
};
static_assert(sizeof(AnimatorStateInfo) == 24, "the script API's AnimatorStateInfo");

struct AnimatorTransitionInfo
{
    int32_t nameHash = 0;
    int32_t userNameHash = 0;
    float normalizedTime = 0;
};
static_assert(sizeof(AnimatorTransitionInfo) == 12, "the script API's AnimatorTransitionInfo");

// How much of a match target's position (per axis) and rotation a match reaches.
struct MatchTargetWeightMask
{
    Vector3f positionXYZWeight = Vector3f(1, 1, 1);
    float rotationWeight = 0;
};

// One clip a layer blends: the clip's instance ID (0 for none) and its weight.
struct AnimationClipWeight
{
    int32_t clipInstanceID = 0;
    float weight = 0;
};

class Animator : public Behaviour
{
    REGISTER_DERIVED_CLASS(Animator, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum UpdateMode
    {
        kUpdateNormal = 0,
        kUpdateAnimatePhysics = 1,
        kUpdateUnscaledTime = 2,
    };
    enum CullingMode
    {
        kCullAlwaysAnimate = 0,
        kCullBasedOnRenderers = 1,
    };
    enum RecorderMode
    {
        kRecorderOff = 0,
        kRecorderPlayback = 1,
        kRecorderRecording = 2,
    };

    Animator(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- Binding.
    void Initialize();
    void ClearBindings();
    bool IsInitialized() const;
    void UpdateCullingRenderers();
    // Joins or leaves the update list as the controller reference and the behaviour's state say.
    void UpdateMembership();
    void Rebind();

    // Poses the hierarchy from one animator motion at time (seconds) with
    // records of its own, leaving the controller's state alone; false for a
    // legacy clip (the caller applies it) and when a humanoid only took its
    // default pose because the motion has no muscle clip.
    bool SampleMotion(AnimationClip& motion, float time);

    // ---- Recording and playback (main thread).
    // Makes the memory one block and starts recording frameCount frames
    // (below 1: no limit); nothing while playing back or uninitialised.
    void StartRecording(int frameCount);
    // Playback unless recording.
    void StartPlayback();
    // Stops recording or playback alike.
    void StopRecorder() { m_RecorderMode = kRecorderOff; }
    int GetRecorderMode() const { return m_RecorderMode; }
    // The playback time in playback mode, else -1.
    float GetPlaybackTime() const { return m_RecorderMode == kRecorderPlayback ? m_PlaybackTime : -1.0f; }
    // Restores the recorded frame in force at time; the next state pass steps
    // from that frame's time to time.
    void SetPlaybackTime(float time);
    float GetRecorderStartTime() const;
    float GetRecorderStopTime() const;
    const AnimatorRecorder& GetRecorder() const { return m_Recorder; }
    float GetPlaybackRemainder() const { return m_PlaybackRemainder; }

    // ---- Stored references and modes.
    Avatar* GetAvatar() const;
    void SetAvatar(PPtr<Avatar> avatar);
    RuntimeAnimatorController* GetRuntimeAnimatorController() const;
    const PPtr<RuntimeAnimatorController>& GetRuntimeAnimatorControllerReference() const { return m_Controller; }
    const PPtr<Avatar>& GetAvatarReference() const { return m_Avatar; }
    void SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController> controller);
    bool GetApplyRootMotion() const { return m_ApplyRootMotion; }
    void SetApplyRootMotion(bool apply) { m_ApplyRootMotion = apply; }
    int GetUpdateMode() const { return m_UpdateMode; }
    void SetUpdateMode(int mode);
    int GetCullingMode() const { return m_CullingMode; }
    void SetCullingMode(int mode);
    bool GetHasTransformHierarchy() const { return m_HasTransformHierarchy; }
    // Takes effect at the next binding (AnimatorOptimization.h rebinds at once).
    void SetHasTransformHierarchy(bool has) { m_HasTransformHierarchy = has; }
    bool GetAllowConstantClipSamplingOptimization() const { return m_AllowConstantClipSamplingOptimization; }
    void SetAllowConstantClipSamplingOptimization(bool allow) { m_AllowConstantClipSamplingOptimization = allow; }
    float GetSpeed() const { return m_Speed; }
    void SetSpeed(float speed) { m_Speed = speed; }
    bool GetLogWarnings() const { return m_LogWarnings; }
    void SetLogWarnings(bool log) { m_LogWarnings = log; }
    bool GetFireEvents() const { return m_FireEvents; }
    void SetFireEvents(bool fire) { m_FireEvents = fire; }

    // ---- Parameters (by name ID); each returns a ParameterStatus and logs nothing.
    enum ParameterStatus
    {
        kParameterDone = 0,
        kParameterOfAnotherType = 1,
        kParameterMissing = 2,
        kParameterNotInitialized = 3,
        kParameterControlledByCurve = 4,
        kParameterInPlayback = 5,
    };
    int GetFloat(uint32_t id, float& value) const;
    int SetFloat(uint32_t id, float value);
    int SetFloatDamp(uint32_t id, float value, float dampTime, float deltaTime);
    int GetInteger(uint32_t id, int32_t& value) const;
    int SetInteger(uint32_t id, int32_t value);
    int GetBool(uint32_t id, bool& value) const;
    int SetBool(uint32_t id, bool value);
    int SetTrigger(uint32_t id) { return SetBool(id, true); }
    int ResetTrigger(uint32_t id) { return SetBool(id, false); }
    int IsParameterControlledByCurve(uint32_t id) const;

    // ---- Layers and states.
    int GetLayerCount() const;
    // Valid: initialised, in range and with a state machine; out of range logs "Invalid Layer Index".
    bool ValidateLayerIndex(int layer) const;
    EngineString GetLayerName(int layer) const;
    float GetLayerWeight(int layer) const;
    void SetLayerWeight(int layer, float weight);
    bool GetAnimatorStateInfo(int layer, bool current, AnimatorStateInfo& info) const;
    bool GetAnimatorTransitionInfo(int layer, AnimatorTransitionInfo& info) const;
    bool IsInTransition(int layer) const;
    void GetAnimationClipState(int layer, bool current, std::vector<AnimationClipWeight>& clips) const;
    EngineString GetStats() const;
    // A request that the layer's machine go to the state (by name or path ID)
    // at its next state pass; layer -1 finds the first layer holding it.
    // normalizedTime negative infinity leaves a state that is already current alone.
    void GotoState(int layer, uint32_t stateID, float normalizedTime, float transitionDuration,
                   float transitionTime = 0);

    // ---- Humanoid goals, look-at and body, stored in the output's human pose
    // (the goal step that solves them comes with humanoid evaluation). A goal
    // above 3 logs "Invalid Goal Index"; without a human pose reads answer the
    // defaults and writes do nothing.
    Vector3f GetIKPosition(int goal) const;
    void SetIKPosition(int goal, const Vector3f& position);
    Quaternionf GetIKRotation(int goal) const;
    void SetIKRotation(int goal, const Quaternionf& rotation);
    float GetIKPositionWeight(int goal) const;
    void SetIKPositionWeight(int goal, float weight);
    float GetIKRotationWeight(int goal) const;
    void SetIKRotationWeight(int goal, float weight);
    void SetLookAtPosition(const Vector3f& position);
    void SetLookAtClampWeight(float weight);
    void SetLookAtBodyWeight(float weight);
    void SetLookAtHeadWeight(float weight);
    void SetLookAtEyesWeight(float weight);
    // (clamp, body, head, eyes), as stored.
    Vector4f GetLookAtWeights() const;
    Vector3f GetBodyPosition() const;
    void SetBodyPosition(const Vector3f& position);
    Quaternionf GetBodyRotation() const;
    void SetBodyRotation(const Quaternionf& rotation);

    // ---- Target matching: the requests (the matching step comes with humanoid evaluation).
    void MatchTarget(const Vector3f& position, const Quaternionf& rotation, int target,
                     const MatchTargetWeightMask& mask, float startNormalizedTime, float targetNormalizedTime);
    // complete: the next state pass finishes the match; else it ends at once.
    void InterruptMatchTarget(bool complete);
    bool IsMatchingTarget() const { return m_MatchStartTime >= 0; }
    float GetMatchStartTime() const { return m_MatchStartTime; }
    float GetMatchTargetTime() const;
    void SetTarget(int target, float targetNormalizedTime);

    // ---- Avatar queries.
    bool IsOptimizable() const;
    bool IsHuman() const;
    bool HasRootMotion() const;
    float GetHumanScale() const;
    float GetLeftFeetBottomHeight() const;
    float GetRightFeetBottomHeight() const;
    float GetGravityWeight() const;

    // ---- Root motion.
    Vector3f GetDeltaPosition() const { return m_DeltaPosition; }
    Quaternionf GetDeltaRotation() const { return m_DeltaRotation; }
    Vector3f GetRootPosition() const;
    void SetRootPosition(const Vector3f& position);
    Quaternionf GetRootRotation() const;
    void SetRootRotation(const Quaternionf& rotation);
    Vector3f GetPivotPosition() const { return m_PivotPosition; }
    float GetPivotWeight() const;
    Vector3f GetTargetPosition() const { return m_TargetPosition; }
    Quaternionf GetTargetRotation() const { return m_TargetRotation; }
    float GetFeetPivotActive() const;
    void SetFeetPivotActive(float weight);
    bool GetStabilizeFeet() const;
    void SetStabilizeFeet(bool stabilize);
    bool GetLayersAffectMassCenter() const;
    void SetLayersAffectMassCenter(bool affect);

    // ---- The hierarchy.
    Transform* GetAvatarRoot() const;
    bool IsBoneTransform(const Transform* transform) const;
    // Null unless initialised over a human avatar that maps the bone.
    Transform* GetBoneTransform(int humanBone);

    // ---- The frame update (AnimatorUpdateManager's passes and the script's Update).
    bool IsInManagerList() const { return m_NormalListIndex != -1 || m_PhysicsListIndex != -1; }
    int& NormalListIndex() { return m_NormalListIndex; }
    int& PhysicsListIndex() { return m_PhysicsListIndex; }
    bool IsVisible() const { return m_Visible; }
    void SetVisible(bool visible);
    // Both passes on this animator alone, now.
    void EvaluateNow(float deltaTime);
    void PrepareDeltaTime(float deltaTime);
    // Job bodies: only this animator's records and bound transforms.
    void UpdateState();
    void WritePose();
    // The pose pass's last write: WritePose, then the hierarchy's change
    // announcement when no message goes out with it (FinishPose sends the rest).
    void WritePoseAndAnnounce();
    // Main-thread steps of the passes; the first two answer whether they may
    // have run a script (or a component's handler that may run one).
    bool FireAnimationEvents();
    bool ApplyRootMotion();
    void FinishPose(float deltaTime);
    // The pose pass's humanoid stages (jobs but SendAnimatorIK): a bound human avatar has them.
    bool HasHumanStages() const;
    bool LayerHasIKPass(int layer) const;
    int GetControllerLayerCount() const;
    void EvaluateHumanPose();
    // "OnAnimatorIK" (layer) to the game object's scripts; false when the animator went or lost its human.
    bool SendAnimatorIK(int layer);
    // The goals and look-at "OnAnimatorIK" set, solved on the retargeted skeleton; they last one pass.
    void SolveHumanGoals();
    void RetargetHumanPose();
    void SetPoseFlags(bool writeNeeded) { m_WriteNeeded = writeNeeded; }
    const AnimatorBindingRecord& GetBindingRecord() const { return m_Binding; }
    const std::vector<Renderer*>& GetCullingRenderers() const { return m_CullingRenderers; }
    // The output's global skeleton pose when one was computed, else null.
    const SkeletonPose* GetGlobalSkeletonPose() const;
    // Initialises first when needed; null without game object.
    const AvatarConstant* GetAvatarConstant();

    // Message handlers.
    void OnTransformChanged(int mask);
    void OnAddComponent(Object* component);

protected:
    ~Animator() override;

private:
    // The avatar's constant when its evaluation stays inside it, else null
    // (a damaged stored one, reported when asked).
    const AvatarConstant* PlayableAvatarConstant(Avatar& avatar, bool report) const;
    void BuildAvatarBindings(const AvatarConstant* constant);
    void BuildControllerBindings(const ControllerConstant& constant, const AnimationSetBindings& set);
    void ClearCullingRenderers();
    void CollectCullingRenderers(Transform& transform);
    bool AnyRendererVisible() const;
    static void OnRendererEvent(void* userData, Object* sender, int eventCode);
    bool RootHasMotion() const;
    void CopyTransformIntoAvatarX();
    // The parameter's entry in the controller's description, or -1 (code 2 or 3 in status).
    int FindParameter(uint32_t id, int& status) const;
    int CheckParameterWrite(uint32_t id, int& index) const;
    // The parameter's value slot when it is of kind (a value type: float, int, or bool for
    // bools and triggers), after the getters' checks or, with write, the setters'; null on failure.
    int ParameterSlot(uint32_t id, int kind, bool write, void*& slot) const;
    bool IsInPlayback() const;
    // The evaluation memory as one block (what recording and playback copy); false when memory ran out.
    bool MakeMemoryBlob();
    void RecordFrameAfterPose(float deltaTime);
    void WriteHumanSkeleton();
    // Gives back a binding record's blocks; no event, the user lists stay.
    void FreeBindingRecord(AnimatorBindingRecord& record);
    // The humanoid state job's matching step over the step's motion; clears nothing itself.
    void MatchTargetStep(struct MotionOutput& motion);
    // A recorded snapshot fits the bound controller: same machines, states in range, same layers and values.
    bool SnapshotFitsController(const EvaluationMemory& snapshot) const;
    // The output's human pose, null unless initialised over a human avatar.
    struct HumanPose* HumanPoseOfOutput() const;
    // The goal's record; null (logging "Invalid Goal Index" for a bad index) when there is none.
    struct HumanGoal* GoalOf(int goal) const;

    int m_NormalListIndex = -1;
    int m_PhysicsListIndex = -1;
    bool m_Visible = false;
    int m_CullingMode = kCullAlwaysAnimate;
    int m_UpdateMode = kUpdateNormal;
    PPtr<Avatar> m_Avatar;
    PPtr<RuntimeAnimatorController> m_Controller;
    LabelledHeapAllocator m_Allocator;
    AnimatorBindingRecord m_Binding;
    Vector3f m_DeltaPosition = Vector3f(0, 0, 0);
    Quaternionf m_DeltaRotation = Quaternionf::identity();
    Vector3f m_PivotPosition = Vector3f(0, 0, 0);
    Vector3f m_TargetPosition = Vector3f(0, 0, 0);
    Quaternionf m_TargetRotation = Quaternionf::identity();
    float m_MatchStartTime = -1.0f;
    int32_t m_MatchState = -1;
    Vector3f m_MatchPosition = Vector3f(0, 0, 0);
    Quaternionf m_MatchRotation = Quaternionf::identity();
    MatchTargetWeightMask m_MatchWeights;
    bool m_CompleteMatch = false;
    bool m_ApplyRootMotion = true;
    float m_Speed = 1.0f;
    bool m_LogWarnings = true;
    bool m_FireEvents = true;
    std::vector<Renderer*> m_CullingRenderers;
    UserList m_AvatarUser;
    UserList m_ControllerUser;
    int m_RecorderMode = kRecorderOff;
    float m_PlaybackRemainder = 0;
    float m_PlaybackTime = 0;
    AnimatorRecorder m_Recorder{kMemAnimation};
    bool m_AllowConstantClipSamplingOptimization = true;
    bool m_HasTransformHierarchy = true;
    // Pose-pass flags of the workspace's kind: the pose must be written out.
    bool m_WriteNeeded = false;
    // Set by WritePoseAndAnnounce when it announced the changes; FinishPose clears it.
    bool m_ChangesAnnounced = false;
    // Per evaluated clip (layer, slot): the clip time the last state pass reached, for its events.
    struct ClipTime
    {
        int32_t layer;
        int32_t slot;
        float time;
    };
    std::vector<ClipTime> m_ClipTimes;
};
