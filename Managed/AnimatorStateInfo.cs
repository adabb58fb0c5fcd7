using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // The state an Animator layer is in, filled by the engine (all zeros when the query fails).
    [StructLayout(LayoutKind.Sequential)]
    public struct AnimatorStateInfo
    {
        private int m_Name;
        private int m_Path;
        private float m_NormalizedTime;
        private float m_Length;
        private int m_Tag;
        private int m_Loop;

        public int nameHash { get { return m_Name; } }
        public int fullPathHash { get { return m_Path; } }
        public float normalizedTime { get { return m_NormalizedTime; } }
        public float length { get { return m_Length; } }
        public int tagHash { get { return m_Tag; } }
        public bool loop { get { return m_Loop != 0; } }
    }
}
