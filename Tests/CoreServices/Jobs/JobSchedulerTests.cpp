#include "Runtime/CoreServices/Jobs/JobScheduler.h"

#include "Platform/Posix/PosixSystemInfo.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/ProcessorPin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{
uint32_t Square(void* userData)
{
    const uint32_t value = *static_cast<uint32_t*>(userData);
    return value * value + 1;
}

struct RecordingJob
{
    uint32_t threadID = 0;
    bool ran = false;
};

uint32_t RecordThread(void* userData)
{
    RecordingJob& job = *static_cast<RecordingJob*>(userData);
    job.threadID = Thread::GetCurrentThreadID();
    job.ran = true;
    return 7;
}

template <typename F>
void StartThread(Thread& thread, F& function)
{
    thread.Run(
        [](void* argument) -> void* {
            (*static_cast<F*>(argument))();
            return nullptr;
        },
        &function);
}

// Runs a group of count jobs computing Square(i) and checks every result.
int RunSquareGroup(JobScheduler& scheduler, int count)
{
    std::vector<uint32_t> inputs(count);
    std::vector<uint32_t> results(count, 0);
    const JobGroupID group = scheduler.BeginGroup(count);
    if (group < 0)
        return -1;
    for (int i = 0; i < count; ++i)
    {
        inputs[i] = static_cast<uint32_t>(i);
        if (!scheduler.SubmitJob(group, Square, &inputs[i], &results[i]))
            return -1;
    }
    scheduler.WaitForGroup(group);
    int wrong = 0;
    for (int i = 0; i < count; ++i)
        if (results[i] != static_cast<uint32_t>(i * i + 1))
            ++wrong;
    return wrong;
}
} // namespace

class JobSchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override { StartLogCapture(); }
};

TEST(JobSchedulerWorkers, OneWorkerPerProcessorButOneAtMost128)
{
    const struct
    {
        int processors;
        int workers;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {8, 7}, {129, 128}, {200, 128}};
    for (const auto& c : cases)
        EXPECT_EQ(JobScheduler::WorkerCountForProcessors(c.processors), c.workers) << c.processors;
}

TEST(JobSchedulerWorkers, ProcessSchedulerHasOneWorkerPerUsableProcessorButOneAndSaysSo)
{
    // Pinned to two of the processors this thread may use, as "taskset -c 0,1"
    // pins a player: one worker, whatever the machine has.
    ProcessorPin two(2);
    if (two.Count() < 2)
        GTEST_SKIP() << "this process may use one processor only";
    // Two, or one where a container's quota grants only one.
    const int usable = GetUsableProcessorCount();
    EXPECT_GE(usable, 1);
    EXPECT_LE(usable, 2);
    EXPECT_EQ(GetJobScheduler(), nullptr);
    ConsoleCapture console;
    CreateJobScheduler();
    const std::string said = console.Stop();
    JobScheduler* scheduler = GetJobScheduler();
    ASSERT_NE(scheduler, nullptr);
    CreateJobScheduler();  // a second call keeps the first scheduler
    EXPECT_EQ(GetJobScheduler(), scheduler);
    EXPECT_EQ(scheduler->GetWorkerCount(), usable - 1);
    const std::string line = "JobScheduler: " + std::to_string(usable - 1) + " worker threads for " +
                             std::to_string(usable) + " usable processors\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(scheduler->GetGroupCount(), 16);
    EXPECT_EQ(RunSquareGroup(*scheduler, 100), 0);
    DestroyJobScheduler();
    EXPECT_EQ(GetJobScheduler(), nullptr);
}

TEST(JobSchedulerWorkers, MoreWorkersThanProcessorsStillFinishEveryJob)
{
    // Asked for far more workers than processors: those past a free
    // processor sleep rather than spin, and every job still runs once.
    ProcessorPin one(1);
    ASSERT_EQ(one.Count(), 1);
    JobScheduler scheduler(14, 16);
    for (int round = 0; round < 20; ++round)
        EXPECT_EQ(RunSquareGroup(scheduler, 200), 0) << round;
}

TEST_F(JobSchedulerTest, WithoutWorkersJobsRunAtSubmissionOnTheCallingThread)
{
    JobScheduler scheduler(JobScheduler::WorkerCountForProcessors(1), 16);
    EXPECT_EQ(scheduler.GetWorkerCount(), 0);
    const JobGroupID group = scheduler.BeginGroup(4);
    ASSERT_GE(group, 0);
    RecordingJob jobs[2];
    uint32_t result = 0;
    ASSERT_TRUE(scheduler.SubmitJob(group, RecordThread, &jobs[0], &result));
    EXPECT_TRUE(jobs[0].ran);  // before any wait
    EXPECT_EQ(result, 7u);
    ASSERT_TRUE(scheduler.SubmitJob(group, RecordThread, &jobs[1], nullptr));
    EXPECT_EQ(jobs[0].threadID, Thread::GetCurrentThreadID());
    EXPECT_EQ(jobs[1].threadID, Thread::GetCurrentThreadID());
    scheduler.WaitForGroup(group);
    // The wait freed the group: all 16 can be reserved again.
    for (int i = 0; i < 16; ++i)
        EXPECT_GE(scheduler.BeginGroup(1), 0);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(JobSchedulerTest, SeventeenthGroupIsRefusedAndMinusOneIsRejected)
{
    JobScheduler scheduler(2, 16);
    std::vector<JobGroupID> groups;
    for (int i = 0; i < 16; ++i)
    {
        groups.push_back(scheduler.BeginGroup(8));
        EXPECT_EQ(groups.back(), i);
    }
    EXPECT_TRUE(CapturedLog().empty());

    const JobGroupID refused = scheduler.BeginGroup(8);
    EXPECT_EQ(refused, -1);
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_EQ(CapturedLog()[0].type, LogType_Error);
    EXPECT_EQ(CapturedLog()[0].text, "JobScheduler: too many job groups\n\n");

    RecordingJob job;
    CapturedLog().clear();
    EXPECT_FALSE(scheduler.SubmitJob(refused, RecordThread, &job, nullptr));
    EXPECT_FALSE(job.ran);
    scheduler.WaitForGroup(refused);
    EXPECT_FALSE(scheduler.SubmitJob(16, RecordThread, &job, nullptr));
    ASSERT_EQ(CapturedLog().size(), 3u);
    for (const CapturedLogEntry& entry : CapturedLog())
    {
        EXPECT_EQ(entry.type, LogType_Error);
        EXPECT_EQ(entry.text, "Invalid job group ID\n\n");
    }

    // Waiting for a group without jobs frees it at once.
    scheduler.WaitForGroup(groups[5]);
    EXPECT_EQ(scheduler.BeginGroup(8), 5);
    for (JobGroupID group : groups)
        scheduler.WaitForGroup(group);
}

TEST_F(JobSchedulerTest, JobArraysAreReservedInStepsOf256AndKeptForReuse)
{
    JobScheduler scheduler(1, 16);
    const struct
    {
        int jobs;
        size_t capacity;
    } cases[] = {{1, 256}, {256, 256}, {257, 512}, {300, 512}};
    for (const auto& c : cases)
    {
        const JobGroupID group = scheduler.BeginGroup(c.jobs);
        ASSERT_GE(group, 0);
        EXPECT_EQ(scheduler.GetGroupJobCapacity(group), c.capacity) << c.jobs;
        scheduler.WaitForGroup(group);
        // The next reservation of the same group keeps the larger array.
        const JobGroupID again = scheduler.BeginGroup(1);
        EXPECT_EQ(again, group);
        EXPECT_EQ(scheduler.GetGroupJobCapacity(again), c.capacity);
        scheduler.WaitForGroup(again);
    }
}

TEST_F(JobSchedulerTest, SubmittingMoreJobsThanReservedIsRefused)
{
    JobScheduler scheduler(1, 16);
    const JobGroupID group = scheduler.BeginGroup(2);
    uint32_t inputs[3] = {2, 3, 4};
    uint32_t results[3] = {0, 0, 0};
    EXPECT_TRUE(scheduler.SubmitJob(group, Square, &inputs[0], &results[0]));
    EXPECT_TRUE(scheduler.SubmitJob(group, Square, &inputs[1], &results[1]));
    EXPECT_FALSE(scheduler.SubmitJob(group, Square, &inputs[2], &results[2]));
    EXPECT_TRUE(LogContains("JobScheduler: job group 0 holds at most 2 jobs"));
    scheduler.WaitForGroup(group);
    EXPECT_EQ(results[0], 5u);
    EXPECT_EQ(results[1], 10u);
    EXPECT_EQ(results[2], 0u);
}

TEST_F(JobSchedulerTest, NegativeJobCountIsRefused)
{
    JobScheduler scheduler(1, 16);
    EXPECT_EQ(scheduler.BeginGroup(-5), -1);
    EXPECT_TRUE(LogContains("JobScheduler: invalid job count -5"));
}

// The suites below run under ThreadSanitizer too (scripts/test-all.sh).

namespace
{
struct Rendezvous
{
    int expected = 2;
    std::atomic<int> arrived{0};
    std::atomic<bool> timedOut{false};
};

// Every job of a group waits until the others have started: they only
// finish when each runs on a thread of its own.
uint32_t MeetTheOtherJob(void* userData)
{
    Rendezvous& rendezvous = *static_cast<Rendezvous*>(userData);
    rendezvous.arrived.fetch_add(1);
    for (int spins = 0; rendezvous.arrived.load() < rendezvous.expected; ++spins)
    {
        if (spins > 20000)  // about 20 s: report instead of hanging
        {
            rendezvous.timedOut = true;
            break;
        }
        usleep(1000);
    }
    return Thread::GetCurrentThreadID();
}
} // namespace

namespace
{
// Waits until every worker sleeps; false after a safety limit far beyond the
// scheduler's 50-microsecond spin.
bool WaitUntilAllWorkersSleep(const JobScheduler& scheduler)
{
    for (int tries = 0; tries < 20000; ++tries)  // about 20 s at most
    {
        if (scheduler.GetIdleWorkerCount() == scheduler.GetWorkerCount())
            return true;
        usleep(1000);
    }
    return false;
}
} // namespace

// Idle workers must not burn a core each: shortly after the last job all of
// them sleep on the work semaphore, and they stay asleep.
TEST(ThreadedJobScheduler, EveryWorkerSleepsSoonAfterTheLastJob)
{
    for (const int workers : {1, 3, 7})
    {
        JobScheduler scheduler(workers, 16);
        ASSERT_EQ(scheduler.GetWorkerCount(), workers);
        for (int round = 0; round < 3; ++round)
        {
            ASSERT_EQ(RunSquareGroup(scheduler, 1000), 0);
            EXPECT_TRUE(WaitUntilAllWorkersSleep(scheduler))
                << workers << " workers, round " << round << ": " << scheduler.GetIdleWorkerCount() << " asleep";
        }
        Thread::Sleep(0.02);
        EXPECT_EQ(scheduler.GetIdleWorkerCount(), workers) << "a sleeping worker woke without work";
    }
}

namespace
{
int ProcessThreadCount()
{
    FILE* status = fopen("/proc/self/status", "r");
    int count = -1;
    char line[256];
    while (status && fgets(line, sizeof(line), status))
        if (sscanf(line, "Threads: %d", &count) == 1)
            break;
    if (status)
        fclose(status);
    return count;
}
} // namespace

// The process's scheduler makes no thread until its first group; then every
// worker runs. (Starting a thread returns once it runs, so an eager start
// would show at once; threads of earlier tests can only go away meanwhile.)
TEST(ThreadedJobScheduler, WorkersStartedWithTheFirstGroupAllRunFromThen)
{
    for (const int workers : {1, 3})
    {
        const int before = ProcessThreadCount();
        ASSERT_GT(before, 0);
        {
            JobScheduler unused(workers, 16, JobScheduler::kStartWorkersWithFirstGroup);
            EXPECT_LE(ProcessThreadCount(), before);
        }  // nothing to join
        JobScheduler scheduler(workers, 16, JobScheduler::kStartWorkersWithFirstGroup);
        EXPECT_LE(ProcessThreadCount(), before) << workers << " workers";
        EXPECT_EQ(scheduler.GetIdleWorkerCount(), 0);
        ASSERT_EQ(RunSquareGroup(scheduler, 1000), 0);
        EXPECT_TRUE(WaitUntilAllWorkersSleep(scheduler)) << workers << " workers: " << scheduler.GetIdleWorkerCount() << " asleep";
        ASSERT_EQ(RunSquareGroup(scheduler, 1000), 0);
    }
}

TEST(ThreadedJobScheduler, WorkersRunJobsBesideTheWaitingThread)
{
    JobScheduler scheduler(1, 16);
    // Let the worker go to sleep first: one caught between finding no work and
    // sleeping misses the wake-up for these jobs, and only two are submitted.
    ASSERT_TRUE(WaitUntilAllWorkersSleep(scheduler));
    Rendezvous rendezvous;
    uint32_t threads[2] = {0, 0};
    const JobGroupID group = scheduler.BeginGroup(2);
    ASSERT_TRUE(scheduler.SubmitJob(group, MeetTheOtherJob, &rendezvous, &threads[0]));
    ASSERT_TRUE(scheduler.SubmitJob(group, MeetTheOtherJob, &rendezvous, &threads[1]));
    scheduler.WaitForGroup(group);
    EXPECT_FALSE(rendezvous.timedOut);
    EXPECT_NE(threads[0], threads[1]);
    EXPECT_TRUE(threads[0] == Thread::GetCurrentThreadID() || threads[1] == Thread::GetCurrentThreadID());
}

// A group's last jobs may be long (a particle system each): once no more can
// come, no thread may carry off several while another runs dry. Here every
// thread must hold exactly one at once, however late the workers wake.
TEST(ThreadedJobScheduler, TheLastJobsOfAGroupGoOneToEachThread)
{
    for (const bool waitAtOnce : {true, false})
    {
        JobScheduler scheduler(3, 16);
        ASSERT_TRUE(WaitUntilAllWorkersSleep(scheduler));
        Rendezvous rendezvous;
        rendezvous.expected = 4;
        uint32_t threads[4] = {};
        const JobGroupID group = scheduler.BeginGroup(4);
        for (uint32_t& thread : threads)
            ASSERT_TRUE(scheduler.SubmitJob(group, MeetTheOtherJob, &rendezvous, &thread));
        // A full group goes to the workers before its owner waits: three
        // meet, and the owner's wait brings the fourth.
        if (!waitAtOnce)
            for (int spins = 0; rendezvous.arrived.load() < 3 && spins < 20000; ++spins)  // about 20 s at most
                usleep(1000);
        scheduler.WaitForGroup(group);
        EXPECT_FALSE(rendezvous.timedOut) << (waitAtOnce ? "waited at once" : "waited late");
        EXPECT_EQ(std::set<uint32_t>(std::begin(threads), std::end(threads)).size(), 4u);
    }
}

TEST(ThreadedJobScheduler, EveryResultIsStoredWhenTheWaitReturns)
{
    JobScheduler scheduler(3, 16);
    for (int round = 0; round < 200; ++round)
        ASSERT_EQ(RunSquareGroup(scheduler, 300), 0) << "round " << round;
}

TEST(ThreadedJobScheduler, SeveralThreadsReuseGroupsConcurrently)
{
    JobScheduler scheduler(3, 16);
    constexpr int kOwners = 4;
    std::atomic<int> failures{0};
    auto owner = [&]() {
        for (int round = 0; round < 300; ++round)
            if (RunSquareGroup(scheduler, 1 + round % 40) != 0)
                failures.fetch_add(1);
    };
    Thread threads[kOwners];
    for (Thread& thread : threads)
        StartThread(thread, owner);
    for (Thread& thread : threads)
        thread.WaitForExit(false);
    EXPECT_EQ(failures.load(), 0);
}

namespace
{
uint32_t CountRun(void* userData)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
    return 0;
}
} // namespace

// Workers start on a group while its owner is still busy elsewhere: a
// submitter may hold back a few jobs to batch them, but never most of them,
// and none once the group holds all it was reserved for.
TEST(ThreadedJobScheduler, WorkersRunSubmittedJobsBeforeTheWait)
{
    struct Case
    {
        int reserved;
        int submitted;
        int runBeforeWait;
    };
    for (const Case& c : {Case{2, 1, 1}, Case{4, 2, 2}, Case{200, 100, 88}, Case{2000, 1000, 875}, Case{100, 100, 100},
                          Case{1000, 1000, 1000}})
    {
        JobScheduler scheduler(3, 16);
        std::atomic<int> run{0};
        const JobGroupID group = scheduler.BeginGroup(c.reserved);
        for (int i = 0; i < c.submitted; ++i)
            ASSERT_TRUE(scheduler.SubmitJob(group, CountRun, &run, nullptr));
        for (int spins = 0; run.load() < c.runBeforeWait && spins < 20000; ++spins)  // about 20 s at most
            usleep(1000);
        EXPECT_GE(run.load(), c.runBeforeWait) << c.submitted << " of " << c.reserved << " jobs";
        scheduler.WaitForGroup(group);
        EXPECT_EQ(run.load(), c.submitted);
    }
}
