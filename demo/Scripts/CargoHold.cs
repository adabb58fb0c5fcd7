using ZarvoEngine;

// Watches the crates and the ball that tumble down the cargo ramp in the 2D
// world. So that they settle within a few frames, each frame runs one second
// of game time (Time.captureFramerate; the physics steps of a frame stop at the
// time manager's largest step) until every body sleeps or fifteen frames have
// run; then frames run at their own pace again and it logs where each came to
// rest.
public class CargoHold : MonoBehaviour
{
    // Frames before the hold counts as resting even if a body still moves.
    const int MaximumFrames = 15;

    public static CargoHold Instance;

    Rigidbody2D[] bodies;
    int frames;

    // True once every body sleeps or the frames are up.
    public bool Resting { get; private set; }

    void Awake()
    {
        Instance = this;
    }

    void Start()
    {
        Time.captureFramerate = 1;
        Object[] found = FindObjectsOfType(typeof(Rigidbody2D));
        bodies = new Rigidbody2D[found.Length];
        for (int i = 0; i < found.Length; ++i)
            bodies[i] = (Rigidbody2D)found[i];
        Debug.Log("CargoHold drops " + bodies.Length + " bodies");
    }

    void Update()
    {
        if (Resting)
            return;
        frames++;
        bool asleep = true;
        foreach (Rigidbody2D body in bodies)
            if (body != null && !body.IsSleeping())
                asleep = false;
        if (!asleep && frames < MaximumFrames)
            return;
        Resting = true;
        Time.captureFramerate = 0;
        foreach (Rigidbody2D body in bodies)
            if (body != null)
                Debug.Log("CargoHold " + body.name + " rests at (" + body.position.x.ToString("F1") + ", " +
                          body.position.y.ToString("F1") + ")" +
                          (body.IsSleeping() ? "" : " (still moving)"));
    }

    void OnDestroy()
    {
        if (Instance == this)
            Instance = null;
        Time.captureFramerate = 0;
    }
}
