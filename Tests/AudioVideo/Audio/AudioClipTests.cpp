// Audio clips: stored layouts old and new, their sounds, and the sample data
// scripts read and write.

#include "Platform/AudioKit/AudioKit.h"
#include "Tests/AudioVideo/TestSupport/AudioFixture.h"
#include "Tests/AudioVideo/TestSupport/StoredClipLayouts.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <cmath>
#include <cstring>

using namespace databuilder;

namespace
{
// A mono 440 Hz sine with a peak of 0.8, as a WAV file in the given sample format. The default
// 0.05 seconds come to 2205 frames.
std::vector<uint8_t> Tone(PCMFormat format, double seconds = 0.05)
{
    return EncodeWav(MakeTone(440.0, 0.8, seconds, 44100, 1), 1, 44100, format);
}
} // namespace

// Each case writes a clip in the old layout, reads it through that layout's type tree and finishes
// loading, then checks that the result is a 16-bit WAV sound with unchanged sample values.
TEST_F(AudioTest, LegacyClipsBecomeSixteenBitWaveClips)
{
    StartAudio();
    struct Case
    {
        int index;
        int channels;
        std::vector<int16_t> expected;  // the first samples after the upgrade
    };
    // Index 4: 16-bit stereo; index 1: 8-bit mono, widened.
    const Case cases[] = {{4, 2, {1000, -1000, 2000, -2000}}, {1, 1, {100 * 256, -100 * 256, 7 * 256, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        StoredLegacyClip<1> stored;
        stored.format = c.index;
        if (c.index == 4)
        {
            // Samples are stored low byte first: -1000 is 0xFC18 and goes in as 18 FC. The cast to
            // uint16_t keeps the shift on an unsigned value.
            for (int16_t v : {int16_t(1000), int16_t(-1000), int16_t(2000), int16_t(-2000)})
                for (int b = 0; b < 2; ++b)
                    stored.data.push_back(UInt8(uint16_t(v) >> (8 * b)));
        }
        else
        {
            for (int8_t v : {int8_t(100), int8_t(-100), int8_t(7), int8_t(0)})
                stored.data.push_back(UInt8(v));
        }
        // The size is a byte count taken once the data is complete: 8 for the stereo case, 4 for
        // the mono one.
        stored.size = unsigned(stored.data.size());
        TypeTree tree;
        BuildValueTypeTree(stored, tree, "AudioClip");
        const ByteVector bytes = WriteValue(stored);
        AudioClip* clip = static_cast<AudioClip*>(
            Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(clip);
        ReadObjectSafe(*clip, tree, bytes);
        clip->FinishLoading(kDefaultAwakeFromLoad);
        EXPECT_EQ(clip->GetType(), AudioKit::SOUND_TYPE_WAV);
        EXPECT_EQ(clip->GetFormat(), AudioKit::SOUND_FORMAT_PCM16);
        // The upgrade makes the mono clip a 3D sound and leaves the stereo one 2D.
        EXPECT_EQ(clip->Is3D(), c.channels == 1);
        EXPECT_EQ(clip->GetChannelCount(), c.channels);
        EXPECT_EQ(clip->GetBitsPerSample(), 16);
        EXPECT_EQ(clip->GetFrequency(), 22050);
        std::vector<float> samples(4);
        // GetData counts frames, not single values: two stereo frames or four mono ones both fill
        // the four floats.
        clip->GetData(samples.data(), 4 / c.channels, 0);
        // Scaling by 32768 undoes the conversion to float, so the 8-bit 100, widened to 25600 and
        // read as 0.78125, comes back as 25600.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::lround(samples[i] * 32768.0f), c.expected[i]) << i;
    }
}

// The data is present and its size matches, so the negative rate is what leaves the clip without a
// sound. Loading still completes, and the sample count is 0.
TEST_F(AudioTest, ALegacyClipWithADamagedRateLoadsWithoutSound)
{
    StartAudio();
    StoredLegacyClip<2> stored;
    stored.frequency = -1247669726;
    stored.data.resize(8, 0);
    stored.size = 8;
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "AudioClip");
    const ByteVector bytes = WriteValue(stored);
    AudioClip* clip =
        static_cast<AudioClip*>(Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(clip);
    ReadObjectSafe(*clip, tree, bytes);
    clip->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_EQ(clip->GetSound(), nullptr);
    EXPECT_EQ(clip->GetSampleCount(), 0u);
}

// Checks both ends of SetData for each sample format: a block that runs past the last sample, and
// values at full scale, where +1.0 has no exact integer form.
TEST_F(AudioTest, SetDataPastTheEndWritesWhatFitsAndFullScaleStaysInRange)
{
    StartAudio();
    struct Case
    {
        PCMFormat format;
        float top;      // what +1.0 reads back as
        float bottom;   // what -1.0 reads back as
    };
    const Case cases[] = {
        {PCMFormat::Int8, 127.0f / 128.0f, -1.0f},
        {PCMFormat::Int16, 32767.0f / 32768.0f, -1.0f},
        {PCMFormat::Int32, 1.0f, -1.0f},
        {PCMFormat::Float32, 1.0f, -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.format));
        StartLogCapture();
        AudioClip* clip = ClipOf(Tone(c.format, 100.0 / 44100.0), 1, 20);
        ASSERT_EQ(clip->GetSampleCount(), 100u);
        const std::vector<float> written(50, 0.25f);
        // Writing 50 samples from 60 on leaves room for 40, samples 60 to 99, so 10 are discarded
        // and reported.
        clip->SetData(written.data(), 50, 60);
        EXPECT_TRUE(LogContains("Data too long to fit the audioclip: tone. 10 sample(s) discarded"));
        std::vector<float> back(100);
        clip->GetData(back.data(), 100, 0);
        // Sample 59, just before the written range, must still be the tone. The tolerance covers
        // an 8-bit step of 1/128; 0.25 needs none, since each format holds it exactly.
        EXPECT_NEAR(back[59], 0.8f * float(std::sin(2.0 * M_PI * 440.0 * 59.0 / 44100.0)), 0.01f);
        EXPECT_FLOAT_EQ(back[60], 0.25f);
        EXPECT_FLOAT_EQ(back[99], 0.25f);
        const float extremes[2] = {1.0f, -1.0f};
        clip->SetData(extremes, 2, 0);
        clip->GetData(back.data(), 2, 0);
        EXPECT_FLOAT_EQ(back[0], c.top);
        EXPECT_FLOAT_EQ(back[1], c.bottom);
    }
}

TEST_F(AudioTest, OnlyAClipThatCanBeReadAgainDropsItsBytesAndXMAIsRefusedWithTheKitsText)
{
    AudioManager* manager = StartAudio();
    // Made at run time: nothing to read again after a kit restart, so the bytes stay.
    AudioClip* decoded = ClipOf(Tone(PCMFormat::Int16), 0, 20);
    EXPECT_NE(decoded->GetSound(), nullptr);
    EXPECT_TRUE(decoded->HasAudioData());
    // A changed speaker mode restarts the kit, which ends its sounds; the clip has to build a new
    // one from the bytes it kept.
    manager->SetSpeakerMode(AudioKit::SPEAKERMODE_MONO);
    EXPECT_NE(decoded->GetSound(), nullptr);
    EXPECT_NEAR(decoded->GetLength(), 0.05f, 0.001f);
    // From a file: the sample is all that is kept.
    AudioClip* stored = ClipOf({}, 0, 20);
    // The persistent flag goes on before the data is handed over, so that InitFromMemory already
    // treats the clip as one from a file.
    stored->SetIsPersistent(true);
    // The pointer and the size come from two separate but equal temporaries. Both live until the
    // end of this statement, so the bytes are valid only during the call.
    stored->InitFromMemory(Tone(PCMFormat::Int16).data(), Tone(PCMFormat::Int16).size(), false, false, 0, false, 20, 0);
    EXPECT_NE(stored->GetSound(), nullptr);
    EXPECT_FALSE(stored->HasAudioData());
    stored->SetIsPersistent(false);

    // A stored type the kit does not know is no hint: the file says what it is.
    EXPECT_NE(ClipOf(Tone(PCMFormat::Int16), 1, 65550)->GetSound(), nullptr);
    // These are the same bytes that loaded under the unknown type above, so the refusal comes from
    // the XMA type alone.
    AudioClip* xma = ClipOf(Tone(PCMFormat::Int16), 1, AudioKit::SOUND_TYPE_XMA);
    EXPECT_EQ(xma->GetSound(), nullptr);
    EXPECT_EQ(manager->GetLastError(), AudioKit::ErrorText(AudioKit::ERR_FORMAT));
}

// Two channels of one streamed clip must not share a read position, so each has its own sound.
// Stopping a channel frees its stream, and the next playback takes that one up instead of opening
// a third.
TEST_F(AudioTest, EachPlaybackOfAStreamedClipHasItsOwnStreamAndAnEndedOneIsReused)
{
    StartAudio();
    std::vector<uint8_t> ogg;
    ASSERT_TRUE(EncodeOggVorbis(MakeTone(440.0, 0.8, 0.5, 44100, 1), 1, 44100, 0.4f, ogg, nullptr));
    AudioClip* clip = ClipOf(ogg, 1, AudioKit::SOUND_TYPE_OGGVORBIS);
    ASSERT_TRUE(clip->IsStream());
    EXPECT_TRUE(clip->HasAudioData());
    AudioKit::Channel* first = clip->CreateChannel(nullptr);
    AudioKit::Channel* second = clip->CreateChannel(nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(clip->GetStreamInstanceCount(), 2u);
    AudioKit::Sound* firstSound = nullptr;
    AudioKit::Sound* secondSound = nullptr;
    first->getCurrentSound(&firstSound);
    second->getCurrentSound(&secondSound);
    EXPECT_NE(firstSound, secondSound);
    first->stop();
    AudioKit::Channel* third = clip->CreateChannel(nullptr);
    ASSERT_NE(third, nullptr);
    // The count stays at 2 because the third channel runs on the stream the first one gave up.
    EXPECT_EQ(clip->GetStreamInstanceCount(), 2u);
    AudioKit::Sound* thirdSound = nullptr;
    third->getCurrentSound(&thirdSound);
    EXPECT_EQ(thirdSound, firstSound);
    // A new channel comes back paused, on a reused stream too, so the caller can set it up before
    // it is heard. Starting from false means the kit has to write the answer.
    bool paused = false;
    third->getPaused(&paused);
    EXPECT_TRUE(paused);
}
