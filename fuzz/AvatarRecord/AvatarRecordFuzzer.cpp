// A stored Avatar: the first byte's low two bits pick the reader (native or
// swapped byte order, or the type-tree checked reader with the code's own
// tree), the rest is the record, and the input's bytes then drive the
// queries. The avatar is checked and finished as a loaded one is, every query
// and setter runs over bones, muscles and parameters from the input (in range
// and out of it), and the constant is copied into a fresh block and back, as
// SetAsset does with a built one. With bit 2 the avatar then plays a
// one-clip controller on an animator over a character laid out from its
// names as an optimized one is stored (or, with bit 3, kept whole): both
// passes, the bone queries, optimizing and deoptimizing.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorOptimization.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Runtime/OneClipController.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/FuzzInputBytes.h"

#include <string>

namespace
{
// Mostly inside a table of count entries, now and then just outside it.
int32_t IndexOf(FuzzInputBytes& input, int32_t count)
{
    return static_cast<int32_t>(input.Byte() % (count + 4)) - 2;
}

float4 VectorOf(FuzzInputBytes& input)
{
    return float4{input.Float(), input.Float(), input.Float(), input.Float()};
}

void Query(Avatar& avatar, FuzzInputBytes& input)
{
    avatar.IsValid();
    avatar.IsHuman();
    avatar.HasRootMotion();
    avatar.GetHumanScale();
    avatar.GetLeftFeetBottomHeight();
    avatar.GetRightFeetBottomHeight();
    for (int32_t bone = -1; bone <= HumanTrait::BoneCount; ++bone)
    {
        avatar.GetHumanSkeletonNodeIndex(bone);
        avatar.HasCollider(bone);
        avatar.GetAxisLength(bone);
        avatar.GetPreRotation(bone);
        avatar.GetPostRotation(bone);
        avatar.GetLimitSign(bone);
    }
    for (int i = 0; i < 8; ++i)
    {
        const int32_t bone = IndexOf(input, HumanTrait::BoneCount);
        avatar.GetZYRoll(bone, VectorOf(input));
        avatar.GetZYPostQ(bone, VectorOf(input), VectorOf(input));
        avatar.SetMuscleMinMax(IndexOf(input, HumanTrait::MuscleCount), input.Float(), input.Float());
        avatar.SetParameter(IndexOf(input, 7), input.Float());
    }
}
// The avatar on an animator: a root and, directly under it, one game object
// per name of its "m_TOS" (at most 64), as an optimized character is stored.
void Play(Avatar& avatar, bool keepHierarchy, FuzzInputBytes& input)
{
    EnsureTimeManager();
    AnimationClip* clip = NewResetObject<AnimationClip>();
    clip->SetName("Still");
    AnimatorController* controller = NewResetObject<AnimatorController>();
    controller->SetControllerConstant(BuildOneClipController("Still", controller->GetArenaForBuilding()), 0);
    controller->GetAnimationClipsForEditing().push_back(clip);
    controller->FinishLoading(kDidLoadFromDisk);

    GameObject* root = CreateGameObject("Root", "Transform", nullptr);
    int made = 0;
    for (const auto& [id, path] : avatar.GetTOS())
    {
        if (made++ == 64)
            break;
        const std::string text = path.c_str();
        const size_t slash = text.rfind('/');
        GameObject* go = CreateGameObject(text.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), "Transform",
                                          nullptr);
        go->GetTransform().SetParent(&root->GetTransform(), Transform::kLocalPositionStays);
    }
    AddComponentsByName(*root, "Animator", nullptr);
    Animator* animator = root->QueryComponent<Animator>();
    animator->SetHasTransformHierarchy(keepHierarchy);
    animator->SetAvatar(PPtr<Avatar>(&avatar));
    animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
    for (int step = 0; step < 4; ++step)
    {
        animator->EvaluateNow(input.Byte() / 64.0f);
        animator->GetBoneTransform(IndexOf(input, HumanTrait::BoneCount));
        animator->IsBoneTransform(root->GetTransform().GetChildrenCount() ? root->GetTransform().GetChild(0) : nullptr);
    }
    const char* exposed[] = {"Hips", "Head"};
    OptimizeTransformHierarchy(*root, exposed, 2);
    animator->EvaluateNow(0.1f);
    DeoptimizeTransformHierarchy(*root);
    animator->EvaluateNow(0.1f);
    DestroyObjectImmediateChecked(root, false);
    DestroyOneObject(controller);
    DestroyOneObject(clip);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    Avatar* avatar = NewResetObject<Avatar>();
    ReadStoredRecord(*avatar, kReaders[data[0] & 3], data + 1, size - 1);
    avatar->CheckConsistency();
    avatar->FinishLoading(kDidLoadFromDisk);
    FuzzInputBytes input(data + 1, size - 1);
    Query(*avatar, input);
    // The constant as SetAsset copies it: into a block of its own, then back, every link inside the copy.
    avatar->SetAsset(avatar->GetAsset(), avatar->GetTOS());
    Query(*avatar, input);
    if (data[0] & 4)
        Play(*avatar, data[0] & 8, input);
    DestroyOneObject(avatar);
    return 0;
}
