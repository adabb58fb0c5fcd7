using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // The transition an Animator layer is in, filled by the engine (all zeros when there is none).
    [StructLayout(LayoutKind.Sequential)]
    public struct AnimatorTransitionInfo
    {
        private int m_Name;
        private int m_UserName;
        private float m_NormalizedTime;

        public int nameHash { get { return m_Name; } }
        public int userNameHash { get { return m_UserName; } }
        public float normalizedTime { get { return m_NormalizedTime; } }
    }
}
