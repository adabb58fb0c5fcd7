using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A vertex's skinning: four weights, then the four bone indices they apply to (the mesh's 32-byte record).
    [StructLayout(LayoutKind.Sequential)]
    public struct BoneWeight
    {
        private float m_Weight0;
        private float m_Weight1;
        private float m_Weight2;
        private float m_Weight3;
        private int m_BoneIndex0;
        private int m_BoneIndex1;
        private int m_BoneIndex2;
        private int m_BoneIndex3;

        public float weight0 { get { return m_Weight0; } set { m_Weight0 = value; } }
        public float weight1 { get { return m_Weight1; } set { m_Weight1 = value; } }
        public float weight2 { get { return m_Weight2; } set { m_Weight2 = value; } }
        public float weight3 { get { return m_Weight3; } set { m_Weight3 = value; } }
        public int boneIndex0 { get { return m_BoneIndex0; } set { m_BoneIndex0 = value; } }
        public int boneIndex1 { get { return m_BoneIndex1; } set { m_BoneIndex1 = value; } }
        public int boneIndex2 { get { return m_BoneIndex2; } set { m_BoneIndex2 = value; } }
        public int boneIndex3 { get { return m_BoneIndex3; } set { m_BoneIndex3 = value; } }

        public override bool Equals(object other)
        {
            if (!(other is BoneWeight))
                return false;
            BoneWeight w = (BoneWeight)other;
            return m_BoneIndex0 == w.m_BoneIndex0 && m_BoneIndex1 == w.m_BoneIndex1 && m_BoneIndex2 == w.m_BoneIndex2 &&
                   m_BoneIndex3 == w.m_BoneIndex3 && m_Weight0 == w.m_Weight0 && m_Weight1 == w.m_Weight1 &&
                   m_Weight2 == w.m_Weight2 && m_Weight3 == w.m_Weight3;
        }

        public override int GetHashCode()
        {
            return m_BoneIndex0.GetHashCode() ^ (m_BoneIndex1.GetHashCode() << 2) ^ (m_BoneIndex2.GetHashCode() >> 2) ^
                   (m_BoneIndex3.GetHashCode() >> 1) ^ (m_Weight0.GetHashCode() << 5) ^ (m_Weight1.GetHashCode() << 4) ^
                   (m_Weight2.GetHashCode() >> 4) ^ (m_Weight3.GetHashCode() >> 3);
        }

        public static bool operator ==(BoneWeight lhs, BoneWeight rhs) { return lhs.Equals(rhs); }
        public static bool operator !=(BoneWeight lhs, BoneWeight rhs) { return !lhs.Equals(rhs); }
    }
}
