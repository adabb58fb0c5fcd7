#pragma once
// The managed "Collision2D" that a 2D collision message carries to scripts,
// built from the pair tracker's record for the receiving side. The module
// installs it as the scripting bridge's CollisionMessageService at start.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"

struct ColliderPairRecord;

ScriptingObjectPtr CreateCollision2D(const ColliderPairRecord& record);

void InstallCollision2DMessages();
void UninstallCollision2DMessages();
