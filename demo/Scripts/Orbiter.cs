using ZarvoEngine;

// The second level's script: lifts the moon one unit per frame.
public class Orbiter : MonoBehaviour
{
    int steps;

    void Awake()
    {
        Debug.Log("Orbiter Awake on " + name + " in level " + Application.loadedLevel + " (" +
                  Application.loadedLevelName + ")");
    }

    void Start()
    {
        Debug.Log("Orbiter Start");
    }

    void Update()
    {
        steps++;
        Transform t = transform;
        t.localPosition = t.localPosition + Vector3.up;
        Debug.Log("Orbiter Update step " + steps + " y=" + (int)t.localPosition.y);
    }
}
