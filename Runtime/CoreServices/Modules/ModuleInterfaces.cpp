/*
 * Holds the pointers through which engine code reaches optional modules without linking them. A
 * setter stores what it is given and a getter returns it, with no locking and no transfer of
 * ownership.
 */
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"

#include "Runtime/CoreServices/Modules/TerrainInterface.h"

namespace
{
// These start out null, so callers must test the result. A module has to clear its slot before its
// implementation dies, or the getter would return a dangling pointer.
PhysicsModuleInterface* s_Physics = nullptr;
RaycastInterface* s_Raycast = nullptr;
AudioModuleInterface* s_Audio = nullptr;
AnimationInterface* s_Animation = nullptr;
LegacyAnimationInterface* s_LegacyAnimation = nullptr;
Physics2DModuleInterface* s_Physics2D = nullptr;
FrameTimingInterface* s_FrameTiming = nullptr;
} // namespace

PhysicsModuleInterface* GetPhysicsInterface() { return s_Physics; }
void SetPhysicsInterface(PhysicsModuleInterface* physics) { s_Physics = physics; }
RaycastInterface* GetRaycastInterface() { return s_Raycast; }
void SetRaycastInterface(RaycastInterface* raycast) { s_Raycast = raycast; }
// Terrain is kept by TerrainInterface itself and comes back as a reference, so callers have no
// null to test.
TerrainInterface& GetTerrainInterface() { return TerrainInterface::Get(); }
void SetTerrainInterface(TerrainInterface* terrain) { TerrainInterface::Install(terrain); }
AudioModuleInterface* GetAudioInterface() { return s_Audio; }
void SetAudioInterface(AudioModuleInterface* audio) { s_Audio = audio; }
AnimationInterface* GetAnimationInterface() { return s_Animation; }
void SetAnimationInterface(AnimationInterface* animation) { s_Animation = animation; }
LegacyAnimationInterface* GetLegacyAnimationInterface() { return s_LegacyAnimation; }
void SetLegacyAnimationInterface(LegacyAnimationInterface* legacyAnimation) { s_LegacyAnimation = legacyAnimation; }
void SetPhysics2DInterface(Physics2DModuleInterface* physics2D) { s_Physics2D = physics2D; }
FrameTimingInterface* GetFrameTimingInterface() { return s_FrameTiming; }
