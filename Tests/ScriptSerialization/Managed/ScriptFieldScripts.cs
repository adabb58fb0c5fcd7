using System;
#pragma warning disable 649, 414, 169
using System.Collections.Generic;
using ZarvoEngine;

namespace MonoTests
{
    public class BoolThenInt : MonoBehaviour
    {
        public bool flag = true;
        public int number = 0x01020304;
        public string Describe() { return flag + " " + number; }
    }

    public class DoubleAfterBool : MonoBehaviour
    {
        public bool flag;
        public double value;
        public string Describe() { return flag + " " + value; }
    }

    // Runs of plain values between fields that convert, for the reader that
    // takes a run of adjacent values in one read.
    public class PlainRuns : MonoBehaviour
    {
        public int a;
        public int b;
        public float c;
        public byte d;
        public Vector3 v;
        public string text;
        public Nested nested;
        public double f;
        public bool g;
        public int h;
        public string Describe()
        {
            return a + " " + b + " " + c + " " + d + " " + v.x + "," + v.y + "," + v.z + " " + text + " " +
                   nested.a + ":" + nested.text + " " + f + " " + g + " " + h;
        }
    }

    public class MathFields : MonoBehaviour
    {
        public Matrix4x4 matrix;
        public Color32 color32;
        public Color color;
        public LayerMask mask;
        public Bounds bounds;
        public Rect rect;
        public Quaternion rotation;
        public Vector2 v2;
        public Vector3 v3;
        public Vector4 v4;

        public string Describe()
        {
            return color32.r + "," + color32.g + "," + color32.b + "," + color32.a + " m01=" + matrix.m01 +
                   " m10=" + matrix.m10 + " mask=" + mask.value + " centre=" + bounds.center.y + " extent=" +
                   bounds.extents.z + " rect=" + rect.height + " w=" + rotation.w + " " + v2.y + " " + v3.z + " " +
                   v4.w + " color=" + color.b;
        }
    }

    public class FieldRules : MonoBehaviour
    {
        public int visible;
        private int hidden;
        [SerializeField] private int kept;
        public static int shared;
        public const int Constant = 3;
        public readonly int fixedValue;
        [NonSerialized] public int skipped;
        public long l;
        public ulong ul;
        public uint ui;
        public short s;
        public ushort us;
        public char c;
        public long[] longs;
        public Action callback;
        public FieldRules self;
        public object anything;
        public int after;

        public int Sum() { return hidden + kept + fixedValue; }
    }

    [SerializePrivateVariables]
    public class PrivateKept : MonoBehaviour
    {
        private int a;
        private float b;
        public int Sum() { return a + (int)b; }
    }

    public class BaseScript : MonoBehaviour
    {
        public int fromBase;
    }

    public class DerivedScript : BaseScript
    {
        public int fromDerived;
    }

    public enum LongEnum : long { A, B }
    public enum ByteEnum : byte { A, B, C }
    public enum IntEnum { A, B, C }

    public class EnumFields : MonoBehaviour
    {
        public LongEnum wide;
        public ByteEnum small = ByteEnum.B;
        public IntEnum normal = IntEnum.C;
        public string Describe() { return wide + " " + small + " " + normal; }
    }

    [Serializable]
    public class Node
    {
        public int value;
        public List<Node> children;
    }

    public class Cycle : MonoBehaviour
    {
        public Node root;
    }

    [Serializable]
    public class Nested
    {
        public int a = 5;
        public string text = "nested";
    }

    [Serializable]
    public struct Pair
    {
        public int first;
        public float second;
    }

    public class NestedFields : MonoBehaviour
    {
        public Nested nested;
        public Pair pair;
        public Nested[] many;
        public List<Pair> pairs;

        public string Describe()
        {
            string text = (nested == null ? "null" : nested.a + ":" + nested.text) + " " + pair.first + "/" + pair.second;
            text += " many=" + (many == null ? "null" : many.Length.ToString());
            if (many != null)
                foreach (Nested n in many)
                    text += "," + n.a + ":" + n.text;
            text += " pairs=" + (pairs == null ? "null" : pairs.Count.ToString());
            if (pairs != null)
                foreach (Pair p in pairs)
                    text += "," + p.first + "/" + p.second;
            return text;
        }
    }

    [Serializable]
    public class Traced : ISerializationCallbackReceiver
    {
        public int inner;
        public void OnBeforeSerialize() { Callbacks.Trace += "inner.before;"; }
        public void OnAfterDeserialize() { Callbacks.Trace += "inner.after;"; }
    }

    public class Callbacks : MonoBehaviour, ISerializationCallbackReceiver
    {
        public static string Trace = "";
        public int value;
        public Traced traced = new Traced();

        public void OnBeforeSerialize() { Trace += "before;"; }
        public void OnAfterDeserialize() { Trace += "after(" + value + ");"; }
        public static string Take() { string t = Trace; Trace = ""; return t; }
    }

    public class ThrowingCallbacks : MonoBehaviour, ISerializationCallbackReceiver
    {
        public int value;
        public void OnBeforeSerialize() { throw new InvalidOperationException("before failed"); }
        public void OnAfterDeserialize() { throw new InvalidOperationException("after failed"); }
    }

    // The stored layout of the next class before its fields were renamed and a nested class added.
    public class OldLayout : MonoBehaviour
    {
        public string oldName = "stored";
        public int kept = 9;
    }

    public class NewLayout : MonoBehaviour
    {
        public string newName = "initial";
        public int kept;
        public Nested added = new Nested { a = 7, text = "made" };
        public string Describe() { return newName + " " + kept + " " + added.a + ":" + added.text; }
    }

    // Made with new, as a constructor or field initializer would make it.
    public class MadeWithNew : ScriptableObject
    {
        static MadeWithNew s_Made;
        public static void Make() { s_Made = new MadeWithNew(); }
        // An object without its engine side compares equal to null.
        public static string Made() { return s_Made == null ? "no engine object" : "engine object"; }
    }

    public class GradientField : MonoBehaviour
    {
        public Gradient gradient;
        public int after = 3;
        public bool HasGradient() { return gradient != null; }
    }

    public class CurveFields : MonoBehaviour
    {
        public AnimationCurve curve;
        public AnimationCurve[] curves = new AnimationCurve[] { AnimationCurve.Linear(0f, 1f, 2f, 3f), null };
        private AnimationCurve kept;
        public void Keep() { kept = curve; }
        public string Describe()
        {
            return (curve == null ? "null" : curve.length + " " + curve.Evaluate(1f) + " " + (kept == curve))
                + " | " + curves.Length + " " + (curves[1] == null ? "null" : curves[1].length.ToString());
        }
    }

    public class StyleFields : MonoBehaviour
    {
        public GUIStyle style;
        public RectOffset offset;
        public List<GUIStyle> styles = new List<GUIStyle> { new GUIStyle(), new GUIStyle(), new GUIStyle() };
        public RectOffset[] offsets = new RectOffset[] { new RectOffset(1, 2, 3, 4), null };
        private GUIStyle keptStyle;
        private RectOffset keptOffset;
        private List<GUIStyle> keptStyles;
        public void Fill()
        {
            style = new GUIStyle();
            style.name = "box";
            style.fontSize = 12;
            style.wordWrap = true;
            offset = new RectOffset(5, 6, 7, 8);
            for (int i = 0; i < styles.Count; ++i)
                styles[i].name = "s" + i;
        }
        public void Keep()
        {
            keptStyle = style;
            keptOffset = offset;
            keptStyles = new List<GUIStyle>(styles);
        }
        static string Of(RectOffset o) { return o == null ? "null" : o.left + "," + o.right + "," + o.top + "," + o.bottom; }
        public string Describe()
        {
            string text = style == null ? "null" : style.name + " " + style.fontSize + " " + style.wordWrap;
            text += " | " + Of(offset) + " |";
            for (int i = 0; i < styles.Count; ++i)
                text += " " + styles[i].name;
            text += " |";
            foreach (RectOffset o in offsets)
                text += " " + Of(o);
            return text;
        }
        // Styles and offsets free their records in their finalizers: the leak checker sees them go.
        public void Release()
        {
            style = keptStyle = null;
            offset = keptOffset = null;
            styles = keptStyles = null;
            offsets = null;
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        public string Kept()
        {
            bool same = keptStyle == style && keptOffset == offset;
            for (int i = 0; i < styles.Count; ++i)
                same = same && keptStyles[i] == styles[i];
            return same.ToString();
        }
    }

    public class StringFields : MonoBehaviour
    {
        public string text = "héllo";
        public string missing;
        public bool flag = true;
        public string Describe() { return text + "|" + (missing == null ? "null" : missing) + "|" + flag; }
    }
}

namespace MonoTests
{
    public class BoolArray : MonoBehaviour
    {
        public bool[] flags = new bool[] { true, false, true, true, false };
        public int after = 7;
    }

    public class ListsAndSkippedArrays : MonoBehaviour
    {
        public List<long> longs = new List<long> { 1, 2 };
        public long[] skipped = new long[] { 3 };
        public List<short> shorts;
        public List<int> sixteenSlots = new List<int>(16) { 1, 2, 3 };
        public List<int> none;
        public bool NoneIsNull() { return none == null; }
    }

    public class ArrayReads : MonoBehaviour
    {
        public int[] ints = new int[3];
        public int[] nothing;
        public List<float> floats = new List<float>(8) { 1, 2 };
        private int[] remembered;

        public void Remember() { remembered = ints; }
        public string Describe()
        {
            return (ReferenceEquals(remembered, ints) ? "same" : "new") + " " + ints.Length + " " +
                   (nothing == null ? "null" : nothing.Length.ToString()) + " " + floats.Count + "/" + floats.Capacity;
        }
    }

    public class ValueArrays : MonoBehaviour
    {
        public string[] names = new string[] { "a", "bc" };
        public List<Vector3> points = new List<Vector3> { new Vector3(1, 2, 3) };
        public Color32[] colors = new Color32[] { new Color32(1, 2, 3, 4) };
        public ByteEnum[] moods = new ByteEnum[] { ByteEnum.C };

        public string Describe()
        {
            string text = string.Join(",", names) + " " + points.Count;
            foreach (Vector3 p in points)
                text += " " + p.x + "/" + p.y + "/" + p.z;
            return text + " " + colors[0].a + " " + moods[0];
        }
        public void Clear()
        {
            names = null;
            points = null;
            colors = null;
            moods = null;
        }
    }

    public class HugeCount : MonoBehaviour
    {
        public int[] big;
        public int after = 5;
        public string Describe() { return (big == null ? "null" : big.Length.ToString()) + " " + after; }
    }
}

namespace MonoTests
{
    public class ReferenceFields : MonoBehaviour
    {
        public GameObject a;
        public int n = 4;
        public Texture b;
        public string s = "x";
        public GameObject[] many = new GameObject[3];
        public MonoBehaviour other;

        public string Describe()
        {
            return (a == null ? "null" : "a") + " " + (b == null ? "null" : "b") + " " + many.Length + " " +
                   (other == null ? "null" : other.GetType().Name);
        }
        public void Point(MonoBehaviour target) { other = target; }
    }
}
