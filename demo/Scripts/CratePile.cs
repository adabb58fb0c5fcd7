using ZarvoEngine;

// Watches the crates and balls that fall onto the hangar floor, one game
// second per frame until they rest (SettlingWatch), and logs where each came
// to rest; each body tells what it first landed on (CrateImpact). It saves Falling.png in the first frame, while the higher ones are
// still in the air.
public class CratePile : SettlingWatch
{
    public static CratePile Instance;

    Rigidbody[] bodies;

    // Frames before the pile counts as resting even if some body is still awake.
    protected override int MaximumFrames { get { return 20; } }

    void Awake()
    {
        Instance = this;
    }

    void Start()
    {
        BeginSettling();
        Object[] found = FindObjectsOfType(typeof(Rigidbody));
        bodies = new Rigidbody[found.Length];
        for (int i = 0; i < found.Length; ++i)
        {
            bodies[i] = (Rigidbody)found[i];
            bodies[i].gameObject.AddComponent<CrateImpact>();
        }
        Debug.Log("CratePile drops " + bodies.Length + " bodies");
    }

    protected override void OnSettlingFrame(int frame)
    {
        if (frame == 1)
            GameLoop.SaveScreenshot("Falling.png");
    }

    protected override bool EveryBodySleeps()
    {
        foreach (Rigidbody body in bodies)
            if (body != null && !body.IsSleeping())
                return false;
        return true;
    }

    protected override void LogRest()
    {
        foreach (Rigidbody body in bodies)
            if (body != null)
                Debug.Log("CratePile " + body.name + " rests at height " + body.position.y.ToString("F2") +
                          (body.IsSleeping() ? "" : " (still moving)"));
    }

    void OnDestroy()
    {
        if (Instance == this)
            Instance = null;
        EndSettling();
    }
}
