// The animator's start: the tables every animator reads while it evaluates,
// on worker threads too, are filled here once, before any controller is
// bound; the human trait's name lists live until shutdown. The older field
// names of stored controllers are registered before any file is read.

#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "Runtime/Animator/Component/SkinnedMeshAnimation.h"
#include "Runtime/Animator/Controller/ControllerConstant.h"
#include "Runtime/Animator/Core/MuscleCurveTable.h"
#include "Runtime/Animator/Core/StateMachine.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"

namespace
{
void InitializeAnimatorModule()
{
    HumanTrait::InitializeNameLists();
    InitializeMuscleCurveTable();
    RegisterControllerFieldRenames();
    RegisterAvatarConstantFieldRenames();
    RegisterStateConstantFieldRenames();
    CreateSkinnedMeshAnimationService();
}

void CleanupAnimatorModule()
{
    DestroySkinnedMeshAnimationService();
    HumanTrait::CleanupNameLists();
}

RegisterRuntimeInitializeAndCleanup s_AnimatorModule ZARVO_STATIC_INIT_ORDER(StaticInitOrderOfSubsystem(20))(
    InitializeAnimatorModule, CleanupAnimatorModule);
} // namespace
