using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // What a 2D cast hit. Laid out as the engine's record: centroid, point,
    // normal, distance, fraction, collider. Tests as false when nothing was hit.
    [StructLayout(LayoutKind.Sequential)]
    public struct RaycastHit2D
    {
        private Vector2 m_Centroid;
        private Vector2 m_Point;
        private Vector2 m_Normal;
        private float m_Distance;
        private float m_Fraction;
        private Collider2D m_Collider;

        public Vector2 centroid { get { return m_Centroid; } set { m_Centroid = value; } }
        public Vector2 point { get { return m_Point; } set { m_Point = value; } }
        public Vector2 normal { get { return m_Normal; } set { m_Normal = value; } }
        public float distance { get { return m_Distance; } set { m_Distance = value; } }
        public float fraction { get { return m_Fraction; } set { m_Fraction = value; } }
        public Collider2D collider { get { return m_Collider; } }
        public Rigidbody2D rigidbody { get { return m_Collider != null ? m_Collider.attachedRigidbody : null; } }
        public Transform transform { get { return m_Collider != null ? m_Collider.transform : null; } }

        public static implicit operator bool(RaycastHit2D hit)
        {
            return hit.m_Collider != null;
        }
    }
}
