using ZarvoEngine;

// Starts disabled: it gets Awake only, until the game loop enables it.
public class Sleeper : MonoBehaviour
{
    public static Sleeper Instance;

    void Awake()
    {
        Instance = this;
        Debug.Log("Sleeper Awake (enabled=" + enabled + ")");
    }

    void OnEnable()
    {
        Debug.Log("Sleeper OnEnable");
    }

    void Start()
    {
        Debug.Log("Sleeper Start");
    }

    void Update()
    {
        Debug.Log("Sleeper Update");
    }
}
