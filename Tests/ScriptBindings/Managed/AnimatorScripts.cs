using System;
using ZarvoEngine;

namespace MonoTests
{
    // An Animator without controller, asked what scripts may ask it.
    public static class AnimatorScripts
    {
        public static string Hashes()
        {
            return Animator.StringToHash(null) + " " + Animator.StringToHash("") + " " +
                   Animator.StringToHash("Speed") + " " + Animator.StringToHash("Gr\u00fc\u00dfe") + " " +
                   Animator.StringToHash("\u6b69\u304f");
        }

        public static string Unbound()
        {
            GameObject go = new GameObject("animated");
            Animator animator = go.AddComponent<Animator>();
            animator.SetFloat("Speed", 2);
            string text = animator.GetFloat("Speed") + " " + animator.GetInteger("Speed") + " " +
                          animator.GetBool(7) + " " + animator.IsParameterControlledByCurve(12345) + " " +
                          animator.layerCount + " " + animator.GetLayerWeight(0) + " " + animator.GetLayerWeight(1) + " " +
                          animator.GetLayerName(0).Length + " " + animator.GetCurrentAnimatorStateInfo(0).nameHash + " " +
                          animator.GetNextAnimationClipState(0).Length + " " + animator.IsInTransition(0) + " " +
                          animator.GetStats() + " " + animator.rootPosition + " " + animator.isInManagerList + " " +
                          animator.updateMode + " " + animator.cullingMode + " " + animator.applyRootMotion;
            animator.avatar = null;
            animator.runtimeAnimatorController = null;
            animator.Play("Walk");
            animator.CrossFade("Walk", 0.25f);
            animator.Update(0);
            Adjust(animator);
            DestroyAnimated(go);
            return text;
        }

        static void Adjust(Animator animator)
        {
            animator.speed = 0.5f;
            animator.fireEvents = false;
            animator.logWarnings = false;
        }

        static void DestroyAnimated(GameObject go)
        {
            ZarvoEngine.Object.DestroyImmediate(go);
        }
    }
}
