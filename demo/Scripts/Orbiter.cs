using ZarvoEngine;

// The second level's script: places the moon at the start of its climb and
// lifts it one unit per frame (its trail follows by itself), sways the
// station on smooth noise while it turns a quarter round, and keeps the
// station's tether stretched down to the planet it circles.
public class Orbiter : MonoBehaviour
{
    // Where the moon's climb starts, in the planet's space.
    static readonly Vector3 start = new Vector3(3, 0, 0);

    int steps;
    LineRenderer tether;
    Transform station;
    Vector3 stationHome;
    Quaternion stationStart;

    void Awake()
    {
        Debug.Log("Orbiter Awake on " + name + " in level " + Application.loadedLevel + " (" +
                  Application.loadedLevelName + ")");
        // Placed before the level's first frame: its trail starts here.
        transform.localPosition = start;
    }

    void Start()
    {
        Debug.Log("Orbiter Start");
        GameObject found = GameObject.Find("Station");
        if (found != null)
        {
            station = found.transform;
            tether = found.GetComponent<LineRenderer>();
            stationHome = station.localPosition;
            stationStart = station.localRotation;
        }
        Sway();
        Tether();
    }

    void Update()
    {
        steps++;
        Transform t = transform;
        t.localPosition = t.localPosition + Vector3.up;
        Debug.Log("Orbiter Update step " + steps + " y=" + (int)t.localPosition.y);
        Sway();
        Tether();
    }

    // Both follow the level's frame count, not the clock, so every run shows
    // the station in the same place in the same frame.
    void Sway()
    {
        if (station == null)
            return;
        float along = steps * 0.35f + 0.5f;
        Vector3 drift = new Vector3(Mathf.PerlinNoise(along, 4.5f) - 0.5f, Mathf.PerlinNoise(7.5f, along) - 0.5f, 0f);
        station.localPosition = stationHome + drift * 1.5f;
        Quaternion quarterRound = stationStart * Quaternion.AngleAxis(90f, Vector3.up);
        station.localRotation = Quaternion.Slerp(stationStart, quarterRound, steps * 0.25f);
    }

    // From the station to the planet's centre: the planet hides the part inside it.
    void Tether()
    {
        if (tether == null || transform.parent == null)
            return;
        tether.SetPosition(0, station.position);
        tether.SetPosition(1, transform.parent.position);
    }
}
