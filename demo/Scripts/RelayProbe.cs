using ZarvoEngine;

// The relay's probe: its owner (the client that instantiated it) flies it
// along a fixed arc across the bay in two seconds; every other peer sees it
// through the state updates of its network view, and the server tells
// RelayLink once it stands at the arc's end.
public class RelayProbe : MonoBehaviour
{
    const float FlightSeconds = 2;
    float launched;
    bool landed;

    // The arc: from the bay's left, over its middle, down to its right; t from 0 to 1.
    public static Vector3 PathPoint(float t)
    {
        t = Mathf.Clamp01(t);
        return new Vector3(-5 + 9 * t, 1 + 2.5f * Mathf.Sin(t * Mathf.PI) , 0);
    }

    void OnNetworkInstantiate(NetworkMessageInfo info)
    {
        launched = Time.realtimeSinceStartup;
        Debug.Log("RelayProbe made by player " + info.sender + (networkView.isMine ? " (mine)" : ""));
    }

    void Update()
    {
        if (networkView.isMine)
        {
            if (landed)
                return;
            float t = (Time.realtimeSinceStartup - launched) / FlightSeconds;
            transform.position = PathPoint(t);
            transform.rotation = Quaternion.Euler(0, 0, -180 * Mathf.Clamp01(t));
            if (t >= 1)
            {
                landed = true;
                Debug.Log("RelayProbe landed at " + transform.position);
            }
            return;
        }
        if (Network.isServer && RelayLink.Instance != null && (transform.position - PathPoint(1)).magnitude < 0.0001f)
            RelayLink.Instance.ProbeArrived(transform.position);
    }
}
