using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // Something the engine does in the background: a level load, an asset
    // load. The engine makes these; the first field holds its operation, which
    // this object keeps alive until it is collected. A coroutine that yields it
    // resumes once it is done.
    [StructLayout(LayoutKind.Sequential)]
    public class AsyncOperation : YieldInstruction
    {
        internal IntPtr m_Ptr;

        internal AsyncOperation()
        {
        }

        ~AsyncOperation()
        {
            if (m_Ptr != IntPtr.Zero)
                InternalDestroy();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void InternalDestroy();

        public extern bool isDone
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // From 0 to 1.
        public extern float progress
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
        }

        // Of the operations waiting, the loading thread takes the highest first; never negative.
        public extern int priority
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }

        // False holds a loaded level back from becoming the current one.
        public extern bool allowSceneActivation
        {
            [MethodImpl(MethodImplOptions.InternalCall)]
            get;
            [MethodImpl(MethodImplOptions.InternalCall)]
            set;
        }
    }
}
