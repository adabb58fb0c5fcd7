using ZarvoEngine;

// The plaza's patrol: six agents walk to and fro between the west and the
// east end of the square while a crate slides to and fro across its middle,
// carving its box out of the navigation mesh as it goes (move threshold 0.5),
// and a drum rolls up and down the east half, an obstacle the agents only
// steer round. The game runs at a fixed 30 frames a second
// (Time.captureFramerate), so every run walks the same way. Done comes once
// every agent has crossed the crate's line to the far end, so round the
// crate, or after MaximumFrames, whichever is first.
public class PlazaPatrol : MonoBehaviour
{
    public static PlazaPatrol Instance;

    const int MaximumFrames = 600;
    const float EndX = 5f;
    // Past this, clear of the crate's sweep, an agent has walked round it.
    const float CrossedX = 1.5f;

    NavMeshAgent[] agents;
    float[] startSides;
    bool[] crossed;
    int crossings;
    Transform crate;
    Transform drum;
    int frames;
    int longestPath;

    // True once the agents have walked round the crate (or the frames are up).
    public bool Done { get; private set; }

    void Awake()
    {
        Instance = this;
    }

    void Start()
    {
        Time.captureFramerate = 30;
        crate = GameObject.Find("Crate").transform;
        drum = GameObject.Find("Drum").transform;
        Object[] found = FindObjectsOfType(typeof(NavMeshAgent));
        agents = new NavMeshAgent[found.Length];
        for (int i = 0; i < found.Length; ++i)
            agents[i] = (NavMeshAgent)found[i];
        // By name: the order objects are found in is not the level's.
        System.Array.Sort(agents, (a, b) => string.CompareOrdinal(a.name, b.name));
        startSides = new float[agents.Length];
        crossed = new bool[agents.Length];
        for (int i = 0; i < agents.Length; ++i)
        {
            Vector3 position = agents[i].transform.position;
            startSides[i] = Mathf.Sign(position.x);
            agents[i].SetDestination(new Vector3(-startSides[i] * EndX, 0, position.z));
        }
        // The paving is a procedural material (Plaza Flagstones): moss creeps
        // in as the patrol sets off, and the flagstones are generated anew.
        ProceduralMaterial paving = GameObject.Find("Paving").GetComponent<Renderer>().sharedMaterial as ProceduralMaterial;
        if (paving != null)
        {
            paving.SetProceduralColor("Moss", new Color(0.74f, 0.84f, 0.62f, 1));
            paving.RebuildTextures();
            Debug.Log("PlazaPatrol: the paving grows moss (" + paving.GetGeneratedTextures().Length + " textures, cached " +
                      paving.isCachedDataAvailable + ")");
        }
        NavMeshObstacle obstacle = crate.GetComponent<NavMeshObstacle>();
        Debug.Log("PlazaPatrol sends " + agents.Length + " agents across the square; the crate carves " + obstacle.carving +
                  " (move threshold " + obstacle.carvingMoveThreshold.ToString("F1") + "), the drum " +
                  drum.GetComponent<NavMeshObstacle>().carving);
    }

    void Update()
    {
        frames++;
        // The crate sweeps the middle of the square in 4 s, the drum the east half in 3 s.
        crate.position = new Vector3(0, 0.5f, 2.6f * Mathf.Sin(frames * Mathf.PI / 60f));
        float drumZ = -2.6f * Mathf.Sin(frames * Mathf.PI / 45f);
        drum.position = new Vector3(2.5f, 0.5f, drumZ);
        drum.rotation = Quaternion.Euler(0, frames * 8f, 0);
        for (int i = 0; i < agents.Length; ++i)
        {
            NavMeshAgent agent = agents[i];
            longestPath = Mathf.Max(longestPath, agent.path.corners.Length);
            Vector3 position = agent.transform.position;
            if (!crossed[i] && position.x * startSides[i] < -CrossedX)
            {
                crossed[i] = true;
                crossings++;
            }
            // At either end the agent turns back.
            if (!agent.pathPending && agent.hasPath && agent.remainingDistance <= agent.stoppingDistance)
                agent.SetDestination(new Vector3(position.x < 0 ? EndX : -EndX, 0, position.z));
        }
        if (Done)
            return;
        if (crossings == agents.Length)
        {
            Done = true;
            Debug.Log("PlazaPatrol: all " + agents.Length + " agents walked round the crate by frame " + frames +
                      " (paths of up to " + longestPath + " corners)");
        }
        else if (frames >= MaximumFrames)
        {
            Done = true;
            Debug.Log("PlazaPatrol: " + crossings + " of " + agents.Length + " agents walked round the crate within " +
                      MaximumFrames + " frames");
        }
    }

    void OnDestroy()
    {
        if (Instance == this)
            Instance = null;
        Time.captureFramerate = 0;
    }
}
