/*
 * Checks movie playback on Ogg files encoded in memory, from the headers to the picture and the
 * sound that come out. Helpers encode Theora and Vorbis streams, the muxer joins them and NewMovie
 * loads the bytes into a movie texture. The fixture steps the game clock and then the video
 * textures, and the tests read the centre of the image, whose flat colour tells which run of
 * frames is showing. Most timing is stepped by hand; the sound track test instead runs against a
 * live audio output and measures the WAV file it leaves.
 */
#include "Runtime/AudioVideo/Clips/AudioClip.h"
#include "Runtime/AudioVideo/Components/AudioSource.h"
#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/TempFolder.h"
#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
#include "Tools/DataBuilder/Audio/AudioEncoding.h"
#include "Tools/DataBuilder/Audio/MovieEncoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

using namespace databuilder;

namespace
{
// Any two of these differ by 255 in at least one channel, far beyond the tolerance of Near, so
// coding loss cannot turn one into another.
const std::vector<uint32_t> kPalette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// A failed encode is recorded as a test failure but does not stop the test, which goes on with
// whatever the stream holds.
MovieStream Theora(MovieVideo video)
{
    MovieStream stream;
    std::string error;
    EXPECT_TRUE(EncodeTheoraStream(video, stream, &error)) << error;
    return stream;
}

// The sound is a 440 Hz mono tone. The duration is the text of a comment in the stream,
// independent of the real length in seconds; empty leaves the movie without one.
MovieStream Vorbis(double seconds, const std::string& duration = "")
{
    MovieStream stream;
    std::string error;
    EXPECT_TRUE(EncodeVorbisStream(MakeTone(440, 0.5, seconds, 22050, 1), 1, 22050, duration, stream, &error)) << error;
    return stream;
}

// The colour changes every runLength frames, in palette order: 8 frames with runs of 4 are red for
// frames 0 to 3 and green for 4 to 7. The size is a whole number of Theora's 16-pixel blocks.
MovieVideo SmallVideo(int frames, int runLength)
{
    MovieVideo video;
    video.width = 48;
    video.height = 32;
    video.frames = frames;
    video.runLength = runLength;
    video.palette = kPalette;
    return video;
}

// The sound clip is set before the data and FinishLoading, so that it is in place when the movie
// is loaded. Bytes that cannot be opened still give an object. The caller destroys the movie, and
// the clip separately.
MovieTexture* NewMovie(const std::vector<uint8_t>& bytes, AudioClip* soundTrack = nullptr)
{
    auto* movie = static_cast<MovieTexture*>(
        Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    movie->Reset();
    movie->SetMovieAudioClip(soundTrack);
    movie->SetMovieData(bytes.data(), bytes.size());
    movie->FinishLoading(kDefaultAwakeFromLoad);
    return movie;
}

// The colour bytes of the picture's centre texel as 0xRRGGBB, and its alpha.
uint32_t CentreColour(MovieTexture& movie, int* alpha = nullptr)
{
    // Rows are as long as the padded width, not the picture's: if 48 x 32 were padded to 64
    // columns, the centre would be texel 16 * 64 + 24 = 1048.
    const uint32_t texel = movie.GetImageBuffer()[size_t(movie.GetDataHeight() / 2) * size_t(movie.GetPaddedWidth()) +
                                                  size_t(movie.GetDataWidth() / 2)];
    if (alpha)
        *alpha = int(texel & 255);
    // A texel holds alpha in its lowest byte, then red, green and blue upwards. Opaque red,
    // 0x0000FFFF, therefore comes out as 0xFF0000.
    return ((texel >> 8) & 255) << 16 | ((texel >> 16) & 255) << 8 | (texel >> 24);
}

// Compares channel by channel, because lossy coding and the colour conversion shift values a
// little. Against 0xFF0000, 0xF01010 is near (off by 15, 16 and 16) and 0xE60000 is not (off by
// 25).
bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 24)
            return false;
    return true;
}

// Where the first count pages of an Ogg stream end.
size_t PagesEnd(const std::vector<uint8_t>& bytes, int count)
{
    size_t at = 0;
    // Stops early once fewer than the 27 bytes of a page header are left.
    for (int page = 0; page < count && at + 27 <= bytes.size(); ++page)
    {
        // Byte 26 of a page header counts the segments, and one length byte for each follows the
        // header. Two segments of 255 and 10 bytes make a page of 27 + 2 + 265 = 294 bytes.
        const size_t segments = bytes[at + 26];
        size_t body = 0;
        for (size_t s = 0; s < segments; ++s)
            body += bytes[at + 27 + s];
        at += 27 + segments + body;
    }
    return at;
}

class MovieTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&m_Device);
        m_Time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
        while (m_Time->GetFrameCount() < 2)
            m_Time->Update();
    }
    void TearDown() override
    {
        // The slot is emptied before the manager is destroyed, so it never points to a dead
        // object.
        SetManagerInSlot(kManagerSlotTimeManager, nullptr);
        DestroyOneObject(m_Time);
        SetGfxDevice(nullptr);
    }

    // One player frame: the clocks step, then the video textures.
    void Frame()
    {
        // The clock must step first: the other way round, the textures would be updated with the
        // previous frame's time.
        m_Time->Update();
        UpdateAllVideoTextures();
    }

    RecordingGfxDevice m_Device;
    TimeManager* m_Time = nullptr;
};
} // namespace

// Frame k ends at (k + 1) / 15 s: it is shown from then on and not before,
// for coded frames and for the empty packets that repeat one.
TEST_F(MovieTest, EachFrameReachesTheImageWhenTheClockReachesItsEnd)
{
    for (bool duplicates : {false, true})
    {
        SCOPED_TRACE(duplicates ? "repeated frames" : "coded frames");
        // With runs of 1, neighbouring frames have different colours, so a picture one frame early
        // or late is noticed. The repeated case uses runs of 3, whose later frames are the empty
        // packets.
        MovieVideo video = SmallVideo(24, duplicates ? 3 : 1);
        video.duplicateRuns = duplicates;
        const MovieStream theora = Theora(video);
        MovieTexture* movie = NewMovie(MuxOgg({&theora}));
        ASSERT_TRUE(movie->GetDecoder().HasVideo());
        ASSERT_EQ(movie->GetDataWidth(), 48);
        ASSERT_EQ(movie->GetDataHeight(), 32);
        // Each Update now advances the game time by exactly 1/15 s, one movie frame, however long
        // the step really takes.
        m_Time->SetCaptureFramerate(15);
        // Stopping rewinds the movie's clock to this frame.
        movie->Stop();
        movie->Play();
        int shownFrames = 0;
        // There are 30 steps for 24 frames, so a movie that ends as it should leaves through the
        // break.
        for (int step = 0; step < 30; ++step)
        {
            Frame();
            // The step that finds the bytes spent reads no clock and shows nothing new.
            if (!movie->IsPlaying())
                break;
            const double clock = movie->GetDecoder().GetLastMovieTime();
            // At clock 0.2 the product is 3, so frame 2, which ends at 3/15 s, must be showing.
            // The small addend keeps a product such as 2.9999999 from being rounded down to the
            // frame before.
            const int frame = int(std::floor(clock * 15 + 1e-4)) - 1;
            int alpha = 0;
            const uint32_t colour = CentreColour(*movie, &alpha);
            EXPECT_EQ(alpha, 255);
            // Until the first frame has ended, the index is -1 and the picture is black, though
            // already opaque.
            if (frame < 0)
                EXPECT_EQ(colour, 0u) << "clock " << clock;
            else if (frame < video.frames)
            {
                EXPECT_TRUE(Near(colour, MovieFrameColour(video, frame)))
                    << "clock " << clock << " frame " << frame << " shows " << std::hex << colour;
                ++shownFrames;
            }
        }
        // One step for each frame: fewer would mean that frames were skipped or that the movie
        // ended early.
        EXPECT_EQ(shownFrames, video.frames);
        EXPECT_FALSE(movie->IsPlaying());
        DestroyObjectByInstanceID(movie->GetInstanceID());
    }
}

// After a stall the picture goes on 0.1 s further, not where real time went.
TEST_F(MovieTest, AStallMovesTheRealTimeClockOnByATenth)
{
    ManualClock clock;
    // Restarts the time with the manual clock in place, so that the steps below are measured from
    // it.
    m_Time->ResetTime();
    // 60 frames last 4 s, so even a clock that wrongly followed the 2 s stall would still be
    // inside the movie and show up as a wrong time rather than as the end.
    const MovieStream theora = Theora(SmallVideo(60, 5));
    MovieTexture* movie = NewMovie(MuxOgg({&theora}));
    movie->Play();
    for (int step = 0; step < 5; ++step)
    {
        clock.now += 0.05;
        Frame();
    }
    const double before = movie->GetDecoder().GetLastMovieTime();
    clock.now += 2.0;
    Frame();
    EXPECT_NEAR(movie->GetDecoder().GetLastMovieTime() - before, 0.1, 1e-9);
    // An ordinary step counts in full again, 0.1 + 0.05, so the time lost in the stall is not
    // caught up later.
    clock.now += 0.05;
    Frame();
    EXPECT_NEAR(movie->GetDecoder().GetLastMovieTime() - before, 0.15, 1e-9);
    DestroyObjectByInstanceID(movie->GetInstanceID());
}

TEST_F(MovieTest, TheSoundTracksDurationCommentWins)
{
    // An empty text means no duration comment, and with none in either stream the expected
    // duration is -1. The values are far from the real lengths of about 0.3 s, so a measured
    // length could not pass for them, and floats hold them exactly, so they can be compared for
    // equality.
    struct Case
    {
        const char* video;
        const char* sound;
        bool withSound;
        float duration;
    };
    for (const Case& c : {Case{"", "", true, -1.0f}, Case{"3.5", "", true, 3.5f}, Case{"3.5", "2.25", true, 2.25f},
                          Case{"", "2.25", true, 2.25f}, Case{"1.5", "", false, 1.5f}})
    {
        MovieVideo video = SmallVideo(5, 5);
        video.duration = c.video;
        const MovieStream theora = Theora(video);
        const MovieStream vorbis = Vorbis(0.3, c.sound);
        std::vector<const MovieStream*> streams = {&theora};
        if (c.withSound)
            streams.push_back(&vorbis);
        MovieTexture* movie = NewMovie(MuxOgg(streams));
        EXPECT_EQ(movie->GetDuration(), c.duration) << c.video << " / " << c.sound;
        EXPECT_EQ(movie->GetDecoder().GetMovieAudioRate(), c.withSound ? 22050 : 0);
        DestroyObjectByInstanceID(movie->GetInstanceID());
    }
}

TEST_F(MovieTest, ALoopingMovieRewindsWhenItsBytesAreSpentAndAnotherStops)
{
    // The movie lasts 8/15 s, and the 30 steps below cover 2 s, enough for the looping one to
    // start over several times.
    const MovieStream theora = Theora(SmallVideo(8, 4));
    const std::vector<uint8_t> bytes = MuxOgg({&theora});
    m_Time->SetCaptureFramerate(15);
    MovieTexture* looping = NewMovie(bytes);
    MovieTexture* once = NewMovie(bytes);
    looping->SetLoop(true);
    for (MovieTexture* movie : {looping, once})
    {
        movie->Stop();
        movie->Play();
    }
    bool sawRedAgain = false, sawGreen = false;
    for (int step = 0; step < 30; ++step)
    {
        Frame();
        const uint32_t colour = CentreColour(*looping);
        sawGreen = sawGreen || Near(colour, 0x00FF00);
        // Red counts only after green was seen, because the first pass starts with red as well.
        sawRedAgain = sawRedAgain || (sawGreen && Near(colour, 0xFF0000));
    }
    EXPECT_TRUE(sawRedAgain);
    EXPECT_TRUE(looping->IsPlaying());
    EXPECT_FALSE(once->IsPlaying());
    // The stopped one keeps its last frame; playing again starts from the top.
    EXPECT_TRUE(Near(CentreColour(*once), 0x00FF00));
    DestroyObjectByInstanceID(looping->GetInstanceID());
    DestroyObjectByInstanceID(once->GetInstanceID());
}

TEST_F(MovieTest, ASoundOnlyMovieHasAnEmptyPictureAndNeverReportsAFrame)
{
    const MovieStream vorbis = Vorbis(0.5);
    MovieTexture* movie = NewMovie(MuxOgg({&vorbis}));
    ASSERT_TRUE(movie->GetDecoder().HasAudio());
    EXPECT_FALSE(movie->GetDecoder().HasVideo());
    EXPECT_EQ(movie->GetDataWidth(), 0);
    EXPECT_EQ(movie->GetDataHeight(), 0);
    EXPECT_EQ(movie->GetDecoder().GetMovieAudioChannelCount(), 1);
    movie->Play();
    EXPECT_TRUE(movie->IsPlaying());
    // Calls the decoder directly, since its return value says whether a new picture was decoded.
    for (int step = 0; step < 10; ++step)
        EXPECT_FALSE(movie->GetDecoder().Update());
    DestroyObjectByInstanceID(movie->GetInstanceID());
}

TEST_F(MovieTest, DamagedOrCutHeadersLeaveTheMovieClosed)
{
    // Not const: its comment header is damaged below, after the intact file has been muxed from
    // it.
    MovieStream theora = Theora(SmallVideo(5, 5));
    const MovieStream vorbis = Vorbis(0.2);
    const std::vector<uint8_t> whole = MuxOgg({&theora, &vorbis});
    // The comment header claims a vendor string longer than the packet.
    theora.headers[1].bytes[7] = 0xFF;
    // The vendor string's length starts at byte 7, lowest byte first, so these two bytes claim at
    // least 65535 bytes.
    theora.headers[1].bytes[8] = 0xFF;
    const std::vector<uint8_t> damaged = MuxOgg({&theora});
    // Both streams' first pages and the video's other headers: the sound's are missing.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(PagesEnd(whole, 3)));

    // The two failures are reported in different places: the corrupt header in the console, the
    // early end of file on stderr. Each capture has to be running while its movie loads.
    ConsoleCapture console;
    MovieTexture* bad = NewMovie(damaged);
    console.Stop();
    EXPECT_NE(console.Text().find("Error parsing Theora stream headers; corrupt stream?\n"), std::string::npos);

    testing::internal::CaptureStderr();
    MovieTexture* shortMovie = NewMovie(cut);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("End of file while searching for codec headers.\n"), std::string::npos);

    // Either failure must close the whole movie: it is not ready, and Play leaves it stopped
    // instead of starting on half-read headers.
    for (MovieTexture* movie : {bad, shortMovie})
    {
        EXPECT_FALSE(movie->GetDecoder().HasVideo());
        EXPECT_FALSE(movie->IsReadyToPlay());
        movie->Play();
        EXPECT_FALSE(movie->IsPlaying());
        DestroyObjectByInstanceID(movie->GetInstanceID());
    }
}

// A source that plays the movie's clip plays its sound track: the decoder
// feeds the clip's queue and the picture follows the sound's clock.
TEST_F(MovieTest, ASourcePlayingTheMoviesClipPlaysItsSoundTrack)
{
    TempFolder folder("moviesound");
    const std::string wav = folder / "out.wav";
    // The variable is needed only while the manager starts its output, so it is removed at once
    // and does not reach later tests.
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    AudioManager* manager = CreateManagerInSlot<AudioManager>(kManagerSlotAudioManager);
    unsetenv("ZARVO_AUDIO_WAV");
    ASSERT_TRUE(manager->IsAudioStarted());

    MovieVideo video = SmallVideo(60, 5);  // 4 s
    const MovieStream theora = Theora(video);
    const MovieStream vorbis = Vorbis(4.0);
    auto* clip = static_cast<AudioClip*>(
        Object::CreateByClassID(ClassID(AudioClip), 0, kMemBaseObject, kCreateObjectDefault));
    clip->Reset();
    MovieTexture* movie = NewMovie(MuxOgg({&theora, &vorbis}), clip);
    // Loading has tied the clip to the movie's decoder, and the clip takes its rate and channel
    // count from the Vorbis stream.
    ASSERT_EQ(clip->GetMovieTexture(), &movie->GetDecoder());
    ASSERT_NE(clip->GetSound(), nullptr);
    EXPECT_EQ(clip->GetFrequency(), 22050);
    EXPECT_EQ(clip->GetChannelCount(), 1);
    EXPECT_FALSE(clip->Is3D());

    GameObject* go = CreateGameObject("speaker", "Transform", nullptr);
    auto* source = static_cast<AudioSource*>(
        Object::CreateByClassID(ClassID(AudioSource), 0, kMemBaseObject, kCreateObjectDefault));
    source->Reset();
    // Without this the source could start as soon as it is attached, before the movie plays.
    source->SetPlayOnAwake(false);
    go->AttachComponent(*source);
    source->SetAudioClip(clip);
    movie->Play();
    source->Play();
    ASSERT_NE(movie->GetDecoder().GetAudioChannel(), nullptr);

    // 2.5 s on the output's own clock, 110250 frames at 44100 Hz for example. Both streams last 4
    // s, so the movie must still be playing at the end.
    const uint64_t end = manager->GetDSPClock() + uint64_t(2.5 * manager->GetOutputSampleRate());
    // A limit in real time, so that an output whose clock stands still fails the check after the
    // loop instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool queued = false, sawGreen = false;
    while (manager->GetDSPClock() < end && std::chrono::steady_clock::now() < deadline)
    {
        Frame();
        manager->Update();
        // Remembered over all passes, because the queue may happen to be empty in any single one.
        queued = queued || clip->GetQueuedPCMBytes() > 0;
        sawGreen = sawGreen || Near(CentreColour(*movie), 0x00FF00);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(manager->GetDSPClock(), end);
    EXPECT_TRUE(queued);
    EXPECT_TRUE(sawGreen);
    EXPECT_TRUE(movie->IsPlaying());
    // Pausing the movie pauses the source that plays its sound.
    movie->Pause();
    bool paused = false;
    movie->GetDecoder().GetAudioChannel()->getPaused(&paused);
    EXPECT_TRUE(paused);

    // The source goes first, while its clip still exists. Destroying the movie then unties the
    // clip, which is checked before the clip goes, and the manager goes last because the sounds
    // belong to its output.
    DestroyObjectImmediateChecked(go, true);
    DestroyObjectByInstanceID(movie->GetInstanceID());
    EXPECT_EQ(clip->GetMovieTexture(), nullptr);
    DestroyOneObject(clip);
    SetManagerInSlot(kManagerSlotAudioManager, nullptr);
    DestroyOneObject(manager);

    // Read only now, since the WAV file gets its final sizes when the manager shuts its output
    // down.
    const PlayedSound played = ReadWavFile(wav);
    ASSERT_GT(played.channels, 0);
    // Under load the queue may run dry for a moment; the longest stretch shows the tone.
    SoundExtent longest;
    for (const SoundExtent& extent : FindSounds(played, size_t(played.rate / 20), 0.05f))
        if (extent.Length() > longest.Length())
            longest = extent;
    // About 2.5 s were played, so an unbroken half second is expected even if the queue ran dry
    // now and then.
    ASSERT_GT(longest.Length(), size_t(played.rate / 2));
    EXPECT_NEAR(MeasuredFrequency(played, 0, longest.first, longest.Length()), 440.0, 2.0);
}
