/*
 * Collects what a query finds into the caller's index lists and depth buffer. Opening takes one
 * bit per object and per cluster from the scratch, empties the lists and, for the job that writes
 * the header, marks the depth buffer as valid. Reports made during the traversal append to the
 * lists, and closing gives the bits back and turns an overflowed list into an error.
 */
#include "Runtime/OcclusionCulling/Query/ResultWriter.h"

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <cstring>

namespace occlusion
{
namespace
{
std::uint32_t* TakeBits(QueryAccessScope& scope, int count, int fill)
{
    // Rounded up to whole words, plus one spare: 33 items take 2 words and 12 bytes in all. The
    // spare word also means that a count of 0 still asks for memory.
    const std::size_t words = (std::size_t(count) + 31) / 32;
    std::uint32_t* bits = static_cast<std::uint32_t*>(ScopeAllocate(scope, words * 4 + 4));
    if (bits)
        std::memset(bits, fill, words * 4 + 4);
    return bits;
}
} // namespace

int OpenResultWriter(ResultWriter& writer, QueryAccessScope& scope, VisibilityResult* result, const ViewRecord& header,
                     bool writeHeader)
{
    writer = {};
    // Marked before anything is allocated, so closing also cleans up after an open that failed
    // halfway.
    writer.arenaMark = scope.scratch.current;
    if (result == nullptr)
        return kQueryOK;
    if (result->output != nullptr && result->output == result->input)
        return kQueryInvalidArgument;
    const VisibilityData& data = *scope.query->data;
    writer.objects = result->objects;
    writer.clusters = result->clusters;
    writer.output = result->output;
    writer.input = result->input;
    writer.objectCount = GetStaticObjectCount(&data);
    writer.clusterCount = GetClusterCount(&data);

    if (writer.objects)
    {
        const IndexList* filter = result->filter;
        // A set bit stands for an object that is not to be reported. Without a filter all start
        // clear; with one all start set, and only the listed objects are cleared. Object 37, for
        // example, is bit 5 of word 1.
        writer.objectBits = TakeBits(scope, writer.objectCount, filter ? 0xFF : 0);
        if (writer.objectBits == nullptr)
            return kQueryOutOfMemory;
        if (filter && filter->entries)
            for (int i = 0, n = IndexListCount(filter); i < n; ++i)
            {
                const int object = filter->entries[i];
                // Indices the data does not have name nothing to report.
                if (object >= 0 && object < writer.objectCount)
                    writer.objectBits[object >> 5] &= ~(1u << (object & 31));
            }
        writer.objects->count = 0;
    }
    if (writer.clusters)
    {
        writer.clusterBits = TakeBits(scope, writer.clusterCount, 0);
        if (writer.clusterBits == nullptr)
            return kQueryOutOfMemory;
        writer.clusters->count = 0;
    }
    if (writer.output)
    {
        if (writeHeader)
        {
            CopyViewRecord(writer.output->view, header);
            writer.output->depth = writer.output->depthArray;
            writer.output->valid = 1;
        }
        // Set for every job, so that jobs which leave the header alone still have the depth array
        // to write to.
        writer.outputDepth = writer.output->depthArray;
    }
    if (writer.input && writer.input->valid && writer.input->depth)
        writer.inputDepth = writer.input->depth;
    return kQueryOK;
}

void CloseResultWriter(ResultWriter& writer, QueryAccessScope& scope)
{
    if (writer.arenaMark)
        QueryArenaRelease(scope.scratch, writer.arenaMark);
    writer.arenaMark = nullptr;
    writer.objectBits = writer.clusterBits = nullptr;
    // Counts run on past the capacity, so a count above it shows that entries were dropped.
    if ((writer.objects && writer.objects->count > writer.objects->capacity) ||
        (writer.clusters && writer.clusters->count > writer.clusters->capacity))
        RecordQueryError(scope, kQueryOutOfMemory);
}

void AppendIndex(IndexList& list, int index)
{
    // A full list stores nothing more but still counts: three appends to a capacity of 2 leave two
    // entries and a count of 3.
    if (list.entries && list.count >= 0 && list.count < list.capacity)
        list.entries[list.count] = index;
    ++list.count;
}

// Does not check for a repeat, unlike ReportCluster, so the caller has to test the object's bit
// first. It also needs an object list to be present.
void ReportObject(ResultWriter& writer, int object)
{
    MarkObject(writer, object);
    AppendIndex(*writer.objects, object);
}

void ReportCluster(ResultWriter& writer, int cluster)
{
    // Without a cluster list, or for an index the data does not have, the report is dropped before
    // the bit array is touched.
    if (writer.clusters == nullptr || cluster < 0 || cluster >= writer.clusterCount)
        return;
    std::uint32_t& word = writer.clusterBits[cluster >> 5];
    const std::uint32_t bit = 1u << (cluster & 31);
    if (word & bit)
        return;
    word |= bit;
    AppendIndex(*writer.clusters, cluster);
}
} // namespace occlusion
