#include "Runtime/AssetLoading/Preload/PreloadManager.h"

#include "Runtime/AssetLoading/Preload/ProceduralGenerationService.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Threads/ConditionSignal.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"

namespace
{
constexpr uint32_t kLoaderThreadStackSize = 524288;
constexpr size_t kLoaderTempAllocatorSize = 262144;

PreloadManager* s_PreloadManager = nullptr;

// Objects the main thread can integrate right now: a loading thread waits for them.
bool StoreHasIntegrationWork()
{
    ObjectStore* store = GetObjectStore();
    return store && store->IsIntegrationAllowed() && store->HasObjectsToIntegrate();
}
} // namespace

void PreloadManagerOperation::SetFinished(float progress)
{
    m_Progress.store(progress, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_Done.store(true, std::memory_order_release);
}

PreloadManager::PreloadManager()
    : m_Quit(false), m_ThreadActive(false), m_QueueSemaphore(ZARVO_NEW(Semaphore, kMemManager)()), m_Queue(kMemManager),
      m_Finished(kMemManager), m_Current(nullptr), m_IntegrationOperation(nullptr)
{
    m_Thread.SetName("ZarvoPreload");
}

PreloadManager::~PreloadManager()
{
    Stop();
    m_Queue.clear_dealloc();
    m_Finished.clear_dealloc();
    ZARVO_DELETE(m_QueueSemaphore, kMemManager);
}

float PreloadManager::GetIntegrationTimeSlice(int priority)
{
    switch (priority)
    {
    case kLowPriority: return 0.002f;
    case kBelowNormalPriority: return 0.004f;
    case kNormalPriority: return 0.010f;
    case kHighPriority: return 0.050f;
    default: return 0.004f;
    }
}

void PreloadManager::AddToQueue(PreloadManagerOperation* operation)
{
    if (operation == nullptr)
        return;
    Mutex::AutoLock lock(m_QueueLock);
    operation->Retain();
    m_Queue.push_back(operation);
    m_QueueSemaphore->Signal();
}

void* PreloadManager::RunThread(void* manager)
{
    PreloadManager* self = static_cast<PreloadManager*>(manager);
    self->Run();
    self->m_ThreadActive.store(false);
    GetLoadingSignal().Notify();
    return nullptr;
}

void PreloadManager::Run()
{
    GetMemoryManager().SetTempAllocatorSize(kLoaderTempAllocatorSize);
    while (!m_Quit.load())
    {
        m_QueueLock.Lock();
        if (m_Queue.empty())
        {
            // Stop sets the flag before it signals under this lock: seen here, or
            // its signal reaches the semaphore this thread is about to wait on.
            if (m_Quit.load())
            {
                m_QueueLock.Unlock();
                break;
            }
            // A fresh semaphore drops the signals of operations already taken.
            ZARVO_DELETE(m_QueueSemaphore, kMemManager);
            m_QueueSemaphore = ZARVO_NEW(Semaphore, kMemManager)();
            Semaphore* wake = m_QueueSemaphore;
            m_QueueLock.Unlock();
            wake->WaitForSignal();
            continue;
        }
        // The highest priority; the oldest among equals.
        size_t best = 0;
        for (size_t i = 1; i < m_Queue.size(); ++i)
            if (m_Queue[i]->GetPriority() > m_Queue[best]->GetPriority())
                best = i;
        PreloadManagerOperation* operation = m_Queue[best];
        m_Queue.erase(m_Queue.begin() + best);
        m_Current = operation;
        m_QueueLock.Unlock();

        m_IntegrationLock.Lock();
        operation->Perform();
        if (operation->HasIntegrateMainThread())
        {
            m_IntegrationOperation.store(operation, std::memory_order_seq_cst);
            m_IntegrationLock.Unlock();
            GetLoadingSignal().Notify();
            m_IntegrationDone.WaitForSignal();
            m_IntegrationLock.Lock();
        }
        {
            // The queue's reference moves to the finished list.
            Mutex::AutoLock lock(m_QueueLock);
            m_Finished.push_back(operation);
            m_Current = nullptr;
        }
        m_IntegrationLock.Unlock();
        GetLoadingSignal().Notify();
    }
}

void PreloadManager::StartThreadIfNeeded()
{
    {
        Mutex::AutoLock lock(m_QueueLock);
        if (m_Thread.IsRunning() || m_Queue.empty() || m_Quit.load())
            return;
    }
    // Closes the handle of an earlier run, if any.
    m_Thread.Join();
    m_ThreadActive.store(true);
    m_Thread.Run(RunThread, this, kLoaderThreadStackSize);
}

void PreloadManager::UpdatePreloadingSingleStep(bool force)
{
    StartThreadIfNeeded();

    // A load waits for its procedural materials, whose textures upload here.
    ProceduralGenerationService& procedural = ProceduralGenerationService::Get();
    if (!procedural.IsGenerationDone())
        procedural.Update(force);

    if (ObjectStore* store = GetObjectStore())
        store->IntegrateThreadedObjects(GetIntegrationTimeSlice(m_Thread.GetPriority()));

    PreloadManagerOperation* operation = m_IntegrationOperation.load(std::memory_order_seq_cst);
    if (operation && (operation->GetAllowSceneActivation() || force))
    {
        m_IntegrationOperation.store(nullptr, std::memory_order_seq_cst);
        operation->IntegrateMainThread();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        m_IntegrationDone.Signal();
    }

    ProcessFinishedOperations();
}

void PreloadManager::ProcessFinishedOperations()
{
    dynamic_array<PreloadManagerOperation*> finished(kMemTempAlloc);
    {
        Mutex::AutoLock lock(m_QueueLock);
        finished.assign(m_Finished.begin(), m_Finished.end());
        m_Finished.clear();
    }
    // The waiting coroutine runs before the queue lets go, so the operation it
    // reads is still alive even when nothing else holds it.
    for (PreloadManagerOperation* operation : finished)
    {
        operation->InvokeCoroutine();
        operation->Release();
    }
}

void PreloadManager::UpdatePreloading()
{
    bool mustComplete = false;
    {
        Mutex::AutoLock lock(m_QueueLock);
        for (PreloadManagerOperation* operation : m_Queue)
            mustComplete = mustComplete || operation->MustCompleteNextFrame();
        if (m_Current)
            mustComplete = mustComplete || m_Current->MustCompleteNextFrame();
    }
    if (mustComplete)
        WaitForAllAsyncOperationsToComplete();
    else
        UpdatePreloadingSingleStep(false);
}

void PreloadManager::WaitForAllAsyncOperationsToComplete()
{
    ConditionSignal& signal = GetLoadingSignal();
    for (;;)
    {
        // Read before looking, so that a change made after the look ends the wait.
        const uint64_t seen = signal.Generation();
        if (m_IntegrationLock.TryLock())
        {
            m_IntegrationLock.Unlock();
            Mutex::AutoLock lock(m_QueueLock);
            if (m_Current == nullptr && m_Queue.empty())
                return;
        }
        // Only a script can allow the activation, and none runs while we wait here.
        PreloadManagerOperation* waiting = m_IntegrationOperation.load(std::memory_order_seq_cst);
        if (waiting && !waiting->GetAllowSceneActivation())
            return;
        UpdatePreloadingSingleStep(false);
        // A load waiting for procedural generation needs this thread's uploads,
        // and nothing signals their progress: poll instead of sleeping on the signal.
        if (!ProceduralGenerationService::Get().IsGenerationDone())
            Thread::Sleep(0.001);
        else if (!StoreHasIntegrationWork())
            signal.Wait(seen);
    }
}

void PreloadManager::LockPreloading()
{
    ConditionSignal& signal = GetLoadingSignal();
    for (;;)
    {
        const uint64_t seen = signal.Generation();
        if (m_IntegrationLock.TryLock())
            return;
        UpdatePreloadingSingleStep(false);
        if (!ProceduralGenerationService::Get().IsGenerationDone())
            Thread::Sleep(0.001);
        else if (!StoreHasIntegrationWork())
            signal.Wait(seen);
    }
}

void PreloadManager::UnlockPreloading()
{
    m_IntegrationLock.Unlock();
}

bool PreloadManager::IsLoadingOrQueued()
{
    if (m_IntegrationLock.IsLocked())
        return true;
    Mutex::AutoLock lock(m_QueueLock);
    return m_Current != nullptr || !m_Queue.empty();
}

void PreloadManager::SetThreadPriority(ThreadPriority priority)
{
    m_Thread.SetPriority(priority);
}

void PreloadManager::Stop()
{
    m_Quit.store(true);
    ConditionSignal& signal = GetLoadingSignal();
    for (;;)
    {
        const uint64_t seen = signal.Generation();
        // A thread that could not be started never clears the active flag.
        if (!m_ThreadActive.load() || !m_Thread.IsRunning())
            break;
        // Forced: an operation waiting for scene activation must not hold up the stop.
        UpdatePreloadingSingleStep(true);
        {
            Mutex::AutoLock lock(m_QueueLock);
            m_QueueSemaphore->Signal();
        }
        if (!StoreHasIntegrationWork())
            signal.Wait(seen);
    }
    m_Thread.Join();
    ProcessFinishedOperations();
    {
        Mutex::AutoLock lock(m_QueueLock);
        for (PreloadManagerOperation* operation : m_Queue)
        {
            operation->CleanCoroutine();
            operation->Release();
        }
        m_Queue.clear();
        for (PreloadManagerOperation* operation : m_Finished)
            operation->Release();
        m_Finished.clear();
    }
    m_Quit.store(false);
}

PreloadManager& GetPreloadManager()
{
    if (s_PreloadManager == nullptr)
        s_PreloadManager = ZARVO_NEW(PreloadManager, kMemManager)();
    return *s_PreloadManager;
}

void StopPreloadManager()
{
    if (s_PreloadManager)
        s_PreloadManager->Stop();
}

void ReleasePreloadManager()
{
    ZARVO_DELETE(s_PreloadManager, kMemManager);
    s_PreloadManager = nullptr;
}
