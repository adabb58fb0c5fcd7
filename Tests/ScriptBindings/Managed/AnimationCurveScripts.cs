using System;
using ZarvoEngine;

namespace MonoTests
{
    // Curves as scripts build and read them; the keys live in the engine's curve.
    public static class AnimationCurveCalls
    {
        public static string KeysAreSortedAddedAndEvaluated()
        {
            AnimationCurve curve = new AnimationCurve(new Keyframe(2f, 4f), new Keyframe(0f, 0f, 0f, 2f));
            string text = curve.length + " " + curve[0].time + " " + curve.keys[1].value;
            text += " " + curve.AddKey(1f, 2f) + " " + curve.AddKey(1f, 9f);
            text += " " + curve.Evaluate(-1f) + " " + curve.Evaluate(1f) + " " + curve.Evaluate(5f);
            curve.RemoveKey(0);
            curve.keys = null;
            text += " " + curve.length + " " + curve.keys.Length + " " + new AnimationCurve().Evaluate(3f);
            return text;
        }

        public static string BadIndicesRaise()
        {
            AnimationCurve curve = AnimationCurve.Linear(0f, 0f, 1f, 1f);
            string text = "";
            try { curve.RemoveKey(-1); } catch (ArgumentOutOfRangeException) { text += "RemoveKey"; } catch (IndexOutOfRangeException e) { text += e.Message; }
            text += " ";
            try { Keyframe k = curve[2]; text += k.time; } catch (ArgumentOutOfRangeException) { text += "GetKey"; } catch (IndexOutOfRangeException e) { text += e.Message; }
            return text + " " + curve.length;
        }
    }
}
