/*
 * Carries the player from one level to the next: it turns a level name or index into file names,
 * tears down the old scene and brings the loaded objects to life. The loader comes in through a
 * completion service installed at runtime initialisation and hands over the loaded objects in an
 * ActivationQueue. A full change of level unloads first and integrates afterwards, while main data
 * and additive loads leave existing game objects alone. Objects are always registered before they
 * are woken. One shared LevelRecord ties the steps together, holding the current index, a streamed
 * level's name and the IDs of kept objects.
 */
#include "Runtime/PlayerShell/Engine/Levels.h"

#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/AssetLoading/Preload/LevelCompletionService.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/Unload/UnloadUnusedAssets.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/AudioModuleInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"
#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/Managers/ManagerLoading.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/PlayerShell/Engine/GameObjectMessages.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/PlayerShell/PlayerLoop/FrameDevice.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <algorithm>

namespace
{
// Streamed levels are known to the object store under this prefix: "Arena" becomes
// "BuildPlayer-Arena", with "BuildPlayer-Arena.sharedAssets" beside it.
constexpr const char* kStreamedLevelPrefix = "BuildPlayer-";

bool IsKept(InstanceID id)
{
    const dynamic_array<InstanceID>& kept = GetLevelRecord().keptObjects;
    return std::find(kept.begin(), kept.end(), id) != kept.end();
}

// Forwards the loader's callbacks to the free functions below. The leading :: matters where a
// member shares its target's name: without it, LogLevelCannotBeLoaded would find itself and
// recurse without end.
class ShellLevelCompletions : public LevelCompletionService
{
public:
    void CompleteLevelLoad(int levelIndex, const EngineString& levelFile, ActivationQueue& loadedObjects) override
    {
        ::ProcessLoadedLevel(levelIndex, loadedObjects, levelFile);
    }
    void CompleteMainDataLoad(ActivationQueue& loadedObjects) override { ::IntegrateLevelSingle(loadedObjects); }
    void CompleteAdditiveLevelLoad(const EngineString& levelFile, ActivationQueue& loadedObjects) override
    {
        ::IntegrateLevelAdditive(levelFile, loadedObjects);
    }
    void LogLevelCannotBeLoaded(const EngineString& levelFile, int levelIndex) override
    {
        ::LogLevelCannotBeLoaded(levelFile, levelIndex);
    }
};

// The service is given this object's address, so it has static lifetime and is withdrawn by
// installing null at cleanup.
ShellLevelCompletions s_LevelCompletions;

void InstallLevelCompletions()
{
    LevelCompletionService::Install(&s_LevelCompletions);
}

void RemoveLevelCompletions()
{
    LevelCompletionService::Install(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_LevelCompletionsInitializer(InstallLevelCompletions, RemoveLevelCompletions);


// The loaded objects enter the instance-ID map only here, after the old scene
// is gone: until then nothing can find them, so nothing can destroy them.
void RegisterLoadedObjects(ActivationQueue& loadedObjects)
{
    loadedObjects.RegisterAll();
}

// Runs two passes over the queue. Every stored parent cycle is cut before the first object is
// activated, because an object woken early may walk up through a transform that sits later in the
// queue.
void AwakeLoadedObjects(ActivationQueue& loadedObjects)
{
    // Damaged data can store parent loops; every walk up the hierarchy trusts the chain to end.
    for (int priority = 0; priority < ActivationQueue::kPriorityCount; ++priority)
        for (size_t i = 0; i < loadedObjects.GetCount(priority); ++i)
        {
            const ActivationQueue::Entry& entry = loadedObjects.GetEntry(priority, i);
            // An entry may hold no object, hence the null test before the type check.
            if (entry.object && entry.object->IsDerivedFrom(ClassID(Transform)))
                static_cast<Transform*>(entry.object)->CutStoredParentCycle();
        }
    loadedObjects.ActivateInScriptOrder(kDidLoadThreaded);
}

// The old scene's managed objects go at once rather than during the new level's first frames.
void CollectGarbage()
{
    // The Mono functions are reached through pointers, so both are tested and the collection is
    // skipped if either is unset. Passing the highest generation makes it a full collection.
    if (mono_gc_collect && mono_gc_max_generation)
        mono_gc_collect(mono_gc_max_generation());
}

void ApplyQualityLevelAgain()
{
    if (QualitySettings* quality = GetQualitySettings())
        quality->ApplySettings(-1, false);
}

void RunDelayedCallsOfLevelLoad()
{
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->Update(kRunAfterLevelLoad);
}

// The physics scene's boxes follow what a level load placed.
void RefreshPhysics()
{
    if (PhysicsManager* physics = GetPhysicsManagerPtr())
        physics->Refresh();
}
} // namespace

// The record is built on first use, so it does not depend on the order in which static objects are
// initialised. Callers get the one shared instance and change it in place.
LevelRecord& GetLevelRecord()
{
    static LevelRecord record;
    return record;
}

// Also empties the kept list, so objects marked with DontDestroyOnLoad before this call lose their
// protection at the next unload.
void ResetLevelRecord(int levelIndex)
{
    LevelRecord& record = GetLevelRecord();
    record.levelIndex = levelIndex;
    record.keptObjects.clear_dealloc();
    record.loadedByName = false;
    record.levelName.clear();
    record.pendingLevelName.clear();
}

// An index of -1 means "look up by name", and a streamed level then wins over one of the same name
// in the build settings. Index 3 yields the build's file name for level 3, "sharedassets3.assets"
// and a levelIndex of 3. On failure both names are empty and levelIndex is -1, so the return value
// has to be checked: a streamed success leaves -1 as well.
bool GetLevelFileNames(const EngineString& name, int index, EngineString& levelFile, EngineString& sharedFile,
                       int& levelIndex)
{
    levelFile.clear();
    sharedFile.clear();
    levelIndex = -1;

    BuildSettings* build = GetBuildSettings();
    if (index == -1)
    {
        const EngineString streamed = kStreamedLevelPrefix + name;
        if (CanStreamedLevelBeLoaded(name))
        {
            levelFile = streamed;
            sharedFile = streamed + ".sharedAssets";
            // The completion callback receives only an index and a file name, so the plain level
            // name waits here until ProcessLoadedLevel takes it over. A later streamed lookup
            // overwrites it.
            GetLevelRecord().pendingLevelName = name;
            return true;
        }
        index = build ? build->GetLevelIndexFromName(name) : -1;
    }

    const EngineString file = build ? build->GetLevelFileName(index) : EngineString();
    // Relative to the data folder, which is the current folder.
    if (file.empty() || !IsFileCreated(file))
    {
        LogLevelCannotBeLoaded(name, index);
        return false;
    }
    levelFile = file;
    levelIndex = index;
    sharedFile = Format("sharedassets%d.assets", index);
    return true;
}

void LogLevelCannotBeLoaded(const EngineString& name, int index)
{
    ErrorString(Format("Level '%s' (%d) couldn't be loaded because it has not been added to the build settings.\n"
                       "To add a level to the build settings use the menu File->Build Settings...",
                       name.c_str(), index));
}

// The order is fixed: prune the kept list, unload the old scene, update the record, integrate the
// new objects, then notify. Notifying last lets the new level's own scripts receive the message.
void ProcessLoadedLevel(int levelIndex, ActivationQueue& loadedObjects, const EngineString& levelFile)
{
    LevelRecord& record = GetLevelRecord();
    // Objects that died since DontDestroyOnLoad are forgotten; the last ID takes a dropped one's place.
    for (size_t i = 0; i < record.keptObjects.size();)
    {
        // After a removal the index stays put, because the ID moved into the gap is still
        // unchecked. With 5, 9, 7 and 9 dead, the list becomes 5, 7 and position 1 is tested
        // again, now for 7.
        if (!Object::IDToPointer(record.keptObjects[i]))
        {
            record.keptObjects[i] = record.keptObjects.back();
            record.keptObjects.pop_back();
        }
        else
            ++i;
    }

    if (AudioModuleInterface* audio = GetAudioInterface())
        audio->PauseAllVideoTextures();
    UnloadSceneObjects();

    // Set after the unload, so code that runs while the old scene is being destroyed still reads
    // the old level's index.
    record.levelIndex = levelIndex;
    // A negative index marks a streamed level, which has no place in the build settings and is
    // known by name alone.
    if (levelIndex < 0)
    {
        record.loadedByName = true;
        record.levelName = record.pendingLevelName;
        record.pendingLevelName.clear();
    }

    // The post-load pass already runs the legacy emitters; the level-loaded
    // callbacks reseed their streams only after it.
    ReseedAllLegacyParticleRandom();
    IntegrateLoadedLevel(levelFile, loadedObjects);

    // For a streamed level the handlers receive the negative index; the name is available from
    // GetLoadedLevelName.
    SendIntMessageToAllGameObjects("OnLevelWasLoaded", levelIndex);
    GetGlobalCallbacks().levelLoaded.Invoke();
    if (TimeManager* time = GetTimeManager())
        time->NotifyLevelLoaded();
}

// Registration comes first because later steps look objects up by instance ID, and the manager
// table is resolved before waking so that objects find the new level's managers. The particle,
// renderer and physics updates need woken objects and therefore follow.
void IntegrateLoadedLevel(const EngineString& /*levelFile*/, ActivationQueue& loadedObjects)
{
    ResetInputAxes();
    RegisterLoadedObjects(loadedObjects);
    ResolveManagerTableAfterLoad(loadedObjects);
    AwakeLoadedObjects(loadedObjects);

    // What the old level alone used goes now, while the change of level hides the pause.
    UnloadUnusedAssets(true);
    ClearTextLayoutGenerators();
    if (IsTemporaryRenderTexturePool())
        GetTemporaryRenderTexturePool().Update(0);
    FrameDeviceInvalidateState();
    CollectGarbage();
    // Started and finished back to back, so the particle update is complete before the renderers
    // are updated below.
    StartParticleUpdates();
    FinishParticleUpdates();
    ParticleEmitter::UpdateAllParticleEmitters();
    UpdateAllRenderersForFrame();
    RefreshPhysics();
    RunDelayedCallsOfLevelLoad();
    ApplyQualityLevelAgain();
}

// Used for the main data load. Unlike ProcessLoadedLevel it destroys no game objects, unloads no
// assets and sends no "OnLevelWasLoaded".
void IntegrateLevelSingle(ActivationQueue& loadedObjects)
{
    ResetInputAxes();
    // The level managers made from code while no level was loaded give way to the level's own.
    DestroyLevelManagers();
    RegisterLoadedObjects(loadedObjects);
    ResolveManagerTableAfterLoad(loadedObjects);
    AwakeLoadedObjects(loadedObjects);
    RefreshPhysics();
    RunDelayedCallsOfLevelLoad();
    ApplyQualityLevelAgain();
}

// The added level's lightmaps go after the current ones and its renderers'
// indices follow them; its own settings object then goes, the current mode
// staying in force.
void MergeAdditiveLightmaps(ActivationQueue& loadedObjects)
{
    // Whatever settings object is in force now is the one that stays; a different one found in the
    // queue is taken as the added level's.
    LightmapSettings* current = GetLightmapSettings();
    LightmapSettings* loaded = nullptr;
    dynamic_array<RendererBase*> renderers(kMemTempAlloc);
    for (int priority = 0; priority < ActivationQueue::kPriorityCount; ++priority)
        for (size_t i = 0; i < loadedObjects.GetCount(priority); ++i)
        {
            // Waking the level may have destroyed some of its objects (a
            // game object's second transform): each is looked up by its ID.
            Object* object = Object::IDToPointer(loadedObjects.GetEntry(priority, i).instanceID);
            if (!object)
                continue;
            if (object->IsDerivedFrom(ClassID(LightmapSettings)) && object != current)
                loaded = static_cast<LightmapSettings*>(object);
            else if (object->IsDerivedFrom(ClassID(Renderer)))
                renderers.push_back(static_cast<Renderer*>(object));
        }
    // With no second settings object there is nothing to append, and the renderers keep their
    // stored indices.
    if (!loaded || !current)
        return;
    if (!loaded->GetLightmaps().empty())
    {
        // A differing mode only causes a warning; the lightmaps are still appended and used in the
        // current mode.
        if (loaded->GetLightmapsMode() != current->GetLightmapsMode())
            WarningString(Format("The loaded level has a different lightmaps mode than the current one. Current: %s. "
                                 "Loaded: %s. Will use: %s.",
                                 GetLightmapsModeName(current->GetLightmapsMode()),
                                 GetLightmapsModeName(loaded->GetLightmapsMode()),
                                 GetLightmapsModeName(current->GetLightmapsMode())));
        // Has to be read before AppendLightmaps makes the current list longer. With 3 lightmaps
        // present, an added renderer's index 1 becomes 4, the place its lightmap takes in the
        // joined list.
        const int offset = int(current->GetLightmaps().size());
        for (RendererBase* renderer : renderers)
            if (renderer->IsLightmappedForRendering())
            {
                // Shifted past the lightmaps an index can name, the renderer draws without one.
                const int shifted = renderer->GetLightmapIndex() + offset;
                renderer->SetLightmapIndex(shifted < kMaxLightmaps ? shifted : -1);
            }
        current->AppendLightmaps(loaded->GetLightmaps());
    }
    DestroyObjectImmediateChecked(loaded, true);
}

// Adds to the running scene: nothing is unloaded, the manager table is not resolved again and the
// level record stays as it was. The merge comes last because it finds objects by ID and must skip
// those that waking destroyed.
void IntegrateLevelAdditive(const EngineString& /*levelFile*/, ActivationQueue& loadedObjects)
{
    RegisterLoadedObjects(loadedObjects);
    AwakeLoadedObjects(loadedObjects);
    MergeAdditiveLightmaps(loadedObjects);
}

// Works from a list of IDs instead of pointers, since destroying one root also destroys children
// that are still to come in the list; their IDs then no longer resolve and are passed over.
void UnloadSceneObjects()
{
    const uint64_t start = GetPerformanceTicks();

    dynamic_array<InstanceID> gameObjects(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID(GameObject), &gameObjects, false);
    for (InstanceID id : gameObjects)
    {
        GameObject* gameObject = dynamic_object_cast<GameObject>(Object::IDToPointer(id));
        if (!gameObject || gameObject->IsPersistent() || IsKept(id))
            continue;
        // Children go with their root.
        Transform* transform = gameObject->GetTransformPtr();
        // This also spares the children of a kept root, which need no entry of their own in the
        // kept list.
        if (transform && transform->GetParent())
            continue;
        // The scene's rules tell every component it is going, so nothing keeps a freed game object.
        DestroyObjectImmediateChecked(gameObject, false);
    }

    // The level managers go after the game objects, so components can still reach them while they
    // are being destroyed.
    DestroyLevelManagers();
    // A main scene the unload left empty is made again.
    if (PhysicsManager* physics = GetPhysicsManagerPtr())
        physics->RecreateSceneIfEmpty();
    GetGlobalCallbacks().sceneUnloaded.Invoke();

    // Nanoseconds to seconds to milliseconds: 2,500,000 ns is 0.0025 s, printed as 2.5 ms. The
    // time covers the managers, the physics scene and the sceneUnloaded callbacks too.
    const double milliseconds = static_cast<double>(TicksToNanoseconds(GetElapsedTicks(start))) * 1e-9 * 1000.0;
    PrintConsole("UnloadTime: %f ms\n", milliseconds);
}

int GetLoadedLevel()
{
    return GetLevelRecord().levelIndex;
}

EngineString GetLoadedLevelName()
{
    const LevelRecord& record = GetLevelRecord();
    // The index decides first. loadedByName is not cleared when an indexed level follows a
    // streamed one, so it only means something while the index is negative.
    if (record.levelIndex >= 0)
    {
        BuildSettings* build = GetBuildSettings();
        return build ? build->GetLevelName(record.levelIndex) : EngineString();
    }
    return record.loadedByName ? record.levelName : EngineString();
}

int GetLevelCount()
{
    BuildSettings* build = GetBuildSettings();
    return build ? build->GetLevelCount() : 0;
}

bool IsLoadingLevel()
{
    return GetPreloadManager().IsLoadingOrQueued();
}

// Opens nothing itself: the level's file must already be open in the object store and held in
// memory. A file of that name opened from disk does not count.
bool CanStreamedLevelBeLoaded(const EngineString& name)
{
    ObjectStore* store = GetObjectStore();
    if (!store)
        return false;
    const EngineString streamed = kStreamedLevelPrefix + name;
    if (!store->IsFileOpen(streamed))
        return false;
    AssetFile* file = store->GetAssetFile(streamed);
    return file && file->IsMemoryFile();
}

// Stores the ID, not the pointer, so ProcessLoadedLevel can notice that the object has died since.
// Repeated calls add the ID again, which does no harm to a search that stops at the first match.
void DontDestroyOnLoad(Object* object)
{
    GetLevelRecord().keptObjects.push_back(object ? object->GetInstanceID() : 0);
}
