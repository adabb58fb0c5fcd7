#include "Tests/SceneRules/Destruction/DestructionHookComponent.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(DestructionHookComponent)
