using System;
using ZarvoEngine;

// Overrides a controller's "Walk" with "Run", logs what the override
// controller answers, destroys "Run" and logs again, then quits.
public class OverrideControllerProbe : MonoBehaviour
{
    public RuntimeAnimatorController controller;
    public AnimationClip run;

    string Pairs(AnimatorOverrideController overrides)
    {
        string text = "";
        foreach (AnimationClipPair pair in overrides.clips)
            text += pair.originalClip.name + ">" + (pair.overrideClip != null ? pair.overrideClip.name : "null") + " ";
        return text;
    }

    void Start()
    {
        AnimatorOverrideController overrides = new AnimatorOverrideController();
        overrides.runtimeAnimatorController = controller;
        Debug.Log("OverrideControllerProbe base " + overrides.runtimeAnimatorController.name + ";");
        overrides["Walk"] = run;
        overrides["Jump"] = run;
        Debug.Log("OverrideControllerProbe clips " + Pairs(overrides) + ";");
        Debug.Log("OverrideControllerProbe walk " + overrides["Walk"].name + ";");
        DestroyImmediate(run, true);
        Debug.Log("OverrideControllerProbe destroyed " + Pairs(overrides) + "walk " + overrides["Walk"].name + ";");
        Application.Quit();
    }
}
