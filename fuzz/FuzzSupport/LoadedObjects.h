#pragma once
// For the targets that load files into the engine: what the engine holds
// before an input, and the destruction of everything an input made, so that
// each input starts from the same engine.
//
//   static const std::vector<InstanceID> s_Baseline = SortedObjectIDs();
//   ... load the input ...
//   DestroyObjectsSince(s_Baseline);

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>
#include <vector>

inline std::vector<InstanceID> SortedObjectIDs()
{
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID(Object), &ids, false);
    std::vector<InstanceID> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Game objects go through the engine's destruction (each takes its components
// and its children along); whatever is left goes one by one, as the engine's
// teardown frees objects.
inline void DestroyObjectsSince(const std::vector<InstanceID>& baseline)
{
    for (InstanceID id : SortedObjectIDs())
    {
        if (std::binary_search(baseline.begin(), baseline.end(), id))
            continue;
        if (GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(id)))
            DestroyObjectImmediateChecked(gameObject, true);
    }
    for (InstanceID id : SortedObjectIDs())
    {
        if (std::binary_search(baseline.begin(), baseline.end(), id))
            continue;
        if (Object* object = Object::IDToPointer(id))
            DestroyOneObject(object);
    }
}
