using System;
using ZarvoEngine;

// Logs what a script reads of the humanoid tables, then quits.
public class HumanTraitProbe : MonoBehaviour
{
    void Start()
    {
        string[] bones = HumanTrait.BoneName;
        string[] muscles = HumanTrait.MuscleName;
        Debug.Log("HumanTraitProbe counts " + HumanTrait.BoneCount + " " + HumanTrait.MuscleCount + " names " +
                  bones.Length + " " + muscles.Length + " required " + HumanTrait.RequiredBoneCount);
        Debug.Log("HumanTraitProbe bone 40 " + bones[40] + ";");
        Debug.Log("HumanTraitProbe muscle 53 " + muscles[53] + ";");
        Debug.Log("HumanTraitProbe lookups " + HumanTrait.MuscleFromBone(24, 1) + " " + HumanTrait.MuscleFromBone(0, 0) +
                  " " + HumanTrait.BoneFromMuscle(91) + " " + HumanTrait.BoneFromMuscle(-1) + " " +
                  HumanTrait.RequiredBone(10) + " " + HumanTrait.RequiredBone(24));
        Debug.Log("HumanTraitProbe limits " + HumanTrait.GetMuscleDefaultMin(18).ToString("F1") + " " +
                  HumanTrait.GetMuscleDefaultMax(18).ToString("F1") + " " + HumanTrait.GetMuscleDefaultMin(-1).ToString("F1"));
        // Each read is a new array: changing one leaves the tables as they are.
        bones[0] = "changed";
        Debug.Log("HumanTraitProbe fresh " + HumanTrait.BoneName[0]);
        Application.Quit();
    }
}
