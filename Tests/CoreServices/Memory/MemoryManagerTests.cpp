/*
 * Checks the memory manager end to end: which allocator serves a label, what alignment,
 * reallocation, failure and accounting do, and how blocks are released across threads. Requests go
 * in through a label, but a release is expected to reach the heap that holds the block, so many
 * tests free with a different label or thread than they allocated with. The manager is shared by
 * the whole process, so byte counts are compared with a baseline read in the same test. The test
 * of the state before set-up has to run before any fixture test, and shutdown is exercised in
 * child processes.
 */
#include "Runtime/CoreServices/Memory/DynamicHeapAllocator.h"
#include "Runtime/CoreServices/Memory/HeapShortWay.h"
#include "Runtime/CoreServices/Memory/MainAndWorkerAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"
#include "Runtime/CoreServices/Memory/ThreadLocalTempAllocator.h"
#include "Tests/TestSupport/ChildCheck.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/CoreServices/TestSupport/RawThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// Larger than any block header can describe: every heap refuses it.
constexpr size_t kImpossibleSize = size_t(1) << 40;

// A label without an allocator yields "(none)", so a wrong mapping fails as a readable string
// comparison instead of dereferencing null.
std::string AllocatorName(MemoryLabel label)
{
    Allocator* allocator = GetMemoryManager().GetAllocator(label);
    return allocator ? allocator->GetName() : "(none)";
}

// Works on the numeric address: 0x1010 passes for 16 and fails for 32. The alignment must not be
// zero, as it is the divisor.
bool IsAligned(const void* p, size_t alignment)
{
    return reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

// Takes size and label first and defaults the rest, whereas AllocateMemory wants the alignment
// before the label. The file and line handed on are those of this helper, so a logged allocation
// site points here and not at the calling test.
void* Alloc(size_t size, MemoryLabel label, int options = kAllocateOptionNone, int alignment = 16)
{
    return AllocateMemory(size, alignment, label, options, __FILE__, __LINE__);
}
} // namespace

class AllocatorMemoryManager : public ::testing::Test
{
protected:
    // Capture starts before the manager is touched, so messages logged during set-up can be
    // captured too. When several tests share a process, ThreadInitialize runs again on the same
    // thread, and the tests rely on the heaps staying in use.
    void SetUp() override
    {
        StartLogCapture();
        GetMemoryManager().ThreadInitialize();
    }
};

// Uses plain TEST because the fixture would set the manager up before the body runs. It stands
// first because googletest runs suites in registration order unless told to shuffle; the first
// assertion stops it if something has already set the manager up.
TEST(AllocatorMemoryManagerBeforeSetUp, FallbackServesEveryLabelAndItsBlocksSurviveSetUp)
{
    MemoryManager& manager = GetMemoryManager();
    ASSERT_FALSE(manager.AreAllocatorsInUse());
    void* early = Alloc(64, kMemTexture);
    ASSERT_NE(early, nullptr);
    EXPECT_TRUE(manager.GetFallbackAllocator()->Contains(early));

    manager.ThreadInitialize();
    ASSERT_TRUE(manager.AreAllocatorsInUse());
    // Released with another label than it was taken with, by its owner.
    const size_t fallbackBytes = manager.GetFallbackAllocator()->GetAllocatedBytes();
    FreeMemory(early, kMemDefault);
    // The baseline was read after set-up, so whatever set-up itself did to the fallback is already
    // in it, and the drop is exactly the 64 bytes requested for the early block.
    EXPECT_EQ(manager.GetFallbackAllocator()->GetAllocatedBytes(), fallbackBytes - 64);
}

TEST_F(AllocatorMemoryManager, LabelsAreServedByTheirGroups)
{
    const struct
    {
        MemoryLabel label;
        const char* allocator;
    } cases[] = {
        {kMemDefault, "ALLOC_DEFAULT"},          {kMemNewDelete, "ALLOC_DEFAULT"},
        {kMemTexture, "ALLOC_GFX"},              {kMemVertexData, "ALLOC_GFX"},
        {kMemTypeTree, "ALLOC_TYPETREE"},        {kMemFile, "ALLOC_CACHEOBJECTS"},
        {kMemSerialization, "ALLOC_CACHEOBJECTS"}, {kMemProfiler, "ALLOC_PROFILER"},
        {kMemThread, "ALLOC_DEFAULT_THREAD"},    {kMemGfxThread, "ALLOC_GFX_THREAD"},
        {kMemStaticString, "ALLOC_FALLBACK"},    {kMemTempAlloc, "ALLOC_TEMP_THREAD"},
        {kMemWinRTTLS, "ALLOC_DEFAULT"},
    };
    // The left side is a std::string, so the comparison is by content and not by pointer. The
    // label's name is streamed to tell which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(AllocatorName(c.label), c.allocator) << GetMemoryLabelName(c.label);
    // The count is not a usable label: the lookup must answer null for it. Name lookup is more
    // lenient and gives a number such as 90 a generic name.
    EXPECT_EQ(GetMemoryManager().GetAllocator(kMemLabelCount), nullptr);
    EXPECT_STREQ(GetMemoryLabelName(kMemFile), "File");
    EXPECT_STREQ(GetMemoryLabelName(static_cast<MemoryLabel>(90)), "Custom");
}

TEST_F(AllocatorMemoryManager, LabelsWithoutAnAllocatorAreServedByDefault)
{
    // Covers numbers above the named labels and one below zero, so both ends of the lookup are
    // exercised.
    for (int number : {86, 90, 1000, -1})
    {
        const MemoryLabel label = static_cast<MemoryLabel>(number);
        void* p = Alloc(48, label);
        ASSERT_NE(p, nullptr) << number;
        EXPECT_TRUE(GetMemoryManager().GetAllocator(kMemDefault)->Contains(p));
        // Growing from 48 to 4000 bytes and the release below both pass the same unmapped label,
        // so all three operations have to cope with it, not just the allocation.
        p = ReallocateMemory(p, 4000, 16, label, 0, __FILE__, __LINE__);
        ASSERT_NE(p, nullptr);
        FreeMemory(p, label);
    }
}

TEST_F(AllocatorMemoryManager, AlignmentsAreRoundedToAtLeastFourAndHonoured)
{
    const struct
    {
        int requested;
        // A lower bound, not an exact value: requests for 1 and 2 must still give a multiple of 4,
        // and a block that happens to be aligned more strictly passes as well.
        size_t guaranteed;
    } cases[] = {{1, 4}, {2, 4}, {4, 4}, {8, 8}, {16, 16}, {32, 32}, {128, 128}};
    // One label each for the default heap, the per-thread temp stack and the graphics heap, since
    // each is a separate allocator that has to honour the alignment.
    for (MemoryLabel label : {kMemDefault, kMemTempAlloc, kMemTexture})
    {
        for (const auto& c : cases)
        {
            // Ten bytes is not a multiple of any guaranteed alignment in the table, so the size
            // alone cannot make the address come out right.
            void* p = AllocateMemory(10, c.requested, label, 0, __FILE__, __LINE__);
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(IsAligned(p, c.guaranteed)) << GetMemoryLabelName(label) << " alignment " << c.requested;
            FreeMemory(p, label);
        }
    }
}

TEST_F(AllocatorMemoryManager, GlobalNewGivesUsableSixteenByteAlignedBlocks)
{
    void* zero = ::operator new(0);
    ASSERT_NE(zero, nullptr);
    std::memset(zero, 0x5A, 4);  // size 0 still gives 4 usable bytes
    // Taken while the first block is still live. C++ requires distinct addresses for live
    // zero-size allocations; had the first been released already, getting the same address back
    // would be legitimate.
    void* zero2 = ::operator new(0);
    EXPECT_NE(zero, zero2);
    ::operator delete(zero);
    ::operator delete(zero2);

    for (size_t size : {1, 3, 8, 17, 24, 100, 4096, 100000})
    {
        void* p = ::operator new(size);
        EXPECT_TRUE(IsAligned(p, 16)) << size;
        // Ties the global operator to its label: the block must lie in the allocator that serves
        // kMemNewDelete.
        EXPECT_TRUE(GetMemoryManager().GetAllocator(kMemNewDelete)->Contains(p));
        ::operator delete(p, size);
        // A char needs no alignment of its own, but callers may build other objects in such an
        // array, so the array form is held to 16 bytes as well.
        char* a = new char[size];
        EXPECT_TRUE(IsAligned(a, 16)) << size;
        delete[] a;
    }
    // An alignment of 64 exceeds what plain operator new promises on common platforms, so from
    // C++17 on the new and delete expressions below pick the overloads that take an alignment.
    struct alignas(64) Wide
    {
        char bytes[64];
    };
    Wide* wide = new Wide;
    EXPECT_TRUE(IsAligned(wide, 64));
    delete wide;
    EXPECT_EQ(::operator new(kImpossibleSize, std::nothrow), nullptr);
    void* never = nullptr;
    // The nothrow form reports failure as null and the plain form by throwing. The throw comes
    // before the assignment, so the variable must keep its null.
    EXPECT_THROW(never = ::operator new(kImpossibleSize), std::bad_alloc);
    EXPECT_EQ(never, nullptr);
}

TEST_F(AllocatorMemoryManager, FreeingNullDoesNothing)
{
    // The total is read before and after three null releases: through a heap label, through the
    // temp label and through the macro. None of them may change the count.
    const uint64_t before = GetMemoryManager().GetTotalAllocatedMemory();
    FreeMemory(nullptr, kMemDefault);
    FreeMemory(nullptr, kMemTempAlloc);
    ZARVO_FREE(nullptr, kMemTexture);
    EXPECT_EQ(GetMemoryManager().GetTotalAllocatedMemory(), before);
}

TEST_F(AllocatorMemoryManager, TempAllocOnAThreadWithoutSetUpIsServedByDefault)
{
    void* p = nullptr;
    bool servedByDefault = false;
    // This thread deliberately skips ThreadInitialize and so has no temp stack. The owner is
    // looked up before the reallocation, while p is still the block the first request returned.
    std::thread thread([&] {
        p = Alloc(128, kMemTempAlloc);
        servedByDefault = GetMemoryManager().GetAllocator(kMemDefault)->Contains(p);
        p = ReallocateMemory(p, 256, 16, kMemTempAlloc, 0, __FILE__, __LINE__);
        FreeMemory(p, kMemTempAlloc);
    });
    thread.join();
    // By now the block is released; p only shows that the reallocation gave an address and must
    // not be dereferenced. The join makes both captured variables safe to read here.
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(servedByDefault);
}

TEST_F(AllocatorMemoryManager, TempAndDefaultBlocksFreedWithEachOthersLabelReachTheirOwner)
{
    MemoryManager& manager = GetMemoryManager();
    void* temp = Alloc(64, kMemTempAlloc);
    void* def = Alloc(64, kMemDefault);
    ASSERT_TRUE(manager.GetTempAllocator()->Contains(temp));
    // Both baselines are read while both blocks are live, so each release must lower its own
    // allocator by exactly 64, whichever label it was given.
    const size_t tempBytes = manager.GetTempAllocator()->GetAllocatedBytes();
    const size_t defaultBytes = manager.GetAllocator(kMemDefault)->GetAllocatedBytes();

    FreeMemory(temp, kMemDefault);
    EXPECT_EQ(manager.GetTempAllocator()->GetAllocatedBytes(), tempBytes - 64);
    FreeMemory(def, kMemTempAlloc);
    EXPECT_EQ(manager.GetAllocator(kMemDefault)->GetAllocatedBytes(), defaultBytes - 64);
}

TEST_F(AllocatorMemoryManager, ReallocateMovesTheBlockIntoTheLabelsAllocator)
{
    MemoryManager& manager = GetMemoryManager();
    char* p = static_cast<char*>(Alloc(32, kMemDefault));
    std::strcpy(p, "moved along");
    // The block goes from default to graphics, then to the temp stack and on to the file heap.
    // After each successful call the old pointer is dead, so only the newest one is used.
    char* q = static_cast<char*>(ReallocateMemory(p, 64, 16, kMemTexture, 0, __FILE__, __LINE__));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(manager.GetAllocator(kMemTexture)->Contains(q));
    EXPECT_STREQ(q, "moved along");
    // From the temp stack to a heap, and from a heap to the temp stack.
    char* t = static_cast<char*>(ReallocateMemory(q, 16, 16, kMemTempAlloc, 0, __FILE__, __LINE__));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(manager.GetTempAllocator()->Contains(t));
    // Shrinking from 64 to 16 bytes keeps the first 16, which hold the 11 characters and their
    // terminator. The explicit length compares just the characters.
    EXPECT_EQ(std::string(t, 11), "moved along");
    char* back = static_cast<char*>(ReallocateMemory(t, 100, 16, kMemFile, 0, __FILE__, __LINE__));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(manager.GetAllocator(kMemFile)->Contains(back));
    EXPECT_EQ(std::string(back, 11), "moved along");
    FreeMemory(back, kMemFile);
}

// A reallocation that cannot be served returns null and leaves the old block
// valid and owned, whatever the path and the options.
TEST_F(AllocatorMemoryManager, FailedReallocationReturnsNullAndKeepsTheOldBlock)
{
    MemoryManager& manager = GetMemoryManager();
    const struct
    {
        // Streamed on failure, so that a broken row names the route it took.
        const char* path;
        // The label the block is taken and finally released with; the release stays valid because
        // a failed reallocation must not move the block.
        MemoryLabel from;
        // The label passed to the reallocation, which decides where the new block would have come
        // from.
        MemoryLabel to;
    } cases[] = {
        {"within the label's allocator", kMemDefault, kMemDefault},
        {"moving to another label's allocator", kMemDefault, kMemTexture},
        {"moving from the temp stack", kMemTempAlloc, kMemDefault},
        {"within the temp stack", kMemTempAlloc, kMemTempAlloc},
        {"moving to a label without allocator", kMemTexture, static_cast<MemoryLabel>(99)},
    };
    for (const auto& c : cases)
    {
        // Both options must give the same outcome for the block; they may differ only in whether
        // the failure is logged.
        for (int options : {kAllocateOptionNone, kAllocateOptionReturnNullIfOutOfMemory})
        {
            // Emptied for each combination, or a message from an earlier pass would satisfy or
            // spoil the log check below.
            CapturedLog().clear();
            char* p = static_cast<char*>(Alloc(40, c.from));
            std::strcpy(p, "survivor");
            // Remembered before the attempt, so the check afterwards shows that the block has the
            // same owner and not merely some owner.
            Allocator* owner = manager.GetAllocatorContaining(p);
            EXPECT_EQ(ReallocateMemory(p, kImpossibleSize, 16, c.to, options, __FILE__, __LINE__), nullptr)
                << c.path;
            EXPECT_STREQ(p, "survivor") << c.path;
            EXPECT_EQ(manager.GetAllocatorContaining(p), owner) << c.path;
            // The recorded size must still be the 40 bytes first asked for; a failed attempt may
            // not leave the huge size behind.
            EXPECT_EQ(owner->GetBlockSize(p), 40u) << c.path;
            // Compares two booleans, so it checks both directions: the message must appear with
            // kAllocateOptionNone and must be absent when null was asked for.
            EXPECT_EQ(LogContains("Could not allocate memory"), options == kAllocateOptionNone) << c.path;
            FreeMemory(p, c.from);
        }
    }
}

TEST_F(AllocatorMemoryManager, OutOfMemoryIsReportedWithTheLabelUnlessAllowedToFail)
{
    EXPECT_EQ(Alloc(kImpossibleSize, kMemTexture), nullptr);
    // Exactly one entry: a failed request is reported once, however many steps it went through.
    ASSERT_EQ(CapturedLog().size(), 1u);
    const CapturedLogEntry& entry = CapturedLog().front();
    EXPECT_EQ(entry.type, LogType_Error);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for how the text begins.
    EXPECT_EQ(entry.text.rfind("Could not allocate memory: System out of memory!\n", 0), 0u) << entry.text;
    // The size is written in decimal bytes, here 1099511627776 for 2 to the power of 40, followed
    // by the alignment that the helper defaults to.
    EXPECT_NE(entry.text.find("Trying to allocate: " + std::to_string(kImpossibleSize) +
                              "B with 16 alignment. MemoryLabel: Texture\n"),
              std::string::npos)
        << entry.text;
    // The searched pieces must match the logged text letter for letter, spelling included, so the
    // message and this test have to change together.
    EXPECT_NE(entry.text.find("Allocation happend at: Line:"), std::string::npos);
    EXPECT_NE(entry.text.find("Memory overview\n\n"), std::string::npos);
    // The overview lists heaps that had no part in the failure: the request was for a texture, yet
    // the default and profiler heaps must appear.
    EXPECT_NE(entry.text.find("[ ALLOC_DEFAULT ] used: "), std::string::npos);
    EXPECT_NE(entry.text.find("[ ALLOC_PROFILER ] used: "), std::string::npos);

    CapturedLog().clear();
    EXPECT_EQ(Alloc(kImpossibleSize, static_cast<MemoryLabel>(90)), nullptr);
    ASSERT_EQ(CapturedLog().size(), 1u);
    EXPECT_NE(CapturedLog().front().text.find("MemoryLabel: Custom\n"), std::string::npos);

    CapturedLog().clear();
    // Nothing is cleared between these two requests, so the empty log below covers both the
    // explicit option and the macro that returns null.
    EXPECT_EQ(Alloc(kImpossibleSize, kMemDefault, kAllocateOptionReturnNullIfOutOfMemory), nullptr);
    EXPECT_EQ(ZARVO_MALLOC_NULL(kMemDefault, kImpossibleSize), nullptr);
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(AllocatorMemoryManager, TotalsFollowAllocations)
{
    MemoryManager& manager = GetMemoryManager();
    const uint64_t allocated = manager.GetTotalAllocatedMemory();
    void* a = Alloc(10000, kMemDefault);
    void* b = Alloc(3000, kMemTempAlloc);
    void* c = Alloc(5000, kMemTexture);
    void* fallback = Alloc(7000, kMemStaticString);  // not counted
    // 10000 + 3000 + 5000 = 18000: heap and temp stack blocks count, while the 7000 bytes from the
    // fallback do not.
    EXPECT_EQ(manager.GetTotalAllocatedMemory(), allocated + 18000);
    EXPECT_GE(manager.GetTotalReservedMemory(), manager.GetTotalAllocatedMemory());
    // The unused figure is derived from the other two and must agree with them when nothing is
    // allocated in between.
    EXPECT_EQ(manager.GetTotalUnusedReservedMemory(),
              manager.GetTotalReservedMemory() - manager.GetTotalAllocatedMemory());
    FreeMemory(a, kMemDefault);
    FreeMemory(b, kMemTempAlloc);
    FreeMemory(c, kMemTexture);
    FreeMemory(fallback, kMemStaticString);
    EXPECT_EQ(manager.GetTotalAllocatedMemory(), allocated);
}

TEST_F(AllocatorMemoryManager, MainHeapBlockReleasedOnAWorkerWaitsForTheMainThread)
{
    MainAndWorkerAllocator* group = GetMemoryManager().GetAllocatorGroup(0);
    ASSERT_NE(group, nullptr);
    DynamicHeapAllocator* mainHeap = group->GetMainHeap();
    void* first = Alloc(256, kMemDefault);
    void* second = Alloc(256, kMemDefault);
    ASSERT_TRUE(mainHeap->Contains(first));
    // Read with both 256-byte blocks live; every later expectation in this test is worked out from
    // this figure.
    const size_t live = mainHeap->GetAllocatedBytes();

    // The checks after the call rely on the thread having finished when RunOnRawThread returns.
    RunOnRawThread([&] {
        GetMemoryManager().ThreadInitialize();
        FreeMemory(first, kMemDefault);
        FreeMemory(second, kMemDefault);
        // A worker allocates from the worker heap.
        void* own = Alloc(64, kMemDefault);
        EXPECT_TRUE(group->GetWorkerHeap()->Contains(own));
        FreeMemory(own, kMemDefault);
        GetMemoryManager().ThreadCleanup();
    });
    // A release from another thread is only queued: two entries wait, and the main heap still
    // counts their bytes as allocated.
    EXPECT_EQ(group->GetDeferredFreeCount(), 2u);
    EXPECT_EQ(mainHeap->GetAllocatedBytes(), live);

    void* next = Alloc(16, kMemDefault);  // the main thread's next allocation drains the queue
    EXPECT_EQ(group->GetDeferredFreeCount(), 0u);
    // Draining removes 2 * 256 = 512 bytes and the new block adds 16, so both show up after this
    // single request.
    EXPECT_EQ(mainHeap->GetAllocatedBytes(), live - 512 + 16);
    FreeMemory(next, kMemDefault);

    void* third = Alloc(100, kMemDefault);
    // This thread never sets itself up, and its release is queued all the same.
    RunOnRawThread([&] { FreeMemory(third, kMemDefault); });
    EXPECT_EQ(group->GetDeferredFreeCount(), 1u);
    // The other way to empty the queue, for a main thread that makes no request: frame maintenance
    // drains it as well.
    GetMemoryManager().RunFrameMaintenance(false);
    EXPECT_EQ(group->GetDeferredFreeCount(), 0u);
    EXPECT_EQ(mainHeap->GetAllocatedBytes(), live - 512);
}

// What ZARVO_MALLOC and ZARVO_FREE with a constant label compile to on the
// main thread, called directly (tests are not optimised, so the macros here
// take the manager's entries): it shares the blocks and the counting with the
// manager's way, each releasing what the other handed out, and declines what
// is not its own to serve.
TEST_F(AllocatorMemoryManager, InlineShortWayAndManagerShareBlocksAndCounts)
{
#if defined(ZARVO_SYSTEM_HEAP)
    GTEST_SKIP() << "the system heap has no small-block fronts";
#endif
    MainAndWorkerAllocator* group = GetMemoryManager().GetAllocatorGroup(0);
    ASSERT_NE(group, nullptr);
    DynamicHeapAllocator* heap = group->GetMainHeap();
    // Covers zero, both sides of 16, and 141, the largest size the short way takes; 142 is refused
    // further down.
    constexpr size_t kSizes[] = {0, 1, 8, 15, 16, 17, 100, 128, 141};
    constexpr size_t kCount = sizeof(kSizes) / sizeof(kSizes[0]);
    // The short way only pops and pushes: fill the fronts first. A block held
    // back keeps the pool from going with the last release.
    void* keep = Alloc(16, kMemDefault);
    for (int round = 0; round < 2; ++round)
    {
        // All nine blocks are held together before any is released, so as many free blocks are
        // left behind as the short way later takes at one time.
        void* warm[kCount];
        for (size_t i = 0; i < kCount; ++i)
            warm[i] = Alloc(kSizes[i], kMemDefault);
        for (void* p : warm)
            FreeMemory(p, kMemDefault);
    }
    // Read with the held-back block live and the warm ones released. Free blocks waiting in a
    // front must not count as allocated.
    const size_t bytes = heap->GetAllocatedBytes();
    const size_t blocks = heap->GetNumberOfAllocations();

    void* taken[kCount];
    size_t sum = 0;
    for (size_t i = 0; i < kCount; ++i)
    {
        taken[i] = HeapShortWay::AllocateDefaultAligned(kSizes[i], kMemDefault);
        ASSERT_NE(taken[i], nullptr) << kSizes[i];
        EXPECT_TRUE(IsAligned(taken[i], 16));
        EXPECT_TRUE(heap->Contains(taken[i]));
        // The block remembers the size asked for, even 0, and not the rounded capacity; the byte
        // counts below depend on that.
        EXPECT_EQ(heap->GetBlockSize(taken[i]), kSizes[i]);
        std::memset(taken[i], 0xA5, kSizes[i]);
        sum += kSizes[i];
    }
    EXPECT_EQ(HeapShortWay::AllocateDefaultAligned(142, kMemDefault), nullptr);  // beyond the small classes
    // The nine sizes add up to 426, and the refused request for 142 must have added nothing.
    EXPECT_EQ(heap->GetAllocatedBytes(), bytes + sum);
    EXPECT_EQ(heap->GetNumberOfAllocations(), blocks + kCount);
    // Only a lower bound, since the peak may have been set by something earlier and larger.
    EXPECT_GE(heap->GetPeakAllocatedBytes(), bytes + sum);
    for (size_t i = 0; i < kCount; ++i)
    {
        // Blocks at odd positions go back through the manager and the rest the short way, so a
        // block taken the short way is released by both.
        if (i % 2)
            FreeMemory(taken[i], kMemDefault);
        else
            EXPECT_TRUE(HeapShortWay::Deallocate(taken[i], kMemDefault));
    }
    EXPECT_EQ(heap->GetAllocatedBytes(), bytes);
    EXPECT_EQ(heap->GetNumberOfAllocations(), blocks);

    // What the manager hands out from the front, released the short way.
    void* fromManager = Alloc(100, kMemDefault);
    EXPECT_TRUE(HeapShortWay::Deallocate(fromManager, kMemDefault));
    EXPECT_EQ(heap->GetAllocatedBytes(), bytes);

    // Whatever else a label with a short way releases goes the manager's
    // way: null, medium blocks, and blocks of another heap (released with
    // another label than they were taken with).
    EXPECT_TRUE(HeapShortWay::Deallocate(nullptr, kMemDefault));
    void* medium = Alloc(1000, kMemDefault);
    // True means the block has been released, whichever route was used. The count returning to the
    // baseline shows that it really was.
    EXPECT_TRUE(HeapShortWay::Deallocate(medium, kMemDefault));
    EXPECT_EQ(heap->GetAllocatedBytes(), bytes);
    Allocator* gfx = GetMemoryManager().GetAllocator(kMemTexture);
    const size_t gfxBytes = gfx->GetAllocatedBytes();
    void* texture = Alloc(64, kMemTexture);
    EXPECT_TRUE(HeapShortWay::Deallocate(texture, kMemDefault));
    EXPECT_EQ(gfx->GetAllocatedBytes(), gfxBytes);

    // Declined: labels without a short way, and any other thread.
    EXPECT_EQ(HeapShortWay::AllocateDefaultAligned(32, kMemStaticString), nullptr);
    EXPECT_EQ(HeapShortWay::AllocateDefaultAligned(32, kMemThread), nullptr);
    void* fallback = Alloc(32, kMemStaticString);
    // False means that nothing was done: the block still belongs to the caller, who must release
    // it through the manager, as the next line does.
    EXPECT_FALSE(HeapShortWay::Deallocate(fallback, kMemStaticString));
    FreeMemory(fallback, kMemStaticString);
    void* own = Alloc(32, kMemDefault);
    RunOnRawThread([&] {
        EXPECT_EQ(HeapShortWay::AllocateDefaultAligned(32, kMemDefault), nullptr);
        EXPECT_FALSE(HeapShortWay::Deallocate(own, kMemDefault));
    });
    // Still 32 above the baseline, because the other thread's refused release left the block live
    // and queued nothing.
    EXPECT_EQ(heap->GetAllocatedBytes(), bytes + 32);

    // A release a worker deferred sends the next request the manager's way,
    // which drains it first.
    RunOnRawThread([&] { FreeMemory(own, kMemDefault); });
    EXPECT_EQ(group->GetDeferredFreeCount(), 1u);
    // Refused because of the waiting release, not the size: 32 bytes is within the small classes.
    // Null here means "ask the manager", not "out of memory".
    EXPECT_EQ(HeapShortWay::AllocateDefaultAligned(32, kMemDefault), nullptr);
    void* next = Alloc(32, kMemDefault);
    EXPECT_EQ(group->GetDeferredFreeCount(), 0u);
    // Draining takes off the 32 bytes of the old block and the new one adds 32, so the count is
    // the same as before.
    EXPECT_EQ(heap->GetAllocatedBytes(), bytes + 32);
    FreeMemory(next, kMemDefault);
    FreeMemory(keep, kMemDefault);
}

// Small blocks crossing threads both ways while the main thread keeps taking
// and releasing its own: a worker releases main-heap blocks (queued until the
// main thread drains them) and the main thread releases worker-heap blocks.
// No block may be handed out twice, and both heaps count back to where they were.
static void CheckSmallBlocksCrossingThreads()
{
    MemoryManager& manager = GetMemoryManager();
    MainAndWorkerAllocator* group = manager.GetAllocatorGroup(0);
    ASSERT_NE(group, nullptr);
    // The queue of releases that cross to the main heap lives in the worker
    // heap once a worker has made it: make it before counting.
    void* first = Alloc(16, kMemDefault);
    RunOnRawThread([&] { FreeMemory(first, kMemDefault); });
    // Drains the release just queued, so the baselines below include the queue's own storage but
    // not that 16-byte block.
    manager.RunFrameMaintenance(true);
    const size_t mainBytes = group->GetMainHeap()->GetAllocatedBytes();
    const size_t workerBytes = group->GetWorkerHeap()->GetAllocatedBytes();

    constexpr int kBlocks = 3000;
    // One slot per block and direction, with null meaning "not handed over yet". Each slot is
    // filled once by one side and read by the other, so no lock is needed.
    static std::atomic<unsigned char*> toWorker[kBlocks];
    static std::atomic<unsigned char*> toMain[kBlocks];
    // The arrays are static and keep their pointers between calls. Without this, a second call in
    // the same process would take released blocks for new ones.
    for (int i = 0; i < kBlocks; ++i)
        toWorker[i] = toMain[i] = nullptr;
    // Gives 8 to 127 bytes, all within the small classes: i = 0 gives 8, i = 1 gives 45 and i = 4
    // gives 8 + 148 % 120 = 36.
    auto sizeOf = [](int i) { return static_cast<size_t>(8 + (i * 37) % 120); };
    // Fills the whole block with the low byte of its number, for example 44 for block 300. If a
    // block were handed out twice, the second owner's bytes would normally show up in the first
    // owner's check.
    auto fill = [&](unsigned char* p, int i) { std::memset(p, i & 0xFF, sizeOf(i)); };
    auto intact = [&](const unsigned char* p, int i) {
        for (size_t b = 0; b < sizeOf(i); ++b)
            if (p[b] != (i & 0xFF))
                return false;
        return true;
    };

    // Atomic because both threads count into it. The result is checked once, after the join,
    // instead of from inside the worker.
    std::atomic<int> damaged{0};
    // Blocks of a thread's own, some living across the hand-offs: both
    // threads keep taking and releasing while the other does.
    auto churn = [&](unsigned char* (&scratch)[8], int& count) {
        const int i = count++;
        // Each slot is reused every eighth turn: turn 11 finds the block that turn 3 stored, hence
        // the check against i - 8. In the first eight turns the slot is null, and releasing null
        // does nothing.
        unsigned char*& slot = scratch[i % 8];
        if (slot && !intact(slot, i - 8))
            ++damaged;
        FreeMemory(slot, kMemDefault);
        slot = static_cast<unsigned char*>(Alloc(sizeOf(i), kMemDefault));
        fill(slot, i);
    };
    std::thread worker([&] {
        // Needed so that the worker gets its own temp stack; ThreadCleanup at the end of this
        // thread is its counterpart.
        GetMemoryManager().ThreadInitialize();
        unsigned char* scratch[8] = {};
        int churned = 0;
        for (int i = 0; i < kBlocks; ++i)
        {
            unsigned char* p;
            // Instead of idling, the worker keeps allocating and releasing while it waits. The
            // acquire load pairs with the main thread's release store, so the fill is visible
            // before the bytes are checked.
            while (!(p = toWorker[i].load(std::memory_order_acquire)))
                churn(scratch, churned);
            if (!intact(p, i))
                ++damaged;
            // The block came from the main heap, so this release is queued for the main thread.
            FreeMemory(p, kMemDefault);
            unsigned char* own = static_cast<unsigned char*>(Alloc(sizeOf(i), kMemDefault));
            fill(own, i);
            // Stored only after the fill; the release order publishes those bytes along with the
            // pointer.
            toMain[i].store(own, std::memory_order_release);
        }
        for (unsigned char* slot : scratch)
            FreeMemory(slot, kMemDefault);
        GetMemoryManager().ThreadCleanup();
    });

    // Index of the next slot to collect. It is kept outside the lambda so that each call goes on
    // where the previous one stopped, in slot order.
    int taken = 0;
    auto takeFromWorker = [&](bool wait) {
        while (taken < kBlocks)
        {
            unsigned char* p = toMain[taken].load(std::memory_order_acquire);
            if (!p)
            {
                // Without waiting, the first empty slot ends the call and the main loop goes on;
                // with waiting, the thread yields and looks again until all 3000 blocks have been
                // collected.
                if (!wait)
                    return;
                std::this_thread::yield();
                continue;
            }
            if (!intact(p, taken))
                ++damaged;
            // The opposite crossing: a block from the worker's heap released on the main thread.
            FreeMemory(p, kMemDefault);
            ++taken;
        }
    };
    unsigned char* scratch[8] = {};
    int churned = 0;
    for (int i = 0; i < kBlocks; ++i)
    {
        unsigned char* p = static_cast<unsigned char*>(Alloc(sizeOf(i), kMemDefault));
        fill(p, i);
        toWorker[i].store(p, std::memory_order_release);
        // Eight turns replace every scratch slot once per handed-over block, and these allocations
        // give the main thread its chance to drain the worker's releases meanwhile.
        for (int round = 0; round < 8; ++round)
            churn(scratch, churned);
        takeFromWorker(false);
    }
    // Collects what is left, so that no worker block is still live when the heaps are compared
    // with their baselines.
    takeFromWorker(true);
    // The final counts are stable only once the worker has released its scratch blocks and ended.
    worker.join();
    for (unsigned char* slot : scratch)
        FreeMemory(slot, kMemDefault);

    EXPECT_EQ(damaged.load(), 0);
    // Releases queued after the main thread's last allocation are still waiting; without this
    // drain the main heap would count them as live.
    manager.RunFrameMaintenance(true);
    EXPECT_EQ(group->GetDeferredFreeCount(), 0u);
    EXPECT_EQ(group->GetMainHeap()->GetAllocatedBytes(), mainBytes);
    EXPECT_EQ(group->GetWorkerHeap()->GetAllocatedBytes(), workerBytes);
}

TEST_F(AllocatorMemoryManager, SmallBlocksCrossThreadsBothWays)
{
    CheckSmallBlocksCrossingThreads();
}

// The same under ThreadSanitizer, whose run takes the suites named Threaded.
class ThreadedMemoryManager : public AllocatorMemoryManager
{
};

TEST_F(ThreadedMemoryManager, SmallBlocksCrossThreadsBothWays)
{
    CheckSmallBlocksCrossingThreads();
}

TEST_F(AllocatorMemoryManager, WorkerThreadsGetTheirOwnTempStack)
{
    std::thread worker([] {
        MemoryManager& manager = GetMemoryManager();
        manager.ThreadInitialize();
        StackAllocator* stack = manager.GetTempAllocator()->GetThreadAllocator();
        ASSERT_NE(stack, nullptr);
        // A worker starts with the default stack size, which has its own constant apart from the
        // main thread's.
        EXPECT_EQ(stack->GetStackBlockSize(), MemoryManager::kDefaultTempBlockSize);
        void* p = Alloc(100, kMemTempAlloc);
        EXPECT_TRUE(stack->InBlock(p));
        FreeMemory(p, kMemTempAlloc);
        manager.SetTempAllocatorSize(256 * 1024);
        // The stack is fetched again after the size change instead of reusing the earlier pointer,
        // so the check holds even if the change replaced it.
        EXPECT_EQ(manager.GetTempAllocator()->GetThreadAllocator()->GetStackBlockSize(), 256u * 1024u);
        manager.ThreadCleanup();
        EXPECT_EQ(manager.GetTempAllocator()->GetThreadAllocator(), nullptr);
        // Without its stack the inline paths decline and the manager serves the thread.
        EXPECT_EQ(t_ThreadTempFastStack->AllocateFast(100, 16), nullptr);
        // Cleanup takes away the thread's stack, not its ability to allocate: a temp request is
        // still served.
        void* q = Alloc(100, kMemTempAlloc);
        ASSERT_NE(q, nullptr);
        // False for a block that did not come from the fast stack, and for null. The caller then
        // still owns the block and releases it through the manager.
        EXPECT_FALSE(t_ThreadTempFastStack->DeallocateTopFast(q));
        EXPECT_FALSE(t_ThreadTempFastStack->DeallocateTopFast(nullptr));
        FreeMemory(q, kMemTempAlloc);
    });
    worker.join();
    // The main thread's stack is untouched.
    EXPECT_EQ(GetMemoryManager().GetTempAllocator()->GetThreadAllocator()->GetStackBlockSize(),
              MemoryManager::kMainThreadTempBlockSize);
}

TEST_F(AllocatorMemoryManager, ASecondTempAllocatorLogsItsErrorButIsBuilt)
{
    // The error is only logged; construction carries on, and the object must keep the name it was
    // given.
    ThreadLocalTempAllocator second("second");
    EXPECT_TRUE(LogContains("Only one instance of the TLS allocator is allowed because of TLS implementation"));
    EXPECT_STREQ(second.GetName(), "second");
}

TEST_F(AllocatorMemoryManager, LabelledNewAndDeleteRunConstructorsAndDestructors)
{
    // Static because a member function of a local class cannot use the enclosing function's
    // automatic variables.
    static int destroyed = 0;
    struct Tracked
    {
        explicit Tracked(int v)
            : value(v)
        {
        }
        ~Tracked() { ++destroyed; }
        int value;
    };
    // Holds 8 bytes, but its alignment rounds sizeof up to 64.
    struct alignas(64) Aligned
    {
        char bytes[8];
    };
    // The macro takes type and label, and constructor arguments follow in a second pair of
    // parentheses; a type without arguments leaves them out, as further down.
    Tracked* t = ZARVO_NEW(Tracked, kMemManager)(42);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value, 42);
    EXPECT_TRUE(GetMemoryManager().GetAllocator(kMemManager)->Contains(t));
    ZARVO_DELETE(t, kMemManager);
    EXPECT_EQ(destroyed, 1);

    Aligned* a = ZARVO_NEW(Aligned, kMemTexture);
    // No alignment is passed at the call, so it has to be derived from the type.
    EXPECT_TRUE(IsAligned(a, 64));
    ZARVO_DELETE(a, kMemTexture);
    // Deleting null must not run the destructor, so the count stays at 1.
    ZARVO_DELETE(static_cast<Tracked*>(nullptr), kMemDefault);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(AllocatorMemoryManager, ExternalAllocationsAreCountedOnceAndDuplicatesReported)
{
    // Ordinary static storage that no heap handed out: registration only keeps a record of an
    // address and a size and allocates nothing for the caller.
    static char buffers[2][100];
    const size_t before = GetRegisteredExternalAllocationBytes();
    RegisterExternalAllocation(buffers[0], 100, nullptr, "first.cpp", 1);
    RegisterExternalAllocation(buffers[1], 50, buffers[0], "first.cpp", 2);
    EXPECT_EQ(GetRegisteredExternalAllocationBytes(), before + 150);
    EXPECT_FALSE(LogContains("already registered"));

    RegisterExternalAllocation(buffers[0], 30, nullptr, "second.cpp", 9);
    // The report names the place and size of the first registration as well as the new one, so
    // both callers can be found.
    EXPECT_TRUE(LogContains("already registered @ first.cpp:l1 size 100; now calling from second.cpp:l9 size 30?"));
    // The duplicate is reported and still counted: 100 + 50 + 30 = 180.
    EXPECT_EQ(GetRegisteredExternalAllocationBytes(), before + 180);

    UnregisterExternalAllocation(buffers[0]);  // takes off the first record's size
    UnregisterExternalAllocation(buffers[1]);
    UnregisterExternalAllocation(nullptr);
    // 180 - 100 - 50 leaves 30: the duplicate's bytes stay in the total, and unregistering null
    // changes nothing.
    EXPECT_EQ(GetRegisteredExternalAllocationBytes(), before + 30);
}

// Shutdown tears the heaps down under everything still running in this process,
// so it is checked in a child process that ends right after.
TEST(AllocatorMemoryManagerShutdown, AfterShutdownTheFallbackServesAgain)
{
    // On a worker, ThreadCleanup only takes away that thread's stack, but here it runs on the
    // thread that set the manager up and ends the manager as a whole. The child leaves through
    // _exit, which skips static destructors and exit handlers, so none of them run over the heaps
    // that were torn down.
    EXPECT_EXIT(
        {
            MemoryManager& manager = GetMemoryManager();
            manager.ThreadInitialize();
            CHILD_CHECK(manager.AreAllocatorsInUse());
            void* before = Alloc(64, kMemDefault);
            FreeMemory(before, kMemDefault);
            manager.RunFrameMaintenance(true);
            manager.ThreadCleanup();
            CHILD_CHECK(!manager.AreAllocatorsInUse());
            CHILD_CHECK(manager.GetTempAllocator() == nullptr);
            CHILD_CHECK(manager.GetAllocatorGroupCount() == 0);
            CHILD_CHECK(manager.GetTotalAllocatedMemory() == 0);
            for (MemoryLabel label : {kMemDefault, kMemTempAlloc, kMemTexture})
            {
                // Read anew for each label. All three labels, the temp one included, must now add
                // exactly 64 bytes to the fallback and give them back on release.
                const size_t fallbackBytes = manager.GetFallbackAllocator()->GetAllocatedBytes();
                void* p = Alloc(64, label);
                CHILD_CHECK(p != nullptr);
                CHILD_CHECK(manager.GetFallbackAllocator()->Contains(p));
                CHILD_CHECK(manager.GetFallbackAllocator()->GetAllocatedBytes() == fallbackBytes + 64);
                FreeMemory(p, label);
                CHILD_CHECK(manager.GetFallbackAllocator()->GetAllocatedBytes() == fallbackBytes);
            }
            // Set-up runs only once per process.
            manager.ThreadInitialize();
            CHILD_CHECK(!manager.AreAllocatorsInUse());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Statics destroyed after the shutdown (a queue's destructor walking its
// blocks) still read what they hold: a heap with live blocks keeps its pools.
TEST(AllocatorMemoryManagerShutdown, BlocksStillLiveAtShutdownStayReadable)
{
    // Uses a 48-byte block and a 4000-byte block under two labels, so that small and larger blocks
    // are both covered. They are filled before the shutdown and compared byte by byte afterwards;
    // released or reused pools would show up as a crash or a wrong byte.
    EXPECT_EXIT(
        {
            MemoryManager& manager = GetMemoryManager();
            manager.ThreadInitialize();
            unsigned char* small = static_cast<unsigned char*>(Alloc(48, kMemDefault));
            unsigned char* large = static_cast<unsigned char*>(Alloc(4000, kMemNewDelete));
            CHILD_CHECK(small && large);
            memset(small, 0x5a, 48);
            memset(large, 0xa5, 4000);
            manager.ThreadCleanup();
            for (size_t i = 0; i < 48; ++i)
                CHILD_CHECK(small[i] == 0x5a);
            for (size_t i = 0; i < 4000; ++i)
                CHILD_CHECK(large[i] == 0xa5);
            // Released after the shutdown: left alone, without a fault.
            FreeMemory(small, kMemDefault);
            FreeMemory(large, kMemNewDelete);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
