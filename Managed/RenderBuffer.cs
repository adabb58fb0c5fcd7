using System;

namespace ZarvoEngine
{
    // One colour or depth buffer of a render texture (or of the screen), as
    // cameras and Graphics take them.
    public struct RenderBuffer
    {
        internal int m_RenderTextureInstanceID;
        internal IntPtr m_BufferPtr;
    }
}
