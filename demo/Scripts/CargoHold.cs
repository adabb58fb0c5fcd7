using ZarvoEngine;

// Watches the crates and the drum that tumble down the cargo ramp in the 2D
// world, and the star that falls onto the deck with a collider of its
// sprite's outline given here at run time, one game second per frame until
// they rest (SettlingWatch), and logs where each came to rest.
public class CargoHold : SettlingWatch
{
    public static CargoHold Instance;

    Rigidbody2D[] bodies;

    // Frames before the hold counts as resting even if a body still moves.
    protected override int MaximumFrames { get { return 15; } }

    void Awake()
    {
        Instance = this;
    }

    void Start()
    {
        GameObject star = GameObject.Find("Star");
        if (star != null && star.GetComponent<PolygonCollider2D>() == null)
        {
            PolygonCollider2D outline = star.AddComponent<PolygonCollider2D>();
            Debug.Log("CargoHold gives the star an outline of " + outline.pathCount + " path");
        }
        BeginSettling();
        Object[] found = FindObjectsOfType(typeof(Rigidbody2D));
        bodies = new Rigidbody2D[found.Length];
        for (int i = 0; i < found.Length; ++i)
            bodies[i] = (Rigidbody2D)found[i];
        Debug.Log("CargoHold drops " + bodies.Length + " bodies");
    }

    protected override bool EveryBodySleeps()
    {
        foreach (Rigidbody2D body in bodies)
            if (body != null && !body.IsSleeping())
                return false;
        return true;
    }

    protected override void LogRest()
    {
        foreach (Rigidbody2D body in bodies)
            if (body != null)
                Debug.Log("CargoHold " + body.name + " rests at (" + body.position.x.ToString("F1") + ", " +
                          body.position.y.ToString("F1") + ")" + (body.IsSleeping() ? "" : " (still moving)"));
    }

    void OnDestroy()
    {
        if (Instance == this)
            Instance = null;
        EndSettling();
    }
}
