// A stored MovieTexture record, or a movie's own bytes. The first byte picks
// the reader: 0 native, 1 swapped, 2 the code's own type tree, 3 the rest is
// the movie (Ogg) itself; with bit 8 too, the movie arrives as a download in
// pieces of 512 << (bits 16-64) bytes, one piece a frame. The movie is then finished loading (its streams
// found), played for a few seconds of its clock on a capture frame rate (its
// pages demultiplexed in 4096-byte pieces, frames decoded and converted into
// the image), stopped, its bytes read back and written, and destroyed.

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Tests/AudioVideo/TestSupport/HandedDownload.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

namespace
{
TimeManager& Clock()
{
    TimeManager& time = EnsureTimeManager();
    time.SetCaptureFramerate(10);
    return time;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    TimeManager& time = Clock();
    MovieTexture* movie = static_cast<MovieTexture*>(
        Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    movie->Reset();
    switch (data[0] % 4)
    {
    case 0: ReadStoredRecord(*movie, kReadNative, data + 1, size - 1); break;
    case 1: ReadStoredRecord(*movie, kReadSwapped, data + 1, size - 1); break;
    case 2: ReadStoredRecord(*movie, kReadTypeTreeChecked, data + 1, size - 1); break;
    default:
        if (!(data[0] & 8))
            movie->SetMovieData(data + 1, size - 1);
        movie->SetLoop(data[0] & 4);
        break;
    }
    HandedDownload* download = nullptr;
    const size_t piece = size_t(512) << ((data[0] >> 4) & 7);
    if (data[0] % 4 == 3 && (data[0] & 8))
    {
        download = new HandedDownload("http://fuzz/movie.ogv", std::vector<uint8_t>(data + 1, data + size));
        download->SetETA(1.0);
        download->Arrive(piece);
        movie->SetStreamingWWW(download);
    }
    else
    {
        movie->CheckConsistency();
        movie->FinishLoading(kDefaultAwakeFromLoad);
    }
    movie->Play();
    for (int frame = 0; frame < 30 && (movie->IsPlaying() || download); ++frame)
    {
        time.Update();
        if (download)
        {
            download->Arrive(piece);
            if (!movie->IsPlaying() && movie->IsReadyToPlay())
                movie->Play();
        }
        movie->Update();
    }
    movie->Pause();
    movie->IsReadyToPlay();
    movie->Stop();
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> writer(kReadWriteFromSerializedFile);
    writer.GetCache().Open(&memory);
    movie->TransferWithStreamedBinaryWrite(writer);
    writer.GetCache().FinishWriting();
    AudioClip* soundTrack = download ? static_cast<AudioClip*>(movie->GetMovieAudioClip()) : nullptr;
    DestroyOneObject(movie);
    if (soundTrack)
        DestroyOneObject(soundTrack);
    if (download)
        download->Release();
    return 0;
}
