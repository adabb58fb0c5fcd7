using System;
using System.Globalization;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // Vector3, Quaternion, Matrix4x4, Bounds and Mathf as scripts use them; the
    // answers are texts the tests compare.
    public static class MathCalls
    {
        static float Snap(float value) { return Math.Abs(value) < 0.00005f ? 0f : value; }
        static string F(float value) { return Snap(value).ToString("F4", CultureInfo.InvariantCulture); }
        static string V(Vector3 v) { return "(" + F(v.x) + ", " + F(v.y) + ", " + F(v.z) + ")"; }
        static string Q(Quaternion q) { return "(" + F(q.x) + ", " + F(q.y) + ", " + F(q.z) + ", " + F(q.w) + ")"; }

        static bool Near(Quaternion a, Quaternion b, float tolerance)
        {
            return Math.Abs(a.x - b.x) < tolerance && Math.Abs(a.y - b.y) < tolerance && Math.Abs(a.z - b.z) < tolerance &&
                   Math.Abs(a.w - b.w) < tolerance;
        }

        static Quaternion Scale(Quaternion q, float s) { return new Quaternion(q.x * s, q.y * s, q.z * s, q.w * s); }
        static Quaternion Add(Quaternion a, Quaternion b) { return new Quaternion(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }

        static Quaternion NormalizedLerp(Quaternion a, Quaternion b, float t)
        {
            Quaternion r = Add(a, Scale(Add(b, Scale(a, -1f)), t));
            return Scale(r, 1f / (float)Math.Sqrt(Quaternion.Dot(r, r)));
        }

        static Quaternion SineFormula(Quaternion a, Quaternion b, float t)
        {
            float angle = (float)Math.Acos(Quaternion.Dot(a, b));
            float s = 1f / (float)Math.Sin(angle);
            return Scale(Add(Scale(a, (float)Math.Sin((1f - t) * angle)), Scale(b, (float)Math.Sin(t * angle))), s);
        }

        static Quaternion UnclampedSlerp(Quaternion a, Quaternion b, float t)
        {
            MethodInfo method = typeof(Quaternion).GetMethod("UnclampedSlerp", BindingFlags.NonPublic | BindingFlags.Static);
            return (Quaternion)method.Invoke(null, new object[] { a, b, t });
        }

        public static string EulerAngles()
        {
            Quaternion turn = Quaternion.Euler(0, 90, 0);
            Quaternion back = Quaternion.AngleAxis(-10f, Vector3.up);
            Quaternion mixed = Quaternion.Euler(30, 45, 60);
            // A rotation set from its own angles comes back to itself.
            Quaternion again = Quaternion.Euler(mixed.eulerAngles);
            // Not of unit length: the angles are read from the normalised rotation.
            Quaternion scaled = Scale(turn, 3f);
            return V(turn.eulerAngles) + " " + V(back.eulerAngles) + " " + V(mixed.eulerAngles) + " " + Near(again, mixed, 1e-5f) +
                   " " + V(scaled.eulerAngles);
        }

        public static string AxisAngles()
        {
            float angle;
            Vector3 axis;
            Quaternion.AngleAxis(90f, new Vector3(0, 0, 5)).ToAngleAxis(out angle, out axis);
            string quarter = F(angle) + " " + V(axis);
            Quaternion.identity.ToAngleAxis(out angle, out axis);
            string none = F(angle) + " " + V(axis);
#pragma warning disable 618
            Quaternion radians = Quaternion.AxisAngle(Vector3.right, (float)Math.PI);
            Quaternion tiny = Quaternion.AxisAngle(new Vector3(0, 1e-7f, 0), 1f);
#pragma warning restore 618
            return quarter + " " + none + " " + Q(radians) + " " + Q(tiny) + " " + Q(Quaternion.AngleAxis(45f, Vector3.zero));
        }

        public static string Interpolation()
        {
            Quaternion a = Quaternion.identity;
            Quaternion b = Quaternion.AngleAxis(90f, Vector3.up);
            string clamped = (Quaternion.Slerp(a, b, 2f) == Quaternion.Slerp(a, b, 1f)) + " " +
                             Near(Quaternion.Slerp(a, b, -1f), a, 1e-6f) + " " + Near(Quaternion.Lerp(a, b, 3f), b, 1e-6f);
            float overshoot = Quaternion.Angle(a, UnclampedSlerp(a, b, 2f));
            // The other sign of the same rotation: the shorter arc leaves it where it is.
            Quaternion c = Quaternion.AngleAxis(70f, new Vector3(1, 2, 3));
            Quaternion minusC = Scale(c, -1f);
            bool stays = Quaternion.Angle(Quaternion.Slerp(c, minusC, 0.3f), c) < 0.01f &&
                         Quaternion.Angle(Quaternion.Slerp(c, minusC, 0.8f), c) < 0.01f;
            return clamped + " " + F(overshoot) + " " + stays;
        }

        // Pairs of unit rotations whose dot product is the given value: nearly
        // equal ones take the normalised linear path, the others the sine formula.
        public static string SlerpPaths()
        {
            string result = "";
            foreach (float dot in new float[] { 0.96f, 0.94f })
            {
                Quaternion a = Quaternion.AngleAxis(20f, Vector3.up);
                Quaternion b = a * Quaternion.AngleAxis(2f * (float)Math.Acos(dot) * Mathf.Rad2Deg, Vector3.right);
                Quaternion s = Quaternion.Slerp(a, b, 0.3f);
                result += F(Quaternion.Dot(a, b)) + ":" + (Near(s, NormalizedLerp(a, b, 0.3f), 1e-5f) ? "linear" : "") +
                          (Near(s, SineFormula(a, b, 0.3f), 1e-5f) ? "sine" : "") + " ";
            }
            return result.Trim();
        }

        public static string Directions()
        {
            Quaternion half = Quaternion.FromToRotation(new Vector3(1, 0, 0), new Vector3(-1, 0, 0));
            Quaternion zero = Quaternion.FromToRotation(Vector3.zero, Vector3.up);
            Quaternion look = Quaternion.LookRotation(new Vector3(1, 0, 0));
            Quaternion lookUp = Quaternion.LookRotation(new Vector3(0, 3, 0), Vector3.up);
            Quaternion lookNowhere = Quaternion.LookRotation(Vector3.zero);
            Vector3 turned = Vector3.RotateTowards(new Vector3(1, 0, 0), new Vector3(0, 1, 0), (float)Math.PI / 4f, 0f);
            Vector3 slerped = Vector3.Slerp(new Vector3(1, 0, 0), new Vector3(0, 2, 0), 0.5f);
            return Q(half) + " " + V(half * new Vector3(1, 0, 0)) + " " + Q(zero) + " " + V(look * Vector3.forward) + " " +
                   V(lookUp * Vector3.forward) + " " + Q(lookNowhere) + " " + V(turned) + " " + F(slerped.magnitude) + " " +
                   F(Vector3.Angle(slerped, Vector3.right)) + " " + V(Vector3.Slerp(Vector3.right, Vector3.up, 7f));
        }

        public static string OrthoNormalize()
        {
            Vector3 normal = Vector3.zero, tangent = new Vector3(0, 3, 0);
            Vector3.OrthoNormalize(ref normal, ref tangent);
            string zeroNormal = V(normal) + " " + V(tangent);
            normal = new Vector3(0, 0, 2);
            tangent = new Vector3(0, 0, 5);
            Vector3.OrthoNormalize(ref normal, ref tangent);
            string along = V(normal) + " " + F(tangent.magnitude) + " " + F(Vector3.Dot(normal, tangent));
            normal = new Vector3(0, 2, 0);
            tangent = new Vector3(1, 1, 0);
            Vector3 binormal = new Vector3(1, 1, 1);
            Vector3.OrthoNormalize(ref normal, ref tangent, ref binormal);
            return zeroNormal + " " + along + " " + V(normal) + " " + V(tangent) + " " + V(binormal);
        }

        public static string Inverse()
        {
            // The conjugate, not divided by the length.
            Quaternion q = Quaternion.Inverse(new Quaternion(1, 2, 3, 4));
            Quaternion r = Quaternion.AngleAxis(37f, new Vector3(1, 1, 0));
            return Q(q) + " " + Near(r * Quaternion.Inverse(r), Quaternion.identity, 1e-6f);
        }

        public static string Matrices()
        {
            Matrix4x4 zero = Matrix4x4.zero;
            Matrix4x4 kept = Matrix4x4.Scale(new Vector3(7, 7, 7));
            bool inverted = Matrix4x4.Invert(zero, out kept);
            string singular = (Matrix4x4.Inverse(zero) == zero) + " " + inverted + " " + F(kept.m00) + " " + (zero.inverse == zero);

            Matrix4x4 nearly = Matrix4x4.identity;
            nearly.m03 = 0.000009f;
            Matrix4x4 off = Matrix4x4.identity;
            off.m12 = 0.00002f;
            string identity = Matrix4x4.identity.isIdentity + " " + nearly.isIdentity + " " + off.isIdentity + " " + zero.isIdentity;

            Matrix4x4 trs = Matrix4x4.TRS(new Vector3(1, 2, 3), Quaternion.Euler(0, 90, 0), new Vector3(2, 2, 2));
            Vector3 point = trs.MultiplyPoint(new Vector3(1, 0, 0));
            Matrix4x4 inverse;
            bool invertible = Matrix4x4.Invert(trs, out inverse);
            Vector3 back = inverse.MultiplyPoint(point);
            Matrix4x4 t = trs.transpose;
            Matrix4x4 ortho = Matrix4x4.Ortho(-2, 2, -1, 1, 0.5f, 10f);
            Matrix4x4 perspective = Matrix4x4.Perspective(90f, 2f, 1f, 3f);
            return singular + " " + identity + " " + V(point) + " " + invertible + " " + V(back) + " " + F(t.m30) + " " + F(t.m31) +
                   " " + F(ortho.m00) + " " + F(ortho.m11) + " " + F(ortho.m22) + " " + F(ortho.m23) + " " + F(perspective.m00) +
                   " " + F(perspective.m11) + " " + F(perspective.m22) + " " + F(perspective.m32) + " " + F(perspective.m23);
        }

        public static string Boxes()
        {
            Bounds box = new Bounds(new Vector3(0, 0, 0), new Vector3(2, 2, 2));
            float distance;
            bool hit = box.IntersectRay(new Ray(new Vector3(0, 0, -5), Vector3.forward), out distance);
            bool miss = box.IntersectRay(new Ray(new Vector3(0, 5, -5), Vector3.forward));
            return box.Contains(new Vector3(1, 1, 1)) + " " + box.Contains(new Vector3(1, 1, 1.01f)) + " " +
                   F(box.SqrDistance(new Vector3(0.5f, 0, 0))) + " " + F(box.SqrDistance(new Vector3(4, 0, 3))) + " " + hit + " " +
                   F(distance) + " " + miss;
        }

        public static string Noise()
        {
            return F(Mathf.PerlinNoise(0, 0)) + " " + (Mathf.PerlinNoise(0, 0) == 0.69f / 1.483f) + " " +
                   (Mathf.PerlinNoise(3.3f, 7.25f) == Mathf.PerlinNoise(-3.3f, -7.25f)) + " " + F(Mathf.PerlinNoise(0.5f, 0.5f)) + " " +
                   Mathf.IsPowerOfTwo(0) + " " + Mathf.ClosestPowerOfTwo(3) + Mathf.ClosestPowerOfTwo(5) +
                   Mathf.ClosestPowerOfTwo(6) + Mathf.ClosestPowerOfTwo(0);
        }

        // Arguments no sane script passes still come back as values.
        public static string HostileArguments()
        {
            float nan = float.NaN, inf = float.PositiveInfinity;
            Vector3 bad = new Vector3(nan, inf, -inf);
            Quaternion badQ = new Quaternion(nan, inf, 0, -inf);
            Matrix4x4 badM = Matrix4x4.identity;
            badM.m00 = nan;
            badM.m11 = inf;
            Matrix4x4 unused;
            Vector3 n = bad, t = bad, b = bad;
            Vector3.OrthoNormalize(ref n, ref t);
            Vector3.OrthoNormalize(ref n, ref t, ref b);
            float angle;
            Vector3 axis;
            badQ.ToAngleAxis(out angle, out axis);
            object[] results = {
                Vector3.Slerp(bad, Vector3.up, nan), Vector3.RotateTowards(bad, Vector3.one, inf, nan),
                Quaternion.Slerp(badQ, Quaternion.identity, inf), Quaternion.Lerp(badQ, badQ, nan), Quaternion.Euler(bad),
                badQ.eulerAngles, Quaternion.FromToRotation(bad, Vector3.up), Quaternion.LookRotation(bad, bad),
                Quaternion.AngleAxis(inf, bad), Quaternion.Inverse(badQ), Matrix4x4.Inverse(badM), Matrix4x4.Invert(badM, out unused),
                badM.isIdentity, Matrix4x4.TRS(bad, badQ, bad), Matrix4x4.Ortho(0, 0, 0, 0, 0, 0), Matrix4x4.Perspective(nan, 0, 0, 0),
                new Bounds(bad, bad).Contains(bad), new Bounds(bad, bad).SqrDistance(bad),
                new Bounds(bad, bad).IntersectRay(new Ray(bad, bad)), Mathf.PerlinNoise(nan, inf), Mathf.PerlinNoise(-3e38f, 3e38f),
                Mathf.ClosestPowerOfTwo(int.MinValue), Mathf.ClosestPowerOfTwo(int.MaxValue), Mathf.NextPowerOfTwo(int.MinValue),
                Mathf.IsPowerOfTwo(int.MinValue), angle, axis, n, t, b
            };
            return "answered " + results.Length;
        }
    }
}
