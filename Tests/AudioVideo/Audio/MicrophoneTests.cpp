// Recording from the kit's record drivers: WAV files listed in
// ZARVO_AUDIO_RECORD_WAV stand for microphones. Names made unique, the
// refusals, the permission, and recordings that hold the file's samples,
// advance, wrap when looping and end when asked.

#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/PlatformServices/UserAuthorization/UserAuthorizationService.h"
#include "Tests/AudioVideo/TestSupport/AudioFixture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace databuilder;

namespace
{
// Records from three WAV files of one second that stand for capture devices, and from a real ALSA
// device where the machine has one. The fixture installs the permission, writes the files and
// lists them in the environment before a test calls StartAudio. The tests then address a device by
// its index: they start a recording, poll its position and end it. Recording runs on its own while
// the test waits, so progress is polled through WaitFor, which has a time limit.
class Permission : public UserAuthorizationService
{
public:
    // Every bit asked for must be granted: with 2 granted, a request for 2 passes, but one for 3
    // fails, as 3 & 2 is 2.
    bool HasUserAuthorization(int modes) override { return (granted & modes) == modes; }
    int granted = 2;
};

class MicrophoneTest : public AudioTest
{
protected:
    void SetUp() override
    {
        AudioTest::SetUp();
        UserAuthorizationService::Install(&m_Permission);
        // One second at 8000 Hz is 8000 samples, the size of the clips recorded below, so the two
        // compare one to one without resampling.
        m_Tone = MakeTone(440.0, 0.5, 1.0, 8000, 1);
        std::string list;
        // Two files share the name N in different folders, which makes their driver names collide.
        for (const char* path : {"a/N.wav", "b/N.wav", "Other.wav"})
        {
            const std::string file = m_Folder / path;
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            const std::vector<uint8_t> bytes = EncodeWav(m_Tone, 1, 8000, PCMFormat::Int16);
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            // Joined with colons; the order here is the order of the device indices, 0 to 2.
            list += (list.empty() ? "" : ":") + file;
        }
        setenv("ZARVO_AUDIO_RECORD_WAV", list.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZARVO_AUDIO_RECORD_WAV");
        AudioTest::TearDown();
        // Uninstalled while m_Permission still exists, so the service pointer does not outlive it.
        UserAuthorizationService::Install(nullptr);
    }

    template <class Condition>
    static bool WaitFor(Condition condition)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Asks once more, so a condition met right at the deadline still counts. A condition must
        // therefore stay true once it has been met.
        return condition();
    }

    Permission m_Permission;
    TempFolder m_Folder{"microphone"};
    std::vector<float> m_Tone;
};
} // namespace

TEST_F(MicrophoneTest, DriversOfOneNameAreNumberedAndWrongRequestsAreRefused)
{
    AudioManager* manager = StartAudio();
    const std::vector<std::string> names = manager->GetRecordDevices();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "N");
    EXPECT_EQ(names[1], "N 1");
    EXPECT_EQ(names[2], "Other");
    EXPECT_EQ(manager->GetRecordDeviceID("N 1"), 1);
    // An unknown name gives 0, which is also the first device's index, so the result cannot tell
    // the two apart.
    EXPECT_EQ(manager->GetRecordDeviceID("not listed"), 0);
    int minimum = 0, maximum = 0;
    // Device 2 is Other.wav: a file has one rate, so both ends of the range are 8000.
    manager->GetRecordDeviceCaps(2, &minimum, &maximum);
    EXPECT_EQ(minimum, 8000);
    EXPECT_EQ(maximum, 8000);

    StartLogCapture();
    EXPECT_EQ(manager->StartRecord(0, false, 0, 8000), 0);
    EXPECT_TRUE(LogContains("Length of the recording must be greater than zero (0)"));
    EXPECT_EQ(manager->StartRecord(0, false, 1, 0), 0);
    EXPECT_TRUE(LogContains("Frequency must be greater than zero (0)"));
    // Its bytes would not fit 32 bits: refused rather than cut short.
    EXPECT_EQ(manager->StartRecord(0, false, 100000, 96000), 0);
    // 100,000 s at 96,000 Hz is 9.6 billion samples, more than 2^32 (about 4.29 billion) even at
    // one byte each.
    EXPECT_TRUE(LogContains("Failed to create sound clip for recording"));
    EXPECT_FALSE(manager->IsRecording(0));

    // Without the permission no device is listed, and a request with valid arguments is refused
    // too.
    m_Permission.granted = 0;
    EXPECT_TRUE(manager->GetRecordDevices().empty());
    EXPECT_EQ(manager->StartRecord(0, false, 1, 8000), 0);
}

TEST_F(MicrophoneTest, ARecordingHoldsTheDriversSamplesAndLoopsOrEnds)
{
    AudioManager* manager = StartAudio();
    manager->GetRecordDevices();
    const int device = manager->GetRecordDeviceID("Other");
    const int id = manager->StartRecord(device, false, 1, 8000);
    ASSERT_NE(id, 0);
    auto* clip = dynamic_object_cast<AudioClip>(Object::IDToPointer(id));
    ASSERT_NE(clip, nullptr);
    m_Objects.push_back(clip);
    EXPECT_STREQ(clip->GetName(), "Microphone");
    EXPECT_EQ(clip->GetFrequency(), 8000);
    EXPECT_EQ(clip->GetChannelCount(), 1);
    EXPECT_EQ(clip->GetSampleCount(), 8000u);
    // It advances, then ends at the clip's end.
    EXPECT_TRUE(WaitFor([&] { return manager->GetRecordPosition(device) > 0; }));
    EXPECT_TRUE(WaitFor([&] { return !manager->IsRecording(device); }));
    // After the end the position stays at the clip's length and does not go back to 0.
    EXPECT_EQ(manager->GetRecordPosition(device), 8000u);
    std::vector<float> recorded(8000);
    clip->GetData(recorded.data(), 8000, 0);
    float worst = 0;
    for (size_t i = 0; i < recorded.size(); ++i)
        worst = std::max(worst, std::fabs(recorded[i] - m_Tone[i]));
    // The tone went through 16-bit samples, so rounding is allowed for: two steps of 1/32768. A
    // recording that began even a few samples late would miss this by far.
    EXPECT_LT(worst, 2.0f / 32768.0f);

    // A looping one wraps to the start, and ends when asked.
    const int looping = manager->StartRecord(0, true, 1, 8000);
    ASSERT_NE(looping, 0);
    m_Objects.push_back(Object::IDToPointer(looping));
    unsigned int last = 0;
    bool wrapped = false;
    EXPECT_TRUE(WaitFor([&] {
        const unsigned int now = manager->GetRecordPosition(0);
        // A position below the last one polled, such as 100 after 7900, means a wrap. The flag
        // stays set because WaitFor calls this again after it succeeds, when the position is
        // rising once more.
        wrapped = wrapped || now < last;
        last = now;
        return wrapped;
    }));
    EXPECT_TRUE(manager->IsRecording(0));
    manager->EndRecord(0);
    EXPECT_FALSE(manager->IsRecording(0));
}

// On a machine with a sound card that captures: its first ALSA driver records.
TEST_F(MicrophoneTest, AnALSACaptureDeviceRecords)
{
    // If the file does not exist the text is empty, and the test is skipped.
    std::ifstream cards("/proc/asound/pcm");
    const std::string text((std::istreambuf_iterator<char>(cards)), std::istreambuf_iterator<char>());
    if (text.find("capture") == std::string::npos)
        GTEST_SKIP() << "no ALSA capture device on this machine";
    // Must come before StartAudio, so that the machine's own drivers are used and not the files.
    unsetenv("ZARVO_AUDIO_RECORD_WAV");
    AudioManager* manager = StartAudio();
    ASSERT_FALSE(manager->GetRecordDevices().empty());
    // Looping, so the recording cannot run out before EndRecord.
    const int id = manager->StartRecord(0, true, 1, 44100);
    ASSERT_NE(id, 0);
    m_Objects.push_back(Object::IDToPointer(id));
    EXPECT_TRUE(WaitFor([&] { return manager->GetRecordPosition(0) > 0; }));
    manager->EndRecord(0);
}
