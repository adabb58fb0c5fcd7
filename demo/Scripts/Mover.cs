using ZarvoEngine;

// Moves its game object one unit to the right per frame, and uses Invoke to
// announce every third step within the same frame.
public class Mover : MonoBehaviour
{
    int steps;

    void Awake()
    {
        Debug.Log("Mover Awake on " + name);
    }

    void OnEnable()
    {
        Debug.Log("Mover OnEnable");
    }

    void Start()
    {
        Debug.Log("Mover Start at x=" + (int)transform.localPosition.x);
    }

    void Update()
    {
        Transform t = transform;
        t.localPosition = t.localPosition + Vector3.right;
        steps++;
        Debug.Log("Mover Update step " + steps + " x=" + (int)t.localPosition.x);
        if (steps % 3 == 0)
            Invoke("Announce", 0);
    }

    void LateUpdate()
    {
        Debug.Log("Mover LateUpdate step " + steps);
    }

    // Called by Invoke after the Update list, before LateUpdate.
    void Announce()
    {
        Debug.Log("Mover Announce after step " + steps);
    }

    void OnDisable()
    {
        Debug.Log("Mover OnDisable");
    }
}
