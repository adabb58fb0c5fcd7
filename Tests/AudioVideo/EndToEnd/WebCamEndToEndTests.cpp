// The player with two file-backed cameras and a WAV file for a microphone: a
// script gets the user's permission (answering as the dialog does), lists
// the devices, plays the second camera at 320 x 240 and 15 frames a second,
// reads a frame's colour once one arrived, records a second from the
// microphone and plays it on a source into the WAV sink.

#include "Tests/AudioVideo/TestSupport/CaptureDevices.h"
#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <fstream>

namespace
{
// The steps run in order because each one needs the last: step 0 waits for a camera frame, step 1
// until the one-second, non-looping recording has ended by itself, and step 2 until the audio
// clock has moved 1.3 s, which leaves 0.3 s beyond the clip. Only then does it log the line the
// test waits for and quit. The log texts are matched word for word by the test below, so change
// both together.
const char* const kCameraProbe = R"cs(using ZarvoEngine;
using System.Reflection;
public class CameraProbe : MonoBehaviour {
    WebCamTexture camera;
    AudioClip recording;
    AudioSource source;
    string microphone;
    double start;
    int step;
    void Start() {
        DontDestroyOnLoad(gameObject);
        Application.RequestUserAuthorization(UserAuthorization.WebCam | UserAuthorization.Microphone);
        typeof(Application).GetMethod("ReplyToUserAuthorizationRequest", BindingFlags.NonPublic | BindingFlags.Static,
                                      null, new System.Type[] {typeof(bool)}, null).Invoke(null, new object[] {true});
        string cameras = "";
        foreach (WebCamDevice device in WebCamTexture.devices)
            cameras += "[" + device.name + "]";
        Debug.Log("CameraProbe cameras " + cameras);
        string microphones = "";
        foreach (string name in Microphone.devices)
            microphones += "[" + name + "]";
        Debug.Log("CameraProbe microphones " + microphones);
        camera = new WebCamTexture(WebCamTexture.devices[1].name, 320, 240, 15);
        camera.Play();
        microphone = Microphone.devices[0];
        recording = Microphone.Start(microphone, false, 1, 8000);
        source = gameObject.AddComponent<AudioSource>();
    }
    void Update() {
        if (step == 0 && camera.didUpdateThisFrame) {
            Color32[] pixels = camera.GetPixels32();
            Color32 colour = pixels[pixels.Length / 2];
            Debug.Log("CameraProbe frame " + camera.width + " x " + camera.height + " colour " + colour.r + " " +
                      colour.g + " " + colour.b);
            Debug.Log("CameraProbe wrong length " + (camera.GetPixels32(new Color32[3]) == null));
            Debug.Log("CameraProbe blocks " + camera.GetPixels(0, 0, 0, 5).Length + " " +
                      (camera.GetPixels(0, 0, -1, 5) == null) + " " + (camera.GetPixels(300, 0, 40, 5) == null) + " " +
                      camera.GetPixels(10, 10, 2, 2)[3].g);
            camera.Stop();
            Debug.Log("CameraProbe stopped pixel " + camera.GetPixel(0, 0).g);
            step = 1;
        } else if (step == 1 && !Microphone.IsRecording(microphone)) {
            source.clip = recording;
            source.Play();
            start = AudioSettings.dspTime;
            step = 2;
        } else if (step == 2 && AudioSettings.dspTime > start + 1.3) {
            Debug.Log("CameraProbe done");
            Application.Quit();
        }
    }
}
)cs";

class WebCamRun : public RenderedRun
{
protected:
    // Builds the demo game with the probe script added, writes it as JSON into the run's own
    // folder and returns the file's path.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "CameraProbe", kCameraProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -2}, {0, 0, 0, 1}, {0, 0, 0, 1});
        const std::string path = m_Folder / "webcam.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(WebCamRun, AScriptPlaysACameraAndRecordsTheMicrophone)
{
    // Declared before the cameras, so it is destroyed after them and the device files exist for as
    // long as they are listed.
    TempFolder devices("webcam-run");
    // The two cameras differ in colour so that the frame tells which one was opened: Desk is red,
    // and Door, which the script picks as devices[1], is green.
    TestCameras cameras(devices, {"name Desk\nrate 30\nsize 160 640 160 120 480 120 1 60\nframe 255 0 0\n",
                                  "name Door\nrate 30\nsize 160 640 160 120 480 120 1 60\nframe 0 255 0\n"});
    const std::string microphone = devices / "Voice.wav";
    // Two seconds of tone are more than the one second the script records, and 8000 Hz mono is the
    // rate it asks Microphone.Start for.
    const std::vector<uint8_t> bytes =
        databuilder::EncodeWav(databuilder::MakeTone(440.0, 0.6, 2.0, 8000, 1), 1, 8000, databuilder::PCMFormat::Int16);
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the player starts.
    std::ofstream(microphone, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Both variables must be set before Start, since the player takes its environment when it is
    // launched. They are removed right after, so that later tests in this process do not inherit
    // them.
    setenv("ZARVO_AUDIO_RECORD_WAV", microphone.c_str(), 1);
    const std::string wav = m_Folder / "heard.wav";
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    Start({"-batchmode"}, "0");
    unsetenv("ZARVO_AUDIO_WAV");
    unsetenv("ZARVO_AUDIO_RECORD_WAV");
    const std::string logPath = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    // Waiting for the script's last line first means that a script that got stuck is reported with
    // its log, before the exit code is looked at.
    ASSERT_TRUE(WaitForText(logPath, "CameraProbe done", 120)) << ReadFile(logPath);
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt") << ReadFile(logPath);
    const std::string log = ReadFile(logPath);
    EXPECT_TRUE(Contains(log, "CameraProbe cameras [Desk][Door]")) << log;
    EXPECT_TRUE(Contains(log, "CameraProbe microphones [Voice]")) << log;
    EXPECT_TRUE(Contains(log, "CameraProbe frame 320 x 240 colour 0 255 0")) << log;
    // An array of 3 colours does not fit 320 * 240 = 76800 pixels: the call logs this and returns
    // null, which the next check sees as True.
    EXPECT_TRUE(Contains(log, "Input color array length needs to match width * height, but 3 != 320 * 240")) << log;
    EXPECT_TRUE(Contains(log, "CameraProbe wrong length True")) << log;
    // In order: a block 0 wide is an empty array, a negative width gives null, and x 300 plus
    // width 40 reaches 340, past the 320 columns, so null too. The last number is the green of a 2
    // x 2 block's fourth pixel, 1 and not 255 because GetPixels returns float colours.
    EXPECT_TRUE(Contains(log, "CameraProbe blocks 0 True True 1")) << log;
    EXPECT_TRUE(Contains(log, "Cannot get pixels when webcam is not running")) << log;
    // The green picture was there a moment before, so 0 shows that a stopped camera no longer
    // hands out its last frame.
    EXPECT_TRUE(Contains(log, "CameraProbe stopped pixel 0")) << log;

    const PlayedSound heard = ReadWavFile(wav);
    ASSERT_GT(heard.channels, 0);
    const SoundExtent longest = LongestSound(heard, size_t(heard.rate / 20), 0.05f);
    // One second was recorded, so half a second leaves room for a gap while still giving the
    // measurement some 220 periods of the tone.
    ASSERT_GT(longest.Length(), size_t(heard.rate / 2));
    // The pitch also checks the sample rates along the way: sound recorded at 8000 Hz but played
    // as 8820 Hz would measure 484 Hz.
    EXPECT_NEAR(MeasuredFrequency(heard, 0, longest.first, longest.Length()), 440.0, 2.0);
}

namespace
{
// The broken camera is tried first, so the working one also shows that a failed start does not
// block the next device. The result line is logged once Desk delivers a frame.
const char* const kFailingCameraProbe = R"cs(using ZarvoEngine;
using System.Reflection;
public class FailingCameraProbe : MonoBehaviour {
    WebCamTexture working;
    void Start() {
        Application.RequestUserAuthorization(UserAuthorization.WebCam);
        typeof(Application).GetMethod("ReplyToUserAuthorizationRequest", BindingFlags.NonPublic | BindingFlags.Static,
                                      null, new System.Type[] {typeof(bool)}, null).Invoke(null, new object[] {true});
        WebCamTexture broken = new WebCamTexture("Broken", 160, 120, 15);
        broken.Play();
        Debug.Log("FailingCameraProbe broken playing " + broken.isPlaying);
        working = new WebCamTexture("Desk", 160, 120, 15);
        working.Play();
    }
    void Update() {
        if (working.didUpdateThisFrame) {
            Debug.Log("FailingCameraProbe working playing " + working.isPlaying + " id " +
                      SystemInfo.deviceUniqueIdentifier);
            Application.Quit();
        }
    }
}
)cs";

class FailingWebCamRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "FailingCameraProbe", kFailingCameraProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -2}, {0, 0, 0, 1}, {0, 0, 0, 1});
        const std::string path = m_Folder / "webcam-failing.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(FailingWebCamRun, ACameraFailingAtItsBuffersDoesNotPlayAndTheDeviceKeepsItsIdentifier)
{
    TempFolder devices("webcam-failing");
    // The fail line makes Broken refuse at its buffers, after it has been listed and found by
    // name; Desk has no such line.
    TestCameras cameras(devices, {"name Broken\nsize 160 160 1 120 120 1\nframe 255 0 0\nfail request-buffers\n",
                                  "name Desk\nrate 30\nsize 160 160 1 120 120 1\nframe 0 255 0\n"});
    const std::string logPath = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    std::string identifiers[2];
    // The player is started twice, each run ending before the next begins, to show that the
    // identifier outlives the process.
    for (std::string& identifier : identifiers)
    {
        Start({"-batchmode"}, "0");
        ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt") << ReadFile(logPath);
        const std::string log = ReadFile(logPath);
        EXPECT_TRUE(Contains(log, "FailingCameraProbe broken playing False")) << log;
        EXPECT_TRUE(Contains(log, "Could not create filter - NullRenderer")) << log;
        const std::string marker = "FailingCameraProbe working playing True id ";
        const size_t at = log.find(marker);
        ASSERT_NE(at, std::string::npos) << log;
        // Takes the 40 characters after the marker. If the identifier were shorter, the line's
        // newline would be among them and the hex check below would fail.
        identifier = log.substr(at + marker.size(), 40);
        EXPECT_EQ(identifier.find_first_not_of("0123456789abcdef"), std::string::npos) << identifier;
        // The 41st character must end the line, which catches an identifier that is too long. A
        // log that stops right after the identifier counts as ended.
        EXPECT_EQ(log.size() >= at + marker.size() + 41 ? log[at + marker.size() + 40] : '\n', '\n') << log;
    }
    EXPECT_EQ(identifiers[0], identifiers[1]);
}
