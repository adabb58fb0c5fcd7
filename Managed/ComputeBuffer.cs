using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // A buffer of compute-shader data on the graphics device. m_Ptr is the
    // engine's buffer record; the calls that make and fill it come with compute
    // shaders, so until then no script holds one with a record.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class ComputeBuffer
    {
        internal IntPtr m_Ptr;

        private ComputeBuffer()
        {
        }
    }
}
