// Seeds: a stored AnimatorController holding the sample controller (two
// layers, three states, every kind of blend tree and condition) and its
// names and clips, an empty one, an AnimatorOverrideController with pairs,
// the sample constant alone, and stored Animators with and without their
// hierarchy; each behind the selector bytes of its readers, written by the
// engine's own writer.

#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/Animator/Controller/AnimatorOverrideController.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "fuzz/AnimatorControllerRecord/SampleController.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

namespace
{
// The selector byte (bit 3: a bare constant), the constant, and parameter bytes.
template <bool kSwap>
std::vector<uint8_t> ConstantSeed(ControllerConstant& constant, uint8_t selector, ChainedLinearAllocator& memory)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter cache(bytes);
    StreamedBinaryWrite<kSwap> write;
    write.SetUserData(&memory);
    write.GetCache().Open(&cache);
    write.Transfer(constant, "Base");
    write.GetCache().FinishWriting();
    std::vector<uint8_t> seed{selector};
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    for (uint8_t i = 0; i < 64; ++i)
        seed.push_back(static_cast<uint8_t>(i * 37 + 11));
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    StartFuzzEngine();
    const std::string folder = argv[1];

    AnimatorController* controller = NewResetObject<AnimatorController>();
    controller->SetName("Locomotion");
    ControllerConstant* constant = BuildSampleController(controller->GetArenaForBuilding());
    controller->SetControllerConstant(constant, 4096);
    controller->GetNameTable()[1000] = "Base Layer.Idle";
    controller->GetNameTable()[10] = "Speed";
    AnimatorController* empty = NewResetObject<AnimatorController>();
    AnimatorOverrideController* overrides = NewResetObject<AnimatorOverrideController>();
    overrides->SetName("Overrides");
    std::vector<AnimationClip*> clips;
    for (const char* name : {"Idle", "Walk", "Run"})
    {
        clips.push_back(NewResetObject<AnimationClip>());
        clips.back()->SetName(name);
        controller->GetAnimationClipsForEditing().push_back(clips.back());
    }
    overrides->SetController(controller);
    overrides->SetClipByName("Walk", clips[2]);

    Animator* animator = NewResetObject<Animator>();
    animator->SetCullingMode(Animator::kCullBasedOnRenderers);
    Animator* optimized = NewResetObject<Animator>();
    optimized->SetHasTransformHierarchy(false);
    ChainedLinearAllocator scratch(4096);
    ControllerConstant* bare = BuildSampleController(scratch);
    const bool written = WriteStoredRecordSeeds(folder, "controller", *controller, 0) &&
                         WriteStoredRecordSeeds(folder, "empty", *empty, 0) &&
                         WriteStoredRecordSeeds(folder, "override", *overrides, 4) &&
                         WriteStoredRecordSeeds(folder, "animator", *animator, 16) &&
                         WriteStoredRecordSeeds(folder, "animator-optimized", *optimized, 16) &&
                         WriteSeed(folder, "constant-native", ConstantSeed<false>(*bare, 8, scratch)) &&
                         WriteSeed(folder, "constant-swapped", ConstantSeed<true>(*bare, 9, scratch)) &&
                         WriteSeed(folder, "constant-typetree", ConstantSeed<false>(*bare, 10, scratch));
    DestroyOneObject(optimized);
    DestroyOneObject(animator);
    DestroyOneObject(overrides);
    DestroyOneObject(empty);
    DestroyOneObject(controller);
    for (AnimationClip* clip : clips)
        DestroyOneObject(clip);
    return written ? 0 : 1;
}
