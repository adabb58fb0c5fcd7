/*
 * Answers which components a class requires, which it conflicts with and which may appear more
 * than once on a game object. Rules are written as class names and turned into sorted lists of
 * class IDs, with requirements and conflicts expanded to the classes derived from the subject. The
 * tables are created by the start-up hook or by the first query, and filled at the first query
 * that finds registered classes. Queries then read them through Tables(), and the clean-up hook
 * frees them.
 */
#include "Runtime/Scene/ComponentRules/ComponentRequirements.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>

namespace
{
// One rule by name: subject, and the classes derived from it, require other.
struct RuleNames
{
    const char* subject;
    const char* other;
};

// In the order they are entered; only the sorted contents are observable.
const RuleNames kRequirementRules[] = {
    {"Renderer", "Transform"},
    {"MeshFilter", "Transform"},
    {"ParticleAnimator", "Transform"},
    {"EllipsoidParticleEmitter", "Transform"},
    {"WorldParticleCollider", "Transform"},
    {"ParticleSystem", "Transform"},
    {"ParticleSystemRenderer", "Transform"},
    {"Camera", "Transform"},
    {"Light", "Transform"},
    {"SpriteRenderer", "Transform"},
    {"Rigidbody", "Transform"},
    {"Rigidbody2D", "Transform"},
    {"Collider2D", "Transform"},
    {"Joint2D", "Transform"},
    {"Joint2D", "Rigidbody2D"},
    {"GUIElement", "Transform"},
    {"AudioSource", "Transform"},
    {"Cloth", "Transform"},
    {"SkinnedCloth", "SkinnedMeshRenderer"},
    {"AudioListener", "Transform"},
    {"AudioReverbZone", "Transform"},
    {"AudioLowPassFilter", "AudioBehaviour"},
    {"AudioEchoFilter", "AudioBehaviour"},
    {"AudioDistortionFilter", "AudioBehaviour"},
    {"AudioReverbFilter", "AudioBehaviour"},
    {"AudioHighPassFilter", "AudioBehaviour"},
    {"AudioChorusFilter", "AudioBehaviour"},
    {"TextMesh", "Transform"},
    {"TextMesh", "MeshRenderer"},
    {"Collider", "Transform"},
    {"Joint", "Rigidbody"},
    {"ConstantForce", "Rigidbody"},
    {"FlareLayer", "Camera"},
    {"GUILayer", "Camera"},
    {"Halo", "Transform"},
    {"Canvas", "RectTransform"},
    {"ClothRenderer", "InteractiveCloth"},
};

// These two lists are crossed in BuildTables, so a base class named here covers its derived
// classes as well.
const char* const k3DPhysics[] = {"Rigidbody", "Collider", "Joint", "ConstantForce"};
const char* const k2DPhysics[] = {"Rigidbody2D", "Collider2D", "Joint2D"};

// Unlike the rules above, these names are not expanded to derived classes, so each class that may
// repeat needs its own entry. MonoBehaviour is listed so that an object can hold several scripts;
// limits for single script classes are checked when the script is added.
const char* const kMultipleAllowed[] = {
    "SpringJoint2D", "DistanceJoint2D", "HingeJoint2D", "SliderJoint2D", "WheelJoint2D", "HingeJoint",
    "FixedJoint", "CharacterJoint", "ConfigurableJoint", "SpringJoint", "AudioSource", "OffMeshLink",
    "Skybox", "MonoBehaviour", "NetworkView", "BoxCollider", "SphereCollider", "CapsuleCollider",
    "MeshCollider", "CircleCollider2D", "BoxCollider2D", "EdgeCollider2D", "PolygonCollider2D",
};

// The two arrays are indexed directly by class ID, so an index must pass InTable first.
struct RuleTables
{
    ClassIDList required[ClassRegistry::kClassCount];
    ClassIDList conflicts[ClassRegistry::kClassCount];
    ClassIDList multipleAllowed;
    bool built = false;

    RuleTables() : multipleAllowed(kMemResource)
    {
        for (int i = 0; i < ClassRegistry::kClassCount; ++i)
        {
            // The array elements are default-constructed, so their memory label is set here,
            // before anything is inserted.
            required[i].set_memory_label(kMemResource);
            conflicts[i].set_memory_label(kMemResource);
        }
    }
};

RuleTables* s_Tables = nullptr;

// Keeps the list sorted and free of duplicates, which the binary search in ClassIDListContains
// depends on. Inserting 8 into {4, 20} gives {4, 8, 20}; inserting 8 again changes nothing.
void InsertSorted(ClassIDList& list, int classID)
{
    int* position = std::lower_bound(list.begin(), list.end(), classID);
    if (position != list.end() && *position == classID)
        return;
    list.insert(position, classID);
}

bool InTable(int classID)
{
    return classID >= 0 && classID < ClassRegistry::kClassCount;
}

// Enters other into the list of subject and of every class derived from it;
// a rule naming a class this player does not register is skipped.
void EnterRule(ClassIDList (&lists)[ClassRegistry::kClassCount], const char* subject, const char* other)
{
    // Only the subject is expanded: the rule Joint, Rigidbody puts Rigidbody into the list of
    // HingeJoint. The other class is stored as it is, so code that reads the lists must test
    // derived classes itself.
    const int subjectID = ClassRegistry::FindClassID(subject);
    const int otherID = ClassRegistry::FindClassID(other);
    if (subjectID < 0 || otherID < 0)
        return;
    dynamic_array<int> derived(kMemTempAlloc);
    ClassRegistry::CollectDerivedClassIDs(subjectID, derived, false);
    for (int classID : derived)
    {
        if (InTable(classID))
            InsertSorted(lists[classID], otherID);
    }
}

void BuildTables(RuleTables& tables)
{
    for (const RuleNames& rule : kRequirementRules)
        EnterRule(tables.required, rule.subject, rule.other);

    // Conflicts are entered in both directions, so a lookup from either class finds the other.
    EnterRule(tables.conflicts, "MeshFilter", "SpriteRenderer");
    EnterRule(tables.conflicts, "MeshRenderer", "SpriteRenderer");
    EnterRule(tables.conflicts, "SpriteRenderer", "MeshFilter");
    EnterRule(tables.conflicts, "SpriteRenderer", "MeshRenderer");
    // 4 x 3 pairs, entered both ways, make 24 calls.
    for (const char* physics3D : k3DPhysics)
    {
        for (const char* physics2D : k2DPhysics)
        {
            EnterRule(tables.conflicts, physics3D, physics2D);
            EnterRule(tables.conflicts, physics2D, physics3D);
        }
    }

    for (const char* name : kMultipleAllowed)
    {
        const int classID = ClassRegistry::FindClassID(name);
        if (classID >= 0)
            InsertSorted(tables.multipleAllowed, classID);
    }
    // From here on the lists are no longer changed, so references handed out stay usable until the
    // tables are destroyed.
    tables.built = true;
}

RuleTables& Tables()
{
    // Queries before engine start (or after shutdown) still answer: the
    // record is made on demand and freed by the clean-up like the regular one.
    if (!s_Tables)
        CreateComponentRequirementTables();
    // Built only once the registry knows its classes; an earlier query answers
    // "no rules" without freezing the tables empty.
    if (!s_Tables->built && ClassRegistry::GetRegisteredClassCount() > 0)
        BuildTables(*s_Tables);
    return *s_Tables;
}

// A single shared list, so the getters can return a reference for an ID outside the table too.
const ClassIDList& EmptyList()
{
    static const ClassIDList empty;
    return empty;
}

// Constructing this static object registers the pair of functions for start-up and clean-up.
RegisterRuntimeInitializeAndCleanup s_ComponentRequirementTables(CreateComponentRequirementTables,
                                                                 DestroyComponentRequirementTables);
} // namespace

void CreateComponentRequirementTables()
{
    // A query may have created the tables before the start-up hook runs; they are kept, along with
    // anything already built.
    if (s_Tables)
        return;
    s_Tables = ZARVO_NEW(RuleTables, kMemResource)();
}

void DestroyComponentRequirementTables()
{
    if (!s_Tables)
        return;
    ZARVO_DELETE(s_Tables, kMemResource);
    // Clearing the pointer makes a second call harmless and lets a later query create fresh,
    // unbuilt tables.
    s_Tables = nullptr;
}

const ClassIDList& GetRequiredComponents(int classID)
{
    RuleTables& tables = Tables();
    // Negative or too large IDs get the empty list, which callers read as no rules.
    return InTable(classID) ? tables.required[classID] : EmptyList();
}

const ClassIDList& GetConflictingComponents(int classID)
{
    RuleTables& tables = Tables();
    return InTable(classID) ? tables.conflicts[classID] : EmptyList();
}

bool IsMultipleAllowed(int classID)
{
    return ClassIDListContains(Tables().multipleAllowed, classID);
}

// The list must be sorted in ascending order.
bool ClassIDListContains(const ClassIDList& list, int classID)
{
    return std::binary_search(list.begin(), list.end(), classID);
}
