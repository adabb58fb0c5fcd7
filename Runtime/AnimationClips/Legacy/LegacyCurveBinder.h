#pragma once
// Turns the curves of legacy clips, which name their targets by text (a
// transform path below the animated game object, a class, a script and an
// attribute), into flat records that point straight at the values they drive,
// so that blending writes without looking anything up.
//
//   LegacyCurveKeyTable lookup;
//   binder.ResetCurveKeyTable(lookup);
//   int k = binder.AddCurveKeyToTable(lookup, key);      // the same key, the same index
//   binder.BindCurves(lookup, root, bound, affected, mask);
//   // bound[k] is all zero when the curve names nothing that can be driven
//
// A record holds a raw address: it stays valid while its target object lives
// (transform poses live in chunks that never move; script instances are held
// by pinned handles). The animation component checks the targets' instance
// IDs before every blend and binds again once one went.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

class MonoScript;
class Object;
class Transform;
class TypeTree;

// What a bound record drives (the low four bits of its binding type).
enum LegacyCurveTargetKind : uint32_t
{
    kBindNone = 0,
    kBindPosition = 1,
    kBindRotation = 2,
    kBindScale = 3,
    kBindFloat = 5,
    kBindBool = 6,
    kBindBlendShape = 7,
    kBindActive = 8,
    kBindMaterialReference = 9,
    kBindSpriteReference = 10,
    kBindMaterialFloat = 11,
    kBindMaterialColor = 12,
    kBindMaterialScaleOffset = 13,
};

// The transform channels a binding pass found animated.
enum LegacyChannelMask
{
    kAnimatesPosition = 1,
    kAnimatesRotation = 2,
    kAnimatesScale = 8,
};

// The identity of one animated value. The key names its texts without owning
// them: they must outlive the table that holds the key (a binding pass keys
// the clips' own curve names while the clips stay loaded).
struct LegacyCurveKey
{
    const char* path = "";
    int classID = -1;
    const char* attribute = "";
    MonoScript* script = nullptr;
    uint32_t hash = 0;
    int index = -1;

    bool operator==(const LegacyCurveKey& other) const
    {
        return hash == other.hash && classID == other.classID && script == other.script &&
               std::strcmp(path, other.path) == 0 && std::strcmp(attribute, other.attribute) == 0;
    }
};

// The curve hash of a path and an attribute; never 0 or 1.
uint32_t ComputeLegacyCurveHash(const char* path, const char* attribute);

// The keys of every curve a component plays, each with its index in the
// bound-curve array; indices follow the order of first insertion.
class LegacyCurveKeyTable
{
public:
    // Empties the table and keeps its storage for the next pass.
    void Reset();
    // Room for count keys without growing.
    void Reserve(size_t count);
    // The index of the key, which is added with the next index when new.
    int Insert(const LegacyCurveKey& key);
    // -1 when absent.
    int Find(const LegacyCurveKey& key) const;
    size_t GetCount() const { return m_Keys.size(); }
    // In index order.
    const std::vector<LegacyCurveKey>& GetKeys() const { return m_Keys; }

private:
    // The slot that holds the key, or the empty slot where it would go.
    size_t SlotOf(const LegacyCurveKey& key) const;
    void Rehash(size_t slotCount);

    // Open addressing over the keys' hashes: key indices, -1 where empty; a
    // power of two at most half full.
    std::vector<int> m_Slots;
    std::vector<LegacyCurveKey> m_Keys;
};

// One bound value; all zero when the curve binds nothing.
struct LegacyCurveTarget
{
    InstanceID targetInstanceID = 0;
    void* targetValue = nullptr;      // the driven value, or the material index for material kinds
    uint32_t type = 0;                // LegacyCurveTargetKind with the kind's extra bits
    uint32_t activeStateMask = 0;     // the animation component's
    Object* target = nullptr;

    uint32_t GetKind() const { return type & 0xF; }
    void Clear()
    {
        targetInstanceID = 0;
        targetValue = nullptr;
        type = 0;
        target = nullptr;
    }
};
typedef dynamic_array<LegacyCurveTarget> LegacyBoundCurves;

class LegacyCurveBinder
{
public:
    LegacyCurveBinder();
    ~LegacyCurveBinder();

    void ResetCurveKeyTable(LegacyCurveKeyTable& lookup) { lookup.Reset(); }
    int AddCurveKeyToTable(LegacyCurveKeyTable& lookup, const LegacyCurveKey& key) { return lookup.Insert(key); }

    // One record per key of the lookup; affected gets the top-most animated
    // transforms, channelMask the transform channels animated anywhere.
    void BindCurves(const LegacyCurveKeyTable& lookup, Transform& root, LegacyBoundCurves& bound,
                    std::vector<Transform*>& affected, int& channelMask);
    // One curve, the same way; true when bound.
    bool BindCurve(const LegacyCurveKey& key, LegacyCurveTarget& bound, Transform& root);
    bool ResolveTargetAddress(int classID, Object& target, const char* attribute, void*& targetValue,
                              uint32_t& type);
    // Binding leaves one record per key; anything else is a fault of the caller.
    void DropUnboundCurves(const LegacyCurveKeyTable& lookup, LegacyBoundCurves& bound);

private:
    // The transforms of the paths a binding pass walked: a transform's
    // position, rotation and scale curves share its path.
    class TransformPathCache
    {
    public:
        // Room for the paths of keyCount keys.
        explicit TransformPathCache(size_t keyCount);
        Transform* Find(Transform& root, const char* path);

    private:
        struct Slot
        {
            const char* path = nullptr;
            uint32_t hash = 0;
            Transform* transform = nullptr;
        };
        std::vector<Slot> m_Slots;
    };

    // paths (optional) remembers the transforms of paths already walked.
    Object* FindTarget(const LegacyCurveKey& key, Transform& root, Transform*& transform,
                       TransformPathCache* paths = nullptr);
    bool ResolveThroughTypeTree(int classID, Object& target, const char* attribute, void*& targetValue,
                                uint32_t& type);

    // Class ID to the layout of the first object of that class bound; scripts are never kept.
    std::map<int, std::unique_ptr<TypeTree>> m_TypeTrees;
};

// Made and dropped with the legacy animation module; null outside.
LegacyCurveBinder* GetLegacyCurveBinder();
void CreateLegacyCurveBinder();
void DestroyLegacyCurveBinder();
