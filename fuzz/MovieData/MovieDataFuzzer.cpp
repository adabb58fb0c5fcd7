// A stored MovieTexture record. The first byte picks the reader: 0 native,
// 1 swapped, 2 the code's own type tree. The movie is then finished loading,
// asked to play, its bytes read back and written, and it is destroyed.

#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    MovieTexture* movie = static_cast<MovieTexture*>(
        Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    movie->Reset();
    switch (data[0] % 3)
    {
    case 0: ReadStoredRecord(*movie, kReadNative, data + 1, size - 1); break;
    case 1: ReadStoredRecord(*movie, kReadSwapped, data + 1, size - 1); break;
    default: ReadStoredRecord(*movie, kReadTypeTreeChecked, data + 1, size - 1); break;
    }
    movie->CheckConsistency();
    movie->FinishLoading(kDefaultAwakeFromLoad);
    movie->Play();
    movie->Stop();
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> writer(kReadWriteFromSerializedFile);
    writer.GetCache().Open(&memory);
    movie->TransferWithStreamedBinaryWrite(writer);
    writer.GetCache().FinishWriting();
    DestroyOneObject(movie);
    return 0;
}
