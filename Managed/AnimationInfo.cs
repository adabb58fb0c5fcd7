using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A clip an Animator is playing and its blend weight; the clip crosses as its instance ID.
    [StructLayout(LayoutKind.Sequential)]
    public partial struct AnimationInfo
    {
        private int m_ClipInstanceID;
        private float m_Weight;

        public float weight { get { return m_Weight; } }
    }
}
