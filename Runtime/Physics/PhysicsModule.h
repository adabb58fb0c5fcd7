#pragma once
// The physics module's state: the kit's SDK and its two scenes. Physics starts
// with the engine's class start-up (InitializePhysics, the PhysicsManager's
// class callback) and stops at engine shutdown. When the kit cannot start,
// "Couldn't load physics" is logged once, GetPhysicsSDK answers null and every
// physics operation does nothing.
//
//   if (NxScene* scene = GetMainScene())
//       scene->simulate(dt);

class NxPhysicsSDK;
class NxScene;

NxPhysicsSDK* GetPhysicsSDK();
// The simulated scene; null without the kit.
NxScene* GetMainScene();
// Never simulated: rigid bodies of inactive game objects keep their actors here.
NxScene* GetInactiveScene();

void InitializePhysics();
void CleanupPhysics();
bool IsPhysicsStarted();

namespace physics_module_detail
{
// The manager's scene rebuild replaces the main scene.
void SetMainScene(NxScene* scene);
} // namespace physics_module_detail
