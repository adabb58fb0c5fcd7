#pragma once
// A value written with the native binary writer and read back into another,
// so that the copy goes through everything a read does (the repairs and the
// derived data a type rebuilds after reading), as if it came from a file.
//
//   MinMaxCurve loaded;
//   CopyThroughStream(edited, loaded);   // loaded has its fast forms built

#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

template <class T>
void CopyThroughStream(T& source, T& destination)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> write(0);
    write.GetCache().Open(&memory);
    write.Transfer(source, "Base");
    write.GetCache().FinishWriting();
    MemoryCacheReader input(bytes.data(), bytes.size(), 256, "CopyThroughStream");
    StreamedBinaryRead<false> read(0);
    read.GetCache().Open(&input, 0, bytes.size());
    read.Transfer(destination, "Base");
    read.GetCache().Finish();
}
