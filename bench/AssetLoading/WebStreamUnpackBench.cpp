// Unpacking a 50 MB "ZarvoWeb" stream: the web stream (fed in one go, chunked,
// decoded on its thread into 100 KB blocks, directory read, CRC checked)
// against liblzma alone decoding the same payload into one buffer.

#include "Runtime/AssetLoading/WebStream/StreamFileStore.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Tools/DataBuilder/WebStreamWriter.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>
#include <lzma.h>

#include <vector>

namespace
{
// Decodes one generated LZMA stream in two ways. Stream() builds the compressed bytes once and
// both benchmarks read them. The first feeds them to a WebStream and waits for its thread; the
// second uses HeaderSize() to skip to the payload and hands the rest to liblzma. main stops the
// web streams after the runs and before returning the result.
constexpr size_t kPayloadSize = 50u * 1024u * 1024u;

// A file that packs like game data: runs of structure and some noise.
const std::vector<std::uint8_t>& Stream()
{
    static std::vector<std::uint8_t> stream;
    if (!stream.empty())
        return stream;
    databuilder::WebStreamFileContent file;
    file.name = "CAB-big";
    file.bytes.resize(kPayloadSize);
    // A fixed starting value gives the same noise, and so the same input, in every run.
    std::uint32_t state = 12345;
    for (size_t i = 0; i < kPayloadSize; ++i)
    {
        state = state * 1103515245u + 12345u;
        // In each 64 bytes the first 48 repeat the block number's low byte and the last 16 are
        // noise: bytes 0 to 47 are 0, 64 to 111 are 1. The noise comes from the top byte because
        // the low bits of such a generator repeat after short periods.
        file.bytes[i] = (i % 64 < 48) ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(state >> 24);
    }
    std::string error;
    databuilder::WriteWebStreamFile({file}, true, stream, error);
    return stream;
}

size_t HeaderSize()
{
    const std::vector<std::uint8_t>& stream = Stream();
    // Reads a big-endian 32-bit number, highest byte first: 0, 0, 1, 2 gives 258.
    return (size_t(stream[31]) << 24) | (size_t(stream[32]) << 16) | (size_t(stream[33]) << 8) | stream[34];
}

void BM_WebStreamUnpack(benchmark::State& state)
{
    StartObjectModelOnce();
    const std::vector<std::uint8_t>& stream = Stream();
    for (auto _ : state)
    {
        WebStream* web = ZARVO_NEW(WebStream, kMemFile)(0);
        web->Retain();
        web->FeedData(stream.data(), stream.size(), true);
        // Decoding runs on another thread, so the size and error are read only after this wait.
        web->WaitUntilDone();
        benchmark::DoNotOptimize(web->GetFileStore()->GetProcessedSize());
        if (web->HasError())
            state.SkipWithError(web->GetError().c_str());
        web->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayloadSize));
}
BENCHMARK(BM_WebStreamUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiblzmaAlone(benchmark::State& state)
{
    const std::vector<std::uint8_t>& stream = Stream();
    const size_t header = HeaderSize();
    // The spare 4096 bytes leave room for a payload slightly larger than the file; with a full
    // buffer, lzma_code could not report the end of the stream.
    std::vector<std::uint8_t> out(kPayloadSize + 4096);
    for (auto _ : state)
    {
        lzma_stream decoder = LZMA_STREAM_INIT;
        // UINT64_MAX lifts the decoder's memory limit.
        if (lzma_alone_decoder(&decoder, UINT64_MAX) != LZMA_OK)
            state.SkipWithError("liblzma did not start");
        decoder.next_in = stream.data() + header;
        decoder.avail_in = stream.size() - header;
        decoder.next_out = out.data();
        decoder.avail_out = out.size();
        if (lzma_code(&decoder, LZMA_FINISH) != LZMA_STREAM_END)
            state.SkipWithError("liblzma did not unpack the payload");
        benchmark::DoNotOptimize(decoder.total_out);
        lzma_end(&decoder);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPayloadSize));
}
BENCHMARK(BM_LiblzmaAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_WebStreamUnpack/real_time", "BM_LiblzmaAlone/real_time",
          "liblzma alone, without the blocks, the directory or the CRC"}});
    StopAllWebStreams();
    return result;
}
