#pragma once
// JobScheduler: runs small jobs on a fixed set of "ZarvoWorker" threads.
//
// Work goes through job groups. The thread that reserves a group submits jobs
// into it and later waits for it; while it waits it runs the group's jobs
// itself, so a group finishes even when every worker is busy elsewhere:
//
//   JobScheduler& jobs = *GetJobScheduler();
//   JobGroupID group = jobs.BeginGroup(boneCount);           // -1: none free (logged)
//   for (int i = 0; i < boneCount; ++i)
//       jobs.SubmitJob(group, SkinBone, &bones[i], &results[i]);
//   jobs.WaitForGroup(group);                                 // every result is stored now
//
// A group holds at most the job count given to BeginGroup. Groups are few (16):
// wait for a group before reserving many more. Without worker threads (one
// logical processor) SubmitJob runs the job at once and WaitForGroup has
// nothing left to wait for.
//
// Submitting and waiting happen on the thread that reserved the group; any
// number of threads may each own groups at the same time.

#include "Runtime/CoreServices/Threads/Semaphore.h"

#include <cstddef>
#include <cstdint>

// A job: takes its user data, returns a 32-bit result.
typedef uint32_t (*JobFunction)(void* userData);

// Index of a job group; -1 when none could be reserved.
typedef int JobGroupID;
constexpr JobGroupID kInvalidJobGroupID = -1;

struct JobInfo
{
    JobFunction function;
    void* userData;
    uint32_t* result;  // the job's result is stored here when not null
};

struct JobGroup;
struct JobWorker;

class JobScheduler
{
public:
    static constexpr int kMaxWorkerThreads = 128;
    static constexpr int kMaxJobGroups = 16;
    // Job arrays are reserved in steps of this many entries and keep their
    // capacity from one use of the group to the next.
    static constexpr int kJobArrayGranularity = 256;

    // When the workers start: with the scheduler, or with the first group
    // reserved (a process that never runs a job never makes its threads).
    enum WorkerStart
    {
        kStartWorkersNow,
        kStartWorkersWithFirstGroup,
    };
    // Makes workerCount workers (0 to 128); groupCount is 1 to 16.
    JobScheduler(int workerCount, int groupCount, WorkerStart start = kStartWorkersNow);
    // Stops and joins the workers. No group may be in use.
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    // One worker per processor besides the calling thread's, at most 128
    // (the processor count is the process's usable one, PosixSystemInfo.h).
    static int WorkerCountForProcessors(int processorCount);

    // Reserves a group for up to maxJobCount jobs. Logs "JobScheduler: too
    // many job groups" and returns -1 when every group is in use.
    JobGroupID BeginGroup(int maxJobCount);
    // Queues a job (runs it at once when there are no workers). An unknown
    // group logs "Invalid job group ID" and the job does not run.
    bool SubmitJob(JobGroupID group, JobFunction function, void* userData, uint32_t* result);
    // Runs the group's remaining jobs on this thread, waits for those the
    // workers took, and frees the group.
    void WaitForGroup(JobGroupID group);

    int GetWorkerCount() const { return m_WorkerCount; }
    // The process's usable processors when the scheduler was made.
    int GetProcessorCount() const { return m_UsableProcessors; }
    // Workers asleep until a job comes: every worker, shortly after the last
    // job (none before they start).
    int GetIdleWorkerCount() const;
    int GetGroupCount() const { return m_GroupCount; }
    // How many jobs the group's array holds without growing (0 for an unknown group).
    size_t GetGroupJobCapacity(JobGroupID group) const;

private:
    static void* WorkerLoop(void* worker);
    // Runs the first worker once (it starts the others).
    void StartWorkers();
    // Consecutive jobs of one group, taken together.
    struct JobRange
    {
        int first;
        int count;
    };
    // minimum: the fewest jobs worth taking while the group's submitter may
    // still add more (1 takes whatever there is).
    bool FetchNextJobs(JobWorker& worker, JobRange& range, int& groupIndex, int minimum);
    bool TryTakeJobs(JobGroup& group, JobRange& range, int minimum) const;
    void RunJobs(JobGroup& group, const JobRange& range);
    // Lets the workers take the jobs queued in the group so far.
    void PublishJobs(JobGroup& group);
    void WakeWorkers(int count);
    // Whether work (or the quit, or the end of the worker's group) turned up
    // within a short spin (50 microseconds on the clock, and only while a
    // processor is free). Lowers minimum to 1 when only fewer jobs turned up
    // for a while.
    bool SpinForWork(const JobWorker& worker, int& minimum) const;
    // Fewer awake workers than usable processors: a spin takes no processor
    // from a thread with work (more workers than processors are made only
    // when asked for).
    bool IsProcessorFree() const;
    bool HasJobsToTake() const;
    // Before the worker sleeps: it no longer holds its group.
    void DetachWorker(JobWorker& worker);
    void Lock();
    void Unlock();
    bool IsValidGroup(JobGroupID group) const { return group >= 0 && group < m_GroupCount; }

    JobGroup* m_Groups;
    int m_GroupCount;
    int m_WorkerCount;
    JobWorker* m_Workers;
    int m_WorkersStarted;  // set once, by whoever runs the first worker
    bool m_Quit;
    // The scheduler lock: the thread that raises the counter from 0 owns it,
    // the others sleep on the semaphore until the owner hands it over.
    int m_LockCount;
    Semaphore m_LockSemaphore;
    Semaphore m_WorkSemaphore;  // idle workers sleep here
    int m_IdleWorkers;
    int m_AwakeWorkers;      // running or spinning, not asleep on m_WorkSemaphore
    int m_UsableProcessors;  // those of the process when the scheduler was made
    // The group most recently waited for or served; workers look there first.
    int m_CurrentGroup;
};

// The process's scheduler, created at start-up with one worker per processor
// the process may use but one (and a log line saying how many); its workers
// start with the first group reserved.
// CreateJobScheduler does nothing when it exists already.
void CreateJobScheduler();
// The same with a chosen number of workers (0 to 128), started at once, for
// tests and benchmarks that compare worker counts.
void CreateJobScheduler(int workerCount);
JobScheduler* GetJobScheduler();
void DestroyJobScheduler();
