// Seeds: clips of each load mode and sound type in the current layout, and
// the older layouts (PCM of each format index, an Ogg Vorbis file, an
// imported WAV), behind the selector byte of their reader.

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Tests/AudioVideo/TestSupport/StoredClipLayouts.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>
#include <vector>

using namespace databuilder;

namespace
{
// Turns one short tone into AudioClip records and writes each as a seed behind the selector byte
// of its reader. The tone is encoded as WAV and as Ogg Vorbis; a live clip is filled from these
// for the current layout, while plain layout structs hold them for the older versions. Every
// record goes through Write, which serializes whatever its callback transfers and puts the
// selector in front. The selectors must agree with the switch in the fuzz target: 0 to 2 for the
// current layout, then 3, 4 and 5 for versions 1, 2 and 3.
template <class Writer>
std::vector<uint8_t> Write(uint8_t selector, Writer&& write)
{
    dynamic_array<UInt8> bytes(kMemTempAlloc);
    MemoryCacheWriter memory(bytes);
    StreamedBinaryWrite<false> writer(kReadWriteFromSerializedFile);
    writer.GetCache().Open(&memory);
    write(writer);
    // The writer works through a cache, so it has to be finished before bytes is copied below.
    writer.GetCache().FinishWriting();
    // The parentheses matter: this makes one element holding the selector, where braces would make
    // two elements.
    std::vector<uint8_t> out(1, selector);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

void Fill(dynamic_array<UInt8>& target, const std::vector<uint8_t>& bytes)
{
    target.assign(bytes.data(), bytes.data() + bytes.size());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    const std::vector<float> tone = MakeTone(440.0, 0.8, 0.02, 22050, 1);
    const std::vector<uint8_t> wav = EncodeWav(tone, 1, 22050, PCMFormat::Int16);
    std::vector<uint8_t> ogg;
    bool ok = EncodeOggVorbis(tone, 1, 22050, 0.1f, ogg, nullptr);

    AudioClip* clip =
        static_cast<AudioClip*>(Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    struct Current
    {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int loadMode, type;
    };
    for (const Current& c : {Current{"wav-decoded", &wav, 0, 20}, Current{"wav-compressed", &wav, 1, 20},
                             Current{"ogg-stream", &ogg, 1, 14}})
    {
        // One clip object serves all three cases, so it is reset before each.
        clip->Reset();
        clip->InitFromMemory(c.bytes->data(), c.bytes->size(), false, false, c.loadMode, false, c.type, 2);
        // The three seeds of a clip differ only in name and first byte; the record behind it is
        // the same.
        for (uint8_t reader : {0, 1, 2})
            ok &= WriteSeed(folder, std::string(c.name) + "-" + std::to_string(reader),
                            Write(reader, [&](auto& w) { clip->TransferWithStreamedBinaryWrite(w); }));
    }
    DestroyOneObject(clip);

    for (int index = 0; index <= 5; ++index)
    {
        StoredLegacyClip<1> first;
        StoredLegacyClip<2> second;
        first.format = second.format = index;
        // Index 5 takes the whole Ogg file. The others take the WAV from byte 44 on, past its
        // 12-byte RIFF, 24-byte format and 8-byte data headers, which leaves bare samples.
        const std::vector<uint8_t> payload = index == 5 ? ogg : std::vector<uint8_t>(wav.begin() + 44, wav.end());
        Fill(first.data, payload);
        Fill(second.data, payload);
        first.size = second.size = unsigned(payload.size());
        ok &= WriteSeed(folder, "v1-index" + std::to_string(index), Write(3, [&](auto& w) { w.Transfer(first, "Base"); }));
        ok &= WriteSeed(folder, "v2-index" + std::to_string(index), Write(4, [&](auto& w) { w.Transfer(second, "Base"); }));
    }
    StoredClipVersion3 third;
    // Version 3 gets the WAV with its header, unlike the bare samples above.
    Fill(third.audioData, wav);
    ok &= WriteSeed(folder, "v3-wav", Write(5, [&](auto& w) { w.Transfer(third, "Base"); }));
    return ok ? 0 : 1;
}
