#pragma once
// The physics module's state: the kit's SDK and its two scenes. Physics starts
// with the engine's class start-up (InitializePhysics, the PhysicsManager's
// class callback) and stops at engine shutdown. The scenes are made by the
// first GetMainScene or GetInactiveScene; the global PhysicsManager then
// applies its settings to them (PhysicsManager::AdoptMainScene). When the kit cannot start,
// "Couldn't load physics" is logged once, GetPhysicsSDK answers null and every
// physics operation does nothing.
//
//   if (NxScene* scene = GetMainScene())
//       scene->simulate(dt);

class NxPhysicsSDK;
class NxScene;

NxPhysicsSDK* GetPhysicsSDK();
// The simulated scene, made on the first call; null without the kit.
NxScene* GetMainScene();
// Never simulated: rigid bodies of inactive game objects keep their actors here.
NxScene* GetInactiveScene();
// The scenes if something has made them, else null: for the frame's steps,
// settings kept by the manager until then, and releases.
NxScene* GetMainSceneIfMade();
NxScene* GetInactiveSceneIfMade();

void InitializePhysics();
void CleanupPhysics();
bool IsPhysicsStarted();

namespace physics_module_detail
{
// The manager's scene rebuild replaces the main scene.
void SetMainScene(NxScene* scene);
} // namespace physics_module_detail
