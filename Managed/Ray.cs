using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // The points origin + distance * direction, with a unit direction. Laid
    // out as the engine's ray: origin, then direction.
    [StructLayout(LayoutKind.Sequential)]
    public struct Ray
    {
        private Vector3 m_Origin;
        private Vector3 m_Direction;

        public Ray(Vector3 origin, Vector3 direction)
        {
            m_Origin = origin;
            m_Direction = direction.normalized;
        }

        public Vector3 origin { get { return m_Origin; } set { m_Origin = value; } }
        public Vector3 direction { get { return m_Direction; } set { m_Direction = value.normalized; } }

        public Vector3 GetPoint(float distance)
        {
            return m_Origin + m_Direction * distance;
        }

        public override string ToString()
        {
            return "Origin: " + m_Origin + ", Dir: " + m_Direction;
        }
    }
}
