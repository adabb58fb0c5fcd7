using System;
using ZarvoEngine;

// On each of two humanoids of different proportions that one humanoid walk
// drives, at ten frames a second: the one that reaches pulls the left hand
// onto a rising goal in IK layer 0 and tells in layer 2 how far the hand is
// from it, and turns the head to a point in layer 2 and tells how well it
// faces it; the other matches its left hand to a ledge from frame 12 and
// tells where the hand is each frame. Both tell the hips' height against the
// human scale, the feet's lowest heights, and how the clip sampled at the
// state's time compares with the animator's own pose.
public class HumanoidProbe : MonoBehaviour
{
    public AnimationClip walk;
    public bool quits;
    // Reaches with IK in "OnAnimatorIK"; the other matches its left hand to a ledge.
    public bool reaches;

    Animator animator;
    Transform hips, head, leftFoot, rightFoot, leftLeg;
    Vector3 handTarget, lookTarget, ledge;
    float lowestLeft = 1000, lowestRight = 1000;
    int frame;

    void Start()
    {
        animator = GetComponent<Animator>();
        Time.captureFramerate = 10;
        hips = animator.GetBoneTransform(HumanBodyBones.Hips);
        head = animator.GetBoneTransform(HumanBodyBones.Head);
        leftFoot = animator.GetBoneTransform(HumanBodyBones.LeftFoot);
        rightFoot = animator.GetBoneTransform(HumanBodyBones.RightFoot);
        leftLeg = animator.GetBoneTransform(HumanBodyBones.LeftUpperLeg);
        float scale = animator.humanScale;
        handTarget = transform.position + new Vector3(-0.4f, 1.2f, 0.25f) * scale;
        lookTarget = transform.position + new Vector3(0.8f, 1.7f, 2f) * scale;
        Debug.Log(String.Format("HumanoidProbe {0} start {1} {2:F4} {3:F4} {4:F4};", name, animator.isHuman, scale,
                                animator.leftFeetBottomHeight, animator.rightFeetBottomHeight));
    }

    void Update()
    {
        ++frame;
    }

    void OnAnimatorIK(int layer)
    {
        if (!reaches)
            return;
        // A goal that rises each frame: a layer that saw the frame before's bones would find the hand off it.
        Vector3 goal = handTarget + Vector3.up * (0.03f * frame * animator.humanScale);
        Transform hand = animator.GetBoneTransform(HumanBodyBones.LeftHand);
        Debug.Log(String.Format("HumanoidProbe {0} ik {1} layer {2} hand {3:F4};", name, frame, layer,
                                Vector3.Distance(hand.position, goal)));
        if (layer == 0)
        {
            animator.SetIKPosition(AvatarIKGoal.LeftHand, goal);
            animator.SetIKPositionWeight(AvatarIKGoal.LeftHand, 1);
        }
        if (layer == 2)
        {
            animator.SetLookAtPosition(lookTarget);
            animator.SetLookAtWeight(1, 0, 1, 0, 0);
        }
    }

    void LateUpdate()
    {
        // Above the animator's own transform, which the ledge match moves.
        lowestLeft = Mathf.Min(lowestLeft, leftFoot.position.y - transform.position.y);
        lowestRight = Mathf.Min(lowestRight, rightFoot.position.y - transform.position.y);
        Vector3 toTarget = (lookTarget - head.position).normalized;
        Debug.Log(String.Format("HumanoidProbe {0} frame {1} hips {2:F4} facing {3:F4};", name, frame,
                                (hips.position.y - transform.position.y) / animator.humanScale,
                                Vector3.Dot(head.forward, toTarget)));
        if (frame == 8)
        {
            AnimatorStateInfo state = animator.GetCurrentAnimatorStateInfo(0);
            float time = state.normalizedTime * state.length;
            Quaternion updated = leftLeg.localRotation;
            gameObject.SampleAnimation(walk, time);
            Debug.Log(String.Format("HumanoidProbe {0} sampled at {1:F2} leg {2:F3};", name, time,
                                    Quaternion.Angle(updated, leftLeg.localRotation)));
        }
        Transform leftHand = animator.GetBoneTransform(HumanBodyBones.LeftHand);
        Vector3 reach = (leftHand.position - transform.position) / animator.humanScale;
        AnimatorStateInfo now = animator.GetCurrentAnimatorStateInfo(0);
        Debug.Log(String.Format("HumanoidProbe {0} hand {1} at {2:F2} ({3:F4}, {4:F4}, {5:F4}) {6:F4} {7:F4} {8:F4};", name,
                                frame, now.normalizedTime, reach.x, reach.y, reach.z, leftHand.position.x,
                                leftHand.position.y, leftHand.position.z));
        if (frame == 12 && !reaches)
        {
            ledge = leftHand.position + new Vector3(0.1f, 0.1f, 0.3f);
            Debug.Log(String.Format("HumanoidProbe {0} ledge {1:F4} {2:F4} {3:F4};", name, ledge.x, ledge.y, ledge.z));
            animator.MatchTarget(ledge, Quaternion.identity, AvatarTarget.LeftHand,
                                 new MatchTargetWeightMask(Vector3.one, 0), 0.1f, 0.6f);
        }
        if (frame == 18)
        {
            Debug.Log(String.Format("HumanoidProbe {0} feet {1:F4} {2:F4};", name, lowestLeft, lowestRight));
            if (quits)
                Application.Quit();
        }
    }
}
