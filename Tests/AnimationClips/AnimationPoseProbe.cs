using System;
using ZarvoEngine;

// Plays clips on its game object's Animation component at four frames a
// second and logs the child's pose a whole number of frames after the play.
// Mode "mix" plays both clips at weights 1 and 3; mode "extras" adds a curve
// for the child's PoseTarget level to the clip; mode "crossfade" cross-fades
// from the first clip to the second two frames after the play; mode "half"
// plays the first 15 frames of the clip under another name; mode "api" logs
// what the component's script calls answer; mode "culled" animates only
// while a cube under the child is seen by a camera the probe makes, and
// brings the cube into view two frames after the play; mode "props" logs
// the child's material red, blend-shape weight and its child's active flag.
public class AnimationPoseProbe : MonoBehaviour
{
    public string clipName = "";
    public string otherClip = "";
    public string mode = "";
    public int probes = 1;

    static int s_Finished;
    Transform arm;
    PoseTarget target;
    int playedFrame = -1;
    bool reported;

    void Start()
    {
        Time.captureFramerate = 4;
        arm = transform.Find("arm");
        if (mode == "extras")
        {
            target = arm.GetComponent<PoseTarget>();
            AnimationClip clip = GetComponent<Animation>()[clipName].clip;
            clip.SetCurve("arm", typeof(PoseTarget), "level", new AnimationCurve(new Keyframe(0, 0), new Keyframe(1, 2)));
        }
        Animation animation = GetComponent<Animation>();
        if (mode == "half")
        {
            animation.AddClip(animation[clipName].clip, "WalkHalf", 0, 15);
            clipName = "WalkHalf";
        }
        if (mode == "api")
            LogScriptCalls(animation);
        if (mode == "culled")
        {
            GameObject eye = new GameObject("Eye");
            eye.AddComponent<Camera>();
            GameObject cube = GameObject.CreatePrimitive(PrimitiveType.Cube);
            cube.transform.parent = arm;
            cube.transform.localPosition = Vector3.zero;
            transform.position = new Vector3(0, 0, -10);
            // States first: culling watches the renderers of the states' hierarchy.
            Debug.Log("AnimationPoseProbe culled states " + animation[clipName].name);
            animation.cullingType = AnimationCullingType.BasedOnRenderers;
        }
    }

    static string Raised(Action action)
    {
        try { action(); return "nothing"; }
        catch (System.Reflection.TargetInvocationException e)
        {
            return e.InnerException.GetType().Name + " " + e.InnerException.Message;
        }
        catch (Exception e) { return e.GetType().Name + " " + e.Message; }
    }

    void LogScriptCalls(Animation animation)
    {
        var flags = System.Reflection.BindingFlags.NonPublic | System.Reflection.BindingFlags.Instance;
        System.Reflection.MethodInfo atIndex = typeof(Animation).GetMethod("GetStateAtIndex", flags);
        System.Reflection.MethodInfo count = typeof(Animation).GetMethod("GetStateCount", flags);
        int states = (int)count.Invoke(animation, null);
        string atCount = Raised(() => atIndex.Invoke(animation, new object[] { states }));
        AnimationClip two = new AnimationClip();
        two.SetCurve("arm", typeof(Transform), "localPosition.z", new AnimationCurve(new Keyframe(0, 0), new Keyframe(2, 0)));
        animation.AddClip(two, "Two");
        AnimationState twoState = animation["Two"];
        twoState.normalizedTime = 0.5f;
        animation.animateOnlyIfVisible = true;
        int visibleType = (int)animation.cullingType;
        animation.cullingType = AnimationCullingType.BasedOnClipBounds;
        string culling = visibleType + " " + (int)animation.cullingType + " " + animation.animateOnlyIfVisible;
        animation.cullingType = AnimationCullingType.AlwaysAnimate;
        Bounds bounds = animation.localBounds;
        Debug.Log("AnimationPoseProbe api at count " + atCount +
                  " normalized " + F(twoState.time) + " culling " + culling + " bounds " + F(bounds.center.x) + " " +
                  F(bounds.extents.magnitude) + " queued unknown " + (animation.PlayQueued("Nope") == null) +
                  " clips " + animation.GetClipCount() + " same " + ReferenceEquals(animation["Two"], twoState));

        // Sampling without playing: the two-key curve moves the child at the
        // wrapped time, the one-key curve leaves the root's scale alone.
        AnimationClip pose = new AnimationClip();
        pose.SetCurve("arm", typeof(Transform), "localPosition.x", new AnimationCurve(new Keyframe(0, 0, 0, 0), new Keyframe(1, 2, 0, 0)));
        pose.SetCurve("", typeof(Transform), "localScale.x", new AnimationCurve(new Keyframe(0, 5)));
        pose.wrapMode = WrapMode.Loop;
        gameObject.SampleAnimation(pose, 1.25f);
        Debug.Log("AnimationPoseProbe api sampled " + F(arm.localPosition.x) + " root scale " + F(transform.localScale.x) +
                  " null clip " + Raised(() => gameObject.SampleAnimation(null, 0)));
    }

    void Update()
    {
        CrossFadeLater();
        if (playedFrame >= 0 || Time.frameCount < 3)
            return;
        Animation animation = GetComponent<Animation>();
        if (mode == "mix")
        {
            AnimationState first = animation[clipName];
            AnimationState second = animation[otherClip];
            first.enabled = true;
            first.weight = 1;
            second.enabled = true;
            second.weight = 3;
        }
        else
            animation.Play(clipName);
        playedFrame = Time.frameCount;
    }

    void CrossFadeLater()
    {
        if (mode == "culled" && playedFrame >= 0 && Time.frameCount == playedFrame + 2)
            transform.position = new Vector3(0, 0, 10);
        if (mode == "crossfade" && playedFrame >= 0 && Time.frameCount == playedFrame + 2)
            GetComponent<Animation>().CrossFade(otherClip, 1);
    }

    static string F(float value)
    {
        return value.ToString("0.######");
    }

    void LateUpdate()
    {
        if (playedFrame < 0 || reported)
            return;
        int frames = Time.frameCount - playedFrame;
        Vector3 p = arm.localPosition;
        Quaternion r = arm.localRotation;
        Vector3 s = arm.localScale;
        string weights = "";
        if (mode == "culled")
            weights = " time " + F(GetComponent<Animation>()[clipName].time);
        if (mode == "crossfade")
        {
            Animation animation = GetComponent<Animation>();
            weights = " weights " + F(animation[clipName].weight) + " " + F(animation[otherClip].weight) + " playing " +
                      animation[clipName].enabled;
        }
        if (mode == "props")
        {
            SkinnedMeshRenderer skin = arm.GetComponent<SkinnedMeshRenderer>();
            weights = " red " + F(skin.sharedMaterial.color.r) + " weight " + F(skin.GetBlendShapeWeight(0)) + " flag " +
                      arm.Find("flag").gameObject.activeSelf;
        }
        Debug.Log("AnimationPoseProbe " + name + " t " + (frames * 0.25f).ToString("F2") + " position " + F(p.x) + " " +
                  F(p.y) + " " + F(p.z) + " rotation " + F(r.x) + " " + F(r.y) + " " + F(r.z) + " " + F(r.w) +
                  " scale " + F(s.x) + " " + F(s.y) + " " + F(s.z) + (target != null ? " level " + F(target.level) : "") +
                  weights);
        // A fade that reached its weight stops the state in the frame after.
        if (frames < (mode == "crossfade" ? 6 : 5))
            return;
        reported = true;
        if (++s_Finished == probes)
            Application.Quit();
    }
}


// A script field that curves drive.
public class PoseTarget : MonoBehaviour
{
    public float level;
}
