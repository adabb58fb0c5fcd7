// A level whose quad shows a movie texture (the data builder's "movie": runs
// of five red, green and blue frames at 15 frames a second), played by the
// real player on headless EGL with a capture frame rate of 15: a script
// starts the movie, logs what scripts read of it and captures the frame 2,
// 7 and 12 frames after it started. A second level plays the movie's sound
// track through a source into the WAV sink, then a movie file of the same
// kind downloaded from a file:// URL.

#include "Tests/AudioVideo/TestSupport/SoundAnalysis.h"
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
    double start;
    int step, frames;
    void Start() {
        movie = (MovieTexture)GameObject.Find("screen").GetComponent<Renderer>().sharedMaterial.mainTexture;
        AudioClip clip = movie.audioClip;
        Debug.Log("MovieSoundProbe clip " + (clip == null ? "none" : clip.frequency + " Hz " + clip.channels +
                                             " channel(s)"));
        source = gameObject.AddComponent<AudioSource>();
        // The demo goes on to its next level: the probe and its source stay.
        DontDestroyOnLoad(gameObject);
        source.clip = clip;
        movie.Play();
        source.Play();
        start = AudioSettings.dspTime;
    }
    void Update() {
        // A level change pauses the movies, and with them their sound: play again, count anew.
        if (step == 0 && !movie.isPlaying) {
            movie.Play();
            source.Play();
            start = AudioSettings.dspTime;
        }
        if (step == 0 && AudioSettings.dspTime > start + 2.0) {
            Debug.Log("MovieSoundProbe after 2 s: movie isPlaying " + movie.isPlaying + " source isPlaying " +
                      source.isPlaying);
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
    bool m_WithSound = false;

    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        if (m_WithSound)
            AddScriptClass(game, m_Folder.Path(), "probeScript", "MovieSoundProbe", kMovieSoundProbe);
        else
            AddScriptClass(game, m_Folder.Path(), "probeScript", "MovieProbe", kMovieProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -2}, {0, 0, 0, 1}, {0, 0, 0, 1});
        AddLight(objects, "sun", {0, 0, -3}, {0, 0, 0, 1}, {{"m_Type", 1}, {"m_Intensity", 0.5}});
        AddMeshObject(objects, "screen", "@Quad.fbx", "@screenMaterial", {0, 0, 0}, {0, 0, 0, 1}, {3, 3, 1});
        nlohmann::json movie = {{"width", 64}, {"height", 48}, {"frameRate", 15}, {"frames", 30}};
        if (!m_WithSound)
            objects.push_back({{"name", "film"}, {"class", "MovieTexture"}, {"movie", movie}});
        else
        {
            movie["frames"] = 90;
            movie["tone"] = {{"frequency", 440}};
            // The same movie as a file in the game's data folder, for a web request.
            movie["file"] = "film.ogv";
            objects.push_back({{"name", "film sound"}, {"class", "AudioClip"}});
            objects.push_back({{"name", "film"},
                               {"class", "MovieTexture"},
                               {"movie", movie},
                               {"fields", {{"m_AudioClip", "@film sound"}}}});
        }
        nlohmann::json material = DiffuseMaterialJson("screenMaterial", {1, 1, 1, 1});
        material["fields"]["m_SavedProperties"]["m_TexEnvs"] = nlohmann::json::array(
            {{{{"name", "_MainTex"}}, {{"m_Texture", "@film"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}}});
        objects.push_back(material);
        const std::string path = m_Folder / "movie.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// The level with the movie's sound track and a script that plays it.
class MovieSoundRun : public MovieRun
{
protected:
    MovieSoundRun() { m_WithSound = true; }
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

// The movie's clip plays its sound track through a source: the tone reaches the WAV sink.
TEST_F(MovieSoundRun, TheSoundTrackPlaysThroughASourceAndAWebRequestStreamsAMovie)
{
    const std::string wav = m_Folder / "heard.wav";
    setenv("ZARVO_AUDIO_WAV", wav.c_str(), 1);
    // In batch mode the player never loses the focus that would pause its sound.
    Start({"-batchmode"}, "0");
    unsetenv("ZARVO_AUDIO_WAV");
    const std::string logPath = m_Folder / "ZarvoPlayer_Data/output_log.txt";
    ASSERT_TRUE(WaitForText(logPath, "MovieSoundProbe done", 120)) << ReadFile(logPath);
    ASSERT_EQ(WaitForExit(), 0) << ReadFile(m_Folder / "stderr.txt") << ReadFile(logPath);
    const std::string log = ReadFile(logPath);
    EXPECT_TRUE(Contains(log, "MovieSoundProbe clip 44100 Hz 1 channel(s)")) << log;
    EXPECT_TRUE(Contains(log, "MovieSoundProbe after 2 s: movie isPlaying True source isPlaying True")) << log;
    EXPECT_TRUE(Contains(log, "MovieSoundProbe www movie ready True clip True")) << log;
    EXPECT_TRUE(Contains(log, "MovieSoundProbe www movie isPlaying True")) << log;

    const PlayedSound heard = ReadWavFile(wav);
    ASSERT_GT(heard.channels, 0);
    const SoundExtent longest = LongestSound(heard, size_t(heard.rate / 20), 0.05f);
    ASSERT_GT(longest.Length(), size_t(heard.rate / 2));
    EXPECT_NEAR(MeasuredFrequency(heard, 0, longest.first, longest.Length()), 440.0, 2.0);
}
