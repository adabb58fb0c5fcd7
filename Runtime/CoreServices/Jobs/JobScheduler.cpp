#include "Runtime/CoreServices/Jobs/JobScheduler.h"

#include "Platform/Posix/PosixSystemInfo.h"
#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"
#include "Runtime/CoreServices/Threads/Thread.h"

#include <algorithm>
#include <new>

// A group's counters are atomic; attachedWorkers changes only under the
// scheduler lock. pendingCount is -1 while the group is free; once reserved it
// is kReservationBias less one for every finished job, and the wait takes off
// the bias less the submitted count, so that it reaches 0 exactly when the
// last submitted job has finished and the waiter has arrived. Submitting thus
// touches no counter the workers write. A waiter that gives up spinning adds
// kWaiterSleeps, and only then does the last finisher signal completion: most
// groups end while their waiter still spins, and a signal costs a lock.
// The counters that different threads write sit on cache lines of their own:
// the submitter writes queuedCount and submitCount, takers takeIndex,
// finishers pendingCount. Past the first few jobs, the submitter publishes
// queued jobs to submitCount a batch at a time: every store to a line the
// workers keep reading costs a cache miss, which would cost more than the job.
struct JobGroup
{
    alignas(64) int pendingCount;
    int attachedWorkers;
    alignas(64) int takeIndex;
    alignas(64) int submitCount;
    // Set once no more jobs can come (the reserving thread waits, or the
    // group holds as many as it was reserved for): take any, in shares that
    // shrink with what is left.
    int closed;
    dynamic_array<JobInfo> jobs;
    Semaphore completion;
    // Jobs written to the array; only the reserving thread touches it.
    alignas(64) int queuedCount;

    JobGroup()
        : pendingCount(-1), attachedWorkers(0), takeIndex(0), submitCount(0), closed(0), jobs(kMemDynamicArray)
        , queuedCount(0)
    {
    }
};

struct JobWorker
{
    JobScheduler* scheduler;
    // The group this worker is attached to, -1 for none. Only the worker reads it.
    int currentGroup;
    Thread thread;
};

namespace
{
const char kWorkerThreadName[] = "ZarvoWorker";
// Above any job count a group's array can hold (its entries are 24 bytes).
constexpr int kReservationBias = 1 << 30;
// Added to a group's pending count (which is below the bias once the waiter
// has arrived) when the waiter goes to sleep on the completion semaphore.
constexpr int kWaiterSleeps = kReservationBias;
// How long a worker looks for new jobs before it sleeps, and a waiter for
// the workers' last jobs: waking a sleeping thread costs tens of
// microseconds, far more than this spin when groups follow each other
// closely, and an idle game stops spinning this soon after its last group.
constexpr uint64_t kSpinNanoseconds = 50000;
// While a group's submitter is still adding jobs, a worker waits a moment
// for this many to gather rather than take them one by one: every look at the
// shared counts takes their cache line away from the submitter.
constexpr int kPatientTake = 16;
// Pauses between looks at the counts while spinning.
constexpr int kPausesPerLook = 16;
// How many looks it waits for them before it takes fewer (128 pauses).
constexpr int kPatienceLooks = 8;
// A submitter publishes jobs in batches of at most this share of the jobs
// already published, and at most this many.
constexpr int kPublishShare = 8;
constexpr int kMaxPublishBatch = 32;
// Tries for the scheduler lock before sleeping for it.
constexpr int kLockSpins = 200;
// Pauses between looks at the clock while a waiter spins.
constexpr int kPausesPerClockCheck = 32;
// The most jobs one thread takes at a time.
constexpr int kMaxJobsPerTake = 32;

inline int AtomicLoad(const int* value)
{
    return __atomic_load_n(value, __ATOMIC_SEQ_CST);
}
inline void AtomicStore(int* value, int newValue)
{
    __atomic_store_n(value, newValue, __ATOMIC_SEQ_CST);
}
// The current group is only a hint for the workers' fast path.
inline int LoadHint(const int* value)
{
    return __atomic_load_n(value, __ATOMIC_RELAXED);
}
inline void StoreHint(int* value, int newValue)
{
    __atomic_store_n(value, newValue, __ATOMIC_RELAXED);
}
} // namespace

int JobScheduler::WorkerCountForProcessors(int processorCount)
{
    const int workers = processorCount - 1;
    if (workers < 0)
        return 0;
    return workers > kMaxWorkerThreads ? kMaxWorkerThreads : workers;
}

JobScheduler::JobScheduler(int workerCount, int groupCount, WorkerStart start)
    : m_Groups(nullptr)
    , m_GroupCount(groupCount < 1 ? 1 : (groupCount > kMaxJobGroups ? kMaxJobGroups : groupCount))
    , m_WorkerCount(0)
    , m_Workers(nullptr)
    , m_WorkersStarted(0)
    , m_Quit(false)
    , m_LockCount(0)
    , m_IdleWorkers(0)
    , m_AwakeWorkers(0)
    , m_UsableProcessors(GetUsableProcessorCount())
    , m_CurrentGroup(0)
{
    m_Groups = static_cast<JobGroup*>(ZARVO_MALLOC_ALIGNED(kMemThread, sizeof(JobGroup) * m_GroupCount, alignof(JobGroup)));
    if (!m_Groups)
    {
        // Out of memory (reported): no group can be reserved, and jobs run at submission.
        m_GroupCount = 0;
        return;
    }
    for (int i = 0; i < m_GroupCount; ++i)
        new (&m_Groups[i]) JobGroup();

    if (workerCount > kMaxWorkerThreads)
        workerCount = kMaxWorkerThreads;
    if (workerCount <= 0)
        return;
    m_Workers = static_cast<JobWorker*>(ZARVO_MALLOC(kMemThread, sizeof(JobWorker) * workerCount));
    if (!m_Workers)
        return;  // reported; the scheduler runs jobs at submission
    for (int i = 0; i < workerCount; ++i)
    {
        JobWorker* worker = new (&m_Workers[i]) JobWorker();
        worker->scheduler = this;
        worker->currentGroup = -1;
        worker->thread.SetName(kWorkerThreadName);
    }
    m_WorkerCount = workerCount;
    if (start == kStartWorkersNow)
        StartWorkers();
}

void JobScheduler::StartWorkers()
{
    // Only the first is started here: each worker starts the next before it
    // looks for jobs. Starting a thread waits until it runs, and the player's
    // start would otherwise wait for every worker in turn; a job submitted
    // before they are all up is taken by the waiter or a worker already running.
    int expected = 0;
    if (m_WorkerCount > 0 &&
        __atomic_compare_exchange_n(&m_WorkersStarted, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        m_Workers[0].thread.Run(WorkerLoop, &m_Workers[0]);
}

JobScheduler::~JobScheduler()
{
    if (m_WorkerCount > 0)
    {
        __atomic_store_n(&m_Quit, true, __ATOMIC_SEQ_CST);
        MemoryBarrier();
        // One wake-up per worker: each waits at most once more before it sees the flag.
        for (int i = 0; i < m_WorkerCount; ++i)
            m_WorkSemaphore.Signal();
        for (int i = 0; i < m_WorkerCount; ++i)
            m_Workers[i].thread.WaitForExit(true);
        for (int i = 0; i < m_WorkerCount; ++i)
            m_Workers[i].~JobWorker();
        ZARVO_FREE(m_Workers, kMemThread);
    }
    for (int i = 0; i < m_GroupCount; ++i)
        m_Groups[i].~JobGroup();
    ZARVO_FREE(m_Groups, kMemThread);
}

void JobScheduler::Lock()
{
    // The lock is held for a few loads only: a short spin for it beats a
    // sleep on the semaphore when the workers all switch groups at once. Not
    // without a free processor: the holder may be waiting for the one this
    // spin occupies, and with more workers than processors every woken
    // worker would spin behind it.
    const int spins = IsProcessorFree() ? kLockSpins : 0;
    for (int spin = 0; spin < spins; ++spin)
    {
        int expected = 0;
        if (__atomic_load_n(&m_LockCount, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(&m_LockCount, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
            return;
        __builtin_ia32_pause();
    }
    if (__atomic_add_fetch(&m_LockCount, 1, __ATOMIC_SEQ_CST) > 1)
        m_LockSemaphore.WaitForSignal();
}

void JobScheduler::Unlock()
{
    if (__atomic_sub_fetch(&m_LockCount, 1, __ATOMIC_SEQ_CST) > 0)
        m_LockSemaphore.Signal();
}

JobGroupID JobScheduler::BeginGroup(int maxJobCount)
{
    if (maxJobCount < 0 || maxJobCount >= kReservationBias)
    {
        ErrorString(Format("JobScheduler: invalid job count %d", maxJobCount));
        return kInvalidJobGroupID;
    }
    if (!__atomic_load_n(&m_WorkersStarted, __ATOMIC_ACQUIRE))
        StartWorkers();
    Lock();
    int found = -1;
    // Prefer a group no worker still looks at: reusing one means waiting for
    // its workers to move on.
    for (int i = 0; i < m_GroupCount && found < 0; ++i)
        if (AtomicLoad(&m_Groups[i].pendingCount) == -1 && m_Groups[i].attachedWorkers == 0)
            found = i;
    if (found < 0)
    {
        for (int i = 0; i < m_GroupCount && found < 0; ++i)
            if (AtomicLoad(&m_Groups[i].pendingCount) == -1)
                found = i;
        if (found >= 0)
        {
            // The attached workers find the group empty and detach under the lock.
            while (m_Groups[found].attachedWorkers > 0)
            {
                Unlock();
                Lock();
            }
        }
    }
    if (found < 0)
    {
        Unlock();
        ErrorString("JobScheduler: too many job groups");
        return kInvalidJobGroupID;
    }

    JobGroup& group = m_Groups[found];
    const size_t reserved = (static_cast<size_t>(maxJobCount) + kJobArrayGranularity - 1) / kJobArrayGranularity *
                            kJobArrayGranularity;
    if (!group.jobs.reserve(reserved) || !group.jobs.resize(static_cast<size_t>(maxJobCount)))
    {
        // The memory manager has reported it; the group stays free.
        Unlock();
        return kInvalidJobGroupID;
    }
    AtomicStore(&group.takeIndex, 0);
    AtomicStore(&group.submitCount, 0);
    group.queuedCount = 0;
    AtomicStore(&group.closed, 0);
    AtomicStore(&group.pendingCount, kReservationBias);
    Unlock();
    return found;
}

bool JobScheduler::SubmitJob(JobGroupID groupID, JobFunction function, void* userData, uint32_t* result)
{
    if (m_WorkerCount == 0)
    {
        const uint32_t value = function(userData);
        if (result)
            *result = value;
        return true;
    }
    if (!IsValidGroup(groupID))
    {
        ErrorString("Invalid job group ID");
        return false;
    }
    JobGroup& group = m_Groups[groupID];
    // Only the reserving thread submits, so the count cannot move under us.
    const int index = group.queuedCount;
    if (index >= static_cast<int>(group.jobs.size()))
    {
        // A job written past the array would overwrite memory the scheduler does not own.
        ErrorString(Format("JobScheduler: job group %d holds at most %d jobs", groupID,
                           static_cast<int>(group.jobs.size())));
        return false;
    }
    JobInfo& job = group.jobs[index];
    job.function = function;
    job.userData = userData;
    job.result = result;
    group.queuedCount = index + 1;
    if (index + 1 == static_cast<int>(group.jobs.size()))
    {
        // The group is full, so nothing more will come: every job goes out
        // now, and the takers need not wait for batches. Stored before the
        // publication's release, so a taker that sees the last jobs sees it.
        __atomic_store_n(&group.closed, 1, __ATOMIC_RELAXED);
        PublishJobs(group);
        return true;
    }
    // Jobs go out in batches that grow with those already out, to at most
    // an eighth of them: the first few go at once, so a small group starts
    // on the workers before its wait, and what a submitter holds back while
    // it does other work before waiting stays a small share (the wait
    // publishes it). A relaxed load of our own store.
    const int published = __atomic_load_n(&group.submitCount, __ATOMIC_RELAXED);
    int batch = published / kPublishShare;
    batch = batch < 1 ? 1 : (batch > kMaxPublishBatch ? kMaxPublishBatch : batch);
    if (index + 1 - published >= batch)
        PublishJobs(group);
    return true;
}

void JobScheduler::PublishJobs(JobGroup& group)
{
    const int queued = group.queuedCount;
    // Release publishes the jobs: takers read them only below the submit count,
    // which they load with acquire. A plain store: no other thread writes it.
    __atomic_store_n(&group.submitCount, queued, __ATOMIC_RELEASE);
    // Relaxed: whether a worker sleeps is only a hint here; the waiter runs
    // every job no worker took, so a missed wake-up costs no job. One worker
    // per publication: a woken worker wakes the others while work is left, so
    // the submitter does not pay for every wake-up itself.
    if (__atomic_load_n(&m_IdleWorkers, __ATOMIC_RELAXED) > 0 &&
        queued > __atomic_load_n(&group.takeIndex, __ATOMIC_RELAXED))
        WakeWorkers(1);
}

void JobScheduler::WakeWorkers(int count)
{
    // Only workers known to be idle get a signal, so the semaphore never piles up.
    // A successful decrement claims one sleeper, so two submitters never
    // signal for the same one; the semaphore orders the rest (relaxed is enough).
    int idle = __atomic_load_n(&m_IdleWorkers, __ATOMIC_RELAXED);
    for (int woken = 0; woken < count && idle > 0;)
    {
        if (__atomic_compare_exchange_n(&m_IdleWorkers, &idle, idle - 1, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        {
            m_WorkSemaphore.Signal();
            ++woken;
            --idle;
        }
    }
}

bool JobScheduler::TryTakeJobs(JobGroup& group, JobRange& range, int minimum) const
{
    int index = __atomic_load_n(&group.takeIndex, __ATOMIC_RELAXED);
    for (;;)
    {
        // Acquire pairs with the submitter's release: the jobs below the count are complete.
        const int available = __atomic_load_n(&group.submitCount, __ATOMIC_ACQUIRE) - index;
        if (available <= 0)
            return false;
        // Relaxed: only decides how eagerly to take; the waiter runs whatever is left.
        const bool closed = __atomic_load_n(&group.closed, __ATOMIC_RELAXED);
        if (available < minimum && !closed)
            return false;
        // A share of what is left, so that the threads meet on the index
        // rarely while the last jobs still spread over all of them. While
        // more may come, at least the batch a patient worker waited for;
        // once none can, no more than the share: a taker that arrives late
        // must not carry off a batch of long jobs while the others run dry.
        int count = available / (2 * (m_WorkerCount + 1));
        if (!closed)
        {
            const int batch = available < minimum ? available : minimum;
            count = count < batch ? batch : count;
        }
        count = count < 1 ? 1 : (count > kMaxJobsPerTake ? kMaxJobsPerTake : count);
        // Relaxed: the index only hands out entries; the acquire above made them visible.
        if (__atomic_compare_exchange_n(&group.takeIndex, &index, index + count, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
        {
            range.first = index;
            range.count = count;
            return true;
        }
    }
}

void JobScheduler::RunJobs(JobGroup& group, const JobRange& range)
{
    for (int i = range.first; i < range.first + range.count; ++i)
    {
        const JobInfo& job = group.jobs[i];
        const uint32_t value = job.function(job.userData);
        if (job.result)
            *job.result = value;
    }
    // Release publishes the results to whoever sees the count drop; acquire makes
    // the last finisher see every other finisher's results before it signals.
    // Reaching 0 needs no signal: the waiter spins and sees it.
    if (__atomic_sub_fetch(&group.pendingCount, range.count, __ATOMIC_ACQ_REL) == kWaiterSleeps)
        group.completion.Signal();
}

void JobScheduler::WaitForGroup(JobGroupID groupID)
{
    if (!IsValidGroup(groupID))
    {
        ErrorString("Invalid job group ID");
        return;
    }
    JobGroup& group = m_Groups[groupID];
    // Removes the bias, less the jobs submitted: zero means none is left
    // unfinished. Acquire-release: it sees the results of jobs already finished.
    const int submitted = group.queuedCount;
    if (__atomic_load_n(&group.submitCount, __ATOMIC_RELAXED) != submitted)
        PublishJobs(group);
    if (__atomic_sub_fetch(&group.pendingCount, kReservationBias - submitted, __ATOMIC_ACQ_REL) != 0)
    {
        StoreHint(&m_CurrentGroup, groupID);
        __atomic_store_n(&group.closed, 1, __ATOMIC_RELAXED);
        JobRange range;
        while (TryTakeJobs(group, range, 1))
            RunJobs(group, range);
        // Jobs the workers took may still run, most of them only briefly.
        // Acquire pairs with the finishers' release: their results are visible.
        const uint64_t start = GetPerformanceTicks();
        int pending = __atomic_load_n(&group.pendingCount, __ATOMIC_ACQUIRE);
        // Counted apart from anything else, so that the clock is read every
        // few pauses whatever the loop does between them. Without a free
        // processor the spin would take one from the workers it waits for.
        int pausesSinceClock = IsProcessorFree() ? 0 : kPausesPerClockCheck - 1;
        while (pending != 0)
        {
            if (++pausesSinceClock >= kPausesPerClockCheck)
                pausesSinceClock = 0;
            if (pausesSinceClock == 0 &&
                (TicksToNanoseconds(GetElapsedTicks(start)) > kSpinNanoseconds || !IsProcessorFree()))
            {
                // Announce the sleep; the last finisher sees the mark and signals.
                // Failing means the count moved (perhaps to 0): look again.
                if (__atomic_compare_exchange_n(&group.pendingCount, &pending, pending + kWaiterSleeps, false,
                                                __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                {
                    group.completion.WaitForSignal();
                    break;
                }
                continue;
            }
            __builtin_ia32_pause();
            pending = __atomic_load_n(&group.pendingCount, __ATOMIC_ACQUIRE);
        }
    }
    AtomicStore(&group.pendingCount, -1);
}

bool JobScheduler::FetchNextJobs(JobWorker& worker, JobRange& range, int& groupIndex, int minimum)
{
    // Staying on the group everyone works on needs no lock: the worker is
    // attached to it, so the group cannot be reset underneath.
    const int current = worker.currentGroup;
    if (current >= 0 && current == LoadHint(&m_CurrentGroup) && TryTakeJobs(m_Groups[current], range, minimum))
    {
        groupIndex = current;
        return true;
    }
    // The submitter may add more: stay attached and spin, no lock needed.
    if (current >= 0 && current == LoadHint(&m_CurrentGroup) &&
        __atomic_load_n(&m_Groups[current].pendingCount, __ATOMIC_RELAXED) != -1)
        return false;

    Lock();
    if (current >= 0)
        --m_Groups[current].attachedWorkers;
    int first = LoadHint(&m_CurrentGroup);
    if (first < 0 || first >= m_GroupCount)
        first = 0;
    for (int i = 0; i < m_GroupCount; ++i)
    {
        const int index = (first + i) % m_GroupCount;
        if (TryTakeJobs(m_Groups[index], range, minimum))
        {
            ++m_Groups[index].attachedWorkers;
            StoreHint(&m_CurrentGroup, index);
            worker.currentGroup = index;
            groupIndex = index;
            Unlock();
            return true;
        }
    }
    worker.currentGroup = -1;
    Unlock();
    return false;
}

void* JobScheduler::WorkerLoop(void* argument)
{
    JobWorker& worker = *static_cast<JobWorker*>(argument);
    JobScheduler& scheduler = *worker.scheduler;
    // Before anything that could see the quit flag: the destructor joins the
    // workers in order, so every one is started before its join.
    const int next = static_cast<int>(&worker - scheduler.m_Workers) + 1;
    if (next < scheduler.m_WorkerCount)
        scheduler.m_Workers[next].thread.Run(WorkerLoop, &scheduler.m_Workers[next]);
    __atomic_add_fetch(&scheduler.m_AwakeWorkers, 1, __ATOMIC_RELAXED);
    int minimum = kPatientTake;
    while (!__atomic_load_n(&scheduler.m_Quit, __ATOMIC_SEQ_CST))
    {
        JobRange range;
        int groupIndex;
        if (scheduler.FetchNextJobs(worker, range, groupIndex, minimum))
        {
            minimum = kPatientTake;
            JobGroup& group = scheduler.m_Groups[groupIndex];
            // Relaxed reads, as in SubmitJob: a hint for waking helpers. As
            // many as there are jobs left, all at once: woken one after the
            // other, each costing a wake-up's delay (tens of microseconds, far
            // more on a busy machine), the last would arrive when a group of
            // long jobs is nearly done; here only the first waits for two.
            if (__atomic_load_n(&scheduler.m_IdleWorkers, __ATOMIC_RELAXED) > 0)
            {
                const int left = __atomic_load_n(&group.submitCount, __ATOMIC_RELAXED) -
                                 __atomic_load_n(&group.takeIndex, __ATOMIC_RELAXED);
                if (left > 0)
                    scheduler.WakeWorkers(left);
            }
            scheduler.RunJobs(group, range);
        }
        else if (scheduler.SpinForWork(worker, minimum))
        {
            continue;
        }
        else
        {
            scheduler.DetachWorker(worker);
            __atomic_add_fetch(&scheduler.m_IdleWorkers, 1, __ATOMIC_SEQ_CST);
            // Jobs published since the last look found no idle worker to
            // wake: wake one (most likely this one) rather than leave them
            // all to their waiter.
            if (scheduler.HasJobsToTake())
                scheduler.WakeWorkers(1);
            __atomic_sub_fetch(&scheduler.m_AwakeWorkers, 1, __ATOMIC_RELAXED);
            scheduler.m_WorkSemaphore.WaitForSignal();
            __atomic_add_fetch(&scheduler.m_AwakeWorkers, 1, __ATOMIC_RELAXED);
        }
    }
    return nullptr;
}

void JobScheduler::DetachWorker(JobWorker& worker)
{
    if (worker.currentGroup < 0)
        return;
    Lock();
    --m_Groups[worker.currentGroup].attachedWorkers;
    worker.currentGroup = -1;
    Unlock();
}

bool JobScheduler::SpinForWork(const JobWorker& worker, int& minimum) const
{
    const uint64_t start = GetPerformanceTicks();
    // The clock is read at every look: a look costs far more than the read,
    // and a limit kept in pause counts once let idle workers spin forever.
    for (int look = 0;; ++look)
    {
        if (__atomic_load_n(&m_Quit, __ATOMIC_RELAXED))
            return true;
        // A freed group waits for its attached workers before it is reused.
        if (worker.currentGroup >= 0 &&
            __atomic_load_n(&m_Groups[worker.currentGroup].pendingCount, __ATOMIC_RELAXED) == -1)
            return true;
        const bool patienceOver = look >= kPatienceLooks;
        // Relaxed reads: a hint only; FetchNextJobs takes the job properly.
        for (int i = 0; i < m_GroupCount; ++i)
        {
            const JobGroup& group = m_Groups[i];
            const int available =
                __atomic_load_n(&group.submitCount, __ATOMIC_RELAXED) - __atomic_load_n(&group.takeIndex, __ATOMIC_RELAXED);
            if (available <= 0)
                continue;
            if (available >= minimum || __atomic_load_n(&group.closed, __ATOMIC_RELAXED))
                return true;
            if (patienceOver)
            {
                minimum = 1;
                return true;
            }
        }
        if (TicksToNanoseconds(GetElapsedTicks(start)) > kSpinNanoseconds || !IsProcessorFree())
            return false;
        // Looking less often leaves the submitter's count on its own core.
        for (int i = 0; i < kPausesPerLook; ++i)
            __builtin_ia32_pause();
    }
}

bool JobScheduler::IsProcessorFree() const
{
    // The awake workers and one thread that submits and waits: more than the
    // processors, and a spinner only keeps a thread with work off its core.
    return __atomic_load_n(&m_AwakeWorkers, __ATOMIC_RELAXED) < m_UsableProcessors;
}

bool JobScheduler::HasJobsToTake() const
{
    for (int i = 0; i < m_GroupCount; ++i)
        if (__atomic_load_n(&m_Groups[i].submitCount, __ATOMIC_ACQUIRE) >
            __atomic_load_n(&m_Groups[i].takeIndex, __ATOMIC_RELAXED))
            return true;
    return false;
}

int JobScheduler::GetIdleWorkerCount() const
{
    return __atomic_load_n(&m_IdleWorkers, __ATOMIC_ACQUIRE);
}

size_t JobScheduler::GetGroupJobCapacity(JobGroupID group) const
{
    return IsValidGroup(group) ? m_Groups[group].jobs.capacity() : 0;
}

namespace
{
JobScheduler* g_JobScheduler = nullptr;
}

namespace
{
void CreateJobScheduler(int workerCount, JobScheduler::WorkerStart start)
{
    if (g_JobScheduler)
        return;
    workerCount = std::clamp(workerCount, 0, JobScheduler::kMaxWorkerThreads);
    g_JobScheduler = ZARVO_NEW(JobScheduler, kMemThread)(workerCount, JobScheduler::kMaxJobGroups, start);
}
} // namespace

void CreateJobScheduler()
{
    if (g_JobScheduler)
        return;
    // The processors the process may use, not the machine's: a player pinned
    // to two cores, or limited by its container, gets one worker.
    const int processors = GetUsableProcessorCount();
    const int workers = JobScheduler::WorkerCountForProcessors(processors);
    PrintConsole("JobScheduler: %d worker threads for %d usable processors\n", workers, processors);
    // A run that never reserves a group (a batch game without particles or
    // skinning, a tool) then never pays for the threads: their start, stacks
    // and first spin come with the first jobs.
    CreateJobScheduler(workers, JobScheduler::kStartWorkersWithFirstGroup);
}

void CreateJobScheduler(int workerCount)
{
    CreateJobScheduler(workerCount, JobScheduler::kStartWorkersNow);
}

JobScheduler* GetJobScheduler()
{
    return g_JobScheduler;
}

void DestroyJobScheduler()
{
    ZARVO_DELETE(g_JobScheduler, kMemThread);
    g_JobScheduler = nullptr;
}
