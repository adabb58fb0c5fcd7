// A stored Avatar: the first byte's low two bits pick the reader (native or
// swapped byte order, or the type-tree checked reader with the code's own
// tree), the rest is the record, and the input's bytes then drive the
// queries. The avatar is checked and finished as a loaded one is, every query
// and setter runs over bones, muscles and parameters from the input (in range
// and out of it), and the constant is copied into a fresh block and back, as
// SetAsset does with a built one.

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/FuzzSupport/FuzzInputBytes.h"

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
    DestroyOneObject(avatar);
    return 0;
}
