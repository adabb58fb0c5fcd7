/*
 * Runs procedural-material generation on one worker thread and hands the finished pixels back to
 * the main thread. Unlinked materials wait in a load queue until a batch is packed into linked
 * data. Linked ones travel as requests: from the pending input changes to the rebuild queue, then
 * as the current request, then to the finished list, which Update empties by uploading. A request
 * owns its output buffers until it is destroyed. Locks nest in the direction work moves, pending
 * before rebuild before current before finished, and removing a material or package waits until no
 * computation uses it.
 */
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/ObjectModel/ObjectStore/LoadProgress.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace
{
// Atomic because engine callbacks look the system up on the worker while another thread may be
// taking it down.
std::atomic<SubstanceSystem*> s_System{nullptr};
std::atomic<bool> s_StartWorker{true};
std::atomic<int> s_LogicalProcessors{0};
// Blocks handed out by OnMalloc and not yet given back through OnFree.
std::atomic<long> s_LiveBlocks{0};

// At most 41 uploads a frame: one more than the worker's steps per wake.
constexpr int kWorkerStepsPerWake = 40;
// Each step finishes at most one request, so one frame can drain a full wake of 40 and one request
// left from before.
constexpr int kUploadsPerUpdate = kWorkerStepsPerWake + 1;
constexpr double kPollSeconds = 0.001;

int LogicalProcessorCount()
{
    // A positive forced count wins, and setting zero brings back the real one. sysconf returns -1
    // on failure, which becomes one processor.
    const int forced = s_LogicalProcessors.load();
    if (forced > 0)
        return forced;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

void IgnoreEngineEvent(void*, void*, void*, void*) {}
} // namespace

SubstanceSystem* GetSubstanceSystem()
{
    return s_System.load(std::memory_order_acquire);
}

void CreateSubstanceSystem()
{
    if (!GetSubstanceSystem())
        s_System.store(new SubstanceSystem(), std::memory_order_release);
}

void DestroySubstanceSystem()
{
    // The pointer is cleared before the delete, so callbacks that run during destruction find no
    // system and return early. The destructor still waits for the worker.
    SubstanceSystem* system = s_System.exchange(nullptr);
    delete system;
}

Mutex& SubstanceSystem::GetInputLock()
{
    // A function-local static, so the lock exists whether or not a system does.
    static Mutex s_InputLock;
    return s_InputLock;
}

void SubstanceSystem::SetStartWorker(bool start)
{
    // Read once, in the constructor, so it must be set before the system is created. Without the
    // thread, nothing here calls WorkerStep.
    s_StartWorker.store(start);
}

void SubstanceSystem::SetLogicalProcessorsForTests(int count)
{
    s_LogicalProcessors.store(count);
}

long SubstanceSystem::LiveEngineBlocks()
{
    return s_LiveBlocks.load();
}

SubstanceSystem::SubstanceSystem()
{
    substanceContextInit(&m_Context, this, kSubstanceContextVersion, 0);
    // Engine memory goes through this pair, so a buffer the engine hands over must be released
    // with OnFree. The callbacks are all set before the worker starts.
    substanceContextSetCallback(m_Context, Substance_Callback_Malloc, reinterpret_cast<SubstanceCallback>(&OnMalloc));
    substanceContextSetCallback(m_Context, Substance_Callback_Free, reinterpret_cast<SubstanceCallback>(&OnFree));
    substanceContextSetCallback(m_Context, Substance_Callback_InputImage,
                                reinterpret_cast<SubstanceCallback>(&OnInputImage));
    substanceContextSetCallback(m_Context, 10, reinterpret_cast<SubstanceCallback>(&IgnoreEngineEvent));
    substanceContextSetCallback(m_Context, Substance_Callback_OutOfMemory,
                                reinterpret_cast<SubstanceCallback>(&OnOutOfMemory));
    substanceContextSetCallback(m_Context, Substance_Callback_OutputCompleted,
                                reinterpret_cast<SubstanceCallback>(&OnOutputCompleted));
    m_Thread.SetName("ZarvoSubstanceThread");
    if (s_StartWorker.load())
        m_Thread.Run(&ThreadMain, this);
    // Usage 1 starts the worker at low priority.
    SetProcessorUsage(1);
}

SubstanceSystem::~SubstanceSystem()
{
    if (m_Thread.IsRunning())
    {
        // Set before the wake, so that the woken worker leaves instead of waiting again.
        m_Quit.store(true);
        m_WakeSemaphore.Signal();
        m_Thread.WaitForExit(true);
    }
    // What is still listed is freed with its outputs: nothing uploads them any more.
    for (std::list<SubstanceRequest*>* list : {&m_PendingChanges, &m_RebuildQueue, &m_Finished})
    {
        for (SubstanceRequest* request : *list)
            DestroyRequest(request);
        list->clear();
    }
    if (m_CurrentRequest)
        DestroyRequest(m_CurrentRequest);
    m_CurrentRequest = nullptr;
    // Comes last, once the worker has left and the requests' buffers are freed. The memory
    // callbacks are static and need no system, so the engine can still free its own blocks here.
    substanceContextRelease(m_Context);
    m_Context = nullptr;
}

void* SubstanceSystem::ThreadMain(void* argument)
{
    auto* system = static_cast<SubstanceSystem*>(argument);
    // A priority set before the thread ran is applied now that it runs.
    system->m_Thread.SetPriority(system->m_WorkerPriority.load());
    while (!system->m_Quit.load())
    {
        system->m_WakeSemaphore.WaitForSignal();
        if (system->m_Quit.load())
            break;
        // A step without work returns early. After 40 steps the worker waits again even if work is
        // left, and the next Update signals it.
        for (int step = 0; step < kWorkerStepsPerWake; ++step)
            system->WorkerStep();
        // Cleared only after the steps, so Wake calls made during a long computation do not pile
        // up signals.
        system->m_WakeFlag.exchange(0);
    }
    return nullptr;
}

void SubstanceSystem::FreeOutputs(SubstanceRequest& request)
{
    for (auto& entry : request.outputs)
    {
        // The buffer is set to null after the free, so freeing the same request's outputs again
        // does nothing.
        OnFree(entry.second.buffer);
        entry.second.buffer = nullptr;
    }
}

// Frees the outputs with the request. The caller must take the request off its list, or clear that
// list, before releasing the list's lock.
void SubstanceSystem::DestroyRequest(SubstanceRequest* request)
{
    if (!request)
        return;
    FreeOutputs(*request);
    delete request;
}

// The caller must hold the lock of the list it passes and keep it while using the result, since
// another thread may destroy the request once the lock is released.
SubstanceRequest* SubstanceSystem::FindRequest(std::list<SubstanceRequest*>& list, ProceduralMaterial* material)
{
    for (SubstanceRequest* request : list)
        if (request->material == material)
            return request;
    return nullptr;
}

bool SubstanceSystem::InLoadQueue(ProceduralMaterial* material)
{
    Mutex::AutoLock lock(m_LoadQueueLock);
    return std::find(m_LoadQueue.begin(), m_LoadQueue.end(), material) != m_LoadQueue.end();
}

void SubstanceSystem::Wake()
{
    // Each list is locked on its own, so the answer is only a snapshot. Work missed here is found
    // by the next frame's call.
    auto listed = [](Mutex& lock, auto& list) {
        Mutex::AutoLock hold(lock);
        return !list.empty();
    };
    bool work = listed(m_LoadQueueLock, m_LoadQueue) || listed(m_PendingLock, m_PendingChanges) ||
                listed(m_RebuildQueueLock, m_RebuildQueue) || listed(m_FinishedLock, m_Finished);
    if (!work)
    {
        Mutex::AutoLock current(m_CurrentRequestLock);
        work = m_CurrentRequest != nullptr;
    }
    int expected = 0;
    // Only the change from 0 to 1 signals. If two updates pass during one long wake, the second
    // finds 1 and leaves the semaphore alone.
    if (work && m_WakeFlag.compare_exchange_strong(expected, 1))
        m_WakeSemaphore.Signal();
}

void SubstanceSystem::Update(bool discardRequests)
{
    Wake();
    {
        Mutex::AutoLock lock(m_PendingLock);
        // Pending changes live only until here. A value queued for a linked material reaches a
        // computation only if RequestRebuild has moved its request to the rebuild queue before
        // this point.
        for (SubstanceRequest* request : m_PendingChanges)
            DestroyRequest(request);
        m_PendingChanges.clear();
    }
    // Animation stops while a thread waits for generation, because each step may queue new work
    // and could keep the wait from ending.
    if (!m_Waiting.load() && !discardRequests)
    {
        TimeManager* time = GetTimeManager();
        const float now = time ? float(time->GetCurTime()) : 0.0f;
        Mutex::AutoLock lock(m_AnimatedLock);
        // Indexed: an animation step may queue work but never changes this list.
        for (size_t i = 0; i < m_Animated.size(); ++i)
            m_Animated[i]->UpdateAnimation(now);
    }
    for (int upload = 0; upload < kUploadsPerUpdate; ++upload)
    {
        SubstanceRequest* request = nullptr;
        {
            // The lock covers only the removal, so the worker can append results during an upload.
            // From here on the request is on no list and belongs to this loop.
            Mutex::AutoLock lock(m_FinishedLock);
            if (m_Finished.empty())
                break;
            request = m_Finished.front();
            m_Finished.pop_front();
            --m_FinishedCount;
        }
        // An output that could not be retrieved has a null buffer, and its texture keeps what it
        // shows.
        for (auto& entry : request->outputs)
            if (entry.second.buffer)
                entry.first->UploadSubstanceTexture(entry.second);
        DestroyRequest(request);
    }
    // Drops only what has not started. The computation in progress continues, and its result is
    // uploaded by a later Update.
    if (discardRequests)
        ClearRebuildQueue();
}

// Puts the value where the material's next computation finds it: in the material itself while it
// is unlinked or waiting to load, in its queued or pending request if there is one, else in a new
// pending request. A later value replaces an earlier one of the same name, so setting an input to
// 1 and then 2 computes once with 2.
void SubstanceSystem::QueueInputValue(ProceduralMaterial* material, const std::string& name,
                                      const SubstanceValue& value)
{
    if (material->GetFlags() & (kProceduralCannotGenerate | kProceduralRemoved))
        return;
    if (!material->GetLinkedData())
    {
        material->ApplyInputValue(name, value);
        return;
    }
    {
        Mutex::AutoLock lock(m_RebuildQueueLock);
        // The rebuild queue is searched before the pending list, so a change made after
        // RequestRebuild still joins the computation that is waiting.
        if (SubstanceRequest* queued = FindRequest(m_RebuildQueue, material))
        {
            queued->inputValues[name] = value;
            return;
        }
    }
    {
        Mutex::AutoLock lock(m_PendingLock);
        if (SubstanceRequest* pending = FindRequest(m_PendingChanges, material))
        {
            pending->inputValues[name] = value;
            return;
        }
    }
    if (InLoadQueue(material))
    {
        material->ApplyInputValue(name, value);
        return;
    }
    auto* request = new SubstanceRequest();
    request->material = material;
    request->inputValues[name] = value;
    Mutex::AutoLock lock(m_PendingLock);
    m_PendingChanges.push_back(request);
}

void SubstanceSystem::RequestRebuild(ProceduralMaterial* material)
{
    // A removed material is forgotten for good: nothing may list it again.
    if (material->GetFlags() & (kProceduralCannotGenerate | kProceduralRemoved))
        return;
    if (!material->GetLinkedData())
    {
        // While playing, ProcessLoadQueue links materials of behavior 0 or 5 without computing
        // them. The flag records that this one was asked for, so that it is computed after
        // linking.
        const int behavior = material->GetLoadingBehavior();
        if (IsApplicationPlaying() && (behavior == 0 || behavior == 5))
            material->AddFlags(kProceduralRebuildRequested);
        AddToLoadQueue(material);
        return;
    }
    {
        Mutex::AutoLock lock(m_RebuildQueueLock);
        if (FindRequest(m_RebuildQueue, material))
            return;
    }
    // Both locks are held during the move, so no reader finds the request missing from both lists.
    // The pending lock is taken first.
    Mutex::AutoLock pendingLock(m_PendingLock);
    SubstanceRequest* pending = FindRequest(m_PendingChanges, material);
    Mutex::AutoLock rebuildLock(m_RebuildQueueLock);
    if (pending)
    {
        // The same request moves over with its values: three input changes followed by one rebuild
        // make one computation.
        m_PendingChanges.remove(pending);
        m_RebuildQueue.push_back(pending);
        return;
    }
    auto* request = new SubstanceRequest();
    request->material = material;
    m_RebuildQueue.push_back(request);
}

void SubstanceSystem::RequestRebuildAndIdle(ProceduralMaterial* material)
{
    // Set before queuing, or the worker could finish the computation without seeing the flag.
    material->AddFlags(kProceduralIdleAfterCompute);
    RequestRebuild(material);
}

void SubstanceSystem::AddToLoadQueue(ProceduralMaterial* material)
{
    if ((material->GetFlags() & (kProceduralCannotGenerate | kProceduralRemoved)) || material->GetLinkedData())
        return;
    // The input lock stays outside the pending-list lock, as for every input change.
    Mutex::AutoLock input(GetInputLock());
    {
        Mutex::AutoLock lock(m_PendingLock);
        if (SubstanceRequest* pending = FindRequest(m_PendingChanges, material))
        {
            // The load queue holds bare materials with no room for values, so pending values go
            // into the material before their request is destroyed.
            for (const auto& entry : pending->inputValues)
                material->ApplyInputValue(entry.first, entry.second);
            m_PendingChanges.remove(pending);
            DestroyRequest(pending);
        }
    }
    Mutex::AutoLock lock(m_LoadQueueLock);
    // A material is listed once, however often it is added.
    if (std::find(m_LoadQueue.begin(), m_LoadQueue.end(), material) == m_LoadQueue.end())
        m_LoadQueue.push_back(material);
}

// Links the waiting materials, then computes at most one rebuild request. Input values are applied
// here, on the worker just before the computation, so they cannot change under one that is
// running.
void SubstanceSystem::WorkerStep()
{
    ProcessLoadQueue();
    SubstanceRequest* request = nullptr;
    {
        Mutex::AutoLock rebuild(m_RebuildQueueLock);
        if (m_RebuildQueue.empty())
            return;
        // Taken while the rebuild lock is still held, so the request leaves the queue and becomes
        // current in one step. IsBusy and RemoveWork look at the queue and then at the current
        // request, and would otherwise miss it in between.
        Mutex::AutoLock current(m_CurrentRequestLock);
        request = m_RebuildQueue.front();
        m_RebuildQueue.pop_front();
        m_CurrentRequest = request;
    }
    ProceduralMaterial* material = request->material;
    for (const auto& entry : request->inputValues)
        material->ApplyInputValue(entry.first, entry.second);
    // Emptied for each computation, so a completed output is not matched to a texture registered
    // for an earlier one.
    m_OutputRegistry.clear();
    const bool started = material->StartComputation(request->outputs);
    if (material->GetFlags() & kProceduralIdleAfterCompute)
    {
        // Done while the request is still current, because RemoveWork waits for that and so leaves
        // the material and its handle alone until this is over.
        SetMemoryBudget(material, false, false);
        material->FreeTextureInputImages();
        material->ClearFlags(kProceduralIdleAfterCompute);
    }
    // It stops being current and joins the finished ones in one step: the main
    // thread frees a finished request once it has uploaded it, so a reader of
    // the current request must never meet it there, nor miss it in both places.
    Mutex::AutoLock current(m_CurrentRequestLock);
    m_CurrentRequest = nullptr;
    // A computation that did not start has nothing to upload, so its request ends here.
    if (started)
        AppendFinished(request);
    else
        DestroyRequest(request);
}

void SubstanceSystem::AppendFinished(SubstanceRequest* request)
{
    Mutex::AutoLock lock(m_FinishedLock);
    m_Finished.push_back(request);
    // The count changes under the same lock as the list, so the two agree for FinishedCount.
    ++m_FinishedCount;
}

size_t SubstanceSystem::FinishedCount()
{
    Mutex::AutoLock lock(m_FinishedLock);
    return m_FinishedCount;
}

void SubstanceSystem::ProcessLoadQueue()
{
    {
        // A quick look first, so that an idle step does not take the batch lock.
        Mutex::AutoLock lock(m_LoadQueueLock);
        if (m_LoadQueue.empty())
            return;
    }
    // Held until the whole batch is handled, since the copy holds plain pointers and RemoveWork
    // takes this lock before withdrawing a material. The load queue's own lock is released during
    // packing, so others can still add.
    Mutex::AutoLock batch(m_BatchLock);
    std::vector<ProceduralMaterial*> copy;
    {
        Mutex::AutoLock lock(m_LoadQueueLock);
        copy = m_LoadQueue;
    }
    // The queue may have been emptied by a removal while this thread waited for the batch lock.
    if (copy.empty())
        return;
    PackSubstances(copy);
    for (ProceduralMaterial* material : copy)
    {
        const int behavior = material->GetLoadingBehavior();
        // Outside play, every linked material able to generate is computed. In play, one with
        // behavior 0 or 5 also needs the rebuild flag: loaded alone it is only linked, but after
        // RequestRebuild it is computed too.
        if (!(material->GetFlags() & kProceduralCannotGenerate) &&
            ((material->GetFlags() & kProceduralRebuildRequested) || !IsApplicationPlaying() ||
             (behavior != 0 && behavior != 5)))
            RequestRebuild(material);
        // Erased only after its rebuild is queued, so a waiting thread finds the material in one
        // queue or the other. Materials added during packing were not in the copy and stay for the
        // next step.
        Mutex::AutoLock lock(m_LoadQueueLock);
        m_LoadQueue.erase(std::remove(m_LoadQueue.begin(), m_LoadQueue.end(), material), m_LoadQueue.end());
    }
    // The batch shares one handle: it returns to its idle budget after the last one computes.
    copy.back()->AddFlags(kProceduralIdleAfterCompute);
}

// Withdraws either one material or, when archive is set, every material of that package; the other
// argument is null. The stages are visited in the order work moves through them, so a request that
// moves on meanwhile is met at the next one. The worker must not call this for what it is
// computing, as it would wait for itself.
void SubstanceSystem::RemoveWork(ProceduralMaterial* material, SubstanceArchive* archive)
{
    auto concerns = [&](ProceduralMaterial* candidate) {
        return archive ? candidate->GetResolvedPackage() == archive : candidate == material;
    };
    {
        Mutex::AutoLock animated(m_AnimatedLock);
        m_Animated.erase(std::remove_if(m_Animated.begin(), m_Animated.end(), concerns), m_Animated.end());
        // Waits for a batch being packed, which uses plain material pointers and may still queue
        // rebuilds. That is why the rebuild queue is cleaned after this.
        Mutex::AutoLock batch(m_BatchLock);
        Mutex::AutoLock load(m_LoadQueueLock);
        m_LoadQueue.erase(std::remove_if(m_LoadQueue.begin(), m_LoadQueue.end(), concerns), m_LoadQueue.end());
    }
    // Destroys the listed requests of what is removed; the count of those gone.
    auto destroyRequests = [&](Mutex& lock, std::list<SubstanceRequest*>& list) {
        Mutex::AutoLock hold(lock);
        size_t destroyed = 0;
        for (auto it = list.begin(); it != list.end();)
            if (concerns((*it)->material))
            {
                DestroyRequest(*it);
                it = list.erase(it);
                ++destroyed;
            }
            else
                ++it;
        return destroyed;
    };
    destroyRequests(m_PendingLock, m_PendingChanges);
    destroyRequests(m_RebuildQueueLock, m_RebuildQueue);
    // The computation running on this material's handle (or package) ends first.
    for (;;)
    {
        {
            // Released on each pass before the sleep, because the worker needs this lock to end
            // its current request.
            Mutex::AutoLock lock(m_CurrentRequestLock);
            ProceduralMaterial* running = m_CurrentRequest ? m_CurrentRequest->material : nullptr;
            // Materials packed together share a handle, so another material's computation counts
            // when its linked data is the same. The null test keeps two unlinked materials from
            // matching.
            const bool sharesWork =
                running && (archive ? running->GetResolvedPackage() == archive
                                    : running == material ||
                                          (material->GetLinkedData() && running->GetLinkedData() == material->GetLinkedData()));
            if (!sharesWork)
                break;
        }
        Thread::Sleep(kPollSeconds);
    }
    {
        Mutex::AutoLock lock(m_FinishedLock);
        m_FinishedCount -= destroyRequests(m_FinishedLock, m_Finished);
    }
    // The holder is a plain pointer that SwitchBudgets uses at the next computation, so it must
    // not outlast the material's removal.
    Mutex::AutoLock lock(m_BudgetLock);
    if (m_BudgetHolder && concerns(m_BudgetHolder))
        m_BudgetHolder = nullptr;
}

void SubstanceSystem::RemoveMaterial(ProceduralMaterial* material)
{
    if (material->GetFlags() & kProceduralRemoved)
        return;
    RemoveWork(material, nullptr);
    material->AddFlags(kProceduralRemoved);
}

void SubstanceSystem::ForgetTextureOwner(ProceduralTexture* texture)
{
    ProceduralMaterial* owner = texture->GetSubstanceMaterial();
    if (!owner)
        return;
    // Comes before the material forgets the texture, because requests key their outputs by texture
    // pointer and a finished one would still upload to it.
    RemoveMaterial(owner);
    owner->ForgetTexture(texture);
}

void SubstanceSystem::RemoveArchive(SubstanceArchive* archive)
{
    RemoveWork(nullptr, archive);
}

void SubstanceSystem::ClearRebuildQueue()
{
    Mutex::AutoLock lock(m_RebuildQueueLock);
    for (SubstanceRequest* request : m_RebuildQueue)
        DestroyRequest(request);
    m_RebuildQueue.clear();
}

// Counts only materials stamped with the current load generation, so work left from another
// generation does not hold up a wait. The lists are read in the order work moves; read backwards,
// a request moving on between two checks could be missed.
bool SubstanceSystem::IsGenerationDone()
{
    const uint32_t generation = m_LoadGeneration.load();
    auto current = [&](ProceduralMaterial* material) { return material->GetLoadGeneration() == generation; };
    auto anyRequest = [&](const std::list<SubstanceRequest*>& list) {
        return std::any_of(list.begin(), list.end(), [&](SubstanceRequest* r) { return current(r->material); });
    };
    {
        Mutex::AutoLock lock(m_LoadQueueLock);
        if (std::any_of(m_LoadQueue.begin(), m_LoadQueue.end(), current))
            return false;
    }
    {
        Mutex::AutoLock lock(m_PendingLock);
        if (anyRequest(m_PendingChanges))
            return false;
    }
    {
        Mutex::AutoLock lock(m_RebuildQueueLock);
        if (anyRequest(m_RebuildQueue))
            return false;
    }
    {
        Mutex::AutoLock lock(m_CurrentRequestLock);
        if (m_CurrentRequest && current(m_CurrentRequest->material))
            return false;
    }
    Mutex::AutoLock lock(m_FinishedLock);
    return !anyRequest(m_Finished);
}

// Pending changes are left out, since alone they start no computation. The rest is checked in the
// order work moves.
bool SubstanceSystem::IsBusy(ProceduralMaterial* material)
{
    if (InLoadQueue(material))
        return true;
    {
        Mutex::AutoLock lock(m_RebuildQueueLock);
        if (FindRequest(m_RebuildQueue, material))
            return true;
    }
    {
        Mutex::AutoLock lock(m_CurrentRequestLock);
        if (m_CurrentRequest && m_CurrentRequest->material == material)
            return true;
    }
    Mutex::AutoLock lock(m_FinishedLock);
    return FindRequest(m_Finished, material) != nullptr;
}

void SubstanceSystem::WaitForGeneration(LoadProgress* progress)
{
    m_Waiting.store(true);
    auto loadQueueSize = [&] {
        Mutex::AutoLock lock(m_LoadQueueLock);
        return m_LoadQueue.size();
    };
    size_t queued = loadQueueSize();
    if (progress)
        progress->AddTotal(float(queued));
    while (!IsGenerationDone())
    {
        // Only Update wakes the worker and uploads results, so a wait on the main thread must run
        // it here. On another thread, the wait relies on the main thread's own updates.
        if (CurrentThreadIsMainThread())
            Update(false);
        if (progress)
        {
            const size_t now = loadQueueSize();
            // Reports the change since the last pass: a queue going from 5 to 3 adds 2.
            progress->ItemProcessed(float(queued) - float(now));
            queued = now;
        }
        Thread::Sleep(kPollSeconds);
    }
    m_Waiting.store(false);
}

// Waits for one material whatever its load generation, and reports no progress.
bool SubstanceSystem::WaitForMaterial(ProceduralMaterial* material)
{
    m_Waiting.store(true);
    while (IsBusy(material))
    {
        if (CurrentThreadIsMainThread())
            Update(false);
        Thread::Sleep(kPollSeconds);
    }
    m_Waiting.store(false);
    return false;
}

void SubstanceSystem::AddAnimatedMaterial(ProceduralMaterial* material)
{
    if (!(material->GetFlags() & kProceduralAnimated) || (material->GetFlags() & kProceduralRemoved))
        return;
    // The list keeps plain pointers, which stay until RemoveWork takes them out. Adding a material
    // twice keeps one entry, so it is animated once per update.
    Mutex::AutoLock lock(m_AnimatedLock);
    if (std::find(m_Animated.begin(), m_Animated.end(), material) == m_Animated.end())
        m_Animated.push_back(material);
}

void SubstanceSystem::SetProcessorUsage(int usage)
{
    m_ProcessorUsage.store(usage);
    // Stored as well as applied, because a thread that is not running yet reads it in ThreadMain.
    // The usage itself reaches a handle when SetMemoryBudget is next called for it.
    m_WorkerPriority.store(usage == 2 || usage == 3 ? kNormalPriority : kLowPriority);
    m_Thread.SetPriority(m_WorkerPriority.load());
}

// Takes over the buffers in both cases and leaves the caller's map empty.
void SubstanceSystem::SetCurrentOutputs(std::map<ProceduralTexture*, SubstanceOutput>& outputs)
{
    Mutex::AutoLock lock(m_CurrentRequestLock);
    if (!m_CurrentRequest)
    {
        // Read outside a computation (tests): nothing will upload them.
        for (auto& entry : outputs)
            OnFree(entry.second.buffer);
        outputs.clear();
        return;
    }
    // Frees the buffers being replaced before the swap. The old entries, now with null buffers,
    // end in the caller's map and are cleared there.
    FreeOutputs(*m_CurrentRequest);
    m_CurrentRequest->outputs.swap(outputs);
    outputs.clear();
}

ProceduralMaterial* SubstanceSystem::GetBudgetHolder()
{
    Mutex::AutoLock lock(m_BudgetLock);
    return m_BudgetHolder;
}

// ---- Budgets.

void SubstanceSystem::FillProcessorBytes(int usage, int logicalProcessors, uint8_t bytes[32])
{
    // Half rounds down but never below one: 8 processors give 4, and 1 gives 1. With 8 and usage
    // 2, bytes 0 to 3 become 9 and the other 28 become 1.
    const int half = std::max(1, std::max(1, logicalProcessors) / 2);
    for (int k = 0; k < 32; ++k)
    {
        bool allowed;
        if (usage == 1)
            allowed = k == 0;
        else if (usage == 2)
            allowed = k < half;
        else
            allowed = true;
        bytes[k] = allowed ? 9 : 1;
    }
}

// Sizes 0, 1 and 2 give 128, 256 and 512 MiB. A size outside 0 to 3, such as 4, gives 1 byte when
// idle but 128 MiB when processing.
uint32_t SubstanceSystem::BudgetBytes(int cacheSize, bool processing)
{
    constexpr uint32_t kMiB = 1048576u;
    uint32_t bytes;
    switch (cacheSize)
    {
    case 0: bytes = 128 * kMiB; break;
    case 1: bytes = 256 * kMiB; break;
    case 2: bytes = 512 * kMiB; break;
    case 3: bytes = 0; break;
    default: bytes = 1; break;
    }
    // The processing budget never falls to one byte: a computation needs room.
    if (processing && bytes == 1)
        bytes = 128 * kMiB;
    return bytes;
}

// Applies the processor bytes and a memory budget to the material's handle, and so to every
// material sharing it. Does nothing before the material is linked.
void SubstanceSystem::SetMemoryBudget(ProceduralMaterial* material, bool processing, bool escalate)
{
    LinkedSubstanceData* linked = material->GetLinkedData();
    if (!linked || !linked->handle)
        return;
    EngineResourceSettings settings;
    std::memset(&settings, 0, sizeof settings);
    FillProcessorBytes(m_ProcessorUsage.load(), LogicalProcessorCount(), settings.processors);
    // Raised before the budget is read: a processing size of 0 becomes 1, so 256 MiB is applied
    // instead of 128. The new size stays with the material for later computations.
    if (escalate)
        material->SetProcessingCacheSize(material->GetProcessingCacheSize() + 1);
    settings.memoryBudget = processing ? BudgetBytes(material->GetProcessingCacheSize(), true)
                                       : BudgetBytes(material->GetStoredCacheSize(), false);
    if (substanceHandleApplyResourceSettings(linked->handle, 0, &settings, nullptr, 0) != 0)
        ErrorStringObject("Failed to set substance memory budget", material->GetInstanceID());
    // Escalation comes from OnOutOfMemory, inside a running computation, so no second compute is
    // started on the handle then.
    if (!escalate && substanceHandleCompute(linked->handle, 0) != 0)
        ErrorStringObject("Failed to update substance memory budget", material->GetInstanceID());
}

void SubstanceSystem::SwitchBudgets()
{
    Mutex::AutoLock lock(m_BudgetLock);
    ProceduralMaterial* current = m_CurrentRequest ? m_CurrentRequest->material : nullptr;
    if (!current)
        return;
    // The previous holder returns to its stored budget, unless it shares the current material's
    // linked data: lowering that handle would only be undone by the next call.
    if (m_BudgetHolder && m_BudgetHolder->GetLinkedData() != current->GetLinkedData())
        SetMemoryBudget(m_BudgetHolder, false, false);
    m_BudgetHolder = current;
    SetMemoryBudget(current, true, false);
}

// ---- Engine callbacks, on the worker inside a computation.

void* SubstanceSystem::OnMalloc(size_t bytes, size_t alignment)
{
    // Alignment is raised to at least 16: a request for 4 gets 16, and one for 64 keeps 64. A
    // failed allocation returns null and is not counted.
    void* block = AllocateMemory(bytes, int(std::max<size_t>(alignment, 16)), kMemSubstance,
                                 kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (!block)
    {
        ErrorString("Could not allocate memory in OnMalloc (SubstanceSystem)");
        return nullptr;
    }
    s_LiveBlocks.fetch_add(1);
    return block;
}

// Also called outside the engine, when requests are destroyed on other threads, hence the atomic
// count. Null is accepted, so emptied outputs need no test by the caller.
void SubstanceSystem::OnFree(void* block)
{
    if (!block)
        return;
    s_LiveBlocks.fetch_sub(1);
    FreeMemory(block, kMemSubstance);
}

// Raises the budget one size each time memory runs out, 0 to 1 to 2 to 3, and then stops. The
// current request is read without its lock because this runs on the worker, the thread that sets
// it.
void SubstanceSystem::OnOutOfMemory(SubstanceHandle*, int)
{
    SubstanceSystem* system = GetSubstanceSystem();
    ProceduralMaterial* material =
        system && system->m_CurrentRequest ? system->m_CurrentRequest->material : nullptr;
    if (material && material->GetProcessingCacheSize() != 3)
        system->SetMemoryBudget(material, true, true);
}

void SubstanceSystem::OnOutputCompleted(SubstanceHandle* handle, unsigned outputIndex, size_t)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (!system || !system->m_CurrentRequest)
        return;
    EngineOutputDesc description;
    if (substanceHandleGetOutputDesc(handle, outputIndex, &description) != 0)
        return;
    auto found = system->m_OutputRegistry.find(description.outputId);
    if (found == system->m_OutputRegistry.end())
        return;
    ProceduralTexture* texture = found->second;
    // The low 32 bits of a texture's UID are its linked UID, so 0x500000012 matches output 0x12. A
    // mismatch means the UID changed after the texture was registered.
    if (uint32_t(texture->GetSubstanceTextureUID()) != description.outputId)
    {
        char text[80];
        std::snprintf(text, sizeof text, "Received Substance output %08x with no associated texture",
                      description.outputId);
        WarningString(text);
        return;
    }
    SubstanceOutput& output = system->m_CurrentRequest->outputs[texture];
    // If the output already completed in this computation, its earlier buffer is freed before
    // being overwritten. A new entry's buffer is null.
    OnFree(output.buffer);
    std::memset(&output, 0, sizeof output);
    if (substanceHandleGetOutputs(handle, Substance_PushOutput_ByUID, description.outputId, 1, &output) != 0)
    {
        // Cleared again, so that nothing half written by the failed call is uploaded or freed
        // later.
        std::memset(&output, 0, sizeof output);
        ErrorStringObject("Failed to retrieve substance texture data",
                          system->m_CurrentRequest->material->GetInstanceID());
    }
}

void SubstanceSystem::OnInputImage(SubstanceHandle*, size_t, unsigned inputIndex, void*, EngineTextureInput* request)
{
    SubstanceSystem* system = GetSubstanceSystem();
    // The callback brings a handle and an input index but no material, so the current request
    // supplies it.
    if (system && system->m_CurrentRequest && request)
        system->m_CurrentRequest->material->ApplyTextureInput(inputIndex, *request);
}
