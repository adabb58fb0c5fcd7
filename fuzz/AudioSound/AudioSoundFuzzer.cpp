// A sound file's bytes through the audio kit. The first byte picks how the
// sound is made: bits 0-2 the suggested type (unknown, WAV, AIFF, Ogg Vorbis,
// MPEG, module, XMA, raw), bits 3-4 the mode (sample, stream, compressed
// sample), bits 5-7 the raw layout (channels and format). The sound is then
// described, locked and written back when it is a sample, and played for a
// few buffers on the manual clock. A sample longer than a minute is left out.

#include "Platform/AudioKit/AudioKit.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <vector>

namespace
{
constexpr unsigned int kMaxWholeSampleMilliseconds = 60 * 1000;

AudioKit::System* System()
{
    static AudioKit::System* system = [] {
        AudioKit::System* made = nullptr;
        AudioKit::System_Create(&made);
        made->setOutput(AudioKit::OUTPUTTYPE_NOSOUND_NRT);
        made->setDSPBufferSize(256, 2);
        made->init(16, AudioKit::INIT_NORMAL, nullptr);
        return made;
    }();
    return system;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    if (bytes.empty())
        return 0;
    static const AudioKit::SOUND_TYPE kTypes[8] = {
        AudioKit::SOUND_TYPE_UNKNOWN, AudioKit::SOUND_TYPE_WAV, AudioKit::SOUND_TYPE_AIFF,
        AudioKit::SOUND_TYPE_OGGVORBIS, AudioKit::SOUND_TYPE_MPEG, AudioKit::SOUND_TYPE_MOD,
        AudioKit::SOUND_TYPE_XMA, AudioKit::SOUND_TYPE_RAW};
    static const AudioKit::MODE kModes[4] = {AudioKit::MODE_DEFAULT, AudioKit::MODE_CREATESTREAM,
                                             AudioKit::MODE_CREATECOMPRESSEDSAMPLE, AudioKit::MODE_LOOP_NORMAL};
    AudioKit::CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    info.length = unsigned(bytes.size());
    info.suggestedsoundtype = kTypes[selector & 7];
    AudioKit::MODE mode = AudioKit::MODE_OPENMEMORY | kModes[(selector >> 3) & 3];
    if (info.suggestedsoundtype == AudioKit::SOUND_TYPE_RAW)
    {
        mode |= AudioKit::MODE_OPENRAW;
        info.numchannels = 1 + ((selector >> 5) & 1);
        info.defaultfrequency = 22050;
        info.format = AudioKit::SOUND_FORMAT(1 + ((selector >> 6) & 3));
    }
    AudioKit::System* system = System();
    AudioKit::Sound* sound = nullptr;
    // A whole sample's decode takes as long as its audio: a few kilobytes of
    // tracker song can last an hour. Longer sounds are exercised as streams.
    if (!(mode & AudioKit::MODE_CREATESTREAM))
    {
        AudioKit::Sound* probe = nullptr;
        if (system->createSound(reinterpret_cast<const char*>(bytes.data()), mode | AudioKit::MODE_CREATESTREAM, &info,
                                &probe) == AudioKit::OK)
        {
            unsigned int milliseconds = 0;
            probe->getLength(&milliseconds, AudioKit::TIMEUNIT_MS);
            probe->release();
            if (milliseconds > kMaxWholeSampleMilliseconds)
                return 0;
        }
    }
    if (system->createSound(reinterpret_cast<const char*>(bytes.data()), mode, &info, &sound) != AudioKit::OK)
        return 0;
    unsigned int length = 0;
    sound->getLength(&length, AudioKit::TIMEUNIT_PCM);
    sound->getLength(&length, AudioKit::TIMEUNIT_MS);
    sound->getLength(&length, AudioKit::TIMEUNIT_PCMBYTES);
    AudioKit::SOUND_TYPE type;
    AudioKit::SOUND_FORMAT format;
    int channels = 0, bits = 0;
    sound->getFormat(&type, &format, &channels, &bits);
    void* first = nullptr;
    void* second = nullptr;
    unsigned int firstLength = 0, secondLength = 0;
    if (length > 0 && sound->lock(length / 2, length, &first, &second, &firstLength, &secondLength) == AudioKit::OK)
    {
        if (firstLength)
            static_cast<uint8_t*>(first)[0] ^= 0x55;
        sound->unlock(first, second, firstLength, secondLength);
    }
    AudioKit::Channel* channel = nullptr;
    if (system->playSound(AudioKit::CHANNEL_FREE, sound, false, &channel) == AudioKit::OK)
    {
        channel->setFrequency(60000.0f);
        for (int i = 0; i < 4; ++i)
            system->update();
        unsigned int position = 0;
        channel->getPosition(&position, AudioKit::TIMEUNIT_PCM);
        channel->setPosition(0, AudioKit::TIMEUNIT_PCM);
        system->update();
    }
    sound->release();
    return 0;
}
