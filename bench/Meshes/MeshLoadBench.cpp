// Loading stored meshes: 1,000 records of 1,000 vertices (position, normal,
// uv, tangent; a triangle grid), plain and compressed at the medium level,
// read by the streamed reader into live meshes, in MB/s of stored bytes
// against memcpy of the same bytes.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Each timed iteration goes through this many meshes, so a reported time is for the whole batch
// and not for one record.
const int kMeshCount = 1000;
const int kSide = 25; // 25 x 40 = 1,000 vertices
const int kRows = 40;

// Builds the grid mesh, writes it once through the streamed writer and returns the stored bytes.
// The mesh exists only for this call. It also starts the runtime on first use, which the loading
// code depends on.
std::vector<uint8_t> WriteMeshRecord(int compression)
{
    static bool started = false;
    if (!started)
    {
        StartEngineRuntime();
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
        started = true;
    }
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv;
    std::vector<Vector4f> tangents;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            positions.emplace_back(float(x), std::sin(x * 0.3f) * std::cos(y * 0.2f), float(y));
            normals.emplace_back(0.0f, 1.0f, 0.0f);
            // Dividing by the counts and not by the last index keeps uv below 1: u ends at 24 / 25
            // = 0.96 and v at 39 / 40 = 0.975.
            uv.emplace_back(x / float(kSide), y / float(kRows));
            tangents.emplace_back(1.0f, 0.0f, 0.0f, -1.0f);
        }
    std::vector<uint32_t> triangles;
    // 24 x 39 = 936 cells with six indices each give 5,616 indices.
    for (int y = 0; y + 1 < kRows; ++y)
        for (int x = 0; x + 1 < kSide; ++x)
        {
            const uint32_t i = y * kSide + x;
            triangles.insert(triangles.end(), {i, i + kSide, i + 1, i + 1, i + kSide, i + kSide + 1});
        }
    const uint32_t n = static_cast<uint32_t>(positions.size());
    mesh->SetVertices(positions.data(), n);
    mesh->SetNormals(normals.data(), n);
    mesh->SetUv(0, uv.data(), n);
    mesh->SetTangents(tangents.data(), n);
    mesh->SetTriangles(triangles.data(), static_cast<uint32_t>(triangles.size()), 0);
    // The level has to be set before the transfer below, since the stored form of the record
    // depends on it: 0 gives the plain record and 2 the medium one.
    mesh->SetMeshCompression(compression);

    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(kReadWriteFromSerializedFile);
    write.GetCache().Open(&memory);
    mesh->TransferWithStreamedBinaryWrite(write);
    // Finishing the cache comes before the bytes are copied out, so that the record is complete.
    write.GetCache().FinishWriting();
    DestroyOneObject(mesh);
    // The copy moves the record out of the temporary-label array, which ends with this function,
    // into a vector that can be kept.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The first call writes both records, whichever one is asked for; later calls only choose. Any
// nonzero level returns the record written at level 2. The statics keep the returned reference
// valid for the rest of the process.
const std::vector<uint8_t>& Record(int compression)
{
    static const std::vector<uint8_t> plain = WriteMeshRecord(0);
    static const std::vector<uint8_t> compressed = WriteMeshRecord(2);
    return compression ? compressed : plain;
}

void LoadMeshes(benchmark::State& state, int compression)
{
    // This has to come before the meshes are created, because writing the records is what starts
    // the runtime and registers the classes.
    const std::vector<uint8_t>& record = Record(compression);
    std::vector<Mesh*> meshes(kMeshCount);
    // The meshes are created outside the timing and reused, so an iteration measures reading into
    // live objects, and from the second iteration on each read goes into a mesh that was loaded
    // before.
    for (Mesh*& mesh : meshes)
        mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    for (auto _ : state)
        for (Mesh* mesh : meshes)
        {
            // Each mesh gets its own reader and transfer, so each load starts at the beginning of
            // the record. The cache is given the reader's address, so the reader is declared first
            // and is destroyed last.
            MemoryCacheReader memory(record.data(), record.size(), 4096, "MemoryStream");
            StreamedBinaryRead<false> read(kReadWriteFromSerializedFile);
            read.GetCache().Open(&memory, 0, record.size());
            mesh->TransferWithStreamedBinaryRead(read);
            read.GetCache().Finish();
            benchmark::DoNotOptimize(mesh->GetVertexCount());
        }
    for (Mesh* mesh : meshes)
        DestroyOneObject(mesh);
    // The count is in stored bytes, so a compressed mesh is credited with its smaller record and
    // not with the size it decodes to.
    state.SetBytesProcessed(int64_t(state.iterations()) * kMeshCount * int64_t(record.size()));
    state.counters["record bytes"] = double(record.size());
}

void BM_LoadPlainMeshes(benchmark::State& state)
{
    LoadMeshes(state, 0);
}
BENCHMARK(BM_LoadPlainMeshes)->Unit(benchmark::kMillisecond);

void BM_LoadCompressedMeshes(benchmark::State& state)
{
    LoadMeshes(state, 2);
}
BENCHMARK(BM_LoadCompressedMeshes)->Unit(benchmark::kMillisecond);

// Copies the record as many times as LoadMeshes reads it and counts bytes by the same formula, so
// each load has a peer of equal size.
void MemcpyRecords(benchmark::State& state, int compression)
{
    const std::vector<uint8_t>& record = Record(compression);
    std::vector<uint8_t> target(record.size());
    for (auto _ : state)
        for (int m = 0; m < kMeshCount; ++m)
        {
            std::memcpy(target.data(), record.data(), record.size());
            benchmark::DoNotOptimize(target.data());
            // The same target is overwritten each time, so the compiler has to be told that memory
            // may be read in between; otherwise it could drop copies as redundant.
            benchmark::ClobberMemory();
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMeshCount * int64_t(record.size()));
}

void BM_PeerMemcpyOnlyPlainBytes(benchmark::State& state)
{
    MemcpyRecords(state, 0);
}
BENCHMARK(BM_PeerMemcpyOnlyPlainBytes)->Unit(benchmark::kMillisecond);

void BM_PeerMemcpyOnlyCompressedBytes(benchmark::State& state)
{
    MemcpyRecords(state, 2);
}
BENCHMARK(BM_PeerMemcpyOnlyCompressedBytes)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // Each load is paired with the memcpy of its own record, as the plain and compressed records
    // are written at different levels and their sizes need not agree.
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_LoadPlainMeshes", "BM_PeerMemcpyOnlyPlainBytes",
          "memcpy of the same stored bytes, without reading them into meshes or decoding"},
         {"BM_LoadCompressedMeshes", "BM_PeerMemcpyOnlyCompressedBytes",
          "memcpy of the same stored bytes, without reading them into meshes or decoding"}});
}
