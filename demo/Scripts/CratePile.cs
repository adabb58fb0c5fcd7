using ZarvoEngine;

// Watches the crates and balls that fall onto the hangar floor. So that the
// pile settles within the demo's first frames, each frame runs one second of
// game time (Time.captureFramerate) until every body sleeps; then frames run
// at their own pace again and it logs where each came to rest. It saves
// Falling.png in the first frame, while the higher ones are still in the air.
public class CratePile : MonoBehaviour
{
    // Frames before the pile counts as resting even if some body is still awake.
    const int MaximumFrames = 20;

    public static CratePile Instance;

    Rigidbody[] bodies;
    int frames;

    // True once every body of the pile sleeps.
    public bool Resting { get; private set; }

    void Awake()
    {
        Instance = this;
    }

    // After the level load, which starts the clocks afresh.
    void Start()
    {
        Time.captureFramerate = 1;
        Object[] found = FindObjectsOfType(typeof(Rigidbody));
        bodies = new Rigidbody[found.Length];
        for (int i = 0; i < found.Length; ++i)
            bodies[i] = (Rigidbody)found[i];
        Debug.Log("CratePile drops " + bodies.Length + " bodies");
    }

    void Update()
    {
        if (Resting)
            return;
        frames++;
        if (frames == 1)
            GameLoop.SaveScreenshot("Falling.png");
        bool asleep = true;
        foreach (Rigidbody body in bodies)
            if (body != null && !body.IsSleeping())
                asleep = false;
        if (!asleep && frames < MaximumFrames)
            return;
        Resting = true;
        Time.captureFramerate = 0;
        foreach (Rigidbody body in bodies)
            if (body != null)
                Debug.Log("CratePile " + body.name + " rests at height " + body.position.y.ToString("F2") +
                          (body.IsSleeping() ? "" : " (still moving)"));
    }

    void OnDestroy()
    {
        if (Instance == this)
            Instance = null;
        Time.captureFramerate = 0;
    }
}
