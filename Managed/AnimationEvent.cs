using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // An event that calls a script function at a point of an animation clip. m_Ptr is the engine's
    // event record and m_Source tells who made it: events made by scripts are 1, those the engine
    // sends to callbacks are not and must not be changed. The record is created by the animation
    // event bindings; until they exist it stays null.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class AnimationEvent
    {
        internal IntPtr m_Ptr;
        internal int m_Source;

        public AnimationEvent()
        {
            m_Source = 1;
        }
    }
}
