// Seeds: a looping movie with a few bytes of an Ogg page start, an empty one,
// behind the selector byte of each reader.

#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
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
    const Seed seeds[] = {{"looping", true, {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0}}, {"empty", false, {}}};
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
