#pragma once
// Destroying objects with the scene's rules. Plain objects die through
// DestroyOneObject; components and game objects need rules: a component may
// not go while others depend on it or while its GameObject is being
// (de)activated, a Transform is not removed on its own, immediate destruction
// is refused inside physics, animation-event and validation callbacks, and
// destroying a GameObject destroys its whole hierarchy after every component
// has been told:
//
//   DestroyObjectImmediateChecked(rigidbody, false);   // refused (logged) while a joint needs it
//   DestroyObjectImmediateChecked(gameObject, false);  // the GameObject, its components, its children
//   ScheduleObjectDestruction(gameObject, 0);          // the same, at the delayed-call manager's next pass
//
// Order of a hierarchy: every component hears Deactivate(3) (when active) and
// WillBeDestroyed before anything is freed; then objects are freed bottom-up,
// each GameObject after its own components, children in child order, the
// root last. Refusals are logged errors; nothing is raised. Main thread; the
// final batch runs under the instance-ID map lock.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class GameObject;
class Object;

// The objects of one hierarchy destruction, in destruction order.
typedef dynamic_array<Object*> DestructionArray;

// Destroys now or refuses with a logged error. skipRemovalCheck skips the
// dependency test (CanRemoveComponent), the Transform refusal included.
void DestroyObjectImmediateChecked(Object* object, bool skipRemovalCheck);

// The destruction of a GameObject and everything below it (the GameObject rules have passed).
void DestroyGameObjectHierarchy(GameObject& gameObject);
// Marks the hierarchy for destruction (components hear WillBeDestroyed) and counts its objects.
void PrepareHierarchyForDestruction(GameObject& gameObject, int& count);
// Appends the hierarchy's objects, children first. The array grows past the
// prepared count when callbacks attached more objects in between.
void CollectHierarchyForDestruction(GameObject& gameObject, DestructionArray& objects);
// Destroys the collected objects in one locked batch and empties the array.
void DestroyObjectArray(DestructionArray& objects);
// Looks each ID up in the instance-ID map only (no loading) and destroys the
// live ones in one locked batch.
void DestroyObjectsByInstanceID(const InstanceID* instanceIDs, int count);

// The delayed call that destroys its object with these rules; the scripting
// bridge hands it to the delayed-call manager (ScheduleObjectDestruction).
void DelayedDestroyCallback(Object* object, void* userData);
