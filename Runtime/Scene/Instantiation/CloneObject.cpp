/*
 * Makes run-time copies of objects by producing empty counterparts, passing each source's
 * serialized state through a memory stream and redirecting internal references. The RemapMap ties
 * the steps together: building the structure fills it, the state loop walks it, the remapper looks
 * references up in it, and starting the copies walks it once more. Structure comes first because a
 * reference can name an object that sorts later in the map, so the map must be complete before the
 * first redirect. Copies stay unstarted until AwakeClones, which lets the placing functions set
 * position and rotation beforehand.
 */
#include "Runtime/Scene/Instantiation/CloneObject.h"

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/RemapPPtrTransfer.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryRead.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryWrite.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Runtime/Scene/ComponentRules/ComponentScriptRules.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/GameObjects/SceneChangeCount.h"
#include "Runtime/Scene/Instantiation/MemoryBlockCacheWriter.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>

namespace
{
constexpr size_t kInitialRemapCapacity = 64;
constexpr size_t kInitialCacheBlocks = 256;

// Compares a pair with a bare ID, the argument order std::lower_bound uses, so a lookup needs no
// dummy pair.
bool LessBySource(const RemapPair& pair, InstanceID source)
{
    return pair.source < source;
}

// A new object of the source's class; a script component takes over the source's script.
Object* ProduceClone(Object& source)
{
    Object* copy = Object::CreateByClassID(source.GetClassID(), 0, kMemBaseObject, kCreateObjectDefault);
    // The script is taken over in phase 1, so it is in place before phase 2 reads the state into
    // the copy.
    if (copy && copy->IsDerivedFrom(ClassID(MonoBehaviour)))
        ComponentScriptRules::Get().TakeOverScriptForCopy(source, *copy);
    return copy;
}

class CloneRemapper : public RemapInstanceIDCallback
{
public:
    explicit CloneRemapper(const RemapMap& map) : m_Map(map) {}
    InstanceID RemapInstanceID(InstanceID instanceID, TransferMetaFlags) override { return m_Map.Remap(instanceID); }

private:
    // Held by reference: the map must outlive the remapper.
    const RemapMap& m_Map;
};

void AppendClone(const char* name, Object& copy)
{
    // The new name is put together in a local string because callers pass the copy's own
    // GetName(), which must not be read while SetName replaces it.
    EngineString copyName = name;
    copyName += "(Clone)";
    copy.SetName(copyName.c_str());
}
} // namespace

// ---- The remap map.

bool RemapMap::Insert(InstanceID source, InstanceID copy)
{
    // Finds the first pair whose source is not below the new one. With sources 10 and 30 mapped,
    // inserting 20 stops at 30 and puts the pair before it, giving 10, 20, 30.
    RemapPair* position = std::lower_bound(m_Pairs.begin(), m_Pairs.end(), source, LessBySource);
    if (position != m_Pairs.end() && position->source == source)
        return false;
    m_Pairs.insert(position, RemapPair{source, copy});
    return true;
}

bool RemapMap::Contains(InstanceID source) const
{
    const RemapPair* position = std::lower_bound(m_Pairs.begin(), m_Pairs.end(), source, LessBySource);
    return position != m_Pairs.end() && position->source == source;
}

InstanceID RemapMap::FindCopy(InstanceID source) const
{
    const RemapPair* position = std::lower_bound(m_Pairs.begin(), m_Pairs.end(), source, LessBySource);
    return position != m_Pairs.end() && position->source == source ? position->copy : 0;
}

InstanceID RemapMap::Remap(InstanceID instanceID) const
{
    // 0 means "not mapped", so a copy's ID must not be 0. With sources 10 and 30 mapped, Remap(20)
    // stops at 30, finds no match and returns 20 unchanged.
    const InstanceID copy = FindCopy(instanceID);
    return copy != 0 ? copy : instanceID;
}

// ---- Phase 1.

GameObject* GetGameObjectOf(Object& object)
{
    if (GameObject* gameObject = dynamic_object_cast<GameObject>(&object))
        return gameObject;
    if (Component* component = dynamic_object_cast<Component>(&object))
        return component->GetGameObjectPtr();
    return nullptr;
}

// Copies one GameObject and then recurses into its children, depth first, so the call depth
// follows the depth of the hierarchy. Without a source Transform the GameObject and its components
// are still made and mapped; the null result then means there is nothing to attach to a parent.
Transform* CloneHierarchyStructure(GameObject& gameObject, Transform* transform, RemapMap& map)
{
    GameObject* copy =
        static_cast<GameObject*>(Object::CreateByClassID(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    if (!copy)
        return nullptr;
    map.Insert(gameObject.GetInstanceID(), copy->GetInstanceID());

    GameObject::Container& components = copy->GetComponentContainerInternal();
    components.reserve(static_cast<size_t>(gameObject.GetComponentCount()));
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        // Components that cannot be resolved or produced are left out of the copy.
        Component* component = gameObject.GetComponentPtrAtIndex(i);
        Component* componentCopy = component ? static_cast<Component*>(ProduceClone(*component)) : nullptr;
        if (!componentCopy)
            continue;
        ComponentPair pair = ComponentPair::FromComponent(componentCopy);
        // The class ID is taken from the source's entry, so the copy's entry states the same
        // class.
        pair.classID = gameObject.GetComponentClassIDAtIndex(i);
        components.push_back(pair);
        SceneChangeCount::Bump();
        componentCopy->SetGameObjectInternal(copy);
        map.Insert(component->GetInstanceID(), componentCopy->GetInstanceID());
    }

    if (!transform)
        return nullptr;
    // Found through the components added above, so this has to follow that loop.
    Transform* transformCopy = copy->GetTransformPtr();
    if (!transformCopy)
        return nullptr;

    Transform::TransformList& childCopies = transformCopy->GetChildrenInternal();
    childCopies.reserve(static_cast<size_t>(transform->GetChildrenCount()));
    for (int i = 0; i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChild(i);
        GameObject* childObject = child ? child->GetGameObjectPtr() : nullptr;
        Transform* childCopy = childObject ? CloneHierarchyStructure(*childObject, child, map) : nullptr;
        if (!childCopy)
            continue;
        // Both directions of the link are set by hand, since the state pass skips them. The
        // topmost copy gets no parent here, which makes it a root.
        childCopy->GetParentPtrInternal().SetObject(transformCopy);
        childCopies.push_back(LazyObjectPtr<Transform>(childCopy));
    }
    return transformCopy;
}

void CollectAndProduceClones(Object& object, RemapMap& map)
{
    map.Reserve(kInitialRemapCapacity);
    if (GameObject* gameObject = GetGameObjectOf(object))
    {
        // The returned Transform is not needed: CloneObjectWithMap finds the copy through the map,
        // which also works without a Transform.
        CloneHierarchyStructure(*gameObject, gameObject->GetTransformPtr(), map);
    }
    else if (Object* copy = ProduceClone(object))
    {
        map.Insert(object.GetInstanceID(), copy->GetInstanceID());
    }
    // Sorted insertions keep the map ordered: nothing to sort.
}

// ---- Phases 2 and 3.

Object* CloneObjectWithMap(Object& object, RemapMap& map)
{
    CollectAndProduceClones(object, map);

    MemoryBlockCacheWriter cache(kMemTempAlloc, kInitialCacheBlocks);
    CloneRemapper remapper(map);
    RemapPPtrTransfer remap(kSkipGameObjectLinks, true);
    remap.SetRemapCallback(&remapper);

    for (const RemapPair& pair : map)
    {
        Object* source = DereferenceInstanceID(pair.source);
        Object* copy = Object::IDToPointer(pair.copy);
        if (!source || !copy)
            continue;

        StreamedBinaryWrite<false> write(kSkipGameObjectLinks);
        write.GetCache().Open(&cache);
        source->TransferWithStreamedBinaryWrite(write);
        // An incomplete stream is not read back; the copy then keeps the state it was produced
        // with and stays in the map.
        if (!write.GetCache().FinishWriting())
            continue;

        // The size limits the reader to this object: when 100 bytes follow an object of 600, the
        // blocks of the larger one are still there, but only the first 100 bytes count.
        MemoryCacheReader memory(cache.GetBlocks(), cache.GetSize(), MemoryBlockCacheWriter::kBlockSize,
                                 "CloneStream");
        StreamedBinaryRead<false> read(kSkipGameObjectLinks);
        read.GetCache().Open(&memory, 0, cache.GetSize());
        copy->TransferWithStreamedBinaryRead(read);
        read.GetCache().Finish();

        // Has to follow the read, which brings in the source's references and would overwrite
        // anything redirected earlier.
        copy->TransferWithRemapPPtrTransfer(remap);
    }

    const InstanceID copyID = map.FindCopy(object.GetInstanceID());
    return copyID != 0 ? Object::IDToPointer(copyID) : nullptr;
}

// ---- Phase 4 and the entry points.

void AwakeClones(RemapMap& map)
{
    ActivationQueue queue(kMemTempAlloc);
    queue.Reserve(map.Size());
    for (const RemapPair& pair : map)
    {
        Object* copy = Object::IDToPointer(pair.copy);
        if (!copy)
            continue;
        copy->SetHideFlags(kHideFlagsNone);
        queue.Add(copy);
    }
    queue.ActivateInScriptOrder(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

Object* CloneObject(Object& object)
{
    RemapMap map(kMemTempAlloc);
    Object* copy = CloneObjectWithMap(object, map);
    if (copy)
        AppendClone(copy->GetName(), *copy);
    // Runs even when the result is null, because the map can still hold other copies that have to
    // start.
    AwakeClones(map);
    return copy;
}

Object* InstantiateObjectWithMap(Object& object, const Vector3f& position, const Quaternionf& rotation, RemapMap& map)
{
    Object* copy = CloneObjectWithMap(object, map);
    if (!copy)
        return nullptr;

    // A component is placed through its GameObject's Transform, so instantiating a component moves
    // the whole copied object.
    Transform* transform = nullptr;
    if (GameObject* gameObject = dynamic_object_cast<GameObject>(copy))
        transform = gameObject->GetTransformPtr();
    else if (Component* component = dynamic_object_cast<Component>(copy))
        transform = component->GetGameObjectPtr() ? component->GetGameObjectPtr()->GetTransformPtr() : nullptr;

    AppendClone(copy->GetName(), *copy);

    if (transform)
    {
        if (transform->GetClassID() == ClassID(RectTransform))
            transform->FinishLoading(kDefaultAwakeFromLoad);
        transform->SetPosition(position);
        transform->SetRotation(rotation);
    }
    return copy;
}

Object* InstantiateObject(Object& object, const Vector3f& position, const Quaternionf& rotation)
{
    RemapMap map(kMemTempAlloc);
    Object* copy = InstantiateObjectWithMap(object, position, rotation, map);
    AwakeClones(map);
    return copy;
}
