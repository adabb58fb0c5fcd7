/*
 * Turns native hit records into managed ones. The array builder allocates one managed element per
 * hit and has the single-record writer fill each slot in place, so both go through the same field
 * copy and the same barrier store for the collider.
 */
#include "Runtime/Physics/Queries/PhysicsHitArrays.h"

#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Physics/Components/Collider.h"

void WriteScriptingRaycastHit(const RaycastHit& found, RaycastHit* hit)
{
    hit->point = found.point;
    hit->normal = found.normal;
    hit->faceID = found.faceID;
    hit->distance = found.distance;
    hit->uv = found.uv;
    mono_gc_wbarrier_generic_store(&hit->collider, Scripting::ScriptingWrapperFor(found.collider));
}

ScriptingArrayPtr CreateScriptingRaycastHitArray(const std::vector<RaycastHit>& hits)
{
    // The engine's buffer may be refilled by a query a wrapper's creation
    // starts: copy it first.
    const std::vector<RaycastHit> copy(hits);
    ScriptingArrayPtr array =
        Scripting::CreateScriptingArray(Scripting::GetCommonClasses().raycastHit, sizeof(RaycastHit), copy.size());
    // A null array is passed straight back, since the loop below would compute element addresses
    // from it.
    if (!array)
        return array;
    for (size_t i = 0; i < copy.size(); ++i)
        WriteScriptingRaycastHit(
            copy[i], static_cast<RaycastHit*>(Scripting::GetArrayElementAddress(array, sizeof(RaycastHit), i)));
    return array;
}
