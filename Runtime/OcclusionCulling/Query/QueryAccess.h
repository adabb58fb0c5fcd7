#pragma once
// The scope every query entry point opens first and closes last: all that is
// left of the query's arena becomes the call's scratch, the floating-point
// exceptions are masked (so nothing traps inside a query), and the call's
// statistics counters live in its first 64 bytes.
//
//   ScopedQueryAccess access(query, flags);     // EndQueryAccess on every return
//   void* block = ScopeAllocate(access.scope, 256);
//   CountStatistic(access.scope, kStatisticCellsProcessed);

#include "Runtime/OcclusionCulling/Query/QueryArena.h"

#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>

struct VisibilityQuery;

namespace occlusion
{
constexpr int kStatisticCounters = 11;
enum Statistic
{
    kStatisticTilesVisited = 0,
    kStatisticPortalsProcessed = 1,
    kStatisticExtPortalsProcessed = 2,
    kStatisticCellsProcessed = 3,
    kStatisticNeighbourSwitches = 4,
    kStatisticSwitchRefusals = 5,
    kStatisticCellRevisits = 6,
    kStatisticObjectsTested = 7,
    kStatisticObjectsVisible = 8,
    kStatisticObjectsOutsideFrustum = 9,
    kStatisticObjectsOutOfRange = 10,
};
// Query flag: report the named counters at the end of the call.
constexpr int kQueryReportStatistics = 0x400;

// A 16-byte header whose first word is the counter count, then the counters;
// a counter holds -1 until something is counted in it.
struct StatisticsBlock
{
    std::uint32_t header[4];
    std::int32_t counters[kStatisticCounters];
    std::uint32_t padding;
};
static_assert(sizeof(StatisticsBlock) == 64, "the statistics take 64 bytes of scratch");

struct QueryAccessScope
{
    VisibilityQuery* query;
    QueryArena* arena;
    QueryArena scratch;
    std::size_t scratchBytes;
    int flags;
    void* savedPoolLink;
    std::uint32_t savedExceptionMasks;
    StatisticsBlock* statistics;  // null when it did not fit: nothing is counted
    int error;                    // the call's error code, 0 while none
};

// Query error codes.
enum QueryError
{
    kQueryOK = 0,
    kQueryOutOfMemory = 2,   // the arena, a pool or a stack ran out, or an output list was too small
    kQueryInvalidArgument = 3,
    kQueryOutsideVolume = 5,
    kQueryNoData = 6,
    kQueryMissingTile = 7,
};
// Keeps the first error of a call.
inline void RecordQueryError(QueryAccessScope& scope, int error)
{
    if (scope.error == kQueryOK)
        scope.error = error;
}

// The exception-mask bits of the SSE control register.
constexpr std::uint32_t kExceptionMasks = 0x1F80;

// Sets every exception-mask bit of this thread's control register and returns
// the mask bits it held; RestoreExceptionMasks puts those back, leaving the
// register's other bits as they are by then.
// Inline: the box tests call them once per box. Writing the register stalls
// the pipeline and threads nearly always run with every exception masked, so
// it is written only when that is not so (and restored only then).
inline std::uint32_t MaskFloatingPointExceptions()
{
    const std::uint32_t csr = _mm_getcsr();
    if ((csr & kExceptionMasks) != kExceptionMasks)
        _mm_setcsr(csr | kExceptionMasks);
    return csr & kExceptionMasks;
}
inline void RestoreExceptionMasks(std::uint32_t saved)
{
    if (saved != kExceptionMasks)
        _mm_setcsr((_mm_getcsr() & ~kExceptionMasks) | saved);
}

// The same for a call that opens no query scope (the depth buffer's box test).
class ScopedExceptionMasks
{
public:
    ScopedExceptionMasks() : m_Saved(MaskFloatingPointExceptions()) {}
    ~ScopedExceptionMasks() { RestoreExceptionMasks(m_Saved); }
    ScopedExceptionMasks(const ScopedExceptionMasks&) = delete;
    ScopedExceptionMasks& operator=(const ScopedExceptionMasks&) = delete;

private:
    std::uint32_t m_Saved;
};

void BeginQueryAccess(QueryAccessScope& scope, VisibilityQuery* query, int flags);
void EndQueryAccess(QueryAccessScope& scope);

inline void* ScopeAllocate(QueryAccessScope& scope, std::size_t bytes)
{
    return QueryArenaAllocate(scope.scratch, bytes);
}
// A counter at -1 becomes amount; others grow by it.
void CountStatistic(QueryAccessScope& scope, int counter, int amount = 1);

// Begins on construction and ends on every way out of the entry point.
class ScopedQueryAccess
{
public:
    ScopedQueryAccess(VisibilityQuery* query, int flags) { BeginQueryAccess(scope, query, flags); }
    ~ScopedQueryAccess() { EndQueryAccess(scope); }
    ScopedQueryAccess(const ScopedQueryAccess&) = delete;
    ScopedQueryAccess& operator=(const ScopedQueryAccess&) = delete;

    QueryAccessScope scope;
};
} // namespace occlusion
