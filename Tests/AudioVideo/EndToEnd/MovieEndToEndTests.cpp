// A level whose quad shows a movie texture (the data builder's "movie": runs
// of five red, green and blue frames at 15 frames a second), played by the
// real player on headless EGL with a capture frame rate of 15: a script
// starts the movie, logs what scripts read of it and captures the frame 2,
// 7 and 12 frames after it started. A game of its own (one level, no other
// sound) plays the movie's sound track through a source into the WAV sink,
// then a movie file of the same kind downloaded from a file:// URL.

#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
const char* const kMovieProbe = R"(using ZarvoEngine;
public class MovieProbe : MonoBehaviour {
    MovieTexture movie;
    int sincePlay = -1;
    void Start() {
        Time.captureFramerate = 15;
        movie = (MovieTexture)GameObject.Find("screen").GetComponent<Renderer>().sharedMaterial.mainTexture;
        Debug.Log("MovieProbe before Play: duration " + movie.duration + " isPlaying " + movie.isPlaying +
                  " loop " + movie.loop + " isReadyToPlay " + movie.isReadyToPlay +
                  " audioClip " + (movie.audioClip == null ? "none" : movie.audioClip.name));
        movie.Play();
        Debug.Log("MovieProbe after Play: isPlaying " + movie.isPlaying);
        sincePlay = 0;
    }
    void Update() {
        if (sincePlay < 0) return;
        if (sincePlay == 2 || sincePlay == 7 || sincePlay == 12)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath),
                                                                 "movie-" + sincePlay + ".png"));
        ++sincePlay;
    }
}
)";

const char* const kMovieSoundProbe = R"cs(using ZarvoEngine;
public class MovieSoundProbe : MonoBehaviour {
    MovieTexture movie, streamed;
    AudioSource source;
    WWW www;
    int step, frames;
    void Start() {
        movie = (MovieTexture)GameObject.Find("screen").GetComponent<Renderer>().sharedMaterial.mainTexture;
        AudioClip clip = movie.audioClip;
        Debug.Log("MovieSoundProbe clip " + (clip == null ? "none" : clip.frequency + " Hz " + clip.channels +
                                             " channel(s)"));
        source = gameObject.AddComponent<AudioSource>();
        source.clip = clip;
        movie.Play();
        source.Play();
    }
    void Update() {
        // The sound track is decoded by the game's frames: a busy machine hears it later, and in pieces, but a
        // second of it has reached the output once the source's position is a second in.
        if (step == 0 && source.timeSamples >= source.clip.frequency) {
            Debug.Log("MovieSoundProbe after a second of sound: movie isPlaying " + movie.isPlaying +
                      " source isPlaying " + source.isPlaying);
            movie.Stop();
            source.Stop();
            string path = System.IO.Path.Combine(Application.dataPath, "film.ogv");
            www = new WWW("file://" + path);
            step = 1;
        } else if (step == 1 && www.isDone) {
            streamed = www.movie;
            Debug.Log("MovieSoundProbe www movie " + (streamed == null ? "null" : "ready " + streamed.isReadyToPlay +
                      " clip " + (streamed.audioClip != null)));
            streamed.Play();
            step = 2;
        } else if (step == 2 && ++frames == 5) {
            Debug.Log("MovieSoundProbe www movie isPlaying " + streamed.isPlaying);
            Debug.Log("MovieSoundProbe done");
            Application.Quit();
        }
    }
}
)cs";

class MovieRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "MovieProbe", kMovieProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -2}, {0, 0, 0, 1}, {0, 0, 0, 1});
        AddLight(objects, "sun", {0, 0, -3}, {0, 0, 0, 1}, {{"m_Type", 1}, {"m_Intensity", 0.5}});
        AddMeshObject(objects, "screen", "@Quad.fbx", "@screenMaterial", {0, 0, 0}, {0, 0, 0, 1}, {3, 3, 1});
        objects.push_back({{"name", "film"},
                           {"class", "MovieTexture"},
                           {"movie", {{"width", 64}, {"height", 48}, {"frameRate", 15}, {"frames", 30}}}});
        objects.push_back(ScreenMaterial());
        const std::string path = m_Folder / "movie.json";
        WriteTextFile(path, game.dump());
        return path;
    }

public:
    // The quad's material shows the movie "film".
    static nlohmann::json ScreenMaterial()
    {
        nlohmann::json material = DiffuseMaterialJson("screenMaterial", {1, 1, 1, 1});
        material["fields"]["m_SavedProperties"]["m_TexEnvs"] = nlohmann::json::array(
            {{{{"name", "_MainTex"}}, {{"m_Texture", "@film"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}}});
        return material;
    }
};

// A one-level game whose only sound is the movie's: no level load pauses the
// movie and no other sound mixes into the WAV.
class MovieSoundRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        PhysicsGame game;
        game.Script("MovieSoundProbe", kMovieSoundProbe);
        game.Object("controller", {0, 0, 0}).Behaviour("MovieSoundProbe");
        game.Object("screen", {0, 0, 0})
            .Component(33, "MeshFilter", {{"m_Mesh", "@Quad.fbx"}})
            .Component(23, "MeshRenderer", {{"m_Enabled", true}, {"m_Materials", {"@screenMaterial"}}});
        game.Described(MovieRun::ScreenMaterial());
        game.Described({{"name", "film sound"}, {"class", "AudioClip"}});
        // Six seconds of a 440 Hz tone; the same movie as a file in the data folder, for a web request.
        game.Described({{"name", "film"},
                        {"class", "MovieTexture"},
                        {"movie",
                         {{"width", 64},
                          {"height", 48},
                          {"frameRate", 15},
                          {"frames", 90},
                          {"tone", {{"frequency", 440}}},
                          {"file", "film.ogv"}}},
                        {"fields", {{"m_AudioClip", "@film sound"}}}});
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(MovieRun, TheQuadShowsTheMoviesFramesOnTheCaptureClock)
{
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "20");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "MovieProbe before Play: duration -1 isPlaying False loop False isReadyToPlay True "
                              "audioClip none"))
        << log;
    EXPECT_TRUE(Contains(log, "MovieProbe after Play: isPlaying True")) << log;
    struct Shot
    {
        int frame;
        int channel;  // the one that must dominate: 0 red, 1 green, 2 blue
    };
    for (const Shot& shot : {Shot{2, 0}, Shot{7, 1}, Shot{12, 2}})
    {
        const std::string path = m_Folder / ("movie-" + std::to_string(shot.frame) + ".png");
        RenderedImage image;
        ASSERT_TRUE(ReadPng(path, image)) << path << log;
        const unsigned char* centre = image.At(image.width / 2, image.height / 2);
        const int main = centre[shot.channel];
        const int others = std::max(centre[(shot.channel + 1) % 3], centre[(shot.channel + 2) % 3]);
        EXPECT_GT(main, 60) << path;
        EXPECT_GT(main, others + 40) << path << ": " << int(centre[0]) << " " << int(centre[1]) << " "
                                     << int(centre[2]);
    }
}

// The movie's clip plays its sound track through a source: a second of the tone reaches the WAV sink.
TEST_F(MovieSoundRun, TheSoundTrackPlaysThroughASourceAndAWebRequestStreamsAMovie)
{
    const std::string wav = m_Folder / "heard.wav";
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    // In batch mode the player never loses the focus that would pause its sound.
    Start({"-batchmode"});
    unsetenv("ZARVO_AUDIO_WAV");
    const std::string logPath = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(logPath, "MovieSoundProbe done", 120)) << ReadFile(logPath);
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt") << ReadFile(logPath);
    const std::string log = ReadFile(logPath);
    EXPECT_TRUE(Contains(log, "MovieSoundProbe clip 44100 Hz 1 channel(s)")) << log;
    EXPECT_TRUE(Contains(log, "MovieSoundProbe after a second of sound: movie isPlaying True source isPlaying True"))
        << log;
    EXPECT_TRUE(Contains(log, "MovieSoundProbe www movie ready True clip True")) << log;
    EXPECT_TRUE(Contains(log, "MovieSoundProbe www movie isPlaying True")) << log;

    // A starved output cuts the tone into pieces (split at any 10 silent
    // frames, far more than a 440 Hz tone spends near zero); together they
    // hold the second, and their pitch is the tone's.
    const PlayedSound heard = ReadWavFile(wav);
    ASSERT_GT(heard.channels, 0);
    size_t total = 0;
    double weightedFrequency = 0.0, measured = 0.0;
    for (const SoundExtent& piece : FindSounds(heard, 10, 0.05f))
    {
        total += piece.Length();
        if (piece.Length() < size_t(heard.rate / 100))
            continue;
        weightedFrequency += MeasuredFrequency(heard, 0, piece.first, piece.Length()) * double(piece.Length());
        measured += double(piece.Length());
    }
    EXPECT_GE(total, size_t(heard.rate) * 95 / 100);
    ASSERT_GT(measured, 0.0);
    EXPECT_NEAR(weightedFrequency / measured, 440.0, 2.0);
}
