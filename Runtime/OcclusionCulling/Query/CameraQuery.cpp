/*
 * Runs one camera query from argument checks to error code. The query's arena becomes the call's
 * scratch, the view record is built in it, and the result writer is opened over the caller's lists
 * and depth buffer. Either the ray cast or the portal traversal then fills the writer. Errors
 * gather in the scope, which keeps the first one, and the writer has to be closed before that code
 * is read because closing can add an error.
 */
#include "Runtime/OcclusionCulling/Query/CameraQuery.h"

#include "Runtime/OcclusionCulling/Query/DebugDrawing.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ResultWriter.h"
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Traversal/PortalTraversal.h"
#include "Runtime/OcclusionCulling/Traversal/RayCast.h"
#include "Runtime/OcclusionCulling/Traversal/TraversalContext.h"

using namespace occlusion;

int QueryCameraVisibility(void* rawQuery, int flags, void* rawResult, const void* rawCamera, float expansion,
                          float lodScale, const LevelOfDetailParameters* parameters, int job, int jobCount)
{
    if (rawQuery == nullptr)
        return kQueryNoData;
    VisibilityQuery* query = AlignRecord<VisibilityQuery>(rawQuery, kRecordAlignment);
    ScopedQueryAccess access(query, flags);
    QueryAccessScope& scope = access.scope;
    if (query->data == nullptr)
        return kQueryNoData;
    if (jobCount < 1 || jobCount > kMaxQueryJobs || job < 0 || job >= jobCount || rawCamera == nullptr ||
        rawResult == nullptr)
        return kQueryInvalidArgument;
    const VisibilityCamera& camera = *AlignRecord<const VisibilityCamera>(const_cast<void*>(rawCamera), kRecordAlignment);
    // Written as a negated range so that a NaN expansion is refused too: both comparisons are
    // false for it.
    if (!CameraIsUsable(camera) || !(expansion >= 0.0f && expansion < kFloatMax))
        return kQueryInvalidArgument;
    VisibilityResult* result = AlignRecord<VisibilityResult>(rawResult, kRecordAlignment);

    ViewRecord* view = static_cast<ViewRecord*>(ScopeAllocate(scope, sizeof(ViewRecord)));
    if (view == nullptr)
        return kQueryOutOfMemory;
    BuildViewRecord(*view, camera, expansion, job, jobCount);
    if (flags & kQueryDrawViewVolume)
        DrawDebugViewVolume(scope, *view);

    // The shared buffer's header covers the whole grid, whichever job writes it.
    const bool writeHeader = job == 0;
    // A view built for job 3 of 8 describes only that job's share of the grid. The header
    // therefore gets a second record built as job 0 of 1; with a single job the two would be
    // equal, so the first is reused.
    ViewRecord* header = view;
    if (writeHeader && jobCount > 1 && result->output)
    {
        header = static_cast<ViewRecord*>(ScopeAllocate(scope, sizeof(ViewRecord)));
        if (header == nullptr)
            return kQueryOutOfMemory;
        BuildViewRecord(*header, camera, expansion, 0, 1);
    }
    ResultWriter writer;
    const int opened = OpenResultWriter(writer, scope, result, *header, writeHeader);
    if (opened != kQueryOK)
    {
        // A failed open may already have taken bit arrays from the scratch, so it is closed like a
        // successful one.
        CloseResultWriter(writer, scope);
        return opened;
    }

    int error = kQueryOK;
    if (flags & kQueryRayCast)
        error = RunRayCast(scope, writer, *view, parameters);
    else
    {
        TraversalContext* context = CreateTraversalContext(scope, *view, lodScale, parameters);
        if (context == nullptr)
            error = kQueryOutOfMemory;
        else
        {
            error = RunPortalTraversal(*context, writer, (flags & kQueryNearRectangleStart) != 0);
            // The context was allocated after the writer's arrays, so it goes back first: the
            // arena releases in reverse order.
            ReleaseTraversalContext(*context);
        }
    }
    // Recorded before the writer closes, so that a traversal error takes precedence over a list
    // that overflowed.
    RecordQueryError(scope, error);
    if (error != kQueryOK && writeHeader && writer.output)
    {
        // Whatever the buffer holds is no answer: its box tests hide nothing.
        writer.output->valid = 0;
        writer.output->depth = nullptr;
    }
    CloseResultWriter(writer, scope);
    if (scope.error == kQueryOK && query->sink && (flags & kQueryDrawDepth) && writer.output && writeHeader)
        DrawDebugDepthBuffer(scope, *writer.output);
    return scope.error;
}
