// A streamed web file fed to a web stream in pieces, as a download feeds it:
// the first byte chooses the piece size; the stream must end done, either
// with its error or with a directory whose files lie inside the unpacked
// payload, whose bytes are then all read.

#include "Runtime/AssetLoading/WebStream/StreamFileStore.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size == 0)
        return 0;
    const size_t piece = 1 + size_t(data[0]) * 97;
    ++data;
    --size;
    WebStream* stream = ZARVO_NEW(WebStream, kMemFile)(0);
    stream->Retain();
    for (size_t at = 0; at < size; at += piece)
        stream->FeedData(data + at, std::min(piece, size - at), false);
    stream->FeedData(nullptr, 0, true);
    stream->WaitUntilDone();
    if (!stream->IsDone() && !stream->HasError() && stream->GetHeader().levelsNeeded > 0)
        std::abort();
    if (StreamFileStore* store = stream->GetFileStore(); store && !stream->HasError())
    {
        unsigned sum = 0;
        const std::vector<std::uint8_t*>& blocks = store->GetBlocks();
        for (const WebStreamDirectoryEntry& entry : store->GetEntries())
        {
            if (entry.startOffset > entry.endOffset || entry.endOffset > store->GetProcessedSize())
                std::abort();
            for (uint32_t i = entry.startOffset; i < entry.endOffset; ++i)
                sum += blocks[i / kWebStreamBlockSize][i % kWebStreamBlockSize];
        }
        volatile unsigned sink = sum;
        (void)sink;
    }
    stream->Release();
    StopAllWebStreams();
    return 0;
}
