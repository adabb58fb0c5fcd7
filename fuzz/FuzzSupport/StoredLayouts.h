#pragma once
// Records in the layouts older players stored: a target reads them through
// the type-tree checked reader with the old layout's own tree (as a file of
// that version carries it), and a seed program writes them.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <cstdint>
#include <vector>

// Stored is a plain layout struct with GetTypeString() and Transfer.
template <class Stored>
void ReadWithStoredTree(Object& object, const uint8_t* data, size_t size)
{
    Stored stored;
    TypeTree tree;
    ProxyTransfer proxy(tree, kReadWriteFromSerializedFile, &stored, int(sizeof(Stored)));
    proxy.TransferWithTypeString(stored, "Base", Stored::GetTypeString());
    MemoryCacheReader memory(data, size, 256, "FuzzStream");
    SafeBinaryRead read;
    read.Start(tree, 0, size, kReadWriteFromSerializedFile).Open(&memory, 0, size);
    object.TransferWithSafeBinaryRead(read);
    read.GetCache().Finish();
}

// The selector byte, then the layout as it was written.
template <class Stored>
std::vector<uint8_t> StoredLayoutSeed(uint8_t selector, Stored& stored)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> writer(kReadWriteFromSerializedFile);
    writer.GetCache().Open(&memory);
    writer.Transfer(stored, "Base");
    writer.GetCache().FinishWriting();
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}
