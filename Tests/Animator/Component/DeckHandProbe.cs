using System;
using ZarvoEngine;

// Drives a deck hand's controller at ten frames a second: "Speed" 0, 0.5 and
// 1 with the clip weights each gives, the "Wave" trigger with the transition's
// progress, the additive "Arms" layer's weight, then 30 recorded frames played
// back at 1.5 s.
public class DeckHandProbe : MonoBehaviour
{
    public GameObject hand;
    Animator animator;
    int frame;
    int waveHash;

    void Awake()
    {
        animator = hand.GetComponent<Animator>();
        waveHash = Animator.StringToHash("Wave");
    }

    void Start()
    {
        Time.captureFramerate = 10;
    }

    void Update()
    {
        ++frame;
        if (frame == 1) animator.SetFloat("Speed", 0);
        if (frame == 4) animator.SetFloat("Speed", 0.5f);
        if (frame == 6) animator.SetFloat("Speed", 1);
        if (frame == 8) animator.SetTrigger("Wave");
        if (frame == 14) animator.SetLayerWeight(1, 1);
        if (frame == 15) animator.StartRecording(0);
        if (frame == 45)
        {
            animator.StopRecording();
            Debug.Log(String.Format("DeckHandProbe recorded {0:F2} {1:F2};", animator.recorderStartTime,
                                    animator.recorderStopTime));
            animator.StartPlayback();
            animator.playbackTime = 1.5f;
        }
    }

    string Weights()
    {
        string text = "";
        foreach (AnimationInfo info in animator.GetCurrentAnimationClipState(0))
            text += " " + info.clip.name + " " + info.weight.ToString("F3");
        return text;
    }

    void LateUpdate()
    {
        if (frame == 3 || frame == 5 || frame == 7)
            Debug.Log("DeckHandProbe weights " + frame + Weights() + ";");
        if (frame >= 8 && frame <= 14 && animator.IsInTransition(0))
        {
            AnimatorTransitionInfo transition = animator.GetAnimatorTransitionInfo(0);
            AnimatorStateInfo next = animator.GetNextAnimatorStateInfo(0);
            Debug.Log(String.Format("DeckHandProbe transition {0} {1:F3} wave {2};", frame,
                                    transition.normalizedTime, next.nameHash == waveHash));
        }
        if (frame == 14)
            Debug.Log("DeckHandProbe arms " + animator.GetLayerWeight(1).ToString("F2") + ";");
        AnimatorStateInfo state = animator.GetCurrentAnimatorStateInfo(0);
        if (frame == 30 || frame == 45)
            Debug.Log(String.Format("DeckHandProbe state {0} {1} {2:F4} playback {3:F2};", frame, state.nameHash,
                                    state.normalizedTime, animator.playbackTime));
        if (frame == 46)
        {
            animator.StopPlayback();
            Application.Quit();
        }
    }
}
