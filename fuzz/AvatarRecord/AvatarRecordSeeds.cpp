// Seeds: stored Avatars built by the engine's avatar builder over the test
// rig (a humanoid with fingers, one without hands, a generic one with a
// root-motion bone) and an empty one, each behind the selector bytes of its
// readers, written by the engine's own writer; the humanoid and the generic
// one also played on an animator, optimized and kept.

#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

namespace
{
Avatar* Built(const std::vector<RigBone>& bones, int32_t type, const char* rootMotion)
{
    Avatar* avatar = NewResetObject<Avatar>();
    avatar->SetName("Rig");
    HumanDescription description = RigDescription(bones);
    description.m_RootMotionBoneName = rootMotion;
    const uint32_t flags = type == AvatarBuilder::kHumanoid ? kHumanoidBuildFlags : 0;
    AvatarBuilder::BuildAvatar(*avatar, RigHierarchy(bones), "Rig", description, type, flags);
    return avatar;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    StartFuzzEngine();
    const std::string folder = argv[1];
    Avatar* fingers = Built(HumanoidRigBones(true), AvatarBuilder::kHumanoid, "");
    Avatar* body = Built(HumanoidRigBones(), AvatarBuilder::kHumanoid, "");
    Avatar* generic = Built(HumanoidRigBones(), AvatarBuilder::kGeneric, "Hips");
    Avatar* empty = NewResetObject<Avatar>();
    const bool written = fingers->IsValid() && body->IsValid() && generic->IsValid() &&
                         WriteStoredRecordSeeds(folder, "humanoid-fingers", *fingers, 0) &&
                         WriteStoredRecordSeeds(folder, "humanoid", *body, 0) &&
                         WriteStoredRecordSeeds(folder, "generic", *generic, 0) &&
                         WriteStoredRecordSeeds(folder, "humanoid-played-optimized", *body, 4) &&
                         WriteStoredRecordSeeds(folder, "generic-played-kept", *generic, 12) &&
                         WriteStoredRecordSeeds(folder, "empty", *empty, 0);
    DestroyOneObject(empty);
    DestroyOneObject(generic);
    DestroyOneObject(body);
    DestroyOneObject(fingers);
    return written ? 0 : 1;
}
