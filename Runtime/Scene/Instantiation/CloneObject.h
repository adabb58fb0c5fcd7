#pragma once
// Copying objects at run time. Copying a component or a GameObject copies the
// whole GameObject with every component and every descendant; any other
// object is copied alone. A copy is made in four phases:
//   1. the empty structure of the copy and a map from every source instance ID
//      to its copy's (CollectAndProduceClones);
//   2. each object's serialized state, written and read back through one
//      in-memory stream, without the links between game objects, components
//      and transforms, which phase 1 built;
//   3. every reference inside the copies that names a copied source is turned
//      to the copy; references to objects outside stay;
//   4. the copy is named "<name>(Clone)" and all copies start through an
//      activation queue (AwakeClones).
//
//   Object* copy = CloneObject(source);                         // phases 1-4
//   Object* placed = InstantiateObject(source, position, rotation);
//
//   RemapMap map(kMemTempAlloc);                                  // the networking code's form
//   Object* copy = InstantiateObjectWithMap(source, position, rotation, map);
//   ... register the copies ...
//   AwakeClones(map);
//
// The copy of a hierarchy is a new root. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class GameObject;
class Object;
class Transform;
struct Quaternionf;
struct Vector3f;

struct RemapPair
{
    InstanceID source;
    InstanceID copy;
};

// Pairs unique and ascending by source ID; lookups are binary searches.
class RemapMap
{
public:
    explicit RemapMap(MemoryLabel label) : m_Pairs(label) {}

    void Reserve(size_t count) { m_Pairs.reserve(count); }
    // Keeps the order; false (nothing changed) when the source is already mapped.
    bool Insert(InstanceID source, InstanceID copy);
    bool Contains(InstanceID source) const;
    // The copy's ID, or the ID itself when it is not mapped.
    InstanceID Remap(InstanceID instanceID) const;
    // 0 when the source is not mapped.
    InstanceID FindCopy(InstanceID source) const;

    size_t Size() const { return m_Pairs.size(); }
    const RemapPair* begin() const { return m_Pairs.begin(); }
    const RemapPair* end() const { return m_Pairs.end(); }

private:
    dynamic_array<RemapPair> m_Pairs;
};

Object* CloneObject(Object& object);
Object* InstantiateObject(Object& object, const Vector3f& position, const Quaternionf& rotation);
// Without phase 4; the caller calls AwakeClones(map).
Object* InstantiateObjectWithMap(Object& object, const Vector3f& position, const Quaternionf& rotation, RemapMap& map);
// Phases 1 to 3 for one object; null when the object has no copy.
Object* CloneObjectWithMap(Object& object, RemapMap& map);
// Phase 1.
void CollectAndProduceClones(Object& object, RemapMap& map);
// The copy's Transform (null without a source Transform).
Transform* CloneHierarchyStructure(GameObject& gameObject, Transform* transform, RemapMap& map);
// The GameObject itself, a component's GameObject, else null.
GameObject* GetGameObjectOf(Object& object);
// Phase 4.
void AwakeClones(RemapMap& map);
