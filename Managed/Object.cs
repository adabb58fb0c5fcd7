using System;
using System.Runtime.InteropServices;

namespace ZarvoEngine
{
    // The base of every managed wrapper of an engine object. The engine reads
    // and writes these two fields in place, so their order and layout never change.
    [StructLayout(LayoutKind.Sequential)]
    public class Object
    {
        private int m_InstanceID;
        private IntPtr m_CachedPtr;
    }
}
