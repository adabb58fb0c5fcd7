using System;
using System.Reflection;
using ZarvoEngine;

// Logs what the player read of the clips the data builder stored.
public class ClipProbe : MonoBehaviour
{
    public AnimationClip walk;
    public AnimationClip turn;
    public AnimationClip described;

    public float speed;

    static string F(float value) { return value.ToString("F3"); }

    // The clip's range is internal to the engine assembly.
    static string Range(AnimationClip clip)
    {
        PropertyInfo start = typeof(AnimationClip).GetProperty("startTime", BindingFlags.NonPublic | BindingFlags.Instance);
        PropertyInfo stop = typeof(AnimationClip).GetProperty("stopTime", BindingFlags.NonPublic | BindingFlags.Instance);
        return F(clip.length) + " " + F((float)start.GetValue(clip, null)) + " " + F((float)stop.GetValue(clip, null));
    }

    static string Raised(Action action)
    {
        try { action(); return "nothing"; }
        catch (Exception e) { return e.GetType().Name + " " + e.Message; }
    }

    void BuildClip()
    {
        AnimationClip built = new AnimationClip();
        Debug.Log("ClipProbe built empty " + Range(built));
        built.SetCurve("arm", typeof(Transform), "localPosition.x", AnimationCurve.Linear(0, 0, 2, 4));
        built.SetCurve("arm", typeof(Transform), "localPosition.y", new AnimationCurve(new Keyframe(0.5f, 1)));
        built.SetCurve("arm", typeof(Transform), "localRotation.y", new AnimationCurve(new Keyframe(0, 0), new Keyframe(3, 0)));
        built.SetCurve("arm", typeof(Transform), "localRotation.w", new AnimationCurve(new Keyframe(0, 1), new Keyframe(3, -1)));
        built.SetCurve("", typeof(ClipProbe), "speed", AnimationCurve.Linear(0, 1, 1, 2));
        built.SetCurve("", typeof(Material), "_Color.r", AnimationCurve.Linear(0, 1, 1, 2));
        built.SetCurve("", typeof(UnlistedProbe), "speed", AnimationCurve.Linear(0, 1, 9, 2));
        built.SetCurve("arm", typeof(Transform), "m_LocalRotation.w", null);
        AnimationEvent late = new AnimationEvent();
        late.time = 3.5f;
        late.functionName = "Step";
        late.intParameter = 7;
        late.stringParameter = "go";
        built.AddEvent(late);
        Debug.Log("ClipProbe built curves " + Range(built) + " event " + late.functionName + " " + F(late.time) + " " +
                  late.intParameter + " " + late.data);
        built.EnsureQuaternionContinuity();
        built.ClearCurves();
        Debug.Log("ClipProbe built cleared " + Range(built));
        built.frameRate = 24;
        built.wrapMode = WrapMode.PingPong;
        built.localBounds = new Bounds(new Vector3(1, 2, 3), new Vector3(2, 2, 2));
        Debug.Log("ClipProbe built set " + F(built.frameRate) + " " + built.wrapMode + " " + F(built.localBounds.center.z));

        // Events the engine hands to callbacks are read-only; a record that is gone is out of scope.
        FieldInfo source = typeof(AnimationEvent).GetField("m_Source", BindingFlags.NonPublic | BindingFlags.Instance);
        source.SetValue(late, 2);
        Debug.Log("ClipProbe event engine " + Raised(() => late.time = 1) + " reads " + F(late.time));
        source.SetValue(late, 1);
        typeof(AnimationEvent).GetMethod("Destroy", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(late, null);
        Debug.Log("ClipProbe event gone " + Raised(() => Debug.Log(late.time)));
        Debug.Log("ClipProbe event add gone " + Raised(() => built.AddEvent(late)));
    }

    void EditCurveKeys()
    {
        AnimationCurve curve = new AnimationCurve();
        curve.keys = new Keyframe[] { new Keyframe(2, 0), new Keyframe(0, 1), new Keyframe(1, 2) };
        Debug.Log("ClipProbe keys sorted " + F(curve[0].time) + " " + F(curve[1].time) + " " + F(curve[2].time) +
                  " count " + Raised(() => Debug.Log(curve[3])));
        curve.keys = null;
        Debug.Log("ClipProbe keys emptied " + curve.length);
        typeof(AnimationCurve).GetMethod("Cleanup", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(curve, null);
        Debug.Log("ClipProbe keys released " + Raised(() => Debug.Log(curve[-1])) + " length " +
                  Raised(() => Debug.Log(curve.length)));
    }

    void Start()
    {
        Bounds bounds = walk.localBounds;
        Debug.Log("ClipProbe walk length " + F(walk.length) + " rate " + F(walk.frameRate) + " wrap " + walk.wrapMode +
                  " centre " + F(bounds.center.x) + " " + F(bounds.center.y) + " " + F(bounds.center.z) +
                  " size " + F(bounds.size.x));
        Debug.Log("ClipProbe turn length " + F(turn.length) + " wrap " + turn.wrapMode);
        Debug.Log("ClipProbe described length " + F(described.length) + " rate " + F(described.frameRate) + " wrap " +
                  described.wrapMode);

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
        BuildClip();
        EditCurveKeys();
    }
}

// A script class the game lists no script object for.
public class UnlistedProbe : MonoBehaviour
{
    public float speed;
}
