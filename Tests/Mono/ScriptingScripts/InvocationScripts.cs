using System;
using System.Collections;
using ZarvoEngine;

namespace MonoTests
{
    public struct Pair
    {
        public int a;
        public float b;
    }

    public interface IShape
    {
        int Corners();
    }

    public class Square : IShape
    {
        public int Corners() { return 4; }
    }

    public class ShapeBase
    {
        public virtual int Corners() { return 0; }
    }

    public class Triangle : ShapeBase, IShape
    {
        public override int Corners() { return 3; }
    }

    public class InvocationBase
    {
        public int baseCalls;

        public void Touch() { baseCalls++; }
        public virtual string Kind() { return "base"; }
        public void OnlyInBase(int x) { baseCalls += x; }
    }

    public class Invocations : InvocationBase
    {
        public int calls;
        public static string last;

        // Static of the same name: an instance search passes it by.
        public static void OnlyInBase() { last = "static"; }

        public override string Kind() { return "derived"; }

        public void Update<T>() { last = "generic"; }

        public void Add(int x) { calls += x; }

        public static string Describe(bool b, int i, float f, string s, object o, ref Pair p, int[] array)
        {
            p.a += 1;
            // Tenths as integers: float formatting needs a native library the test runtime lacks.
            return string.Format("{0} {1} {2} {3} {4} {5}/{6} {7}", b, i, (int)(f * 10), s ?? "null",
                                 o == null ? "null" : o.GetType().Name, p.a, (int)(p.b * 10),
                                 array == null ? -1 : array.Length);
        }

        public static int Two(int a, int b) { return a * 10 + b; }

        public static int Eleven(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k)
        {
            return a + b + c + d + e + f + g + h + i + j + k;
        }

        public static int Ten(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j)
        {
            return a + b + c + d + e + f + g + h + i + j;
        }

        public static int CountCorners(ShapeBase shape) { return shape.Corners(); }
        public static int CountShape(IShape shape) { return shape.Corners(); }

        public static bool Yes() { return true; }
        public static bool No() { return false; }

        public static void Thrower()
        {
            throw new InvalidOperationException("broken on purpose");
        }

        public static bool ThrowingBool()
        {
            throw new ArgumentException("no answer");
        }

        public static int staticCalls;
        public static void CountStatic() { staticCalls++; }
    }
}
