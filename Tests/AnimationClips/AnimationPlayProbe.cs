using System;
using System.Reflection;
using ZarvoEngine;

// Plays its game object's clip at the given speed from frame 3 on, counts the
// two events the clip calls, and logs them once the given seconds have passed.
// The player quits when every probe has logged.
public class AnimationPlayProbe : MonoBehaviour
{
    public string clipName = "";
    public float speed = 1;
    public float seconds = 3;
    public int probes = 1;

    static int s_Finished;
    string fired = "";
    int quarters;
    int threeQuarters;
    int wrongStates;
    float playedAt = -1;
    bool reported;
    AnimationState dropped;
    int droppedFrame = -1;

    // Not in Awake: the first level's objects wake before the player resets
    // its clocks, capture rate included.
    void Start()
    {
        Time.captureFramerate = 10;
    }

    void Update()
    {
        if (playedAt >= 0 || Time.frameCount < 3)
            return;
        Animation animation = GetComponent<Animation>();
        AnimationState state = animation[clipName];
        state.speed = speed;
        animation.Play(clipName);
        playedAt = Time.time;
        LogStateQueries(animation, state);
    }

    static string Raised(Action action)
    {
        try { action(); return "nothing"; }
        catch (TargetInvocationException e) { return e.InnerException.GetType().Name + " " + e.InnerException.Message; }
        catch (Exception e) { return e.GetType().Name + " " + e.Message; }
    }

    // One wrapper per state; the component's states by index and what scripts read of a state.
    void LogStateQueries(Animation animation, AnimationState state)
    {
        MethodInfo atIndex = typeof(Animation).GetMethod("GetStateAtIndex", BindingFlags.NonPublic | BindingFlags.Instance);
        int count = 0;
        foreach (AnimationState each in animation)
            count += object.ReferenceEquals(each, state) ? 1 : 0;
        float time = state.time;
        state.normalizedTime = 0.5f;
        float half = state.time;
        state.time = time;
        Debug.Log("AnimationPlayProbe " + name + " same " + object.ReferenceEquals(animation[clipName], state) +
                  " unknown " + (animation["Nope"] == null) + " listed " + count + " half " + half.ToString("F2") +
                  " length " + state.length.ToString("F2") + " clip " + state.clip.name + " out of range " +
                  Raised(() => atIndex.Invoke(animation, new object[] { -1 })));
    }

    // The event tells which state fired it.
    void Quarter(AnimationEvent e)
    {
        if (e.animationState == null || e.animationState.name != clipName)
            wrongStates++;
        quarters++;
        fired += "Q";
    }

    void ThreeQuarter()
    {
        threeQuarters++;
        fired += "T";
    }

    bool Alternates()
    {
        for (int i = 1; i < fired.Length; ++i)
            if (fired[i] == fired[i - 1])
                return false;
        return fired.Length > 0 && fired[0] == 'Q';
    }

    // After the frame's animation pass.
    void LateUpdate()
    {
        // A state whose component went is out of reach.
        if (droppedFrame >= 0 && Time.frameCount > droppedFrame)
        {
            droppedFrame = -1;
            Debug.Log("AnimationPlayProbe " + name + " dropped " + (dropped == null) + " " +
                      Raised(() => Debug.Log(dropped.speed)));
        }
        if (playedAt < 0 || reported || Time.time - playedAt < seconds - 0.001f)
            return;
        reported = true;
        Debug.Log("AnimationPlayProbe " + name + " speed " + speed + " quarter " + quarters + " threeQuarter " +
                  threeQuarters + " alternating " + Alternates() + " wrong states " + wrongStates +
                  (fired.Length <= 8 ? " fired " + fired : ""));
        if (++s_Finished == probes)
            Application.Quit();
        else
        {
            Animation animation = GetComponent<Animation>();
            dropped = animation[clipName];
            droppedFrame = Time.frameCount;
            Destroy(animation);
        }
    }
}
