// The query record, its arena, the access scope every entry point opens
// (scratch, floating-point masks, statistics) and the shared debug drawings.

#include "Runtime/OcclusionCulling/Query/DebugDrawing.h"
#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tests/OcclusionCulling/TestSupport/BlockWriter.h"
#include "Tests/OcclusionCulling/TestSupport/RecordingSink.h"
#include "Tests/OcclusionCulling/TestSupport/Views.h"

#include <gtest/gtest.h>

#include <memory>
#include <xmmintrin.h>

using namespace occlusion;
using namespace occltest;

namespace
{
// Places a query in a buffer shifted by 3 bytes, so every test also runs through the alignment of
// the caller's memory. The query lives inside that buffer and needs no release of its own.
// TearDown only restores the control register, which some tests change.
class QueryAccess : public ::testing::Test
{
protected:
    void SetUp() override { query = CreateVisibilityQuery(memory.get() + 3, nullptr); }
    void TearDown() override { _mm_setcsr(m_SavedCsr); }

    // The 3 extra bytes make up for the shift, so the query still gets its full
    // kVisibilityQueryBytes.
    std::unique_ptr<unsigned char[]> memory{new unsigned char[kVisibilityQueryBytes + 3]};
    VisibilityQuery* query = nullptr;
    RecordingSink sink;

private:
    std::uint32_t m_SavedCsr = _mm_getcsr();
};

// An entry point that returns early and one that runs to the end.
int EarlyReturn(VisibilityQuery* query, unsigned char** scratch)
{
    // The scope's destructor puts back the masks and the arena on either return path. The scratch
    // pointer handed out is therefore good for a null check only once the function has returned.
    ScopedQueryAccess access(query, 0);
    *scratch = static_cast<unsigned char*>(ScopeAllocate(access.scope, 1000));
    // The fixture's query has no data, so this is the path the test takes.
    if (query->data == nullptr)
        return 6;
    return 0;
}
} // namespace

TEST_F(QueryAccess, QueryAndArenaSitInTheCallersBuffer)
{
    const unsigned char* raw = memory.get() + 3;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(query) % kRecordAlignment, 0u);
    // Rounding up to the boundary skips fewer than kRecordAlignment bytes.
    EXPECT_LT(reinterpret_cast<unsigned char*>(query) - raw, std::ptrdiff_t(kRecordAlignment));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(query->arena.begin) % 16, 0u);
    EXPECT_GE(query->arena.begin, reinterpret_cast<unsigned char*>(query + 1));
    // The end is the caller's end and is not rounded down, so the arena's size need not be a
    // multiple of 16.
    EXPECT_EQ(query->arena.end, raw + kVisibilityQueryBytes);
    EXPECT_EQ(query->arenaBytes, std::size_t(query->arena.end - query->arena.begin));
    EXPECT_EQ(query->data, nullptr);
    EXPECT_EQ(query->gates, nullptr);
    EXPECT_EQ(query->sink, nullptr);

    GateStates gates = {};
    // The setters take the caller's raw pointer, not the aligned record, and must find the same
    // record that creation returned.
    SetQueryGateStates(memory.get() + 3, &gates);
    SetQueryDiagnosticsSink(memory.get() + 3, &sink);
    EXPECT_EQ(query->gates, &gates);
    EXPECT_EQ(query->sink, &sink);
}

TEST_F(QueryAccess, ArenaHandsOutSixteenByteSteps)
{
    QueryArena& arena = query->arena;
    unsigned char* start = arena.current;
    // Sizes round up to 16: 1 byte takes 16, 0 bytes take nothing and 17 bytes take 32, which puts
    // the position at 16 + 32 = 48.
    EXPECT_EQ(QueryArenaAllocate(arena, 1), start);
    EXPECT_EQ(arena.current, start + 16);
    EXPECT_EQ(QueryArenaAllocate(arena, 0), start + 16);
    EXPECT_EQ(arena.current, start + 16);
    EXPECT_EQ(QueryArenaAllocate(arena, 17), start + 16);
    EXPECT_EQ(arena.current, start + 48);
    const std::size_t left = QueryArenaRemaining(arena);
    EXPECT_EQ(QueryArenaAllocate(arena, left + 1), nullptr);
    // Rounding this size up first would wrap round to 0 and look like a request that fits. It has
    // to be refused, with the position unchanged.
    EXPECT_EQ(QueryArenaAllocate(arena, ~std::size_t(0)), nullptr);
    EXPECT_EQ(arena.current, start + 48);
    // The buffer's end need not be on a boundary: the last block stops short of it.
    EXPECT_NE(QueryArenaAllocate(arena, left & ~std::size_t(15)), nullptr);
    // The request was the remaining size rounded down to 16, so only the remainder of that
    // division is left.
    EXPECT_LT(QueryArenaRemaining(arena), 16u);
    QueryArenaRelease(arena, start);
}

TEST_F(QueryAccess, ScopeRestoresTheMasksAndGivesItsScratchBack)
{
    // Some masks cleared, rounding towards zero and flush-to-zero set: only the masks may change.
    const std::uint32_t before = (_mm_getcsr() & ~kExceptionMasks) | 0x0280u | 0x6000u | 0x8000u;
    // 0x0280 sets two of the six masks again, invalid operation and division by zero. The scope
    // thus meets a mixed state and cannot pass by restoring a default.
    _mm_setcsr(before);
    unsigned char* const start = query->arena.current;
    {
        ScopedQueryAccess access(query, 0);
        EXPECT_EQ(_mm_getcsr() & kExceptionMasks, kExceptionMasks);
        EXPECT_EQ(_mm_getcsr() & ~kExceptionMasks, before & ~kExceptionMasks);
        EXPECT_EQ(access.scope.scratch.begin, start);
        EXPECT_EQ(access.scope.scratchBytes % 16, 0u);
        EXPECT_LE(access.scope.scratch.end + 16, query->arena.end);
        // The arena's position moves past the scratch, so arena allocations made while the scope
        // is open cannot overlap it.
        EXPECT_EQ(query->arena.current, access.scope.scratch.end);
        ASSERT_NE(access.scope.statistics, nullptr);
        EXPECT_EQ(access.scope.statistics->header[0], 11u);
        // -1 means never counted, which keeps such a counter apart from one that counted 0.
        for (int counter : access.scope.statistics->counters)
            EXPECT_EQ(counter, -1);
        // Using some of the scratch makes the check after the block meaningful: the position must
        // return to start even so.
        ASSERT_NE(ScopeAllocate(access.scope, 4096), nullptr);
    }
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_EQ(query->arena.current, start);

    unsigned char* scratch = nullptr;
    EXPECT_EQ(EarlyReturn(query, &scratch), 6);
    EXPECT_NE(scratch, nullptr);
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_EQ(query->arena.current, start);
}

TEST_F(QueryAccess, NamedCountersThatCountedAreReportedInOrder)
{
    SetQueryDiagnosticsSink(memory.get() + 3, &sink);
    {
        ScopedQueryAccess access(query, kQueryReportStatistics);
        // Counted first but reported last: the report has a fixed order of its own, whatever the
        // order of the calls.
        CountStatistic(access.scope, kStatisticCellRevisits);
        // The first count has to replace the -1 and not add to it: 4 and then 1 give the expected
        // 5, not 4.
        CountStatistic(access.scope, kStatisticCellsProcessed, 4);
        CountStatistic(access.scope, kStatisticExtPortalsProcessed, 2);
        CountStatistic(access.scope, kStatisticCellsProcessed);
        CountStatistic(access.scope, kStatisticTilesVisited);
        CountStatistic(access.scope, kStatisticObjectsTested, 9);  // never reported
    }
    // PORTALS_PROCESSED never counted: its counter is still -1.
    const std::vector<std::pair<std::string, int>> expected = {
        {"TILES_VISITED", 1}, {"EXT_PORTALS_PROCESSED", 2}, {"CELLS_PROCESSED", 5}, {"CELL_REVISITS", 1}};
    // Checked after the block because the report is made when the scope closes.
    EXPECT_EQ(sink.statistics, expected);

    sink.statistics.clear();
    {
        // The sink is still set here, so the flag alone decides.
        ScopedQueryAccess access(query, 0);
        CountStatistic(access.scope, kStatisticTilesVisited);
    }
    EXPECT_TRUE(sink.statistics.empty()) << "without the flag";
    SetQueryDiagnosticsSink(memory.get() + 3, nullptr);
    {
        ScopedQueryAccess access(query, kQueryReportStatistics);
        CountStatistic(access.scope, kStatisticTilesVisited);
        const float colour[4] = {1, 1, 1, 1};
        DrawDebugSphere(access.scope, {0, 0, 0}, 1.0f, colour);
        DrawDebugBox(access.scope, {0, 0, 0}, {1, 1, 1}, colour, true);
    }
    EXPECT_TRUE(sink.statistics.empty());
    EXPECT_TRUE(sink.lines.empty()) << "without a sink nothing is drawn";
}

TEST_F(QueryAccess, StatisticsNeedRoomInTheScratch)
{
    // Leaves at most 32 bytes, as the request is rounded up to 16. With 1000 bytes remaining, 968
    // becomes 976 and 24 are left, too few for the statistics.
    QueryArenaAllocate(query->arena, QueryArenaRemaining(query->arena) - 32);
    ScopedQueryAccess access(query, kQueryReportStatistics);
    EXPECT_EQ(access.scope.statistics, nullptr);
    CountStatistic(access.scope, kStatisticTilesVisited);  // counts nothing, and does not fault
}

TEST_F(QueryAccess, DebugDrawings)
{
    SetQueryDiagnosticsSink(memory.get() + 3, &sink);
    ScopedQueryAccess access(query, 0);
    const float colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};

    DrawDebugSphere(access.scope, {1, 2, 3}, 2.0f, colour);
    EXPECT_EQ(sink.lines.size(), 32u * 16u * 4u);
    // Every line must start on the sphere's surface, 2 from its centre.
    for (const RecordingSink::Line& line : sink.lines)
        EXPECT_NEAR(Length(Vec3{line.start[0], line.start[1], line.start[2]} - Vec3{1, 2, 3}), 2.0f, 1e-4f);

    sink.Clear();
    DrawDebugBox(access.scope, {0, 0, 0}, {1, 2, 3}, colour, false);
    EXPECT_EQ(sink.boxes.size(), 1u);
    EXPECT_TRUE(sink.lines.empty());
    sink.Clear();
    // With the last argument set the box is drawn as lines instead of one box call: 6 x 26 = 156.
    DrawDebugBox(access.scope, {0, 0, 0}, {1, 2, 3}, colour, true);
    // Per face: four outline lines and eleven hatch lines each way.
    EXPECT_EQ(sink.lines.size(), 6u * (4u + 2u * 11u));
    EXPECT_TRUE(sink.boxes.empty());

    sink.Clear();
    ViewRecord view = ViewOf(PerspectiveClip(60.0f, 1.0f, 1.0f, 10.0f));
    DrawDebugViewVolume(access.scope, view);
    EXPECT_EQ(sink.lines.size(), 12u);
    for (const RecordingSink::Line& line : sink.lines)
        EXPECT_EQ(line.colour[2], 0.0f) << "yellow";
    sink.Clear();
    // Without a valid far plane there are no far corners to join, which leaves the near
    // rectangle's 4 lines.
    view.farValid = 0;
    DrawDebugViewVolume(access.scope, view);
    EXPECT_EQ(sink.lines.size(), 4u);

    // A flat depth buffer: runs of 16 over the 64 row pairs, closed by one quad per border pixel.
    sink.Clear();
    std::unique_ptr<unsigned char[]> bufferMemory(new unsigned char[kOcclusionBufferBytes]);
    OcclusionBuffer* buffer = CreateOcclusionBuffer(bufferMemory.get());
    buffer->view = view;
    // No query has filled this buffer, so its depth pointer is aimed at its own array by hand.
    buffer->depth = buffer->depthArray;
    for (float& d : buffer->depthArray)
        d = 0.5f;
    DrawDebugDepthBuffer(access.scope, *buffer);
    // 128 / 16 = 8 runs in each of 64 row pairs make 512, and four borders of 128 pixels make
    // another 512. Equal depths everywhere are what allow the full runs.
    EXPECT_EQ(sink.quads.size(), 64u * 8u + 4u * 128u);
}
