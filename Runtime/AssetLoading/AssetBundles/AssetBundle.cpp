/*
 * Implements lookup and loading of the assets a bundle lists. m_Container maps lower-case names to
 * AssetInfo entries, and each entry points at a run inside the shared m_PreloadTable. Loads go
 * from a name to a range of entries, then dereference the asset, test its script class and bring
 * its run into memory. GetPreloadInstanceIDs walks the same data but returns IDs instead of
 * loading. Serialization accepts three layouts, and the older ones leave a runtime compatibility
 * of 0.
 */
#include "Runtime/AssetLoading/AssetBundles/AssetBundle.h"

#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>

IMPLEMENT_CLASS(AssetBundle)

AssetBundle::AssetBundle(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_RuntimeCompatibility(1), m_HasFiles(false), m_WebStream(nullptr)
{
}

AssetBundle::~AssetBundle()
{
    // Passing null drops the reference held on the current stream, if there is one.
    SetWebStream(nullptr);
}

void AssetBundle::SetWebStream(WebStream* stream)
{
    // The new stream is retained before the old one is released. Setting the same stream again
    // would otherwise drop what may be its last reference before taking the new one.
    if (stream)
        stream->Retain();
    if (m_WebStream)
        m_WebStream->Release();
    m_WebStream = stream;
}

template <class TransferFunction>
void AssetBundle::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    // A bundle only counts as built for this runtime when the stored data says so.
    if constexpr (TransferFunction::IsReading())
        m_RuntimeCompatibility = 0;
    // Both older layouts return before m_RuntimeCompatibility is transferred, so after a read it
    // keeps the 0 assigned above, which CheckAssetBundleCompatibility refuses.
    if (transfer.IsVersion(1))
    {
        // The first layout stored bare references, without preload runs.
        std::multimap<std::string, PPtr<Object>> container;
        PPtr<Object> mainAsset;
        transfer.Transfer(m_PreloadTable, "m_PreloadTable");
        transfer.Transfer(container, "m_Container");
        transfer.Transfer(mainAsset, "m_MainAsset");
        m_Container.clear();
        for (const auto& entry : container)
        {
            // The default preloadSize of 0 stays in place, so PreloadAssetInfo does nothing for
            // entries converted from this layout.
            AssetInfo info;
            info.asset = entry.second;
            m_Container.emplace(entry.first, info);
        }
        m_MainAsset = AssetInfo();
        m_MainAsset.asset = mainAsset;
        return;
    }
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_MainAsset, "m_MainAsset");
    transfer.Transfer(m_ScriptCompatibility, "m_ScriptCompatibility");
    transfer.Transfer(m_ClassCompatibility, "m_ClassCompatibility");
    if (transfer.IsVersion(2))
        return;
    transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
}

IMPLEMENT_OBJECT_SERIALIZE(AssetBundle)

namespace
{
// Turns "Ships/Cutter" into "ships/cutter". Bytes outside A to Z pass through unchanged, so the
// result does not depend on the locale and multi-byte characters stay intact.
std::string LowerAscii(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool IsInMemory(InstanceID instanceID)
{
    return Object::IDToPointer(instanceID) != nullptr;
}

// An object without a scripting wrapper belongs to no script class and gives false.
bool IsOfScriptClass(Object& object, ScriptingClassPtr klass)
{
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(&object);
    return wrapper && Scripting::IsSubclassOf(Scripting::GetObjectClass(wrapper), klass);
}

Component* FindComponentOfScriptClass(GameObject& gameObject, ScriptingClassPtr klass)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Component& component = gameObject.GetComponentAtIndex(i);
        if (IsOfScriptClass(component, klass))
            return &component;
    }
    return nullptr;
}
} // namespace

AssetBundle::Range AssetBundle::GetAssetsWithName(const std::string& name) const
{
    // When nothing matches, both ends of the range are equal, which callers use as the test for a
    // missing name.
    return m_Container.equal_range(LowerAscii(name));
}

void AssetBundle::PreloadAssetInfo(const AssetInfo& info)
{
    // The stored run is outside input: clamp it to the table.
    if (info.preloadIndex < 0 || info.preloadSize <= 0)
        return;
    const size_t begin = static_cast<size_t>(info.preloadIndex);
    // With 10 table entries, an index of 8 and a size of 5, the end is min(10, 13) = 10, so
    // entries 8 and 9 are loaded. An index past the table gives an end below the begin and the
    // loop does not run. Both inputs are non-negative ints, so the sum cannot wrap.
    const size_t end = std::min(m_PreloadTable.size(), begin + static_cast<size_t>(info.preloadSize));
    for (size_t i = begin; i < end; ++i)
    {
        const InstanceID id = m_PreloadTable[i].GetInstanceID();
        // Called for its loading effect; the returned pointer is not needed.
        if (id != 0 && !IsInMemory(id))
            PPtr<Object>::Dereference(id);
    }
}

// Appends matches in container order. The asset is dereferenced before its type is known, but its
// preload run is loaded only for a match. A null class matches nothing.
void AssetBundle::LoadAssetsOfType(Range range, ScriptingClassPtr klass, bool firstOnly, std::vector<Object*>& found)
{
    for (auto it = range.first; it != range.second; ++it)
    {
        const AssetInfo& info = it->second;
        Object* object = PPtr<Object>::Dereference(info.asset.GetInstanceID());
        if (!object)
            continue;
        if (klass && IsOfScriptClass(*object, klass))
        {
            PreloadAssetInfo(info);
            found.push_back(object);
            if (firstOnly)
                return;
        }
        // A game object also matches through its components. It contributes its first matching
        // component, even when all assets are wanted.
        GameObject* gameObject = dynamic_object_cast<GameObject>(object);
        if (Component* component = gameObject && klass ? FindComponentOfScriptClass(*gameObject, klass) : nullptr)
        {
            PreloadAssetInfo(info);
            found.push_back(component);
            if (firstOnly)
                return;
        }
    }
}

// Several assets may share a name. They are tried in container order until one fits the class, so
// a texture and a prefab under one key can both be reached by asking for different classes.
Object* AssetBundle::Load(const std::string& name, ScriptingClassPtr klass)
{
    std::vector<Object*> found;
    LoadAssetsOfType(GetAssetsWithName(name), klass, true, found);
    return found.empty() ? nullptr : found.front();
}

std::vector<Object*> AssetBundle::LoadAll(ScriptingClassPtr klass)
{
    std::vector<Object*> found;
    LoadAssetsOfType(Range(m_Container.begin(), m_Container.end()), klass, false, found);
    return found;
}

void AssetBundle::PreloadAsset(const std::string& name)
{
    const AssetInfo* info = &m_MainAsset;
    if (!name.empty())
    {
        const Range range = GetAssetsWithName(name);
        if (range.first == range.second)
            return;
        // Of several entries under the name, the first one is used.
        info = &range.first->second;
    }
    if (!IsInMemory(info->asset.GetInstanceID()))
        PreloadAssetInfo(*info);
}

Object* AssetBundle::GetMainAsset()
{
    // The run is loaded before the asset is dereferenced, so the objects it depends on are already
    // in memory.
    PreloadAsset(std::string());
    return PPtr<Object>::Dereference(m_MainAsset.asset.GetInstanceID());
}

std::vector<InstanceID> AssetBundle::GetPreloadInstanceIDs(const std::string& name) const
{
    std::vector<InstanceID> ids;
    const Range range = GetAssetsWithName(name);
    if (range.first == range.second)
        return ids;
    const AssetInfo& info = range.first->second;
    if (info.asset.GetInstanceID() != 0)
        ids.push_back(info.asset.GetInstanceID());
    if (info.preloadIndex >= 0 && info.preloadSize > 0)
    {
        const size_t begin = static_cast<size_t>(info.preloadIndex);
        // The same clamp as in PreloadAssetInfo, so an oversized run ends at the last table entry.
        const size_t end = std::min(m_PreloadTable.size(), begin + static_cast<size_t>(info.preloadSize));
        for (size_t i = begin; i < end; ++i)
            if (m_PreloadTable[i].GetInstanceID() != 0)
                ids.push_back(m_PreloadTable[i].GetInstanceID());
    }
    // The run usually holds the asset itself; each object is read once, in ID order.
    std::sort(ids.begin(), ids.end());
    // unique removes only neighbouring duplicates, hence the sort first: {7, 3, 7} becomes {3, 7,
    // 7} and then {3, 7}.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

AssetBundle* GetAssetBundleFromInstanceID(InstanceID instanceID)
{
    return dynamic_object_cast<AssetBundle>(PPtr<Object>::Dereference(instanceID));
}
