/*
 * Serves the script calls that find, load and unload resources. A path is turned into UTF-8 and a
 * system type into a scripting class; entries from the resource manager are then loaded with their
 * dependencies, matched against that class and returned as managed wrappers. Load and LoadAll
 * finish their work before returning, while LoadAsync and UnloadUnusedAssets hand the script an
 * operation object.
 */
#include "Runtime/AssetLoading/Managers/BuiltinResourceTable.h"
#include "Runtime/AssetLoading/Managers/ResourceManager.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/Preload/ResourceLoadOperation.h"
#include "Runtime/AssetLoading/Unload/UnloadUnusedAssets.h"
#include "artifacts/StandalonePlayerGenerated/ZarvoEngineAsyncOperation.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"
#include "artifacts/StandalonePlayerGenerated/ZarvoEngineGameObject.h"

#include <string>

namespace
{
// The object as the script asked for it: itself when its script class is the
// type, else a game object's component of the type; null otherwise.
Object* MatchScriptType(Object& object, ScriptingClassPtr klass)
{
    // A missing or unsuitable wrapper does not end the search, as the object may still be a game
    // object that carries the wanted component.
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(&object);
    if (wrapper && Scripting::IsSubclassOf(Scripting::GetObjectClass(wrapper), klass))
        return &object;
    if (GameObject* gameObject = dynamic_cast<GameObject*>(&object))
        return ScriptingGameObjects::GetComponentOfType(*gameObject, klass);
    return nullptr;
}

// The entry's object with what it depends on in memory; null when its object
// cannot be loaded (the entry is then skipped).
Object* LoadEntry(const ResourceManager& manager, const PPtr<Object>& entry)
{
    // Converting the PPtr to a plain pointer resolves the reference. Dependencies are loaded only
    // once the object is known to exist, because its instance ID is needed for that.
    Object* object = entry;
    if (object)
        manager.PreloadDependencies(object->GetInstanceID());
    return object;
}

// The UTF-8 copy belongs to the caller and must go back through FreeUTF8Copy, so the text is moved
// into a std::string first. A null copy becomes an empty path.
std::string PathFromScript(ScriptingStringPtr path)
{
    char* text = Scripting::StringToUTF8Copy(path);
    std::string result(text ? text : "");
    Scripting::FreeUTF8Copy(text);
    return result;
}

// A null type, or one that has no scripting class, falls back to the common object class, the
// widest filter.
ScriptingClassPtr TypeFromScript(ScriptingObjectPtr systemType)
{
    ScriptingClassPtr klass = systemType ? Scripting::ClassFromSystemType(systemType) : nullptr;
    return klass ? klass : Scripting::GetCommonClasses().object;
}

// Several entries may share one path, and the first that matches the type wins. If a path holds a
// texture followed by a text asset, a request for the text asset loads and passes over the
// texture. No manager or no match gives null.
ScriptingObjectPtr Resources_Load(ScriptingStringPtr path, ScriptingObjectPtr systemType)
{
    ResourceManager* manager = GetResourceManager();
    if (!manager)
        return nullptr;
    const ScriptingClassPtr klass = TypeFromScript(systemType);
    const ResourceManager::Range range = manager->GetPathRange(PathFromScript(path));
    for (auto it = range.first; it != range.second; ++it)
        if (Object* object = LoadEntry(*manager, it->second))
            if (Object* match = MatchScriptType(*object, klass))
                return Scripting::ScriptingWrapperFor(match);
    return nullptr;
}

// Walks the whole resource table and keeps the entries whose path lies in the folder, so the cost
// grows with the table and not with the folder. Without a resource manager the script gets an
// empty array, where Load would return null.
ScriptingArrayPtr Resources_LoadAll(ScriptingStringPtr path, ScriptingObjectPtr systemType)
{
    const ScriptingClassPtr klass = TypeFromScript(systemType);
    dynamic_array<Object*> found;
    if (ResourceManager* manager = GetResourceManager())
    {
        const std::string folder = PathFromScript(path);
        const ResourceManager::Range range = manager->GetAll();
        for (auto it = range.first; it != range.second; ++it)
            if (IsPathInFolder(it->first, folder))
                if (Object* object = LoadEntry(*manager, it->second))
                    if (Object* match = MatchScriptType(*object, klass))
                        found.push_back(match);
    }
    // The array's element class is the common object class whatever type was asked for; the type
    // only decides which objects go in.
    ScriptingArrayPtr array = Scripting::CreateScriptingArray(Scripting::GetCommonClasses().object,
                                                              sizeof(ScriptingObjectPtr), found.size());
    // If the array could not be created there is nothing to fill, and null is returned.
    if (array)
        Scripting::FillArrayWithWrappers(array, found.data(), found.size());
    return array;
}

// The request was made by the managed side; it takes the operation's reference
// and gives it back when collected.
void Resources_Internal_LoadAsync(ScriptingObjectPtr request, ScriptingStringPtr path)
{
    // Checked before the load starts, so a null request does not leave an operation without an
    // owner.
    if (!request)
        Scripting::RaiseNullException("request");
    Scripting::SetPlainWrapperPointer(request, LoadResourceAsync(PathFromScript(path)));
}

// The type comes first and the path second, the reverse of Load.
ScriptingObjectPtr Resources_GetBuiltinResource(ScriptingObjectPtr systemType, ScriptingStringPtr path)
{
    const std::string name = PathFromScript(path);
    // A null path has become an empty string by now, so both raise the same exception.
    if (name.empty())
        Scripting::RaiseArgumentException("Invalid path");
    const ScriptingClassPtr klass = TypeFromScript(systemType);
    Object* object = GetBuiltinResourceTable().GetResource(Scripting::GetClassIDFromScriptingClass(klass), name.c_str());
    ScriptingObjectPtr wrapper = object ? Scripting::ScriptingWrapperFor(object) : nullptr;
    // The table is searched by class ID, so the wrapper's own scripting class is checked once
    // more; a mismatch gives null.
    return wrapper && Scripting::IsSubclassOf(Scripting::GetObjectClass(wrapper), klass) ? wrapper : nullptr;
}

ScriptingObjectPtr Resources_UnloadUnusedAssets()
{
    PreloadManagerOperation* operation = CreateUnloadUnusedAssetsOperation();
    // The same operation is queued and then wrapped, so the script can follow the unload through
    // the object it receives.
    GetPreloadManager().AddToQueue(operation);
    return CreateManagedAsyncOperation(operation);
}

// Five names and a terminator stand against five functions in the same order. A new call must be
// put at the same position in both arrays.
const char* const s_ResourcesNames[] = {
    "ZarvoEngine.Resources::Load",
    "ZarvoEngine.Resources::LoadAll",
    "ZarvoEngine.Resources::Internal_LoadAsync",
    "ZarvoEngine.Resources::GetBuiltinResource",
    "ZarvoEngine.Resources::UnloadUnusedAssets",
    nullptr,
};

const void* const s_ResourcesFunctions[] = {
    NativeFunction(Resources_Load),
    NativeFunction(Resources_LoadAll),
    NativeFunction(Resources_Internal_LoadAsync),
    NativeFunction(Resources_GetBuiltinResource),
    NativeFunction(Resources_UnloadUnusedAssets),
};
} // namespace

void RegisterResourcesBindings()
{
    RegisterInternalCallTable(s_ResourcesNames, s_ResourcesFunctions);
}
