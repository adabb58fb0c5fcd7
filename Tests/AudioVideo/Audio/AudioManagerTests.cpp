// The audio manager over the kit: its start on whatever output the machine
// has, speaker modes, restarts, the listener pause and DSP time.

#include "Platform/AudioKit/AudioKit.h"
#include "Tests/AudioVideo/TestSupport/AudioFixture.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <chrono>
#include <thread>

using namespace databuilder;

namespace
{
// Waits (with a safety limit) until the kit's clock passed the frame.
bool WaitForClock(AudioManager& manager, uint64_t clock)
{
    // The limit is on the steady clock, which changes to the system time do not move. The kit's
    // clock is looked at first, so a frame already passed returns true without sleeping, and a
    // clock that stands still ends in false instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (manager.GetDSPClock() < clock)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
} // namespace

TEST_F(AudioTest, TheKitStartsOnTheOutputTheMachineHasAndTheNoSoundOneWithoutACard)
{
    AudioManager* manager = StartAudio();
    ASSERT_TRUE(manager->IsAudioStarted());
    AudioKit::OUTPUTTYPE output = AudioKit::OUTPUTTYPE_UNKNOWN;
    manager->GetFMODSystem()->getOutput(&output);
    int drivers = 0;
    // A second kit system, made only to count the sound cards and released before the checks.
    AudioKit::System* probe = nullptr;
    AudioKit::System_Create(&probe);
    probe->getNumDrivers(&drivers);
    probe->release();
    // With a card the output type depends on the machine, so only the case without one has a fixed
    // answer.
    if (drivers == 0)
    {
        EXPECT_EQ(output, AudioKit::OUTPUTTYPE_NOSOUND);
    }
    EXPECT_EQ(manager->GetOutputSampleRate(), 44100);
    EXPECT_FALSE(LogContains("FMOD failed"));
}

TEST_F(AudioTest, OnTheStereoWavDriverSpeakerModesAreLoweredButTheMatrixModeStays)
{
    TempFolder folder("audiomanager");
    // Set before StartAudio so that the start already uses the WAV driver, and kept until the end
    // because each change of speaker mode below starts the kit again.
    setenv("ZARVO_AUDIO_WAV", (folder / "out.wav").c_str(), 1);
    AudioManager* manager = StartAudio();
    AudioClip* clip = ClipOf(EncodeWav(MakeTone(440.0, 0.8, 0.1, 44100, 1), 1, 44100, PCMFormat::Int16), 1, 20);
    AudioKit::Sound* before = clip->GetSound();
    ASSERT_NE(before, nullptr);

    // The current mode again: nothing restarts, the clip keeps its sound.
    manager->SetSpeakerMode(AudioKit::SPEAKERMODE_STEREO);
    // An unchanged pointer shows that the kit was not restarted, as a restart gives the clip a new
    // sound.
    EXPECT_EQ(clip->GetSound(), before);

    // RAW is none of the modes expected below, so the kit has to fill in the answer.
    AudioKit::SPEAKERMODE mode = AudioKit::SPEAKERMODE_RAW;
    // The driver has two channels, so a request for 5.1 ends up as stereo in the kit.
    manager->SetSpeakerMode(AudioKit::SPEAKERMODE_5POINT1);
    manager->GetFMODSystem()->getSpeakerMode(&mode);
    EXPECT_EQ(mode, AudioKit::SPEAKERMODE_STEREO);
    EXPECT_EQ(manager->GetDriverSpeakerMode(), AudioKit::SPEAKERMODE_STEREO);
    // The matrix mode carries surround sound in two channels, so a stereo driver does not lower
    // it.
    manager->SetSpeakerMode(AudioKit::SPEAKERMODE_SRS5_1_MATRIX);
    manager->GetFMODSystem()->getSpeakerMode(&mode);
    EXPECT_EQ(mode, AudioKit::SPEAKERMODE_SRS5_1_MATRIX);
    // The restarts gave the clip a new sound of the same data.
    ASSERT_NE(clip->GetSound(), nullptr);
    // 0.1 seconds at 44,100 Hz are 4410 samples, the same length as before the restarts.
    EXPECT_EQ(clip->GetSampleCount(), 4410u);
    unsetenv("ZARVO_AUDIO_WAV");
}

TEST_F(AudioTest, AnInvalidOutputRateIsRefusedAndTheBufferIsClampedWithEveryRestart)
{
    AudioManager* manager = StartAudio();
    // A refused rate is logged and changes nothing: the kit still runs, at 44,100 Hz.
    manager->SetOutputSampleRate(1);
    EXPECT_TRUE(LogContains("1Hz is an invalid output samplerate for this platform"));
    EXPECT_TRUE(manager->IsAudioStarted());
    EXPECT_EQ(manager->GetOutputSampleRate(), 44100);
    manager->SetOutputSampleRate(22050);
    EXPECT_EQ(manager->GetOutputSampleRate(), 22050);

    struct Case
    {
        int asked;
        unsigned int used;
    };
    // Lengths are held between 64 and 4096: 16 is raised, 10000 lowered and 512 taken as it is.
    // The number of buffers stays at 4.
    for (const Case& c : {Case{16, 64}, Case{10000, 4096}, Case{512, 512}})
    {
        manager->SetDSPBufferSize(c.asked, 4);
        unsigned int length = 0;
        int count = 0;
        ASSERT_TRUE(manager->GetDSPBufferSize(length, count));
        EXPECT_EQ(length, c.used) << c.asked;
        EXPECT_EQ(count, 4);
    }
    // A count of zero buffers is not clamped but refused with a message, and audio goes on
    // running.
    manager->SetDSPBufferSize(1024, 0);
    EXPECT_TRUE(LogContains("DSP ringbuffer of 1024 samples (x 0) is invalid for this platform"));
    EXPECT_TRUE(manager->IsAudioStarted());
}

TEST_F(AudioTest, DSPTimeStandsStillThroughAListenerPause)
{
    AudioManager* manager = StartAudio();
    // Some frames must have passed first, or the paused time could be 0 and the later comparisons
    // would show nothing.
    ASSERT_TRUE(WaitForClock(*manager, 2048));
    manager->SetPause(true);
    const double paused = manager->GetDSPTime();
    EXPECT_GT(paused, 0.0);
    // The kit plays on for a while; script time does not.
    ASSERT_TRUE(WaitForClock(*manager, manager->GetDSPClock() + 8192));
    EXPECT_EQ(manager->GetDSPTime(), paused);
    manager->SetPause(false);
    const double resumed = manager->GetDSPTime();
    EXPECT_GE(resumed, paused);
    // The limit is well below the 0.19 seconds spent paused, so it fails if the pause is added to
    // DSP time on resuming.
    EXPECT_LT(resumed - paused, 0.05);
    ASSERT_TRUE(WaitForClock(*manager, manager->GetDSPClock() + 4096));
    EXPECT_GT(manager->GetDSPTime(), resumed);
}

TEST_F(AudioTest, TheDeviceListCallbackTakesUpTheDefaultDevice)
{
    AudioManager* manager = StartAudio();
    EXPECT_EQ(AudioManager::OnSystemCallback(manager->GetFMODSystem(), 5), AudioKit::OK);
    EXPECT_EQ(AudioManager::OnSystemCallback(manager->GetFMODSystem(), AudioKit::SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED),
              AudioKit::OK);
    // Starts at -1, so the 0 of the default device has to come from the kit.
    int driver = -1;
    manager->GetFMODSystem()->getDriver(&driver);
    EXPECT_EQ(driver, 0);
}
