using ZarvoEngine;

// Logs what the player read of the clips the data builder stored.
public class ClipProbe : MonoBehaviour
{
    public AnimationClip walk;
    public AnimationClip turn;

    static string F(float value) { return value.ToString("F3"); }

    void Start()
    {
        Bounds bounds = walk.localBounds;
        Debug.Log("ClipProbe walk length " + F(walk.length) + " rate " + F(walk.frameRate) + " wrap " + walk.wrapMode +
                  " centre " + F(bounds.center.x) + " " + F(bounds.center.y) + " " + F(bounds.center.z) +
                  " size " + F(bounds.size.x));
        Debug.Log("ClipProbe turn length " + F(turn.length) + " wrap " + turn.wrapMode);
    }
}
