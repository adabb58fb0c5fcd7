// A streamed web file's start: the header parse, then, for a plain payload,
// the directory that follows the header; every entry read must lie inside
// the bytes the parse was given.

#include "Runtime/AssetLoading/WebStream/WebStreamHeader.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    WebStreamHeader header;
    const int result = ParseWebStreamHeader(header, data, data + size);
    if (result != kWebStreamParsed)
        return 0;
    if (header.headerSize > size || header.levelsNeeded > header.levels.size())
        std::abort();
    const uint8_t* payload = data + header.headerSize;
    const size_t payloadSize = size - header.headerSize;
    std::vector<WebStreamDirectoryEntry> entries;
    EngineString error;
    if (ReadWebStreamDirectory(payload, payloadSize, payloadSize, entries, error))
    {
        unsigned sum = 0;
        for (const WebStreamDirectoryEntry& entry : entries)
        {
            if (entry.startOffset > entry.endOffset || entry.endOffset > payloadSize)
                std::abort();
            for (uint32_t i = entry.startOffset; i < entry.endOffset; ++i)
                sum += payload[i];
        }
        volatile unsigned sink = sum;
        (void)sink;
    }
    return 0;
}
