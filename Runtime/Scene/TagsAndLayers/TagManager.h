#pragma once
// Tags, layers and sorting layers.
//
// Tags and layers are numbers on every game object; their names live in
// process-wide registries that start with the built-in names
//
//   tags    0 "Untagged", 1 "Respawn", 2 "Finish", 3 "EditorOnly", 5 "MainCamera",
//           6 "Player", 7 "GameController"; user tags are 20000, 20001, ...
//   layers  0 "Default", 1 "TransparentFX", 2 "Ignore Raycast", 4 "Water", 5 "UI";
//           8-31 are the user's
//
// and gain the game's own names when its TagManager (manager slot 2) is read
// from the settings data. Every read starts again from the built-in names.
//
//   StringToTag("MainCamera");     // 5; -1 for a name nobody registered
//   TagToString(20000);            // the first user tag; "" when unknown
//   StringToLayer("Water");        // 4; -1 for an unknown name
//   LayerToString(4);              // "Water"; index 32 or more logs an error
//
// Sorting layers order the drawing of renderers and canvases. The TagManager
// keeps them in drawing order; the layer whose userID is 0 is the default one,
// and a layer's value is its distance from it (layers before it are negative).
// Renderers store a layer's uniqueID and ask for its value:
//
//   TagManager::GetSortingLayerValueFromUniqueID(renderer->GetSortingLayerID());
//
// Main thread only; nothing here takes a lock.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <string_view>
#include <vector>

// The number of layers; layer masks are 32-bit.
constexpr int kLayerCount = 32;
// User layers begin here; the names of the others cannot be changed by data.
constexpr int kFirstUserLayer = 8;
// User tags are numbered from here in the order the settings data lists them.
constexpr int kFirstUserTag = 20000;
constexpr int kLastUserTag = 30000;

struct SortingLayerEntry
{
    EngineString name;
    // What the user sees as the layer's number; 0 marks the default layer.
    UInt32 userID = 1;
    // What renderers and canvases store; 0 always means the default layer.
    UInt32 uniqueID = 1;

    static const char* GetTypeString() { return "SortingLayerEntry"; }
    static constexpr bool MightContainPPtr() { return false; }
    // The name's length word and the two IDs.
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(userID, "userID");
        transfer.Transfer(uniqueID, "uniqueID");
    }
};

typedef std::vector<SortingLayerEntry> SortingLayerVector;

class TagManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TagManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    TagManager(MemoryLabel label, ObjectCreationMode mode);

    // Only the default sorting layer.
    void Reset() override;

    // ---- The tag and layer registries.
    // Enters name -> number and number -> name. A name or number already there
    // keeps its first entry; the duplicate is logged.
    static void RegisterTag(const EngineString& name, int number);
    // Enters name -> index and names the layer when it has no name yet;
    // duplicates are logged and the first entry kept.
    static void RegisterLayer(int index, const EngineString& name);
    // Back to the built-in tags and layers. The TagManager in slot 2, if any,
    // is also left with only the default sorting layer.
    static void RegisterDefaultTagsAndLayers();

    // ---- Sorting layers of the TagManager in slot 2. Without one there is no
    // layer but the default one.
    static int GetSortingLayerValueFromUniqueID(int uniqueID);
    static int GetSortingLayerValueFromName(std::string_view name);
    static int GetSortingLayerUniqueIDFromValue(int value);
    static int GetSortingLayerUserIDFromValue(int value);
    static int GetSortingLayerUniqueIDFromUserID(int userID);
    static int GetSortingLayerUniqueIDFromName(std::string_view name);
    // "" outside the layers.
    static EngineString GetSortingLayerNameFromValue(int value);
    // "Default" for 0, whatever the default layer is called; "<unknown layer>" for an unknown ID.
    static EngineString GetSortingLayerNameFromUniqueID(int uniqueID);
    static bool IsSortingLayerUniqueIDValid(int uniqueID);

    // This manager's sorting layers, in drawing order.
    const SortingLayerVector& GetSortingLayers() const { return m_SortingLayers; }
    // Replaces the layers; a list without a default layer gets one in front.
    void SetSortingLayers(const SortingLayerVector& layers);
    // The position of the first layer whose userID is 0.
    int GetDefaultSortingLayerPosition() const { return m_DefaultSortingLayerPosition; }
    // Puts a "Default" layer (userID 0, uniqueID 0) in front when none has userID 0.
    void EnsureDefaultSortingLayer();

protected:
    ~TagManager() override;

private:
    static void RegisterDefaultTagsAndLayers(TagManager* manager);
    // Only the default layer.
    void ResetSortingLayers();
    void UpdateDefaultSortingLayerPosition();
    int FindSortingLayerPosition(UInt32 uniqueID) const;
    template <class TransferFunction>
    void ReadTagsAndLayers(TransferFunction& transfer);
    template <class TransferFunction>
    void WriteTagsAndLayers(TransferFunction& transfer);

    SortingLayerVector m_SortingLayers;
    int m_DefaultSortingLayerPosition;
};

// The TagManager of manager slot 2, or null.
TagManager* GetTagManager();

// "" for a number nobody registered.
const EngineString& TagToString(int tag);
// -1 for an unknown name.
int StringToTag(std::string_view name);
// "" for an unnamed layer; an index outside 0-31 logs "Layer index out of bounds" and gives "".
const EngineString& LayerToString(int layer);
// -1 for an unknown name.
int StringToLayer(std::string_view name);

// The registries live from engine start to shutdown (a runtime initialiser
// calls these); creating them registers the built-in names.
void CreateTagRegistries();
void DestroyTagRegistries();
