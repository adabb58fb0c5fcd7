#pragma once
// The physics module's state: the kit's SDK and its two scenes. Physics starts
// with the engine's class start-up (InitializePhysics, the PhysicsManager's
// class callback) and stops at engine shutdown. The SDK is made by the first
// GetPhysicsSDK, the scenes by the first GetMainScene or GetInactiveScene; the
// global PhysicsManager then applies its settings to them
// (PhysicsManager::AdoptMainScene). When the kit cannot start,
// "Couldn't load physics" is logged once, GetPhysicsSDK answers null and every
// physics operation does nothing.
//
//   if (NxScene* scene = GetMainScene())
//       scene->simulate(dt);

#include "Platform/PhysicsKit/NxPhysicsSDK.h"

#include <vector>

class NxScene;

// Made on the first call; null without the kit.
NxPhysicsSDK* GetPhysicsSDK();
// The SDK if something has made it, else null.
NxPhysicsSDK* GetPhysicsSDKIfMade();
// True unless the kit has been tried and could not start.
bool PhysicsSDKMayExist();
// The SDK's parameters without making it: kept until it is made and then
// handed to it. Without the kit the getter answers withoutKit and the setter
// does nothing; a value the kit refuses makes the SDK, which reports it.
NxReal GetPhysicsParameter(NxParameter parameter, NxReal withoutKit);
void SetPhysicsParameter(NxParameter parameter, NxReal value);
// The simulated scene, made on the first call; null without the kit.
NxScene* GetMainScene();
// Never simulated: rigid bodies of inactive game objects keep their actors here.
NxScene* GetInactiveScene();
// The scenes if something has made them, else null: for the frame's steps,
// settings kept by the manager until then, and releases.
NxScene* GetMainSceneIfMade();
NxScene* GetInactiveSceneIfMade();

// The cloth scenes of skinned cloth (PhysicsManager::GetClothScene): a fixed
// number of entries, each null until a cloth needs it.
std::vector<NxScene*>& GetClothScenePool();

void InitializePhysics();
void CleanupPhysics();
bool IsPhysicsStarted();

namespace physics_module_detail
{
// The manager's scene rebuild replaces the main scene.
void SetMainScene(NxScene* scene);
} // namespace physics_module_detail
