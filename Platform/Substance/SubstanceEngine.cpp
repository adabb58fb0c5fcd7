// Contexts and handles: the evaluation side of the engine.

#include "Platform/Substance/SubstanceEngine.h"

#include "Platform/Substance/SubstanceGenerator.h"
#include "Platform/Substance/SubstancePackage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Evaluates outputs of linked texture graphs on the CPU and hands the finished pixel buffers to
// the caller. A context carries the caller's callbacks; a handle holds its parsed graphs, the
// current input values and a queue of outputs to compute. Setting inputs and queuing outputs only
// changes that state. The compute call drains the queue, turning each output into a float image,
// then an RGBA8 mip chain, then DXT blocks if its format asks for them. A result waits in the
// handle until it is fetched or the handle is released. Handles allocate and free these buffers
// through their context, which must therefore outlive them.
struct SubstanceContext
{
    void* userData = nullptr;
    // Indexed by slot number. A null entry means no callback: allocation then falls back to the C
    // library, and the other calls are skipped.
    SubstanceCallback callbacks[kSubstanceCallbackSlotCount] = {};

    // Casts the stored pointer back to its real signature. The call is defined only if Function is
    // the type the pointer had before it was stored, so each slot must be paired with its own
    // callback type.
    template <class Function>
    Function Callback(int slot) const
    {
        return reinterpret_cast<Function>(callbacks[slot]);
    }
};

namespace
{
using Values = std::array<float, 4>;

// Maps the caller's input index to a place in the linked graphs. Fixed inputs get no entry, so the
// two numberings can differ: if the second of three inputs in graph 0 is fixed, index 1 stands for
// {0, 2}.
struct ListedInput
{
    size_t graph;
    size_t input;
};

struct ListedOutput
{
    bool shuffled;
    size_t graph;  // graph outputs only
    size_t index;  // into the graph's outputs, or the shuffled outputs
    uint32_t uid;
    uint32_t format;
    uint32_t mipCount;
    // Points into the handle's linked data or at a static string, so the linked package must not
    // change once the list is built.
    const std::string* identifier;
};

// While available is true the handle owns record.buffer and has to free it; once the output is
// fetched the receiver does.
struct ComputedOutput
{
    SubstanceOutput record{};
    bool available = false;
};
} // namespace

struct SubstanceHandle
{
    SubstanceContext* context = nullptr;
    substance::Package linked;
    // By graph, then by position in that graph's inputs. Fixed inputs are included to keep the
    // positions aligned, and integer inputs are held as floats too.
    std::vector<std::vector<Values>> values;
    std::vector<ListedInput> inputs;
    std::vector<ListedOutput> outputs;
    // Same length and order as outputs, so one index serves both.
    std::vector<ComputedOutput> computed;
    // Indices into outputs, without duplicates, in the order they were pushed.
    std::vector<size_t> queue;
    // In bytes, compared with an estimate before an output is computed; 0 turns the comparison
    // off.
    uint32_t memoryBudget = 0;
    uint8_t processors[32] = {};
    std::string lastError;
};

namespace
{
// Uses the caller's allocator if one is set. The blocks must go back through EngineFree with the
// same pair of callbacks in place, because a block from one allocator cannot be freed by another.
void* EngineAllocate(SubstanceContext* context, size_t bytes, size_t alignment)
{
    if (auto allocate = context->Callback<SubstanceMallocCallback>(Substance_Callback_Malloc))
        return allocate(bytes, alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 16
    // become 112. A request for 0 bytes becomes one alignment unit.
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded ? rounded : alignment);
}

void EngineFree(SubstanceContext* context, void* block)
{
    // Keeps null from reaching the caller's free callback, which need not accept it as std::free
    // does.
    if (!block)
        return;
    if (auto release = context->Callback<SubstanceFreeCallback>(Substance_Callback_Free))
        release(block);
    else
        std::free(block);
}

// Adapts EngineAllocate to the generator's hook. The user pointer is the context that
// EvaluateGraphOutput stored, so the generator's blocks come from the same allocator as the
// results.
void* GeneratorAllocate(size_t bytes, size_t alignment, void* user)
{
    return EngineAllocate(static_cast<SubstanceContext*>(user), bytes, alignment);
}

void GeneratorFree(void* block, void* user)
{
    EngineFree(static_cast<SubstanceContext*>(user), block);
}

// Records the reason for substanceHandleLastError and returns the code, so a failing path can do
// both in one return statement.
unsigned Refuse(SubstanceHandle* handle, unsigned code, const std::string& reason)
{
    if (handle)
        handle->lastError = reason;
    return code;
}

// The type has to match as well as the name; an input of another type counts as absent. The result
// points into graph.inputs, so callers subtract inputs.data() to get the index of its value.
const substance::Input* FindInput(const substance::Graph& graph, const char* identifier, uint32_t type)
{
    for (const substance::Input& input : graph.inputs)
        if (input.identifier == identifier && input.type == type)
            return &input;
    return nullptr;
}

int ClampToInt(float value, int low, int high)
{
    // Written as a negation so that NaN, which fails every ordered comparison, ends up at low
    // instead of reaching the cast.
    if (!(value >= float(low)))
        return low;
    // Converting a float outside int's range is undefined, so the bound is tested first.
    // float(2147483647) rounds up to 2147483648; the next float below it is 2147483520, which
    // fits.
    return value >= float(high) ? high : int(value);
}

// "$outputsize" holds log2 of the width and the height; 256 x 256 without it.
void GraphOutputSize(const SubstanceHandle& handle, size_t g, int& width, int& height)
{
    const substance::Graph& graph = handle.linked.graphs[g];
    int logWidth = 8, logHeight = 8;
    if (const substance::Input* size = FindInput(graph, "$outputsize", substance::kInputInteger2))
    {
        // Values {9, 8} give 512 x 256. The clamp keeps the shifts below in range whatever the
        // caller pushed.
        const Values& v = handle.values[g][size_t(size - graph.inputs.data())];
        logWidth = ClampToInt(v[0], 0, substance::kMaxOutputSizeLog2);
        logHeight = ClampToInt(v[1], 0, substance::kMaxOutputSizeLog2);
    }
    width = 1 << logWidth;
    height = 1 << logHeight;
}

int32_t GraphSeed(const SubstanceHandle& handle, size_t g)
{
    const substance::Graph& graph = handle.linked.graphs[g];
    if (const substance::Input* seed = FindInput(graph, "$randomseed", substance::kInputInteger1))
        return ClampToInt(handle.values[g][size_t(seed - graph.inputs.data())][0], -2147483647, 2147483647);
    return 0;
}

// The RGBA8 form of what an image-input callback gave back.
std::vector<uint8_t> ConvertImageRecord(const EngineTextureInput& record)
{
    // A record without a level-0 size is read at the size that was requested.
    const int width = record.level0Width ? record.level0Width : int(std::min(record.requestedWidth, 1u << 14));
    const int height = record.level0Height ? record.level0Height : int(std::min(record.requestedHeight, 1u << 14));
    std::vector<uint8_t> rgba;
    if (!record.buffer || width <= 0 || height <= 0)
        return rgba;
    const size_t pixels = size_t(width) * height;
    rgba.resize(pixels * 4);
    const auto* bytes = static_cast<const uint8_t*>(record.buffer);
    const auto* words = static_cast<const uint16_t*>(record.buffer);
    for (size_t p = 0; p < pixels; ++p)
    {
        uint8_t* out = &rgba[p * 4];
        switch (record.pixelFormat)
        {
        case Substance_PF_RGBA: std::memcpy(out, bytes + p * 4, 4); break;
        case Substance_PF_RGB: std::memcpy(out, bytes + p * 3, 3), out[3] = 255; break;
        case Substance_PF_L: out[0] = out[1] = out[2] = bytes[p], out[3] = 255; break;
        // Keeps the high byte of each 16-bit channel: 0xABCD becomes 0xAB.
        case Substance_PF_RGBA16:
            for (int c = 0; c < 4; ++c)
                out[c] = uint8_t(words[p * 4 + c] >> 8);
            break;
        case Substance_PF_RGB16:
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t(words[p * 3 + c] >> 8);
            out[3] = 255;
            break;
        default:
            // Compressed image inputs are never asked for: the request is always RGBA.
            std::memset(out, 0, 4);
            break;
        }
    }
    return rgba;
}

// The sources point into the pixel vectors, so this must live until the evaluation that reads them
// has returned. Both lists are parallel to the graph's inputs.
struct ImageInputs
{
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<substance::ImageSource> sources;
};

// Asks the caller for every image input the graph's output reads, at the output's size.
void FetchImages(SubstanceHandle& handle, size_t g, const substance::Output& output, int width, int height,
                 ImageInputs& images)
{
    const substance::Graph& graph = handle.linked.graphs[g];
    // Sized once here and not resized afterwards, so the data pointers taken below stay valid.
    // Inputs without an image keep a null source.
    images.pixels.assign(graph.inputs.size(), {});
    images.sources.assign(graph.inputs.size(), {});
    auto ask = handle.context->Callback<SubstanceInputImageCallback>(Substance_Callback_InputImage);
    if (!ask)
        return;
    for (const substance::Node& node : output.nodes)
    {
        if (node.kind != substance::kNodeImageInput)
            continue;
        const size_t input = size_t(node.parameters[0]);
        // Several nodes may read one input, and an image already fetched is reused. An input whose
        // request gave nothing is asked for again by the next node that reads it.
        if (images.sources[input].rgba)
            continue;
        // The callback expects the caller's own input index, so the graph position is translated
        // back through the handle's list. A fixed input has no such index and is skipped.
        unsigned listedIndex = 0;
        while (listedIndex < handle.inputs.size() &&
               !(handle.inputs[listedIndex].graph == g && handle.inputs[listedIndex].input == input))
            ++listedIndex;
        if (listedIndex == handle.inputs.size())
            continue;
        EngineTextureInput request{};
        request.requestedWidth = uint32_t(width);
        request.requestedHeight = uint32_t(height);
        request.pixelFormat = Substance_PF_RGBA;
        request.mipmapCount = 1;
        ask(&handle, 0, listedIndex, nullptr, &request);
        // Copied and converted straight away, so the evaluation does not read the caller's buffer.
        images.pixels[input] = ConvertImageRecord(request);
        if (!images.pixels[input].empty())
        {
            images.sources[input].rgba = images.pixels[input].data();
            images.sources[input].width = request.level0Width ? request.level0Width : int(request.requestedWidth);
            images.sources[input].height = request.level0Height ? request.level0Height : int(request.requestedHeight);
        }
    }
}

// One graph output at width x height into a float image of the context's allocator.
float* EvaluateGraphOutput(SubstanceHandle& handle, size_t g, const substance::Output& output, int width, int height)
{
    ImageInputs images;
    FetchImages(handle, g, output, width, height, images);
    substance::EvaluationContext evaluation;
    evaluation.width = width;
    evaluation.height = height;
    evaluation.seed = GraphSeed(handle, g);
    // The generator takes rows of four plain floats. This check guards the cast below, which lets
    // it read the handle's values in place without a copy.
    static_assert(sizeof(Values) == sizeof(float[4]), "values are four packed floats");
    evaluation.inputValues = reinterpret_cast<const float(*)[4]>(handle.values[g].data());
    evaluation.images = images.sources.data();
    evaluation.inputCount = handle.values[g].size();
    evaluation.allocate = GeneratorAllocate;
    evaluation.release = GeneratorFree;
    evaluation.user = handle.context;
    // Four floats, or 16 bytes, per pixel: 256 x 256 takes 1 MiB. The caller owns the returned
    // image and releases it with EngineFree; on failure it is freed here and null is returned.
    auto* result = static_cast<float*>(EngineAllocate(handle.context, size_t(width) * height * 16, 16));
    if (!result)
        return nullptr;
    if (!substance::EvaluateOutput(output, evaluation, result))
    {
        EngineFree(handle.context, result);
        return nullptr;
    }
    return result;
}

// Searches every output, listed or not, so a shuffle can draw on an output that the caller cannot
// see. The graph argument is written only on a match.
const substance::Output* FindGraphOutput(const SubstanceHandle& handle, uint32_t uid, size_t& graph)
{
    for (size_t g = 0; g < handle.linked.graphs.size(); ++g)
        for (const substance::Output& output : handle.linked.graphs[g].outputs)
            if (output.uid == uid)
            {
                graph = g;
                return &output;
            }
    return nullptr;
}

// Estimates the bytes for comparison with the memory budget: the RGBA8 chain, a second chain when
// the format is compressed, and the generator's peak. Nothing is allocated here.
size_t WorkingBytes(const SubstanceHandle& handle, const ListedOutput& listed, int width, int height, int levels)
{
    size_t bytes = substance::ImageBytes(width, height, levels, substance::kOutputRGBA8);
    if (listed.format != substance::kOutputRGBA8)
        bytes += substance::ImageBytes(width, height, levels, listed.format);
    if (!listed.shuffled)
        return bytes + substance::PeakWorkingBytes(handle.linked.graphs[listed.graph].outputs[listed.index], width, height);
    // The float image that EvaluateShuffled assembles, on top of what its sources need.
    bytes += size_t(width) * height * 16;
    for (const substance::ShuffleChannel& channel : handle.linked.shuffled[listed.index].channels)
    {
        size_t g = 0;
        if (const substance::Output* source = FindGraphOutput(handle, channel.sourceUID, g))
            bytes += substance::PeakWorkingBytes(*source, width, height);
    }
    return bytes;
}

// The float result of a shuffled output: each channel from its source's result.
float* EvaluateShuffled(SubstanceHandle& handle, const substance::ShuffledOutput& shuffled, int width, int height)
{
    const size_t pixels = size_t(width) * height;
    auto* result = static_cast<float*>(EngineAllocate(handle.context, pixels * 16, 16));
    if (!result)
        return nullptr;
    // Results by source UID, so a source that feeds several channels is evaluated once. They are
    // kept until all channels are done and freed together, on failure as well.
    std::vector<std::pair<uint32_t, float*>> sources;
    bool failed = false;
    for (int c = 0; c < 4 && !failed; ++c)
    {
        const substance::ShuffleChannel& channel = shuffled.channels[c];
        auto known = std::find_if(sources.begin(), sources.end(), [&](auto& s) { return s.first == channel.sourceUID; });
        float* image = known != sources.end() ? known->second : nullptr;
        if (!image)
        {
            size_t g = 0;
            const substance::Output* source = FindGraphOutput(handle, channel.sourceUID, g);
            image = source ? EvaluateGraphOutput(handle, g, *source, width, height) : nullptr;
            if (!image)
            {
                failed = true;
                break;
            }
            sources.emplace_back(channel.sourceUID, image);
        }
        for (size_t p = 0; p < pixels; ++p)
        {
            float v = std::clamp(image[p * 4 + channel.channel], 0.0f, 1.0f);
            // A linear remap of the clamped value. From 1 to 0 inverts the channel: 0.25 becomes 1
            // + (0 - 1) * 0.25 = 0.75.
            if (shuffled.mapRanges)
                v = channel.from + (channel.to - channel.from) * v;
            result[p * 4 + c] = v;
        }
    }
    for (auto& source : sources)
        EngineFree(handle.context, source.second);
    if (failed)
    {
        EngineFree(handle.context, result);
        return nullptr;
    }
    return result;
}

// Runs one output from evaluation to stored result. Every early return frees the buffers made so
// far and leaves an earlier uncollected result in place, since that is replaced only at the end.
unsigned ComputeOne(SubstanceHandle& handle, size_t listedIndex)
{
    const ListedOutput& listed = handle.outputs[listedIndex];
    int width = 256, height = 256;
    if (listed.shuffled)
    {
        // A shuffled output has no graph of its own, so it takes its size from the graph behind
        // its first channel; the other sources are evaluated at that size too.
        size_t g = 0;
        if (FindGraphOutput(handle, handle.linked.shuffled[listed.index].channels[0].sourceUID, g))
            GraphOutputSize(handle, g, width, height);
    }
    else
        GraphOutputSize(handle, listed.graph, width, height);
    // Capped before the cast because a huge unsigned count would turn into a negative int.
    const int levels = substance::MipLevelCount(width, height, int(std::min(listed.mipCount, 32u)));

    // The callback is only a notification. The computation goes on whether or not it is set, and
    // only a failed allocation stops it.
    if (handle.memoryBudget != 0 && WorkingBytes(handle, listed, width, height, levels) > handle.memoryBudget)
        if (auto outOfMemory = handle.context->Callback<SubstanceOutOfMemoryCallback>(Substance_Callback_OutOfMemory))
            outOfMemory(&handle, 0);

    float* image = listed.shuffled ? EvaluateShuffled(handle, handle.linked.shuffled[listed.index], width, height)
                                   : EvaluateGraphOutput(handle, listed.graph,
                                                         handle.linked.graphs[listed.graph].outputs[listed.index],
                                                         width, height);
    if (!image)
        return Refuse(&handle, Substance_Error_OutOfMemory, "a working buffer could not be allocated");
    const size_t chainBytes = substance::ImageBytes(width, height, levels, substance::kOutputRGBA8);
    auto* chain = static_cast<uint8_t*>(EngineAllocate(handle.context, chainBytes, 16));
    if (chain)
        substance::WriteRGBA8Chain(image, width, height, levels, chain);
    // Freed before the null check so that a failed chain allocation does not leak the image, and
    // before the compressed buffer is allocated so that the two do not add up.
    EngineFree(handle.context, image);
    if (!chain)
        return Refuse(&handle, Substance_Error_OutOfMemory, "the output buffer could not be allocated");
    uint8_t* pixels = chain;
    // The block encoder reads the RGBA8 chain, so both chains exist until it returns. For RGBA8
    // outputs the chain itself becomes the result.
    if (listed.format != substance::kOutputRGBA8)
    {
        pixels = static_cast<uint8_t*>(
            EngineAllocate(handle.context, substance::ImageBytes(width, height, levels, listed.format), 16));
        if (!pixels)
        {
            EngineFree(handle.context, chain);
            return Refuse(&handle, Substance_Error_OutOfMemory, "the output buffer could not be allocated");
        }
        const bool compressed =
            substance::CompressChain(chain, width, height, levels, listed.format == substance::kOutputDXT5, pixels);
        EngineFree(handle.context, chain);
        if (!compressed)
        {
            EngineFree(handle.context, pixels);
            return Refuse(&handle, Substance_Error_LibraryMissing, "the DXT block encoder (libstb) is missing");
        }
    }

    ComputedOutput& computed = handle.computed[listedIndex];
    // An earlier result that was never fetched still belongs to the handle and would leak if the
    // record were overwritten.
    if (computed.available)
        EngineFree(handle.context, computed.record.buffer);
    computed.record = SubstanceOutput{};
    computed.record.buffer = pixels;
    computed.record.level0Width = uint16_t(width);
    computed.record.level0Height = uint16_t(height);
    computed.record.pixelFormat = uint8_t(listed.format);
    // 0 is passed on as requested, meaning a full chain; otherwise this is the number of levels
    // really written, which may be below the number asked for.
    computed.record.mipmapCount = uint8_t(listed.mipCount == 0 ? 0 : levels);
    computed.available = true;
    // Comes after the record is stored, so the callback may already fetch this output.
    if (auto completed = handle.context->Callback<SubstanceOutputCompletedCallback>(Substance_Callback_OutputCompleted))
        completed(&handle, unsigned(listedIndex), 0);
    return Substance_Error_None;
}

// Overwrites as many components as the type has and leaves the others as they were. The source
// must hold 4 bytes per component; memcpy lets it be unaligned.
void SetValue(Values& value, const substance::Input& input, const void* source)
{
    const int n = substance::InputComponentCount(input.type);
    for (int c = 0; c < n; ++c)
    {
        if (substance::IsIntegerInputType(input.type))
        {
            int32_t v;
            std::memcpy(&v, static_cast<const char*>(source) + c * 4, 4);
            value[size_t(c)] = float(v);
        }
        else
        {
            float v;
            std::memcpy(&v, static_cast<const char*>(source) + c * 4, 4);
            // A non-finite value would poison every pixel: it keeps the previous one.
            if (std::isfinite(v))
                value[size_t(c)] = v;
        }
    }
}
} // namespace

unsigned substanceContextInit(SubstanceContext** context, void* userData, unsigned version, unsigned)
{
    if (!context)
        return Substance_Error_InvalidArgument;
    *context = nullptr;
    if (version != kSubstanceContextVersion)
        return Substance_Error_Unsupported;
    *context = new (std::nothrow) SubstanceContext;
    if (!*context)
        return Substance_Error_OutOfMemory;
    (*context)->userData = userData;
    return Substance_Error_None;
}

// A null function clears the slot. Malloc and free should be set together, before any handle
// allocates, since blocks are released through whatever callback is set at that time.
unsigned substanceContextSetCallback(SubstanceContext* context, int slot, SubstanceCallback function)
{
    if (!context || slot < 0 || slot >= kSubstanceCallbackSlotCount)
        return Substance_Error_InvalidArgument;
    context->callbacks[slot] = function;
    return Substance_Error_None;
}

unsigned substanceContextGetUserData(SubstanceContext* context, void** userData)
{
    if (!context || !userData)
        return Substance_Error_InvalidArgument;
    *userData = context->userData;
    return Substance_Error_None;
}

// Handles keep a plain pointer to the context and use it even in their own release, so release
// them first.
unsigned substanceContextRelease(SubstanceContext* context)
{
    if (!context)
        return Substance_Error_InvalidArgument;
    delete context;
    return Substance_Error_None;
}

// Parses the data, gives each input its starting value and builds the lists that define the
// caller's indices. The handle is published only at the end, so a failure leaves the caller with
// null.
unsigned substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const void* linkedData,
                             size_t byteCount, void*)
{
    if (!handle || !context || !linkedData)
        return Substance_Error_InvalidArgument;
    *handle = nullptr;
    auto* made = new (std::nothrow) SubstanceHandle;
    if (!made)
        return Substance_Error_OutOfMemory;
    std::string error;
    if (!substance::ReadLinkedData(linkedData, byteCount, made->linked, &error))
    {
        delete made;
        return Substance_Error_InvalidData;
    }
    made->context = context;
    std::fill(std::begin(made->processors), std::end(made->processors), uint8_t(9));
    made->values.resize(made->linked.graphs.size());
    for (size_t g = 0; g < made->linked.graphs.size(); ++g)
    {
        const substance::Graph& graph = made->linked.graphs[g];
        for (size_t i = 0; i < graph.inputs.size(); ++i)
        {
            const substance::Input& input = graph.inputs[i];
            Values value = {input.defaultValue[0], input.defaultValue[1], input.defaultValue[2], input.defaultValue[3]};
            // A fixed value replaces the default, and because the input is not listed below, no
            // push can change it.
            if (input.fixed)
                for (int c = 0; c < 4; ++c)
                    value[size_t(c)] = float(input.fixedValue[c]);
            made->values[g].push_back(value);
            if (!input.fixed)
                made->inputs.push_back({g, i});
        }
        for (size_t o = 0; o < graph.outputs.size(); ++o)
            if (graph.outputs[o].listed)
                made->outputs.push_back({false, g, o, graph.outputs[o].uid, graph.outputs[o].format,
                                         graph.outputs[o].mipCount, &graph.outputs[o].identifier});
    }
    // Static because the output list stores a pointer to it. Shuffled outputs follow all graph
    // outputs in the caller's numbering.
    static const std::string kShuffledName = "shuffled";
    for (size_t s = 0; s < made->linked.shuffled.size(); ++s)
    {
        const substance::ShuffledOutput& shuffled = made->linked.shuffled[s];
        if (shuffled.listed)
            made->outputs.push_back({true, 0, s, shuffled.uid, shuffled.format, shuffled.mipCount, &kShuffledName});
    }
    made->computed.resize(made->outputs.size());
    *handle = made;
    return Substance_Error_None;
}

unsigned substanceHandleGetInputDesc(SubstanceHandle* handle, unsigned inputIndex, SubstanceInputDesc* description)
{
    if (!handle || !description)
        return Substance_Error_InvalidArgument;
    if (inputIndex >= handle->inputs.size())
        return Substance_Error_IndexOutOfBounds;
    const ListedInput& listed = handle->inputs[inputIndex];
    const substance::Input& input = handle->linked.graphs[listed.graph].inputs[listed.input];
    description->inputId = input.uid;
    description->inputType = input.type;
    // Points into the handle's own data, so the string lasts until the handle is released.
    description->identifier = input.identifier.c_str();
    std::memcpy(description->defaultValue, input.defaultValue, sizeof input.defaultValue);
    std::memcpy(description->minimum, input.minimum, sizeof input.minimum);
    std::memcpy(description->maximum, input.maximum, sizeof input.maximum);
    return Substance_Error_None;
}

unsigned substanceHandleGetOutputDesc(SubstanceHandle* handle, unsigned outputIndex, EngineOutputDesc* description)
{
    if (!handle || !description)
        return Substance_Error_InvalidArgument;
    if (outputIndex >= handle->outputs.size())
        return Substance_Error_IndexOutOfBounds;
    const ListedOutput& listed = handle->outputs[outputIndex];
    description->outputId = listed.uid;
    description->format = listed.format;
    description->mipmapCount = listed.mipCount;
    description->identifier = listed.identifier->c_str();
    return Substance_Error_None;
}

unsigned substanceHandlePushSetInput(SubstanceHandle* handle, unsigned flags, unsigned inputIndex, unsigned inputType,
                                     const void* value, size_t)
{
    if (!handle)
        return Substance_Error_InvalidArgument;
    if (inputIndex >= handle->inputs.size())
        return Refuse(handle, Substance_Error_IndexOutOfBounds, "no input has that index");
    const ListedInput& listed = handle->inputs[inputIndex];
    const substance::Input& input = handle->linked.graphs[listed.graph].inputs[listed.input];
    // Tested before the hint flag, so a hint with the wrong type is refused as well.
    if (inputType != input.type)
        return Refuse(handle, Substance_Error_InvalidArgument, "the value's type is not the input's");
    // A hint announces a change; images are asked for while computing.
    if ((flags & Substance_Push_Hint) || input.type == substance::kInputImage)
        return Substance_Error_None;
    if (!value)
        return Refuse(handle, Substance_Error_InvalidArgument, "no value");
    // Affects later computations only; a result that is already stored is not recomputed.
    SetValue(handle->values[listed.graph][listed.input], input, value);
    return Substance_Error_None;
}

unsigned substanceHandlePushOutputs(SubstanceHandle* handle, unsigned flags, const unsigned* uids, unsigned count,
                                    size_t)
{
    if (!handle || (count && !uids) || !(flags & Substance_PushOutput_ByUID))
        return Substance_Error_InvalidArgument;
    // All UIDs are resolved before anything is queued, so one unknown UID leaves the queue
    // untouched.
    std::vector<size_t> found;
    for (unsigned i = 0; i < count; ++i)
    {
        auto it = std::find_if(handle->outputs.begin(), handle->outputs.end(),
                               [&](const ListedOutput& o) { return o.uid == uids[i]; });
        if (it == handle->outputs.end())
            return Refuse(handle, Substance_Error_UnknownUID, "no output has the UID " + std::to_string(uids[i]));
        found.push_back(size_t(it - handle->outputs.begin()));
    }
    if (flags & Substance_Push_Hint)
        return Substance_Error_None;
    // An output that is pushed twice is computed once, at its first place in the queue.
    for (size_t index : found)
        if (std::find(handle->queue.begin(), handle->queue.end(), index) == handle->queue.end())
            handle->queue.push_back(index);
    return Substance_Error_None;
}

unsigned substanceHandleCompute(SubstanceHandle* handle, unsigned)
{
    if (!handle)
        return Substance_Error_InvalidArgument;
    std::vector<size_t> queue;
    // Iterates over a local copy, so a callback may push more outputs without disturbing the loop;
    // those wait for the next compute call. The first failure ends the run, and the outputs after
    // it have to be pushed again.
    queue.swap(handle->queue);
    for (size_t index : queue)
        if (unsigned code = ComputeOne(*handle, index))
            return code;
    return Substance_Error_None;
}

// There is nothing to wait for, as substanceHandleCompute returns only when its work is done.
unsigned substanceHandleEndComputation(SubstanceHandle* handle)
{
    return handle ? Substance_Error_None : Substance_Error_InvalidArgument;
}

// Moves the result out rather than copying it. A second call for the same UID returns NotComputed
// until the output has been computed again.
unsigned substanceHandleGetOutputs(SubstanceHandle* handle, unsigned flags, unsigned uid, unsigned count,
                                   SubstanceOutput* outputs)
{
    if (!handle || !outputs || count != 1 || !(flags & Substance_PushOutput_ByUID))
        return Substance_Error_InvalidArgument;
    for (size_t i = 0; i < handle->outputs.size(); ++i)
        if (handle->outputs[i].uid == uid)
        {
            ComputedOutput& computed = handle->computed[i];
            if (!computed.available)
                return Refuse(handle, Substance_Error_NotComputed, "the output is not computed");
            *outputs = computed.record;
            computed.available = false;
            computed.record.buffer = nullptr;
            return Substance_Error_None;
        }
    return Refuse(handle, Substance_Error_UnknownUID, "no output has the UID " + std::to_string(uid));
}

unsigned substanceHandleApplyResourceSettings(SubstanceHandle* handle, unsigned, const EngineResourceSettings* settings,
                                              void*, unsigned)
{
    if (!handle || !settings)
        return Substance_Error_InvalidArgument;
    handle->memoryBudget = settings->memoryBudget;
    std::memcpy(handle->processors, settings->processors, sizeof handle->processors);
    return Substance_Error_None;
}

// Frees the results nobody fetched, through the context, and then the handle. Buffers already
// fetched are not touched.
unsigned substanceHandleRelease(SubstanceHandle* handle)
{
    if (!handle)
        return Substance_Error_InvalidArgument;
    for (ComputedOutput& computed : handle->computed)
        if (computed.available)
            EngineFree(handle->context, computed.record.buffer);
    delete handle;
    return Substance_Error_None;
}

// Points into the handle's string, so copy it before the next refused call or the release. A
// successful call does not clear it; read it right after a failure.
const char* substanceHandleLastError(SubstanceHandle* handle)
{
    return handle ? handle->lastError.c_str() : "";
}
