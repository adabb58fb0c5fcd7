using ZarvoEngine;

// The second level's script: places the moon at the start of its climb and
// lifts it one unit per frame (its trail follows by itself), and keeps the
// station's tether stretched down to the planet it circles.
public class Orbiter : MonoBehaviour
{
    // Where the moon's climb starts, in the planet's space.
    static readonly Vector3 start = new Vector3(3, 0, 0);

    int steps;
    LineRenderer tether;
    Transform station;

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
        }
        Tether();
    }

    void Update()
    {
        steps++;
        Transform t = transform;
        t.localPosition = t.localPosition + Vector3.up;
        Debug.Log("Orbiter Update step " + steps + " y=" + (int)t.localPosition.y);
        Tether();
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
