using ZarvoEngine;

// Runs the demo: counts frames, wakes the sleeper halfway, and quits the
// player once the set number of frames has run.
public class GameLoop : MonoBehaviour
{
    // The frame after which the demo quits.
    const int QuitFrame = 12;
    const int WakeFrame = 6;

    int frames;

    void Awake()
    {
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
        if (frames == QuitFrame)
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
