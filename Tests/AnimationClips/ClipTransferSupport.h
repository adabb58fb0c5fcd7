/*
 * Round-trip helpers for the clip tests: one turns a record into bytes, one describes its layout
 * as a type tree, and two read the bytes back, either directly or matched against such a tree.
 * Each transfer gets the allocator as user data before it starts, because streaming a record can
 * place further arrays and sub-records.
 */
#pragma once
// Streams relocatable animation records through every back-end with the
// allocator the records are placed in, as the owning clip does.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <gtest/gtest.h>

#include <cstring>

typedef dynamic_array<UInt8> ClipBytes;

inline bool SameBytes(const ClipBytes& a, const ClipBytes& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

template <bool kSwap = false, class T>
ClipBytes WriteRecord(T& data, RuntimeAllocator* allocator)
{
    ClipBytes bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<kSwap> write;
    write.SetUserData(allocator);
    write.GetCache().Open(&memory);
    write.Transfer(data, "Base");
    // The cache has to be finished before the bytes are handed back; a failure is reported, but
    // the caller still receives the buffer.
    EXPECT_TRUE(write.GetCache().FinishWriting());
    return bytes;
}

template <bool kSwap = false, class T>
size_t ReadRecord(T& data, const ClipBytes& bytes, RuntimeAllocator* allocator)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<kSwap> read;
    read.SetUserData(allocator);
    read.GetCache().Open(&memory, 0, bytes.size());
    read.Transfer(data, "Base");
    // The result tells how far the stream was consumed, so a caller can compare it with the byte
    // count to show that nothing was left over.
    return read.GetCache().Finish();
}

template <class T>
void DescribeRecord(T& data, TypeTree& tree, const char* typeName, RuntimeAllocator* allocator)
{
    tree.Reset();
    ProxyTransfer proxy(tree, 0, &data, static_cast<int>(sizeof(T)));
    proxy.SetUserData(allocator);
    proxy.TransferWithTypeString(data, "Base", typeName);
}

template <class T>
size_t ReadRecordSafe(T& data, const TypeTree& stored, const ClipBytes& bytes, const char* typeName,
                      RuntimeAllocator* allocator)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    SafeBinaryRead read;
    read.SetUserData(allocator);
    read.Start(stored, 0, bytes.size(), 0).Open(&memory, 0, bytes.size());
    read.TransferWithTypeString(data, "Base", typeName);
    return read.GetCache().Finish();
}
