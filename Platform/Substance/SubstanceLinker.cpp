// The linker: joins packages into the linked data that handles evaluate.

#include "Platform/Substance/SubstanceEngine.h"

#include "Platform/Substance/SubstancePackage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

// Shared by the handles made from it. They keep a plain pointer and read it on every successful
// push, so it has to outlive its last push.
struct SubstanceLinkerContext
{
    SubstanceLinkerUIDCallback uidChanged = nullptr;
};

// One link in progress: packages are pushed, then outputs are shuffled, inputs fixed and outputs
// selected in link, and linking writes the outcome to linkedData.
struct SubstanceLinkerHandle
{
    SubstanceLinkerContext* context = nullptr;
    substance::Package link;
    // Inputs, outputs and shuffled outputs draw from this one set, so a UID names a single thing
    // in the whole link.
    std::set<uint32_t> usedUIDs;
    // Empty means that every output is selected, not none.
    std::vector<uint32_t> selection;
    // Backs the pointer that substanceLinkerHandleLink gives out, which lasts until the next link
    // or the release of the handle.
    std::vector<uint8_t> linkedData;
    std::string lastError;
};

namespace
{
// Stores the reason and returns the code, so a refusal is one statement. Invalid arguments bypass
// it, and success does not clear it, so the text may belong to an earlier call.
unsigned LinkerRefuse(SubstanceLinkerHandle* handle, unsigned code, const std::string& reason)
{
    handle->lastError = reason;
    return code;
}

// Colliding UIDs become the smallest free one above every UID in the link,
// so the renumbering is the same on every run.
uint32_t FreshUID(const std::set<uint32_t>& used)
{
    // The set is sorted, so its last element is the largest: {3, 7} gives 8. Past the largest
    // 32-bit value the sum wraps to 0, which is skipped, and the search goes on from 1.
    uint32_t uid = used.empty() ? 1 : *used.rbegin() + 1;
    while (uid == 0 || used.count(uid))
        ++uid;
    return uid;
}

// Finds plain outputs only, not shuffled ones. The pointer leads into the link's vectors, so a
// later push may invalidate it.
substance::Output* FindLinkedOutput(SubstanceLinkerHandle& handle, uint32_t uid)
{
    for (substance::Graph& graph : handle.link.graphs)
        for (substance::Output& output : graph.outputs)
            if (output.uid == uid)
                return &output;
    return nullptr;
}

bool Selected(const SubstanceLinkerHandle& handle, uint32_t uid)
{
    return handle.selection.empty() ||
           std::find(handle.selection.begin(), handle.selection.end(), uid) != handle.selection.end();
}
} // namespace

unsigned substanceLinkerContextInit(SubstanceLinkerContext** context, unsigned version, unsigned)
{
    if (!context)
        return Substance_Error_InvalidArgument;
    *context = nullptr;
    // The caller's pointer is already null here, so a refused version does not leave an old value
    // in it.
    if (version != kSubstanceLinkerVersion)
        return Substance_Error_Unsupported;
    *context = new (std::nothrow) SubstanceLinkerContext;
    return *context ? Substance_Error_None : Substance_Error_OutOfMemory;
}

unsigned substanceLinkerContextSetCallback(SubstanceLinkerContext* context, int slot, SubstanceCallback function)
{
    if (!context || slot != Substance_LinkerCallback_UIDCollision)
        return Substance_Error_InvalidArgument;
    // Stored under its real signature, which the function must have. A null function switches the
    // reports off.
    context->uidChanged = reinterpret_cast<SubstanceLinkerUIDCallback>(function);
    return Substance_Error_None;
}

unsigned substanceLinkerContextRelease(SubstanceLinkerContext* context)
{
    if (!context)
        return Substance_Error_InvalidArgument;
    delete context;
    return Substance_Error_None;
}

unsigned substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context)
{
    if (!handle || !context)
        return Substance_Error_InvalidArgument;
    *handle = new (std::nothrow) SubstanceLinkerHandle;
    if (!*handle)
        return Substance_Error_OutOfMemory;
    (*handle)->context = context;
    return Substance_Error_None;
}

unsigned substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* bytes, size_t byteCount)
{
    // A null pointer passes only with a size of zero; ReadPackage then decides about the empty
    // data.
    if (!handle || (!bytes && byteCount))
        return Substance_Error_InvalidArgument;
    substance::Package package;
    std::string error;
    if (!substance::ReadPackage(bytes, byteCount, package, &error))
        return LinkerRefuse(handle, Substance_Error_InvalidData, error);
    if (handle->link.graphs.size() + package.graphs.size() > substance::kMaxGraphs)
        return LinkerRefuse(handle, Substance_Error_InvalidData, "too many graphs in one link");
    // Renumber first, report after: a refused push leaves the link as it was.
    struct Renumbering
    {
        unsigned kind, from, to;
    };
    std::vector<Renumbering> changes;
    // Claims go into a copy that replaces the real set only once the whole package is renumbered.
    std::set<uint32_t> used = handle->usedUIDs;
    // The first to claim a UID keeps it and the newcomer is changed in place. With 5 and 9 in use,
    // a pushed 5 becomes 10; if the same package then brings its own 10, that one becomes 11.
    const auto claim = [&](uint32_t& uid, unsigned kind) {
        if (used.count(uid))
        {
            const uint32_t fresh = FreshUID(used);
            changes.push_back({kind, uid, fresh});
            uid = fresh;
        }
        used.insert(uid);
    };
    for (substance::Graph& graph : package.graphs)
    {
        // Kind 1 reports an input and kind 0 an output. The order of claims is fixed, so the same
        // pushes always give the same numbers.
        for (substance::Input& input : graph.inputs)
            claim(input.uid, 1);
        for (substance::Output& output : graph.outputs)
            claim(output.uid, 0);
    }
    handle->usedUIDs.swap(used);
    for (substance::Graph& graph : package.graphs)
        handle->link.graphs.push_back(std::move(graph));
    // Reported after the graphs have joined the link, so the callback sees a handle that already
    // holds the new UIDs.
    if (handle->context->uidChanged)
        for (const Renumbering& change : changes)
            handle->context->uidChanged(handle, change.kind, change.from, change.to);
    return Substance_Error_None;
}

unsigned substanceLinkerHandleCreateOutputCompShuffle(SubstanceLinkerHandle* handle, unsigned* newUID, unsigned format,
                                                      unsigned mipmapCount, unsigned, const void* shuffleDescription)
{
    if (!handle || !newUID || !shuffleDescription)
        return Substance_Error_InvalidArgument;
    if (!substance::IsSupportedOutputFormat(format))
        return LinkerRefuse(handle, Substance_Error_Unsupported, "output format " + std::to_string(format) +
                                                                     " is not RGBA8 (0), DXT1 (1) or DXT5 (17)");
    substance::ShuffledOutput shuffled;
    shuffled.format = format;
    shuffled.mipCount = std::min(mipmapCount, 32u);
    // Four records of 16 bytes (source UID, channel, from, to) and a 4-byte flag at offset 64, so
    // the caller must supply 68 bytes. Copying with memcpy asks for no alignment.
    const auto* description = static_cast<const uint8_t*>(shuffleDescription);
    for (int c = 0; c < 4; ++c)
    {
        substance::ShuffleChannel& channel = shuffled.channels[c];
        std::memcpy(&channel.sourceUID, description + c * 16, 4);
        std::memcpy(&channel.channel, description + c * 16 + 4, 4);
        std::memcpy(&channel.from, description + c * 16 + 8, 4);
        std::memcpy(&channel.to, description + c * 16 + 12, 4);
        // The source must be a plain output that was pushed before this call; a shuffled output
        // cannot feed another one.
        if (channel.channel > 3 || !FindLinkedOutput(*handle, channel.sourceUID) || !std::isfinite(channel.from) ||
            !std::isfinite(channel.to))
            return LinkerRefuse(handle, Substance_Error_UnknownUID,
                                "a shuffled channel takes a channel of no output of the link");
    }
    uint32_t flag = 0;
    std::memcpy(&flag, description + 64, 4);
    shuffled.mapRanges = flag != 0;
    // The UID is taken only after every check, so a refused call uses none up and leaves newUID
    // unwritten.
    shuffled.uid = FreshUID(handle->usedUIDs);
    handle->usedUIDs.insert(shuffled.uid);
    handle->link.shuffled.push_back(shuffled);
    *newUID = shuffled.uid;
    return Substance_Error_None;
}

unsigned substanceLinkerHandleSetConstantInput(SubstanceLinkerHandle* handle, unsigned uid, const int32_t values[4])
{
    if (!handle || !values)
        return Substance_Error_InvalidArgument;
    for (substance::Graph& graph : handle->link.graphs)
        for (substance::Input& input : graph.inputs)
            if (input.uid == uid)
            {
                if (input.type == substance::kInputImage)
                    return LinkerRefuse(handle, Substance_Error_Unsupported, "an image input cannot be fixed");
                input.fixed = true;
                // The bits are copied as they are, with no conversion to the input's type.
                std::memcpy(input.fixedValue, values, sizeof input.fixedValue);
                return Substance_Error_None;
            }
    return LinkerRefuse(handle, Substance_Error_UnknownUID, "no input has the UID " + std::to_string(uid));
}

unsigned substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, unsigned mode, unsigned uid)
{
    if (!handle)
        return Substance_Error_InvalidArgument;
    if (mode == Substance_Linker_Select_UnselectAll)
    {
        // Since an empty selection selects everything, this returns to listing all outputs.
        handle->selection.clear();
        return Substance_Error_None;
    }
    if (mode != Substance_Linker_Select_Select)
        return Substance_Error_InvalidArgument;
    // Shuffled outputs need their own search, as FindLinkedOutput does not cover them.
    const bool known = FindLinkedOutput(*handle, uid) ||
                       std::any_of(handle->link.shuffled.begin(), handle->link.shuffled.end(),
                                   [&](const substance::ShuffledOutput& s) { return s.uid == uid; });
    if (!known)
        return LinkerRefuse(handle, Substance_Error_UnknownUID, "no output has the UID " + std::to_string(uid));
    // Selected also says yes for an empty list, so the second test is what lets the first UID in;
    // the first test keeps duplicates out.
    if (!Selected(*handle, uid) || handle->selection.empty())
        handle->selection.push_back(uid);
    return Substance_Error_None;
}

unsigned substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const void** data, size_t* byteCount)
{
    if (!handle || !data || !byteCount)
        return Substance_Error_InvalidArgument;
    if (handle->link.graphs.empty())
        return LinkerRefuse(handle, Substance_Error_InvalidData, "nothing was pushed");
    // Outputs off the selection stay in the data (a shuffled output may read
    // them) but are not listed on handles; a shuffled output is listed when it
    // or one of its sources is selected.
    substance::Package linked = handle->link;
    // Flags are set on a copy, so the handle can take more pushes or another selection and be
    // linked again.
    for (substance::Graph& graph : linked.graphs)
        for (substance::Output& output : graph.outputs)
            output.listed = Selected(*handle, output.uid);
    for (substance::ShuffledOutput& shuffled : linked.shuffled)
    {
        shuffled.listed = Selected(*handle, shuffled.uid);
        // If only output 12 is selected, a shuffled output reading 12 is listed as well, though
        // its own UID is not selected.
        for (const substance::ShuffleChannel& channel : shuffled.channels)
            shuffled.listed = shuffled.listed || Selected(*handle, channel.sourceUID);
    }
    handle->linkedData = substance::WriteLinkedData(linked);
    *data = handle->linkedData.data();
    *byteCount = handle->linkedData.size();
    return Substance_Error_None;
}

unsigned substanceLinkerHandleRelease(SubstanceLinkerHandle* handle)
{
    if (!handle)
        return Substance_Error_InvalidArgument;
    // Also frees the linked data and the error text, so pointers obtained from either end here.
    delete handle;
    return Substance_Error_None;
}

const char* substanceLinkerHandleLastError(SubstanceLinkerHandle* handle)
{
    // The text belongs to the handle and may change with the next refusal, so a caller that keeps
    // it needs a copy.
    return handle ? handle->lastError.c_str() : "";
}
