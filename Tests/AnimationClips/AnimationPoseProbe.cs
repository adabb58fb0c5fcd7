using System;
using ZarvoEngine;

// Plays clips on its game object's Animation component at four frames a
// second and logs the child's pose a whole number of frames after the play.
// Mode "mix" plays both clips at weights 1 and 3; mode "extras" adds a curve
// for the child's PoseTarget level to the clip.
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
    }

    void Update()
    {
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
        Debug.Log("AnimationPoseProbe " + name + " t " + (frames * 0.25f).ToString("F2") + " position " + F(p.x) + " " +
                  F(p.y) + " " + F(p.z) + " rotation " + F(r.x) + " " + F(r.y) + " " + F(r.z) + " " + F(r.w) +
                  " scale " + F(s.x) + " " + F(s.y) + " " + F(s.z) + (target != null ? " level " + F(target.level) : ""));
        if (frames < 5)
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
