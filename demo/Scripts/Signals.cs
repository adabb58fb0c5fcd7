using System.Collections.Generic;
using ZarvoEngine;

// The ship's signal board: at Start the one on the ship finds the level's
// movers, lists the ship's parts, signals itself and then the whole ship by
// message, and launches a piece of debris that it destroys a frame later.
// The one on the flame only answers signals.
public class Signals : MonoBehaviour
{
    GameObject debris;
    int frames;

    void Start()
    {
        if (transform.parent != null)
            return;
        Object[] movers = FindObjectsOfType(typeof(Mover));
        Debug.Log("Signals found " + movers.Length + " Mover on " + ((Mover)movers[0]).name);
        List<string> parts = new List<string>();
        foreach (Transform part in GetComponentsInChildren<Transform>())
            parts.Add(part.name);
        Debug.Log("Signals ship parts " + string.Join(",", parts.ToArray()));
        SendMessage("OnSignal", 3);
        BroadcastMessage("OnSignal", 7);
        debris = new GameObject("Debris");
        Destroy(debris);
    }

    void Update()
    {
        if (transform.parent != null || ++frames != 2)
            return;
        Debug.Log("Signals debris gone " + (debris == null) + ", " + FindObjectsOfType(typeof(Signals)).Length + " boards left");
    }

    // A signal strength arrives as a float whatever number was sent.
    void OnSignal(float strength)
    {
        Debug.Log("Signals OnSignal " + strength.ToString("F1") + " on " + name);
    }
}
