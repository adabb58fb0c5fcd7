using System;
using System.Collections.Generic;
using System.Globalization;
using ZarvoEngine;

// Builds a humanoid and a generic avatar over the scene's rig, logs what they
// answer beside the stored avatar built from the same rig, builds one from a
// description without "Hips", then quits.
public class AvatarProbe : MonoBehaviour
{
    public Avatar stored;
    public GameObject rig;

    static void Collect(Transform transform, bool isRoot, bool withHips, List<HumanBone> human, List<SkeletonBone> skeleton)
    {
        SkeletonBone bone = new SkeletonBone();
        bone.name = transform.name;
        bone.position = transform.localPosition;
        bone.rotation = transform.localRotation;
        bone.scale = transform.localScale;
        skeleton.Add(bone);
        if (!isRoot && (withHips || transform.name != "Hips"))
        {
            HumanBone mapped = new HumanBone();
            mapped.boneName = transform.name;
            mapped.humanName = transform.name;
            mapped.limit.useDefaultValues = true;
            human.Add(mapped);
        }
        for (int i = 0; i < transform.childCount; i++)
            Collect(transform.GetChild(i), false, withHips, human, skeleton);
    }

    HumanDescription Describe(bool withHips)
    {
        List<HumanBone> human = new List<HumanBone>();
        List<SkeletonBone> skeleton = new List<SkeletonBone>();
        Collect(rig.transform, true, withHips, human, skeleton);
        HumanDescription description = new HumanDescription();
        description.human = human.ToArray();
        description.skeleton = skeleton.ToArray();
        description.upperArmTwist = 0.5f;
        description.lowerArmTwist = 0.5f;
        description.upperLegTwist = 0.5f;
        description.lowerLegTwist = 0.5f;
        description.armStretch = 0.05f;
        description.legStretch = 0.05f;
        return description;
    }

    static string F(float value)
    {
        return value.ToString("0.0000", CultureInfo.InvariantCulture);
    }

    static string Frame(Avatar avatar)
    {
        const int leftUpperLeg = 1;
        Quaternion pre = avatar.GetPreRotation(leftUpperLeg);
        return F(avatar.GetAxisLength(leftUpperLeg)) + " (" + F(pre.x) + ", " + F(pre.y) + ", " + F(pre.z) + ", " +
               F(pre.w) + ")";
    }

    void Start()
    {
        Avatar human = AvatarBuilder.BuildHumanAvatar(rig, Describe(true));
        Debug.Log("AvatarProbe human " + human.isValid + " " + human.isHuman + ";");
        Avatar generic = AvatarBuilder.BuildGenericAvatar(rig, "Hips");
        Debug.Log("AvatarProbe generic " + generic.isValid + " " + generic.isHuman + ";");
        Debug.Log("AvatarProbe collider " + HumanTrait.HasCollider(human, 0) + " " + HumanTrait.HasCollider(stored, 0) + ";");
        Debug.Log("AvatarProbe stored " + stored.isValid + " " + stored.isHuman + ";");
        Debug.Log("AvatarProbe built frame " + Frame(human) + ";");
        Debug.Log("AvatarProbe stored frame " + Frame(stored) + ";");
        Avatar broken = AvatarBuilder.BuildHumanAvatar(rig, Describe(false));
        Debug.Log("AvatarProbe broken " + broken.isValid + ";");
        Application.Quit();
    }
}
