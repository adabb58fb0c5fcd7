using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // Resumes the coroutine once the given seconds of game time have passed.
    // The engine reads the seconds in place: they stay the first field.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class WaitForSeconds : YieldInstruction
    {
        internal float m_Seconds;

        public WaitForSeconds(float seconds)
        {
            m_Seconds = seconds;
        }
    }
}
