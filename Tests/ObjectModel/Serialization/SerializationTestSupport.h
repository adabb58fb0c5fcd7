/*
 * Moves test values through the serializers in both directions without touching a disk.
 * WriteStreamed yields the bytes that ReadStreamed and ReadSafe take, and BuildTypeTree yields the
 * description ReadSafe also needs, made from the type that was written. The readers return their
 * end position, so a test can see how far they got, and the fixture captures the log in which
 * failures are reported.
 */
#pragma once
// Helpers for the serialization tests: write a value with the streamed writer,
// read it back with either streamed reader or through a stored type tree, and
// build type trees, all over in-memory streams.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

typedef dynamic_array<UInt8> ByteVector;

// A value type shaped like the engine's Vector3f: its memory form is its wire form.
struct TestVector3
{
    float x = 0, y = 0, z = 0;
    static const char* GetTypeString() { return "Vector3f"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    // Three floats of four bytes, with no count and no padding; it has to change along with the
    // fields.
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
    bool operator==(const TestVector3& o) const { return x == o.x && y == o.y && z == o.z; }
};

template <bool kSwap = false, class T>
ByteVector WriteStreamed(T& data, TransferInstructionFlags flags = 0)
{
    ByteVector bytes(kMemTempAlloc);
    // The writer fills bytes through a reference, so bytes is declared first and outlives it.
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<kSwap> write(flags);
    write.GetCache().Open(&memory);
    write.Transfer(data, "Base");
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

// Returns the position the reader ended at.
template <bool kSwap = false, class T>
size_t ReadStreamed(T& data, const ByteVector& bytes, size_t blockSize = 256, TransferInstructionFlags flags = 0)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), blockSize, "MemoryStream");
    StreamedBinaryRead<kSwap> read(flags);
    read.GetCache().Open(&memory, 0, bytes.size());
    read.Transfer(data, "Base");
    return read.GetCache().Finish();
}

template <class T>
void BuildTypeTree(T& data, TypeTree& tree, const char* typeName, TransferInstructionFlags flags = 0)
{
    // Clears an earlier description, so a tree can be reused.
    tree.Reset();
    ProxyTransfer proxy(tree, flags, &data, static_cast<int>(sizeof(T)));
    proxy.TransferWithTypeString(data, "Base", typeName);
}

template <class T>
size_t ReadSafe(T& data, const TypeTree& stored, const ByteVector& bytes, const char* typeName,
                TransferInstructionFlags flags = 0, size_t blockSize = 256)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), blockSize, "MemoryStream");
    SafeBinaryRead read;
    // The reader gets the tree first and then its data, both with the same range from 0 to the
    // full size.
    read.Start(stored, 0, bytes.size(), flags).Open(&memory, 0, bytes.size());
    read.TransferWithTypeString(data, "Base", typeName);
    return read.GetCache().Finish();
}

inline int CountLogEntriesContaining(const std::string& needle)
{
    int count = 0;
    // Counts entries, not occurrences: a text holding the needle twice adds one.
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find(needle) != std::string::npos)
            ++count;
    return count;
}

inline const char* CorruptionMessageStart()
{
    // Ends just before the two numbers, so it matches whatever position and limit are reported.
    // The line break is part of it, as the message is logged as one entry.
    return "is corrupted! Remove it and launch zarvo again!\n[Position out of bounds! ";
}

class SerializationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        StartLogCapture();
    }
};
