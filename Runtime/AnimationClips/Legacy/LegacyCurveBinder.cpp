/*
 * Turns the path, class and attribute of legacy animation curves into a target value and a packed
 * type. A key table gives each distinct key a dense index, and BindCurves fills the record at that
 * index in the bound array. FindTarget walks from the root to the object; ResolveTargetAddress
 * then tries the special cases before falling back on a type tree. The low four bits of a type
 * hold the kind, and the bits above carry an index or property where the kind needs one. Type
 * trees of non-script classes are kept between calls, while the path cache lives for one
 * BindCurves call.
 */
#include "Runtime/AnimationClips/Legacy/LegacyCurveBinder.h"

#include "Runtime/AnimationClips/Generic/AnimationBindingRegistry.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
// Shifts in four bits per character and folds the top nibble back into bits 4 to 7, so the result
// stays below 2^28. For "ab": 0x61, then 0x610 + 0x62 = 0x672. Characters count as signed, so
// bytes above 127 subtract, whatever the platform's plain char is.
uint32_t HashText(const char* text)
{
    uint32_t h = 0;
    for (const char* c = text; *c; ++c)
    {
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
        const uint32_t g = h & 0xF0000000u;
        h ^= g | (g >> 24);
    }
    return h;
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The node at the "."-separated path of field names below the root; null when a level is missing.
const TypeTree* FindNodeByPath(const TypeTree& root, const char* attribute)
{
    const TypeTree* node = &root;
    std::string name;
    // The terminator is handled like a dot, so the last name is looked up by the same code:
    // "m_LocalPosition.x" finds m_LocalPosition, then x below it.
    for (const char* c = attribute;; ++c)
    {
        if (*c != '.' && *c != '\0')
        {
            name += *c;
            continue;
        }
        node = node->FindChild(name.c_str());
        if (!node || *c == '\0')
            return node;
        name.clear();
    }
}

uint32_t KindOfNode(const TypeTree& node)
{
    if (node.m_Type == "float")
        return kBindFloat;
    if (node.m_Type == "bool")
        return kBindBool;
    // A byte counts as a bool only when its meta flag says so; a plain UInt8 number cannot be
    // bound.
    if (node.m_Type == "UInt8")
        return (node.m_MetaFlag & kMetaFlagClassBit8) != 0 ? kBindBool : kBindNone;
    if (node.m_Type == "PPtr<Material>")
        return kBindMaterialReference;
    if (node.m_Type == "PPtr<Sprite>")
        return kBindSpriteReference;
    return kBindNone;
}

// Material attributes: "[index]rest" or "rest"; rest is a property name, or a
// property name with a component letter.
bool ResolveMaterialAttribute(const char* attribute, void*& targetValue, uint32_t& type)
{
    uintptr_t materialIndex = 0;
    const char* rest = attribute;
    if (attribute[0] == '[')
    {
        // The first dot ends the index part: "[2]._Color.g" gives index 2 and leaves "_Color.g".
        // Without brackets the index stays 0.
        const char* dot = std::strchr(attribute, '.');
        if (!dot)
            return false;
        materialIndex = static_cast<uintptr_t>(std::strtoul(attribute + 1, nullptr, 10));
        rest = dot + 1;
    }
    const char* dot = std::strchr(rest, '.');
    uint32_t kind;
    uint32_t component = 0;
    std::string property;
    if (!dot)
    {
        kind = kBindMaterialFloat;
        property = rest;
    }
    else
    {
        property.assign(rest, dot);
        const char letter = dot[1];
        // The length is that of the whole attribute, so last is its final character even when an
        // index prefix was skipped.
        const size_t length = std::strlen(attribute);
        const char last = length ? attribute[length - 1] : '\0';
        kind = kBindMaterialColor;
        switch (letter)
        {
        case 'x':
            component = 0;
            break;
        case 'r':
            // "rg" and the like are no single component.
            if (&dot[1] != attribute + length - 1)
                return false;
            component = 0;
            break;
        case 'y':
        case 'g':
            component = 1;
            break;
        case 'z':
        case 'b':
            component = 2;
            break;
        case 'w':
        case 'a':
            component = 3;
            break;
        // For scale and offset the first letter picks the pair and the last character the axis:
        // "_MainTex.scale.x" gives component 0, "_MainTex.offset.y" gives 3. Any ending other than
        // x counts as the second axis.
        case 's':
            kind = kBindMaterialScaleOffset;
            component = last == 'x' ? 0 : 1;
            break;
        case 'o':
            kind = kBindMaterialScaleOffset;
            component = last == 'x' ? 2 : 3;
            break;
        default:
            return false;
        }
    }
    const uint32_t propertyID = static_cast<uint32_t>(FastPropertyName(property.c_str()).index);
    // For materials the target value is the material index stored in the pointer itself; it must
    // not be dereferenced.
    targetValue = reinterpret_cast<void*>(materialIndex);
    // The kind takes bits 0 to 3, the property ID starts at bit 4 and the component at bit 28. The
    // ID therefore has to fit in 24 bits to stay clear of the component.
    type = kind | ((propertyID | (component << 24)) << 4);
    return true;
}

// A transform keeps its pose outside the object, in a record that never moves.
// The channel's kind, or kBindNone when the attribute names no whole channel.
uint32_t PoseAddress(Transform& transform, const char* attribute, void*& pose)
{
    // Only the exact names of the three channels match. "m_LocalPosition.x" yields kBindNone here
    // and is resolved through the type tree instead.
    if (std::strncmp(attribute, "m_Local", 7) != 0)
        return kBindNone;
    const char* rest = attribute + 7;
    if (std::strcmp(rest, "Position") == 0)
    {
        pose = const_cast<Vector3f*>(&transform.GetLocalPosition());
        return kBindPosition;
    }
    if (std::strcmp(rest, "Rotation") == 0)
    {
        pose = const_cast<Quaternionf*>(&transform.GetLocalRotation());
        return kBindRotation;
    }
    if (std::strcmp(rest, "Scale") == 0)
    {
        pose = const_cast<Vector3f*>(&transform.GetLocalScale());
        return kBindScale;
    }
    return kBindNone;
}

LegacyCurveBinder* s_Binder = nullptr;
} // namespace

// ---- Paths

LegacyCurveBinder::TransformPathCache::TransformPathCache(size_t keyCount)
{
    // The slot count is a power of two, as Find masks with size - 1, and at least twice the key
    // count: 10 keys give 32 slots. The table never grows afterwards.
    size_t count = 16;
    while (count < 2 * keyCount)
        count *= 2;
    m_Slots.resize(count);
}

// Linear probing from the spread hash; a free slot means the path is new and is searched once. A
// missing transform is remembered as null too, so its path is not searched again. Only the pointer
// to the text is stored, so the path must outlive the cache.
Transform* LegacyCurveBinder::TransformPathCache::Find(Transform& root, const char* path)
{
    const uint32_t hash = HashText(path);
    const size_t mask = m_Slots.size() - 1;
    for (size_t slot = static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask;; slot = (slot + 1) & mask)
    {
        Slot& at = m_Slots[slot];
        if (!at.path)
        {
            // Never more paths than keys: the cache stays at most half full.
            at.path = path;
            at.hash = hash;
            at.transform = root.FindChildByPath(path);
            return at.transform;
        }
        if (at.hash == hash && (at.path == path || std::strcmp(at.path, path) == 0))
            return at.transform;
    }
}

// Never returns 0 or 1: both become 2, so 2 can stand for several pairs of texts. Different pairs
// may share a hash in any case, so an equal hash does not prove an equal key.
uint32_t ComputeLegacyCurveHash(const char* path, const char* attribute)
{
    const uint32_t hash = HashText(path) ^ HashText(attribute) ^ 4u;
    return hash == 0 || hash == 1 ? 2 : hash;
}

// ---- Key table

void LegacyCurveKeyTable::Reset()
{
    m_Keys.clear();
    // Slots are emptied but keep their number, so refilling the table to a similar size needs no
    // rehash.
    std::fill(m_Slots.begin(), m_Slots.end(), -1);
}

void LegacyCurveKeyTable::Reserve(size_t count)
{
    m_Keys.reserve(count);
    size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    // Only ever grows: a smaller request leaves the slots as they are.
    if (slots > m_Slots.size())
        Rehash(slots);
}

// Returns the slot holding an equal key, or else the free slot where it belongs. The slots must
// not be empty, and the probe for an absent key ends only because Insert keeps at least half of
// them free.
size_t LegacyCurveKeyTable::SlotOf(const LegacyCurveKey& key) const
{
    // The curve hash's low bits follow the last letters of its texts alone:
    // spread them over the whole word first.
    const size_t mask = m_Slots.size() - 1;
    size_t slot = static_cast<size_t>((key.hash * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    for (;; slot = (slot + 1) & mask)
    {
        const int index = m_Slots[slot];
        if (index < 0 || m_Keys[static_cast<size_t>(index)] == key)
            return slot;
    }
}

// Slots hold indices into m_Keys, so the keys stay put and only the slots are rebuilt. Each key's
// own index must already be set, as Insert does.
void LegacyCurveKeyTable::Rehash(size_t slotCount)
{
    m_Slots.assign(slotCount, -1);
    for (const LegacyCurveKey& key : m_Keys)
        m_Slots[SlotOf(key)] = key.index;
}

// Returns the index of the equal key if there is one, leaving the stored key untouched; otherwise
// appends the key. Indices run from 0 in order of insertion, whatever index the passed key
// carried.
int LegacyCurveKeyTable::Insert(const LegacyCurveKey& key)
{
    // Growing comes before the slot is looked up, since a rehash would make that slot stale. With
    // 16 slots the eighth key still fits (2 * 8 = 16), and the ninth doubles them to 32.
    if (2 * (m_Keys.size() + 1) > m_Slots.size())
        Rehash(std::max<size_t>(16, 2 * m_Slots.size()));
    const size_t slot = SlotOf(key);
    if (m_Slots[slot] >= 0)
        return m_Slots[slot];
    const int index = static_cast<int>(m_Keys.size());
    m_Keys.push_back(key);
    m_Keys.back().index = index;
    m_Slots[slot] = index;
    return index;
}

int LegacyCurveKeyTable::Find(const LegacyCurveKey& key) const
{
    // An empty slot array must be caught first: the mask would wrap round and SlotOf would read
    // out of bounds.
    return m_Slots.empty() ? -1 : m_Slots[SlotOf(key)];
}

// ---- Binder

LegacyCurveBinder::LegacyCurveBinder() = default;
LegacyCurveBinder::~LegacyCurveBinder() = default;

// An empty path means the root itself. The transform is handed back as well as the target, and may
// be set even when the result is null because the component is missing.
Object* LegacyCurveBinder::FindTarget(const LegacyCurveKey& key, Transform& root, Transform*& transform,
                                      TransformPathCache* paths)
{
    if (!*key.path)
        transform = &root;
    else if (!paths)
        transform = root.FindChildByPath(key.path);
    else
        transform = paths->Find(root, key.path);
    if (!transform)
        return nullptr;
    GameObject* gameObject = transform->GetGameObjectPtr();
    if (!gameObject)
        return nullptr;
    // The transform the path found is its game object's one transform.
    if (key.classID == ClassID(Transform))
        return transform;
    if (key.classID == ClassID(GameObject))
        return gameObject;
    // Material curves are bound to the renderer; which of its materials is meant comes from the
    // attribute.
    if (key.classID == ClassID(Material))
        return gameObject->FindComponentDerivedFrom(ClassID(Renderer));
    // A script key looks for the behaviour with that very script; without a script, the general
    // search by class below applies.
    if (key.classID == ClassID(MonoBehaviour) && key.script)
        return FindBehaviourWithScript(*gameObject, key.script->GetInstanceID());
    return gameObject->FindComponentDerivedFrom(key.classID);
}

void LegacyCurveBinder::BindCurves(const LegacyCurveKeyTable& lookup, Transform& root, LegacyBoundCurves& bound,
                                   std::vector<Transform*>& affected, int& channelMask)
{
    bound.resize(lookup.GetCount());
    affected.clear();
    channelMask = 0;
    std::vector<Transform*> animated;
    TransformPathCache paths(lookup.GetCount());

    for (const LegacyCurveKey& key : lookup.GetKeys())
    {
        LegacyCurveTarget& record = bound[static_cast<size_t>(key.index)];
        // Cleared before anything can fail, so a key that does not resolve leaves an empty record
        // and not one from an earlier binding.
        record.Clear();
        Transform* transform = nullptr;
        Object* target = FindTarget(key, root, transform, &paths);
        if (!target)
            continue;
        void* value = nullptr;
        uint32_t type = 0;
        // A whole channel of the transform the path found needs no further look-up.
        if (key.classID == ClassID(Transform))
            type = PoseAddress(*transform, key.attribute, value);
        if (type == kBindNone && !ResolveTargetAddress(key.classID, *target, key.attribute, value, type))
            continue;
        if (key.classID == ClassID(Transform))
        {
            // Drops only repeats that follow one another. Others may remain, which is harmless
            // because the list is only sorted and searched.
            if (animated.empty() || animated.back() != transform)
                animated.push_back(transform);
            const uint32_t kind = type & 0xF;
            // The kind covers whole channels, the prefix single components: "m_LocalRotation.x"
            // has a float kind but still marks rotation as animated.
            if (kind == kBindRotation || StartsWith(key.attribute, "m_LocalRotation"))
                channelMask |= kAnimatesRotation;
            else if (kind == kBindPosition || StartsWith(key.attribute, "m_LocalPosition"))
                channelMask |= kAnimatesPosition;
            else if (kind == kBindScale || StartsWith(key.attribute, "m_LocalScale"))
                channelMask |= kAnimatesScale;
        }
        record.targetInstanceID = target->GetInstanceID();
        record.targetValue = value;
        record.type = type;
        record.target = target;
    }

    // The top-most animated transforms: an animated one stands for its subtree.
    if (animated.empty())
        return;
    std::sort(animated.begin(), animated.end());
    // Depth-first from the root. Children are pushed last to first so they are popped in order,
    // and those of an animated transform are not pushed at all, so no entry of affected lies below
    // another.
    std::vector<Transform*> pending{&root};
    while (!pending.empty())
    {
        Transform* transform = pending.back();
        pending.pop_back();
        if (std::binary_search(animated.begin(), animated.end(), transform))
        {
            affected.push_back(transform);
            continue;
        }
        for (int i = transform->GetChildrenCount() - 1; i >= 0; --i)
            if (Transform* child = transform->GetChild(i))
                pending.push_back(child);
    }
}

// Binds one key without a path cache and without gathering affected transforms or channels. On
// false the record is left cleared.
bool LegacyCurveBinder::BindCurve(const LegacyCurveKey& key, LegacyCurveTarget& bound, Transform& root)
{
    bound.Clear();
    Transform* transform = nullptr;
    Object* target = FindTarget(key, root, transform);
    void* value = nullptr;
    uint32_t type = 0;
    if (!target || !ResolveTargetAddress(key.classID, *target, key.attribute, value, type))
        return false;
    bound.targetInstanceID = target->GetInstanceID();
    bound.targetValue = value;
    bound.type = type;
    bound.target = target;
    return true;
}

bool LegacyCurveBinder::ResolveTargetAddress(int classID, Object& target, const char* attribute, void*& targetValue,
                                             uint32_t& type)
{
    if (classID == ClassID(Transform))
        if (auto* transform = dynamic_object_cast<Transform>(&target))
            if (const uint32_t kind = PoseAddress(*transform, attribute, targetValue))
            {
                type = kind;
                return true;
            }
    if (classID == ClassID(GameObject) && std::strcmp(attribute, "m_IsActive") == 0)
    {
        // The value is the game object itself, not the address of a field; the kind tells the two
        // apart.
        targetValue = &target;
        type = kBindActive;
        return true;
    }
    if (classID == ClassID(SkinnedMeshRenderer) && StartsWith(attribute, "blendShape."))
        if (auto* renderer = dynamic_object_cast<SkinnedMeshRenderer>(&target))
            if (Mesh* mesh = dynamic_object_cast<Mesh>(Object::IDToPointer(renderer->GetMeshID())))
            {
                const char* name = attribute + std::strlen("blendShape.");
                const auto& channels = mesh->GetBlendShapeData().channels;
                for (size_t i = 0; i < channels.size(); ++i)
                    if (std::strcmp(channels[i].name.GetText(), name) == 0)
                    {
                        targetValue = &target;
                        // The channel index sits above the four kind bits: channel 3 adds 48. It
                        // counts in the mesh assigned now, so another mesh may need a new binding.
                        type = kBindBlendShape + 16u * static_cast<uint32_t>(i);
                        return true;
                    }
            }
    if (classID == ClassID(Material))
        return ResolveMaterialAttribute(attribute, targetValue, type);
    return ResolveThroughTypeTree(classID, target, attribute, targetValue, type);
}

bool LegacyCurveBinder::ResolveThroughTypeTree(int, Object& target, const char* attribute,
                                               void*& targetValue, uint32_t& type)
{
    auto* behaviour = dynamic_object_cast<MonoBehaviour>(&target);
    std::unique_ptr<TypeTree> scriptTree;
    const TypeTree* tree;
    if (behaviour)
    {
        // A script's layout is its own: generated for each lookup.
        scriptTree = std::make_unique<TypeTree>();
        GenerateTypeTree(target, *scriptTree, kNoTransferInstructionFlags);
        tree = scriptTree.get();
    }
    else
    {
        // Keyed by the object's own class, not the key's, which may be a base class. Offsets in
        // the tree serve every object of the class, but its data pointers belong to the object it
        // was made from.
        std::unique_ptr<TypeTree>& cached = m_TypeTrees[target.GetClassID()];
        if (!cached)
        {
            cached = std::make_unique<TypeTree>();
            GenerateTypeTree(target, *cached, kNoTransferInstructionFlags);
        }
        tree = cached.get();
    }
    const TypeTree* node = FindNodeByPath(*tree, attribute);
    if (!node)
        return false;
    const uint32_t kind = KindOfNode(*node);
    if (kind == kBindNone)
        return false;

    // An offset of zero or more places the field inside the object, so adding it to this target's
    // address is enough. Negative offsets are handled below.
    if (node->byteOffset >= 0)
    {
        targetValue = reinterpret_cast<char*>(&target) + node->byteOffset;
        type = kind;
        return true;
    }
    if (behaviour)
    {
        // A script field lies in the managed instance, which its pinned handle keeps in place.
        ScriptingObjectPtr instance = behaviour->GetInstance();
        ScriptingClassPtr klass = behaviour->GetClass();
        if (!instance || !klass)
            return false;
        // Only a field within the instance's own memory is accepted; data held elsewhere makes the
        // lookup fail.
        const char* begin = reinterpret_cast<const char*>(instance);
        const char* field = static_cast<const char*>(node->dataPointer);
        if (field < begin || field >= begin + Scripting::GetClassInstanceSize(klass))
            return false;
        targetValue = node->dataPointer;
        type = kind;
        return true;
    }
    // A transform's pose lies in its store record: the same place relative to
    // the pose field as in the transform the layout was made from.
    if (auto* transform = dynamic_object_cast<Transform>(&target))
    {
        // Climbs to the field directly below the root, so "m_LocalRotation.y" gives
        // m_LocalRotation.
        const TypeTree* top = node;
        while (top->parent && top->parent->parent)
            top = top->parent;
        const TypeTree* first = FindNodeByPath(*tree, top->m_Name.c_str());
        void* pose = nullptr;
        if (!PoseAddress(*transform, top->m_Name.c_str(), pose) || !first || !first->dataPointer || !node->dataPointer)
            return false;
        // Only the distance between the two pointers is used, since they refer to the object the
        // tree was made from. A component 4 bytes past its channel's start lands 4 bytes into this
        // transform's pose.
        const std::ptrdiff_t offset = static_cast<const char*>(node->dataPointer) -
                                      static_cast<const char*>(first->dataPointer);
        targetValue = static_cast<char*>(pose) + offset;
        type = kind;
        return true;
    }
    return false;
}

// Keys that did not bind keep their cleared records, because a key's index is also its place in
// bound; only the length is brought into line.
void LegacyCurveBinder::DropUnboundCurves(const LegacyCurveKeyTable& lookup, LegacyBoundCurves& bound)
{
    // BindCurves leaves exactly one record per key.
    if (bound.size() != lookup.GetCount())
        bound.resize(lookup.GetCount());
}

// Null before CreateLegacyCurveBinder and after DestroyLegacyCurveBinder.
LegacyCurveBinder* GetLegacyCurveBinder()
{
    return s_Binder;
}

// A repeated call keeps the existing binder and its type trees.
void CreateLegacyCurveBinder()
{
    if (!s_Binder)
        s_Binder = new LegacyCurveBinder();
}

// May be called with no binder present. Pointers obtained earlier from GetLegacyCurveBinder dangle
// afterwards.
void DestroyLegacyCurveBinder()
{
    delete s_Binder;
    s_Binder = nullptr;
}
