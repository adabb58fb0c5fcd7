/*
 * Connects an animator to its avatar and controller, then carries one evaluated step from the
 * state machines through to the scene. Initialize builds a binding record from the avatar's
 * constant and the controller's animation set, and ClearBindings tears that record down whenever
 * one of its sources changes. A pass sets the step length, evaluates controller and layers into
 * the workspace, fires clip events, moves the root, writes the pose and finishes with
 * announcements and non-transform values. The steps share the binding record, whose m_AvatarX
 * holds the root's world placement between them. Script handlers can destroy or rebind the
 * animator in the middle of a pass, so code that runs after one checks again before touching
 * members.
 */
#include "Runtime/Animator/Component/Animator.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Clip/CurveRecords.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Component/AnimatorBindings.h"
#include "Runtime/Animator/Component/AnimatorOptimization.h"
#include "Runtime/Animator/Component/AnimatorUpdateManager.h"
#include "Runtime/Animator/Component/AvatarRootSearch.h"
#include "Runtime/Animator/Controller/AnimationSet.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Controller/RuntimeAnimatorController.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/BlendTree.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/Animator/Core/MotionOutput.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/Animator/Core/ValueArray.h"
#include "Runtime/Animator/Core/ValueTransfers.h"
#include "Runtime/Animator/Runtime/ControllerEvaluation.h"
#include "Runtime/Animator/Runtime/ControllerMemory.h"
#include "Runtime/Animator/Runtime/EvaluationMemory.h"
#include "Runtime/Animator/Runtime/EvaluationRecords.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/AnimatorMoveData.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(Animator)
IMPLEMENT_OBJECT_SERIALIZE(Animator)

namespace
{
// Handed to IsDerivedFrom and FindComponentDerivedFrom; the casts to Renderer below rest on that
// test.
constexpr int kRendererClassID = 25;
constexpr int kRendererVisible = 0;
constexpr int kRendererInvisible = 1;
// Users of the animator's skeleton pose drop their references on this event.
constexpr int kAnimatorBindingsClearedEvent = 3;

// Callers pass w = 0 for a position and 1 for a scale, matching the identity xform's lanes.
float4 ToLanes(const Vector3f& v, float w)
{
    return float4{v.x, v.y, v.z, w};
}

Vector3f ToVector(const float4& v)
{
    return Vector3f(v.x, v.y, v.z);
}

Quaternionf ToQuaternion(const float4& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}

// Whether the object is still the one a pass started with (a script may have destroyed it).
bool StillAlive(InstanceID id, const Object* object)
{
    // Compares addresses without reading the object, so it also works when object has been
    // destroyed. The id must therefore be taken before the call that may destroy it, not after.
    return Object::IDToPointer(id) == object;
}

Transform* TransformOf(const Component& component)
{
    GameObject* go = component.GetGameObjectPtr();
    return go ? go->GetTransformPtr() : nullptr;
}

} // namespace

// Both user nodes carry this animator, so the avatar's and the controller's notifications reach it
// once Initialize has added the nodes to their lists.
Animator::Animator(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_Allocator(kMemAnimation), m_AvatarUser(this), m_ControllerUser(this)
{
}

Animator::~Animator()
{
    // Runs first because holders of the skeleton pose are told to let go while the memory still
    // exists. The renderers must be unhooked too, since their callbacks carry this object as user
    // data.
    ClearBindings();
    ClearCullingRenderers();
    m_AvatarUser.Clear();
    m_ControllerUser.Clear();
}

void Animator::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(Animator), kOnTransformChanged,
        [](Object* receiver, int, MessageData& data) { static_cast<Animator*>(receiver)->OnTransformChanged(data.GetInt()); },
        kIntMessageParameter);
    // One handler serves three messages: the binding record points straight into controller, clip
    // and avatar data, so a change to any of them makes the record stale. The handler only clears;
    // rebuilding waits for the next Initialize.
    const MessageHandler clear = [](Object* receiver, int, MessageData&) {
        static_cast<Animator*>(receiver)->ClearBindings();
    };
    RegisterMessageCallback(ClassID(Animator), kOnDidModifyAnimatorController, clear, 0);
    RegisterMessageCallback(ClassID(Animator), kOnDidModifyMotion, clear, 0);
    RegisterMessageCallback(ClassID(Animator), kOnDidModifyAvatar, clear, 0);
    RegisterMessageCallback(
        ClassID(Animator), kOnDidAddComponent,
        [](Object* receiver, int, MessageData& data) { static_cast<Animator*>(receiver)->OnAddComponent(data.GetObject()); },
        ClassID(Component));
    // The manager exists from here until CleanupClass. Other methods test Get() for null because
    // they can run outside that span.
    AnimatorUpdateManager::Create();
}

void Animator::CleanupClass()
{
    AnimatorUpdateManager::Destroy();
}

void Animator::Reset()
{
    Super::Reset();
    m_CullingMode = kCullAlwaysAnimate;
    m_ApplyRootMotion = true;
    m_UpdateMode = kUpdateNormal;
    m_HasTransformHierarchy = true;
}

template <class TransferFunction>
void Animator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_Avatar, "m_Avatar");
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_CullingMode, "m_CullingMode");
    transfer.Transfer(m_UpdateMode, "m_UpdateMode");
    transfer.Transfer(m_ApplyRootMotion, "m_ApplyRootMotion", kMetaFlagClassBit23);
    transfer.Align();
    transfer.Transfer(m_HasTransformHierarchy, "m_HasTransformHierarchy", kMetaFlagClassBit23);
    transfer.Transfer(m_AllowConstantClipSamplingOptimization, "m_AllowConstantClipSamplingOptimization");
    // Runs after the current fields so that the old flag has the last word: a version 2 animator
    // stored with m_AnimatePhysics true ends in kUpdateAnimatePhysics, whatever m_UpdateMode held
    // before.
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        // Before the update mode there was only the physics flag.
        if (transfer.IsVersionAtMost(2))
        {
            bool animatePhysics = false;
            transfer.Transfer(animatePhysics, "m_AnimatePhysics");
            m_UpdateMode = animatePhysics ? kUpdateAnimatePhysics : kUpdateNormal;
        }
    }
    if constexpr (TransferFunction::IsReading())
    {
        // Stored data is outside input: a mode the passes do not know plays as the default.
        if (m_UpdateMode < kUpdateNormal || m_UpdateMode > kUpdateUnscaledTime)
            m_UpdateMode = kUpdateNormal;
        if (m_CullingMode < kCullAlwaysAnimate || m_CullingMode > kCullBasedOnRenderers)
            m_CullingMode = kCullAlwaysAnimate;
    }
}

// ---- Lifecycle and lists

void Animator::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // Loading can change the update mode of an animator that is already listed. If it sits in the
    // normal list and the loaded mode is physics, m_PhysicsListIndex is still -1, so it is removed
    // here and UpdateMembership adds it again under the new mode.
    const bool physics = m_UpdateMode == kUpdateAnimatePhysics;
    if (IsInManagerList() && (physics ? m_PhysicsListIndex == -1 : m_NormalListIndex == -1))
        AnimatorUpdateManager::Get()->RemoveAnimator(*this);
    Initialize();
    UpdateCullingRenderers();
    UpdateMembership();
}

void Animator::UpdateMembership()
{
    AnimatorUpdateManager* manager = AnimatorUpdateManager::Get();
    if (manager == nullptr)
        return;
    // Looks at the reference's instance ID rather than resolving the controller, so membership
    // does not depend on whether the controller plays. Without a controller reference there is
    // nothing to evaluate and the animator stays out of the passes.
    const bool should = m_Controller.GetInstanceID() != 0 && IsAddedToManager();
    if (should && !IsInManagerList())
        manager->AddAnimator(*this);
    else if (!should && IsInManagerList())
        manager->RemoveAnimator(*this);
}

void Animator::AddToManager()
{
    if (AnimatorUpdateManager* manager = AnimatorUpdateManager::Get())
        manager->AddAnimator(*this);
}

void Animator::RemoveFromManager()
{
    if (AnimatorUpdateManager* manager = AnimatorUpdateManager::Get())
        manager->RemoveAnimator(*this);
}

void Animator::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    // Frees the controller memory as well, so state machine progress does not survive
    // deactivation; the next Initialize starts from newly created memory.
    ClearBindings();
    ClearCullingRenderers();
}

void Animator::Rebind()
{
    // On an inactive object this call and the next return without building anything, while
    // membership is still brought up to date.
    Initialize();
    UpdateCullingRenderers();
    UpdateMembership();
}

// ---- Binding

bool Animator::IsInitialized() const
{
    // Stands for more than the two pointers it tests. Controller memory is created only after
    // evaluationInput was found non-null, and BuildControllerBindings clears everything if its
    // bindings, sampler set or workspace failed. Callers therefore use evaluationInput,
    // genericBindings, controllerWorkspace and animationSet without tests of their own;
    // evaluationOutput is not covered and is tested where it is read.
    return m_Binding.evaluationMemory != nullptr && m_Binding.controllerMemory != nullptr;
}

void Animator::Initialize()
{
    GameObject* go = GetGameObjectPtr();
    // Returns before the old bindings are cleared, so a call on an inactive object changes
    // nothing.
    if (go == nullptr || !go->IsActiveInHierarchy())
        return;
    // Must come before AddUser: clearing also takes both user nodes off the lists they are on.
    ClearBindings();
    const AvatarConstant* avatarConstant = nullptr;
    if (Avatar* avatar = m_Avatar)
    {
        avatar->GetUserList().AddUser(m_AvatarUser);
        avatarConstant = PlayableAvatarConstant(*avatar, true);
    }
    // Runs even with a null constant, so an animator without a playable avatar still gets
    // evaluation memory. Without a usable controller it stops at this half and IsInitialized
    // remains false.
    BuildAvatarBindings(avatarConstant);
    if (RuntimeAnimatorController* controller = m_Controller)
    {
        controller->GetUserList().AddUser(m_ControllerUser);
        const AnimationSetBindings* set = controller->GetAnimationSetBindings();
        const ControllerConstant* constant = controller->GetControllerConstant();
        // A controller without set or constant (refused by validation, or empty) leaves the animator uninitialised.
        if (set != nullptr && set->m_AnimationSet != nullptr && constant != nullptr)
            BuildControllerBindings(*constant, *set);
    }
}

const AvatarConstant* Animator::PlayableAvatarConstant(Avatar& avatar, bool report) const
{
    const AvatarConstant* constant = avatar.GetAsset();
    std::string error;
    // A null constant is returned silently, because an avatar without data is not a damaged one.
    // Callers see null in both cases, and only validation failures are reported.
    if (constant == nullptr || ValidateAvatarConstantForEvaluation(*constant, error))
        return constant;
    // Played as without avatar: its generic curves still move the hierarchy.
    if (report)
        ErrorStringObject(Format("The Avatar '%s' is damaged and will not play: %s", avatar.GetName(), error.c_str()),
                          avatar.GetInstanceID());
    return nullptr;
}

void Animator::BuildAvatarBindings(const AvatarConstant* constant)
{
    AnimatorBindingRecord& b = m_Binding;
    if (constant == nullptr)
    {
        // A default constant replaces the absent one, so that later code can dereference
        // avatarConstant freely. If this allocation fails, evaluationMemory stays null and
        // BuildControllerBindings gives up on that.
        constant = NewCoreRecord<AvatarConstant>(m_Allocator);
        if (constant == nullptr)
            return;
        // Tells FreeBindingRecord to delete this constant; one that came from an Avatar lives in
        // that avatar's arena and must not be freed here.
        b.ownsAvatarConstant = true;
    }
    b.avatarConstant = constant;
    b.evaluationMemory = NewCoreRecord<EvaluationMemory>(m_Allocator);
    b.evaluationInput = CreateEvaluationInput(*constant, m_Allocator);
    b.evaluationWorkspace = CreateEvaluationWorkspace(*constant, m_Allocator);
    b.evaluationOutput = CreateEvaluationOutput(*constant, nullptr, m_HasTransformHierarchy, m_Allocator);
    Transform* own = TransformOf(*this);
    // The animator's own transform is the fallback, kept when the skeleton is empty or the search
    // finds nothing.
    b.avatarRoot = own;
    // The name hashes are passed only when there is at least one per node. With 30 nodes and 28
    // hashes the search gets null instead, as reading by node index would run past the array.
    if (own != nullptr && !constant->m_AvatarSkeleton.IsNull() && constant->m_AvatarSkeleton->m_Count > 0)
        if (Transform* found = FindAvatarRoot(
                *constant->m_AvatarSkeleton,
                constant->m_SkeletonNameIDArray.count >= constant->m_AvatarSkeleton->m_Count
                    ? constant->m_SkeletonNameIDArray.data.Get()
                    : nullptr,
                *own, m_HasTransformHierarchy))
            b.avatarRoot = found;
    // An optimized character keeps its exposed transforms under the avatar root.
    if (own != nullptr)
        b.avatarBindings = m_HasTransformHierarchy ? CreateAvatarBindings(*own, *constant)
                                                   : CreateAvatarBindings(*b.avatarRoot, *constant, false);
    // Starts the root where the object stands now; root motion steps are then added to this world
    // placement, not to the origin.
    if (b.evaluationMemory != nullptr && own != nullptr)
    {
        EvaluationMemory& memory = *b.evaluationMemory;
        const Quaternionf q = own->GetRotation();
        memory.m_AvatarX.t = ToLanes(own->GetPosition(), 0);
        memory.m_AvatarX.q = float4{q.x, q.y, q.z, q.w};
        memory.m_AvatarX.s = ToLanes(own->GetLossyScale(), 1);
    }
}

void Animator::BuildControllerBindings(const ControllerConstant& constant, const AnimationSetBindings& set)
{
    AnimatorBindingRecord& b = m_Binding;
    Transform* own = TransformOf(*this);
    // The avatar half may have run out of memory. Returning before controllerMemory is made leaves
    // IsInitialized false.
    if (b.evaluationMemory == nullptr || b.evaluationInput == nullptr || own == nullptr)
        return;
    // Both pointers are borrowed from the controller asset and are not freed with the record. The
    // controller's change message clears the record before they can be followed again.
    b.controllerConstant = &constant;
    b.animationSet = &set;
    const AnimationSet& animationSet = *set.m_AnimationSet;
    // Curve paths start at the animator's own transform, which root motion and root curves move.
    b.genericBindings = CreateGenericBindings(set, *own, b.avatarConstant, m_AllowConstantClipSamplingOptimization,
                                              m_Allocator, m_HasTransformHierarchy);
    b.controllerMemory = CreateControllerMemory(constant, animationSet.m_AnimatedValues, m_Allocator, b.avatarConstant);
    // Reads a flag of the generic bindings, so these have to be created before the sampler set. If
    // their creation failed the flag counts as false, and the joint test below drops everything.
    const bool storedCounts = b.genericBindings != nullptr && b.genericBindings->allConstantsDefault;
    b.clipMemorySet = NewClipSamplerSet(animationSet, storedCounts, m_Allocator);
    b.controllerWorkspace = CreateControllerWorkspace(constant, animationSet, m_Allocator, b.avatarConstant);
    const uint32_t layers = constant.m_LayerArray.count;
    // With no layers null is the right result, which is why the failure test below asks for layers
    // first. The block is raw memory: entries are constructed in place, and FreeBindingRecord
    // releases it without running destructors, so GotoStateInfo must not own anything.
    b.gotoStates = layers ? static_cast<GotoStateInfo*>(m_Allocator.Allocate(sizeof(GotoStateInfo) * layers, 16))
                          : nullptr;
    for (uint32_t i = 0; b.gotoStates && i < layers; ++i)
        new (&b.gotoStates[i]) GotoStateInfo();
    // Kept in the animation set's clip order, so an index into the set's clips is also an index
    // here. UpdateState hands the table to the state machines.
    b.clipTable.assign(animationSet.m_ClipCount, nullptr);
    for (uint32_t i = 0; i < animationSet.m_ClipCount; ++i)
        b.clipTable[i] = animationSet.m_Clips[i].m_Clip;
    // One test after all the creations is enough, since ClearBindings releases whichever of them
    // succeeded.
    if (b.genericBindings == nullptr || b.controllerMemory == nullptr || b.clipMemorySet == nullptr ||
        b.controllerWorkspace == nullptr || (layers && b.gotoStates == nullptr))
    {
        // Out of memory: what was made goes, the animator stays uninitialised.
        ClearBindings();
        return;
    }
    // Linked only once everything exists. The record keeps its own pointers to both blocks and
    // releases them through those.
    b.evaluationMemory->m_ControllerMemory.Set(b.controllerMemory);
    b.evaluationInput->m_LayerGotoStates = b.gotoStates;
    m_ClipTimes.clear();
}

void Animator::ClearBindings()
{
    // Has to precede the free: GetGlobalSkeletonPose hands out a pointer into the evaluation
    // output, and its holders must drop it while it is still valid.
    InvokeEvent(kAnimatorBindingsClearedEvent);
    FreeBindingRecord(m_Binding);
    m_AvatarUser.Clear();
    m_ControllerUser.Clear();
    // Forgetting the clip times makes each clip count as newly seen after a rebind, so its event
    // window starts afresh.
    m_ClipTimes.clear();
}

void Animator::FreeBindingRecord(AnimatorBindingRecord& b)
{
    FreeClipSamplerSet(b.clipMemorySet, m_Allocator);
    DestroyGenericBindings(b.genericBindings, m_Allocator);
    DestroyAvatarBindings(b.avatarBindings);
    DestroyControllerWorkspace(b.controllerWorkspace, m_Allocator);
    DestroyEvaluationOutput(b.evaluationOutput, m_Allocator);
    DestroyEvaluationInput(b.evaluationInput, m_Allocator);
    if (b.memoryBlobSize == 0)
        DestroyControllerMemory(b.controllerMemory, m_Allocator);
    DeleteCoreBlock(b.evaluationMemory, m_Allocator);
    DestroyEvaluationWorkspace(b.evaluationWorkspace, m_Allocator);
    m_Allocator.Deallocate(b.gotoStates);
    if (b.ownsAvatarConstant)
        DeleteCoreBlock(const_cast<AvatarConstant*>(b.avatarConstant), m_Allocator);
    // The emptied record makes IsInitialized false and leaves no old pointers behind, so clearing
    // twice, as Deactivate and then the destructor do, frees nothing twice.
    b = AnimatorBindingRecord();
}

// ---- References and modes

Avatar* Animator::GetAvatar() const
{
    return m_Avatar;
}

void Animator::SetAvatar(PPtr<Avatar> avatar)
{
    // Assigning the same avatar again must not rebind, because that would throw away the current
    // state machine memory.
    if (avatar.GetInstanceID() == m_Avatar.GetInstanceID())
        return;
    m_Avatar = avatar;
    // The controller half is rebuilt as well: generic bindings, controller memory and workspace
    // are all created from the avatar's constant.
    Rebind();
}

RuntimeAnimatorController* Animator::GetRuntimeAnimatorController() const
{
    return m_Controller;
}

void Animator::SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController> controller)
{
    if (controller.GetInstanceID() == m_Controller.GetInstanceID())
        return;
    m_Controller = controller;
    Rebind();
}

void Animator::SetUpdateMode(int mode)
{
    if (mode == m_UpdateMode)
        return;
    m_UpdateMode = mode;
    if (AnimatorUpdateManager* manager = AnimatorUpdateManager::Get(); manager && IsInManagerList())
    {
        // The manager keeps physics animators in a list of their own, so the animator leaves and
        // enters again under the new mode. Its bindings are untouched and playback continues where
        // it was.
        manager->RemoveAnimator(*this);
        manager->AddAnimator(*this);
    }
}

void Animator::SetCullingMode(int mode)
{
    if (mode == m_CullingMode)
        return;
    m_CullingMode = mode;
    UpdateCullingRenderers();
}

// ---- Avatar queries

bool Animator::IsOptimizable() const
{
    return static_cast<Avatar*>(m_Avatar) != nullptr;
}

bool Animator::IsHuman() const
{
    // Asks the asset, not the binding record, so the answer is available before Initialize and on
    // inactive objects.
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->IsHuman();
}

bool Animator::HasRootMotion() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->HasRootMotion();
}

float Animator::GetHumanScale() const
{
    Avatar* avatar = m_Avatar;
    // The neutral scale is 1, as callers multiply by it.
    return avatar ? avatar->GetHumanScale() : 1.0f;
}

float Animator::GetLeftFeetBottomHeight() const
{
    Avatar* avatar = m_Avatar;
    return avatar ? avatar->GetLeftFeetBottomHeight() : 0.0f;
}

float Animator::GetRightFeetBottomHeight() const
{
    Avatar* avatar = m_Avatar;
    return avatar ? avatar->GetRightFeetBottomHeight() : 0.0f;
}

float Animator::GetGravityWeight() const
{
    const EvaluationOutput* output = m_Binding.evaluationOutput;
    // UpdateState refreshes this value only when the root has motion; otherwise the output keeps
    // what it last held.
    return output && output->m_MotionOutput ? output->m_MotionOutput->m_GravityWeight : 0.0f;
}

// ---- Root motion values

Vector3f Animator::GetRootPosition() const
{
    return IsInitialized() ? ToVector(m_Binding.evaluationMemory->m_AvatarX.t) : Vector3f(0, 0, 0);
}

// Changes the evaluation's root, not the transform. ApplyRootMotion carries the value to the
// transform when root motion applies; otherwise CopyTransformIntoAvatarX, at the end of its normal
// path, replaces it with the transform's own position.
void Animator::SetRootPosition(const Vector3f& position)
{
    if (IsInitialized())
        m_Binding.evaluationMemory->m_AvatarX.t = ToLanes(position, 0);
}

Quaternionf Animator::GetRootRotation() const
{
    // Normalized on reading because SetRootRotation stores the quaternion as given.
    return IsInitialized() ? ToQuaternion(Normalize(m_Binding.evaluationMemory->m_AvatarX.q))
                           : Quaternionf::identity();
}

void Animator::SetRootRotation(const Quaternionf& rotation)
{
    if (IsInitialized())
        m_Binding.evaluationMemory->m_AvatarX.q = float4{rotation.x, rotation.y, rotation.z, rotation.w};
}

float Animator::GetPivotWeight() const
{
    return IsInitialized() ? m_Binding.evaluationMemory->m_PivotWeight : 0.0f;
}

float Animator::GetFeetPivotActive() const
{
    return IsInitialized() ? m_Binding.evaluationInput->m_FeetPivotActive : 0.0f;
}

// The value lives in the evaluation input, so it is dropped when the animator is not initialised
// and lost at each rebind. The same holds for the stabilize and mass centre settings below.
void Animator::SetFeetPivotActive(float weight)
{
    if (IsInitialized())
        m_Binding.evaluationInput->m_FeetPivotActive = weight;
}

bool Animator::GetStabilizeFeet() const
{
    return IsInitialized() && m_Binding.evaluationInput->m_StabilizeFeet;
}

void Animator::SetStabilizeFeet(bool stabilize)
{
    if (IsInitialized())
        m_Binding.evaluationInput->m_StabilizeFeet = stabilize;
}

bool Animator::GetLayersAffectMassCenter() const
{
    return IsInitialized() && m_Binding.evaluationInput->m_LayersAffectMassCenter;
}

void Animator::SetLayersAffectMassCenter(bool affect)
{
    if (IsInitialized())
        m_Binding.evaluationInput->m_LayersAffectMassCenter = affect;
}

// ---- The hierarchy

Transform* Animator::GetAvatarRoot() const
{
    return m_Binding.avatarRoot ? m_Binding.avatarRoot : TransformOf(*this);
}

bool Animator::IsBoneTransform(const Transform* transform) const
{
    if (!IsInitialized() || transform == nullptr || m_Binding.avatarBindings == nullptr)
        return false;
    if (!m_HasTransformHierarchy)
    {
        const std::vector<ExposedTransform>& exposed = m_Binding.avatarBindings->exposed;
        return std::any_of(exposed.begin(), exposed.end(), [&](const ExposedTransform& entry) {
            // An exposed transform without a skeleton node has a negative index and does not count
            // as a bone.
            return entry.transform == transform && entry.skeletonIndex >= 0;
        });
    }
    const std::vector<Transform*>& bound = m_Binding.avatarBindings->transforms;
    return std::find(bound.begin(), bound.end(), transform) != bound.end();
}

Transform* Animator::GetBoneTransform(int humanBone)
{
    Avatar* avatar = m_Avatar;
    if (!IsInitialized() || avatar == nullptr || !avatar->IsHuman() || m_Binding.avatarBindings == nullptr)
        return nullptr;
    // The lookup takes three steps: human bone to human skeleton node, that node to an avatar
    // node, and the avatar node to a transform. If bone 5 is human node 7 and
    // m_HumanSkeletonIndexArray[7] is 12, the answer is the transform bound to node 12.
    const int32_t humanNode = avatar->GetHumanSkeletonNodeIndex(humanBone);
    const AvatarConstant& constant = *m_Binding.avatarConstant;
    // This check matters even for a human avatar: if its constant failed validation, the binding
    // holds a default constant whose index array is empty, and the result is null.
    if (humanNode < 0 || static_cast<uint32_t>(humanNode) >= constant.m_HumanSkeletonIndexArray.count)
        return nullptr;
    const int32_t node = constant.m_HumanSkeletonIndexArray[static_cast<uint32_t>(humanNode)];
    if (!m_HasTransformHierarchy)
    {
        // The test on node keeps an unmapped bone (-1) from matching an exposed entry that has no
        // skeleton node either.
        for (const ExposedTransform& entry : m_Binding.avatarBindings->exposed)
            if (node >= 0 && entry.skeletonIndex == node)
                return entry.transform;
        return nullptr;
    }
    const std::vector<Transform*>& bound = m_Binding.avatarBindings->transforms;
    return node >= 0 && static_cast<size_t>(node) < bound.size() ? bound[static_cast<size_t>(node)] : nullptr;
}

// The result belongs to the evaluation output and ends with ClearBindings, whose event tells
// holders to let go of it.
const SkeletonPose* Animator::GetGlobalSkeletonPose() const
{
    // With its hierarchy the bones are transforms: no world-space pose is kept.
    const EvaluationMemory* memory = m_Binding.evaluationMemory;
    if (m_HasTransformHierarchy || m_Binding.avatarConstant == nullptr || memory == nullptr ||
        !memory->m_SkeletonPoseOutputReady)
        return nullptr;
    return m_Binding.evaluationOutput ? m_Binding.evaluationOutput->m_GlobalSkeletonPose : nullptr;
}

// Binds on demand, and may still return null, for example on an inactive object. Without a
// playable controller the animator never counts as initialised, so each call on an active object
// rebuilds the record; do not keep the pointer across calls.
const AvatarConstant* Animator::GetAvatarConstant()
{
    if (!IsInitialized())
        Initialize();
    return m_Binding.avatarConstant;
}

// ---- Messages

void Animator::OnTransformChanged(int mask)
{
    if (!IsInitialized())
        return;
    Transform* own = TransformOf(*this);
    if (own == nullptr)
        return;
    // Only the parts named in the mask are copied, so a change of position leaves the rotation and
    // scale held by the evaluation as they are.
    xform& avatarX = m_Binding.evaluationMemory->m_AvatarX;
    if (mask & kPositionChanged)
        avatarX.t = ToLanes(own->GetPosition(), 0);
    if (mask & kRotationChanged)
    {
        const Quaternionf q = own->GetRotation();
        avatarX.q = float4{q.x, q.y, q.z, q.w};
    }
    if (mask & kScaleChanged)
        avatarX.s = ToLanes(own->GetLossyScale(), 1);
}

void Animator::OnAddComponent(Object* component)
{
    if (component != nullptr && component->IsDerivedFrom(kRendererClassID))
        UpdateCullingRenderers();
}

// ---- Culling

void Animator::UpdateCullingRenderers()
{
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || !go->IsActiveInHierarchy())
        return;
    // Unhooks the old list before collecting, otherwise a renderer found again would have the
    // callback registered a second time.
    ClearCullingRenderers();
    if (m_CullingMode != kCullBasedOnRenderers)
    {
        // Set directly and not through SetVisible, so changing the culling mode does not trigger a
        // catch-up evaluation.
        m_Visible = true;
        return;
    }
    if (Transform* own = TransformOf(*this))
        CollectCullingRenderers(*own);
    // With no renderer no event could ever report visibility. With some, m_Visible keeps its value
    // until one of them sends an event.
    if (m_CullingRenderers.empty())
        m_Visible = false;
}

// Walks the whole subtree depth first and takes one renderer per object. The list order carries no
// meaning, since the list is only searched and tested for any visible entry.
void Animator::CollectCullingRenderers(Transform& transform)
{
    GameObject* go = transform.GetGameObjectPtr();
    if (auto* renderer = go ? static_cast<Renderer*>(go->FindComponentDerivedFrom(kRendererClassID)) : nullptr)
    {
        m_CullingRenderers.push_back(renderer);
        renderer->AddEventCallback(OnRendererEvent, this);
    }
    for (int i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            CollectCullingRenderers(*child);
}

void Animator::ClearCullingRenderers()
{
    // Every pointer here is still live, because the destroy event takes a dying renderer off the
    // list.
    for (Renderer* renderer : m_CullingRenderers)
        renderer->RemoveEventCallback(OnRendererEvent, this);
    m_CullingRenderers.clear();
}

bool Animator::AnyRendererVisible() const
{
    return std::any_of(m_CullingRenderers.begin(), m_CullingRenderers.end(),
                       [](const Renderer* renderer) { return renderer->IsVisibleInScene(); });
}

void Animator::OnRendererEvent(void* userData, Object* sender, int eventCode)
{
    auto* animator = static_cast<Animator*>(userData);
    switch (eventCode)
    {
    case kRendererVisible:
        // One visible renderer is enough, so the others need not be asked.
        animator->SetVisible(true);
        break;
    case kRendererInvisible:
        // Others may still be in view: if two are visible and one leaves, the remaining one keeps
        // the animator visible.
        animator->SetVisible(animator->AnyRendererVisible());
        break;
    case kWillDestroyEvent:
    {
        std::vector<Renderer*>& list = animator->m_CullingRenderers;
        // The dying renderer has to leave the list before AnyRendererVisible runs, which would
        // otherwise call into it. Overwriting it with the last entry avoids shifting the rest.
        auto found = std::find(list.begin(), list.end(), static_cast<Renderer*>(static_cast<Component*>(sender)));
        if (found != list.end())
        {
            *found = list.back();
            list.pop_back();
        }
        animator->SetVisible(animator->AnyRendererVisible());
        break;
    }
    default:
        break;
    }
}

void Animator::SetVisible(bool visible)
{
    const bool was = m_Visible;
    m_Visible = visible;
    AnimatorUpdateManager* manager = AnimatorUpdateManager::Get();
    // Only a change from hidden to visible needs the catch-up. The new flag is already stored, so
    // a return here loses nothing.
    if (was || !visible || manager == nullptr || !IsApplicationPlaying() || !IsInManagerList())
        return;
    const float frameDelta = manager->GetFrameDeltaTime();
    if (frameDelta == 0)
        return;
    if (!IsInitialized())
        Initialize();
    if (!IsInitialized())
        return;
    // Brought up to date at once: the pose it skipped while culled.
    EvaluationMemory& memory = *m_Binding.evaluationMemory;
    // The earlier flag travels as an argument while the memory is marked as a first evaluation for
    // this pass. FinishPose clears the mark when it reaches its end, as frameDelta is not 0 here.
    const bool firstEval = memory.m_FirstEval;
    memory.m_FirstEval = true;
    memory.m_SkeletonPoseOutputReady = false;
    Animator* self = this;
    manager->UpdateAnimators(&self, 1, frameDelta, firstEval, true, 0);
}

// ---- The passes

bool Animator::RootHasMotion() const
{
    // Reads the bound constant, unlike HasRootMotion, which asks the asset. A damaged avatar is
    // bound as a default constant and therefore has no root motion here.
    const AvatarConstant* avatar = m_Binding.avatarConstant;
    return avatar != nullptr && (IsHumanConstant(*avatar) || avatar->m_RootMotionBoneIndex >= 0);
}

void Animator::EvaluateNow(float deltaTime)
{
    if (AnimatorUpdateManager* manager = AnimatorUpdateManager::Get())
    {
        // Runs the same passes as a frame update, on a list of one, so the animator need not be
        // registered with the manager.
        Animator* self = this;
        manager->UpdateAnimators(&self, 1, deltaTime, true, true, 0);
    }
}

void Animator::PrepareDeltaTime(float deltaTime)
{
    EvaluationInput& input = *m_Binding.evaluationInput;
    // With a speed of 2 and a frame of 0.02 the step is 0.04; a negative speed gives a negative
    // step.
    input.m_DeltaTime = m_Speed * deltaTime;
    // Recording cannot step backwards through the controller, so it moves the playback time
    // instead: at speed -1 and a frame of 0.02 the target is 0.02 before the recorder's current
    // time. This must precede the block below, which reads the remainder.
    if (m_RecorderMode == kRecorderRecording && m_Speed < 0)
        SetPlaybackTime(m_Recorder.GetCurrentTime() + m_Speed * deltaTime);
    if (m_RecorderMode == kRecorderPlayback || (m_RecorderMode == kRecorderRecording && m_Speed < 0))
    {
        // The remainder replaces the scaled frame time and is used up at once, so the next step is
        // 0 unless the playback time has been set again.
        input.m_DeltaTime = m_PlaybackRemainder;
        m_PlaybackRemainder = 0;
    }
}

void Animator::UpdateState()
{
    AnimatorBindingRecord& b = m_Binding;
    const AnimationSet& set = *b.animationSet->m_AnimationSet;
    const EvaluationInput& input = *b.evaluationInput;
    const LeafClipTable clips{b.clipTable.data(), static_cast<uint32_t>(b.clipTable.size())};
    // The state machines go first: the layers are evaluated from the controller memory and
    // workspace they have just updated.
    EvaluateControllerStateMachines(input, *b.controllerConstant, *b.controllerMemory, *b.controllerWorkspace, clips);

    const GenericBindings& generic = *b.genericBindings;
    // The indices come in groups of three, so 90 of them give a count of 30.
    const SkeletonValueBinding skeleton{generic.skeletonIndices.data(),
                                        static_cast<uint32_t>(generic.skeletonIndices.size() / 3)};
    ControllerBindings bound;
    bound.m_DefaultValues = generic.defaults;
    bound.m_Avatar = b.avatarConstant;
    bound.m_SkeletonBinding = generic.skeletonIndices.empty() ? nullptr : &skeleton;
    bound.m_GravityWeightIndex = set.m_GravityWeightIndex;
    EvaluateControllerLayers(input, *b.controllerConstant, set, bound, *b.clipMemorySet, *b.controllerMemory,
                             *b.controllerWorkspace, *b.evaluationMemory, *b.evaluationWorkspace);

    MotionOutput* motion = b.controllerWorkspace->m_MotionOutput;
    // Without root motion the deltas and the copied motion output are left as they were.
    if (motion == nullptr || !RootHasMotion())
        return;
    if (IsHumanConstant(*b.avatarConstant))
    {
        // Comes before the copy, the deltas and the root step, so any change it makes to the
        // motion reaches all three. The completion request holds for a single step and is cleared
        // here.
        MatchTargetStep(*motion);
        m_CompleteMatch = false;
    }
    if (b.evaluationOutput && b.evaluationOutput->m_MotionOutput)
        MotionOutputCopyAll(*b.evaluationOutput->m_MotionOutput, *motion);
    const AvatarConstant& avatar = *b.avatarConstant;
    xform& avatarX = b.evaluationMemory->m_AvatarX;
    // Human motion is stored relative to body size. A step of 0.5 along z with m_Scale 0.9 becomes
    // 0.45; an avatar scale of 2 makes it 0.9, and a root turned 90 degrees about y turns that
    // into 0.9 along x.
    float4 step = motion->m_DX.t;
    if (IsHumanConstant(avatar))
        step = step * avatar.m_Human->m_Scale;
    // Uses the rotation from the start of the step, so the deltas have to be taken before
    // ApplyRootMotionToAvatar updates the root.
    m_DeltaPosition = ToVector(QuatMulVec(Normalize(avatarX.q), avatarX.s * step));
    m_DeltaRotation = ToQuaternion(Normalize(motion->m_DX.q));
    ApplyRootMotionToAvatar(avatar, *motion, *b.evaluationMemory);
}

bool Animator::FireAnimationEvents()
{
    // False means no handler has run. True means the slower path was taken and scripts may have
    // run, even if no event fell inside the step, so the caller has to check the animator again.
    if (!m_FireEvents || !IsInitialized())
        return false;
    RuntimeAnimatorController* controller = m_Controller;
    if (controller == nullptr)
        return false;
    const ControllerWorkspace& work = *m_Binding.controllerWorkspace;
    // Most steps fire nothing: the clip times then move on in place, without
    // the copies that guard against a handler.
    const auto hasEvents = [controller](const AnimatorClipInfo& info) {
        const AnimationClip* clip =
            info.m_ClipIndex < 0 ? nullptr : controller->GetAnimationClipInSlot(static_cast<size_t>(info.m_ClipIndex));
        return clip != nullptr && clip->HasEvents();
    };
    if (std::none_of(work.m_ClipInfo, work.m_ClipInfo + work.m_EvaluatedClipCount, hasEvents))
    {
        m_ClipTimes.resize(work.m_EvaluatedClipCount);
        for (uint32_t i = 0; i < work.m_EvaluatedClipCount; ++i)
            m_ClipTimes[i] = {work.m_ClipInfo[i].m_LayerIndex, work.m_ClipInfo[i].m_ClipIndex, work.m_ClipInfo[i].m_Time};
        return false;
    }
    const AnimationClipList clips = controller->GetAnimationClips();
    // Copied first: a handler may rebind, which frees the workspace.
    std::vector<AnimatorClipInfo> evaluated(work.m_ClipInfo, work.m_ClipInfo + work.m_EvaluatedClipCount);
    std::vector<ClipTime> reached;
    reached.reserve(evaluated.size());
    for (const AnimatorClipInfo& info : evaluated)
    {
        // Just below zero, so that an event at time 0 fires: a forward clip first seen at 0.3
        // covers everything from 0 to 0.3.
        float previous = -1e-6f;
        const bool seen = std::any_of(m_ClipTimes.begin(), m_ClipTimes.end(), [&](const ClipTime& c) {
            if (c.layer == info.m_LayerIndex && c.slot == info.m_ClipIndex)
            {
                previous = c.time;
                return true;
            }
            return false;
        });
        // A reversed clip seen for the first time starts just beyond its current time. With -1e-6
        // the swap below would give a window that looks wrapped, and all events later in the clip
        // would fire at once.
        if (!seen && info.m_Reverse)
            previous = info.m_Time + 1e-6f;
        // Recorded before the skips below, so clips without events are remembered as well.
        reached.push_back({info.m_LayerIndex, info.m_ClipIndex, info.m_Time});
        if (info.m_ClipIndex < 0 || static_cast<size_t>(info.m_ClipIndex) >= clips.size())
            continue;
        AnimationClip* clip = clips[static_cast<size_t>(info.m_ClipIndex)];
        if (clip == nullptr || !clip->HasEvents())
            continue;
        // Playing from 0.6 back to 0.5 becomes the window from 0.5 to 0.6, so one test serves both
        // directions.
        float from = previous, to = info.m_Time;
        if (info.m_Reverse)
            std::swap(from, to);
        // A looping clip that wrapped fires the end of its cycle, then the start of the next.
        const bool wrapped = to < from;
        // Held as a local list because a handler called from the loop may change the clip.
        const AnimationClip::Events events = clip->GetEvents();
        const InstanceID id = GetInstanceID();
        for (const AnimationEvent& event : events)
        {
            // The start is excluded and the end included, so an event at 0.5 fires in the step 0.4
            // to 0.5 and not again in 0.5 to 0.6. A wrapped step from 0.9 to 0.1 takes events
            // after 0.9 and those up to 0.1.
            const bool inside = wrapped ? (event.time > from || event.time <= to) : (event.time > from && event.time <= to);
            if (!inside)
                continue;
            AnimationEvent::FireToScripts(event, nullptr, this);
            // StillAlive must be tested first, since the other conditions read members. A rebind
            // to the same controller lets the loop go on, because it works on copies.
            if (!StillAlive(id, this) || !IsInitialized() || static_cast<RuntimeAnimatorController*>(m_Controller) != controller)
                return true;
        }
    }
    m_ClipTimes = std::move(reached);
    return true;
}

void Animator::CopyTransformIntoAvatarX()
{
    Transform* own = TransformOf(*this);
    if (own == nullptr || !IsInitialized())
        return;
    Vector3f position;
    Quaternionf rotation;
    own->GetPositionAndRotation(position, rotation);
    xform& avatarX = m_Binding.evaluationMemory->m_AvatarX;
    // Scale is left alone; OnTransformChanged keeps it current.
    avatarX.t = ToLanes(position, 0);
    avatarX.q = float4{rotation.x, rotation.y, rotation.z, rotation.w};
}

bool Animator::ApplyRootMotion()
{
    GameObject* go = GetGameObjectPtr();
    Transform* own = TransformOf(*this);
    if (go == nullptr || own == nullptr || !IsInitialized())
        return false;
    // A copy, not a reference: a message handler may rebind and free the evaluation memory before
    // the value is used.
    const xform avatarX = m_Binding.evaluationMemory->m_AvatarX;
    const GenericBindings* generic = m_Binding.genericBindings;
    const ValueArray* values = m_Binding.controllerWorkspace->m_Output;
    const bool rootMotion = m_ApplyRootMotion && RootHasMotion();
    if (m_RecorderMode == kRecorderPlayback || (m_RecorderMode == kRecorderRecording && m_Speed < 0))
    {
        // Recorded motion goes straight to the transform, without asking scripts, so that it
        // repeats what was recorded.
        if (rootMotion)
            own->SetPositionAndRotation(ToVector(avatarX.t), ToQuaternion(Normalize(avatarX.q)));
        else if (generic && values && HasRootTransformBindings(*generic))
            WriteRootTransformBindings(*generic, *values, *own);
        else
            return false;
        return true;
    }
    const InstanceID id = GetInstanceID();
    bool moved = true;
    // A script handler takes precedence and has full control of the movement: nothing is written
    // for it, and the step counts as moved whatever it did.
    if (go->WillHandleMessage(kOnAnimatorMove))
    {
        MessageData none;
        go->SendMessage(kOnAnimatorMove, none);
        if (!StillAlive(id, this))
            return true;
    }
    else if (rootMotion)
    {
        // Lives on the stack, so receivers may use it only during the message. One that moves the
        // object itself sets applied, and the direct write below is then skipped.
        AnimatorMoveData move;
        move.deltaPosition = m_DeltaPosition;
        move.targetRotation = ToQuaternion(Normalize(avatarX.q));
        move.gravityWeight = GetGravityWeight();
        MessageData data;
        data.SetPointer(&move, kAnimatorMoveMessageParameter);
        go->SendMessage(kOnAnimatorMoveBuiltin, data);
        if (!StillAlive(id, this))
            return true;
        if (!move.applied)
            own->SetPositionAndRotation(ToVector(avatarX.t), move.targetRotation);
    }
    else if (generic && values && HasRootTransformBindings(*generic))
        WriteRootTransformBindings(*generic, *values, *own);
    else
        moved = false;
    // Takes over where the object really ended up, for instance when a receiver moved it less than
    // asked, so the next step starts from there. With root motion switched off it also discards
    // the computed step, which would otherwise pile up.
    CopyTransformIntoAvatarX();
    return moved;
}

void Animator::WritePose()
{
    if (!m_WriteNeeded)
        return;
    // Each evaluated pose is written once; a second call before the flag is set again does
    // nothing.
    m_WriteNeeded = false;
    const AnimatorBindingRecord& b = m_Binding;
    if (!m_HasTransformHierarchy)
    {
        // The bones have no transforms in this mode, so the pose goes out as a skeleton pose
        // instead.
        WriteOptimizedSkeletonPose(b);
        return;
    }
    if (b.genericBindings == nullptr || b.controllerWorkspace->m_Output == nullptr)
        return;
    WriteTransformBindings(*b.genericBindings, *b.controllerWorkspace->m_Output, TransformOf(*this));
    WriteHumanSkeleton();
}

void Animator::WritePoseAndAnnounce()
{
    WritePose();
    // The walk over the hierarchy costs as much as the writes; done here, by
    // the thread that just wrote those records, it leaves the main thread
    // only the walks that send messages, in the pass's order.
    const AnimatorBindingRecord& b = m_Binding;
    GameObject* go = GetGameObjectPtr();
    Transform* own = TransformOf(*this);
    // The conditions run from left to right, so the walk happens only when it is needed. If it
    // returns false, FinishPose sends the changes on the main thread.
    m_ChangesAnnounced = m_HasTransformHierarchy && go != nullptr && own != nullptr && go->IsActiveInHierarchy() &&
                         IsInitialized() &&
                         (!NeedsTransformChangedForAnimator(b.genericBindings, b.avatarBindings) ||
                          own->SendPendingTransformChangesQuietly());
}

void Animator::FinishPose(float deltaTime)
{
    const AnimatorBindingRecord& b = m_Binding;
    const bool announced = m_ChangesAnnounced;
    // Cleared before the early return, so that a skipped frame cannot pass its flag on to the next
    // pose.
    m_ChangesAnnounced = false;
    GameObject* go = GetGameObjectPtr();
    Transform* own = TransformOf(*this);
    if (go == nullptr || own == nullptr || !go->IsActiveInHierarchy() || !IsInitialized())
        return;
    if (m_HasTransformHierarchy && !announced)
        SendTransformChangedForAnimator(*own, b.genericBindings, b.avatarBindings);
    else
        PlaceExposedTransforms(b);
    if (b.genericBindings && b.controllerWorkspace->m_Output)
    {
        const InstanceID id = GetInstanceID();
        // A script's FinishLoading may have destroyed or rebound the animator.
        if (!b.genericBindings->floats.empty())
        {
            WriteFloatBindings(*b.genericBindings, *b.controllerWorkspace->m_Output);
            // b refers to a member of this object, so nothing may be read through it until both
            // tests pass.
            if (!StillAlive(id, this) || !IsInitialized())
                return;
        }
        if (!b.genericBindings->pptrs.empty())
        {
            WritePPtrBindings(*b.genericBindings, *b.controllerWorkspace->m_Output);
            if (!StillAlive(id, this) || !IsInitialized())
                return;
        }
    }
    RecordFrameAfterPose(deltaTime);
    // An evaluation of length 0 does not use up the first evaluation; the next step with real time
    // still counts as the first.
    if (deltaTime != 0)
        m_Binding.evaluationMemory->m_FirstEval = false;
}
