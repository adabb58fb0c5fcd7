// Streamed reading of a large object made mostly of arrays (a mesh-like
// record of about 10 MB), in MB/s of serialized data, against a plain memcpy
// of the same bytes as the ceiling. Also the byte-swapping reader (every
// scalar reversed one at a time), the type-tree-checked reader over an equal
// tree, reading through the file cache, and writing.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Serialization/FileCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <vector>

namespace
{
// The streamed form is the three floats in declaration order, 12 bytes, the same as the layout in
// memory. A new or reordered member has to keep Transfer, MinimumStreamedSize and
// AllowTransferOptimization in agreement.
struct Vertex3
{
    float x = 0, y = 0, z = 0;
    static const char* GetTypeString() { return "Vector3f"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
};

// Unlike Vertex3, this type declares neither AllowTransferOptimization nor MinimumStreamedSize.
// Its nine four-byte values make 36 bytes per element.
struct SubMesh
{
    UInt32 firstIndex = 0;
    UInt32 indexCount = 0;
    SInt32 topology = 0;
    float bounds[6] = {};
    static const char* GetTypeString() { return "SubMesh"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(firstIndex, "firstIndex");
        transfer.Transfer(indexCount, "indexCount");
        transfer.Transfer(topology, "topology");
        // The six floats go out as six separate fields sharing one name, not as an array, so only
        // their order tells them apart.
        for (float& b : bounds)
            transfer.Transfer(b, "b");
    }
};

// One Transfer serves the writers, the streamed readers, the type tree builder and the checked
// reader. The order of its calls is therefore the data layout, and a change there changes every
// benchmark's data together.
struct BigMesh
{
    EngineString name;
    dynamic_array<Vertex3> vertices;
    dynamic_array<Vertex3> normals;
    dynamic_array<float> uvs;
    std::vector<UInt16> indices;
    std::vector<UInt8> colors;
    std::vector<SubMesh> subMeshes;
    std::vector<EngineString> boneNames;
    static const char* GetTypeString() { return "BigMesh"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(vertices, "m_Vertices");
        transfer.Transfer(normals, "m_Normals");
        transfer.Transfer(uvs, "m_UV");
        transfer.Transfer(indices, "m_Indices");
        // An array of two-byte indices can end off an alignment boundary. Since reading and
        // writing both pass through this call, they agree on where the colors begin.
        transfer.Align();
        transfer.Transfer(colors, "m_Colors");
        transfer.Transfer(subMeshes, "m_SubMeshes");
        transfer.Transfer(boneNames, "m_BoneNames");
    }
};


// The flag lives as long as the process, so the engine is started by the first call and later
// calls return at once.
void StartOnce()
{
    static bool started = false;
    if (!started)
    {
        StartEngineRuntime();
        started = true;
    }
}

// Builds the data in both byte orders on the first call and keeps it in function statics, so the
// returned reference stays good between benchmarks. The arrays add up to about 10.5 MB: 3 MB each
// for vertices and normals, 2 MB of UVs, 1.5 MB of indices and 1 MB of colors.
const dynamic_array<UInt8>& Serialized(bool swapped)
{
    static dynamic_array<UInt8> little(kMemSerialization);
    static dynamic_array<UInt8> big(kMemSerialization);
    // An empty little-endian array means nothing has been built yet. Both arrays are filled in the
    // same visit, so testing one is enough.
    if (little.empty())
    {
        // Each benchmark here calls Serialized before it creates a mesh, reader or writer of its
        // own, so this one call starts the engine for all of them.
        StartOnce();
        BigMesh mesh;
        mesh.name = "Benchmark mesh";
        const size_t vertexCount = 250000;
        mesh.vertices.resize(vertexCount);
        mesh.normals.resize(vertexCount);
        mesh.uvs.resize(vertexCount * 2);
        for (size_t i = 0; i < vertexCount; ++i)
        {
            mesh.vertices[i] = {float(i), float(i) * 0.5f, -float(i)};
            mesh.normals[i] = {0, 1, 0};
            mesh.uvs[2 * i] = float(i % 100) / 100.0f;
        }
        mesh.indices.resize(vertexCount * 3);
        // The cast wraps past 65535, so index 70000 is stored as 4464. Only the amount of data
        // matters here, as nothing follows the indices.
        for (size_t i = 0; i < mesh.indices.size(); ++i)
            mesh.indices[i] = static_cast<UInt16>(i);
        mesh.colors.resize(vertexCount * 4, 200);
        mesh.subMeshes.resize(64);
        // Names repeat every 26 entries (27 gives "Bone_b"), but each is a separate string, so
        // this part costs many small transfers instead of one large block.
        for (int i = 0; i < 2000; ++i)
            mesh.boneNames.push_back("Bone_" + EngineString(1, char('a' + i % 26)));
        // The swap setting is a template argument, fixed at compile time, which is why the two
        // passes need separate branches around the same steps.
        for (int pass = 0; pass < 2; ++pass)
        {
            dynamic_array<UInt8>& bytes = pass == 0 ? little : big;
            MemoryCacheWriter memory(bytes);
            if (pass == 0)
            {
                StreamedBinaryWrite<false> write;
                write.GetCache().Open(&memory);
                write.Transfer(mesh, "Base");
                write.GetCache().FinishWriting();
            }
            else
            {
                StreamedBinaryWrite<true> write;
                write.GetCache().Open(&memory);
                write.Transfer(mesh, "Base");
                write.GetCache().FinishWriting();
            }
        }
    }
    return swapped ? big : little;
}

void BM_MemcpyOnlyCeiling(benchmark::State& state)
{
    const dynamic_array<UInt8>& bytes = Serialized(false);
    std::vector<UInt8> destination(bytes.size());
    for (auto _ : state)
    {
        std::memcpy(destination.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy as
        // having no effect.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpyOnlyCeiling)->Unit(benchmark::kMicrosecond);

// kSwap picks both the data and the reader, so the byte order of the two cannot get out of step.
template <bool kSwap>
void ReadStreamed(benchmark::State& state)
{
    const dynamic_array<UInt8>& bytes = Serialized(kSwap);
    MemoryCacheReader memory(bytes.data(), bytes.size(), 102400, "MemoryStream");
    for (auto _ : state)
    {
        // A new mesh for each iteration puts allocating and freeing all its arrays on the clock,
        // which BM_StreamedReadIntoSizedObject avoids.
        BigMesh mesh;
        StreamedBinaryRead<kSwap> read;
        read.GetCache().Open(&memory, 0, bytes.size());
        read.Transfer(mesh, "Base");
        // The end position must equal the data's length; otherwise the bytes per second reported
        // below would count data that was not read.
        if (read.GetCache().Finish() != bytes.size())
            state.SkipWithError("the read did not consume the data");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_StreamedRead(benchmark::State& state)
{
    ReadStreamed<false>(state);
}
BENCHMARK(BM_StreamedRead)->Unit(benchmark::kMicrosecond);

// Into an object whose arrays already have their size (a reload): no allocation.
void BM_StreamedReadIntoSizedObject(benchmark::State& state)
{
    const dynamic_array<UInt8>& bytes = Serialized(false);
    MemoryCacheReader memory(bytes.data(), bytes.size(), 102400, "MemoryStream");
    // Declared outside the loop so its arrays keep their size between iterations. The first
    // iteration still starts from an empty mesh and has to size them.
    BigMesh mesh;
    for (auto _ : state)
    {
        StreamedBinaryRead<false> read;
        read.GetCache().Open(&memory, 0, bytes.size());
        read.Transfer(mesh, "Base");
        read.GetCache().Finish();
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamedReadIntoSizedObject)->Unit(benchmark::kMicrosecond);

void BM_StreamedReadSwapped(benchmark::State& state)
{
    ReadStreamed<true>(state);
}
BENCHMARK(BM_StreamedReadSwapped)->Unit(benchmark::kMicrosecond);

void BM_StreamedReadFromFile(benchmark::State& state)
{
    const dynamic_array<UInt8>& bytes = Serialized(false);
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal. It also creates and opens the file; only the name is wanted, so
    // the descriptor is closed at once.
    char name[] = "/tmp/zarvo-bench-XXXXXX";
    close(mkstemp(name));
    WriteBytesToFile(bytes.data(), bytes.size(), name);
    for (auto _ : state)
    {
        // The reader is constructed on every iteration, so its setup is timed with the read. The
        // file was written just before, so its contents usually come from the system's page cache
        // and not from the disk.
        FileCacheReader file(name, 7168, 16);
        BigMesh mesh;
        StreamedBinaryRead<false> read;
        read.GetCache().Open(&file, 0, bytes.size());
        read.Transfer(mesh, "Base");
        read.GetCache().Finish();
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    // Removed only after the loop, because every iteration opens the file again by name.
    unlink(name);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamedReadFromFile)->Unit(benchmark::kMicrosecond);

void BM_TypeTreeCheckedRead(benchmark::State& state)
{
    const dynamic_array<UInt8>& bytes = Serialized(false);
    // An empty mesh is enough to describe the type: the proxy runs BigMesh::Transfer to fill the
    // tree, and no array contents are needed. Coming from the same Transfer that wrote the data,
    // the tree matches it field for field.
    BigMesh shape;
    TypeTree tree;
    ProxyTransfer proxy(tree, 0, nullptr, 0);
    proxy.TransferWithTypeString(shape, "Base", "BigMesh");
    MemoryCacheReader memory(bytes.data(), bytes.size(), 102400, "MemoryStream");
    for (auto _ : state)
    {
        BigMesh mesh;
        SafeBinaryRead read;
        read.Start(tree, 0, bytes.size(), 0).Open(&memory, 0, bytes.size());
        read.TransferWithTypeString(mesh, "Base", "BigMesh");
        read.GetCache().Finish();
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_TypeTreeCheckedRead)->Unit(benchmark::kMicrosecond);

void BM_StreamedWrite(benchmark::State& state)
{
    const dynamic_array<UInt8>& bytes = Serialized(false);
    BigMesh mesh;
    {
        // Fills the mesh from the serialized bytes, so the timed writes produce the same content
        // and bytes.size() is the right figure for throughput. The block ends the reader's life
        // before timing starts.
        MemoryCacheReader memory(bytes.data(), bytes.size(), 102400, "MemoryStream");
        StreamedBinaryRead<false> read;
        read.GetCache().Open(&memory, 0, bytes.size());
        read.Transfer(mesh, "Base");
        read.GetCache().Finish();
    }
    // Shared by all iterations, so a pass does not begin with a newly constructed array.
    dynamic_array<UInt8> out(kMemSerialization);
    for (auto _ : state)
    {
        MemoryCacheWriter memory(out);
        StreamedBinaryWrite<false> write;
        write.GetCache().Open(&memory);
        write.Transfer(mesh, "Base");
        write.GetCache().FinishWriting();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamedWrite)->Unit(benchmark::kMicrosecond);
} // namespace
