/*
 * Opens and closes the scope that a query call works in. Opening moves the arena's free memory
 * into a scratch arena, masks floating-point exceptions and takes the counters as the first
 * scratch block; closing reports the counters and undoes these steps. Begin and End must be paired
 * on the same thread, because the exception masks belong to the thread.
 */
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"

#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"

#include <xmmintrin.h>

namespace occlusion
{
namespace
{
struct NamedCounter
{
    int counter;
    const char* name;
};
const NamedCounter kReportedCounters[] = {
    {kStatisticTilesVisited, "TILES_VISITED"},
    {kStatisticPortalsProcessed, "PORTALS_PROCESSED"},
    {kStatisticExtPortalsProcessed, "EXT_PORTALS_PROCESSED"},
    {kStatisticCellsProcessed, "CELLS_PROCESSED"},
    {kStatisticCellRevisits, "CELL_REVISITS"},
};
} // namespace

void BeginQueryAccess(QueryAccessScope& scope, VisibilityQuery* query, int flags)
{
    scope.query = query;
    scope.arena = &query->arena;
    const std::size_t left = QueryArenaRemaining(query->arena);
    // Holds back 16 bytes and rounds down to a multiple of 16: 1000 bytes left give 976 of
    // scratch. With fewer than 16 left the scratch is empty, and allocations from it fail.
    scope.scratchBytes = left >= 16 ? (left - 16) & ~std::size_t(15) : 0;
    InitQueryArena(scope.scratch, query->arena.current, query->arena.current + scope.scratchBytes);
    query->arena.current += scope.scratchBytes;

    scope.flags = flags;
    scope.error = kQueryOK;
    scope.savedPoolLink = nullptr;

    scope.savedExceptionMasks = MaskFloatingPointExceptions();

    scope.statistics = static_cast<StatisticsBlock*>(ScopeAllocate(scope, sizeof(StatisticsBlock)));
    if (scope.statistics)
    {
        scope.statistics->header[0] = kStatisticCounters;
        scope.statistics->header[1] = scope.statistics->header[2] = scope.statistics->header[3] = 0;
        for (std::int32_t& counter : scope.statistics->counters)
            counter = -1;
        scope.statistics->padding = 0;
    }
}

void EndQueryAccess(QueryAccessScope& scope)
{
    DiagnosticsSink* sink = scope.query->sink;
    if (sink && (scope.flags & kQueryReportStatistics) && scope.statistics)
        for (const NamedCounter& named : kReportedCounters)
            if (scope.statistics->counters[named.counter] >= 0)
                sink->ReportStatistic(named.name, scope.statistics->counters[named.counter]);
    if (scope.statistics)
        QueryArenaRelease(scope.scratch, scope.statistics);
    scope.statistics = nullptr;

    RestoreExceptionMasks(scope.savedExceptionMasks);

    scope.query->poolLink = scope.savedPoolLink;
    // The scratch began at the arena's old position, so this one step gives back everything the
    // call allocated.
    QueryArenaRelease(*scope.arena, scope.scratch.begin);
}

void CountStatistic(QueryAccessScope& scope, int counter, int amount)
{
    if (scope.statistics == nullptr || counter < 0 || counter >= kStatisticCounters)
        return;
    std::int32_t& value = scope.statistics->counters[counter];
    value = value < 0 ? amount : value + amount;
}
} // namespace occlusion
