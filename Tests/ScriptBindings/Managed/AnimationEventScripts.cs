using System;
using System.Collections;
using ZarvoEngine;

namespace MonoTests
{
    public enum EventKind { Zero, One, Two, Three }

    // Receives animation events with every kind of parameter.
    public class AnimationEventReceiver : MonoBehaviour
    {
        public static AnimationEvent kept;

        void TakeInt(int value) { InvokeTrace.Add(name + " int " + value); }
        void TakeKind(EventKind kind) { InvokeTrace.Add("kind " + kind); }
        void TakeFloat(float value) { InvokeTrace.Add("float " + value.ToString("F1")); }
        void TakeString(string value) { InvokeTrace.Add("string " + value); }
        void TakeBool(bool value) { InvokeTrace.Add("bool"); }
        void TakeEvent(AnimationEvent e)
        {
            kept = e;
            string refused;
            try { e.intParameter = 9; refused = "nothing"; }
            catch (Exception ex) { refused = ex.Message; }
            InvokeTrace.Add("event " + e.functionName + " " + e.intParameter + " " + e.animationState.name + " " + refused);
        }
        // Adds a receiver: it hears the next event, not this one.
        void Grow()
        {
            gameObject.AddComponent<AnimationEventReceiver>();
            InvokeTrace.Add("grow " + gameObject.GetComponents<AnimationEventReceiver>().Length);
        }
        void DestroyNow() { DestroyImmediate(this); InvokeTrace.Add("still here"); }
        IEnumerator Steps()
        {
            InvokeTrace.Add("step 1");
            yield return null;
            InvokeTrace.Add("step 2");
        }

        public static string ReadKept()
        {
            try { return "read " + kept.intParameter; }
            catch (Exception ex) { return ex.GetType().Name + " " + ex.Message; }
        }
    }
}
