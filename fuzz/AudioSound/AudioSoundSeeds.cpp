// Seeds: a short tone in every container and codec the kit reads, behind the
// selector byte of its type (and of a stream).

#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

using namespace databuilder;

namespace
{
// Each call writes two files: the bytes behind the selector, then the same with bit 3 set under
// the "-stream" name, so selector 1 gives 1 and 9. If the first write fails, the second is not
// tried.
bool Seed(const std::string& folder, const std::string& name, uint8_t selector, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return WriteSeed(folder, name, out) && WriteSeed(folder, name + "-stream", [&] {
               std::vector<uint8_t> streamed = out;
               streamed[0] |= 1 << 3;
               return streamed;
           }());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const std::vector<float> mono = MakeTone(440.0, 0.8, 0.05, 22050, 1);
    const std::vector<float> stereo = MakeTone(440.0, 0.8, 0.05, 22050, 2);
    std::vector<uint8_t> ogg, mp3;
    // The && skips the MP3 encoder when the Ogg one fails, leaving mp3 empty. The &= lines below
    // do not short-circuit, so every seed is still attempted and one failure only turns the exit
    // code to 1.
    bool ok = EncodeOggVorbis(stereo, 2, 22050, 0.1f, ogg, nullptr) && EncodeMp3(mono, 1, 22050, mp3, nullptr);
    ok &= Seed(folder, "wav8", 1, EncodeWav(mono, 1, 22050, PCMFormat::Int8));
    ok &= Seed(folder, "wav16", 1, EncodeWav(stereo, 2, 22050, PCMFormat::Int16));
    ok &= Seed(folder, "wav24", 0, EncodeWav(mono, 1, 22050, PCMFormat::Int24));
    ok &= Seed(folder, "wav32", 0, EncodeWav(mono, 1, 22050, PCMFormat::Int32));
    ok &= Seed(folder, "wavfloat", 1, EncodeWav(mono, 1, 22050, PCMFormat::Float32));
    ok &= Seed(folder, "aiff", 2, EncodeAiff(stereo, 2, 22050));
    ok &= Seed(folder, "ogg", 3, ogg);
    ok &= Seed(folder, "mp3", 4, mp3);
    ok &= Seed(folder, "mod", 5, WriteModule(428, 32));
    // 7 | (1 << 6) is 71, and 79 for the stream variant; bit 6 lies clear of the stream bit.
    ok &= Seed(folder, "raw", 7 | (1 << 6), EncodeRaw16(mono));
    return ok ? 0 : 1;
}
