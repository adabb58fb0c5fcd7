// A procedural-texture package as the player meets it: from an archive's
// stored record or as raw package bytes. The first byte picks: bit 0 a
// valid package is pushed first, so the input links beside it; bit 1 the
// input is a stored SubstanceArchive record (bit 2: of the other byte
// order) whose package bytes are pushed; bit 3 "$randomseed" is fixed in the
// link; bit 4 a channel-shuffled output of the first output is added. The
// link makes a handle; every input is pushed with values taken from the
// input (floats of every bit pattern, non-finite ones too), "$outputsize"
// capped so outputs stay small; every listed output is computed, got and
// freed. Outputs of a graph without "$outputsize" (256 x 256) are not
// computed, to keep runs short.

#include "Platform/Substance/SubstanceEngine.h"
#include "Platform/Substance/SubstancePackage.h"
#include "Runtime/ProceduralMaterials/SubstanceArchive.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/ProceduralMaterials/TestSupport/SubstanceTestPackages.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace
{
constexpr int kLargestLogSize = 4;

void* FuzzMalloc(size_t bytes, size_t alignment)
{
    return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

void FuzzFree(void* block)
{
    std::free(block);
}

void FuzzImage(SubstanceHandle*, size_t, unsigned, void*, EngineTextureInput* request)
{
    // No image: the engine samples zeros.
    request->buffer = nullptr;
}

SubstanceContext* FuzzContext()
{
    static SubstanceContext* context = [] {
        SubstanceContext* made = nullptr;
        substanceContextInit(&made, nullptr, kSubstanceContextVersion, 0);
        substanceContextSetCallback(made, Substance_Callback_Malloc, reinterpret_cast<SubstanceCallback>(FuzzMalloc));
        substanceContextSetCallback(made, Substance_Callback_Free, reinterpret_cast<SubstanceCallback>(FuzzFree));
        substanceContextSetCallback(made, Substance_Callback_InputImage, reinterpret_cast<SubstanceCallback>(FuzzImage));
        return made;
    }();
    return context;
}

struct ValueSource
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint32_t Next()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4 && size; ++i)
            value = value << 8 | data[at++ % size];
        return value;
    }
};

// UIDs of the linked outputs whose size the fuzzer caps through "$outputsize".
std::set<uint32_t> SizedOutputs(const void* data, size_t size)
{
    std::set<uint32_t> sized;
    substance::Package linked;
    if (!substance::ReadLinkedData(data, size, linked, nullptr))
        return sized;
    for (const substance::Graph& graph : linked.graphs)
        for (const substance::Input& input : graph.inputs)
            if (input.identifier == "$outputsize" && input.type == substance::kInputInteger2 && !input.fixed)
            {
                for (const substance::Output& output : graph.outputs)
                    sized.insert(output.uid);
                break;
            }
    for (const substance::ShuffledOutput& shuffled : linked.shuffled)
        if (sized.count(shuffled.channels[0].sourceUID))
            sized.insert(shuffled.uid);
    return sized;
}

void Run(const std::vector<std::vector<uint8_t>>& packages, uint8_t selector, ValueSource& values)
{
    SubstanceLinkerContext* linkerContext = nullptr;
    SubstanceLinkerHandle* linker = nullptr;
    if (substanceLinkerContextInit(&linkerContext, kSubstanceLinkerVersion, 19) != 0)
        return;
    substanceLinkerHandleInit(&linker, linkerContext);
    for (const std::vector<uint8_t>& package : packages)
        substanceLinkerHandlePushAssemblyMemory(linker, package.data(), package.size());
    if (selector & 0x8)
    {
        // Whatever input is called "$randomseed" in whichever package: UIDs
        // after renumbering are unknown here, so try the inputs' own.
        for (const std::vector<uint8_t>& package : packages)
        {
            substance::Package read;
            if (substance::ReadPackage(package.data(), package.size(), read, nullptr))
                for (const substance::Graph& graph : read.graphs)
                    for (const substance::Input& input : graph.inputs)
                    {
                        const int32_t fixed[4] = {int32_t(values.Next()), 0, 0, 0};
                        if (input.identifier == "$randomseed")
                            substanceLinkerHandleSetConstantInput(linker, input.uid, fixed);
                    }
        }
    }
    if (selector & 0x10)
    {
        uint8_t description[68] = {};
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t uid = values.Next() % 4096, channel = values.Next() % 5;
            std::memcpy(description + c * 16, &uid, 4);
            std::memcpy(description + c * 16 + 4, &channel, 4);
        }
        unsigned uid = 0;
        substanceLinkerHandleCreateOutputCompShuffle(linker, &uid, values.Next() % 20, values.Next() % 3, 2, description);
    }
    const void* data = nullptr;
    size_t size = 0;
    SubstanceHandle* handle = nullptr;
    if (substanceLinkerHandleLink(linker, &data, &size) == 0 &&
        substanceHandleInit(&handle, FuzzContext(), data, size, nullptr) == 0)
    {
        const std::set<uint32_t> sized = SizedOutputs(data, size);
        SubstanceInputDesc input;
        for (unsigned i = 0; substanceHandleGetInputDesc(handle, i, &input) == 0; ++i)
        {
            uint32_t value[4];
            for (uint32_t& v : value)
                v = values.Next();
            if (std::strcmp(input.identifier, "$outputsize") == 0)
                for (uint32_t& v : value)
                    v %= kLargestLogSize + 1;
            substanceHandlePushSetInput(handle, (values.Next() & 1) ? Substance_Push_Hint : 0, i, input.inputType,
                                        value, 0);
        }
        std::vector<unsigned> uids;
        EngineOutputDesc output;
        for (unsigned i = 0; substanceHandleGetOutputDesc(handle, i, &output) == 0; ++i)
            if (sized.count(output.outputId))
                uids.push_back(output.outputId);
        if (!uids.empty())
            substanceHandlePushOutputs(handle, Substance_PushOutput_ByUID, uids.data(), unsigned(uids.size()), 0);
        substanceHandleCompute(handle, 0);
        substanceHandleEndComputation(handle);
        for (unsigned uid : uids)
        {
            SubstanceOutput computed{};
            if (substanceHandleGetOutputs(handle, Substance_PushOutput_ByUID, uid, 1, &computed) == 0)
                FuzzFree(computed.buffer);
        }
        substanceHandleRelease(handle);
    }
    substanceLinkerHandleRelease(linker);
    substanceLinkerContextRelease(linkerContext);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (selector & 0x2)
    {
        auto* archive = NewResetObject<SubstanceArchive>();
        ReadStoredRecord(*archive, (selector & 0x4) ? kReadSwapped : kReadNative, bytes.data(), bytes.size());
        bytes.assign(archive->GetPackageData(), archive->GetPackageData() + archive->GetPackageSize());
        DestroyOneObject(archive);
    }
    std::vector<std::vector<uint8_t>> packages;
    if (selector & 0x1)
        packages.push_back(substancetest::PackageBytes({substancetest::GradientGraph(1, 3)}));
    packages.push_back(bytes);
    ValueSource values{data, size};
    Run(packages, selector, values);
    return 0;
}
