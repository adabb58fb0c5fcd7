#pragma once
// What a camera query collects, alive for one call: the lists of the
// caller's VisibilityResult with one bit per data object and per cluster (a
// set bit: already reported, or not to be reported), and the depth arrays it
// writes and reads.
//
// Appending follows the IndexList rule: the count always grows, the entry is
// stored only below the capacity; closing the writer turns a count past the
// capacity into error 2.

#include <cstdint>

struct IndexList;
struct OcclusionBuffer;
struct VisibilityResult;

namespace occlusion
{
struct QueryAccessScope;
struct ViewRecord;

struct ResultWriter
{
    IndexList* objects;
    IndexList* clusters;
    OcclusionBuffer* output;
    const OcclusionBuffer* input;
    std::uint32_t* objectBits;
    std::uint32_t* clusterBits;
    int objectCount;
    int clusterCount;
    // The output's depth array (null without an output buffer), and the
    // input's (null without one, or when no query filled it).
    float* outputDepth;
    const float* inputDepth;
    void* arenaMark;
};

// Error 3 for one buffer given as output and input; 2 when the bit arrays do
// not fit in the scratch. Otherwise resets the list counts, and with
// writeHeader marks the output valid and copies header into it (jobs of one
// camera share the output: only job 0 writes its header, the others only
// their rectangle of its depths).
int OpenResultWriter(ResultWriter& writer, QueryAccessScope& scope, VisibilityResult* result, const ViewRecord& header,
                     bool writeHeader);
// Gives the bit arrays back; a list whose count passed its capacity makes the error 2.
void CloseResultWriter(ResultWriter& writer, QueryAccessScope& scope);

// Counts the index and stores it below the capacity.
void AppendIndex(IndexList& list, int index);
// Whether the object's bit is clear (it may be reported); Mark sets it.
inline bool ObjectOpen(const ResultWriter& writer, int object)
{
    return (writer.objectBits[unsigned(object) >> 5] & (1u << (unsigned(object) & 31))) == 0;
}
inline void MarkObject(ResultWriter& writer, int object)
{
    writer.objectBits[unsigned(object) >> 5] |= 1u << (unsigned(object) & 31);
}
// Marks the object and appends it to the object list.
void ReportObject(ResultWriter& writer, int object);
// Appends the cluster unless it was reported already.
void ReportCluster(ResultWriter& writer, int cluster);
} // namespace occlusion
