// Sounds and movies of web requests: the type a URL names and the ones that
// cannot play so, streamed clips that play while their bytes arrive, clips
// that wait for the whole download, and movies that open once their headers
// are there. A download of the test's own hands the bytes over in parts; a
// loopback HTTP server holds a file's rest back for the real web requests.

#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/AssetLoading/WebServer/LoopbackServer.h"
#include "Tests/AudioVideo/TestSupport/AudioFixture.h"
#include "Tests/AudioVideo/TestSupport/HandedDownload.h"
#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "Tools/DataBuilder/Audio/MovieEncoding.h"

#include <chrono>
#include <fstream>
#include <thread>

using namespace databuilder;

namespace
{
class WebClipTest : public AudioTest
{
protected:
    AudioClip* NewClip()
    {
        auto* clip = static_cast<AudioClip*>(
            Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
        clip->Reset();
        m_Objects.push_back(clip);
        return clip;
    }

    static AudioSource* PlayOnASource(AudioClip* clip, GameObject*& go)
    {
        go = CreateGameObject("speaker", "Transform", nullptr);
        auto* source = static_cast<AudioSource*>(
            Object::CreateByClassID(ClassID(AudioSource), 0, kMemBaseObject, kCreateObjectDefault));
        source->Reset();
        source->SetPlayOnAwake(false);
        go->AttachComponent(*source);
        source->SetAudioClip(clip);
        source->Play();
        return source;
    }

    // The WAV sink heard the 2 s tone of 440 Hz whole.
    static void ExpectWholeToneHeard(const std::string& wav)
    {
        const PlayedSound played = ReadWavFile(wav);
        ASSERT_GT(played.rate, 0);
        size_t heard = 0;
        SoundExtent longest;
        for (const SoundExtent& sound : FindSounds(played, size_t(played.rate / 50), 0.05f))
        {
            heard += sound.Length();
            if (sound.Length() > longest.Length())
                longest = sound;
        }
        EXPECT_NEAR(double(heard) / played.rate, 2.0, 0.1);
        ASSERT_GT(longest.Length(), size_t(played.rate / 2));
        EXPECT_NEAR(MeasuredFrequency(played, 0, longest.first, longest.Length()), 440.0, 2.0);
    }

    // The two encodings of the 2 s tone a web clip is made of.
    static void ToneFiles(std::vector<uint8_t>& wav, std::vector<uint8_t>& ogg)
    {
        const std::vector<float> tone = MakeTone(440.0, 0.8, 2.0, 22050, 1);
        wav = EncodeWav(tone, 1, 22050, PCMFormat::Int16);
        std::string error;
        ASSERT_TRUE(EncodeOggVorbis(tone, 1, 22050, 0.4f, ogg, &error)) << error;
    }
};
} // namespace

TEST_F(WebClipTest, TheURLNamesTheTypeAndSomeTypesCannotPlaySo)
{
    StartAudio();
    struct Case
    {
        const char* url;
        bool stream;
        int type;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {"http://host/a/b.mp3", false, 0, "Streaming of 'mp3' on this platform is not supported"},
        {"http://host/a/b.mp3", true, 0, "Streaming of 'mp3' on this platform is not supported"},
        {"http://host/a/noextension", false, 0,
         "Unable to determine the audio type from the URL (http://host/a/noextension) . Please specify the type."},
        {"http://host/song.xm", true, 0,
         "Tracker files (XM/IT/MOD/S3M) cannot be streamed in realtime but must be fully downloaded before they can "
         "play."},
        {"http://host/song.xm?version=2", false, 0, nullptr},
        {"http://host/a.OGG#part", true, 0, nullptr},
        {"http://host/noextension", true, 20, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        auto* request = new HandedDownload(c.url, std::vector<uint8_t>(100, 0));
        AudioClip* clip = NewClip();
        StartLogCapture();
        EXPECT_EQ(clip->InitFromWWW(request, nullptr, c.stream, false, c.type), c.error == nullptr);
        if (c.error)
        {
            EXPECT_TRUE(LogContains(c.error));
            EXPECT_EQ(clip->GetWWW(), nullptr);
        }
        else
        {
            EXPECT_EQ(clip->GetWWW(), request);
            // Nothing has arrived: not ready yet.
            EXPECT_FALSE(clip->IsReadyToPlay());
        }
        request->Release();
    }
}

// A streamed clip opens with its first bytes and plays the rest as it comes;
// one that is not streamed waits for the whole download.
TEST_F(WebClipTest, AStreamedClipPlaysBeforeItsDownloadIsDone)
{
    struct Case
    {
        const char* url;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> wavFile, ogg;
    ToneFiles(wavFile, ogg);
    for (const Case& c : {Case{"http://host/tone.wav", wavFile}, Case{"http://host/tone.ogg", ogg}})
    {
        SCOPED_TRACE(c.url);
        TempFolder folder("webclip");
        const std::string wav = folder / "out.wav";
        setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
        AudioManager* manager = StartAudio();
        unsetenv("ZARVO_AUDIO_WAV");

        auto* streamed = new HandedDownload(c.url, c.bytes);
        auto* whole = new HandedDownload(c.url, c.bytes);
        AudioClip* clip = NewClip();
        AudioClip* waiting = NewClip();
        clip->Set3D(false);
        ASSERT_TRUE(clip->InitFromWWW(streamed, nullptr, true, false, 0));
        ASSERT_TRUE(waiting->InitFromWWW(whole, nullptr, false, false, 0));
        EXPECT_FALSE(clip->IsReadyToPlay());
        // Ready once the file's headers (and the Ogg file's first sound page) are there, before its end.
        while (!clip->IsReadyToPlay() && streamed->GetPartialSize() + 512 < c.bytes.size())
            streamed->Arrive(512);
        ASSERT_TRUE(clip->IsReadyToPlay()) << manager->GetLastError();
        whole->Arrive(streamed->GetPartialSize());
        EXPECT_TRUE(clip->IsStream());
        EXPECT_FALSE(waiting->IsReadyToPlay());

        GameObject* go = nullptr;
        AudioSource* source = PlayOnASource(clip, go);
        EXPECT_TRUE(source->IsPlaying());
        EXPECT_FALSE(streamed->IsDone());

        // The rest arrives while it plays.
        const uint64_t start = manager->GetDSPClock();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (manager->GetDSPClock() < start + uint64_t(0.3 * manager->GetOutputSampleRate()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        streamed->ArriveAll();
        whole->ArriveAll();
        EXPECT_TRUE(waiting->IsReadyToPlay());
        EXPECT_FALSE(waiting->IsStream());
        // Until the source ends by itself: a stream that waited for its bytes
        // (or for a busy machine) ends later than the tone's two seconds.
        while (source->IsPlaying() && std::chrono::steady_clock::now() < deadline)
        {
            manager->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(source->IsPlaying()) << "the tone never reached its end";
        DestroyObjectImmediateChecked(go, true);
        SetManagerInSlot(kManagerSlotAudioManager, nullptr);
        DestroyOneObject(manager);
        streamed->Release();
        whole->Release();

        // The whole tone played, the part that came late included (after a
        // pause where the stream waited for it).
        ExpectWholeToneHeard(wav);
    }
}

// The same over HTTP from a loopback server that sends the first four fifths
// of the file and holds the rest back until the test lets it go: the clip plays
// while the download cannot be done, then the rest plays too.
TEST_F(WebClipTest, AStreamedClipFromASlowServerPlaysWhileTheRestIsHeldBack)
{
    TempFolder files("webclip-files");
    std::vector<uint8_t> wavFile, ogg;
    ToneFiles(wavFile, ogg);
    for (const auto& [name, bytes] : {std::pair{"tone.wav", &wavFile}, std::pair{"tone.ogg", &ogg}})
        std::ofstream(files / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    std::unique_ptr<LoopbackServer> server = StartFileServer(files.Path());
    ASSERT_GT(server->Port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server->Port());

    for (const char* name : {"tone.wav", "tone.ogg"})
    {
        SCOPED_TRACE(name);
        TempFolder folder("webclip");
        const std::string wav = folder / "out.wav";
        setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
        AudioManager* manager = StartAudio();
        unsetenv("ZARVO_AUDIO_WAV");

        // Four fifths: past the Ogg file's headers and first sound page.
        const size_t held = (std::string(name) == "tone.wav" ? wavFile.size() : ogg.size()) * 4 / 5;
        struct Released
        {
            void operator()(WWW* request) const { request->Release(); }
        };
        const std::unique_ptr<WWW, Released> request(
            WWW::Create((base + "/held-files/" + name + "?" + std::to_string(held)).c_str(), nullptr, -1, {}));
        // Whatever fails below, the server lets the download end.
        struct Release
        {
            std::string url;
            bool sent = false;
            void Send()
            {
                WWW* request = WWW::Create(url.c_str(), nullptr, -1, {});
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!request->IsDone() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                sent = request->IsDone() && request->GetError().empty();
                request->Release();
            }
            ~Release()
            {
                if (!sent)
                    Send();
            }
        } release{base + "/release/" + name};
        AudioClip* clip = NewClip();
        clip->Set3D(false);
        ASSERT_TRUE(clip->InitFromWWW(request.get(), nullptr, true, false, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!clip->IsReadyToPlay() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(clip->IsReadyToPlay()) << manager->GetLastError() << request->GetError();
        GameObject* go = nullptr;
        AudioSource* source = PlayOnASource(clip, go);
        EXPECT_TRUE(source->IsPlaying());

        // It plays what arrived; the download cannot be done before its rest is let go.
        const uint64_t start = manager->GetDSPClock();
        while (manager->GetDSPClock() < start + uint64_t(0.3 * manager->GetOutputSampleRate()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(source->IsPlaying());
        EXPECT_FALSE(request->IsDone());
        EXPECT_LE(request->GetPartialSize(), held);

        release.Send();
        ASSERT_TRUE(release.sent);
        while ((source->IsPlaying() || !request->IsDone()) && std::chrono::steady_clock::now() < deadline)
        {
            manager->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(source->IsPlaying()) << "the tone never reached its end";
        EXPECT_TRUE(request->IsDone());
        EXPECT_EQ(request->GetError(), "");
        DestroyObjectImmediateChecked(go, true);
        SetManagerInSlot(kManagerSlotAudioManager, nullptr);
        DestroyOneObject(manager);
        ExpectWholeToneHeard(wav);
    }
}

// A streamed movie opens once 16,384 bytes are there, and plays on as the rest arrives.
TEST_F(WebClipTest, AStreamedMovieOpensWithItsFirst16384Bytes)
{
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    TimeManager* time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    while (time->GetFrameCount() < 2)
        time->Update();

    MovieVideo video;
    video.width = 64;
    video.height = 48;
    video.frames = 60;
    video.textured = true;  // frames that cost bytes: the movie outgrows its opening
    MovieStream theora, vorbis;
    std::string error;
    ASSERT_TRUE(EncodeTheoraStream(video, theora, &error)) << error;
    ASSERT_TRUE(EncodeVorbisStream(MakeTone(440, 0.5, 4.0, 22050, 1), 1, 22050, "", vorbis, &error)) << error;
    const std::vector<uint8_t> bytes = MuxOgg({&theora, &vorbis});
    ASSERT_GT(bytes.size(), 16384u);

    auto* request = new HandedDownload("http://host/movie.ogv", bytes);
    request->SetETA(1000.0);
    request->Arrive(16383);
    auto* movie = static_cast<MovieTexture*>(
        Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    movie->Reset();
    movie->SetStreamingWWW(request);
    request->Release();
    EXPECT_FALSE(movie->IsReadyToPlay());
    EXPECT_FALSE(movie->GetDecoder().HasVideo());
    request->Arrive(1);
    // Open now, but the rest would arrive too late to play through.
    EXPECT_FALSE(movie->IsReadyToPlay());
    EXPECT_TRUE(movie->GetDecoder().HasVideo());
    EXPECT_GT(movie->GetDuration(), 0.0f);
    request->SetETA(0.0);
    EXPECT_TRUE(movie->IsReadyToPlay());
    AudioClip* clip = movie->GetMovieAudioClip();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->GetMovieTexture(), &movie->GetDecoder());

    // What arrived plays; the movie waits at the end of the bytes until the download ends.
    time->SetCaptureFramerate(15);
    movie->Stop();
    movie->Play();
    for (int step = 0; step < 90; ++step)
    {
        time->Update();
        UpdateAllVideoTextures();
        if (step == 40)
            request->ArriveAll();
    }
    EXPECT_FALSE(movie->IsPlaying());
    EXPECT_GE(movie->GetDecoder().GetLastMovieTime(), 3.9);

    DestroyObjectByInstanceID(movie->GetInstanceID());
    DestroyOneObject(clip);
    SetManagerInSlot(kManagerSlotTimeManager, nullptr);
    DestroyOneObject(time);
    SetGfxDevice(nullptr);
}
