#pragma once
// SubstanceSystem: the one process-wide driver of procedural generation. It
// owns the engine context and the worker "ZarvoSubstanceThread", which does
// all linking and computing; the main thread hands it work through queues
// and takes finished outputs back in Update, which uploads at most 41 a frame.
//
//   SubstanceSystem* system = GetSubstanceSystem();   // null before the class-184 initialise pass
//   if (system) system->RequestRebuild(material);      // queued; the worker starts at the next Update
//   system->Update(false);                              // wakes the worker, uploads finished outputs
//
// A material moves through: load queue (no engine handle) -> linked ->
// (pending input changes) -> rebuild queue -> current request -> finished
// list -> uploaded. Input changes for a linked material that has no queued
// rebuild are dropped at the next Update unless a rebuild is asked first.

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/CoreServices/Threads/Semaphore.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/ProceduralMaterials/SubstanceInput.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class ProceduralMaterial;
class ProceduralTexture;
class LoadProgress;
class SubstanceArchive;

// The work of one computation of one material: the input values to apply
// first, then the outputs the engine handed over.
struct SubstanceRequest
{
    ProceduralMaterial* material = nullptr;
    std::map<std::string, SubstanceValue> inputValues;
    std::map<ProceduralTexture*, SubstanceOutput> outputs;
};


class SubstanceSystem
{
public:
    SubstanceSystem();
    // Stops the worker; frees the requests still listed.
    ~SubstanceSystem();
    SubstanceSystem(const SubstanceSystem&) = delete;
    SubstanceSystem& operator=(const SubstanceSystem&) = delete;

    // ---- Main thread.
    void Update(bool discardRequests);
    void QueueInputValue(ProceduralMaterial* material, const std::string& name, const SubstanceValue& value);
    void RequestRebuild(ProceduralMaterial* material);
    void RequestRebuildAndIdle(ProceduralMaterial* material);
    void AddToLoadQueue(ProceduralMaterial* material);
    // Blocks while the worker computes on the material's engine handle; its
    // queued and finished work is dropped and never uploaded.
    void RemoveMaterial(ProceduralMaterial* material);
    void ForgetTextureOwner(ProceduralTexture* texture);
    void RemoveArchive(SubstanceArchive* archive);
    void ClearRebuildQueue();
    bool IsGenerationDone();
    bool IsBusy(ProceduralMaterial* material);
    void WaitForGeneration(LoadProgress* progress);
    // Always false.
    bool WaitForMaterial(ProceduralMaterial* material);
    void AddAnimatedMaterial(ProceduralMaterial* material);
    // 1 one processor, 2 half of them, 3 all; 2 and 3 run the worker at normal priority.
    void SetProcessorUsage(int usage);
    int GetProcessorUsage() const { return m_ProcessorUsage.load(); }

    // The load generation: the loader starts a new one per load; materials take it when made.
    uint32_t GetLoadGeneration() const { return m_LoadGeneration.load(); }
    void IncrementLoadGeneration() { m_LoadGeneration.fetch_add(1); }

    // ---- Worker side (also called directly by tests on the calling thread).
    void WorkerStep();
    void ProcessLoadQueue();
    void SwitchBudgets();
    void SetMemoryBudget(ProceduralMaterial* material, bool processing, bool escalate);
    void SetCurrentOutputs(std::map<ProceduralTexture*, SubstanceOutput>& outputs);

    SubstanceContext* GetContext() const { return m_Context; }
    // The output registry: linked UID -> the texture receiving it in the computation now running.
    std::map<uint32_t, ProceduralTexture*>& GetOutputRegistry() { return m_OutputRegistry; }
    // Two links never overlap: the worker's batches and a relink from ApplyInputValue.
    Mutex& GetLinkLock() { return m_LinkLock; }
    // Guards the input lists of every procedural material.
    static Mutex& GetInputLock();

    // Processor bytes of the resource settings: 9 for a processor the engine may use, 1 otherwise.
    static void FillProcessorBytes(int usage, int logicalProcessors, uint8_t bytes[32]);
    // The memory budget in bytes of a cache size (0 no limit).
    static uint32_t BudgetBytes(int cacheSize, bool processing);
    // Blocks the engine holds now (handed out by OnMalloc and not yet freed).
    static long LiveEngineBlocks();
    // Tests: the worker is not started, and the queues are run with WorkerStep.
    static void SetStartWorker(bool start);
    // Tests: the processor count the budgets see (0: the machine's).
    static void SetLogicalProcessorsForTests(int count);
    size_t FinishedCount();
    // Tests: appends a finished request, as the worker does.
    void AppendFinished(SubstanceRequest* request);
    ProceduralMaterial* GetBudgetHolder();
    ThreadPriority GetWorkerPriority() const { return m_WorkerPriority.load(); }

    // ---- Engine callbacks.
    static void OnOutputCompleted(SubstanceHandle* handle, unsigned outputIndex, size_t job);
    static void OnOutOfMemory(SubstanceHandle* handle, int reserved);
    static void* OnMalloc(size_t bytes, size_t alignment);
    static void OnFree(void* block);
    static void OnInputImage(SubstanceHandle* handle, size_t job, unsigned inputIndex, void* reserved,
                             EngineTextureInput* request);

private:
    static void* ThreadMain(void* system);
    void Wake();
    void DestroyRequest(SubstanceRequest* request);
    static void FreeOutputs(SubstanceRequest& request);
    SubstanceRequest* FindRequest(std::list<SubstanceRequest*>& list, ProceduralMaterial* material);
    bool InLoadQueue(ProceduralMaterial* material);
    void RemoveWork(ProceduralMaterial* material, SubstanceArchive* archive);

    SubstanceContext* m_Context = nullptr;
    std::map<uint32_t, ProceduralTexture*> m_OutputRegistry;
    std::atomic<uint32_t> m_LoadGeneration{0};
    std::list<SubstanceRequest*> m_PendingChanges;
    std::list<SubstanceRequest*> m_RebuildQueue;
    std::list<SubstanceRequest*> m_Finished;
    size_t m_FinishedCount = 0;
    std::vector<ProceduralMaterial*> m_LoadQueue;
    Thread m_Thread;
    SubstanceRequest* m_CurrentRequest = nullptr;
    ProceduralMaterial* m_BudgetHolder = nullptr;
    std::vector<ProceduralMaterial*> m_Animated;
    std::atomic<int> m_ProcessorUsage{1};
    std::atomic<bool> m_Waiting{false};
    Semaphore m_WakeSemaphore;
    std::atomic<int> m_WakeFlag{0};
    std::atomic<bool> m_Quit{false};
    std::atomic<ThreadPriority> m_WorkerPriority{kLowPriority};

    Mutex m_RebuildQueueLock;
    Mutex m_FinishedLock;
    Mutex m_CurrentRequestLock;
    Mutex m_LoadQueueLock;
    Mutex m_PendingLock;
    Mutex m_BudgetLock;
    Mutex m_BatchLock;
    Mutex m_AnimatedLock;
    Mutex m_LinkLock;
};

// Null before the system exists (and after it is destroyed).
SubstanceSystem* GetSubstanceSystem();
// The class-initialise and class-cleanup callbacks of SubstanceArchive.
void CreateSubstanceSystem();
void DestroySubstanceSystem();
