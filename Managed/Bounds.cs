using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // An axis-aligned box. Laid out as the engine's AABB: centre, then extents (half the size).
    [StructLayout(LayoutKind.Sequential)]
    public struct Bounds
    {
        private Vector3 m_Center;
        private Vector3 m_Extents;

        public Bounds(Vector3 center, Vector3 size)
        {
            m_Center = center;
            m_Extents = size * 0.5f;
        }

        public Vector3 center { get { return m_Center; } set { m_Center = value; } }
        public Vector3 size { get { return m_Extents * 2f; } set { m_Extents = value * 0.5f; } }
        public Vector3 extents { get { return m_Extents; } set { m_Extents = value; } }
        public Vector3 min { get { return m_Center - m_Extents; } set { SetMinMax(value, max); } }
        public Vector3 max { get { return m_Center + m_Extents; } set { SetMinMax(min, value); } }

        public void SetMinMax(Vector3 min, Vector3 max)
        {
            m_Extents = (max - min) * 0.5f;
            m_Center = min + m_Extents;
        }

        public void Encapsulate(Vector3 point) { SetMinMax(Vector3.Min(min, point), Vector3.Max(max, point)); }

        public void Encapsulate(Bounds bounds)
        {
            Encapsulate(bounds.center - bounds.extents);
            Encapsulate(bounds.center + bounds.extents);
        }

        public void Expand(float amount) { m_Extents += new Vector3(amount, amount, amount) * 0.5f; }
        public void Expand(Vector3 amount) { m_Extents += amount * 0.5f; }

        public bool Contains(Vector3 point)
        {
            Vector3 lo = min, hi = max;
            return point.x >= lo.x && point.x <= hi.x && point.y >= lo.y && point.y <= hi.y && point.z >= lo.z &&
                   point.z <= hi.z;
        }

        public bool Intersects(Bounds bounds)
        {
            Vector3 lo = min, hi = max, otherLo = bounds.min, otherHi = bounds.max;
            return lo.x <= otherHi.x && hi.x >= otherLo.x && lo.y <= otherHi.y && hi.y >= otherLo.y && lo.z <= otherHi.z &&
                   hi.z >= otherLo.z;
        }

        public float SqrDistance(Vector3 point)
        {
            Vector3 lo = min, hi = max;
            float sum = 0f;
            for (int i = 0; i < 3; ++i)
            {
                float d = point[i] < lo[i] ? lo[i] - point[i] : (point[i] > hi[i] ? point[i] - hi[i] : 0f);
                sum += d * d;
            }
            return sum;
        }

        public static bool operator ==(Bounds lhs, Bounds rhs) { return lhs.center == rhs.center && lhs.extents == rhs.extents; }
        public static bool operator !=(Bounds lhs, Bounds rhs) { return !(lhs == rhs); }

        public override bool Equals(object other)
        {
            if (!(other is Bounds))
                return false;
            Bounds b = (Bounds)other;
            return center.Equals(b.center) && extents.Equals(b.extents);
        }

        public override int GetHashCode() { return center.GetHashCode() ^ (extents.GetHashCode() << 2); }

        public override string ToString() { return String.Format("Center: {0}, Extents: {1}", m_Center, m_Extents); }
    }
}
