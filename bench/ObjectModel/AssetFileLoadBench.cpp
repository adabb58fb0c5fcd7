// Loading a file of 100,000 small objects through the object store: opening
// (header, metadata, object table) and reading every object on the main thread,
// for typed files (stored trees equal to the code's: streamed reads), files
// without type trees, and big-endian files. Reports objects and bytes per second.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

// A small asset: a name, three scalars, a vector and a reference (about 40 bytes stored).
class BenchAsset : public NamedObject
{
    // Takes over the class ID of TextAsset, which is why the builder below writes its objects
    // under the type name "TextAsset".
    REGISTER_DERIVED_CLASS_WITH_ID(BenchAsset, NamedObject, ClassID(TextAsset))
    DECLARE_OBJECT_SERIALIZE()
public:
    BenchAsset(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    SInt32 m_Count = 0;
    float m_Weight = 0;
    bool m_Enabled = false;
    Vector3f m_Position;
    // Points to the next object in the same file, so the objects form one chain.
    PPtr<Object> m_Next;

protected:
    // Protected, so outside code cannot delete an asset directly; the benchmark uses
    // DestroyOneObject.
    ~BenchAsset() override = default;
};

IMPLEMENT_CLASS(BenchAsset)

template <class TransferFunction>
void BenchAsset::Transfer(TransferFunction& transfer)
{
    // The base class goes first, which puts its data ahead of the fields below. The order of these
    // calls is the order in which the fields are stored.
    Super::Transfer(transfer);
    transfer.Transfer(m_Count, "m_Count");
    transfer.Transfer(m_Weight, "m_Weight");
    transfer.Transfer(m_Enabled, "m_Enabled");
    // The bool before it takes a single byte, so this pads the stream until the vector starts on
    // an aligned offset.
    transfer.Align();
    transfer.Transfer(m_Position, "m_Position");
    transfer.Transfer(m_Next, "m_Next");
}

IMPLEMENT_OBJECT_SERIALIZE(BenchAsset)

namespace
{
constexpr int kObjectCount = 100000;

// Writes the three test files once into a temporary folder and removes the folder at the end of
// the program.
struct BenchFolder
{
    std::string path;
    // Indexed by variant: 0 typed, 1 typeless, 2 big-endian.
    size_t fileSizes[3] = {0, 0, 0};

    BenchFolder()
    {
        databuilder::StartEngineForDataBuilder();
        char pattern[] = "/tmp/zarvo-assetbench-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        path = mkdtemp(pattern);
        SetCurrentFolder(path.c_str());
        const char* names[3] = {"typed", "typeless", "bigendian"};
        for (int variant = 0; variant < 3; ++variant)
        {
            databuilder::DataBuilder builder;
            databuilder::AssetFileOptions options;
            // Variant 0 has type trees, 1 has none, and 2 has them in big-endian order, so 1 and 2
            // each differ from 0 in one option.
            options.typeTrees = variant != 1;
            options.bigEndian = variant == 2;
            builder.AddFile(names[variant], options);
            for (int i = 0; i < kObjectCount; ++i)
            {
                // Object 3 of the typed file becomes "asset3" with count 3, weight 1.5, position
                // (3, 1, 2) and a reference to "@typed4".
                nlohmann::json fields = {{"m_Name", "asset" + std::to_string(i)},
                                         {"m_Count", i},
                                         {"m_Weight", i * 0.5},
                                         {"m_Position", {i, 1, 2}}};
                // The last object has no successor, so it gets no reference.
                if (i + 1 < kObjectCount)
                    fields["m_Next"] = "@" + std::string(names[variant]) + std::to_string(i + 1);
                builder.AddObject(names[variant], names[variant] + std::to_string(i), "TextAsset", fields);
            }
            if (!builder.WriteDataFolder(path))
                std::abort();
            fileSizes[variant] = GetFileLength((path + "/" + names[variant]).c_str());
        }
    }
    ~BenchFolder()
    {
        std::error_code code;
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::filesystem::remove_all(path, code);
    }
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

// The variant selects the file size and the name selects the file, so the two arguments must
// agree.
void LoadEveryObject(benchmark::State& state, int variant, const char* name)
{
    BenchFolder& folder = Folder();
    dynamic_array<Object*> loaded(kMemTempAlloc);
    // Reserved up front so that growing the array does not count as loading time.
    loaded.reserve(kObjectCount);
    for (auto _ : state)
    {
        // A new store for every iteration, so that each one opens the file and reads its objects
        // again.
        CreateObjectStore();
        ObjectStore& store = *GetObjectStore();
        if (!store.LoadStream(name, (folder.path + "/" + name).c_str()))
            state.SkipWithError("the file did not open");
        // Path IDs run from 1 up to and including kObjectCount, while the builder's loop counts
        // from 0.
        for (SInt32 pathID = 1; pathID <= kObjectCount; ++pathID)
            loaded.push_back(PPtr<Object>::Dereference(store.GetInstanceIDFor(name, pathID)));
        benchmark::DoNotOptimize(loaded.data());

        // Teardown is kept out of the timing. The objects go before the store, and the array is
        // emptied so that the next pass holds no destroyed ones.
        state.PauseTiming();
        for (Object* object : loaded)
            DestroyOneObject(object);
        loaded.clear();
        DestroyObjectStore();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kObjectCount);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folder.fileSizes[variant]));
    // kIsRate divides the total by the elapsed time: 10 iterations in 2 seconds give 500,000
    // objects per second.
    state.counters["objects/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kObjectCount, benchmark::Counter::kIsRate);
}

void BM_LoadTypedFile(benchmark::State& state)
{
    LoadEveryObject(state, 0, "typed");
}
void BM_LoadFileWithoutTypeTrees(benchmark::State& state)
{
    LoadEveryObject(state, 1, "typeless");
}
void BM_LoadBigEndianFile(benchmark::State& state)
{
    LoadEveryObject(state, 2, "bigendian");
}
} // namespace

BENCHMARK(BM_LoadTypedFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFileWithoutTypeTrees)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBigEndianFile)->Unit(benchmark::kMillisecond);
