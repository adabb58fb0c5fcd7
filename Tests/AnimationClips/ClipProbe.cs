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

        AnimationCurve curve = new AnimationCurve();
        curve.AddKey(0, 0);
        curve.AddKey(1, 1);
        int last = curve.AddKey(2, 0);
        Debug.Log("ClipProbe curve slopes " + F(curve[0].outTangent) + " " + F(curve[1].outTangent) + " " +
                  F(curve[2].inTangent) + " at 0.5 " + F(curve.Evaluate(0.5f)) + " last " + last +
                  " again " + curve.AddKey(1, 3));
        curve.SmoothTangents(1, 0.5f);
        Debug.Log("ClipProbe curve smoothed " + F(curve[1].outTangent));
        Debug.Log("ClipProbe curve moved " + curve.MoveKey(1, new Keyframe(0.000005f, 4)) + " " + F(curve[1].time) +
                  " " + curve.MoveKey(1, new Keyframe(1.5f, 4)) + " " + F(curve[1].time));
        Debug.Log("ClipProbe curve wrap " + curve.preWrapMode + " " + curve.postWrapMode);
        curve.preWrapMode = WrapMode.Once;
        curve.postWrapMode = WrapMode.Loop;
        Debug.Log("ClipProbe curve wrap set " + curve.preWrapMode + " " + curve.postWrapMode);
        try { curve.SmoothTangents(3, 0); } catch (System.Exception e) { Debug.Log("ClipProbe curve raised " + e.GetType().Name); }
    }
}
