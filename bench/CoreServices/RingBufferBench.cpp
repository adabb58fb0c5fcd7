// Throughput of the cross-thread ring buffer in MB/s (bytes_per_second),
// against memcpy of the same bytes: commands written and read back on one
// thread (the bare cost of reserving and publishing), a writer and a reader
// thread streaming through a ring, and a block streamed in chunks.

#include <benchmark/benchmark.h>

#include "Runtime/CoreServices/Streams/CrossThreadRingBuffer.h"
#include "Runtime/CoreServices/Threads/Thread.h"

#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kRingSize = 1 << 20;
// Eight times the ring, so every iteration goes through the wrap at the ring's end several times.
// With 64-byte commands it is 131072 commands.
constexpr size_t kBytesPerIteration = 8 << 20;

// memcpy of kBytesPerIteration in pieces of the command size, through a 1 MiB buffer.
void MemcpyOnly(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(size, 7);
    std::vector<uint8_t> ring(kRingSize);
    std::vector<uint8_t> destination(size);
    for (auto _ : state)
    {
        size_t offset = 0;
        for (size_t done = 0; done < kBytesPerIteration; done += size)
        {
            // A piece is never split: if it would pass the end, it goes to the front. With 65536
            // bytes, 16 pieces fill the buffer exactly and the 17th starts again at 0.
            if (offset + size > ring.size())
                offset = 0;
            std::memcpy(ring.data() + offset, source.data(), size);
            std::memcpy(destination.data(), ring.data() + offset, size);
            offset += size;
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytesPerIteration);
}

void SameThread(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> source(size, 7);
    std::vector<uint8_t> destination(size);
    CrossThreadRingBuffer ring;
    // The same mode as in the two-thread runs, so the cost of publishing between threads is
    // included although one thread does both sides.
    ring.Create(kRingBufferThreaded, kRingSize);
    for (auto _ : state)
    {
        for (size_t done = 0; done < kBytesPerIteration; done += size)
        {
            std::memcpy(ring.GetWritePointer(size, 4), source.data(), size);
            // Must come before the read: this thread is also the writer, so nobody else could
            // publish the bytes that GetReadPointer asks for.
            ring.WriteSubmitData();
            std::memcpy(destination.data(), ring.GetReadPointer(size, 4), size);
            // Gives the space back after each command. Without it the 8 MiB of an iteration could
            // not pass through a 1 MiB ring, as no other thread empties it.
            ring.ReadReleaseData();
        }
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(state.iterations() * kBytesPerIteration);
}

// What the writer thread gets through its one void pointer. It lives on the stack of TwoThreads,
// which therefore joins the thread before leaving the scope.
struct Producer
{
    CrossThreadRingBuffer* ring;
    uint32_t size;
    size_t commands;
    bool streaming;
};

// Writes exactly as many commands, of the same size, as the loop in TwoThreads reads. If the
// counts differed, one side would be left without its partner.
void* Produce(void* argument)
{
    Producer& producer = *static_cast<Producer*>(argument);
    std::vector<uint8_t> source(producer.size, 7);
    for (size_t i = 0; i < producer.commands; ++i)
    {
        if (producer.streaming)
        {
            // The last two arguments match those of ReadStreamingData in TwoThreads; change them
            // together.
            producer.ring->WriteStreamingData(source.data(), producer.size, 16, 16384);
        }
        else
        {
            std::memcpy(producer.ring->GetWritePointer(producer.size, 4), source.data(), producer.size);
            producer.ring->WriteSubmitData();
        }
    }
    return nullptr;
}

void TwoThreads(benchmark::State& state, bool streaming)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    // Rounds down, so the bytes reported below are commands * size and not kBytesPerIteration. A
    // block of 1 MiB gives 8 commands.
    const size_t commands = kBytesPerIteration / size;
    std::vector<uint8_t> destination(size);
    CrossThreadRingBuffer ring;
    // The streaming ring holds 65536 bytes, a sixteenth of the 1 MiB block, so a block can pass
    // only while the reader drains it.
    ring.Create(kRingBufferThreaded, streaming ? 65536 : kRingSize);
    for (auto _ : state)
    {
        Producer producer = {&ring, size, commands, streaming};
        // A new thread for each iteration: its start and its join are part of the measured time,
        // spread over about 8 MiB.
        Thread writer;
        writer.Run(Produce, &producer);
        for (size_t i = 0; i < commands; ++i)
        {
            if (streaming)
            {
                ring.ReadStreamingData(destination.data(), size, 16, 16384);
            }
            else
            {
                std::memcpy(destination.data(), ring.GetReadPointer(size, 4), size);
                ring.ReadReleaseData();
            }
        }
        // Joined here so that producer outlives its user and the next iteration's writer does not
        // share the ring with this one.
        writer.WaitForExit(false);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(state.iterations() * commands * size);
    state.counters["writer_wait_s"] = ring.GetWriterWaitTime();
    state.counters["reader_wait_s"] = ring.GetReaderWaitTime();
}

void TwoThreadCommands(benchmark::State& state) { TwoThreads(state, false); }
void TwoThreadStreaming(benchmark::State& state) { TwoThreads(state, true); }
} // namespace

BENCHMARK(MemcpyOnly)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(SameThread)->Arg(64)->Arg(1024)->Arg(65536);
// Wall time, because the default is the CPU time of the reading thread, which would leave out the
// time it sleeps waiting for the writer.
BENCHMARK(TwoThreadCommands)->Arg(64)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(TwoThreadStreaming)->Arg(1 << 20)->UseRealTime();
