// The kit's mixer on the manual clock: what a voice plays, at what pitch and
// level, when it starts and what its handle answers once it is over.

#include "Tests/AudioVideo/TestSupport/ManualKit.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace AudioKit;
using databuilder::EncodeWav;
using databuilder::MakeTone;
using databuilder::PCMFormat;

namespace
{
std::vector<uint8_t> Tone(double frequency = 440.0, double seconds = 1.0, int rate = 44100, int channels = 1)
{
    return EncodeWav(MakeTone(frequency, 0.8, seconds, rate, channels), channels, rate, PCMFormat::Int16);
}

// A started system behind the no-sound output (null when it does not start).
System* StartNoSoundSystem()
{
    System* system = nullptr;
    if (System_Create(&system) != OK)
        return nullptr;
    if (system->setOutput(OUTPUTTYPE_NOSOUND) != OK || system->init(100, INIT_NORMAL, nullptr) != OK)
    {
        system->release();
        return nullptr;
    }
    return system;
}

// A sound made from the bytes of a file in memory.
RESULT SoundFromMemory(System* system, const std::vector<uint8_t>& bytes, Sound** sound)
{
    CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    info.length = unsigned(bytes.size());
    return system->createSound(reinterpret_cast<const char*>(bytes.data()), MODE_OPENMEMORY, &info, sound);
}

uint64_t DSPClock(System* system)
{
    unsigned int hi = 0, lo = 0;
    system->getDSPClock(&hi, &lo);
    return uint64_t(hi) << 32 | lo;
}
} // namespace

TEST(AudioKitMixer, AToneAtHalfVolumePlaysItsFramesFrequencyAndLevelOnBothSides)
{
    struct Case
    {
        const char* what;
        int storedRate;
        float frequencyFactor;  // of the sound's own rate
        double hertz;
        size_t frames;
    };
    const Case cases[] = {
        {"as stored", 44100, 1.0f, 440.0, 44100},
        {"at double frequency", 44100, 2.0f, 880.0, 22050},
        {"stored at half the rate", 22050, 1.0f, 440.0, 44100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ManualKit kit;
        Sound* sound = kit.SoundFromBytes(Tone(440.0, 1.0, c.storedRate));
        ASSERT_NE(sound, nullptr);
        Channel* channel = kit.Play(sound, true);
        ASSERT_EQ(channel->setVolume(0.5f), OK);
        ASSERT_EQ(channel->setFrequency(float(c.storedRate) * c.frequencyFactor), OK);
        ASSERT_EQ(channel->setPaused(false), OK);
        kit.Run(48000);
        const PlayedSound played = kit.Finish();
        ASSERT_EQ(played.channels, 2);
        for (int side = 0; side < 2; ++side)
        {
            const SoundExtent extent = FindSound(played, side);
            // The sound starts with the first buffer and lasts its length, to a frame.
            EXPECT_LE(extent.first, 2u);
            EXPECT_NEAR(double(extent.end), double(c.frames), 2.0);
            const double periods = c.hertz * double(c.frames) / 44100.0;
            EXPECT_NEAR(RisingZeroCrossings(played, side, 0, c.frames + 8), periods, 1.0);
            EXPECT_NEAR(Peak(played, side, 0, c.frames), 0.4f, 0.4f * 0.005f);
        }
    }
}

TEST(AudioKitMixer, APausedVoiceIsSilentUntilUnpausedAndAnEndedOneAnswersInvalidHandle)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(Tone(440.0, 0.25));
    Channel* channel = kit.Play(sound, true);
    kit.Run(10 * 1024);
    bool paused = false;
    EXPECT_EQ(channel->getPaused(&paused), OK);
    EXPECT_TRUE(paused);
    const uint64_t resumedAt = kit.Clock();
    channel->setPaused(false);
    kit.Run(11025 + 4096);
    bool playing = true;
    EXPECT_EQ(channel->getPaused(&paused), ERR_INVALID_HANDLE);
    EXPECT_EQ(channel->isPlaying(&playing), ERR_INVALID_HANDLE);
    EXPECT_FALSE(playing);
    EXPECT_EQ(channel->setVolume(1.0f), ERR_INVALID_HANDLE);
    const PlayedSound played = kit.Finish();
    const SoundExtent extent = FindSound(played, 0);
    // A sine starts at zero: the first sample above the threshold is the second of the sound.
    EXPECT_EQ(extent.first, resumedAt + 1);
    EXPECT_NEAR(double(extent.Length()), 11025.0, 2.0);
}

TEST(AudioKitMixer, DelayedStartsOnTheDSPClockBeginExactlyThatManyFramesApart)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(Tone(440.0, 0.1));
    kit.Run(1024);
    const uint64_t start = kit.Clock() + 3000;
    Channel* first = kit.Play(sound, true);
    Channel* second = kit.Play(sound, true);
    first->setDelay(DELAYTYPE_DSPCLOCK_START, unsigned(start >> 32), unsigned(start));
    second->setDelay(DELAYTYPE_DSPCLOCK_START, unsigned((start + 11025) >> 32), unsigned(start + 11025));
    second->setPan(1.0f);   // right only
    first->setPan(-1.0f);   // left only
    first->setPaused(false);
    second->setPaused(false);
    kit.Run(30000);
    const PlayedSound played = kit.Finish();
    const SoundExtent left = FindSound(played, 0);
    const SoundExtent right = FindSound(played, 1);
    // A sine starts at zero: the first sample above the threshold is the second of the sound.
    EXPECT_EQ(left.first, start + 1);
    EXPECT_EQ(right.first - left.first, 11025u);
}

TEST(AudioKitMixer, GroupVolumeScalesItsVoicesAndPanMovesAMonoVoiceBetweenTheSides)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(Tone(440.0, 0.2));
    ChannelGroup* group = nullptr;
    ASSERT_EQ(kit.System()->createChannelGroup("half", &group), OK);
    group->setVolume(0.5f);
    Channel* channel = kit.Play(sound, true);
    channel->setChannelGroup(group);
    channel->setPan(-0.5f);
    channel->setPaused(false);
    kit.Run(8820 + 2048);
    const PlayedSound played = kit.Finish();
    // Pan -0.5: the left side at full level, the right at half.
    EXPECT_NEAR(Peak(played, 0, 0, played.FrameCount()), 0.4f, 0.003f);
    EXPECT_NEAR(Peak(played, 1, 0, played.FrameCount()), 0.2f, 0.003f);
}

TEST(AudioKitMixer, TheHundredAndFirstPlayTakesTheLeastImportantVoice)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(Tone(440.0, 1.0));
    std::vector<Channel*> channels;
    for (int i = 0; i < 100; ++i)
    {
        channels.push_back(kit.Play(sound, true));
        channels.back()->setPriority(i == 37 ? 200 : 100);
    }
    Channel* extra = kit.Play(sound, true);
    ASSERT_NE(extra, nullptr);
    bool paused = false;
    EXPECT_EQ(channels[37]->getPaused(&paused), ERR_INVALID_HANDLE);
    EXPECT_EQ(channels[36]->getPaused(&paused), OK);
    EXPECT_EQ(extra->getPaused(&paused), OK);
    // Every voice more important than the sound's own priority: the play fails.
    for (Channel* channel : channels)
        channel->setPriority(0);
    extra->setPriority(0);
    Channel* refused = nullptr;
    EXPECT_EQ(kit.System()->playSound(CHANNEL_FREE, sound, true, &refused), ERR_CHANNEL_ALLOC);
}

namespace
{
// A started system whose output is the WAV sink at path; the environment names
// the sink only while the system starts.
RESULT InitWavSinkSystem(const std::string& path, System*& system)
{
    setenv("ZARVO_AUDIO_WAV", path.c_str(), 1);
    System_Create(&system);
    const RESULT started = system->init(100, INIT_NORMAL, nullptr);
    unsetenv("ZARVO_AUDIO_WAV");
    return started;
}
} // namespace

TEST(AudioKitOutput, TheWavSinkOfTheEnvironmentPlaysInRealTimeAndANoSoundSystemKeepsTime)
{
    TempFolder folder("audiosink");
    const std::string path = folder / "sink.wav";
    setenv("ZARVO_AUDIO_WAV", path.c_str(), 1);
    System* system = nullptr;
    System_Create(&system);
    int drivers = 0;
    system->getNumDrivers(&drivers);
    EXPECT_EQ(drivers, 1);
    CAPS caps = 0;
    SPEAKERMODE mode = SPEAKERMODE_RAW;
    ASSERT_EQ(system->getDriverCaps(0, &caps, nullptr, &mode), OK);
    EXPECT_EQ(mode, SPEAKERMODE_STEREO);
    ASSERT_EQ(system->init(100, INIT_NORMAL, nullptr), OK);
    unsetenv("ZARVO_AUDIO_WAV");
    Sound* sound = nullptr;
    ASSERT_EQ(SoundFromMemory(system, Tone(440.0, 0.2), &sound), OK);
    Channel* channel = nullptr;
    ASSERT_EQ(system->playSound(CHANNEL_FREE, sound, false, &channel), OK);
    // The mixer thread plays it out at the sink's pace; its end is the event waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool playing = true;
    while (channel->isPlaying(&playing) == OK && playing && std::chrono::steady_clock::now() < deadline)
    {
        system->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(playing);
    system->release();
    const PlayedSound played = ReadWavFile(path);
    ASSERT_EQ(played.channels, 2);
    EXPECT_NEAR(double(FindSound(played, 0).Length()), 8820.0, 2.0);
    EXPECT_NEAR(MeasuredFrequency(played, 1, FindSound(played, 1).first, 8820), 440.0, 1.0);

    // Without a sink or a card: no drivers, and the no-sound output still advances the clock.
    System_Create(&system);
    system->getNumDrivers(&drivers);
    if (drivers == 0)
    {
        ASSERT_EQ(system->setOutput(OUTPUTTYPE_NOSOUND), OK);
        ASSERT_EQ(system->init(100, INIT_NORMAL, nullptr), OK);
        unsigned int hi = 0, lo = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lo < 4096 && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            system->getDSPClock(&hi, &lo);
        }
        EXPECT_GE(lo, 4096u);
    }
    system->release();
}

// Nothing listens to the no-sound output, so it mixes only once something
// could be heard; its clock runs all the same and never goes back across a
// restart, a unit in a chain runs on silence, and a sound plays to its end.
TEST(AudioKitOutput, ANoSoundSystemKeepsItsClockAndMixesFromItsFirstUnitOrSound)
{
    static std::atomic<int> s_Reads{0};
    System* system = StartNoSoundSystem();
    ASSERT_NE(system, nullptr);
    const auto clock = [&] { return DSPClock(system); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto waitFor = [&](const auto& done) {
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return clock() >= 4096; }));

    ASSERT_EQ(system->close(), OK);
    const uint64_t closed = clock();
    EXPECT_GE(closed, 4096u) << "a closed system's clock stands where it stopped";
    ASSERT_EQ(system->init(100, INIT_NORMAL, nullptr), OK);
    EXPECT_GE(clock(), closed) << "the clock goes on from where it stood";
    EXPECT_TRUE(waitFor([&] { return clock() >= closed + 4096; }));

    DSP_DESCRIPTION description{};
    description.read = [](DSP_STATE*, float*, float*, unsigned int, int, int) {
        ++s_Reads;
        return OK;
    };
    DSP* unit = nullptr;
    ASSERT_EQ(system->createDSP(&description, &unit), OK);
    ChannelGroup* master = nullptr;
    ASSERT_EQ(system->getMasterChannelGroup(&master), OK);
    ASSERT_EQ(master->addDSP(unit, nullptr), OK);
    EXPECT_TRUE(waitFor([&] { return s_Reads.load() >= 3; }));

    Sound* sound = nullptr;
    ASSERT_EQ(SoundFromMemory(system, Tone(440.0, 0.1), &sound), OK);
    Channel* channel = nullptr;
    ASSERT_EQ(system->playSound(CHANNEL_FREE, sound, false, &channel), OK);
    bool playing = true;
    EXPECT_TRUE(waitFor([&] { return channel->isPlaying(&playing) != OK || !playing; })) << "the sound ends by itself";
    system->release();
}

// Changes made under the DSP lock are heard from one block: the mixer waits.
TEST(AudioKitOutput, NoBlockIsMixedWhileTheDSPIsLocked)
{
    System* system = StartNoSoundSystem();
    ASSERT_NE(system, nullptr);
    const auto clock = [&] { return DSPClock(system); };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clock() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(clock(), 0u);

    ASSERT_EQ(system->lockDSP(), OK);
    const uint64_t locked = clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several blocks' time
    EXPECT_EQ(clock(), locked);
    ASSERT_EQ(system->unlockDSP(), OK);
    while (clock() == locked && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(clock(), locked) << "the mixer goes on once unlocked";
    system->release();
}

namespace
{
// A level of 0.4 from a reader that is slow on every thread but the test's:
// the kit's own threads fall behind as they would on a busy machine.
std::thread::id s_FastReaderThread;

RESULT SlowLevelReader(Sound*, void* data, unsigned int bytes)
{
    if (std::this_thread::get_id() != s_FastReaderThread)
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    float* samples = static_cast<float*>(data);
    std::fill(samples, samples + bytes / sizeof(float), 0.4f);
    return OK;
}
} // namespace

TEST(AudioKitOutput, AStreamWhoseDecoderFallsBehindIsHeardWholeWithoutGapsAndFromItsStartWhenPlayedAgain)
{
    TempFolder folder("audiostall");
    const std::string path = folder / "sink.wav";
    System* system = nullptr;
    ASSERT_EQ(InitWavSinkSystem(path, system), OK);
    s_FastReaderThread = std::this_thread::get_id();
    const unsigned frames = 22050;
    CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    info.numchannels = 1;
    info.defaultfrequency = 44100;
    info.format = SOUND_FORMAT_PCMFLOAT;
    info.length = frames * unsigned(sizeof(float));
    info.pcmreadcallback = SlowLevelReader;
    Sound* sound = nullptr;
    ASSERT_EQ(system->createSound("level", MODE_OPENUSER | MODE_CREATESTREAM, &info, &sound), OK);
    // Played twice: the second play takes the stream back to its start.
    for (int play = 0; play < 2; ++play)
    {
        Channel* channel = nullptr;
        ASSERT_EQ(system->playSound(CHANNEL_FREE, sound, false, &channel), OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool playing = true;
        while (channel->isPlaying(&playing) == OK && playing && std::chrono::steady_clock::now() < deadline)
        {
            system->update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(playing);
    }
    system->release();

    const PlayedSound played = ReadWavFile(path);
    ASSERT_EQ(played.channels, 2);
    const std::vector<SoundExtent> sounds = FindSounds(played, 1);
    std::string extents;
    for (const SoundExtent& extent : sounds)
        extents += " [" + std::to_string(extent.first) + ", " + std::to_string(extent.end) + ")";
    ASSERT_EQ(sounds.size(), 2u) << "sounds at" << extents;
    for (const SoundExtent& extent : sounds)
    {
        EXPECT_NEAR(double(extent.Length()), double(frames), 2.0) << extents;
        size_t off = 0;
        for (size_t at = extent.first; at < extent.end; ++at)
            off += std::fabs(played.At(at, 0) - 0.4f) > 0.001f ? 1 : 0;
        EXPECT_EQ(off, 0u) << extents;
    }
}

namespace
{
// Readers that share one buffer, as a game's script readers do: the kit must
// never run two of them at once.
std::atomic<int> s_ReadersInside{0};
std::atomic<bool> s_ReadersOverlapped{false};
std::atomic<bool> s_StreamReaderEntered{false};
std::atomic<bool> s_WholeDecodeStarted{false};

struct ReaderInside
{
    ReaderInside()
    {
        if (s_ReadersInside.fetch_add(1) > 0)
            s_ReadersOverlapped = true;
    }
    ~ReaderInside() { s_ReadersInside.fetch_sub(1); }
};

RESULT SharedBufferStreamReader(Sound*, void* data, unsigned int bytes)
{
    ReaderInside inside;
    if (s_WholeDecodeStarted)
        s_StreamReaderEntered = true;
    std::fill(static_cast<float*>(data), static_cast<float*>(data) + bytes / sizeof(float), 0.25f);
    return OK;
}

RESULT SharedBufferWholeReader(Sound*, void* data, unsigned int bytes)
{
    ReaderInside inside;
    // Stays in the reader until the stream thread has read again, or long
    // enough to be sure it cannot while this one runs.
    if (!s_WholeDecodeStarted.exchange(true))
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!s_StreamReaderEntered && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fill(static_cast<float*>(data), static_cast<float*>(data) + bytes / sizeof(float), 0.5f);
    return OK;
}
} // namespace

TEST(AudioKitOutput, AUserSoundDecodedWholeNeverReadsWhileAPlayingUserStreamDoes)
{
    TempFolder folder("audioreaders");
    const std::string path = folder / "sink.wav";
    System* system = nullptr;
    ASSERT_EQ(InitWavSinkSystem(path, system), OK);
    CREATESOUNDEXINFO info{};
    info.cbsize = sizeof(info);
    info.numchannels = 1;
    info.defaultfrequency = 44100;
    info.format = SOUND_FORMAT_PCMFLOAT;
    info.length = 44100 * unsigned(sizeof(float));
    info.pcmreadcallback = SharedBufferStreamReader;
    Sound* stream = nullptr;
    ASSERT_EQ(system->createSound("stream", MODE_OPENUSER | MODE_CREATESTREAM | MODE_LOOP_NORMAL, &info, &stream), OK);
    Channel* channel = nullptr;
    ASSERT_EQ(system->playSound(CHANNEL_FREE, stream, false, &channel), OK);
    // The stream plays (its thread reads as the mixer drains it) while a second
    // user sound is decoded whole here.
    info.length = 3 * 16384 * unsigned(sizeof(float));
    info.pcmreadcallback = SharedBufferWholeReader;
    Sound* whole = nullptr;
    ASSERT_EQ(system->createSound("whole", MODE_OPENUSER, &info, &whole), OK);
    EXPECT_FALSE(s_ReadersOverlapped);
    unsigned int length = 0;
    ASSERT_EQ(whole->getLength(&length, TIMEUNIT_PCM), OK);
    EXPECT_EQ(length, 3u * 16384u);
    // The stream goes on once the whole sound is made.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!s_StreamReaderEntered && std::chrono::steady_clock::now() < deadline)
    {
        system->update();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(s_StreamReaderEntered);
    system->release();
    EXPECT_FALSE(s_ReadersOverlapped);
}

TEST(AudioKitMixer, PositionalVoicesPanByTheListenersFrameAndShiftByTheirApproach)
{
    ManualKit kit;
    Sound* sound = kit.SoundFromBytes(Tone(440.0, 1.0), MODE_3D);
    ASSERT_NE(sound, nullptr);
    const VECTOR origin{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0}, still{0, 0, 0};
    kit.System()->set3DListenerAttributes(0, &origin, &still, &forward, &up);
    // 10 m to the listener's right, inverse roll-off from 1 m: a tenth, on the right only.
    Channel* right = kit.Play(sound, true);
    const VECTOR side{10, 0, 0};
    right->set3DAttributes(&side, &still);
    right->set3DMinMaxDistance(1.0f, 1000.0f);
    right->setVolume(0.5f);
    right->setPaused(false);
    // 10 m ahead, coming closer at 34 m/s: 440 Hz is heard as 440 * 340 / 306.
    Channel* ahead = kit.Play(sound, true);
    const VECTOR front{0, 0, 10}, approach{0, 0, -34};
    ahead->set3DAttributes(&front, &approach);
    ahead->set3DMinMaxDistance(10.0f, 1000.0f);
    ahead->set3DPanLevel(0.0f);  // heard on both sides alike
    ahead->setMute(true);
    ahead->setPaused(false);
    kit.Run(22050);
    EXPECT_EQ(right->setMute(true), OK);
    EXPECT_EQ(ahead->setMute(false), OK);
    kit.Run(22050);
    const PlayedSound played = kit.Finish();
    EXPECT_NEAR(Peak(played, 1, 2048, 18000), 0.04f, 0.04f * 0.02f);
    EXPECT_LT(Peak(played, 0, 2048, 18000), 0.002f);
    EXPECT_NEAR(MeasuredFrequency(played, 0, 24576, 16000), 440.0 * 340.0 / 306.0, 440.0 * 0.01);
}
