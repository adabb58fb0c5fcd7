using ZarvoEngine;

// Runs the demo: counts frames, wakes the sleeper halfway, and quits the
// player once the set number of frames has run (12; the environment variable
// ZARVO_DEMO_QUIT_FRAME sets another, and 0 runs until the player is closed).
public class GameLoop : MonoBehaviour
{
    const int DefaultQuitFrame = 12;
    const int WakeFrame = 6;

    int frames;
    int quitFrame = DefaultQuitFrame;

    void Awake()
    {
        string configured = System.Environment.GetEnvironmentVariable("ZARVO_DEMO_QUIT_FRAME");
        int frame;
        if (!string.IsNullOrEmpty(configured) && int.TryParse(configured, out frame) && frame >= 0)
            quitFrame = frame;
        Debug.Log("GameLoop Awake");
    }

    void OnEnable()
    {
        Debug.Log("GameLoop OnEnable");
    }

    void Start()
    {
        Debug.Log("GameLoop Start");
    }

    void Update()
    {
        frames++;
        Debug.Log("GameLoop Update " + frames);
        if (frames == WakeFrame)
        {
            Sleeper sleeper = Sleeper.Instance;
            if (sleeper != null)
            {
                Debug.Log("GameLoop wakes the sleeper");
                sleeper.enabled = true;
            }
        }
        if (frames == quitFrame)
        {
            Debug.Log("GameLoop quits after " + frames + " frames");
            Application.Quit();
        }
    }

    void OnDisable()
    {
        Debug.Log("GameLoop OnDisable");
    }
}
