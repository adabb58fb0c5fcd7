/*
 * Keeps global tables of tag and layer names, and the sorting layers that each TagManager holds
 * itself. Creating the tables fills in the built-in names; reading a TagManager clears them, puts
 * the built-in names back and adds the stored ones, so the last manager read decides what the tag
 * and layer lookups answer. The sorting layer queries go through the manager in slot 2 instead and
 * find no layers without one. A sorting layer's value is its position in the array minus the
 * default layer's position, so the default layer has value 0 and layers before it have negative
 * values.
 */
#include "Runtime/Scene/TagsAndLayers/TagManager.h"

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace
{
// The transparent std::less<> lets find take a string_view without building an EngineString first.
// The ordering matters too: WriteTagsAndLayers walks a range of tag numbers.
template <class Key, class Value>
using PermanentMap =
    std::map<Key, Value, std::less<>, stl_allocator<std::pair<const Key, Value>, kMemPermanent>>;

// Tags are kept in both directions, and each map keeps its own first entry. If data stores a user
// tag named "Player", tagNumbers still answers 6 while tagNames also lists "Player" under the user
// number, so it is written out again.
struct TagRegistries
{
    PermanentMap<EngineString, int> tagNumbers;
    PermanentMap<int, EngineString> tagNames;
    PermanentMap<EngineString, int> layerIndices;
    // Indexed by layer; an empty string marks a layer without a name.
    EngineString layerNames[kLayerCount];
};

// Null until CreateTagRegistries and again after DestroyTagRegistries. The lookups and
// registrations test it, so they can be called outside that span.
TagRegistries* s_Registries = nullptr;

// The TagManager being read, when slot 2 has none yet: its ID goes with the log messages.
InstanceID s_ReadingManagerID = 0;

// Gives the functions that return a reference something that outlives the call when there is no
// name.
const EngineString& EmptyString()
{
    static const EngineString empty;
    return empty;
}

InstanceID LogContextID()
{
    if (const Object* manager = GetManagerFromSlot(kManagerSlotTagManager))
        return manager->GetInstanceID();
    return s_ReadingManagerID;
}

void LogPlain(const EngineString& message)
{
    LogMessage(message.c_str(), 0, __FILE__, __LINE__, kLogModeLog, LogContextID(), 0);
}

// The names must keep the prefixes that ReadTagsAndLayers looks for in the stored fields. The
// result points into the caller's buffer, so the next call with that buffer overwrites it.
const char* LayerFieldName(int index, char (&buffer)[32])
{
    std::snprintf(buffer, sizeof(buffer), index < kFirstUserLayer ? "Builtin Layer %d" : "User Layer %d", index);
    return buffer;
}

TransferMetaFlags LayerFieldFlags(int index)
{
    return index < kFirstUserLayer ? kMetaFlagClassBit4 : kNoTransferMetaFlags;
}

const SortingLayerVector& NoSortingLayers()
{
    static const SortingLayerVector none;
    return none;
}

// The layers and default position of slot 2's TagManager; none without one.
struct SortingLayerView
{
    // Refers to the manager's own array, so a view must not be kept across a change of the sorting
    // layers.
    const SortingLayerVector& layers;
    int defaultPosition;
};

SortingLayerView CurrentSortingLayers()
{
    if (const TagManager* manager = GetTagManager())
        return {manager->GetSortingLayers(), manager->GetDefaultSortingLayerPosition()};
    return {NoSortingLayers(), 0};
}

// The entry at a layer value, or null outside the array.
const SortingLayerEntry* EntryAtValue(int value)
{
    const SortingLayerView view = CurrentSortingLayers();
    // With layers Background, Default, Front the default position is 1: value -1 gives position 0,
    // value 1 gives 2, and value 2 gives 3, which is outside. The sum is made in long long so that
    // a value near the int limits cannot overflow.
    const long long position = static_cast<long long>(value) + view.defaultPosition;
    if (position < 0 || position >= static_cast<long long>(view.layers.size()))
        return nullptr;
    return &view.layers[static_cast<size_t>(position)];
}

RegisterRuntimeInitializeAndCleanup s_TagRegistriesInitializer(CreateTagRegistries, DestroyTagRegistries);
} // namespace

IMPLEMENT_CLASS(TagManager)

// ---- Registries.

void CreateTagRegistries()
{
    if (s_Registries)
        return;
    s_Registries = ZARVO_NEW(TagRegistries, kMemResource)();
    // Has to follow the assignment above, because registering does nothing while s_Registries is
    // null.
    TagManager::RegisterDefaultTagsAndLayers();
}

void DestroyTagRegistries()
{
    ZARVO_DELETE(s_Registries, kMemResource);
    s_Registries = nullptr;
}

// The first registration wins in both maps, and a later one is only logged. An empty name may come
// under several numbers, so its repetition in the name map is not reported.
void TagManager::RegisterTag(const EngineString& name, int number)
{
    if (!s_Registries)
        return;
    if (!s_Registries->tagNumbers.emplace(name, number).second && !name.empty())
        LogPlain("Default GameObject Tag: " + name + " already registered");
    if (!s_Registries->tagNames.emplace(number, name).second)
        LogPlain("Default GameObject Tag for name: " + name + " already registered");
}

// An index outside the layers is ignored without a message. A layer that already has a name keeps
// it, so replacing names means clearing the tables first, as RegisterDefaultTagsAndLayers does.
void TagManager::RegisterLayer(int index, const EngineString& name)
{
    if (!s_Registries || index < 0 || index >= kLayerCount)
        return;
    if (!s_Registries->layerIndices.emplace(name, index).second && !name.empty())
        LogPlain("Default GameObject BitMask: " + name + " already registered");
    EngineString& slot = s_Registries->layerNames[index];
    if (slot.empty())
        slot = name;
    else
        LogPlain("Default GameObject BitMask for name: " + name + " already registered");
}

void TagManager::RegisterDefaultTagsAndLayers()
{
    RegisterDefaultTagsAndLayers(GetTagManager());
}

// Must run before stored names are added, since the first registration of a name or number wins.
// Without registries it returns before it touches the manager's sorting layers.
void TagManager::RegisterDefaultTagsAndLayers(TagManager* manager)
{
    if (!s_Registries)
        return;
    s_Registries->tagNumbers.clear();
    s_Registries->tagNames.clear();
    s_Registries->layerIndices.clear();
    for (EngineString& name : s_Registries->layerNames)
        name.clear();

    if (manager)
        manager->ResetSortingLayers();

    static const struct
    {
        const char* name;
        int number;
    } kBuiltinTags[] = {{"Untagged", 0},   {"Respawn", 1}, {"Finish", 2},         {"EditorOnly", 3},
                        {"MainCamera", 5}, {"GameController", 7}, {"Player", 6}};
    for (const auto& tag : kBuiltinTags)
        RegisterTag(tag.name, tag.number);

    // Index 3 is left out, so LayerToString(3) answers an empty name after this call.
    static const struct
    {
        int index;
        const char* name;
    } kBuiltinLayers[] = {{0, "Default"}, {1, "TransparentFX"}, {2, "Ignore Raycast"}, {4, "Water"}, {5, "UI"}};
    for (const auto& layer : kBuiltinLayers)
        RegisterLayer(layer.index, layer.name);
}

// The reference points into the table and is good only until the tables are next cleared or
// destroyed; copy the name to keep it longer.
const EngineString& TagToString(int tag)
{
    if (!s_Registries)
        return EmptyString();
    auto found = s_Registries->tagNames.find(tag);
    return found == s_Registries->tagNames.end() ? EmptyString() : found->second;
}

// Answers -1 for an unknown name, since 0 is the valid tag "Untagged".
int StringToTag(std::string_view name)
{
    if (!s_Registries)
        return -1;
    auto found = s_Registries->tagNumbers.find(name);
    return found == s_Registries->tagNumbers.end() ? -1 : found->second;
}

const EngineString& LayerToString(int layer)
{
    if (layer < 0 || layer >= kLayerCount)
    {
        ErrorString("Layer index out of bounds");
        return EmptyString();
    }
    return s_Registries ? s_Registries->layerNames[layer] : EmptyString();
}

// A caller that builds a layer mask has to rule out -1 before it shifts by the result.
int StringToLayer(std::string_view name)
{
    if (!s_Registries)
        return -1;
    auto found = s_Registries->layerIndices.find(name);
    return found == s_Registries->layerIndices.end() ? -1 : found->second;
}

TagManager* GetTagManager()
{
    return dynamic_object_cast<TagManager>(GetManagerFromSlot(kManagerSlotTagManager));
}

// ---- The manager.

TagManager::TagManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_DefaultSortingLayerPosition(0)
{
    ResetSortingLayers();
}

TagManager::~TagManager() = default;

void TagManager::Reset()
{
    GlobalGameManager::Reset();
    ResetSortingLayers();
}

// Sets up the state that the value arithmetic relies on: the array has an entry with userID 0, and
// m_DefaultSortingLayerPosition is the position of the first such entry. Code that changes the
// array has to restore both.
void TagManager::ResetSortingLayers()
{
    m_SortingLayers.clear();
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    defaultLayer.userID = 0;
    defaultLayer.uniqueID = 0;
    m_SortingLayers.push_back(defaultLayer);
    m_DefaultSortingLayerPosition = 0;
}

// The order matters, as an inserted default layer shifts the others. User IDs 7, 0 stay as they
// are with default position 1; user IDs 7, 9 become 0, 7, 9 with default position 0.
void TagManager::SetSortingLayers(const SortingLayerVector& layers)
{
    m_SortingLayers = layers;
    EnsureDefaultSortingLayer();
    UpdateDefaultSortingLayerPosition();
}

// The default layer is known by its userID, not its name: a layer called "Default" with another
// userID does not count.
void TagManager::EnsureDefaultSortingLayer()
{
    for (const SortingLayerEntry& layer : m_SortingLayers)
        if (layer.userID == 0)
            return;
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    defaultLayer.userID = 0;
    defaultLayer.uniqueID = 0;
    m_SortingLayers.insert(m_SortingLayers.begin(), defaultLayer);
    m_DefaultSortingLayerPosition = 0;
}

void TagManager::UpdateDefaultSortingLayerPosition()
{
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
    {
        if (m_SortingLayers[i].userID == 0)
        {
            m_DefaultSortingLayerPosition = static_cast<int>(i);
            return;
        }
    }
    m_DefaultSortingLayerPosition = 0;
}

// An unknown ID gives 0, the default layer's value; IsSortingLayerUniqueIDValid tells the two
// apart. IDs are compared as unsigned, so -1 matches a stored 4294967295.
int TagManager::GetSortingLayerValueFromUniqueID(int uniqueID)
{
    if (uniqueID == 0)
        return 0;
    const SortingLayerView view = CurrentSortingLayers();
    for (size_t i = 0; i < view.layers.size(); ++i)
        if (view.layers[i].uniqueID == static_cast<UInt32>(uniqueID))
            return static_cast<int>(i) - view.defaultPosition;
    return 0;
}

int TagManager::GetSortingLayerValueFromName(std::string_view name)
{
    if (name.empty())
        return 0;
    const SortingLayerView view = CurrentSortingLayers();
    for (size_t i = 0; i < view.layers.size(); ++i)
        if (std::string_view(view.layers[i].name) == name)
            return static_cast<int>(i) - view.defaultPosition;
    return 0;
}

int TagManager::GetSortingLayerUniqueIDFromValue(int value)
{
    const SortingLayerEntry* entry = EntryAtValue(value);
    return entry ? static_cast<int>(entry->uniqueID) : 0;
}

int TagManager::GetSortingLayerUserIDFromValue(int value)
{
    const SortingLayerEntry* entry = EntryAtValue(value);
    return entry ? static_cast<int>(entry->userID) : 0;
}

int TagManager::GetSortingLayerUniqueIDFromUserID(int userID)
{
    for (const SortingLayerEntry& layer : CurrentSortingLayers().layers)
        if (layer.userID == static_cast<UInt32>(userID))
            return static_cast<int>(layer.uniqueID);
    return 0;
}

int TagManager::GetSortingLayerUniqueIDFromName(std::string_view name)
{
    if (name.empty())
        return 0;
    for (const SortingLayerEntry& layer : CurrentSortingLayers().layers)
        if (std::string_view(layer.name) == name)
            return static_cast<int>(layer.uniqueID);
    return 0;
}

// Returns a copy, so the name survives a later change of the layers. A value outside the array
// gives an empty name, where the lookup by unique ID gives "<unknown layer>".
EngineString TagManager::GetSortingLayerNameFromValue(int value)
{
    const SortingLayerEntry* entry = EntryAtValue(value);
    return entry ? entry->name : EngineString();
}

// ID 0 is answered with the fixed text before any search, so it works without a manager and
// whatever name the stored entry carries.
EngineString TagManager::GetSortingLayerNameFromUniqueID(int uniqueID)
{
    if (uniqueID == 0)
        return "Default";
    for (const SortingLayerEntry& layer : CurrentSortingLayers().layers)
        if (layer.uniqueID == static_cast<UInt32>(uniqueID))
            return layer.name;
    return "<unknown layer>";
}

bool TagManager::IsSortingLayerUniqueIDValid(int uniqueID)
{
    if (uniqueID == 0)
        return true;
    for (const SortingLayerEntry& layer : CurrentSortingLayers().layers)
        if (layer.uniqueID == static_cast<UInt32>(uniqueID))
            return true;
    return false;
}

// ---- Serialization.

typedef std::vector<EngineString, stl_allocator<EngineString, kMemResource>> TagNameList;

// Reads the fields in the order in which WriteTagsAndLayers writes them. s_ReadingManagerID is set
// for the whole run so that messages about repeated names can point at this object while slot 2 is
// still empty.
template <class TransferFunction>
void TagManager::ReadTagsAndLayers(TransferFunction& transfer)
{
    s_ReadingManagerID = GetInstanceID();
    RegisterDefaultTagsAndLayers(this);

    // Data that stores no tag or layer field at all keeps just the built-in names.
    bool registerNames = true;
    // Only this kind of reader is asked for the stored type tree, and the compile-time test keeps
    // that call out of the other instantiations. With no stored tree, or none of the fields below
    // in it, registerNames stays false.
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        registerNames = false;
        if (const TypeTree* stored = transfer.GetActiveOldTypeTree())
        {
            for (const TypeTree& field : stored->children)
            {
                if (field.m_Name == "tags" || field.m_Name.starts_with("Builtin Layer ") ||
                    field.m_Name.starts_with("User Layer "))
                {
                    registerNames = true;
                    break;
                }
            }
        }
    }

    TagNameList tags;
    // Entry i becomes tag kFirstUserTag + i, so a tag's number follows from its place in the list.
    transfer.Transfer(tags, "tags", kMetaFlagClassBit11);
    if (registerNames)
        for (size_t i = 0; i < tags.size(); ++i)
            RegisterTag(tags[i], kFirstUserTag + static_cast<int>(i));

    char fieldName[32];
    for (int index = 0; index < kLayerCount; ++index)
    {
        EngineString name;
        // Built-in layers are transferred too, although their names are then dropped, so that the
        // field sequence matches the written one.
        transfer.Transfer(name, LayerFieldName(index, fieldName), LayerFieldFlags(index));
        // Built-in layer names come from the code, never from data.
        if (registerNames && index >= kFirstUserLayer)
            RegisterLayer(index, name);
    }

    transfer.Transfer(m_SortingLayers, "m_SortingLayers");
    // Stored layers may lack a default entry; it has to be added before its position is looked up.
    EnsureDefaultSortingLayer();
    UpdateDefaultSortingLayerPosition();
    s_ReadingManagerID = 0;
}

// Tag and layer names come from the global tables, while the sorting layers come from this object.
// Tag numbers are not written, only the names in ascending order of number.
template <class TransferFunction>
void TagManager::WriteTagsAndLayers(TransferFunction& transfer)
{
    TagNameList tags;
    if (s_Registries)
    {
        // upper_bound gives the first entry after kLastUserTag, so the range includes both the
        // first and the last user tag.
        auto end = s_Registries->tagNames.upper_bound(kLastUserTag);
        for (auto i = s_Registries->tagNames.lower_bound(kFirstUserTag); i != end; ++i)
            tags.push_back(i->second);
    }
    // The stored list always ends with an empty name.
    if (tags.empty() || !tags.back().empty())
        tags.emplace_back();
    // A single tag "Enemy" is stored as "Enemy" and an empty name. Reading registers both, and the
    // next write finds the empty name already last and adds no other, so the list does not grow
    // with each save.
    transfer.Transfer(tags, "tags", kMetaFlagClassBit11);

    char fieldName[32];
    for (int index = 0; index < kLayerCount; ++index)
    {
        EngineString name = s_Registries ? s_Registries->layerNames[index] : EngineString();
        transfer.Transfer(name, LayerFieldName(index, fieldName), LayerFieldFlags(index));
    }

    transfer.Transfer(m_SortingLayers, "m_SortingLayers");
}

template <class TransferFunction>
void TagManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Names and numbers only: there is no reference to visit.
    if constexpr (TransferFunction::IsRemapPPtrTransfer())
        return;
    else if constexpr (TransferFunction::IsReading())
        ReadTagsAndLayers(transfer);
    else
        WriteTagsAndLayers(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(TagManager)
