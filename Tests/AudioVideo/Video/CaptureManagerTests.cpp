// The capture layer over file-backed devices: naming, opening and its
// refusals, the choice of size and frame interval, the frame hand-over and
// conversion, and reopening a device whose frames stopped; and the
// Video4Linux2 path on a machine that has a capture node.

#include "Runtime/AudioVideo/Video/CaptureManager.h"
#include "Tests/AudioVideo/TestSupport/CaptureDevices.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace
{
class CaptureTest : public SceneTest
{
protected:
    // Real capture nodes come after the test devices.
    static int RealDevices()
    {
        const char* listed = std::getenv("ZARVO_CAPTURE_DEVICES");
        const std::string saved = listed ? listed : "";
        unsetenv("ZARVO_CAPTURE_DEVICES");
        const int count = int(EnumerateCaptureSources().size());
        if (listed)
            setenv("ZARVO_CAPTURE_DEVICES", saved.c_str(), 1);
        return count;
    }

    // Copies the next frame: waits for it (CopyFrame waits a second at a time).
    static bool CopyNext(CaptureManager& capture, int index, std::vector<uint8_t>& texels)
    {
        texels.assign(size_t(capture.FrameWidth(index)) * size_t(capture.FrameHeight(index)) * 4, 0x77);
        for (int attempt = 0; attempt < 30; ++attempt)
            if (capture.CopyFrame(index, texels.data(), capture.FrameWidth(index) * 4))
                return true;
        return false;
    }

    TempFolder m_Folder{"capture"};
};

const char* const kTwoSizes = "name Cam\nrate 30\nsize 160 640 160 120 480 120 15 25\nsize 100 100 1 50 50 1\n";
} // namespace

TEST_F(CaptureTest, DevicesAreCountedAndTheFirstTwentyNamedAndOpeningChecksIndexAndUse)
{
    const int real = RealDevices();
    std::vector<std::string> files;
    for (int i = 0; i < 21; ++i)
        files.push_back("name Camera " + std::to_string(i) + "\nsize 8 8 1 8 8 1\nframe 1 2 3\n");
    {
        TestCameras cameras(m_Folder, files);
        CaptureManager capture;
        EXPECT_EQ(capture.EnumerateDeviceNames(), 21 + real);
        EXPECT_STREQ(capture.DeviceName(0), "Camera 0");
        EXPECT_STREQ(capture.DeviceName(19), "Camera 19");
        EXPECT_EQ(capture.DeviceName(20), nullptr);
    }
    if (real != 0)
        GTEST_SKIP() << "the machine's own cameras change the counts below";

    TestCameras cameras(m_Folder, {kTwoSizes, "name Other\nsize 8 8 1 8 8 1\n"});
    CaptureManager capture;
    StartLogCapture();
    EXPECT_FALSE(capture.OpenDevice(3, 0, 0));
    EXPECT_TRUE(LogContains("Device 3 not found - you have 2 devices available"));
    ASSERT_TRUE(capture.OpenDevice(0, 0, 0));
    StartLogCapture();
    EXPECT_FALSE(capture.OpenDevice(0, 320, 240));
    EXPECT_TRUE(LogContains("Can't setup, device 0 is currently being used"));
    // Still open as it was.
    EXPECT_EQ(capture.FrameWidth(0), 640);
    EXPECT_EQ(capture.FrameWidth(1), 0);
    capture.CloseDevice(0);
    EXPECT_EQ(capture.FrameWidth(0), 0);
    // A damaged device file is no device.
    std::ofstream(cameras.paths[1]) << "size 8\n";
    EXPECT_EQ(capture.EnumerateDeviceNames(), 1);
}

TEST_F(CaptureTest, TheNearestOfferedSizeAndAClampedFrameTimeAreChosen)
{
    FileCaptureDevice device;
    ASSERT_TRUE(ParseFileCaptureDevice(kTwoSizes, "x", device, nullptr));
    struct Case
    {
        int width, height;
        int64_t frameTime;
        int chosenWidth, chosenHeight;
        int64_t chosenTime;
    };
    const Case cases[] = {
        {0, 0, 10000000 / 30, 640, 480, 400000},   // the first's largest; 30 fps clamped to its 25
        {320, 240, 10000000 / 20, 320, 240, 500000},
        {100, 50, 10000000 / 30, 100, 50, 333333},  // exact in the second (its own 30 fps)
        {330, 250, 10000000 / 10, 320, 240, 666667},  // nearest; 10 fps clamped to 15
        {2000, 2000, -1, 640, 480, 400000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        int64_t frameTime = c.frameTime;
        int width = 0, height = 0;
        uint32_t subtype = 1;
        ASSERT_TRUE(CaptureManager::ChooseCaptureFormat(device.capabilities, c.width, c.height, frameTime, width,
                                                        height, subtype));
        EXPECT_EQ(width, c.chosenWidth);
        EXPECT_EQ(height, c.chosenHeight);
        EXPECT_EQ(frameTime, c.chosenTime);
    }
    // Capabilities without steps offer nothing but their largest size for 0 x 0.
    std::vector<CaptureCapability> stepless(1);
    stepless[0].maxWidth = 64;
    stepless[0].maxHeight = 32;
    int64_t frameTime = -1;
    int width = 0, height = 0;
    uint32_t subtype = 0;
    EXPECT_FALSE(CaptureManager::ChooseCaptureFormat(stepless, 10, 10, frameTime, width, height, subtype));
    EXPECT_TRUE(CaptureManager::ChooseCaptureFormat(stepless, 0, 0, frameTime, width, height, subtype));
    EXPECT_EQ(width, 64);

    // The request reaches the device: 30 fps asked is 333333, clamped to the offered 25.
    if (RealDevices() != 0)
        GTEST_SKIP() << "the machine's own cameras";
    TestCameras cameras(m_Folder, {kTwoSizes});
    CaptureManager capture;
    capture.SetRequestedFrameRate(0, 30);
    EXPECT_EQ(capture.RequestedFrameTime(0), 333333);
    ASSERT_TRUE(capture.OpenDevice(0, 320, 240));
    EXPECT_EQ(capture.RequestedFrameTime(0), 400000);
    EXPECT_EQ(capture.FrameWidth(0), 320);
    EXPECT_EQ(capture.FrameHeight(0), 240);
}

TEST_F(CaptureTest, AFrameArrivesUprightWithRedGreenAndBlueInBytesOneToThreeAndAlphaUntouched)
{
    if (RealDevices() != 0)
        GTEST_SKIP() << "the machine's own cameras";
    TestCameras cameras(m_Folder, {"name Cam\nrate 200\nsize 4 4 1 2 2 1\nframe 10 20 30 200 150 100\n"});
    CaptureManager capture;
    ASSERT_TRUE(capture.OpenDevice(0, 0, 0));
    std::vector<uint8_t> texels;
    ASSERT_TRUE(CopyNext(capture, 0, texels));
    // Texel rows run bottom-up: the first row is the picture's bottom half.
    const uint8_t bottom[4] = {0x77, 200, 150, 100};
    const uint8_t top[4] = {0x77, 10, 20, 30};
    EXPECT_EQ(std::memcmp(texels.data(), bottom, 4), 0);
    EXPECT_EQ(std::memcmp(texels.data() + 4 * 4, top, 4), 0);

    // A sample of the wrong size is dropped.
    CaptureCallback callback;
    callback.m_ExpectedSize = 16;
    callback.m_Buffer.assign(16, 0);
    StartLogCapture();
    const uint8_t sample[12] = {};
    callback.SampleCB(sample, sizeof(sample));
    EXPECT_TRUE(LogContains("SampleCB() - buffer sizes do not match"));
    EXPECT_FALSE(callback.IsFrameWaiting());
}

TEST_F(CaptureTest, EachFailingStepLogsItsMessageOnceAndLeavesTheDeviceClosed)
{
    if (RealDevices() != 0)
        GTEST_SKIP() << "the machine's own cameras";
    const struct
    {
        const char* step;
        const char* message;
    } cases[] = {
        {"open", "Could not create the Filter Graph Manager"},
        {"get-format", "Couldn't getFormat for pAmMediaType!"},
        {"conversion", "Could not Create Sample Grabber - CoCreateInstance()"},
        {"set-format", "Could not add Sample Grabber - AddFilter()"},
        {"thread", "Problem setting callback"},
        {"request-buffers", "Could not create filter - NullRenderer"},
        {"map-buffers", "Could not add filter - NullRenderer"},
        {"queue-buffers", "Could not connect pins - RenderStream()"},
        {"stream-on", "Could not start graph"},
    };
    const std::string working = "name Cam\nrate 200\nsize 4 4 1 2 2 1\nframe 10 20 30\n";
    TestCameras cameras(m_Folder, {working});
    CaptureManager capture;
    std::vector<uint8_t> texels;
    for (const auto& c : cases)
    {
        std::ofstream(cameras.paths[0]) << working << "fail " << c.step << "\n";
        StartLogCapture();
        EXPECT_FALSE(capture.OpenDevice(0, 0, 0)) << c.step;
        EXPECT_EQ(CountLogEntries(LogType_Error, c.message), 1) << c.step;
        EXPECT_EQ(capture.FrameWidth(0), 0) << c.step;  // closed again
        // Mended, the same device opens and captures.
        std::ofstream(cameras.paths[0]) << working;
        ASSERT_TRUE(capture.OpenDevice(0, 0, 0)) << c.step;
        EXPECT_TRUE(CopyNext(capture, 0, texels)) << c.step;
        capture.CloseDevice(0);
    }
}

TEST_F(CaptureTest, ARefusedFrameIntervalIsSaidAndTheDeviceStillCapturesAndTeardownFailuresAreSaid)
{
    if (RealDevices() != 0)
        GTEST_SKIP() << "the machine's own cameras";
    TestCameras cameras(m_Folder, {"name Cam\nrate 200\nsize 4 4 1 2 2 1\nframe 10 20 30\nfail set-parameters\n"
                                   "fail stream-off\nfail release-buffers\n"});
    CaptureManager capture;
    StartLogCapture();
    capture.SetRequestedFrameRate(0, 15);
    ASSERT_TRUE(capture.OpenDevice(0, 0, 0));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Could not get IID_IMediaFilter interface"), 1);
    std::vector<uint8_t> texels;
    EXPECT_TRUE(CopyNext(capture, 0, texels));
    capture.CloseDevice(0);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Could not stop pControl"), 1);
    EXPECT_EQ(CountLogEntries(LogType_Error, "pGraph->RemoveFilter() failed."), 1);
}

TEST_F(CaptureTest, RoutingLogsTheLabelOfTheInputItPicks)
{
    if (RealDevices() != 0)
        GTEST_SKIP() << "the machine's own cameras";
    TestCameras cameras(m_Folder, {"name Cam\nsize 4 4 1 2 2 1\ninputs 11 2 3\n"});
    CaptureManager capture;
    StartLogCapture();
    ASSERT_TRUE(capture.OpenDeviceWithConnection(0, 0, 0, 0));
    EXPECT_TRUE(LogContains(" - Composite"));
    capture.CloseDevice(0);
    StartLogCapture();
    ASSERT_TRUE(capture.OpenDeviceWithConnection(0, 0, 0, 2));  // no tuner among them
    EXPECT_TRUE(LogContains("Didn't find specified Physical Connection type. Using Default."));
}

// A device whose frames stop is reopened on the 61st poll after its last
// frame, once more than 400 polls ran; before that it is left alone.
TEST_F(CaptureTest, AStalledDeviceIsReopenedWithItsSizeAndRate)
{
    if (RealDevices() != 0)
        GTEST_SKIP() << "the machine's own cameras";
    struct Case
    {
        int frames;          // the device stops after these
        int pollsPerFrame;   // polls after each frame but the last
        int reopenedAt;      // polls after the last frame until the reopen
    };
    const Case cases[] = {
        {42, 10, 61},   // 400 polls before the last frame
        {3, 10, 392},   // only 10 before: the 401st poll overall waits for more than 400
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frames);
        TestCameras cameras(m_Folder, {"name Cam\nrate 500\nsize 8 8 1 4 4 1 100 500\nframe 255 0 0\nstop " +
                                       std::to_string(c.frames) + "\n"});
        CaptureManager capture;
        capture.SetRequestedFrameRate(0, 250);
        ASSERT_TRUE(capture.OpenDevice(0, 8, 4));
        std::vector<uint8_t> texels;
        for (int frame = 0; frame < c.frames; ++frame)
        {
            ASSERT_TRUE(CopyNext(capture, 0, texels)) << frame;
            // No poll between the last two frames: every later poll comes after the last one.
            if (frame < c.frames - 2)
            {
                for (int poll = 0; poll < c.pollsPerFrame; ++poll)
                    ASSERT_GE(capture.HasNewFrame(0), 0);
            }
        }
        for (int poll = 1; poll < c.reopenedAt; ++poll)
            ASSERT_EQ(capture.HasNewFrame(0), 0) << poll;
        // Nothing comes: the device was not reopened.
        EXPECT_FALSE(capture.CopyFrame(0, texels.data(), 8 * 4));
        EXPECT_EQ(capture.HasNewFrame(0), 0);
        // Reopened with its size and rate: frames come again.
        EXPECT_EQ(capture.FrameWidth(0), 8);
        EXPECT_EQ(capture.FrameHeight(0), 4);
        EXPECT_EQ(capture.RequestedFrameTime(0), 40000);
        EXPECT_TRUE(CopyNext(capture, 0, texels));

        // A device that is gone cannot be reopened: -1.
        for (int frame = 1; frame < c.frames; ++frame)
            ASSERT_TRUE(CopyNext(capture, 0, texels)) << frame;
        std::remove(cameras.paths[0].c_str());
        int result = 0;
        for (int poll = 0; poll < 500 && result == 0; ++poll)
            result = capture.HasNewFrame(0);
        EXPECT_EQ(result, -1);
    }
}

// On a machine with a Video4Linux2 camera: it opens and delivers a frame of the size it reports.
TEST_F(CaptureTest, ARealCameraDeliversFramesOfItsSize)
{
    if (RealDevices() == 0)
        GTEST_SKIP() << "no /dev/video* capture node on this machine";
    unsetenv("ZARVO_CAPTURE_DEVICES");
    CaptureManager capture;
    ASSERT_GT(capture.EnumerateDeviceNames(), 0);
    ASSERT_TRUE(capture.OpenDevice(0, 0, 0));
    EXPECT_GT(capture.FrameWidth(0), 0);
    std::vector<uint8_t> texels;
    EXPECT_TRUE(CopyNext(capture, 0, texels));
    capture.CloseDevice(0);
}
