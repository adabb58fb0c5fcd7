// Every container and codec the kit reads gives back the tone that went in:
// its length in frames and its frequency, as a sample and as a stream.

#include "Tests/AudioVideo/TestSupport/ManualKit.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <fstream>

using namespace AudioKit;
using namespace databuilder;

namespace
{
// Encodes a known tone, hands the bytes to the kit and measures what it plays. EncodedTones pairs
// each file with the type and format the kit must report, and ExpectTone checks length, end,
// frequency and peak. ManualKit renders as many frames as Run is asked for, so positions can be
// checked in frames and not in elapsed time. Play comes first, then Run, and Finish last, as it
// hands over the sound played. The remaining tests cover damaged data, locking samples and
// replaying a stream.
struct Encoded
{
    const char* name;
    std::vector<uint8_t> bytes;
    SOUND_TYPE type;
    // The format of the decoded samples, not of the file: Ogg Vorbis and MP3 are expected as
    // PCM16.
    SOUND_FORMAT format;
    // Widens the tolerance for where the tone ends, from 1 frame to 64.
    bool lossy;
};

std::vector<Encoded> EncodedTones()
{
    // One second of one channel: 44100 frames with a peak of 0.8, the numbers ExpectTone checks
    // against.
    const std::vector<float> tone = MakeTone(440.0, 0.8, 1.0, 44100, 1);
    std::vector<Encoded> out = {
        {"WAV 8-bit", EncodeWav(tone, 1, 44100, PCMFormat::Int8), SOUND_TYPE_WAV, SOUND_FORMAT_PCM8, false},
        {"WAV 16-bit", EncodeWav(tone, 1, 44100, PCMFormat::Int16), SOUND_TYPE_WAV, SOUND_FORMAT_PCM16, false},
        {"WAV 24-bit", EncodeWav(tone, 1, 44100, PCMFormat::Int24), SOUND_TYPE_WAV, SOUND_FORMAT_PCM24, false},
        {"WAV 32-bit", EncodeWav(tone, 1, 44100, PCMFormat::Int32), SOUND_TYPE_WAV, SOUND_FORMAT_PCM32, false},
        {"WAV float", EncodeWav(tone, 1, 44100, PCMFormat::Float32), SOUND_TYPE_WAV, SOUND_FORMAT_PCMFLOAT, false},
        {"AIFF", EncodeAiff(tone, 1, 44100), SOUND_TYPE_AIFF, SOUND_FORMAT_PCM16, false},
    };
    Encoded vorbis{"Ogg Vorbis", {}, SOUND_TYPE_OGGVORBIS, SOUND_FORMAT_PCM16, true};
    EXPECT_TRUE(EncodeOggVorbis(tone, 1, 44100, 0.5f, vorbis.bytes, nullptr));
    out.push_back(std::move(vorbis));
    Encoded mp3{"MP3", {}, SOUND_TYPE_MPEG, SOUND_FORMAT_PCM16, true};
    EXPECT_TRUE(EncodeMp3(tone, 1, 44100, mp3.bytes, nullptr));
    out.push_back(std::move(mp3));
    return out;
}

// Needs a kit that has played nothing yet, because the tone's end is measured from the first frame
// of the output.
void ExpectTone(ManualKit& kit, Sound* sound, double tolerance)
{
    unsigned int length = 0;
    ASSERT_EQ(sound->getLength(&length, TIMEUNIT_PCM), OK);
    // Exact for the lossy codecs too. An MP3 frame at this rate holds 1152 samples, and 44100 is
    // about 38.3 of them, so the padding of the last frame must not be counted.
    EXPECT_EQ(length, 44100u);
    kit.Play(sound);
    // Runs 4096 frames past the tone, so that its end lies inside the output and a sound that goes
    // on too long is noticed.
    kit.Run(44100 + 4096);
    const PlayedSound played = kit.Finish();
    const SoundExtent extent = FindSound(played, 0, 0.01f);
    EXPECT_NEAR(double(extent.end), 44100.0, tolerance);
    EXPECT_NEAR(MeasuredFrequency(played, 0, 0, 44100), 440.0, 0.5);
    // Catches samples scaled wrongly: at half the level the peak would be 0.4, though length and
    // frequency would still pass.
    EXPECT_NEAR(Peak(played, 0, 0, 44100), 0.8f, 0.05f);
}
} // namespace

TEST(AudioKitDecoders, EveryFormatDecodesToTheToneAsASampleAndAsAStream)
{
    for (const Encoded& encoded : EncodedTones())
    {
        for (const bool stream : {false, true})
        {
            SCOPED_TRACE(std::string(encoded.name) + (stream ? " stream" : " sample"));
            // A new kit for each case, so its output starts at frame 0.
            ManualKit kit;
            Sound* sound = kit.SoundFromBytes(encoded.bytes, stream ? MODE_CREATESTREAM : MODE_DEFAULT);
            ASSERT_NE(sound, nullptr) << ErrorText(kit.LastResult());
            SOUND_TYPE type;
            SOUND_FORMAT format;
            int channels = 0, bits = 0;
            sound->getFormat(&type, &format, &channels, &bits);
            EXPECT_EQ(type, encoded.type);
            EXPECT_EQ(format, encoded.format);
            EXPECT_EQ(channels, 1);
            // Lossy codecs smear the last few frames below the threshold.
            ExpectTone(kit, sound, encoded.lossy ? 64.0 : 1.0);
        }
    }
}

TEST(AudioKitDecoders, RawBytesTakeTheirLayoutFromTheExtraInfoAndFilesReadFromAWindow)
{
    const std::vector<float> tone = MakeTone(440.0, 0.8, 1.0, 44100, 1);
    {
        ManualKit kit;
        const std::vector<uint8_t> raw = EncodeRaw16(tone);
        // Raw bytes have no header, so length, channels, rate and sample format must all be given
        // here.
        CREATESOUNDEXINFO info{};
        info.cbsize = sizeof(info);
        // In bytes: 44100 samples of 2 bytes are 88,200.
        info.length = unsigned(raw.size());
        info.numchannels = 1;
        info.defaultfrequency = 44100;
        info.format = SOUND_FORMAT_PCM16;
        Sound* sound = nullptr;
        ASSERT_EQ(kit.System()->createSound(reinterpret_cast<const char*>(raw.data()), MODE_OPENMEMORY | MODE_OPENRAW,
                                            &info, &sound),
                  OK);
        SOUND_TYPE type;
        sound->getFormat(&type, nullptr, nullptr, nullptr);
        EXPECT_EQ(type, SOUND_TYPE_RAW);
        ExpectTone(kit, sound, 1.0);
    }
    {
        // A WAV inside a bigger file, as a streamed clip lies in its resource file.
        ManualKit kit;
        TempFolder folder("audiofile");
        const std::vector<uint8_t> wav = EncodeWav(tone, 1, 44100, PCMFormat::Int16);
        // The WAV starts at byte 16 and has 8 foreign bytes after it. The stream is a temporary,
        // so the file is closed at the end of this statement, before the kit opens it.
        std::ofstream(folder / "pack.res", std::ios::binary)
            .write("0123456789abcdef", 16)
            .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()))
            .write("trailing", 8);
        CREATESOUNDEXINFO info{};
        info.cbsize = sizeof(info);
        // Offset and length mark the window: without the offset the kit would find the digits
        // where the RIFF header should be.
        info.fileoffset = 16;
        info.length = unsigned(wav.size());
        Sound* sound = nullptr;
        ASSERT_EQ(kit.System()->createSound((folder / "pack.res").c_str(), MODE_CREATESTREAM, &info, &sound), OK);
        ExpectTone(kit, sound, 1.0);
    }
}

TEST(AudioKitDecoders, AModuleNoteOfPeriod428OnA32SampleLoopPlays259Hertz)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(WriteModule(428, 32));
    ASSERT_NE(sound, nullptr) << ErrorText(kit.LastResult());
    SOUND_TYPE type;
    sound->getFormat(&type, nullptr, nullptr, nullptr);
    EXPECT_EQ(type, SOUND_TYPE_MOD);
    kit.Play(sound);
    kit.Run(44100);
    const PlayedSound played = kit.Finish();
    // The Amiga's PAL clock of 3,546,895 Hz divided by the period 428 gives about 8287 samples a
    // second; with one wave in 32 samples that is 259 Hz. Measuring starts at frame 2048, past the
    // note's onset, and ends at 42048, inside the 44100 rendered.
    EXPECT_NEAR(MeasuredFrequency(played, 0, 2048, 40000), 259.0, 259.0 * 0.01);
}

TEST(AudioKitDecoders, UnsupportedAndDamagedDataIsRefusedWithAResult)
{
    ManualKit kit;
    const std::vector<uint8_t> wav = EncodeWav(MakeTone(440.0, 0.8, 0.1, 44100, 1), 1, 44100, PCMFormat::Int16);
    // The bytes are a valid WAV; it is the type asked for that gets refused.
    EXPECT_EQ(kit.SoundFromBytes(wav, MODE_DEFAULT, SOUND_TYPE_XMA), nullptr);
    EXPECT_EQ(kit.LastResult(), ERR_FORMAT);
    EXPECT_STRNE(ErrorText(ERR_FORMAT), "");

    struct Damaged
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // 30 bytes end inside the format chunk, whose 16 bytes of content start at byte 20.
    std::vector<uint8_t> cut(wav.begin(), wav.begin() + 30);
    std::vector<uint8_t> badFormat = wav;
    badFormat[20] = 0x55;  // format tag 0x55 (not PCM)
    std::vector<uint8_t> noChannels = wav;
    // The low byte of the channel count, which was 1, so the count becomes 0.
    noChannels[22] = 0;
    std::vector<uint8_t> ogg(64, 0);
    // The page's capture pattern is right, but the zeros after it give a page with no segments and
    // so no codec header.
    std::copy_n("OggS", 4, ogg.begin());
    const Damaged damaged[] = {
        {"a header cut short", cut},
        {"an unknown WAV format tag", badFormat},
        {"no channels", noChannels},
        {"an Ogg page of nothing", ogg},
        {"text", std::vector<uint8_t>(200, 'x')},
    };
    for (const Damaged& d : damaged)
    {
        SCOPED_TRACE(d.what);
        EXPECT_EQ(kit.SoundFromBytes(d.bytes), nullptr);
        EXPECT_NE(kit.LastResult(), OK);
        EXPECT_EQ(kit.SoundFromBytes(d.bytes, MODE_CREATESTREAM), nullptr);
    }
}

TEST(AudioKitSounds, LockGivesTheSamplesInTheSoundsFormatAndWrapsPastTheEnd)
{
    ManualKit kit;
    std::vector<float> ramp(100);
    // In 16 bits, i / 128 becomes i * 256, so each value tells its index: sample 90 reads 23040.
    // The last, 99 / 128, is still below full scale.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 128.0f;
    Sound* sound = kit.SoundFromBytes(EncodeWav(ramp, 1, 44100, PCMFormat::Int16));
    ASSERT_NE(sound, nullptr);
    void* first = nullptr;
    void* second = nullptr;
    unsigned int firstLength = 0, secondLength = 0;
    // 20 samples from sample 90: 10 to the end, 10 from the start.
    ASSERT_EQ(sound->lock(180, 40, &first, &second, &firstLength, &secondLength), OK);
    EXPECT_EQ(firstLength, 20u);
    EXPECT_EQ(secondLength, 20u);
    const int16_t* a = static_cast<const int16_t*>(first);
    const int16_t* b = static_cast<const int16_t*>(second);
    EXPECT_EQ(a[0], 90 * 256);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[9], 9 * 256);
    // The second part starts at sample 0, so this writes sample 1, which the lock at byte 2 reads
    // back below.
    static_cast<int16_t*>(second)[1] = -1234;
    void* again = nullptr;
    // One lock at a time. The separate pointer keeps first as the open lock gave it, since unlock
    // needs it next.
    EXPECT_EQ(sound->lock(0, 2, &again, &second, &firstLength, &secondLength), ERR_ALREADYLOCKED);
    ASSERT_EQ(sound->unlock(first, second, 20, 20), OK);
    ASSERT_EQ(sound->lock(2, 2, &first, &second, &firstLength, &secondLength), OK);
    EXPECT_EQ(*static_cast<const int16_t*>(first), -1234);
    // A range that does not pass the end has no second part.
    EXPECT_EQ(second, nullptr);
    sound->unlock(first, second, firstLength, secondLength);
    // Beyond the sound: refused.
    EXPECT_EQ(sound->lock(200, 2, &first, &second, &firstLength, &secondLength), ERR_INVALID_PARAM);
    // The sound is 200 bytes long. Were the offset wrapped, 5000 would land on byte 0 and the lock
    // would succeed.
    EXPECT_EQ(sound->lock(5000, 2, &first, &second, &firstLength, &secondLength), ERR_INVALID_PARAM);
}

TEST(AudioKitSounds, AStreamPlaysOnceAtATimeAndPlayingItAgainStartsItOver)
{
    ManualKit kit;
    const std::vector<uint8_t> wav = EncodeWav(MakeTone(440.0, 0.8, 0.5, 44100, 1), 1, 44100, PCMFormat::Int16);
    Sound* stream = kit.SoundFromBytes(wav, MODE_CREATESTREAM);
    ASSERT_NE(stream, nullptr);
    Channel* first = kit.Play(stream);
    kit.Run(4096);
    unsigned int position = 0;
    first->getPosition(&position, TIMEUNIT_PCM);
    EXPECT_EQ(position, 4096u);
    // A stream has one read position, so playing it again takes it from the first channel, whose
    // handle turns invalid, and starts from 0.
    Channel* second = kit.Play(stream);
    bool paused = false;
    EXPECT_EQ(first->getPaused(&paused), ERR_INVALID_HANDLE);
    second->getPosition(&position, TIMEUNIT_PCM);
    EXPECT_EQ(position, 0u);
    // Long enough for all 22050 frames of the stream; a channel that reaches its end is given up,
    // and its handle turns invalid as well.
    kit.Run(22050 + 4096);
    EXPECT_EQ(second->getPaused(&paused), ERR_INVALID_HANDLE);
    const PlayedSound played = kit.Finish();
    const SoundExtent extent = FindSound(played, 0);
    // 4096 frames of the first play and then the whole stream make 26146. Had it gone on from
    // where it was, the sound would end at 22050.
    EXPECT_NEAR(double(extent.end), 4096.0 + 22050.0, 2.0);
}
