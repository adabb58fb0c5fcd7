#pragma once
// Hit records handed to scripts. A native collider pointer never sits in a
// managed reference field, where the collector (which may run while a wrapper
// is made) would follow it: each record is copied field by field and its
// collider stored as the managed object through the write barrier.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Physics/Queries/RaycastHit.h"

#include <vector>

// One hit into a script's record.
void WriteScriptingRaycastHit(const RaycastHit& found, RaycastHit* hit);
// A new managed RaycastHit array of the hits, in order (empty, never null, without hits).
ScriptingArrayPtr CreateScriptingRaycastHitArray(const std::vector<RaycastHit>& hits);
