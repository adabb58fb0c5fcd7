using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A running coroutine, as StartCoroutine returns it. Yield it from another
    // coroutine to wait until it has finished. Only the engine makes these:
    // it keeps the native record's address in the first field.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class Coroutine : YieldInstruction
    {
        internal IntPtr m_Ptr;

        private Coroutine()
        {
        }

        ~Coroutine()
        {
            ReleaseCoroutine();
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private extern void ReleaseCoroutine();
    }
}
