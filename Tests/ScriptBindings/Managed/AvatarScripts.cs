using System;
using System.Collections.Generic;
using System.Text;
using ZarvoEngine;
using Object = ZarvoEngine.Object;

namespace MonoTests
{
    // Avatars built by scripts over a 24-bone T-pose rig made of game objects.
    public static class AvatarScripts
    {
        // name, parent, local position; every bone but "Root" maps the human bone of its name.
        static readonly string[] kBones = {
            "Root", "", "0 0 0",
            "Hips", "Root", "0 1 0",
            "LeftUpperLeg", "Hips", "-0.1 -0.05 0", "LeftLowerLeg", "LeftUpperLeg", "0 -0.425 0",
            "LeftFoot", "LeftLowerLeg", "0 -0.425 0", "LeftToes", "LeftFoot", "0 -0.05 0.12",
            "RightUpperLeg", "Hips", "0.1 -0.05 0", "RightLowerLeg", "RightUpperLeg", "0 -0.425 0",
            "RightFoot", "RightLowerLeg", "0 -0.425 0", "RightToes", "RightFoot", "0 -0.05 0.12",
            "Spine", "Hips", "0 0.1 0", "Chest", "Spine", "0 0.2 0", "Neck", "Chest", "0 0.25 0",
            "Head", "Neck", "0 0.1 0", "LeftEye", "Head", "-0.03 0.06 0.08", "RightEye", "Head", "0.03 0.06 0.08",
            "Jaw", "Head", "0 -0.02 0.05",
            "LeftShoulder", "Chest", "-0.05 0.2 0", "LeftUpperArm", "LeftShoulder", "-0.1 0 0",
            "LeftLowerArm", "LeftUpperArm", "-0.25 0 0", "LeftHand", "LeftLowerArm", "-0.25 0 0",
            "RightShoulder", "Chest", "0.05 0.2 0", "RightUpperArm", "RightShoulder", "0.1 0 0",
            "RightLowerArm", "RightUpperArm", "0.25 0 0", "RightHand", "RightLowerArm", "0.25 0 0",
        };

        static Vector3 Parse(string text)
        {
            string[] parts = text.Split(' ');
            return new Vector3(float.Parse(parts[0], System.Globalization.CultureInfo.InvariantCulture),
                               float.Parse(parts[1], System.Globalization.CultureInfo.InvariantCulture),
                               float.Parse(parts[2], System.Globalization.CultureInfo.InvariantCulture));
        }

        public static GameObject MakeRig()
        {
            Dictionary<string, Transform> made = new Dictionary<string, Transform>();
            for (int i = 0; i < kBones.Length; i += 3)
            {
                GameObject bone = new GameObject(kBones[i]);
                if (kBones[i + 1].Length > 0)
                    bone.transform.parent = made[kBones[i + 1]];
                bone.transform.localPosition = Parse(kBones[i + 2]);
                made[kBones[i]] = bone.transform;
            }
            return made["Root"].gameObject;
        }

        public static HumanDescription Describe(bool withHips)
        {
            List<HumanBone> human = new List<HumanBone>();
            List<SkeletonBone> skeleton = new List<SkeletonBone>();
            for (int i = 0; i < kBones.Length; i += 3)
            {
                SkeletonBone bone = new SkeletonBone();
                bone.name = kBones[i];
                bone.position = Parse(kBones[i + 2]);
                bone.rotation = Quaternion.identity;
                bone.scale = new Vector3(1, 1, 1);
                skeleton.Add(bone);
                if (i == 0 || (!withHips && kBones[i] == "Hips"))
                    continue;
                HumanBone mapped = new HumanBone();
                mapped.boneName = kBones[i];
                mapped.humanName = kBones[i];
                mapped.limit.useDefaultValues = true;
                human.Add(mapped);
            }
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
            return value.ToString("0.0000", System.Globalization.CultureInfo.InvariantCulture);
        }

        public static string Describe(Avatar avatar)
        {
            int leftUpperLeg = 1;
            Quaternion pre = avatar.GetPreRotation(leftUpperLeg);
            return avatar.isValid + " " + avatar.isHuman + " " + HumanTrait.HasCollider(avatar, 0) + " " +
                   F(avatar.GetAxisLength(leftUpperLeg)) + " (" + F(pre.x) + ", " + F(pre.y) + ", " + F(pre.z) + ", " +
                   F(pre.w) + ")";
        }

        public static string Build()
        {
            GameObject rig = MakeRig();
            StringBuilder text = new StringBuilder();
            Avatar human = AvatarBuilder.BuildHumanAvatar(rig, Describe(true));
            text.Append(Describe(human));
            Avatar generic = AvatarBuilder.BuildGenericAvatar(rig, "Hips");
            text.Append("|" + generic.isValid + " " + generic.isHuman);
            Avatar broken = AvatarBuilder.BuildHumanAvatar(rig, Describe(false));
            text.Append("|" + (broken != null) + " " + broken.isValid);
            try
            {
                HumanTrait.HasCollider(null, 0);
            }
            catch (NullReferenceException)
            {
                text.Append("|null refused");
            }
            Object.DestroyImmediate(human);
            Object.DestroyImmediate(generic);
            Object.DestroyImmediate(broken);
            Object.DestroyImmediate(rig);
            return text.ToString();
        }
    }
}
