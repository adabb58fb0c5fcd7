// Web-camera textures over file-backed devices: the device list's names, the
// refusals (no camera, no permission, a lost camera), the requested size and
// rate reaching the device, pausing and stopping, and frames reaching the image.

#include "Runtime/AudioVideo/Video/CaptureManager.h"
#include "Runtime/AudioVideo/Video/WebCamTexture.h"
#include "Runtime/PlatformServices/UserAuthorization/UserAuthorizationService.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Tests/AudioVideo/TestSupport/CaptureDevices.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cstdio>

namespace
{
// Stands in for the user's answer. Every requested bit must be granted: with granted = 1, modes 1
// passes and modes 3 fails, because 3 & 1 is 1. Setting granted to 0 refuses any request that has
// a bit set.
class Permission : public UserAuthorizationService
{
public:
    bool HasUserAuthorization(int modes) override { return (granted & modes) == modes; }
    int granted = 1;
};

// Gives each test a permission service and a recording graphics device, both installed by pointer
// to members of the fixture. TearDown therefore has to uninstall them before the fixture is
// destroyed.
class WebCamTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        UserAuthorizationService::Install(&m_Permission);
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // The textures go first, while the graphics device and the authorization service they were
        // used with are still installed.
        for (WebCamTexture* texture : m_Textures)
            DestroyObjectByInstanceID(texture->GetInstanceID());
        SetGfxDevice(nullptr);
        UserAuthorizationService::Install(nullptr);
        SceneTest::TearDown();
    }

    // The fixture keeps the pointer and destroys the texture in TearDown, so a test must not
    // destroy it itself.
    WebCamTexture* NewTexture()
    {
        auto* texture = static_cast<WebCamTexture*>(
            Object::CreateByClassID(ClassID(WebCamTexture), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        m_Textures.push_back(texture);
        return texture;
    }

    // Clears the variable so that only the machine's own cameras are listed, and does not restore
    // it. Call it before building TestCameras, as the tests here do.
    static bool MachineHasCameras()
    {
        unsetenv("ZARVO_CAPTURE_DEVICES");
        return !EnumerateCaptureSources().empty();
    }

    Permission m_Permission;
    RecordingGfxDevice m_Device;
    TempFolder m_Folder{"webcam"};
    std::vector<WebCamTexture*> m_Textures;
};

// Offers widths 320 and 640 and heights 240 and 480, at 1 to 100 frames a second. The first colour
// of the frame, red, is the top half of the picture and the second, blue, the bottom half.
const char* const kCamera = "name Cam\nrate 100\nsize 320 640 320 240 480 240 1 100\nframe 255 0 0 0 0 255\n";
} // namespace

TEST_F(WebCamTest, DevicesOfOneNameAreNumberedAndWithoutACameraNothingPlays)
{
    if (MachineHasCameras())
        GTEST_SKIP() << "the machine's own cameras join the list";
    {
        TestCameras cameras(m_Folder, {kCamera, kCamera, "name Other\nsize 8 8 1 8 8 1\n", kCamera});
        std::vector<WebCamDevice> devices;
        WebCamTexture::EnumerateDevices(devices);
        ASSERT_EQ(devices.size(), 4u);
        EXPECT_EQ(devices[0].name, "Cam");
        EXPECT_EQ(devices[1].name, "Cam 1");
        // The number counts earlier devices of the same name, not list positions: the third "Cam"
        // sits at index 3 but becomes "Cam 2".
        EXPECT_EQ(devices[2].name, "Other");
        EXPECT_EQ(devices[3].name, "Cam 2");
        EXPECT_EQ(devices[3].frontFacing, 1);
        // A registered camera is listed once, also when a device of its name exists.
        RegisterVirtualWebCamDevice("Cam", true, nullptr);
        RegisterVirtualWebCamDevice("Stream", false, nullptr);
        AddVirtualWebCamDevices(devices);
        // Registrations do not end with the TestCameras scope, so they are undone by hand. The
        // list filled above keeps its entries.
        UnregisterVirtualWebCamDevice("Cam");
        UnregisterVirtualWebCamDevice("Stream");
        // Four file cameras plus "Stream"; the registered "Cam" added nothing.
        ASSERT_EQ(devices.size(), 5u);
        EXPECT_EQ(devices[4].name, "Stream");
        EXPECT_EQ(devices[4].frontFacing, 0);

        // A name that matches no device is an error even with cameras present; Play does not fall
        // back to another one.
        WebCamTexture* named = NewTexture();
        named->SetDeviceName("Missing");
        StartLogCapture();
        named->Play();
        EXPECT_TRUE(LogContains("Cannot find webcam device Missing."));
        EXPECT_FALSE(named->IsPlaying());
    }

    // The file cameras went out of scope with the block above, so the list is now empty and Play
    // fails with a different message.
    std::vector<WebCamDevice> devices;
    WebCamTexture::EnumerateDevices(devices);
    EXPECT_TRUE(devices.empty());
    WebCamTexture* texture = NewTexture();
    StartLogCapture();
    texture->Play();
    EXPECT_TRUE(LogContains("No available webcams are found. Either there is no webcam connected, or they are all in "
                            "use by other applications (like Skype)."));
    EXPECT_FALSE(texture->IsPlaying());
    EXPECT_FALSE(texture->IsDeviceOpen());
    EXPECT_EQ(texture->GetDeviceName(), "no camera available.");
}

TEST_F(WebCamTest, PlayingOpensTheDeviceWithTheRequestAndFramesReachTheImage)
{
    if (MachineHasCameras())
        GTEST_SKIP() << "the machine's own cameras join the list";
    TestCameras cameras(m_Folder, {kCamera});
    std::vector<WebCamDevice> devices;
    WebCamTexture::EnumerateDevices(devices);
    WebCamTexture* texture = NewTexture();

    // Without permission nothing opens.
    m_Permission.granted = 0;
    StartLogCapture();
    texture->Play();
    EXPECT_TRUE(LogContains("Cannot use web cam, since the user has not authorized this!"));
    EXPECT_FALSE(texture->IsPlaying());
    // The refusal leaves nothing behind: the same texture can play once permission is given.
    m_Permission.granted = 1;

    // 0 x 0: the device's own largest size; 29.97 frames a second asked as 29.
    texture->SetRequestedFPS(29.97f);
    texture->Play();
    ASSERT_TRUE(texture->IsPlaying());
    EXPECT_EQ(texture->GetDeviceName(), "Cam");
    EXPECT_EQ(texture->GetDataWidth(), 640);
    EXPECT_EQ(texture->GetDataHeight(), 480);
    // Frame times are in units of 100 ns: 10000000 / 29 is 344827. The rate lies within the
    // camera's 1 to 100, so it is not clamped.
    EXPECT_EQ(GetCaptureManager().RequestedFrameTime(texture->GetDeviceIndex()), 10000000 / 29);

    // A frame reaches the image, upright: the bottom row blue, the top row red.
    // One poll a frame once a frame waits, as a game's frames would come.
    bool updated = false;
    // Updating only when a frame waits keeps empty polls from adding up towards a reopen. The
    // limit of 30 steps lets the test fail instead of hanging.
    for (int step = 0; step < 30 && !updated; ++step)
        if (GetCaptureManager().WaitForFrame(texture->GetDeviceIndex(), 1000))
        {
            UpdateAllVideoTextures();
            updated = texture->IsUpdatedThisFrame();
        }
    ASSERT_TRUE(updated);
    const uint32_t* image = texture->GetImageBuffer();
    const uint8_t* bottom = reinterpret_cast<const uint8_t*>(image);
    // Rows run bottom-up, so row 479 of 480 is the top one. The step between rows is the padded
    // width, which need not equal the 640 of the picture.
    const uint8_t* top = reinterpret_cast<const uint8_t*>(image + size_t(479) * size_t(texture->GetPaddedWidth()));
    // Byte 1 of a texel is red and byte 3 is blue, so the blue bottom row has 255 in byte 3 and 0
    // in byte 1.
    EXPECT_EQ(bottom[3], 255);
    EXPECT_EQ(bottom[1], 0);
    EXPECT_EQ(top[1], 255);
    EXPECT_EQ(top[3], 0);

    // Pausing keeps the device; stopping closes it and the next play opens it again.
    const int index = texture->GetDeviceIndex();
    texture->Pause();
    EXPECT_FALSE(texture->IsPlaying());
    // A width of 640 shows that the device is still open; a closed one reports 0, as checked after
    // Stop.
    EXPECT_EQ(GetCaptureManager().FrameWidth(index), 640);
    texture->Play();
    EXPECT_TRUE(texture->IsDeviceOpen());
    texture->Stop();
    EXPECT_FALSE(texture->IsDeviceOpen());
    EXPECT_EQ(GetCaptureManager().FrameWidth(index), 0);
    EXPECT_EQ(texture->GetImageBuffer(), nullptr);
    // The new size takes effect because Stop closed the device, so the next Play opens it afresh
    // with this request.
    texture->SetRequestedWidth(320);
    texture->SetRequestedHeight(240);
    texture->Play();
    EXPECT_TRUE(texture->IsDeviceOpen());
    EXPECT_EQ(texture->GetDataWidth(), 320);
    texture->Stop();
}

TEST_F(WebCamTest, ACameraThatIsGoneStopsTheTexture)
{
    if (MachineHasCameras())
        GTEST_SKIP() << "the machine's own cameras join the list";
    TestCameras cameras(m_Folder, {"name Cam\nrate 100\nsize 8 8 1 8 8 1\nframe 1 2 3\nstop 1\n"});
    std::vector<WebCamDevice> devices;
    WebCamTexture::EnumerateDevices(devices);
    WebCamTexture* texture = NewTexture();
    texture->Play();
    ASSERT_TRUE(texture->IsPlaying());
    // The open device does not need its file any more, but a reopen does, so removing it makes the
    // camera count as gone.
    std::remove(cameras.paths[0].c_str());
    StartLogCapture();
    // Its one frame, then more than 400 polls and 60 without a frame; the reopen fails.
    for (int step = 0; step < 100000 && texture->IsPlaying(); ++step)
        UpdateAllVideoTextures();
    EXPECT_FALSE(texture->IsPlaying());
    EXPECT_FALSE(texture->IsDeviceOpen());
    EXPECT_TRUE(LogContains("Error capturing camera feed. Maybe the camera has been disconnected?"));
}
