// Seeds: a looping movie with a few bytes of an Ogg page start, an empty one,
// and real movies (video and sound, video alone in each chroma layout and an
// odd size, sound alone) behind the selector byte of each reader; the real
// movies also as bare Ogg bytes (selector 3), whole and downloading.

#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "Tools/DataBuilder/Audio/MovieEncoding.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    MovieTexture* movie = static_cast<MovieTexture*>(
        Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    movie->Reset();
    struct Seed
    {
        const char* name;
        bool loop;
        std::vector<UInt8> bytes;
    };
    std::vector<Seed> seeds = {{"looping", true, {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0}}, {"empty", false, {}}};
    using namespace databuilder;
    auto addMovie = [&](const char* name, bool loop, const MovieVideo* video, bool sound) {
        MovieStream theora, vorbis;
        std::vector<const MovieStream*> streams;
        if (video && EncodeTheoraStream(*video, theora, nullptr))
            streams.push_back(&theora);
        if (sound && EncodeVorbisStream(MakeTone(440, 0.5, 0.5, 11025, 1), 1, 11025, "0.5", vorbis, nullptr))
            streams.push_back(&vorbis);
        const std::vector<uint8_t> ogg = MuxOgg(streams);
        seeds.push_back({name, loop, std::vector<UInt8>(ogg.begin(), ogg.end())});
        std::vector<uint8_t> input(1, uint8_t(loop ? 7 : 3));
        input.insert(input.end(), ogg.begin(), ogg.end());
        // The same bytes downloading in pieces of 2048.
        std::vector<uint8_t> streamed = input;
        streamed[0] = uint8_t(streamed[0] | 8 | (2 << 4));
        return WriteSeed(folder, std::string(name) + "-ogg", input) &&
               WriteSeed(folder, std::string(name) + "-streamed", streamed);
    };
    MovieVideo small;
    small.width = 32;
    small.height = 16;
    small.frames = 12;
    small.runLength = 2;
    MovieVideo odd = small;
    odd.width = 33;
    odd.height = 17;
    odd.layout = ChromaLayout::Yuv444;
    odd.duplicateRuns = true;
    MovieVideo wide = small;
    wide.layout = ChromaLayout::Yuv422;
    if (!addMovie("movie", false, &small, true) || !addMovie("odd444", true, &odd, false) ||
        !addMovie("wide422", false, &wide, false) || !addMovie("sound", false, nullptr, true))
        return 1;
    for (const Seed& seed : seeds)
    {
        movie->SetLoop(seed.loop);
        movie->SetMovieData(seed.bytes.data(), seed.bytes.size());
        for (uint8_t selector = 0; selector < 3; ++selector)
        {
            dynamic_array<UInt8> bytes(kMemTempAlloc);
            MemoryCacheWriter memory(bytes);
            // The same native bytes behind each reader's selector.
            StreamedBinaryWrite<false> writer(kReadWriteFromSerializedFile);
            writer.GetCache().Open(&memory);
            movie->TransferWithStreamedBinaryWrite(writer);
            writer.GetCache().FinishWriting();
            std::vector<uint8_t> input(1, selector);
            input.insert(input.end(), bytes.begin(), bytes.end());
            if (!WriteSeed(folder, std::string(seed.name) + "-" + std::to_string(selector), input))
                return 1;
        }
    }
    DestroyOneObject(movie);
    return 0;
}
