#pragma once
// Process-wide slots through which optional modules publish the interface
// objects that the core and other modules call. Each slot is written only by
// its owning module (set at the module's start, cleared at its end) and reads
// null while that module is absent.

class PhysicsModuleInterface;
class RaycastInterface;
class TerrainInterface;
class AudioModuleInterface;
class AnimationInterface;
class LegacyAnimationInterface;
class Physics2DModuleInterface;
class FrameTimingInterface;

PhysicsModuleInterface* GetPhysicsInterface();
void SetPhysicsInterface(PhysicsModuleInterface* physics);
RaycastInterface* GetRaycastInterface();
void SetRaycastInterface(RaycastInterface* raycast);
// Never null: without the terrain module, its null behaviour (TerrainInterface.h).
TerrainInterface& GetTerrainInterface();
// Null uninstalls.
void SetTerrainInterface(TerrainInterface* terrain);
AudioModuleInterface* GetAudioInterface();
void SetAudioInterface(AudioModuleInterface* audio);
AnimationInterface* GetAnimationInterface();
void SetAnimationInterface(AnimationInterface* animation);
LegacyAnimationInterface* GetLegacyAnimationInterface();
void SetLegacyAnimationInterface(LegacyAnimationInterface* legacyAnimation);
void SetPhysics2DInterface(Physics2DModuleInterface* physics2D);
// Nothing in the player sets this one: the player loop then runs its own time update.
FrameTimingInterface* GetFrameTimingInterface();
