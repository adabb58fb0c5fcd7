#include "Runtime/AssetLoading/Preload/LoadSceneOperation.h"

#include "Runtime/AssetLoading/AssetBundles/AssetBundle.h"

#include "Runtime/AssetLoading/Preload/LevelCompletionService.h"
#include "Runtime/AssetLoading/Preload/PreloadData.h"
#include "Runtime/AssetLoading/Preload/ProceduralGenerationService.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/ObjectModel/AssetFile/AssetFile.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/LoadProgress.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <atomic>
#include <utility>
#include <vector>

namespace
{
// The level's objects reach at most this before the main thread has made the level current.
constexpr float kLevelProgressBeforeActivation = 0.9f;

class LoadSceneOperation : public PreloadManagerOperation
{
public:
    LoadSceneOperation(const EngineString& levelPath, const EngineString& assetPath, int levelIndex,
                       LoadOperationMode mode, bool mustCompleteNextFrame)
        : m_LevelPath(levelPath)
        , m_AssetPath(assetPath)
        , m_LevelIndex(levelIndex)
        , m_Mode(mode)
        , m_MustCompleteNextFrame(mustCompleteNextFrame)
        , m_Queue(kMemManager)
    {
    }

    LoadSceneOperation(std::vector<InstanceID> instanceIDs, LoadOperationMode mode)
        : m_LevelIndex(-1)
        , m_Mode(mode)
        , m_MustCompleteNextFrame(false)
        , m_Queue(kMemManager)
        , m_InstanceIDs(std::move(instanceIDs))
    {
        if (m_InstanceIDs.empty())
            SetFinished();
    }

    void Perform() override
    {
        ObjectStore& store = *GetObjectStore();
        ProceduralGenerationService& procedural = ProceduralGenerationService::Get();
        procedural.StartLoadGeneration();
        if (m_LevelPath.empty())
        {
            LoadProgress progress(&GetProgressValue(), kLevelProgressBeforeActivation,
                                  static_cast<float>(m_InstanceIDs.size()));
            store.LoadObjectsThreaded(m_InstanceIDs.data(), static_cast<int>(m_InstanceIDs.size()), &progress);
            store.AllowIntegrationAndWait();
            procedural.WaitForGeneration(&progress);
            SetFinished();
            return;
        }

        // A level without shared assets is valid: not every level has any.
        const bool hasSharedAssets = !m_AssetPath.empty() && IsFileCreated(m_AssetPath);
        if (hasSharedAssets)
            CollectPreloadedAssets(store);
        dynamic_array<LocalIdentifierInFileType> levelObjects(kMemTempAlloc);
        m_LevelUnreadable = !GetLevelObjectsToLoad(store, levelObjects);

        LoadProgress progress(&GetProgressValue(), kLevelProgressBeforeActivation,
                              static_cast<float>(m_InstanceIDs.size() + levelObjects.size()));
        store.LoadObjectsThreaded(m_InstanceIDs.data(), static_cast<int>(m_InstanceIDs.size()), &progress);
        if (hasSharedAssets)
            store.LoadFileCompletelyThreaded(m_AssetPath, nullptr, nullptr, -1, false, &progress);
        store.AllowIntegrationAndWait();

        store.Lock();
        if (!levelObjects.empty())
            store.LoadFileCompletelyThreaded(m_LevelPath, levelObjects.data(), nullptr,
                                             static_cast<int>(levelObjects.size()), true, &progress);
        store.ExtractActivationQueue(m_Queue);
        store.Unlock();
        procedural.WaitForGeneration(&progress);
        GetProgressValue().store(kLevelProgressBeforeActivation);
    }

    // Only a level has a scene to make current.
    bool HasIntegrateMainThread() override { return !m_LevelPath.empty(); }
    bool MustCompleteNextFrame() override { return m_MustCompleteNextFrame; }
    // A script holds the level back (progress stays at 0.9, the loading thread
    // waits for the main thread) until it is ready to show it.
    bool GetAllowSceneActivation() const override { return m_AllowActivation.load(std::memory_order_acquire); }
    void SetAllowSceneActivation(bool allow) override { m_AllowActivation.store(allow, std::memory_order_release); }

    void IntegrateMainThread() override
    {
        // A level file that is gone or damaged must not replace the scene the
        // player shows with nothing: the load fails and the scene stays.
        LevelCompletionService& levels = LevelCompletionService::Get();
        if (m_LevelUnreadable)
        {
            levels.LogLevelCannotBeLoaded(m_LevelPath, m_LevelIndex);
            levels.CompleteAdditiveLevelLoad(m_LevelPath, m_Queue);  // whatever shared assets it brought
            m_Queue.Clear();
            SetFinished();
            return;
        }
        switch (m_Mode)
        {
            case kLoadLevel:
                levels.CompleteLevelLoad(m_LevelIndex, m_LevelPath, m_Queue);
                break;
            case kLoadLevelAdditive:
                levels.CompleteAdditiveLevelLoad(m_LevelPath, m_Queue);
                break;
            case kLoadMainData:
                levels.CompleteMainDataLoad(m_Queue);
                break;
            case kLoadAssetBundleAssets:
            case kLoadResources:
                break;
        }
        m_Queue.Clear();
        m_InstanceIDs = std::vector<InstanceID>();
        SetFinished();
    }

private:
    // The objects the shared-assets file lists at local ID 1 come first; a
    // file without that list (or with something else there) adds nothing.
    void CollectPreloadedAssets(ObjectStore& store)
    {
        const InstanceID listID = store.GetInstanceIDFor(m_AssetPath, 1);
        if (listID == 0)
            return;
        Object* list = Object::IDToPointerLocked(listID);
        if (!list)
            list = store.LoadObjectThreaded(listID);
        const PreloadData* preload = dynamic_cast<PreloadData*>(list);
        if (!preload)
            return;
        for (const PPtr<Object>& asset : preload->GetAssets())
            if (asset.GetInstanceID() != 0)
                m_InstanceIDs.push_back(asset.GetInstanceID());
    }

    // The scene objects of the level file: every object whose class has code,
    // without the global managers (loaded at start) and, for an additive load,
    // without the level managers other than the lightmap settings. False when
    // there is a level file to read and the store cannot open it.
    bool GetLevelObjectsToLoad(ObjectStore& store, dynamic_array<LocalIdentifierInFileType>& levelObjects)
    {
        store.Lock();
        AssetFile* file = m_LevelPath.empty() ? nullptr : store.GetAssetFile(m_LevelPath);
        if (file)
        {
            dynamic_array<LocalIdentifierInFileType> pathIDs(kMemTempAlloc);
            file->GetAllPathIDs(pathIDs);
            for (LocalIdentifierInFileType pathID : pathIDs)
            {
                const int classID = file->GetClassID(pathID);
                const ClassInfo* info = ClassRegistry::FindClassInfo(classID);
                if (!info || !info->factory)
                    continue;
                if (ClassRegistry::IsDerivedFrom(classID, ClassID(GlobalGameManager)))
                    continue;
                if (m_Mode == kLoadLevelAdditive && ClassRegistry::IsDerivedFrom(classID, ClassID(LevelGameManager)) &&
                    classID != ClassID(LightmapSettings))
                    continue;
                levelObjects.push_back(pathID);
            }
        }
        store.Unlock();
        return file || m_LevelPath.empty();
    }

    EngineString m_LevelPath;
    EngineString m_AssetPath;
    int m_LevelIndex;
    LoadOperationMode m_Mode;
    bool m_MustCompleteNextFrame;
    bool m_LevelUnreadable = false;
    std::atomic<bool> m_AllowActivation{true};
    ActivationQueue m_Queue;
    std::vector<InstanceID> m_InstanceIDs;
};
} // namespace

PreloadManagerOperation* PreloadLevel(const EngineString& levelPath, const EngineString& assetPath, int levelIndex,
                                      LoadOperationMode mode, bool mustCompleteNextFrame)
{
    LoadSceneOperation* operation =
        ZARVO_NEW(LoadSceneOperation, kMemManager)(levelPath, assetPath, levelIndex, mode, mustCompleteNextFrame);
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

PreloadManagerOperation* CreateCompletedLoadOperation()
{
    return ZARVO_NEW(LoadSceneOperation, kMemManager)(std::vector<InstanceID>(), kLoadResources);
}

PreloadManagerOperation* PreloadObjects(std::vector<InstanceID> instanceIDs, LoadOperationMode mode)
{
    if (instanceIDs.empty())
        return CreateCompletedLoadOperation();
    LoadSceneOperation* operation = ZARVO_NEW(LoadSceneOperation, kMemManager)(std::move(instanceIDs), mode);
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

PreloadManagerOperation* LoadAssetBundleAssetAsync(const AssetBundle& bundle, const std::string& name)
{
    return PreloadObjects(bundle.GetPreloadInstanceIDs(name), kLoadAssetBundleAssets);
}
