using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A rotation. Laid out as the engine's Quaternionf: x, y, z, w.
    [StructLayout(LayoutKind.Sequential)]
    public struct Quaternion
    {
        public const float kEpsilon = 1E-06f;

        public float x;
        public float y;
        public float z;
        public float w;

        public Quaternion(float x, float y, float z, float w)
        {
            this.x = x;
            this.y = y;
            this.z = z;
            this.w = w;
        }

        public float this[int index]
        {
            get
            {
                switch (index)
                {
                case 0: return x;
                case 1: return y;
                case 2: return z;
                case 3: return w;
                default: throw new IndexOutOfRangeException("Invalid Quaternion index!");
                }
            }
            set
            {
                switch (index)
                {
                case 0: x = value; break;
                case 1: y = value; break;
                case 2: z = value; break;
                case 3: w = value; break;
                default: throw new IndexOutOfRangeException("Invalid Quaternion index!");
                }
            }
        }

        public static Quaternion identity { get { return new Quaternion(0f, 0f, 0f, 1f); } }

        public void Set(float newX, float newY, float newZ, float newW)
        {
            x = newX;
            y = newY;
            z = newZ;
            w = newW;
        }

        public static float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

        public static Quaternion Inverse(Quaternion rotation)
        {
            float sqr = Dot(rotation, rotation);
            if (sqr < kEpsilon)
                return identity;
            float inv = 1f / sqr;
            return new Quaternion(-rotation.x * inv, -rotation.y * inv, -rotation.z * inv, rotation.w * inv);
        }

        public static Quaternion AngleAxis(float angle, Vector3 axis)
        {
            float length = axis.magnitude;
            if (length < kEpsilon)
                return identity;
            float half = angle * Mathf.Deg2Rad * 0.5f;
            float s = (float)Math.Sin(half) / length;
            return new Quaternion(axis.x * s, axis.y * s, axis.z * s, (float)Math.Cos(half));
        }

        // Rotates about z, then x, then y, as the engine's Euler convention does.
        public static Quaternion Euler(float x, float y, float z)
        {
            Quaternion qx = AngleAxis(x, Vector3.right);
            Quaternion qy = AngleAxis(y, Vector3.up);
            Quaternion qz = AngleAxis(z, Vector3.forward);
            return qy * qx * qz;
        }

        public static Quaternion Euler(Vector3 euler) { return Euler(euler.x, euler.y, euler.z); }

        public static float Angle(Quaternion a, Quaternion b)
        {
            float dot = Math.Min(Math.Abs(Dot(a, b)), 1f);
            return (float)Math.Acos(dot) * 2f * Mathf.Rad2Deg;
        }

        public static Quaternion Slerp(Quaternion from, Quaternion to, float t)
        {
            t = Mathf.Clamp01(t);
            float cos = Dot(from, to);
            if (cos < 0f)
            {
                cos = -cos;
                to = new Quaternion(-to.x, -to.y, -to.z, -to.w);
            }
            float a = 1f - t;
            float b = t;
            if (cos < 0.9995f)
            {
                float angle = (float)Math.Acos(cos);
                float sin = (float)Math.Sin(angle);
                a = (float)Math.Sin((1f - t) * angle) / sin;
                b = (float)Math.Sin(t * angle) / sin;
            }
            return Normalize(new Quaternion(a * from.x + b * to.x, a * from.y + b * to.y, a * from.z + b * to.z,
                                            a * from.w + b * to.w));
        }

        public static Quaternion Lerp(Quaternion from, Quaternion to, float t)
        {
            t = Mathf.Clamp01(t);
            float sign = Dot(from, to) < 0f ? -1f : 1f;
            return Normalize(new Quaternion(from.x + (sign * to.x - from.x) * t, from.y + (sign * to.y - from.y) * t,
                                            from.z + (sign * to.z - from.z) * t, from.w + (sign * to.w - from.w) * t));
        }

        private static Quaternion Normalize(Quaternion q)
        {
            float length = (float)Math.Sqrt(Dot(q, q));
            if (length < kEpsilon)
                return identity;
            return new Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
        }

        public static Quaternion operator *(Quaternion lhs, Quaternion rhs)
        {
            return new Quaternion(lhs.w * rhs.x + lhs.x * rhs.w + lhs.y * rhs.z - lhs.z * rhs.y,
                                  lhs.w * rhs.y + lhs.y * rhs.w + lhs.z * rhs.x - lhs.x * rhs.z,
                                  lhs.w * rhs.z + lhs.z * rhs.w + lhs.x * rhs.y - lhs.y * rhs.x,
                                  lhs.w * rhs.w - lhs.x * rhs.x - lhs.y * rhs.y - lhs.z * rhs.z);
        }

        public static Vector3 operator *(Quaternion rotation, Vector3 point)
        {
            float x2 = rotation.x * 2f, y2 = rotation.y * 2f, z2 = rotation.z * 2f;
            float xx = rotation.x * x2, yy = rotation.y * y2, zz = rotation.z * z2;
            float xy = rotation.x * y2, xz = rotation.x * z2, yz = rotation.y * z2;
            float wx = rotation.w * x2, wy = rotation.w * y2, wz = rotation.w * z2;
            return new Vector3((1f - (yy + zz)) * point.x + (xy - wz) * point.y + (xz + wy) * point.z,
                               (xy + wz) * point.x + (1f - (xx + zz)) * point.y + (yz - wx) * point.z,
                               (xz - wy) * point.x + (yz + wx) * point.y + (1f - (xx + yy)) * point.z);
        }

        // Equal rotations: q and -q are the same rotation.
        public static bool operator ==(Quaternion lhs, Quaternion rhs) { return Dot(lhs, rhs) > 0.999999f; }
        public static bool operator !=(Quaternion lhs, Quaternion rhs) { return !(lhs == rhs); }

        public override bool Equals(object other)
        {
            if (!(other is Quaternion))
                return false;
            Quaternion q = (Quaternion)other;
            return x.Equals(q.x) && y.Equals(q.y) && z.Equals(q.z) && w.Equals(q.w);
        }

        public override int GetHashCode()
        {
            return x.GetHashCode() ^ (y.GetHashCode() << 2) ^ (z.GetHashCode() >> 2) ^ (w.GetHashCode() >> 1);
        }

        public override string ToString() { return String.Format("({0:F1}, {1:F1}, {2:F1}, {3:F1})", x, y, z, w); }
    }
}
